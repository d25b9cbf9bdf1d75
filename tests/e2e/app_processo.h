// Runs the installed livro-apuracao as a user would: a child process in a directory of its own,
// standard input not a terminal, outputs captured.
#pragma once

#include <string>
#include <vector>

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
  std::string Banco;     // the demo database
  std::string Trabalho;  // an empty directory the tool runs in
  std::string Erro;      // why the installation failed, empty when it did not
};
const Instalacao& InstalacaoDeTeste();

std::string LerArquivo(const std::string& caminho);
// Names in a directory (not . and ..), sorted.
std::vector<std::string> ListarPasta(const std::string& pasta);
