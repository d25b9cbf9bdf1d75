// The book layout's sections (layouts/livro_rj.json) by name. The layout names each section too;
// the book suite checks both agree, so a layout edit that renumbers a section fails loudly.
#pragma once

namespace secao {

inline constexpr int kCabecalho = 1;           // page header: company, establishment, period, sheet
inline constexpr int kTituloMovimento = 8;     // "ENTRADAS" / "SAÍDAS" title
inline constexpr int kCabecalhoCFOP = 14;      // column headings of the CFOP table
inline constexpr int kLinhaCFOP = 9;           // one CFOP (or total) row
inline constexpr int kTituloResumo = 10;       // title of a summary or state block
inline constexpr int kLinhaResumo = 11;        // one summary row: text, value, auxiliary value
inline constexpr int kFechoResumo = 12;        // the summary table's closing rule
inline constexpr int kTexto = 13;              // a free line of text (titles, no-movement notice)
inline constexpr int kCabecalhoRecolher = 19;  // "ICMS A RECOLHER" title and column headings
inline constexpr int kLinhaRecolher = 20;      // one obligation to pay
inline constexpr int kFecho = 21;              // closing rule under a table

struct TNomeSecao {
  const char* Nome;
  int Numero;
};

// Every section of the book layout with the name it bears there.
inline constexpr TNomeSecao kSecoesDoLivro[] = {
    {"cabecalho", kCabecalho},
    {"tituloMovimento", kTituloMovimento},
    {"cabecalhoCFOP", kCabecalhoCFOP},
    {"linhaCFOP", kLinhaCFOP},
    {"tituloResumo", kTituloResumo},
    {"linhaResumo", kLinhaResumo},
    {"fechoResumo", kFechoResumo},
    {"texto", kTexto},
    {"cabecalhoRecolher", kCabecalhoRecolher},
    {"linhaRecolher", kLinhaRecolher},
    {"fecho", kFecho},
};

}  // namespace secao
