// Where the form's server listens and who gets in: the address (this machine only, or an
// office's network over TLS), the hosts a request may name, the session cookie, and the limit on
// failed logins per client address.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct OpcoesEscuta {
  std::string Endereco = "127.0.0.1";
  std::string Certificado;  // PEM; empty without TLS
  std::string Chave;        // PEM private key; empty without TLS
  bool Tls() const { return !Certificado.empty(); }
};

// True for the addresses only this machine reaches by name: 127.0.0.1, ::1 and localhost.
bool EnderecoSoDestaMaquina(const std::string& endereco);

// Reads --endereco, --certificado and --chave as given (empty when absent) and refuses, with the
// reason, an address other than this machine's without TLS, a certificate without its key (or
// the reverse), and a pair the TLS layer would not load. Raises ErroUso.
OpcoesEscuta LerOpcoesEscuta(const std::string& endereco, const std::string& certificado,
                             const std::string& chave);

// "ADDR:PORT", an IPv6 address in brackets: what a browser sends as Host.
std::string HostDoEndereco(const std::string& endereco, int porta);
// The address people open: "https://ADDR:PORT/" or "http://ADDR:PORT/".
std::string UrlDoServidor(const OpcoesEscuta& escuta, int porta);
// The hosts a request may name: the address's own and, on this machine, its other names.
std::vector<std::string> HostsPermitidos(const OpcoesEscuta& escuta, int porta);

// The session cookie: HttpOnly and SameSite=Strict always, Secure over TLS. An empty `valor`
// ends the session (the browser drops the cookie).
std::string CookieSessao(const std::string& nome, const std::string& valor, bool seguro);

// At most kTentativas failed logins per client address in any window of kJanela; one more is
// refused before its password is even compared. Thread-safe.
class LimiteEntradas {
 public:
  using Relogio = std::chrono::steady_clock;
  static constexpr size_t kTentativas = 5;
  static constexpr std::chrono::seconds kJanela{60};

  // Seconds until `endereco` may try again; 0 when it may try now.
  long Espera(const std::string& endereco, Relogio::time_point agora = Relogio::now());
  void Falhou(const std::string& endereco, Relogio::time_point agora = Relogio::now());

 private:
  void Esquecer(Relogio::time_point agora);

  std::mutex FMutex;
  std::map<std::string, std::vector<Relogio::time_point>> FFalhas;
};
