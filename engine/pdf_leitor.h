// Reading a finished PDF by position, with flat memory: the trailer at the file's end, the
// cross-reference sections newest first along /Prev, objects by number and the page tree. Of each
// section only where its subsections stand is kept (an entry is 20 bytes, read again when its
// object is asked for), so a book of any size costs the same few kilobytes. Cross-reference
// tables only: every writer of ours writes them, and a cross-reference stream is refused.
//
//   TkLeitorPdf l(caminho);                    // raises TkPdfIlegivel with the cause
//   TkDicionarioPdf catalogo = l.Dicionario(l.Raiz());
//   TkRefPdf p = l.Pagina(3);                  // the third page, by the tree's counts
//
// Values are kept as their exact bytes ("/Pages", "5 0 R", "[1 2]") and parsed no further than a
// caller asks, with the functions below.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/system.h"

// What makes a file unreadable, in lowercase Portuguese ("tabela de referências inválida"), for
// the caller to put into its own message.
class TkPdfIlegivel : public Exception {
 public:
  using Exception::Exception;
};

struct TkRefPdf {
  int64_t Num = 0;
  int Ger = 0;
};

// A dictionary with each value's exact bytes, in file order (keys without their '/').
using TkDicionarioPdf = std::vector<std::pair<std::string, std::string>>;

// --- Values in memory -------------------------------------------------------------------------
// Each raises TkPdfIlegivel when the bytes end before the value does or are not one.

// `p` past white space and comments.
size_t PularEspacosPdf(std::string_view s, size_t p);
// The end of the value at or after `p` (an indirect reference "n g R" counts as one value).
size_t FimValorPdf(std::string_view s, size_t p);
// The dictionary at or after `p`; `fim`, when given, receives the position past its ">>".
TkDicionarioPdf LerDicionarioPdf(std::string_view s, size_t p = 0, size_t* fim = nullptr);
// The elements of an array's bytes ("[1 0 R /A]" gives "1 0 R" and "/A").
std::vector<std::string> ElementosPdf(std::string_view arranjo);
// "n g R" as a reference; nullopt for any other value.
std::optional<TkRefPdf> ComoRefPdf(std::string_view v);
// A non-negative integer's value; -1 for any other value.
int64_t InteiroPdf(std::string_view v);
// The value of `chave` in `d`, or nullptr.
const std::string* ValorPdf(const TkDicionarioPdf& d, std::string_view chave);
// "n g R" for `r`.
std::string TextoRefPdf(TkRefPdf r);

// --- A file -------------------------------------------------------------------------------------

class TkLeitorPdf {
 public:
  // Opens `caminho` and follows its cross-reference sections; raises TkPdfIlegivel when the file
  // cannot be opened (the system's cause), does not end in a trailer ("sem tabela de
  // referências") or any section is not a whole cross-reference table with its trailer.
  explicit TkLeitorPdf(const std::string& caminho);
  ~TkLeitorPdf();
  TkLeitorPdf(const TkLeitorPdf&) = delete;
  TkLeitorPdf& operator=(const TkLeitorPdf&) = delete;

  uint64_t Tamanho() const;
  // Where the newest cross-reference section starts (what the last "startxref" states).
  uint64_t UltimaXref() const;
  // The newest section's trailer.
  const TkDicionarioPdf& Trailer() const;
  // The catalog: the /Root of the newest trailer that names one.
  TkRefPdf Raiz() const;

  // Where object `num` stands by its newest entry, and its generation; false when the newest
  // entry frees it or no section lists it.
  bool Posicao(int64_t num, uint64_t& offset, int& ger);
  // Visits the in-use entries of every section, newest section first, each section in its order
  // (an object an update rewrote is visited once per section that lists it, the newest first).
  void Entradas(const std::function<void(int64_t num, uint64_t offset, int ger)>& f);

  // Object `r`'s value (a dictionary, an array, a number, ...), without the stream that may follow.
  std::string Valor(TkRefPdf r);
  TkDicionarioPdf Dicionario(TkRefPdf r);
  // `v` itself, or the value of the object it refers to.
  std::string Direto(const std::string& v);
  // Bytes [de, ate) of the file into `s`.
  void Ler(uint64_t de, uint64_t ate, std::string& s);

  // The root of the page tree (the catalog's /Pages, a /Type /Pages node).
  TkRefPdf ArvorePaginas();
  // Pages as the tree's root counts them.
  int64_t ContarPaginas();
  // Page `n` (from 1), found down the tree by its nodes' counts.
  TkRefPdf Pagina(int64_t n);

 private:
  struct Rep;
  std::unique_ptr<Rep> FRep;
};
