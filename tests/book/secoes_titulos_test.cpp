// The movement title and the no-movement pages on the recording host.
#include "tests/book/secoes_fixture.h"

namespace {

// The blanks between the letters are part of the text, since the tests compare it whole.
constexpr const char* kEntradas = "E N T R A D A S";
constexpr const char* kSaidas = "S A Í D A S";
constexpr const char* kConjunto = "E N T R A D A S / S A Í D A S";
constexpr const char* kAviso = "P E R Í O D O    S E M    M O V I M E N T O";

class SecaoTitulos : public SecoesTest {
 protected:
  // Titles of the section-8 prints with their page numbers.
  std::vector<std::string> Titulos(bool comPagina = true) const {
    std::vector<std::string> out;
    for (const PrintedSection& p : report.printed) {
      if (p.section != 8) continue;
      out.push_back((comPagina ? std::to_string(p.page) + ":" : "") + p.Param("pTipoMovimento"));
    }
    return out;
  }
  // The pointers lead into report.printed, in print order, and hold only until that list changes;
  // use them before the next print or clear.
  std::vector<const PrintedSection*> Textos(int pagina) const {
    std::vector<const PrintedSection*> out;
    for (const PrintedSection& p : report.printed) {
      if (p.section == 13 && p.page == pagina) out.push_back(&p);
    }
    return out;
  }
};

// Mode 1 gives entries and outputs a page each. The label settings and the 7 below differ from
// what the pages leave behind, so the later checks can tell a value the book has set from one it
// found.
TEST_F(SecaoTitulos, AnEmptyPeriodWithSeparateBlocksPrintsTwoNoMovementPages) {
  TkpqLabel* etiTexto = report.LabelByName("etiTexto");
  etiTexto->SetAlignment(TAlignment::taRightJustify);
  etiTexto->SetFontStyle({TFontStyle::fsBold});
  etiTexto->SetFontSize(10);
  livro->FImpMovimento = 1;
  livro->FTipoCabecalho = 7;

  livro->ImprimirTituloMovimento();

  EXPECT_EQ(Titulos(),
            (std::vector<std::string>{std::string("1:") + kEntradas, std::string("2:") + kSaidas}));
  for (int pagina : {1, 2}) {
    SCOPED_TRACE(pagina);
    const auto textos = Textos(pagina);
    // The empty line, 23 band lines, the notice and 24 more band lines make 49, with the notice at
    // index 24.
    ASSERT_EQ(textos.size(), 1u + 23u + 1u + 24u);
    EXPECT_EQ(textos[0]->Param("pTexto"), "");
    // The indent grows by three blanks a line, from 6 at i = 2 to 72 at i = 24.
    for (int i = 2; i <= 24; ++i) {
      EXPECT_EQ(textos[static_cast<size_t>(i - 1)]->Param("pTexto"),
                std::string(3 * i, ' ') + "**");
    }
    const PrintedSection& aviso = *textos[24];
    EXPECT_EQ(aviso.Param("pTexto"), kAviso);
    EXPECT_EQ(aviso.labels.at("ETITEXTO").Alignment(), TAlignment::taCenter);
    for (int i = 1; i <= 24; ++i) {
      const PrintedSection& p = *textos[static_cast<size_t>(24 + i)];
      // The lower band stands much further right: 3 * 59 = 177 blanks on its first line and 3 * 82
      // = 246 on its last.
      EXPECT_EQ(p.Param("pTexto"), std::string(3 * (i + 43 + 15), ' ') + "**");
      EXPECT_EQ(p.labels.at("ETITEXTO").Alignment(), TAlignment::taLeftJustify);
      EXPECT_EQ(p.labels.at("ETITEXTO").FontSize(), 8);
    }
    // The band before the notice keeps the label as the layout or the previous page left it.
    const TkpqLabel& antes = textos[1]->labels.at("ETITEXTO");
    // Page 1 shows the size 10 set at the top of the test; page 2 shows the 8 that page 1's lower
    // band left.
    EXPECT_EQ(antes.FontSize(), pagina == 1 ? 10 : 8);
    EXPECT_EQ(antes.Alignment(),
              pagina == 1 ? TAlignment::taRightJustify : TAlignment::taLeftJustify);
  }
  // Each page ends with its closing line and an unconditional page end.
  EXPECT_EQ(Chamadas({"SetCSLIsPageEnd", "RepPrintSection(21)", "RepPrintSection(8)"}),
            (std::vector<std::string>{"SetCSLIsPageEnd(true)", "RepPrintSection(8)",
                                      "RepPrintSection(21)", "SetCSLIsPageEnd(true)",
                                      "RepPrintSection(8)", "RepPrintSection(21)",
                                      "SetCSLIsPageEnd(true)"}));
  // The last page end stays pending, so whatever prints next starts on a new page.
  EXPECT_TRUE(report.CSLIsPageEnd());
  EXPECT_EQ(livro->FTipoCabecalho, 0);
  EXPECT_EQ(etiTexto->Alignment(), TAlignment::taLeftJustify);
  EXPECT_TRUE(etiTexto->FontStyle().Empty());
  EXPECT_EQ(etiTexto->FontSize(), 8);
  EXPECT_EQ(log.Count("param pTipoMovimento=E N T R A D A S / S A Í D A S"), 0);
}

// Mode 2 sets the joint title by itself and the no-movement page sets it once more, hence 2 for
// the empty period and 1 with rows. Mode 3 sets it only for that page, hence 1 and 0. A period
// with rows prints no such page in any of the three modes.
TEST_F(SecaoTitulos, TheJointTitleFollowsTheModeAndThePeriodsRows) {
  struct Caso {
    const char* nome;
    int modo;
    bool linhas;
    std::vector<std::string> titulos;  // no-movement pages
    int parametros;                    // times the joint title is set
  } kCasos[] = {
      {"vazio, modo 2", 2, false, {kConjunto}, 2}, {"vazio, modo 3", 3, false, {kConjunto}, 1},
      {"com linhas, modo 2", 2, true, {}, 1},      {"com linhas, modo 1", 1, true, {}, 0},
      {"com linhas, modo 3", 3, true, {}, 0},
  };
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.nome);
    log.calls.clear();
    report.printed.clear();
    totalCFOP.EmptyDataSet();
    if (c.linhas) Detalhe({{"A", "1102", 1, 0, 0, 0, 0, ""}});
    livro->FImpMovimento = c.modo;
    livro->ImprimirTituloMovimento();
    EXPECT_EQ(Titulos(false), c.titulos);
    EXPECT_EQ(log.Count(std::string("param pTipoMovimento=") + kConjunto), c.parametros);
    if (c.linhas) {
      EXPECT_TRUE(report.printed.empty());
    }
  }
}

// The filter hides the only row, whose origin is A. Counting just the filtered rows would find an
// empty period and print no-movement pages.
TEST_F(SecaoTitulos, TheOutputsFilterOfThePreviousPeriodDoesNotHideItsEntries) {
  Detalhe({{"A", "1102", 1, 0, 0, 0, 0, ""}});
  totalCFOP.SetFilter("ORIGEM = 'B'");
  totalCFOP.SetFiltered(true);
  livro->FImpMovimento = 1;
  livro->ImprimirTituloMovimento();
  EXPECT_TRUE(report.printed.empty());
}

// The band stops where only the closing line still fits, so the page ends with it and no sheet
// is spent on a closing line alone.
TEST_F(SecaoTitulos, TheBandAfterTheNoticeLeavesRoomForTheClosingLine) {
  report.PageCapacity = 31;  // header, title, empty line, 23 band lines and the notice use 27
  livro->FImpMovimento = 2;
  livro->ImprimirTituloMovimento();
  const auto textos = Textos(1);
  // 27 sections plus three band lines make 30, and the closing line is the 31st and last.
  ASSERT_EQ(textos.size(), 1u + 23u + 1u + 3u);
  EXPECT_EQ(textos.back()->Param("pTexto"), std::string(3 * (3 + 43 + 15), ' ') + "**");
  // The band asks at each of its 24 steps whether a line and the closing line fit together: three
  // times they do, and the other 21 steps are refused one by one.
  EXPECT_EQ(log.Count("CanPrintSection(13x1,21x1)=true"), 3);
  EXPECT_EQ(log.Count("CanPrintSection(13x1,21x1)=false"), 21);
  EXPECT_EQ(Secoes().back(), 21);
  EXPECT_EQ(report.printed.back().page, 1);
  EXPECT_EQ(report.pageNo, 1);
}

}  // namespace
