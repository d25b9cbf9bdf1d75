// Values the book would drop or misplace without a word, checked before a print beside
// ConferirDadosDoLivro: entry dates not in the database's date form (they fall outside every
// period), an entry neither input nor output, assessed periods with an empty or inverted date or
// overlapping another of the establishment (entries counted twice), and book-numbering set-ups
// the numbering command would refuse (a sheet limit past the last sheet a closing term can take,
// an unknown numbering mode, a sheet word that does not fit the page).
#pragma once

#include <vector>

#include "fiscal/banco.h"

// Raises EDatabaseError ("Dado inválido no banco: ...") naming table, row (its key) and column
// for the first such value of the company's establishments (`estabs` empty: all) in a book of
// [inicio, fim].
void ConferirValoresDoLivro(Banco& banco, int empresa, const std::vector<int>& estabs,
                            TDateTime inicio, TDateTime fim);
