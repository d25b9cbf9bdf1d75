// Opening the fiscal database for a subcommand, with the user's next step in the message.
#pragma once

#include <memory>
#include <string>

#include "fiscal/banco.h"

// Raises ErroApp for a missing file; the database's own one-line errors otherwise.
std::unique_ptr<Banco> AbrirBancoExistente(const std::string& caminho);
// A positive integer code of an option; raises ErroUso naming the option otherwise.
int LerCodigo(const std::string& texto, const std::string& opcao);
