// The assessment summary with its other operations, and the ICMS payable, on the recording host.
#include <optional>

#include "tests/book/secoes_fixture.h"

namespace {

// Adds to the base fixture the three datasets behind the two sections tested here: resumo and
// outras feed ImprimirResumoApuracao, recolher feeds ImprimirICMSRecolher. Each test appends rows,
// runs the printer and compares the sections, parameters or calls that the recording host kept.
// All three start empty.
class SecaoResumo : public SecoesTest {
 protected:
  SecaoResumo() {
    // AppendRecord is positional, so the order of these Add calls fixes the order of values in
    // every row the tests append.
    auto& r = resumo.FieldDefs();
    // 0 opens a block with its heading, 1 is a summary line, 2 is a part of the line above it.
    r.Add("TipoRegistro", TFieldType::ftInteger);
    r.Add("CodigoOperacaoFis", TFieldType::ftFloat);
    r.Add("Descricao", TFieldType::ftString, 100);
    r.Add("VALOR", TFieldType::ftFloat);
    resumo.CreateDataSet();
    auto& o = outras.FieldDefs();
    o.Add("CODIGOOPERACAOFIS", TFieldType::ftInteger);
    o.Add("VALOROUTRAOPERACAOFIS", TFieldType::ftFloat);
    o.Add("OBSERVOUTRAOPERACAOFIS", TFieldType::ftString, 200);
    outras.CreateDataSet();
    // Operations come out by code whatever the order they were appended in; the first test appends
    // 31001 before 31000 and expects 31000 first.
    outras.SetIndexFieldNames("CODIGOOPERACAOFIS");
    auto& p = recolher.FieldDefs();
    p.Add("DataVencimento", TFieldType::ftDate);
    p.Add("CodigoImposto", TFieldType::ftString, 10);
    p.Add("VariacaoImposto", TFieldType::ftString, 10);
    p.Add("Valor", TFieldType::ftFloat);
    p.Add("CodigoObrigacao", TFieldType::ftString, 10);
    recolher.CreateDataSet();

    // The book only borrows these datasets. The base destructor sets the three pointers back to
    // null before it destroys the book.
    livro->cdsOperacoesProprias = &resumo;
    livro->curOutraOper = &outras;
    // The field pointers are bound to outras, so they are fetched once CreateDataSet has run.
    livro->fld_ValorOutOper = outras.FieldByName("VALOROUTRAOPERACAOFIS");
    livro->fld_ObsOutOper = outras.FieldByName("OBSERVOUTRAOPERACAOFIS");
    livro->cdsICMSRecolher = &recolher;
  }
  // Every print as "section|pTipoResumo|pTexto|pValor|pAuxiliar", base-class prints marked 'b'.
  std::vector<std::string> Resumo() const {
    // Parameters keep their last value between sections, so a rule (12) shows the texts of the
    // section printed before it unless they were cleared in between.
    std::vector<std::string> out;
    for (const PrintedSection& p : report.printed) {
      // Section 1 opens each page and says nothing about the summary, so it is left out.
      if (p.section == 1) continue;
      out.push_back((p.viaBase ? "b" : "") + std::to_string(p.section) + "|" +
                    p.Param("pTipoResumo") + "|" + p.Param("pTexto") + "|" + p.Param("pValor") +
                    "|" + p.Param("pAuxiliar"));
    }
    return out;
  }

  // As members of the derived class these are destroyed before the base destructor body runs. That
  // body may therefore only overwrite the book's pointers to them, never read through them.
  TkClientDataSet resumo;
  TkClientDataSet outras;
  TkClientDataSet recolher;
};

TEST_F(SecaoResumo, HeadingsLinesAndOtherOperationsPrintInTheProvidersOrder) {
  resumo.AppendRecord({0, 0.0, "Débito do imposto", 0.0});
  resumo.AppendRecord({1, 31751.0, "Outros débitos", 1000.5});
  resumo.AppendRecord({1, 31760.0, "Estorno de créditos", -2.0});
  resumo.AppendRecord({0, 0.0, "Crédito do imposto", 0.0});
  outras.AppendRecord({31001, 0.0, "Ajuste B"});
  outras.AppendRecord({31000, 10.0, "Ajuste A"});
  livro->FTipoCabecalho = 1;

  livro->ImprimirResumoApuracao();

  EXPECT_EQ(Resumo(), (std::vector<std::string>{
                          "b10|Débito do imposto|Descrição|Valor|Detalhamento",
                          "b11|Débito do imposto|Descrição|Valor|Detalhamento",
                          "b12|Débito do imposto|Descrição|Valor|",
                          "b11|Débito do imposto|Outros débitos|1.000,50|",
                          "b11|Débito do imposto|    Ajuste A||10,00",
                          "b11|Débito do imposto|    Ajuste B||0,00",
                          "b11|Débito do imposto|Estorno de créditos|-2,00|",
                          "b10|Crédito do imposto|Descrição|Valor|Detalhamento",
                          "b11|Crédito do imposto|Descrição|Valor|Detalhamento",
                          "b12|Crédito do imposto|Descrição|Valor|",
                          "b12|Crédito do imposto|Descrição|Valor|",
                      }));
  // The movement type is written once for the whole summary, not once per block, and before the
  // first title that may show it.
  EXPECT_EQ(log.Matching("param pTipoMovimento=").size(), 1u);
  EXPECT_LT(log.IndexOf("param pTipoMovimento="), log.IndexOf("base.RepPrintSection(10)"));
  // Printing a heading moves the page heading kind from 1 to 8.
  EXPECT_EQ(livro->FTipoCabecalho, 8);
}

TEST_F(SecaoResumo, ASummaryLineListsTheOtherOperationsOfItsCodeRange) {
  // The codes sit on both edges of each range, plus 30999 and 31500 just outside, which no case
  // may list. Each observation is the code itself, so a printed text tells which row it came from.
  for (int codigo : {30999, 31000, 31050, 31099, 31100, 31199, 31200, 31299, 31300, 31399, 31400,
                     31449, 31450, 31499, 31500}) {
    outras.AppendRecord({codigo, 1.0, std::to_string(codigo)});
  }
  // A line code stands for a range of operation codes: 31751 takes 31000 to 31099, while 31761
  // stops at 31449. From there on, 31450 and 31499 match only the operation with their own code,
  // and 31760 has none.
  struct Caso {
    double codigo;
    std::vector<std::string> operacoes;
  } kCasos[] = {
      {31751, {"31000", "31050", "31099"}},
      {31752, {"31100", "31199"}},
      {31755, {"31200", "31299"}},
      {31756, {"31300", "31399"}},
      {31761, {"31400", "31449"}},
      {31450, {"31450"}},
      {31499, {"31499"}},
      {31760, {}},
  };
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.codigo);
    // Only the summary row changes from case to case; the operations stay, so each line has to
    // pick its own out of the full set.
    resumo.EmptyDataSet();
    resumo.AppendRecord({1, c.codigo, "Linha", 5.0});
    report.printed.clear();
    livro->ImprimirResumoApuracao();
    std::vector<std::string> operacoes;
    for (const PrintedSection& p : report.printed) {
      // The four-space indent tells an operation from the summary line, since both print as
      // section 11.
      if (p.section == 11 && p.Param("pTexto").rfind("    ", 0) == 0) {
        operacoes.push_back(p.Param("pTexto").substr(4));
      }
    }
    EXPECT_EQ(operacoes, c.operacoes);
  }
}

// Rows of kind 2 are the parts of the summary line above them: indented, their amount in the
// auxiliary column, the sums column empty, and no other operations looked up for them.
TEST_F(SecaoResumo, PartsOfALineStandInTheAuxiliaryColumnUnderIt) {
  resumo.AppendRecord({0, 0.0, "DÉBITOS ESPECIAIS", 0.0});
  resumo.AppendRecord({1, 0.0, "Débitos especiais (extra-apuração)", 30.0});
  resumo.AppendRecord({2, 0.0, "RJ050001 - DÉBITO ESPECIAL", 1.0});
  // Its code also exists in outras, so a lookup made for a part would show up as an extra "Ajuste
  // A" line. The two parts, 1 and 29, add up to the 30 of their line.
  resumo.AppendRecord({2, 31000.0, "Diferença entre o declarado e os débitos detalhados", 29.0});
  outras.AppendRecord({31000, 10.0, "Ajuste A"});
  livro->ImprimirResumoApuracao();
  const std::vector<std::string> r = Resumo();
  // Three sections of heading, the line, its two parts and the closing rule make seven; the
  // comparison below skips the heading.
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(
      std::vector<std::string>(r.begin() + 3, r.end()),
      (std::vector<std::string>{
          "b11|DÉBITOS ESPECIAIS|Débitos especiais (extra-apuração)|30,00|",
          "b11|DÉBITOS ESPECIAIS|    RJ050001 - DÉBITO ESPECIAL||1,00",
          "b11|DÉBITOS ESPECIAIS|    Diferença entre o declarado e os débitos detalhados||29,00",
          "b12|DÉBITOS ESPECIAIS|    Diferença entre o declarado e os débitos detalhados||29,00",
      }));
}

// With no rows the movement type is still written, but no section is printed, not even a closing
// rule. A line with no heading before it prints with an empty title and leaves the heading kind at
// 1, as only a heading changes it.
TEST_F(SecaoResumo, AnEmptySummaryPrintsNothingAndALeadingLineHasNoHeading) {
  livro->FTipoCabecalho = 1;
  livro->ImprimirResumoApuracao();
  EXPECT_TRUE(report.printed.empty());
  EXPECT_EQ(log.Count("param pTipoMovimento="), 1);

  resumo.AppendRecord({1, 31760.0, "Saldo", 3.0});
  livro->ImprimirResumoApuracao();
  EXPECT_EQ(Resumo(), (std::vector<std::string>{"b11||Saldo|3,00|", "b12||Saldo|3,00|"}));
  EXPECT_EQ(livro->FTipoCabecalho, 1);
}

// Before a title the printer asks whether title, rule and one section 11 fit together. If they
// don't, it marks the page end first, so that the title goes to the next page. With a page end
// already pending it doesn't ask at all.
TEST_F(SecaoResumo, TheHeadingAsksForRoomOnlyWhenNoPageEndIsPending) {
  struct Caso {
    const char* nome;
    bool pendente;
    bool cabe;
    std::vector<std::string> esperado;
  } kCasos[] = {
      {"cabe", false, true, {"CanPrintSection(10x1,12x1,11x1)=true", "base.RepPrintSection(10)"}},
      {"não cabe",
       false,
       false,
       {"CanPrintSection(10x1,12x1,11x1)=false", "SetCSLIsPageEnd(true)",
        "base.RepPrintSection(10)"}},
      {"quebra pendente", true, false, {"base.RepPrintSection(10)"}},
  };
  resumo.AppendRecord({0, 0.0, "Título", 0.0});
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.nome);
    report.CanPrintOverride = [&](const std::vector<TkSecaoVezes>&) -> std::optional<bool> {
      return c.cabe;
    };
    report.RepPrintSection(13);
    if (c.pendente) report.SetCSLIsPageEnd(true);
    // Drops the calls made while setting up the case; otherwise the SetCSLIsPageEnd(true) of the
    // pending case would be counted as the printer's own.
    log.calls.clear();
    livro->ImprimirResumoApuracao();
    EXPECT_EQ(Chamadas({"CanPrintSection", "SetCSLIsPageEnd", "base.RepPrintSection(10)"}),
              c.esperado);
  }
}

// Each number packs three style sets, one digit per label, where 1 is bold and 2 is italic. Model
// 1 replaces the italic with bold, hence 111 and not 333; model 0 leaves the captions as they
// were, hence 222. After the heading both models reset the labels to regular, hence 0.
TEST_F(SecaoResumo, CaptionsAreBoldInPrintModelOneAndRegularAfterEveryHeading) {
  resumo.AppendRecord({0, 0.0, "Título", 0.0});
  resumo.AppendRecord({1, 31760.0, "Linha", 1.0});
  for (int modelo : {1, 0}) {
    SCOPED_TRACE(modelo);
    report.printed.clear();
    // Italic serves as a marker that shows whether the printer touched the style. It is set again
    // for each model because the previous run left the labels regular.
    report.LabelByName("pTexto")->SetFontStyle({TFontStyle::fsItalic});
    report.LabelByName("pValor")->SetFontStyle({TFontStyle::fsItalic});
    report.LabelByName("pAuxiliar")->SetFontStyle({TFontStyle::fsItalic});
    livro->FModeloImpressao = modelo;
    livro->ImprimirResumoApuracao();
    std::vector<int> estilos;
    for (const PrintedSection& p : report.printed) {
      if (p.section == 1) continue;
      estilos.push_back(p.labels.at("PTEXTO").FontStyle().Bits * 100 +
                        p.labels.at("PAUXILIAR").FontStyle().Bits * 10 +
                        p.labels.at("PVALOR").FontStyle().Bits);
    }
    // Sections 10, 11, 12 of the heading, then the line and the closing 12: the three captions
    // (description, detail, value) alike.
    if (modelo == 1) {
      EXPECT_EQ(estilos, (std::vector<int>{111, 111, 111, 0, 0}));
    } else {
      EXPECT_EQ(estilos, (std::vector<int>{222, 222, 222, 0, 0}));
    }
  }
}

TEST_F(SecaoResumo, PayableLinesPrintUnderTheirHeading) {
  // The revenue code first, " - " and the variation only when there is one; the obligation code
  // in its own column.
  recolher.AppendRecord({EncodeDate(2024, 2, 10), "1207", "01", 1234.56, "000"});
  recolher.AppendRecord({EncodeDate(2024, 2, 20), "1207", "", 0.0, "006"});
  std::vector<std::string> cabecalho;
  // Records the heading kind in force as each section starts, which is the one a page opened at
  // that moment would repeat.
  report.OnBeforeSection.Set(nullptr, [&](TObject*, int secao) {
    if (secao != 1)
      cabecalho.push_back(std::to_string(secao) + ":" + std::to_string(livro->FTipoCabecalho));
  });
  // 8 is what a summary heading leaves behind, so this is the state in which the payable normally
  // follows it.
  livro->FTipoCabecalho = 8;
  livro->ImprimirICMSRecolher();
  // The handler holds references to locals of this test, so it must not outlive them.
  report.OnBeforeSection.Clear();

  EXPECT_EQ(
      Impressos(20, {"pNumero", "pObrigacao", "pData", "pValorInf"}),
      (std::vector<std::string>{"1207 - 01|000|10/02/2024|1.234,56", "1207|006|20/02/2024|0,00"}));
  // Heading and lines go straight to the base-class print; the closing rule (21) is the exception,
  // along with the page header.
  for (const PrintedSection& p : report.printed) {
    if (p.section != 1 && p.section != 21) {
      EXPECT_TRUE(p.viaBase) << p.section;
    }
  }
  // The list ends with its closing rule.
  // The summary's block heading is not carried onto a page the payable heading opens.
  EXPECT_EQ(cabecalho, (std::vector<std::string>{"19:0", "20:7", "20:7", "21:0"}));
  EXPECT_EQ(livro->FTipoCabecalho, 0);
  EXPECT_EQ(log.Count("param pNumero=1207 - 01"), 1);
}

// A list running onto a second page closes the first page's frame; the next page header brings
// the heading back.
TEST_F(SecaoResumo, PayableLinesRunningOverCloseThePageTheyLeave) {
  for (int i = 1; i <= 3; ++i) recolher.AppendRecord({EncodeDate(2024, 2, 10), "1", "0", 1.0 * i});
  int linhas = 0;
  // A query of two entries that starts with section 20 is a payable line asking for room for
  // itself and its rule. The second such query is refused, which forces the break after the first
  // line; nullopt leaves other queries to the host.
  report.CanPrintOverride = [&](const std::vector<TkSecaoVezes>& l) -> std::optional<bool> {
    if (l.size() == 2 && l[0].Secao == 20) return ++linhas != 2;
    return std::nullopt;
  };
  livro->ImprimirICMSRecolher();
  std::vector<std::string> paginas;
  for (const PrintedSection& p : report.printed)
    paginas.push_back(std::to_string(p.page) + ":" + std::to_string(p.section));
  // Line one is closed by a 21 on page 1, and lines two and three share page 2. No 19 appears
  // there because the fixture's own section handler only notes the last section and repeats no
  // heading.
  EXPECT_EQ(paginas, (std::vector<std::string>{"1:1", "1:19", "1:20", "1:21", "2:1", "2:20", "2:20",
                                               "2:21"}));
  EXPECT_EQ(log.Matching("SetCSLIsPageEnd"), (std::vector<std::string>{"SetCSLIsPageEnd(true)"}));
}

// An empty payable closes a table left open above it, and adds no rule under a closed one.
TEST_F(SecaoResumo, AnEmptyPayablePrintsOnlyAClosingLineWhereOneIsMissing) {
  struct Caso {
    int Antes;
    std::vector<std::string> Esperado;
  };
  // After a section 11 the table is still open and a 21 is added; after a 12 it is already closed
  // and nothing follows. Either way the heading kind ends at 0, so the summary's heading is not
  // repeated further on.
  const Caso kCasos[] = {{11, {"b11||||", "21||||"}}, {12, {"b12||||"}}};
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.Antes);
    report.printed.clear();
    livro->RepPrintSection(c.Antes);
    livro->FTipoCabecalho = 8;
    livro->ImprimirICMSRecolher();
    EXPECT_EQ(Resumo(), c.Esperado);
    EXPECT_EQ(livro->FTipoCabecalho, 0);
  }
}

TEST_F(SecaoResumo, APayableHeadingWithoutRoomGoesWithItsFirstLineToTheNextPage) {
  recolher.AppendRecord({EncodeDate(2024, 2, 10), "1", "0", 10.0});
  for (bool pendente : {false, true}) {
    SCOPED_TRACE(pendente);
    // Refuses only the query for the heading together with its first line, so that the later
    // queries get the host's real answer.
    report.CanPrintOverride = [](const std::vector<TkSecaoVezes>& l) -> std::optional<bool> {
      if (!l.empty() && l[0].Secao == 19) return false;
      return std::nullopt;
    };
    report.RepPrintSection(13);
    if (pendente) report.SetCSLIsPageEnd(true);
    // The page of the section just printed, read before the record is cleared; heading and line
    // must both land on a later one.
    const int pagina = report.printed.back().page;
    report.printed.clear();
    log.calls.clear();
    livro->ImprimirICMSRecolher();
    // The sequence is the same with or without a pending page end: unlike the summary heading,
    // this one asks for room in both cases. On refusal it closes the frame with a 21 before
    // marking the page end, and only then prints the heading.
    EXPECT_EQ(
        Chamadas({"CanPrintSection", "SetCSLIsPageEnd", "RepPrintSection", "base.RepPrintSection"}),
        (std::vector<std::string>{"CanPrintSection(19x1,20x1)=false", "RepPrintSection(21)",
                                  "SetCSLIsPageEnd(true)", "base.RepPrintSection(19)",
                                  "CanPrintSection(20x1,21x1)=true", "base.RepPrintSection(20)",
                                  "CanPrintSection(21)=true", "RepPrintSection(21)"}));
    for (const PrintedSection& p : report.printed) {
      if (p.section == 19 || p.section == 20) {
        EXPECT_GT(p.page, pagina);
      }
    }
  }
}

}  // namespace

// Every operation of a line's range is listed, so the listed values add up to the line; one
// without an observation is named by its code and the line's name.
TEST_F(SecaoResumo, OperacoesSemObservacaoListadasComCodigoENomeDaLinha) {
  resumo.AppendRecord({1, 31751.0, "002 - Outros débitos", 17.5});
  resumo.AppendRecord({1, 31755.0, "006 - Outros créditos", 4.0});
  outras.AppendRecord({31000, 10.0, "RJ000001 - Ajuste com observação"});
  // A null observation and one of blanks only, as in the next row, both count as missing. The text
  // is then the operation's code and the line's description without its leading number: "002 -
  // Outros débitos" gives "31001 - Outros débitos". The listed 10,00 and 7,50 add up to the line's
  // 17,50.
  outras.AppendRecord({31001, 7.5, TkVariant()});
  outras.AppendRecord({31200, 4.0, "  "});
  livro->ImprimirResumoApuracao();
  EXPECT_EQ(Resumo(), (std::vector<std::string>{
                          "b11||002 - Outros débitos|17,50|",
                          "b11||    RJ000001 - Ajuste com observação||10,00",
                          "b11||    31001 - Outros débitos||7,50",
                          "b11||006 - Outros créditos|4,00|",
                          "b11||    31200 - Outros créditos||4,00",
                          "b12||    31200 - Outros créditos||4,00",
                      }));
}

// A summary block that runs onto a new page begins it with its title "(continuação)", the
// captions and their rule; the line that moved keeps its own texts and amounts.
TEST_F(SecaoResumo, UmBlocoQueCruzaAPaginaRepeteTituloELegendasNaSeguinte) {
  TkTribORLivroApuracaoICMSRJ* l = livro.get();
  // Replaces the fixture's handler, which only notes the section, with the book's own, as this
  // test needs the heading to be repeated after a page header.
  report.OnAfterSection.Set(l, [l](TObject* s, int n) { l->DoAfterSection(s, n); });
  // Seven sections fill a page: header, title, captions, rule, two lines and the closing rule. The
  // last place is kept for that rule, so the second operation moves on although six sections are
  // printed.
  report.PageCapacity = 7;
  resumo.AppendRecord({0, 0.0, "DÉBITO DO IMPOSTO", 0.0});
  resumo.AppendRecord({1, 31751.0, "002 - Outros débitos", 30.0});
  for (int i = 0; i < 3; ++i) outras.AppendRecord({31000 + i, 10.0, "Ajuste " + std::to_string(i)});
  resumo.AppendRecord({1, 31760.0, "003 - Estorno de créditos", 4.0});
  livro->ImprimirResumoApuracao();
  std::vector<std::string> paginas;
  for (const PrintedSection& p : report.printed) {
    std::string s = std::to_string(p.page) + ":" + std::to_string(p.section);
    if (p.section == 10) s += " " + p.Param("pTipoResumo");
    // The detail column comes before the value here, the reverse of Resumo(). Repeating the
    // captions overwrites these same three parameters, so "Ajuste 1" and its 10,00 show that the
    // moved line's values were put back afterwards.
    if (p.section == 11)
      s += " " + p.Param("pTexto") + "|" + p.Param("pAuxiliar") + "|" + p.Param("pValor");
    paginas.push_back(s);
  }
  EXPECT_EQ(paginas, (std::vector<std::string>{
                         "1:1",
                         "1:10 DÉBITO DO IMPOSTO",
                         "1:11 Descrição|Detalhamento|Valor",
                         "1:12",
                         "1:11 002 - Outros débitos||30,00",
                         "1:11     Ajuste 0|10,00|",
                         "1:12",
                         "2:1",
                         "2:10 DÉBITO DO IMPOSTO (continuação)",
                         "2:11 Descrição|Detalhamento|Valor",
                         "2:12",
                         "2:11     Ajuste 1|10,00|",
                         "2:11     Ajuste 2|10,00|",
                         "2:12",
                         "3:1",
                         "3:10 DÉBITO DO IMPOSTO (continuação)",
                         "3:11 Descrição|Detalhamento|Valor",
                         "3:12",
                         "3:11 003 - Estorno de créditos||4,00",
                         "3:12",
                     }));
}
