// Long-term validation (PAdES B-LT): the signer's chain and revocation data fetched from the
// addresses its certificate names — a local OCSP responder (openssl's ocsp command behind an
// HTTP handler on loopback) and a CRL served there — added in a document security store, read
// back by conferir with the responder stopped; a revoked certificate refused.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base_e2e.h"
#include "sql_direto.h"

namespace fs = std::filesystem;

namespace {

bool Contem(const std::string& texto, const std::string& parte) {
  return texto.find(parte) != std::string::npos;
}

// A CA whose certificates name the loopback addresses of $URL: "ocsp" (AIA OCSP), "lcr" (CRL
// distribution point only) and "revogado" (AIA OCSP, revoked); the responder's certificate, the
// responder's index and the CA's CRL.
const char* const kScript = R"SH(set -e
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 30 \
  -subj "/C=BR/O=ICP-Brasil/CN=AC de Teste" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
: > index.txt
echo 'unique_subject = no' > index.txt.attr
echo 01 > crlnumber
emitir() {
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$1.key" -out "$1.csr" \
    -subj "/C=BR/O=ICP-Brasil/CN=$2" 2>/dev/null
  printf '%s\n' "$3" | tr '|' '\n' > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 10 \
    -extfile "$1.ext" -out "$1.crt" 2>/dev/null
  serie=$(openssl x509 -in "$1.crt" -noout -serial | cut -d= -f2)
  fim=$(date -u -d "$(openssl x509 -in "$1.crt" -noout -enddate | cut -d= -f2)" +%y%m%d%H%M%SZ)
  sujeito=$(openssl x509 -in "$1.crt" -noout -subject -nameopt compat | sed 's/^subject=//')
  if [ "$4" = revogado ]; then
    printf 'R\t%s\t%s\t%s\tunknown\t%s\n' "$fim" "$(date -u +%y%m%d%H%M%SZ)" "$serie" "$sujeito" >> index.txt
  else
    printf 'V\t%s\t\t%s\tunknown\t%s\n' "$fim" "$serie" "$sujeito" >> index.txt
  fi
  openssl pkcs12 -export -inkey "$1.key" -in "$1.crt" -certfile ca.crt -out "$1.pfx" \
    -passout pass:segredo
}
uso="keyUsage=critical,digitalSignature,nonRepudiation"
emitir ocsp "COMERCIAL FLUMINENSE DE UTILIDADES LTDA:11222333000181" \
  "$uso|authorityInfoAccess=OCSP;URI:$URL/ocsp" valido
emitir lcr "COMERCIAL FLUMINENSE DE UTILIDADES LTDA:11222333000181" \
  "$uso|crlDistributionPoints=URI:$URL/ac.crl" valido
emitir revogado "COMERCIAL FLUMINENSE DE UTILIDADES LTDA:11222333000181" \
  "$uso|authorityInfoAccess=OCSP;URI:$URL/ocsp" revogado
emitir respondedor "Respondedor OCSP de Teste" "extendedKeyUsage=critical,OCSPSigning" valido
printf 'segredo\n' > senha.txt
cat > ca.cnf <<FIM
[ ca ]
default_ca = ac
[ ac ]
database = $PWD/index.txt
crlnumber = $PWD/crlnumber
certificate = $PWD/ca.crt
private_key = $PWD/ca.key
default_md = sha256
default_crl_days = 30
unique_subject = no
FIM
openssl ca -gencrl -config ca.cnf -out ac.pem 2>/dev/null
openssl crl -in ac.pem -outform DER -out ac.crl
)SH";

// The responder and the CRL on 127.0.0.1; Parar() takes them away.
class Revogacao {
 public:
  explicit Revogacao(std::string pasta) : FPasta(std::move(pasta)) {
    FServidor.Post("/ocsp", [this](const httplib::Request& req, httplib::Response& res) {
      // One query at a time: they pass through the same files (a batch's books ask at once).
      std::lock_guard<std::mutex> vez(FVez);
      std::ofstream(FPasta + "/q.der", std::ios::binary | std::ios::trunc) << req.body;
      auto r = RodarProcesso(
          "/usr/bin/env",
          {"openssl", "ocsp", "-index", "index.txt", "-CA", "ca.crt", "-rsigner", "respondedor.crt",
           "-rkey", "respondedor.key", "-reqin", "q.der", "-respout", "r.der", "-ndays", "1"},
          FPasta);
      if (r.Codigo != 0) {
        res.status = 500;
        return;
      }
      res.set_content(LerArquivo(FPasta + "/r.der"), "application/ocsp-response");
    });
    FServidor.Get("/ac.crl", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(LerArquivo(FPasta + "/ac.crl"), "application/pkix-crl");
    });
    Porta = FServidor.bind_to_any_port("127.0.0.1");
    FThread = std::thread([this] { FServidor.listen_after_bind(); });
  }
  ~Revogacao() { Parar(); }
  void Parar() {
    if (!FThread.joinable()) return;
    FServidor.stop();
    FThread.join();
  }
  int Porta = 0;

 private:
  std::string FPasta;
  std::mutex FVez;
  httplib::Server FServidor;
  std::thread FThread;
};

class ValidacaoLonga : public kteste::TesteE2E {
 protected:
  ValidacaoLonga() : TesteE2E("klivro-e2e-validacao") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TesteE2E::SetUp());
    Diretorio = Pasta;
    Servidor = std::make_unique<Revogacao>(Pasta);
    ASSERT_GT(Servidor->Porta, 0);
    ::setenv("URL", ("http://127.0.0.1:" + std::to_string(Servidor->Porta)).c_str(), 1);
    auto r = RodarProcesso("/bin/sh", {"-c", kScript}, Pasta);
    ::unsetenv("URL");
    ASSERT_EQ(r.Codigo, 0) << "certificados de teste não criados: " << r.Erros;
    Banco = NovoArquivoDemo();
    ASSERT_FALSE(HasFailure());
  }
  void TearDown() override {
    Servidor.reset();
    TesteE2E::TearDown();
  }
  ResultadoProcesso Imprimir(const std::string& pdf, const std::string& certificado) {
    return Rodar({"imprimir",
                  "--db",
                  Banco,
                  "--empresa",
                  "1",
                  "--estab",
                  "1",
                  "--inicio",
                  "01/01/2026",
                  "--fim",
                  "31/01/2026",
                  "--saida",
                  pdf,
                  "--atualizar-controle",
                  "--sim",
                  "--assinar",
                  Pasta + "/" + certificado + ".pfx",
                  "--senha-arquivo",
                  Pasta + "/senha.txt",
                  "--validacao-longa"});
  }
  int64_t Registrados() const {
    return ContarNoArquivo(Banco, "select count(*) from LIVROIMPRESSO");
  }
  std::string Banco;
  std::unique_ptr<Revogacao> Servidor;
};

// The store holds the chain and the OCSP answer; conferir proves the signer's status from it
// with the responder gone, and the update after the signature is seen to be only the store. A
// certificate with a CRL instead gets the CRL.
TEST_F(ValidacaoLonga, RepositorioComCadeiaEOcspConferidoSemORespondedor) {
  const std::string pdf = Pasta + "/livro.pdf";
  auto r = Imprimir(pdf, "ocsp");
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  EXPECT_TRUE(Contem(r.Saida, "e validação de longo prazo")) << r.Saida;
  const std::string sig = RodarProcesso("/usr/bin/env", {"pdfsig", pdf}, "/").Saida;
  EXPECT_TRUE(Contem(sig, "Signature is Valid.")) << sig;

  Servidor->Parar();
  auto c = Rodar({"conferir", pdf, "--db", Banco});
  EXPECT_EQ(c.Codigo, kSaidaSucesso) << c.Saida << c.Erros;
  for (const char* t : {"Resultado: livro registrado, sem alterações",
                        "validação de longo prazo: 2 certificado(s), 1 resposta(s) OCSP, 0 "
                        "LCR(s); o signatário não estava revogado (resposta OCSP de ",
                        "depois da assinatura, só o repositório de validação foi acrescentado"})
    EXPECT_TRUE(Contem(c.Saida, t)) << t << "\n" << c.Saida;
  EXPECT_FALSE(Contem(c.Saida, "alterado depois da assinatura")) << c.Saida;
}

// A certificate that names only a CRL gets the CRL, proved offline as well.
TEST_F(ValidacaoLonga, CertificadoComLcr) {
  const std::string pdf = Pasta + "/lcr.pdf";
  auto r = Imprimir(pdf, "lcr");
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  Servidor->Parar();
  auto c = Rodar({"conferir", pdf, "--db", Banco});
  EXPECT_EQ(c.Codigo, kSaidaSucesso) << c.Saida;
  EXPECT_TRUE(
      Contem(c.Saida, "0 resposta(s) OCSP, 1 LCR(s); o signatário não estava revogado (LCR de "))
      << c.Saida;
}

// A revoked certificate, or a responder that cannot be reached, fails the print: no file,
// nothing recorded.
TEST_F(ValidacaoLonga, RevogadoOuSemRespostaNaoGravaNada) {
  fs::create_directories(Pasta + "/saida");
  const int64_t antes = Registrados();
  auto r = Imprimir(Pasta + "/saida/livro.pdf", "revogado");
  EXPECT_EQ(r.Codigo, kSaidaErro) << r.Erros;
  EXPECT_TRUE(Contem(r.Erros,
                     "a validação de longo prazo não foi feita: o certificado de COMERCIAL "
                     "FLUMINENSE DE UTILIDADES LTDA foi revogado em "))
      << r.Erros;
  EXPECT_TRUE(ListarPasta(Pasta + "/saida").empty());
  EXPECT_EQ(Registrados(), antes);
  Servidor->Parar();
  r = Imprimir(Pasta + "/saida/livro.pdf", "ocsp");
  EXPECT_EQ(r.Codigo, kSaidaErro) << r.Erros;
  EXPECT_TRUE(Contem(r.Erros, "não foi possível consultar http://127.0.0.1:")) << r.Erros;
  EXPECT_TRUE(ListarPasta(Pasta + "/saida").empty());
  EXPECT_EQ(Registrados(), antes);
}

// A batch's books each carry their chain and revocation data, proved with the responder gone.
TEST_F(ValidacaoLonga, LoteComValidacaoLonga) {
  auto r = Rodar({"lote",
                  "--db",
                  Banco,
                  "--inicio",
                  "01/01/2026",
                  "--fim",
                  "31/01/2026",
                  "--pasta",
                  Pasta + "/mes",
                  "--empresas",
                  "1",
                  "--atualizar-controle",
                  "--sim",
                  "--assinar",
                  Pasta + "/ocsp.pfx",
                  "--senha-arquivo",
                  Pasta + "/senha.txt",
                  "--validacao-longa",
                  "--paralelo",
                  "2"});
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros << r.Saida;
  Servidor->Parar();
  int livros = 0;
  for (const auto& e : fs::recursive_directory_iterator(Pasta + "/mes")) {
    if (e.path().extension() != ".pdf") continue;
    ++livros;
    auto c = Rodar({"conferir", e.path().string(), "--db", Banco});
    EXPECT_EQ(c.Codigo, kSaidaSucesso) << e.path() << c.Saida;
    EXPECT_TRUE(Contem(c.Saida, "validação de longo prazo: 2 certificado(s), 1 resposta(s) OCSP"))
        << e.path() << c.Saida;
  }
  EXPECT_GT(livros, 0);
}

}  // namespace
