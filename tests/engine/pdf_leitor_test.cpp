// The one PDF reader where a fault would not show on the books the other suites read: values
// parsed from their exact bytes (strings with brackets, hex strings, comments, references next to
// names), values cut short refused rather than guessed, and a page found down a tree of several
// levels by its nodes' counts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/pdf_escritor.h"
#include "engine/pdf_juncao.h"
#include "engine/pdf_leitor.h"
#include "host/platform.h"

namespace {

struct Memoria : TkDestinoPdf {
  std::string Dados;
  void Escrever(const char* d, size_t n) override { Dados.append(d, n); }
};

}  // namespace

TEST(LeitorPdf, ValoresComoEstaoNoArquivo) {
  const TkDicionarioPdf d = LerDicionarioPdf(
      "<</Type/Page/Parent 2 0 R/T (a (b) \\) c)/H <41 42>% comment >>\n"
      "/Kids[3 0 R 4 0 R]/Sub<< /A [1 2] >>/N 7 /Vazio/>>");
  const std::vector<std::pair<std::string, std::string>> esperado = {{"Type", "/Page"},
                                                                     {"Parent", "2 0 R"},
                                                                     {"T", "(a (b) \\) c)"},
                                                                     {"H", "<41 42>"},
                                                                     {"Kids", "[3 0 R 4 0 R]"},
                                                                     {"Sub", "<< /A [1 2] >>"},
                                                                     {"N", "7"},
                                                                     {"Vazio", "/"}};
  EXPECT_EQ(d, esperado);
  EXPECT_EQ(ElementosPdf("[3 0 R /A (x]) 5]"),
            (std::vector<std::string>{"3 0 R", "/A", "(x])", "5"}));
  ASSERT_TRUE(ComoRefPdf(" 12 3 R "));
  EXPECT_EQ(ComoRefPdf("12 3 R")->Num, 12);
  EXPECT_EQ(ComoRefPdf("12 3 R")->Ger, 3);
  EXPECT_EQ(InteiroPdf("0042"), 42);

  struct Caso {
    const char* nome;
    const char* valor;
  };
  // Each would be read as a value that is not in the file, were the end of the bytes trusted.
  const Caso kCortados[] = {
      {"dicionário sem >>", "<< /A 1"},
      {"texto sem )", "<< /T (abc >>"},
      {"referência cortada", "<< /P 5 0"},
      {"chave sem barra", "<< A 1 >>"},
  };
  for (const Caso& c : kCortados) EXPECT_THROW(LerDicionarioPdf(c.valor), TkPdfIlegivel) << c.nome;
  // A number that reaches the end of the bytes may go on past them (an object read in pieces).
  EXPECT_THROW(FimValorPdf("12", 0), TkPdfIlegivel);
  EXPECT_EQ(FimValorPdf(" 12 0 R\n", 0), 7u);
  EXPECT_EQ(FimValorPdf("12 0\n", 0), 2u);
  for (const char* v : {"12 R", "12 0 R x", "/A", "-1 0 R"}) EXPECT_FALSE(ComoRefPdf(v)) << v;
  for (const char* v : {"-3", "1.5", "", "7 0 R"}) EXPECT_EQ(InteiroPdf(v), -1) << v;
}

// 300 pages hang in five groups of up to 64 under one root: page n is found by skipping whole
// groups by their counts, the last one too; one past the end is refused. The catalog is longer
// than the first piece the reader takes of an object.
TEST(LeitorPdf, PaginaDescobertaPelaContagemDosNos) {
  Memoria m;
  {
    TkEscritorPdf e(m);
    const int catalogo = e.Reservar();
    std::vector<int> paginas, folhas;
    for (int i = 0; i < 300; ++i) {
      if (i % static_cast<int>(kRamosPaginas) == 0) folhas.push_back(e.Reservar());
      paginas.push_back(e.Reservar());
      e.Iniciar(paginas.back());
      e << "<< /Type /Page /Parent " << static_cast<int64_t>(folhas.back()) << " 0 R /N "
        << static_cast<int64_t>(i + 1) << " >>";
      e.Terminar();
    }
    const int raiz = EscreverArvorePaginas(e, paginas, folhas);
    e.Iniciar(catalogo);
    e << "<< /Type /Catalog /Pages " << static_cast<int64_t>(raiz) << " 0 R /Longo ("
      << std::string(20000, 'x') << ") >>";
    e.Terminar();
    e.Concluir(catalogo, 0);
  }
  const std::string modelo = CriarPastaTemporaria("klivro-leitor");
  const std::string pdf = modelo + "/a.pdf";
  std::ofstream(pdf, std::ios::binary) << m.Dados;
  {
    TkLeitorPdf l(pdf);
    EXPECT_EQ(l.ContarPaginas(), 300);
    // An object longer than the first piece read of it comes whole.
    EXPECT_EQ(ValorPdf(l.Dicionario(l.Raiz()), "Longo")->size(), 20002u);
    for (int n : {1, 64, 65, 128, 129, 257, 300})
      EXPECT_EQ(*ValorPdf(l.Dicionario(l.Pagina(n)), "N"), std::to_string(n)) << n;
    try {
      l.Pagina(301);
      ADD_FAILURE() << "esperava erro";
    } catch (const TkPdfIlegivel& e) {
      EXPECT_STREQ(e.what(), "página fora da árvore de páginas");
    }
  }
  std::filesystem::remove_all(modelo);
}
