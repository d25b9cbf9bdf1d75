// The signer's certificate: a PKCS#12 file (an "A1" certificate) with its key and chain, checked
// before anything prints, and the password it is opened with, which never comes from argv.
#pragma once

#include <openssl/types.h>

#include <ctime>
#include <string>

// Environment variable read for the certificate's password when no file is given.
inline constexpr const char* kVariavelSenhaCertificado = "LIVRO_SENHA_CERTIFICADO";

// The password of `certificado`: the first line of `arquivoSenha` when given, else the
// environment variable above, else asked on the terminal without echo. Raises ErroApp for an
// unreadable file, ErroUso when there is no source (input not a terminal), ErroCancelado on
// Ctrl-C at the prompt. The caller wipes it with ApagarSenha when done.
std::string LerSenhaCertificado(const std::string& arquivoSenha, const std::string& certificado);
void ApagarSenha(std::string& senha);

class CertificadoA1 {
 public:
  // Opens the file (legacy RC2-40 and 3DES encryptions included) and checks that it holds a key
  // matching its certificate, that the certificate is valid at `agora` and that its key usage
  // allows signing; raises ErroApp with the reason otherwise.
  CertificadoA1(const std::string& caminho, const std::string& senha, std::time_t agora);
  ~CertificadoA1();
  CertificadoA1(const CertificadoA1&) = delete;
  CertificadoA1& operator=(const CertificadoA1&) = delete;

  // The holder's name (an ICP-Brasil common name without its ":document" suffix).
  const std::string& Titular() const { return FTitular; }
  // CNPJ (14 digits) or CPF (11 digits) of the subject; empty when it shows neither.
  const std::string& Documento() const { return FDocumento; }
  // The company the certificate is of: the CNPJ an ICP-Brasil e-CNPJ carries in its
  // subjectAltName (otherName 2.16.76.1.3.3), else a 14-digit document of the subject; empty for
  // a person's certificate.
  const std::string& Cnpj() const { return FCnpj; }

  EVP_PKEY* Chave() const { return FChave; }
  X509* Certificado() const { return FCertificado; }
  STACK_OF(X509) * Cadeia() const { return FCadeia; }  // the other certificates of the file

 private:
  void Liberar();

  EVP_PKEY* FChave = nullptr;
  X509* FCertificado = nullptr;
  STACK_OF(X509) * FCadeia = nullptr;
  std::string FTitular;
  std::string FDocumento;
  std::string FCnpj;
};

// The holder's name of `cert` (an ICP-Brasil common name without its ":document" suffix, else
// the whole subject) and its CNPJ or CPF (empty when it shows neither).
void IdentificarTitular(X509* cert, std::string& titular, std::string& documento);

// "dd/mm/aaaa" of an ASN.1 time; empty when it cannot be read.
std::string DataCertificado(const ASN1_TIME* t);
