// The file a PDF output writes, the same for every writer: reserved when the output is created
// (a temporary beside the final name, or a file the caller reserved and names itself), every
// write checked, synced to the disk before it counts as complete, renamed only when whole,
// removed when abandoned.
#pragma once

#include <string>

#include "engine/pdf_escritor.h"
#include "host/platform_arquivo.h"

// The user's text for a system error number (the system's own texts are English); EBUSY, a file
// another program holds open, asks for it to be closed.
std::string TextoErroArquivo(int e);

class TkArquivoPdf : public TkDestinoPdf {
 public:
  // Without `nomeNoLugar`, reserves a temporary beside `caminho`, renamed to it by Concluir; with
  // it, writes into `caminho` (which the caller reserved) and messages speak of `nomeNoLugar`.
  // Raises Exception when the file cannot be created.
  TkArquivoPdf(std::string caminho, std::string nomeNoLugar = {});
  ~TkArquivoPdf() override { Abandonar(); }
  TkArquivoPdf(const TkArquivoPdf&) = delete;
  TkArquivoPdf& operator=(const TkArquivoPdf&) = delete;

  // Raises Exception with the cause (e.g. a full disk); the file is then abandoned.
  void Escrever(const char* dados, size_t n) override;
  // For writers that must not raise (a callback of a C library): false on failure, the cause kept
  // in Erro() and every later write dropped.
  bool TryEscrever(const char* dados, size_t n) noexcept;
  int Erro() const { return FErro; }
  // Syncs, closes and (with a temporary) renames; raises, abandoning the file, on any failure or
  // on a write that failed before.
  void Concluir();
  // Closes and removes an unfinished temporary; never raises.
  void Abandonar() noexcept;
  // Abandons the file and raises "Não foi possível gravar o PDF ..." with `motivo`, or the kept
  // cause when there is one.
  [[noreturn]] void Falhar(const std::string& motivo);
  const std::string& Nome() const { return FNome; }

 private:
  std::string FCaminho;
  std::string FNome;  // the name messages give
  std::string FTemporario;
  TkArquivoSistema FArquivo;
  int FErro = 0;
};
