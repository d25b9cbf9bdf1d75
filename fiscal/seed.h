// Data every new database starts with: the CFOP table and the states.
#pragma once

#include <span>
#include <string>

#include "fiscal/banco.h"

struct CfopOficial {
  std::string Codigo;
  std::string Descricao;
};
struct EstadoBrasil {
  const char* Sigla;
  const char* Nome;
  int CodigoIBGE;
};

// The CFOP table (Convênio SINIEF s/nº de 1970, Anexo, as rewritten by Ajuste SINIEF 07/2001 and
// later adjustments), in code order.
std::span<const CfopOficial> TabelaCFOP();
// The 26 states and the Federal District; ESTADO also gets 'EX' (exterior, ESTADOBRASIL '0').
std::span<const EstadoBrasil> TabelaEstados();

// Fills CFOP and ESTADO of a new database (inside the caller's transaction).
void CarregarDadosIniciais(Banco& banco);
