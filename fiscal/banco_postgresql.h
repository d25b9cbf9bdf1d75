// The PostgreSQL connection of the fiscal services (the shared database of an office).
#pragma once

#include <memory>
#include <string>

#include "fiscal/banco.h"

// Connects to the database a connection string names (a postgresql:// URI or key=value pairs;
// the password comes from PGPASSWORD or .pgpass). Raises EDatabaseError with one clear message for
// a string holding a password, a malformed string, an unreachable server, a refused login and a
// missing database.
std::unique_ptr<TkConnection> ConectarPostgreSQL(const std::string& conexao);
