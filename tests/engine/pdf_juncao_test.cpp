// The join of finished parts where a fault would not show on the demo's pages: references in
// dictionaries renumbered while the bytes of streams (which may look like references or like the
// end of an object) are copied untouched, and a part it cannot take refused with its cause.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/pdf_escritor.h"
#include "engine/pdf_juncao.h"
#include "host/platform.h"
#include "host/report.h"

namespace fs = std::filesystem;

namespace {

struct Memoria : TkDestinoPdf {
  std::string Dados;
  void Escrever(const char* d, size_t n) override { Dados.append(d, n); }
};

// A part as the writer leaves it for a join: `paginas` pages under one node, each with the content
// stream `conteudo`, their font, and the index with one bookmark on the first page.
std::string Parte(const std::string& conteudo, bool comIndice = true, int paginas = 1) {
  Memoria m;
  TkEscritorPdf e(m);
  const int catalogo = e.Reservar(), arvore = e.Reservar(), recursos = e.Reservar();
  const int fonte = e.Reservar();
  e.Iniciar(fonte);
  e << "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+F10 >>";
  e.Terminar();
  e.Iniciar(recursos);
  e << "<< /Font << /F0 " << static_cast<int64_t>(fonte) << " 0 R >> >>";
  e.Terminar();
  std::string kids, idx = "paginas " + std::to_string(paginas) + "\nn " + std::to_string(arvore);
  for (int i = 0; i < paginas; ++i) {
    const int fluxo = e.Reservar(), pagina = e.Reservar();
    e.Fluxo(fluxo, "", conteudo, false);
    e.Iniciar(pagina);
    e << "<< /Type /Page /Parent " << static_cast<int64_t>(arvore) << " 0 R /Contents "
      << static_cast<int64_t>(fluxo) << " 0 R /Resources " << static_cast<int64_t>(recursos)
      << " 0 R >>";
    e.Terminar();
    kids += ' ' + std::to_string(pagina) + " 0 R";
    idx += "\np " + std::to_string(pagina);
  }
  e.Iniciar(arvore);
  e << "<< /Type /Pages /Count " << static_cast<int64_t>(paginas) << " /Kids [" << kids << "] >>";
  e.Terminar();
  const int indice = e.Reservar();
  idx += "\nm -1 1 4e69746572c3b369\n";  // "Niterói"
  if (comIndice) e.Fluxo(indice, "", idx, false);
  e.Iniciar(catalogo);
  e << "<< /Type /Catalog /Pages " << static_cast<int64_t>(arvore) << " 0 R";
  if (comIndice) e << " /KParte " << static_cast<int64_t>(indice) << " 0 R";
  e << " >>";
  e.Terminar();
  e.Concluir(catalogo, 0);
  return m.Dados;
}

class JuncaoPdf : public ::testing::Test {
 protected:
  void SetUp() override { Pasta = CriarPastaTemporaria("klivro-juncao"); }
  void TearDown() override { fs::remove_all(Pasta); }
  std::string Gravar(const std::string& nome, const std::string& dados) {
    const std::string c = Pasta + "/" + nome;
    std::ofstream(c, std::ios::binary) << dados;
    return c;
  }
  std::string Pasta;
};

}  // namespace

TEST_F(JuncaoPdf, RenumeraDicionariosECopiaFluxosComoSao) {
  // Bytes a careless copy would take for references or for the object's end.
  const std::string conteudo = "BT 5 0 R (endobj\n) Tj 6 0 obj\nendobj\n ET";
  const std::string a = Gravar("a.pdf", Parte(conteudo)), b = Gravar("b.pdf", Parte(conteudo));
  Memoria m;
  TkJuncaoPdf j(m);
  j.Acrescentar(a);
  j.Acrescentar(b);
  j.Concluir("Livro");
  const std::string& d = m.Dados;
  EXPECT_EQ(j.Paginas(), 2);
  size_t vezes = 0;
  for (size_t p = d.find(conteudo); p != std::string::npos; p = d.find(conteudo, p + 1)) ++vezes;
  EXPECT_EQ(vezes, 2u);
  // Each page's resources name a font object of its own part, written as a font.
  std::vector<int> fontes;
  for (size_t p = d.find("/Font << /F0 "); p != std::string::npos;
       p = d.find("/Font << /F0 ", p + 1))
    fontes.push_back(std::stoi(d.substr(p + 13)));
  ASSERT_EQ(fontes.size(), 2u);
  EXPECT_NE(fontes[0], fontes[1]);
  for (int f : fontes)
    EXPECT_NE(d.find("\n" + std::to_string(f) + " 0 obj\n<< /Type /Font"), std::string::npos) << f;
  EXPECT_NE(d.find("/Type /Pages /Count 2"), std::string::npos);
  EXPECT_EQ(d.find("/KParte"), std::string::npos);
  // The outline keeps both parts' entries, in order, each on its own page.
  EXPECT_NE(d.find("/Type /Outlines"), std::string::npos);
  EXPECT_NE(d.find("/Count 2 >>"), std::string::npos);
  EXPECT_NE(d.find("/Title <FEFF004E006900740065007200F30069>"), std::string::npos);
  EXPECT_NE(d.find("<< /Title (Livro) /Creator (livro-apuracao)"), std::string::npos);
}

TEST_F(JuncaoPdf, ParteQueNaoSePodeJuntarDizPorque) {
  const std::string inteira = Parte("BT ET");
  const struct {
    const char* Nome;
    std::string Dados;
    const char* Motivo;
  } kCasos[] = {
      {"sem-indice.pdf", Parte("BT ET", false), "não é uma parte de impressão paralela"},
      {"cortada.pdf", inteira.substr(0, inteira.size() / 2), "sem tabela de referências"},
      {"vazia.pdf", "", "sem tabela de referências"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Nome);
    const std::string caminho = Gravar(c.Nome, c.Dados);
    Memoria m;
    TkJuncaoPdf j(m);
    try {
      j.Acrescentar(caminho);
      FAIL() << "esperava erro";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(),
                "Não foi possível ler a parte do livro '" + caminho + "': " + c.Motivo + ".");
    }
  }
  Memoria m;
  TkJuncaoPdf j(m);
  try {
    j.Acrescentar(Pasta + "/nenhuma.pdf");
    FAIL() << "esperava erro";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("nenhuma.pdf"), std::string::npos) << e.Message();
  }
}

// Past a node's worth of pages the join's tree has a node per group, each page under the node of
// its place in the book (not of its place in its part), and a root counting them all.
TEST_F(JuncaoPdf, PaginasPenduradasNoNoDoSeuLugarNoLivro) {
  const std::string a = Gravar("a.pdf", Parte("BT ET", true, 40));
  Memoria m;
  TkJuncaoPdf j(m);
  j.Acrescentar(a);
  j.Acrescentar(a);
  j.Concluir("Livro");
  const std::string& d = m.Dados;
  std::vector<int> pais;
  for (size_t p = d.find("/Type /Page /Parent "); p != std::string::npos;
       p = d.find("/Type /Page /Parent ", p + 1))
    pais.push_back(std::stoi(d.substr(p + 20)));
  ASSERT_EQ(pais.size(), 80u);
  EXPECT_EQ(std::count(pais.begin(), pais.end(), pais.front()), 64);
  EXPECT_EQ(std::count(pais.begin(), pais.end(), pais.back()), 16);
  for (int no : {pais.front(), pais.back()}) {
    const size_t p = d.find("\n" + std::to_string(no) + " 0 obj\n<< /Type /Pages /Parent ");
    EXPECT_NE(p, std::string::npos) << no;
  }
  EXPECT_NE(d.find("<< /Type /Pages /Count 80 /Kids [ " + std::to_string(pais.front()) + " 0 R " +
                   std::to_string(pais.back()) + " 0 R ] >>"),
            std::string::npos);
}
