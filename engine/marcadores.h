// The PDF's bookmarks, read from the page headers as TkApresentacao::Marcadores describes; every
// PDF output keeps its outline through this one class.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/pdf_escritor.h"
#include "engine/saida.h"

struct TkMarcador {
  int Pai = -1;  // index of the parent entry in TkMarcadores::Todos(); -1: top level
  std::string Texto;
  int Pagina = 0;  // the page it opens on, from 1
};

class TkMarcadores {
 public:
  explicit TkMarcadores(std::vector<std::string> niveis) : FNiveis(std::move(niveis)) {}
  // Takes the page the output numbers `numero` (from 1) and returns how many entries it added
  // at the end of Todos(); term pages carry none and lend their first page to the entry that
  // begins right after them.
  size_t Pagina(const TkPaginaImpressa& p, int numero);
  // Every entry so far, parents before their children.
  const std::vector<TkMarcador>& Todos() const { return FTodos; }

 private:
  std::vector<std::string> FNiveis;
  std::vector<TkMarcador> FTodos;
  int FUltimoTermo = 0;              // last term page since the last page of the book
  std::vector<std::string> FAtuais;  // text of the open entry of each level
  std::vector<int> FAbertos;         // index of the open entry of each level
};

// Writes the outline of `todos` (entries closed, as the cairo output leaves them) pointing at the
// page objects `paginas`; returns its root object, 0 when there is no entry.
int EscreverContorno(TkEscritorPdf& e, const std::vector<TkMarcador>& todos,
                     const std::vector<int>& paginas);
