#include <cairo-pdf.h>
#include <cairo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/desenho.h"
#include "engine/saida.h"

namespace {

// The system's error texts are English; the user reads Portuguese.
std::string TextoErro(int e) {
  switch (e) {
    case ENOENT:
      return "a pasta não existe";
    case EACCES:
    case EPERM:
      return "sem permissão de escrita";
    case ENOSPC:
      return "não há espaço em disco";
    case EROFS:
      return "o disco é somente leitura";
    case EISDIR:
      return "o caminho é uma pasta";
    default:
      return std::strerror(e);
  }
}

class TkSaidaPdf : public TkSaidaPaginas {
 public:
  TkSaidaPdf(std::string caminho, std::string titulo)
      : FCaminho(std::move(caminho)), FTitulo(std::move(titulo)) {
    std::string modelo = FCaminho + ".XXXXXX";
    std::vector<char> nome(modelo.begin(), modelo.end());
    nome.push_back('\0');
    int fd = mkstemp(nome.data());
    if (fd < 0)
      throw Exception("Não foi possível criar o arquivo PDF '" + FCaminho +
                      "': " + TextoErro(errno) + ".");
    close(fd);
    FTemporario = nome.data();
  }

  ~TkSaidaPdf() override { Abandonar(); }

  void Pagina(const TkPaginaImpressa& p) override {
    const TkLayout& lay = *p.Layout;
    if (FSuperficie == nullptr) Abrir(lay.LarguraPagina, lay.AlturaPagina);
    cairo_pdf_surface_set_size(FSuperficie, lay.LarguraPagina, lay.AlturaPagina);
    FDesenho.Desenhar(FCr, p);
    cairo_show_page(FCr);
    if (cairo_status(FCr) != CAIRO_STATUS_SUCCESS) Falhar(cairo_status(FCr));
  }

  void Concluir() override {
    if (FSuperficie == nullptr) Abrir(595.28, 841.89);
    cairo_destroy(FCr);
    FCr = nullptr;
    cairo_surface_finish(FSuperficie);
    cairo_status_t st = cairo_surface_status(FSuperficie);
    cairo_surface_destroy(FSuperficie);
    FSuperficie = nullptr;
    if (st != CAIRO_STATUS_SUCCESS) Falhar(st);
    if (std::rename(FTemporario.c_str(), FCaminho.c_str()) != 0) {
      const std::string erro = TextoErro(errno);
      Abandonar();
      throw Exception("Não foi possível gravar o PDF '" + FCaminho + "': " + erro + ".");
    }
    FTemporario.clear();
  }

  void Abandonar() override {
    if (FCr != nullptr) cairo_destroy(FCr);
    FCr = nullptr;
    if (FSuperficie != nullptr) cairo_surface_destroy(FSuperficie);
    FSuperficie = nullptr;
    if (FOpcoes != nullptr) cairo_font_options_destroy(FOpcoes);
    FOpcoes = nullptr;
    if (!FTemporario.empty()) std::remove(FTemporario.c_str());
    FTemporario.clear();
  }

 private:
  [[noreturn]] void Falhar(cairo_status_t st) {
    Abandonar();
    throw Exception("Não foi possível gravar o PDF '" + FCaminho +
                    "': " + cairo_status_to_string(st) + ".");
  }

  void Abrir(double w, double h) {
    FSuperficie = cairo_pdf_surface_create(FTemporario.c_str(), w, h);
    if (cairo_surface_status(FSuperficie) != CAIRO_STATUS_SUCCESS)
      Falhar(cairo_surface_status(FSuperficie));
    cairo_pdf_surface_set_metadata(FSuperficie, CAIRO_PDF_METADATA_TITLE, FTitulo.c_str());
    cairo_pdf_surface_set_metadata(FSuperficie, CAIRO_PDF_METADATA_CREATOR, "livro-apuracao");
    FCr = cairo_create(FSuperficie);
    FOpcoes = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(FOpcoes, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(FOpcoes, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(FCr, FOpcoes);
  }

  std::string FCaminho;
  std::string FTitulo;
  std::string FTemporario;
  cairo_surface_t* FSuperficie = nullptr;
  cairo_t* FCr = nullptr;
  cairo_font_options_t* FOpcoes = nullptr;
  TkDesenhoPagina FDesenho;
};

}  // namespace

std::unique_ptr<TkSaidaPaginas> CriarSaidaPdf(const std::string& caminho,
                                              const std::string& titulo) {
  return std::make_unique<TkSaidaPdf>(caminho, titulo);
}
