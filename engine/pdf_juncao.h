// Complete PDFs of our writer joined, in order, into one, with flat memory: each part carries an
// index (its page count, page objects and bookmark entries) beside its finished objects, so the
// parts' objects are copied with their references renumbered and their streams as bytes, never
// decoded; the page tree, the outline and the document information are written anew.
//
//   TkJuncaoPdf j(destino);
//   j.Acrescentar("parte-0.pdf");   // as soon as each part is complete, in order
//   j.Concluir("Livro ...");        // page tree, outline, information, cross-reference
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/marcadores.h"
#include "engine/pdf_escritor.h"

// The document information dictionary every PDF of ours carries (the title, the creator, now).
std::string InformacaoPdf(std::string_view titulo);

// Children of a node of the page tree: readers find page n in a few steps of a large book. Pages
// hang in groups of kRamosPaginas from nodes numbered as each group opens (`folhas`), so that a
// page's dictionary names its parent when it is written.
constexpr size_t kRamosPaginas = 64;
// The page tree, balanced: the groups of `paginas` under `folhas`, then nodes of up to
// kRamosPaginas nodes each level up to one root (with up to kRamosPaginas pages the group's node
// is the root). Returns the root; every node written is added to `nos` when given.
int EscreverArvorePaginas(TkEscritorPdf& e, const std::vector<int>& paginas,
                          const std::vector<int>& folhas, std::vector<int>* nos = nullptr);

class TkLeitorPdf;
struct TkParteJuncao;  // a part as the join reads it

class TkJuncaoPdf {
 public:
  explicit TkJuncaoPdf(TkDestinoPdf& destino);
  ~TkJuncaoPdf();
  // Copies the pages of the part at `caminho`; a part without pages adds none. Raises Exception
  // when the part cannot be read or is not one written for a join.
  void Acrescentar(const std::string& caminho);
  // The join's own objects and the cross-reference table. With no page in any part, the blank
  // page of the first part is the document, as one process writes it.
  void Concluir(const std::string& titulo);
  int Paginas() const { return static_cast<int>(FPaginas.size()); }

 private:
  void Copiar(const std::string& caminho, bool vazia);
  std::vector<int> Renumerar(const TkParteJuncao& parte, std::vector<int>& folhaDe);
  void CopiarObjetos(TkLeitorPdf& leitor, const TkParteJuncao& parte, const std::vector<int>& novo,
                     const std::vector<int>& folhaDe);
  std::unique_ptr<TkEscritorPdf> FEscritor;
  std::vector<int> FPaginas;  // the final page objects, in order
  std::vector<int> FFolhas;   // the page-tree node of each group of pages
  std::vector<TkMarcador> FMarcadores;
  std::string FPrimeira;  // the first part, for a book without pages
};
