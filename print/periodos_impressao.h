// The assessed periods a print will take, read before anything prints: what the progress counts,
// what a definitive print must not record twice, and whether there is anything to print at all.
#pragma once

#include <vector>

#include "fiscal/banco.h"
#include "fiscal/livros_impressos.h"
#include "host/dataset.h"
#include "print/pedido_impressao.h"

struct PeriodosEstab {
  int Estab = 0;
  std::vector<PeriodoApurado> Periodos;
};

// The periods of every establishment of `estabs` (the print's dataset, in its order) whose first
// day lies in the request's range.
std::vector<PeriodosEstab> LerPeriodosDaImpressao(Banco& banco, const PedidoImpressao& p,
                                                  TkClientDataSet& estabs);

// The checks a print makes on its periods and its form before anything is written:
// - no assessed period in the range for any establishment: ErroApp, nothing to print;
// - a definitive print of a period a recorded print holds: ErroApp with what the control holds;
// - an accountant code the database does not have: ErroUso.
// Warns on stderr of --sim without --atualizar-controle and of a --estado other than the
// establishments' own.
void ConferirPeriodosEFormulario(Banco& banco, const PedidoImpressao& p, TkClientDataSet& estabs,
                                 const std::vector<PeriodosEstab>& periodos);
