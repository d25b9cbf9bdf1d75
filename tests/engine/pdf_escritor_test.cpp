// The PDF writer's own pieces where a fault would not show in a rendering: numbers at the page's
// precision, text strings of titles and bookmarks, a write that fails half-way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/pdf_escritor.h"
#include "engine/pdf_leitor.h"
#include "engine/saida.h"
#include "host/report.h"
#include "tests/support/pdf/pdf_conferido.h"

TEST(EscritorPdf, NumerosNaPrecisaoPedida) {
  struct Caso {
    double Valor;
    int Casas;
    const char* Esperado;
  };
  constexpr Caso kCasos[] = {
      {0, 2, "0"},         {841.89, 2, "841.89"},  {595.28, 2, "595.28"},
      {1.5, 2, "1.5"},     {-0.004, 2, "0"},       {-0.006, 2, "-0.01"},
      {-12.5, 2, "-12.5"}, {12.3456, 3, "12.346"}, {0.999, 2, "1"},
      {100, 0, "100"},     {0.25, 4, "0.25"},      {1000000.25, 2, "1000000.25"},
      {0.05, 2, "0.05"},   {7.0001, 4, "7.0001"},  {1e-9, 4, "0"},
  };
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(std::to_string(c.Valor) + " com " + std::to_string(c.Casas) + " casas");
    std::string s = "x";
    AnexarNumero(s, c.Valor, c.Casas);
    EXPECT_EQ(s, std::string("x") + c.Esperado);
  }
}

TEST(EscritorPdf, TextosDeTituloEMarcadores) {
  struct Caso {
    const char* Utf8;
    const char* Esperado;
  };
  constexpr Caso kCasos[] = {
      {"", "()"},
      {"Livro (1) \\ 2", "(Livro \\(1\\) \\\\ 2)"},
      {"Niterói", "<FEFF004E006900740065007200F30069>"},
      {"\xF0\x9F\x93\x84", "<FEFFD83DDCC4>"},  // beyond the BMP: a surrogate pair
      {"a\nb", "<FEFF0061000A0062>"},          // a control character is kept, not broken
  };
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.Utf8);
    std::string s;
    AnexarTextoPdf(s, c.Utf8);
    EXPECT_EQ(s, c.Esperado);
  }
}

namespace {

struct Memoria : TkDestinoPdf {
  std::string Dados;
  size_t Limite = SIZE_MAX;
  void Escrever(const char* d, size_t n) override {
    if (Dados.size() + n > Limite) throw Exception("disco cheio");
    Dados.append(d, n);
  }
};

}  // namespace

// Offsets in the cross-reference point at their objects, streams say their length, numbers
// reserved and never written are free, and a failing destination stops the writer with its error.
TEST(EscritorPdf, ReferenciasApontamParaOsObjetos) {
  Memoria m;
  {
    TkEscritorPdf e(m, 6);
    const int a = e.Reservar(), b = e.Reservar(), nunca = e.Reservar();
    (void)nunca;
    e.Fluxo(b, "/Tipo /Teste", std::string(5000, 'q'));
    e.Iniciar(a);
    e << "<< /B " << static_cast<int64_t>(b) << " 0 R >>";
    e.Terminar();
    e.Concluir(a, 0);
  }
  const std::string& d = m.Dados;
  ASSERT_EQ(d.compare(0, 8, "%PDF-1.7"), 0);
  const size_t xref = std::stoul(d.substr(d.rfind("startxref") + 10));
  ASSERT_EQ(d.compare(xref, 9, "xref\n0 4\n"), 0);
  for (int n = 1; n <= 2; ++n) {
    const size_t ofs = std::stoul(d.substr(xref + 9 + 20 * static_cast<size_t>(n), 10));
    EXPECT_EQ(d.compare(ofs, std::to_string(n).size() + 6, std::to_string(n) + " 0 obj"), 0) << n;
  }
  EXPECT_EQ(d.compare(xref + 9 + 60, 20, "0000000000 65535 f \n"), 0);
  const size_t len = d.find("/Length ");
  const size_t inicio = d.find("stream\n", len) + 7;
  EXPECT_EQ(d.compare(inicio + std::stoul(d.substr(len + 8)), 10, "\nendstream"), 0);
  // The identifier: 16 bytes as hex, both elements alike.
  const std::string trailer = "trailer\n<< /Size 4 /Root 1 0 R /ID [<";
  const size_t id = d.find(trailer);
  ASSERT_NE(id, std::string::npos);
  const std::string primeiro = d.substr(id + trailer.size(), 32);
  const std::string resto = "> <" + primeiro + ">] >>";
  EXPECT_EQ(d.compare(id + trailer.size() + 32, resto.size(), resto), 0) << d.substr(id);

  Memoria cheia;
  cheia.Limite = 100000;
  TkEscritorPdf e(cheia);
  std::string ruido;
  for (int i = 0; i < 200000; ++i) ruido += static_cast<char>((i * 7919) % 251);
  try {
    e.Fluxo(e.Reservar(), "", ruido, false);
    FAIL() << "esperava erro";
  } catch (const Exception& x) {
    EXPECT_EQ(x.Message(), "disco cheio");
  }
}

// Objects for an update of a finished file: no header, numbers go on from the file's own and
// each object's start is where its "n 0 obj" stands in what was written.
TEST(EscritorPdf, ObjetosDeUmaAtualizacaoSeguemANumeracaoDoArquivo) {
  Memoria m;
  TkEscritorPdf e(m, 6, 40);
  const int a = e.Reservar(), b = e.Reservar();
  EXPECT_EQ(a, 40);
  EXPECT_EQ(b, 41);
  EXPECT_EQ(e.Proximo(), 42);
  e.Fluxo(b, "", "dados");
  e.Iniciar(a);
  e << "<< /B 41 0 R >>";
  e.Terminar();
  e.Descarregar();
  const std::string& d = m.Dados;
  EXPECT_EQ(d.compare(0, 8, "41 0 obj"), 0) << d;
  EXPECT_EQ(e.Inicio(b), 0u);
  EXPECT_EQ(d.compare(e.Inicio(a), 8, "40 0 obj"), 0) << d;
}

// A whole update through the writer: an object of the file written anew (its generation kept),
// a new one, the cross-reference in runs of consecutive numbers with offsets in the whole file,
// /Prev to the file's table. A reader follows it to the new page tree; qpdf finds it sound.
TEST(EscritorPdf, AtualizacaoIncrementalLidaDeVolta) {
  Memoria base;
  {
    TkEscritorPdf e(base, 6);
    const int catalogo = e.Reservar(), arvore = e.Reservar(), pagina = e.Reservar();
    e.Iniciar(pagina);
    e << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>";
    e.Terminar();
    e.Iniciar(arvore);
    e << "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    e.Terminar();
    e.Iniciar(catalogo);
    e << "<< /Type /Catalog /Pages 2 0 R >>";
    e.Terminar();
    e.Concluir(catalogo, 0);
  }
  const std::string& d = base.Dados;
  const uint64_t anterior = std::stoull(d.substr(d.rfind("startxref") + 10));
  Memoria m;
  TkEscritorPdf u(m, 6, 4);
  const int nova = u.Reservar(), outra = u.Reservar();
  u.Iniciar(outra);
  u << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
  u.Terminar();
  u.Iniciar(nova);
  u << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>";
  u.Terminar();
  u.Reescrever(2, 3);
  u << "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>";
  u.Terminar();
  u.ConcluirAtualizacao(d.size(), anterior, " /Root 1 0 R");
  EXPECT_NE(m.Dados.find("xref\n2 1\n"), std::string::npos) << m.Dados;
  EXPECT_NE(m.Dados.find(" 00003 n \n4 2\n"), std::string::npos) << m.Dados;
  EXPECT_NE(m.Dados.find("trailer\n<< /Size 6 /Root 1 0 R /Prev " + std::to_string(anterior) +
                         " >>\nstartxref\n"),
            std::string::npos)
      << m.Dados;

  char modelo[] = "/tmp/klivro-atualizacao-XXXXXX";
  ASSERT_NE(::mkdtemp(modelo), nullptr);
  const std::string pdf = std::string(modelo) + "/a.pdf";
  std::ofstream(pdf, std::ios::binary) << d << m.Dados;
  {
    TkLeitorPdf l(pdf);
    EXPECT_EQ(l.ContarPaginas(), 3);
    EXPECT_EQ(l.Pagina(2).Num, 4);
    EXPECT_EQ(*ValorPdf(l.Dicionario(l.Pagina(3)), "MediaBox"), "[0 0 200 200]");
    uint64_t offset = 0;
    int ger = 0;
    ASSERT_TRUE(l.Posicao(2, offset, ger));
    EXPECT_EQ(ger, 3);
    EXPECT_EQ(offset, d.size() + m.Dados.find("2 3 obj"));
  }
  EXPECT_EQ(ContarPaginasPdf(pdf), 3);
  const auto q = kteste::RodarFerramenta("qpdf", {"--check", pdf});
  EXPECT_EQ(q.Codigo, 0) << q.Saida << q.Erros;
  std::filesystem::remove_all(modelo);
}
