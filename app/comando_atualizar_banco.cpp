// atualizar-banco: brings a database of an older schema to this program's version, the one step
// that changes a database without importing or recording anything.
#include <cstdio>

#include "app/ajuda.h"
#include "app/argumentos.h"
#include "app/banco_app.h"
#include "app/caminhos.h"
#include "app/codigos_saida.h"
#include "app/comandos.h"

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
