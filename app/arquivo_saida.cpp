#include "app/arquivo_saida.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "app/codigos_saida.h"

namespace {
std::string Motivo(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return "a pasta não existe";
    case EACCES:
    case EPERM:
      return "sem permissão de escrita";
    case EROFS:
      return "sistema de arquivos somente leitura";
    case ENOSPC:
      return "disco cheio";
    default:
      return "erro " + std::to_string(err);
  }
}
}  // namespace

ArquivoSaida::ArquivoSaida(const std::string& destino) : FDestino(destino) {
  if (destino.empty()) throw ErroApp("o caminho de saída está vazio");
  struct stat st {};
  if (::stat(destino.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw ErroApp("não é possível gravar em " + destino + ": é uma pasta");
  auto barra = destino.find_last_of('/');
  std::string pasta = barra == std::string::npos ? "." : destino.substr(0, barra + 1);
  std::string nome = barra == std::string::npos ? destino : destino.substr(barra + 1);
  std::string modelo =
      (barra == std::string::npos ? std::string() : pasta) + "." + nome + ".XXXXXX";
  std::vector<char> buf(modelo.begin(), modelo.end());
  buf.push_back('\0');
  int fd = ::mkstemp(buf.data());
  if (fd < 0) throw ErroApp("não é possível gravar em " + destino + ": " + Motivo(errno));
  ::fchmod(
      fd, 0644 & ~[] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
  ::close(fd);
  FTemporario = buf.data();
}

ArquivoSaida::~ArquivoSaida() {
  if (!FConcluido && !FTemporario.empty()) ::unlink(FTemporario.c_str());
}

void ArquivoSaida::Concluir() {
  if (::rename(FTemporario.c_str(), FDestino.c_str()) != 0)
    throw ErroApp("não é possível gravar em " + FDestino + ": " + Motivo(errno));
  FConcluido = true;
}
