// Draws finished pages on a cairo context: the one drawing code behind the PDF and the page
// images of the preview, so that both show the same page.
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

#include "engine/saida.h"

// A run of text as drawn, in points from the page's top-left corner (what a text layer over a
// page image needs to line up with the glyphs).
struct TkTrechoDesenhado {
  double X = 0, Y = 0, Largura = 0, Altura = 0;
  double Tamanho = 8;
  std::string Texto;  // the characters drawn (a text cut at its label's edge is cut here too)
};

class TkDesenhoPagina {
 public:
  // Draws the page in page points on `cr` (the caller sets any scale and the page's size).
  // With `trechos`, also lists the text runs drawn.
  void Desenhar(cairo_t* cr, const TkPaginaImpressa& p,
                std::vector<TkTrechoDesenhado>* trechos = nullptr);

 private:
  struct TkSegmento {
    double X0, Y0, X1, Y1, Espessura;
  };
  struct TkCaixa {
    double X, Y, L, A, Espessura;
  };
  struct TkLoteGlifos {
    TkFace* Face;
    double Tamanho;
    std::vector<cairo_glyph_t> Glifos;
  };
  void Secao(cairo_t* cr, const TkLayout& lay, const TkSecaoImpressa& s);
  void Linhas(cairo_t* cr);
  void Texto(double ox, double oy, const TkTextoImpresso& t);
  std::vector<cairo_glyph_t>& Lote(TkFace* face, double tamanho);

  // Per-page buffers, reused from page to page.
  std::vector<TkSegmento> FSegmentos;
  std::vector<TkCaixa> FCaixas;
  std::vector<TkLoteGlifos> FLotes;
  std::vector<TkTrechoDesenhado>* FTrechos = nullptr;
};
