// The terminal a person types into: whether a stream is one, and a line read from standard input
// with the echo off (a password), on POSIX terminals and on the Windows console.
#pragma once

#include <cstdio>
#include <string>

#include "host/export.h"

// Whether `f` is a terminal (on Windows, a console: the NUL device and pipes are not).
KHOST_API bool TerminalInterativo(std::FILE* f);
// The width in columns of the terminal `f` writes to; 0 when it is not one or does not say.
KHOST_API int ColunasDoTerminal(std::FILE* f);

// Writes `pergunta` to standard error and reads one line from standard input without echoing
// it: the echo goes off before the question shows and comes back on every way out. Ctrl-C (and on
// Windows closing the console) ends the reading: false, with `linha` wiped. The line break is not
// part of `linha`; the text is UTF-8 on both systems, at most 1023 bytes (the rest of a longer
// line is dropped), read into one buffer that is never reallocated.
KHOST_API bool LerSemEco(const std::string& pergunta, std::string& linha);

// The print's interruption: from IniciarInterrupcao to EncerrarInterrupcao, the first Ctrl-C or
// SIGTERM (on Windows Ctrl-C, Ctrl-Break or closing the console) only raises the flag that
// InterrupcaoPedida reads, and a second one ends the process at once; blocking reads of the
// terminal are interrupted too. Encerrar puts back what was there before.
KHOST_API void IniciarInterrupcao();
KHOST_API void EncerrarInterrupcao();
KHOST_API bool InterrupcaoPedida();
