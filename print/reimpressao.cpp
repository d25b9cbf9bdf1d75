/*
 * Chooses which recorded prints of a book to print again, derives the request and the numbering
 * plan from them, and compares the outcome with the record. EscolherRegistros comes first: it
 * either fills the records or raises, and the functions that fill the request and give the sheet
 * range read the first record without checking for one. AvisosDaReimpressao rebuilds the plan from
 * the same records, so they must not change between numbering and checking.
 */
#include "print/reimpressao.h"

#include <algorithm>

#include "base/erros.h"
#include "host/format.h"

namespace {
std::string Folhas(int a, int b) {
  return "folhas " + std::to_string(a) + " a " + std::to_string(b);
}

std::string MesAno(TDateTime d) {
  int a = 0, m = 0, dia = 0;
  DecodeDate(d, a, m, dia);
  return (m < 10 ? "0" : "") + std::to_string(m) + "/" + std::to_string(a);
}

// The book's recorded prints, not annulled, in sheet order.
std::vector<LivroImpresso> RegistrosDoLivro(Banco& banco, const Reimpressao& r,
                                            const PalavrasDaReimpressao& palavras) {
  // Nothing here sorts: the order is the one ListarLivrosImpressos gives. An annulled print is
  // only remembered, to pick the right message when no other is left.
  std::vector<LivroImpresso> registros;
  bool anulado = false;
  for (const auto& l : ListarLivrosImpressos(banco, r.Empresa, r.Estab))
    if (l.Livro == r.Livro && l.Anulado)
      anulado = true;
    else if (l.Livro == r.Livro)
      registros.push_back(l);
  if (registros.empty())
    throw ErroApp("o livro " + std::to_string(r.Livro) + " do estabelecimento " +
                  std::to_string(r.Estab) +
                  (anulado ? " só tem impressões anuladas no controle dos livros"
                           : " não está registrado no controle dos livros") +
                  palavras.DicaLivros);
  return registros;
}

// The sheets pick whole recorded prints of the book: a print is one run of the data, and only a
// whole run reproduces its sheets.
std::vector<LivroImpresso> EscolherFolhas(const std::vector<LivroImpresso>& registros,
                                          const Reimpressao& r,
                                          const PalavrasDaReimpressao& palavras) {
  // Without chosen sheets the whole book is reprinted.
  if (!r.Folhas) return registros;
  std::vector<LivroImpresso> escolhidos;
  std::string lista;
  bool corta = false;
  for (const auto& l : registros) {
    // The list is built before the skip below, so that a refusal can show the user all the
    // recorded ranges and not just those that matched.
    lista += (lista.empty() ? "" : ", ") + std::to_string(l.FolhaInicial) + "-" +
             std::to_string(l.FolhaFinal);
    // With prints 1-50 and 51-80, asking for 51-80 takes the second and 1-80 takes both. Asking
    // for 40-80 touches both but starts inside the first, so it is refused as a cut.
    if (l.FolhaFinal < r.Folhas->first || l.FolhaInicial > r.Folhas->second) continue;
    corta = corta || l.FolhaInicial < r.Folhas->first || l.FolhaFinal > r.Folhas->second;
    escolhidos.push_back(l);
  }
  if (escolhidos.empty() || corta)
    throw ErroUso(palavras.Folhas + r.TextoFolhas +
                  (escolhidos.empty() ? " não tem folhas registradas" : " corta uma impressão") +
                  " do livro " + std::to_string(r.Livro) +
                  "; as impressões registradas são das folhas " + lista +
                  " (use uma delas ou várias seguidas)");
  return escolhidos;
}
}  // namespace

void EscolherRegistros(Banco& banco, Reimpressao& r, const PalavrasDaReimpressao& palavras) {
  r.Registros = EscolherFolhas(RegistrosDoLivro(banco, r, palavras), r, palavras);
  // A book whose terms were issued after its prints is reprinted with them, as it is bound.
  r.Termos = TermosEmitidos(banco, r.Empresa, r.Estab, r.Livro);
  // One record printed with terms is enough to bring them into the whole reprint.
  for (const auto& l : r.Registros) r.Termos = r.Termos || l.ComTermos;
}

void PreencherPedidoDaReimpressao(const Reimpressao& r, PedidoImpressao& p) {
  p.Db = r.Db;
  p.Empresa = r.Empresa;
  p.Estabs = {r.Estab};
  // The period is the widest span over the records, since sheet order does not by itself mean date
  // order. At least one record is required.
  TDateTime inicio = r.Registros.front().DataInicial, fim = r.Registros.front().DataFinal;
  for (const auto& l : r.Registros) {
    inicio = std::min(inicio, l.DataInicial);
    fim = std::max(fim, l.DataFinal);
  }
  p.Inicio = DateToStr(inicio);
  p.Fim = DateToStr(fim);
  p.Termos = r.Termos;
}

// The entries follow the order of the records, which AvisosDaReimpressao relies on. A print
// recorded as sheets 1 to 40 with terms is planned as 1 to 39, the last sheet being the closing
// term.
std::vector<TkControleLivroBanco::Trecho> PlanoDaReimpressao(const Reimpressao& r) {
  std::vector<TkControleLivroBanco::Trecho> plano;
  for (const auto& l : r.Registros)
    plano.push_back({l.Livro, l.FolhaInicial, l.FolhaFinal - (l.ComTermos ? 1 : 0), l.DataInicial,
                     l.DataFinal});
  return plano;
}

std::vector<std::string> AvisosDaReimpressao(Banco& banco, const Reimpressao& r,
                                             const TkControleLivroBanco::Reproducao& feito) {
  std::vector<std::string> avisos;
  const auto plano = PlanoDaReimpressao(r);
  for (size_t i = 0; i < plano.size(); ++i) {
    const auto& t = plano[i];
    // Results are matched to the plan by position; a stretch with no result counts as {0, 0},
    // meaning that no page was numbered.
    const auto got = i < feito.PorTrecho.size() ? feito.PorTrecho[i] : std::pair<int, int>{0, 0};
    if (got == std::make_pair(t.FolhaInicial, t.FolhaFinal)) continue;
    // No pages and no periods found for those dates means the data are gone, which gets its own
    // warning. No pages while periods still exist falls through to the mismatch warning, as
    // "nenhuma folha".
    if (got.first == 0 &&
        PeriodosApurados(banco, r.Empresa, r.Estab, t.DataInicial, t.DataFinal).empty()) {
      avisos.push_back("Livro " + std::to_string(r.Livro) + ": não há dados de " +
                       MesAno(t.DataInicial) + " a " + MesAno(t.DataFinal) + ": " +
                       Folhas(t.FolhaInicial, t.FolhaFinal) + " não reimpressas.");
      continue;
    }
    avisos.push_back("A reimpressão do livro " + std::to_string(r.Livro) +
                     " não coincide com as folhas registradas (" +
                     Folhas(t.FolhaInicial, t.FolhaFinal) + "): numerou " +
                     (got.first == 0 ? std::string("nenhuma folha")
                                     : "livro " + std::to_string(t.Livro) + " " +
                                           Folhas(got.first, got.second)) +
                     ". Os dados mudaram desde a impressão original.");
  }
  // These pages belong to no stretch of the plan, so the loop above cannot report them.
  if (feito.ForaDoPlano > 0)
    avisos.push_back("A reimpressão do livro " + std::to_string(r.Livro) + " numerou " +
                     std::to_string(feito.ForaDoPlano) +
                     " página(s) de períodos que nenhuma impressão registrada do livro cobre. Os "
                     "dados mudaram desde a impressão original.");
  return avisos;
}

// Unlike the plan, the last sheet here still includes that of the closing term. It needs at least
// one record.
std::pair<int, int> FolhasDaReimpressao(const Reimpressao& r) {
  int ini = r.Registros.front().FolhaInicial, fim = r.Registros.front().FolhaFinal;
  for (const auto& l : r.Registros) {
    ini = std::min(ini, l.FolhaInicial);
    fim = std::max(fim, l.FolhaFinal);
  }
  return {ini, fim};
}
