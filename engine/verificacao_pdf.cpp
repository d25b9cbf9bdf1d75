// Reading a written PDF back before the book counts as made: trailer, cross-reference sections
// (an incremental update's too, by /Prev), catalog and page tree, as a reader would find them.
// A file cut short anywhere (a full disk, a lost write) fails one of the steps. The reader keeps
// only where each subsection stands, so the check costs the same memory at any size of book.
#include <string>

#include "engine/pdf_leitor.h"
#include "engine/saida.h"

int ContarPaginasPdf(const std::string& caminho) {
  try {
    TkLeitorPdf l(caminho);
    return static_cast<int>(l.ContarPaginas());
  } catch (const TkPdfIlegivel&) {
    return -1;
  }
}
