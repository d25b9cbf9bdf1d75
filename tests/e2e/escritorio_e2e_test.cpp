// A month of an office's work on the installed tool: numbering set up, drafts, the definitive
// print that may not spend a period twice, the list of books, annulment, reprints with the
// original numbers, the form's checks, the progress on a terminal and the messages' CSV.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base_e2e.h"
#include "fiscal/banco.h"
#include "host/format.h"

namespace fs = std::filesystem;

namespace {

// Only the calendar date survives: DecodeDate yields year, month and day, so a time of day in the
// cell is dropped. Zero padding makes the text fixed in width, ten characters plus the terminator,
// which fits the 16 bytes of the buffer.
std::string DataISO(TDateTime d) {
  int a = 0, m = 0, dia = 0;
  DecodeDate(d, a, m, dia);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", a, m, dia);
  return buf;
}

// Worked out at each call, in the dd/mm/yyyy form of the tool's messages, so the expected texts
// follow the day of the run instead of holding a fixed date.
std::string Hoje() {
  using namespace std::chrono;
  year_month_day ymd{floor<days>(system_clock::now())};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04d", static_cast<unsigned>(ymd.day()),
                static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()));
  return buf;
}

// Rows of a query, cells as text joined with '|', on either backend through the tool's own
// database layer.
std::vector<std::string> Linhas(const std::string& banco, const std::string& sql) {
  // Rows are collected here so that a query failing halfway still returns something; callers
  // compare sizes or whole vectors, and a short result then fails there too.
  std::vector<std::string> out;
  try {
    // The database is opened again for each query, so a read made after a run of the tool does not
    // lean on a connection held since before it.
    for (const auto& linha : Banco::Abrir(banco)->Consultar(sql)) {
      std::string l;
      for (size_t i = 0; i < linha.size(); ++i) {
        const auto& c = linha[i];
        // Dates go through DataISO so that expected rows can be written as 2026-01-01, whatever
        // form VarToStr would give them. The bar goes before each cell but the first, so two cells
        // make "1|43" with none at the end.
        l += (i ? "|" : "") +
             (std::holds_alternative<TDateTime>(c) ? DataISO(std::get<TDateTime>(c)) : VarToStr(c));
      }
      out.push_back(l);
    }
  } catch (const std::exception& e) {
    // The exception becomes a non-fatal failure with the SQL in it: the test is marked failed but
    // goes on with the rows gathered so far.
    ADD_FAILURE() << sql << ": " << e.what();
  }
  return out;
}

// The order matters: tests reach rows by index, the demo's print first and the ones they record
// after it, by rising first sheet. ANULADO comes last, so an annulment shows as the row's final
// character.
const char* const kLivros =
    "select NUMLIVRO, FOLHAINICIAL, FOLHAFINAL, DATAINICIAL, DATAFINAL, COMTERMOS, ANULADO "
    "from LIVROIMPRESSO where CODIGOESTAB = 1 order by NUMLIVRO, FOLHAINICIAL";

// Each test starts from its own fresh demo database, so what one test records, annuls or sets up
// is not seen by the next. The helpers fix company 1 and establishment 1; tests about other
// establishments build their arguments themselves.
class Escritorio : public kteste::TesteE2E {
 protected:
  Escritorio() : TesteE2E("klivro-e2e-escritorio") {}
  void SetUp() override {
    // A fatal failure in the base set-up only leaves that function, so it is checked here before a
    // database is asked for.
    ASSERT_NO_FATAL_FAILURE(TesteE2E::SetUp());
    Db = NovoBancoDemo();
    // NovoBancoDemo hands back just the name, so a failure recorded while making the database is
    // picked up through HasFailure. A fatal failure here keeps the test body from running.
    ASSERT_FALSE(HasFailure());
  }
  // imprimir of establishment 1 from `inicio` to `fim` with `extra` options.
  std::vector<std::string> ArgsImprimir(const std::string& inicio, const std::string& fim,
                                        std::vector<std::string> extra) const {
    // Kept apart from Imprimir because the terminal test and the form's cases need the arguments
    // without running them.
    std::vector<std::string> a = {"imprimir", "--db",     Db,     "--empresa", "1", "--estab",
                                  "1",        "--inicio", inicio, "--fim",     fim};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  ResultadoProcesso Imprimir(const std::string& inicio, const std::string& fim,
                             std::vector<std::string> extra) const {
    return Rodar(ArgsImprimir(inicio, fim, std::move(extra)));
  }
  // Filled by SetUp and given both to the tool as --db and to Linhas, so the checks read the very
  // database the tool worked on.
  std::string Db;
};

// The steps build on each other: record the quarter, be refused for February, print a draft, list,
// annul, record again. A step moved or removed changes the sheets and rows the later ones expect.
TEST_F(Escritorio, PeriodoRegistradoNaoEhRegistradoDeNovoAteSerAnulado) {
  const std::string pdf = Pasta + "/livro.pdf";
  auto primeira =
      Imprimir("01/01/2026", "31/03/2026", {"--atualizar-controle", "--sim", "--saida", pdf});
  ASSERT_EQ(primeira.Codigo, kSaidaSucesso) << primeira.Erros;
  auto registrado = Linhas(Db, kLivros);
  ASSERT_EQ(registrado.size(), 2u);  // the demo's 2025 print and this one
  // The prefix "1|43|" takes five characters, so FOLHAFINAL starts at offset 5 and runs to the
  // next bar: in "1|43|60|2026-01-01" the bar is at 7 and 7 - 5 = 2 characters give "60". This
  // holds only for a one-digit book and a two-digit first sheet, which the next check confirms.
  const std::string folhaFinal = registrado[1].substr(5, registrado[1].find('|', 5) - 5);
  EXPECT_EQ(registrado[1], "1|43|" + folhaFinal + "|2026-01-01|2026-03-31|0|0");
  // Taken away so that the absence of the file after the refused print proves that run wrote
  // nothing, rather than finding the first book still there.
  fs::remove(pdf);

  // A second definitive print of February: refused before printing, naming the record.
  auto segunda =
      Imprimir("01/02/2026", "28/02/2026", {"--atualizar-controle", "--sim", "--saida", pdf});
  EXPECT_EQ(segunda.Codigo, kSaidaErro);
  // rfind with position 0 finds the text only at the very start, so this is a prefix test; what
  // the tool adds after the semicolon is left open.
  EXPECT_EQ(segunda.Erros.rfind("livro-apuracao: O período 02/2026 do estabelecimento 1 já "
                                "consta do livro 1, folhas 43 a " +
                                    folhaFinal + ", impresso em " + Hoje() +
                                    " (01/01/2026 a 31/03/2026). Nada foi impresso nem "
                                    "registrado;",
                                0),
            0u)
      << segunda.Erros;
  EXPECT_FALSE(fs::exists(pdf));
  // Whole rows are compared, so a changed field would be caught as well as an added row.
  EXPECT_EQ(Linhas(Db, kLivros), registrado);
  // A draft stays free.
  auto rascunho = Imprimir("01/02/2026", "28/02/2026", {"--saida", pdf});
  // The same month that was just refused passes here because the run lacks --atualizar-controle
  // and so asks for no record.
  EXPECT_EQ(rascunho.Codigo, kSaidaSucesso) << rascunho.Erros;

  auto lista = Rodar({"livros", "--db", Db, "--empresa", "1"});
  ASSERT_EQ(lista.Codigo, kSaidaSucesso) << lista.Erros;
  // The runs of spaces belong to the expected text: they pin the columns of the table, and a
  // change of its widths must be followed here.
  EXPECT_NE(lista.Saida.find("  1      1      43 a " + folhaFinal), std::string::npos)
      << lista.Saida;
  EXPECT_NE(lista.Saida.find("01/01/2026 a 31/03/2026  sem     " + Hoje() + "   registrado"),
            std::string::npos)
      << lista.Saida;

  // Annulment: the reason is required; the book with two prints needs the first sheet.
  struct Caso {
    std::vector<std::string> Args;
    int Codigo;
    std::string Erro;
  };
  const std::vector<std::string> base = {"livros", "--db",    Db,  "--anular", "--empresa",
                                         "1",      "--estab", "1", "--livro",  "1"};
  // Copies the base at each call, so no case carries options over from the one before.
  auto com = [&](std::vector<std::string> extra) {
    auto a = base;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  // Book 1 has two recorded prints, 2 to 42 and 43 onwards, so --livro alone is ambiguous. Sheet
  // 44 lies inside the second print but starts none, hence it is not found. A reason of one blank
  // counts as empty. Bad options end in kSaidaUso, and requests the records cannot meet in
  // kSaidaErro.
  const Caso kCasos[] = {
      {com({}), kSaidaUso, "livro-apuracao: falta a opção --motivo"},
      {com({"--motivo", " "}), kSaidaUso, "livro-apuracao: --motivo vazio"},
      {com({"--motivo", "x"}), kSaidaErro,
       "livro-apuracao: O livro 1 tem várias impressões registradas (folhas 2 a 42, 43 a " +
           folhaFinal + "); escolha uma com --folha FOLHA_INICIAL."},
      {com({"--folha", "44", "--motivo", "x"}), kSaidaErro,
       "livro-apuracao: O controle dos livros não tem o livro 1 a partir da folha 44"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Erro);
    auto r = Rodar(c.Args);
    EXPECT_EQ(r.Codigo, c.Codigo);
    EXPECT_EQ(r.Erros.rfind(c.Erro, 0), 0u) << r.Erros;
  }
  // Checked once after the four refusals: had one of them annulled something, a row would now end
  // in 1.
  EXPECT_EQ(Linhas(Db, kLivros), registrado);
  // Sheet 43 singles out the print this test made and leaves the demo's own, from sheet 2, as it
  // was.
  auto anula = Rodar(com({"--folha", "43", "--motivo", "valores de fevereiro errados"}));
  ASSERT_EQ(anula.Codigo, kSaidaSucesso) << anula.Erros;
  EXPECT_NE(anula.Saida.find("Anulada a impressão do livro 1, folhas 43 a " + folhaFinal),
            std::string::npos);

  // The freed periods record again, on sheets after the annulled ones; the annulled book's file
  // is a definitive book, replaced only when asked.
  auto refeita =
      Imprimir("01/01/2026", "31/03/2026",
               {"--atualizar-controle", "--sim", "--saida", pdf, "--substituir-arquivos"});
  ASSERT_EQ(refeita.Codigo, kSaidaSucesso) << refeita.Erros;
  auto agora = Linhas(Db, kLivros);
  // Three rows, not two: annulment marks the record and keeps it, and the new print is added
  // beside it.
  ASSERT_EQ(agora.size(), 3u);
  EXPECT_EQ(agora[1], "1|43|" + folhaFinal + "|2026-01-01|2026-03-31|0|1");
  // If the annulled print ended at sheet 60, the new row must begin with "1|61|". The closing bar
  // keeps 61 from matching 610, and the sheets of the annulled print are not used again.
  EXPECT_EQ(agora[2].rfind("1|" + std::to_string(std::stoi(folhaFinal) + 1) + "|", 0), 0u)
      << agora[2];
  // Asked without --empresa, unlike the earlier listing; the annulled print must still appear,
  // with its date and the reason given.
  auto listaAnulado = Rodar({"livros", "--db", Db});
  EXPECT_NE(listaAnulado.Saida.find("anulado em " + Hoje() + ": valores de fevereiro errados"),
            std::string::npos)
      << listaAnulado.Saida;
}

// The original is made with a period and --termos, while the reprint names only the book and its
// sheets. Equal dumps therefore show that the rest was found from the record and not from the
// command line.
TEST_F(Escritorio, ReimpressaoRepeteANumeracaoOriginalESoLeOControle) {
  const std::string original = Pasta + "/original.txt", copia = Pasta + "/copia.txt";
  // The text format is used because two dumps can be compared character by character.
  auto def = Imprimir(
      "01/01/2026", "31/03/2026",
      {"--termos", "--atualizar-controle", "--sim", "--formato", "texto", "--saida", original});
  ASSERT_EQ(def.Codigo, kSaidaSucesso) << def.Erros;
  const auto registrado = Linhas(Db, kLivros);
  ASSERT_EQ(registrado.size(), 2u);
  const std::string folhaFinal = registrado[1].substr(5, registrado[1].find('|', 5) - 5);

  // The value of --folhas must stay the last element, because the cutting case below replaces it
  // through back().
  const std::vector<std::string> reimprimir = {
      "reimprimir", "--db", Db,         "--empresa",       "1", "--estab", "1",
      "--livro",    "1",    "--folhas", "43-" + folhaFinal};
  auto re = reimprimir;
  re.insert(re.end(), {"--formato", "texto", "--saida", copia});
  auto r = Rodar(re);
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  // Same pages, same book and sheet numbers, same terms: the dump is the original's.
  const std::string texto = LerArquivo(copia);
  EXPECT_EQ(texto, LerArquivo(original));
  EXPECT_NE(texto.find("pNumFolha=Folha: 0043"), std::string::npos);
  // This fragment belongs to the warning expected further down once the data has changed; here,
  // with the data untouched, it must be missing.
  EXPECT_EQ(r.Erros.find("não coincide"), std::string::npos) << r.Erros;
  EXPECT_EQ(Linhas(Db, kLivros), registrado);

  // Sheets that cut a recorded print, or a book the control does not hold, are refused.
  auto corta = reimprimir;
  // Sheet 50 falls after the start of the print recorded from 43, so the range would take only a
  // part of it. That is a usage error, while a book that is not recorded gives kSaidaErro.
  corta.back() = "50-60";
  corta.insert(corta.end(), {"--saida", Pasta + "/x.pdf"});
  auto rc = Rodar(corta);
  EXPECT_EQ(rc.Codigo, kSaidaUso);
  EXPECT_NE(rc.Erros.find("--folhas 50-60 corta uma impressão do livro 1"), std::string::npos)
      << rc.Erros;
  auto nenhum = Rodar({"reimprimir", "--db", Db, "--empresa", "1", "--estab", "2", "--livro", "1",
                       "--saida", Pasta + "/x.pdf"});
  EXPECT_EQ(nenhum.Codigo, kSaidaErro);
  EXPECT_NE(nenhum.Erros.find("o livro 1 do estabelecimento 2 não está registrado"),
            std::string::npos)
      << nenhum.Erros;

  // Data changed since: the reprint is made and says its pages no longer match the sheets.
  Banco::Abrir(Db)->Executar(
      "delete from PERIODOAPURADOFIS where CODIGOESTAB = 1 and DATAINICIAL = ?",
      {TkVariant(EncodeDate(2026, 3, 1))});
  // The range is the recorded one again. March's assessed period has just been deleted, so the
  // same request now works on different data.
  auto mudou = reimprimir;
  mudou.insert(mudou.end(), {"--saida", Pasta + "/mudou.pdf", "--mensagens", Pasta + "/m.csv"});
  auto rm = Rodar(mudou);
  // A mismatch is a warning and not a failure: the exit code is still success.
  ASSERT_EQ(rm.Codigo, kSaidaSucesso) << rm.Erros;
  // The last sheet in the text is one less than the recorded one: with 60 recorded, the message
  // reads "folhas 43 a 59".
  const std::string aviso =
      "A reimpressão do livro 1 não coincide com as folhas registradas "
      "(folhas 43 a " +
      std::to_string(std::stoi(folhaFinal) - 1) + "): numerou livro 1";
  EXPECT_NE(rm.Erros.find(aviso), std::string::npos) << rm.Erros;
  // The same text must reach the messages' file, not just stderr.
  EXPECT_NE(LerArquivo(Pasta + "/m.csv").find(aviso), std::string::npos);
  // The record keeps its original sheets even when the reprint's pages differ from it.
  EXPECT_EQ(Linhas(Db, kLivros), registrado);
}

// Establishment 2 begins without a numbering set-up, so the test can see it missing, create it,
// and then watch a print obey it.
TEST_F(Escritorio, NumeracaoEContadoresSemSQL) {
  auto mostra = Rodar({"numeracao", "--db", Db, "--empresa", "1", "--estab", "2"});
  ASSERT_EQ(mostra.Codigo, kSaidaSucesso) << mostra.Erros;
  EXPECT_NE(mostra.Saida.find("não implantada"), std::string::npos) << mostra.Saida;

  // No first book is given, and the tool is expected to fill in 1.
  auto implanta =
      Rodar({"numeracao", "--db", Db, "--empresa", "1", "--estab", "2", "--folha-inicial", "2",
             "--folha-limite", "300", "--texto", "Fls.", "--numerar", "folhas"});
  ASSERT_EQ(implanta.Codigo, kSaidaSucesso) << implanta.Erros;
  EXPECT_NE(implanta.Saida.find("livro inicial 1, folha inicial 2, folha limite 300, texto "
                                "\"Fls.\", um número por folha"),
            std::string::npos)
      << implanta.Saida;
  EXPECT_NE(implanta.Saida.find("começa no livro 1, folha 2"), std::string::npos);
  // Read from the table, the set-up must hold the values asked for; --numerar folhas is stored as
  // 0 in IMPRESSAOTODASPAGINAS.
  EXPECT_EQ(Linhas(Db,
                   "select LIVROINICIAL, FOLHAINICIAL, FOLHALIMITE, TEXTOFOLHA, "
                   "IMPRESSAOTODASPAGINAS from NUMERACAOLIVRO where CODIGOESTAB = 2"),
            (std::vector<std::string>{"1|2|300|Fls.|0"}));
  // The print numbers from it and no longer warns of a missing set-up.
  auto livro = Rodar({"imprimir", "--db", Db, "--empresa", "1", "--estab", "2", "--inicio",
                      "01/01/2026", "--fim", "31/01/2026", "--formato", "texto"});
  ASSERT_EQ(livro.Codigo, kSaidaSucesso) << livro.Erros;
  // Without --saida the text dump comes on stdout. The label is now "Fls." where establishment 1
  // prints "Folha", and the first sheet, 2, is padded to four digits.
  EXPECT_NE(livro.Saida.find("pNumFolha=Fls.: 0002"), std::string::npos);
  EXPECT_EQ(livro.Erros.find("implantação da numeração"), std::string::npos) << livro.Erros;

  struct Caso {
    std::vector<std::string> Extra;
    int Codigo;
    std::string Erro;
  };
  // The limit is held from both sides. Below, it may not be under the first sheet (40 against 50)
  // nor under the last recorded one (40 against 42). Above, the closing term needs one sheet more,
  // so 999999998 is the highest that leaves 999999999 for it.
  const Caso kCasos[] = {
      {{"--estab", "1", "--folha-limite", "0"},
       kSaidaUso,
       "código inválido em --folha-limite: '0'"},
      {{"--estab", "1", "--numerar", "par"}, kSaidaUso, "valor inválido em --numerar: 'par'"},
      {{"--estab", "1", "--folha-inicial", "50", "--folha-limite", "40"},
       kSaidaUso,
       "numeração recusada: a folha limite (40) não pode ser menor que a folha inicial (50)"},
      // The demo recorded sheets 1 to 42 of book 1.
      {{"--estab", "1", "--folha-limite", "40"},
       kSaidaUso,
       "numeração recusada: a folha limite (40) é menor que a última folha já registrada do "
       "livro 1 (42)"},
      // The closing term takes the sheet after the limit; sheet 1 is the opening term's.
      {{"--estab", "2", "--folha-inicial", "999999990", "--folha-limite", "999999999"},
       kSaidaUso,
       "numeração recusada: a folha limite (999999999) passa de 999999998 (o termo de "
       "encerramento usa a folha seguinte à última)"},
      {{"--estab", "2", "--folha-inicial", "1", "--folha-limite", "1"},
       kSaidaUso,
       "numeração recusada: a folha limite deve ser ao menos 2 (a folha 1 é a do termo de "
       "abertura)"},
      {{"--estab", "9", "--folha-limite", "40"},
       kSaidaErro,
       "Estabelecimento 9 não encontrado na empresa 1"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Erro);
    // No --estab here: each case brings its own, since the refusals are spread over establishments
    // 1, 2 and 9.
    std::vector<std::string> a = {"numeracao", "--db", Db, "--empresa", "1"};
    a.insert(a.end(), c.Extra.begin(), c.Extra.end());
    auto r = Rodar(a);
    EXPECT_EQ(r.Codigo, c.Codigo);
    // Searched anywhere in stderr, because these expected texts leave out the program's name that
    // opens the line.
    EXPECT_NE(r.Erros.find(c.Erro), std::string::npos) << r.Erros;
  }
  // The refused cases asked for limits of 0 and 40 on establishment 1; the stored 300 shows that
  // none of them was written.
  EXPECT_EQ(Linhas(Db, "select FOLHALIMITE from NUMERACAOLIVRO where CODIGOESTAB = 1"),
            (std::vector<std::string>{"300"}));

  auto contadores = Rodar({"contadores", "--db", Db});
  ASSERT_EQ(contadores.Codigo, kSaidaSucesso) << contadores.Erros;
  // The number at the start of the line is the code --codigo-contador takes; the form's test uses
  // this same 1 as its accepted case.
  EXPECT_NE(contadores.Saida.find("1       Carlos Alberto Pereira"), std::string::npos)
      << contadores.Saida;
  EXPECT_NE(contadores.Saida.find("123.456.789-09"), std::string::npos);
}

// Every check the form makes before anything prints, one line and its exit code each.
TEST_F(Escritorio, FormularioConfereAntesDeImprimir) {
  const std::string pdf = Pasta + "/livro.pdf";
  struct Caso {
    std::vector<std::string> Args;
    int Codigo;
    std::string Erros;  // the start of stderr
  };
  // The request is complete and valid by itself, January of establishment 1, so what a case
  // reports comes from the options it adds.
  auto imp = [&](std::vector<std::string> extra) {
    return ArgsImprimir("01/01/2026", "31/01/2026", std::move(extra));
  };
  // Suggestions are tested from two sides: a name one letter short and a name cut off
  // (--atualizar) each get one, while --xyz resembles nothing and is pointed to the help instead.
  // The accented --saída is in the accepted group, so it must work as --saida and produce the PDF.
  const Caso kCasos[] = {
      {imp({"--termos", "--assinatura-contador", "--saida", pdf}), kSaidaUso,
       "livro-apuracao: --assinatura-contador exige o contador que assina: informe "
       "--codigo-contador N"},
      {imp({"--termos", "--assinatura-contador", "--codigo-contador", "99", "--saida", pdf}),
       kSaidaUso, "livro-apuracao: contador 99 não cadastrado em --codigo-contador"},
      {imp({"--modelo", "3", "--saida", pdf}), kSaidaUso,
       "livro-apuracao: valor inválido em --modelo: '3' (use de 0 a 2)"},
      {imp({"--termo", "--saida", pdf}), kSaidaUso,
       "livro-apuracao: opção desconhecida: --termo; você quis dizer --termos?"},
      {imp({"--atualizar", "--saida", pdf}), kSaidaUso,
       "livro-apuracao: opção desconhecida: --atualizar; você quis dizer --atualizar-controle?"},
      {imp({"--xyz", "--saida", pdf}), kSaidaUso,
       "livro-apuracao: opção desconhecida: --xyz (veja"},
      {{"imprimr"},
       kSaidaUso,
       "livro-apuracao: comando desconhecido: 'imprimr'; você quis dizer imprimir?"},
      {{"livro", "--db", Db},
       kSaidaUso,
       "livro-apuracao: comando desconhecido: 'livro'; você quis dizer livros?"},
      // Accepted, with a word on what may be a slip.
      {imp({"--sim", "--saída", pdf}), kSaidaSucesso,
       "Aviso: --sim não tem efeito sem --atualizar-controle"},
      {imp({"--estado", "SP", "--saida", pdf}), kSaidaSucesso,
       "Aviso: --estado SP difere do estado dos estabelecimentos escolhidos (RJ)"},
      {imp({"--termos", "--assinatura-contador", "--codigo-contador", "1", "--saida", pdf}),
       kSaidaSucesso, ""},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Erros);
    std::error_code ec;
    // Removes what an accepted case before it left, so the existence check speaks of this run
    // alone. The error_code overload reports trouble without throwing out of the loop.
    fs::remove(pdf, ec);
    auto r = Rodar(c.Args);
    EXPECT_EQ(r.Codigo, c.Codigo) << r.Erros;
    EXPECT_EQ(r.Erros.rfind(c.Erros, 0), 0u) << r.Erros;
    // Ties the two results together: the file exists exactly when the run succeeded, so a refusal
    // must come before the output is created.
    EXPECT_EQ(fs::exists(pdf), c.Codigo == kSaidaSucesso);
    if (c.Codigo != kSaidaSucesso) {
      // One newline means one line of error, with no usage text or second message after it.
      // Accepted runs are left out, as they may print several warnings.
      EXPECT_EQ(std::count(r.Erros.begin(), r.Erros.end(), '\n'), 1);
    }
  }
  auto versao = Rodar({"--versao"});
  EXPECT_EQ(versao.Codigo, kSaidaSucesso);
  // The schema number follows the constant, but the version is written out and has to be changed
  // here when the tool's version changes.
  EXPECT_EQ(versao.Saida.rfind("livro-apuracao 1.1.99 (plug-in 1.1.99.0, esquema do banco " +
                                   std::to_string(kVersaoEsquema) + ")",
                               0),
            0u)
      << versao.Saida;
}

// On a terminal: a line per establishment-period with the pass, the time and what remains.
TEST_F(Escritorio, ProgressoPorPeriodoNoTerminal) {
  // --sim is left out on purpose of the arguments, so the tool asks before updating the control;
  // the question and its answer are handed to the terminal helper.
  auto r = RodarNoTerminal(
      I().Executavel,
      ArgsImprimir("01/01/2026", "31/03/2026",
                   {"--termos", "--atualizar-controle", "--saida", Pasta + "/livro.pdf"}),
      I().Trabalho,
      "Deseja realmente atualizar a numeração dos livros e páginas no controle dos livros?", "Sim");
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Saida;
  // The bar has 16 cells and rounds down: 2 of 3 periods give 16 * 2 / 3 = 10 filled and 6 dots.
  // The count is of periods finished and the label names the one in hand, so 1/3 stands beside
  // 02/2026. Times vary, hence the search by fragments.
  for (const char* s : {"1 de 2: contando páginas [................] 0/3 períodos  00:00, falta "
                        "--:--",
                        "1 de 2: contando páginas [.....", "] 1/3 períodos  estab. 1 02/2026",
                        "2 de 2: imprimindo [................] 0/3 períodos  estab. 1 01/2026",
                        "2 de 2: imprimindo [##########......] 2/3 períodos  estab. 1 03/2026",
                        "2 de 2: imprimindo [################] 3/3 períodos  00:0", ", falta 00:"})
    EXPECT_NE(r.Saida.find(s), std::string::npos) << s << "\n" << r.Saida;
  // Per establishment-period, in both passes.
  size_t linhas = 0;
  // Each redraw starts with a carriage return and the erase-line sequence. The search begins at
  // the first line of pass 1 and then counts redraws of either pass, moving one character on so as
  // not to find the same one again.
  for (size_t p = r.Saida.find("\r\033[K1 de 2"); p != std::string::npos;
       p = r.Saida.find("\r\033[K", p + 1))
    ++linhas;
  // Two passes, each going from 0/3 to 3/3, make 2 * 4 = 8 lines; further redraws are allowed.
  EXPECT_GE(linhas, 8u) << r.Saida;
}

// The messages: context on the screen, one line per text of an establishment, and a CSV that a
// spreadsheet set up for Brazil (and Python's csv with ';') reads as columns.
TEST_F(Escritorio, MensagensComContextoECSVComPontoEVirgula) {
  const std::string pdf = Pasta + "/livro.pdf", csv = Pasta + "/mensagens.csv";
  // São Paulo's establishment too, by its code (--todos is RJ's alone): its warning is in the list.
  auto r =
      Rodar({"imprimir", "--db", Db, "--empresa", "1", "--estab", "1,2,3", "--estado", "RJ",
             "--inicio", "01/01/2026", "--fim", "31/03/2026", "--saida", pdf, "--mensagens", csv});
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  // One text for both the screen and the CSV checks, so the two outputs are held to the same
  // wording.
  const std::string numeracao =
      "Empresa 1 - Comercial Fluminense de Utilidades Ltda / Estabelecimento 2 - Filial Niterói : "
      "Não foi encontrada a implantação da numeração das páginas para este livro.";
  // The screen joins the months that share a text into one line. The colon right after 02/2026
  // also pins the end of the list: March is not in it.
  EXPECT_NE(r.Erros.find("  [aviso] estab. 2, 01/2026, 02/2026: " + numeracao + "\n"),
            std::string::npos)
      << r.Erros;
  size_t n = 0;
  for (size_t p = r.Erros.find(numeracao); p != std::string::npos;
       p = r.Erros.find(numeracao, p + 1))
    ++n;
  // Two months have this warning, yet the text may appear only once on the screen.
  EXPECT_EQ(n, 1u) << r.Erros;

  const std::string leitor = Pasta + "/ler.py";
  // The utf-8-sig encoding drops a byte order mark if there is one, and newline='' leaves line
  // ends to the csv module. Fields come back joined by bars, so a wrongly split column shows as a
  // shifted bar.
  std::ofstream(leitor) << "import csv, sys\n"
                           "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
                           "    for linha in csv.reader(f, delimiter=';'):\n"
                           "        print('|'.join(linha))\n";
  auto lido = RodarProcesso("/usr/bin/env", {"python3", leitor, csv}, Pasta);
  ASSERT_EQ(lido.Codigo, 0) << lido.Erros;
  EXPECT_EQ(lido.Saida.rfind("tipo|estabelecimento|periodo|texto\n", 0), 0u) << lido.Saida;
  // Unlike the screen, the CSV repeats the text in a row per month. The third row has an empty
  // period, since its message speaks of the whole range. The explicit std::string is needed
  // because the elements of the braced list must share one type.
  for (const std::string& linha : {"aviso|2|01/2026|" + numeracao, "aviso|2|02/2026|" + numeracao,
                                   std::string("aviso|3||Empresa 1 - Comercial Fluminense de "
                                               "Utilidades Ltda / Estabelecimento 3 - Filial São "
                                               "Paulo : Não foi efetuada a apuração dos impostos "
                                               "estaduais no período (01/01/2026 a 31/03/2026)")})
    EXPECT_NE(lido.Saida.find("\n" + linha + "\n"), std::string::npos) << linha << lido.Saida;

  // The older form on request.
  fs::remove(pdf);
  auto velho = Rodar({"imprimir",   "--db",         Db,           "--empresa", "1",  "--estab",
                      "3",          "--estab",      "2",          "--estado",  "RJ", "--inicio",
                      "01/01/2026", "--fim",        "31/03/2026", "--saida",   pdf,  "--mensagens",
                      csv,          "--csv-virgula"});
  ASSERT_EQ(velho.Codigo, kSaidaSucesso) << velho.Erros;
  const std::string conteudo = LerArquivo(csv);
  // The header must be at the first byte, so this form has no byte order mark; it has just two
  // columns, commas and CRLF line ends.
  EXPECT_EQ(conteudo.rfind("tipo,texto\r\naviso,", 0), 0u) << conteudo;
}

}  // namespace

namespace {
// The README's walk through a month of work runs as written, on the installed tool.
TEST_F(Escritorio, ExemploDoReadmeRodaComoEscrito) {
  if (kteste::EmPostgreSQL()) GTEST_SKIP() << "o exemplo usa um banco em arquivo";
  const std::string readme = LerArquivo(std::string(KLIVRO_SOURCE_DIR) + "/README.md");
  // The marker and the opening fence must stay on consecutive lines in the README; even a blank
  // line between them makes the search fail.
  const std::string marca = "<!-- exemplo-escritorio -->\n```sh\n";
  auto ini = readme.find(marca);
  ASSERT_NE(ini, std::string::npos) << "README sem o exemplo marcado";
  ini += marca.size();
  // The first three backticks after the start close the script, so the example itself cannot
  // contain them.
  auto fim = readme.find("```", ini);
  ASSERT_NE(fim, std::string::npos);
  const std::string script = readme.substr(ini, fim - ini);

  const std::string pasta = Pasta + "/escritorio";
  fs::create_directory(pasta);
  // The example runs inside this folder, and the link makes its relative paths under out lead to
  // the installed tool.
  fs::create_directory_symlink(I().Prefixo, pasta + "/out");
  // With -e and pipefail a failing command, even inside a pipe, ends the script with its error,
  // and -u does the same for an unset variable. Exit code 0 thus covers the steps and not just the
  // last one.
  auto r = RodarProcesso("/bin/bash", {"-euo", "pipefail", "-c", script}, pasta);
  ASSERT_EQ(r.Codigo, 0) << r.Erros << r.Saida;
  for (const char* f :
       {"rascunho.txt", "rascunho.pdf", "mensagens.csv", "livro-2026-1t.pdf", "reimpressao.pdf"})
    EXPECT_TRUE(fs::exists(pasta + "/" + f)) << f;
  EXPECT_TRUE(kteste::PdfsConferidos(pasta));
  EXPECT_EQ(r.Erros.find("não coincide"), std::string::npos) << r.Erros;
  // The number after "a " is left open, as the last sheet depends on how many pages the book
  // takes.
  EXPECT_NE(r.Saida.find("Anulada a impressão do livro 1, folhas 2 a "), std::string::npos)
      << r.Saida;
}
}  // namespace
