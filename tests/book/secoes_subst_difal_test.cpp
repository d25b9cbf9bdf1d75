// Tax substitution and DIFAL/FCP by state on the recording host: pages per state, titles of the
// book's own state and of the others, item numbering and wrapping, and the merged list's release.
#include <optional>
#include <utility>

#include "tests/book/secoes_fixture.h"

namespace {

// A provider module with a result dataset "cdsDados" and a "ListaUF" property.
class ProvedorUF : public TkDMPowerParam {
 public:
  // Rows are appended by position, so the field order here binds the tests: a substitution row is
  // {"RJ", "Retenção", 100.0}, while a DIFAL row carries TIPOREGISTRO between the state and the
  // text, as in {"SP", 0, "Débitos", 1.0}.
  ProvedorUF(RecordingLog& log, const std::string& nome, bool difal) : FLog(log) {
    SetName(nome);
    Params().Add("pDataInicial");
    Params().Add("pDataFinal");
    Dados = new TkClientDataSet(this);
    Dados->SetName("cdsDados");
    auto& d = Dados->FieldDefs();
    d.Add("UF", TFieldType::ftString, 2);
    if (difal) {
      d.Add("TIPOREGISTRO", TFieldType::ftInteger);
      d.Add("DESCR", TFieldType::ftString, 200);
    } else {
      d.Add("Descr", TFieldType::ftString, 200);
    }
    d.Add("Valor", TFieldType::ftFloat);
    Dados->CreateDataSet();
    Dados->SetIndexFieldNames("UF");
  }
  // Computes nothing: the tests fill Dados themselves, and the call only logs the module's name
  // and its two period parameters, which shows that the book set both dates before calling.
  void GerarDados() override {
    FLog.Add("GerarDados(" + Name() + "," + Params().GetValues("pDataInicial") + "," +
             Params().GetValues("pDataFinal") + ")");
  }
  // The name is compared without regard to case, and other names go to the base class. An object
  // in Propriedade takes the place of the real list, so a test can hand the book something that is
  // no string list.
  TObject* GetPropertyValue(std::string_view nome) override {
    if (SameText(nome, "ListaUF")) return Propriedade != nullptr ? Propriedade : &ListaUF;
    return TkDMPowerParam::GetPropertyValue(nome);
  }

  TkClientDataSet* Dados;
  TStringList ListaUF;
  TObject* Propriedade = nullptr;

 private:
  RecordingLog& FLog;
};

// A merged list that tells when it is released.
class ListaVigiada : public TStringList {
 public:
  // The flag belongs to the caller and must outlive the list. It is lowered here and raised in the
  // destructor, so it reads false while the list is alive.
  explicit ListaVigiada(bool& liberada) : FLiberada(liberada) { FLiberada = false; }
  ~ListaVigiada() override { FLiberada = true; }

 private:
  bool& FLiberada;
};

// Merges keeping the first list's order, then the second's new codes (or the other way round).
class ServicosUF : public RecordingServices {
 public:
  using RecordingServices::RecordingServices;
  // Builds a new list that the caller has to delete. The sources stay as they are, since the swap
  // only exchanges the local pointers. With {RJ, SP} and {SP, MG} the result is RJ, SP, MG; with
  // SegundaPrimeiro it is SP, MG, RJ. A code already present is dropped, so no state is visited
  // twice.
  TStringList* AgruparListasString(TStringList* a, TStringList* b, const std::string&) override {
    auto* lista = new ListaVigiada(Liberada);
    if (SegundaPrimeiro) std::swap(a, b);
    for (TStringList* l : {a, b}) {
      for (const std::string& uf : l->Lines()) {
        if (lista->IndexOf(uf) < 0) lista->Add(uf);
      }
    }
    return lista;
  }
  bool EhPeriodoNovaApuracaoDIFALFCP(TDateTime) override { return NovaApuracao; }

  bool NovaApuracao = true;
  bool Liberada = true;
  bool SegundaPrimeiro = false;  // the second list's codes come first
};

class SecaoSubstDifal : public SecoesTest {
 protected:
  SecaoSubstDifal() {
    periodo.FieldDefs().Add("DATAINICIAL", TFieldType::ftDate);
    periodo.FieldDefs().Add("DATAFINAL", TFieldType::ftDate);
    periodo.CreateDataSet();
    periodo.AppendRecord({EncodeDate(2024, 1, 1), EncodeDate(2024, 1, 31)});
    livro->FMapPeriodo = periodo.ObterMapa<TMapPeriodo>();
    livro->FDMSubstTrib.reset(&st);  // lent: the fixture's destructor releases them
    livro->FDMDifalFCP.reset(&difal);
    livro->FEstado = "RJ";
    // Gives the same answer to each query, whatever its text or values. Only RJ and SP have a name
    // here, so MG and EX are codes that the lookup does not find.
    servicosUF.Sql = [](const std::string&, const std::vector<TkVariant>&) {
      RecordingServices::SqlResult r;
      r.columns = {{"SIGLAESTADO", TFieldType::ftString, 2},
                   {"NOMEESTADO", TFieldType::ftString, 60}};
      r.rows = {{std::string("RJ"), std::string("Rio de Janeiro")},
                {std::string("SP"), std::string("São Paulo")}};
      return r;
    };
  }
  // The body runs before the members are destroyed, so servicosUF and its scope still exist when
  // the query is given back.
  ~SecaoSubstDifal() override {
    // curEstado came from the host's query; the clean-up would destroy it the same way.
    DestruirSQL(livro->curEstado);
  }

  // One string per printed section, in print order: page, colon, a "b" when viaBase is set, and
  // the section number. Section 10 adds its title, section 11 its text and amount, so "2:11 02 -
  // Devolução|-5,50" is the second item on page 2.
  std::vector<std::string> Tabelas() const {
    std::vector<std::string> out;
    for (const PrintedSection& p : report.printed) {
      std::string s =
          std::to_string(p.page) + ":" + (p.viaBase ? "b" : "") + std::to_string(p.section);
      if (p.section == 10) s += " " + p.Param("pTipoResumo");
      if (p.section == 11) s += " " + p.Param("pTexto") + "|" + p.Param("pValor");
      out.push_back(s);
    }
    return out;
  }

  // The order of these members matters: the scope holds the address of servicosUF and has to end
  // before it, and members are destroyed in reverse order of declaration.
  ServicosUF servicosUF{log};
  ServicosNoEscopo escopoUF{&servicosUF};
  TkClientDataSet periodo;
  ProvedorUF st{log, "TkTribDPGerarSubTribut", false};
  ProvedorUF difal{log, "TkTribDPGerarDIFALFCP", true};
};

TEST_F(SecaoSubstDifal, AnEmptyMergedListPrintsNothingButBothModulesRanForThePeriod) {
  livro->ImprimirSubstTribDifal();
  EXPECT_TRUE(report.printed.empty());
  EXPECT_EQ(log.Matching("GerarDados("),
            (std::vector<std::string>{"GerarDados(TkTribDPGerarSubTribut,01/01/2024,31/01/2024)",
                                      "GerarDados(TkTribDPGerarDIFALFCP,01/01/2024,31/01/2024)"}));
  EXPECT_EQ(log.Count("SetCSLIsPageEnd(true)"), 0);
  EXPECT_TRUE(servicosUF.Liberada);
}

// The merge gives RJ, SP, MG. RJ has substitution rows only, SP has rows in both datasets and MG
// in neither, which covers a page with one table, a page with two and a state without a table.
TEST_F(SecaoSubstDifal, EveryStateGetsItsOwnPageWithItsTables) {
  st.ListaUF.Add("RJ");
  st.ListaUF.Add("SP");
  difal.ListaUF.Add("SP");
  difal.ListaUF.Add("MG");
  st.Dados->AppendRecord({"RJ", "Retenção", 100.0});
  st.Dados->AppendRecord({"RJ", "Devolução", -5.5});
  st.Dados->AppendRecord({"SP", "Retenção SP", 7.0});
  difal.Dados->AppendRecord({"SP", 0, "Débitos", 1.0});
  // Kind 1 is left out without taking a number, so "Créditos" becomes 02 and not 03.
  difal.Dados->AppendRecord({"SP", 1, "Registro de controle", 99.0});
  difal.Dados->AppendRecord({"SP", 2, "Créditos", 2.0});
  // Opens page 1 with its header before the run, so RJ finds something to close: section 21 goes
  // on page 1 and RJ's title starts page 2.
  report.RepPrintSection(20);  // the payable's last line

  livro->ImprimirSubstTribDifal();

  EXPECT_EQ(Tabelas(),
            (std::vector<std::string>{
                "1:1", "1:20", "1:21", "2:1", "2:10 ICMS - SUBSTITUIÇÃO TRIBUTÁRIA NO ESTADO",
                "2:11 01 - Retenção|100,00", "2:11 02 - Devolução|-5,50", "2:21", "3:1",
                "3:10 ICMS - SUBSTITUIÇÃO TRIBUTÁRIA OUTROS ESTADOS  -  São Paulo",
                "3:11 01 - Retenção SP|7,00", "3:21",
                "3:10 ICMS - DIFAL/FCP OUTROS ESTADOS  -  São Paulo", "3:11 01 - Débitos|1,00",
                "3:11 02 - Créditos|2,00", "3:21",
                // MG has no rows: its page end only; a closed page gets no second rule
            }));
  EXPECT_EQ(log.Count("SetCSLIsPageEnd(true)"), 3);
  EXPECT_EQ(log.Count("param pTextoM=02 - Créditos"), 1);
  // SP's name is needed for two titles, yet the states are queried once, because the result is
  // kept in curEstado.
  EXPECT_EQ(log.Matching("ExecutarSQL(").size(), 1u);
  EXPECT_TRUE(servicosUF.Liberada);
  EXPECT_EQ(livro->cdsSubstTrib, st.Dados);
}

TEST_F(SecaoSubstDifal, AClosingLineThatDoesNotFitIsSkippedButTheStateStillGetsItsPage) {
  st.ListaUF.Add("SP");
  st.Dados->AppendRecord({"SP", "Retenção", 1.0});
  report.RepPrintSection(20);
  // Refuses only the question about a single closing line. nullopt leaves the rest to the
  // recorder's own answer, even a question that asks for 21 together with other sections.
  report.CanPrintOverride = [](const std::vector<TkSecaoVezes>& l) -> std::optional<bool> {
    if (l.size() == 1 && l[0].Secao == 21) return false;
    return std::nullopt;
  };
  livro->ImprimirSubstTribDifal();
  EXPECT_EQ(Tabelas(), (std::vector<std::string>{
                           "1:1", "1:20", "2:1",
                           "2:10 ICMS - SUBSTITUIÇÃO TRIBUTÁRIA OUTROS ESTADOS  -  São Paulo",
                           "2:11 01 - Retenção|1,00"}));
  // Asked twice: for page 1 before SP begins, and again after SP's table.
  EXPECT_EQ(log.Count("CanPrintSection(21)=false"), 2);
}

// A state without tables leaves its page end pending; the next state's closing line must not
// take a sheet of its own before that state's tables.
TEST_F(SecaoSubstDifal, AStateWithoutTablesSpendsNoSheetOnTheNextStatesClosingLine) {
  // A DIFAL/FCP state outside the new assessment, merged before a state with tax substitution.
  servicosUF.NovaApuracao = false;
  // Puts MG in front of SP. In the usual order SP would print first and meet no pending page end.
  servicosUF.SegundaPrimeiro = true;
  difal.ListaUF.Add("MG");
  difal.Dados->AppendRecord({"MG", 0, "Débitos", 1.0});
  st.ListaUF.Add("SP");
  st.Dados->AppendRecord({"SP", "Retenção SP", 7.0});
  report.RepPrintSection(20);  // the payable's last line

  livro->ImprimirSubstTribDifal();

  EXPECT_EQ(Tabelas(), (std::vector<std::string>{
                           "1:1", "1:20", "1:21", "2:1",
                           "2:10 ICMS - SUBSTITUIÇÃO TRIBUTÁRIA OUTROS ESTADOS  -  São Paulo",
                           "2:11 01 - Retenção SP|7,00", "2:21"}));
  EXPECT_EQ(log.Count("CanPrintSection(21)=true"), 2);
  // SP finds the page end set for MG still pending and uses it, so the two states together request
  // just one.
  EXPECT_EQ(log.Count("SetCSLIsPageEnd(true)"), 1);
}

// Kind 13 gives the substitution titles and 77 the DIFAL/FCP ones. EX is not among the states the
// query returns, so its title stops before the dash and the name instead of failing.
TEST_F(SecaoSubstDifal, TitlesTellTheBooksOwnStateFromOthersFoundAndNotFound) {
  struct Caso {
    const char* uf;
    int tipo;
    const char* titulo;
  } kCasos[] = {
      {"RJ", 13, "ICMS - SUBSTITUIÇÃO TRIBUTÁRIA NO ESTADO"},
      {"RJ", 77, "ICMS - DIFAL/FCP NO ESTADO"},
      {"SP", 13, "ICMS - SUBSTITUIÇÃO TRIBUTÁRIA OUTROS ESTADOS  -  São Paulo"},
      {"SP", 77, "ICMS - DIFAL/FCP OUTROS ESTADOS  -  São Paulo"},
      {"EX", 13, "ICMS - SUBSTITUIÇÃO TRIBUTÁRIA OUTROS ESTADOS"},
      {"EX", 77, "ICMS - DIFAL/FCP OUTROS ESTADOS"},
  };
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(std::string(c.uf) + " " + std::to_string(c.tipo));
    EXPECT_EQ(livro->TituloResumoUF(c.uf, c.tipo), c.titulo);
  }
  // The comparison with the book's state is exact.
  EXPECT_EQ(
      livro->TituloResumoUF("rj", 13).rfind("ICMS - SUBSTITUIÇÃO TRIBUTÁRIA OUTROS ESTADOS", 0),
      0u);
  // Seven titles, one query: RJ needs no name, the first SP title loads the states, and the later
  // titles use the loaded rows.
  EXPECT_EQ(log.Matching("ExecutarSQL(").size(), 1u);
  EXPECT_EQ(log.Matching("ExecutarSQL(")[0],
            "ExecutarSQL(select SIGLAESTADO ,NOMEESTADO from ESTADO where ESTADOBRASIL = '1' "
            "order by SIGLAESTADO )");
}

TEST_F(SecaoSubstDifal, TheOwnStatesTitleNeverOpensTheStatesTable) {
  livro->TituloResumoUF("RJ", 13);
  livro->TituloResumoUF("RJ", 77);
  EXPECT_EQ(log.Matching("ExecutarSQL(").size(), 0u);
  EXPECT_EQ(livro->curEstado, nullptr);
}

// With rows of kind 1 only, the table still prints its title and closing line, just without items.
// Kinds 0 and 3, added later, are numbered 01 and 02 as if the two control rows were not there.
TEST_F(SecaoSubstDifal, DifalRowsOfKindOneAreSkippedWithoutUsingANumber) {
  difal.ListaUF.Add("RJ");
  difal.Dados->AppendRecord({"RJ", 1, "Controle", 0.0});
  difal.Dados->AppendRecord({"RJ", 1, "Controle", 0.0});
  livro->ImprimirSubstTribDifal();
  // Nothing open above the first state: no page is spent on a lone closing line.
  EXPECT_EQ(Tabelas(),
            (std::vector<std::string>{"1:1", "1:10 ICMS - DIFAL/FCP NO ESTADO", "1:21"}));

  difal.Dados->AppendRecord({"RJ", 0, "Primeiro", 1.0});
  difal.Dados->AppendRecord({"RJ", 3, "Segundo", 2.0});
  report.printed.clear();
  livro->ImprimirDifalFCPUF("RJ");
  EXPECT_EQ(Impressos(11, {"pTexto"}), (std::vector<std::string>{"01 - Primeiro", "02 - Segundo"}));
}

// SP is in the list and has a row, so only the flag keeps its table from printing. The state is
// still visited and requests its page end.
TEST_F(SecaoSubstDifal, OutsideTheNewDifalAssessmentNoDifalTablePrints) {
  servicosUF.NovaApuracao = false;
  difal.ListaUF.Add("SP");
  difal.Dados->AppendRecord({"SP", 0, "Débitos", 1.0});
  livro->ImprimirSubstTribDifal();
  EXPECT_TRUE(Tabelas().empty());
  EXPECT_EQ(log.Count("SetCSLIsPageEnd(true)"), 1);
}

// Numbers are padded to two digits and grow past 99: 01, 10, 100. The MG row must neither add a
// 101st item to SP nor continue SP's count in its own table.
TEST_F(SecaoSubstDifal, ItemsAreNumberedFrom01InEveryTable) {
  for (int i = 1; i <= 100; ++i) st.Dados->AppendRecord({"SP", "d" + std::to_string(i), 1.0});
  st.Dados->AppendRecord({"MG", "outro", 1.0});
  livro->ImprimirSubstTribUF("SP");
  const auto textos = Impressos(11, {"pTexto"});
  ASSERT_EQ(textos.size(), 100u);
  EXPECT_EQ(textos[0], "01 - d1");
  EXPECT_EQ(textos[9], "10 - d10");
  EXPECT_EQ(textos[99], "100 - d100");
  report.printed.clear();
  livro->ImprimirSubstTribUF("MG");
  EXPECT_EQ(Impressos(11, {"pTexto"}), (std::vector<std::string>{"01 - outro"}));
}

// The first text breaks between words into three lines. The number and 12,50 stand on the first
// line only, and the next item is 02, so continuation lines are not counted as items.
TEST_F(SecaoSubstDifal, ALongItemWrapsWithItsAmountOnTheFirstLineOnly) {
  st.Dados->AppendRecord(
      {"RJ", "Valor total do ICMS retido por substituição tributária nas saídas para o estado",
       12.5});
  st.Dados->AppendRecord({"RJ", "Curto", 3.0});
  // An amount the summary left in the auxiliary column is not printed beside the first item.
  livro->RepParam("pAuxiliar", "9,00");
  livro->ImprimirSubstTribUF("RJ");
  EXPECT_EQ(Impressos(11, {"pTexto", "pValor", "pAuxiliar"}),
            (std::vector<std::string>{"01 - Valor total do ICMS retido por|12,50|",
                                      "substituição tributária nas saídas||", "para o estado||",
                                      "02 - Curto|3,00|"}));
  EXPECT_EQ(log.Count("param pTexto=01 - Valor total do ICMS retido por substituição tributária "
                      "nas saídas para o estado"),
            1);
}

// RJ has to be in a state list, otherwise no table is tried and nothing fails.
TEST_F(SecaoSubstDifal, TheMergedListIsReleasedWhenATableFails) {
  st.ListaUF.Add("RJ");
  delete st.Dados;  // a module without its result dataset
  try {
    livro->ImprimirSubstTribDifal();
    // Records the failure without leaving the test, so the check of the merged list below still
    // runs.
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Conjunto de dados não localizado: cdsDados do módulo TkTribDPGerarSubTribut");
  }
  EXPECT_TRUE(servicosUF.Liberada);
}

// The property comes back as a plain TObject, so its type has to be tested before it is used as a
// list. A dataset in its place raises EInvalidCast before anything prints.
TEST_F(SecaoSubstDifal, AListUFThatIsNoStringListFailsTheTypeTest) {
  TkClientDataSet outro;
  difal.Propriedade = &outro;
  EXPECT_THROW(livro->ImprimirSubstTribDifal(), EInvalidCast);
  EXPECT_TRUE(report.printed.empty());
}

}  // namespace

// A state's table and its obligation list that run onto new pages begin each of them with the
// list's title again, "(continuação)", after the page header; the lines keep their texts and
// their order, and the next state's page repeats nothing of the state before it.
TEST_F(SecaoSubstDifal, ListasQueCruzamAPaginaRepetemOTituloNaSeguinte) {
  TkTribORLivroApuracaoICMSRJ* l = livro.get();
  report.OnAfterSection.Set(l, [l](TObject* s, int n) { l->DoAfterSection(s, n); });
  // Five sections fill a page. Page 1 takes the header, the title, two items and the closing line,
  // so RJ's four items need two pages.
  report.PageCapacity = 5;
  for (const char* d : {"a", "b", "c", "d"}) st.Dados->AppendRecord({"RJ", d, 1.0});
  st.Dados->AppendRecord({"SP", "e", 1.0});
  auto* obrig = new TkClientDataSet(&st);
  obrig->SetName("cdsObrigacoes");
  auto& f = obrig->FieldDefs();
  f.Add("SIGLAESTADO", TFieldType::ftString, 2);
  f.Add("CODIGOOBRIGACAO", TFieldType::ftString, 10);
  f.Add("CODIGORECEITA", TFieldType::ftString, 60);
  f.Add("DATAVENCIMENTO", TFieldType::ftDate);
  f.Add("VALOR", TFieldType::ftFloat);
  obrig->CreateDataSet();
  for (const char* c : {"001", "002", "003", "004"})
    obrig->AppendRecord({"RJ", c, "", EncodeDate(2025, 2, 10), 1.0});
  st.ListaUF.Add("RJ");
  st.ListaUF.Add("SP");
  livro->ImprimirSubstTribDifal();

  std::vector<std::string> paginas;
  for (const PrintedSection& p : report.printed) {
    std::string s = std::to_string(p.page) + ":" + std::to_string(p.section);
    if (p.section == 10) s += " " + p.Param("pTipoResumo");
    // substr counts bytes: in UTF-8 "Obrigação 001" has 13 characters, but ç and ã take two bytes
    // each, which makes 15. Shorter texts such as "01 - a" come back whole.
    if (p.section == 11) s += " " + p.Param("pTexto").substr(0, 15);  // "Obrigação 001"
    paginas.push_back(s);
  }
  // The obligation title takes the fifth and last place on page 2, so page 3 repeats it with
  // "(continuação)" before any obligation has printed. SP's title on page 5 begins a new list and
  // carries no suffix.
  EXPECT_EQ(paginas, (std::vector<std::string>{
                         "1:1",
                         "1:10 ICMS - SUBSTITUIÇÃO TRIBUTÁRIA NO ESTADO",
                         "1:11 01 - a",
                         "1:11 02 - b",
                         "1:21",
                         "2:1",
                         "2:10 ICMS - SUBSTITUIÇÃO TRIBUTÁRIA NO ESTADO (continuação)",
                         "2:11 03 - c",
                         "2:11 04 - d",
                         "2:10 OBRIGAÇÕES A RECOLHER - ICMS ST - RJ",
                         "3:1",
                         "3:10 OBRIGAÇÕES A RECOLHER - ICMS ST - RJ (continuação)",
                         "3:11 Obrigação 001",
                         "3:11 Obrigação 002",
                         "3:11 Obrigação 003",
                         "4:1",
                         "4:10 OBRIGAÇÕES A RECOLHER - ICMS ST - RJ (continuação)",
                         "4:11 Obrigação 004",
                         "4:21",
                         "5:1",
                         "5:10 ICMS - SUBSTITUIÇÃO TRIBUTÁRIA OUTROS ESTADOS  -  São Paulo",
                         "5:11 01 - e",
                         "5:21"}));
  EXPECT_EQ(livro->FTipoCabecalho, 0);
}
