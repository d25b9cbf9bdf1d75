#include <cstdio>

#include "base/argumentos.h"
#include "base/erros.h"
#include "cli/ajuda.h"
#include "cli/comandos.h"
#include "cli/opcoes_impressao.h"
#include "print/impressao.h"
#include "print/impressao_paralela.h"
#include "print/servicos_app.h"
#include "print/terminal.h"

int ComandoImprimir(int argc, char** argv) {
  Argumentos args(argc, argv, 1, kOpcoesImprimir);
  if (args.PediuAjuda()) {
    std::fputs(kAjudaImprimir, stdout);
    return kSaidaSucesso;
  }
  PedidoImpressao pedido = LerPedidoImpressao(args);
  if (pedido.ParteFd >= 0) return ExecutarParteImpressao(pedido);
  // --todos: the book is of one state; the others' establishments are named with the book's
  // messages (so a refusal stays one line), not printed.
  const std::string deFora = EstabsDoEstadoDoLivro(pedido);

  // The full scan of the book's rows is the longest check; workers each make it for their own
  // establishments at once instead of the parent for all before they start.
  PreparoImpressao preparo = ConferirImpressao(pedido, false);
  const int workers = WorkersDaImpressao(pedido, preparo);
  if (workers <= 1) {
    // The longest check has a line of its own at once (not over a book shown on the terminal).
    LinhaDeEspera espera("conferindo os dados do livro",
                         pedido.Texto && pedido.Saida.empty() ? nullptr : stderr);
    ConferirDadosDaImpressao(pedido, preparo);
  }
  ServicosApp servicos(*preparo.BancoFiscal, PoliticaResposta{pedido.Sim, EhTerminal(stdin)});
  ServicosNoEscopo instalados(&servicos);
  SaidasImpressao saidas(pedido);

  std::optional<ResultadoImpressao> paralela;
  if (workers > 1) paralela = ExecutarImpressaoParalela(pedido, preparo, saidas, servicos, workers);
  ResultadoImpressao r =
      paralela ? std::move(*paralela) : ExecutarImpressao(pedido, preparo, saidas);
  if (InterrupcaoNoEscopo::Pedida() && !servicos.Recusou()) {
    saidas.RelatarFalha(r.Mensagens, "impressão interrompida pelo usuário");
    throw ErroCancelado("impressão interrompida pelo usuário; nada foi gravado");
  }
  if (servicos.Recusou()) {
    ImprimirMensagens(r.Mensagens, stderr);
    saidas.GravarCSV(r.Mensagens);
    saidas.ConcluirSoMensagens();
    std::fputs("livro-apuracao: impressão cancelada; nada foi gravado\n", stderr);
    return kSaidaCancelada;
  }

  // A book without pages (every period outside the activity) is no book: nothing is written.
  if (r.Paginas == 0) {
    saidas.RelatarFalha(r.Mensagens, "nenhuma página impressa");
    throw ErroApp(
        "nenhum período do intervalo pôde ser impresso (veja as mensagens acima); nada foi "
        "gravado");
  }
  // Read before the commit, which hands the numbering over to the book control.
  const std::vector<std::string> registrado = servicos.ResumoDoRegistro();
  ConcluirImpressao(pedido, *preparo.BancoFiscal, saidas, servicos, r, preparo.Assinatura.get());
  if (!deFora.empty()) std::fprintf(stderr, "%s\n", deFora.c_str());
  ImprimirMensagens(r.Mensagens, stderr);
  std::FILE* aviso = pedido.Texto ? stderr : stdout;
  for (const auto& linha : registrado) std::fprintf(aviso, "%s\n", linha.c_str());
  if (saidas.TemArquivo())
    std::fprintf(aviso, "Livro gravado em %s (%d página%s)\n", pedido.Saida.c_str(), r.Paginas,
                 r.Paginas == 1 ? "" : "s");
  else if (SaidasPorEstabelecimento* partes = saidas.PorEstabelecimento())
    std::fprintf(aviso, "Livros gravados em %s: %zu arquivo(s), %d página(s)\n",
                 partes->Pasta().c_str(), partes->Arquivos().size(), r.Paginas);
  if (preparo.Assinatura) std::fprintf(aviso, "%s\n", preparo.Assinatura->Resumo().c_str());
  return kSaidaSucesso;
}
