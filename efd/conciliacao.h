// Reconciliation of the book's assessment with the one declared in the EFD: for every assessed
// ICMS period, the summary the book prints beside the declared figures, and the per-state tax
// substitution and DIFAL/FCP balances recomputed from their declared components.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fiscal/banco.h"

struct LinhaConciliacao {
  std::string Grupo;  // "ICMS", "DEB_ESP" (special debits), "ST SP", "DIFAL SP", "FCP SP"
  int Item = 0;       // summary item (ICMS) or field number of E210/E310
  std::string Descricao;
  int64_t Calculado = 0;  // cents
  int64_t Declarado = 0;  // cents
  int64_t Diferenca() const { return Calculado - Declarado; }
};

struct PeriodoConciliado {
  int CodigoEmpresa = 0;
  int CodigoEstab = 0;
  std::string NomeEmpresa;
  std::string NomeEstab;
  TDateTime DataInicial;
  TDateTime DataFinal;
  // False for a period not imported from an EFD file: nothing to compare.
  bool TemDeclarado = false;
  std::vector<LinhaConciliacao> Linhas;
  bool Diverge() const;
};

// The assessed ICMS periods of the selection, in company, establishment and date order:
// `empresa` 0 every company, `estabs` empty every establishment, zero dates no bound (a period
// is taken when its first day lies in the range).
std::vector<PeriodoConciliado> ConciliarApuracoes(Banco& banco, int empresa,
                                                  const std::vector<int>& estabs, TDateTime inicio,
                                                  TDateTime fim);

// One warning text per period of the selection whose computed summary differs from the
// declared one by a cent or more, for the print's message list.
std::vector<std::string> DivergenciasApuracao(Banco& banco, int empresa,
                                              const std::vector<int>& estabs, TDateTime inicio,
                                              TDateTime fim);
