// A TCP proxy in front of the tests' PostgreSQL server (its Unix socket) that loses the reply to
// a COMMIT: after a client message holding a given text (the insert of a print's rows), the next
// COMMIT of that connection is forwarded to the server (or not), and the connection is cut
// before the reply reaches the client. It can also refuse every connection for a while, as an
// unreachable server does.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ProxyCorte {
 public:
  // `soquete`: the server's socket file (<folder>/.s.PGSQL.<port>).
  explicit ProxyCorte(std::string soquete);
  ~ProxyCorte();
  ProxyCorte(const ProxyCorte&) = delete;
  ProxyCorte& operator=(const ProxyCorte&) = delete;

  // Connection parameters (host, port, no TLS) to put before "dbname=... user=...".
  std::string Conexao() const;
  // Arms the cut: the first connection that sends `gatilho` (any case) has its next COMMIT
  // forwarded when `encaminhar` (the server commits; else it never sees it), then cut.
  void CortarNoCommit(const std::string& gatilho, bool encaminhar);
  // From the cut on, every new connection is closed at once (the server unreachable).
  void RecusarDepoisDoCorte(bool recusar) { FRecusarDepois = recusar; }
  void Aceitar() { FRecusando = false; }
  int Cortes() const { return FCortes; }

 private:
  void Escutar();
  void Encaminhar(int cliente);

  std::string FSoquete;
  int FEscuta = -1;
  int FPorta = 0;
  int FParar[2] = {-1, -1};
  std::mutex FMutex;
  std::string FGatilho;
  bool FEncaminhar = true;
  std::atomic<bool> FArmado{false};
  std::atomic<bool> FRecusarDepois{false};
  std::atomic<bool> FRecusando{false};
  std::atomic<int> FCortes{0};
  std::thread FEscutador;
  std::vector<std::thread> FLigacoes;
};
