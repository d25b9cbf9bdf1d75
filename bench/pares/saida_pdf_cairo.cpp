// cairo's PDF writer, a peer of ours for comparison (pdf_em_lote, engine_bench): it draws the
// same batches (TkDesenhoPagina), with the same file handling (TkArquivoPdf) and the same
// outline (TkMarcadores) as the engine's own writer.
#include "bench/pares/saida_pdf_cairo.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "engine/arquivo_pdf.h"
#include "engine/desenho.h"
#include "engine/fontes.h"
#include "engine/marcadores.h"

namespace {

class TkSaidaPdf : public TkSaidaPaginas {
 public:
  TkSaidaPdf(const std::string& caminho, TkApresentacao apresentacao, const std::string& nome)
      : FArquivo(caminho, nome),
        FApresentacao(std::move(apresentacao)),
        FMarcadores(FApresentacao.Marcadores) {}

  ~TkSaidaPdf() override { Abandonar(); }

  void Pagina(const TkPaginaImpressa& p) override {
    const TkLayout& lay = *p.Layout;
    if (FSuperficie == nullptr) Abrir(lay.LarguraPagina, lay.AlturaPagina);
    cairo_pdf_surface_set_size(FSuperficie, lay.LarguraPagina, lay.AlturaPagina);
    FDesenho.Desenhar(FCr, p);
    if (!FApresentacao.MarcaDagua.empty()) DesenharMarca(lay);
    Marcar(p, ++FPaginas);
    cairo_show_page(FCr);
    if (cairo_status(FCr) != CAIRO_STATUS_SUCCESS) Falhar(cairo_status(FCr));
    if (FArquivo.Erro() != 0) Falhar(CAIRO_STATUS_WRITE_ERROR);
  }

  // Every write is checked, and the file reaches the disk (fsync) before it counts as complete.
  void Concluir() override {
    if (FSuperficie == nullptr) Abrir(595.28, 841.89);
    cairo_destroy(FCr);
    FCr = nullptr;
    cairo_surface_finish(FSuperficie);
    cairo_status_t st = cairo_surface_status(FSuperficie);
    cairo_surface_destroy(FSuperficie);
    FSuperficie = nullptr;
    if (st != CAIRO_STATUS_SUCCESS || FArquivo.Erro() != 0) Falhar(st);
    FArquivo.Concluir();
  }

  void Abandonar() override {
    if (FCr != nullptr) cairo_destroy(FCr);
    FCr = nullptr;
    if (FSuperficie != nullptr) cairo_surface_destroy(FSuperficie);
    FSuperficie = nullptr;
    if (FOpcoes != nullptr) cairo_font_options_destroy(FOpcoes);
    FOpcoes = nullptr;
    FArquivo.Abandonar();
  }

 private:
  [[noreturn]] void Falhar(cairo_status_t st) {
    Abandonar();
    FArquivo.Falhar(cairo_status_to_string(st));
  }

  // cairo's writer: a short or failed write is kept by FArquivo and reported by Pagina and
  // Concluir; later writes are dropped. cairo is never handed the error itself: finishing a
  // document with outlines whose stream failed crashes inside it.
  static cairo_status_t Escrever(void* self, const unsigned char* dados, unsigned int n) {
    static_cast<TkSaidaPdf*>(self)->FArquivo.TryEscrever(reinterpret_cast<const char*>(dados), n);
    return CAIRO_STATUS_SUCCESS;
  }

  void Abrir(double w, double h) {
    FSuperficie = cairo_pdf_surface_create_for_stream(&TkSaidaPdf::Escrever, this, w, h);
    if (cairo_surface_status(FSuperficie) != CAIRO_STATUS_SUCCESS)
      Falhar(cairo_surface_status(FSuperficie));
    cairo_pdf_surface_set_metadata(FSuperficie, CAIRO_PDF_METADATA_TITLE,
                                   FApresentacao.Titulo.c_str());
    cairo_pdf_surface_set_metadata(FSuperficie, CAIRO_PDF_METADATA_CREATOR, "livro-apuracao");
    FCr = cairo_create(FSuperficie);
    FOpcoes = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(FOpcoes, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(FOpcoes, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(FCr, FOpcoes);
  }

  // The mark across the page, light enough to read the book through it.
  void DesenharMarca(const TkLayout& lay) {
    TkFace& f = TkFontes::Instancia().Face(lay.FontePadrao.Familia, {TFontStyle::fsBold});
    const double largura = lay.LarguraPagina, altura = lay.AlturaPagina;
    const double diagonal = std::sqrt(largura * largura + altura * altura);
    const double tamanho = 0.6 * diagonal / std::max(1.0, f.Largura(FApresentacao.MarcaDagua, 1));
    cairo_save(FCr);
    cairo_translate(FCr, largura / 2, altura / 2);
    cairo_rotate(FCr, -std::atan2(altura, largura));
    cairo_set_font_face(FCr, f.Cairo());
    cairo_set_font_size(FCr, tamanho);
    cairo_set_source_rgba(FCr, 0.55, 0.55, 0.55, 0.25);
    cairo_move_to(FCr, -f.Largura(FApresentacao.MarcaDagua, tamanho) / 2, tamanho * 0.35);
    cairo_show_text(FCr, FApresentacao.MarcaDagua.c_str());
    cairo_restore(FCr);
  }

  // Bookmarks from the page headers, added as the pages that open them are finished.
  void Marcar(const TkPaginaImpressa& p, int numero) {
    const size_t novos = FMarcadores.Pagina(p, numero);
    const auto& todos = FMarcadores.Todos();
    for (size_t i = todos.size() - novos; i < todos.size(); ++i) {
      const TkMarcador& m = todos[i];
      const std::string link = "page=" + std::to_string(m.Pagina);
      FIds.push_back(cairo_pdf_surface_add_outline(
          FSuperficie, m.Pai < 0 ? CAIRO_PDF_OUTLINE_ROOT : FIds[static_cast<size_t>(m.Pai)],
          m.Texto.c_str(), link.c_str(), static_cast<cairo_pdf_outline_flags_t>(0)));
    }
  }

  TkArquivoPdf FArquivo;
  TkApresentacao FApresentacao;
  TkMarcadores FMarcadores;
  int FPaginas = 0;
  std::vector<int> FIds;  // cairo's id of each entry of FMarcadores
  cairo_surface_t* FSuperficie = nullptr;
  cairo_t* FCr = nullptr;
  cairo_font_options_t* FOpcoes = nullptr;
  TkDesenhoPagina FDesenho;
};

}  // namespace

std::unique_ptr<TkSaidaPaginas> CriarSaidaPdfCairo(const std::string& caminho,
                                                   const TkApresentacao& apresentacao) {
  return std::make_unique<TkSaidaPdf>(caminho, apresentacao, std::string());
}
