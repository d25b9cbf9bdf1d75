/*
 * Puts a PDF on disk through a raw descriptor, with FErro as the state that ties the steps
 * together. The first failed write keeps its error number there, later writes are dropped, and
 * Concluir refuses to finish while it is set. Escrever and Concluir report failure through Falhar,
 * which cleans up before it throws. Concluir has to come after the last write; an object destroyed
 * without it removes its temporary.
 */
#include "engine/arquivo_pdf.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/report.h"

std::string TextoErroArquivo(int e) {
  switch (e) {
    case ENOENT:
      return "a pasta não existe";
    case EACCES:
    case EPERM:
      return "sem permissão de escrita";
    case ENOSPC:
    case EDQUOT:
      return "disco cheio";
    case EROFS:
      return "o disco é somente leitura";
    case EISDIR:
      return "o caminho é uma pasta";
    case EIO:
      return "erro de entrada e saída no disco";
    default:
      return std::strerror(e);
  }
}

TkArquivoPdf::TkArquivoPdf(std::string caminho, std::string nomeNoLugar)
    : FCaminho(std::move(caminho)), FNome(std::move(nomeNoLugar)) {
  if (FNome.empty()) {
    // The engine's own temporary beside the target, renamed when complete.
    FNome = FCaminho;
    std::string modelo = FCaminho + ".XXXXXX";
    // mkstemp replaces the X's in place, so it needs a writable buffer with its own terminator.
    std::vector<char> nome(modelo.begin(), modelo.end());
    nome.push_back('\0');
    FFd = mkstemp(nome.data());
    if (FFd < 0)
      throw Exception("Não foi possível criar o arquivo PDF '" + FNome +
                      "': " + TextoErroArquivo(errno) + ".");
    FTemporario = nome.data();
  } else {
    // A file the caller reserved and names itself once complete.
    FFd = ::open(FCaminho.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (FFd < 0)
      throw Exception("Não foi possível criar o arquivo PDF '" + FNome +
                      "': " + TextoErroArquivo(errno) + ".");
  }
}

bool TkArquivoPdf::TryEscrever(const char* dados, size_t n) noexcept {
  if (FErro != 0) return false;
  if (FFd < 0) {
    FErro = EBADF;
    return false;
  }
  while (n > 0) {
    // A write may take only part of the data: if 600 of 1000 bytes go out, the loop goes on with
    // the remaining 400.
    ssize_t w = ::write(FFd, dados, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A return of zero sets no errno, so it is kept as a full disk; the loop would otherwise
      // never end.
      FErro = w < 0 ? errno : ENOSPC;
      return false;
    }
    dados += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void TkArquivoPdf::Escrever(const char* dados, size_t n) {
  if (!TryEscrever(dados, n)) Falhar({});
}

void TkArquivoPdf::Concluir() {
  if (FFd < 0 && FErro == 0) Falhar("o arquivo já foi fechado");
  if (FErro != 0) Falhar({});
  if (::fsync(FFd) != 0) FErro = errno;
  // Closed even when fsync failed, but the earlier error is the one kept.
  if (::close(FFd) != 0 && FErro == 0) FErro = errno;
  FFd = -1;
  if (FErro != 0) Falhar({});
  if (!FTemporario.empty()) {
    if (std::rename(FTemporario.c_str(), FCaminho.c_str()) != 0) {
      FErro = errno;
      Falhar({});
    }
    // With the name cleared, the Abandonar in the destructor leaves the finished file alone.
    FTemporario.clear();
  }
}

void TkArquivoPdf::Abandonar() noexcept {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
  // A file the caller reserved has no temporary name here, so it is closed but stays on disk.
  if (!FTemporario.empty()) std::remove(FTemporario.c_str());
  FTemporario.clear();
}

void TkArquivoPdf::Falhar(const std::string& motivo) {
  const std::string causa = FErro != 0 ? TextoErroArquivo(FErro) : motivo;
  Abandonar();
  throw Exception("Não foi possível gravar o PDF '" + FNome + "': " + causa + ".");
}
