// A print spread over worker processes, each printing whole establishments with its own plug-in
// instance, connection and engine, all in the same read snapshot. The parent asks the one
// confirmation, draws the one progress bar, merges the parts in the sequential order and, after
// the whole output is complete, records every worker's book control at once (ConcluirImpressao).
#pragma once

#include <optional>

#include "print/impressao.h"
#include "print/pedido_impressao.h"
#include "print/servicos_app.h"

// How many workers the print gets: --paralelo, or one per core, never more than establishments;
// 1 where the print must run in one process (one establishment, a signed PDF).
int WorkersDaImpressao(const PedidoImpressao& p, PreparoImpressao& preparo);

// Runs the print over `workers` processes. Empty when the user declined the confirmation: the
// caller then runs the print in this process, where the declined answer is given again unasked.
// A worker's failure, or Ctrl-C, stops every worker at once, reports the messages so far
// through `saidas` and raises the error; nothing is recorded and no part is left behind.
std::optional<ResultadoImpressao> ExecutarImpressaoParalela(const PedidoImpressao& p,
                                                            PreparoImpressao& preparo,
                                                            SaidasImpressao& saidas,
                                                            ServicosApp& servicos, int workers);

// The worker's side (`imprimir --parte FD`): prints its establishments to the part file given as
// --saida and hands the parent its snapshot, progress and result through the pipe FD.
int ExecutarParteImpressao(const PedidoImpressao& p);
