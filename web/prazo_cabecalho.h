// A deadline for a request's whole header on the form's server. The HTTP library's read timeout
// counts between bytes, so a client sending one byte every few seconds would keep its connection
// (and a worker) for as long as it liked. A watcher thread looks at this process's connections
// to the server's port and shuts down every one whose header is not complete within the deadline
// since it connected or since its last answer was sent; a request being handled (its body, its
// handler, its answer) is not timed here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class PrazoCabecalho {
 public:
  PrazoCabecalho(int porta, std::chrono::milliseconds prazo);
  ~PrazoCabecalho();  // stops the watcher
  PrazoCabecalho(const PrazoCabecalho&) = delete;
  PrazoCabecalho& operator=(const PrazoCabecalho&) = delete;

  // The header of a request from that peer (address and port as the library gives them) is
  // complete: no deadline until its answer.
  void Cabecalho(const std::string& endereco, int porta);
  // Its answer is on its way: the next header's deadline starts once nothing is left to send.
  void Respondido(const std::string& endereco, int porta);

 private:
  struct Conexao {
    std::chrono::steady_clock::time_point Desde;
    bool EmPedido = false;
    bool Vista = false;
  };
  void Vigiar();
  void Examinar();

  int FPorta;
  std::chrono::milliseconds FPrazo;
  std::mutex FMutex;
  std::condition_variable FAcordar;
  bool FParar = false;
  std::map<std::string, Conexao> FConexoes;  // "address port" of the peer
  std::thread FVigia;
};
