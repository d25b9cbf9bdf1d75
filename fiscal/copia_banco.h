// Copying a database of this schema into a new one, on either backend (an SQLite file into an
// empty PostgreSQL database, the usual case of an office moving to a shared server).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fiscal/banco.h"

struct TabelaCopiada {
  std::string Nome;
  int64_t Linhas = 0;
};

// Creates `destino` (Banco::Criar: a new file or an empty server database) and copies every
// table of the schema from `origem` into it, in one transaction, then checks that each table has
// as many rows on both sides and gathers the planner's statistics (ANALYZE). Raises
// EDatabaseError naming the table on any failure, leaving nothing at `destino`. `progresso` gets
// each table as it is done.
std::vector<TabelaCopiada> CopiarBanco(
    Banco& origem, const std::string& destino,
    const std::function<void(const TabelaCopiada&)>& progresso = {});
