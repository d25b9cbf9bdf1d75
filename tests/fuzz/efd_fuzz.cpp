// libFuzzer target for the EFD reader and import: any bytes as a file, imported into one
// database. A refusal (EArquivoEFD) or a database error with its message is the expected outcome
// of a bad file; a crash, a sanitizer report, a hang or any other exception is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "efd/importacao.h"
#include "fiscal/banco.h"
#include "host/system.h"

namespace {

struct Ambiente {
  std::string Pasta, Arquivo;
  std::unique_ptr<Banco> BancoFiscal;
  Ambiente() {
    char modelo[] = "/tmp/klivro-fuzz-XXXXXX";
    if (::mkdtemp(modelo) == nullptr) std::abort();
    Pasta = modelo;
    Arquivo = Pasta + "/entrada.txt";
    BancoFiscal = Banco::Criar(Pasta + "/fuzz.db");
    // Thousands of imports a minute: nothing here needs to survive a power cut.
    BancoFiscal->Executar("PRAGMA synchronous = OFF");
  }
  ~Ambiente() {
    BancoFiscal.reset();
    for (const char* n : {"/entrada.txt", "/fuzz.db", "/fuzz.db-wal", "/fuzz.db-shm"})
      std::remove((Pasta + n).c_str());
    ::rmdir(Pasta.c_str());
  }
};

Ambiente& Global() {
  static Ambiente a;
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  Ambiente& a = Global();
  std::FILE* f = std::fopen(a.Arquivo.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (tamanho > 0 && std::fwrite(dados, 1, tamanho, f) != tamanho) std::abort();
  std::fclose(f);
  OpcoesImportacaoEFD op;
  op.Substituir = true;  // the same period again is replaced, not refused
  try {
    ImportarEFD(*a.BancoFiscal, a.Arquivo, op);
  } catch (const EArquivoEFD& e) {
    if (std::string(e.what()).empty()) std::abort();  // a refusal always says why
  } catch (const EDatabaseError& e) {
    if (std::string(e.what()).empty()) std::abort();
  }
  return 0;
}
