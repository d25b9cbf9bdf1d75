// What the book reads, checked before a print against what the schema promises: amounts that are
// numbers within NUMERIC(15,2), the values the book cannot do without, book and sheet numbers in
// range. A database written by another program (SQLite keeps whatever a column is given) fails
// here with the table, row and column, instead of printing a wrong book.
#pragma once

#include <cstdint>
#include <string>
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

// The index of the entries out of place (LCTOFIS rows the check above refuses): empty in a sound
// database, kept by SQLite on every write, so that the check reads nothing when it stands as
// IndiceDeLancamentosInvalidos() declares it.
inline constexpr const char* kIndiceInvalidos = "LCTOFIS_INVALIDO";
// Its CREATE INDEX statement, made from the columns of the schema (fiscal/schema.sql holds the
// same statement, which a test compares).
std::string IndiceDeLancamentosInvalidos();
// Whether the database holds that index exactly as declared (SQLite only), so that the check of
// the entries is answered from it; otherwise the entries are read and tested one by one.
bool LancamentosConferidosPeloIndice(Banco& banco);

// The CREATE INDEX statement of index `nome` in a schema's text (EsquemaSQL(),
// EsquemaSoDoArquivo()), without its ';'; EDatabaseError when the text has none.
std::string DeclaracaoDoIndice(const std::string& esquema, const std::string& nome);
// Whether the file holds index `nome` made by exactly `declaracao` (spacing aside), so that a
// query may name it (INDEXED BY) and trust that it holds every row its WHERE describes; always
// false on a server, whose planner picks its indexes itself.
bool IndiceComoDeclarado(Banco& banco, const std::string& nome, const std::string& declaracao);

// a + b, raising EDatabaseError (with `onde`) when the sum leaves what the book holds.
int64_t SomarCentavos(int64_t a, int64_t b, const char* onde);
