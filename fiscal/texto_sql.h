// Reading SQL text as the databases do, for the rewrites of parameter marks.
#pragma once

#include <cstddef>
#include <string>

// Where the stretch that starts at `i` ends, when it is one whose marks are no parameters: a
// literal or quoted name (doubled quotes inside), a line comment or a block comment. Returns `i`
// when none starts there; an unterminated stretch runs to the end of the text.
size_t FimDeTrechoSemParametros(const std::string& sql, size_t i);
