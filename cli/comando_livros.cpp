// The book control from the command line: the books printed (and their annulment), the
// numbering set up per establishment, the accountants who can sign the terms.
#include <cstdio>
#include <string>

#include "base/argumentos.h"
#include "base/erros.h"
#include "cli/comandos.h"
#include "fiscal/controle_livro.h"
#include "fiscal/livros_impressos.h"
#include "fiscal/servicos_fiscais.h"
#include "host/format.h"
#include "print/banco_app.h"
#include "print/terminal.h"

namespace {

// Printed to stdout by ComandoLivros before it checks any option, so help works without --db. The
// options described here are parsed from a separate list in ComandoLivros, so a new option has to
// be added in both places.
const char* const kAjudaLivros =
    "Uso: livro-apuracao livros --db ARQUIVO [--empresa N] [--estab N]\n"
    "     livro-apuracao livros --db ARQUIVO --anular --empresa N --estab N --livro N\n"
    "                           [--folha N] --motivo TEXTO\n"
    "\n"
    "Lista os livros registrados no controle dos livros pelas impressões definitivas\n"
    "(--atualizar-controle): estabelecimento, livro, folhas, período, termos e data da impressão.\n"
    "\n"
    "Com --anular, marca como anulada a impressão registrada de um livro (a de --folha, a folha\n"
    "inicial, quando o livro tem mais de uma): o registro fica, as suas folhas não são usadas de\n"
    "novo e os seus períodos podem ser impressos de novo com --atualizar-controle.\n"
    "\n"
    "Com --encerrar, encerra sem imprimir o livro atual do estabelecimento (ou o de --livro):\n"
    "a próxima impressão definitiva abre o livro seguinte. Os termos do livro podem ser\n"
    "emitidos depois com 'livro-apuracao termos'.\n"
    "\n"
    "Opções:\n"
    "  --db ARQUIVO     banco de dados fiscal\n"
    "  --empresa N      só os livros da empresa\n"
    "  --estab N        só os livros do estabelecimento (exige --empresa)\n"
    "  --anular         anula a impressão registrada do livro indicado\n"
    "  --encerrar       encerra o livro atual (com --empresa e --estab)\n"
    "  --livro N        o livro a anular ou a encerrar\n"
    "  --folha N        a folha inicial da impressão a anular\n"
    "  --motivo TEXTO   por que a impressão é anulada (fica registrado)\n";

// The defaults quoted in this text (livro 1, folha 1, limite 500, texto Folha) are typed by hand,
// while the values in use come from a default NumeracaoLivro; a change to one has to be carried to
// the other.
const char* const kAjudaNumeracao =
    "Uso: livro-apuracao numeracao --db ARQUIVO --empresa N --estab N [OPÇÕES]\n"
    "\n"
    "Sem opções de numeração, mostra a numeração implantada do livro de apuração do\n"
    "estabelecimento e onde a próxima impressão definitiva começa. Com elas, implanta ou\n"
    "altera a numeração (o que não for informado fica como está ou, sem implantação, no\n"
    "padrão: livro 1, folha 1, limite 500, texto Folha, todas as páginas numeradas).\n"
    "\n"
    "Opções:\n"
    "  --db ARQUIVO           banco de dados fiscal\n"
    "  --empresa N            código da empresa\n"
    "  --estab N              código do estabelecimento\n"
    "  --livro-inicial N      número do primeiro livro\n"
    "  --folha-inicial N      número da primeira folha de cada livro\n"
    "  --folha-limite N       última folha de cada livro (depois dela começa outro livro)\n"
    "  --texto TEXTO          palavra impressa antes do número da folha (ex.: Folha)\n"
    "  --numerar todas|folhas todas as páginas numeradas, ou um número por folha (frente)\n"
    "  --livro-por-ano sim|nao cada ano fiscal começa um livro novo (a primeira impressão\n"
    "                         definitiva de um período de outro ano abre o livro seguinte)\n"
    "\n"
    "A folha 1 de cada livro é a do seu termo de abertura (impresso com o livro ou depois,\n"
    "com 'livro-apuracao termos'): as páginas começam na folha 2 ou na folha inicial, se\n"
    "maior.\n";

const char* const kAjudaContadores =
    "Uso: livro-apuracao contadores --db ARQUIVO [--empresa N]\n"
    "\n"
    "Lista os contadores cadastrados, os códigos de --codigo-contador (assinatura do contador\n"
    "nos termos). Com --empresa, só os da empresa e os que não são de nenhuma.\n"
    "\n"
    "Opções:\n"
    "  --db ARQUIVO   banco de dados fiscal\n"
    "  --empresa N    só os contadores que podem assinar pela empresa\n";

// Pads to `largura` characters (not bytes), so that accented names keep the columns aligned.
// Control characters of the data are shown escaped (SemControles).
std::string Coluna(const std::string& texto, int largura) {
  // Escaping comes before measuring, because an escaped control character can take more columns
  // than the raw one, and the padding must fit what is actually printed.
  const std::string s = SemControles(texto);
  // A short text is padded to the width plus one separating space: "Estab" with width 6 gets two
  // spaces and fills 7 columns. A text as wide as the column or wider is not cut; it gets one
  // space and pushes the rest of the row to the right.
  int n = Utf8Length(s);
  return n >= largura ? s + " " : s + std::string(static_cast<size_t>(largura - n + 1), ' ');
}

// Returns 0 when the option is absent, and the callers rely on that: 0 means no filter in the
// listings, no book or folio named when closing or annulling, and "keep the stored value" in the
// numbering.
int Opcional(const Argumentos& a, const char* nome) {
  return a.Tem(nome) ? LerCodigo(a.Valor(nome), std::string("--") + nome) : 0;
}

// Builds the state in two parts: open or closed first, then a single suffix about the terms,
// chosen by the first case that matches. An open book with no terms recorded gets no suffix and
// reads just "aberto".
std::string Situacao(const SituacaoLivro& s) {
  std::string t = s.Encerrado ? "encerrado" : "aberto";
  // This case has to come first: a book closed on its own and still without terms shows its
  // closing date, as in "encerrado em ..., sem termos". Once the terms have a date, the next case
  // shows that date instead, even for a book closed this way.
  if (s.EncerradoAParte && s.DataTermos.Value == 0)
    t += " em " + DateToStr(s.DataEncerramento) + ", sem termos";
  else if (s.DataTermos.Value != 0)
    t += ", termos emitidos em " + DateToStr(s.DataTermos);
  else if (s.EncerramentoEmitido)
    t += " pelos termos da impressão";
  else if (s.Encerrado)
    t += ", sem termos";
  return t;
}

// Prints the rows in the order ListarLivrosImpressos returns them and compares neighbours to find
// where a company or a book ends. The rows of one book must therefore be adjacent; otherwise
// headings and closing lines would be repeated. With empresa and estab at 0 the listing is not
// narrowed.
void ListarLivros(Banco& banco, int empresa, int estab) {
  auto livros = ListarLivrosImpressos(banco, empresa, estab);
  if (livros.empty()) {
    std::puts("Nenhum livro registrado no controle dos livros.");
    return;
  }
  // Starts at a value meant to match no company code, so that the first row prints its company
  // heading and column titles.
  int empresaAtual = -1;
  for (size_t i = 0; i < livros.size(); ++i) {
    const auto& l = livros[i];
    if (l.Empresa != empresaAtual) {
      empresaAtual = l.Empresa;
      std::printf("Empresa %d\n", l.Empresa);
      std::printf("  %s%s%s%s%s%s%s\n", Coluna("Estab", 6).c_str(), Coluna("Livro", 6).c_str(),
                  Coluna("Folhas", 12).c_str(), Coluna("Período", 24).c_str(),
                  Coluna("Termos", 7).c_str(), Coluna("Impresso em", 12).c_str(), "Situação");
    }
    // An annulled print stays in the listing with its date, and its reason follows after a colon
    // only when one was recorded.
    std::string situacao = "registrado";
    if (l.Anulado)
      situacao = "anulado em " + DateToStr(l.DataAnulacao) +
                 (l.MotivoAnulacao.empty() ? std::string() : ": " + l.MotivoAnulacao);
    std::printf(
        "  %s%s%s%s%s%s%s\n", Coluna(std::to_string(l.Estab), 6).c_str(),
        Coluna(std::to_string(l.Livro), 6).c_str(),
        Coluna(std::to_string(l.FolhaInicial) + " a " + std::to_string(l.FolhaFinal), 12).c_str(),
        Coluna(DateToStr(l.DataInicial) + " a " + DateToStr(l.DataFinal), 24).c_str(),
        Coluna(l.ComTermos ? "com" : "sem", 7).c_str(),
        Coluna(DateToStr(l.DataImpressao), 12).c_str(), situacao.c_str());
    // After a book's last row, one line on the book itself: open or closed, and its terms.
    const bool ultimaDoLivro = i + 1 == livros.size() || livros[i + 1].Livro != l.Livro ||
                               livros[i + 1].Estab != l.Estab || livros[i + 1].Empresa != l.Empresa;
    if (!ultimaDoLivro) continue;
    // The state belongs to the book, not to one print, so it is read once after the book's last
    // row. When no state is found for the book, the line is simply left out.
    if (auto s = LerSituacaoLivro(banco, l.Empresa, l.Estab, l.Livro))
      std::printf("  %s%sLivro %d: %s\n", Coluna("", 6).c_str(), Coluna("", 6).c_str(), l.Livro,
                  Situacao(*s).c_str());
  }
}

// Where the next definitive print of the establishment starts, as the book control numbers: for
// the period after the last one recorded (one book per year may open the next book there).
std::string ProximaFolha(Banco& banco, int empresa, int estab) {
  // Finds the day after the latest recorded period, skipping annulled prints, since their periods
  // may be printed again. If the latest valid row ends on 31 December, dia becomes 1 January, and
  // a one-book-per-year numbering can then answer with the next book.
  TDateTime dia;
  for (const auto& l : ListarLivrosImpressos(banco, empresa, estab))
    if (!l.Anulado && l.DataFinal + 1 > dia) dia = l.DataFinal + 1;
  // With no valid print recorded there is no period to continue from, so today's date decides the
  // year.
  if (dia.Value == 0) dia = Hoje();
  // The control object is told the company, the establishment and the book type before it is asked
  // for the next folio, because the answer depends on all three.
  TkControleLivroBanco controle(banco);
  controle.SetCodigoEmpresa(empresa);
  controle.SetCodigoEstab(estab);
  controle.SetTipoLivro(kTipoLivroApuracaoICMS);
  const auto [livro, folha] = controle.ProximaFolha(dia);
  return "livro " + std::to_string(livro) + ", folha " + std::to_string(folha);
}

// Shows the stored numbering, or the defaults with a notice when none is stored. ComandoNumeracao
// calls it both to display and, after saving, to read back what was written.
void MostrarNumeracao(Banco& banco, int empresa, int estab) {
  auto n = LerNumeracaoLivro(banco, empresa, estab);
  std::printf("Numeração do livro de apuração do ICMS, empresa %d, estabelecimento %d:\n", empresa,
              estab);
  NumeracaoLivro usada = n.value_or(NumeracaoLivro{});
  if (!n)
    std::puts("  não implantada; a impressão usa o padrão abaixo e a impressão definitiva o grava");
  std::printf("  livro inicial %d, folha inicial %d, folha limite %d, texto \"%s\", %s, %s\n",
              usada.LivroInicial, usada.FolhaInicial, usada.FolhaLimite, usada.TextoFolha.c_str(),
              usada.TodasPaginas ? "todas as páginas numeradas" : "um número por folha",
              usada.LivroPorAno ? "um livro por ano" : "um livro até a folha limite");
  // Folio 1 is kept for the opening term, so pages never start below 2: a first folio of 1 is
  // shown as 2, while a first folio of 10 stays 10.
  std::printf(
      "  a folha 1 de cada livro é a do seu termo de abertura; as páginas começam na folha %d\n",
      usada.FolhaInicial < 2 ? 2 : usada.FolhaInicial);
  std::printf("  a próxima impressão definitiva começa no %s\n",
              ProximaFolha(banco, empresa, estab).c_str());
}

// livros --encerrar: the current book (or --livro) closed without printing.
int EncerrarLivroAtual(const Argumentos& a, const std::string& db, int empresa, int estab) {
  // ComandoLivros has already refused --estab without --empresa, but closing needs both, because a
  // book number only identifies a book within one establishment.
  if (!empresa || !estab) throw ErroUso("--encerrar exige --empresa e --estab");
  for (const char* o : {"folha", "motivo"})
    if (a.Tem(o)) throw ErroUso(std::string("--") + o + " só vale com --anular");
  // Without --livro this is 0, which EncerrarLivro takes as the current book. The message below
  // therefore uses the number in the returned record, not this variable.
  const int livro = Opcional(a, "livro");
  auto banco = AbrirBancoExistente(db, true);
  ConferirBancoGravavel(db, "--encerrar precisa gravar nele o controle dos livros",
                        kDireitosEncerramento);
  ConferirSelecao(*banco, db, empresa, {estab});
  // A database error raised while closing is passed on as an ErroApp with the same text, so the
  // user sees it as a failure of the command. Other exceptions go through unchanged.
  try {
    const SituacaoLivro s = EncerrarLivro(*banco, empresa, estab, livro);
    std::printf(
        "Encerrado o livro %d do estabelecimento %d (folhas até %d, %s a %s). A próxima "
        "impressão definitiva abre o livro %d; os termos podem ser emitidos com 'livro-apuracao "
        "termos'.\n",
        s.Livro, s.Estab, s.UltimaFolha, DateToStr(s.DataInicial).c_str(),
        DateToStr(s.DataFinal).c_str(), s.Livro + 1);
  } catch (const EDatabaseError& e) {
    throw ErroApp(e.what());
  }
  return kSaidaSucesso;
}

}  // namespace

// Runs one of three modes: closing with --encerrar, annulling with --anular, or listing when
// neither is given. Each mode checks its combination of options before it opens the database, so a
// usage error is reported without touching any data.
int ComandoLivros(int argc, char** argv) {
  Argumentos a(argc, argv, 1,
               {{"db", true},
                {"empresa", true},
                {"estab", true},
                {"anular", false},
                {"encerrar", false},
                {"livro", true},
                {"folha", true},
                {"motivo", true}});
  if (a.PediuAjuda()) {
    std::fputs(kAjudaLivros, stdout);
    return kSaidaSucesso;
  }
  std::string db = a.Obrigatorio("db");
  int empresa = Opcional(a, "empresa");
  int estab = Opcional(a, "estab");
  // Establishment codes are only meaningful inside a company, so one given alone would not say
  // which establishment is meant.
  if (estab && !empresa) throw ErroUso("--estab exige --empresa");
  if (a.Tem("anular") && a.Tem("encerrar"))
    throw ErroUso("use --anular ou --encerrar, não os dois");
  if (a.Tem("encerrar")) return EncerrarLivroAtual(a, db, empresa, estab);
  // Listing is the default mode. Options that belong to the other modes are refused here instead
  // of ignored, so that someone who forgot --anular does not take a plain listing for a completed
  // annulment.
  if (!a.Tem("anular")) {
    for (const char* o : {"livro", "folha", "motivo"})
      if (a.Tem(o)) throw ErroUso(std::string("--") + o + " só vale com --anular ou --encerrar");
    auto banco = AbrirBancoExistente(db, false);
    // Without --empresa there is no selection to check. With a company but no establishment, the
    // empty list asks for the company alone to be checked.
    if (empresa)
      ConferirSelecao(*banco, db, empresa, estab ? std::vector<int>{estab} : std::vector<int>{});
    ListarLivros(*banco, empresa, estab);
    return kSaidaSucesso;
  }
  if (!empresa || !estab) throw ErroUso("--anular exige --empresa e --estab");
  int livro = LerCodigo(a.Obrigatorio("livro"), "--livro");
  // Stays 0 when --folha is not given; the folio is only needed to pick one print when the book
  // has more than one.
  int folha = Opcional(a, "folha");
  std::string motivo = Trim(a.Obrigatorio("motivo"));
  if (motivo.empty()) throw ErroUso("--motivo vazio: diga por que a impressão é anulada");
  // The limit counts characters, not bytes, so 200 accented letters are accepted although they
  // take more than 200 bytes in UTF-8.
  if (Utf8Length(motivo) > 200) throw ErroUso("--motivo tem mais de 200 caracteres");
  auto banco = AbrirBancoExistente(db, true);
  // Write access is checked for the exact operations listed, an update of the print's row and an
  // insert in the audit table, before the annulment starts.
  ConferirBancoGravavel(db, "--anular precisa gravar nele o controle dos livros",
                        {{"LIVROIMPRESSO", "UPDATE"}, {"AUDITORIA", "INSERT"}});
  ConferirSelecao(*banco, db, empresa, {estab});
  LivroImpresso l = AnularLivroImpresso(*banco, empresa, estab, livro, folha, motivo);
  std::printf(
      "Anulada a impressão do livro %d, folhas %d a %d, do estabelecimento %d (%s a %s). As "
      "folhas não serão usadas de novo; os períodos podem ser impressos de novo com "
      "--atualizar-controle.\n",
      l.Livro, l.FolhaInicial, l.FolhaFinal, l.Estab, DateToStr(l.DataInicial).c_str(),
      DateToStr(l.DataFinal).c_str());
  return kSaidaSucesso;
}

// Shows the numbering when no numbering option is given, and otherwise changes it. A change is
// merged over the stored values, validated as a whole, saved and then shown again from the
// database.
int ComandoNumeracao(int argc, char** argv) {
  Argumentos a(argc, argv, 1,
               {{"db", true},
                {"empresa", true},
                {"estab", true},
                {"livro-inicial", true},
                {"folha-inicial", true},
                {"folha-limite", true},
                {"texto", true},
                {"numerar", true},
                {"livro-por-ano", true}});
  if (a.PediuAjuda()) {
    std::fputs(kAjudaNumeracao, stdout);
    return kSaidaSucesso;
  }
  std::string db = a.Obrigatorio("db");
  int empresa = LerCodigo(a.Obrigatorio("empresa"), "--empresa");
  int estab = LerCodigo(a.Obrigatorio("estab"), "--estab");
  // One numbering option is enough to turn the command from showing into changing; this also
  // decides how the database is opened further down.
  bool altera = false;
  for (const char* o :
       {"livro-inicial", "folha-inicial", "folha-limite", "texto", "numerar", "livro-por-ano"})
    altera = altera || a.Tem(o);
  std::string numerar = a.Valor("numerar");
  if (a.Tem("numerar") && numerar != "todas" && numerar != "folhas")
    throw ErroUso("valor inválido em --numerar: '" + numerar + "' (use todas ou folhas)");
  const std::string porAno = a.Valor("livro-por-ano");
  if (a.Tem("livro-por-ano") && porAno != "sim" && porAno != "nao")
    throw ErroUso("valor inválido em --livro-por-ano: '" + porAno + "' (use sim ou nao)");
  // The numbers are read before the database is opened: a typing slip is a usage error.
  int livroIni = Opcional(a, "livro-inicial");
  int folhaIni = Opcional(a, "folha-inicial");
  int limite = Opcional(a, "folha-limite");

  auto banco = AbrirBancoExistente(db, altera);
  ConferirSelecao(*banco, db, empresa, {estab});
  // The display path returns before the write check, so the numbering can still be consulted in a
  // database the user may not write to.
  if (!altera) {
    MostrarNumeracao(*banco, empresa, estab);
    return kSaidaSucesso;
  }
  ConferirBancoGravavel(db, "a numeração é gravada nele", kDireitosNumeracao);
  // Starts from the stored numbering, or from the defaults if none exists, so that options not
  // given keep their value. With --folha-limite 300 alone, only the limit changes.
  NumeracaoLivro n = LerNumeracaoLivro(*banco, empresa, estab).value_or(NumeracaoLivro{});
  if (livroIni) n.LivroInicial = livroIni;
  if (folhaIni) n.FolhaInicial = folhaIni;
  if (limite) n.FolhaLimite = limite;
  if (a.Tem("texto")) n.TextoFolha = a.Valor("texto");
  if (a.Tem("numerar")) n.TodasPaginas = numerar == "todas";
  if (a.Tem("livro-por-ano")) n.LivroPorAno = porAno == "sim";
  // The merged result is checked, not the options one by one, because a new value can be
  // acceptable alone and still conflict with a stored one. Nothing has been saved yet when the
  // refusal is raised.
  std::string motivo = MotivoNumeracaoInvalida(*banco, empresa, estab, n);
  if (!motivo.empty()) throw ErroUso("numeração recusada: " + motivo);
  GravarNumeracaoLivro(*banco, empresa, estab, n);
  std::puts("Numeração gravada.");
  MostrarNumeracao(*banco, empresa, estab);
  return kSaidaSucesso;
}

// Lists the accountants without changing anything. With a company, the selection is checked first,
// so that a mistyped code is reported as such and not as an empty list.
int ComandoContadores(int argc, char** argv) {
  Argumentos a(argc, argv, 1, {{"db", true}, {"empresa", true}});
  if (a.PediuAjuda()) {
    std::fputs(kAjudaContadores, stdout);
    return kSaidaSucesso;
  }
  std::string db = a.Obrigatorio("db");
  int empresa = Opcional(a, "empresa");
  auto banco = AbrirBancoExistente(db, false);
  if (empresa) ConferirSelecao(*banco, db, empresa, {});
  auto contadores = ListarContadores(*banco, empresa);
  if (contadores.empty()) {
    std::puts("Nenhum contador cadastrado.");
    return kSaidaSucesso;
  }
  TkServicosFiscais servicos(*banco);
  std::printf("  %s%s%s%s%s\n", Coluna("Código", 7).c_str(), Coluna("Nome", 32).c_str(),
              Coluna("CPF", 15).c_str(), Coluna("CRC", 14).c_str(), "Empresa");
  // A missing CPF or CRC prints as a dash, and a company code of 0 prints as "todas". The
  // temporary strings behind the c_str() calls live until printf returns, so they may be used
  // directly here but not kept in a pointer beforehand.
  for (const auto& c : contadores)
    std::printf("  %s%s%s%s%s\n", Coluna(std::to_string(c.Codigo), 7).c_str(),
                Coluna(c.Nome, 32).c_str(),
                Coluna(c.Cpf.empty() ? "-"
                                     : servicos.FormatarInscrFederal(TkTipoInscrFederal::tifCPF,
                                                                     c.Cpf, c.Empresa, true),
                       15)
                    .c_str(),
                Coluna(c.Crc.empty() ? "-" : c.Crc, 14).c_str(),
                c.Empresa ? std::to_string(c.Empresa).c_str() : "todas");
  return kSaidaSucesso;
}
