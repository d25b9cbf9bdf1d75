/*
 * Finds objects in a finished PDF by working from its end. The constructor takes the offset after
 * the last "startxref", then checks each cross-reference section along /Prev and keeps its
 * subsections and trailer. Later lookups go from object number to entry, from entry to byte
 * offset, and from there to the bytes of the value. FimValorPdf decides where a value ends and
 * underlies the dictionary, array and file readers. Unusable bytes raise TkPdfIlegivel, which
 * ValorEm also takes as a sign that its window may be too short. Forward scans share one window in
 * Rep, while single lookups read into buffers of their own.
 */
#include "engine/pdf_leitor.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>

#include "engine/arquivo_pdf.h"
#include "host/platform_arquivo.h"

namespace {

constexpr size_t kEntrada = 20;           // one cross-reference entry, its end of line included
constexpr size_t kJanela = 1 << 16;       // bytes of a section read at a time
constexpr size_t kMaiorValor = 64 << 20;  // a value longer than this is not one of ours
constexpr int kProfundidade = 64;         // levels of the page tree followed

// Being noreturn, it lets functions such as FimTexto end on this call without a return value.
[[noreturn]] void Ilegivel(const std::string& motivo) {
  throw TkPdfIlegivel(motivo);
}

void Exigir(bool ok, const char* motivo = "estrutura inesperada") {
  if (!ok) Ilegivel(motivo);
}

bool Espaco(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}
bool Delimitador(char c) {
  return std::strchr("()<>[]{}/%", c) != nullptr;
}
bool Digito(char c) {
  return c >= '0' && c <= '9';
}

size_t FimPalavra(std::string_view s, size_t p) {
  while (p < s.size() && !Espaco(s[p]) && !Delimitador(s[p])) ++p;
  return p;
}

bool SoDigitos(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!Digito(c)) return false;
  return true;
}

// `p` stands on the opening parenthesis, so the level rises to 1 at once and the text ends where
// it falls back to 0: "(a(b)c)" ends after the last parenthesis, not after "b)".
size_t FimTexto(std::string_view s, size_t p) {
  int nivel = 0;
  for (; p < s.size(); ++p) {
    // The byte after a backslash is skipped unseen, so an escaped parenthesis doesn't change the
    // level.
    if (s[p] == '\\') {
      ++p;
    } else if (s[p] == '(') {
      ++nivel;
    } else if (s[p] == ')' && --nivel == 0) {
      return p + 1;
    }
  }
  Ilegivel("estrutura inesperada");
}

// Past "g R" when it follows the integer that ends at `fim`; else `fim` itself.
size_t FimReferencia(std::string_view s, size_t fim) {
  // An integer alone doesn't tell whether it starts a reference, so this looks two words ahead. In
  // "[1 2]" the word after 2 isn't R and the value ends after 1; in "[1 0 R]" it ends past the R.
  const size_t q = PularEspacosPdf(s, fim);
  const size_t fq = FimPalavra(s, q);
  if (fq == q || !SoDigitos(s.substr(q, fq - q))) return fim;
  const size_t r = PularEspacosPdf(s, fq);
  // The R must be a whole word, otherwise a longer word that merely begins with R would be taken
  // for a reference.
  if (r < s.size() && s[r] == 'R' &&
      (r + 1 == s.size() || Espaco(s[r + 1]) || Delimitador(s[r + 1])))
    return r + 1;
  return fim;
}

// One cross-reference entry: "oooooooooo ggggg n" and a two-byte end of line.
bool Entrada(const char* e, uint64_t& offset, int& ger, char& tipo) {
  // `e` must have 20 readable bytes and needs no terminator. "0000000017 00000 n" followed by a
  // space and a line feed gives offset 17, generation 0 and type n.
  for (int i = 0; i < 10; ++i)
    if (!Digito(e[i])) return false;
  for (int i = 11; i < 16; ++i)
    if (!Digito(e[i])) return false;
  if (e[10] != ' ' || e[16] != ' ' || (e[17] != 'n' && e[17] != 'f')) return false;
  const bool fimOk =
      (e[18] == ' ' && (e[19] == '\n' || e[19] == '\r')) || (e[18] == '\r' && e[19] == '\n');
  if (!fimOk) return false;
  // The conversion results need no check: the loops above proved the digits, and ten of them fit a
  // uint64_t, five an int.
  std::from_chars(e, e + 10, offset);
  std::from_chars(e + 11, e + 16, ger);
  tipo = e[17];
  return true;
}

}  // namespace

size_t PularEspacosPdf(std::string_view s, size_t p) {
  while (p < s.size()) {
    if (Espaco(s[p])) {
      // Line ends count as white space, so the one that closes a comment is skipped here on the
      // next turn.
      ++p;
    } else if (s[p] == '%') {
      while (p < s.size() && s[p] != '\n' && s[p] != '\r') ++p;
    } else {
      break;
    }
  }
  return p;
}

size_t FimValorPdf(std::string_view s, size_t p) {
  p = PularEspacosPdf(s, p);
  Exigir(p < s.size());
  const char c = s[p];
  // Tested before the single '<' below, since a hexadecimal string opens with the same byte.
  if (c == '<' && p + 1 < s.size() && s[p + 1] == '<') {
    for (p += 2;;) {
      p = PularEspacosPdf(s, p);
      Exigir(p + 1 < s.size());
      if (s[p] == '>' && s[p + 1] == '>') return p + 2;
      // The inner call finds the end of the key and the outer one starts from there, so nested
      // dictionaries and arrays are passed over whole by recursion.
      p = FimValorPdf(s, FimValorPdf(s, p));  // key, value
    }
  }
  if (c == '[') {
    for (++p;;) {
      p = PularEspacosPdf(s, p);
      Exigir(p < s.size());
      if (s[p] == ']') return p + 1;
      p = FimValorPdf(s, p);
    }
  }
  if (c == '(') return FimTexto(s, p);
  if (c == '<') {
    const size_t f = s.find('>', p);
    Exigir(f != std::string_view::npos);
    return f + 1;
  }
  // The '/' of a name is itself a delimiter, so the scan must start after it or it would stop at
  // once.
  const size_t inicio = c == '/' ? p + 1 : p;
  const size_t fim = FimPalavra(s, inicio);
  // A lone "/" is a valid empty name. Any other empty word means a stray delimiter, and refusing
  // it also keeps the loops above from standing still.
  Exigir(fim > inicio || c == '/');
  // A value that reaches the end of the bytes may go on past them: not whole.
  Exigir(fim < s.size());
  // Only a word that begins with a digit can open a reference; "-5" or "true" ends where the word
  // does.
  return Digito(c) ? FimReferencia(s, fim) : fim;
}

TkDicionarioPdf LerDicionarioPdf(std::string_view s, size_t p, size_t* fim) {
  p = PularEspacosPdf(s, p);
  Exigir(s.substr(p, 2) == "<<");
  TkDicionarioPdf d;
  for (p += 2;;) {
    p = PularEspacosPdf(s, p);
    Exigir(p + 1 < s.size());
    if (s[p] == '>' && s[p + 1] == '>') break;
    Exigir(s[p] == '/');
    const size_t fk = FimValorPdf(s, p);
    const size_t iv = PularEspacosPdf(s, fk);
    const size_t fv = FimValorPdf(s, iv);
    // For "<</Type /Page>>" this stores "Type" and "/Page": the key loses its slash, the value
    // keeps its own. A repeated key is stored twice, and ValorPdf then finds the first.
    d.emplace_back(std::string(s.substr(p + 1, fk - p - 1)), std::string(s.substr(iv, fv - iv)));
    p = fv;
  }
  if (fim != nullptr) *fim = p + 2;
  return d;
}

std::vector<std::string> ElementosPdf(std::string_view arranjo) {
  size_t p = PularEspacosPdf(arranjo, 0);
  Exigir(p < arranjo.size() && arranjo[p] == '[');
  std::vector<std::string> r;
  for (++p;;) {
    p = PularEspacosPdf(arranjo, p);
    Exigir(p < arranjo.size());
    if (arranjo[p] == ']') return r;
    const size_t f = FimValorPdf(arranjo, p);
    r.emplace_back(arranjo.substr(p, f - p));
    p = f;
  }
}

std::optional<TkRefPdf> ComoRefPdf(std::string_view v) {
  const size_t a = PularEspacosPdf(v, 0), fa = FimPalavra(v, a);
  const size_t b = PularEspacosPdf(v, fa), fb = FimPalavra(v, b);
  const size_t r = PularEspacosPdf(v, fb);
  // The whole text must be the reference, apart from white space and comments around it: "5 0 R"
  // passes, "5 0 R /A" doesn't.
  if (!SoDigitos(v.substr(a, fa - a)) || !SoDigitos(v.substr(b, fb - b)) || r >= v.size() ||
      v[r] != 'R' || PularEspacosPdf(v, r + 1) != v.size())
    return std::nullopt;
  TkRefPdf ref;
  // Digits alone don't prove that the number fits; one too large for its field gives nullopt.
  if (std::from_chars(v.data() + a, v.data() + fa, ref.Num).ec != std::errc() ||
      std::from_chars(v.data() + b, v.data() + fb, ref.Ger).ec != std::errc())
    return std::nullopt;
  return ref;
}

int64_t InteiroPdf(std::string_view v) {
  // Eighteen digits fit an int64_t, so the conversion below can't overflow. A sign, a decimal
  // point or a reference such as "7 0 R" also gives -1.
  if (!SoDigitos(v) || v.size() > 18) return -1;
  int64_t n = 0;
  std::from_chars(v.data(), v.data() + v.size(), n);
  return n;
}

// The pointer leads into `d`, so the dictionary must stay alive and unchanged while it is used;
// callers here keep it in a named variable.
const std::string* ValorPdf(const TkDicionarioPdf& d, std::string_view chave) {
  for (const auto& [k, v] : d)
    if (k == chave) return &v;
  return nullptr;
}

std::string TextoRefPdf(TkRefPdf r) {
  return std::to_string(r.Num) + " " + std::to_string(r.Ger) + " R";
}

// --- The file -----------------------------------------------------------------------------------

struct TkLeitorPdf::Rep {
  struct Subsecao {
    int64_t Primeiro = 0, Quantos = 0;
    uint64_t Posicao = 0;  // of its first entry
  };
  struct Secao {
    std::vector<Subsecao> Subsecoes;
    TkDicionarioPdf Trailer;
  };

  // Mutable so that LerAte, which is const, can read through it.
  mutable TkArquivoSistema Arquivo;
  uint64_t Tamanho = 0;
  uint64_t UltimaXref = 0;
  std::vector<Secao> Secoes;  // newest first
  // Shared by Byte and Bytes, which refill it from the position asked for. It suits forward
  // reading; jumping back and forth would read the file anew each time.
  std::string Janela;         // bytes of a section being read
  uint64_t InicioJanela = 0;

  // Up to `n` bytes from `de` (fewer at the end of the file).
  void LerAte(uint64_t de, size_t n, std::string& s) const {
    // The request is cut to the size taken when the file was opened, so fewer bytes read than this
    // means a real failure and not the normal end.
    s.resize(de >= Tamanho ? 0 : static_cast<size_t>(std::min<uint64_t>(n, Tamanho - de)));
    size_t lidos = 0;
    if (const int e = Arquivo.LerEm(de, s.data(), s.size(), lidos); e != 0)
      Ilegivel(TextoErroArquivo(e));
    if (lidos < s.size()) Ilegivel("fim inesperado");
  }

  // The byte at `pos` of a section read forward, through a window of kJanela bytes; -1 past the
  // end of the file.
  int Byte(uint64_t pos) {
    if (pos < InicioJanela || pos >= InicioJanela + Janela.size()) {
      InicioJanela = pos;
      LerAte(pos, kJanela, Janela);
      if (Janela.empty()) return -1;
    }
    return static_cast<unsigned char>(Janela[static_cast<size_t>(pos - InicioJanela)]);
  }
  // The `n` bytes at `pos` (n <= kEntrada) through the window.
  const char* Bytes(uint64_t pos, size_t n) {
    // The pointer returned is good only until the next call that refills the window, so callers
    // use it before they read on.
    if (pos < InicioJanela || pos + n > InicioJanela + Janela.size()) {
      InicioJanela = pos;
      LerAte(pos, kJanela, Janela);
      if (Janela.size() < n) return nullptr;
    }
    return Janela.data() + (pos - InicioJanela);
  }

  // Skips white space only; unlike PularEspacosPdf it doesn't pass over comments.
  uint64_t PularEspacos(uint64_t p) {
    for (int c = Byte(p); c >= 0 && Espaco(static_cast<char>(c)); c = Byte(++p)) {
    }
    return p;
  }
  // A non-negative integer at `p` (after white space), advancing `p`; -1 when there is none.
  int64_t Inteiro(uint64_t& p) {
    p = PularEspacos(p);
    int64_t n = -1;
    for (int c = Byte(p); c >= 0 && Digito(static_cast<char>(c)); c = Byte(++p)) {
      // Checked before the multiplication, which keeps `n` far below the int64_t limit. On this
      // return `p` is left amid the digits, so the caller must give up rather than read on.
      if (n > 100000000000LL) return -1;
      n = (n < 0 ? 0 : n * 10) + (c - '0');
    }
    return n;
  }

  // The value that starts at `pos`, read in growing windows until it is whole.
  std::string ValorEm(uint64_t pos, size_t* inicio = nullptr) {
    // The string returned still has any white space that preceded the value; `inicio` tells how
    // much, for a caller that needs the bare bytes.
    std::string s;
    for (size_t n = 4096;; n *= 4) {
      LerAte(pos, n, s);
      try {
        const size_t i = PularEspacosPdf(s, 0);
        const size_t f = FimValorPdf(s, i);
        if (inicio != nullptr) *inicio = i;
        s.resize(f);
        return s;
      } catch (const TkPdfIlegivel&) {
        // A cut value and a malformed one raise the same exception, so both are tried again with
        // four times the bytes: 4096, 16384 and so on. It is final once the file had no more to
        // give or the window has reached kMaiorValor.
        if (s.size() < n || n >= kMaiorValor) throw;
      }
    }
  }

  void LerCauda();
  uint64_t LerSecao(uint64_t xref);
  bool Procurar(int64_t num, uint64_t& offset, int& ger);
};

// The last "startxref" and the offset it states; the file must end in "%%EOF".
void TkLeitorPdf::Rep::LerCauda() {
  std::string fim;
  // Only the last 1024 bytes are searched: in a file of 5000 bytes the search starts at 3976, and
  // a shorter file is read from 0.
  const uint64_t cauda = Tamanho > 1024 ? Tamanho - 1024 : 0;
  LerAte(cauda, 1024, fim);
  const size_t eof = fim.rfind("%%EOF");
  if (eof == std::string::npos || fim.find_first_not_of("\r\n ", eof + 5) != std::string::npos)
    Ilegivel("sem tabela de referências");
  const size_t sx = fim.rfind("startxref", eof);
  if (sx == std::string::npos) Ilegivel("sem tabela de referências");
  // 9 is the length of "startxref"; adding `cauda` turns the place in the buffer into one in the
  // file.
  uint64_t p = cauda + sx + 9;
  const int64_t xref = Inteiro(p);
  if (xref < 0 || static_cast<uint64_t>(xref) >= Tamanho)
    Ilegivel("tabela de referências inválida");
  UltimaXref = static_cast<uint64_t>(xref);
}

// Reads the section at `xref` (every entry checked as it streams by, only its subsections kept)
// and returns its /Prev, 0 when there is none.
uint64_t TkLeitorPdf::Rep::LerSecao(uint64_t xref) {
  const char* x = Bytes(xref, 4);
  if (x == nullptr || std::memcmp(x, "xref", 4) != 0) Ilegivel("tabela de referências inválida");
  Secao secao;
  uint64_t p = xref + 4;
  for (;;) {
    p = PularEspacos(p);
    const char* t = Bytes(p, 7);
    if (t != nullptr && std::memcmp(t, "trailer", 7) == 0) break;
    Subsecao sub;
    sub.Primeiro = Inteiro(p);
    sub.Quantos = Inteiro(p);
    if (sub.Primeiro < 0 || sub.Quantos < 0 || sub.Quantos > 50000000)
      Ilegivel("tabela de referências inválida");
    // Entries have a fixed length, so the position of the first is enough to reach any other
    // without keeping them.
    sub.Posicao = PularEspacos(p);
    for (int64_t i = 0; i < sub.Quantos; ++i) {
      const char* e = Bytes(sub.Posicao + static_cast<uint64_t>(i) * kEntrada, kEntrada);
      uint64_t offset = 0;
      int ger = 0;
      char tipo = 0;
      if (e == nullptr) Ilegivel("tabela de referências truncada");
      // Only in-use entries have their offset checked; in a free entry that field holds the number
      // of the next free object, not a place in the file.
      if (!Entrada(e, offset, ger, tipo) || (tipo == 'n' && (offset == 0 || offset >= Tamanho)))
        Ilegivel("tabela de referências inválida");
    }
    p = sub.Posicao + static_cast<uint64_t>(sub.Quantos) * kEntrada;
    secao.Subsecoes.push_back(sub);
  }
  secao.Trailer = LerDicionarioPdf(ValorEm(p + 7));
  const std::string* prev = ValorPdf(secao.Trailer, "Prev");
  // Must be read before the trailer is moved into Secoes below.
  const int64_t anterior = prev == nullptr ? 0 : InteiroPdf(*prev);
  Secoes.push_back(std::move(secao));
  // Since 0 is the answer for a section without /Prev, a /Prev that states 0 is refused instead of
  // passing for the end of the chain.
  if (anterior < 0 || (prev != nullptr && anterior == 0))
    Ilegivel("tabela de referências inválida");
  return static_cast<uint64_t>(anterior);
}

bool TkLeitorPdf::Rep::Procurar(int64_t num, uint64_t& offset, int& ger) {
  // The first section that lists the number decides, even when its entry is free; going on to
  // older ones would bring back a deleted object.
  for (const Secao& s : Secoes)
    for (const Subsecao& sub : s.Subsecoes) {
      if (num < sub.Primeiro || num >= sub.Primeiro + sub.Quantos) continue;
      std::string e;
      // With a subsection that starts at object 5 and has its entries at 1000, object 7 is read at
      // 1000 + 2 * 20 = 1040.
      LerAte(sub.Posicao + static_cast<uint64_t>(num - sub.Primeiro) * kEntrada, kEntrada, e);
      char tipo = 0;
      if (e.size() < kEntrada || !Entrada(e.data(), offset, ger, tipo))
        Ilegivel("tabela de referências inválida");
      return tipo == 'n';
    }
  return false;
}

TkLeitorPdf::TkLeitorPdf(const std::string& caminho) : FRep(std::make_unique<Rep>()) {
  Rep& r = *FRep;
  if (const int e = r.Arquivo.Abrir(caminho, TkArquivoSistema::Modo::Ler); e != 0)
    Ilegivel(TextoErroArquivo(e));
  if (const int e = r.Arquivo.Tamanho(r.Tamanho); e != 0) Ilegivel(TextoErroArquivo(e));
  r.LerCauda();
  // Newest section first; each update's /Prev leads to the one before it.
  std::set<uint64_t> vistas;
  for (uint64_t xref = r.UltimaXref; xref != 0;) {
    // A section already seen means that /Prev runs in a circle, which would otherwise never end.
    if (xref >= r.Tamanho || !vistas.insert(xref).second)
      Ilegivel("tabela de referências inválida");
    xref = r.LerSecao(xref);
  }
  // The swap gives the memory back, which clear() need not do. An empty window holds no position,
  // so the next Byte or Bytes call simply fills it again.
  std::string().swap(r.Janela);
}

TkLeitorPdf::~TkLeitorPdf() = default;

uint64_t TkLeitorPdf::Tamanho() const {
  return FRep->Tamanho;
}

uint64_t TkLeitorPdf::UltimaXref() const {
  return FRep->UltimaXref;
}

const TkDicionarioPdf& TkLeitorPdf::Trailer() const {
  return FRep->Secoes.front().Trailer;
}

TkRefPdf TkLeitorPdf::Raiz() const {
  for (const auto& s : FRep->Secoes)
    if (const std::string* raiz = ValorPdf(s.Trailer, "Root")) {
      auto r = ComoRefPdf(*raiz);
      // Object 0 heads the list of free objects and can't be the catalog.
      if (!r || r->Num <= 0) Ilegivel("sem catálogo");
      return *r;
    }
  Ilegivel("sem catálogo");
}

bool TkLeitorPdf::Posicao(int64_t num, uint64_t& offset, int& ger) {
  return FRep->Procurar(num, offset, ger);
}

void TkLeitorPdf::Entradas(const std::function<void(int64_t, uint64_t, int)>& f) {
  Rep& r = *FRep;
  for (const auto& s : r.Secoes)
    for (const auto& sub : s.Subsecoes)
      for (int64_t i = 0; i < sub.Quantos; ++i) {
        const char* e = r.Bytes(sub.Posicao + static_cast<uint64_t>(i) * kEntrada, kEntrada);
        uint64_t offset = 0;
        int ger = 0;
        char tipo = 0;
        if (e == nullptr || !Entrada(e, offset, ger, tipo))
          Ilegivel("tabela de referências inválida");
        if (tipo == 'n') f(sub.Primeiro + i, offset, ger);
      }
  std::string().swap(r.Janela);
}

std::string TkLeitorPdf::Valor(TkRefPdf ref) {
  uint64_t offset = 0;
  int ger = 0;
  if (!FRep->Procurar(ref.Num, offset, ger))
    Ilegivel("objeto " + std::to_string(ref.Num) + " ausente");
  std::string cabeca;
  FRep->LerAte(offset, 32, cabeca);
  // The generation expected comes from the cross-reference entry, not from `ref`. The header must
  // start exactly at the offset, so an entry that points into another object is caught here.
  const std::string esperado = std::to_string(ref.Num) + " " + std::to_string(ger) + " obj";
  size_t p = 0;
  if (cabeca.compare(0, esperado.size(), esperado) != 0)
    Ilegivel("objeto " + std::to_string(ref.Num) + " ilegível");
  std::string v = FRep->ValorEm(offset + esperado.size(), &p);
  return v.substr(p);
}

TkDicionarioPdf TkLeitorPdf::Dicionario(TkRefPdf r) {
  return LerDicionarioPdf(Valor(r));
}

std::string TkLeitorPdf::Direto(const std::string& v) {
  // Follows a single step: if the object's value is itself a reference, that reference is returned
  // as it stands.
  auto r = ComoRefPdf(v);
  return r ? Valor(*r) : v;
}

void TkLeitorPdf::Ler(uint64_t de, uint64_t ate, std::string& s) {
  // LerAte would shorten a range that runs past the end without a word, so it is refused here;
  // `de` equal to `ate` gives an empty string.
  if (ate < de || ate > FRep->Tamanho) Ilegivel("estrutura inválida");
  FRep->LerAte(de, static_cast<size_t>(ate - de), s);
}

TkRefPdf TkLeitorPdf::ArvorePaginas() {
  const std::string* pags = nullptr;
  const TkDicionarioPdf catalogo = Dicionario(Raiz());
  pags = ValorPdf(catalogo, "Pages");
  auto r = pags == nullptr ? std::nullopt : ComoRefPdf(*pags);
  if (!r) Ilegivel("catálogo sem árvore de páginas");
  const TkDicionarioPdf arvore = Dicionario(*r);
  const std::string* tipo = ValorPdf(arvore, "Type");
  if (tipo == nullptr || *tipo != "/Pages") Ilegivel("catálogo sem árvore de páginas");
  return *r;
}

int64_t TkLeitorPdf::ContarPaginas() {
  const TkDicionarioPdf arvore = Dicionario(ArvorePaginas());
  const std::string* n = ValorPdf(arvore, "Count");
  // The count must stand in the node itself; a reference to it gives -1 and is refused.
  const int64_t paginas = n == nullptr ? -1 : InteiroPdf(*n);
  if (paginas < 0 || paginas > 1000000000) Ilegivel("árvore de páginas sem contagem");
  return paginas;
}

TkRefPdf TkLeitorPdf::Pagina(int64_t n) {
  TkRefPdf no = ArvorePaginas();
  // The limit on levels also ends the descent when a node leads back to one above it.
  for (int nivel = 0; nivel < kProfundidade; ++nivel) {
    const TkDicionarioPdf d = Dicionario(no);
    const std::string* kids = ValorPdf(d, "Kids");
    if (kids == nullptr) Ilegivel("árvore de páginas sem filhos");
    bool desceu = false;
    for (const std::string& k : ElementosPdf(Direto(*kids))) {
      auto filho = ComoRefPdf(k);
      if (!filho) Ilegivel("árvore de páginas ilegível");
      const TkDicionarioPdf f = Dicionario(*filho);
      const std::string* tipo = ValorPdf(f, "Type");
      if (tipo != nullptr && *tipo == "/Page") {
        // `n` counts the pages still to pass, the wanted one included, so it reaches 0 on that
        // page.
        if (--n == 0) return *filho;
        continue;
      }
      const std::string* conta = ValorPdf(f, "Count");
      const int64_t c = conta == nullptr ? -1 : InteiroPdf(*conta);
      if (c < 0) Ilegivel("árvore de páginas sem contagem");
      // With n = 5 and children counting 3 and 4 pages, the first is passed and leaves n = 2, and
      // the second is entered to find its own page 2. An empty node is passed over, as n is at
      // least 1 for a valid page.
      if (n <= c) {
        no = *filho;
        desceu = true;
        break;
      }
      n -= c;
    }
    // Reached when the children run out before `n` does, as with a page number beyond the last.
    if (!desceu) Ilegivel("página fora da árvore de páginas");
  }
  Ilegivel("árvore de páginas funda demais");
}
