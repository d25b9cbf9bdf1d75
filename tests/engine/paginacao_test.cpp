// Pagination and events of the engine, checked on its text dump and an event log.
#include <gtest/gtest.h>

#include "host/registry.h"
#include "motor_fixture.h"

using namespace motor_teste;

namespace {

void Linhas(TkrwReport& r, int de, int ate) {
  for (int i = de; i <= ate; ++i) {
    r.GetParams().SetValues("pLinha", "L" + std::to_string(i));
    r.RepPrintSection(2);
  }
}

}  // namespace

TEST(MotorPaginacao, SecaoQueNaoCabeVaiParaNovaPaginaSobCabecalho) {
  MotorDeTeste m;
  m.R().GetParams().SetValues("pTitulo", "Relatório");
  m.R().Executar([&] { Linhas(m.R(), 1, 10); });
  // 30 of header + 7 x 20 = 170 of 180: the eighth line goes to page 2, after its header.
  std::string esperado = "== Página 1 (nº 1) ==\n[1] pTitulo=Relatório | etiPagina=Pág. 1\n";
  for (int i = 1; i <= 7; ++i) esperado += "[2] pLinha=L" + std::to_string(i) + "\n";
  esperado += "== Página 2 (nº 2) ==\n[1] pTitulo=Relatório | etiPagina=Pág. 2\n";
  for (int i = 8; i <= 10; ++i) esperado += "[2] pLinha=L" + std::to_string(i) + "\n";
  EXPECT_EQ(m.Texto(), esperado);
  EXPECT_EQ(m.R().Paginas(), 2);
}

TEST(MotorPaginacao, SecaoQueEnchePaginaExataNaoQuebra) {
  MotorDeTeste m;
  // 30 + 7 x 20 + 10 = 180: exactly the content height.
  m.R().Executar([&] {
    Linhas(m.R(), 1, 7);
    m.R().RepPrintSection(4);
  });
  EXPECT_EQ(PaginasNoDump(m.Texto()), 1);
}

TEST(MotorPaginacao, PedidoDeFimDePaginaTerminaPaginaNaHora) {
  MotorDeTeste m;
  Registro reg;
  std::vector<bool> flagNoFimDaPagina;
  m.R().OnAfterPage.Set(nullptr, [&](TObject*) {
    reg.Eventos.push_back("fim pagina");
    flagNoFimDaPagina.push_back(m.R().CSLIsPageEnd());
  });
  m.R().Executar([&] {
    Linhas(m.R(), 1, 1);
    EXPECT_FALSE(m.R().CSLIsPageEnd());
    m.R().SetCSLIsPageEnd(true);
    // Ended at once: OnAfterPage has fired before any further print.
    EXPECT_EQ(reg.Eventos, std::vector<std::string>{"fim pagina"});
    EXPECT_TRUE(m.R().CSLIsPageEnd());
    EXPECT_EQ(PaginasNoDump(m.Texto()), 1);
    // No page open: the request only sets the flag, no empty page, no event.
    m.R().SetCSLIsPageEnd(true);
    EXPECT_EQ(reg.Eventos.size(), 1u);
    EXPECT_TRUE(m.R().CSLIsPageEnd());
    EXPECT_TRUE(m.R().CanPrintSection(std::vector<TkSecaoVezes>{{2, 7}}));  // a fresh page
    Linhas(m.R(), 2, 2);
    EXPECT_FALSE(m.R().CSLIsPageEnd());  // cleared when the next page opened
  });
  EXPECT_EQ(flagNoFimDaPagina, (std::vector<bool>{true, false}));
  EXPECT_EQ(m.R().Paginas(), 2);
  EXPECT_EQ(PaginasNoDump(m.Texto()), 2);
  EXPECT_NE(m.Texto().find("== Página 2 (nº 2) ==\n[1] etiPagina=Pág. 2\n[2] pLinha=L2\n"),
            std::string::npos);
}

TEST(MotorPaginacao, FimDoRelatorioTerminaPaginaAberta) {
  MotorDeTeste m;
  int fins = 0;
  m.R().OnAfterPage.Set(nullptr, [&](TObject*) { ++fins; });
  m.R().Executar([&] { Linhas(m.R(), 1, 3); });
  EXPECT_EQ(fins, 1);
  EXPECT_EQ(PaginasNoDump(m.Texto()), 1);
  // A pass that prints nothing opens no page.
  MotorDeTeste vazio;
  vazio.R().Executar([] {});
  EXPECT_EQ(vazio.R().Paginas(), 0);
  EXPECT_EQ(vazio.Texto(), "");
}

TEST(MotorPaginacao, OrdemDosEventosComCabecalho) {
  MotorDeTeste m;
  Registro reg;
  reg.Ligar(m.R());
  m.R().Executar([&] {
    Linhas(m.R(), 1, 8);
    m.R().SetCSLIsPageEnd(true);
  });
  std::vector<std::string> esperado = {"antes 1", "depois 1"};
  for (int i = 0; i < 7; ++i) esperado.insert(esperado.end(), {"antes 2", "depois 2"});
  // The eighth line does not fit: the page ends before its events, on the new page the header
  // comes first.
  esperado.insert(esperado.end(),
                  {"fim pagina", "antes 1", "depois 1", "antes 2", "depois 2", "fim pagina"});
  EXPECT_EQ(reg.Eventos, esperado);
}

TEST(MotorPaginacao, ImpressoesDeDentroDosEventos) {
  MotorDeTeste m;
  Registro reg;
  // After each header the handler repeats a heading (section 4), as column headings are repeated.
  m.R().OnBeforeSection.Set(nullptr, [&](TObject*, int s) {
    reg.Eventos.push_back("antes " + std::to_string(s));
    if (s == 1)
      m.R().GetParams().SetValues("pTitulo", "Folha " + std::to_string(reg.Eventos.size()));
  });
  m.R().OnAfterSection.Set(nullptr, [&](TObject*, int s) {
    reg.Eventos.push_back("depois " + std::to_string(s));
    if (s == 1) {
      m.R().GetParams().SetValues("pNota", "cabeçalho de colunas");
      m.R().RepPrintSection(4);
    }
  });
  m.R().OnAfterPage.Set(nullptr, [&](TObject*) { reg.Eventos.push_back("fim pagina"); });
  m.R().Executar([&] { Linhas(m.R(), 1, 8); });
  // 30 + 10 + 7 x 20 = 180: seven lines on page 1, the eighth on page 2 under header + heading.
  const std::string dump = m.Texto();
  EXPECT_EQ(PaginasNoDump(dump), 2);
  const std::string pag2 = dump.substr(dump.find("== Página 2"));
  EXPECT_NE(pag2.find("[1] pTitulo=Folha "), std::string::npos);
  EXPECT_NE(pag2.find("\n[4] pNota=cabeçalho de colunas\n[2] pLinha=L8\n"), std::string::npos);
  ASSERT_GE(reg.Eventos.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(reg.Eventos.begin(), reg.Eventos.begin() + 6),
            (std::vector<std::string>{"antes 1", "depois 1", "antes 4", "depois 4", "antes 2",
                                      "depois 2"}));
}

TEST(MotorPaginacao, FimDePaginaPedidoDentroDeUmEvento) {
  MotorDeTeste m;
  int paginasFechadas = 0;
  // Ending the page from OnBeforeSection moves the section itself to the next page.
  m.R().OnBeforeSection.Set(nullptr, [&](TObject*, int s) {
    if (s == 3) m.R().SetCSLIsPageEnd(true);
  });
  m.R().OnAfterPage.Set(nullptr, [&](TObject*) {
    ++paginasFechadas;
    // A print from OnAfterPage opens the next page at once.
    if (paginasFechadas == 1) {
      m.R().GetParams().SetValues("pNota", "transporte");
      m.R().RepPrintSection(4);
    }
  });
  m.R().Executar([&] {
    Linhas(m.R(), 1, 2);
    m.R().GetParams().SetValues("pBloco", "bloco");
    m.R().RepPrintSection(3);
  });
  EXPECT_EQ(paginasFechadas, 2);
  EXPECT_NE(m.Texto().find("== Página 2 (nº 2) ==\n[1] etiPagina=Pág. 2\n[4] pNota=transporte\n"
                           "[3] pBloco=bloco\n"),
            std::string::npos);
}

TEST(MotorPaginacao, CanPrintSectionRespondePeloEspacoRestante) {
  MotorDeTeste m;
  m.R().Executar([&] {
    // No page open: a fresh page under its header (150 of room).
    EXPECT_TRUE(m.R().CanPrintSection(std::vector<TkSecaoVezes>{{2, 7}, {4, 1}}));
    EXPECT_FALSE(m.R().CanPrintSection(std::vector<TkSecaoVezes>{{2, 8}}));
    Linhas(m.R(), 1, 6);  // 30 + 120 = 150 used
    struct Caso {
      std::vector<TkSecaoVezes> Lista;
      bool Cabe;
    };
    const Caso kCasos[] = {
        {{{2, 1}}, true},          {{{2, 2}}, false}, {{{4, 3}}, true},
        {{{4, 3}, {2, 1}}, false}, {{{3, 1}}, false}, {{{2, 1}, {4, 1}}, true},
        {{{2, 0}, {3, 0}}, true},  {{}, true},
    };
    for (const auto& c : kCasos) {
      std::string nome;
      for (const auto& sv : c.Lista)
        nome += std::to_string(sv.Secao) + "x" + std::to_string(sv.Vezes) + " ";
      SCOPED_TRACE(nome);
      EXPECT_EQ(m.R().CanPrintSection(c.Lista), c.Cabe);
    }
    EXPECT_TRUE(m.R().CanPrintSection(2));
    EXPECT_FALSE(m.R().CanPrintSection(3));
    // Asking changes nothing.
    Linhas(m.R(), 7, 7);
    EXPECT_FALSE(m.R().CanPrintSection(2));
    EXPECT_TRUE(m.R().CanPrintSection(4));
  });
  EXPECT_EQ(m.R().Paginas(), 1);
}

TEST(MotorPaginacao, SecaoOuRotuloInexistenteLevantaErroComOsDoisNomes) {
  MotorDeTeste m;
  const std::string arquivo = m.Pasta.Caminho() + "/relatorio.json";
  try {
    m.R().Executar([&] { m.R().RepPrintSection(99); });
    FAIL() << "esperava erro";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "A seção 99 não existe no layout '" + arquivo + "'.");
  }
  try {
    m.R().CanPrintSection(std::vector<TkSecaoVezes>{{2, 1}, {7, 1}});
    FAIL() << "esperava erro";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "A seção 7 não existe no layout '" + arquivo + "'.");
  }
  try {
    m.R().LabelByName("pNaoExiste");
    FAIL() << "esperava erro";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "O rótulo 'pNaoExiste' não existe no layout '" + arquivo + "'.");
  }
  // Names are found with letter case ignored, as the host's components are.
  EXPECT_EQ(m.R().LabelByName("PLINHA"), m.R().LabelByName("pLinha"));
}

TEST(MotorPaginacao, ParametrosRotulosETextosFixos) {
  MotorDeTeste m;
  m.R().Executar([&] {
    auto& p = m.R().GetParams();
    p.SetValues("pLinha", "primeira");
    m.R().RepPrintSection(2);
    m.R().RepPrintSection(2);  // keeps its value until set again
    p.SetValues("pLinha", "");
    m.R().RepPrintSection(2);  // empty clears
    p.Param("pLinha").SetAsInteger(42);
    m.R().RepPrintSection(2);
    // A label's own text wins over the parameter; {name} shows a parameter inside it.
    p.SetValues("pNota", "ignorado");
    p.SetValues("pBloco", "B");
    m.R().LabelByName("pNota")->SetText("nota {pBloco} em @PageNo {naoFecha");
    m.R().RepPrintSection(4);
    m.R().LabelByName("pNota")->SetText("");
    m.R().RepPrintSection(4);
  });
  EXPECT_EQ(m.Texto(),
            "== Página 1 (nº 1) ==\n[1] etiPagina=Pág. 1\n[2] pLinha=primeira\n"
            "[2] pLinha=primeira\n[2]\n[2] pLinha=42\n[4] pNota=nota B em 1 {naoFecha\n"
            "[4] pNota=ignorado\n");
}

TEST(MotorPaginacao, SetPageNoNumeraAPaginaEAsSeguintes) {
  MotorDeTeste m;
  int cabecalhos = 0;
  m.R().OnBeforeSection.Set(nullptr, [&](TObject*, int s) {
    if (s == 1 && ++cabecalhos == 1) m.R().SetPageNo(37);
  });
  m.R().Executar([&] {
    Linhas(m.R(), 1, 8);  // pages 37 and 38
    m.R().SetCSLIsPageEnd(true);
    m.R().SetPageNo(100);  // between pages: the number of the next one
    Linhas(m.R(), 9, 9);
  });
  const std::string d = m.Texto();
  EXPECT_NE(d.find("== Página 1 (nº 37) ==\n[1] etiPagina=Pág. 37\n"), std::string::npos);
  EXPECT_NE(d.find("== Página 2 (nº 38) ==\n[1] etiPagina=Pág. 38\n"), std::string::npos);
  EXPECT_NE(d.find("== Página 3 (nº 100) ==\n[1] etiPagina=Pág. 100\n"), std::string::npos);
}

TEST(MotorPaginacao, CabecalhoQueImprimeDemaisNaoEntraEmLaco) {
  MotorDeTeste m;
  // The header's handler fills the page; the section after it goes on anyway instead of
  // opening pages forever.
  m.R().OnAfterSection.Set(nullptr, [&](TObject*, int s) {
    if (s == 1)
      for (int i = 0; i < 7; ++i) m.R().RepPrintSection(2);
  });
  m.R().Executar([&] { m.R().RepPrintSection(3); });
  EXPECT_EQ(m.R().Paginas(), 1);
}

TEST(MotorPaginacao, RelatorioRegistradoNoCadastroDeHandles) {
  int32_t handle = 0;
  {
    MotorDeTeste m;
    handle = m.R().Handle();
    EXPECT_NE(handle, 0);
    EXPECT_EQ(TkReportHandles::Resolve(handle), &m.R());
  }
  EXPECT_EQ(TkReportHandles::Resolve(handle), nullptr);
}

TEST(MotorPaginacao, MensagensEProgresso) {
  MotorDeTeste m;
  std::vector<std::pair<int, int>> progresso;
  m.R().OnProgresso = [&](int a, int b) { progresso.emplace_back(a, b); };
  m.R().Executar([&] {
    m.R().MsgConfigurar({"Mensagem"});
    m.R().MsgMensagem(TkTipoMensagem::tmAviso, "Loja 1 : sem apuração");
    m.R().CSLShowProgress(1, 2);
  });
  ASSERT_EQ(m.R().Mensagens().size(), 1u);
  EXPECT_EQ(m.R().Mensagens()[0].Tipo, TkTipoMensagem::tmAviso);
  EXPECT_EQ(m.R().Mensagens()[0].Texto, "Loja 1 : sem apuração");
  EXPECT_EQ(m.R().ColunasMensagens(), std::vector<std::string>{"Mensagem"});
  EXPECT_EQ(progresso, (std::vector<std::pair<int, int>>{{1, 2}}));
}
