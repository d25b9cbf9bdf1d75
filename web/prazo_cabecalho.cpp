/*
 * Closes connections to one local port that take too long to deliver a request's header. A watcher
 * thread lists the process's sockets at intervals and matches them, by peer address and port, with
 * entries that the request handlers mark as busy or answered. An entry's clock runs only outside a
 * request and restarts while answer bytes are queued. The handlers and the watcher share the map
 * under one mutex. Without /proc nothing is listed, so no connection is shut down.
 */
#include "web/prazo_cabecalho.h"

#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/sockios.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace {

std::string Chave(const std::string& endereco, int porta) {
  return endereco + ' ' + std::to_string(porta);
}

// The peer of a connected socket on local port `porta`, as "address port"; empty for any other
// descriptor.
std::string PontaRemota(int fd, int porta) {
  // Works from the descriptor number alone, so files, pipes and sockets on other local ports give
  // an empty text, as does a listening socket, which has no peer.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
  sockaddr_storage local{}, remoto{};
  socklen_t n = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0) return {};
  int portaLocal = -1;
  if (local.ss_family == AF_INET)
    portaLocal = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  else if (local.ss_family == AF_INET6)
    portaLocal = ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
  if (portaLocal != porta) return {};
  n = sizeof remoto;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remoto), &n) != 0) return {};
  char host[NI_MAXHOST], serv[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&remoto), n, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return {};
  // Numeric host and port, so the key matches the one the handlers build from the library's
  // address and port.
  return Chave(host, std::atoi(serv));
}

// Bytes of an answer still waiting to leave (a download under way keeps its connection).
bool AindaEnviando(int fd) {
#ifdef SIOCOUTQ
  int pendentes = 0;
  return ::ioctl(fd, SIOCOUTQ, &pendentes) == 0 && pendentes > 0;
#else
  (void)fd;
  return false;
#endif
}

}  // namespace

// The thread starts inside the initializer list; FVigia is declared last in the class, so all it
// uses already exists.
PrazoCabecalho::PrazoCabecalho(int porta, std::chrono::milliseconds prazo)
    : FPorta(porta), FPrazo(prazo), FVigia([this] { Vigiar(); }) {}

PrazoCabecalho::~PrazoCabecalho() {
  {
    std::lock_guard<std::mutex> l(FMutex);
    FParar = true;
  }
  FAcordar.notify_all();
  FVigia.join();
}

void PrazoCabecalho::Cabecalho(const std::string& endereco, int porta) {
  std::lock_guard<std::mutex> l(FMutex);
  // Creates the entry when a request arrives before the watcher's first look at its connection.
  Conexao& c = FConexoes[Chave(endereco, porta)];
  c.EmPedido = true;
}

void PrazoCabecalho::Respondido(const std::string& endereco, int porta) {
  std::lock_guard<std::mutex> l(FMutex);
  Conexao& c = FConexoes[Chave(endereco, porta)];
  c.EmPedido = false;
  c.Desde = std::chrono::steady_clock::now();
}

void PrazoCabecalho::Vigiar() {
  // A quarter of the deadline between looks, so a connection goes at most 25% past it.
  const auto intervalo = std::max(FPrazo / 4, std::chrono::milliseconds(50));
  std::unique_lock<std::mutex> l(FMutex);
  while (!FAcordar.wait_for(l, intervalo, [this] { return FParar; })) {
    // Examinar locks FMutex itself, and a std::mutex cannot be locked twice by one thread.
    l.unlock();
    Examinar();
    l.lock();
  }
}

void PrazoCabecalho::Examinar() {
  std::vector<std::pair<int, std::string>> abertas;
#ifdef __linux__
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      const int fd = std::atoi(e->d_name);
      std::string chave = PontaRemota(fd, FPorta);
      if (!chave.empty()) abertas.emplace_back(fd, std::move(chave));
    }
    ::closedir(d);
  }
#endif
  const auto agora = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> l(FMutex);
  for (auto& [chave, c] : FConexoes) c.Vista = false;
  for (const auto& [fd, chave] : abertas) {
    auto [it, nova] = FConexoes.try_emplace(chave);
    Conexao& c = it->second;
    if (nova) c.Desde = agora;
    c.Vista = true;
    if (c.EmPedido) continue;
    // A queued answer restarts the clock. Past the deadline the peer is asked again, since the
    // descriptor may have been reused after the listing.
    if (AindaEnviando(fd)) {
      c.Desde = agora;
    } else if (agora - c.Desde > FPrazo && PontaRemota(fd, FPorta) == chave) {
      // The worker's read returns at once and the library closes the connection.
      ::shutdown(fd, SHUT_RDWR);
    }
  }
  // Entries in a request stay even when not seen: Cabecalho may have added them after the listing.
  for (auto it = FConexoes.begin(); it != FConexoes.end();)
    it = it->second.Vista || it->second.EmPedido ? std::next(it) : FConexoes.erase(it);
}
