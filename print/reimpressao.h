// A recorded book printed again with its original book and sheet numbers (and its terms), from
// the data as they are now; the book control is read, never written. Both front ends reprint
// through these steps: choose the recorded prints, fill the request's period and terms, number
// the pages as the plan says, and warn where the pages no longer fall on the recorded sheets.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fiscal/controle_livro.h"
#include "fiscal/livros_impressos.h"
#include "print/pedido_impressao.h"

class Banco;

// What a reprint was asked for, and the recorded prints it reprints.
struct Reimpressao {
  std::string Db;
  int Empresa = 0;
  int Estab = 0;
  int Livro = 0;
  std::optional<std::pair<int, int>> Folhas;  // only the recorded prints of these sheets
  std::string TextoFolhas;                    // the sheets as the user named them
  std::vector<LivroImpresso> Registros;       // the recorded prints reprinted, in sheet order
  bool Termos = false;                        // the book is bound with its terms
};

// How a front end names things in the messages of a refused reprint.
struct PalavrasDaReimpressao {
  std::string DicaLivros;  // appended to "not recorded": where the user sees the books
  std::string Folhas;      // how the chosen sheets are named, before their text
};

// Fills `r.Registros` and `r.Termos` from the book control: the book's prints not annulled, in
// sheet order, those of `r.Folhas` only when set. Raises ErroApp for a book the control does not
// hold (or holds annulled only) and ErroUso for sheets that cut a recorded print or hold none.
void EscolherRegistros(Banco& banco, Reimpressao& r, const PalavrasDaReimpressao& palavras);

// The request's establishment, period (the recorded prints' range) and terms.
void PreencherPedidoDaReimpressao(const Reimpressao& r, PedidoImpressao& p);

// Each recorded print numbers its pages from its own first sheet; a closing term's sheet is not
// a page's.
std::vector<TkControleLivroBanco::Trecho> PlanoDaReimpressao(const Reimpressao& r);

// A recorded print without data any more, or whose pages no longer fall on its sheets.
std::vector<std::string> AvisosDaReimpressao(Banco& banco, const Reimpressao& r,
                                             const TkControleLivroBanco::Reproducao& feito);

// The first and last sheet of the recorded prints reprinted.
std::pair<int, int> FolhasDaReimpressao(const Reimpressao& r);
