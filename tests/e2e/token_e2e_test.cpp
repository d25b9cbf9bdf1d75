// Signing with a key on a PKCS#11 token: a SoftHSM2 token made by the suite (the key generated on
// it, its certificate issued by a test CA over the token's public key), reached through p11-kit's
// proxy or the module itself; the signature checked by pdfsig and conferir, the key shown never
// to leave the token, and every refusal with its message, no file and nothing recorded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base_e2e.h"
#include "sql_direto.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPin = "483920";
constexpr const char* kModuloSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";
constexpr const char* kToken = "pkcs11:token=Token%20A3";

bool Contem(const std::string& texto, const std::string& parte) {
  return texto.find(parte) != std::string::npos;
}

// A token with three keys made on it: "assinatura" (RSA, signs), "vencido" (expired) and
// "cifragem" (for encipherment only), each with its certificate; a fourth, "sochave", whose
// certificate stays in files only (sochave.pem with the CA after it, sochave.der); and an A1
// file in "pfx/".
const char* const kScript = R"(set -e
mkdir tokens pfx
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' \
  "$PWD" > softhsm2.conf
export SOFTHSM2_CONF="$PWD/softhsm2.conf"
softhsm2-util --init-token --free --label "Token A3" --pin "$PIN" --so-pin 12345678 >/dev/null
p11() { pkcs11-tool --module "$MODULO" --token-label "Token A3" --login --pin "$PIN" "$@"; }
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 30 \
  -subj "/C=BR/O=ICP-Brasil/CN=AC de Teste" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
# certificado ID LABEL DAYS USAGE KEYTYPE: the key made on the token, the CA's certificate over it.
certificado() {
  p11 --keypairgen --key-type "$5" --id "$1" --label "$2" >/dev/null
  p11 --read-object --type pubkey --id "$1" -o "$2.pub.der" >/dev/null
  openssl pkey -pubin -inform DER -in "$2.pub.der" -out "$2.pub.pem"
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$2.outra.key" \
    -subj "/C=BR/O=ICP-Brasil/CN=COMERCIAL FLUMINENSE DE UTILIDADES LTDA" -out "$2.csr" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,%s\n%s\n' "$4" \
    'subjectAltName=otherName:2.16.76.1.3.3;UTF8:11222333000181' > "$2.ext"
  openssl x509 -req -in "$2.csr" -force_pubkey "$2.pub.pem" -CA ca.crt -CAkey ca.key \
    -CAcreateserial -days "$3" -extfile "$2.ext" -out "$2.crt" 2>/dev/null
  openssl x509 -in "$2.crt" -outform DER -out "$2.der"
  [ "$6" = so-chave ] || p11 --write-object "$2.der" --type cert --id "$1" --label "$2" >/dev/null
}
certificado 01 assinatura 10 digitalSignature,nonRepudiation rsa:2048
certificado 02 vencido -1 digitalSignature EC:prime256v1
certificado 03 cifragem 10 keyEncipherment EC:prime256v1
certificado 04 sochave 10 digitalSignature,nonRepudiation rsa:2048 so-chave
cat sochave.crt ca.crt > sochave.pem
printf '%s\n' "$PIN" > pin.txt
printf '999999\n' > errado.txt
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout a1.key \
  -subj "/C=BR/O=ICP-Brasil/CN=JOAO DA SILVA:12345678909" -out a1.csr 2>/dev/null
openssl x509 -req -in a1.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 10 -out a1.crt \
  2>/dev/null
openssl pkcs12 -export -inkey a1.key -in a1.crt -out pfx/a1.pfx -passout pass:segredo
)";

class Token : public kteste::TesteE2E {
 protected:
  Token() : TesteE2E("klivro-e2e-token") {}
  void SetUp() override {
    if (!fs::exists(kModuloSoftHsm)) GTEST_SKIP() << "SoftHSM2 não instalado (scripts/deps.sh)";
    ASSERT_NO_FATAL_FAILURE(TesteE2E::SetUp());
    Diretorio = Pasta;
    ::setenv("PIN", kPin, 1);
    ::setenv("MODULO", kModuloSoftHsm, 1);
    auto r = RodarProcesso("/bin/sh", {"-c", kScript}, Pasta);
    ::unsetenv("PIN");
    ASSERT_EQ(r.Codigo, 0) << "token de teste não criado: " << r.Erros;
    // The tool and p11-kit's proxy find the token through SoftHSM2's own configuration.
    ::setenv("SOFTHSM2_CONF", (Pasta + "/softhsm2.conf").c_str(), 1);
    Banco = NovoArquivoDemo();
    ASSERT_FALSE(HasFailure());
  }
  void TearDown() override {
    ::unsetenv("SOFTHSM2_CONF");
    ::unsetenv("LIVRO_PIN_TOKEN");
    TesteE2E::TearDown();
  }
  std::vector<std::string> Imprimir(const std::string& saida, std::vector<std::string> extra) {
    std::vector<std::string> a = {"imprimir",   "--db",    Banco,      "--empresa",  "1",
                                  "--estab",    "1",       "--inicio", "01/01/2026", "--fim",
                                  "31/03/2026", "--saida", saida};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  static ResultadoProcesso Ferramenta(const std::vector<std::string>& args) {
    return RodarProcesso("/usr/bin/env", args, "/");
  }
  int64_t Registrados() const {
    return ContarNoArquivo(Banco, "select count(*) from LIVROIMPRESSO");
  }
  std::string Banco;
};

// The definitive book signed on the token through p11-kit's proxy (no module named): pdfsig and
// conferir accept it; the key was made on the token and is marked never extractable; the reprint
// signs with the module named and the PIN from the environment.
TEST_F(Token, AssinaNoTokenEAChaveNaoSaiDele) {
  const std::string pdf = Pasta + "/livro.pdf";
  const int64_t antes = Registrados();
  auto r = Rodar(Imprimir(
      pdf, {"--termos", "--atualizar-controle", "--sim", "--assinar",
            std::string(kToken) + ";object=assinatura", "--pin-arquivo", Pasta + "/pin.txt"}));
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  EXPECT_TRUE(Contem(r.Saida,
                     "Assinado digitalmente por COMERCIAL FLUMINENSE DE UTILIDADES LTDA "
                     "(CNPJ 11.222.333/0001-81)"))
      << r.Saida;
  EXPECT_EQ(Registrados(), antes + 1);
  const std::string sig = Ferramenta({"pdfsig", pdf}).Saida;
  EXPECT_TRUE(Contem(sig, "Signature is Valid.")) << sig;
  EXPECT_TRUE(Contem(sig, "Total document signed")) << sig;
  auto c = Rodar({"conferir", pdf, "--db", Banco});
  EXPECT_EQ(c.Codigo, kSaidaSucesso) << c.Saida;
  EXPECT_TRUE(Contem(c.Saida,
                     "Assinatura: válida, de COMERCIAL FLUMINENSE DE UTILIDADES LTDA "
                     "(CNPJ 11.222.333/0001-81)"))
      << c.Saida;

  auto objetos = Ferramenta({"pkcs11-tool", "--module", kModuloSoftHsm, "--login", "--pin", kPin,
                             "--list-objects", "--type", "privkey", "--id", "01"});
  EXPECT_TRUE(Contem(objetos.Saida, "never extractable")) << objetos.Saida << objetos.Erros;

  ::setenv("LIVRO_PIN_TOKEN", kPin, 1);
  const std::string reimpresso = Pasta + "/reimpresso.pdf";
  r = Rodar({"reimprimir", "--db", Banco, "--empresa", "1", "--estab", "1", "--livro", "1",
             "--saida", reimpresso, "--assinar", std::string(kToken) + ";id=%01", "--modulo-pkcs11",
             kModuloSoftHsm});
  ::unsetenv("LIVRO_PIN_TOKEN");
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  EXPECT_TRUE(Contem(Ferramenta({"pdfsig", reimpresso}).Saida, "Signature is Valid."));
  EXPECT_FALSE(Contem(r.Saida + r.Erros, kPin));
}

// Typed at the terminal, the PIN is asked once and not echoed.
TEST_F(Token, PinPerguntadoNoTerminalSemEco) {
  const std::string pdf = Pasta + "/terminal.pdf";
  auto t = RodarNoTerminal(I().Executavel,
                           Imprimir(pdf, {"--assinar", std::string(kToken) + ";object=assinatura",
                                          "--modulo-pkcs11", kModuloSoftHsm}),
                           Pasta, "PIN do token Token A3", kPin);
  EXPECT_EQ(t.Codigo, kSaidaSucesso) << t.Saida;
  EXPECT_FALSE(Contem(t.Saida, kPin)) << t.Saida;
  EXPECT_TRUE(Contem(Ferramenta({"pdfsig", pdf}).Saida, "Signature is Valid."));
}

// certificados lists each certificate of the token (holder, CNPJ from its otherName, validity,
// the URI to sign with) and the folder's A1 file, whose holder needs its password.
TEST_F(Token, CertificadosListaOTokenEAPasta) {
  auto r = Rodar({"certificados", "--modulo-pkcs11", kModuloSoftHsm, "--pasta", Pasta + "/pfx"});
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  for (const char* t :
       {"token Token A3", "COMERCIAL FLUMINENSE DE UTILIDADES LTDA (CNPJ 11.222.333/0001-81)",
        "--assinar \"pkcs11:token=Token%20A3;object=assinatura;id=%01\"",
        "--assinar \"pkcs11:token=Token%20A3;object=vencido;id=%02\"",
        "o uso da chave não permite assinatura", "a1.pfx", "protegido por senha"})
    EXPECT_TRUE(Contem(r.Saida, t)) << t << "\n" << r.Saida;
  std::ofstream(Pasta + "/senha.txt") << "segredo\n";
  r = Rodar({"certificados", "--modulo-pkcs11", kModuloSoftHsm, "--pasta", Pasta + "/pfx",
             "--senha-arquivo", Pasta + "/senha.txt"});
  EXPECT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  EXPECT_FALSE(Contem(r.Saida, "protegido por senha")) << r.Saida;
  EXPECT_TRUE(Contem(r.Saida, "JOAO DA SILVA (CPF 123.456.789-09)")) << r.Saida;
  r = Rodar({"certificados", "--modulo-pkcs11", Pasta + "/nenhum.so"});
  EXPECT_EQ(r.Codigo, kSaidaErro);
  EXPECT_TRUE(Contem(r.Erros, "módulo PKCS#11 não encontrado: " + Pasta + "/nenhum.so")) << r.Erros;
}

// Every token, PIN or certificate that cannot sign is refused: its message and code, no file of
// any name, nothing recorded, and the PIN in no message.
TEST_F(Token, RecusasSemArquivoNemControle) {
  const std::string pin = "--pin-arquivo", arquivo = Pasta + "/pin.txt";
  struct Caso {
    std::vector<std::string> Extra;
    int Codigo;
    std::string Mensagem;
  };
  const Caso kCasos[] = {
      {{"--assinar", std::string(kToken) + ";object=assinatura", pin, Pasta + "/errado.txt"},
       kSaidaErro,
       "PIN incorreto para o token Token A3"},
      {{"--assinar", std::string(kToken) + ";object=vencido", pin, arquivo},
       kSaidaErro,
       "o certificado de COMERCIAL FLUMINENSE DE UTILIDADES LTDA (token Token A3) venceu em"},
      {{"--assinar", std::string(kToken) + ";object=cifragem", pin, arquivo},
       kSaidaErro,
       "(token Token A3) não permite assinatura digital"},
      {{"--assinar", "pkcs11:token=Outro", pin, arquivo},
       kSaidaErro,
       "nenhum token conectado corresponde a pkcs11:token=Outro (tokens presentes: Token A3"},
      {{"--assinar", kToken, pin, arquivo},
       kSaidaUso,
       "o token Token A3 tem mais de um certificado; indique qual com object= ou id= na URI"},
      {{"--assinar", std::string(kToken) + ";object=assinatura?pin-value=" + kPin},
       kSaidaUso,
       "o PIN não é aceito na URI PKCS#11"},
      {{"--assinar", std::string(kToken) + ";object=assinatura", "--pin", kPin},
       kSaidaUso,
       "o PIN do token não é aceito na linha de comando"},
      {{"--assinar", std::string(kToken) + ";objeto=assinatura", pin, arquivo},
       kSaidaUso,
       "atributo desconhecido na URI PKCS#11: objeto"},
      {{"--assinar", std::string(kToken) + ";object=assinatura", "--senha-arquivo", arquivo},
       kSaidaUso,
       "para o PIN do token use --pin-arquivo"},
      {{"--assinar", Pasta + "/pfx/a1.pfx", pin, arquivo},
       kSaidaUso,
       "--pin-arquivo só vale com --assinar pkcs11:"},
      {{"--assinar", std::string(kToken) + ";object=assinatura", "--modulo-pkcs11",
        Pasta + "/nenhum.so", pin, arquivo},
       kSaidaErro,
       "módulo PKCS#11 não encontrado"},
      {{"--assinar", std::string(kToken) + ";object=sochave", pin, arquivo},
       kSaidaErro,
       "o token Token A3 não tem certificado que corresponda a pkcs11:token=Token%20A3;"
       "object=sochave (veja 'livro-apuracao certificados'; se o token guarda só a chave, "
       "informe o arquivo do certificado com --certificado-token)"},
      {{"--assinar", std::string(kToken) + ";object=sochave", "--certificado-token",
        Pasta + "/assinatura.crt", pin, arquivo},
       kSaidaErro,
       "a chave privada do token Token A3 não corresponde ao certificado de COMERCIAL "
       "FLUMINENSE DE UTILIDADES LTDA (" +
           Pasta + "/assinatura.crt)"},
      {{"--assinar", kToken, "--certificado-token", Pasta + "/nenhum.pem", pin, arquivo},
       kSaidaErro,
       "não é possível ler o certificado " + Pasta + "/nenhum.pem"},
      {{"--assinar", kToken, "--certificado-token", arquivo, pin, arquivo},
       kSaidaErro,
       "o arquivo " + arquivo + " não traz um certificado X.509"},
      {{"--assinar", Pasta + "/pfx/a1.pfx", "--certificado-token", Pasta + "/sochave.pem"},
       kSaidaUso,
       "--certificado-token só vale com --assinar pkcs11:"},
      {{"--assinar", std::string(kToken) + ";object=assinatura"},
       kSaidaUso,
       "informe o PIN do token com --pin-arquivo ARQUIVO ou na variável de ambiente "
       "LIVRO_PIN_TOKEN"},
  };
  const int64_t antes = Registrados();
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Mensagem);
    fs::create_directories(Pasta + "/saida");
    std::vector<std::string> extra = {"--atualizar-controle", "--sim", "--modulo-pkcs11",
                                      kModuloSoftHsm};
    // A case that names its own module names it last, and that one counts.
    extra.insert(extra.end(), c.Extra.begin(), c.Extra.end());
    if (std::find(c.Extra.begin(), c.Extra.end(), "--modulo-pkcs11") != c.Extra.end() ||
        std::find(c.Extra.begin(), c.Extra.end(), Pasta + "/pfx/a1.pfx") != c.Extra.end())
      extra.erase(extra.begin() + 2, extra.begin() + 4);
    auto r = Rodar(Imprimir(Pasta + "/saida/livro.pdf", extra));
    EXPECT_EQ(r.Codigo, c.Codigo) << r.Erros;
    EXPECT_TRUE(Contem(r.Erros, c.Mensagem)) << r.Erros;
    EXPECT_FALSE(Contem(r.Erros + r.Saida, kPin)) << "o PIN não aparece em mensagem";
    EXPECT_TRUE(ListarPasta(Pasta + "/saida").empty());
    EXPECT_EQ(Registrados(), antes);
  }
}

// A token that holds only the key: the certificate from a file, PEM with its chain or DER, and
// the key found by the URI's label or, the URI naming none, by the certificate's public half.
TEST_F(Token, CertificadoEmArquivoParaTokenSoComAChave) {
  struct Caso {
    std::string Uri, Arquivo;
  };
  const Caso kCasos[] = {
      {std::string(kToken) + ";object=sochave", "sochave.pem"},
      {kToken, "sochave.der"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Arquivo);
    const std::string pdf = Pasta + "/" + c.Arquivo + ".pdf";
    auto r = Rodar(Imprimir(
        pdf, {"--termos", "--assinar", c.Uri, "--certificado-token", Pasta + "/" + c.Arquivo,
              "--modulo-pkcs11", kModuloSoftHsm, "--pin-arquivo", Pasta + "/pin.txt"}));
    ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
    EXPECT_TRUE(Contem(r.Saida, "Assinado digitalmente por COMERCIAL FLUMINENSE DE UTILIDADES"))
        << r.Saida;
    const std::string sig = Ferramenta({"pdfsig", pdf}).Saida;
    EXPECT_TRUE(Contem(sig, "Signature is Valid.")) << sig;
    // Not recorded (no --atualizar-controle): conferir judges the signature alone.
    auto v = Rodar({"conferir", pdf, "--db", Banco});
    EXPECT_TRUE(Contem(v.Saida, "Assinatura: válida, de COMERCIAL FLUMINENSE DE UTILIDADES LTDA"))
        << v.Saida << v.Erros;
    EXPECT_TRUE(kteste::PdfConferido(pdf));
  }
}

// The token taken away between the login and the signature (the print stopped at its first
// write of the book, the token's files removed, the print let go on): a clear message, no file
// and nothing recorded.
TEST_F(Token, TokenRemovidoAntesDaAssinatura) {
  fs::create_directories(Pasta + "/saida");
  const std::string pdf = Pasta + "/saida/livro.pdf";
  std::vector<std::string> args =
      Imprimir(pdf, {"--atualizar-controle", "--sim", "--assinar",
                     std::string(kToken) + ";object=assinatura", "--modulo-pkcs11", kModuloSoftHsm,
                     "--pin-arquivo", Pasta + "/pin.txt"});
  args.insert(args.begin(), I().Executavel);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string erros = Pasta + "/erros.txt";
  const int64_t antes = Registrados();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("KLIVRO_FALHA", "write:.klivro-saida-:parar", 1);
    ::setenv("LD_PRELOAD", KLIVRO_FALHAS_LIB, 1);
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv(
        "ASAN_OPTIONS",
        (std::string(asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0").c_str(),
        1);
    int nulo = ::open("/dev/null", O_RDWR);
    int e = ::open(erros.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(nulo, 0);
    ::dup2(nulo, 1);
    ::dup2(e, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(st)) << "a impressão terminou antes de escrever o livro";
  fs::remove_all(Pasta + "/tokens");
  ::kill(pid, SIGCONT);
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  std::ifstream f(erros);
  const std::string texto((std::istreambuf_iterator<char>(f)), {});
  ASSERT_TRUE(WIFEXITED(st)) << texto;
  EXPECT_EQ(WEXITSTATUS(st), kSaidaErro) << texto;
  EXPECT_TRUE(Contem(texto,
                     "o token Token A3 foi removido ou desconectado antes de assinar; "
                     "conecte-o e imprima de novo"))
      << texto;
  EXPECT_TRUE(ListarPasta(Pasta + "/saida").empty());
  EXPECT_EQ(Registrados(), antes);
}

// A batch of two companies signed with the one token certificate: the PIN read once from its
// file and handed to each book's worker (which has neither the file nor the variable), each book
// valid for pdfsig and conferir, and the PIN in none of the batch's files. A wrong PIN stops the
// batch before any book starts.
TEST_F(Token, LoteAssinadoNoTokenComUmPin) {
  const std::string db = Pasta + "/empresas.db";
  auto g = RodarProcesso(KLIVRO_GERAR_BASE,
                         {"--db", db, "--empresas", "2", "--estabelecimentos", "1", "--meses", "2",
                          "--lancamentos", "40"},
                         Pasta);
  ASSERT_EQ(g.Codigo, 0) << g.Erros;
  auto lote = [&](const std::string& pasta, std::vector<std::string> extra) {
    std::vector<std::string> a = {"lote",
                                  "--db",
                                  db,
                                  "--inicio",
                                  "01/01/2025",
                                  "--fim",
                                  "28/02/2025",
                                  "--pasta",
                                  pasta,
                                  "--empresas",
                                  "1-2",
                                  "--assinar",
                                  std::string(kToken) + ";object=assinatura",
                                  "--modulo-pkcs11",
                                  kModuloSoftHsm,
                                  "--exigir-assinatura",
                                  "--paralelo",
                                  "2"};
    a.insert(a.end(), extra.begin(), extra.end());
    return Rodar(a);
  };
  auto registrados = [&] { return ContarNoArquivo(db, "select count(*) from LIVROIMPRESSO"); };

  auto errado = lote(Pasta + "/errado",
                     {"--atualizar-controle", "--sim", "--pin-arquivo", Pasta + "/errado.txt"});
  EXPECT_EQ(errado.Codigo, kSaidaErro) << errado.Erros;
  EXPECT_TRUE(Contem(errado.Erros, "PIN incorreto para o token Token A3")) << errado.Erros;
  EXPECT_EQ(registrados(), 0);
  std::vector<std::string> pdfs;
  if (fs::exists(Pasta + "/errado"))
    for (const auto& e : fs::recursive_directory_iterator(Pasta + "/errado"))
      if (e.path().extension() == ".pdf") pdfs.push_back(e.path().string());
  EXPECT_TRUE(pdfs.empty());

  auto r =
      lote(Pasta + "/mes", {"--atualizar-controle", "--sim", "--pin-arquivo", Pasta + "/pin.txt"});
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros << r.Saida;
  EXPECT_EQ(registrados(), 2);
  for (const auto& e : fs::recursive_directory_iterator(Pasta + "/mes")) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    const std::string conteudo((std::istreambuf_iterator<char>(f)), {});
    EXPECT_FALSE(Contem(conteudo, kPin)) << "o PIN está em " << e.path();
    if (e.path().extension() != ".pdf") continue;
    pdfs.push_back(e.path().string());
    const std::string sig = Ferramenta({"pdfsig", e.path().string()}).Saida;
    EXPECT_TRUE(Contem(sig, "Signature is Valid.")) << e.path() << sig;
    auto c = Rodar({"conferir", e.path().string(), "--db", db});
    EXPECT_EQ(c.Codigo, kSaidaSucesso) << e.path() << c.Saida << c.Erros;
  }
  EXPECT_EQ(pdfs.size(), 2u);

  auto assinados = [&](const std::string& pasta) {
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(pasta))
      if (e.path().extension() == ".pdf")
        n += Contem(Ferramenta({"pdfsig", e.path().string()}).Saida, "Signature is Valid.");
    return n;
  };
  // The PIN typed once on the terminal for the whole batch, not echoed.
  std::vector<std::string> args = {"lote",
                                   "--db",
                                   db,
                                   "--inicio",
                                   "01/01/2025",
                                   "--fim",
                                   "28/02/2025",
                                   "--pasta",
                                   Pasta + "/terminal",
                                   "--empresas",
                                   "1-2",
                                   "--assinar",
                                   std::string(kToken) + ";object=assinatura",
                                   "--modulo-pkcs11",
                                   kModuloSoftHsm};
  auto t = RodarNoTerminal(I().Executavel, args, Pasta, "PIN do token Token A3", kPin);
  EXPECT_EQ(t.Codigo, kSaidaSucesso) << t.Saida;
  EXPECT_FALSE(Contem(t.Saida, kPin)) << t.Saida;
  const size_t pergunta = t.Saida.find("PIN do token Token A3");
  EXPECT_EQ(t.Saida.find("PIN do token Token A3", pergunta + 1), std::string::npos) << t.Saida;
  EXPECT_EQ(assinados(Pasta + "/terminal"), 2);

  // The PIN from the environment, read once by the batch: the workers get it by the pipe too.
  ::setenv("LIVRO_PIN_TOKEN", kPin, 1);
  auto v = lote(Pasta + "/variavel", {});
  ASSERT_EQ(v.Codigo, kSaidaSucesso) << v.Erros << v.Saida;
  EXPECT_EQ(assinados(Pasta + "/variavel"), 2);
}

}  // namespace
