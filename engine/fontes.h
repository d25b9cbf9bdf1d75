// Installed font families and their FreeType faces with cached glyph indices and advances: the
// one source of text measures for wrapping, aligning and placing glyphs.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/report.h"

typedef struct FT_FaceRec_* FT_Face;
typedef struct _cairo_font_face cairo_font_face_t;

struct TkGlifo {
  uint32_t Indice = 0;
  int32_t Avanco = 0;  // font units
};

// One face (family and weight/slant) of an installed family. Lives for the whole process.
class TkFace {
 public:
  TkFace(FT_Face face, std::string familia, std::string arquivo);
  const std::string& Familia() const { return FFamilia; }
  const std::string& Arquivo() const { return FArquivo; }
  const TkGlifo& Glifo(char32_t c);
  // Width in points of a UTF-8 text at `tamanho` points (control characters count as nothing).
  double Largura(std::string_view texto, double tamanho);
  double Escala(double tamanho) const { return tamanho / FUnidades; }
  double Ascendente(double tamanho) const { return FAscendente * tamanho / FUnidades; }
  double Descendente(double tamanho) const { return FDescendente * tamanho / FUnidades; }
  cairo_font_face_t* Cairo();
  // The FreeType face, for what an embedding reads from the face's tables.
  FT_Face Ft() const { return FFace; }
  double Unidades() const { return FUnidades; }

 private:
  TkGlifo Carregar(char32_t c);
  FT_Face FFace;
  std::string FFamilia;
  std::string FArquivo;
  double FUnidades;
  double FAscendente;
  double FDescendente;  // negative below the baseline
  std::array<TkGlifo, 0x250> FLatinos{};
  std::array<bool, 0x250> FLatinosLidos{};
  std::unordered_map<char32_t, TkGlifo> FOutros;
  cairo_font_face_t* FCairo = nullptr;
};

// The process-wide registry of faces; never destroyed so that cairo may keep font references.
class TkFontes {
 public:
  static TkFontes& Instancia();
  // A registry of its own (faces, FreeType library) for drawing page images on one thread while
  // a print measures text with Instancia() on another; its callers take turns among themselves.
  static TkFontes& InstanciaVisualizacao();
  // True for a family the engine can load (see layouts/README.md).
  static bool FamiliaConhecida(std::string_view familia);
  // The face of a family for the bold/italic bits of `estilo` (underline and strike-out are
  // drawn, not faces). Raises Exception when the family is unknown or its file is missing.
  TkFace& Face(const std::string& familia, TFontStyles estilo);

 private:
  TkFontes();
  void* FBiblioteca;  // FT_Library
  std::unordered_map<std::string, std::unique_ptr<TkFace>> FFaces;
};

// Decodes the code point at `i` and advances it; invalid bytes give U+FFFD.
char32_t ProximoCodigo(std::string_view s, size_t& i);
