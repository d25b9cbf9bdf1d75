// The book control as the office commands use it: recorded prints that hold their periods,
// annulment, the numbering set-up and its checks, and the migration that brought annulment.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "fiscal/controle_livro.h"
#include "fiscal/livros_impressos.h"
#include "tests/fiscal/fixture.h"

using namespace kfiscal_test;

namespace {

// Gives each test a newly created database, and helpers that reach LIVROIMPRESSO in two ways:
// Impresso writes a row directly, while Registrar goes through the numbering control and its
// checks.
class LivrosImpressos : public ::testing::Test {
 protected:
  void SetUp() override { banco = CriarBancoBase(arq.Caminho()); }
  // Inserts the print as already recorded, with no overlap or numbering check, so a test can pick
  // the sheets and dates freely. ANULADO is not set and takes the column's default. The fixed
  // DATAIMPRESSAO is the 23/12/2026 that the refusal message quotes.
  void Impresso(int estab, int livro, int ini, int fim, TkVariant de, TkVariant ate,
                bool termos = false) {
    banco->Executar(
        "insert into LIVROIMPRESSO (CODIGOEMPRESA, CODIGOESTAB, TIPOLIVRO, NUMLIVRO, "
        "FOLHAINICIAL, FOLHAFINAL, DATAINICIAL, DATAFINAL, COMTERMOS, DATAIMPRESSAO) values "
        "(1, ?, 6, ?, ?, ?, ?, ?, ?, '2026-12-23')",
        {I(estab), I(livro), I(ini), I(fim), de, ate, I(termos ? 1 : 0)});
  }
  // A definitive print of estab 1 numbering `n` pages in the period ending on `fim`.
  void Registrar(TDateTime fim, int n) {
    TkControleLivroBanco m(*banco);
    m.SetCodigoEmpresa(1);
    m.SetCodigoEstab(1);
    m.SetDataInicial(EncodeDate(2026, 1, 1));
    m.SetDataFinal(fim);
    m.SetTipoLivro(6);
    // Each PegarLivroFolha call numbers one page, so n calls take n consecutive sheets. livro and
    // folha only receive the result; the running position is kept in m.
    for (int i = 0; i < n; ++i) {
      int livro = 0, folha = 0;
      m.PegarLivroFolha(livro, folha, fim);
    }
    // The pages are recorded only here, so this call must come after the loop.
    m.InserirPeriodoBanco(false);
  }
  int64_t Contar(const std::string& sql) { return CelulaInteiro(banco->Consultar(sql)[0][0]); }

  // Declared before banco so that it is destroyed after it: the connection is gone before the
  // object that holds the file.
  ArquivoTemporario arq;
  std::unique_ptr<Banco> banco;
};

TEST_F(LivrosImpressos, PeriodoRegistradoRecusaNovoRegistroAteSerAnulado) {
  Impresso(1, 1, 43, 67, D(2026, 1, 1), D(2026, 3, 31));
  const std::string kMsg =
      "O período 02/2026 do estabelecimento 1 já consta do livro 1, folhas 43 a 67, impresso em "
      "23/12/2026 (01/01/2026 a 31/03/2026).";
  // February lies inside the recorded range of January to March, so the search has to match by
  // overlap and not by equal dates.
  auto r = RegistroQueCobre(*banco, 1, 1, EncodeDate(2026, 2, 1), EncodeDate(2026, 2, 28));
  ASSERT_TRUE(r);
  EXPECT_EQ(MensagemPeriodoRegistrado(EncodeDate(2026, 2, 1), *r), kMsg);
  // Days around the recorded range, and another establishment, are free.
  EXPECT_FALSE(RegistroQueCobre(*banco, 1, 1, EncodeDate(2026, 4, 1), EncodeDate(2026, 4, 30)));
  EXPECT_FALSE(RegistroQueCobre(*banco, 1, 1, EncodeDate(2025, 12, 1), EncodeDate(2025, 12, 31)));
  EXPECT_FALSE(RegistroQueCobre(*banco, 1, 2, EncodeDate(2026, 2, 1), EncodeDate(2026, 2, 28)));

  // The write transaction itself refuses, so a print that passed the check before another one
  // recorded still records nothing.
  try {
    // Registrar's range starts on 1 January, yet the message must still name 02/2026, the month of
    // its end date.
    Registrar(EncodeDate(2026, 2, 28), 3);
    FAIL() << "registrou um período já registrado";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), kMsg);
  }
  // The one row is the print inserted by hand, and the numbering table stays empty: the refusal
  // leaves nothing of the three pages behind.
  EXPECT_EQ(Contar("select count(*) from LIVROIMPRESSO"), 1);
  EXPECT_EQ(Contar("select count(*) from NUMERACAOLIVRO"), 0);

  // Sheet 0 means that no sheet was given. That is enough here because book 1 has a single print.
  auto anulado = AnularLivroImpresso(*banco, 1, 1, 1, 0, "impresso com dados errados");
  EXPECT_TRUE(anulado.Anulado);
  EXPECT_EQ(anulado.FolhaInicial, 43);
  EXPECT_FALSE(RegistroQueCobre(*banco, 1, 1, EncodeDate(2026, 2, 1), EncodeDate(2026, 2, 28)));
  // Freed periods record again; the annulled sheets are not reused.
  Registrar(EncodeDate(2026, 2, 28), 3);
  // Annulled prints stay in the list together with their reason, hence two rows for one valid
  // print.
  auto livros = ListarLivrosImpressos(*banco, 1, 1);
  ASSERT_EQ(livros.size(), 2u);
  EXPECT_TRUE(livros[0].Anulado);
  EXPECT_EQ(livros[0].MotivoAnulacao, "impresso com dados errados");
  EXPECT_FALSE(livros[1].Anulado);
  // The annulled print ended on sheet 67 and still counts for the numbering, so three new pages
  // take 68 to 70.
  EXPECT_EQ(livros[1].FolhaInicial, 68);
  EXPECT_EQ(livros[1].FolhaFinal, 70);
}

TEST_F(LivrosImpressos, AnulacaoRecusaOQueNaoHaOuJaFoiAnulado) {
  // Book 1 gets two prints so that its number alone is ambiguous; book 2 gets one, which is
  // annulled before the cases run.
  Impresso(1, 1, 1, 10, D(2026, 1, 1), D(2026, 1, 31));
  Impresso(1, 1, 11, 20, D(2026, 2, 1), D(2026, 2, 28));
  Impresso(1, 2, 1, 5, D(2026, 3, 1), D(2026, 3, 31));
  AnularLivroImpresso(*banco, 1, 1, 2, 0, "x");
  struct Caso {
    int Livro, Folha;
    std::string Esperado;
  };
  // A sheet selects a print by its first sheet only: 5 lies within 1 to 10 but starts no print, so
  // it is not found.
  const Caso kCasos[] = {
      {3, 0, "O controle dos livros não tem o livro 3 do estabelecimento 1 da empresa 1."},
      {1, 5,
       "O controle dos livros não tem o livro 1 a partir da folha 5 do estabelecimento 1 da "
       "empresa 1."},
      {1, 0,
       "O livro 1 tem várias impressões registradas (folhas 1 a 10, 11 a 20); escolha uma com "
       "--folha FOLHA_INICIAL."},
      {2, 0, "A impressão do livro 2 do estabelecimento 1 da empresa 1 já está anulada."},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Livro);
    try {
      AnularLivroImpresso(*banco, 1, 1, c.Livro, c.Folha, "motivo");
      // ADD_FAILURE rather than FAIL, so that the remaining cases still run when one of them
      // annuls by mistake.
      ADD_FAILURE() << "anulou";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), c.Esperado);
    }
  }
  // Sheet 11 settles the ambiguity and picks the second print of book 1, the one that ends on 20.
  EXPECT_EQ(AnularLivroImpresso(*banco, 1, 1, 1, 11, "y").FolhaFinal, 20);
  // The two are book 2 and the print just annulled, so none of the refused calls changed a row.
  EXPECT_EQ(Contar("select count(*) from LIVROIMPRESSO where ANULADO = 1"), 2);
}

TEST_F(LivrosImpressos, NumeracaoGravadaEConferida) {
  // With nothing saved the result is empty, not a set of default values.
  EXPECT_FALSE(LerNumeracaoLivro(*banco, 1, 1));
  GravarNumeracaoLivro(*banco, 1, 1, {1, 2, 300, "Folha", true});
  GravarNumeracaoLivro(*banco, 1, 1, {3, 1, 200, " Fls. ", false});  // replaces, trimmed
  auto n = LerNumeracaoLivro(*banco, 1, 1);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->LivroInicial, 3);
  EXPECT_EQ(n->FolhaLimite, 200);
  EXPECT_EQ(n->TextoFolha, "Fls.");
  EXPECT_FALSE(n->TodasPaginas);

  // Sheet 150 of book 4 becomes the lowest limit that can be accepted, even for a set-up that
  // starts at another book.
  Impresso(1, 4, 1, 150, D(2026, 1, 1), D(2026, 1, 31));
  struct Caso {
    NumeracaoLivro N;
    std::string Esperado;
  };
  // An empty text means the set-up is valid. The limits 100, 100 and 9 of the first three cases
  // are also below the recorded sheet 150, so these cases fix the order too: the set-up's own
  // values are checked before the recorded prints. A limit equal to 150 is accepted.
  const Caso kCasos[] = {
      {{0, 1, 100, "Folha", true}, "o livro inicial deve ser um número positivo"},
      {{1, 0, 100, "Folha", true}, "a folha inicial deve ser um número positivo"},
      {{1, 10, 9, "Folha", true}, "a folha limite (9) não pode ser menor que a folha inicial (10)"},
      {{1, 1, 300, "  ", true}, "o texto da folha não pode ser vazio"},
      {{1, 1, 149, "Folha", true},
       "a folha limite (149) é menor que a última folha já registrada do livro 4 (150)"},
      {{1, 1, 150, "Folha", true}, ""},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Esperado);
    EXPECT_EQ(MotivoNumeracaoInvalida(*banco, 1, 1, c.N), c.Esperado);
  }
  try {
    // Saving runs the same check and wraps its reason in a full sentence, so callers need not
    // check beforehand.
    GravarNumeracaoLivro(*banco, 1, 1, {1, 1, 149, "Folha", true});
    FAIL() << "gravou";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(),
              "Numeração não gravada: a folha limite (149) é menor que a última folha já "
              "registrada do livro 4 (150).");
  }
  // The limit saved earlier is still there: a refused save does not replace the row.
  EXPECT_EQ(LerNumeracaoLivro(*banco, 1, 1)->FolhaLimite, 200);
}

TEST(MigracaoEsquema, BancoDaVersao2GanhaAnulacaoAoAbrir) {
  ArquivoTemporario arq;
  {
    // The block closes this connection before the file is altered through a plain SQLite handle.
    auto b = CriarBancoBase(arq.Caminho());
    b->Executar(
        "insert into LIVROIMPRESSO (CODIGOEMPRESA, CODIGOESTAB, TIPOLIVRO, NUMLIVRO, "
        "FOLHAINICIAL, FOLHAFINAL, DATAINICIAL, DATAFINAL, COMTERMOS, DATAIMPRESSAO) values "
        "(1, 1, 6, 1, 1, 42, '2025-07-01', '2025-12-31', 0, '2026-01-05')");
  }
  {
    // The version 2 table as it stood.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(arq.Caminho().c_str(), &db), SQLITE_OK);
    // Whatever later versions add has to go, not just the version number: SQLite refuses to add a
    // column or create a table that already exists, so a leftover could stop the migration.
    ASSERT_EQ(sqlite3_exec(db,
                           "alter table LIVROIMPRESSO drop column DATAANULACAO; "
                           "alter table LIVROIMPRESSO drop column MOTIVOANULACAO; "
                           "alter table LIVROIMPRESSO drop column ANULADO; "
                           "alter table ICMSRECOLHER drop column CODIGOOBRIGACAO; "
                           "drop table LIVROENCERRADO; "
                           "alter table NUMERACAOLIVRO drop column LIVROPORANO; "
                           "drop table DEBITOESPECIAL; "
                           "drop table LIVROARQUIVO; drop table AUDITORIA; "
                           "update VERSAOESQUEMA set VERSAO = 2",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  // Opening is all it takes to migrate; no separate call is made.
  auto b = Banco::Abrir(arq.Caminho());
  EXPECT_EQ(CelulaInteiro(b->Consultar("select VERSAO from VERSAOESQUEMA")[0][0]), kVersaoEsquema);
  auto livros = ListarLivrosImpressos(*b);
  ASSERT_EQ(livros.size(), 1u);
  // A print recorded before annulment existed must read as valid and keep its sheets.
  EXPECT_FALSE(livros[0].Anulado);
  EXPECT_EQ(livros[0].FolhaFinal, 42);
}

TEST(Contadores, ListaOsDaEmpresaEOsSemEmpresa) {
  ArquivoTemporario arq;
  auto b = CriarBancoBase(arq.Caminho());
  b->Executar(
      "insert into EMPRESA (CODIGOEMPRESA, NOMEEMPRESA, TIPOINSCR, INSCRFEDERAL) "
      "values (2, 'Outra', 1, '11222333000262')");
  // One accountant for each situation: 5 belongs to company 1, 7 to no company and 9 to company 2.
  // Asking for company 1 gives 5 and 7; asking for no company gives all three.
  b->Executar(
      "insert into CONTADOR (CODIGOCONTADOR, NOMECONTADOR, CPFCONTADOR, CRCCONTADOR, "
      "CODIGOEMPRESA) values (5, 'Ana', '11144477735', 'RJ-1', 1), (7, 'Bia', null, null, null), "
      "(9, 'Caio', null, null, 2)");
  std::vector<int> codigos;
  for (const auto& c : ListarContadores(*b, 1)) codigos.push_back(c.Codigo);
  EXPECT_EQ(codigos, (std::vector<int>{5, 7}));
  EXPECT_EQ(ListarContadores(*b).size(), 3u);
  EXPECT_TRUE(ExisteContador(*b, 9));
  EXPECT_FALSE(ExisteContador(*b, 8));
}

}  // namespace
