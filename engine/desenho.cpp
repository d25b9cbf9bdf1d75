/*
 * Turns a printed page into batches and paints them with cairo. Montar walks the sections: fills
 * and boxes go straight to their lists, rules wait in FSoltos together with underlines and
 * strike-outs, and glyphs join the lot of their face and size. Linhas sorts and joins the waiting
 * rules, so it must run after the last section. Desenhar then paints what Montar left. The batches
 * are members refilled for each page, so they hold one page at a time.
 */
#include "engine/desenho.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "engine/fontes.h"

void TkLotesPagina::Montar(const TkPaginaImpressa& p, std::vector<TkTrechoDesenhado>* trechos) {
  const TkLayout& lay = *p.Layout;
  FTrechos = trechos;
  Preenchimentos.clear();
  Caixas.clear();
  FSoltos.clear();
  // Lots keep their face and size from page to page and lose only their contents, so one that this
  // page does not use stays in the list, empty.
  for (auto& l : Lotes) {
    l.Glifos.clear();
    l.Codigos.clear();
    l.Corridas.clear();
  }
  for (size_t s = 0; s < p.NumSecoes; ++s) Secao(lay, p.Secoes[s]);
  Linhas();
  FTrechos = nullptr;
}

// Fills are painted first (under everything else); rules, frames and glyphs are collected for
// the whole page and drawn in few operations, which is what makes long books fast to write.
void TkLotesPagina::Secao(const TkLayout& lay, const TkSecaoImpressa& s) {
  // Item coordinates are relative to their section, and the section's Y to the top margin.
  const double ox = lay.MargemEsq, oy = lay.MargemSup + s.Y;
  for (const auto& it : s.Secao->Itens) {
    if (it.Tipo == TkTipoItem::tiLinha) {
      if (it.Espessura > 0)
        FSoltos.push_back({ox + it.X, oy + it.Y, ox + it.X2, oy + it.Y2, it.Espessura});
    } else if (it.Tipo == TkTipoItem::tiCaixa) {
      // Fill and frame are independent: a negative Preenchimento means no fill, a zero Espessura
      // no frame.
      if (it.Preenchimento >= 0)
        Preenchimentos.push_back({ox + it.X, oy + it.Y, it.Largura, it.Altura, it.Preenchimento});
      if (it.Espessura > 0)
        Caixas.push_back({ox + it.X, oy + it.Y, it.Largura, it.Altura, it.Espessura});
    }
  }
  for (size_t t = 0; t < s.NumTextos; ++t) Texto(ox, oy, s.Textos[t]);
}

// Rules of one thickness in one stroke; a vertical or horizontal rule that continues where the
// previous one ended (column rules of consecutive lines) is drawn as one.
void TkLotesPagina::Linhas() {
  // Thickness comes first so that each stroke's rules are contiguous; X0, X1 and then Y0 put the
  // pieces of one column rule next to each other from top to bottom, which the joining below
  // relies on.
  std::sort(FSoltos.begin(), FSoltos.end(), [](const TkSegmento& a, const TkSegmento& b) {
    return std::tie(a.Espessura, a.X0, a.X1, a.Y0) < std::tie(b.Espessura, b.X0, b.X1, b.Y0);
  });
  std::sort(Caixas.begin(), Caixas.end(),
            [](const TkCaixa& a, const TkCaixa& b) { return a.Espessura < b.Espessura; });
  Segmentos.clear();
  Tracos.clear();
  size_t si = 0, ci = 0;
  while (si < FSoltos.size() || ci < Caixas.size()) {
    // Takes the smaller thickness at the head of the two sorted lists, as in a merge. Rules of
    // 0.5, 0.5 and 1 with boxes of 0.5 and 2 give three strokes: 0.5, 1 and 2.
    const double esp = ci >= Caixas.size() || (si < FSoltos.size() &&
                                               FSoltos[si].Espessura <= Caixas[ci].Espessura)
                           ? FSoltos[si].Espessura
                           : Caixas[ci].Espessura;
    TkTraco t{esp, ci, ci, Segmentos.size(), 0};
    while (ci < Caixas.size() && Caixas[ci].Espessura == esp) ++ci;
    t.FimCaixas = ci;
    while (si < FSoltos.size() && FSoltos[si].Espessura == esp) {
      TkSegmento g = FSoltos[si++];
      // Pieces at one X, drawn downwards, join when the next starts within 0.01 of where the last
      // ended: 100 to 112 and 112 to 124 become 100 to 124.
      const bool vertical = std::fabs(g.X0 - g.X1) < 0.01 && g.Y1 >= g.Y0;
      while (vertical && si < FSoltos.size() && FSoltos[si].Espessura == esp &&
             std::fabs(FSoltos[si].X0 - g.X0) < 0.01 && std::fabs(FSoltos[si].X1 - g.X1) < 0.01 &&
             FSoltos[si].Y1 >= FSoltos[si].Y0 && std::fabs(FSoltos[si].Y0 - g.Y1) < 0.01)
        g.Y1 = FSoltos[si++].Y1;
      Segmentos.push_back(g);
    }
    t.FimSegmentos = Segmentos.size();
    Tracos.push_back(t);
  }
}

// The glyphs of the page in one face and size.
TkLotesPagina::TkLoteGlifos& TkLotesPagina::Lote(TkFace* face, double tamanho) {
  // The reference returned is good only until another lot is added, since the vector may then
  // move.
  for (auto& l : Lotes)
    if (l.Face == face && l.Tamanho == tamanho) return l;
  Lotes.push_back({face, tamanho, {}, {}, {}});
  return Lotes.back();
}

void TkLotesPagina::Texto(double ox, double oy, const TkTextoImpresso& t) {
  if (!t.Item->Visivel || t.Texto.empty() || t.Face == nullptr) return;
  TkFace& f = *t.Face;
  const double tam = t.Tamanho, escala = f.Escala(tam);
  const double total = f.Largura(t.Texto, tam);
  const double esquerda = ox + t.Item->X, direita = esquerda + t.Largura;
  double x = esquerda;
  // A text wider than its label starts at the left edge whatever its alignment, so that the cut
  // falls on its end.
  if (total <= t.Largura) {
    if (t.Alinhamento == TAlignment::taRightJustify)
      x = direita - total;
    else if (t.Alinhamento == TAlignment::taCenter)
      x = esquerda + (t.Largura - total) / 2;
  }
  const double asc = f.Ascendente(tam), desc = f.Descendente(tam);
  // Centres the ascent-to-descent height in the item. With ascent 9, descent -2 and height 15, the
  // baseline is (15 - 11) / 2 + 9 = 11 below the item's top.
  const double base = oy + t.Item->Y + (t.Item->Altura - (asc - desc)) / 2 + asc;
  TkLoteGlifos& lote = Lote(&f, tam);
  const size_t primeiro = lote.Glifos.size();
  const double inicio = x;
  size_t fim = 0;
  for (size_t i = 0; i < t.Texto.size();) {
    char32_t c = ProximoCodigo(t.Texto, i);
    // Control characters draw nothing, but `fim` moves past them so that the reported text stays
    // one piece of the original.
    if (c < 0x20) {
      fim = i;
      continue;
    }
    const TkGlifo& g = f.Glifo(c);
    const double avanco = g.Avanco * escala;
    // The 0.01 keeps rounding from dropping the last glyph of a text that fits exactly. `fim`
    // still marks the end of the last character accepted, although `i` has moved on.
    if (x + avanco > direita + 0.01) break;  // cut at the label's right edge
    lote.Glifos.push_back(cairo_glyph_t{g.Indice, x, base});
    lote.Codigos.push_back(c);
    x += avanco;
    fim = i;
  }
  // A text that added no glyphs must not record a run, or that run would start where the next
  // text's does.
  if (lote.Glifos.size() > primeiro) lote.Corridas.push_back(primeiro);
  if (x > inicio) {
    const double esp = tam * 0.06;
    if (t.Estilo.Contains(TFontStyle::fsUnderline))
      FSoltos.push_back({inicio, base + tam * 0.12, x, base + tam * 0.12, esp});
    if (t.Estilo.Contains(TFontStyle::fsStrikeOut))
      FSoltos.push_back({inicio, base - tam * 0.28, x, base - tam * 0.28, esp});
    if (FTrechos != nullptr)
      FTrechos->push_back(
          {inicio, base - asc, x - inicio, asc - desc, tam, t.Texto.substr(0, fim)});
  }
}

void TkDesenhoPagina::Desenhar(cairo_t* cr, const TkPaginaImpressa& p,
                               std::vector<TkTrechoDesenhado>* trechos) {
  FLotes.Montar(p, trechos);
  for (const auto& f : FLotes.Preenchimentos) {
    cairo_set_source_rgb(cr, f.Cinza, f.Cinza, f.Cinza);
    cairo_rectangle(cr, f.X, f.Y, f.L, f.A);
    cairo_fill(cr);
  }
  // The fills changed the source colour; strokes and glyphs need black again.
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (const auto& t : FLotes.Tracos) {
    // Boxes and segments of one thickness build a single path, painted by the one stroke below.
    for (size_t i = t.InicioCaixas; i < t.FimCaixas; ++i) {
      const auto& c = FLotes.Caixas[i];
      cairo_rectangle(cr, c.X, c.Y, c.L, c.A);
    }
    for (size_t i = t.InicioSegmentos; i < t.FimSegmentos; ++i) {
      const auto& g = FLotes.Segmentos[i];
      cairo_move_to(cr, g.X0, g.Y0);
      cairo_line_to(cr, g.X1, g.Y1);
    }
    cairo_set_line_width(cr, t.Espessura);
    cairo_stroke(cr);
  }
  for (auto& l : FLotes.Lotes) {
    if (l.Glifos.empty()) continue;
    cairo_set_font_face(cr, l.Face->Cairo());
    cairo_set_font_size(cr, l.Tamanho);
    cairo_show_glyphs(cr, l.Glifos.data(), static_cast<int>(l.Glifos.size()));
  }
}
