#include "app/arquivo_saida.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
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

// The mode a new file of this process gets, as any program creating it would give.
mode_t ModoDeArquivoNovo() {
  mode_t m = ::umask(0);
  ::umask(m);
  return 0666 & ~m;
}
}  // namespace

ArquivoSaida::ArquivoSaida(const std::string& destino) : FDestino(destino) {
  if (destino.empty()) throw ErroApp("o caminho de saída está vazio");
  struct stat st {};
  if (::stat(destino.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw ErroApp("não é possível gravar em " + destino + ": é uma pasta");
    // A device or a pipe would be replaced by the rename, not written.
    if (!S_ISREG(st.st_mode))
      throw ErroApp("não é possível gravar em " + destino + ": não é um arquivo comum");
    // A link keeps pointing at the book: the file it names is the one replaced.
    struct stat lst {};
    char real[PATH_MAX];
    if (::lstat(destino.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) &&
        ::realpath(destino.c_str(), real) != nullptr)
      FDestino = real;
  }
  auto barra = FDestino.find_last_of('/');
  std::string pasta = barra == std::string::npos ? "." : FDestino.substr(0, barra + 1);
  std::string nome = barra == std::string::npos ? FDestino : FDestino.substr(barra + 1);
  std::string modelo =
      (barra == std::string::npos ? std::string() : pasta) + "." + nome + ".XXXXXX";
  std::vector<char> buf(modelo.begin(), modelo.end());
  buf.push_back('\0');
  int fd = ::mkstemp(buf.data());
  if (fd < 0) throw ErroApp("não é possível gravar em " + destino + ": " + Motivo(errno));
  ::close(fd);
  FTemporario = buf.data();
}

ArquivoSaida::~ArquivoSaida() {
  if (!FConcluido && !FTemporario.empty()) ::unlink(FTemporario.c_str());
}

void ArquivoSaida::Concluir() {
  // Whatever wrote the temporary file (the PDF is replaced by one of the engine's), the book
  // gets the mode of an ordinary new file, not the private one of a temporary.
  ::chmod(FTemporario.c_str(), ModoDeArquivoNovo());
  if (::rename(FTemporario.c_str(), FDestino.c_str()) != 0)
    throw ErroApp("não é possível gravar em " + FDestino + ": " + Motivo(errno));
  FConcluido = true;
}
