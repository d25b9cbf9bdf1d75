// What the book reads, checked before a print against what the schema promises: amounts that are
// numbers within NUMERIC(15,2), the values the book cannot do without, book and sheet numbers in
// range. A database written by another program (SQLite keeps whatever a column is given) fails
// here with the table, row and column, instead of printing a wrong book.
#pragma once

#include <cstdint>
#include <vector>

#include "fiscal/banco.h"

// Largest amount, in cents, a NUMERIC(15,2) column holds (and sums of them stay exact below).
inline constexpr int64_t kMaxCentavos = 999999999999999;
// Largest book or sheet number.
inline constexpr int64_t kMaxNumeroLivro = 999999999;

// Raises EDatabaseError naming table, row (its key) and column for the first value out of place
// in the rows of the company's establishments (`estabs` empty: all) that a book of
// [inicio, fim] reads, and in their book control.
void ConferirDadosDoLivro(Banco& banco, int empresa, const std::vector<int>& estabs,
                          TDateTime inicio, TDateTime fim);

// a + b, raising EDatabaseError (with `onde`) when the sum leaves what the book holds.
int64_t SomarCentavos(int64_t a, int64_t b, const char* onde);
