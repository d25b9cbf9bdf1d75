// cairo's PDF writer as an output of the engine's pages, for comparison with ours: the same
// guarantees (temporary file, checked writes, fsync, rename when whole).
#pragma once

#include <memory>
#include <string>

#include "engine/saida.h"

std::unique_ptr<TkSaidaPaginas> CriarSaidaPdfCairo(const std::string& caminho,
                                                   const TkApresentacao& apresentacao);
