// Reading a written PDF back: trailer, cross-reference table, catalog and page tree, as a reader
// would find them. A file cut short anywhere (a full disk, a lost write) fails one of the steps.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/saida.h"

namespace {

class Arquivo {
 public:
  explicit Arquivo(const std::string& caminho) : F(std::fopen(caminho.c_str(), "rb")) {}
  ~Arquivo() {
    if (F != nullptr) std::fclose(F);
  }
  Arquivo(const Arquivo&) = delete;
  Arquivo& operator=(const Arquivo&) = delete;

  long Tamanho() {
    if (std::fseek(F, 0, SEEK_END) != 0) return -1;
    return std::ftell(F);
  }
  // Up to `n` bytes from `pos`.
  std::string Ler(long pos, size_t n) {
    std::string s(n, '\0');
    if (pos < 0 || std::fseek(F, pos, SEEK_SET) != 0) return {};
    s.resize(std::fread(s.data(), 1, n, F));
    return s;
  }
  std::FILE* F;
};

// The number after `chave` in `s`, or -1.
long NumeroApos(const std::string& s, const char* chave, size_t de = 0) {
  size_t p = s.find(chave, de);
  if (p == std::string::npos) return -1;
  p += std::strlen(chave);
  while (p < s.size() && (s[p] == ' ' || s[p] == '\r' || s[p] == '\n')) ++p;
  if (p >= s.size() || s[p] < '0' || s[p] > '9') return -1;
  return std::strtol(s.c_str() + p, nullptr, 10);
}

// Offset of object `num` from the cross-reference table at `xref`, or -1.
long Deslocamento(Arquivo& a, long xref, long num, long tamanho) {
  std::string cab = a.Ler(xref, 64);
  if (cab.rfind("xref", 0) != 0) return -1;
  size_t p = 4;
  while (p < cab.size() && (cab[p] == '\r' || cab[p] == '\n' || cab[p] == ' ')) ++p;
  char* fim = nullptr;
  long primeiro = std::strtol(cab.c_str() + p, &fim, 10);
  long quantos = std::strtol(fim, &fim, 10);
  if (num < primeiro || num >= primeiro + quantos) return -1;
  long inicio = xref + static_cast<long>(fim - cab.c_str());
  std::string resto = a.Ler(inicio, 4);
  size_t pular = resto.find_first_not_of("\r\n ");
  if (pular == std::string::npos) return -1;
  std::string entrada = a.Ler(inicio + static_cast<long>(pular) + (num - primeiro) * 20, 20);
  if (entrada.size() < 18 || entrada[17] != 'n') return -1;
  long off = std::strtol(entrada.c_str(), nullptr, 10);
  return off > 0 && off < tamanho ? off : -1;
}

// The text of object `num` up to its "endobj", or empty.
std::string Objeto(Arquivo& a, long xref, long num, long tamanho) {
  long off = Deslocamento(a, xref, num, tamanho);
  if (off < 0) return {};
  for (size_t n = 4096;; n *= 4) {
    std::string s = a.Ler(off, n);
    if (s.rfind(std::to_string(num) + " 0 obj", 0) != 0) return {};
    size_t fim = s.find("endobj");
    if (fim != std::string::npos) return s.substr(0, fim);
    if (s.size() < n) return {};
  }
}

}  // namespace

int ContarPaginasPdf(const std::string& caminho) {
  Arquivo a(caminho);
  if (a.F == nullptr) return -1;
  long tamanho = a.Tamanho();
  if (tamanho < 64) return -1;
  long cauda = tamanho > 1024 ? tamanho - 1024 : 0;
  std::string fim = a.Ler(cauda, 1024);
  size_t eof = fim.rfind("%%EOF");
  if (eof == std::string::npos || fim.find_first_not_of("\r\n ", eof + 5) != std::string::npos)
    return -1;
  size_t sx = fim.rfind("startxref");
  if (sx == std::string::npos) return -1;
  long xref = NumeroApos(fim, "startxref", sx);
  if (xref <= 0 || xref >= tamanho) return -1;
  std::string trailer = fim.substr(0, sx);
  size_t tr = trailer.rfind("trailer");
  if (tr == std::string::npos) return -1;
  long raiz = NumeroApos(trailer, "/Root", tr);
  if (raiz <= 0) return -1;
  std::string catalogo = Objeto(a, xref, raiz, tamanho);
  long paginas = NumeroApos(catalogo, "/Pages");
  if (paginas <= 0) return -1;
  std::string arvore = Objeto(a, xref, paginas, tamanho);
  if (arvore.find("/Type /Pages") == std::string::npos) return -1;
  long n = NumeroApos(arvore, "/Count");
  return n < 0 || n > 1000000000 ? -1 : static_cast<int>(n);
}
