// Reading the parameters, the confirmation, the fiscal listing's options and the parameter form.
#include "tests/plugin/driver_fixture.h"

namespace {

class Parametros : public Driver {
 protected:
  Parametros() { Estabs({{}}); }
};

// Each row sets one parameter, reads it into a new object and checks the field it lands in.
// Repeated names cover the fallbacks: an unreadable number ("x") gives 0, and the two flags are on
// for the exact text "1", so "2", "1x" and "sim" leave them off. A single nonzero code in
// pCodigoEstab turns multiple selection off, while an empty text, a list or "0" turns it on. Dates
// are read day first: "05/01/2026" is 5 January.
TEST_F(Parametros, ReadsEveryParameterIntoItsField) {
  struct Caso {
    const char* nome;
    const char* valor;
    std::function<void(const TkTribORLivroApuracaoICMSRJ&)> confere;
  };
  using L = const TkTribORLivroApuracaoICMSRJ&;
  const Caso kCasos[] = {
      {"pEstado", "SP", [](L l) { EXPECT_EQ(l.FEstado, "SP"); }},
      {"ReportFor", "1", [](L l) { EXPECT_EQ(l.FModeloImpressao, 1); }},
      {"ReportFor", "x", [](L l) { EXPECT_EQ(l.FModeloImpressao, 0); }},
      {"pImprimirMovimento", "3", [](L l) { EXPECT_EQ(l.FImpMovimento, 3); }},
      {"pCodigoEstab", "15", [](L l) { EXPECT_FALSE(l.FMultiplaSelecaoFilial); }},
      {"pCodigoEstab", "", [](L l) { EXPECT_TRUE(l.FMultiplaSelecaoFilial); }},
      {"pCodigoEstab", "1,2", [](L l) { EXPECT_TRUE(l.FMultiplaSelecaoFilial); }},
      {"pCodigoEstab", "0", [](L l) { EXPECT_TRUE(l.FMultiplaSelecaoFilial); }},
      {"pAtualizarControleLivro", "1", [](L l) { EXPECT_TRUE(l.FAtualizarControleLivro); }},
      {"pAtualizarControleLivro", "2", [](L l) { EXPECT_FALSE(l.FAtualizarControleLivro); }},
      {"pAtualizarControleLivro", "1x", [](L l) { EXPECT_FALSE(l.FAtualizarControleLivro); }},
      {"pImprimirTermos", "1", [](L l) { EXPECT_TRUE(l.FImprimirTermos); }},
      {"pImprimirTermos", "0", [](L l) { EXPECT_FALSE(l.FImprimirTermos); }},
      {"pImprimirTermos", "sim", [](L l) { EXPECT_FALSE(l.FImprimirTermos); }},
      {"pDataInicial", "05/01/2026", [](L l) { EXPECT_EQ(l.FDataInicial, D(2026, 1, 5)); }},
      {"pDataFinal", "31/03/2026", [](L l) { EXPECT_EQ(l.FDataFinal, D(2026, 3, 31)); }},
  };
  for (const auto& c : kCasos) {
    // Names the row in a failure message, since all rows share the same checks.
    SCOPED_TRACE(std::string(c.nome) + "=\"" + c.valor + "\"");
    Param(c.nome, c.valor);
    auto livro = Livro();
    livro->LerParametros();
    c.confere(*livro);
    Param(c.nome, "");
    // Clearing the row's parameter may have emptied a date, so both go back to a valid range
    // before the next row: after the pDataInicial row the start would otherwise stay empty.
    Param("pDataInicial", "01/01/2026");
    Param("pDataFinal", "31/03/2026");
  }
}

// Reading the parameters also resets what a previous pass left behind, so the fields get nonzero
// values first to make the reset visible.
TEST_F(Parametros, StartsThePassStateOver) {
  auto livro = Livro();
  livro->FFolhaAtual = 12;
  livro->FTipoCabecalho = 7;
  TkClientDataSet anterior;  // forgotten, not released: the previous pass destroyed its own
  // The data set lives on the stack, so LerParametros has to null the pointer without deleting it;
  // a delete here would free memory that was never allocated.
  livro->cdsPeriodo = &anterior;
  livro->LerParametros();
  EXPECT_EQ(livro->FFolhaAtual, 0);
  EXPECT_EQ(livro->FTipoCabecalho, 0);
  EXPECT_EQ(livro->cdsPeriodo, nullptr);
  EXPECT_FALSE(livro->FSegundaPassagem);

  // CriarConfigLivro runs between two reads: the configuration it makes has to survive the second
  // LerParametros, which derives FSegundaPassagem from it.
  livro->FImprimirTermos = true;
  livro->CriarConfigLivro();
  livro->LerParametros();
  EXPECT_TRUE(livro->FSegundaPassagem);  // the book configuration marks the second pass
}

// A range is refused when the start is later than the end; equal dates pass. An unreadable date
// counts as the zero date, so "31/02/2026", a day that doesn't exist, falls before 01/01/2026 and
// is refused, while an empty start passes with a real end.
TEST_F(Parametros, DateRange) {
  struct Caso {
    const char* inicial;
    const char* final;
    const char* erro;  // nullptr: accepted
  };
  const Caso kCasos[] = {
      {"01/03/2026", "01/03/2026", nullptr},  // equal dates
      {"01/01/2026", "31/03/2026", nullptr},
      {"01/04/2026", "31/03/2026", "A data inicial deve ser inferior a data final."},
      {"xx", "yy", nullptr},  // both unreadable: zero date to zero date
      {"01/01/2026", "31/02/2026", "A data inicial deve ser inferior a data final."},
      {"", "31/03/2026", nullptr},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(std::string(c.inicial) + " a " + c.final);
    Param("pDataInicial", c.inicial);
    Param("pDataFinal", c.final);
    auto livro = Livro();
    // A null erro stands for acceptance, which Falha reports as "(sem erro)".
    EXPECT_EQ(Falha([&] { livro->LerParametros(); }), c.erro ? c.erro : "(sem erro)");
  }
  // The end date is still 31/03/2026 from the last row, so the unreadable start is accepted and
  // its value can be checked.
  Param("pDataInicial", "xx");
  auto livro = Livro();
  livro->LerParametros();
  EXPECT_EQ(livro->FDataInicial, TDateTime());
}

// The update is switched on so that a confirmation dialog would be due; its absence shows that the
// range is checked first. The end date is the fixture's own, which has to fall before 1 April for
// the range to be reversed.
TEST_F(Parametros, ReversedRangeStopsThePassBeforeAnythingIsAttached) {
  Param("pDataInicial", "01/04/2026");
  Param("pAtualizarControleLivro", "1");
  EXPECT_EQ(Falha([&] { Imprimir(); }), "A data inicial deve ser inferior a data final.");
  EXPECT_TRUE(services.dialogs.empty());
  EXPECT_TRUE(log.Matching("CriarDMNovo").empty());
  EXPECT_TRUE(log.Matching("attach OnBeforeSection").empty());
  EXPECT_TRUE(log.Matching("MapearFields").empty());
}

TEST_F(Parametros, Confirmation) {
  struct Caso {
    const char* nome;
    bool segunda;
    const char* atualizar;
    // Index of the button pressed: 0 is "Sim", 1 is "Não", and -1 stands for a dialog closed
    // without a choice, which counts as a refusal.
    int resposta;
    bool dialogo;
    bool continua;
  };
  // The rows that expect no dialog still carry answer 1, a refusal: if the question were asked by
  // mistake, continua would come out false and the row would fail.
  const Caso kCasos[] = {
      {"update, yes", false, "1", 0, true, true},
      {"update, no", false, "1", 1, true, false},
      {"update, dialog closed", false, "1", -1, true, false},
      {"update, second pass", true, "1", 1, false, true},
      {"no update", false, "0", 1, false, true},
      {"update option 2", false, "2", 1, false, true},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nome);
    // The services and the report are shared by all rows, so dialogs and messages of the row
    // before must go, or the counts below would include them.
    services.dialogs.clear();
    report.messages.clear();
    services.DialogAnswer = c.resposta;
    Param("pAtualizarControleLivro", c.atualizar);
    auto livro = Livro();
    livro->FImprimirTermos = c.segunda;
    // A second pass is set up as the code recognises it, by a book configuration that exists
    // before LerParametros runs. Such a pass goes on without asking, even with the update on.
    if (c.segunda) livro->CriarConfigLivro();
    livro->LerParametros();
    EXPECT_EQ(livro->ConfirmarImpressao(), c.continua);
    // An assertion rather than an expectation, because the next block reads dialogs[0].
    ASSERT_EQ(services.dialogs.size(), c.dialogo ? 1u : 0u);
    if (c.dialogo) {
      const auto& d = services.dialogs[0];
      EXPECT_EQ(d.texto,
                "Deseja realmente atualizar a numeração dos livros e páginas no controle dos "
                "livros?");
      EXPECT_EQ(d.tipo, TMsgDlgType::mtConfirmation);
      EXPECT_EQ(d.botoes, (std::vector<std::string>{"Sim", "Não"}));
      // Help context 0, then default and cancel buttons both at index 1, "Não": accepting the
      // default or cancelling must not renumber the books.
      EXPECT_EQ(std::vector<int>({d.ajuda, d.padrao, d.cancelar}), std::vector<int>({0, 1, 1}));
    }
    if (c.continua) {
      EXPECT_TRUE(report.messages.empty());
    } else {
      EXPECT_EQ(report.messages, (std::vector<std::pair<int, std::string>>{
                                     {0, "A impressão foi cancelada pelo usuário."}}));
    }
  }
}

// Follows a refusal through ImprimirInterno: no establishment map, no data module, no book control
// record and no printed output may come of it.
TEST_F(Parametros, RefusedConfirmationPrintsAndRecordsNothing) {
  Param("pAtualizarControleLivro", "1");
  services.DialogAnswer = 1;
  auto livro = Livro();
  livro->ImprimirInterno();
  EXPECT_EQ(livro->FMapEstab, nullptr);
  EXPECT_TRUE(report.printed.empty());
  EXPECT_TRUE(log.Matching("CriarDMNovo").empty());
  EXPECT_TRUE(log.Matching("CriarControleLivro").empty());
  EXPECT_TRUE(log.Matching("MsgConfigurar").empty());
  report.SyncEvents();
  EXPECT_TRUE(log.Matching("attach OnBeforeSection").empty());
  // The whole list is compared, so the cancellation notice must be the single message of the pass.
  EXPECT_EQ(log.Matching("Msg("),
            (std::vector<std::string>{"Msg(0,A impressão foi cancelada pelo usuário.)"}));
}

TEST_F(Parametros, FiscalListingOptionsInOrder) {
  auto livro = Livro();
  // The plain pointer is kept for the checks below; reset hands the ownership to the book object.
  FakeProvider* fisco = FakeProvider::Padrao(log, "TkTribDPListarLctoFisFisco");
  livro->FDMFisco.reset(fisco);  // owned by the object, as a pass's provider is
  livro->ConfigurarDMFisco();
  const std::string p = "option TkTribDPListarLctoFisFisco.";
  // Compares the full list, so both the values and the order of the calls are fixed. Four options
  // are on (ICMS, totals by CFOP, entries and exits) and the other nine are set to 0 explicitly.
  EXPECT_EQ(log.Matching("option"),
            (std::vector<std::string>{
                p + "pListarICMS=1", p + "pListarIPI=0", p + "pListarSubTribut=0",
                p + "pListarPISCOFINS=0", p + "pListarCompl=0", p + "pTotalEstado=0",
                p + "pTotalCFOP=1", p + "pListarDadosPessoa=0", p + "pEntrada=1", p + "pSaida=1",
                p + "pEntradaRet=0", p + "pSaidaRet=0", p + "pListarISS=0"}));
  for (int i = 0; i < fisco->Params().Count(); ++i)
    EXPECT_EQ(fisco->Params().Item(i).Origem(), TkParamOrigem::poTexto);
}

// A change of pImprimirTermos sets three fields: the two signatures follow the terms, and
// pCodigoCont needs both terms and pAssinCont at "1". A change of pAssinCont touches pCodigoCont
// alone and ignores the terms, hence true with terms "0". Parameter names match in any case, but
// values are compared untrimmed, so " 1" and "1 " count as off.
TEST_F(Parametros, ParameterFormEnablesTheSignatureFields) {
  struct Caso {
    const char* mudou;
    const char* termos;     // text of the terms control
    const char* assinCont;  // text of the accountant-signature control
    std::vector<std::string> esperado;
  };
  // Builds the expected log line: E("pCodigoCont", false) gives
  // "EdEnabledField(pCodigoCont,false)".
  const auto E = [](const char* campo, bool on) {
    return std::string("EdEnabledField(") + campo + "," + (on ? "true" : "false") + ")";
  };
  const Caso kCasos[] = {
      {"pImprimirTermos",
       "1",
       "1",
       {E("pAssinCont", true), E("pAssinSocio", true), E("pCodigoCont", true)}},
      {"pImprimirTermos",
       "1",
       "0",
       {E("pAssinCont", true), E("pAssinSocio", true), E("pCodigoCont", false)}},
      {"pImprimirTermos",
       "0",
       "1",
       {E("pAssinCont", false), E("pAssinSocio", false), E("pCodigoCont", false)}},
      {"pImprimirTermos",
       " 1",
       "1",
       {E("pAssinCont", false), E("pAssinSocio", false), E("pCodigoCont", false)}},
      {"PIMPRIMIRTERMOS",
       "1",
       "1",
       {E("pAssinCont", true), E("pAssinSocio", true), E("pCodigoCont", true)}},
      {"pAssinCont", "0", "1", {E("pCodigoCont", true)}},
      {"PASSINCONT", "1", "0", {E("pCodigoCont", false)}},
      {"pAssinCont", "1", "1 ", {E("pCodigoCont", false)}},
      {"pAssinSocio", "1", "1", {}},
      {"pDataInicial", "1", "1", {}},
  };
  auto livro = Livro();
  TkpqPowerParam& form = report.GetParams();
  for (const auto& c : kCasos) {
    SCOPED_TRACE(std::string(c.mudou) + " termos=\"" + c.termos + "\" assinCont=\"" + c.assinCont +
                 "\"");
    form.EdFindFieldControl("pImprimirTermos")->SetAsString(c.termos);
    form.EdFindFieldControl("pAssinCont")->SetAsString(c.assinCont);
    // Cleared after the controls are filled, so the log holds what DoParamChange itself causes.
    log.Clear();
    TkpqParamItem item(c.mudou);
    livro->DoParamChange(nullptr, &item);
    EXPECT_EQ(log.Matching("EdEnabledField"), c.esperado);
  }
}

TEST_F(Parametros, ParamEnterAndExitChangeNothing) {
  auto livro = Livro();
  TkpqPowerParam& form = report.GetParams();
  // Terms off with the signature field enabled is a state that DoParamChange would correct, so an
  // enter or exit handler that applied the same rule would show up here.
  form.EdFindFieldControl("pImprimirTermos")->SetAsString("0");
  form.EdEnabledField("pAssinCont", true);
  log.Clear();
  for (const char* nome : {"pImprimirTermos", "pAssinCont"}) {
    TkpqParamItem item(nome);
    livro->DoParamEnter(nullptr, &item);
    livro->DoParamExit(nullptr, &item);
  }
  EXPECT_TRUE(log.calls.empty());
  EXPECT_TRUE(form.EdFindFieldControl("pAssinCont")->Enabled());
}

}  // namespace
