/*
 * Carries a PDF's bytes to disk and turns a system error into a single exception in Portuguese.
 * FErro is the shared state: the first failure is stored there, later writes are refused, and
 * Falhar builds its message from it. A non-empty FTemporario means the object still owns a
 * temporary, which Concluir renames or Abandonar deletes.
 */
#include "engine/arquivo_pdf.h"

#include <cerrno>
#include <cstring>

#include "host/report.h"

std::string TextoErroArquivo(int e) {
  switch (e) {
    case ENOENT:
      return "a pasta não existe";
    case EACCES:
    case EPERM:
      return "sem permissão de escrita";
    case ENOSPC:
#ifdef EDQUOT
    // Not every platform defines EDQUOT, hence the guard; a spent quota reads as a full disk.
    case EDQUOT:
#endif
      return "disco cheio";
    case EROFS:
      return "o disco é somente leitura";
    case EISDIR:
      return "o caminho é uma pasta";
    case EIO:
      return "erro de entrada e saída no disco";
    case EBUSY:
      return "o arquivo está aberto em outro programa; feche o arquivo e tente de novo";
    default:
      return std::strerror(e);
  }
}

TkArquivoPdf::TkArquivoPdf(std::string caminho, std::string nomeNoLugar)
    : FCaminho(std::move(caminho)), FNome(std::move(nomeNoLugar)) {
  if (FNome.empty()) {
    // The engine's own temporary beside the target, renamed when complete.
    FNome = FCaminho;
    if (const int e = FArquivo.CriarUnico(FCaminho + ".", FTemporario); e != 0)
      throw Exception("Não foi possível criar o arquivo PDF '" + FNome +
                      "': " + TextoErroArquivo(e) + ".");
  } else {
    // A file the caller reserved and names itself once complete.
    if (const int e = FArquivo.Abrir(FCaminho, TkArquivoSistema::Modo::Escrever); e != 0)
      throw Exception("Não foi possível criar o arquivo PDF '" + FNome +
                      "': " + TextoErroArquivo(e) + ".");
  }
}

bool TkArquivoPdf::TryEscrever(const char* dados, size_t n) noexcept {
  if (FErro != 0) return false;
  if (!FArquivo.Aberto()) {
    FErro = EBADF;
    return false;
  }
  FErro = FArquivo.Escrever(dados, n);
  return FErro == 0;
}

void TkArquivoPdf::Escrever(const char* dados, size_t n) {
  if (!TryEscrever(dados, n)) Falhar({});
}

void TkArquivoPdf::Concluir() {
  if (!FArquivo.Aberto() && FErro == 0) Falhar("o arquivo já foi fechado");
  if (FErro != 0) Falhar({});
  FErro = FArquivo.Sincronizar();
  // The close runs even when the sync failed, so the handle is not left open; its error counts
  // only if the sync gave none.
  if (const int e = FArquivo.Fechar(); e != 0 && FErro == 0) FErro = e;
  if (FErro != 0) Falhar({});
  if (!FTemporario.empty()) {
    if (const int e = SubstituirArquivo(FTemporario, FCaminho); e != 0) {
      FErro = e;
      Falhar({});
    }
    // Once renamed there is no temporary left to own; clearing the name keeps the destructor's
    // Abandonar from removing anything.
    FTemporario.clear();
  }
}

void TkArquivoPdf::Abandonar() noexcept {
  if (FArquivo.Aberto()) (void)FArquivo.Fechar();
  // A file reserved by the caller is only closed here, because FTemporario is empty in that case.
  if (!FTemporario.empty()) RemoverArquivo(FTemporario);
  FTemporario.clear();
}

void TkArquivoPdf::Falhar(const std::string& motivo) {
  // A stored error wins over `motivo`, which is used only when FErro is zero.
  const std::string causa = FErro != 0 ? TextoErroArquivo(FErro) : motivo;
  Abandonar();
  throw Exception("Não foi possível gravar o PDF '" + FNome + "': " + causa + ".");
}
