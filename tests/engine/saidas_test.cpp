// The outputs: a golden text dump of a multi-page book, and the PDF read back with poppler.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/saida.h"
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
  const std::string texto = kteste::SaidaDoComando("pdftotext -raw '" + pdf + "' -");
  for (const char* esperado :
       {"REGISTRO DE APURAÇÃO DO ICMS - RAICMS", "Comércio de Alimentos São João Ltda.",
        "Niterói - RJ", "06.540.48-1", "E N T R A D A S", "S A Í D A S",
        "Compra de energia elétrica", "Operações com Crédito do Imposto", "Imposto Debitado",
        "Total Geral Saídas", "DÉBITO DO IMPOSTO", "ICMS - SUBSTITUIÇÃO TRIBUTÁRIA", "152.340,75",
        "Folha: 0001", "P E R Í O D O"}) {
    EXPECT_NE(texto.find(esperado), std::string::npos) << esperado;
  }
  EXPECT_EQ(texto.find("não deve aparecer"), std::string::npos);
  const std::string info = kteste::SaidaDoComando("pdfinfo '" + pdf + "'");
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

namespace {

// A PDF of `objetos` (number, body) with a cross-reference table split in `secoes` subsections,
// and optionally an incremental update appended by `atualizacao` (objects rewritten, /Prev).
std::string MontarPdf(const std::vector<std::pair<int, std::string>>& objetos, bool duasSecoes) {
  std::string d = "%PDF-1.5\n";
  std::vector<std::pair<int, size_t>> pos;
  for (const auto& [num, corpo] : objetos) {
    pos.emplace_back(num, d.size());
    d += std::to_string(num) + " 0 obj\n" + corpo + "\nendobj\n";
  }
  const size_t xref = d.size();
  d += "xref\n";
  auto entrada = [](size_t off) {
    char l[24];
    std::snprintf(l, sizeof l, "%010zu 00000 n\r\n", off);
    return std::string(l);
  };
  if (duasSecoes) {
    d += "0 1\n0000000000 65535 f\r\n";
    for (const auto& [num, off] : pos) d += std::to_string(num) + " 1\n" + entrada(off);
  } else {
    d += "0 " + std::to_string(pos.size() + 1) + "\n0000000000 65535 f\r\n";
    for (const auto& [num, off] : pos) d += entrada(off);
  }
  d += "trailer\n<< /Size " + std::to_string(pos.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
       std::to_string(xref) + "\n%%EOF\n";
  return d;
}

// `base` updated in place: object `num` rewritten, a section of its own pointing back by /Prev.
std::string Atualizar(const std::string& base, int num, const std::string& corpo) {
  const size_t sx = base.rfind("startxref");
  const std::string prev = std::to_string(std::stol(base.substr(sx + 10)));
  std::string d = base;
  const size_t off = d.size();
  d += std::to_string(num) + " 0 obj\n" + corpo + "\nendobj\n";
  const size_t xref = d.size();
  char l[24];
  std::snprintf(l, sizeof l, "%010zu 00000 n\r\n", off);
  d += "xref\n" + std::to_string(num) + " 1\n" + l + "trailer\n<< /Size 4 /Root 1 0 R /Prev " +
       prev + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return d;
}

}  // namespace

// The read-back before the book is recorded: whole files of every writer of ours count their
// pages; any file cut short, or a form the reader does not follow, is "not whole" (-1).
TEST(MotorSaidas, PaginasDoPdfLidasDeVolta) {
  PastaTemporaria pasta;
  const std::string real = pasta.Caminho() + "/real.pdf";
  int paginas = 0;
  {
    TkRelatorioMotor r(kLivro, nullptr, {real, nullptr});
    AmostraLivro amostra(r);
    amostra.Ligar();
    amostra.Repeticoes = 3;
    r.Executar([&] { amostra.Imprimir(2); });
    paginas = r.Paginas();
  }
  ASSERT_GE(paginas, 6);
  const std::string livro = Ler(real);
  const std::vector<std::pair<int, std::string>> tres = {
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R >>"}};
  const std::string simples = MontarPdf(tres, false);
  const std::string assinado =
      Atualizar(simples, 1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /SigFlags 3 >> >>");
  struct Caso {
    const char* nome;
    std::string conteudo;
    int esperado;
  };
  const Caso kCasos[] = {
      {"livro do motor", livro, paginas},
      {"livro cortado ao meio", livro.substr(0, livro.size() / 2), -1},
      {"livro sem os últimos bytes", livro.substr(0, livro.size() - 8), -1},
      {"livro sem a tabela de referências",
       livro.substr(0, livro.rfind("\nxref") + 1) + livro.substr(livro.rfind("trailer")), -1},
      {"uma seção", simples, 1},
      {"uma subseção por objeto", MontarPdf(tres, true), 1},
      {"sem espaço em /Type/Pages",
       MontarPdf({tres[0], {2, "<</Type/Pages/Kids[3 0 R]/Count 7>>"}, tres[2]}, false), 7},
      {"atualização incremental (assinatura)", assinado, 1},
      {"atualização que troca a árvore de páginas",
       Atualizar(simples, 2, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>"), 2},
      {"atualização com /Prev fora do arquivo",
       assinado.substr(0, assinado.rfind("/Prev ")) + "/Prev 999999 >>\nstartxref\n" +
           assinado.substr(assinado.rfind("startxref") + 10),
       -1},
      {"atualização sem a seção anterior", assinado.substr(simples.size() - 40), -1},
      {"catálogo sem árvore de páginas",
       MontarPdf({{1, "<< /Type /Catalog /Pages 3 0 R >>"}, tres[1], tres[2]}, false), -1},
      {"referências em fluxo (não lido)",
       "%PDF-1.5\n1 0 obj\n<< /Type /XRef /Size 1 /W [1 2 1] /Root 2 0 R /Length 0 >>\nstream\n"
       "\nendstream\nendobj\nstartxref\n9\n%%EOF\n",
       -1},
  };
  for (const Caso& c : kCasos) {
    const std::string f = pasta.Caminho() + "/caso.pdf";
    std::ofstream(f, std::ios::binary | std::ios::trunc) << c.conteudo;
    EXPECT_EQ(ContarPaginasPdf(f), c.esperado) << c.nome;
  }
  EXPECT_EQ(ContarPaginasPdf(pasta.Caminho() + "/nao-existe.pdf"), -1);
}

// A book of thousands of pages hangs its pages in a tree of nodes of 64: every page is found, in
// order, by the readers, and the tree's counts add up (qpdf checks them).
TEST(MotorSaidas, PdfDeMilharesDePaginasTemTodasEmOrdem) {
  PastaTemporaria pasta;
  const std::string pdf = pasta.Caminho() + "/grande.pdf";
  constexpr int kPaginas = 64 * 64 + 1;  // three levels of nodes
  {
    MotorDeTeste m(kLayoutPequeno, pdf);
    m.R().Executar([&] {
      for (int i = 1; i <= kPaginas; ++i) {
        m.R().GetParams().SetValues("pLinha", "Linha " + std::to_string(i));
        m.R().RepPrintSection(2);
        m.R().SetCSLIsPageEnd(true);
      }
    });
  }
  const std::string info = kteste::SaidaDoComando("pdfinfo '" + pdf + "'");
  EXPECT_NE(info.find("Pages:           " + std::to_string(kPaginas) + "\n"), std::string::npos)
      << info;
  EXPECT_NE(kteste::SaidaDoComando("qpdf --check '" + pdf + "' 2>&1")
                .find("No syntax or stream encoding errors"),
            std::string::npos);
  for (int p : {1, 64, 65, 4096, 4097}) {
    const std::string n = std::to_string(p);
    EXPECT_NE(kteste::SaidaDoComando("pdftotext -f " + n + " -l " + n + " '" + pdf + "' -")
                  .find("Linha " + n + "\n"),
              std::string::npos)
        << "página " << n;
  }
}
