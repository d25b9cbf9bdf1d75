/*
 * Picks the subcommand from the first argument and turns its outcome into the exit code. main
 * answers help and version requests itself, looks the name up in kComandos and passes the
 * remaining arguments to Rodar, which runs the function and maps exceptions to messages and codes.
 * An unknown name ends in a usage error, with a suggestion when one is found.
 */
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "base/argumentos.h"
#include "base/erros.h"
#include "cli/ajuda.h"
#include "cli/comandos.h"
#include "cli/comandos_efd.h"
#include "web/servidor.h"

namespace {
using Comando = int (*)(int, char**);

struct EntradaComando {
  const char* Nome;
  Comando Funcao;
};
// The table drives both the dispatch and the suggestions, so a new subcommand needs only an entry
// here.
constexpr EntradaComando kComandos[] = {
    {"demo", ComandoDemo},
    {"estabelecimentos", ComandoEstabelecimentos},
    {"imprimir", ComandoImprimir},
    {"lote", ComandoLote},
    {"exportar", ComandoExportar},
    {"reimprimir", ComandoReimprimir},
    {"termos", ComandoTermos},
    {"livros", ComandoLivros},
    {"conferir", ComandoConferir},
    {"certificados", ComandoCertificados},
    {"numeracao", ComandoNumeracao},
    {"contadores", ComandoContadores},
    {"importar-efd", ComandoImportarEFD},
    {"conciliar", ComandoConciliar},
    {"copiar-banco", ComandoCopiarBanco},
    {"servir", ComandoServir},
    {"atualizar-banco", ComandoAtualizarBanco},
};

// Every failure ends as one line on stderr: no stack trace reaches the user.
int Rodar(const EntradaComando& c, int argc, char** argv) {
  // Handlers are tried from top to bottom: bad_alloc derives from std::exception and has to stay
  // above it to keep its own message.
  try {
    int codigo = c.Funcao(argc, argv);
    // A listing lost to a failed write (a full disk) must not look like success. imprimir checks
    // its text before it records anything; after that its book is done whatever stdout says.
    if (c.Funcao != ComandoImprimir && (std::fflush(stdout) != 0 || std::ferror(stdout)) &&
        codigo == kSaidaSucesso) {
      // Reached only when the command reported success; another code is returned unchanged.
      std::fputs("livro-apuracao: não foi possível escrever na saída padrão\n", stderr);
      return kSaidaErro;
    }
    return codigo;
  } catch (const ErroUso& e) {
    std::fprintf(stderr, "livro-apuracao: %s (veja 'livro-apuracao %s --ajuda')\n", e.what(),
                 c.Nome);
    return kSaidaUso;
  } catch (const ErroCancelado& e) {
    std::fprintf(stderr, "livro-apuracao: %s\n", e.what());
    return kSaidaCancelada;
  } catch (const std::bad_alloc&) {
    std::fputs("livro-apuracao: memória insuficiente\n", stderr);
    return kSaidaErro;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "livro-apuracao: %s\n", e.what());
    return kSaidaErro;
  } catch (...) {
    std::fputs("livro-apuracao: erro inesperado\n", stderr);
    return kSaidaErro;
  }
}
}  // namespace

int main(int argc, char** argv) {
  // Help shown for a missing command is an error and goes to stderr; help that was asked for goes
  // to stdout with success.
  if (argc < 2) {
    std::fputs(kAjudaGeral, stderr);
    return kSaidaUso;
  }
  std::string nome = argv[1];
  if (nome == "-h" || nome == "--ajuda" || nome == "--help" || nome == "ajuda") {
    std::fputs(kAjudaGeral, stdout);
    return kSaidaSucesso;
  }
  if (nome == "--versao" || nome == "--versão" || nome == "--version" || nome == "versao") {
    std::fputs(TextoVersao().c_str(), stdout);
    return kSaidaSucesso;
  }
  std::vector<std::string> nomes;
  for (const auto& c : kComandos) {
    // Shifting by one makes the subcommand's name its argv[0], so its options start at index 1:
    // with "livro-apuracao imprimir --db x", argc goes from 4 to 3.
    if (nome == c.Nome || SemAcentos(nome) == c.Nome) return Rodar(c, argc - 1, argv + 1);
    nomes.emplace_back(c.Nome);
  }
  std::string perto = NomeMaisProximo(nome, nomes);
  std::fprintf(stderr,
               "livro-apuracao: comando desconhecido: '%s'%s (veja 'livro-apuracao --ajuda')\n",
               nome.c_str(), perto.empty() ? "" : ("; você quis dizer " + perto + "?").c_str());
  return kSaidaUso;
}
