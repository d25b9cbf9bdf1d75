#include "signature/certificado.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#ifdef __linux__
#include <sys/prctl.h>
#include <sys/resource.h>
#endif
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/erros.h"
#include "host/platform.h"
#include "host/platform_arquivo.h"
#include "host/platform_console.h"

namespace {

// OpenSSL's last error as one line, the queue emptied.
std::string ErroOpenSsl() {
  unsigned long e = ERR_get_error();
  unsigned long ultimo = e;
  while ((e = ERR_get_error()) != 0) ultimo = e;
  ERR_clear_error();
  if (ultimo == 0) return "erro desconhecido";
  char buf[256];
  ERR_error_string_n(ultimo, buf, sizeof buf);
  return buf;
}

// Real A1 files still come with RC2-40 and 3DES, which OpenSSL 3 keeps in its legacy provider;
// loading it by hand means loading the default one too.
// They are unloaded at exit, before OpenSSL's own clean-up, so nothing of theirs outlives it.
struct Provedores {
  OSSL_PROVIDER* Legado = OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER* Padrao = OSSL_PROVIDER_load(nullptr, "default");
  Provedores() { ERR_clear_error(); }
  ~Provedores() {
    if (Legado) OSSL_PROVIDER_unload(Legado);
    if (Padrao) OSSL_PROVIDER_unload(Padrao);
  }
  Provedores(const Provedores&) = delete;
  Provedores& operator=(const Provedores&) = delete;
};
void CarregarProvedores() {
  static const Provedores provedores;
}

// `rotulo` is the prompt ("Senha do certificado X"); `cancelado` the message of a Ctrl-C.
std::string PerguntarSenha(const std::string& rotulo, const std::string& cancelado) {
  std::string senha;
  const bool lida = LerSemEco(rotulo + ": ", senha);
  std::fputc('\n', stderr);
  if (!lida) {
    ApagarSenha(senha);
    throw ErroCancelado(cancelado);
  }
  return senha;
}

std::string TextoUtf8(const ASN1_STRING* s) {
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, s);
  if (n < 0) return {};
  std::string r(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return r;
}

std::string CampoDoTitular(X509* cert, int nid) {
  X509_NAME* nome = X509_get_subject_name(cert);
  int i = X509_NAME_get_index_by_NID(nome, nid, -1);
  if (i < 0) return {};
  return TextoUtf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(nome, i)));
}

bool SoDigitos(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool EhDocumento(const std::string& s) {
  return SoDigitos(s) && (s.size() == 11 || s.size() == 14);
}

}  // namespace

namespace {

std::string MotivoLeitura(int err) {
  switch (err) {
    case ENOENT:
      return "arquivo não encontrado";
    case EACCES:
    case EPERM:
      return "sem permissão de leitura";
    case EISDIR:
      return "é uma pasta, não um arquivo";
    case EIO:
      return "erro de entrada e saída no disco";
    default:
      return "erro " + std::to_string(err) + " ao ler";
  }
}

// The first line of the file, read into a buffer of the tool's own that is wiped at once: no
// stream buffer or growing string leaves a copy of the password in the process's memory.
std::string LerArquivoDeSenha(const std::string& arquivo) {
  auto falhar = [&](int err) {
    throw ErroApp("não é possível ler o arquivo de senha " + arquivo + ": " + MotivoLeitura(err));
  };
  TkArquivoSistema f;
  if (const int e = f.Abrir(arquivo, TkArquivoSistema::Modo::Ler); e != 0) falhar(e);
  std::error_code ec;
  if (std::filesystem::is_directory(CaminhoNativo(arquivo), ec)) falhar(EISDIR);
  std::array<char, 4096> buf{};
  size_t n = 0;
  const int erro = f.LerEm(0, buf.data(), buf.size(), n);
  (void)f.Fechar();
  size_t fim = 0;
  while (fim < n && buf[fim] != '\n') ++fim;
  const bool longa = fim == buf.size();
  // An editor's final newline (and a carriage return before it) is not part of the password.
  if (fim > 0 && buf[fim - 1] == '\r') --fim;
  std::string senha;
  if (erro == 0 && !longa) senha.assign(buf.data(), fim);
  OPENSSL_cleanse(buf.data(), buf.size());
  if (erro != 0) falhar(erro);
  if (longa)
    throw ErroApp("o arquivo de senha " + arquivo + " tem uma primeira linha de mais de 4 KiB");
  return senha;
}

}  // namespace

void ApagarSenha(std::string& senha) {
  if (!senha.empty()) OPENSSL_cleanse(senha.data(), senha.size());
  senha.clear();
}

std::string LerSegredoDoDescritor(int descritor, const std::string& segredo) {
  SemCoreDump();
  std::array<char, 4097> buf{};
  size_t n = 0;
  int erro = 0;
  while (n < buf.size()) {
#ifdef _WIN32
    const int r = ::_read(descritor, buf.data() + n, static_cast<unsigned>(buf.size() - n));
#else
    const ssize_t r = ::read(descritor, buf.data() + n, buf.size() - n);
#endif
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) erro = errno;
    if (r <= 0) break;
    n += static_cast<size_t>(r);
  }
  const bool longo = n == buf.size();
  if (n > 0 && buf[n - 1] == '\n') --n;
  std::string r;
  if (erro == 0 && !longo) r.assign(buf.data(), n);
  OPENSSL_cleanse(buf.data(), buf.size());
  if (erro != 0)
    throw ErroApp("não foi possível receber o " + segredo + ": " + std::strerror(erro));
  if (longo) throw ErroApp("o " + segredo + " recebido tem mais de 4 KiB");
  if (r.empty()) throw ErroApp("o " + segredo + " não foi recebido; nada foi gravado");
  return r;
}

// No core file while a secret may be in memory (Linux: not dumpable, no core size).
void SemCoreDump() {
#ifdef __linux__
  static const bool feito = [] {
    struct rlimit zero {};
    ::setrlimit(RLIMIT_CORE, &zero);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    return true;
  }();
  (void)feito;
#endif
}

std::string LerSegredo(const std::string& arquivo, const char* variavel, const std::string& segredo,
                       bool feminino, const std::string& de, const char* opcao) {
  SemCoreDump();
  if (!arquivo.empty()) return LerArquivoDeSenha(arquivo);
  if (char* v = std::getenv(variavel)) {
    // The environment's block stays for the process's whole life: its copy is wiped once read
    // (a batch hands the secret on to its workers again itself).
    std::string s = v;
    OPENSSL_cleanse(v, std::strlen(v));
#ifdef _WIN32
    ::_putenv_s(variavel, "");
#else
    ::unsetenv(variavel);
#endif
    return s;
  }
  const std::string artigo = feminino ? "a" : "o";
  if (!TerminalInterativo(stdin))
    throw ErroUso("informe " + artigo + " " + segredo + " com " + opcao +
                  " ARQUIVO ou na variável de ambiente " + variavel + " (a entrada não é um " +
                  "terminal para perguntá-l" + artigo + ")");
  std::string rotulo = segredo + " " + de;
  rotulo[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(rotulo[0])));
  return PerguntarSenha(rotulo, segredo + " não informad" + artigo + "; nada foi gravado");
}

std::string LerSenhaCertificado(const std::string& arquivoSenha, const std::string& certificado) {
  return LerSegredo(arquivoSenha, kVariavelSenhaCertificado, "senha do certificado", true,
                    certificado, "--senha-arquivo");
}

std::string DataCertificado(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return {};
  char buf[16];
  std::strftime(buf, sizeof buf, "%d/%m/%Y", &tm);
  return buf;
}

// The CNPJ or CPF an ICP-Brasil certificate states in its alternative names: the otherName
// 2.16.76.1.3.3 holds a company's CNPJ; 2.16.76.1.3.1 a person's birth date (8 digits) and CPF.
std::string DocumentoIcpBrasil(X509* cert) {
  auto* nomes =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  std::string r;
  for (int i = 0; nomes != nullptr && i < sk_GENERAL_NAME_num(nomes) && r.empty(); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(nomes, i);
    if (g->type != GEN_OTHERNAME || g->d.otherName->value == nullptr) continue;
    char oid[64];
    OBJ_obj2txt(oid, sizeof oid, g->d.otherName->type_id, 1);
    const ASN1_TYPE* v = g->d.otherName->value;
    if (v->type != V_ASN1_OCTET_STRING && v->type != V_ASN1_UTF8STRING &&
        v->type != V_ASN1_PRINTABLESTRING && v->type != V_ASN1_IA5STRING)
      continue;
    const ASN1_STRING* texto = v->value.asn1_string;
    const std::string d(reinterpret_cast<const char*>(ASN1_STRING_get0_data(texto)),
                        static_cast<size_t>(ASN1_STRING_length(texto)));
    if (std::strcmp(oid, "2.16.76.1.3.3") == 0 && d.size() >= 14 && SoDigitos(d.substr(0, 14)))
      r = d.substr(0, 14);
    else if (std::strcmp(oid, "2.16.76.1.3.1") == 0 && d.size() >= 19 && SoDigitos(d.substr(8, 11)))
      r = d.substr(8, 11);
  }
  GENERAL_NAMES_free(nomes);
  ERR_clear_error();
  return r;
}

void IdentificarTitular(X509* cert, std::string& titular, std::string& documento) {
  documento = DocumentoIcpBrasil(cert);
  std::string cn = CampoDoTitular(cert, NID_commonName);
  // ICP-Brasil writes "NAME:document" in the common name.
  auto doisPontos = cn.rfind(':');
  if (doisPontos != std::string::npos && EhDocumento(cn.substr(doisPontos + 1))) {
    if (documento.empty()) documento = cn.substr(doisPontos + 1);
    cn.resize(doisPontos);
  } else if (std::string serie = CampoDoTitular(cert, NID_serialNumber);
             documento.empty() && EhDocumento(serie)) {
    documento = serie;
  }
  titular = cn;
  if (titular.empty()) {
    char* linha = X509_NAME_oneline(X509_get_subject_name(cert), nullptr, 0);
    titular = linha ? linha : "";
    OPENSSL_free(linha);
  }
}

CertificadoA1::CertificadoA1(const std::string& caminho, const std::string& senha,
                             std::time_t agora) {
  CarregarProvedores();
  ERR_clear_error();
  BIO* bio = BIO_new_file(caminho.c_str(), "rb");
  if (bio == nullptr) {
    ERR_clear_error();
    throw ErroApp("não é possível abrir o certificado " + caminho + ": " + MotivoLeitura(errno));
  }
  PKCS12* p12 = d2i_PKCS12_bio(bio, nullptr);
  BIO_free(bio);
  if (p12 == nullptr) {
    ERR_clear_error();
    throw ErroApp("o arquivo " + caminho + " não é um certificado PKCS#12 (.pfx ou .p12)");
  }
  // The MAC tells a wrong password apart from a damaged or unreadable file.
  const char* s = senha.c_str();
  int tam = static_cast<int>(senha.size());
  if (PKCS12_mac_present(p12) && PKCS12_verify_mac(p12, s, tam) != 1) {
    if (senha.empty() && PKCS12_verify_mac(p12, nullptr, 0) == 1) {
      s = nullptr;
    } else {
      PKCS12_free(p12);
      ERR_clear_error();
      // A damaged file fails the same check: both causes are named, the likelier first.
      throw ErroApp("senha incorreta para o certificado " + caminho +
                    ", ou o arquivo está danificado: confira a senha e, se ela estiver certa, "
                    "exporte o certificado de novo");
    }
  }
  int ok = PKCS12_parse(p12, s, &FChave, &FCertificado, &FCadeia);
  PKCS12_free(p12);
  if (ok != 1) {
    std::string e = ErroOpenSsl();
    throw ErroApp("não foi possível abrir o certificado " + caminho + ": " + e);
  }
  // Members are freed by the destructor, which does not run for a constructor that throws.
  auto falhar = [this](const std::string& motivo) {
    Liberar();
    throw ErroApp(motivo);
  };
  if (FChave == nullptr || FCertificado == nullptr)
    falhar("o certificado " + caminho + " não contém a chave privada e o certificado do titular");
  if (X509_check_private_key(FCertificado, FChave) != 1) {
    ERR_clear_error();
    falhar("a chave privada de " + caminho + " não corresponde ao seu certificado");
  }

  IdentificarTitular(FCertificado, FTitular, FDocumento);
  if (FTitular.empty()) FTitular = caminho;
  // An e-CNPJ's document is its company's CNPJ (otherName 2.16.76.1.3.3, else the subject's).
  if (FDocumento.size() == 14) FCnpj = FDocumento;

  try {
    ConferirUsoEValidade(agora, "o certificado de " + FTitular + " (" + caminho + ")");
  } catch (...) {
    Liberar();
    throw;
  }
}

void Signatario::ConferirUsoEValidade(std::time_t agora, const std::string& quem) const {
  if (X509_cmp_time(X509_get0_notAfter(FCertificado), &agora) < 0)
    throw ErroApp(quem + " venceu em " + DataCertificado(X509_get0_notAfter(FCertificado)) +
                  "; use um certificado dentro da validade");
  if (X509_cmp_time(X509_get0_notBefore(FCertificado), &agora) > 0)
    throw ErroApp(quem + " só é válido a partir de " +
                  DataCertificado(X509_get0_notBefore(FCertificado)));
  // Without the extension every usage is allowed (X509_get_key_usage gives all bits).
  if ((X509_get_key_usage(FCertificado) & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) == 0)
    throw ErroApp(quem +
                  " não permite assinatura digital (o uso da chave não inclui assinatura digital "
                  "nem não repúdio)");
  ERR_clear_error();
}

CertificadoA1::~CertificadoA1() {
  Liberar();
}

void CertificadoA1::Liberar() {
  EVP_PKEY_free(FChave);
  X509_free(FCertificado);
  sk_X509_pop_free(FCadeia, X509_free);
  FChave = nullptr;
  FCertificado = nullptr;
  FCadeia = nullptr;
}

std::string DocumentoFormatado(const std::string& d) {
  if (d.size() == 14)
    return "CNPJ " + d.substr(0, 2) + "." + d.substr(2, 3) + "." + d.substr(5, 3) + "/" +
           d.substr(8, 4) + "-" + d.substr(12);
  if (d.size() == 11)
    return "CPF " + d.substr(0, 3) + "." + d.substr(3, 3) + "." + d.substr(6, 3) + "-" +
           d.substr(9);
  return {};
}
