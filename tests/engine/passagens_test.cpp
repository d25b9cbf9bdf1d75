// Two passes when a label shows "@PageCount", and report modules printed inside a report.
#include <gtest/gtest.h>

#include "motor_fixture.h"

using namespace motor_teste;

namespace {

// The terms' stand-in: a header with the term's kind and lines of text.
const char* kLayoutTermo = R"({
  "page": {"size": {"width": 300, "height": 200},
           "margins": {"top": 10, "bottom": 10, "left": 10, "right": 10}},
  "sections": [
    {"number": 1, "height": 40, "items": [
      {"type": "text", "name": "etiTitulo", "text": "TERMO DE {pTermo} - folha @PageNo",
       "x": 0, "y": 0, "width": 280}]},
    {"number": 2, "height": 20, "items": [
      {"type": "label", "name": "pTexto", "x": 0, "y": 0, "width": 280}]}
  ]
})";

// A module whose ImprimirModulo leaves a trace: one Desenho entry per call and one Eventos entry
// per section of its own. Neither list is cleared, so both build up over passes, and a test can
// tell from them how often the module ran and in which kind of pass.
class TermoTeste : public TkDMReport {
 public:
  // Base name only: the engine looks for this name plus ".json" in the layouts folder.
  std::string Layout = "termo_teste";
  int Linhas = 3;
  std::vector<std::string> Eventos;
  std::vector<bool> Desenho;
  std::string NomeLayout() const override { return Layout; }
  void ImprimirModulo(TkrwReport& rel) override {
    Desenho.push_back(rel.IsDrawNormal());
    // Set on the report passed in. The tests expect the main report's own handlers to go on
    // working afterwards, so the module's events must stay apart from them.
    rel.OnAfterSection.Set(nullptr, [this](TObject*, int s) {
      Eventos.push_back("termo depois " + std::to_string(s));
    });
    for (int i = 1; i <= Linhas; ++i) {
      rel.GetParams().SetValues("pTexto", "linha " + std::to_string(i));
      rel.RepPrintSection(2);
    }
  }
};

// Both ends are included, and de greater than ate prints nothing. In the small layout a page takes
// seven of these lines: 30 of header + 7 x 20 = 170 of 180.
void Linhas(TkrwReport& r, int de, int ate) {
  for (int i = de; i <= ate; ++i) {
    r.GetParams().SetValues("pLinha", "L" + std::to_string(i));
    r.RepPrintSection(2);
  }
}

}  // namespace

TEST(MotorPassagens, PageCountFazDuasPassagensNoMesmoObjeto) {
  MotorDeTeste m;
  std::vector<bool> desenho;
  int antesDoRelatorio = 0;
  // The layout itself has no "@PageCount"; it appears only through this handler. The engine
  // therefore has to decide on the number of passes after this event, which is expected once and
  // not once per pass.
  m.R().OnBeforeReport.Set(nullptr, [&](TObject*) {
    ++antesDoRelatorio;
    m.R().LabelByName("etiPagina")->SetText("Pág. @PageNo de @PageCount");
  });
  m.R().Executar([&] {
    // The body runs once per pass, so the list shows their order: false while counting, then true
    // while drawing.
    desenho.push_back(m.R().IsDrawNormal());
    // The plug-in posts only in the drawn pass; whatever a pass posts is kept.
    m.R().MsgMensagem(TkTipoMensagem::tmAviso, m.R().IsDrawNormal() ? "segunda" : "primeira");
    Linhas(m.R(), 1, 15);  // 7 + 7 + 1 lines: three pages
  });
  EXPECT_EQ(antesDoRelatorio, 1);
  EXPECT_EQ(desenho, (std::vector<bool>{false, true}));
  EXPECT_TRUE(m.R().DuasPassagens());
  EXPECT_EQ(m.R().Paginas(), 3);
  const std::string d = m.Texto();
  EXPECT_EQ(PaginasNoDump(d), 3);  // the counting pass draws nothing
  for (int p = 1; p <= 3; ++p) {
    SCOPED_TRACE(p);
    // The line break closes the match, so a total such as 30 would not pass for 3.
    EXPECT_NE(d.find("etiPagina=Pág. " + std::to_string(p) + " de 3\n"), std::string::npos);
  }
  ASSERT_EQ(m.R().Mensagens().size(), 2u);
  EXPECT_EQ(m.R().Mensagens()[0].Texto, "primeira");
  EXPECT_EQ(m.R().Mensagens()[1].Texto, "segunda");
}

// The small layout shows "@PageNo" but no total, so the body must run once, and already as the
// drawn pass.
TEST(MotorPassagens, SemPageCountUmaSoPassagemDesenhada) {
  MotorDeTeste m;
  std::vector<bool> desenho;
  m.R().Executar([&] {
    desenho.push_back(m.R().IsDrawNormal());
    Linhas(m.R(), 1, 2);
  });
  EXPECT_EQ(desenho, std::vector<bool>{true});
  EXPECT_FALSE(m.R().DuasPassagens());
}

TEST(MotorPassagens, RotuloInvisivelComPageCountTambemPedeDuasPassagens) {
  std::string lay = kLayoutPequeno;
  // Replacing zero characters inserts the new section just before section 4. The search text must
  // match the layout exactly, since replace throws when find returns npos.
  lay.replace(lay.find(R"({"number": 4)"), 0,
              R"({"number": 5, "height": 5, "items": [{"type": "text", "name": "etiDuas",
                 "text": "@PageCount", "x": 0, "y": 0, "width": 20, "height": 5,
                 "visible": false}]}, )");
  MotorDeTeste m(lay);
  int passes = 0;
  m.R().Executar([&] {
    ++passes;
    Linhas(m.R(), 1, 1);
    m.R().RepPrintSection(5);
  });
  // The count is wanted although the label is not shown, so the search for "@PageCount" must not
  // skip invisible items.
  EXPECT_EQ(passes, 2);
  EXPECT_NE(m.Texto().find("\n[5]\n"), std::string::npos);  // hidden: not dumped
}

TEST(MotorPassagens, ModuloImprimeEmPaginasPropriasComSeuLayoutEParametros) {
  MotorDeTeste m;
  m.Pasta.Escrever("termo_teste.json", kLayoutTermo);
  TermoTeste termo;
  termo.Linhas = 8;  // 40 + 7 x 20 = 180: the eighth line opens a second term page
  // The same parameter name gets different values in the module and in the main report. The
  // expected title shows ABERTURA, so the module's pages must read the module's own set.
  termo.GetParams().SetValues("pTermo", "ABERTURA");
  m.R().GetParams().SetValues("pTermo", "da página principal");
  m.R().GetParams().SetValues("pTexto", "do relatório principal");
  Registro reg;
  reg.Ligar(m.R());
  m.R().Executar([&] {
    Linhas(m.R(), 1, 1);
    // Called with a main page open that holds only one line. The module does not use up the room
    // left there, and L2 does not return to it either.
    m.R().RepInterno(&termo);
    Linhas(m.R(), 2, 2);
  });
  // Main page ended first; two module pages, each with OnAfterPage of the main report and no
  // main section events; then a fresh main page.
  EXPECT_EQ(reg.Juntos(),
            "antes 1, depois 1, antes 2, depois 2, fim pagina, fim pagina, fim pagina, antes 1, "
            "depois 1, antes 2, depois 2, fim pagina");
  EXPECT_EQ(termo.Eventos.size(), 2u + 8u);  // the module's own events: 2 headers, 8 lines
  EXPECT_EQ(termo.Desenho, std::vector<bool>{true});
  // Page numbers run straight through the module: sheets 2 and 3 belong to the term, and the main
  // report resumes at 4. The dump marks the module's pages with the layout name in brackets.
  std::string esperado =
      "== Página 1 (nº 1) ==\n[1] etiPagina=Pág. 1\n[2] pLinha=L1\n"
      "== Página 2 (nº 2) [termo_teste] ==\n[1] etiTitulo=TERMO DE ABERTURA - folha 2\n";
  for (int i = 1; i <= 7; ++i) esperado += "[2] pTexto=linha " + std::to_string(i) + "\n";
  esperado +=
      "== Página 3 (nº 3) [termo_teste] ==\n[1] etiTitulo=TERMO DE ABERTURA - folha 3\n"
      "[2] pTexto=linha 8\n"
      "== Página 4 (nº 4) ==\n[1] etiPagina=Pág. 4\n[2] pLinha=L2\n";
  EXPECT_EQ(m.Texto(), esperado);
}

TEST(MotorPassagens, TermoImpressoDeDentroDoFimDePaginaEContadoNoTotal) {
  MotorDeTeste m;
  m.Pasta.Escrever("termo_teste.json", kLayoutTermo);
  TermoTeste termo;
  termo.Linhas = 1;
  termo.GetParams().SetValues("pTermo", "ENCERRAMENTO");
  bool emTermo = false;
  int paginasPrincipais = 0;
  m.R().OnBeforeReport.Set(
      nullptr, [&](TObject*) { m.R().LabelByName("etiPagina")->SetText("@PageNo/@PageCount"); });
  m.R().OnAfterPage.Set(nullptr, [&](TObject*) {
    // The term's own page raises this same event while RepInterno is still running. Without the
    // flag it would be counted as a main page.
    if (emTermo) return;  // pages of a term never trigger terms
    if (++paginasPrincipais % 2 == 0) {
      emTermo = true;
      // The main page has already ended at this point, so the request only sets the flag and adds
      // no empty page.
      m.R().SetCSLIsPageEnd(true);
      m.R().RepInterno(&termo);
      emTermo = false;
      m.R().SetCSLIsPageEnd(true);
    }
  });
  m.R().Executar([&] {
    // Reset in every pass. The counting pass leaves 3 here, so without this the first page of the
    // drawn pass would make 4, an even number, and the term would come out one page too early.
    paginasPrincipais = 0;
    Linhas(m.R(), 1, 20);  // 3 main pages; a term after the second
  });
  // The module has to run in the counting pass as well; otherwise the total would be 3 and the
  // last page would read 4/3.
  EXPECT_EQ(termo.Desenho, (std::vector<bool>{false, true}));
  EXPECT_EQ(m.R().Paginas(), 4);
  const std::string d = m.Texto();
  EXPECT_NE(d.find("== Página 3 (nº 3) [termo_teste] ==\n[1] etiTitulo=TERMO DE ENCERRAMENTO"),
            std::string::npos);
  // L15 is the line that did not fit on page 2. Its print set off the page end and the term, and
  // it must still come out afterwards, once, under a fresh main header.
  EXPECT_NE(d.find("== Página 4 (nº 4) ==\n[1] etiPagina=4/4\n[2] pLinha=L15\n"),
            std::string::npos);
}

// Uses one report for all the cases, so it also checks that a run ended by an exception does not
// stop the next from working.
TEST(MotorPassagens, LayoutDoModuloAusenteOuNomeInvalido) {
  MotorDeTeste m;
  TermoTeste termo;
  try {
    m.R().Executar([&] { m.R().RepInterno(&termo); });
    FAIL() << "esperava erro";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Layout '" + m.Pasta.Caminho() +
                               "/termo_teste.json': arquivo não encontrado ou sem permissão de "
                               "leitura.");
  }
  // Checked ahead of the print, with the same message.
  try {
    // Loads by name with no run in progress, so a caller can learn of a missing layout before
    // printing starts.
    m.R().CarregarLayoutModulo("termo_teste");
    FAIL() << "esperava erro";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("/termo_teste.json': arquivo não encontrado"), std::string::npos);
  }
  // A name that climbs out of the folder must fail as an invalid name, not as a missing file.
  termo.Layout = "../fora/termo";
  try {
    m.R().Executar([&] { m.R().RepInterno(&termo); });
    FAIL() << "esperava erro";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Nome de layout de módulo inválido: '../fora/termo'.");
  }
  // The folder can be set apart from the main layout's.
  PastaTemporaria outra;
  outra.Escrever("termo_teste.json", kLayoutTermo);
  m.R().SetDiretorioLayouts(outra.Caminho());
  termo.Layout = "termo_teste";
  m.R().Executar([&] { m.R().RepInterno(&termo); });
  // The three lines need 40 + 3 x 20 = 100 of 180, so one page. The failed runs before it must add
  // nothing to the count.
  EXPECT_EQ(m.R().Paginas(), 1);
}
