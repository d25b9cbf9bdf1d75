// The outputs: a golden text dump of a multi-page book, and the PDF read back with poppler.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "livro_amostra.h"
#include "motor_fixture.h"
#include "tests/support/golden.h"
#include "tests/support/pdf/pdf_conferido.h"

using namespace motor_teste;

namespace {

const std::string kLivro = std::string(KLIVRO_SOURCE_DIR) + "/layouts/livro_rj.json";

std::string Ler(const std::string& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

std::string Rodar(const std::string& comando) {
  std::string saida;
  FILE* p = popen(comando.c_str(), "r");
  if (p == nullptr) return saida;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) saida.append(buf.data(), n);
  pclose(p);
  return saida;
}

std::vector<std::string> Arquivos(const std::string& pasta) {
  std::vector<std::string> r;
  for (const auto& e : std::filesystem::directory_iterator(pasta))
    r.push_back(e.path().filename().string());
  std::sort(r.begin(), r.end());
  return r;
}

}  // namespace

TEST(MotorSaidas, GoldenDoLivroComVariasPaginas) {
  std::ostringstream dump;
  TkRelatorioMotor r(kLivro, nullptr, {"", &dump});
  AmostraLivro amostra(r);
  amostra.Ligar();
  amostra.Repeticoes = 3;
  r.Executar([&] { amostra.Imprimir(2); });
  ASSERT_GE(r.Paginas(), 6);
  // Every page starts with its header, and pages of the CFOP tables repeat title and headings.
  const std::string d = dump.str();
  EXPECT_EQ(PaginasNoDump(d), r.Paginas());
  for (size_t p = d.find("== Página "); p != std::string::npos; p = d.find("== Página ", p + 1))
    EXPECT_EQ(d.compare(d.find('\n', p) + 1, 4, "[1] "), 0) << d.substr(p, 40);
  EXPECT_EQ(d.find("pTextoM"), std::string::npos);  // hidden label
  // A table running over a page gets its title and headings again under the new header.
  const size_t quebra = d.find("== Página 2 ");
  ASSERT_NE(quebra, std::string::npos);
  EXPECT_NE(d.find("\n[8] pTipoMovimento=E N T R A D A S\n[14] ", quebra), std::string::npos);
  EXPECT_LT(d.find("\n[8] pTipoMovimento=E N T R A D A S\n[14] ", quebra), d.find("[21]", quebra));
  ConferirGolden("tests/engine/golden/livro_rj.txt", d);
}

TEST(MotorSaidas, PdfDoLivroTemTextoAcentuadoExtraivelEFontesEmbutidas) {
  PastaTemporaria pasta;
  const std::string pdf = pasta.Caminho() + "/livro.pdf";
  {
    TkRelatorioMotor r(kLivro, nullptr, {pdf, nullptr});
    AmostraLivro amostra(r);
    amostra.Ligar();
    r.OnBeforeReport.Set(
        nullptr, [&](TObject*) { r.LabelByName("etiDuasPassagens")->SetText("@PageCount"); });
    r.Executar([&] { amostra.Imprimir(1); });
    EXPECT_TRUE(r.DuasPassagens());
    EXPECT_EQ(Arquivos(pasta.Caminho()), std::vector<std::string>{"livro.pdf"});
  }
  kteste::PdfLido lido;
  ASSERT_EQ(kteste::ConferirPdf(pdf, &lido), "");
  const std::string texto = Rodar("pdftotext -raw '" + pdf + "' -");
  for (const char* esperado :
       {"REGISTRO DE APURAÇÃO DO ICMS - RAICMS", "Comércio de Alimentos São João Ltda.",
        "Niterói - RJ", "06.540.48-1", "E N T R A D A S", "S A Í D A S",
        "Compra de energia elétrica", "Operações com Crédito do Imposto", "Imposto Debitado",
        "Total Geral Saídas", "DÉBITO DO IMPOSTO", "ICMS - SUBSTITUIÇÃO TRIBUTÁRIA", "152.340,75",
        "Folha: 0001", "P E R Í O D O"}) {
    EXPECT_NE(texto.find(esperado), std::string::npos) << esperado;
  }
  EXPECT_EQ(texto.find("não deve aparecer"), std::string::npos);
  const std::string info = Rodar("pdfinfo '" + pdf + "'");
  EXPECT_NE(info.find("Pages:"), std::string::npos);
  EXPECT_NE(info.find("841.89 x 595.28 pts"), std::string::npos) << info;
  ASSERT_FALSE(lido.Fontes.empty());
  EXPECT_NE(lido.Fontes[0].Nome.find("DejaVuSans"), std::string::npos) << lido.Fontes[0].Nome;
  // Page count of the PDF = pages of the drawn pass only.
  EXPECT_EQ(lido.Paginas, 3);  // movement of entries, of outputs, summary + payable
}

TEST(MotorSaidas, PdfIncompletoNaoFicaNoNomeFinal) {
  PastaTemporaria pasta;
  const std::string pdf = pasta.Caminho() + "/livro.pdf";
  std::ofstream(pdf) << "versão anterior";
  {
    MotorDeTeste m(kLayoutPequeno, pdf);
    EXPECT_THROW(m.R().Executar([&] {
      m.R().RepPrintSection(2);
      m.R().SetCSLIsPageEnd(true);
      m.R().RepPrintSection(99);  // fails half-way
    }),
                 Exception);
  }
  // The previous file stays untouched, and no temporary file is left behind.
  EXPECT_EQ(Ler(pdf), "versão anterior");
  EXPECT_EQ(Arquivos(pasta.Caminho()), std::vector<std::string>{"livro.pdf"});
}

TEST(MotorSaidas, PastaInexistenteFalhaAntesDaPrimeiraPassagem) {
  PastaTemporaria pasta;
  const std::string destino = pasta.Caminho() + "/nao_existe/livro.pdf";
  MotorDeTeste m(kLayoutPequeno, destino);
  int passes = 0;
  try {
    m.R().Executar([&] { ++passes; });
    FAIL() << "esperava erro";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Não foi possível criar o arquivo PDF '" + destino + "': a pasta não existe.");
  }
  EXPECT_EQ(passes, 0);
}
