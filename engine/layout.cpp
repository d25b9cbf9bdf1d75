/*
 * Loads a page layout from a JSON file into a TkLayout, stopping at the first problem with an
 * exception that names the file and the place. CarregarLayout runs the steps in an order that
 * matters: the page gives the usable area, the fonts give the aliases and the default font, and
 * the sections are then read and checked against both. The section heights come last, because they
 * need the header section, which may appear anywhere in the list. TkLeitor is handed through all
 * the steps and supplies typed reads and the error text.
 */
#include "engine/layout.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/fontes.h"
#include "host/platform.h"

using json = nlohmann::json;

namespace {

constexpr double kFolga = 0.01;  // points of tolerance in the geometry checks

// Works byte by byte, so accented letters, which take several bytes in UTF-8, are not folded as
// characters. The cast to unsigned char is needed because toupper is undefined for negative
// values.
std::string Maiusculas(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Stream formatting keeps six significant digits and drops trailing zeros, so 20 prints as "20"
// where std::to_string would give "20.000000".
std::string Numero(double v) {
  std::ostringstream o;
  o << v;
  return o.str();
}

class TkLeitor {
 public:
  explicit TkLeitor(const std::string& arquivo) : FArquivo(arquivo) {}

  [[noreturn]] void Erro(const std::string& msg) const {
    throw Exception("Layout '" + FArquivo + "': " + msg);
  }

  // The default applies only when the key is absent. A key that is present with another type, null
  // included, is an error even if the field is optional; Str follows the same rule.
  double Num(const json& o, const char* chave, const std::string& onde, bool obrigatorio,
             double padrao = 0) const {
    auto it = o.find(chave);
    if (it == o.end()) {
      if (obrigatorio) Erro(onde + ": falta '" + chave + "'.");
      return padrao;
    }
    if (!it->is_number()) Erro(onde + ": '" + chave + "' deve ser um número.");
    return it->get<double>();
  }

  std::string Str(const json& o, const char* chave, const std::string& onde, bool obrigatorio,
                  const std::string& padrao = {}) const {
    auto it = o.find(chave);
    if (it == o.end()) {
      if (obrigatorio) Erro(onde + ": falta '" + chave + "'.");
      return padrao;
    }
    if (!it->is_string()) Erro(onde + ": '" + chave + "' deve ser um texto.");
    return it->get<std::string>();
  }

  void Objeto(const json& o, const std::string& onde) const {
    if (!o.is_object()) Erro(onde + " deve ser um objeto.");
  }

  // Takes one style name or a list of them. The bits are combined with OR, so order and repeats do
  // not matter, and an empty list gives a plain style.
  TFontStyles Estilo(const json& v, const std::string& onde) const {
    TFontStyles s;
    auto um = [&](const json& e) {
      if (!e.is_string()) Erro(onde + ": estilo de fonte deve ser um texto.");
      const auto n = e.get<std::string>();
      if (n == "bold")
        s.Bits |= static_cast<uint8_t>(TFontStyle::fsBold);
      else if (n == "italic")
        s.Bits |= static_cast<uint8_t>(TFontStyle::fsItalic);
      else if (n == "underline")
        s.Bits |= static_cast<uint8_t>(TFontStyle::fsUnderline);
      else if (n == "strikeout")
        s.Bits |= static_cast<uint8_t>(TFontStyle::fsStrikeOut);
      else
        Erro(onde + ": estilo de fonte '" + n + "' desconhecido.");
    };
    if (v.is_array())
      for (const auto& e : v) um(e);
    else
      um(v);
    return s;
  }

  // Starts from `base` and replaces only the keys present, so {"size": 12} keeps the base family
  // and style. A 'style' replaces the inherited one instead of adding to it: an empty list removes
  // a bold that came from the base.
  TkFonteLayout Fonte(const json& o, const TkFonteLayout& base, const TkLayout& lay,
                      const std::string& onde) const {
    TkFonteLayout f = base;
    Objeto(o, onde + ": 'font'");
    if (o.contains("family")) {
      f.Apelido = Str(o, "family", onde, true);
      f.Familia = lay.Familia(f.Apelido);
      if (f.Familia.empty()) Erro(onde + ": a fonte '" + f.Apelido + "' não é conhecida.");
    }
    f.Tamanho = Num(o, "size", onde, false, base.Tamanho);
    if (f.Tamanho <= 0) Erro(onde + ": o tamanho da fonte deve ser positivo.");
    if (o.contains("style")) f.Estilo = Estilo(o.at("style"), onde);
    return f;
  }

 private:
  // A reference, not a copy: the string given to the constructor must outlive the reader, as the
  // path parameter of CarregarLayout does.
  const std::string& FArquivo;
};

void Pagina(const TkLeitor& l, const json& p, TkLayout& lay) {
  l.Objeto(p, "'page'");
  // A4 in points, used when 'size' is absent.
  double w = 595.28, h = 841.89;
  if (auto it = p.find("size"); it != p.end()) {
    if (it->is_string()) {
      const auto n = it->get<std::string>();
      if (n == "A4") {
        w = 595.28, h = 841.89;
      } else if (n == "A3") {
        w = 841.89, h = 1190.55;
      } else if (n == "Letter") {
        w = 612, h = 792;
      } else if (n == "Legal") {
        w = 612, h = 1008;
      } else {
        l.Erro("'page': tamanho de página '" + n + "' desconhecido.");
      }
    } else if (it->is_object()) {
      w = l.Num(*it, "width", "'page.size'", true);
      h = l.Num(*it, "height", "'page.size'", true);
    } else {
      l.Erro("'page.size' deve ser um texto ou um objeto.");
    }
  }
  const auto ori = l.Str(p, "orientation", "'page'", false, "portrait");
  if (ori == "landscape") {
    // Swapped only when the page is taller than wide, so A4 becomes 841.89 by 595.28 while a
    // custom size that is already wide stays as given. Portrait never swaps: a custom 800 by 600
    // remains wide.
    if (w < h) std::swap(w, h);
  } else if (ori != "portrait") {
    l.Erro("'page': orientação '" + ori + "' desconhecida.");
  }
  lay.LarguraPagina = w;
  lay.AlturaPagina = h;
  // Without 'margins' the values already in `lay` stay; with it, each side left out becomes 20.
  if (auto it = p.find("margins"); it != p.end()) {
    l.Objeto(*it, "'page.margins'");
    lay.MargemSup = l.Num(*it, "top", "'page.margins'", false, 20);
    lay.MargemInf = l.Num(*it, "bottom", "'page.margins'", false, 20);
    lay.MargemEsq = l.Num(*it, "left", "'page.margins'", false, 20);
    lay.MargemDir = l.Num(*it, "right", "'page.margins'", false, 20);
  }
  // Must pass before any section is read, since items and section heights are later measured
  // against this usable area.
  if (lay.MargemSup < 0 || lay.MargemInf < 0 || lay.MargemEsq < 0 || lay.MargemDir < 0 ||
      lay.LarguraUtil() <= 0 || lay.AlturaUtil() <= 0)
    l.Erro("'page': as margens não deixam área útil na página.");
}

// Reads one item and checks it against its section. `sec` must already have its number and height,
// and `lay` its page, font aliases and default font. `indice` counts from zero, but messages show
// it from one.
TkItemLayout Item(const TkLeitor& l, const json& j, const TkSecaoLayout& sec, size_t indice,
                  const TkLayout& lay) {
  const std::string secao = "seção " + std::to_string(sec.Numero);
  std::string onde = secao + ", item " + std::to_string(indice + 1);
  l.Objeto(j, onde);
  // Once the name is known, messages use it in place of the position. A name that is not a string
  // is left alone here, because this step only improves the messages.
  if (auto it = j.find("name"); it != j.end() && it->is_string())
    onde = secao + ", item '" + it->get<std::string>() + "'";
  TkItemLayout it;
  const auto tipo = l.Str(j, "type", onde, true);
  if (tipo == "label")
    it.Tipo = TkTipoItem::tiRotulo;
  else if (tipo == "text")
    it.Tipo = TkTipoItem::tiTexto;
  else if (tipo == "line")
    it.Tipo = TkTipoItem::tiLinha;
  else if (tipo == "box")
    it.Tipo = TkTipoItem::tiCaixa;
  else
    l.Erro(onde + ": tipo '" + tipo + "' desconhecido.");

  // Read for every type, not only lines and boxes, so a negative or non-numeric value is refused
  // on text items too.
  it.Espessura = l.Num(j, "thickness", onde, false, 0.5);
  if (it.Espessura < 0) l.Erro(onde + ": 'thickness' não pode ser negativo.");
  if (it.Tipo == TkTipoItem::tiLinha) {
    it.X = l.Num(j, "x1", onde, true);
    it.Y = l.Num(j, "y1", onde, true);
    it.X2 = l.Num(j, "x2", onde, true);
    it.Y2 = l.Num(j, "y2", onde, true);
  } else {
    it.X = l.Num(j, "x", onde, true);
    it.Y = l.Num(j, "y", onde, true);
    it.Largura = l.Num(j, "width", onde, true);
    if (it.Largura <= 0) l.Erro(onde + ": 'width' deve ser positivo.");
  }
  if (it.Tipo == TkTipoItem::tiCaixa) {
    it.Altura = l.Num(j, "height", onde, true);
    if (j.contains("fill")) {
      it.Preenchimento = l.Num(j, "fill", onde, true);
      if (it.Preenchimento < 0 || it.Preenchimento > 1)
        l.Erro(onde + ": 'fill' deve estar entre 0 e 1.");
    }
  }
  if (it.EhTexto()) {
    // A label must have a name and a text item must have its text; the other field is optional for
    // each.
    it.Nome = l.Str(j, "name", onde, it.Tipo == TkTipoItem::tiRotulo);
    it.Texto = l.Str(j, "text", onde, it.Tipo == TkTipoItem::tiTexto);
    // Falls back to the item's name, so the name has to be read first.
    it.Param = l.Str(j, "param", onde, false, it.Nome);
    it.Fonte = lay.FontePadrao;
    if (j.contains("font")) it.Fonte = l.Fonte(j.at("font"), lay.FontePadrao, lay, onde);
    // The default height follows the item's own font, so the font must be settled first: 8 points
    // give a height of 10.
    it.Altura = l.Num(j, "height", onde, false, it.Fonte.Tamanho * 1.25);
    const auto al = l.Str(j, "align", onde, false, "left");
    if (al == "left")
      it.Alinhamento = TAlignment::taLeftJustify;
    else if (al == "right")
      it.Alinhamento = TAlignment::taRightJustify;
    else if (al == "center")
      it.Alinhamento = TAlignment::taCenter;
    else
      l.Erro(onde + ": alinhamento '" + al + "' desconhecido.");
    if (auto v = j.find("visible"); v != j.end()) {
      if (!v->is_boolean()) l.Erro(onde + ": 'visible' deve ser true ou false.");
      it.Visivel = v->get<bool>();
    }
    // Opening the face now makes a missing or broken font file fail at load time, with the item
    // named in the message. The face stays in the registry, so later uses of it do not open the
    // file again.
    try {
      TkFontes::Instancia().Face(it.Fonte.Familia, it.Fonte.Estilo);
    } catch (const Exception& e) {
      l.Erro(onde + ": " + e.Message());
    }
  }
  if (it.Altura < 0) l.Erro(onde + ": 'height' não pode ser negativo.");

  // Inside the section: the whole box (or both ends of a line).
  const double w = lay.LarguraUtil(), h = sec.Altura;
  // Far edges are compared with a small tolerance for decimal rounding. In a section 555.28 wide,
  // x 500 with width 60 ends at 560 and is refused, while an end at 555.285 passes.
  double x0 = it.X, y0 = it.Y, x1 = it.X + it.Largura, y1 = it.Y + it.Altura;
  if (it.Tipo == TkTipoItem::tiLinha) {
    // A line may run right to left or bottom to top, so its ends are sorted before the check; the
    // stored coordinates keep their direction.
    x0 = std::min(it.X, it.X2), x1 = std::max(it.X, it.X2);
    y0 = std::min(it.Y, it.Y2), y1 = std::max(it.Y, it.Y2);
  }
  if (x0 < -kFolga || y0 < -kFolga || x1 > w + kFolga || y1 > h + kFolga)
    l.Erro(onde + " fica fora da seção (x " + Numero(x0) + " a " + Numero(x1) + ", y " +
           Numero(y0) + " a " + Numero(y1) + "; a seção mede " + Numero(w) + " por " + Numero(h) +
           ").");
  return it;
}

}  // namespace

// Null when the number does not exist, which ConferirAlturas uses to treat a layout without
// section 1 as having no header.
const TkSecaoLayout* TkLayout::Secao(int numero) const {
  auto it = Secoes.find(numero);
  return it == Secoes.end() ? nullptr : &it->second;
}

// Aliases are tried before real family names, so an alias spelled like a family hides it. With the
// built-in aliases "Mono" gives "DejaVu Sans Mono", while "Liberation Serif" gives itself. An
// empty result means unknown, and callers must test for it.
std::string TkLayout::Familia(const std::string& nome) const {
  if (auto it = Fontes.find(nome); it != Fontes.end()) return it->second;
  if (TkFontes::FamiliaConhecida(nome)) return nome;
  return {};
}

namespace {

// The file's JSON; a syntax error names its line and column.
json LerJson(TkLeitor& l, const std::string& caminho) {
  std::ifstream in(CaminhoNativo(caminho), std::ios::binary);
  if (!in) l.Erro("arquivo não encontrado ou sem permissão de leitura.");
  std::ostringstream buf;
  buf << in.rdbuf();
  const std::string conteudo = buf.str();
  try {
    return json::parse(conteudo);
  } catch (const json::parse_error& e) {
    size_t linha = 1, coluna = 1;
    for (size_t i = 0; i + 1 < e.byte && i < conteudo.size(); ++i) {
      if (conteudo[i] == '\n') {
        ++linha;
        coluna = 1;
      } else {
        ++coluna;
      }
    }
    l.Erro("JSON inválido na linha " + std::to_string(linha) + ", coluna " +
           std::to_string(coluna) + ".");
  }
  return {};
}

// Font aliases and the default font.
void LerFontes(TkLeitor& l, const json& raiz, TkLayout& lay) {
  lay.Fontes = {{"Sans", "DejaVu Sans"}, {"Serif", "DejaVu Serif"}, {"Mono", "DejaVu Sans Mono"}};
  if (auto it = raiz.find("fonts"); it != raiz.end()) {
    l.Objeto(*it, "'fonts'");
    // A 'fonts' object replaces the built-in aliases instead of adding to them, so even an empty
    // one removes Sans, Serif and Mono.
    lay.Fontes.clear();
    for (const auto& [apelido, fam] : it->items()) {
      if (!fam.is_string()) l.Erro("'fonts': a fonte '" + apelido + "' deve ser um texto.");
      const auto f = fam.get<std::string>();
      if (!TkFontes::FamiliaConhecida(f))
        l.Erro("'fonts': a família '" + f + "' da fonte '" + apelido + "' não é conhecida.");
      lay.Fontes[apelido] = f;
    }
  }
  TkFonteLayout padrao;
  padrao.Apelido = "Sans";
  padrao.Familia = lay.Familia("Sans");
  // The layout's own aliases may leave out "Sans", which is not a family name by itself; this
  // keeps the default font usable before 'defaultFont' is applied over it.
  if (padrao.Familia.empty()) padrao.Familia = "DejaVu Sans";
  if (auto it = raiz.find("defaultFont"); it != raiz.end())
    padrao = l.Fonte(*it, padrao, lay, "'defaultFont'");
  lay.FontePadrao = padrao;
}

// The sections with their items; numbers, section names and label names unique.
void LerSecoes(TkLeitor& l, const json& raiz, TkLayout& lay) {
  auto secs = raiz.find("sections");
  if (secs == raiz.end()) l.Erro("falta 'sections'.");
  if (!secs->is_array()) l.Erro("'sections' deve ser uma lista.");
  // Both maps span the whole layout and hold the section where each name first appeared, for the
  // error message. Labels are compared in upper case, so "Total" and "TOTAL" clash even in
  // different sections; section names are compared exactly.
  std::map<std::string, int> nomes;  // upper-case label name -> section
  std::map<std::string, int> nomesSecao;
  for (size_t i = 0; i < secs->size(); ++i) {
    const json& js = (*secs)[i];
    const std::string onde0 = "seção da posição " + std::to_string(i + 1);
    l.Objeto(js, onde0);
    const double num = l.Num(js, "number", onde0, true);
    // JSON numbers are read as double, so 3.0 is accepted as 3 while 2.5 differs from its
    // truncated value and is refused.
    if (num < 1 || num != static_cast<int>(num))
      l.Erro(onde0 + ": 'number' deve ser um inteiro positivo.");
    TkSecaoLayout sec;
    sec.Numero = static_cast<int>(num);
    const std::string onde = "seção " + std::to_string(sec.Numero);
    // Checked here because emplace on an existing number would silently keep the first section and
    // drop this one.
    if (lay.Secoes.count(sec.Numero)) l.Erro("a " + onde + " aparece mais de uma vez.");
    sec.Nome = l.Str(js, "name", onde, false);
    if (!sec.Nome.empty()) {
      auto [pos, novo] = nomesSecao.emplace(sec.Nome, sec.Numero);
      if (!novo)
        l.Erro("o nome de seção '" + sec.Nome + "' aparece mais de uma vez (seções " +
               std::to_string(pos->second) + " e " + std::to_string(sec.Numero) + ").");
    }
    // Read before the items, because Item checks each of them against this height.
    sec.Altura = l.Num(js, "height", onde, true);
    if (sec.Altura <= 0) l.Erro(onde + ": 'height' deve ser positivo.");
    if (auto it = js.find("items"); it != js.end()) {
      if (!it->is_array()) l.Erro(onde + ": 'items' deve ser uma lista.");
      for (size_t k = 0; k < it->size(); ++k) {
        TkItemLayout item = Item(l, (*it)[k], sec, k, lay);
        // Items without a name are left out of the uniqueness check, so a section may hold several
        // of them.
        if (!item.Nome.empty()) {
          auto [pos, novo] = nomes.emplace(Maiusculas(item.Nome), sec.Numero);
          if (!novo)
            l.Erro("o rótulo '" + item.Nome + "' aparece mais de uma vez (seções " +
                   std::to_string(pos->second) + " e " + std::to_string(sec.Numero) + ").");
        }
        sec.Itens.push_back(std::move(item));
      }
    }
    lay.Secoes.emplace(sec.Numero, std::move(sec));
  }
}

// A fresh page must hold its header and any one section, or pagination could never settle.
void ConferirAlturas(TkLeitor& l, const TkLayout& lay) {
  const double cabecalho = lay.Secao(1) ? lay.Secao(1)->Altura : 0;
  for (const auto& [n, s] : lay.Secoes) {
    // Section 1 is the header and is measured alone; the others are measured together with it.
    // With a usable height of 801.89 and a header of 100, a section of 710 needs 810 and is
    // refused, although it would fit by itself.
    const double h = n == 1 ? s.Altura : cabecalho + s.Altura;
    if (h > lay.AlturaUtil() + kFolga)
      l.Erro("a seção " + std::to_string(n) + " (altura " + Numero(s.Altura) +
             ") não cabe numa página" + (n == 1 ? "" : " com o cabeçalho") + " (área útil " +
             Numero(lay.AlturaUtil()) + ").");
  }
}

}  // namespace

TkLayout CarregarLayout(const std::string& caminho) {
  TkLeitor l(caminho);
  const json raiz = LerJson(l, caminho);
  l.Objeto(raiz, "o conteúdo");

  TkLayout lay;
  lay.Arquivo = caminho;
  {
    auto barra = caminho.find_last_of('/');
    lay.Base = barra == std::string::npos ? caminho : caminho.substr(barra + 1);
    // Only the last extension is removed, so "livro.v2.json" gives "livro.v2". A dot in first
    // place is kept, or a name such as ".json" would become empty.
    if (auto ponto = lay.Base.rfind('.'); ponto != std::string::npos && ponto > 0)
      lay.Base.resize(ponto);
  }
  // The file's base name stands in for a missing 'name', so Base must be worked out before this.
  lay.Nome = l.Str(raiz, "name", "o conteúdo", false, lay.Base);
  if (auto it = raiz.find("page"); it != raiz.end()) Pagina(l, *it, lay);

  LerFontes(l, raiz, lay);
  LerSecoes(l, raiz, lay);
  ConferirAlturas(l, lay);
  return lay;
}
