// The default PDF writer against cairo's on the same books, beyond the laid-out text and pages of
// pdf_motores_test.cpp: every word in its place, the same title and bookmarks, the draft's mark,
// pixels of the first, middle and last pages, fonts as Type 0 subsets, a file no larger.
#include <gtest/gtest.h>
#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <poppler-toc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base_e2e.h"
#include "poppler_lido.h"

namespace fs = std::filesystem;

namespace {

using kteste::kEfdAL;

std::vector<std::string> Marcadores(poppler::document& doc) {
  std::vector<std::string> r;
  std::unique_ptr<poppler::toc> toc(doc.create_toc());
  if (toc) LerMarcadores(toc->root(), 0, r);
  return r;
}

// Share of pixels (gray, 72 dpi) that differ by more than a quarter of the scale.
double PixelsDiferentes(poppler::document& a, poppler::document& b, int pagina) {
  poppler::page_renderer r;
  r.set_render_hints(poppler::page_renderer::antialiasing |
                     poppler::page_renderer::text_antialiasing);
  r.set_image_format(poppler::image::format_gray8);
  std::unique_ptr<poppler::page> pa(a.create_page(pagina)), pb(b.create_page(pagina));
  poppler::image ia = r.render_page(pa.get()), ib = r.render_page(pb.get());
  if (ia.width() != ib.width() || ia.height() != ib.height()) return 1;
  size_t diferentes = 0;
  for (int y = 0; y < ia.height(); ++y) {
    const auto* la = reinterpret_cast<const unsigned char*>(ia.const_data()) +
                     static_cast<size_t>(y) * static_cast<size_t>(ia.bytes_per_row());
    const auto* lb = reinterpret_cast<const unsigned char*>(ib.const_data()) +
                     static_cast<size_t>(y) * static_cast<size_t>(ib.bytes_per_row());
    for (int x = 0; x < ia.width(); ++x) diferentes += std::abs(la[x] - lb[x]) > 64 ? 1 : 0;
  }
  return static_cast<double>(diferentes) / (static_cast<double>(ia.width()) * ia.height());
}

struct Palavra {
  int Pagina;
  double Caixa[4];
  std::string Texto;
};

// The words of every page with their boxes, as poppler's text extraction finds them, top to
// bottom and left to right (the writers draw in different orders).
std::vector<Palavra> Palavras(const std::string& pdf) {
  std::vector<Palavra> r;
  const auto paginas = kteste::PalavrasComPosicao(pdf);
  for (size_t p = 0; p < paginas.size(); ++p) {
    for (const kteste::PalavraPosicionada& w : paginas[p]) {
      // The draft's mark, rotated and large, is compared on the pixels.
      if (w.Y1 - w.Y0 < 20)
        r.push_back({static_cast<int>(p) + 1, {w.X0, w.Y0, w.X1, w.Y1}, w.Texto});
    }
  }
  std::sort(r.begin(), r.end(), [](const Palavra& a, const Palavra& b) {
    const long ya = std::lround(a.Caixa[1] * 10), yb = std::lround(b.Caixa[1] * 10);
    return std::tie(a.Pagina, ya, a.Caixa[0]) < std::tie(b.Pagina, yb, b.Caixa[0]);
  });
  return r;
}

class MotorPdf : public kteste::TesteE2E {
 protected:
  MotorPdf() : TesteE2E("klivro-motor-pdf") {}
  void SetUp() override {
    if (kteste::EmPostgreSQL()) GTEST_SKIP() << "o gerador do PDF não depende do banco";
    ASSERT_NO_FATAL_FAILURE(TesteE2E::SetUp());
  }

  // Prints `args` with each writer and compares what a reader finds in the two files.
  void Comparar(std::vector<std::string> args, const std::string& nome) {
    const std::string interno = Pasta + "/" + nome + ".pdf", cairo = Pasta + "/" + nome + "-c.pdf";
    std::vector<std::string> a = args;
    a.insert(a.end(), {"--saida", interno});
    const ResultadoProcesso r1 = Rodar(a);
    ASSERT_EQ(r1.Codigo, kSaidaSucesso) << r1.Erros;
    a = args;
    a.insert(a.end(), {"--saida", cairo, "--motor-pdf", "cairo"});
    const ResultadoProcesso r2 = Rodar(a);
    ASSERT_EQ(r2.Codigo, kSaidaSucesso) << r2.Erros;

    // Read back by qpdf and poppler's tools; every font a Type 0 subset with its Unicode map.
    kteste::PdfLido lido;
    ASSERT_EQ(kteste::ConferirPdf(interno, &lido), "");
    ASSERT_GE(lido.Fontes.size(), 2u);
    for (const auto& f : lido.Fontes) {
      EXPECT_EQ(f.Tipo, "CID TrueType") << f.Nome;
      EXPECT_EQ(f.Nome.find('+'), 6u) << f.Nome;
    }

    // The same words where they stand, page by page. (Not `pdftotext -layout` byte for byte:
    // cairo rounds the widths it declares, so its boxes drift by a few hundredths of a point,
    // enough to move a column of that rendering by one space.)
    const std::vector<Palavra> pi = Palavras(interno), pc = Palavras(cairo);
    ASSERT_EQ(pi.size(), pc.size());
    ASSERT_GT(pi.size(), 100u);
    for (size_t i = 0; i < pi.size(); ++i) {
      ASSERT_EQ(pi[i].Texto, pc[i].Texto) << "palavra " << i;
      // Where a word starts and ends, within the drift of cairo's boxes.
      ASSERT_NEAR(pi[i].Caixa[0], pc[i].Caixa[0], 0.5) << pi[i].Texto << ", palavra " << i;
      ASSERT_NEAR(pi[i].Caixa[1], pc[i].Caixa[1], 0.1) << pi[i].Texto << ", palavra " << i;
      ASSERT_NEAR(pi[i].Caixa[2], pc[i].Caixa[2], 1.0) << pi[i].Texto << ", palavra " << i;
      ASSERT_NEAR(pi[i].Caixa[3], pc[i].Caixa[3], 0.1) << pi[i].Texto << ", palavra " << i;
    }

    std::unique_ptr<poppler::document> di(poppler::document::load_from_file(interno));
    std::unique_ptr<poppler::document> dc(poppler::document::load_from_file(cairo));
    ASSERT_TRUE(di && dc);
    ASSERT_EQ(di->pages(), dc->pages());
    EXPECT_EQ(Utf8(di->get_title()), Utf8(dc->get_title()));
    EXPECT_EQ(Utf8(di->get_creator()), "livro-apuracao");
    EXPECT_EQ(Marcadores(*di), Marcadores(*dc));
    for (int p : {0, di->pages() / 2, di->pages() - 1}) {
      SCOPED_TRACE("página " + std::to_string(p + 1));
      EXPECT_LT(PixelsDiferentes(*di, *dc, p), 0.001);
      std::unique_ptr<poppler::page> pi(di->create_page(p)), pc(dc->create_page(p));
      EXPECT_EQ(pi->page_rect().width(), pc->page_rect().width());
      EXPECT_EQ(pi->page_rect().height(), pc->page_rect().height());
    }
    // No larger than cairo's.
    EXPECT_LE(fs::file_size(interno), fs::file_size(cairo));
  }
};

}  // namespace

// The demo's three establishments with terms and bookmarks, and a draft with its mark.
TEST_F(MotorPdf, DemoIgualAoDoCairo) {
  const std::vector<std::string> base = {"imprimir", "--db",       I().Banco,  "--empresa",
                                         "1",        "--todos",    "--estado", "RJ",
                                         "--inicio", "01/01/2026", "--fim",    "31/03/2026"};
  {
    SCOPED_TRACE("com termos");
    std::vector<std::string> a = base;
    a.push_back("--termos");
    Comparar(a, "termos");
  }
  {
    SCOPED_TRACE("rascunho");
    std::vector<std::string> a = base;
    a.push_back("--rascunho");
    Comparar(a, "rascunho");
    // The mark is text too (rotated, which pdftotext leaves out).
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_file(Pasta + "/rascunho.pdf"));
    ASSERT_NE(doc, nullptr);
    std::unique_ptr<poppler::page> pagina(doc->create_page(doc->pages() - 1));
    EXPECT_NE(Utf8(pagina->text(poppler::rectf(), poppler::page::raw_order_layout))
                  .find("valor fiscal - conferência"),
              std::string::npos);
  }
}

TEST_F(MotorPdf, ArquivoRealDaEfdIgualAoDoCairo) {
  const std::string db = Pasta + "/efd.db";
  const ResultadoProcesso imp = Rodar({"importar-efd", kEfdAL, "--db", db});
  ASSERT_EQ(imp.Codigo, kSaidaSucesso) << imp.Erros;
  Comparar({"imprimir", "--db", db, "--empresa", "1", "--todos", "--inicio", "01/05/2024", "--fim",
            "31/05/2024", "--termos"},
           "efd");
}

TEST_F(MotorPdf, ValorDesconhecidoRecusado) {
  const ResultadoProcesso r =
      Rodar({"imprimir", "--db", I().Banco, "--empresa", "1", "--todos", "--inicio", "01/01/2026",
             "--fim", "31/01/2026", "--saida", Pasta + "/x.pdf", "--motor-pdf", "pdfium"});
  EXPECT_EQ(r.Codigo, kSaidaUso);
  EXPECT_EQ(r.Erros,
            "livro-apuracao: valor inválido em --motor-pdf: 'pdfium' (use interno ou cairo) (veja "
            "'livro-apuracao imprimir --ajuda')\n");
  EXPECT_FALSE(fs::exists(Pasta + "/x.pdf"));
}
