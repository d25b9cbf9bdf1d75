/*
 * Creates the demonstration database once the path has passed its checks, then prints a ready
 * command that prints the book from it.
 */
#include <cstdio>

#include "base/argumentos.h"
#include "base/erros.h"
#include "cli/ajuda.h"
#include "cli/comandos.h"
#include "fiscal/demo.h"
#include "print/banco_app.h"
#include "print/caminhos.h"

int ComandoDemo(int argc, char** argv) {
  Argumentos args(argc, argv, 1, {{"db", true}});
  if (args.PediuAjuda()) {
    std::fputs(kAjudaDemo, stdout);
    return kSaidaSucesso;
  }
  std::string db = args.Obrigatorio("db");
  if (db.empty()) throw ErroUso("o caminho do banco (--db) está vazio");
  // A database on a server must be empty; Criar refuses one with tables before writing.
  if (!EhConexaoPostgreSQL(db)) {
    // A folder also exists, so it is tested first; otherwise the user would be told to delete it.
    if (EhDiretorio(db))
      throw ErroApp("o caminho do banco é uma pasta: " + db + " (informe um arquivo)");
    if (Existe(db))
      throw ErroApp("o arquivo já existe: " + db + " (apague-o ou escolha outro caminho)");
  }
  ConferirCriacaoBanco(db);
  CriarBancoDemo(db);
  std::printf("Banco de demonstração criado em %s\n", db.c_str());
  // Company and dates come from the demo's own constants, so the suggested command selects the
  // period that the data covers.
  std::printf(
      "Para imprimir o livro: livro-apuracao imprimir --db %s --empresa %d --todos "
      "--inicio %s "
      "--fim %s --termos --saida livro-demo.pdf\n",
      db.c_str(), kDemoEmpresa, kDemoDataInicial, kDemoDataFinal);
  return kSaidaSucesso;
}
