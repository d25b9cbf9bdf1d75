// The options of `imprimir` read into the print service's request. `reimprimir` and the
// parallel print's workers use the same reading, so every print refuses the same mistakes.
#pragma once

#include <vector>

#include "base/argumentos.h"
#include "print/pedido_impressao.h"

extern const std::vector<OpcaoDef> kOpcoesImprimir;

// Raises ErroUso naming the option for a missing, malformed or conflicting value.
PedidoImpressao LerPedidoImpressao(const Argumentos& a);

// The options "assinar", "senha-arquivo", "assinatura-invisivel" and "senha" (accepted only to
// be refused with the reason) of a command that writes PDFs. Raises ErroUso for an option
// without --assinar, a password on the command line, or
// --assinar on a print that makes no PDF (`pdf` false).
PedidoAssinatura LerPedidoAssinatura(const Argumentos& a, bool pdf);
