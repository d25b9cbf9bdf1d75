// Keys on A3 tokens and smart cards, reached through PKCS#11 (libp11): the key never leaves the
// token, which makes the signature itself; the certificate is read from the token.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "signature/certificado.h"

// Environment variable read for the token's PIN when no file is given.
inline constexpr const char* kVariavelPinToken = "LIVRO_PIN_TOKEN";
// The module used when none is named: p11-kit's proxy, through which every token the system
// knows is reached.
inline constexpr const char* kModuloPkcs11Padrao = "/usr/lib/x86_64-linux-gnu/p11-kit-proxy.so";

// Whether `s` names a key on a token ("pkcs11:..."), not a file.
bool EhUriPkcs11(const std::string& s);

// The attributes of a PKCS#11 URI (RFC 7512) this program selects by, percent-decoded.
struct UriPkcs11 {
  std::string Token, Fabricante, Modelo, Serie;  // of the token
  std::string Objeto, Id;                        // of the key and its certificate (Id: bytes)
  bool TemId = false;
  // Raises ErroUso for a text that is not such a URI, an attribute it does not know, or a PIN
  // written in it (pin-value: the PIN never goes on the command line).
  static UriPkcs11 Ler(const std::string& uri);
};
// "pkcs11:token=...;object=...;id=%01" naming the token and the object, percent-encoded.
std::string TextoUriPkcs11(const std::string& token, const std::string& objeto,
                           const std::string& id);

class TokenPkcs11 : public Signatario {
 public:
  // Loads `modulo` (empty: kModuloPkcs11Padrao), finds the token and the certificate `uri` names
  // and checks it (validity and key usage, before the PIN is asked), reads the PIN
  // (`arquivoPin`, LIVRO_PIN_TOKEN or the terminal), logs in once (a wrong PIN fails with the
  // tries the token says are left; it is never tried again) and finds the private key paired
  // with the certificate. The PIN is wiped once the token has it. Raises ErroApp / ErroUso.
  // `pin`, when given (typed in the browser form's page), is used instead and never read.
  // `arquivoCertificado`, when given, holds the certificate (PEM or DER; a PEM's further
  // certificates are its chain) of a token that keeps only the key: the key is the one the URI
  // names, or else the one whose public half is the certificate's, and a key that does not match
  // the certificate is refused.
  TokenPkcs11(const std::string& uri, const std::string& modulo, const std::string& arquivoPin,
              std::time_t agora, const std::string* pin = nullptr,
              const std::string& arquivoCertificado = {});
  ~TokenPkcs11() override;
  // A token removed, its key gone or a session lost since login; else the module's error. Reads
  // (and leaves) OpenSSL's error queue: asked once per failure.
  std::string MotivoFalha() const override;

 private:
  void Abrir(const UriPkcs11& u, const std::string& uri, const std::string& modulo,
             const std::string& arquivoPin, std::time_t agora, const std::string* pin,
             const std::string& arquivoCertificado);
  void CertificadoDoToken(const UriPkcs11& u, const std::string& uri, std::string& id,
                          std::string& rotulo);
  void Liberar();
  struct Rep;
  std::unique_ptr<Rep> FRep;
};

// A certificate found by `certificados`: on a token (Uri) or in a file (Caminho).
struct CertificadoEncontrado {
  std::string Origem;  // "token NOME" or the file's path
  std::string Uri;     // what --assinar takes
  std::string Titular, Documento;
  std::string ValidoDe, ValidoAte;  // dd/mm/aaaa
  bool PodeAssinar = false;         // key usage allows signing
  bool TemChave = false;            // a private key with the same id is on the token
  std::string Aviso;                // why it could not be read (a password needed)
};
// The certificates of every token the module reaches (no PIN asked: certificates are public).
// Raises ErroApp when the module cannot be loaded.
std::vector<CertificadoEncontrado> CertificadosDosTokens(const std::string& modulo);
// The .pfx and .p12 files of `pasta`, each opened with `senha` when given (else only listed).
std::vector<CertificadoEncontrado> CertificadosDaPasta(const std::string& pasta,
                                                       const std::string& senha);
