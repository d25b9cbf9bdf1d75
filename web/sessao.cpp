#include "web/sessao.h"

#include <algorithm>

#include "base/erros.h"
#include "signature/certificado_servidor.h"

bool EnderecoSoDestaMaquina(const std::string& endereco) {
  return endereco == "127.0.0.1" || endereco == "::1" || endereco == "localhost";
}

OpcoesEscuta LerOpcoesEscuta(const std::string& endereco, const std::string& certificado,
                             const std::string& chave) {
  OpcoesEscuta e;
  if (!endereco.empty()) e.Endereco = endereco;
  if (certificado.empty() != chave.empty())
    throw ErroUso(certificado.empty()
                      ? "--chave sem --certificado: informe os dois arquivos PEM do servidor"
                      : "--certificado sem --chave: informe também a chave privada (PEM)");
  if (certificado.empty() && !EnderecoSoDestaMaquina(e.Endereco))
    throw ErroUso("o endereço " + e.Endereco +
                  " não é só desta máquina (127.0.0.1 ou ::1), e a chave de acesso e os "
                  "livros não passam pela rede sem criptografia: informe --certificado e "
                  "--chave (TLS), ou use --endereco 127.0.0.1 para atender só nesta máquina");
  if (!certificado.empty()) {
    if (std::string m = MotivoCertificadoServidorInvalido(certificado, chave); !m.empty())
      throw ErroUso("certificado do servidor recusado: " + m);
    e.Certificado = certificado;
    e.Chave = chave;
  }
  return e;
}

std::string HostDoEndereco(const std::string& endereco, int porta) {
  const bool v6 = endereco.find(':') != std::string::npos;
  return (v6 ? "[" + endereco + "]" : endereco) + ":" + std::to_string(porta);
}

std::string UrlDoServidor(const OpcoesEscuta& escuta, int porta) {
  return std::string(escuta.Tls() ? "https://" : "http://") +
         HostDoEndereco(escuta.Endereco, porta) + "/";
}

std::vector<std::string> HostsPermitidos(const OpcoesEscuta& escuta, int porta) {
  std::vector<std::string> hosts = {HostDoEndereco(escuta.Endereco, porta)};
  if (EnderecoSoDestaMaquina(escuta.Endereco) && escuta.Endereco != "::1") {
    hosts.push_back(HostDoEndereco("127.0.0.1", porta));
    hosts.push_back(HostDoEndereco("localhost", porta));
  }
  std::sort(hosts.begin(), hosts.end());
  hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
  return hosts;
}

std::string CookieSessao(const std::string& nome, const std::string& valor, bool seguro) {
  std::string c = nome + "=" + valor + "; Path=/; HttpOnly; SameSite=Strict";
  if (valor.empty()) c += "; Max-Age=0";
  if (seguro) c += "; Secure";
  return c;
}

void LimiteEntradas::Esquecer(Relogio::time_point agora) {
  for (auto it = FFalhas.begin(); it != FFalhas.end();) {
    auto& v = it->second;
    v.erase(std::remove_if(v.begin(), v.end(), [&](auto t) { return agora - t >= kJanela; }),
            v.end());
    it = v.empty() ? FFalhas.erase(it) : std::next(it);
  }
}

long LimiteEntradas::Espera(const std::string& endereco, Relogio::time_point agora) {
  std::lock_guard<std::mutex> trava(FMutex);
  Esquecer(agora);
  auto it = FFalhas.find(endereco);
  if (it == FFalhas.end() || it->second.size() < kTentativas) return 0;
  const auto livre = it->second.front() + kJanela;
  return std::max<long>(
      1, std::chrono::duration_cast<std::chrono::seconds>(livre - agora).count() + 1);
}

void LimiteEntradas::Falhou(const std::string& endereco, Relogio::time_point agora) {
  std::lock_guard<std::mutex> trava(FMutex);
  FFalhas[endereco].push_back(agora);
}
