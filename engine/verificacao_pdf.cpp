// Reading a written PDF back: trailer, cross-reference sections (an incremental update's too, by
// /Prev), catalog and page tree, as a reader would find them. A file cut short anywhere (a full
// disk, a lost write) fails one of the steps. Cross-reference tables only: every writer of ours
// writes them (a cross-reference stream is read as "not a whole PDF").
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>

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

bool Espaco(char c) {
  return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == '\0';
}

// A non-negative integer at `p` (after white space), advancing `p`; -1 when there is none.
long Inteiro(const std::string& s, size_t& p) {
  while (p < s.size() && Espaco(s[p])) ++p;
  if (p >= s.size() || s[p] < '0' || s[p] > '9') return -1;
  long n = 0;
  for (; p < s.size() && s[p] >= '0' && s[p] <= '9'; ++p) {
    if (n > 100000000000L) return -1;
    n = n * 10 + (s[p] - '0');
  }
  return n;
}

// The number after the name `chave` in `s` (the name whole, not a prefix of a longer one), or -1.
long NumeroApos(const std::string& s, const char* chave, size_t de = 0) {
  const size_t tam = std::strlen(chave);
  for (size_t p = s.find(chave, de); p != std::string::npos; p = s.find(chave, p + 1)) {
    size_t q = p + tam;
    if (q < s.size() && !Espaco(s[q]) && s[q] != '/' && (s[q] < '0' || s[q] > '9')) continue;
    return Inteiro(s, q);
  }
  return -1;
}

struct Referencias {
  std::unordered_map<long, long> Posicao;  // object number -> offset; -1 when free
  long Raiz = -1;
};

// Reads the cross-reference section at `xref` into `r` (entries already known, from a newer
// section, are kept); returns the /Prev offset, 0 when there is none, -1 when the section is not
// a whole cross-reference table with its trailer.
long LerSecao(Arquivo& a, long xref, long tamanho, Referencias& r) {
  std::string s;
  size_t trailer = std::string::npos, fim = std::string::npos;
  for (size_t n = 65536;; n *= 4) {
    s = a.Ler(xref, n);
    trailer = s.find("trailer");
    if (trailer != std::string::npos) fim = s.find("startxref", trailer);
    if (fim != std::string::npos) break;
    if (s.size() < n) return -1;
  }
  if (s.compare(0, 4, "xref") != 0) return -1;
  size_t p = 4;
  while (true) {
    while (p < trailer && Espaco(s[p])) ++p;
    if (p == trailer) break;
    const long primeiro = Inteiro(s, p), quantos = Inteiro(s, p);
    if (primeiro < 0 || quantos < 0 || quantos > 50000000) return -1;
    for (long i = 0; i < quantos; ++i) {
      const long off = Inteiro(s, p), ger = Inteiro(s, p);
      while (p < s.size() && Espaco(s[p])) ++p;
      if (off < 0 || ger < 0 || p >= trailer || (s[p] != 'n' && s[p] != 'f')) return -1;
      const bool livre = s[p++] == 'f';
      if (!livre && (off <= 0 || off >= tamanho)) return -1;
      r.Posicao.emplace(primeiro + i, livre ? -1 : off);
    }
  }
  const std::string dic = s.substr(trailer, fim - trailer);
  if (r.Raiz < 0) r.Raiz = NumeroApos(dic, "/Root");
  const long prev = NumeroApos(dic, "/Prev");
  return prev < 0 ? 0 : prev;
}

// The text of object `num` up to its "endobj", or empty.
std::string Objeto(Arquivo& a, const Referencias& r, long num) {
  auto it = r.Posicao.find(num);
  if (it == r.Posicao.end() || it->second < 0) return {};
  for (size_t n = 4096;; n *= 4) {
    std::string s = a.Ler(it->second, n);
    size_t p = 0;
    if (Inteiro(s, p) != num || Inteiro(s, p) < 0) return {};
    while (p < s.size() && Espaco(s[p])) ++p;
    if (s.compare(p, 3, "obj") != 0) return {};
    size_t fim = s.find("endobj", p);
    if (fim != std::string::npos) return s.substr(p + 3, fim - p - 3);
    if (s.size() < n) return {};
  }
}

// Whether the dictionary text states "/Type /Pages".
bool ArvoreDePaginas(const std::string& o) {
  for (size_t p = o.find("/Type"); p != std::string::npos; p = o.find("/Type", p + 1)) {
    size_t q = p + 5;
    while (q < o.size() && Espaco(o[q])) ++q;
    if (o.compare(q, 6, "/Pages") == 0 &&
        (q + 6 >= o.size() || Espaco(o[q + 6]) || o[q + 6] == '/' || o[q + 6] == '>'))
      return true;
  }
  return false;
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
  Referencias r;
  // Newest section first; each update's /Prev leads to the one before it.
  std::set<long> vistas;
  while (xref != 0) {
    if (xref < 0 || xref >= tamanho || !vistas.insert(xref).second) return -1;
    xref = LerSecao(a, xref, tamanho, r);
  }
  if (r.Raiz <= 0) return -1;
  long paginas = NumeroApos(Objeto(a, r, r.Raiz), "/Pages");
  if (paginas <= 0) return -1;
  std::string arvore = Objeto(a, r, paginas);
  if (!ArvoreDePaginas(arvore)) return -1;
  long n = NumeroApos(arvore, "/Count");
  return n < 0 || n > 1000000000 ? -1 : static_cast<int>(n);
}
