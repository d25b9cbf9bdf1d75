/*
 * Turns numbers, text and streams into PDF syntax and passes the bytes to the destination through
 * one buffer. Appends go through Anexar, so Posicao() stays exact whether bytes are still buffered
 * or already handed over, and it is the offset noted when an object is opened. Those offsets
 * become the cross-reference table, written last by Concluir for a new file or by
 * ConcluirAtualizacao for an update. Both flush the buffer; the destructor does not, so a file
 * left without its ending call may lack its last bytes.
 */
#include "engine/pdf_escritor.h"

#include <libdeflate.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "engine/fontes.h"
#include "host/report.h"

namespace {

constexpr size_t kBuffer = 1 << 16;
constexpr uint64_t kLivre = std::numeric_limits<uint64_t>::max();
constexpr int64_t kEscalas[] = {1, 10, 100, 1000, 10000};

}  // namespace

void AnexarInteiro(std::string& s, int64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  s.append(b, r.ptr);
}

// Scales to a whole number first, so rounding happens once and carries into the integer part. With
// 2 decimals, 12.5 becomes 1250 and gives "12.5", while -0.004 rounds to 0 and gets no minus sign.
// `casas` indexes kEscalas and must stay within 0 to 4.
void AnexarNumero(std::string& s, double v, int casas) {
  const int64_t escala = kEscalas[casas];
  int64_t q = std::llround(v * static_cast<double>(escala));
  if (q < 0) {
    s += '-';
    q = -q;
  }
  AnexarInteiro(s, q / escala);
  int64_t frac = q % escala;
  if (frac == 0) return;
  char b[8];
  int n = casas;
  while (frac % 10 == 0) {
    frac /= 10;
    --n;
  }
  // Exactly n digits are written, so zeros after the point survive: 0.05 leaves frac 5 with n 2
  // and gives "05".
  for (int i = n - 1; i >= 0; --i, frac /= 10) b[i] = static_cast<char>('0' + frac % 10);
  s += '.';
  s.append(b, static_cast<size_t>(n));
}

void AnexarTextoPdf(std::string& s, std::string_view utf8) {
  bool ascii = true;
  for (char c : utf8)
    if (static_cast<unsigned char>(c) >= 0x80 || static_cast<unsigned char>(c) < 0x20)
      ascii = false;
  if (ascii) {
    s += '(';
    for (char c : utf8) {
      // An unescaped parenthesis or backslash would change where the literal ends or what it says.
      if (c == '(' || c == ')' || c == '\\') s += '\\';
      s += c;
    }
    s += ')';
    return;
  }
  static const char* kHex = "0123456789ABCDEF";
  auto u16 = [&](uint32_t v) {
    for (int d = 12; d >= 0; d -= 4) s += kHex[(v >> d) & 0xF];
  };
  s += "<FEFF";
  for (size_t i = 0; i < utf8.size();) {
    uint32_t c = ProximoCodigo(utf8, i);
    if (c >= 0x10000) {
      // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, giving D83D and DE00.
      c -= 0x10000;
      u16(0xD800 + (c >> 10));
      u16(0xDC00 + (c & 0x3FF));
    } else {
      u16(c);
    }
  }
  s += '>';
}

TkEscritorPdf::TkEscritorPdf(TkDestinoPdf& destino, int nivel) : FDestino(destino) {
  FCompressor = libdeflate_alloc_compressor(nivel);
  if (FCompressor == nullptr) throw Exception("Sem memória para comprimir o PDF.");
  FBuffer.reserve(kBuffer + 1024);
  // The comment of high bytes tells transfer tools the file is binary.
  *this << "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
}

TkEscritorPdf::TkEscritorPdf(TkDestinoPdf& destino, int nivel, int primeiro)
    : FDestino(destino), FPrimeiro(primeiro) {
  FCompressor = libdeflate_alloc_compressor(nivel);
  if (FCompressor == nullptr) throw Exception("Sem memória para comprimir o PDF.");
}

TkEscritorPdf::~TkEscritorPdf() {
  libdeflate_free_compressor(FCompressor);
}

int TkEscritorPdf::Reservar() {
  // The slot stays marked as unwritten until Iniciar fills it, which is how both endings recognise
  // numbers that were never used.
  FOffsets.push_back(kLivre);
  return FPrimeiro + static_cast<int>(FOffsets.size()) - 1;
}

void TkEscritorPdf::Iniciar(int num) {
  // Taken before the heading is written, because the table must point at the object number itself.
  // `num` must come from Reservar, as it indexes FOffsets directly.
  FOffsets[static_cast<size_t>(num - FPrimeiro)] = Posicao();
  *this << static_cast<int64_t>(num) << " 0 obj\n";
}

void TkEscritorPdf::Terminar() {
  *this << "\nendobj\n";
}

TkEscritorPdf& TkEscritorPdf::operator<<(int64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  Anexar(b, static_cast<size_t>(r.ptr - b));
  return *this;
}

void TkEscritorPdf::Fluxo(int num, std::string_view entradas, std::string_view dados,
                          bool comprimir) {
  std::string_view corpo = dados;
  if (comprimir) {
    // Room for the worst case, so the compression cannot fail for lack of space. Compressing
    // before the object is opened also makes /Length known when the dictionary is written.
    FComprimido.resize(libdeflate_zlib_compress_bound(FCompressor, dados.size()));
    const size_t n = libdeflate_zlib_compress(FCompressor, dados.data(), dados.size(),
                                              FComprimido.data(), FComprimido.size());
    corpo = std::string_view(FComprimido.data(), n);
  }
  Iniciar(num);
  *this << "<< " << entradas << (entradas.empty() ? "" : " ")
        << (comprimir ? "/Filter /FlateDecode " : "") << "/Length "
        << static_cast<int64_t>(corpo.size()) << " >>\nstream\n";
  Anexar(corpo.data(), corpo.size());
  *this << "\nendstream";
  Terminar();
}

void TkEscritorPdf::Concluir(int raiz, int info) {
  const uint64_t xref = Posicao();
  *this << "xref\n0 " << static_cast<int64_t>(FOffsets.size() + 1) << "\n0000000000 65535 f \n";
  char linha[21];
  for (uint64_t o : FOffsets) {
    if (o == kLivre) {
      std::memcpy(linha, "0000000000 65535 f \n", 20);
    } else {
      // Each entry must be exactly 20 bytes, since readers find one by multiplication. Digits fill
      // the template from the right: offset 1234 gives "0000001234".
      std::memcpy(linha, "0000000000 00000 n \n", 20);
      for (int d = 9; d >= 0 && o > 0; --d, o /= 10) linha[d] = static_cast<char>('0' + o % 10);
    }
    Anexar(linha, 20);
  }
  *this << "trailer\n<< /Size " << static_cast<int64_t>(FOffsets.size() + 1) << " /Root "
        << static_cast<int64_t>(raiz) << " 0 R";
  if (info > 0) *this << " /Info " << static_cast<int64_t>(info) << " 0 R";
  std::random_device aleatorio;
  static const char* kHex = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 4; ++i)
    for (uint32_t v = aleatorio(), d = 0; d < 8; ++d, v >>= 4) id += kHex[v & 0xF];
  *this << " /ID [<" << id << "> <" << id << ">]";
  *this << " >>\nstartxref\n" << static_cast<int64_t>(xref) << "\n%%EOF\n";
  Descarregar();
}

void TkEscritorPdf::Reescrever(int num, int ger) {
  FReescritos.push_back({num, ger, Posicao()});
  *this << static_cast<int64_t>(num) << " " << static_cast<int64_t>(ger) << " obj\n";
}

void TkEscritorPdf::ConcluirAtualizacao(uint64_t inicio, uint64_t anterior,
                                        std::string_view entradas) {
  // Objects written anew and new ones are merged and sorted, since subsections need consecutive
  // numbers: 3, 7 and 8 give the headings "3 1" and "7 2". Numbers reserved but never written are
  // left out here, not listed as free.
  std::vector<TkReescrito> objetos = FReescritos;
  for (size_t i = 0; i < FOffsets.size(); ++i)
    if (FOffsets[i] != kLivre) objetos.push_back({FPrimeiro + static_cast<int>(i), 0, FOffsets[i]});
  std::sort(objetos.begin(), objetos.end(),
            [](const TkReescrito& a, const TkReescrito& b) { return a.Num < b.Num; });
  const uint64_t xref = Posicao();
  *this << "xref\n";
  char linha[21];
  for (size_t i = 0; i < objetos.size();) {
    size_t fim = i + 1;
    while (fim < objetos.size() && objetos[fim].Num == objetos[fim - 1].Num + 1) ++fim;
    *this << static_cast<int64_t>(objetos[i].Num) << " " << static_cast<int64_t>(fim - i) << "\n";
    for (; i < fim; ++i) {
      std::memcpy(linha, "0000000000 00000 n \n", 20);
      // Recorded positions count from the update's first byte: one at 120 in an update placed at
      // 5000 is listed as 5120.
      uint64_t o = inicio + objetos[i].Inicio;
      for (int d = 9; d >= 0 && o > 0; --d, o /= 10) linha[d] = static_cast<char>('0' + o % 10);
      for (int d = 15, g = objetos[i].Ger; d >= 11 && g > 0; --d, g /= 10)
        linha[d] = static_cast<char>('0' + g % 10);
      Anexar(linha, 20);
    }
  }
  *this << "trailer\n<< /Size " << static_cast<int64_t>(Proximo()) << entradas << " /Prev "
        << static_cast<int64_t>(anterior) << " >>\nstartxref\n"
        << static_cast<int64_t>(inicio + xref) << "\n%%EOF\n";
  Descarregar();
}

void TkEscritorPdf::Anexar(const char* d, size_t n) {
  // Flushing before a large block goes straight to the destination keeps the bytes in order. With
  // 60000 bytes buffered, 10000 more pass the 65536 limit, so the old ones leave first and the new
  // ones are buffered.
  if (FBuffer.size() + n > kBuffer) {
    Descarregar();
    if (n > kBuffer) {
      FDestino.Escrever(d, n);
      FPosicao += n;
      return;
    }
  }
  FBuffer.append(d, n);
}

void TkEscritorPdf::Descarregar() {
  if (FBuffer.empty()) return;
  FDestino.Escrever(FBuffer.data(), FBuffer.size());
  // Moves the count from the buffer to FPosicao, leaving Posicao() unchanged by a flush.
  FPosicao += FBuffer.size();
  FBuffer.clear();
}
