/*
 * Checks how the pages of a fiscal book get their book and sheet numbers, and how a print records
 * the sheets it used. A test sets up rows in NUMERACAOLIVRO and LIVROIMPRESSO, takes pages from a
 * TkControleLivroBanco through PegarLivroFolha, and then calls InserirPeriodoBanco, which writes
 * what was numbered so far. Until that call the count lives in the object, so a fresh object
 * stands for another print and continues from the recorded rows. The order of numbering, recording
 * and changing the tables is therefore what most cases are about.
 */
#include <gtest/gtest.h>

#include "fiscal/controle_livro.h"
#include "tests/fiscal/fixture.h"

using namespace kfiscal_test;

namespace {

class ControleLivro : public BancoFiscalTeste {
 protected:
  // The columns it leaves out, LIVROPORANO among them, keep the schema's defaults; a test that
  // needs the yearly book updates the row afterwards.
  void Numeracao(int estab, int livroIni, int folhaIni, int limite, bool todas) {
    banco->Executar(
        "insert into NUMERACAOLIVRO (CODIGOEMPRESA, CODIGOESTAB, TIPOLIVRO, LIVROINICIAL, "
        "FOLHAINICIAL, FOLHALIMITE, TEXTOFOLHA, IMPRESSAOTODASPAGINAS) "
        "values (1, ?, 6, ?, ?, ?, 'Fls.', ?)",
        {I(estab), I(livroIni), I(folhaIni), I(limite), I(todas ? 1 : 0)});
  }
  // Writes the row as if an earlier print had recorded it. The dates are fixed in 2025, which the
  // test of the yearly book relies on to see a change of year.
  void Impresso(int estab, int livro, int ini, int fim, bool termos) {
    banco->Executar(
        "insert into LIVROIMPRESSO (CODIGOEMPRESA, CODIGOESTAB, TIPOLIVRO, NUMLIVRO, "
        "FOLHAINICIAL, FOLHAFINAL, DATAINICIAL, DATAFINAL, COMTERMOS, DATAIMPRESSAO) values "
        "(1, ?, 6, ?, ?, ?, '2025-01-01', '2025-12-31', ?, '2026-01-02')",
        {I(estab), I(livro), I(ini), I(fim), I(termos ? 1 : 0)});
  }
  // Each call gives a separate print: it shares the database with the others but not the pages
  // they have numbered without recording.
  std::unique_ptr<TkControleLivroBanco> Modulo(int estab) {
    auto m = std::make_unique<TkControleLivroBanco>(*banco);
    m->SetCodigoEmpresa(1);
    m->SetCodigoEstab(estab);
    m->SetDataInicial(EncodeDate(2026, 1, 1));
    m->SetDataFinal(EncodeDate(2026, 3, 31));
    m->SetTipoLivro(6);
    return m;
  }
  // Takes n pages dated `dia`, so it moves the numbering of `m` forward; two calls on one object
  // give consecutive sheets, not the same ones.
  static std::vector<std::pair<int, int>> Paginas(TkDMControleLivro& m, int n,
                                                  TDateTime dia = EncodeDate(2026, 1, 31)) {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < n; ++i) {
      int livro = 0, folha = 0;
      m.PegarLivroFolha(livro, folha, dia);
      out.emplace_back(livro, folha);
    }
    return out;
  }
  // Reads back through the fixture's own connection, in sheet order, so the expected lists can be
  // compared directly. The last number of each row is COMTERMOS, 1 when the terms went with the
  // print.
  std::vector<std::vector<int64_t>> Registros(int estab) {
    std::vector<std::vector<int64_t>> out;
    for (const auto& r :
         banco->Consultar("select NUMLIVRO, FOLHAINICIAL, FOLHAFINAL, COMTERMOS from LIVROIMPRESSO "
                          "where CODIGOESTAB = ? order by NUMLIVRO, FOLHAINICIAL",
                          {I(estab)}))
      out.push_back(
          {CelulaInteiro(r[0]), CelulaInteiro(r[1]), CelulaInteiro(r[2]), CelulaInteiro(r[3])});
    return out;
  }
  using P = std::vector<std::pair<int, int>>;
  using R = std::vector<std::vector<int64_t>>;
};

}  // namespace

TEST_F(ControleLivro, NumeraDaImplantacaoEQuebraNoLimite) {
  Numeracao(1, 2, 1, 4, false);
  auto m = Modulo(1);
  // With a limit of 4, book 2 holds pages on sheets 2, 3 and 4; the fourth page no longer fits and
  // goes to sheet 2 of book 3.
  EXPECT_TRUE(m->GetExisteNumeracaoLivro());
  EXPECT_FALSE(m->GetImpressaoTodasPaginas());
  EXPECT_EQ(m->FolhaLimite(), 4);
  EXPECT_EQ(m->TextoFolha(), "Fls.");
  // Sheet 1 of each book is its opening term's, so the pages begin at sheet 2.
  EXPECT_EQ(Paginas(*m, 5), (P{{2, 2}, {2, 3}, {2, 4}, {3, 2}, {3, 3}}));
  m->InserirPeriodoBanco(false);
  // Five pages over two books become two records, one for each book, holding the first and last
  // sheet used.
  EXPECT_EQ(Registros(1), (R{{2, 2, 4, 0}, {3, 2, 3, 0}}));
  // Nothing new numbered: a second call records nothing again.
  m->InserirPeriodoBanco(false);
  EXPECT_EQ(Registros(1).size(), 2u);
  // The next print continues the open book.
  auto seguinte = Modulo(1);
  // Book 3 was recorded up to sheet 3, so one sheet is left under the limit of 4 before book 4
  // opens.
  EXPECT_EQ(Paginas(*seguinte, 2), (P{{3, 4}, {4, 2}}));
}

TEST_F(ControleLivro, PrimeiraFolhaDasPaginasDeixaAFolha1AoTermoDeAbertura) {
  struct Caso {
    int FolhaInicial, Esperada;
  };
  // A configured first sheet of 0 or 1 is raised to 2, while 2 and 5 stand as they are.
  constexpr Caso kCasos[] = {{0, 2}, {1, 2}, {2, 2}, {5, 5}};
  // Incremented before use, so the cases run on establishments 11 to 14 and each has its own
  // numbering row.
  int estab = 10;
  for (const Caso& c : kCasos) {
    SCOPED_TRACE("FOLHAINICIAL " + std::to_string(c.FolhaInicial));
    Numeracao(++estab, 1, c.FolhaInicial, 100, true);
    EXPECT_EQ(Paginas(*Modulo(estab), 1), (P{{1, c.Esperada}}));
  }
}

TEST_F(ControleLivro, LivroRegistraOsDiasDosPeriodosQueRecebeu) {
  // Estab 2 began on 15/01 and ceased on 20/02; its pages of February carry that last day.
  InserirPeriodo(*banco, 2, EncodeDate(2026, 1, 1), EncodeDate(2026, 1, 31));
  InserirPeriodo(*banco, 2, EncodeDate(2026, 2, 1), EncodeDate(2026, 2, 28));
  // The limit of 3 leaves book 1 two pages, sheets 2 and 3, which the two January pages fill; the
  // February page then has to open book 2.
  Numeracao(2, 1, 1, 3, true);
  auto m = Modulo(2);
  int livro = 0, folha = 0;
  for (TDateTime dia : {EncodeDate(2026, 1, 31), EncodeDate(2026, 1, 31), EncodeDate(2026, 2, 20)})
    m->PegarLivroFolha(livro, folha, dia);
  m->InserirPeriodoBanco(true);
  auto rows = banco->Consultar(
      "select NUMLIVRO, DATAINICIAL, DATAFINAL from LIVROIMPRESSO where CODIGOESTAB = 2 "
      "order by NUMLIVRO");
  ASSERT_EQ(rows.size(), 2u);
  // The first book starts with the activity, not the period; the one begun in February starts
  // on the first of February, not on the day its first page was dated.
  EXPECT_EQ(DateToStr(CelulaData(rows[0][1])), "15/01/2026");
  EXPECT_EQ(DateToStr(CelulaData(rows[0][2])), "31/01/2026");
  EXPECT_EQ(DateToStr(CelulaData(rows[1][1])), "01/02/2026");
  EXPECT_EQ(DateToStr(CelulaData(rows[1][2])), "20/02/2026");
}

TEST_F(ControleLivro, ContinuaDoQueFoiRegistradoETermosFechamOLivro) {
  Numeracao(1, 1, 1, 100, true);
  Impresso(1, 1, 1, 42, false);
  auto m = Modulo(1);
  // The recorded print ended at sheet 42, so numbering resumes at 43 in the same book, which had
  // no terms and is still open.
  EXPECT_EQ(Paginas(*m, 2), (P{{1, 43}, {1, 44}}));
  m->InserirPeriodoBanco(true);
  // The closing term takes sheet 45; the book is closed, so the next print opens book 2.
  EXPECT_EQ(Registros(1), (R{{1, 1, 42, 0}, {1, 43, 45, 1}}));
  EXPECT_EQ(Paginas(*Modulo(1), 1), (P{{2, 2}}));
}

TEST_F(ControleLivro, SemImplantacaoUsaPadraoEGravaAoRegistrar) {
  auto m = Modulo(2);
  EXPECT_FALSE(m->GetExisteNumeracaoLivro());
  EXPECT_TRUE(m->GetImpressaoTodasPaginas());
  EXPECT_EQ(m->FolhaLimite(), kFolhaLimitePadrao);
  EXPECT_EQ(m->TextoFolha(), "Folha");
  EXPECT_EQ(Paginas(*m, 1), (P{{1, 2}}));
  // Recording also writes the defaults to NUMERACAOLIVRO, so the next print finds a numbering
  // where this one found none.
  m->InserirPeriodoBanco(false);
  auto cfg = banco->Consultar(
      "select LIVROINICIAL, FOLHAINICIAL, FOLHALIMITE, TEXTOFOLHA, IMPRESSAOTODASPAGINAS from "
      "NUMERACAOLIVRO where CODIGOESTAB = 2");
  ASSERT_EQ(cfg.size(), 1u);
  EXPECT_EQ(CelulaInteiro(cfg[0][2]), kFolhaLimitePadrao);
  EXPECT_EQ(CelulaTexto(cfg[0][3]), "Folha");
  EXPECT_TRUE(Modulo(2)->GetExisteNumeracaoLivro());
}

TEST_F(ControleLivro, EstabelecimentosNumeradosSeparadamente) {
  Numeracao(1, 1, 1, 100, true);
  Numeracao(2, 7, 10, 100, true);
  auto m = Modulo(1);
  EXPECT_EQ(Paginas(*m, 2), (P{{1, 2}, {1, 3}}));
  m->SetCodigoEstab(2);
  EXPECT_EQ(Paginas(*m, 1), (P{{7, 10}}));
  m->SetCodigoEstab(1);
  // Coming back to establishment 1 resumes at sheet 4: the object keeps a separate count for each
  // establishment while it is switched between them.
  EXPECT_EQ(Paginas(*m, 1), (P{{1, 4}}));
  m->InserirPeriodoBanco(false);
  // One call records both establishments, and the two stretches of establishment 1, sheets 2-3 and
  // 4, come out as a single record.
  EXPECT_EQ(Registros(1), (R{{1, 2, 4, 0}}));
  EXPECT_EQ(Registros(2), (R{{7, 10, 10, 0}}));
}

TEST_F(ControleLivro, ImpressoesSobrepostasNaoRegistramAsMesmasFolhasDuasVezes) {
  Numeracao(1, 1, 1, 100, true);
  Impresso(1, 1, 1, 42, false);
  // A second connection to the same file, so that the two prints do not share a transaction.
  auto outroBanco = Banco::Abrir(arq.Destino());
  auto primeira = Modulo(1);
  TkControleLivroBanco segunda(*outroBanco);
  segunda.SetCodigoEmpresa(1);
  segunda.SetCodigoEstab(1);
  segunda.SetTipoLivro(6);
  // Both prints (of different periods) number from the same record before either records.
  outroBanco->IniciarLeitura();
  EXPECT_EQ(Paginas(*primeira, 3), (P{{1, 43}, {1, 44}, {1, 45}}));
  EXPECT_EQ(Paginas(segunda, 2, EncodeDate(2026, 2, 28)), (P{{1, 43}, {1, 44}}));
  primeira->InserirPeriodoBanco(false);
  try {
    segunda.InserirPeriodoBanco(false);
    // Reached only if the second recording goes through; FAIL returns from the test without
    // throwing, so the handler below sees just the refusal itself.
    FAIL() << "a segunda impressão registrou as mesmas folhas";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(),
              "Outra impressão registrou folhas deste livro (empresa 1, estabelecimento 1) "
              "depois que esta impressão começou a numerá-lo. Nada foi registrado no controle "
              "dos livros; imprima novamente.");
  }
  outroBanco->EncerrarLeitura();
  // Only the first print's sheets were added; the refused 43-44 left no row.
  EXPECT_EQ(Registros(1), (R{{1, 1, 42, 0}, {1, 43, 45, 0}}));
}

TEST_F(ControleLivro, FalhaNoMeioNaoDeixaNadaGravado) {
  // Estab 1 records fine, estab 2 conflicts: the whole print records nothing.
  Numeracao(1, 1, 1, 100, true);
  Numeracao(2, 1, 1, 100, true);
  auto m = Modulo(1);
  Paginas(*m, 2);
  m->SetCodigoEstab(2);
  Paginas(*m, 1);
  Impresso(2, 1, 1, 5, false);  // another print recorded estab 2 meanwhile
  EXPECT_THROW(m->InserirPeriodoBanco(false), EDatabaseError);
  // Establishment 1 had no conflict of its own, yet its sheets 2 and 3 are absent as well, since
  // the recording is all or nothing.
  EXPECT_TRUE(Registros(1).empty());
  EXPECT_EQ(Registros(2), (R{{1, 1, 5, 0}}));
}

TEST_F(ControleLivro, LivroEncerradoForaDaImpressaoNaoRecebePaginas) {
  Numeracao(1, 1, 1, 100, true);
  Impresso(1, 1, 2, 42, false);
  // Closed on purpose (or by its terms issued later): the next print opens book 2, and a print
  // that numbered before the closure records nothing.
  auto antes = Modulo(1);
  EXPECT_EQ(Paginas(*antes, 1), (P{{1, 43}}));
  banco->Executar(
      "insert into LIVROENCERRADO (CODIGOEMPRESA, CODIGOESTAB, TIPOLIVRO, NUMLIVRO, "
      "DATAENCERRAMENTO) values (1, 1, 6, 1, '2026-01-10')");
  EXPECT_THROW(antes->InserirPeriodoBanco(false), EDatabaseError);
  EXPECT_EQ(Modulo(1)->ProximaFolha(EncodeDate(2026, 1, 31)), std::make_pair(2, 2));
  EXPECT_EQ(Paginas(*Modulo(1), 1), (P{{2, 2}}));
}

TEST_F(ControleLivro, LivroPorAnoAbreOLivroSeguinteNoAnoNovo) {
  Numeracao(1, 1, 1, 100, true);
  banco->Executar("update NUMERACAOLIVRO set LIVROPORANO = 1 where CODIGOESTAB = 1");
  Impresso(1, 1, 2, 42, false);  // 2025
  auto m = Modulo(1);
  // ProximaFolha only looks ahead: the page taken right after it still gets sheet 2 of book 2.
  EXPECT_EQ(m->ProximaFolha(EncodeDate(2026, 1, 31)), std::make_pair(2, 2));
  // Within one print, a period of the next year opens a book too.
  EXPECT_EQ(Paginas(*m, 1, EncodeDate(2026, 12, 31)), (P{{2, 2}}));
  EXPECT_EQ(Paginas(*m, 1, EncodeDate(2027, 1, 31)), (P{{3, 2}}));
  // Without it, the book goes on across the year.
  banco->Executar("update NUMERACAOLIVRO set LIVROPORANO = 0 where CODIGOESTAB = 1");
  // A new object reads the changed setting, and as `m` recorded nothing, the count goes on from
  // sheet 42 of the 2025 row.
  EXPECT_EQ(Modulo(1)->ProximaFolha(EncodeDate(2026, 1, 31)), std::make_pair(1, 43));
}

TEST_F(ControleLivro, ReimpressaoSegueAsFolhasDeCadaImpressaoRegistrada) {
  Numeracao(1, 1, 1, 100, true);
  using T = TkControleLivroBanco::Trecho;
  // The day of a page picks its stretch: three January pages fill 43-45, and the two of February
  // and two of March share 46-49.
  const TDateTime jan = EncodeDate(2026, 1, 31), fev = EncodeDate(2026, 2, 28),
                  mar = EncodeDate(2026, 3, 31);
  // Prints of 2025 (no data any more), January (43-45), February and March (46-49).
  const std::vector<T> plano = {{1, 2, 42, EncodeDate(2025, 7, 1), EncodeDate(2025, 12, 31)},
                                {1, 43, 45, EncodeDate(2026, 1, 1), jan},
                                {1, 46, 49, EncodeDate(2026, 2, 1), mar}};
  auto m = Modulo(1);
  m->FixarPlano(1, 1, plano);
  P paginas = Paginas(*m, 3, jan);
  for (auto p : Paginas(*m, 2, fev)) paginas.push_back(p);
  for (auto p : Paginas(*m, 2, mar)) paginas.push_back(p);
  // The sheets of 2025 are never given to other pages.
  EXPECT_EQ(paginas, (P{{1, 43}, {1, 44}, {1, 45}, {1, 46}, {1, 47}, {1, 48}, {1, 49}}));
  const auto feito = m->Reproduzido(1, 1);
  // First and last sheet used in each stretch, in the order of the plan; {0, 0} marks the 2025
  // stretch, which received no page.
  EXPECT_EQ(feito.PorTrecho, (std::vector<std::pair<int, int>>{{0, 0}, {43, 45}, {46, 49}}));
  EXPECT_EQ(feito.ForaDoPlano, 0);
}
