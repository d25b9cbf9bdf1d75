#include "engine/desenho.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "engine/fontes.h"

void TkDesenhoPagina::Desenhar(cairo_t* cr, const TkPaginaImpressa& p,
                               std::vector<TkTrechoDesenhado>* trechos) {
  const TkLayout& lay = *p.Layout;
  FTrechos = trechos;
  FSegmentos.clear();
  FCaixas.clear();
  for (auto& l : FLotes) l.Glifos.clear();
  for (size_t s = 0; s < p.NumSecoes; ++s) Secao(cr, lay, p.Secoes[s]);
  Linhas(cr);
  for (auto& l : FLotes) {
    if (l.Glifos.empty()) continue;
    cairo_set_font_face(cr, l.Face->Cairo());
    cairo_set_font_size(cr, l.Tamanho);
    cairo_show_glyphs(cr, l.Glifos.data(), static_cast<int>(l.Glifos.size()));
  }
  FTrechos = nullptr;
}

// Fills are drawn at once (under everything else); rules, frames and glyphs are collected for
// the whole page and drawn in few operations, which is what makes long books fast to write.
void TkDesenhoPagina::Secao(cairo_t* cr, const TkLayout& lay, const TkSecaoImpressa& s) {
  const double ox = lay.MargemEsq, oy = lay.MargemSup + s.Y;
  for (const auto& it : s.Secao->Itens) {
    if (it.Tipo == TkTipoItem::tiLinha) {
      if (it.Espessura > 0)
        FSegmentos.push_back({ox + it.X, oy + it.Y, ox + it.X2, oy + it.Y2, it.Espessura});
    } else if (it.Tipo == TkTipoItem::tiCaixa) {
      if (it.Preenchimento >= 0) {
        cairo_set_source_rgb(cr, it.Preenchimento, it.Preenchimento, it.Preenchimento);
        cairo_rectangle(cr, ox + it.X, oy + it.Y, it.Largura, it.Altura);
        cairo_fill(cr);
      }
      if (it.Espessura > 0)
        FCaixas.push_back({ox + it.X, oy + it.Y, it.Largura, it.Altura, it.Espessura});
    }
  }
  for (size_t t = 0; t < s.NumTextos; ++t) Texto(ox, oy, s.Textos[t]);
}

// Rules of one thickness in one stroke; a vertical or horizontal rule that continues where the
// previous one ended (column rules of consecutive lines) is drawn as one.
void TkDesenhoPagina::Linhas(cairo_t* cr) {
  cairo_set_source_rgb(cr, 0, 0, 0);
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
      cairo_rectangle(cr, FCaixas[ci].X, FCaixas[ci].Y, FCaixas[ci].L, FCaixas[ci].A);
    while (si < FSegmentos.size() && FSegmentos[si].Espessura == esp) {
      TkSegmento g = FSegmentos[si++];
      const bool vertical = std::fabs(g.X0 - g.X1) < 0.01 && g.Y1 >= g.Y0;
      while (vertical && si < FSegmentos.size() && FSegmentos[si].Espessura == esp &&
             std::fabs(FSegmentos[si].X0 - g.X0) < 0.01 &&
             std::fabs(FSegmentos[si].X1 - g.X1) < 0.01 && FSegmentos[si].Y1 >= FSegmentos[si].Y0 &&
             std::fabs(FSegmentos[si].Y0 - g.Y1) < 0.01)
        g.Y1 = FSegmentos[si++].Y1;
      cairo_move_to(cr, g.X0, g.Y0);
      cairo_line_to(cr, g.X1, g.Y1);
    }
    cairo_set_line_width(cr, esp);
    cairo_stroke(cr);
  }
}

// The glyphs of the page in one face and size.
std::vector<cairo_glyph_t>& TkDesenhoPagina::Lote(TkFace* face, double tamanho) {
  for (auto& l : FLotes)
    if (l.Face == face && l.Tamanho == tamanho) return l.Glifos;
  FLotes.push_back({face, tamanho, {}});
  return FLotes.back().Glifos;
}

void TkDesenhoPagina::Texto(double ox, double oy, const TkTextoImpresso& t) {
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
  size_t fim = 0;
  for (size_t i = 0; i < t.Texto.size();) {
    char32_t c = ProximoCodigo(t.Texto, i);
    if (c < 0x20) {
      fim = i;
      continue;
    }
    const TkGlifo& g = f.Glifo(c);
    const double avanco = g.Avanco * escala;
    if (x + avanco > direita + 0.01) break;  // cut at the label's right edge
    glifos.push_back(cairo_glyph_t{g.Indice, x, base});
    x += avanco;
    fim = i;
  }
  if (x > inicio) {
    const double esp = tam * 0.06;
    if (t.Estilo.Contains(TFontStyle::fsUnderline))
      FSegmentos.push_back({inicio, base + tam * 0.12, x, base + tam * 0.12, esp});
    if (t.Estilo.Contains(TFontStyle::fsStrikeOut))
      FSegmentos.push_back({inicio, base - tam * 0.28, x, base - tam * 0.28, esp});
    if (FTrechos != nullptr)
      FTrechos->push_back(
          {inicio, base - asc, x - inicio, asc - desc, tam, t.Texto.substr(0, fim)});
  }
}
