/*
 * Obtains a time-stamp token over HTTP and checks one read back later, both through OpenSSL.
 * PedirCarimbo hashes the data, builds a request with a random nonce, sends it with Postar and
 * takes the answer through a series of checks, each ending in Falhar when it does not hold.
 * ConferirCarimbo takes a token and the stamped data and reports a failed check in its result
 * instead of raising. Both verify against the store that LojaDoToken builds from the token's own
 * certificates. OpenSSL's error queue is emptied along the way, so that an old entry is not
 * reported as the cause of a later failure.
 */
#include "signature/carimbo_tempo.h"

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "base/erros.h"

namespace {

// The freeing function is a template argument, not a stored pointer, so the deleter has no state
// and each alias below is bound to the one function that matches its type.
template <typename T, void (*F)(T*)>
struct Liberar {
  void operator()(T* p) const { F(p); }
};
using ReqPtr = std::unique_ptr<TS_REQ, Liberar<TS_REQ, TS_REQ_free>>;
using RespPtr = std::unique_ptr<TS_RESP, Liberar<TS_RESP, TS_RESP_free>>;
using VerifPtr = std::unique_ptr<TS_VERIFY_CTX, Liberar<TS_VERIFY_CTX, TS_VERIFY_CTX_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Liberar<PKCS7, PKCS7_free>>;
using TstPtr = std::unique_ptr<TS_TST_INFO, Liberar<TS_TST_INFO, TS_TST_INFO_free>>;

// Being noreturn, it lets callers use a pointer right after the check that rejected null. An
// argument built with ErroOpenSsl() is evaluated before the queue is cleared here, so its text
// survives.
[[noreturn]] void Falhar(const std::string& motivo) {
  ERR_clear_error();
  throw ErroApp("o carimbo de tempo não foi obtido: " + motivo + "; nada foi gravado");
}

// Returns the 32 raw digest bytes, not hexadecimal text; they go as they are into the imprint and
// into the comparison with the token's.
std::string Sha256(const std::string& dados) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(dados.data(), dados.size(), md, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), n);
}

// Takes over the buffer an i2d_ function allocated: it is copied and then freed here, so the
// caller must not touch `p` again. A zero or negative length, which is how i2d_ reports failure,
// gives an empty string.
std::string Der(int n, unsigned char* p) {
  std::string r;
  if (n > 0 && p != nullptr) r.assign(reinterpret_cast<char*>(p), static_cast<size_t>(n));
  OPENSSL_free(p);
  return r;
}

// Gives an empty string for a null or unreadable time. The formatted text has 23 characters, so it
// fits the buffer with its terminator.
std::string Utc(const ASN1_GENERALIZEDTIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return {};
  char b[32];
  std::strftime(b, sizeof b, "%d/%m/%Y %H:%M:%S UTC", &tm);
  return b;
}

// Reads the newest entry and then empties the queue, so a second call in a row answers "erro
// desconhecido".
std::string ErroOpenSsl() {
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (e == 0) return "erro desconhecido";
  char b[256];
  ERR_error_string_n(e, b, sizeof b);
  return b;
}

// A store that trusts the certificates the token carries, so that verifying it checks its
// signature and the signer's time-stamping use; trust in the authority is another question.
X509_STORE* LojaDoToken(PKCS7* token) {
  // The caller must hand the store to a TS_VERIFY_CTX, which frees it.
  X509_STORE* loja = X509_STORE_new();
  // `d` is a union whose `sign` member has meaning only for signed data. Both callers get here
  // after a TS_TST_INFO was extracted from the token, which requires that type.
  STACK_OF(X509)* certs = token->d.sign != nullptr ? token->d.sign->cert : nullptr;
  // A token without certificates gives a null stack, whose count is -1, so the loop does not run.
  // The store takes its own reference to each certificate, and the token keeps its own.
  for (int i = 0; i < sk_X509_num(certs); ++i) X509_STORE_add_cert(loja, sk_X509_value(certs, i));
  // Lets a certificate in the store end the chain even when it is not self-signed. Without it, a
  // token that carries its signer's certificate but no root would fail to verify.
  X509_STORE_set_flags(loja, X509_V_FLAG_PARTIAL_CHAIN);
  return loja;
}

// Finds the certificate by the issuer and serial the signer entry names, else takes the first one
// carried. The certificate stays owned by the token. The result is empty when there is not exactly
// one signer.
std::string Autoridade(PKCS7* token) {
  STACK_OF(X509)* certs = token->d.sign != nullptr ? token->d.sign->cert : nullptr;
  STACK_OF(PKCS7_SIGNER_INFO)* si = PKCS7_get_signer_info(token);
  if (sk_PKCS7_SIGNER_INFO_num(si) != 1) return {};
  X509* c = PKCS7_cert_from_signer_info(token, sk_PKCS7_SIGNER_INFO_value(si, 0));
  if (c == nullptr && sk_X509_num(certs) > 0) c = sk_X509_value(certs, 0);
  if (c == nullptr) return {};
  // With a null buffer OpenSSL allocates the line itself, hence the OPENSSL_free below.
  char* linha = X509_NAME_oneline(X509_get_subject_name(c), nullptr, 0);
  std::string r = linha ? linha : "";
  OPENSSL_free(linha);
  return r;
}

// "http://host:port/path" as the client's base and the path.
void SepararUrl(const std::string& url, std::string& base, std::string& caminho) {
  const size_t esquema = url.find("://");
  if (esquema == std::string::npos ||
      (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0))
    throw ErroUso("--carimbo-tempo precisa de um endereço http:// ou https:// (recebido: " + url +
                  ")");
  const size_t barra = url.find('/', esquema + 3);
  base = url.substr(0, barra);
  caminho = barra == std::string::npos ? "/" : url.substr(barra);
}

// Returns the body of a 200 answer only; every other outcome leaves through an exception. The time
// limit applies separately to connecting, reading and writing, so the whole exchange can last
// longer than one limit.
std::string Postar(const PedidoCarimbo& p, const std::string& corpo) {
  std::string base, caminho;
  SepararUrl(p.Url, base, caminho);
  httplib::Client cliente(base);
  cliente.set_connection_timeout(p.TempoLimite, 0);
  cliente.set_read_timeout(p.TempoLimite, 0);
  cliente.set_write_timeout(p.TempoLimite, 0);
  auto r = cliente.Post(caminho.c_str(), corpo, "application/timestamp-query");
  if (!r) {
    const httplib::Error e = r.error();
    if (e == httplib::Error::Read)
      Falhar("a autoridade de carimbo de tempo " + p.Url + " não respondeu em " +
             std::to_string(p.TempoLimite) + " s");
    if (e == httplib::Error::Connection)
      Falhar("não foi possível conectar à autoridade de carimbo de tempo " + p.Url);
    Falhar("a comunicação com a autoridade de carimbo de tempo " + p.Url + " falhou (" +
           httplib::to_string(e) + ")");
  }
  // Redirects are not followed by default, so a 3xx answer is refused here too.
  if (r->status != 200)
    Falhar("a autoridade de carimbo de tempo " + p.Url + " respondeu HTTP " +
           std::to_string(r->status));
  return r->body;
}

}  // namespace

std::string PedirCarimbo(const PedidoCarimbo& pedido, const std::string& dados) {
  ERR_clear_error();
  const std::string resumo = Sha256(dados);
  ReqPtr req(TS_REQ_new());
  TS_MSG_IMPRINT* imprint = TS_MSG_IMPRINT_new();
  X509_ALGOR* alg = X509_ALGOR_new();
  X509_ALGOR_set0(alg, OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr);
  // The imprint keeps a copy of the algorithm, and the request below keeps a copy of the imprint,
  // so each local object is freed right after it is set.
  TS_MSG_IMPRINT_set_algo(imprint, alg);
  X509_ALGOR_free(alg);
  TS_MSG_IMPRINT_set_msg(imprint,
                         reinterpret_cast<unsigned char*>(const_cast<char*>(resumo.data())),
                         static_cast<int>(resumo.size()));
  TS_REQ_set_msg_imprint(req.get(), imprint);
  TS_MSG_IMPRINT_free(imprint);
  unsigned char aleatorio[8];
  if (RAND_bytes(aleatorio, sizeof aleatorio) != 1) Falhar("número aleatório não gerado");
  // With the top bit clear the nonce stays below 2^63 and takes at most 8 content bytes in DER.
  aleatorio[0] &= 0x7F;  // positive
  BIGNUM* bn = BN_bin2bn(aleatorio, sizeof aleatorio, nullptr);
  // Freed on every way out, a failed request included.
  std::unique_ptr<ASN1_INTEGER, decltype(&ASN1_INTEGER_free)> nonce(BN_to_ASN1_INTEGER(bn, nullptr),
                                                                    &ASN1_INTEGER_free);
  BN_free(bn);
  TS_REQ_set_version(req.get(), 1);
  // The request stores a duplicate; the local nonce stays alive to be compared with the one in the
  // answer.
  TS_REQ_set_nonce(req.get(), nonce.get());
  // Asks the authority to include its certificate in the token. LojaDoToken has nothing to verify
  // against without it.
  TS_REQ_set_cert_req(req.get(), 1);
  // A null pointer makes i2d_ allocate the buffer, which Der then frees.
  unsigned char* p = nullptr;
  int n = i2d_TS_REQ(req.get(), &p);
  const std::string consulta = Der(n, p);

  const std::string resposta = Postar(pedido, consulta);
  // d2i_ moves the pointer it is given, so it gets a separate variable.
  const unsigned char* q = reinterpret_cast<const unsigned char*>(resposta.data());
  RespPtr resp(d2i_TS_RESP(nullptr, &q, static_cast<long>(resposta.size())));
  if (!resp) {
    Falhar("a resposta de " + pedido.Url + " não é uma resposta de carimbo de tempo");
  }
  TS_STATUS_INFO* st = TS_RESP_get_status_info(resp.get());
  const long status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(st));
  // 0 is granted and 1 is granted with modifications; both come with a token. For any other status
  // the authority's texts are joined into the message: "x" and "y" with status 2 give "situação 2:
  // x; y".
  if (status != 0 && status != 1) {
    std::string texto;
    const STACK_OF(ASN1_UTF8STRING)* t = TS_STATUS_INFO_get0_text(st);
    for (int i = 0; i < sk_ASN1_UTF8STRING_num(t); ++i)
      texto +=
          (texto.empty() ? ": " : "; ") +
          std::string(
              reinterpret_cast<const char*>(ASN1_STRING_get0_data(sk_ASN1_UTF8STRING_value(t, i))),
              static_cast<size_t>(ASN1_STRING_length(sk_ASN1_UTF8STRING_value(t, i))));
    Falhar("a autoridade de carimbo de tempo recusou o pedido (situação " + std::to_string(status) +
           texto + ")");
  }
  // `tst` and `token` belong to `resp` and must not be freed here.
  TS_TST_INFO* tst = TS_RESP_get_tst_info(resp.get());
  PKCS7* token = TS_RESP_get_token(resp.get());
  if (tst == nullptr || token == nullptr) {
    Falhar("a resposta da autoridade de carimbo de tempo não traz o carimbo");
  }
  // The imprint and the nonce are compared by hand because the verification further down is asked
  // for the signature only. The length goes first, so that memcmp never reads past a shorter
  // digest.
  const ASN1_OCTET_STRING* msg = TS_MSG_IMPRINT_get_msg(TS_TST_INFO_get_msg_imprint(tst));
  if (msg == nullptr || static_cast<size_t>(ASN1_STRING_length(msg)) != resumo.size() ||
      std::memcmp(ASN1_STRING_get0_data(msg), resumo.data(), resumo.size()) != 0) {
    Falhar("o carimbo de tempo recebido é de outro conteúdo (o resumo não é o da assinatura)");
  }
  const ASN1_INTEGER* recebido = TS_TST_INFO_get_nonce(tst);
  // An answer without a nonce counts as a mismatch, since one was sent.
  const bool nonceOk = recebido != nullptr && ASN1_INTEGER_cmp(recebido, nonce.get()) == 0;
  if (!nonceOk)
    Falhar("o carimbo de tempo recebido responde a outro pedido (o número único não é o enviado)");
  // The token's signature and its signer's time-stamping use.
  VerifPtr ctx(TS_VERIFY_CTX_new());
  TS_VERIFY_CTX_set_flags(ctx.get(), TS_VFY_SIGNATURE);
  TS_VERIFY_CTX_set_store(ctx.get(), LojaDoToken(token));
  if (TS_RESP_verify_token(ctx.get(), token) != 1)
    Falhar("a assinatura do carimbo de tempo não confere com o certificado da autoridade (" +
           ErroOpenSsl() + ")");
  // `p` still points at the request's buffer, which Der freed. It must be null again for i2d_ to
  // allocate a new one instead of writing there.
  p = nullptr;
  // Only the token is encoded; the status wrapper of the response is left out.
  n = i2d_PKCS7(token, &p);
  std::string der = Der(n, p);
  ERR_clear_error();
  return der;
}

// The time and the authority are filled in before the verification, so a caller can still show
// them for a stamp that turns out not to match. An unreadable token leaves both empty.
CarimboConferido ConferirCarimbo(const std::string& token, const std::string& dados) {
  CarimboConferido r;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(token.data());
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(token.size())));
  // This TS_TST_INFO is a new object of its own, unlike the one borrowed from the response in
  // PedirCarimbo, so it has its own owner.
  TstPtr tst(p7 ? PKCS7_to_TS_TST_INFO(p7.get()) : nullptr);
  if (!tst) {
    ERR_clear_error();
    r.Motivo = "carimbo de tempo ilegível";
    return r;
  }
  r.Quando = Utc(TS_TST_INFO_get_time(tst.get()));
  r.Autoridade = Autoridade(p7.get());
  const std::string resumo = Sha256(dados);
  VerifPtr ctx(TS_VERIFY_CTX_new());
  // Here the library also compares the imprint with the digest given below. The nonce is not
  // checked, as the request it belonged to is not at hand.
  TS_VERIFY_CTX_set_flags(ctx.get(), TS_VFY_SIGNATURE | TS_VFY_IMPRINT);
  // The context frees the imprint with OPENSSL_free, so it needs a copy from OPENSSL_malloc and
  // not the string's own memory.
  auto* copia = static_cast<unsigned char*>(OPENSSL_malloc(resumo.size()));
  std::memcpy(copia, resumo.data(), resumo.size());
  TS_VERIFY_CTX_set_imprint(ctx.get(), copia, static_cast<long>(resumo.size()));
  TS_VERIFY_CTX_set_store(ctx.get(), LojaDoToken(p7.get()));
  if (TS_RESP_verify_token(ctx.get(), p7.get()) != 1) {
    ERR_clear_error();
    r.Motivo = "o carimbo de tempo não confere com a assinatura";
    return r;
  }
  r.Valido = true;
  ERR_clear_error();
  return r;
}
