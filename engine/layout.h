// Page layouts read from JSON files (format in layouts/README.md), checked whole on loading.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/report.h"

struct TkFonteLayout {
  std::string Familia;  // installed family (alias already resolved)
  std::string Apelido;  // the name the layout used
  double Tamanho = 8;
  TFontStyles Estilo;
};

enum class TkTipoItem { tiRotulo, tiTexto, tiLinha, tiCaixa };

struct TkItemLayout {
  TkTipoItem Tipo = TkTipoItem::tiRotulo;
  std::string Nome;   // labels and named texts; empty for the rest
  std::string Param;  // parameter a label shows
  std::string Texto;  // fixed text
  double X = 0, Y = 0, Largura = 0, Altura = 0;
  double X2 = 0, Y2 = 0;  // end of a line
  double Espessura = 0.5;
  double Preenchimento = -1;  // gray level of a box fill; < 0 none
  TAlignment Alinhamento = TAlignment::taLeftJustify;
  TkFonteLayout Fonte;
  bool Visivel = true;
  bool EhTexto() const { return Tipo == TkTipoItem::tiRotulo || Tipo == TkTipoItem::tiTexto; }
};

struct TkSecaoLayout {
  int Numero = 0;
  std::string Nome;  // optional, unique in the layout: what code that prints the section calls it
  double Altura = 0;
  std::vector<TkItemLayout> Itens;
};

struct TkLayout {
  std::string Arquivo;  // path as given
  std::string Base;     // file name without folder and extension
  std::string Nome;
  double LarguraPagina = 595.28, AlturaPagina = 841.89;
  double MargemSup = 20, MargemInf = 20, MargemEsq = 20, MargemDir = 20;
  std::map<std::string, std::string> Fontes;  // alias -> family
  TkFonteLayout FontePadrao;
  std::map<int, TkSecaoLayout> Secoes;

  double LarguraUtil() const { return LarguraPagina - MargemEsq - MargemDir; }
  double AlturaUtil() const { return AlturaPagina - MargemSup - MargemInf; }
  // Null when the layout has no such section.
  const TkSecaoLayout* Secao(int numero) const;
  // The family of an alias or family name; empty when neither.
  std::string Familia(const std::string& nome) const;
};

// Reads and checks a layout file. Raises Exception "Layout '<file>': ..." naming the item.
TkLayout CarregarLayout(const std::string& caminho);
