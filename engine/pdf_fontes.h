// The faces a PDF uses, embedded at the end as subsets that keep the face's own glyph ids (so
// that pages written before the subset exists already show the right glyphs): Type 0 fonts over
// CIDFontType2 with Identity-H, widths from the face and a ToUnicode map from the characters met.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/pdf_escritor.h"

class TkFace;

class TkFontesPdf {
 public:
  // The font of `face`, numbered from 0 in order of first use (its resource name is "/F<n>"),
  // and its Type 0 object number reserved in `e`.
  int Fonte(TkFace* face, TkEscritorPdf& e);
  int Objeto(int fonte) const { return FFontes[static_cast<size_t>(fonte)].Objeto; }
  size_t Quantas() const { return FFontes.size(); }
  // Glyph `glifo` of the font shows character `codigo` (the first one met is kept).
  void Usar(int fonte, uint32_t glifo, char32_t codigo) {
    auto& f = FFontes[static_cast<size_t>(fonte)];
    if (glifo >= f.Codigos.size()) f.Codigos.resize(glifo + 1, 0);
    if (f.Codigos[glifo] == 0) f.Codigos[glifo] = codigo == 0 ? 0xFFFD : codigo;
  }
  // Writes every font (subset, descriptor, widths, ToUnicode, Type 0) into the objects reserved.
  // Raises Exception when a face's file cannot be read or subset.
  void Escrever(TkEscritorPdf& e);

 private:
  struct TkFontePdf {
    TkFace* Face;
    int Objeto;
    std::vector<char32_t> Codigos;  // by glyph id; 0: not used
  };
  void EscreverFonte(TkEscritorPdf& e, const TkFontePdf& f);
  std::vector<TkFontePdf> FFontes;
  std::string FTexto;  // reused for dictionaries and maps
};
