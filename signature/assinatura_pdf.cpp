#include "signature/assinatura_pdf.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/erros.h"
#include "engine/fontes.h"
#include "engine/layout.h"
#include "engine/pdf_escritor.h"
#include "engine/pdf_fontes.h"
#include "engine/pdf_leitor.h"
#include "engine/saida.h"
#include "host/platform_arquivo.h"
#include "signature/carimbo_tempo.h"
#include "signature/certificado.h"

namespace {

constexpr double kLarguraBloco = 260, kAlturaBloco = 58, kFolga = 14;

[[noreturn]] void Ilegivel(const std::string& motivo) {
  throw TkPdfIlegivel(motivo);
}

[[noreturn]] void Falhar(const std::string& motivo) {
  ERR_clear_error();
  throw ErroApp("não foi possível assinar o livro: " + motivo);
}

// The signer's reason asked once: a token's looks at the module again.
[[noreturn]] void FalharAoAssinar(const Signatario& c) {
  const std::string motivo = c.MotivoFalha();
  Falhar(motivo.empty() ? "a chave privada não assinou" : motivo);
}

// --- Writing ---------------------------------------------------------------------------------

std::string Numero(double v) {
  std::string s;
  AnexarNumero(s, v);
  return s;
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
std::string Aparencia(const Signatario& c, const LocalAssinatura& local, std::time_t agora,
                      TkFontesPdf& fontes, TkEscritorPdf& e) {
  char quando[64];
  const std::tm tm = HoraLocal(agora);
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
  if (!c.Documento().empty()) linhas.push_back({0, 7, DocumentoFormatado(c.Documento())});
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
  const std::tm tm = HoraUtc(t);
  char b[32];
  std::strftime(b, sizeof b, "(D:%Y%m%d%H%M%SZ)", &tm);
  return b;
}

std::string ComoTexto(const TkDicionarioPdf& d, const std::string& extra) {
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

// SHA-256 of bytes given one piece after another; the file's own bytes are read in pieces,
// never held whole.
class TkResumo {
 public:
  TkResumo() : FCtx(EVP_MD_CTX_new()) {
    if (!FCtx || EVP_DigestInit_ex(FCtx.get(), EVP_sha256(), nullptr) != 1)
      Falhar("resumo SHA-256 não calculado");
  }
  void Somar(std::string_view p) {
    if (EVP_DigestUpdate(FCtx.get(), p.data(), p.size()) != 1)
      Falhar("resumo SHA-256 não calculado");
  }
  // Bytes [de, ate) of the file `l` reads.
  void SomarArquivo(TkLeitorPdf& l, uint64_t de, uint64_t ate) {
    std::string b;
    for (uint64_t p = de; p < ate; p += kPedaco) {
      l.Ler(p, std::min(ate, p + kPedaco), b);
      Somar(b);
    }
  }
  std::string Fim() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    if (EVP_DigestFinal_ex(FCtx.get(), md, &n) != 1) Falhar("resumo SHA-256 não calculado");
    return std::string(reinterpret_cast<char*>(md), n);
  }

 private:
  static constexpr uint64_t kPedaco = 1 << 20;
  MdCtxPtr FCtx;
};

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
std::string AssinarResumo(const Signatario& c, const std::string& resumo,
                          const PedidoCarimbo* carimbo) {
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
    FalharAoAssinar(c);
  std::vector<unsigned char> assinatura(tam);
  if (EVP_DigestSign(ctx.get(), assinatura.data(), &tam,
                     reinterpret_cast<const unsigned char*>(conjunto.data()), conjunto.size()) != 1)
    FalharAoAssinar(c);
  if (ASN1_STRING_set(CMS_SignerInfo_get0_signature(si), assinatura.data(),
                      static_cast<int>(tam)) != 1)
    Falhar("assinatura não gravada na estrutura CMS");
  // B-T: the authority's stamp over the signature value, an unsigned attribute of the signer.
  if (carimbo != nullptr) {
    const std::string token =
        PedirCarimbo(*carimbo, std::string(reinterpret_cast<const char*>(assinatura.data()), tam));
    if (CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE,
                                      token.data(), static_cast<int>(token.size())) != 1)
      Falhar("o carimbo de tempo não foi incluído na assinatura");
  }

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

void Acrescentar(const std::string& caminho, const std::string& bytes) {
  TkArquivoSistema a;
  if (const int e = a.Abrir(caminho, TkArquivoSistema::Modo::LerEscrever); e != 0)
    Falhar(std::string("o PDF não pôde ser aberto: ") + std::strerror(e));
  const auto falha = [](int e) {
    Falhar(e == ENOSPC ? "disco cheio" : std::string("erro ao gravar: ") + std::strerror(e));
  };
  uint64_t fim = 0;
  if (const int e = a.Tamanho(fim); e != 0) falha(e);
  // After the last byte, as an append would.
  if (const int e = a.EscreverEm(fim, bytes.data(), bytes.size()); e != 0) falha(e);
  int e = a.Sincronizar();
  if (const int f = a.Fechar(); e == 0) e = f;
  if (e != 0) falha(e);
}

// "dd/mm/aaaa hh:mm:ss UTC" of a PDF date "(D:aaaammddhhmmssZ)"; the text itself otherwise.
std::string DataDeTextoPdf(const std::string& v) {
  const size_t d = v.find("D:");
  if (d == std::string::npos || v.size() < d + 16) return v;
  const std::string x = v.substr(d + 2, 14);
  for (char ch : x)
    if (ch < '0' || ch > '9') return v;
  return x.substr(6, 2) + "/" + x.substr(4, 2) + "/" + x.substr(0, 4) + " " + x.substr(8, 2) + ":" +
         x.substr(10, 2) + ":" + x.substr(12, 2) + " UTC";
}

// Whether `cert` chains, through the certificates the CMS carries, to a root this machine trusts.
bool CadeiaConfiavel(X509* cert, CMS_ContentInfo* cms) {
  X509_STORE* loja = X509_STORE_new();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  STACK_OF(X509)* outros = CMS_get1_certs(cms);
  bool ok = loja != nullptr && ctx != nullptr && X509_STORE_set_default_paths(loja) == 1 &&
            X509_STORE_CTX_init(ctx, loja, cert, outros) == 1 && X509_verify_cert(ctx) == 1;
  sk_X509_pop_free(outros, X509_free);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(loja);
  ERR_clear_error();
  return ok;
}

// The raw bytes of stream object `r` (the DSS's streams are written unfiltered).
std::string LerFluxo(TkLeitorPdf& l, TkRefPdf r) {
  uint64_t ofs = 0;
  int ger = 0;
  if (!l.Posicao(r.Num, ofs, ger)) Ilegivel("objeto do repositório de validação ausente");
  const TkDicionarioPdf d = l.Dicionario(r);
  const std::string* tam = ValorPdf(d, "Length");
  const int64_t n = tam == nullptr ? -1 : InteiroPdf(l.Direto(*tam));
  if (n < 0 || ValorPdf(d, "Filter") != nullptr) Ilegivel("fluxo do repositório de validação");
  std::string cabeca;
  l.Ler(ofs, std::min(l.Tamanho(), ofs + 4096), cabeca);
  size_t p = cabeca.find("stream");
  if (p == std::string::npos) Ilegivel("fluxo do repositório de validação");
  p += 6;
  if (p < cabeca.size() && cabeca[p] == '\r') ++p;
  if (p < cabeca.size() && cabeca[p] == '\n') ++p;
  std::string dados;
  l.Ler(ofs + p, ofs + p + static_cast<uint64_t>(n), dados);
  return dados;
}

// The document security store of the file's catalog: its certificates, OCSP answers and CRLs,
// with the numbers of the objects it consists of.
DadosValidacao LerDss(TkLeitorPdf& l, std::vector<int64_t>* objetos) {
  DadosValidacao d;
  const TkDicionarioPdf catalogo = l.Dicionario(l.Raiz());
  const std::string* dss = ValorPdf(catalogo, "DSS");
  if (dss == nullptr) return d;
  if (auto r = ComoRefPdf(*dss); r && objetos) objetos->push_back(r->Num);
  const TkDicionarioPdf dic = LerDicionarioPdf(l.Direto(*dss));
  const std::pair<const char*, std::vector<std::string>*> kChaves[] = {
      {"Certs", &d.Certificados}, {"OCSPs", &d.Ocsps}, {"CRLs", &d.Crls}};
  for (const auto& [chave, destino] : kChaves) {
    const std::string* v = ValorPdf(dic, chave);
    if (v == nullptr) continue;
    for (const auto& e : ElementosPdf(l.Direto(*v)))
      if (auto r = ComoRefPdf(e)) {
        destino->push_back(LerFluxo(l, *r));
        if (objetos) objetos->push_back(r->Num);
      }
  }
  return d;
}

// Whether everything after byte `fim` is a document security store added by updates: the only
// objects written there are the catalog, with its entries as the signed revision had them but
// /DSS, the store and its streams.
bool SoDssDepois(TkLeitorPdf& l, uint64_t fim) {
  std::vector<int64_t> permitidos;
  if (LerDss(l, &permitidos).Certificados.empty() && permitidos.empty()) return false;
  const TkRefPdf raiz = l.Raiz();
  permitidos.push_back(raiz.Num);
  bool so = true;
  uint64_t catalogoAntigo = 0;
  l.Entradas([&](int64_t num, uint64_t ofs, int) {
    if (ofs >= fim) {
      if (std::find(permitidos.begin(), permitidos.end(), num) == permitidos.end()) so = false;
    } else if (num == raiz.Num && catalogoAntigo == 0) {
      catalogoAntigo = ofs;
    }
  });
  if (!so || catalogoAntigo == 0) return false;
  std::string antigo;
  l.Ler(catalogoAntigo, std::min(fim, catalogoAntigo + 65536), antigo);
  const size_t obj = antigo.find("obj");
  if (obj == std::string::npos) return false;
  TkDicionarioPdf a = LerDicionarioPdf(antigo, obj + 3), novo = l.Dicionario(raiz);
  novo.erase(
      std::remove_if(novo.begin(), novo.end(), [](const auto& e) { return e.first == "DSS"; }),
      novo.end());
  return a == novo;
}

// Whose the signature is, whether its chain is trusted, and (B-LT) the signer's status from the
// document's store alone, offline.
void ConferirSignatario(TkLeitorPdf& l, CMS_ContentInfo* cms, X509* signatario,
                        AssinaturaConferida& r) {
  IdentificarTitular(signatario, r.Titular, r.Documento);
  r.CadeiaConfiavel = CadeiaConfiavel(signatario, cms);
  const DadosValidacao dss = LerDss(l, nullptr);
  r.TemDss = !dss.Certificados.empty() || !dss.Ocsps.empty() || !dss.Crls.empty();
  r.DssCertificados = static_cast<int>(dss.Certificados.size());
  r.DssOcsps = static_cast<int>(dss.Ocsps.size());
  r.DssCrls = static_cast<int>(dss.Crls.size());
  if (r.TemDss) r.Validacao = ConferirValidacao(signatario, dss);
}

// B-T: the stamp over this signature's value, when it carries one.
void ConferirCarimboDaAssinatura(CMS_SignerInfo* si, AssinaturaConferida& r) {
  const int i = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
  if (i >= 0) {
    const ASN1_TYPE* t = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, i), 0);
    const ASN1_OCTET_STRING* valor = CMS_SignerInfo_get0_signature(si);
    if (t != nullptr && t->type == V_ASN1_SEQUENCE) {
      const ASN1_STRING* s = t->value.sequence;
      r.Carimbo =
          ConferirCarimbo(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                      static_cast<size_t>(ASN1_STRING_length(s))),
                          std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(valor)),
                                      static_cast<size_t>(ASN1_STRING_length(valor))));
      r.TemCarimbo = true;
    }
  }
}

// One signature of a file as a reader checks it: its byte range, its CMS over the bytes the
// range covers (read from the file in pieces), the signer and the chain it carries.
AssinaturaConferida Verificar(TkLeitorPdf& l, const TkDicionarioPdf& sig) {
  AssinaturaConferida r;
  const std::string* br = ValorPdf(sig, "ByteRange");
  const std::string* conteudo = ValorPdf(sig, "Contents");
  if (br == nullptr || conteudo == nullptr) Ilegivel("assinatura sem intervalo ou conteúdo");
  if (const std::string* m = ValorPdf(sig, "M")) r.Quando = DataDeTextoPdf(*m);
  const auto e = ElementosPdf(*br);
  if (e.size() != 4) Ilegivel("intervalo da assinatura ilegível");
  const int64_t a = InteiroPdf(e[0]), b = InteiroPdf(e[1]), c = InteiroPdf(e[2]),
                n = InteiroPdf(e[3]);
  std::string limites, depois;
  if (a != 0 || b < 0 || n < 0 || c <= b || static_cast<uint64_t>(c + n) > l.Tamanho()) {
    r.Motivo = "o intervalo assinado não está no arquivo";
    return r;
  }
  l.Ler(static_cast<uint64_t>(b), static_cast<uint64_t>(b) + 1, limites);
  l.Ler(static_cast<uint64_t>(c) - 1, static_cast<uint64_t>(c), depois);
  if (limites != "<" || depois != ">" || static_cast<size_t>(c - b) != conteudo->size()) {
    r.Motivo = "o intervalo assinado não deixa de fora só o conteúdo da assinatura";
    return r;
  }
  r.CobreArquivo = static_cast<uint64_t>(c + n) == l.Tamanho();
  if (!r.CobreArquivo) r.SoDssDepois = SoDssDepois(l, static_cast<uint64_t>(c + n));
  std::string der = DeHex(*conteudo);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
  if (!cms) {
    ERR_clear_error();
    r.Motivo = "estrutura CMS ilegível";
    return r;
  }
  // What CMS_verify does, without a copy of the covered bytes: the signed attributes verified
  // with the certificate the CMS carries, their message digest compared with the file's.
  STACK_OF(CMS_SignerInfo)* signatarios = CMS_get0_SignerInfos(cms.get());
  CMS_SignerInfo* si =
      sk_CMS_SignerInfo_num(signatarios) == 1 ? sk_CMS_SignerInfo_value(signatarios, 0) : nullptr;
  if (si == nullptr || CMS_set1_signers_certs(cms.get(), nullptr, 0) < 1 ||
      CMS_SignerInfo_verify(si) != 1) {
    ERR_clear_error();
    r.Motivo = "a assinatura não confere com o certificado";
    return r;
  }
  X509* signatario = nullptr;
  CMS_SignerInfo_get0_algs(si, nullptr, &signatario, nullptr, nullptr);
  if (signatario != nullptr) ConferirSignatario(l, cms.get(), signatario, r);
  const auto* resumo = static_cast<const ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(
      si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
  TkResumo h;
  h.SomarArquivo(l, 0, static_cast<uint64_t>(b));
  h.SomarArquivo(l, static_cast<uint64_t>(c), static_cast<uint64_t>(c + n));
  const std::string calculado = h.Fim();
  if (resumo == nullptr || static_cast<size_t>(ASN1_STRING_length(resumo)) != calculado.size() ||
      std::memcmp(ASN1_STRING_get0_data(resumo), calculado.data(), calculado.size()) != 0) {
    r.Motivo = "a assinatura não confere com o arquivo";
    return r;
  }
  r.Valida = true;
  ConferirCarimboDaAssinatura(si, r);
  ERR_clear_error();
  return r;
}

// Reads the signed file back as a reader would: the signature object `nSig` found through the
// update's cross-reference, its byte range covering the whole file but its contents.
void Conferir(const std::string& caminho, int nSig) {
  TkLeitorPdf l(caminho);
  const AssinaturaConferida r = Verificar(l, l.Dicionario({nSig, 0}));
  if (!r.Motivo.empty()) Falhar("a conferência da assinatura falhou: " + r.Motivo);
  if (!r.CobreArquivo)
    Falhar("a conferência da assinatura falhou: o intervalo assinado não cobre o arquivo inteiro");
}

// What the update needs of the signed file: where it ends, its trailer's entries, the catalog,
// and the page the widget goes on with the annotations it has.
struct TkDocumento {
  uint64_t Tamanho = 0, UltimaXref = 0;
  bool TerminaEmLinha = false;
  int Proximo = 0;       // the trailer's /Size: the update's first number
  std::string Entradas;  // " /Root ... /Info ... /ID ..." as the trailer states them
  TkRefPdf Raiz, Pagina;
  TkDicionarioPdf Catalogo, DicPagina;  // the page's without /Annots
  std::string Anotacoes;                // the page's annotations, each followed by a space
};

TkDocumento LerDocumento(TkLeitorPdf& l, const LocalAssinatura& local) {
  TkDocumento d;
  d.Tamanho = l.Tamanho();
  d.UltimaXref = l.UltimaXref();
  std::string ultimo;
  if (d.Tamanho > 0) l.Ler(d.Tamanho - 1, d.Tamanho, ultimo);
  d.TerminaEmLinha = ultimo == "\n" || ultimo == "\r";
  const TkDicionarioPdf& t = l.Trailer();
  const std::string* tamanho = ValorPdf(t, "Size");
  d.Proximo = tamanho == nullptr ? -1 : static_cast<int>(InteiroPdf(*tamanho));
  if (d.Proximo <= 0) Ilegivel("trailer sem /Size");
  d.Raiz = l.Raiz();
  d.Entradas = " /Root " + TextoRefPdf(d.Raiz);
  for (const char* chave : {"Info", "ID"})
    if (const std::string* v = ValorPdf(t, chave))
      d.Entradas += " /" + std::string(chave) + " " + *v;
  d.Catalogo = l.Dicionario(d.Raiz);
  if (ValorPdf(d.Catalogo, "AcroForm") != nullptr)
    Falhar("o PDF já tem um formulário ou uma assinatura, que não são alterados");
  const int64_t paginas = l.ContarPaginas();
  if (paginas <= 0) Ilegivel("PDF sem páginas");
  d.Pagina = l.Pagina(local.Pagina > 0 ? std::min<int64_t>(local.Pagina, paginas) : 1);
  uint64_t offset = 0;
  if (!l.Posicao(d.Pagina.Num, offset, d.Pagina.Ger)) Ilegivel("página ausente");
  // An indirect array of annotations is copied into the page's own.
  for (auto& [k, v] : l.Dicionario(d.Pagina)) {
    if (k != "Annots") {
      d.DicPagina.emplace_back(k, v);
      continue;
    }
    for (const auto& a : ElementosPdf(l.Direto(v))) d.Anotacoes += a + " ";
  }
  return d;
}

// Room for the CMS: the certificates, the signature value and its attributes, with margin.
size_t ReservaCms(const Signatario& cert) {
  size_t reserva = TamanhoDer(cert.Certificado()) + 4096 +
                   static_cast<size_t>(std::max(EVP_PKEY_get_size(cert.Chave()), 0));
  for (int i = 0; i < sk_X509_num(cert.Cadeia()); ++i)
    reserva += TamanhoDer(sk_X509_value(cert.Cadeia(), i));
  return reserva;
}

constexpr std::string_view kByteRange = "[0 0000000000 0000000000 0000000000]";

// The update as written in memory, with the places its byte range and contents are filled in.
struct TkAtualizacao {
  DestinoMemoria Bytes;
  size_t PosByteRange = 0, PosConteudo = 0;  // in Bytes: of "[0 ..." and of the contents' '<'
  size_t Reserva = 0;                        // bytes of CMS the contents hold
  int NumAssinatura = 0;
};

// The signature dictionary, its byte range and contents left as placeholders.
void EscreverAssinatura(TkEscritorPdf& e, TkAtualizacao& u, const Signatario& cert,
                        std::time_t agora) {
  e.Iniciar(u.NumAssinatura);
  e << "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached\n   /ByteRange ";
  u.PosByteRange = e.Posicao();
  e << kByteRange << "\n   /Contents ";
  u.PosConteudo = e.Posicao();
  e << "<" << std::string(2 * u.Reserva, '0') << ">\n   /M " << DataPdf(agora) << "\n   /Name ";
  std::string nome;
  AnexarTextoPdf(nome, cert.Titular());
  e << nome << " >>";
  e.Terminar();
}

// The widget on `d.Pagina` and, when the signature is visible, its appearance with the block's
// fonts (subsets of the glyphs it shows).
void EscreverCampo(TkEscritorPdf& e, const TkDocumento& d, const Signatario& cert,
                   const LocalAssinatura& local, std::time_t agora, int nCampo, int nSig) {
  const bool visivel = local.Pagina > 0;
  const int nAp = visivel ? e.Reservar() : 0;
  auto ref = [](int n) { return std::to_string(n) + " 0 R"; };
  const std::string rect = visivel ? "[" + Numero(local.X) + " " + Numero(local.Y) + " " +
                                         Numero(local.X + local.Largura) + " " +
                                         Numero(local.Y + local.Altura) + "]"
                                   : "[0 0 0 0]";
  e.Iniciar(nCampo);
  e << "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Assinatura1) /F 132 /V " << ref(nSig)
    << " /P " << TextoRefPdf(d.Pagina) << " /Rect " << rect
    << (visivel ? " /AP << /N " + ref(nAp) + " >>" : std::string()) << " >>";
  e.Terminar();
  if (!visivel) return;
  TkFontesPdf fontes;
  try {
    const std::string ap = Aparencia(cert, local, agora, fontes, e);
    e.Fluxo(nAp,
            "/Type /XObject /Subtype /Form /BBox [0 0 " + Numero(local.Largura) + " " +
                Numero(local.Altura) + "] /Resources << /Font << /F0 " + ref(fontes.Objeto(0)) +
                " /F1 " + ref(fontes.Objeto(1)) + " >> >>",
            ap);
    fontes.Escrever(e);
  } catch (const Exception& x) {
    Falhar(std::string("a fonte do bloco da assinatura não pôde ser embutida: ") + x.what());
  }
}

// The page with the widget among its annotations, the catalog with the form of the field.
void EscreverPaginaECatalogo(TkEscritorPdf& e, const TkDocumento& d, int nCampo) {
  const std::string campo = std::to_string(nCampo) + " 0 R";
  e.Reescrever(static_cast<int>(d.Pagina.Num), d.Pagina.Ger);
  e << ComoTexto(d.DicPagina, " /Annots [" + d.Anotacoes + campo + "]");
  e.Terminar();
  e.Reescrever(static_cast<int>(d.Raiz.Num), d.Raiz.Ger);
  e << ComoTexto(d.Catalogo, " /AcroForm << /Fields [" + campo + "] /SigFlags 3 >>");
  e.Terminar();
}

// The byte range (everything but the contents' hex string, brackets included) and then the CMS
// over those bytes: the file's, read where they lie, and the update's.
void Selar(TkAtualizacao& u, TkLeitorPdf& l, const Signatario& cert, const PedidoCarimbo* carimbo) {
  std::string& b = u.Bytes.Bytes;
  const uint64_t tamanho = l.Tamanho();
  const uint64_t inicio = tamanho + u.PosConteudo, fim = inicio + 2 * u.Reserva + 2;
  std::string br = "[0 " + std::to_string(inicio) + " " + std::to_string(fim) + " " +
                   std::to_string(tamanho + b.size() - fim) + "]";
  if (br.size() > kByteRange.size()) Ilegivel("arquivo grande demais para o intervalo");
  br.resize(kByteRange.size(), ' ');
  b.replace(u.PosByteRange, br.size(), br);
  TkResumo r;
  r.SomarArquivo(l, 0, tamanho);
  const std::string_view vu(b);
  r.Somar(vu.substr(0, u.PosConteudo));
  r.Somar(vu.substr(u.PosConteudo + 2 * u.Reserva + 2));
  const std::string cms = AssinarResumo(cert, r.Fim(), carimbo);
  if (cms.size() > u.Reserva) Falhar("a assinatura ficou maior que o espaço reservado");
  const std::string hex = Hex(cms);
  b.replace(u.PosConteudo + 1, hex.size(), hex);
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

void AssinarPdf(const std::string& caminho, const Signatario& cert, const LocalAssinatura& local,
                std::time_t agora, const PedidoCarimbo* carimbo) {
  ERR_clear_error();
  TkAtualizacao u;
  try {
    TkLeitorPdf leitor(caminho);
    const TkDocumento d = LerDocumento(leitor, local);
    TkEscritorPdf e(u.Bytes, 6, d.Proximo);
    if (!d.TerminaEmLinha) e << "\n";
    // A stamp brings its authority's certificates: room for a long chain.
    u.Reserva = ReservaCms(cert) + (carimbo != nullptr ? 24576 : 0);
    u.NumAssinatura = e.Reservar();
    const int nCampo = e.Reservar();
    EscreverAssinatura(e, u, cert, agora);
    EscreverCampo(e, d, cert, local, agora, nCampo, u.NumAssinatura);
    EscreverPaginaECatalogo(e, d, nCampo);
    e.ConcluirAtualizacao(d.Tamanho, d.UltimaXref, d.Entradas);
    Selar(u, leitor, cert, carimbo);
  } catch (const TkPdfIlegivel& x) {
    Falhar(std::string("o PDF gerado não pôde ser lido (") + x.what() + ")");
  }
  Acrescentar(caminho, u.Bytes.Bytes);
  try {
    Conferir(caminho, u.NumAssinatura);
  } catch (const TkPdfIlegivel& x) {
    Falhar(std::string("a conferência da assinatura falhou: ") + x.what());
  }
}

std::vector<AssinaturaConferida> ConferirAssinaturasPdf(const std::string& caminho) {
  ERR_clear_error();
  TkLeitorPdf l(caminho);
  std::vector<AssinaturaConferida> r;
  const TkDicionarioPdf catalogo = l.Dicionario(l.Raiz());
  const std::string* form = ValorPdf(catalogo, "AcroForm");
  if (form == nullptr) return r;
  const TkDicionarioPdf dform = LerDicionarioPdf(l.Direto(*form));
  const std::string* campos = ValorPdf(dform, "Fields");
  if (campos == nullptr) return r;
  for (const auto& c : ElementosPdf(l.Direto(*campos))) {
    const TkDicionarioPdf campo = LerDicionarioPdf(l.Direto(c));
    const std::string* tipo = ValorPdf(campo, "FT");
    const std::string* v = ValorPdf(campo, "V");
    if (tipo == nullptr || *tipo != "/Sig" || v == nullptr) continue;
    r.push_back(Verificar(l, LerDicionarioPdf(l.Direto(*v))));
  }
  return r;
}

std::string ResumoArquivo(const std::string& caminho) {
  TkArquivoSistema f;
  if (const int e = f.Abrir(caminho, TkArquivoSistema::Modo::Ler); e != 0)
    throw ErroApp("não é possível ler " + caminho + ": " +
                  (e == ENOENT ? std::string("arquivo não encontrado") : std::strerror(e)));
  TkResumo r;
  std::string b(1 << 20, '\0');
  for (uint64_t pos = 0;;) {
    size_t n = 0;
    if (const int e = f.LerEm(pos, b.data(), b.size(), n); e != 0)
      throw ErroApp("não é possível ler " + caminho + ": " + std::strerror(e));
    if (n == 0) break;
    r.Somar(std::string_view(b.data(), n));
    pos += n;
  }
  return Hex(r.Fim());
}

std::string IdentidadePdf(const std::string& caminho) {
  try {
    TkLeitorPdf l(caminho);
    TkResumo r;
    if (const std::string* id = ValorPdf(l.Trailer(), "ID")) {
      const auto e = ElementosPdf(*id);
      if (e.empty()) return {};
      r.Somar("ID " + e.front());
    } else if (const std::string* info = ValorPdf(l.Trailer(), "Info")) {
      r.Somar(l.Direto(*info));
    } else {
      return {};
    }
    return Hex(r.Fim());
  } catch (const TkPdfIlegivel&) {
    return {};
  }
}

void AcrescentarValidacaoLonga(const std::string& caminho, const DadosValidacao& d) {
  ERR_clear_error();
  DestinoMemoria bytes;
  try {
    TkLeitorPdf l(caminho);
    const uint64_t tamanho = l.Tamanho();
    std::string ultimo;
    if (tamanho > 0) l.Ler(tamanho - 1, tamanho, ultimo);
    const std::string* size = ValorPdf(l.Trailer(), "Size");
    const int proximo = size == nullptr ? -1 : static_cast<int>(InteiroPdf(*size));
    if (proximo <= 0) Ilegivel("trailer sem /Size");
    const TkRefPdf raiz = l.Raiz();
    std::string entradas = " /Root " + TextoRefPdf(raiz);
    for (const char* chave : {"Info", "ID"})
      if (const std::string* v = ValorPdf(l.Trailer(), chave))
        entradas += " /" + std::string(chave) + " " + *v;
    TkDicionarioPdf catalogo = l.Dicionario(raiz);
    catalogo.erase(std::remove_if(catalogo.begin(), catalogo.end(),
                                  [](const auto& e) { return e.first == "DSS"; }),
                   catalogo.end());
    TkEscritorPdf e(bytes, 6, proximo);
    if (ultimo != "\n" && ultimo != "\r") e << "\n";
    // Unfiltered, so that any reader takes the DER as it stands.
    auto fluxos = [&e](const std::vector<std::string>& ders) {
      std::string refs;
      for (const auto& der : ders) {
        const int n = e.Reservar();
        e.Fluxo(n, "", der, false);
        refs += (refs.empty() ? "" : " ") + std::to_string(n) + " 0 R";
      }
      return "[" + refs + "]";
    };
    const std::string certs = fluxos(d.Certificados), ocsps = fluxos(d.Ocsps),
                      crls = fluxos(d.Crls);
    const int dss = e.Reservar();
    e.Iniciar(dss);
    e << "<< /Type /DSS /Certs " << certs << " /OCSPs " << ocsps << " /CRLs " << crls << " >>";
    e.Terminar();
    e.Reescrever(static_cast<int>(raiz.Num), raiz.Ger);
    e << ComoTexto(catalogo, " /DSS " + std::to_string(dss) + " 0 R");
    e.Terminar();
    e.ConcluirAtualizacao(tamanho, l.UltimaXref(), entradas);
  } catch (const TkPdfIlegivel& x) {
    Falhar(std::string("o PDF assinado não pôde ser lido (") + x.what() + ")");
  }
  Acrescentar(caminho, bytes.Bytes);
}