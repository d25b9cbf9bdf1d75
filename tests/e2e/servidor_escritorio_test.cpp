// The form's server for an office's network: on an address other than this machine's it listens
// only over TLS (a certificate of a CA the test makes), prints the address to open, serves the
// login page to whoever has no session, and limits wrong access keys per client address.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base_e2e.h"

namespace {

using Relogio = std::chrono::steady_clock;

// `livro-apuracao servir` running until the end of the test (SIGTERM, then SIGKILL); Texto holds
// what it printed up to its "Ctrl-C" line.
class ServidorRodando {
 public:
  ServidorRodando(const std::string& programa, std::vector<std::string> args,
                  const std::string& pasta) {
    int tubo[2];
    if (::pipe(tubo) != 0) return;
    args.insert(args.begin(), programa);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    FPid = ::fork();
    if (FPid == 0) {
      if (::chdir(pasta.c_str()) != 0) ::_exit(127);
      ::dup2(tubo[1], 1);
      ::dup2(tubo[1], 2);
      ::close(tubo[0]);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(tubo[1]);
    FSaida = tubo[0];
    const auto limite = Relogio::now() + std::chrono::seconds(20);
    while (Relogio::now() < limite && Texto.find("Ctrl-C") == std::string::npos) {
      pollfd p{FSaida, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[512];
      ssize_t n = ::read(FSaida, buf, sizeof buf);
      if (n <= 0) break;
      Texto.append(buf, static_cast<size_t>(n));
    }
  }
  ~ServidorRodando() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    int st;
    for (int i = 0; i < 50 && ::waitpid(FPid, &st, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, &st, 0);
    ::close(FSaida);
  }
  // The number after `prefixo` in what it printed; 0 when absent.
  int NumeroApos(const std::string& prefixo) const {
    const auto p = Texto.find(prefixo);
    return p == std::string::npos ? 0 : std::atoi(Texto.c_str() + p + prefixo.size());
  }
  // The rest of the line after `prefixo`.
  std::string LinhaApos(const std::string& prefixo) const {
    const auto p = Texto.find(prefixo);
    if (p == std::string::npos) return {};
    const auto i = p + prefixo.size();
    return Texto.substr(i, Texto.find('\n', i) - i);
  }

  std::string Texto;

 private:
  pid_t FPid = -1;
  int FSaida = -1;
};

// A test CA and a server certificate for 127.0.0.2 signed by it, made with the openssl command;
// `outra.key` is a key of no certificate.
bool CriarCertificados(const std::string& pasta) {
  const std::string cmd =
      "(cd '" + pasta +
      "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
      "-subj '/CN=CA de teste do escritorio' "
      "&& openssl req -newkey rsa:2048 -nodes -keyout servidor.key -out servidor.csr "
      "-subj '/CN=127.0.0.2' && printf 'subjectAltName=IP:127.0.0.2\\n' > ext.cnf "
      "&& openssl x509 -req -in servidor.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
      "-out servidor.pem -days 1 -extfile ext.cnf "
      "&& openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out outra.key)";
  return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

class ServidorEscritorio : public kteste::TesteE2E {
 protected:
  ServidorEscritorio() : TesteE2E("klivro-e2e-escritorio") {}
  void SetUp() override {
    KLIVRO_SO_SQLITE();
    // A server that closes a connection the client still writes to (plain HTTP on the TLS
    // port) ends the write with an error, never the test process.
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_NO_FATAL_FAILURE(TesteE2E::SetUp());
    Diretorio = Pasta;
    Banco = NovoArquivoDemo();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(CriarCertificados(Pasta)) << "openssl não gerou os certificados de teste";
  }
  std::unique_ptr<ServidorRodando> ServirComTls() const {
    auto s = std::make_unique<ServidorRodando>(
        I().Executavel,
        std::vector<std::string>{"servir", "--db", Banco, "--porta", "0", "--endereco", "127.0.0.2",
                                 "--certificado", "servidor.pem", "--chave", "servidor.key"},
        Pasta);
    return s;
  }
  // A client that trusts only the test CA.
  std::unique_ptr<httplib::SSLClient> Cliente(int porta) const {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.2", porta);
    c->set_ca_cert_path((Pasta + "/ca.pem").c_str());
    c->enable_server_certificate_verification(true);
    c->set_connection_timeout(5);
    return c;
  }
  static httplib::Result Entrar(httplib::SSLClient& c, int porta, const std::string& chave) {
    const std::string origem = "https://127.0.0.2:" + std::to_string(porta);
    return c.Post("/api/entrar", {{"Origin", origem}}, "{\"chave\":\"" + chave + "\"}",
                  "application/json");
  }
  std::string Banco;
};

// Off this machine's own addresses, a server without a valid pair of certificate and key does
// not start, and says why.
TEST_F(ServidorEscritorio, SemCertificadoValidoNaoAtende) {
  struct Caso {
    std::vector<std::string> Opcoes;
    const char* Motivo;
  };
  const Caso kCasos[] = {
      {{"--endereco", "127.0.0.2"},
       "o endereço 127.0.0.2 não é só desta máquina (127.0.0.1 ou ::1), e a chave de acesso e "
       "os livros não passam pela rede sem criptografia: informe --certificado e --chave"},
      {{"--endereco", "127.0.0.2", "--certificado", "servidor.pem"}, "--certificado sem --chave"},
      {{"--endereco", "127.0.0.2", "--certificado", "servidor.pem", "--chave", "outra.key"},
       "certificado do servidor recusado: a chave outra.key não corresponde ao certificado "
       "servidor.pem"},
      {{"--endereco", "127.0.0.2", "--certificado", "servidor.key", "--chave", "servidor.key"},
       "o arquivo servidor.key não contém um certificado PEM"},
      {{"--endereco", "127.0.0.2", "--certificado", "nenhum.pem", "--chave", "servidor.key"},
       "não foi possível ler o certificado nenhum.pem"},
  };
  for (const Caso& c : kCasos) {
    std::vector<std::string> args = {"servir", "--db", Banco, "--porta", "0"};
    args.insert(args.end(), c.Opcoes.begin(), c.Opcoes.end());
    const ResultadoProcesso r = Rodar(args);
    EXPECT_EQ(r.Codigo, kSaidaUso) << c.Motivo;
    EXPECT_NE(r.Erros.find(c.Motivo), std::string::npos) << r.Erros;
    EXPECT_EQ(r.Saida.find("Formulário do livro em"), std::string::npos) << r.Saida;
  }
}

// Over TLS on 127.0.0.2 with --porta 0: the real port printed; the form closed without a
// session; the login page open; the right key gives a Secure, HttpOnly, SameSite=Strict
// cookie that opens the form, and logout ends it; plain HTTP gets nothing.
TEST_F(ServidorEscritorio, AtendeComTlsEEntraPelaPagina) {
  auto srv = ServirComTls();
  const int porta = srv->NumeroApos("https://127.0.0.2:");
  ASSERT_GT(porta, 0) << srv->Texto;
  EXPECT_NE(srv->Texto.find("https://127.0.0.2:" + std::to_string(porta) + "/\n"),
            std::string::npos)
      << srv->Texto;
  const std::string chave = srv->LinhaApos("Chave de acesso (pedida na página de entrada): ");
  ASSERT_EQ(chave.size(), 32U) << srv->Texto;
  EXPECT_EQ(srv->Texto.find("token="), std::string::npos) << "a chave não vai no endereço";

  auto c = Cliente(porta);
  auto raiz = c->Get("/");
  ASSERT_TRUE(raiz) << httplib::to_string(raiz.error());
  EXPECT_EQ(raiz->status, 303);
  EXPECT_EQ(raiz->get_header_value("Location"), "/entrar.html");
  auto entrada = c->Get("/entrar.html");
  ASSERT_TRUE(entrada);
  EXPECT_EQ(entrada->status, 200);
  EXPECT_NE(entrada->body.find("Chave de acesso"), std::string::npos);
  for (const char* fechado : {"/index.html", "/api/dados", "/livros.html"}) {
    auto r = c->Get(fechado);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << fechado;
  }

  auto r = Entrar(*c, porta, chave);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const std::string cookie = r->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie, "livro_token=" + chave + "; Path=/; HttpOnly; SameSite=Strict; Secure");
  const httplib::Headers comSessao = {{"Cookie", "livro_token=" + chave}};
  auto dados = c->Get("/api/dados", comSessao);
  ASSERT_TRUE(dados);
  EXPECT_EQ(dados->status, 200) << dados->body;
  // A page of another origin is refused even with the session.
  auto alheio =
      c->Post("/api/sair", {{"Cookie", "livro_token=" + chave}, {"Origin", "https://x.example"}},
              "{}", "application/json");
  ASSERT_TRUE(alheio);
  EXPECT_EQ(alheio->status, 403);
  auto sair = c->Post("/api/sair", comSessao, "{}", "application/json");
  ASSERT_TRUE(sair);
  EXPECT_EQ(sair->status, 200);
  EXPECT_NE(sair->get_header_value("Set-Cookie")
                .find("livro_token=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0; Secure"),
            std::string::npos)
      << sair->get_header_value("Set-Cookie");

  httplib::Client claro("127.0.0.2", porta);
  claro.set_connection_timeout(3);
  claro.set_read_timeout(3);
  auto semTls = claro.Get("/api/dados", comSessao);
  EXPECT_FALSE(semTls && semTls->status == 200) << "HTTP sem TLS atendido";
}

// Five wrong keys from one address in a minute, then the next attempt is refused before it is
// compared: even the right key waits.
TEST_F(ServidorEscritorio, CincoChavesErradasPorMinuto) {
  auto srv = ServirComTls();
  const int porta = srv->NumeroApos("https://127.0.0.2:");
  ASSERT_GT(porta, 0) << srv->Texto;
  const std::string chave = srv->LinhaApos("Chave de acesso (pedida na página de entrada): ");
  auto c = Cliente(porta);
  for (int i = 0; i < 5; ++i) {
    auto r = Entrar(*c, porta, "errada" + std::to_string(i));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << i;
    EXPECT_NE(r->body.find("Chave de acesso errada"), std::string::npos) << r->body;
  }
  auto r = Entrar(*c, porta, chave);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 429) << r->body;
  EXPECT_NE(r->body.find("Tentativas demais com a chave errada: espere"), std::string::npos)
      << r->body;
  EXPECT_FALSE(r->has_header("Set-Cookie"));
}

}  // namespace
