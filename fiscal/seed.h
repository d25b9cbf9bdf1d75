// Official tables compiled into the program (CFOP, states, IBGE municipalities) and the data
// every new database starts with.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "fiscal/banco.h"

struct CfopOficial {
  std::string Codigo;
  std::string Descricao;
  bool Titulo = false;  // a group heading (1000, 1100 ...), not a code of an operation
};
struct MunicipioIBGE {
  int64_t Codigo;  // seven digits, the first two the state's
  const char* Nome;
  const char* UF;
};
struct EstadoBrasil {
  const char* Sigla;
  const char* Nome;
  int CodigoIBGE;
};

// The official CFOP table with its group headings, in code order, as cfop.csv of the reference
// folder gives it (scripts/gerar_tabelas_oficiais.py writes the compiled-in copy).
std::span<const CfopOficial> TabelaCFOP();
// The IBGE municipality of a code; false for a code that is not in the table.
bool TryMunicipioIBGE(int64_t codigo, MunicipioIBGE& out);
size_t QuantidadeMunicipiosIBGE();
// The municipality's name, empty for a code that is not in the table.
std::string NomeMunicipioIBGE(int64_t codigo);
// The 26 states and the Federal District; ESTADO also gets 'EX' (exterior, ESTADOBRASIL '0').
std::span<const EstadoBrasil> TabelaEstados();

// Fills CFOP and ESTADO of a new database (inside the caller's transaction).
void CarregarDadosIniciais(Banco& banco);
// Inserts the CFOP table into an empty CFOP table (inside the caller's transaction).
void CarregarCFOP(Banco& banco);
