// The print pass: order of the driver's own host calls, progress, warnings of uncovered
// stretches, the book-control update and the clean-up on every way out.
#include "tests/plugin/driver_fixture.h"

namespace {

// Calls that the driver itself makes (the section routines' output is left out).
const std::initializer_list<std::string_view> kDriver = {
    "attach",    "detach",         "CriarDMNovo", "CriarControleLivro", "MsgConfigurar",
    "Cabecalho", "SetCodigo",      "SetData",     "SetTipoLivro",       "ExecutarSQL(select DATA",
    "Progress",  "InserirPeriodo", "free",        "DestruirSQL"};

// Without a row the pass ends before it acts on its parameters. With the update set to 1 it would
// ask for confirmation, so an empty dialog list shows that the flag was not acted on either.
TEST_F(Driver, EmptyDataSetDoesNothing) {
  PreencherEstabelecimentos(estab, {});
  Param("pAtualizarControleLivro", "1");
  Param("pDataInicial", "01/04/2026");  // would be refused if it were read
  Imprimir();
  EXPECT_TRUE(log.calls.empty());
  EXPECT_TRUE(services.dialogs.empty());
  EXPECT_TRUE(report.printed.empty());
}

TEST_F(Driver, OnePassInOrder) {
  Estabs({{.CodigoEmpresa = 2, .CodigoEstab = 5}});
  // The rows are given with February first on purpose; the January and then February start dates
  // checked below show that the pass sorts them before it visits them.
  periodos[5] = {{D(2026, 2, 1), D(2026, 2, 28)}, {D(2026, 1, 1), D(2026, 1, 31)}};
  // The blank and the tab around the code must be trimmed, as the header object is expected to
  // receive a plain "5".
  Param("pCodigoEstab", " 5\t");
  auto livro = Livro();
  livro->ImprimirInterno();
  // The first sync records the handlers dropped at the end of the pass. OnBeforeReport belongs to
  // the object and not to the pass, so its detach shows up only in the sync after the reset.
  report.SyncEvents();
  livro.reset();
  report.SyncEvents();
  const std::vector<std::string> esperado = {
      "attach OnBeforeReport",
      "attach OnBeforeSection",
      "attach OnAfterSection",
      "attach OnAfterPage",
      "CriarDMNovo(TkTribDPListarLctoFisFisco)",
      "CriarDMNovo(TkTribDPGerarSubTribut)",
      "CriarDMNovo(TkTribDPGerarDIFALFCP)",
      "CriarDMNovo(TkTribDPGerarICMSRJ)",
      "CriarControleLivro()",
      "MsgConfigurar(Mensagem)",
      "Cabecalho.Executar(2)",
      "SetCodigoEmpresa(2)",
      "SetCodigoEstab(5)",
      "SetDataInicial(01/01/2026)",
      "SetDataFinal(31/03/2026)",
      "SetTipoLivro(6)",
      "ExecutarSQL(select DATAINICIAL, DATAFINAL from PERIODOAPURADOFIS where CODIGOEMPRESA = "
      ":CodigoEmpresa and CODIGOESTAB = :CodigoEstab and TIPOIMPOSTO = :ICMS and DATAINICIAL "
      "between :DataInicial and :DataFinal )",
      "Progress(1,1)",
      // release order: the providers' datasets first, each only once
      "free cdsCFOP",
      "free cdsTotalCFOP",
      "free cdsOperacoesProprias",
      "free cdsICMRecolher",
      "free TkDMControleLivro",
      "free TkTribDPGerarICMSRJ",
      "free TkTribDPListarLctoFisFisco",
      "free TkTribDPGerarSubTribut",
      "free cdsDados",
      "free TkTribDPGerarDIFALFCP",
      "free cdsDados",
      "DestruirSQL",
      "DestruirSQL",
      "detach OnBeforeSection",
      "detach OnAfterSection",
      "detach OnAfterPage",
      "detach OnBeforeReport",
  };
  // Comparing the whole filtered list catches an extra or repeated call as well as a missing one,
  // so a second free of the same provider would fail here.
  EXPECT_EQ(log.Filtered(kDriver), esperado);
  // The log holds the same bare DestruirSQL line for both queries, so their order can only be told
  // from the recorded SQL text. The size is asserted first because the two lines after it index
  // the list.
  ASSERT_GE(services.destroyedSql.size(), 2u);
  EXPECT_NE(services.destroyedSql[0].find("PERIODOAPURADOFIS"), std::string::npos);
  EXPECT_NE(services.destroyedSql[1].find("OUTRAOPERACAOICMSRJ"), std::string::npos);

  // The providers are created before the book control, and the periods are visited in order.
  EXPECT_EQ(log.Count("GerarDados(TkTribDPGerarICMSRJ)"), 2);
  // One start date per visited period, in ascending order although the rows were stored the other
  // way round.
  EXPECT_EQ(log.Filtered({"option TkTribDPGerarICMSRJ.pDataInicial"}),
            (std::vector<std::string>{"option TkTribDPGerarICMSRJ.pDataInicial=01/01/2026",
                                      "option TkTribDPGerarICMSRJ.pDataInicial=01/02/2026"}));
  // The option has to be set once for the whole pass, and already before the next provider is
  // created, not when the first period is printed.
  EXPECT_EQ(log.Count("option TkTribDPGerarSubTribut.pIgnorarIcmsDifa=1"), 1);
  EXPECT_LT(log.IndexOf("option TkTribDPGerarSubTribut.pIgnorarIcmsDifa=1"),
            log.IndexOf("CriarDMNovo(TkTribDPGerarDIFALFCP)"));
  // The fiscal listing's options come after the header object and before the first period.
  EXPECT_GT(log.IndexOf("option TkTribDPListarLctoFisFisco.pListarICMS=1"),
            log.IndexOf("CriarControleLivro()"));
  EXPECT_LT(log.IndexOf("option TkTribDPListarLctoFisFisco.pListarISS=0"),
            log.IndexOf("MsgConfigurar(Mensagem)"));

  // There is one header object per pass, whatever the number of periods: this pass has two periods
  // and a single entry.
  ASSERT_EQ(services.cabecalhos.size(), 1u);
  const TkCabecalhoRelatorio& cab = services.cabecalhos[0];
  EXPECT_EQ(cab.Report(), &report);
  EXPECT_EQ(cab.Opcoes(), (std::vector<bool>{false, false, false, false, false, false}));
  EXPECT_EQ(cab.Colunas(), (std::vector<TkVariant>{int64_t{8}, int64_t{8}}));
  EXPECT_EQ(cab.Inteiros(), (std::vector<int>{-1, 1, 1}));
  EXPECT_EQ(cab.CodigoEstab(), "5");
  EXPECT_EQ(cab.Texto(), "");
  EXPECT_EQ(report.messageColumns, (std::vector<std::string>{"Mensagem"}));
}

TEST_F(Driver, PageEndsBeforeTheSummaryAndAfterEveryPeriod) {
  // A row of defaults is company 1, establishment 1, which is why the periods are stored under key
  // 1.
  Estabs({{}});
  periodos[1] = {{D(2026, 1, 1), D(2026, 1, 31)}, {D(2026, 2, 1), D(2026, 2, 28)}};
  // One summary line per period, so that the summary prints right after the outputs.
  services.Modules["TkTribDPGerarICMSRJ"] = [this]() -> TkDataModule* {
    FakeProvider* p = FakeProvider::Padrao(log, "TkTribDPGerarICMSRJ");
    // The hook stands in for the assessment itself: it runs each time the pass asks this provider
    // for data, so once per period here.
    p->OnGerarDados = [](FakeProvider& m) {
      TkClientDataSet* ds = m.DataSetNamed("cdsOperacoesProprias");
      // The same provider serves both periods. Rows left from its default data or from January
      // could add summary lines, and the text LINHA would no longer mark exactly one summary per
      // period.
      ds->EmptyDataSet();
      ds->AppendRecord({int64_t{1}, 1.0, "LINHA", 10.0});
    };
    return p;
  };
  Imprimir();
  // Between the last print before `ate` and `ate` itself, the page was ended.
  const auto paginaEncerrada = [this](int ate) {
    // The search looks back from `ate` to the nearest print, because a page end that came before
    // that print says nothing about the page the print itself opened.
    int ultima = -1;
    for (int i = 0; i < ate; ++i)
      if (log.calls[i].find("RepPrintSection(") != std::string::npos) ultima = i;
    // With no print before `ate`, ultima stays at -1 and the scan starts at 0 instead of indexing
    // before the list.
    for (int i = std::max(ultima, 0); i < ate; ++i)
      if (log.calls[i].rfind("AfterPage(", 0) == 0) return true;
    return false;
  };
  // Each search starts where the previous one stopped. January's own GerarDados lies before its
  // summary, so looking from resumo1 onwards finds February's call, and looking from there finds
  // February's summary.
  const int resumo1 = log.IndexOf("param pTexto=LINHA");
  const int periodo2 = log.IndexOf("GerarDados(TkTribDPGerarICMSRJ)", resumo1);
  const int resumo2 = log.IndexOf("param pTexto=LINHA", periodo2);
  // The three marks must exist in this order before the page checks mean anything, and before they
  // are used as limits of the scan.
  ASSERT_GT(resumo1, 0);
  ASSERT_GT(periodo2, resumo1);
  ASSERT_GT(resumo2, periodo2);
  // The three checks cover the change from January's outputs to its summary, from that summary to
  // February, and from February's outputs to its own summary. A missing page end at one of them
  // would let two parts share a page.
  EXPECT_TRUE(paginaEncerrada(resumo1));
  EXPECT_TRUE(paginaEncerrada(periodo2));
  EXPECT_TRUE(paginaEncerrada(resumo2));
  EXPECT_FALSE(report.pageOpen);  // the last period ended its page as well
}

// The three query datasets are created once per pass, reused, and destroyed at its end.
TEST_F(Driver, QueriesOfThePassAreDestroyedInOrder) {
  // Two establishments are needed here: with only one, a query created anew for each establishment
  // would give the same counts as one that is reused.
  Estabs({{.CodigoEstab = 1}, {.CodigoEstab = 2}});
  periodos[1] = {{D(2026, 1, 1), D(2026, 1, 31)}};
  periodos[2] = {{D(2026, 1, 1), D(2026, 1, 31)}};
  // A state other than the book's own makes the pass read the state names.
  services.Modules["TkTribDPGerarSubTribut"] = [this]() -> TkDataModule* {
    FakeProvider* p = FakeProvider::Padrao(log, "TkTribDPGerarSubTribut");
    p->ListaUF.Add("SP");
    p->OnGerarDados = [](FakeProvider& m) {
      // The state in this row matches the one added to ListaUF, so the provider's list and its
      // data agree on SP.
      m.DataSetNamed("cdsDados")->AppendRecord({"SP", "Item", 1.0});
    };
    return p;
  };
  auto livro = Livro();
  livro->ImprimirInterno();
  // The third query, on ESTADO, appears only because of the SP row. OnePassInOrder has no such
  // state and destroys just the first two.
  ASSERT_EQ(services.destroyedSql.size(), 3u);
  EXPECT_NE(services.destroyedSql[0].find("PERIODOAPURADOFIS"), std::string::npos);
  EXPECT_NE(services.destroyedSql[1].find("OUTRAOPERACAOICMSRJ"), std::string::npos);
  EXPECT_NE(services.destroyedSql[2].find("from ESTADO"), std::string::npos);
  // Only calls that are not refreshes create a dataset. Three creations for two establishments
  // mean that the second one reran the existing queries with new values.
  int criados = 0;
  for (const auto& c : services.sqlCalls) criados += c.refresh ? 0 : 1;
  EXPECT_EQ(criados, 3);
  // The object outlives its pass, so members that point at destroyed datasets have to go back to
  // null, or a later pass on the same object could use them.
  EXPECT_EQ(livro->curEstado, nullptr);
  EXPECT_EQ(livro->fldEST_NOMEESTADO, nullptr);
  EXPECT_EQ(livro->cdsSubstTrib, nullptr);
}

TEST_F(Driver, ProgressAfterEachEstablishment) {
  Estabs({{.CodigoEmpresa = 1, .CodigoEstab = 1},
          {.CodigoEmpresa = 2, .CodigoEstab = 2},
          {.CodigoEmpresa = 3, .CodigoEstab = 3}});
  // Establishment 2 is left without periods. It must still count as one step of the progress, so
  // the pass cannot move the bar from inside the period loop.
  periodos[1] = {{D(2026, 1, 1), D(2026, 1, 31)}, {D(2026, 2, 1), D(2026, 3, 31)}};
  periodos[3] = {{D(2026, 3, 1), D(2026, 3, 31)}};
  Imprimir();
  EXPECT_EQ(report.progress, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
  // Establishment 1 creates the period query and refreshes only the other operations for its
  // second period. Establishment 2 refreshes the period query, gets no rows, runs a second date
  // query and generates nothing. Establishment 3 then needs two refreshes, one for its periods and
  // one for its other operations, before its data is generated.
  EXPECT_EQ(
      log.Filtered({"Cabecalho", "Progress", "GerarDados(TkTribDPGerarICMSRJ)",
                    "ExecutarSQL(select DATA", "RefreshSQL"}),
      (std::vector<std::string>{
          "Cabecalho.Executar(1)", log.Matching("ExecutarSQL(select DATA").at(0),
          "GerarDados(TkTribDPGerarICMSRJ)", "RefreshSQL",  // the second period's others
          "GerarDados(TkTribDPGerarICMSRJ)", "Progress(1,3)", "Cabecalho.Executar(2)", "RefreshSQL",
          log.Matching("ExecutarSQL(select DATA").at(1), "Progress(2,3)", "Cabecalho.Executar(3)",
          "RefreshSQL", "RefreshSQL", "GerarDados(TkTribDPGerarICMSRJ)", "Progress(3,3)"}));
}

TEST_F(Driver, WarningsOfStretchesWithoutAssessment) {
  struct Caso {
    const char* nome;
    std::vector<std::pair<TDateTime, TDateTime>> periodos;
    std::vector<std::string> avisos;  // the dates of each warning
  };
  // The warning covers the stretch from the day after the last period's end to the end of the
  // range. A last period ending on 21/03 leaves 22/03 to 31/03, and one ending on 30/04 leaves
  // nothing. Days before or between periods are passed over: in the gap case neither 01/01 to
  // 09/01 nor 21/01 to 31/01 is named.
  const Caso kCasos[] = {
      {"no period", {}, {"(01/01/2026 a 31/03/2026)"}},
      {"whole range", {{D(2026, 1, 1), D(2026, 3, 31)}}, {}},
      {"ends 10 days early", {{D(2026, 1, 1), D(2026, 3, 21)}}, {"(22/03/2026 a 31/03/2026)"}},
      {"gaps are not reported",
       {{D(2026, 1, 10), D(2026, 1, 20)}, {D(2026, 2, 1), D(2026, 2, 28)}},
       {"(01/03/2026 a 31/03/2026)"}},
      {"last period runs past the range", {{D(2026, 3, 1), D(2026, 4, 30)}}, {}},
      // A period that started before the range covers its first days: they were assessed.
      {"range starts inside a period that covers it", {{D(2025, 12, 1), D(2026, 3, 31)}}, {}},
      {"range starts inside a period that ends early",
       {{D(2025, 12, 1), D(2026, 1, 31)}},
       {"(01/02/2026 a 31/03/2026)"}},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nome);
    // Messages pile up in the report, which all cases share, so those of the case before are
    // dropped first.
    report.messages.clear();
    PreencherEstabelecimentos(estab, {});
    // Each case starts from an empty table and adds one default row, so a warning can come from
    // one establishment only.
    estab.EmptyDataSet();
    Estabs({{}});
    periodos[1] = c.periodos;
    Imprimir();
    std::vector<std::string> datas;
    for (const auto& [tipo, texto] : report.messages) {
      EXPECT_EQ(tipo, 1);
      // Searching backwards from position 0 can match only at the start, which makes this a test
      // for the prefix.
      EXPECT_EQ(texto.rfind("Empresa 1 / Estab 1 : Não foi efetuada a apuração dos impostos "
                            "estaduais no período ",
                            0),
                0u)
          << texto;
      // The dates stand in the last pair of brackets, so cutting at the last opening one leaves,
      // for example, "(22/03/2026 a 31/03/2026)".
      datas.push_back(texto.substr(texto.rfind('(')));
    }
    EXPECT_EQ(datas, c.avisos);
  }
}

// A period wholly outside the activity is not printed and says so; the others print as before.
TEST_F(Driver, PeriodoForaDaAtividadeNaoSaiEAvisa) {
  struct Caso {
    const char* nome;
    TDateTime inicioAtiv, encerAtiv;
    std::vector<std::string> periodosImpressos;  // pDataPeriodoIni a pDataPeriodoFim
    std::vector<std::string> avisos;
  };
  // A period that is partly inside the activity is cut to it: 01/02 to 31/03 with a start on 10/02
  // prints from 10/02, and 01/01 to 31/01 with a closing on 20/01 prints up to 20/01. The cut end
  // also counts as the last assessed day, so the second case warns from 21/01 onwards, next to the
  // message about the skipped period.
  const Caso kCasos[] = {
      {"termina antes do início das atividades",
       D(2026, 2, 10),
       D(9999, 12, 31),
       // The first period printed starts with the activity, though it is not the first row.
       {"10/02/2026 a 31/03/2026"},
       {"Empresa 1 / Estab 1 : O período de apuração de 01/01/2026 a 31/01/2026 termina antes do "
        "início das atividades do estabelecimento (10/02/2026) e não foi impresso"}},
      {"começa depois do encerramento",
       D(2020, 1, 1),
       D(2026, 1, 20),
       {"01/01/2026 a 20/01/2026"},
       {"Empresa 1 / Estab 1 : O período de apuração de 01/02/2026 a 31/03/2026 começa depois do "
        "encerramento das atividades do estabelecimento (20/01/2026) e não foi impresso",
        "Empresa 1 / Estab 1 : Não foi efetuada a apuração dos impostos estaduais no período "
        "(21/01/2026 a 31/03/2026)"}},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nome);
    report.messages.clear();
    log.calls.clear();
    estab.EmptyDataSet();
    Estabs({{.DataInicioAtiv = c.inicioAtiv, .DataEncerAtiv = c.encerAtiv}});
    periodos[1] = {{D(2026, 1, 1), D(2026, 1, 31)}, {D(2026, 2, 1), D(2026, 3, 31)}};
    Imprimir();
    std::vector<std::string> impressos, avisos;
    std::string ini;
    // The start is kept until the end date arrives, so the pairing relies on the start being
    // logged first. Both prefixes are 22 characters long, equals sign included, and what follows
    // is the date.
    for (const auto& chamada : log.calls) {
      if (chamada.rfind("param pDataPeriodoIni=", 0) == 0) ini = chamada.substr(22);
      if (chamada.rfind("param pDataPeriodoFim=", 0) == 0)
        impressos.push_back(ini + " a " + chamada.substr(22));
    }
    for (const auto& m : report.messages) avisos.push_back(m.second);
    // Two periods are stored but only one reaches the provider: the skipped one must not even have
    // its data generated.
    EXPECT_EQ(log.Count("GerarDados(TkTribDPGerarICMSRJ)"), 1);
    EXPECT_EQ(avisos, c.avisos);
    // Each printed period set its dates once; a skipped one set them too, before the check.
    ASSERT_EQ(impressos.size(), 2u);
    // The first case skips January, so its printed period is the second pair; the second case
    // skips the later period, so its printed one is the first pair.
    EXPECT_EQ(impressos[c.inicioAtiv == D(2026, 2, 10) ? 1 : 0], c.periodosImpressos[0]);
  }
}

// With no period stored, a normal pass would warn about the whole range, as the "no period" case
// above shows. When DrawNormal is off the warning is held back, while the progress still advances.
TEST_F(Driver, NoWarningWhileNotDrawingNormally) {
  Estabs({{}});
  report.DrawNormal = false;
  Imprimir();
  EXPECT_TRUE(report.messages.empty());
  EXPECT_EQ(report.progress, (std::vector<std::pair<int, int>>{{1, 1}}));
}

// Step after the establishments: the book control is updated once per print.
TEST_F(Driver, BookControlUpdate) {
  struct Caso {
    const char* nome;
    const char* atualizar;
    const char* termos;
    std::vector<std::string> primeira;  // InserirPeriodoBanco calls of the first pass
    std::vector<std::string> segunda;   // ... of the second pass (terms only)
  };
  // Without terms there is a single pass and it records the period itself, with false. With terms
  // the record waits for the second pass and is made with true. Terms alone record nothing, as the
  // update flag decides whether there is a record at all.
  const Caso kCasos[] = {
      {"no update, no terms", "0", "0", {}, {}},
      {"update, no terms", "1", "0", {"InserirPeriodoBanco(false)"}, {}},
      {"update, terms", "1", "1", {}, {"InserirPeriodoBanco(true)"}},
      {"no update, terms", "0", "1", {}, {}},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nome);
    log.Clear();
    services.dialogs.clear();
    PreencherEstabelecimentos(estab, {});
    estab.EmptyDataSet();
    Estabs({{}});
    periodos[1] = {{D(2026, 1, 1), D(2026, 1, 31)}};
    Param("pAtualizarControleLivro", c.atualizar);
    Param("pImprimirTermos", c.termos);
    const bool duas = std::string(c.termos) == "1";
    auto livro = Livro();
    // A print with terms takes two passes of the same object, and the first of them runs with
    // DrawNormal off.
    report.DrawNormal = !duas;
    livro->ImprimirInterno();
    EXPECT_EQ(log.Matching("InserirPeriodoBanco"), c.primeira);
    if (!duas) {
      // A single pass has no successor to hand the book configuration to, so it must already have
      // released it.
      EXPECT_EQ(livro->cdsConfigLivro, nullptr);
      continue;
    }
    // The first pass keeps the book configuration; the second one asks nothing and frees it.
    ASSERT_NE(livro->cdsConfigLivro, nullptr);
    log.Clear();
    report.DrawNormal = true;
    livro->ImprimirInterno();
    // The object itself remembers that a first pass was made, so both passes have to run on the
    // same instance.
    EXPECT_TRUE(livro->FSegundaPassagem);
    EXPECT_EQ(log.Matching("InserirPeriodoBanco"), c.segunda);
    EXPECT_EQ(livro->cdsConfigLivro, nullptr);
    // The dialogs are counted over both passes, so one entry means that the question was asked
    // once and its answer carried over.
    EXPECT_EQ(services.dialogs.size(), std::string(c.atualizar) == "1" ? 1u : 0u);
  }
}

// The update depends on the print and not on the periods found: an establishment with nothing
// assessed gets its warning, moves the progress and is still recorded.
TEST_F(Driver, BookControlIsUpdatedForAnEstablishmentWithoutPeriods) {
  Estabs({{}});
  Param("pAtualizarControleLivro", "1");
  Imprimir();
  EXPECT_EQ(log.Matching("InserirPeriodoBanco"),
            (std::vector<std::string>{"InserirPeriodoBanco(false)"}));
  EXPECT_EQ(report.progress, (std::vector<std::pair<int, int>>{{1, 1}}));
  EXPECT_EQ(report.messages.size(), 1u);
}

TEST_F(Driver, OpeningTermAtTheFirstPeriodOfEachEstablishment) {
  Estabs({{.CodigoEmpresa = 1, .CodigoEstab = 1}, {.CodigoEmpresa = 1, .CodigoEstab = 2}});
  periodos[1] = {{D(2026, 1, 1), D(2026, 1, 31)}, {D(2026, 2, 1), D(2026, 2, 28)}};
  periodos[2] = {{D(2026, 1, 1), D(2026, 1, 31)}};
  Param("pImprimirTermos", "1");
  Imprimir();
  // Each establishment's first period is preceded by an opening term; its second one is not,
  // as its first page header numbered the book.
  std::vector<std::string> seq;
  // The list is reduced to the two kinds of event so that their interleaving can be compared at a
  // glance.
  for (const auto& c : log.Filtered({"GerarDados(TkTribDPGerarICMSRJ)", "Termo(pTermo=1"}))
    seq.push_back(c.rfind("Termo", 0) == 0 ? "abertura" : "periodo");
  // A period's data is generated before its term is printed, so a first period reads "periodo",
  // "abertura" and a later one just "periodo". The first three entries belong to establishment 1,
  // the last two to establishment 2.
  EXPECT_EQ(seq,
            (std::vector<std::string>{"periodo", "abertura", "periodo", "periodo", "abertura"}));
  EXPECT_EQ(log.IndexOf("CriarDMNovo(kTribRRTermoAbertEncer)") > 0, true);
  // Two opening terms are printed, yet the term module must be freed just once, at the end of its
  // use.
  EXPECT_EQ(log.Count("free kTribRRTermoAbertEncer"), 1);
}

TEST_F(Driver, TermDatesComeFromTheCurrentRowAndTheRange) {
  struct Caso {
    TDateTime inicioAtiv, encerAtiv;
    TDateTime ini, fim;
  };
  // The term runs over the overlap of activity and range, taking the later start and the earlier
  // end. An activity from 15/01/2026 without a closing gives 15/01 to 31/03, and one from 2025
  // closed on 10/02/2026 gives 01/01 to 10/02.
  const Caso kCasos[] = {
      {D(2025, 1, 1), D(9999, 12, 31), D(2026, 1, 1), D(2026, 3, 31)},
      {D(2026, 1, 15), D(9999, 12, 31), D(2026, 1, 15), D(2026, 3, 31)},
      {D(2026, 1, 1), D(2026, 3, 31), D(2026, 1, 1), D(2026, 3, 31)},  // equal either way
      {D(2025, 1, 1), D(2026, 2, 10), D(2026, 1, 1), D(2026, 2, 10)},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(DateToStr(c.inicioAtiv) + " a " + DateToStr(c.encerAtiv));
    TkClientDataSet ds;
    PreencherEstabelecimentos(
        ds, {{.CodigoEstab = 9}, {.DataInicioAtiv = c.inicioAtiv, .DataEncerAtiv = c.encerAtiv}});
    ds.Next();  // the row current when the pass starts is the one that counts
    report.SetDataSet(&ds);
    auto livro = Livro();
    // The calculation is called on its own here, so the steps it relies on come first: the range
    // from the parameters and the binding of the row's activity dates.
    livro->LerParametros();
    livro->MapearEstab();
    livro->CalcularPeriodoTermo();
    EXPECT_EQ(livro->FPeriodoTermoIni, c.ini);
    EXPECT_EQ(livro->FPeriodoTermoFim, c.fim);
    // No pass ran that would release the map, so it is dropped by hand while the dataset it is
    // bound to still exists.
    livro->FMapEstab.reset();
  }
  // The datasets of the loop are gone by now, and the report would otherwise keep pointing at the
  // last one.
  report.SetDataSet(&estab);
}

// ------------------------------------------------------------------ errors and clean-up

TEST_F(Driver, ProviderTheHostCannotCreate) {
  Estabs({{}});
  Param("pAtualizarControleLivro", "1");
  // Removing the factory makes the third creation fail, with two providers already made and two
  // more creations still to come.
  services.Modules.erase("TkTribDPGerarDIFALFCP");
  auto livro = Livro();
  EXPECT_EQ(Falha([&] { livro->ImprimirInterno(); }),
            "Classe não registrada: TkTribDPGerarDIFALFCP");
  report.SyncEvents();
  // Only what was created is released: the two providers, with their datasets, and the three
  // handlers of the pass. The detach of OnBeforeReport is absent because the object is still
  // alive.
  EXPECT_EQ(log.Filtered(kDriver),
            (std::vector<std::string>{
                "attach OnBeforeReport", "attach OnBeforeSection", "attach OnAfterSection",
                "attach OnAfterPage", "CriarDMNovo(TkTribDPListarLctoFisFisco)",
                "CriarDMNovo(TkTribDPGerarSubTribut)", "CriarDMNovo(TkTribDPGerarDIFALFCP)",
                "free TkTribDPListarLctoFisFisco", "free cdsCFOP", "free cdsTotalCFOP",
                "free TkTribDPGerarSubTribut", "free cdsDados", "detach OnBeforeSection",
                "detach OnAfterSection", "detach OnAfterPage"}));
  EXPECT_EQ(livro->FDMFisco, nullptr);
  EXPECT_EQ(livro->FDMSubstTrib, nullptr);
  EXPECT_EQ(livro->FMapEstab, nullptr);
}

TEST_F(Driver, ProviderOfAnotherClassIsReleasedWithTheTypeError) {
  Estabs({{}});
  services.Modules["TkTribDPGerarICMSRJ"] = [this]() -> TkDataModule* {
    // The host returns an object, but of a class that the pass cannot use as this provider. It
    // exists before the type is checked, so the error path has to free it as well as the providers
    // made before it.
    return new FakeTermModule(log, "TkTribDPGerarICMSRJ");
  };
  const std::string erro = Falha([&] { Imprimir(); });
  // Only the start of the message is compared; the rest of the text is left open and is shown if
  // the check fails.
  EXPECT_EQ(erro.rfind("Conversão de tipo inválida", 0), 0u) << erro;
  EXPECT_EQ(log.Count("free TkTribDPGerarICMSRJ"), 1);
  EXPECT_EQ(log.Count("free TkTribDPGerarDIFALFCP"), 1);
  report.SyncEvents();
  EXPECT_FALSE(Anexado());
}

// A fiscal listing that comes back without one of its tables ends the pass with an error naming
// it, instead of indexing a table that is not there.
TEST_F(Driver, FiscalListingWithoutAResultTable) {
  for (const char* falta : {"cdsTotalCFOP", "cdsCFOP"}) {
    SCOPED_TRACE(falta);
    log.Clear();
    PreencherEstabelecimentos(estab, {});
    estab.EmptyDataSet();
    Estabs({{}});
    periodos[1] = {{D(2026, 1, 1), D(2026, 1, 31)}};
    services.Modules["TkTribDPListarLctoFisFisco"] = [this, falta]() -> TkDataModule* {
      FakeProvider* p = FakeProvider::Padrao(log, "TkTribDPListarLctoFisFisco");
      // Deleting the component takes the table out of the provider, so a later lookup by name
      // finds nothing.
      delete p->FindComponent(falta);
      return p;
    };
    auto livro = Livro();
    EXPECT_EQ(Falha([&] { livro->ImprimirInterno(); }),
              std::string("Conjunto de dados não localizado: ") + falta);
    EXPECT_EQ(log.Count("free TkTribDPListarLctoFisFisco"), 1);
    // Both members must be null whichever table was absent, since a table that was found goes away
    // with its provider.
    EXPECT_EQ(livro->cdsTotalCFOP, nullptr);
    EXPECT_EQ(livro->cdsCFOP, nullptr);
    report.SyncEvents();
    EXPECT_FALSE(report.OnBeforeSection.Assigned() || report.OnAfterSection.Assigned() ||
                 report.OnAfterPage.Assigned());
  }
}

TEST_F(Driver, BookControlTheHostCannotCreate) {
  Estabs({{}});
  services.ControleLivro = [this]() -> TkDMControleLivro* {
    // The creation is logged before it fails, which leaves a trace in the log that the pass got
    // this far.
    log.Add("CriarControleLivro falhou");
    throw Exception("Controle de livros indisponível");
  };
  EXPECT_EQ(Falha([&] { Imprimir(); }), "Controle de livros indisponível");
  // The providers are made before the book control, so they already exist when it fails and must
  // be freed once.
  EXPECT_EQ(log.Count("free TkTribDPGerarICMSRJ"), 1);
  report.SyncEvents();
  EXPECT_FALSE(Anexado());
}

TEST_F(Driver, ErrorInsideThePeriodsReleasesEverythingAndRecordsNothing) {
  Estabs({{.CodigoEstab = 1}, {.CodigoEstab = 2}});
  periodos[1] = {{D(2026, 1, 1), D(2026, 1, 31)}};
  periodos[2] = {{D(2026, 1, 1), D(2026, 1, 31)}};
  Param("pAtualizarControleLivro", "1");
  // The hook holds this counter by reference, so a value set later in the test also reaches the
  // provider factory already installed.
  int geracoes = 0;
  services.Modules["TkTribDPGerarICMSRJ"] = [this, &geracoes]() -> TkDataModule* {
    FakeProvider* p = FakeProvider::Padrao(log, "TkTribDPGerarICMSRJ");
    p->OnGerarDados = [&geracoes](FakeProvider&) {
      // Only the second generation fails, which is establishment 2 of the first pass. Setting the
      // counter to 10 later makes the next pass count 11 and 12, so it runs through.
      if (++geracoes == 2) throw EDatabaseError("falha ao gerar a apuração");
    };
    return p;
  };
  auto livro = Livro();
  EXPECT_EQ(Falha([&] { livro->ImprimirInterno(); }), "falha ao gerar a apuração");
  report.SyncEvents();
  // Establishment 1 was finished when the error came, yet nothing is recorded: the book is updated
  // only after all establishments, so a failed print leaves it as it was.
  EXPECT_TRUE(log.Matching("InserirPeriodoBanco").empty());
  // Progress is reported after an establishment is complete, so the failing second one leaves no
  // entry.
  EXPECT_EQ(report.progress, (std::vector<std::pair<int, int>>{{1, 2}}));
  EXPECT_EQ(log.Count("free TkTribDPGerarICMSRJ"), 1);
  EXPECT_EQ(log.Count("free cdsOperacoesProprias"), 1);
  EXPECT_EQ(log.Count("free TkDMControleLivro"), 1);
  EXPECT_EQ(log.Count("DestruirSQL"), 2);
  EXPECT_FALSE(report.OnBeforeSection.Assigned() || report.OnAfterSection.Assigned() ||
               report.OnAfterPage.Assigned());
  // After a failure the members of the pass, owned or merely pointing, must all be null, because
  // the same object is used again below. The casts only give the different pointer types a common
  // one for the list.
  for (void* p :
       {static_cast<void*>(livro->FDM.get()), static_cast<void*>(livro->FDMFisco.get()),
        static_cast<void*>(livro->FDMControleLivro.get()),
        static_cast<void*>(livro->FCabecalho.get()), static_cast<void*>(livro->FStrLista.get()),
        static_cast<void*>(livro->FMapEstab.get()), static_cast<void*>(livro->cdsPeriodo),
        static_cast<void*>(livro->curOutraOper), static_cast<void*>(livro->cdsCFOP),
        static_cast<void*>(livro->FMapPeriodo)})
    EXPECT_EQ(p, nullptr);
  // The object stays usable: the next pass prints both establishments.
  geracoes = 10;
  log.Clear();
  livro->ImprimirInterno();
  // Two generations show that the second pass starts again from the first establishment, not from
  // the one where the error struck.
  EXPECT_EQ(log.Count("GerarDados(TkTribDPGerarICMSRJ)"), 2);
  EXPECT_EQ(log.Matching("InserirPeriodoBanco"),
            (std::vector<std::string>{"InserirPeriodoBanco(false)"}));
}

TEST_F(Driver, FailingConfirmationReleasesTheEstablishmentMap) {
  Estabs({{}});
  Param("pAtualizarControleLivro", "1");
  // The missing service lasts until the end of the scope. The object is declared after this line
  // and so is destroyed first, which means that its destructor also has to run without the host's
  // services.
  ServicosNoEscopo semServicos(nullptr);  // no dialog service: kMessageDlg raises
  auto livro = Livro();
  EXPECT_EQ(Falha([&] { livro->ImprimirInterno(); }), "Serviço do host indisponível: kMessageDlg");
  // The question is asked during the preparation of the pass, and an error there must leave
  // neither the map nor a section handler behind.
  EXPECT_EQ(livro->FMapEstab, nullptr);
  EXPECT_FALSE(report.OnBeforeSection.Assigned());
}

TEST_F(Driver, FirstPassLeftWithoutItsSecondReleasesTheBookConfiguration) {
  Estabs({{}});
  periodos[1] = {{D(2026, 1, 1), D(2026, 1, 31)}};
  Param("pImprimirTermos", "1");
  // Terms together with DrawNormal off make this a first pass, which keeps the book configuration
  // for a second one that never comes here.
  report.DrawNormal = false;
  auto livro = Livro();
  livro->ImprimirInterno();
  ASSERT_NE(livro->cdsConfigLivro, nullptr);
  livro.reset();  // the sanitizer build reports the dataset if it leaks here
  report.SyncEvents();
  EXPECT_FALSE(Anexado());
}

}  // namespace
