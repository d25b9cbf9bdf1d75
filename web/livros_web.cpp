/*
 * Turns the fiscal book-control records into JSON for the browser form and carries out the form's
 * two changes, annulling a print and replacing the numbering set-up. The listing works on a
 * database the caller has already opened, while each change opens its own from a path once the
 * request's codes have been read. Both changes then check that the database can be written, call
 * the fiscal function and answer through the same row converters as the listing, so the page meets
 * one shape for each kind of record. Refusals travel as exceptions.
 */
#include "web/livros_web.h"

#include "base/erros.h"
#include "fiscal/auditoria.h"
#include "fiscal/banco.h"
#include "fiscal/estabelecimentos.h"
#include "fiscal/livros_impressos.h"
#include "host/format.h"
#include "print/banco_app.h"

namespace {

// A value of 0 stands for no date and becomes an empty string, so a print that was never annulled
// carries an empty "anuladoEm" instead of a formatted day zero.
std::string Data(TDateTime d) {
  return d.Value == 0 ? std::string() : DateToStr(d);
}

// These keys are the ones GravarNumeracao reads from a request, so a key renamed here must be
// renamed there too.
nlohmann::json JsonNumeracao(const NumeracaoLivro& n) {
  return {{"livroInicial", n.LivroInicial}, {"folhaInicial", n.FolhaInicial},
          {"folhaLimite", n.FolhaLimite},   {"textoFolha", n.TextoFolha},
          {"todasPaginas", n.TodasPaginas}, {"livroPorAno", n.LivroPorAno}};
}

nlohmann::json JsonImpresso(const LivroImpresso& l) {
  return {{"estab", l.Estab},
          {"livro", l.Livro},
          {"folhaInicial", l.FolhaInicial},
          {"folhaFinal", l.FolhaFinal},
          {"inicio", Data(l.DataInicial)},
          {"fim", Data(l.DataFinal)},
          {"comTermos", l.ComTermos},
          {"impressoEm", Data(l.DataImpressao)},
          {"anulado", l.Anulado},
          {"motivo", l.MotivoAnulacao},
          {"anuladoEm", Data(l.DataAnulacao)}};
}

nlohmann::json JsonSituacao(const SituacaoLivro& s) {
  return {{"livro", s.Livro},
          {"temImpressoes", s.TemImpressoes},
          {"ultimaFolha", s.UltimaFolha},
          {"inicio", Data(s.DataInicial)},
          {"fim", Data(s.DataFinal)},
          {"abertura", s.AberturaEmitida},
          {"encerramento", s.EncerramentoEmitido},
          {"encerrado", s.Encerrado},
          {"encerradoEm", Data(s.DataEncerramento)}};
}

// Accepts a code as a JSON integer or as text, since 12 and "12" both reach LerCodigo as "12".
// Null, a boolean or a fraction such as 1.5 reaches it as empty text, with the label for its
// message. A missing key raises earlier, in at().
int Codigo(const nlohmann::json& j, const char* nome, const char* rotulo) {
  const auto& v = j.at(nome);
  const std::string texto = v.is_number_integer() ? std::to_string(v.get<int64_t>())
                            : v.is_string()       ? v.get<std::string>()
                                                  : "";
  return LerCodigo(texto, rotulo);
}

}  // namespace

nlohmann::json LivrosDaEmpresa(Banco& banco, int empresa) {
  // Created as an array because a default json value is null; with no establishments the page
  // still receives [] to walk through.
  nlohmann::json estabs = nlohmann::json::array();
  for (const auto& e : ListarEstabelecimentos(banco, empresa)) {
    auto n = LerNumeracaoLivro(banco, empresa, e.Codigo);
    nlohmann::json livros = nlohmann::json::array();
    for (const auto& s : ListarSituacaoLivros(banco, empresa, e.Codigo))
      livros.push_back(JsonSituacao(s));
    nlohmann::json impressos = nlohmann::json::array();
    for (const auto& l : ListarLivrosImpressos(banco, empresa, e.Codigo))
      impressos.push_back(JsonImpresso(l));
    nlohmann::json auditoria = nlohmann::json::array();
    for (const auto& a : ListarAuditoria(banco, empresa, e.Codigo))
      auditoria.push_back({{"momento", a.Momento},
                           {"usuario", a.Usuario},
                           {"acao", a.Acao},
                           {"descricao", a.Descricao}});
    // Without a stored set-up the numbering shown is a default NumeracaoLivro, and "padrao" is
    // true so the page can tell it from a saved one.
    estabs.push_back({{"codigo", e.Codigo},
                      {"nome", e.Nome},
                      {"uf", e.SiglaEstado},
                      {"numeracao", JsonNumeracao(n.value_or(NumeracaoLivro{}))},
                      {"padrao", !n.has_value()},
                      {"livros", livros},
                      {"impressos", impressos},
                      {"auditoria", auditoria}});
  }
  return {{"estabs", estabs}};
}

nlohmann::json AnularImpressao(const std::string& db, const nlohmann::json& pedido) {
  const int empresa = Codigo(pedido, "empresa", "\"Empresa\"");
  const int estab = Codigo(pedido, "estab", "\"Estabelecimento\"");
  const int livro = Codigo(pedido, "livro", "\"Livro\"");
  const int folha = Codigo(pedido, "folha", "\"Folha\"");
  // Trimmed before the test, so a reason made only of blanks is refused like a missing one, before
  // the database is opened.
  const std::string motivo = Trim(pedido.value("motivo", std::string()));
  if (motivo.empty())
    throw ErroUso("informe o motivo da anulação: ele fica no controle de livros, com a data");
  auto banco = AbrirBancoExistente(db, true);
  ConferirBancoGravavel(db, "a anulação é gravada no controle dos livros");
  return JsonImpresso(AnularLivroImpresso(*banco, empresa, estab, livro, folha, motivo));
}

nlohmann::json GravarNumeracao(const std::string& db, const nlohmann::json& pedido) {
  const int empresa = Codigo(pedido, "empresa", "\"Empresa\"");
  const int estab = Codigo(pedido, "estab", "\"Estabelecimento\"");
  NumeracaoLivro n;
  n.LivroInicial = Codigo(pedido, "livroInicial", "\"Livro inicial\"");
  n.FolhaInicial = Codigo(pedido, "folhaInicial", "\"Folha inicial\"");
  n.FolhaLimite = Codigo(pedido, "folhaLimite", "\"Folhas por livro\"");
  // The set-up is replaced whole: an optional field left out takes the default given here, not the
  // value stored before. The three numbers above have no default and must be present.
  n.TextoFolha = Trim(pedido.value("textoFolha", std::string("Folha")));
  n.TodasPaginas = pedido.value("todasPaginas", true);
  n.LivroPorAno = pedido.value("livroPorAno", false);
  auto banco = AbrirBancoExistente(db, true);
  ConferirBancoGravavel(db, "a numeração é gravada nele");
  // An empty reason means the numbering is acceptable; the check needs the open database and must
  // come before the write.
  if (std::string motivo = MotivoNumeracaoInvalida(*banco, empresa, estab, n); !motivo.empty())
    throw ErroUso(motivo);
  GravarNumeracaoLivro(*banco, empresa, estab, n);
  // Read back from the database instead of echoing the request, so the page shows what was really
  // stored.
  return JsonNumeracao(*LerNumeracaoLivro(*banco, empresa, estab));
}
