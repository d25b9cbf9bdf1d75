/*
 * Checks a PEM certificate and its private key as a pair and answers with the first problem found,
 * or with an empty string when there is none. Each file is read first, then the two are matched,
 * then the dates are compared, and the owning pointers release what was opened on whichever return
 * is taken.
 */
#include "signature/certificado_servidor.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

namespace {

struct FecharArquivo {
  // unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using Arquivo = std::unique_ptr<std::FILE, FecharArquivo>;

struct LiberarX509 {
  void operator()(X509* x) const { X509_free(x); }
};
struct LiberarChave {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

}  // namespace

std::string MotivoCertificadoServidorInvalido(const std::string& certificado,
                                              const std::string& chave) {
  Arquivo fc(std::fopen(certificado.c_str(), "rb"));
  if (!fc) return "não foi possível ler o certificado " + certificado;
  // Reads one certificate, the first in the file, so the server's own must come before its chain.
  std::unique_ptr<X509, LiberarX509> x(PEM_read_X509(fc.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (!x) return "o arquivo " + certificado + " não contém um certificado PEM";
  Arquivo fk(std::fopen(chave.c_str(), "rb"));
  if (!fk) return "não foi possível ler a chave " + chave;
  // An empty pass phrase: a key that asks for one is refused rather than waiting on a prompt.
  char vazia[] = "";
  std::unique_ptr<EVP_PKEY, LiberarChave> k(PEM_read_PrivateKey(fk.get(), nullptr, nullptr, vazia));
  ERR_clear_error();
  if (!k)
    return "o arquivo " + chave +
           " não contém uma chave privada PEM sem senha (uma chave cifrada não é aceita)";
  if (X509_check_private_key(x.get(), k.get()) != 1) {
    ERR_clear_error();
    return "a chave " + chave + " não corresponde ao certificado " + certificado;
  }
  if (X509_cmp_current_time(X509_get0_notAfter(x.get())) < 0)
    return "o certificado " + certificado + " está vencido";
  if (X509_cmp_current_time(X509_get0_notBefore(x.get())) > 0)
    return "o certificado " + certificado + " ainda não é válido";
  return {};
}
