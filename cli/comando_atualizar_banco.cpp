// atualizar-banco: brings a database of an older schema to this program's version, the one step
// that changes a database without importing or recording anything.
#include <cstdio>

#include "base/argumentos.h"
#include "base/erros.h"
#include "cli/ajuda.h"
#include "cli/comandos.h"
#include "print/banco_app.h"
#include "print/caminhos.h"

int ComandoAtualizarBanco(int argc, char** argv) {
  Argumentos args(argc, argv, 1, {{"db", true}});
  if (args.PediuAjuda()) {
    std::fputs(kAjudaAtualizarBanco, stdout);
    return kSaidaSucesso;
  }
  std::string db = args.Obrigatorio("db");
  if (Existe(db) && !EhDiretorio(db)) ConferirBancoGravavel(db, "atualizar o esquema grava nele");
  auto banco = AbrirBancoExistente(db, true);
  std::printf("Banco %s na versão %d do esquema\n", db.c_str(), kVersaoEsquema);
  return kSaidaSucesso;
}
