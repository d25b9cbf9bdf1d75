/*
 * Reads companies and establishments from the EMPRESA and ESTAB tables and builds from them the
 * in-memory dataset that drives the report. Listing and dataset building share one path: the
 * company is checked first, its establishments are read in code order, and
 * CriarDataSetEstabelecimentos then narrows that list to the codes asked for. A missing company or
 * establishment raises EDatabaseError instead of giving a shorter result.
 */
#include "fiscal/estabelecimentos.h"

#include <algorithm>
#include <memory>
#include <set>

#include "host/format.h"

namespace {

const char kSelectEstab[] =
    "select E.CODIGOEMPRESA, E.CODIGOESTAB, E.NOMEESTAB, E.TIPOINSCR, E.INSCRFEDERAL, "
    "E.INSCRESTAD, E.SIGLAESTADO, E.MUNICIPIO, E.DATAINICIOATIV, E.DATAENCERATIV "
    "from ESTAB E where E.CODIGOEMPRESA = ? order by E.CODIGOESTAB";

// Reads cells by position, so the indexes must follow the column order of kSelectEstab; a column
// added there in the middle shifts the ones after it.
DadosEstab LerEstab(const std::vector<TkVariant>& r) {
  DadosEstab e;
  e.CodigoEmpresa = static_cast<int>(CelulaInteiro(r[0]));
  e.Codigo = static_cast<int>(CelulaInteiro(r[1]));
  e.Nome = CelulaTexto(r[2]);
  e.TipoInscr = static_cast<int>(CelulaInteiro(r[3]));
  e.InscrFederal = CelulaTexto(r[4]);
  e.InscrEstad = CelulaTexto(r[5]);
  e.SiglaEstado = CelulaTexto(r[6]);
  e.Municipio = CelulaTexto(r[7]);
  e.DataInicioAtiv = CelulaData(r[8]);
  // A null or empty end date marks the establishment as active. This is decided before the date is
  // read, so an active one gets 31/12/9999 and date comparisons need no special case for it.
  e.Ativo = VarIsNull(r[9]) || CelulaTexto(r[9]).empty();
  e.DataEncerAtiv = e.Ativo ? DataSemEncerramento() : CelulaData(r[9]);
  return e;
}

// Serves both as name lookup and as the check that the company exists.
std::string NomeEmpresa(Banco& banco, int codigo) {
  auto rows = banco.Consultar("select NOMEEMPRESA from EMPRESA where CODIGOEMPRESA = ?",
                              {static_cast<int64_t>(codigo)});
  if (rows.empty()) throw EDatabaseError("Empresa não encontrada: " + std::to_string(codigo));
  return CelulaTexto(rows[0][0]);
}

}  // namespace

TDateTime DataSemEncerramento() {
  return EncodeDate(9999, 12, 31);
}

std::vector<DadosEmpresa> ListarEmpresas(Banco& banco) {
  std::vector<DadosEmpresa> out;
  for (const auto& r :
       banco.Consultar("select CODIGOEMPRESA, NOMEEMPRESA, TIPOINSCR, INSCRFEDERAL, NOMESOCIO, "
                       "CPFSOCIO from EMPRESA order by CODIGOEMPRESA")) {
    DadosEmpresa e;
    e.Codigo = static_cast<int>(CelulaInteiro(r[0]));
    e.Nome = CelulaTexto(r[1]);
    e.TipoInscr = static_cast<int>(CelulaInteiro(r[2]));
    e.InscrFederal = CelulaTexto(r[3]);
    e.NomeSocio = CelulaTexto(r[4]);
    e.CpfSocio = CelulaTexto(r[5]);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<DadosEstab> ListarEstabelecimentos(Banco& banco, int codigoEmpresa) {
  // The name is discarded; the call is made for its exception. Without it an unknown company would
  // look like one with no establishments.
  NomeEmpresa(banco, codigoEmpresa);
  std::vector<DadosEstab> out;
  for (const auto& r : banco.Consultar(kSelectEstab, {static_cast<int64_t>(codigoEmpresa)}))
    out.push_back(LerEstab(r));
  return out;
}

TkClientDataSet* CriarDataSetEstabelecimentos(Banco& banco, int codigoEmpresa,
                                              const std::vector<int>& estabs, TkComponent* owner) {
  std::string nomeEmpresa = NomeEmpresa(banco, codigoEmpresa);
  std::vector<DadosEstab> todos = ListarEstabelecimentos(banco, codigoEmpresa);
  if (todos.empty())
    throw EDatabaseError("A empresa " + std::to_string(codigoEmpresa) +
                         " não tem estabelecimentos cadastrados.");
  std::vector<DadosEstab> escolhidos;
  if (estabs.empty()) {
    escolhidos = todos;
  } else {
    // The set sorts the codes and drops repeats, so a request for 3, 1, 3 gives the rows 1 and 3,
    // in the same ascending order as the full list.
    std::set<int> pedidos(estabs.begin(), estabs.end());
    for (int c : pedidos) {
      auto it = std::find_if(todos.begin(), todos.end(),
                             [c](const DadosEstab& e) { return e.Codigo == c; });
      // One unknown code rejects the whole request, before any dataset is created.
      if (it == todos.end())
        throw EDatabaseError("Estabelecimento " + std::to_string(c) +
                             " não encontrado na empresa " + std::to_string(codigoEmpresa));
      escolhidos.push_back(*it);
    }
  }
  // Held by the smart pointer until the release at the end, so an exception while filling it does
  // not leak the dataset.
  auto ds = std::make_unique<TkClientDataSet>(owner);
  ds->SetName("cdsEstabelecimentos");
  auto& d = ds->FieldDefs();
  d.Add("CodigoEmpresa", TFieldType::ftInteger);
  d.Add("CodigoEstab", TFieldType::ftInteger);
  d.Add("NomeEstab", TFieldType::ftString, 100);
  d.Add("TipoInscr", TFieldType::ftInteger);
  d.Add("InscrFederal", TFieldType::ftString, 14);
  d.Add("InscrEstad", TFieldType::ftString, 20);
  d.Add("DataInicioAtiv", TFieldType::ftDate);
  d.Add("DataEncerAtiv", TFieldType::ftDate);
  d.Add("NomeEmpresa", TFieldType::ftString, 100);
  d.Add("SiglaEstado", TFieldType::ftString, 2);
  ds->CreateDataSet();
  ds->SetLogChanges(false);
  std::vector<std::vector<TkVariant>> rows;
  for (const auto& e : escolhidos) {
    // The cells go in the order of the field definitions above, which differs from the order of
    // the select: a new column has to be added at the same position in both places.
    std::vector<TkVariant> r;
    r.emplace_back(static_cast<int64_t>(e.CodigoEmpresa));
    r.emplace_back(static_cast<int64_t>(e.Codigo));
    r.emplace_back(std::in_place_type<std::string>, e.Nome);
    r.emplace_back(static_cast<int64_t>(e.TipoInscr));
    r.emplace_back(std::in_place_type<std::string>, e.InscrFederal);
    r.emplace_back(std::in_place_type<std::string>, e.InscrEstad);
    r.emplace_back(e.DataInicioAtiv);
    r.emplace_back(e.DataEncerAtiv);
    r.emplace_back(std::in_place_type<std::string>, nomeEmpresa);
    r.emplace_back(std::in_place_type<std::string>, e.SiglaEstado);
    rows.push_back(std::move(r));
  }
  ds->ReplaceRows(std::move(rows));
  ds->First();
  return ds.release();
}
