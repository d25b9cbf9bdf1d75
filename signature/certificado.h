// The signer's certificate: a PKCS#12 file (an "A1" certificate) with its key and chain, checked
// before anything prints, and the password it is opened with, which never comes from argv.
#pragma once

#include <openssl/types.h>

#include <ctime>
#include <string>

// Environment variable read for the certificate's password when no file is given.
inline constexpr const char* kVariavelSenhaCertificado = "LIVRO_SENHA_CERTIFICADO";

// The password of `certificado`: the first line of `arquivoSenha` when given, else the
// environment variable above (wiped and removed from the environment once read), else asked on
// the terminal without echo. Raises ErroApp for an
// unreadable file, ErroUso when there is no source (input not a terminal), ErroCancelado on
// Ctrl-C at the prompt. The caller wipes it with ApagarSenha when done.
std::string LerSenhaCertificado(const std::string& arquivoSenha, const std::string& certificado);
void ApagarSenha(std::string& senha);
// A secret handed over a pipe by the process that asked it (a batch's worker reads its book's
// PIN so): everything up to end of file, a final newline dropped, through a buffer that is wiped.
// Raises ErroApp when nothing or more than 4 KiB comes.
std::string LerSegredoDoDescritor(int descritor, const std::string& segredo);
// No core file from now on (Linux): a secret may be in memory.
void SemCoreDump();
// A secret, `segredo` ("senha do certificado", "PIN do token", a feminine or masculine noun) of
// `de` (the file or the token): the first line of `arquivo` when given, else the variable
// `variavel`, else typed on the terminal without echo; `opcao` names the file's option in the
// message when there is no source. While it runs the process is made not to dump core, so that
// no secret held in memory reaches a core file.
std::string LerSegredo(const std::string& arquivo, const char* variavel, const std::string& segredo,
                       bool feminino, const std::string& de, const char* opcao);

// Who signs: the key (its operations on a token when it lives there), the certificate, the
// other certificates of its chain, the holder and the holder's document.
class Signatario {
 public:
  virtual ~Signatario() = default;
  Signatario() = default;
  Signatario(const Signatario&) = delete;
  Signatario& operator=(const Signatario&) = delete;

  const std::string& Titular() const { return FTitular; }
  const std::string& Documento() const { return FDocumento; }
  // The company the certificate is of: the CNPJ an ICP-Brasil e-CNPJ carries in its
  // subjectAltName (otherName 2.16.76.1.3.3), else a 14-digit document of the subject; empty for
  // a person's certificate.
  const std::string& Cnpj() const { return FCnpj; }

  EVP_PKEY* Chave() const { return FChave; }
  X509* Certificado() const { return FCertificado; }
  STACK_OF(X509) * Cadeia() const { return FCadeia; }
  // Why the key did not sign (a token removed, a session lost), in the user's words; empty when
  // nothing more is known than that it failed.
  virtual std::string MotivoFalha() const { return {}; }

 protected:
  // Raises ErroApp when the certificate is not valid at `agora` or its key usage does not allow
  // signing; `quem` names it in the message.
  void ConferirUsoEValidade(std::time_t agora, const std::string& quem) const;

  EVP_PKEY* FChave = nullptr;
  X509* FCertificado = nullptr;
  STACK_OF(X509) * FCadeia = nullptr;
  std::string FTitular;
  std::string FDocumento;
  std::string FCnpj;
};

class CertificadoA1 : public Signatario {
 public:
  // Opens the file (legacy RC2-40 and 3DES encryptions included) and checks that it holds a key
  // matching its certificate, that the certificate is valid at `agora` and that its key usage
  // allows signing; raises ErroApp with the reason otherwise.
  CertificadoA1(const std::string& caminho, const std::string& senha, std::time_t agora);
  ~CertificadoA1() override;

 private:
  void Liberar();
};

// The holder's name of `cert` (an ICP-Brasil common name without its ":document" suffix, else
// the whole subject) and its CNPJ or CPF: from the ICP-Brasil otherNames of the alternative
// names (2.16.76.1.3.3 a company's CNPJ, 2.16.76.1.3.1 a person's data with the CPF), else the
// common name's suffix or the serial number; empty when it shows none.
void IdentificarTitular(X509* cert, std::string& titular, std::string& documento);

// "dd/mm/aaaa" of an ASN.1 time; empty when it cannot be read.
std::string DataCertificado(const ASN1_TIME* t);

// "CNPJ 11.222.333/0001-81" or "CPF 123.456.789-09" from the digits of one; empty otherwise.
std::string DocumentoFormatado(const std::string& digitos);
