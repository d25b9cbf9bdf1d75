// What every end-to-end suite starts from: the installed livro-apuracao run as a user runs it (a
// child process in a directory of its own, standard input not a terminal, outputs captured), its
// demo database, a temporary folder per test, the tool's own exit codes, the real EFD files, and
// the readers of what it writes (the text dump's pages, a PDF's words with their boxes).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/erros.h"  // the exit codes the tool documents: kSaidaSucesso, kSaidaErro, ...
#include "tests/support/banco/banco_teste.h"
#include "tests/support/dump_texto.h"
#include "tests/support/pdf/pdf_conferido.h"
#include "tests/support/temporarios.h"

struct ResultadoProcesso {
  int Codigo = -1;  // exit code; 128 + signal when killed
  std::string Saida;
  std::string Erros;
};

// Runs `programa` with `args` in `pasta`; stdin is /dev/null.
ResultadoProcesso RodarProcesso(const std::string& programa, const std::vector<std::string>& args,
                                const std::string& pasta);

// Runs `programa` on a pseudo-terminal (stdin, stdout and stderr), waits for `pergunta` to appear
// in its output and types `resposta` followed by Enter. Saida holds everything it wrote.
ResultadoProcesso RodarNoTerminal(const std::string& programa, const std::vector<std::string>& args,
                                  const std::string& pasta, const std::string& pergunta,
                                  const std::string& resposta);

// A fresh installation of the tool (cmake --install of this build tree into a temporary prefix)
// and a demo database, shared by the tests of one process and removed at its end.
struct Instalacao {
  std::string Prefixo;
  std::string Executavel;
  std::string Plugin;
  std::string Banco;     // the demo database (on the PostgreSQL run, a database of the server)
  std::string Trabalho;  // an empty directory the tool runs in
  std::string Erro;      // why the installation failed, empty when it did not
};
const Instalacao& InstalacaoDeTeste();

std::string LerArquivo(const std::string& caminho);
// Names in a directory (not . and ..), sorted.
std::vector<std::string> ListarPasta(const std::string& pasta);

namespace kteste {

// The two real EFD files the tests import (never copied into the tree).
inline const std::string kEfdAL = std::string(KLIVRO_SHARED_DIR) + "/efd/al-2024-05-perfil-a.txt";
inline const std::string kEfdSC = std::string(KLIVRO_SHARED_DIR) + "/efd/sc-2020-04-veiculos.txt";

// The base of the suites that run the installed tool. SetUp fails the test when the installation
// could not be made, and gives it a folder of its own (`Pasta`), removed with its contents by
// TearDown. A suite that must skip before anything is installed does so before calling SetUp.
class TesteE2E : public ::testing::Test {
 protected:
  // `prefixo` names the test's folder under the system's temporary folder.
  explicit TesteE2E(std::string prefixo = "klivro-e2e-caso") : FPrefixo(std::move(prefixo)) {}
  void SetUp() override;
  void TearDown() override;

  static const Instalacao& I() { return InstalacaoDeTeste(); }
  // The installed tool with `args`, run in `Diretorio`.
  ResultadoProcesso Rodar(const std::vector<std::string>& args) const {
    return RodarProcesso(I().Executavel, args, Diretorio);
  }
  // A demo database of this test's own, made by `demo`: the file `nome` in Pasta or, on the
  // PostgreSQL run, a new database of the server (dropped at the test's end). A `demo` that
  // fails is a (non-fatal) failure of the test: a caller that cannot go on without the database
  // stops with ASSERT_FALSE(HasFailure()).
  std::string NovoBancoDemo(const std::string& nome = "demo.db");
  // Always the file `nome` in Pasta, made by `demo`, for checks that read the file themselves.
  std::string NovoArquivoDemo(const std::string& nome = "demo.db");
  // An empty database of the run's backend: a file name in Pasta that does not exist yet, or a
  // new database of the server.
  std::string NovoBancoVazio(const std::string& nome);

  std::string Pasta;  // the test's own folder
  // Where Rodar runs the tool: the installation's empty working directory, unless the suite's
  // SetUp points it at Pasta (for relative paths in the test's own folder).
  std::string Diretorio;
  std::vector<std::unique_ptr<BancoTemporario>> Bancos;  // the test's databases on the server

 private:
  std::string FPrefixo;
  std::unique_ptr<PastaTemporaria> FPasta;
};

}  // namespace kteste
