// The browser form's server under hostile clients: slow ones that drip their headers, an upload
// larger than the limit, a huge one within it (streamed to disk, never held in memory), and a
// second server on the same port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base_e2e.h"

namespace {

using Relogio = std::chrono::steady_clock;

// A running `livro-apuracao servir`, stopped (SIGTERM, then SIGKILL) at the end.
class ServidorEmExecucao {
 public:
  ServidorEmExecucao(const std::string& programa, const std::vector<std::string>& args,
                     const std::string& pasta) {
    int tubo[2];
    if (::pipe(tubo) != 0) return;
    std::vector<std::string> todos = {programa};
    todos.insert(todos.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : todos) argv.push_back(a.data());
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
    // The first line names the port and the access key.
    const auto limite = Relogio::now() + std::chrono::seconds(20);
    while (Relogio::now() < limite && FTexto.find('\n') == std::string::npos) {
      pollfd p{FSaida, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[512];
      ssize_t n = ::read(FSaida, buf, sizeof buf);
      if (n <= 0) break;
      FTexto.append(buf, static_cast<size_t>(n));
    }
    const auto p = FTexto.find("127.0.0.1:"), t = FTexto.find("token=");
    if (p != std::string::npos && t != std::string::npos) {
      Porta = std::atoi(FTexto.c_str() + p + 10);
      Token = FTexto.substr(t + 6, FTexto.find('\n', t) - t - 6);
    }
  }
  ~ServidorEmExecucao() {
    if (FPid > 0 && !FTerminado) {
      ::kill(FPid, SIGTERM);
      int st;
      for (int i = 0; i < 50 && ::waitpid(FPid, &st, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, &st, 0);
    }
    if (FSaida >= 0) ::close(FSaida);
  }
  // Exit code if the process ends within `segundos`; -1 if it is still running.
  int Terminou(int segundos) {
    for (int i = 0; i <= segundos * 10; ++i) {
      int st = 0;
      if (::waitpid(FPid, &st, WNOHANG) == FPid) {
        FTerminado = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }
  // Everything it wrote so far.
  std::string Texto() {
    char buf[4096];
    pollfd p{FSaida, POLLIN, 0};
    while (::poll(&p, 1, 100) > 0) {
      ssize_t n = ::read(FSaida, buf, sizeof buf);
      if (n <= 0) break;
      FTexto.append(buf, static_cast<size_t>(n));
    }
    return FTexto;
  }
  // The peak resident memory of the server, in KiB.
  long PicoDeMemoria() const {
    std::ifstream f("/proc/" + std::to_string(FPid) + "/status");
    std::string linha;
    while (std::getline(f, linha))
      if (linha.rfind("VmHWM:", 0) == 0) return std::atol(linha.c_str() + 6);
    return -1;
  }

  int Porta = 0;
  std::string Token;

 private:
  pid_t FPid = -1;
  int FSaida = -1;
  bool FTerminado = false;
  std::string FTexto;
};

int Conectar(int porta) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

bool Enviar(int s, const std::string& dados) {
  size_t feito = 0;
  while (feito < dados.size()) {
    ssize_t n = ::send(s, dados.data() + feito, dados.size() - feito, MSG_NOSIGNAL);
    if (n <= 0) return false;
    feito += static_cast<size_t>(n);
  }
  return true;
}

// The reply to a request sent with "Connection: close": all the server wrote until it closed,
// or until `segundos` passed.
std::string Resposta(int s, int segundos) {
  std::string r;
  const auto limite = Relogio::now() + std::chrono::seconds(segundos);
  while (Relogio::now() < limite) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    r.append(buf, static_cast<size_t>(n));
  }
  return r;
}

class ServirLimites : public kteste::TesteE2E {
 protected:
  ServirLimites() : TesteE2E("klivro-e2e-servir") {}
  void SetUp() override {
    KLIVRO_SO_SQLITE();
    ASSERT_NO_FATAL_FAILURE(TesteE2E::SetUp());
    Diretorio = Pasta;
    Banco = NovoArquivoDemo();
    ASSERT_FALSE(HasFailure());
  }
  std::unique_ptr<ServidorEmExecucao> Servir(std::vector<std::string> extra = {}) const {
    std::vector<std::string> a = {"servir", "--db", Banco, "--porta", "0"};
    a.insert(a.end(), extra.begin(), extra.end());
    auto s = std::make_unique<ServidorEmExecucao>(I().Executavel, a, Pasta);
    EXPECT_GT(s->Porta, 0) << s->Texto();
    return s;
  }
  static std::string Cabecalhos(const ServidorEmExecucao& s) {
    return "Host: 127.0.0.1:" + std::to_string(s.Porta) + "\r\nX-Livro-Token: " + s.Token + "\r\n";
  }
  // A multipart upload of one EFD file of `tamanho` bytes, streamed in blocks.
  static std::string Enviar(const ServidorEmExecucao& s, size_t tamanho) {
    int c = Conectar(s.Porta);
    if (c < 0) return {};
    const std::string fronteira = "----klivro";
    const std::string inicio = "--" + fronteira +
                               "\r\nContent-Disposition: form-data; name=\"arquivos\"; "
                               "filename=\"grande.txt\"\r\nContent-Type: text/plain\r\n\r\n";
    const std::string fim = "\r\n--" + fronteira + "--\r\n";
    ::Enviar(c, "POST /api/importacoes HTTP/1.1\r\n" + Cabecalhos(s) + "Connection: close\r\n" +
                    "Content-Type: multipart/form-data; boundary=" + fronteira +
                    "\r\nContent-Length: " + std::to_string(inicio.size() + tamanho + fim.size()) +
                    "\r\n\r\n" + inicio);
    const std::string bloco(1 << 20, 'x');
    for (size_t feito = 0; feito < tamanho;) {
      const size_t n = std::min(bloco.size(), tamanho - feito);
      if (!::Enviar(c, bloco.substr(0, n))) break;
      feito += n;
    }
    ::Enviar(c, fim);
    std::string r = Resposta(c, 30);
    ::close(c);
    return r;
  }
  std::string Banco;
};

// Clients that send one byte of their headers every 4 seconds neither stall the others nor keep
// their connections.
TEST_F(ServirLimites, ClientesLentosNaoParamOServidor) {
  auto srv = Servir();
  ASSERT_GT(srv->Porta, 0);
  std::vector<int> lentos;
  for (int i = 0; i < 40; ++i) {
    int c = Conectar(srv->Porta);
    ASSERT_GE(c, 0);
    ::Enviar(c, "G");
    lentos.push_back(c);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  int c = Conectar(srv->Porta);
  ASSERT_GE(c, 0);
  const auto antes = Relogio::now();
  ::Enviar(c, "GET /api/envio HTTP/1.1\r\n" + Cabecalhos(*srv) + "Connection: close\r\n\r\n");
  const std::string r = Resposta(c, 4);
  ::close(c);
  EXPECT_NE(r.find("200 OK"), std::string::npos) << "sem resposta em 4 s: " << r;
  EXPECT_LT(Relogio::now() - antes, std::chrono::seconds(3));
  // The drip goes on; the server has closed them by the next bytes.
  for (int rodada = 0; rodada < 2; ++rodada) {
    std::this_thread::sleep_for(std::chrono::seconds(4));
    for (int l : lentos) ::Enviar(l, "E");
  }
  int abertas = 0;
  for (int l : lentos) {
    char b;
    ssize_t n = ::recv(l, &b, 1, MSG_DONTWAIT);
    abertas += n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    ::close(l);
  }
  EXPECT_EQ(abertas, 0) << "conexões lentas ainda abertas";
}

// A client that keeps sending its header one byte a second (never silent long enough for the
// read timeout) loses its connection once the whole header's deadline passes.
TEST_F(ServirLimites, CabecalhoGotejadoFechadoNoPrazo) {
  auto srv = Servir();
  ASSERT_GT(srv->Porta, 0);
  std::vector<int> lentos;
  for (int i = 0; i < 3; ++i) {
    const int c = Conectar(srv->Porta);
    ASSERT_GE(c, 0);
    lentos.push_back(c);
  }
  const auto inicio = Relogio::now();
  const std::string cabecalho = "GET /api/envio HTTP/1.1\r\nX-Gota: " + std::string(40, 'a');
  std::vector<bool> fechada(lentos.size(), false);
  size_t fechadas = 0;
  // At most 20 s: the deadline is 8 s, looked at every 2 s.
  for (size_t byte = 0; byte < cabecalho.size() && fechadas < lentos.size() &&
                        Relogio::now() - inicio < std::chrono::seconds(20);
       ++byte) {
    for (size_t i = 0; i < lentos.size(); ++i) {
      if (fechada[i]) continue;
      char b;
      const ssize_t n = ::recv(lentos[i], &b, 1, MSG_DONTWAIT);
      const bool aberta = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      if (aberta && ::send(lentos[i], &cabecalho[byte], 1, MSG_NOSIGNAL) == 1) continue;
      fechada[i] = true;
      ++fechadas;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  const auto decorrido = Relogio::now() - inicio;
  for (int l : lentos) ::close(l);
  EXPECT_EQ(fechadas, lentos.size()) << "conexões gotejando ainda abertas";
  EXPECT_LT(decorrido, std::chrono::seconds(14));
  EXPECT_GE(decorrido, std::chrono::seconds(7));
}

// An upload past --limite-envio is refused with the limit named; one within it is written to
// disk as it arrives, the server's memory far below the file's size.
TEST_F(ServirLimites, EnvioAlemDoLimiteRecusadoEGrandeNaoFicaNaMemoria) {
  {
    auto srv = Servir();
    ASSERT_GT(srv->Porta, 0);
    const long antes = srv->PicoDeMemoria();
    const std::string r = Enviar(*srv, size_t{256} << 20);
    EXPECT_NE(r.find("200 OK"), std::string::npos) << r.substr(0, 300);
    // Growth well under half the file (a sanitizer's quarantine keeps freed pieces a while).
    EXPECT_LT(srv->PicoDeMemoria() - antes, 128 * 1024) << "o envio ficou na memória do servidor";
  }
  auto srv = Servir({"--limite-envio", "1M"});
  ASSERT_GT(srv->Porta, 0);
  const std::string r = Enviar(*srv, 3 << 20);
  EXPECT_NE(r.find("413"), std::string::npos) << r.substr(0, 300);
  EXPECT_NE(r.find("passa do limite de 1 MiB por arquivo"), std::string::npos) << r.substr(0, 600);
}

// A second server on a port in use is refused at start, saying why; the first one goes on.
TEST_F(ServirLimites, SegundoServidorNaMesmaPortaRecusado) {
  auto primeiro = Servir();
  ASSERT_GT(primeiro->Porta, 0);
  ServidorEmExecucao segundo(
      I().Executavel, {"servir", "--db", Banco, "--porta", std::to_string(primeiro->Porta)}, Pasta);
  EXPECT_EQ(segundo.Terminou(5), kSaidaErro) << segundo.Texto();
  EXPECT_NE(segundo.Texto().find("a porta " + std::to_string(primeiro->Porta) +
                                 " de 127.0.0.1 está ocupada"),
            std::string::npos)
      << segundo.Texto();
  EXPECT_EQ(primeiro->Terminou(0), -1);
}

}  // namespace
