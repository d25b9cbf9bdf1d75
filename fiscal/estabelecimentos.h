// Companies and establishments of the fiscal database, and the report's main dataset.
#pragma once

#include <string>
#include <vector>

#include "fiscal/banco.h"
#include "host/dataset.h"

struct DadosEmpresa {
  int Codigo = 0;
  std::string Nome;
  int TipoInscr = 1;  // 1 CNPJ, 2 CPF, 3 CEI
  std::string InscrFederal;
  std::string NomeSocio;  // the partner who signs the terms; empty when none is recorded
  std::string CpfSocio;
};

struct DadosEstab {
  int CodigoEmpresa = 0;
  int Codigo = 0;
  std::string Nome;
  int TipoInscr = 1;
  std::string InscrFederal;
  std::string InscrEstad;
  std::string SiglaEstado;
  std::string Municipio;
  TDateTime DataInicioAtiv;
  TDateTime DataEncerAtiv;  // DataSemEncerramento() while active
  bool Ativo = true;
};

// Activity end given for an establishment still active, so that no period is cut short.
TDateTime DataSemEncerramento();  // 31/12/9999

std::vector<DadosEmpresa> ListarEmpresas(Banco& banco);
// Raises EDatabaseError "Empresa não encontrada: <code>" for an unknown company.
std::vector<DadosEstab> ListarEstabelecimentos(Banco& banco, int codigoEmpresa);

// The report's main dataset, one row per establishment in ascending code order, with the columns
// CodigoEmpresa, CodigoEstab, NomeEstab, TipoInscr, InscrFederal, InscrEstad, DataInicioAtiv,
// DataEncerAtiv, NomeEmpresa, SiglaEstado. `estabs` empty selects every establishment of the
// company. Raises EDatabaseError for an unknown company ("Empresa não encontrada: <code>"), an
// unknown establishment ("Estabelecimento <code> não encontrado na empresa <code>") or a company
// without establishments. The caller owns the dataset.
TkClientDataSet* CriarDataSetEstabelecimentos(Banco& banco, int codigoEmpresa,
                                              const std::vector<int>& estabs,
                                              TkComponent* owner = nullptr);
