// The PDF file format at its floor: numbered objects written as they are finished (only their
// offsets are kept), streams deflated in one reused buffer, a classic cross-reference table.
// Nothing here knows of pages or fonts, so a join of finished files can be built on it too.
//
//   TkEscritorPdf e(destino);            // writes the header
//   int n = e.Reservar();                // numbers may be taken before the object is written
//   e.Iniciar(n); e << "<< /A 1 >>"; e.Terminar();
//   e.Fluxo(e.Reservar(), "/Type /XObject", dados);   // a whole stream object, deflated
//   e.Concluir(raiz, info);              // cross-reference and trailer
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct libdeflate_compressor;

// Where the bytes of a PDF go; raises Exception when they cannot be written whole.
class TkDestinoPdf {
 public:
  virtual ~TkDestinoPdf() = default;
  virtual void Escrever(const char* dados, size_t n) = 0;
};

// Appends `v` with at most `casas` decimals (0 to 4), trailing zeros dropped: the shortest exact
// text of a coordinate at the precision a page needs, without the locale of printf.
void AnexarNumero(std::string& s, double v, int casas = 2);
void AnexarInteiro(std::string& s, int64_t v);
// A PDF text string: literal when plain ASCII, otherwise UTF-16BE with its byte-order mark.
void AnexarTextoPdf(std::string& s, std::string_view utf8);

class TkEscritorPdf {
 public:
  // `nivel`: deflate level of the streams (1 fastest to 12 smallest).
  explicit TkEscritorPdf(TkDestinoPdf& destino, int nivel = 6);
  // Objects appended to a finished file (an incremental update): no header, numbers from
  // `primeiro`, positions counted from the first byte written here. ConcluirAtualizacao ends it
  // (Concluir is not for this use).
  TkEscritorPdf(TkDestinoPdf& destino, int nivel, int primeiro);
  ~TkEscritorPdf();
  TkEscritorPdf(const TkEscritorPdf&) = delete;
  TkEscritorPdf& operator=(const TkEscritorPdf&) = delete;

  // A new object number (from 1).
  int Reservar();
  // Opens object `num` ("num 0 obj"); each number is written once.
  void Iniciar(int num);
  void Terminar();
  TkEscritorPdf& operator<<(std::string_view s) {
    Anexar(s.data(), s.size());
    return *this;
  }
  TkEscritorPdf& operator<<(int64_t v);
  // Writes object `num` as a stream of `dados` with the dictionary entries `entradas` (without
  // << >>, /Length and /Filter); deflated when `comprimir`.
  void Fluxo(int num, std::string_view entradas, std::string_view dados, bool comprimir = true);
  // The cross-reference table and the trailer; then the file is whole. Numbers reserved and never
  // written are listed as free. The trailer's /ID is new for every file (16 random bytes), so
  // that a file and its later updates can be told from every other print.
  void Concluir(int raiz, int info);
  // Bytes written so far.
  uint64_t Posicao() const { return FPosicao + FBuffer.size(); }
  // Where object `num` begins (as Posicao() counts); UINT64_MAX while it is not written.
  uint64_t Inicio(int num) const { return FOffsets[static_cast<size_t>(num - FPrimeiro)]; }
  // The number the next Reservar() gives.
  int Proximo() const { return FPrimeiro + static_cast<int>(FOffsets.size()); }
  // Hands every byte written so far to the destination (Concluir does it as well).
  void Descarregar();

  // For an update: opens object `num` of the file being updated (a number below the first of
  // the update) to write it anew with its generation `ger`.
  void Reescrever(int num, int ger);
  // The update's cross-reference section (a subsection per run of consecutive numbers, objects
  // written anew included) and its trailer: `entradas` holds what the file's trailer keeps
  // (" /Root 1 0 R /Info 2 0 R ..."), to which /Size, /Prev `anterior` (the file's last
  // cross-reference) and the startxref are added. `inicio` is the update's place in the file
  // (the file's size before it), which every offset of the section counts from.
  void ConcluirAtualizacao(uint64_t inicio, uint64_t anterior, std::string_view entradas);

 private:
  void Anexar(const char* d, size_t n);

  TkDestinoPdf& FDestino;
  std::string FBuffer;
  uint64_t FPosicao = 0;  // bytes already handed to FDestino
  int FPrimeiro = 1;
  std::vector<uint64_t> FOffsets;  // by object number - FPrimeiro; UINT64_MAX: not written
  struct TkReescrito {
    int Num, Ger;
    uint64_t Inicio;
  };
  std::vector<TkReescrito> FReescritos;  // objects of the updated file written anew
  std::string FComprimido;
  libdeflate_compressor* FCompressor = nullptr;
};
