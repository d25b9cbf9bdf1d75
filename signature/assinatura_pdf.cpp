#include "signature/assinatura_pdf.h"

#include <fcntl.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "base/erros.h"
#include "engine/fontes.h"
#include "engine/layout.h"
#include "engine/pdf_escritor.h"
#include "engine/pdf_fontes.h"
#include "engine/saida.h"
#include "signature/certificado.h"

namespace {

constexpr double kLarguraBloco = 260, kAlturaBloco = 58, kFolga = 14;

[[noreturn]] void Falhar(const std::string& motivo) {
  ERR_clear_error();
  throw ErroApp("não foi possível assinar o livro: " + motivo);
}

// --- Reading the engine's PDF: just what an incremental update needs -----------------------

bool EhEspaco(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}
bool EhDelimitador(char c) {
  return std::strchr("()<>[]{}/%", c) != nullptr;
}

struct Ref {
  int Num = 0, Ger = 0;
};

// One dictionary with each value's exact bytes, in file order.
using Dicionario = std::vector<std::pair<std::string, std::string>>;

class LeitorPdf {
 public:
  explicit LeitorPdf(const std::string& d) : D(d) {}

  size_t PularEspacos(size_t p) const {
    while (p < D.size()) {
      if (EhEspaco(D[p])) {
        ++p;
      } else if (D[p] == '%') {
        while (p < D.size() && D[p] != '\n' && D[p] != '\r') ++p;
      } else {
        break;
      }
    }
    return p;
  }

  // End of the value starting at or after p (an indirect reference counts as one value).
  size_t FimValor(size_t p) const {
    p = PularEspacos(p);
    Exigir(p < D.size());
    char c = D[p];
    if (c == '<' && p + 1 < D.size() && D[p + 1] == '<') {
      p += 2;
      for (;;) {
        p = PularEspacos(p);
        Exigir(p + 1 < D.size());
        if (D[p] == '>' && D[p + 1] == '>') return p + 2;
        p = FimValor(FimValor(p));  // key, value
      }
    }
    if (c == '[') {
      ++p;
      for (;;) {
        p = PularEspacos(p);
        Exigir(p < D.size());
        if (D[p] == ']') return p + 1;
        p = FimValor(p);
      }
    }
    if (c == '(') {
      int nivel = 0;
      for (; p < D.size(); ++p) {
        if (D[p] == '\\') {
          ++p;
        } else if (D[p] == '(') {
          ++nivel;
        } else if (D[p] == ')' && --nivel == 0) {
          return p + 1;
        }
      }
      Exigir(false);
    }
    if (c == '<') {
      auto f = D.find('>', p);
      Exigir(f != std::string::npos);
      return f + 1;
    }
    if (c == '/') ++p;
    size_t fim = FimPalavra(p);
    Exigir(fim > p || c == '/');
    // "n g R"
    if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t q = PularEspacos(fim);
      size_t fq = FimPalavra(q);
      if (fq > q && Inteiro(q, fq)) {
        size_t r = PularEspacos(fq);
        if (r < D.size() && D[r] == 'R' &&
            (r + 1 == D.size() || EhEspaco(D[r + 1]) || EhDelimitador(D[r + 1])))
          return r + 1;
      }
    }
    return fim;
  }

  Dicionario LerDicionario(size_t p, size_t* fim = nullptr) const {
    p = PularEspacos(p);
    Exigir(D.compare(p, 2, "<<") == 0);
    p += 2;
    Dicionario d;
    for (;;) {
      p = PularEspacos(p);
      Exigir(p + 1 < D.size());
      if (D[p] == '>' && D[p + 1] == '>') break;
      Exigir(D[p] == '/');
      size_t fk = FimValor(p);
      size_t iv = PularEspacos(fk);
      size_t fv = FimValor(iv);
      d.emplace_back(D.substr(p + 1, fk - p - 1), D.substr(iv, fv - iv));
      p = fv;
    }
    if (fim) *fim = p + 2;
    return d;
  }

  // The elements of an array's bytes.
  static std::vector<std::string> Elementos(const std::string& arranjo) {
    LeitorPdf l(arranjo);
    size_t p = l.PularEspacos(0);
    l.Exigir(p < arranjo.size() && arranjo[p] == '[');
    std::vector<std::string> r;
    ++p;
    for (;;) {
      p = l.PularEspacos(p);
      l.Exigir(p < arranjo.size());
      if (arranjo[p] == ']') return r;
      size_t f = l.FimValor(p);
      r.push_back(arranjo.substr(p, f - p));
      p = f;
    }
  }

  static std::optional<Ref> ComoRef(const std::string& v) {
    Ref r;
    char R = 0;
    if (std::sscanf(v.c_str(), "%d %d %c", &r.Num, &r.Ger, &R) == 3 && R == 'R') return r;
    return std::nullopt;
  }

  void Exigir(bool ok) const {
    if (!ok) Falhar("o PDF gerado não pôde ser lido (estrutura inesperada)");
  }

  const std::string& D;

 private:
  size_t FimPalavra(size_t p) const {
    while (p < D.size() && !EhEspaco(D[p]) && !EhDelimitador(D[p])) ++p;
    return p;
  }
  bool Inteiro(size_t a, size_t b) const {
    for (size_t i = a; i < b; ++i)
      if (!std::isdigit(static_cast<unsigned char>(D[i]))) return false;
    return b > a;
  }
};

const std::string* Valor(const Dicionario& d, const std::string& chave) {
  for (const auto& [k, v] : d)
    if (k == chave) return &v;
  return nullptr;
}

// The file's cross-reference: where each object stands, the trailer's entries.
struct Estrutura {
  std::map<int, std::pair<size_t, int>> Objetos;  // number -> offset, generation
  size_t UltimaXref = 0;
  int Tamanho = 0;
  std::string Raiz, Info, Id;
};

Estrutura LerEstrutura(const LeitorPdf& l) {
  const std::string& d = l.D;
  Estrutura e;
  auto s = d.rfind("startxref");
  l.Exigir(s != std::string::npos);
  e.UltimaXref = std::strtoull(d.c_str() + s + 9, nullptr, 10);
  std::set<size_t> vistas;
  bool primeira = true;
  for (size_t xref = e.UltimaXref; vistas.insert(xref).second;) {
    l.Exigir(xref < d.size());
    if (d.compare(xref, 4, "xref") != 0)
      Falhar("o PDF usa uma tabela de referências comprimida, que a assinatura não trata");
    size_t p = xref + 4;
    for (;;) {
      p = l.PularEspacos(p);
      if (d.compare(p, 7, "trailer") == 0) break;
      char* fim = nullptr;
      long inicio = std::strtol(d.c_str() + p, &fim, 10);
      long qtde = std::strtol(fim, &fim, 10);
      l.Exigir(fim != d.c_str() + p && inicio >= 0 && qtde >= 0);
      p = static_cast<size_t>(fim - d.c_str());
      for (long i = 0; i < qtde; ++i) {
        p = l.PularEspacos(p);
        unsigned long long ofs = 0;
        int ger = 0;
        char tipo = 0;
        l.Exigir(std::sscanf(d.c_str() + p, "%10llu %5d %c", &ofs, &ger, &tipo) == 3);
        if (tipo == 'n') e.Objetos.emplace(static_cast<int>(inicio + i), std::make_pair(ofs, ger));
        p += 18;
      }
    }
    Dicionario t = l.LerDicionario(p + 7);
    if (primeira) {
      const std::string* tam = Valor(t, "Size");
      const std::string* raiz = Valor(t, "Root");
      l.Exigir(tam && raiz);
      e.Tamanho = std::atoi(tam->c_str());
      e.Raiz = *raiz;
      if (auto* i = Valor(t, "Info")) e.Info = *i;
      if (auto* i = Valor(t, "ID")) e.Id = *i;
      primeira = false;
    }
    const std::string* prev = Valor(t, "Prev");
    if (prev == nullptr) break;
    xref = std::strtoull(prev->c_str(), nullptr, 10);
  }
  return e;
}

// The dictionary of object `r`.
Dicionario LerObjeto(const LeitorPdf& l, const Estrutura& e, Ref r, std::string* corpo = nullptr) {
  auto it = e.Objetos.find(r.Num);
  l.Exigir(it != e.Objetos.end());
  size_t p = it->second.first;
  int num = 0, ger = 0, lidos = 0;
  l.Exigir(p < l.D.size() && std::sscanf(l.D.c_str() + p, "%d %d obj%n", &num, &ger, &lidos) == 2 &&
           lidos > 0 && num == r.Num);
  p += static_cast<size_t>(lidos);
  if (corpo) {
    size_t f = l.FimValor(p);
    size_t i = l.PularEspacos(p);
    *corpo = l.D.substr(i, f - i);
    return {};
  }
  return l.LerDicionario(p);
}

Ref RefDe(const LeitorPdf& l, const std::string& v) {
  auto r = LeitorPdf::ComoRef(v);
  l.Exigir(r.has_value());
  return *r;
}

void ColherPaginas(const LeitorPdf& l, const Estrutura& e, Ref no, std::vector<Ref>& paginas,
                   int profundidade) {
  l.Exigir(profundidade < 64);
  Dicionario d = LerObjeto(l, e, no);
  const std::string* tipo = Valor(d, "Type");
  if (tipo && *tipo == "/Page") {
    paginas.push_back(no);
    return;
  }
  const std::string* kids = Valor(d, "Kids");
  l.Exigir(kids != nullptr);
  std::string arranjo = *kids;
  if (auto r = LeitorPdf::ComoRef(arranjo)) LerObjeto(l, e, *r, &arranjo);
  for (const auto& k : LeitorPdf::Elementos(arranjo))
    ColherPaginas(l, e, RefDe(l, k), paginas, profundidade + 1);
}

// --- Writing ---------------------------------------------------------------------------------

std::string Numero(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// A text string as UTF-16BE with its byte-order mark, in hex.
std::string TextoUnicode(const std::string& utf8) {
  static const char* hex = "0123456789ABCDEF";
  std::string r = "<FEFF";
  auto u16 = [&](unsigned v) {
    for (int s = 12; s >= 0; s -= 4) r += hex[(v >> s) & 0xF];
  };
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    unsigned cp = c;
    size_t n = 1;
    if (c >= 0xF0 && i + 3 < utf8.size()) {
      cp = ((c & 7u) << 18) | ((utf8[i + 1] & 0x3Fu) << 12) | ((utf8[i + 2] & 0x3Fu) << 6) |
           (utf8[i + 3] & 0x3Fu);
      n = 4;
    } else if (c >= 0xE0 && i + 2 < utf8.size()) {
      cp = ((c & 0xFu) << 12) | ((utf8[i + 1] & 0x3Fu) << 6) | (utf8[i + 2] & 0x3Fu);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < utf8.size()) {
      cp = ((c & 0x1Fu) << 6) | (utf8[i + 1] & 0x3Fu);
      n = 2;
    } else if (c >= 0x80) {
      cp = 0xFFFD;
    }
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      u16(0xD800 + (cp >> 10));
      u16(0xDC00 + (cp & 0x3FF));
    } else {
      u16(cp);
    }
  }
  return r + ">";
}

std::string FormatarDocumento(const std::string& d) {
  if (d.size() == 14)
    return "CNPJ " + d.substr(0, 2) + "." + d.substr(2, 3) + "." + d.substr(5, 3) + "/" +
           d.substr(8, 4) + "-" + d.substr(12);
  if (d.size() == 11)
    return "CPF " + d.substr(0, 3) + "." + d.substr(3, 3) + "." + d.substr(6, 3) + "-" +
           d.substr(9);
  return {};
}

// The objects of the update after the signature's own, kept in memory until they are placed.
class DestinoMemoria : public TkDestinoPdf {
 public:
  void Escrever(const char* dados, size_t n) override { Bytes.append(dados, n); }
  std::string Bytes;
};

// The block's content stream in the layout's default family (regular and bold), each line set
// in one font and shrunk until it fits the block's width; the glyphs used are marked in `fontes`
// so that the subsets written later hold them and map them back to the text.
std::string Aparencia(const CertificadoA1& c, const LocalAssinatura& local, std::time_t agora,
                      TkFontesPdf& fontes, TkEscritorPdf& e) {
  char quando[64];
  std::tm tm{};
  ::localtime_r(&agora, &tm);
  char zona[8];
  std::strftime(zona, sizeof zona, "%z", &tm);
  std::string z = zona;
  if (z.size() == 5) z.insert(3, ":");
  std::strftime(quando, sizeof quando, "em %d/%m/%Y %H:%M:%S", &tm);
  TkFace* faces[2] = {&TkFontes::Instancia().Face(local.Familia, TFontStyles{}),
                      &TkFontes::Instancia().Face(local.Familia, {TFontStyle::fsBold})};
  const int ids[2] = {fontes.Fonte(faces[0], e), fontes.Fonte(faces[1], e)};
  struct Linha {
    int Negrito;
    double Corpo;
    std::string Texto;
  };
  std::vector<Linha> linhas;
  linhas.push_back({0, 7, "Assinado digitalmente por"});
  linhas.push_back({1, 9, c.Titular()});
  if (!c.Documento().empty()) linhas.push_back({0, 7, FormatarDocumento(c.Documento())});
  linhas.push_back({0, 7, std::string(quando) + " (UTC" + z + ")"});
  const double w = local.Largura, h = local.Altura, util = std::max(1.0, w - 12);
  std::string s = "q 0.25 0.25 0.25 RG 0.8 w 0.4 0.4 " + Numero(w - 0.8) + " " + Numero(h - 0.8) +
                  " re S Q\nBT\n";
  static const char* kHex = "0123456789ABCDEF";
  double y = h - 14;
  for (const auto& l : linhas) {
    TkFace& face = *faces[l.Negrito];
    const double largura = face.Largura(l.Texto, 1);
    const double corpo = largura * l.Corpo > util ? util / largura : l.Corpo;
    s += "/F" + std::to_string(l.Negrito) + " ";
    AnexarNumero(s, corpo, 3);
    s += " Tf 1 0 0 1 6 " + Numero(y) + " Tm <";
    for (size_t i = 0; i < l.Texto.size();) {
      const char32_t cp = ProximoCodigo(l.Texto, i);
      if (cp < 0x20) continue;
      const uint32_t g = face.Glifo(cp).Indice;
      fontes.Usar(ids[l.Negrito], g, cp);
      for (int d = 12; d >= 0; d -= 4) s += kHex[(g >> d) & 0xF];
    }
    s += "> Tj\n";
    y -= 11.5;
  }
  return s + "ET\n";
}

std::string DataPdf(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "(D:%Y%m%d%H%M%SZ)", &tm);
  return b;
}

std::string ComoTexto(const Dicionario& d, const std::string& extra) {
  std::string s = "<<";
  for (const auto& [k, v] : d) s += " /" + k + " " + v;
  return s + extra + " >>";
}

// --- CMS ------------------------------------------------------------------------------------

template <typename T, void (*F)(T*)>
struct Liberar {
  void operator()(T* p) const { F(p); }
};
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Liberar<CMS_ContentInfo, CMS_ContentInfo_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Liberar<EVP_MD_CTX, EVP_MD_CTX_free>>;

// SHA-256 of the parts one after the other (the file is hashed where it lies, never copied).
std::string Sha256(std::initializer_list<std::string_view> partes) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  for (auto p : partes) ok = ok && EVP_DigestUpdate(ctx.get(), p.data(), p.size()) == 1;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), md, &n) != 1) Falhar("resumo SHA-256 não calculado");
  return std::string(reinterpret_cast<char*>(md), n);
}

std::string Der(const X509_ATTRIBUTE* a) {
  unsigned char* p = nullptr;
  int n = i2d_X509_ATTRIBUTE(const_cast<X509_ATTRIBUTE*>(a), &p);
  if (n <= 0) Falhar("atributo assinado não codificado");
  std::string r(reinterpret_cast<char*>(p), static_cast<size_t>(n));
  OPENSSL_free(p);
  return r;
}

std::string ComprimentoDer(size_t n) {
  if (n < 0x80) return std::string(1, static_cast<char>(n));
  std::string b;
  for (; n > 0; n >>= 8) b.insert(b.begin(), static_cast<char>(n & 0xFF));
  return std::string(1, static_cast<char>(0x80 | b.size())) + b;
}

// The detached SignedData over a document digest. The signed attributes are content type,
// message digest and signing-certificate-v2 only: the signing time is the signature
// dictionary's M entry, so the signing-time attribute OpenSSL would add is left out by signing
// the attributes here rather than in CMS_final.
std::string AssinarResumo(const CertificadoA1& c, const std::string& resumo) {
  const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
  CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
  if (!cms) Falhar("estrutura CMS não criada");
  CMS_SignerInfo* si =
      CMS_add1_signer(cms.get(), c.Certificado(), c.Chave(), EVP_sha256(), flags | CMS_CADES);
  if (si == nullptr) Falhar("signatário não aceito: " + std::to_string(ERR_peek_last_error()));
  for (int i = 0; i < sk_X509_num(c.Cadeia()); ++i)
    if (CMS_add1_cert(cms.get(), sk_X509_value(c.Cadeia(), i)) != 1) ERR_clear_error();
  if (CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                  OBJ_nid2obj(NID_pkcs7_data), -1) != 1 ||
      CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, resumo.data(),
                                  static_cast<int>(resumo.size())) != 1)
    Falhar("atributos assinados não incluídos");
  // DER of SET OF Attribute: the members sorted by their encodings.
  std::vector<std::string> atributos;
  for (int i = 0; i < CMS_signed_get_attr_count(si); ++i)
    atributos.push_back(Der(CMS_signed_get_attr(si, i)));
  std::sort(atributos.begin(), atributos.end());
  std::string conteudo;
  for (const auto& a : atributos) conteudo += a;
  std::string conjunto = "\x31" + ComprimentoDer(conteudo.size()) + conteudo;

  MdCtxPtr ctx(EVP_MD_CTX_new());
  size_t tam = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, c.Chave()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &tam,
                     reinterpret_cast<const unsigned char*>(conjunto.data()), conjunto.size()) != 1)
    Falhar("a chave privada não assinou");
  std::vector<unsigned char> assinatura(tam);
  if (EVP_DigestSign(ctx.get(), assinatura.data(), &tam,
                     reinterpret_cast<const unsigned char*>(conjunto.data()), conjunto.size()) != 1)
    Falhar("a chave privada não assinou");
  if (ASN1_STRING_set(CMS_SignerInfo_get0_signature(si), assinatura.data(),
                      static_cast<int>(tam)) != 1)
    Falhar("assinatura não gravada na estrutura CMS");

  unsigned char* der = nullptr;
  int n = i2d_CMS_ContentInfo(cms.get(), &der);
  if (n <= 0) Falhar("estrutura CMS não codificada");
  std::string r(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return r;
}

size_t TamanhoDer(X509* x) {
  int n = i2d_X509(x, nullptr);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

std::string Hex(const std::string& b) {
  static const char* h = "0123456789abcdef";
  std::string r;
  r.reserve(b.size() * 2);
  for (unsigned char c : b) {
    r += h[c >> 4];
    r += h[c & 0xF];
  }
  return r;
}

std::string DeHex(const std::string& s) {
  std::string r;
  int meio = -1;
  for (char c : s) {
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0) continue;
    if (meio < 0) {
      meio = v;
    } else {
      r += static_cast<char>(meio * 16 + v);
      meio = -1;
    }
  }
  return r;
}

std::string LerTudo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary | std::ios::ate);
  std::streamoff n = f ? static_cast<std::streamoff>(f.tellg()) : -1;
  std::string d(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n < 0 || !f.seekg(0) || !f.read(d.data(), n))
    Falhar("o PDF " + caminho + " não pôde ser lido");
  return d;
}

void Acrescentar(const std::string& caminho, const std::string& bytes) {
  int fd = ::open(caminho.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) Falhar(std::string("o PDF não pôde ser aberto: ") + std::strerror(errno));
  size_t feito = 0;
  while (feito < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + feito, bytes.size() - feito);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = errno;
      ::close(fd);
      Falhar(e == ENOSPC ? "disco cheio" : std::string("erro ao gravar: ") + std::strerror(e));
    }
    feito += static_cast<size_t>(n);
  }
  bool ok = ::fsync(fd) == 0;
  int e = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok) Falhar(e == ENOSPC ? "disco cheio" : std::string("erro ao gravar: ") + std::strerror(e));
}

// Reads the signed file back as a reader would: the last signature's byte range must cover the
// whole file but its contents, and its CMS must verify against those bytes.
void Conferir(const std::string& caminho, size_t posDicionario) {
  std::string d = LerTudo(caminho);
  LeitorPdf l(d);
  Dicionario sig = l.LerDicionario(posDicionario);
  const std::string* br = Valor(sig, "ByteRange");
  const std::string* conteudo = Valor(sig, "Contents");
  l.Exigir(br && conteudo);
  auto e = LeitorPdf::Elementos(*br);
  l.Exigir(e.size() == 4);
  size_t a = std::stoull(e[0]), b = std::stoull(e[1]), c = std::stoull(e[2]), n = std::stoull(e[3]);
  if (a != 0 || c + n != d.size() || b >= c || d[b] != '<' || d[c - 1] != '>')
    Falhar("a conferência da assinatura falhou: o intervalo assinado não cobre o arquivo inteiro");
  std::string der = DeHex(d.substr(b + 1, c - b - 2));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
  if (!cms) Falhar("a conferência da assinatura falhou: estrutura CMS ilegível");
  // What CMS_verify does, without a copy of the covered bytes: the signed attributes verified
  // with the certificate the CMS carries, their message digest compared with the file's.
  STACK_OF(CMS_SignerInfo)* signatarios = CMS_get0_SignerInfos(cms.get());
  if (sk_CMS_SignerInfo_num(signatarios) != 1 ||
      CMS_set1_signers_certs(cms.get(), nullptr, 0) < 1 ||
      CMS_SignerInfo_verify(sk_CMS_SignerInfo_value(signatarios, 0)) != 1)
    Falhar("a conferência da assinatura falhou: a assinatura não confere com o certificado");
  const auto* resumo = static_cast<const ASN1_OCTET_STRING*>(
      CMS_signed_get0_data_by_OBJ(sk_CMS_SignerInfo_value(signatarios, 0),
                                  OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
  std::string_view v(d);
  std::string calculado = Sha256({v.substr(0, b), v.substr(c)});
  if (resumo == nullptr || static_cast<size_t>(ASN1_STRING_length(resumo)) != calculado.size() ||
      std::memcmp(ASN1_STRING_get0_data(resumo), calculado.data(), calculado.size()) != 0)
    Falhar("a conferência da assinatura falhou: a assinatura não confere com o arquivo");
}

}  // namespace

void EscolhaLocalAssinatura::Pagina(const TkPaginaImpressa& p, int antes) {
  const TkLayout& lay = *p.Layout;
  double usado = 0;
  for (size_t i = 0; i < p.NumSecoes; ++i)
    usado = std::max(usado, p.Secoes[i].Y + p.Secoes[i].Secao->Altura);
  LocalAssinatura l;
  l.Pagina = p.Ordem - antes;
  l.Largura = std::min(kLarguraBloco, lay.LarguraUtil());
  l.Altura = kAlturaBloco;
  l.Familia = lay.FontePadrao.Familia;
  bool cabe = lay.AlturaUtil() - usado >= kAlturaBloco + kFolga;
  // Below the text when it fits; else low in the bottom margin, over whatever is there.
  double topo = cabe ? lay.MargemSup + usado + kFolga : lay.AlturaPagina - kAlturaBloco - 4;
  l.Y = lay.AlturaPagina - topo - kAlturaBloco;
  // Report modules print only the terms here; every book's last term is its closing term, so
  // the file's last module page is its last closing term.
  if (p.Modulo) {
    l.X = lay.MargemEsq + (lay.LarguraUtil() - l.Largura) / 2;
    FUltimoTermo = l;
  } else {
    l.X = lay.MargemEsq + lay.LarguraUtil() - l.Largura;
  }
  FUltima = l;
}

LocalAssinatura EscolhaLocalAssinatura::Local() const {
  return FUltimoTermo.Pagina > 0 ? FUltimoTermo : FUltima;
}

void AssinarPdf(const std::string& caminho, const CertificadoA1& cert, const LocalAssinatura& local,
                std::time_t agora) {
  ERR_clear_error();
  std::string d = LerTudo(caminho);
  LeitorPdf l(d);
  Estrutura e = LerEstrutura(l);
  Ref raiz = RefDe(l, e.Raiz);
  Dicionario catalogo = LerObjeto(l, e, raiz);
  if (Valor(catalogo, "AcroForm"))
    Falhar("o PDF já tem um formulário ou uma assinatura, que não são alterados");
  const std::string* pags = Valor(catalogo, "Pages");
  l.Exigir(pags != nullptr);
  std::vector<Ref> paginas;
  ColherPaginas(l, e, RefDe(l, *pags), paginas, 0);
  l.Exigir(!paginas.empty());
  bool visivel = local.Pagina > 0;
  Ref pagina = paginas[visivel ? std::min<size_t>(local.Pagina, paginas.size()) - 1 : 0];

  const int nSig = e.Tamanho, nCampo = nSig + 1, nAp = nSig + 2;
  // The block's fonts are numbered after the appearance and written beside it.
  DestinoMemoria destinoFontes;
  TkEscritorPdf escritorFontes(destinoFontes, 6, nAp + 1);
  TkFontesPdf fontes;
  auto ref = [](int n) { return std::to_string(n) + " 0 R"; };

  // Room for the CMS: the certificates, the signature value and its attributes, with margin.
  size_t reserva = TamanhoDer(cert.Certificado()) + 4096 +
                   static_cast<size_t>(std::max(EVP_PKEY_get_size(cert.Chave()), 0));
  for (int i = 0; i < sk_X509_num(cert.Cadeia()); ++i)
    reserva += TamanhoDer(sk_X509_value(cert.Cadeia(), i));

  std::string u = (d.empty() || (d.back() != '\n' && d.back() != '\r')) ? "\n" : "";
  std::vector<std::pair<int, size_t>> posicoes;  // object -> offset in the file
  auto objeto = [&](int num, int ger, const std::string& corpo) {
    posicoes.emplace_back(num, d.size() + u.size());
    u += std::to_string(num) + " " + std::to_string(ger) + " obj\n" + corpo + "\nendobj\n";
  };

  const std::string kByteRange = "[0 0000000000 0000000000 0000000000]";
  size_t posSigDic = d.size() + u.size() + std::to_string(nSig).size() + 7;
  objeto(nSig, 0,
         "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached\n   /ByteRange " +
             kByteRange + "\n   /Contents <" + std::string(2 * reserva, '0') + ">\n   /M " +
             DataPdf(agora) + "\n   /Name " + TextoUnicode(cert.Titular()) + " >>");
  size_t posBr = u.find(kByteRange);
  size_t posConteudo = u.find("/Contents <") + 10;

  std::string rect = visivel ? "[" + Numero(local.X) + " " + Numero(local.Y) + " " +
                                   Numero(local.X + local.Largura) + " " +
                                   Numero(local.Y + local.Altura) + "]"
                             : "[0 0 0 0]";
  objeto(nCampo, 0,
         "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Assinatura1) /F 132 /V " + ref(nSig) +
             " /P " + ref(pagina.Num) + " /Rect " + rect +
             (visivel ? " /AP << /N " + ref(nAp) + " >>" : std::string()) + " >>");
  if (visivel) {
    std::string ap;
    try {
      ap = Aparencia(cert, local, agora, fontes, escritorFontes);
      fontes.Escrever(escritorFontes);
      escritorFontes.Descarregar();
    } catch (const Exception& x) {
      Falhar(std::string("a fonte do bloco da assinatura não pôde ser embutida: ") + x.what());
    }
    objeto(nAp, 0,
           "<< /Type /XObject /Subtype /Form /BBox [0 0 " + Numero(local.Largura) + " " +
               Numero(local.Altura) + "] /Resources << /Font << /F0 " + ref(fontes.Objeto(0)) +
               " /F1 " + ref(fontes.Objeto(1)) + " >> >> /Length " + std::to_string(ap.size()) +
               " >>\nstream\n" + ap + "endstream");
    const size_t base = d.size() + u.size();
    for (int n = nAp + 1; n < escritorFontes.Proximo(); ++n)
      posicoes.emplace_back(n, base + escritorFontes.Inicio(n));
    u += destinoFontes.Bytes;
  }
  const int tamanho = visivel ? escritorFontes.Proximo() : nCampo + 1;

  // The page gets the widget in its annotations (an indirect array is copied in), the catalog
  // the form with the signature field.
  Dicionario pag = LerObjeto(l, e, pagina);
  std::string anotacoes;
  for (auto it = pag.begin(); it != pag.end(); ++it) {
    if (it->first != "Annots") continue;
    std::string arr = it->second;
    if (auto r = LeitorPdf::ComoRef(arr)) LerObjeto(l, e, *r, &arr);
    for (const auto& a : LeitorPdf::Elementos(arr)) anotacoes += a + " ";
    pag.erase(it);
    break;
  }
  objeto(pagina.Num, pagina.Ger, ComoTexto(pag, " /Annots [" + anotacoes + ref(nCampo) + "]"));
  objeto(raiz.Num, raiz.Ger,
         ComoTexto(catalogo, " /AcroForm << /Fields [" + ref(nCampo) + "] /SigFlags 3 >>"));

  // The update's cross-reference section: one subsection per object.
  std::sort(posicoes.begin(), posicoes.end());
  size_t posXref = d.size() + u.size();
  u += "xref\n";
  for (const auto& [num, ofs] : posicoes) {
    char linha[40];
    int ger = num == pagina.Num ? pagina.Ger : num == raiz.Num ? raiz.Ger : 0;
    std::snprintf(linha, sizeof linha, "%d 1\n%010zu %05d n\r\n", num, ofs, ger);
    u += linha;
  }
  u += "trailer\n<< /Size " + std::to_string(std::max(tamanho, e.Tamanho)) + " /Root " + e.Raiz +
       (e.Info.empty() ? "" : " /Info " + e.Info) + (e.Id.empty() ? "" : " /ID " + e.Id) +
       " /Prev " + std::to_string(e.UltimaXref) + " >>\nstartxref\n" + std::to_string(posXref) +
       "\n%%EOF\n";

  // Byte range: everything but the hex string of /Contents, its brackets included.
  size_t b = d.size() + posConteudo;
  size_t c = b + 2 * reserva + 2;
  size_t total = d.size() + u.size();
  std::string br =
      "[0 " + std::to_string(b) + " " + std::to_string(c) + " " + std::to_string(total - c) + "]";
  l.Exigir(br.size() <= kByteRange.size());
  br.resize(kByteRange.size(), ' ');
  u.replace(posBr, br.size(), br);

  std::string_view vu(u);
  std::string cms = AssinarResumo(
      cert, Sha256({d, vu.substr(0, posConteudo), vu.substr(posConteudo + 2 * reserva + 2)}));
  if (cms.size() > reserva) Falhar("a assinatura ficou maior que o espaço reservado");
  std::string hex = Hex(cms);
  u.replace(posConteudo + 1, hex.size(), hex);
  std::string().swap(d);  // the check reads the file again; one copy in memory at a time
  Acrescentar(caminho, u);
  Conferir(caminho, posSigDic);
}
