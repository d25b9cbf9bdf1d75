#include <cairo-pdf.h>
#include <cairo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/fontes.h"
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

struct TkTraco {
  double X0, X1, Y, Espessura;
};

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
    for (size_t s = 0; s < p.NumSecoes; ++s) Secao(lay, p.Secoes[s]);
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

  void Secao(const TkLayout& lay, const TkSecaoImpressa& s) {
    const double ox = lay.MargemEsq, oy = lay.MargemSup + s.Y;
    cairo_set_source_rgb(FCr, 0, 0, 0);
    for (const auto& it : s.Secao->Itens) {
      if (it.Tipo == TkTipoItem::tiLinha) {
        if (it.Espessura <= 0) continue;
        cairo_set_line_width(FCr, it.Espessura);
        cairo_move_to(FCr, ox + it.X, oy + it.Y);
        cairo_line_to(FCr, ox + it.X2, oy + it.Y2);
        cairo_stroke(FCr);
      } else if (it.Tipo == TkTipoItem::tiCaixa) {
        if (it.Preenchimento >= 0) {
          cairo_set_source_rgb(FCr, it.Preenchimento, it.Preenchimento, it.Preenchimento);
          cairo_rectangle(FCr, ox + it.X, oy + it.Y, it.Largura, it.Altura);
          cairo_fill(FCr);
          cairo_set_source_rgb(FCr, 0, 0, 0);
        }
        if (it.Espessura > 0) {
          cairo_set_line_width(FCr, it.Espessura);
          cairo_rectangle(FCr, ox + it.X, oy + it.Y, it.Largura, it.Altura);
          cairo_stroke(FCr);
        }
      }
    }
    FGlifos.clear();
    FTracos.clear();
    FFaceLote = nullptr;
    for (size_t t = 0; t < s.NumTextos; ++t) Texto(ox, oy, s.Textos[t]);
    Despejar();
    for (const auto& tr : FTracos) {
      cairo_set_line_width(FCr, tr.Espessura);
      cairo_move_to(FCr, tr.X0, tr.Y);
      cairo_line_to(FCr, tr.X1, tr.Y);
      cairo_stroke(FCr);
    }
  }

  void Texto(double ox, double oy, const TkTextoImpresso& t) {
    if (!t.Item->Visivel || t.Texto.empty() || t.Face == nullptr) return;
    TkFace& f = *t.Face;
    const double tam = t.Tamanho, escala = f.Escala(tam);
    const double total = f.Largura(t.Texto, tam);
    const double esquerda = ox + t.Item->X, direita = esquerda + t.Largura;
    double x = esquerda;
    if (total <= t.Largura) {
      if (t.Alinhamento == TAlignment::taRightJustify)
        x = direita - total;
      else if (t.Alinhamento == TAlignment::taCenter)
        x = esquerda + (t.Largura - total) / 2;
    }
    const double asc = f.Ascendente(tam), desc = f.Descendente(tam);
    const double base = oy + t.Item->Y + (t.Item->Altura - (asc - desc)) / 2 + asc;
    if (&f != FFaceLote || tam != FTamanhoLote) {
      Despejar();
      FFaceLote = &f;
      FTamanhoLote = tam;
    }
    const double inicio = x;
    for (size_t i = 0; i < t.Texto.size();) {
      char32_t c = ProximoCodigo(t.Texto, i);
      if (c < 0x20) continue;
      const TkGlifo& g = f.Glifo(c);
      const double avanco = g.Avanco * escala;
      if (x + avanco > direita + 0.01) break;  // cut at the label's right edge
      FGlifos.push_back(cairo_glyph_t{g.Indice, x, base});
      x += avanco;
    }
    if (x > inicio) {
      const double esp = tam * 0.06;
      if (t.Estilo.Contains(TFontStyle::fsUnderline))
        FTracos.push_back({inicio, x, base + tam * 0.12, esp});
      if (t.Estilo.Contains(TFontStyle::fsStrikeOut))
        FTracos.push_back({inicio, x, base - tam * 0.28, esp});
    }
  }

  // One cairo_show_glyphs per run of texts in the same face and size.
  void Despejar() {
    if (FGlifos.empty() || FFaceLote == nullptr) return;
    if (FFaceLote != FFaceAtual || FTamanhoLote != FTamanhoAtual) {
      cairo_set_font_face(FCr, FFaceLote->Cairo());
      cairo_set_font_size(FCr, FTamanhoLote);
      FFaceAtual = FFaceLote;
      FTamanhoAtual = FTamanhoLote;
    }
    cairo_show_glyphs(FCr, FGlifos.data(), static_cast<int>(FGlifos.size()));
    FGlifos.clear();
  }

  std::string FCaminho;
  std::string FTitulo;
  std::string FTemporario;
  cairo_surface_t* FSuperficie = nullptr;
  cairo_t* FCr = nullptr;
  cairo_font_options_t* FOpcoes = nullptr;
  std::vector<cairo_glyph_t> FGlifos;
  std::vector<TkTraco> FTracos;
  TkFace* FFaceLote = nullptr;
  double FTamanhoLote = 0;
  TkFace* FFaceAtual = nullptr;
  double FTamanhoAtual = 0;
};

}  // namespace

std::unique_ptr<TkSaidaPaginas> CriarSaidaPdf(const std::string& caminho,
                                              const std::string& titulo) {
  return std::make_unique<TkSaidaPdf>(caminho, titulo);
}
