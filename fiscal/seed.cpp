/*
 * Serves fixed reference tables for operations, states and municipalities, and copies the first
 * two into a new database. The loaders insert from the same arrays that the lookups expose, so
 * program and database start out with equal codes. CarregarDadosIniciais runs CarregarCFOP first
 * and then adds the states. Neither loader deletes rows or commits.
 */
#include "fiscal/seed.h"

#include <algorithm>
#include <vector>

namespace {

struct LinhaCfop {
  const char* Codigo;
  const char* Descricao;
  bool Titulo;
};

#include "fiscal/tabelas_oficiais.inc"

constexpr EstadoBrasil kEstados[] = {
    {"AC", "Acre", 12},
    {"AL", "Alagoas", 27},
    {"AM", "Amazonas", 13},
    {"AP", "Amapá", 16},
    {"BA", "Bahia", 29},
    {"CE", "Ceará", 23},
    {"DF", "Distrito Federal", 53},
    {"ES", "Espírito Santo", 32},
    {"GO", "Goiás", 52},
    {"MA", "Maranhão", 21},
    {"MG", "Minas Gerais", 31},
    {"MS", "Mato Grosso do Sul", 50},
    {"MT", "Mato Grosso", 51},
    {"PA", "Pará", 15},
    {"PB", "Paraíba", 25},
    {"PE", "Pernambuco", 26},
    {"PI", "Piauí", 22},
    {"PR", "Paraná", 41},
    {"RJ", "Rio de Janeiro", 33},
    {"RN", "Rio Grande do Norte", 24},
    {"RO", "Rondônia", 11},
    {"RR", "Roraima", 14},
    {"RS", "Rio Grande do Sul", 43},
    {"SC", "Santa Catarina", 42},
    {"SE", "Sergipe", 28},
    {"SP", "São Paulo", 35},
    {"TO", "Tocantins", 17},
};

}  // namespace

// Built from the literal array on the first call and kept for the life of the program, so the
// returned span and its strings stay valid for callers.
std::span<const CfopOficial> TabelaCFOP() {
  static const std::vector<CfopOficial> tabela = [] {
    std::vector<CfopOficial> t;
    t.reserve(std::size(kCfop));
    for (const auto& l : kCfop) t.push_back({l.Codigo, l.Descricao, l.Titulo});
    return t;
  }();
  return tabela;
}

bool TryMunicipioIBGE(int64_t codigo, MunicipioIBGE& out) {
  const auto* fim = std::end(kMunicipios);
  // The binary search needs kMunicipios in ascending order of Codigo; an entry out of order could
  // make other codes unfindable. It stops at the first code not below the one sought, hence the
  // equality test after it. On failure `out` is left untouched.
  const auto* m = std::lower_bound(std::begin(kMunicipios), fim, codigo,
                                   [](const MunicipioIBGE& a, int64_t c) { return a.Codigo < c; });
  if (m == fim || m->Codigo != codigo) return false;
  out = *m;
  return true;
}

std::string NomeMunicipioIBGE(int64_t codigo) {
  MunicipioIBGE m{};
  return TryMunicipioIBGE(codigo, m) ? std::string(m.Nome) : std::string();
}

size_t QuantidadeMunicipiosIBGE() {
  return std::size(kMunicipios);
}

std::span<const EstadoBrasil> TabelaEstados() {
  return kEstados;
}

void CarregarCFOP(Banco& banco) {
  // Prepared once and bound again for each row.
  auto cfop = banco.Conexao().Preparar("insert into CFOP (CODIGOCFOP, DESCRCFOP) values (?, ?)");
  for (const auto& c : TabelaCFOP()) {
    cfop->Vincular({c.Codigo, c.Descricao});
    cfop->Executar();
  }
}

void CarregarDadosIniciais(Banco& banco) {
  CarregarCFOP(banco);
  auto uf = banco.Conexao().Preparar(
      "insert into ESTADO (SIGLAESTADO, NOMEESTADO, CODIGOIBGE, ESTADOBRASIL) values (?, ?, ?, ?)");
  for (const auto& e : TabelaEstados()) {
    uf->Vincular({std::string(e.Sigla), std::string(e.Nome), static_cast<int64_t>(e.CodigoIBGE),
                  std::string("1")});
    uf->Executar();
  }
  // The same statement adds the row for abroad, whose IBGE code is null because it has none.
  uf->Vincular({std::string("EX"), std::string("Exterior"), TkVariant(), std::string("0")});
  uf->Executar();
}
