// The preview's page store: pages kept while printing, drawn again as images on demand.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>

#include "engine/paginas_guardadas.h"
#include "motor_fixture.h"

using namespace motor_teste;

namespace {

uint32_t Grande(const std::string& s, size_t i) {
  return (uint32_t(uint8_t(s[i])) << 24) | (uint32_t(uint8_t(s[i + 1])) << 16) |
         (uint32_t(uint8_t(s[i + 2])) << 8) | uint32_t(uint8_t(s[i + 3]));
}

std::vector<std::string> Textos(const TkPaginasGuardadas::TkImagem& img) {
  std::vector<std::string> r;
  for (const auto& t : img.Trechos) r.push_back(t.Texto);
  return r;
}

}  // namespace

TEST(MotorVisualizacao, PaginasGuardadasSobrevivemAoRelatorioEMostramOQueFoiImpresso) {
  PastaTemporaria pasta("kvisual");
  TkPaginasGuardadas paginas(pasta.Caminho());
  std::ostringstream dump;
  {
    const std::string layout = pasta.Escrever("relatorio.json", kLayoutPequeno);
    TkRelatorioMotor r(layout, nullptr, TkSaidaRelatorio{"", &dump, &paginas});
    r.GetParams().SetValues("pTitulo", "Relatório");
    r.Executar([&] {
      for (int i = 1; i <= 10; ++i) {
        r.GetParams().SetValues("pLinha", "L" + std::to_string(i));
        r.RepPrintSection(2);
      }
    });
    ASSERT_EQ(r.Paginas(), 2);
  }
  // The report and its layouts are gone; the pages are still there, as printed.
  ASSERT_TRUE(paginas.Terminada());
  ASSERT_EQ(paginas.Quantidade(), 2);
  TkPaginasGuardadas::TkImagem img;
  ASSERT_TRUE(paginas.TryImagem(2, 2.0, img));
  ASSERT_GE(img.Png.size(), 24u);
  EXPECT_EQ(img.Png.substr(1, 3), "PNG");
  EXPECT_EQ(Grande(img.Png, 16), 600u);  // 300 x 200 points at 2 pixels per point
  EXPECT_EQ(Grande(img.Png, 20), 400u);
  EXPECT_EQ(img.Numero, 2);
  EXPECT_EQ(Textos(img), (std::vector<std::string>{"Relatório", "Pág. 2", "L8", "L9", "L10"}));
  // Runs in page points: the first line under the 30-point header, inside the 10-point margin.
  const auto& l8 = img.Trechos[2];
  EXPECT_DOUBLE_EQ(l8.X, 10);
  EXPECT_GT(l8.Y, 40);
  EXPECT_LT(l8.Y + l8.Altura, 60);

  ASSERT_TRUE(paginas.TryImagem(1, 1.0, img));
  EXPECT_EQ(Textos(img).size(), 9u);  // title, page number and seven lines
  EXPECT_EQ(img.Trechos.back().Texto, "L7");
  for (int fora : {0, 3, -1}) EXPECT_FALSE(paginas.TryImagem(fora, 1.0, img)) << fora;
}

TEST(MotorVisualizacao, PaginasGuardadasDeUmaImpressaoQueFalhou) {
  PastaTemporaria pasta("kvisual");
  TkPaginasGuardadas paginas(pasta.Caminho());
  const std::string layout = pasta.Escrever("relatorio.json", kLayoutPequeno);
  TkRelatorioMotor r(layout, nullptr, TkSaidaRelatorio{"", nullptr, &paginas});
  EXPECT_THROW(r.Executar([&] {
    for (int i = 1; i <= 8; ++i) r.RepPrintSection(2);
    throw Exception("falhou");
  }),
               Exception);
  // What was printed before the failure can still be seen; the store knows the print ended.
  EXPECT_TRUE(paginas.Terminada());
  EXPECT_EQ(paginas.Quantidade(), 1);
  TkPaginasGuardadas::TkImagem img;
  EXPECT_TRUE(paginas.TryImagem(1, 1.0, img));
}

TEST(MotorVisualizacao, PastaInexistenteRecusadaComMensagem) {
  try {
    TkPaginasGuardadas p("/nao/existe/esta/pasta");
    FAIL() << "aceitou a pasta";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("arquivo temporário das páginas em '/nao/existe"),
              std::string::npos)
        << e.what();
  }
}
