// copiar-banco: an SQLite database into an empty PostgreSQL one (or any database of this schema
// into a new one), checked table by table.
#include <cstdio>

#include "base/argumentos.h"
#include "base/erros.h"
#include "cli/comandos.h"
#include "fiscal/copia_banco.h"
#include "print/banco_app.h"
#include "print/terminal.h"

namespace {

const char* const kAjudaCopiarBanco =
    "Uso: livro-apuracao copiar-banco --de BANCO --para BANCO\n"
    "\n"
    "Copia todas as tabelas de um banco do livro de apuração para um banco novo: em geral um\n"
    "arquivo SQLite para um banco PostgreSQL vazio do servidor do escritório. A cópia é feita\n"
    "numa só transação e conferida pela contagem de linhas de cada tabela; se falhar, nada fica\n"
    "gravado no destino. O destino que já tem tabelas (ou o arquivo que já existe) é recusado.\n"
    "\n"
    "Opções:\n"
    "  --de BANCO     banco de origem (arquivo ou conexão PostgreSQL)\n"
    "  --para BANCO   banco de destino: conexão PostgreSQL de um banco vazio, como\n"
    "                 postgresql://usuario@servidor:5432/fiscal ou \"host=servidor "
    "dbname=fiscal\"\n"
    "                 (a senha vem de PGPASSWORD ou de ~/.pgpass, nunca da conexão), ou um\n"
    "                 arquivo novo\n"
    "\n"
    "Códigos de saída: 0 sucesso; 1 erro (nada gravado no destino); 2 erro de uso.\n";

}  // namespace

int ComandoCopiarBanco(int argc, char** argv) {
  Argumentos args(argc, argv, 1, {{"de", true}, {"para", true}});
  if (args.PediuAjuda()) {
    std::fputs(kAjudaCopiarBanco, stdout);
    return kSaidaSucesso;
  }
  std::string de = args.Obrigatorio("de"), para = args.Obrigatorio("para");
  if (para.empty()) throw ErroUso("o banco de destino (--para) está vazio");
  // Compares the two texts as typed, so "a.db" and "./a.db" count as different here.
  if (de == para) throw ErroUso("--de e --para indicam o mesmo banco");
  // The source is opened first, so a wrong --de stops the command before the destination is
  // checked or written. The false is what the reading commands pass: the source is not brought to
  // a newer schema.
  auto origem = AbrirBancoExistente(de, false);
  ConferirCriacaoBanco(para);
  // Tests stderr because progress is written there; the final table on stdout can be redirected
  // without losing it.
  bool terminal = EhTerminal(stderr);
  // Each call rewrites one line: \r goes back to the first column and \033[K clears the rest, so a
  // short table name leaves nothing of a longer one before it.
  auto tabelas = CopiarBanco(*origem, para, [&](const TabelaCopiada& t) {
    if (terminal)
      std::fprintf(stderr, "\r\033[Kcopiando: %s (%lld linhas)", t.Nome.c_str(),
                   static_cast<long long>(t.Linhas));
  });
  // Clears the last progress line so that the table below starts on a blank one when both streams
  // share the terminal.
  if (terminal) std::fputs("\r\033[K", stderr);
  int64_t total = 0;
  for (const auto& t : tabelas) {
    // The cast is needed because int64_t may be long on some platforms, while %lld expects long
    // long.
    std::printf("%-20s %10lld linha(s)\n", t.Nome.c_str(), static_cast<long long>(t.Linhas));
    total += t.Linhas;
  }
  std::printf("Banco copiado: %zu tabela(s), %lld linha(s), contagens conferidas em %s\n",
              tabelas.size(), static_cast<long long>(total), para.c_str());
  return kSaidaSucesso;
}
