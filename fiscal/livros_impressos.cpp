/*
 * Keeps the control of printed ICMS assessment books: the sheet ranges printed, the books closed
 * or given terms, and the numbering rules of an establishment. The state of a book is not stored
 * but derived by LerSituacaoLivro from LIVROIMPRESSO, LIVROENCERRADO and NUMERACAOLIVRO, and
 * closing a book or recording its terms relies on that derived state. Functions that write do so
 * inside a Banco::Transacao and call Confirmar last, so an error thrown on the way leaves the
 * change unconfirmed. Those that add closures also reserve the book before reading its state.
 */
#include "fiscal/livros_impressos.h"

#include "fiscal/auditoria.h"

#include <algorithm>
#include <chrono>

#include "host/format.h"

namespace {

// Gives integer parameters one variant type, int64_t, whatever the width of the argument.
TkVariant I(int64_t v) {
  return TkVariant(v);
}

// Shared start of the queries on prints; callers append their own where clause, so the trailing
// space is needed. LerLinha depends on this column order.
constexpr const char* kColunasLivro =
    "select CODIGOEMPRESA, CODIGOESTAB, NUMLIVRO, FOLHAINICIAL, FOLHAFINAL, DATAINICIAL, "
    "DATAFINAL, COMTERMOS, DATAIMPRESSAO, ANULADO, MOTIVOANULACAO, DATAANULACAO "
    "from LIVROIMPRESSO ";

// The indexes 0 to 11 match kColunasLivro. The two flags are true only for the value 1.
LivroImpresso LerLinha(const std::vector<TkVariant>& r) {
  LivroImpresso l;
  l.Empresa = static_cast<int>(CelulaInteiro(r[0]));
  l.Estab = static_cast<int>(CelulaInteiro(r[1]));
  l.Livro = static_cast<int>(CelulaInteiro(r[2]));
  l.FolhaInicial = static_cast<int>(CelulaInteiro(r[3]));
  l.FolhaFinal = static_cast<int>(CelulaInteiro(r[4]));
  l.DataInicial = CelulaData(r[5]);
  l.DataFinal = CelulaData(r[6]);
  l.ComTermos = CelulaInteiro(r[7]) == 1;
  l.DataImpressao = CelulaData(r[8]);
  l.Anulado = CelulaInteiro(r[9]) == 1;
  l.MotivoAnulacao = CelulaTexto(r[10]);
  l.DataAnulacao = CelulaData(r[11]);
  return l;
}

// Formats month and year with a two-digit month: 05/03/2026 gives "03/2026".
std::string MesAno(TDateTime d) {
  int a = 0, m = 0, dia = 0;
  DecodeDate(d, a, m, dia);
  return (m < 10 ? "0" : "") + std::to_string(m) + "/" + std::to_string(a);
}

}  // namespace

TDateTime Hoje() {
  using namespace std::chrono;
  year_month_day ymd{floor<days>(system_clock::now())};
  return EncodeDate(static_cast<int>(ymd.year()),
                    static_cast<int>(static_cast<unsigned>(ymd.month())),
                    static_cast<int>(static_cast<unsigned>(ymd.day())));
}

// A code of 0 works as "all" for the company or the establishment, which is why each is bound
// twice: once for the test against 0 and once for the comparison. Annulled prints are returned
// too, so callers must look at Anulado themselves.
std::vector<LivroImpresso> ListarLivrosImpressos(Banco& banco, int empresa, int estab) {
  auto rows = banco.Consultar(
      std::string(kColunasLivro) +
          "where TIPOLIVRO = ? and (? = 0 or CODIGOEMPRESA = ?) and (? = 0 or CODIGOESTAB = ?) "
          "order by CODIGOEMPRESA, CODIGOESTAB, NUMLIVRO, FOLHAINICIAL",
      {I(kTipoLivroApuracaoICMS), I(empresa), I(empresa), I(estab), I(estab)});
  std::vector<LivroImpresso> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(LerLinha(r));
  return out;
}

// Finds a valid print that overlaps the range, even in part: it must start no later than `fim` and
// end no earlier than `inicio`. A print of 01/01 to 31/03 is found for February, since 01/01 <=
// 28/02 and 31/03 >= 01/02. Annulled prints are left out, which frees their periods to be printed
// again. When several overlap, the one with the earliest start is returned.
std::optional<LivroImpresso> RegistroQueCobre(Banco& banco, int empresa, int estab,
                                              TDateTime inicio, TDateTime fim) {
  auto rows = banco.Consultar(
      std::string(kColunasLivro) +
          "where CODIGOEMPRESA = ? and CODIGOESTAB = ? and TIPOLIVRO = ? and ANULADO = 0 "
          "and DATAINICIAL <= ? and DATAFINAL >= ? order by DATAINICIAL, NUMLIVRO, FOLHAINICIAL",
      {I(empresa), I(estab), I(kTipoLivroApuracaoICMS), DateOf(fim), DateOf(inicio)});
  if (rows.empty()) return std::nullopt;
  return LerLinha(rows[0]);
}

std::string MensagemPeriodoRegistrado(TDateTime periodo, const LivroImpresso& r) {
  return "O período " + MesAno(periodo) + " do estabelecimento " + std::to_string(r.Estab) +
         " já consta do livro " + std::to_string(r.Livro) + ", folhas " +
         std::to_string(r.FolhaInicial) + " a " + std::to_string(r.FolhaFinal) + ", impresso em " +
         DateToStr(r.DataImpressao) + " (" + DateToStr(r.DataInicial) + " a " +
         DateToStr(r.DataFinal) + ").";
}

// Only the start date decides whether a period is in the range: one that starts inside and ends
// after `fim` is included, one that starts before `inicio` is not.
std::vector<PeriodoApurado> PeriodosApurados(Banco& banco, int empresa, int estab, TDateTime inicio,
                                             TDateTime fim) {
  auto rows = banco.Consultar(
      "select DATAINICIAL, DATAFINAL from PERIODOAPURADOFIS where CODIGOEMPRESA = ? and "
      "CODIGOESTAB = ? and TIPOIMPOSTO = 1 and DATAINICIAL between ? and ? order by DATAINICIAL",
      {I(empresa), I(estab), DateOf(inicio), DateOf(fim)});
  std::vector<PeriodoApurado> out;
  for (const auto& r : rows) out.push_back({CelulaData(r[0]), CelulaData(r[1])});
  return out;
}

// Annuls exactly one print of a book. With `folhaInicial` 0 the book must have a single valid
// print; otherwise the caller has to name the first sheet. The row is marked, not deleted, so its
// sheets still count as spent in LerSituacaoLivro.
LivroImpresso AnularLivroImpresso(Banco& banco, int empresa, int estab, int livro, int folhaInicial,
                                  const std::string& motivo) {
  Banco::Transacao t(banco);
  // Annulled rows are read as well, so that "not in the control" and "already annulled" can be
  // told apart below.
  auto rows = banco.Consultar(
      std::string(kColunasLivro) +
          "where CODIGOEMPRESA = ? and CODIGOESTAB = ? and TIPOLIVRO = ? and NUMLIVRO = ? "
          "and (? = 0 or FOLHAINICIAL = ?) order by FOLHAINICIAL",
      {I(empresa), I(estab), I(kTipoLivroApuracaoICMS), I(livro), I(folhaInicial),
       I(folhaInicial)});
  // Starts with the article "o" so that a message can put a "d" before it and read "do livro".
  const std::string qual =
      "o livro " + std::to_string(livro) +
      (folhaInicial ? " a partir da folha " + std::to_string(folhaInicial) : std::string()) +
      " do estabelecimento " + std::to_string(estab) + " da empresa " + std::to_string(empresa);
  if (rows.empty()) throw EDatabaseError("O controle dos livros não tem " + qual + ".");
  std::vector<LivroImpresso> ativos;
  for (const auto& r : rows)
    if (auto l = LerLinha(r); !l.Anulado) ativos.push_back(l);
  if (ativos.empty()) throw EDatabaseError("A impressão d" + qual + " já está anulada.");
  // The message lists the sheet ranges still valid, for example "1 a 10, 11 a 20", so the user can
  // pick a first sheet.
  if (ativos.size() > 1) {
    std::string lista;
    for (const auto& l : ativos)
      lista += (lista.empty() ? "" : ", ") + std::to_string(l.FolhaInicial) + " a " +
               std::to_string(l.FolhaFinal);
    throw EDatabaseError("O livro " + std::to_string(livro) +
                         " tem várias impressões registradas (folhas " + lista +
                         "); escolha uma com --folha FOLHA_INICIAL.");
  }
  LivroImpresso l = ativos[0];
  l.Anulado = true;
  l.MotivoAnulacao = motivo;
  l.DataAnulacao = Hoje();
  // The key uses the first sheet of the print found, not the parameter, which may be 0.
  banco.Executar(
      "update LIVROIMPRESSO set ANULADO = 1, MOTIVOANULACAO = ?, DATAANULACAO = ? where "
      "CODIGOEMPRESA = ? and CODIGOESTAB = ? and TIPOLIVRO = ? and NUMLIVRO = ? and "
      "FOLHAINICIAL = ?",
      {TkVariant(std::in_place_type<std::string>, motivo), l.DataAnulacao, I(empresa), I(estab),
       I(kTipoLivroApuracaoICMS), I(livro), I(l.FolhaInicial)});
  // Written before Confirmar, so the annulment and its audit entry belong to the same transaction.
  RegistrarAuditoria(banco, "anulação", empresa, estab,
                     "livro " + std::to_string(livro) + ", folhas " +
                         std::to_string(l.FolhaInicial) + " a " + std::to_string(l.FolhaFinal) +
                         ": " + motivo);
  t.Confirmar();
  return l;
}

namespace {

// A row of LIVROENCERRADO. DataTermos keeps the value 0 when the book was closed without its terms
// being issued, and callers test for that.
struct Encerramento {
  TDateTime Data;
  int FolhaEncerramento = 0;
  TDateTime DataTermos;
};

std::optional<Encerramento> LerEncerramento(Banco& banco, int empresa, int estab, int livro) {
  auto rows = banco.Consultar(
      "select DATAENCERRAMENTO, FOLHAENCERRAMENTO, DATATERMOS from LIVROENCERRADO where "
      "CODIGOEMPRESA = ? and CODIGOESTAB = ? and TIPOLIVRO = ? and NUMLIVRO = ?",
      {I(empresa), I(estab), I(kTipoLivroApuracaoICMS), I(livro)});
  if (rows.empty()) return std::nullopt;
  Encerramento e;
  e.Data = CelulaData(rows[0][0]);
  // Sheet and term date are null in the rows EncerrarLivro inserts, so both keep their defaults
  // then.
  if (!VarIsNull(rows[0][1])) e.FolhaEncerramento = static_cast<int>(CelulaInteiro(rows[0][1]));
  if (!VarIsNull(rows[0][2])) e.DataTermos = CelulaData(rows[0][2]);
  return e;
}

// The highest book the establishment's control holds (prints or closures); 0 when none.
int LivroAtual(Banco& banco, int empresa, int estab) {
  int livro = 0;
  // Both tables are needed: a book can have a closure row and no print. The table names are fixed
  // here, since a name cannot be bound as a parameter.
  for (const char* tabela : {"LIVROIMPRESSO", "LIVROENCERRADO"}) {
    auto rows =
        banco.Consultar(std::string("select max(NUMLIVRO) from ") + tabela +
                            " where CODIGOEMPRESA = ? and CODIGOESTAB = ? and TIPOLIVRO = ?",
                        {I(empresa), I(estab), I(kTipoLivroApuracaoICMS)});
    // max() over no rows still returns one row, holding null, so the null test is what detects an
    // empty table.
    if (!rows.empty() && !VarIsNull(rows[0][0]))
      livro = std::max(livro, static_cast<int>(CelulaInteiro(rows[0][0])));
  }
  return livro;
}

}  // namespace

// Derives the state of one book from its prints, its closure row and the numbering limit; nullopt
// means that neither table knows the book. Company and establishment must be real codes, because a
// 0 would make ListarLivrosImpressos mix in prints of others.
std::optional<SituacaoLivro> LerSituacaoLivro(Banco& banco, int empresa, int estab, int livro) {
  SituacaoLivro s;
  s.Empresa = empresa;
  s.Estab = estab;
  s.Livro = livro;
  bool algum = false;
  const LivroImpresso* ultimo = nullptr;
  const auto todos = ListarLivrosImpressos(banco, empresa, estab);
  for (const auto& l : todos) {
    if (l.Livro != livro) continue;
    algum = true;
    // Taken before annulled prints are skipped, since their sheets stay spent: with a valid print
    // of sheets 1 to 10 and an annulled one of 11 to 15, the last sheet is 15, while the dates
    // come from the first print alone.
    s.UltimaFolha = std::max(s.UltimaFolha, l.FolhaFinal);
    if (l.Anulado) continue;
    // TemImpressoes is still false at the first valid print, which therefore sets both dates; it
    // must be set only after these two lines.
    if (!s.TemImpressoes || l.DataInicial < s.DataInicial) s.DataInicial = l.DataInicial;
    if (!s.TemImpressoes || l.DataFinal > s.DataFinal) s.DataFinal = l.DataFinal;
    s.TemImpressoes = true;
    s.PaginaNaFolha1 = s.PaginaNaFolha1 || l.FolhaInicial <= 1;
    s.AberturaEmitida = s.AberturaEmitida || l.ComTermos;
    if (!ultimo || l.FolhaFinal > ultimo->FolhaFinal) ultimo = &l;
  }
  // A print with terms printed the closing term on its last sheet.
  if (ultimo && ultimo->ComTermos && ultimo->FolhaFinal == s.UltimaFolha) {
    s.EncerramentoEmitido = true;
    s.FolhaEncerramento = ultimo->FolhaFinal;
    s.Encerrado = true;
  }
  // A closure row closes the book by its mere presence, even without prints. Only one with a term
  // date also marks both terms as issued, and its closing sheet then replaces the one found from
  // the prints.
  if (auto e = LerEncerramento(banco, empresa, estab, livro)) {
    algum = true;
    s.Encerrado = s.EncerradoAParte = true;
    s.DataEncerramento = e->Data;
    s.DataTermos = e->DataTermos;
    if (e->DataTermos.Value != 0) {
      s.AberturaEmitida = s.EncerramentoEmitido = true;
      s.FolhaEncerramento = e->FolhaEncerramento;
    }
  }
  if (!algum) return std::nullopt;
  const NumeracaoLivro n = LerNumeracaoLivro(banco, empresa, estab).value_or(NumeracaoLivro{});
  // A book also counts as closed once its sheets reach the limit or a higher-numbered book exists:
  // with a limit of 500, a last sheet of 500 closes it. EncerramentoEmitido is left alone, so a
  // book can be closed with its terms still to be issued. Without a numbering record the limit is
  // the default of NumeracaoLivro.
  if (s.UltimaFolha >= n.FolhaLimite || livro < LivroAtual(banco, empresa, estab))
    s.Encerrado = true;
  return s;
}

// The union drops repeats, so a book with several prints and a closure row is listed once, and one
// known only by its closure row is listed too. Order is by book number.
std::vector<SituacaoLivro> ListarSituacaoLivros(Banco& banco, int empresa, int estab) {
  std::vector<SituacaoLivro> out;
  auto rows = banco.Consultar(
      "select distinct NUMLIVRO from LIVROIMPRESSO where CODIGOEMPRESA = ? and CODIGOESTAB = ? "
      "and TIPOLIVRO = ? union select NUMLIVRO from LIVROENCERRADO where CODIGOEMPRESA = ? and "
      "CODIGOESTAB = ? and TIPOLIVRO = ? order by 1",
      {I(empresa), I(estab), I(kTipoLivroApuracaoICMS), I(empresa), I(estab),
       I(kTipoLivroApuracaoICMS)});
  for (const auto& r : rows)
    if (auto s = LerSituacaoLivro(banco, empresa, estab, static_cast<int>(CelulaInteiro(r[0]))))
      out.push_back(*s);
  return out;
}

// Looks only at terms recorded by RegistrarTermosLivro; a closing term that came out as part of a
// print with terms does not count here.
bool TermosEmitidos(Banco& banco, int empresa, int estab, int livro) {
  auto e = LerEncerramento(banco, empresa, estab, livro);
  return e && e->DataTermos.Value != 0;
}

// Records terms already issued from `lida`, the state the caller read earlier. If the book has
// changed since then, nothing is written and the terms must be issued again.
void RegistrarTermosLivro(Banco& banco, const SituacaoLivro& lida, int folhaAbertura,
                          int folhaEncerramento) {
  Banco::Transacao t(banco);
  // The reservation has to come before the state is read again; otherwise another print could
  // still record sheets between the check and the insert.
  banco.Conexao().ReservarLivro(lida.Empresa, lida.Estab, kTipoLivroApuracaoICMS);
  // Checked under the write lock: a print that recorded sheets meanwhile makes these terms wrong.
  auto agora = LerSituacaoLivro(banco, lida.Empresa, lida.Estab, lida.Livro);
  // Sheets, term date and closing flag together show whether someone else acted: if `lida` ended
  // on sheet 40 and another print has since taken 41 to 45, the last sheet is now 45 and the terms
  // are refused.
  if (!agora || agora->UltimaFolha != lida.UltimaFolha ||
      agora->DataTermos.Value != lida.DataTermos.Value ||
      agora->EncerramentoEmitido != lida.EncerramentoEmitido)
    throw EDatabaseError("Outra impressão registrou folhas do livro " + std::to_string(lida.Livro) +
                         " (estabelecimento " + std::to_string(lida.Estab) +
                         ") depois que os termos foram lidos. Nada foi registrado no controle dos "
                         "livros; emita os termos novamente.");
  const TDateTime hoje = Hoje();
  const std::vector<TkVariant> k{I(lida.Empresa), I(lida.Estab), I(kTipoLivroApuracaoICMS),
                                 I(lida.Livro)};
  // Removes a row left by EncerrarLivro or by earlier terms, so that the insert below leaves one
  // row for the book.
  banco.Executar(
      "delete from LIVROENCERRADO where CODIGOEMPRESA = ? and CODIGOESTAB = ? and TIPOLIVRO = ? "
      "and NUMLIVRO = ?",
      k);
  // The key values come first, then the remaining ones in the column order of the insert.
  auto v = k;
  // A book closed earlier by its own row keeps that closing date; only the term date becomes
  // today.
  v.emplace_back(lida.EncerradoAParte ? lida.DataEncerramento : hoje);
  // Zero or less means there is no opening sheet to record, and null is stored.
  v.emplace_back(folhaAbertura > 0 ? TkVariant(I(folhaAbertura)) : TkVariant());
  v.emplace_back(I(folhaEncerramento));
  v.emplace_back(hoje);
  banco.Executar(
      "insert into LIVROENCERRADO (CODIGOEMPRESA, CODIGOESTAB, TIPOLIVRO, NUMLIVRO, "
      "DATAENCERRAMENTO, FOLHAABERTURA, FOLHAENCERRAMENTO, DATATERMOS) values (?, ?, ?, ?, ?, ?, "
      "?, ?)",
      v);
  RegistrarAuditoria(banco, "termos", lida.Empresa, lida.Estab,
                     "livro " + std::to_string(lida.Livro) + ", termo de encerramento na folha " +
                         std::to_string(folhaEncerramento));
  t.Confirmar();
}

// Closes a book before its sheet limit is reached, without issuing terms; `livro` 0 stands for the
// current book, the highest in the control. Returns the state after closing.
SituacaoLivro EncerrarLivro(Banco& banco, int empresa, int estab, int livro) {
  Banco::Transacao t(banco);
  // Reserved before the current book is looked up, so the state checked below is the one being
  // closed.
  banco.Conexao().ReservarLivro(empresa, estab, kTipoLivroApuracaoICMS);
  const int atual = LivroAtual(banco, empresa, estab);
  if (livro == 0) livro = atual;
  const std::string qual =
      "o livro " + std::to_string(livro) + " do estabelecimento " + std::to_string(estab);
  // Still 0 here means that the establishment has no book at all, which gets its own message.
  auto s = livro == 0 ? std::nullopt : LerSituacaoLivro(banco, empresa, estab, livro);
  // A book whose prints are all annulled has TemImpressoes false and is refused like one without
  // prints.
  if (!s || !s->TemImpressoes)
    throw EDatabaseError(livro == 0 ? "O estabelecimento " + std::to_string(estab) +
                                          " não tem livro registrado no controle dos livros."
                                    : "O controle dos livros não tem impressões d" + qual + ".");
  // Encerrado also covers a full book and one followed by a higher number, so those are refused
  // too. Since an existing closure row sets it as well, the insert below needs no delete first.
  if (s->Encerrado)
    throw EDatabaseError("O livro " + std::to_string(livro) + " do estabelecimento " +
                         std::to_string(estab) + " já está encerrado.");
  banco.Executar(
      "insert into LIVROENCERRADO (CODIGOEMPRESA, CODIGOESTAB, TIPOLIVRO, NUMLIVRO, "
      "DATAENCERRAMENTO) values (?, ?, ?, ?, ?)",
      {I(empresa), I(estab), I(kTipoLivroApuracaoICMS), I(livro), Hoje()});
  t.Confirmar();
  // Brings the state read before the insert up to date without another query; the term fields stay
  // as they were.
  s->Encerrado = s->EncerradoAParte = true;
  s->DataEncerramento = Hoje();
  return *s;
}

// Returns nullopt when no numbering is set up, leaving the choice of defaults to the caller.
std::optional<NumeracaoLivro> LerNumeracaoLivro(Banco& banco, int empresa, int estab) {
  auto rows = banco.Consultar(
      "select LIVROINICIAL, FOLHAINICIAL, FOLHALIMITE, TEXTOFOLHA, IMPRESSAOTODASPAGINAS, "
      "LIVROPORANO from NUMERACAOLIVRO where CODIGOEMPRESA = ? and CODIGOESTAB = ? and TIPOLIVRO = "
      "?",
      {I(empresa), I(estab), I(kTipoLivroApuracaoICMS)});
  if (rows.empty()) return std::nullopt;
  NumeracaoLivro n;
  n.LivroInicial = static_cast<int>(CelulaInteiro(rows[0][0]));
  n.FolhaInicial = static_cast<int>(CelulaInteiro(rows[0][1]));
  n.FolhaLimite = static_cast<int>(CelulaInteiro(rows[0][2]));
  n.TextoFolha = CelulaTexto(rows[0][3]);
  n.TodasPaginas = CelulaInteiro(rows[0][4]) == 1;
  // A null here is read as false, so a record without this setting does not number by year.
  n.LivroPorAno = !VarIsNull(rows[0][5]) && CelulaInteiro(rows[0][5]) == 1;
  return n;
}

// Returns the first rule broken, worded to fit inside a longer sentence, or an empty string when
// the numbering is acceptable. It reads the prints but writes nothing.
std::string MotivoNumeracaoInvalida(Banco& banco, int empresa, int estab, const NumeracaoLivro& n) {
  if (n.LivroInicial < 1) return "o livro inicial deve ser um número positivo";
  if (n.FolhaInicial < 1) return "a folha inicial deve ser um número positivo";
  if (n.FolhaLimite > kMaxFolhaLimite)
    return "a folha limite (" + std::to_string(n.FolhaLimite) + ") passa de " +
           std::to_string(kMaxFolhaLimite) +
           " (o termo de encerramento usa a folha seguinte à última)";
  if (n.FolhaLimite < 2)
    return "a folha limite deve ser ao menos 2 (a folha 1 é a do termo de abertura)";
  if (n.FolhaLimite < n.FolhaInicial)
    return "a folha limite (" + std::to_string(n.FolhaLimite) +
           ") não pode ser menor que a folha inicial (" + std::to_string(n.FolhaInicial) + ")";
  if (Trim(n.TextoFolha).empty()) return "o texto da folha não pode ser vazio";
  // Counts characters, not bytes, so an accented letter counts as one.
  if (Utf8Length(n.TextoFolha) > 20) return "o texto da folha tem mais de 20 caracteres";
  // The current book goes on from its last recorded sheet: a limit below it would end the book
  // before sheets already spent.
  auto rows = banco.Consultar(
      "select NUMLIVRO, FOLHAFINAL, COMTERMOS from LIVROIMPRESSO where CODIGOEMPRESA = ? and "
      "CODIGOESTAB = ? and TIPOLIVRO = ? order by NUMLIVRO desc, FOLHAFINAL desc",
      {I(empresa), I(estab), I(kTipoLivroApuracaoICMS)});
  // The first row holds the highest book and its highest last sheet, annulled prints included. If
  // that sheet is 120, a limit of 100 is refused and 120 is accepted. A print with terms has
  // already ended the book, so its sheets do not restrict the new limit.
  if (!rows.empty() && CelulaInteiro(rows[0][2]) != 1 && CelulaInteiro(rows[0][1]) > n.FolhaLimite)
    return "a folha limite (" + std::to_string(n.FolhaLimite) +
           ") é menor que a última folha já registrada do livro " +
           std::to_string(CelulaInteiro(rows[0][0])) + " (" +
           std::to_string(CelulaInteiro(rows[0][1])) + ")";
  return {};
}

// Replaces the establishment's numbering as a whole by deleting and inserting. The validation runs
// inside the same transaction, and the sheet text is stored trimmed.
void GravarNumeracaoLivro(Banco& banco, int empresa, int estab, const NumeracaoLivro& n) {
  Banco::Transacao t(banco);
  std::string motivo = MotivoNumeracaoInvalida(banco, empresa, estab, n);
  if (!motivo.empty()) throw EDatabaseError("Numeração não gravada: " + motivo + ".");
  const std::vector<TkVariant> chave{I(empresa), I(estab), I(kTipoLivroApuracaoICMS)};
  banco.Executar(
      "delete from NUMERACAOLIVRO where CODIGOEMPRESA = ? and CODIGOESTAB = ? and TIPOLIVRO = ?",
      chave);
  banco.Executar(
      "insert into NUMERACAOLIVRO (CODIGOEMPRESA, CODIGOESTAB, TIPOLIVRO, LIVROINICIAL, "
      "FOLHAINICIAL, FOLHALIMITE, TEXTOFOLHA, IMPRESSAOTODASPAGINAS, LIVROPORANO) "
      "values (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {I(empresa), I(estab), I(kTipoLivroApuracaoICMS), I(n.LivroInicial), I(n.FolhaInicial),
       I(n.FolhaLimite), TkVariant(std::in_place_type<std::string>, Trim(n.TextoFolha)),
       I(n.TodasPaginas ? 1 : 0), I(n.LivroPorAno ? 1 : 0)});
  t.Confirmar();
}

// Accountants without a company are offered to every company; with `empresa` 0 the filter is off
// and all are listed.
std::vector<Contador> ListarContadores(Banco& banco, int empresa) {
  auto rows = banco.Consultar(
      "select CODIGOCONTADOR, NOMECONTADOR, CPFCONTADOR, CRCCONTADOR, CODIGOEMPRESA from "
      "CONTADOR where (? = 0 or CODIGOEMPRESA is null or CODIGOEMPRESA = ?) "
      "order by CODIGOCONTADOR",
      {I(empresa), I(empresa)});
  std::vector<Contador> out;
  for (const auto& r : rows)
    out.push_back({static_cast<int>(CelulaInteiro(r[0])), CelulaTexto(r[1]), CelulaTexto(r[2]),
                   CelulaTexto(r[3]), static_cast<int>(CelulaInteiro(r[4]))});
  return out;
}

// Looks the code up across all companies, so it does not tell whether ListarContadores would offer
// that accountant to a given one.
bool ExisteContador(Banco& banco, int codigo) {
  auto rows =
      banco.Consultar("select count(*) from CONTADOR where CODIGOCONTADOR = ?", {I(codigo)});
  return !rows.empty() && CelulaInteiro(rows[0][0]) > 0;
}
