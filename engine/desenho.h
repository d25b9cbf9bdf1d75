// The drawing of a finished page: its fills, rules, frames and glyph runs gathered in a few
// batches (TkLotesPagina), which every output consumes as they are — cairo for the page images of
// the preview and its PDF, our own PDF writer for the default output — so that all show the same
// page.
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

// One page's drawing in page points from the top-left corner, in the order it is painted: fills,
// then the strokes grouped by thickness, then the glyphs grouped by face and size.
struct TkLotesPagina {
  struct TkPreenchimento {
    double X, Y, L, A, Cinza;
  };
  struct TkSegmento {
    double X0, Y0, X1, Y1, Espessura;
  };
  struct TkCaixa {
    double X, Y, L, A, Espessura;
  };
  // Caixas[InicioCaixas, FimCaixas) and Segmentos[InicioSegmentos, FimSegmentos) are one stroke.
  struct TkTraco {
    double Espessura;
    size_t InicioCaixas, FimCaixas, InicioSegmentos, FimSegmentos;
  };
  struct TkLoteGlifos {
    TkFace* Face;
    double Tamanho;
    std::vector<cairo_glyph_t> Glifos;
    std::vector<char32_t> Codigos;  // the character of each glyph
    // Where each run starts in Glifos: within a run every glyph stands one advance after the
    // previous one on the same baseline.
    std::vector<size_t> Corridas;
  };

  // Rebuilds the batches for `p` (the buffers are reused from page to page). With `trechos`, also
  // lists the text runs drawn.
  void Montar(const TkPaginaImpressa& p, std::vector<TkTrechoDesenhado>* trechos = nullptr);

  std::vector<TkPreenchimento> Preenchimentos;
  std::vector<TkCaixa> Caixas;
  std::vector<TkSegmento> Segmentos;
  std::vector<TkTraco> Tracos;
  std::vector<TkLoteGlifos> Lotes;  // a lot with no glyphs draws nothing

 private:
  void Secao(const TkLayout& lay, const TkSecaoImpressa& s);
  void Linhas();
  void Texto(double ox, double oy, const TkTextoImpresso& t);
  TkLoteGlifos& Lote(TkFace* face, double tamanho);

  std::vector<TkSegmento> FSoltos;  // rules as the sections give them, before they are joined
  std::vector<TkTrechoDesenhado>* FTrechos = nullptr;
};

class TkDesenhoPagina {
 public:
  // Draws the page in page points on `cr` (the caller sets any scale and the page's size).
  // With `trechos`, also lists the text runs drawn.
  void Desenhar(cairo_t* cr, const TkPaginaImpressa& p,
                std::vector<TkTrechoDesenhado>* trechos = nullptr);

 private:
  TkLotesPagina FLotes;
};
