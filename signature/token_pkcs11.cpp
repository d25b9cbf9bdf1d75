/*
 * Finds a certificate and its private key on a PKCS#11 token, and lists the certificates that
 * tokens or a folder of PKCS#12 files offer. UriPkcs11::Ler turns a URI into filters; TokenPkcs11
 * uses them to pick the token, then the certificate, then logs in and picks the key. Modulo owns
 * the loaded library and its slots, and the token, certificate and key entries taken from it point
 * into its memory, so it must outlive them. Without KLIVRO_PKCS11 the token functions refuse with
 * a message, while URIs and folders still work.
 */
#include "signature/token_pkcs11.h"

#if KLIVRO_PKCS11
#include <libp11.h>
#endif
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/erros.h"

namespace {

#if KLIVRO_PKCS11
// PKCS#11 return values the messages tell apart (the standard's numbers).
constexpr unsigned long kCkrDeviceError = 0x30, kCkrDeviceRemoved = 0x32,
                        kCkrKeyHandleInvalid = 0x60, kCkrObjectHandleInvalid = 0x82,
                        kCkrPinIncorrect = 0xA0, kCkrPinInvalid = 0xA1, kCkrPinLenRange = 0xA2,
                        kCkrPinLocked = 0xA4, kCkrSessionClosed = 0xB0,
                        kCkrSessionHandleInvalid = 0xB3, kCkrTokenNotPresent = 0xE0;
#endif

// Gives 0 to 15, or -1 for a character that is not a hexadecimal digit.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes percent-encoding: "%2F" gives 2 * 16 + 15 = 47, the slash. The result may hold any byte,
// zero included, which binary ids need. `uri` serves only the error message.
std::string Decodificar(const std::string& s, const std::string& uri) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      r += s[i];
      continue;
    }
    // A '%' with fewer than two characters after it gives -1 here and is refused like a wrong
    // digit.
    const int a = i + 1 < s.size() ? Hex(s[i + 1]) : -1;
    const int b = i + 2 < s.size() ? Hex(s[i + 2]) : -1;
    if (a < 0 || b < 0) throw ErroUso("URI PKCS#11 com '%' inválido: " + uri);
    r += static_cast<char>(a * 16 + b);
    // Skips the two digits; the loop's own step skips the '%'.
    i += 2;
  }
  return r;
}

// With `tudo` every byte is escaped, even letters and digits, as used for binary ids; otherwise
// the unreserved characters stay readable. Byte 0x0A becomes "%0A", and "A B" becomes "A%20B".
std::string Codificar(const std::string& s, bool tudo) {
  static const char* kHex = "0123456789ABCDEF";
  std::string r;
  // Unsigned, because a negative char would give a wrong index in the shift below and is not a
  // valid argument for isalnum.
  for (unsigned char c : s) {
    const bool livre = !tudo && (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~');
    if (livre) {
      r += static_cast<char>(c);
    } else {
      r += '%';
      r += kHex[c >> 4];
      r += kHex[c & 0xF];
    }
  }
  return r;
}

#if KLIVRO_PKCS11
// Empties the queue, so code that also needs the numeric reason must read it before calling this.
std::string ErroOpenSsl() {
  unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (e == 0) return "erro desconhecido";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// A loaded module and its slots, released in order: keys and certificates taken from them are
// freed by their owners first.
struct Modulo {
  PKCS11_CTX* Ctx = nullptr;
  PKCS11_SLOT* Slots = nullptr;
  unsigned int N = 0;

  // An empty name selects the default module. The destructor does not run for a constructor that
  // throws, so each failure below releases what it had already acquired.
  explicit Modulo(const std::string& nome) {
    const std::string caminho = nome.empty() ? kModuloPkcs11Padrao : nome;
    // Tested apart from the loading, so that a wrong path gets its own message and a hint of the
    // option to use.
    struct stat st {};
    if (::stat(caminho.c_str(), &st) != 0)
      throw ErroApp("módulo PKCS#11 não encontrado: " + caminho +
                    " (informe o módulo do token com --modulo-pkcs11)");
    Ctx = PKCS11_CTX_new();
    if (Ctx == nullptr || PKCS11_CTX_load(Ctx, caminho.c_str()) != 0) {
      const std::string e = ErroOpenSsl();
      // The module was not loaded, so the context is freed without the unload that Liberar would
      // do.
      if (Ctx) PKCS11_CTX_free(Ctx);
      Ctx = nullptr;
      throw ErroApp("o módulo PKCS#11 " + caminho + " não pôde ser carregado (" + e + ")");
    }
    if (PKCS11_enumerate_slots(Ctx, &Slots, &N) != 0) {
      const std::string e = ErroOpenSsl();
      Liberar();
      throw ErroApp("o módulo PKCS#11 " + caminho + " não listou as leitoras (" + e + ")");
    }
  }
  ~Modulo() { Liberar(); }
  Modulo(const Modulo&) = delete;
  Modulo& operator=(const Modulo&) = delete;
  // Slots go first, then the library is unloaded, then the context is freed, since each step still
  // needs what the next one removes. The pointers are set to null, so a second call does nothing.
  void Liberar() {
    if (Slots) PKCS11_release_all_slots(Ctx, Slots, N);
    Slots = nullptr;
    if (Ctx) {
      PKCS11_CTX_unload(Ctx);
      PKCS11_CTX_free(Ctx);
    }
    Ctx = nullptr;
  }
  // The pointers lead into `Slots` and are valid only while this Modulo lives. Readers without a
  // token and tokens not yet initialized are left out.
  std::vector<PKCS11_TOKEN*> Tokens() const {
    std::vector<PKCS11_TOKEN*> r;
    for (unsigned i = 0; i < N; ++i)
      if (Slots[i].token != nullptr && Slots[i].token->initialized) r.push_back(Slots[i].token);
    return r;
  }
};

// Labels and the other token texts may be null; they become empty, so that they can be compared
// and joined freely.
std::string Texto(const char* s) {
  return s ? s : "";
}

// Built with an explicit length because an id is binary and may contain zero bytes.
std::string Id(const unsigned char* id, size_t n) {
  return id ? std::string(reinterpret_cast<const char*>(id), n) : std::string();
}
#endif

// Names that are accepted in a URI. Those that Ler does not store, such as "type" or "slot-id",
// pass without narrowing the choice, while a name outside this list is an error, so that a
// misspelt filter does not go unnoticed.
bool Conhecida(const std::string& nome) {
  for (const char* c : {"token", "manufacturer", "model", "serial", "object", "id", "type",
                        "library-description", "library-manufacturer", "library-version",
                        "slot-description", "slot-manufacturer", "slot-id"})
    if (nome == c) return true;
  return false;
}

}  // namespace

// Tests only the start of the text, in lower case.
bool EhUriPkcs11(const std::string& s) {
  return s.rfind("pkcs11:", 0) == 0;
}

// Splits the URI into a path, whose attributes become filters, and a query after '?', which is
// searched only for a PIN. The query comes first because later errors may quote the whole URI, and
// a PIN found there must be refused before that.
UriPkcs11 UriPkcs11::Ler(const std::string& uri) {
  if (!EhUriPkcs11(uri)) throw ErroUso("não é uma URI PKCS#11 (pkcs11:...): " + uri);
  UriPkcs11 u;
  // 7 is the length of "pkcs11:".
  const std::string resto = uri.substr(7);
  const size_t q = resto.find('?');
  // Without a '?' `q` is npos and the path is all of the rest.
  const std::string caminho = resto.substr(0, q);
  if (q != std::string::npos) {
    const std::string consulta = resto.substr(q + 1);
    size_t i = 0;
    while (i <= consulta.size()) {
      // The last pair has no '&' after it, so min turns npos into the end of the text. For
      // "a=1&b=2", of 7 characters, `fim` is 3 and then 7, and `i` becomes 4 and then 8, which
      // ends the loop.
      const size_t fim = std::min(consulta.find('&', i), consulta.size());
      const std::string par = consulta.substr(i, fim - i);
      const std::string nome = par.substr(0, par.find('='));
      // The value is not repeated: it is the PIN.
      if (nome == "pin-value" || nome == "pin-source")
        throw ErroUso(
            "o PIN não é aceito na URI PKCS#11 (ficaria visível na linha de comando); use "
            "--pin-arquivo ARQUIVO ou a variável de ambiente " +
            std::string(kVariavelPinToken));
      i = fim + 1;
    }
  }
  size_t i = 0;
  while (i < caminho.size()) {
    const size_t fim = std::min(caminho.find(';', i), caminho.size());
    const std::string par = caminho.substr(i, fim - i);
    i = fim + 1;
    // A doubled or final ';' leaves an empty piece, which is ignored.
    if (par.empty()) continue;
    const size_t igual = par.find('=');
    if (igual == std::string::npos) throw ErroUso("atributo sem valor na URI PKCS#11: " + par);
    const std::string nome = par.substr(0, igual);
    // Decoded after the split, so an escaped ';' or '=' inside a value does not cut it.
    const std::string valor = Decodificar(par.substr(igual + 1), uri);
    if (nome == "token")
      u.Token = valor;
    else if (nome == "manufacturer")
      u.Fabricante = valor;
    else if (nome == "model")
      u.Modelo = valor;
    else if (nome == "serial")
      u.Serie = valor;
    else if (nome == "object")
      u.Objeto = valor;
    else if (nome == "id") {
      u.Id = valor;
      // Kept apart from the value, so that "id=" with nothing after it still asks for an empty id,
      // whereas an absent id matches any.
      u.TemId = true;
    } else if (!Conhecida(nome))
      throw ErroUso("atributo desconhecido na URI PKCS#11: " + nome);
  }
  return u;
}

// Writes a URI that UriPkcs11::Ler reads back to the same values. A token "My Token" with no
// object label and the id bytes 01 0A gives "pkcs11:token=My%20Token;id=%01%0A". An empty label or
// id is left out and so does not filter.
std::string TextoUriPkcs11(const std::string& token, const std::string& objeto,
                           const std::string& id) {
  std::string r = "pkcs11:token=" + Codificar(token, false);
  if (!objeto.empty()) r += ";object=" + Codificar(objeto, false);
  if (!id.empty()) r += ";id=" + Codificar(id, true);
  return r;
}

#if KLIVRO_PKCS11
struct TokenPkcs11::Rep {
  explicit Rep(const std::string& modulo) : M(modulo) {}
  Modulo M;
  // Points into the slots of `M`, and is not freed on its own.
  PKCS11_TOKEN* Token = nullptr;
  std::string Nome;
};

namespace {

// An empty filter accepts any token; the ones given must all match exactly, case included.
bool Combina(const PKCS11_TOKEN* t, const UriPkcs11& u) {
  return (u.Token.empty() || Texto(t->label) == u.Token) &&
         (u.Fabricante.empty() || Texto(t->manufacturer) == u.Fabricante) &&
         (u.Modelo.empty() || Texto(t->model) == u.Modelo) &&
         (u.Serie.empty() || Texto(t->serialnr) == u.Serie);
}

// The same rule for an object on the token, except that the id is governed by `TemId` and not by
// being empty.
bool Combina(const char* label, const unsigned char* id, size_t n, const UriPkcs11& u) {
  return (u.Objeto.empty() || Texto(label) == u.Objeto) && (!u.TemId || Id(id, n) == u.Id);
}

// Turns the reason of a failed login into the user's message. `t` may be null when the token could
// not be read again; the warning about the remaining tries is then left out.
std::string MensagemLogin(unsigned long motivo, const PKCS11_TOKEN* t, const std::string& nome,
                          const std::string& erro) {
  const std::string fim = "; nada foi gravado";
  switch (motivo) {
    case kCkrPinIncorrect: {
      std::string m = "PIN incorreto para o token " + nome;
      // The last try is tested before the low count, because a token may set both flags and the
      // first is the more urgent warning.
      if (t != nullptr && t->userPinFinalTry)
        m += " (resta uma só tentativa antes de o PIN ser bloqueado)";
      else if (t != nullptr && t->userPinCountLow)
        m += " (restam poucas tentativas antes de o PIN ser bloqueado)";
      return m + fim + "; o PIN não é tentado de novo, para não bloquear o token";
    }
    case kCkrPinLocked:
      return "o PIN do token " + nome +
             " está bloqueado; desbloqueie-o com o programa do fabricante" + fim;
    case kCkrPinInvalid:
    case kCkrPinLenRange:
      return "o PIN informado não tem o tamanho ou os caracteres que o token " + nome + " aceita" +
             fim;
    case kCkrDeviceRemoved:
    case kCkrTokenNotPresent:
      return "o token " + nome + " foi removido antes do login" + fim;
    default:
      return "o token " + nome + " recusou o login (" + erro + ")" + fim;
  }
}

// The certificates of a file: every one of a PEM file, in order, or the one of a DER file.
std::vector<X509*> LerCertificadosDoArquivo(const std::string& arquivo) {
  std::ifstream f(arquivo, std::ios::binary);
  if (!f) throw ErroApp("não é possível ler o certificado " + arquivo);
  const std::string dados((std::istreambuf_iterator<char>(f)), {});
  // The BIO reads straight from `dados` without copying it, so the string must live until
  // BIO_free.
  BIO* bio = BIO_new_mem_buf(dados.data(), static_cast<int>(dados.size()));
  std::vector<X509*> r;
  // The marker decides the format, so text placed before the first PEM block does no harm. The PEM
  // loop stops when a read fails, which also happens at the end of the file, and the error that
  // leaves is cleared below.
  if (dados.find("-----BEGIN CERTIFICATE-----") != std::string::npos) {
    while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) r.push_back(x);
  } else if (X509* x = d2i_X509_bio(bio, nullptr)) {
    r.push_back(x);
  }
  BIO_free(bio);
  ERR_clear_error();
  if (r.empty())
    throw ErroApp("o arquivo " + arquivo +
                  " não traz um certificado X.509 (em PEM ou DER, como .pem, .crt ou .cer)");
  // The caller owns the certificates and has to free them or pass them on.
  return r;
}

// The key of `id`, else of `rotulo`, else (with `certificado`) the one whose public half is the
// certificate's.
PKCS11_KEY* EscolherChave(PKCS11_KEY* chaves, unsigned n, const std::string& id,
                          const std::string& rotulo, X509* certificado) {
  // Three separate passes, so that an id match on the last key still wins over a label match on
  // the first. An empty id or label skips its pass. The result points into `chaves` and is null
  // when nothing matches.
  for (unsigned i = 0; i < n; ++i)
    if (!id.empty() && Id(chaves[i].id, chaves[i].id_len) == id) return &chaves[i];
  for (unsigned i = 0; i < n; ++i)
    if (!rotulo.empty() && Texto(chaves[i].label) == rotulo) return &chaves[i];
  PKCS11_KEY* r = nullptr;
  for (unsigned i = 0; certificado != nullptr && i < n && r == nullptr; ++i) {
    // Each candidate's key object is freed after the comparison; only the list entry is kept, and
    // the caller asks for the key again.
    EVP_PKEY* k = PKCS11_get_private_key(&chaves[i]);
    if (k != nullptr && X509_check_private_key(certificado, k) == 1) r = &chaves[i];
    EVP_PKEY_free(k);
  }
  ERR_clear_error();
  return r;
}

}  // namespace

TokenPkcs11::TokenPkcs11(const std::string& uri, const std::string& modulo,
                         const std::string& arquivoPin, std::time_t agora, const std::string* pin,
                         const std::string& arquivoCertificado) {
  // Parsed before the module is loaded, so a malformed URI fails without touching any device.
  const UriPkcs11 u = UriPkcs11::Ler(uri);
  FRep = std::make_unique<Rep>(modulo);
  // A constructor that throws does not run its destructor, so whatever Abrir had already stored is
  // released here before the error goes on.
  try {
    Abrir(u, uri, modulo, arquivoPin, agora, pin, arquivoCertificado);
  } catch (...) {
    Liberar();
    throw;
  }
}

// The certificate the URI names among the token's, the others as its chain.
void TokenPkcs11::CertificadoDoToken(const UriPkcs11& u, const std::string& uri, std::string& id,
                                     std::string& rotulo) {
  PKCS11_TOKEN* t = FRep->Token;
  PKCS11_CERT* certs = nullptr;
  unsigned int ncerts = 0;
  // A failed listing counts as an empty one and ends in the message below about no matching
  // certificate.
  if (PKCS11_enumerate_certs(t, &certs, &ncerts) != 0) ncerts = 0;
  PKCS11_CERT* escolhido = nullptr;
  int achados = 0;
  for (unsigned i = 0; i < ncerts; ++i)
    if (Combina(certs[i].label, certs[i].id, certs[i].id_len, u) && certs[i].x509 != nullptr) {
      // The first match is kept and the rest are only counted.
      if (escolhido == nullptr) escolhido = &certs[i];
      ++achados;
    }
  if (escolhido == nullptr)
    throw ErroApp("o token " + FRep->Nome + " não tem certificado que corresponda a " + uri +
                  " (veja 'livro-apuracao certificados'; se o token guarda só a chave, informe "
                  "o arquivo do certificado com --certificado-token)");
  // Several matches are an error only when the URI names neither object nor id. When it names one,
  // the first match is used.
  if (achados > 1 && u.Objeto.empty() && !u.TemId)
    throw ErroUso("o token " + FRep->Nome +
                  " tem mais de um certificado; indique qual com object= ou id= na URI (veja "
                  "'livro-apuracao certificados')");
  // A copy of its own, because the listed certificates belong to the module while Liberar frees
  // this one.
  FCertificado = X509_dup(escolhido->x509);
  // The key is searched for later by these two, the chosen certificate's own id and label, which
  // replace those of the URI.
  id = Id(escolhido->id, escolhido->id_len);
  rotulo = Texto(escolhido->label);
  // All the token's other certificates go in, without testing whether they issued the chosen one.
  for (unsigned i = 0; i < ncerts; ++i)
    if (&certs[i] != escolhido && certs[i].x509 != nullptr)
      sk_X509_push(FCadeia, X509_dup(certs[i].x509));
}

void TokenPkcs11::Abrir(const UriPkcs11& u, const std::string& uri, const std::string& modulo,
                        const std::string& arquivoPin, std::time_t agora,
                        const std::string* pinDado, const std::string& arquivoCertificado) {
  // A file's certificate is read first: a wrong file fails before the token is looked for.
  std::vector<X509*> doArquivo;
  if (!arquivoCertificado.empty()) doArquivo = LerCertificadosDoArquivo(arquivoCertificado);
  FCadeia = sk_X509_new_null();
  if (!doArquivo.empty()) {
    // Ownership moves from the vector to the members. The signer's certificate must be the first
    // in the file, and the others become the chain.
    FCertificado = doArquivo[0];
    for (size_t i = 1; i < doArquivo.size(); ++i) sk_X509_push(FCadeia, doArquivo[i]);
  }
  std::vector<PKCS11_TOKEN*> tokens = FRep->M.Tokens();
  std::string presentes;
  // The loop goes on after the first match, so that the error message can name every token
  // present.
  for (PKCS11_TOKEN* t : tokens) {
    presentes += (presentes.empty() ? "" : ", ") + Texto(t->label);
    if (FRep->Token == nullptr && Combina(t, u)) FRep->Token = t;
  }
  if (FRep->Token == nullptr)
    throw ErroApp(tokens.empty() ? "nenhum token conectado (confira se o token ou o cartão está "
                                   "na leitora)"
                                 : "nenhum token conectado corresponde a " + uri +
                                       " (tokens presentes: " + presentes +
                                       "; veja 'livro-apuracao certificados')");
  PKCS11_TOKEN* t = FRep->Token;
  FRep->Nome = Texto(t->label);

  // The certificate first, readable without the PIN: an unusable one fails before it is asked.
  std::string idCert = u.TemId ? u.Id : std::string();
  std::string rotuloCert = u.Objeto;
  // With a certificate from a file the token's own are not consulted, and the id and label stay as
  // the URI gave them, possibly empty.
  if (FCertificado == nullptr) CertificadoDoToken(u, uri, idCert, rotuloCert);
  IdentificarTitular(FCertificado, FTitular, FDocumento);
  if (FTitular.empty()) FTitular = rotuloCert;
  // 14 digits are a company's CNPJ; a person's CPF has 11 and leaves the field empty.
  if (FDocumento.size() == 14) FCnpj = FDocumento;
  ConferirUsoEValidade(agora, "o certificado de " + FTitular + " (token " + FRep->Nome + ")");

  // Checked before the PIN is asked for, as a login could not succeed.
  if (t->userPinLocked)
    throw ErroApp("o PIN do token " + FRep->Nome +
                  " está bloqueado; desbloqueie-o com o programa do fabricante; nada foi gravado");
  if (t->loginRequired) {
    // A copy even when the caller supplied the PIN: the wipe below clears this string and leaves
    // the caller's own as it was.
    std::string pin = pinDado != nullptr ? *pinDado
                                         : LerSegredo(arquivoPin, kVariavelPinToken, "PIN do token",
                                                      false, FRep->Nome, "--pin-arquivo");
    ERR_clear_error();
    // The 0 asks for a login as the ordinary user and not as the security officer.
    const int rc = PKCS11_login(t->slot, 0, pin.c_str());
    // Wiped before the result is looked at, so that the failure path does not keep it.
    ApagarSenha(pin);
    if (rc != 0) {
      // The numeric reason has to be taken before ErroOpenSsl empties the queue.
      const unsigned long e = ERR_peek_last_error();
      const std::string texto = ErroOpenSsl();
      // The token's counters as a fresh reading of it tells them after this try.
      std::string tentativas;
      // If the second reading fails, its error is dropped and the message is built without the
      // count of tries, so that the user still learns why the login was refused.
      try {
        Modulo novo(modulo);
        for (PKCS11_TOKEN* x : novo.Tokens())
          if (Texto(x->label) == FRep->Nome)
            tentativas = MensagemLogin(ERR_GET_REASON(e), x, FRep->Nome, texto);
      } catch (const ErroApp&) {
      }
      throw ErroApp(tentativas.empty()
                        ? MensagemLogin(ERR_GET_REASON(e), nullptr, FRep->Nome, texto)
                        : tentativas);
    }
  }

  // Listed only after the login, because tokens normally hide private objects until then.
  PKCS11_KEY* chaves = nullptr;
  unsigned int nchaves = 0;
  if (PKCS11_enumerate_keys(t, &chaves, &nchaves) != 0) nchaves = 0;
  // A file's certificate and a URI naming no key: the key is found by the certificate itself.
  const bool peloPublico = !doArquivo.empty() && u.Objeto.empty() && !u.TemId;
  // Trying keys against the certificate is allowed only in that case; otherwise null turns the
  // third pass off, and a key must match by id or label.
  PKCS11_KEY* chave =
      EscolherChave(chaves, nchaves, idCert, rotuloCert, peloPublico ? FCertificado : nullptr);
  if (chave == nullptr)
    throw ErroApp("o token " + FRep->Nome + " não tem a chave privada do certificado de " +
                  FTitular);
  FChave = PKCS11_get_private_key(chave);
  if (FChave == nullptr)
    throw ErroApp("a chave privada do token " + FRep->Nome + " não pôde ser usada (" +
                  ErroOpenSsl() + ")");
  // An equal id or label does not prove that the two belong together, so the pair is compared
  // before anything is signed with it.
  if (X509_check_private_key(FCertificado, FChave) != 1) {
    ERR_clear_error();
    throw ErroApp("a chave privada do token " + FRep->Nome + " não corresponde ao certificado de " +
                  FTitular +
                  (arquivoCertificado.empty() ? std::string() : " (" + arquivoCertificado + ")"));
  }
  ERR_clear_error();
}

TokenPkcs11::~TokenPkcs11() {
  Liberar();
}

// Used by the destructor and by a constructor that fails halfway, so members may still be null,
// which the freeing functions accept.
void TokenPkcs11::Liberar() {
  // What came from the token goes before the module that made it.
  EVP_PKEY_free(FChave);
  X509_free(FCertificado);
  sk_X509_pop_free(FCadeia, X509_free);
  FChave = nullptr;
  FCertificado = nullptr;
  FCadeia = nullptr;
  // Last, because this unloads the module, and the key above still needs it while it is being
  // freed.
  FRep.reset();
}

// Must be called before anything else clears or adds to OpenSSL's error queue, as the cause is
// read from its newest entry. The first group of reasons leaves the queue as it is, while the
// default empties it through ErroOpenSsl.
std::string TokenPkcs11::MotivoFalha() const {
  switch (ERR_GET_REASON(ERR_peek_last_error())) {
    case kCkrDeviceRemoved:
    case kCkrTokenNotPresent:
    case kCkrDeviceError:
    case kCkrSessionClosed:
    case kCkrSessionHandleInvalid:
    // The key logged in to is gone from the token: it was taken out (and maybe put back).
    case kCkrKeyHandleInvalid:
    case kCkrObjectHandleInvalid:
      return "o token " + FRep->Nome +
             " foi removido ou desconectado antes de assinar; conecte-o e imprima de novo";
    default:
      return "o token " + FRep->Nome + " não assinou (" + ErroOpenSsl() + ")";
  }
}

#else
// A build without libp11 (Windows, where its sources could not be had): a token is refused,
// after its URI is read, with what the user can do instead; A1 files still sign.
struct TokenPkcs11::Rep {};

namespace {
constexpr const char* kSemTokens =
    "esta versão do programa não assina com token ou cartão (PKCS#11); "
    "use um certificado A1 (arquivo .pfx ou .p12) em --assinar";
}  // namespace

TokenPkcs11::TokenPkcs11(const std::string& uri, const std::string& /*modulo*/,
                         const std::string& /*arquivoPin*/, std::time_t /*agora*/,
                         const std::string* /*pin*/, const std::string& /*arquivoCertificado*/) {
  // The result is dropped; the call is made for the error it raises on a malformed URI.
  UriPkcs11::Ler(uri);
  throw ErroUso(kSemTokens);
}

TokenPkcs11::~TokenPkcs11() = default;

std::string TokenPkcs11::MotivoFalha() const {
  return kSemTokens;
}
#endif

namespace {

// Fills in what the certificate itself tells; the callers add where it came from. The dates are
// only shown and not judged here.
CertificadoEncontrado Descrever(X509* x) {
  CertificadoEncontrado c;
  IdentificarTitular(x, c.Titular, c.Documento);
  c.ValidoDe = DataCertificado(X509_get0_notBefore(x));
  c.ValidoAte = DataCertificado(X509_get0_notAfter(x));
  // A certificate without the key usage extension reports all bits set and so counts as able to
  // sign.
  c.PodeAssinar = (X509_get_key_usage(x) & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) != 0;
  ERR_clear_error();
  return c;
}

}  // namespace

#if KLIVRO_PKCS11
// Needs no PIN, since there is no login and the certificates are read as any user sees them. A
// token that cannot be listed is skipped and the others still appear. The texts are copied into
// the result, which therefore outlives the module.
std::vector<CertificadoEncontrado> CertificadosDosTokens(const std::string& modulo) {
  Modulo m(modulo);
  std::vector<CertificadoEncontrado> r;
  for (PKCS11_TOKEN* t : m.Tokens()) {
    PKCS11_CERT* certs = nullptr;
    unsigned int n = 0;
    if (PKCS11_enumerate_certs(t, &certs, &n) != 0) {
      ERR_clear_error();
      continue;
    }
    for (unsigned i = 0; i < n; ++i) {
      if (certs[i].x509 == nullptr) continue;
      CertificadoEncontrado c = Descrever(certs[i].x509);
      c.Origem = "token " + Texto(t->label);
      // This URI can be given back to TokenPkcs11 to choose this certificate.
      c.Uri =
          TextoUriPkcs11(Texto(t->label), Texto(certs[i].label), Id(certs[i].id, certs[i].id_len));
      r.push_back(std::move(c));
    }
  }
  return r;
}
#else
std::vector<CertificadoEncontrado> CertificadosDosTokens(const std::string& /*modulo*/) {
  throw ErroApp(kSemTokens);
}
#endif

// Looks only at the folder itself, not at its subfolders, and tries the one password on each file.
// A file that does not open stays in the list with an `Aviso` instead of stopping the search.
std::vector<CertificadoEncontrado> CertificadosDaPasta(const std::string& pasta,
                                                       const std::string& senha) {
  namespace fs = std::filesystem;
  std::error_code erro;
  if (!fs::is_directory(pasta, erro)) throw ErroApp("pasta não encontrada: " + pasta);
  std::vector<std::string> arquivos;
  for (const auto& e : fs::directory_iterator(pasta, erro)) {
    std::string ext = e.path().extension().string();
    // Makes ".PFX" count as ".pfx".
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext == ".pfx" || ext == ".p12") arquivos.push_back(e.path().string());
  }
  // The order in which a directory is read is unspecified; sorting makes the list the same each
  // time.
  std::sort(arquivos.begin(), arquivos.end());
  std::vector<CertificadoEncontrado> r;
  for (const auto& a : arquivos) {
    CertificadoEncontrado c;
    BIO* bio = BIO_new_file(a.c_str(), "rb");
    PKCS12* p12 = bio ? d2i_PKCS12_bio(bio, nullptr) : nullptr;
    BIO_free(bio);
    EVP_PKEY* chave = nullptr;
    X509* x = nullptr;
    STACK_OF(X509)* outros = nullptr;
    if (p12 == nullptr) {
      c.Aviso = "não é um certificado PKCS#12 legível";
    } else if (PKCS12_parse(p12, senha.c_str(), &chave, &x, &outros) != 1 || x == nullptr) {
      c.Aviso = senha.empty() ? "protegido por senha (informe-a com --senha-arquivo ou "
                                "LIVRO_SENHA_CERTIFICADO para ver o titular)"
                              : "a senha informada não abre este arquivo";
    } else {
      // Replaces the whole of `c`, which is why `Origem` and `Uri` are set only after this.
      c = Descrever(x);
    }
    // These run for unreadable files too, as each of the freeing functions accepts null.
    PKCS12_free(p12);
    EVP_PKEY_free(chave);
    X509_free(x);
    sk_X509_pop_free(outros, X509_free);
    ERR_clear_error();
    c.Origem = a;
    c.Uri = a;
    r.push_back(std::move(c));
  }
  return r;
}
