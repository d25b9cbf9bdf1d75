#include <cairo-pdf.h>
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>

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

struct TkSegmento {
  double X0, Y0, X1, Y1, Espessura;
};
struct TkCaixa {
  double X, Y, L, A, Espessura;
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
    FSegmentos.clear();
    FCaixas.clear();
    for (auto& l : FLotes) l.Glifos.clear();
    for (size_t s = 0; s < p.NumSecoes; ++s) Secao(lay, p.Secoes[s]);
    DesenharPagina();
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

  // Fills are drawn at once (under everything else); rules, frames and glyphs are collected for
  // the whole page and drawn in few operations, which is what makes long books fast to write.
  void Secao(const TkLayout& lay, const TkSecaoImpressa& s) {
    const double ox = lay.MargemEsq, oy = lay.MargemSup + s.Y;
    for (const auto& it : s.Secao->Itens) {
      if (it.Tipo == TkTipoItem::tiLinha) {
        if (it.Espessura > 0)
          FSegmentos.push_back({ox + it.X, oy + it.Y, ox + it.X2, oy + it.Y2, it.Espessura});
      } else if (it.Tipo == TkTipoItem::tiCaixa) {
        if (it.Preenchimento >= 0) {
          cairo_set_source_rgb(FCr, it.Preenchimento, it.Preenchimento, it.Preenchimento);
          cairo_rectangle(FCr, ox + it.X, oy + it.Y, it.Largura, it.Altura);
          cairo_fill(FCr);
        }
        if (it.Espessura > 0)
          FCaixas.push_back({ox + it.X, oy + it.Y, it.Largura, it.Altura, it.Espessura});
      }
    }
    for (size_t t = 0; t < s.NumTextos; ++t) Texto(ox, oy, s.Textos[t]);
  }

  // Rules of one thickness in one stroke; a vertical or horizontal rule that continues where the
  // previous one ended (column rules of consecutive lines) is drawn as one.
  void DesenharPagina() {
    cairo_set_source_rgb(FCr, 0, 0, 0);
    std::sort(FSegmentos.begin(), FSegmentos.end(), [](const TkSegmento& a, const TkSegmento& b) {
      return std::tie(a.Espessura, a.X0, a.X1, a.Y0) < std::tie(b.Espessura, b.X0, b.X1, b.Y0);
    });
    std::sort(FCaixas.begin(), FCaixas.end(),
              [](const TkCaixa& a, const TkCaixa& b) { return a.Espessura < b.Espessura; });
    size_t si = 0, ci = 0;
    while (si < FSegmentos.size() || ci < FCaixas.size()) {
      const double esp = ci >= FCaixas.size() || (si < FSegmentos.size() &&
                                                  FSegmentos[si].Espessura <= FCaixas[ci].Espessura)
                             ? FSegmentos[si].Espessura
                             : FCaixas[ci].Espessura;
      for (; ci < FCaixas.size() && FCaixas[ci].Espessura == esp; ++ci)
        cairo_rectangle(FCr, FCaixas[ci].X, FCaixas[ci].Y, FCaixas[ci].L, FCaixas[ci].A);
      while (si < FSegmentos.size() && FSegmentos[si].Espessura == esp) {
        TkSegmento g = FSegmentos[si++];
        const bool vertical = std::fabs(g.X0 - g.X1) < 0.01 && g.Y1 >= g.Y0;
        while (vertical && si < FSegmentos.size() && FSegmentos[si].Espessura == esp &&
               std::fabs(FSegmentos[si].X0 - g.X0) < 0.01 &&
               std::fabs(FSegmentos[si].X1 - g.X1) < 0.01 &&
               FSegmentos[si].Y1 >= FSegmentos[si].Y0 && std::fabs(FSegmentos[si].Y0 - g.Y1) < 0.01)
          g.Y1 = FSegmentos[si++].Y1;
        cairo_move_to(FCr, g.X0, g.Y0);
        cairo_line_to(FCr, g.X1, g.Y1);
      }
      cairo_set_line_width(FCr, esp);
      cairo_stroke(FCr);
    }
    for (auto& l : FLotes) {
      if (l.Glifos.empty()) continue;
      cairo_set_font_face(FCr, l.Face->Cairo());
      cairo_set_font_size(FCr, l.Tamanho);
      cairo_show_glyphs(FCr, l.Glifos.data(), static_cast<int>(l.Glifos.size()));
    }
  }

  // The glyphs of the page in one face and size.
  std::vector<cairo_glyph_t>& Lote(TkFace* face, double tamanho) {
    for (auto& l : FLotes)
      if (l.Face == face && l.Tamanho == tamanho) return l.Glifos;
    FLotes.push_back({face, tamanho, {}});
    return FLotes.back().Glifos;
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
    std::vector<cairo_glyph_t>& glifos = Lote(&f, tam);
    const double inicio = x;
    for (size_t i = 0; i < t.Texto.size();) {
      char32_t c = ProximoCodigo(t.Texto, i);
      if (c < 0x20) continue;
      const TkGlifo& g = f.Glifo(c);
      const double avanco = g.Avanco * escala;
      if (x + avanco > direita + 0.01) break;  // cut at the label's right edge
      glifos.push_back(cairo_glyph_t{g.Indice, x, base});
      x += avanco;
    }
    if (x > inicio) {
      const double esp = tam * 0.06;
      if (t.Estilo.Contains(TFontStyle::fsUnderline))
        FSegmentos.push_back({inicio, base + tam * 0.12, x, base + tam * 0.12, esp});
      if (t.Estilo.Contains(TFontStyle::fsStrikeOut))
        FSegmentos.push_back({inicio, base - tam * 0.28, x, base - tam * 0.28, esp});
    }
  }

  std::string FCaminho;
  std::string FTitulo;
  std::string FTemporario;
  cairo_surface_t* FSuperficie = nullptr;
  cairo_t* FCr = nullptr;
  cairo_font_options_t* FOpcoes = nullptr;
  struct TkLoteGlifos {
    TkFace* Face;
    double Tamanho;
    std::vector<cairo_glyph_t> Glifos;
  };
  // Per-page buffers, reused from page to page.
  std::vector<TkSegmento> FSegmentos;
  std::vector<TkCaixa> FCaixas;
  std::vector<TkLoteGlifos> FLotes;
};

}  // namespace

std::unique_ptr<TkSaidaPaginas> CriarSaidaPdf(const std::string& caminho,
                                              const std::string& titulo) {
  return std::make_unique<TkSaidaPdf>(caminho, titulo);
}
