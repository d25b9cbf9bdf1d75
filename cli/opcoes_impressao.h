// The options of `imprimir` read into the print service's request. `reimprimir` and the
// parallel print's workers use the same reading, so every print refuses the same mistakes.
#pragma once

#include <vector>

#include "base/argumentos.h"
#include "print/pedido_impressao.h"

extern const std::vector<OpcaoDef> kOpcoesImprimir;

// Raises ErroUso naming the option for a missing, malformed or conflicting value.
PedidoImpressao LerPedidoImpressao(const Argumentos& a);

// What a reprint takes of imprimir's options (state, model, movement, the terms' signatures,
// outputs, messages, the PDF's signature) into a request whose selection and dates the caller
// filled. Raises ErroUso as LerPedidoImpressao does.
void LerOpcoesDeReimpressao(const Argumentos& a, PedidoImpressao& p);

// The options "assinar", "senha-arquivo", "assinatura-invisivel" and "senha" (accepted only to
// be refused with the reason) of a command that writes PDFs. Raises ErroUso for an option
// without --assinar, a password on the command line, or
// --assinar on a print that makes no PDF (`pdf` false).
PedidoAssinatura LerPedidoAssinatura(const Argumentos& a, bool pdf);
