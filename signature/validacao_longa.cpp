/*
 * Gathers proof that a signer's certificate and its chain were not revoked, and later judges such
 * proof from stored bytes. ColherValidacao walks the chain, asks the OCSP responder or downloads
 * the CRL over HTTP, and gives up through Falhar at the first certificate it cannot clear.
 * ConferirValidacao uses no network: it decodes the DER strings again and reports its verdict in
 * the result. Both find issuers with Emissor and judge OCSP answers with ConferirOcsp. OpenSSL's
 * error queue is shared state, cleared here so that old entries do not reach whoever reads it
 * next.
 */
#include "signature/validacao_longa.h"

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

#include "base/erros.h"
#include "signature/certificado.h"

namespace {

// Turns an OpenSSL free function into a deleter, so the pointers below release their object even
// when Falhar throws. Stacks are not covered and are freed by hand.
template <typename T, void (*F)(T*)>
struct Liberar {
  void operator()(T* p) const { F(p); }
};
using RespPtr = std::unique_ptr<OCSP_RESPONSE, Liberar<OCSP_RESPONSE, OCSP_RESPONSE_free>>;
using BasicPtr = std::unique_ptr<OCSP_BASICRESP, Liberar<OCSP_BASICRESP, OCSP_BASICRESP_free>>;
using ReqPtr = std::unique_ptr<OCSP_REQUEST, Liberar<OCSP_REQUEST, OCSP_REQUEST_free>>;
using CrlPtr = std::unique_ptr<X509_CRL, Liberar<X509_CRL, X509_CRL_free>>;
using X509Ptr = std::unique_ptr<X509, Liberar<X509, X509_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Liberar<X509_STORE, X509_STORE_free>>;

// Throws, so callers need no return after it. The queue is emptied first because
// TokenPkcs11::MotivoFalha reads the same one and would pick up these errors.
[[noreturn]] void Falhar(const std::string& motivo) {
  ERR_clear_error();
  throw ErroApp("a validação de longo prazo não foi feita: " + motivo + "; nada foi gravado");
}

std::string Nome(X509* c) {
  std::string titular, documento;
  IdentificarTitular(c, titular, documento);
  return titular;
}

// Gives empty text for a missing or unreadable time. The null test matters: ASN1_TIME_to_tm takes
// null as the current time, so an absent date would be shown as now. 20240131120000Z becomes
// "31/01/2024 12:00:00 UTC".
std::string Utc(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return {};
  char b[32];
  std::strftime(b, sizeof b, "%d/%m/%Y %H:%M:%S UTC", &tm);
  return b;
}

// `i2d` allocates the buffer because `p` starts null; the bytes are copied before it is freed. An
// encoding failure gives an empty string.
template <typename F>
std::string Der(X509* x, F i2d) {
  unsigned char* p = nullptr;
  const int n = i2d(x, &p);
  std::string r;
  if (n > 0 && p != nullptr) r.assign(reinterpret_cast<char*>(p), static_cast<size_t>(n));
  OPENSSL_free(p);
  return r;
}

// Fetches `url` (a POST of `corpo` when given, else a GET).
std::string Buscar(const std::string& url, const std::string& corpo, const char* tipo,
                   int tempoLimite) {
  const size_t esquema = url.find("://");
  if (esquema == std::string::npos) Falhar("endereço inválido no certificado: " + url);
  const size_t barra = url.find('/', esquema + 3);
  httplib::Client cliente(url.substr(0, barra));
  // The limit is in seconds and applies to connecting and to reading separately, so a call may
  // take longer than `tempoLimite`.
  cliente.set_connection_timeout(tempoLimite, 0);
  cliente.set_read_timeout(tempoLimite, 0);
  const std::string caminho = barra == std::string::npos ? "/" : url.substr(barra);
  auto r =
      corpo.empty() ? cliente.Get(caminho.c_str()) : cliente.Post(caminho.c_str(), corpo, tipo);
  if (!r) {
    if (r.error() == httplib::Error::Read)
      Falhar(url + " não respondeu em " + std::to_string(tempoLimite) + " s");
    Falhar("não foi possível consultar " + url + " (" + httplib::to_string(r.error()) + ")");
  }
  if (r->status != 200) Falhar(url + " respondeu HTTP " + std::to_string(r->status));
  return r->body;
}

// The pointer returned is borrowed from `cadeia`: the caller must not free it, nor use it after
// the certificates are gone. Null when none of them issued `c`.
X509* Emissor(X509* c, STACK_OF(X509) * cadeia) {
  for (int i = 0; i < sk_X509_num(cadeia); ++i)
    if (X509_check_issued(sk_X509_value(cadeia, i), c) == X509_V_OK)
      return sk_X509_value(cadeia, i);
  return nullptr;
}

// A root is its own issuer, so there is nobody above it to ask about its revocation.
bool Raiz(X509* c) {
  return X509_check_issued(c, c) == X509_V_OK;
}

// Checks a basic OCSP answer for `c` against its issuer (who signs it, or delegates a responder
// whose certificate the answer carries); `nonce` the request's, when there was one.
std::string ConferirOcsp(OCSP_BASICRESP* b, X509* c, X509* emissor, OCSP_REQUEST* pedido,
                         int& situacao, std::string& quando, std::string& revogado) {
  StorePtr loja(X509_STORE_new());
  X509_STORE_add_cert(loja.get(), emissor);
  // The issuer is usually an intermediate, not self-signed. Without this flag OpenSSL would look
  // for a root above it and refuse the answer.
  X509_STORE_set_flags(loja.get(), X509_V_FLAG_PARTIAL_CHAIN);
  // Lets the signer be found when the answer carries no certificates. Freeing the stack leaves
  // `emissor` itself untouched.
  STACK_OF(X509)* outros = sk_X509_new_null();
  sk_X509_push(outros, emissor);
  const int ok = OCSP_basic_verify(b, outros, loja.get(), 0);
  sk_X509_free(outros);
  if (ok != 1) return "a resposta OCSP não está assinada pelo emissor nem por um respondedor dele";
  // Zero is a different nonce and a negative value one missing from the answer. Stored answers
  // come with a null `pedido`, since there is no request left to compare with.
  if (pedido != nullptr && OCSP_check_nonce(pedido, b) <= 0)
    return "a resposta OCSP não traz o número único do pedido";
  // The id must use the same hash as the one in the answer, or the two do not match; RespostaOcsp
  // asks with SHA-1 too.
  OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), c, emissor);
  int motivo = 0;
  ASN1_GENERALIZEDTIME *rev = nullptr, *esta = nullptr, *proxima = nullptr;
  const int achou = OCSP_resp_find_status(b, id, &situacao, &motivo, &rev, &esta, &proxima);
  OCSP_CERTID_free(id);
  if (achou != 1) return "a resposta OCSP não fala deste certificado";
  quando = Utc(esta);
  revogado = Utc(rev);
  // Empty text means only that the answer is authentic and speaks of `c`. It may still say
  // revoked, so callers must look at `situacao`.
  return {};
}

}  // namespace

namespace {

// The certificate's first OCSP address, empty when it names none.
std::string UrlOcsp(X509* c) {
  // Null when the certificate names no responder; the count is then -1 and the result empty. The
  // address is copied before the list is freed.
  STACK_OF(OPENSSL_STRING)* ocsp = X509_get1_ocsp(c);
  const std::string url = sk_OPENSSL_STRING_num(ocsp) > 0 ? sk_OPENSSL_STRING_value(ocsp, 0) : "";
  X509_email_free(ocsp);
  return url;
}

// The responder's answer for `c`, checked (nonce, signature, status "good") before it is kept.
std::string RespostaOcsp(X509* c, X509* emissor, const std::string& url, int tempoLimite) {
  ReqPtr pedido(OCSP_REQUEST_new());
  // The request takes ownership of the id, so it is not freed here.
  OCSP_request_add0_id(pedido.get(), OCSP_cert_to_id(EVP_sha1(), c, emissor));
  OCSP_request_add1_nonce(pedido.get(), nullptr, -1);
  unsigned char* p = nullptr;
  const int n = i2d_OCSP_REQUEST(pedido.get(), &p);
  std::string corpo;
  if (n > 0) corpo.assign(reinterpret_cast<char*>(p), static_cast<size_t>(n));
  OPENSSL_free(p);
  const std::string resposta = Buscar(url, corpo, "application/ocsp-request", tempoLimite);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(resposta.data());
  RespPtr r(d2i_OCSP_RESPONSE(nullptr, &q, static_cast<long>(resposta.size())));
  if (!r || OCSP_response_status(r.get()) != OCSP_RESPONSE_STATUS_SUCCESSFUL)
    Falhar("o respondedor OCSP " + url + " não deu uma resposta válida");
  BasicPtr b(OCSP_response_get1_basic(r.get()));
  // Starts at a value that is no OCSP status, so an unfilled one cannot pass for good.
  int situacao = -1;
  std::string quando, revogado;
  const std::string erro =
      b ? ConferirOcsp(b.get(), c, emissor, pedido.get(), situacao, quando, revogado)
        : "resposta OCSP ilegível";
  if (!erro.empty()) Falhar(erro + " (" + url + ")");
  if (situacao == V_OCSP_CERTSTATUS_REVOKED)
    Falhar("o certificado de " + Nome(c) + " foi revogado em " + revogado + " (resposta OCSP de " +
           url + ")");
  if (situacao != V_OCSP_CERTSTATUS_GOOD)
    Falhar("o respondedor OCSP " + url + " não conhece o certificado de " + Nome(c));
  // The bytes are kept as received, not encoded again, so ConferirValidacao can decode and verify
  // them as a full OCSP response.
  return resposta;
}

// The certificate's first CRL distribution point given as a URI, empty when none.
std::string UrlLcr(X509* c) {
  auto* pontos = static_cast<CRL_DIST_POINTS*>(
      X509_get_ext_d2i(c, NID_crl_distribution_points, nullptr, nullptr));
  std::string url;
  for (int k = 0; pontos != nullptr && k < sk_DIST_POINT_num(pontos) && url.empty(); ++k) {
    DIST_POINT* dp = sk_DIST_POINT_value(pontos, k);
    // Type 0 is a full name. Other points hold a name relative to the issuer in the same union, so
    // reading `fullname` from them would be wrong.
    if (dp->distpoint == nullptr || dp->distpoint->type != 0) continue;
    GENERAL_NAMES* nomes = dp->distpoint->name.fullname;
    for (int j = 0; j < sk_GENERAL_NAME_num(nomes) && url.empty(); ++j) {
      GENERAL_NAME* g = sk_GENERAL_NAME_value(nomes, j);
      if (g->type == GEN_URI)
        url.assign(
            reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.uniformResourceIdentifier)),
            static_cast<size_t>(ASN1_STRING_length(g->d.uniformResourceIdentifier)));
    }
  }
  CRL_DIST_POINTS_free(pontos);
  return url;
}

// The CRL at `url`, checked to be the issuer's and not to list `c`.
std::string ListaRevogados(X509* c, X509* emissor, const std::string& url, int tempoLimite) {
  const std::string lista = Buscar(url, {}, nullptr, tempoLimite);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(lista.data());
  CrlPtr crl(d2i_X509_CRL(nullptr, &q, static_cast<long>(lista.size())));
  if (!crl) Falhar("a LCR de " + url + " é ilegível");
  // The signature comes before the lookup: a list not signed by the issuer proves nothing about
  // `c`.
  if (X509_CRL_verify(crl.get(), X509_get0_pubkey(emissor)) != 1)
    Falhar("a LCR de " + url + " não está assinada pelo emissor do certificado");
  X509_REVOKED* rev = nullptr;
  // Only 1 means revoked; 0 is not listed, and 2 an entry that takes the certificate off the list.
  if (X509_CRL_get0_by_cert(crl.get(), &rev, c) == 1)
    Falhar("o certificado de " + Nome(c) + " foi revogado em " +
           Utc(X509_REVOKED_get0_revocationDate(rev)) + " (LCR de " + url + ")");
  return lista;
}

}  // namespace

// For a signer, one intermediate and a root, the result holds three certificates and two proofs,
// as the root needs none. A failure on either proof throws and the partial result is dropped.
DadosValidacao ColherValidacao(const Signatario& s, int tempoLimite) {
  ERR_clear_error();
  DadosValidacao d;
  STACK_OF(X509)* cadeia = sk_X509_new_null();
  sk_X509_push(cadeia, s.Certificado());
  for (int i = 0; i < sk_X509_num(s.Cadeia()); ++i)
    sk_X509_push(cadeia, sk_X509_value(s.Cadeia(), i));
  // Frees the stack on the exceptions Falhar raises too. The certificates still belong to `s`.
  struct Fim {
    STACK_OF(X509) * c;
    ~Fim() { sk_X509_free(c); }
  } fim{cadeia};
  for (int i = 0; i < sk_X509_num(cadeia); ++i)
    d.Certificados.push_back(Der(sk_X509_value(cadeia, i), i2d_X509));
  // Each certificate but the root: its OCSP answer where it names a responder, else its CRL.
  for (int i = 0; i < sk_X509_num(cadeia); ++i) {
    X509* c = sk_X509_value(cadeia, i);
    if (Raiz(c)) continue;
    X509* emissor = Emissor(c, cadeia);
    if (emissor == nullptr)
      Falhar("a cadeia do certificado de " + Nome(c) +
             " não está completa (o certificado do emissor não está no arquivo ou no token)");
    // A responder, when named, is the only source asked: if it fails, the collection fails without
    // trying the CRL.
    if (const std::string url = UrlOcsp(c); !url.empty()) {
      d.Ocsps.push_back(RespostaOcsp(c, emissor, url, tempoLimite));
      continue;
    }
    const std::string url = UrlLcr(c);
    if (url.empty())
      Falhar("o certificado de " + Nome(c) +
             " não indica onde consultar a sua revogação (nem OCSP nem LCR)");
    d.Crls.push_back(ListaRevogados(c, emissor, url, tempoLimite));
  }
  ERR_clear_error();
  return d;
}

// Judges the signer only; the other certificates serve to find its issuer. The first usable OCSP
// answer decides, and CRLs are read only when there is none.
ValidacaoConferida ConferirValidacao(X509* signatario, const DadosValidacao& dados) {
  ValidacaoConferida v;
  // Owns the decoded certificates, while `pilha` and `emissor` merely point into them. Unreadable
  // entries are skipped.
  std::vector<X509Ptr> certs;
  STACK_OF(X509)* pilha = sk_X509_new_null();
  for (const auto& der : dados.Certificados) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    if (X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()))) {
      certs.emplace_back(x);
      sk_X509_push(pilha, x);
    }
  }
  X509* emissor = Emissor(signatario, pilha);
  if (emissor == nullptr) {
    sk_X509_free(pilha);
    v.Motivo = "o certificado do emissor do signatário não está no repositório de validação";
    return v;
  }
  for (const auto& der : dados.Ocsps) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    RespPtr r(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.size())));
    BasicPtr b(r ? OCSP_response_get1_basic(r.get()) : nullptr);
    if (!b) continue;
    int situacao = -1;
    std::string quando, revogado;
    // The answers for the rest of the chain are stored together with the signer's, so one that
    // does not fit is passed over, not treated as an error.
    if (!ConferirOcsp(b.get(), signatario, emissor, nullptr, situacao, quando, revogado).empty())
      continue;
    v.Valida = situacao == V_OCSP_CERTSTATUS_GOOD;
    v.Fonte = "resposta OCSP de " + quando;
    if (!v.Valida)
      v.Motivo = situacao == V_OCSP_CERTSTATUS_REVOKED ? "revogado em " + revogado
                                                       : "situação desconhecida";
    sk_X509_free(pilha);
    ERR_clear_error();
    return v;
  }
  for (const auto& der : dados.Crls) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
    // Skips lists from other issuers, such as the one covering the intermediate.
    if (!crl || X509_CRL_verify(crl.get(), X509_get0_pubkey(emissor)) != 1) continue;
    X509_REVOKED* rev = nullptr;
    v.Valida = X509_CRL_get0_by_cert(crl.get(), &rev, signatario) != 1;
    v.Fonte = "LCR de " + Utc(X509_CRL_get0_lastUpdate(crl.get()));
    if (!v.Valida) v.Motivo = "revogado em " + Utc(X509_REVOKED_get0_revocationDate(rev));
    sk_X509_free(pilha);
    ERR_clear_error();
    return v;
  }
  sk_X509_free(pilha);
  ERR_clear_error();
  v.Motivo = "o repositório de validação não traz resposta OCSP nem LCR do signatário";
  return v;
}
