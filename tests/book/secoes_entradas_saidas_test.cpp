// Entries and outputs by CFOP on the recording host: where lines and totals close, which totals
// print, wrapping and keep-together, the separate and joint blocks, and a bad CFOP code.
#include <optional>

#include "tests/book/secoes_fixture.h"

namespace {

// The searched codes are kept in a small table set up before each test, and Linhas and Paginas
// turn the host's recorded prints into short strings, so a test compares a whole run at once,
// order included.
class SecaoEntradasSaidas : public SecoesTest {
 protected:
  // Descriptions are keyed by four characters, while detail rows may carry longer codes: 21021 and
  // 21022 both print the text of 2102. Codes 1103 and 1999 have to stay out of this list, because
  // the test of missing codes needs their search to fail.
  SecaoEntradasSaidas() {
    Descricao("1102", "Compra para industrialização");
    Descricao("1202", "Devolução de venda");
    Descricao("2102", "Compra de outro estado");
    Descricao("4102", "Código sem grupo");
    Descricao("5102", "Venda de produção");
    Descricao("5202", "Devolução de compra");
    Descricao("6102", "Venda para outro estado");
  }
  // Code, description, account and accounting value of every section-9 print.
  std::vector<std::string> Linhas() const {
    // An empty parameter leaves two bars side by side, so a total line, which has no account,
    // reads "***|Total No Estado||350,00".
    return Impressos(9, {"pCodigoCFOP", "pDescrCFOP", "pContaCtb", "pValorContabil"});
  }
  // Every printed section as "page:section", base-class prints marked with a 'b'.
  std::vector<std::string> Paginas() const {
    std::vector<std::string> out;
    for (const PrintedSection& p : report.printed) {
      // "2:b21" is section 21 printed on page 2 through the base class; "2:21" is the same section
      // through the book's own RepPrintSection. The page header shows as section 1, which is how a
      // new page is noticed.
      out.push_back(std::to_string(p.page) + ":" + (p.viaBase ? "b" : "") +
                    std::to_string(p.section));
    }
    return out;
  }
};

// TemValor asks whether the sum is above zero, not whether some field is filled: {5, 0, 0, -7, 0}
// sums to -2 and {10, -4, -6, 0, 0} to 0, and both give false.
TEST(TotaisTRec, TemValorSumsTheFiveFieldsLeftToRight) {
  struct Caso {
    const char* nome;
    TRecTotal total;
    bool esperado;
  } kCasos[] = {
      {"zerado", {}, false},
      {"positivo", {0, 0, 0, 0, 0.01}, true},
      {"negativo", {-1, 0, 0, 0, 0}, false},
      {"soma zero", {10, -4, -6, 0, 0}, false},
      {"soma negativa com campo positivo", {5, 0, 0, -7, 0}, false},
      // 1e16 + 1 rounds back to 1e16, so the sum in field order is 0 (another order gives 1).
      {"ordem dos campos", {1e16, 1, -1e16, 0, 0}, false},
  };
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(TemValor(c.total), c.esperado);
  }
}

TEST(TotaisTRec, SomarEZerar) {
  TRecTotal t{1, 2, 3, 4, 5};
  // Each field is added on its own and may go down: ValorImposto ends at 3 - 3 = 0 while its
  // neighbours keep their values.
  SomarTotal(t, TRecTotal{0.5, 0.25, -3, 1, 0});
  EXPECT_DOUBLE_EQ(t.ValorContabil, 1.5);
  EXPECT_DOUBLE_EQ(t.BaseCalculo, 2.25);
  EXPECT_DOUBLE_EQ(t.ValorImposto, 0);
  EXPECT_DOUBLE_EQ(t.Isentas, 5);
  EXPECT_DOUBLE_EQ(t.Outras, 5);
  ZerarTotal(t);
  EXPECT_FALSE(TemValor(t));
  // TemValor is also false for a negative sum, so the line above would not notice one left behind;
  // this one requires exactly zero.
  EXPECT_EQ(t.ValorContabil + t.BaseCalculo + t.ValorImposto + t.Isentas + t.Outras, 0.0);
}

// The first four characters of the next row are compared with the whole current code. Rows of 1102
// therefore merge into one line, while "2102" taken from 21022 can't equal 21021, so a
// five-character code closes after its own row. The merged line shows the account of its last row,
// 1.3.
TEST_F(SecaoEntradasSaidas, LinesCloseWhenTheNextFourCharactersDifferFromTheWholeCode) {
  // A row is origin, code, the five amounts in the order of TRecTotal, and account. Origin A is an
  // entry and B an output; the 999 of the B row must not reach any line or total below.
  Detalhe({{"A", "1102", 100, 1.004, 18, 1, 2, "1.1"},
           {"A", "1102", 100, 1.004, 18, 1, 2, "1.2"},
           {"A", "1102", 100, 1.004, 18, 1, 2, "1.3"},
           {"A", "1202", 50, 0, 0, 0, 0, "2.1"},
           {"A", "21021", 10, 0, 0, 0, 0, ""},
           {"A", "21022", 20, 0, 0, 0, 0, ""},
           {"B", "5102", 999, 0, 0, 0, 0, ""}});
  livro->ImprimirEntradas();

  EXPECT_EQ(Linhas(), (std::vector<std::string>{
                          "1102|Compra para industrialização|1.3|300,00",
                          "1202|Devolução de venda|2.1|50,00",
                          "***|Total No Estado||350,00",
                          "21021|Compra de outro estado||10,00",
                          "21022|Compra de outro estado||20,00",
                          "***|Total Outro Estado||30,00",
                          "***|Total Geral Entradas||380,00",
                      }));
  // The three rows are summed at full precision and rounded once, for print.
  EXPECT_EQ(Impressos(9, {"pBaseCalculo", "pValorImposto", "pIsentas", "pOutras"})[0],
            "3,01|54,00|3,00|6,00");
  // The sum is 3.012 and prints as 3,01; rounding each row first would give 3,00. The field still
  // holds the unrounded sum after the block has printed.
  EXPECT_DOUBLE_EQ(livro->FTotalEstado.BaseCalculo, 3 * 1.004);
  EXPECT_TRUE(livro->FTemMovEntrada);
  // The origin filter stays on: only the entries are visible afterwards.
  EXPECT_TRUE(totalCFOP.Filtered());
  // Seven rows were loaded and the one of origin B is hidden. Code that reads the table after
  // ImprimirEntradas sees this filtered view unless it changes the filter.
  EXPECT_EQ(totalCFOP.RecordCount(), 6);
  EXPECT_EQ(log.Count("param pTipoOp=Crédito"), 1);
  EXPECT_EQ(log.Count("param pTipoImposto=Creditado"), 1);
}

// Digits 1 and 5 feed the same in-state total, whatever the row's origin. That total is not
// cleared when it prints: it shows 100 after 1102, then 100 + 1000 = 1.100 after 5102. The general
// total counts each row once, 100 + 10 + 1000 = 1.110, and is not the sum of the three group
// lines.
TEST_F(SecaoEntradasSaidas, GroupTotalsFollowTheFirstDigitAndADigitThatComesBackAddsUp) {
  Detalhe({{"A", "1102", 100, 0, 0, 0, 0, ""},
           {"A", "2102", 10, 0, 0, 0, 0, ""},
           {"A", "5102", 1000, 0, 0, 0, 0, ""}});
  livro->ImprimirEntradas();
  EXPECT_EQ(Linhas(), (std::vector<std::string>{
                          "1102|Compra para industrialização||100,00",
                          "***|Total No Estado||100,00",
                          "2102|Compra de outro estado||10,00",
                          "***|Total Outro Estado||10,00",
                          "5102|Venda de produção||1.000,00",
                          "***|Total No Estado||1.100,00",
                          "***|Total Geral Entradas||1.110,00",
                      }));
}

// A group's total prints whatever its sum, so the printed totals add up to the general one; the
// general total prints only when positive.
TEST_F(SecaoEntradasSaidas, GroupTotalsPrintWhenZeroOrNegativeTheGeneralOnlyWhenPositive) {
  // In the first case the general sum is 5 + 20 - 50 + 0 = -25, so its line is missing; in the
  // second it is 70 - 20 = 50 and prints. Code 4102 belongs to no group, so it adds to the general
  // sum without closing a group total. It is given last in the first case yet prints first, since
  // lines come out in code order.
  struct Caso {
    const char* nome;
    std::vector<LinhaDetalhe> linhas;
    std::vector<std::string> esperado;
  } kCasos[] = {
      {"grupos negativo e zero, geral negativo",
       {{"B", "5102", 20, 0, 0, 0, 0, ""},
        {"B", "5202", -50, 0, 0, 0, 0, ""},
        {"B", "6102", 0, 0, 0, 0, 0, ""},
        {"B", "4102", 5, 0, 0, 0, 0, ""}},
       {"4102|Código sem grupo||5,00", "5102|Venda de produção||20,00",
        "5202|Devolução de compra||-50,00", "***|Total No Estado||-30,00",
        "6102|Venda para outro estado||0,00", "***|Total Outro Estado||0,00"}},
      {"dígito sem grupo conta só no geral",
       {{"B", "4102", 70, 0, 0, 0, 0, ""}, {"B", "5102", -20, 0, 0, 0, 0, ""}},
       {"4102|Código sem grupo||70,00", "5102|Venda de produção||-20,00",
        "***|Total No Estado||-20,00", "***|Total Geral Saídas||50,00"}},
  };
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.nome);
    // Detalhe adds to the rows already in the table, so without this the second case would also
    // total the first one's rows.
    totalCFOP.EmptyDataSet();
    report.printed.clear();
    Detalhe(c.linhas);
    livro->ImprimirSaidas();
    EXPECT_EQ(Linhas(), c.esperado);
  }
}

// Calling WrapText and printing several lines are separate matters. The 37-character text is sent
// to be wrapped yet still takes one line, while the text with a line break takes two without any
// wrapping call.
TEST_F(SecaoEntradasSaidas, DescriptionsWrapFrom37CharactersCountedAsCodePoints) {
  struct Caso {
    const char* nome;
    std::string descricao;
    bool quebra;
    int linhas;
  } kCasos[] = {
      {"36 caracteres", std::string(36, 'a'), false, 1},
      {"36 caracteres acentuados", "Devolução de compra p/ industrializa", false, 1},
      {"37 caracteres", std::string(18, 'b') + " " + std::string(18, 'c'), true, 1},
      {"quebra de linha", "Primeira linha\nSegunda linha", false, 2},
      // Without a description the line still prints, with its code and amounts.
      {"vazia", "", false, 1},
  };
  // The accented text has 36 characters but 38 bytes in UTF-8, so a length taken in bytes would
  // pass the limit and wrap it. This check keeps the sample at that edge if someone edits it.
  ASSERT_EQ(Utf8Length(kCasos[1].descricao), 36);
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.nome);
    log.calls.clear();
    report.printed.clear();
    livro->ImprimirLinha("1102", c.descricao, TRecTotal{1, 2, 3, 4, 5}, 9, "c", {});
    EXPECT_EQ(log.Count("WrapText(pDescrCFOP)"), c.quebra ? 1 : 0);
    EXPECT_EQ(static_cast<int>(Impressos(9, {"pDescrCFOP"}).size()), c.linhas);
    if (c.linhas > 0) {
      // The question put to the engine names the final number of lines, so the text must be split
      // before room is asked for: 9x2 for the text with a line break, 9x1 for the others.
      EXPECT_EQ(log.Count("CanPrintSection(9x" + std::to_string(c.linhas) + ")=true"), 1);
    }
  }
}

// The first line carries code and account, the last one the five amounts, and the columns in
// between stay blank. A zero amount still prints as 0,00 on the last line, so a blank amount means
// that the block goes on below.
TEST_F(SecaoEntradasSaidas, AWrappedLineCarriesCodeFirstAndAmountsLast) {
  const std::string descricao =
      "Compra para industrialização em que a mercadoria foi ou será remetida pelo fornecedor ao "
      "industrializador";
  livro->ImprimirLinha("1122", descricao, TRecTotal{1234.5, 1000, 180, 0, -3.456}, 9, "1.1.2", {});
  const auto linhas = Impressos(9, {"pCodigoCFOP", "pContaCtb", "pDescrCFOP", "pValorContabil",
                                    "pBaseCalculo", "pValorImposto", "pIsentas", "pOutras"});
  ASSERT_EQ(linhas.size(), 3u);
  EXPECT_EQ(linhas[0], "1122|1.1.2|" + lista[0] + "|||||");
  EXPECT_EQ(linhas[1], "||" + lista[1] + "|||||");
  EXPECT_EQ(linhas[2], "||" + lista[2] + "|1.234,50|1.000,00|180,00|0,00|-3,46");
  // One question for the whole block, before its first line.
  EXPECT_LT(log.IndexOf("CanPrintSection(9x3)=true"), log.IndexOf("RepPrintSection(9)"));
  EXPECT_EQ(log.Matching("CanPrintSection(9x").size(), 1u);
  // The parameters outlive the print, so they are blanked once the block is out; a value left
  // behind would show up in a later print of the section that did not set it.
  for (const char* p : {"pContaCtb", "pCodigoCFOP", "pDescrCFOP", "pValorContabil", "pBaseCalculo",
                        "pValorImposto", "pIsentas", "pOutras"}) {
    EXPECT_EQ(livro->RepParam(p), "") << p;
  }
}

TEST_F(SecaoEntradasSaidas, ABlockThatDoesNotFitStartsANewPageUnlessOneIsPending) {
  const std::string descricao(100, 'x');
  // Only the question about section 9 alone is forced to false; nullopt leaves the others to the
  // recording host's own count of the page.
  report.CanPrintOverride = [](const std::vector<TkSecaoVezes>& l) -> std::optional<bool> {
    if (l.size() == 1 && l[0].Secao == 9) return false;
    return std::nullopt;
  };
  report.RepPrintSection(11);  // a page is open
  livro->ImprimirLinha("1102", descricao, {}, 9, "", {});
  EXPECT_EQ(log.Count("SetCSLIsPageEnd(true)"), 1);
  EXPECT_LT(log.IndexOf("SetCSLIsPageEnd(true)"), log.IndexOf("RepPrintSection(9)"));
  for (const PrintedSection& p : report.printed) {
    if (p.section == 9) {
      EXPECT_EQ(p.page, 2);
    }
  }

  // A page end already pending is not requested again.
  report.SetCSLIsPageEnd(true);
  // The test's own request for a page end was just logged, and it has to be dropped before
  // requests made by ImprimirLinha are counted.
  log.calls.clear();
  livro->ImprimirLinha("1102", descricao, {}, 9, "", {});
  EXPECT_EQ(log.Count("SetCSLIsPageEnd(true)"), 0);
}

TEST_F(SecaoEntradasSaidas, WithoutRoomAtThePageFootTheWholeLineGoesToTheNextPage) {
  report.CanPrintOverride = [&](const std::vector<TkSecaoVezes>& l) -> std::optional<bool> {
    // This is the second question, asked after the block itself was found to fit: is there still
    // room at the foot for section 10 twice? Refusing just this one separates it from the block's
    // own check.
    if (l.size() == 1 && l[0].Secao == 10 && l[0].Vezes == 2) return false;
    return std::nullopt;
  };
  report.RepPrintSection(11);  // a page is open
  livro->ImprimirLinha("1102", std::string(100, 'x'), {}, 9, "", {});
  // The order matters: section 21 closes the table before the page end is requested, so the rule
  // stays on page 1 under the lines it closes. All three lines then follow on page 2, with no line
  // printed in between.
  EXPECT_EQ(Chamadas({"CanPrintSection", "RepPrintSection(", "SetCSLIsPageEnd"}),
            (std::vector<std::string>{"RepPrintSection(11)", "CanPrintSection(9x3)=true",
                                      "CanPrintSection(10x2)=false", "RepPrintSection(21)",
                                      "SetCSLIsPageEnd(true)", "RepPrintSection(9)",
                                      "RepPrintSection(9)", "RepPrintSection(9)"}));
  EXPECT_EQ(Paginas(),
            (std::vector<std::string>{"1:1", "1:11", "1:21", "2:1", "2:9", "2:9", "2:9"}));
}

// The room kept at the page foot must not split a line whose block the engine found room for.
TEST_F(SecaoEntradasSaidas, ALineThatFitsIsNotSplitByTheRoomKeptAtThePageFoot) {
  report.PageCapacity = 10;
  report.SectionHeight = {{10, 2}};
  for (int i = 0; i < 5; ++i) report.RepPrintSection(11);  // 6 of 10 units used
  livro->ImprimirLinha("1102", std::string(100, 'x'), {}, 9, "", {});
  EXPECT_EQ(Paginas(), (std::vector<std::string>{"1:1", "1:11", "1:11", "1:11", "1:11", "1:11",
                                                 "1:9", "1:9", "1:9"}));
}

TEST_F(SecaoEntradasSaidas, PrintModelOneSetsBoldOnTotalsAndRegularOnCodeLines) {
  Detalhe({{"A", "1102", 100, 0, 0, 0, 0, ""}, {"A", "2102", 10, 0, 0, 0, 0, ""}});
  for (int modelo : {1, 0}) {
    SCOPED_TRACE(modelo);
    report.printed.clear();
    // Italic is set beforehand so that an untouched style can be told from a regular one. In the
    // results 2 is italic, 1 bold and 0 regular; model 1 replaces the style, since bold added to
    // italic would give 3. Setting it again on each turn removes the bold that model 1 left on the
    // labels.
    report.LabelByName("pDescrCFOP")->SetFontStyle({TFontStyle::fsItalic});
    report.LabelByName("pOutras")->SetFontStyle({TFontStyle::fsItalic});
    livro->FModeloImpressao = modelo;
    livro->ImprimirEntradas();
    std::vector<std::string> estilos;
    for (const PrintedSection& p : report.printed) {
      if (p.section != 9) continue;
      estilos.push_back(p.Param("pCodigoCFOP") + ":" +
                        std::to_string(p.labels.at("PDESCRCFOP").FontStyle().Bits) +
                        std::to_string(p.labels.at("POUTRAS").FontStyle().Bits));
    }
    if (modelo == 1) {
      EXPECT_EQ(estilos,
                (std::vector<std::string>{"1102:00", "***:11", "2102:00", "***:11", "***:11"}));
    } else {
      EXPECT_EQ(estilos,
                (std::vector<std::string>{"1102:22", "***:22", "2102:22", "***:22", "***:22"}));
    }
  }
}

TEST_F(SecaoEntradasSaidas, SeparateBlocksEachHaveTheirTitleAndClosingAndOutputsANewPage) {
  livro->FImpMovimento = 1;
  Detalhe({{"A", "1102", 100, 0, 0, 0, 0, ""}, {"B", "5102", 200, 0, 0, 0, 0, ""}});
  livro->ImprimirEntradas();
  livro->ImprimirSaidas();
  EXPECT_EQ(Paginas(), (std::vector<std::string>{"1:1", "1:9", "1:9", "1:9", "1:b21", "2:1", "2:9",
                                                 "2:9", "2:9", "2:b21"}));
  EXPECT_EQ(report.printed[1].Param("pTipoMovimento"), "E N T R A D A S");
  // Index 5 is the header of page 2, so 6 is the first line of the outputs. The parameters are
  // read from the recorded print, which shows that the title had changed before that line went
  // out.
  EXPECT_EQ(report.printed[6].Param("pTipoMovimento"), "S A Í D A S");
  EXPECT_EQ(report.printed[6].Param("pTipoOp"), "Débito");
  EXPECT_EQ(report.printed[6].Param("pTipoImposto"), "Debitado");
  // With type 1, DoAfterSection prints sections 8 and 14 after each page header, so a table
  // running on to another page gets its headings again.
  EXPECT_EQ(livro->FTipoCabecalho, 1);
  // Separate outputs start on a new page, so there is no need to ask whether their headings fit
  // under the entries.
  EXPECT_EQ(log.Matching("CanPrintSection(8").size(), 0u);
}

// A table without rows prints nothing that would open a page: no headings, no closing rule.
TEST_F(SecaoEntradasSaidas, AnOriginWithoutRowsPrintsNoPageOfHeadings) {
  struct Caso {
    int modo;
    std::vector<std::string> esperado;
  } kCasos[] = {
      {1,
       {"param pTipoMovimento=E N T R A D A S", "param pTipoMovimento=S A Í D A S",
        "SetCSLIsPageEnd(true)"}},
      {2, {}},
  };
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.modo);
    log.calls.clear();
    livro->FImpMovimento = c.modo;
    livro->ImprimirEntradas();
    livro->ImprimirSaidas();
    EXPECT_FALSE(livro->FTemMovEntrada);
    EXPECT_FALSE(livro->FTemMovSaida);
    // In separate mode both titles are set and the outputs still request their page end, but no
    // section is printed; in joint mode not even those calls are made.
    EXPECT_EQ(Chamadas({"param pTipoMovimento", "SetCSLIsPageEnd", "base.RepPrintSection",
                        "RepPrintSection", "CanPrintSection"}),
              c.esperado);
  }
}

// The joint block: the entries' table is closed before the outputs' title and headings (or the
// page end when they do not fit), and the block ends closed under whichever table printed last.
TEST_F(SecaoEntradasSaidas, TheJointBlockRepeatsTitleAndHeadingsOnlyWhenTheyFitAfterEntries) {
  struct Caso {
    const char* nome;
    bool entradas;
    bool saidas;
    bool cabe;
    bool pendente;  // a page end is already pending when the outputs start
    std::vector<std::string> esperado;
    // Closing rules printed during ImprimirSaidas alone: two when it closes the entries' table and
    // then its own, one when there is just one table to close or when a page end was already
    // pending at the start.
    int fechos;
  } kCasos[] = {
      {"entradas e saídas, cabe",
       true,
       true,
       true,
       false,
       {"CanPrintSection(21x1,8x1,14x1,9x1)=true", "RepPrintSection(21)", "base.RepPrintSection(8)",
        "base.RepPrintSection(14)"},
       2},
      {"entradas e saídas, não cabe",
       true,
       true,
       false,
       false,
       {"CanPrintSection(21x1,8x1,14x1,9x1)=false", "RepPrintSection(21)", "SetCSLIsPageEnd(true)"},
       2},
      {"só saídas, cabe", false, true, true, false, {"CanPrintSection(21x1,8x1,14x1,9x1)=true"}, 1},
      {"só saídas, não cabe",
       false,
       true,
       false,
       false,
       {"CanPrintSection(21x1,8x1,14x1,9x1)=false", "SetCSLIsPageEnd(true)"},
       1},
      {"só entradas", true, false, true, false, {}, 1},
      // The pending page's header brings title and headings; printing them here would double them.
      {"não cabe, quebra pendente",
       true,
       true,
       false,
       true,
       {"CanPrintSection(21x1,8x1,14x1,9x1)=false"},
       1},
      {"cabe, quebra pendente",
       true,
       true,
       true,
       true,
       {"CanPrintSection(21x1,8x1,14x1,9x1)=true"},
       1},
  };
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.nome);
    totalCFOP.EmptyDataSet();
    if (c.entradas) Detalhe({{"A", "1102", 100, 0, 0, 0, 0, ""}});
    if (c.saidas) Detalhe({{"B", "5102", 100, 0, 0, 0, 0, ""}});
    livro->FImpMovimento = 2;
    // Just the joint question is answered by the case: closing rule, title, headings and one line,
    // asked together so that headings are not left at the foot without a line. Every other
    // question goes to the host.
    report.CanPrintOverride = [&](const std::vector<TkSecaoVezes>& l) -> std::optional<bool> {
      if (l.size() == 4 && l[1].Secao == 8) return c.cabe;
      return std::nullopt;
    };
    livro->ImprimirEntradas();
    // This must come after the entries, so that they print as usual, and before the log is
    // cleared, so that the request is not taken for one made by ImprimirSaidas.
    if (c.pendente) report.SetCSLIsPageEnd(true);
    log.calls.clear();
    livro->ImprimirSaidas();
    std::vector<std::string> antesDasLinhas;
    for (const std::string& s :
         Chamadas({"CanPrintSection(21x1,8", "SetCSLIsPageEnd", "RepPrintSection(21)",
                   "base.RepPrintSection(8)", "base.RepPrintSection(14)", "RepPrintSection(9)"})) {
      // What counts is what happens before the first output line; later calls, such as the rule
      // that ends the block, are left to the count of closings.
      if (s == "RepPrintSection(9)") break;
      antesDasLinhas.push_back(s);
    }
    // With no outputs there is no section-9 print to stop the loop, so it ran on and collected the
    // final rule as well.
    if (!c.saidas) antesDasLinhas.pop_back();  // the block's own closing rule
    EXPECT_EQ(antesDasLinhas, c.esperado);
    EXPECT_EQ(log.Count("RepPrintSection(21)") + log.Count("base.RepPrintSection(21)"), c.fechos);
  }
}

TEST_F(SecaoEntradasSaidas, ACodeThatDoesNotStartWithADigitEndsThePrintWithAReadableError) {
  // The error message quotes the period, so both dates must be set before printing.
  livro->FPeriodoInicial = EncodeDate(2024, 1, 1);
  livro->FPeriodoFinal = EncodeDate(2024, 1, 31);
  struct Caso {
    const char* codigo;
    bool saidas;
    const char* mensagem;
  } kCasos[] = {
      {"X102", false,
       "Código CFOP inválido nas entradas do período 01/01/2024 a 31/01/2024: 'X102'. O código "
       "CFOP deve começar por um dígito."},
      {"", true,
       "Código CFOP inválido nas saídas do período 01/01/2024 a 31/01/2024: ''. O código CFOP "
       "deve começar por um dígito."},
      {"-102", false,
       "Código CFOP inválido nas entradas do período 01/01/2024 a 31/01/2024: '-102'. O código "
       "CFOP deve começar por um dígito."},
  };
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.codigo);
    totalCFOP.EmptyDataSet();
    // A valid row goes with the bad one, so the code is checked for each row rather than once: the
    // empty code sorts before 1102 and X102 after it. "-102" would pass as a number, but its first
    // character is a sign and not a digit.
    Detalhe({{c.saidas ? "B" : "A", "1102", 1, 0, 0, 0, 0, ""},
             {c.saidas ? "B" : "A", c.codigo, 1, 0, 0, 0, 0, ""}});
    try {
      c.saidas ? livro->ImprimirSaidas() : livro->ImprimirEntradas();
      // Without this, a run that raised nothing would skip the catch and pass.
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.mensagem);
    }
  }
}

}  // namespace

// A code missing from the CFOP table prints with an empty description (never the text of the row
// the failed search left the table on) and is reported once per code and period, in the drawing
// pass only.
TEST_F(SecaoEntradasSaidas, CodigoForaDaTabelaSaiSemDescricaoEAvisaUmaVezPorCodigo) {
  livro->FPeriodoInicial = EncodeDate(2026, 1, 1);
  livro->FPeriodoFinal = EncodeDate(2026, 1, 31);
  // 11031 and 11032 are both looked up as 1103, so they print two lines but give one warning. The
  // valid codes around the missing ones show that a failed search neither borrows a description
  // nor spoils the next search.
  Detalhe({{"A", "1102", 100, 0, 0, 0, 0, ""},
           {"A", "11031", 10, 0, 0, 0, 0, ""},
           {"A", "11032", 20, 0, 0, 0, 0, ""},
           {"A", "1999", 5, 0, 0, 0, 0, ""},
           {"A", "1202", 50, 0, 0, 0, 0, ""}});
  // The counting pass runs first on the same book. It must not mark a code as already reported, or
  // the drawing pass would stay silent and the warning would be lost.
  for (bool desenho : {false, true}) {
    SCOPED_TRACE(desenho ? "passagem de desenho" : "passagem de contagem");
    report.DrawNormal = desenho;
    report.printed.clear();
    report.messages.clear();
    livro->ImprimirEntradas();
    // Both passes have to print the same lines, since the first one counts the pages of the
    // second. Missing codes still add to the totals: 100 + 10 + 20 + 50 + 5 = 185.
    EXPECT_EQ(Linhas(), (std::vector<std::string>{
                            "1102|Compra para industrialização||100,00",
                            "11031|||10,00",
                            "11032|||20,00",
                            "1202|Devolução de venda||50,00",
                            "1999|||5,00",
                            "***|Total No Estado||185,00",
                            "***|Total Geral Entradas||185,00",
                        }));
    const std::vector<std::pair<int, std::string>> esperadas{
        {1,
         "Empresa  / Estab  : CFOP 1103 não consta da tabela de CFOP; impresso sem descrição "
         "(período 01/01/2026 a 31/01/2026)"},
        {1,
         "Empresa  / Estab  : CFOP 1999 não consta da tabela de CFOP; impresso sem descrição "
         "(período 01/01/2026 a 31/01/2026)"}};
    EXPECT_EQ(report.messages, desenho ? esperadas : decltype(esperadas){});
  }
}

// Movement separate: a table without rows still closes (its title and headings come with the
// page), unless the period has no movement at all, which its own pages tell.
TEST_F(SecaoEntradasSaidas, EmptyTableClosesUnlessThePeriodHasNoMovement) {
  // ImprimirEntradas alone runs, and it finds no entries in either case. To tell them apart it has
  // to know whether the period has output rows, which its own origin filter hides.
  struct Caso {
    const char* nome;
    std::vector<LinhaDetalhe> linhas;
    std::vector<int> secoes;
  } kCasos[] = {
      {"saídas sem entradas",
       {{"B", "5102", 10, 0, 0, 0, 0, ""}},
       {secao::kCabecalho, secao::kFecho}},
      {"período sem movimento", {}, {}},
  };
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.nome);
    totalCFOP.EmptyDataSet();
    report.printed.clear();
    Detalhe(c.linhas);
    livro->FImpMovimento = 1;
    livro->ImprimirEntradas();
    EXPECT_EQ(Secoes(), c.secoes);
    // The flag follows the rows and not the print: it stays false even when the header and closing
    // rule went out.
    EXPECT_FALSE(livro->FTemMovEntrada);
  }
}
