// The book's PDF joined from the parts of worker processes, against the same print made in one
// process: the same text laid out by pdftotext -layout on every page, every word in its place,
// and the pages that matter (terms, a CFOP table under the book's title, the summary) rendered
// and compared pixel by pixel. Also the read-back checker's own refusals, on small hand-made
// files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base_e2e.h"

namespace fs = std::filesystem;

namespace {

// A print of the demo's two RJ establishments spread over workers, one establishment each.
const std::vector<std::string> kUmProcesso = {"--paralelo", "1"};
const std::vector<std::string> kPartes = {"--paralelo", "2"};

class PdfDasPartes : public kteste::TesteE2E {
 protected:
  PdfDasPartes() : TesteE2E("klivro-e2e-partes") {}
  void SetUp() override {
    ASSERT_TRUE(I().Erro.empty()) << I().Erro;
    // The writers see only pages: the database behind them is the SQLite run's business.
    if (kteste::EmPostgreSQL()) GTEST_SKIP() << "a saída PDF não depende do banco";
    ASSERT_NO_FATAL_FAILURE(TesteE2E::SetUp());
    Diretorio = Pasta;
  }

  // The same print in one process and joined from workers: {one process's, the joined one}.
  std::pair<std::string, std::string> ImprimirComOsDois(const std::string& nome,
                                                        std::vector<std::string> args) const {
    const std::string ref = Pasta + "/" + nome + "-um.pdf", cand = Pasta + "/" + nome + ".pdf";
    for (const auto& [saida, motor] : {std::pair{ref, kUmProcesso}, std::pair{cand, kPartes}}) {
      std::vector<std::string> a = args;
      a.insert(a.end(), motor.begin(), motor.end());
      a.insert(a.end(), {"--saida", saida});
      auto r = Rodar(a);
      EXPECT_EQ(r.Codigo, kSaidaSucesso) << nome << ": " << r.Erros;
    }
    return {ref, cand};
  }
};

std::vector<std::string> Paginas(const std::string& texto) {
  std::vector<std::string> p(1);
  for (char c : texto) {
    if (c == '\f') {
      p.emplace_back();
    } else {
      p.back() += c;
    }
  }
  return p;
}

TEST_F(PdfDasPartes, TextoDiagramadoIgualAoDeUmProcesso) {
  const std::string demo = InstalacaoDeTeste().Banco;
  struct Caso {
    const char* nome;
    std::vector<std::string> args;
  };
  const Caso kCasos[] = {
      {"sem termos",
       {"imprimir", "--db", demo, "--empresa", "1", "--estab", "1,2", "--inicio", "01/01/2026",
        "--fim", "31/03/2026"}},
      {"rascunho",
       {"imprimir", "--db", demo, "--empresa", "1", "--estab", "1,2", "--inicio", "01/01/2026",
        "--fim", "28/02/2026", "--rascunho"}},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nome);
    const auto [ref, cand] = ImprimirComOsDois(c.nome, c.args);
    kteste::PdfLido a, b;
    ASSERT_EQ(kteste::ConferirPdf(ref, &a), "");
    ASSERT_EQ(kteste::ConferirPdf(cand, &b), "");
    EXPECT_EQ(b.Paginas, a.Paginas);
    EXPECT_EQ(b.Titulo, a.Titulo);
    EXPECT_EQ(kteste::DiferencaDeTexto(kteste::TextoDiagramado(ref), kteste::TextoDiagramado(cand)),
              "");
    EXPECT_EQ(kteste::DiferencaDePosicoes(kteste::PalavrasComPosicao(ref),
                                          kteste::PalavrasComPosicao(cand)),
              "");
  }
}

TEST_F(PdfDasPartes, PaginasRenderizadasIguaisAsDeUmProcesso) {
  const auto [ref, cand] = ImprimirComOsDois(
      "demo", {"imprimir", "--db", InstalacaoDeTeste().Banco, "--empresa", "1", "--estab", "1,2",
               "--inicio", "01/01/2026", "--fim", "31/03/2026", "--termos"});
  kteste::PdfLido lido;
  ASSERT_EQ(kteste::ConferirPdf(ref, &lido), "");
  const auto paginas = Paginas(lido.Texto);
  // Each page is found by what only it carries, in the one process's file.
  struct Caso {
    const char* nome;
    const char* marca;
  };
  const Caso kCasos[] = {{"termo de abertura", "TERMO DE ABERTURA"},
                         {"título e tabela de CFOP", "ENTRADAS"},
                         {"resumo da apuração", "DÉBITO DO IMPOSTO"},
                         {"termo de encerramento", "TERMO DE ENCERRAMENTO"}};
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nome);
    int pagina = 0;
    for (size_t i = 0; i < paginas.size() && pagina == 0; ++i)
      if (paginas[i].find(c.marca) != std::string::npos) pagina = static_cast<int>(i) + 1;
    ASSERT_GT(pagina, 0) << "nenhuma página com " << c.marca;
    EXPECT_EQ(kteste::DiferencaDePixels(kteste::RenderizarPagina(ref, pagina, 100),
                                        kteste::RenderizarPagina(cand, pagina, 100)),
              "")
        << "página " << pagina;
  }
}

// The comparisons above must not pass on a page that is not the same: fed the wrong page, both
// name the difference.
TEST_F(PdfDasPartes, ComparacoesAcusamUmaPaginaErrada) {
  const auto [ref, cand] = ImprimirComOsDois(
      "demo", {"imprimir", "--db", InstalacaoDeTeste().Banco, "--empresa", "1", "--estab", "1,2",
               "--inicio", "01/01/2026", "--fim", "31/03/2026"});
  // Pages 1 and 2 are the entries of January and their continuation: same grid, other lines.
  const std::string texto = kteste::DiferencaDeTexto(kteste::TextoDiagramado(ref, 1, 1),
                                                     kteste::TextoDiagramado(cand, 2, 2));
  EXPECT_EQ(texto.rfind("página 1, linha ", 0), 0u) << texto;
  EXPECT_NE(texto.find("\n  esperado: "), std::string::npos) << texto;
  const auto a = kteste::PalavrasComPosicao(ref), b = kteste::PalavrasComPosicao(cand);
  ASSERT_GE(a.size(), 2u);
  const std::string posicoes = kteste::DiferencaDePosicoes({a[0]}, {b[1]});
  EXPECT_EQ(posicoes.rfind("falta página 1: \"", 0), 0u) << posicoes;
  // A word moved by more than the tolerance is missed where it was.
  auto movida = a;
  movida[0][0].X0 += 0.6;
  movida[0][0].X1 += 0.6;
  EXPECT_EQ(kteste::DiferencaDePosicoes(a, movida).rfind("falta página 1: \"" + a[0][0].Texto, 0),
            0u);
  EXPECT_EQ(kteste::DiferencaDePosicoes(a, a), "");
  const std::string pixels = kteste::DiferencaDePixels(kteste::RenderizarPagina(ref, 1, 100),
                                                       kteste::RenderizarPagina(cand, 2, 100));
  EXPECT_NE(pixels.find("diferem em mais de 64 níveis de cinza"), std::string::npos) << pixels;
  // A page of another size is refused as such.
  kteste::ImagemCinza menor = kteste::RenderizarPagina(ref, 1, 50);
  EXPECT_EQ(kteste::DiferencaDePixels(kteste::RenderizarPagina(ref, 1, 100), menor)
                .rfind("tamanhos diferentes: ", 0),
            0u);
}

// A one-page PDF written by hand with a correct cross-reference table; `fonte` is the page's
// font dictionary.
std::string PdfMinimo(const std::string& fonte) {
  std::vector<std::string> objetos = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "", fonte};
  const std::string conteudo = "BT /F1 12 Tf 10 50 Td (Livro) Tj ET\n";
  objetos[3] =
      "<< /Length " + std::to_string(conteudo.size()) + " >>\nstream\n" + conteudo + "endstream";
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objetos.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objetos[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objetos.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char linha[21];
    std::snprintf(linha, sizeof linha, "%010zu 00000 n \n", o);
    pdf += linha;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objetos.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

TEST_F(PdfDasPartes, ConferenciaRecusaArquivosDefeituososNomeandoAFerramenta) {
  const std::string helvetica =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  const std::string bom = PdfMinimo(helvetica);
  std::string quebrado = bom;
  quebrado.replace(quebrado.find("/Length ") + 8, 2, "99");
  struct Caso {
    const char* nome;
    std::string conteudo;  // empty: the file is not created
    std::string erro;
  };
  const std::vector<Caso> kCasos = {
      {"inexistente", "", "o PDF não existe"},
      {"não é PDF", "livro\n", "qpdf --check recusou o PDF: código 2"},
      {"cortado ao meio", bom.substr(0, bom.size() / 2), "qpdf --check recusou o PDF"},
      {"comprimento de stream errado", quebrado, "qpdf --check recusou o PDF: código 3"},
      {"fonte não embutida", bom,
       "pdffonts recusou o PDF: a fonte Helvetica (Type 1) não está embutida"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nome);
    const std::string caminho = Pasta + "/" + std::string(c.nome) + ".pdf";
    if (!c.conteudo.empty()) std::ofstream(caminho, std::ios::binary) << c.conteudo;
    const std::string erro = kteste::ConferirPdf(caminho);
    EXPECT_EQ(erro.rfind(caminho + ": " + c.erro, 0), 0u) << erro;
  }
}

TEST(DiferencaDeTexto, ApontaPaginaELinhaDaPrimeiraDiferenca) {
  struct Caso {
    const char* esperado;
    const char* obtido;
    const char* diferenca;
  };
  const Caso kCasos[] = {
      {"a\nb\n\fc\nd\n", "a\nb\n\fc\nd\n", ""},
      {"a\nb\n\fc\nd\n", "a\nb\n\fc\nD\n", "página 2, linha 2:\n  esperado: d\n  obtido:   D"},
      {"a\nb\n", "a\nx\n", "página 1, linha 2:\n  esperado: b\n  obtido:   x"},
      {"a\n\fb\n", "a\n", "página 2, linha 1:\n  esperado: \fb\n  obtido:   (fim do texto)"},
      {"  12,00   3,00\n", "  12,00    3,00\n",
       "página 1, linha 1:\n  esperado:   12,00   3,00\n  obtido:     12,00    3,00"},
  };
  for (const auto& c : kCasos)
    EXPECT_EQ(kteste::DiferencaDeTexto(c.esperado, c.obtido), c.diferenca) << c.obtido;
}

}  // namespace
