/*
 * Relays PostgreSQL connections from a loopback TCP port to a Unix socket and can drop one at its
 * COMMIT. One thread accepts clients and starts a thread for each; that thread passes server bytes
 * on untouched but splits the client's bytes into protocol messages, so it can spot the trigger
 * and then the COMMIT. The arming state is shared by these threads, and one connection claims it,
 * so a cut happens once per arming. A pipe polled by every thread ends them when the proxy is
 * destroyed.
 */
#include "proxy_corte.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// Untyped requests a client may send before its startup message (TLS, GSS encryption).
constexpr uint32_t kPedidoSsl = 80877103, kPedidoGss = 80877104;

std::string Minusculas(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A socket may take fewer bytes than asked, so the rest is written until none is left; false means
// the peer can no longer be written to.
bool EscreverTudo(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Copies the bytes because a message field may be unaligned; the caller must have checked that
// four bytes exist at `pos`.
uint32_t Inteiro32(const std::string& s, size_t pos) {
  uint32_t v = 0;
  std::memcpy(&v, s.data() + pos, 4);
  return ntohl(v);
}

// Reads the server's replies until its answer to COMMIT has come (or a while has passed).
void EsperarConfirmacao(int servidor) {
  std::string lido;
  // At most 40 waits of 100 ms, about 4 seconds of silence. Replies are accumulated so that a
  // COMMIT tag split between two reads is still found.
  for (int i = 0; i < 40 && lido.find("COMMIT") == std::string::npos; ++i) {
    pollfd p{servidor, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(servidor, buf, sizeof buf);
    if (n <= 0) return;
    lido.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

ProxyCorte::ProxyCorte(std::string soquete) : FSoquete(std::move(soquete)) {
  if (::pipe2(FParar, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  FEscuta = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t t = sizeof a;
  if (FEscuta < 0 || ::bind(FEscuta, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(FEscuta, 16) != 0 || ::getsockname(FEscuta, reinterpret_cast<sockaddr*>(&a), &t))
    throw std::runtime_error("proxy: não foi possível escutar");
  // The bind left the port at 0, so the kernel chose one, and getsockname read it back into `a`.
  FPorta = ntohs(a.sin_port);
  FEscutador = std::thread([this] { Escutar(); });
}

ProxyCorte::~ProxyCorte() {
  // The byte is never read from the pipe, so it stays visible to the poll of every thread, not
  // just the first to wake.
  char c = 0;
  (void)!::write(FParar[1], &c, 1);
  // The listener goes first: it alone appends to FLigacoes, so the vector no longer changes while
  // its threads are joined.
  FEscutador.join();
  for (auto& t : FLigacoes) t.join();
  ::close(FEscuta);
  ::close(FParar[0]);
  ::close(FParar[1]);
}

std::string ProxyCorte::Conexao() const {
  return "host=127.0.0.1 port=" + std::to_string(FPorta) + " sslmode=disable gssencmode=disable";
}

void ProxyCorte::CortarNoCommit(const std::string& gatilho, bool encaminhar) {
  std::lock_guard<std::mutex> l(FMutex);
  FGatilho = Minusculas(gatilho);
  FEncaminhar = encaminhar;
  FArmado = true;
}

void ProxyCorte::Escutar() {
  for (;;) {
    pollfd p[2] = {{FEscuta, POLLIN, 0}, {FParar[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno == EINTR) continue;
    if (p[1].revents) return;
    int c = ::accept4(FEscuta, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    if (FRecusando) {
      ::close(c);
      continue;
    }
    FLigacoes.emplace_back([this, c] { Encaminhar(c); });
  }
}

void ProxyCorte::Encaminhar(int cliente) {
  int servidor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, FSoquete.c_str(), sizeof a.sun_path - 1);
  if (servidor < 0 || ::connect(servidor, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(cliente);
    if (servidor >= 0) ::close(servidor);
    return;
  }
  std::string pendente;  // the client's bytes not yet whole messages
  bool inicio = true;    // untyped messages (requests, startup) come first
  bool armada = false;   // this connection sent the trigger
  for (;;) {
    pollfd p[3] = {{cliente, POLLIN, 0}, {servidor, POLLIN, 0}, {FParar[0], POLLIN, 0}};
    if (::poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[2].revents) break;
    char buf[65536];
    if (p[1].revents) {
      ssize_t n = ::read(servidor, buf, sizeof buf);
      if (n <= 0 || !EscreverTudo(cliente, buf, static_cast<size_t>(n))) break;
    }
    if (!p[0].revents) continue;
    ssize_t n = ::read(cliente, buf, sizeof buf);
    if (n <= 0) break;
    pendente.append(buf, static_cast<size_t>(n));
    bool cortar = false;
    for (;;) {
      const size_t cabecalho = inicio ? 0 : 1;
      if (pendente.size() < cabecalho + 4) break;
      // The length counts itself but not the type byte. A simple query "COMMIT" has length 4 + 7
      // (with its final zero) = 11, so total is 12.
      const size_t total = cabecalho + Inteiro32(pendente, cabecalho);
      if (pendente.size() < total) break;
      std::string msg = pendente.substr(0, total);
      pendente.erase(0, total);
      if (inicio) {
        uint32_t codigo = msg.size() >= 8 ? Inteiro32(msg, 4) : 0;
        // After a TLS or GSS request the client still sends an untyped startup message; any other
        // code is taken as that startup, and typed messages follow.
        inicio = codigo == kPedidoSsl || codigo == kPedidoGss;
      } else {
        std::string texto = Minusculas(msg.substr(5));
        bool esperado = true;
        {
          std::lock_guard<std::mutex> l(FMutex);
          // The exchange clears FArmado as it claims it, so of several connections sending the
          // trigger only one is cut.
          if (!armada && FArmado && texto.find(FGatilho) != std::string::npos &&
              FArmado.compare_exchange_strong(esperado, false))
            armada = true;
        }
        if (armada && msg[0] == 'Q' && texto.rfind("commit", 0) == 0) {
          if (FEncaminhar) {
            EscreverTudo(servidor, msg.data(), msg.size());
            // The cut waits for the server's answer, which is consumed here and so never reaches
            // the client.
            EsperarConfirmacao(servidor);
          }
          // Set before the cut is counted and the client closed, so a client that reconnects on
          // losing its connection is already refused.
          if (FRecusarDepois) FRecusando = true;
          ++FCortes;
          cortar = true;
          break;
        }
      }
      if (!EscreverTudo(servidor, msg.data(), msg.size())) {
        cortar = true;
        break;
      }
    }
    if (cortar) break;
  }
  ::close(cliente);
  ::close(servidor);
}
