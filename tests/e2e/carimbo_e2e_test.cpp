// The signature stamped by a time-stamping authority (PAdES B-T): a local authority the suite
// starts itself (openssl's ts command behind an HTTP handler on loopback), the stamp embedded and
// checked by openssl ts -verify and by conferir, and each bad answer refused before anything is
// recorded.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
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

// A CA, the signer's A1 file and the authority's certificate (time-stamping its only use), the
// authority's configuration, and the handler's script: it answers the query in q.tsq, or, by
// mode, a query of other data ("imprint") or of the same digest with another nonce ("nonce").
const char* const kScript = R"SH(set -e
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 30 \
  -subj "/C=BR/O=ICP-Brasil/CN=AC de Teste" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
emitir() {
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$1.key" -out "$1.csr" \
    -subj "/C=BR/O=ICP-Brasil/CN=$2" 2>/dev/null
  printf '%s\n' "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 10 \
    -extfile "$1.ext" -out "$1.crt" 2>/dev/null
}
emitir empresa "COMERCIAL FLUMINENSE DE UTILIDADES LTDA:11222333000181" \
  "keyUsage=critical,digitalSignature,nonRepudiation"
emitir tsa "Carimbo de Teste" "extendedKeyUsage=critical,timeStamping"
printf 'segredo\n' > senha.txt
openssl pkcs12 -export -inkey empresa.key -in empresa.crt -certfile ca.crt -out empresa.pfx \
  -passout file:senha.txt
echo 01 > tsaserial
cat > ts.cnf <<FIM
[ tsa ]
default_tsa = tsa1
[ tsa1 ]
serial = $PWD/tsaserial
signer_cert = $PWD/tsa.crt
signer_key = $PWD/tsa.key
certs = $PWD/ca.crt
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
accuracy = secs:1
ess_cert_id_alg = sha256
FIM
cat > tsa.sh <<'FIM'
set -e
cd "$(dirname "$0")"
case "$1" in
  imprint) openssl ts -query -data ts.cnf -sha256 -cert -out outra.tsq 2>/dev/null ;;
  nonce)
    d=$(openssl ts -query -in q.tsq -text 2>/dev/null | grep ' - ' | sed 's/^ *[0-9a-f]* - //; s/   .*//; s/[- ]//g' | tr -d '\n')
    openssl ts -query -digest "$d" -sha256 -cert -out outra.tsq 2>/dev/null ;;
  *) cp q.tsq outra.tsq ;;
esac
openssl ts -reply -config ts.cnf -queryfile outra.tsq -out r.tsr 2>/dev/null
FIM
)SH";

// The authority on 127.0.0.1: each POST answered as `Modo` says ("normal", "imprint", "nonce",
// "http500", "silencio" — no answer for longer than the tool waits).
class Autoridade {
 public:
  explicit Autoridade(std::string pasta) : FPasta(std::move(pasta)) {
    FServidor.Post("/tsa", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string modo = Modo;
      if (modo == "http500") {
        res.status = 500;
        return;
      }
      if (modo == "silencio") std::this_thread::sleep_for(std::chrono::seconds(4));
      // One query at a time: they pass through the same files (a batch's books ask at once).
      std::lock_guard<std::mutex> vez(FVez);
      std::ofstream(FPasta + "/q.tsq", std::ios::binary | std::ios::trunc) << req.body;
      auto r = RodarProcesso("/bin/sh", {FPasta + "/tsa.sh", modo}, FPasta);
      if (r.Codigo != 0) {
        res.status = 500;
        return;
      }
      res.set_content(LerArquivo(FPasta + "/r.tsr"), "application/timestamp-reply");
      ++Respostas;
    });
    Porta = FServidor.bind_to_any_port("127.0.0.1");
    FThread = std::thread([this] { FServidor.listen_after_bind(); });
  }
  ~Autoridade() {
    FServidor.stop();
    FThread.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(Porta) + "/tsa"; }
  std::string Modo = "normal";
  std::atomic<int> Respostas{0};
  int Porta = 0;

 private:
  std::string FPasta;
  std::mutex FVez;
  httplib::Server FServidor;
  std::thread FThread;
};

class Carimbo : public kteste::TesteE2E {
 protected:
  Carimbo() : TesteE2E("klivro-e2e-carimbo") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TesteE2E::SetUp());
    Diretorio = Pasta;
    auto r = RodarProcesso("/bin/sh", {"-c", kScript}, Pasta);
    ASSERT_EQ(r.Codigo, 0) << "autoridade de teste não criada: " << r.Erros;
    Banco = NovoArquivoDemo();
    ASSERT_FALSE(HasFailure());
    Tsa = std::make_unique<Autoridade>(Pasta);
    ASSERT_GT(Tsa->Porta, 0);
  }
  void TearDown() override {
    Tsa.reset();
    TesteE2E::TearDown();
  }
  std::vector<std::string> Imprimir(const std::string& saida, std::vector<std::string> extra) {
    std::vector<std::string> a = {"imprimir",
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
                                  saida,
                                  "--atualizar-controle",
                                  "--sim",
                                  "--assinar",
                                  Pasta + "/empresa.pfx",
                                  "--senha-arquivo",
                                  Pasta + "/senha.txt"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  int64_t Registrados() const {
    return ContarNoArquivo(Banco, "select count(*) from LIVROIMPRESSO");
  }
  std::string Banco;
  std::unique_ptr<Autoridade> Tsa;
};

// The stamp over the signature value: openssl ts -verify accepts it against the authority's CA
// (the token taken out of the signature by pdfsig's neighbour, openssl cms), and conferir shows
// its time and authority.
TEST_F(Carimbo, AssinaturaCarimbadaConfereNoOpenSslENoConferir) {
  const std::string pdf = Pasta + "/livro.pdf";
  auto r = Rodar(Imprimir(pdf, {"--carimbo-tempo", Tsa->Url()}));
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  EXPECT_TRUE(Contem(r.Saida, "com carimbo de tempo")) << r.Saida;
  EXPECT_EQ(Tsa->Respostas.load(), 1);
  auto sig = RodarProcesso("/usr/bin/env", {"pdfsig", pdf}, "/");
  EXPECT_TRUE(Contem(sig.Saida, "Signature is Valid.")) << sig.Saida;

  auto c = Rodar({"conferir", pdf, "--db", Banco});
  EXPECT_EQ(c.Codigo, kSaidaSucesso) << c.Saida;
  EXPECT_TRUE(Contem(c.Saida, "carimbo de tempo de ")) << c.Saida;
  EXPECT_TRUE(Contem(c.Saida, "CN = Carimbo de Teste") || Contem(c.Saida, "CN=Carimbo de Teste"))
      << c.Saida;

  // The signature's CMS out of the file, its stamp out of the CMS, and openssl's own check of
  // the stamp over the signature value.
  const std::string script = R"SH(set -e
b=$(grep -a -o '/Contents <[0-9a-fA-F]*' livro.pdf | head -1 | sed 's,/Contents <,,')
printf '%s' "$b" | xxd -r -p > assinatura.der
openssl asn1parse -inform DER -in assinatura.der > asn1.txt 2>/dev/null || true
# "OFS:d=N  hl=H l=  L": where an object starts and how long it is, header included.
trecho() { sed 's/^ *\([0-9]*\):d=[0-9]* *hl=\([0-9]*\) *l= *\([0-9]*\).*/\1 \2 \3/'; }
linha=$(grep -n 'id-smime-aa-timeStampToken' asn1.txt | head -1 | cut -d: -f1)
set -- $(sed -n "$((linha + 2))p" asn1.txt | trecho)
dd if=assinatura.der of=carimbo.der bs=1 skip="$1" count=$(($2 + $3)) 2>/dev/null
set -- $(awk '/prim: OCTET STRING/ {o=$0} /cont \[ 1 \]/ {print o; exit}' asn1.txt | trecho)
dd if=assinatura.der of=valor.bin bs=1 skip=$(($1 + $2)) count="$3" 2>/dev/null
openssl ts -verify -token_in -in carimbo.der -data valor.bin -CAfile ca.crt
)SH";
  auto v = RodarProcesso("/bin/sh", {"-c", script}, Pasta);
  EXPECT_EQ(v.Codigo, 0) << v.Saida << v.Erros;
  EXPECT_TRUE(Contem(v.Saida, "Verification: OK")) << v.Saida << v.Erros;
}

// Each answer that cannot be trusted fails the print with its reason: no file, nothing recorded.
TEST_F(Carimbo, RespostasRecusadasNaoGravamNada) {
  struct Caso {
    const char* Modo;
    std::vector<std::string> Extra;
    std::string Mensagem;
  };
  const Caso kCasos[] = {
      {"imprint", {}, "o carimbo de tempo recebido é de outro conteúdo"},
      {"nonce", {}, "o carimbo de tempo recebido responde a outro pedido"},
      {"http500", {}, "respondeu HTTP 500"},
      {"silencio", {"--limite-carimbo", "1"}, "não respondeu em 1 s"},
  };
  const int64_t antes = Registrados();
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Modo);
    Tsa->Modo = c.Modo;
    fs::create_directories(Pasta + "/saida");
    std::vector<std::string> extra = {"--carimbo-tempo", Tsa->Url()};
    extra.insert(extra.end(), c.Extra.begin(), c.Extra.end());
    auto r = Rodar(Imprimir(Pasta + "/saida/livro.pdf", extra));
    EXPECT_EQ(r.Codigo, kSaidaErro) << r.Erros;
    EXPECT_TRUE(Contem(r.Erros, "o carimbo de tempo não foi obtido: ")) << r.Erros;
    EXPECT_TRUE(Contem(r.Erros, c.Mensagem)) << r.Erros;
    EXPECT_TRUE(ListarPasta(Pasta + "/saida").empty());
    EXPECT_EQ(Registrados(), antes);
  }
  // No authority at that address, and options that make no sense alone.
  auto r = Rodar(Imprimir(Pasta + "/saida/livro.pdf",
                          {"--carimbo-tempo", "http://127.0.0.1:1/tsa", "--limite-carimbo", "2"}));
  EXPECT_EQ(r.Codigo, kSaidaErro);
  EXPECT_TRUE(Contem(r.Erros, "não foi possível conectar à autoridade de carimbo de tempo"))
      << r.Erros;
  r = Rodar({"imprimir", "--db", Banco, "--empresa", "1", "--estab", "1", "--inicio", "01/01/2026",
             "--fim", "31/01/2026", "--saida", Pasta + "/saida/x.pdf", "--carimbo-tempo",
             Tsa->Url()});
  EXPECT_EQ(r.Codigo, kSaidaUso);
  EXPECT_TRUE(Contem(r.Erros, "--carimbo-tempo só vale com --assinar")) << r.Erros;
  r = Rodar(Imprimir(Pasta + "/saida/livro.pdf", {"--carimbo-tempo", "ftp://tsa"}));
  EXPECT_EQ(r.Codigo, kSaidaUso);
  EXPECT_TRUE(Contem(r.Erros, "--carimbo-tempo precisa de um endereço http:// ou https://"))
      << r.Erros;
  EXPECT_EQ(Registrados(), antes);
}

// A batch stamps each of its books: one answer per book, each stamp seen by conferir.
TEST_F(Carimbo, LoteCarimbaCadaLivro) {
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
                  Pasta + "/empresa.pfx",
                  "--senha-arquivo",
                  Pasta + "/senha.txt",
                  "--carimbo-tempo",
                  Tsa->Url(),
                  "--limite-carimbo",
                  "20",
                  "--paralelo",
                  "2"});
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros << r.Saida;
  int livros = 0;
  for (const auto& e : fs::recursive_directory_iterator(Pasta + "/mes")) {
    if (e.path().extension() != ".pdf") continue;
    ++livros;
    auto c = Rodar({"conferir", e.path().string(), "--db", Banco});
    EXPECT_EQ(c.Codigo, kSaidaSucesso) << e.path() << c.Saida;
    EXPECT_TRUE(Contem(c.Saida, "carimbo de tempo de ")) << e.path() << c.Saida;
  }
  EXPECT_GT(livros, 0);
  EXPECT_EQ(Tsa->Respostas.load(), livros);
}

}  // namespace
