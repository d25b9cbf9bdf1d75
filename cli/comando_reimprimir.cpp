// reimprimir: a recorded book printed again with its original book and sheet numbers (and its
// terms), from the data as they are now; the book control is read, never written.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/argumentos.h"
#include "base/erros.h"
#include "cli/ajuda.h"
#include "cli/comandos.h"
#include "cli/opcoes_impressao.h"
#include "fiscal/controle_livro.h"
#include "fiscal/livros_impressos.h"
#include "host/format.h"
#include "print/banco_app.h"
#include "print/impressao.h"
#include "print/reimpressao.h"
#include "print/servicos_app.h"
#include "print/terminal.h"

const char* const kAjudaReimprimir =
    "Uso: livro-apuracao reimprimir --db ARQUIVO --empresa N --estab N --livro N\n"
    "                               [--folhas A-B] --saida ARQUIVO [OPÇÕES]\n"
    "\n"
    "Reimprime um livro registrado no controle dos livros (veja 'livro-apuracao livros') com\n"
    "os números de livro e folha e os termos da impressão original, a partir dos dados como\n"
    "estão agora: cada impressão registrada do livro sai com as suas próprias folhas. Nada é\n"
    "gravado no controle dos livros. Uma impressão registrada cujos períodos não têm mais\n"
    "dados é avisada (as suas folhas não são dadas a outras páginas); se as páginas não\n"
    "coincidem mais com as folhas registradas (os dados mudaram), um aviso diz quais.\n"
    "\n"
    "Opções:\n"
    "  --db ARQUIVO              banco de dados fiscal\n"
    "  --empresa N               código da empresa\n"
    "  --estab N                 código do estabelecimento\n"
    "  --livro N                 o livro a reimprimir\n"
    "  --folhas A-B              só as impressões registradas dessas folhas (veja 'livros')\n"
    "  --estado UF               estado do livro (padrão: o do estabelecimento)\n"
    "  --modelo 0|1|2            modelo de impressão, como em imprimir\n"
    "  --movimento 1|2           como em imprimir\n"
    "  --assinatura-contador     assinatura do contador nos termos (com --codigo-contador)\n"
    "  --codigo-contador N       contador que assina\n"
    "  --assinatura-socio        assinatura do sócio nos termos\n"
    "  --formato pdf|texto       PDF (padrão) ou o texto das páginas\n"
    "  --saida ARQUIVO           arquivo a gravar; obrigatório para pdf\n"
    "  --mensagens ARQUIVO.csv   grava também a lista de mensagens\n"
    "  --csv-virgula             o CSV no formato antigo (vírgula, colunas tipo,texto)\n"
    "  --plugin ARQUIVO          biblioteca do plug-in\n"
    "  --layouts PASTA           pasta dos layouts\n"
    "  --assinar CERTIFICADO     assina o PDF (PAdES) com o certificado A1, como em imprimir\n"
    "  --senha-arquivo ARQUIVO   senha do certificado (sem ela: LIVRO_SENHA_CERTIFICADO ou,\n"
    "                            num terminal, perguntada sem eco)\n"
    "  --assinatura-invisivel    assina sem o bloco visível\n"
    "  --substituir-arquivos     substitui um livro definitivo registrado ou um PDF assinado\n"
    "                            que já tenha o nome de --saida (sem ela, é recusado)\n";

namespace {
// The second value tells whether the option is followed by a value: --livro takes one,
// --csv-virgula stands alone.
const std::vector<OpcaoDef> kOpcoesReimprimir = {
    {"db", true},
    {"empresa", true},
    {"estab", true},
    {"livro", true},
    {"estado", true},
    {"modelo", true},
    {"movimento", true},
    {"assinatura-contador", false},
    {"codigo-contador", true},
    {"assinatura-socio", false},
    {"formato", true},
    {"saida", true},
    {"mensagens", true},
    {"csv-virgula", false},
    {"plugin", true},
    {"layouts", true},
    {"folhas", true},
    {"assinar", true},
    {"senha-arquivo", true},
    {"assinatura-invisivel", false},
    {"substituir-arquivos", false},
    {"senha", true},  // only to refuse it with the reason
    {"modulo-pkcs11", true},
    {"pin-arquivo", true},
    {"pin", true},  // only to refuse it with the reason
    {"carimbo-tempo", true},
    {"limite-carimbo", true},
    {"validacao-longa", false},
};

// "A-B" of --folhas.
std::pair<int, int> LerFolhas(const std::string& texto) {
  // The text is cut at its first hyphen and each half must be a whole number once trimmed. "43-67"
  // gives 43 and 67, and "50-50" asks for a single sheet. "-5-10" fails because the half before
  // the first hyphen is empty, "43-67-80" because "67-80" is no number, "0-5" because sheets start
  // at 1, and "67-43" because the end comes before the start.
  auto traco = texto.find('-');
  int32_t a = 0, b = 0;
  if (traco == std::string::npos || !TryStrToInt(Trim(texto.substr(0, traco)), a) ||
      !TryStrToInt(Trim(texto.substr(traco + 1)), b) || a < 1 || b < a)
    throw ErroUso("valor inválido em --folhas: '" + texto + "' (use PRIMEIRA-ÚLTIMA, ex.: 43-67)");
  return {a, b};
}

std::string Folhas(int a, int b) {
  return "folhas " + std::to_string(a) + " a " + std::to_string(b);
}

// Reads which book to print again and looks up its recorded prints. The result is complete only
// after EscolherRegistros, which receives it by name together with the two hint texts built here
// from the user's own --db, --empresa and --estab.
Reimpressao LerReimpressao(const Argumentos& a) {
  Reimpressao r;
  r.Db = a.Obrigatorio("db");
  r.Empresa = LerCodigo(a.Obrigatorio("empresa"), "--empresa");
  r.Estab = LerCodigo(a.Obrigatorio("estab"), "--estab");
  r.Livro = LerCodigo(a.Obrigatorio("livro"), "--livro");
  if (a.Tem("folhas")) {
    // The range is kept both as typed and as a pair of numbers.
    r.TextoFolhas = a.Valor("folhas");
    r.Folhas = LerFolhas(r.TextoFolhas);
  }
  // This connection lasts only for the lookup and is closed on return; the print itself works with
  // the one held by PreparoImpressao. The second argument is false here, while the EFD import,
  // which writes, passes true.
  auto banco = AbrirBancoExistente(r.Db, false);
  ConferirSelecao(*banco, r.Db, r.Empresa, {r.Estab});
  EscolherRegistros(*banco, r,
                    {" (veja 'livro-apuracao livros --db " + r.Db + " --empresa " +
                         std::to_string(r.Empresa) + " --estab " + std::to_string(r.Estab) + "')",
                     "--folhas "});
  return r;
}

// The request a print of the recorded prints' range would make, with this command's options.
PedidoImpressao PedidoDaReimpressao(const Argumentos& a, const Reimpressao& r) {
  // These three options act on the terms alone, so with a book recorded without terms they are
  // refused by name instead of being silently ignored. Giving --assinatura-socio for such a book
  // ends in a usage error before any page is made.
  for (const char* o : {"assinatura-contador", "assinatura-socio", "codigo-contador"})
    if (a.Tem(o) && !r.Termos)
      throw ErroUso("o livro " + std::to_string(r.Livro) + " foi impresso sem termos; --" + o +
                    " só vale nos termos");
  // The recorded data go in first and the command line is read last, so whatever an option sets
  // stands over what the record gave.
  PedidoImpressao p;
  PreencherPedidoDaReimpressao(r, p);
  LerOpcoesDeReimpressao(a, p);
  return p;
}

// Tells the user how the print ended. It must run after ConcluirImpressao, since its sentence says
// the book has been reprinted in the file.
void RelatarReimpressao(const Reimpressao& r, const PedidoImpressao& pedido,
                        SaidasImpressao& saidas, const ResultadoImpressao& res,
                        const AssinaturaLivro* assinatura) {
  ImprimirMensagens(res.Mensagens, stderr);
  const auto [folhaIni, folhaFim] = FolhasDaReimpressao(r);
  // With the text format the pages themselves may go to standard output, so the notices move to
  // standard error and do not get mixed with them.
  std::FILE* aviso = pedido.Texto ? stderr : stdout;
  if (saidas.TemArquivo())
    std::fprintf(aviso, "Livro %d reimpresso em %s (%d página%s, %s)\n", r.Livro,
                 pedido.Saida.c_str(), res.Paginas, res.Paginas == 1 ? "" : "s",
                 Folhas(folhaIni, folhaFim).c_str());
  // A null pointer means that no signature was asked for, and then this line is left out.
  if (assinatura) std::fprintf(aviso, "%s\n", assinatura->Resumo().c_str());
}
}  // namespace

int ComandoReimprimir(int argc, char** argv) {
  // Reading starts at index 1 because argv[0] holds the subcommand's name.
  Argumentos a(argc, argv, 1, kOpcoesReimprimir);
  if (a.PediuAjuda()) {
    std::fputs(kAjudaReimprimir, stdout);
    return kSaidaSucesso;
  }
  // The record is read before the request is built, because the request takes its range and its
  // rule about terms from it.
  const Reimpressao reimpressao = LerReimpressao(a);
  const PedidoImpressao pedido = PedidoDaReimpressao(a, reimpressao);

  // The order of these declarations matters: locals are destroyed in reverse, so the services are
  // uninstalled before they are destroyed, and both go before the database they refer to, which
  // belongs to preparo.
  PreparoImpressao preparo = ConferirImpressao(pedido);
  ServicosApp servicos(*preparo.BancoFiscal, PoliticaResposta{false, false});
  // The numbering plan has to be in place before ExecutarImpressao runs, so that the pages come
  // out with the recorded book and sheet numbers instead of new ones.
  servicos.NumerarComo(reimpressao.Empresa, reimpressao.Estab, PlanoDaReimpressao(reimpressao));
  ServicosNoEscopo instalados(&servicos);
  SaidasImpressao saidas(pedido);

  ResultadoImpressao r = ExecutarImpressao(pedido, preparo, saidas);
  // An interruption is looked at once the print has returned and before ConcluirImpressao, the
  // last point at which the run can be given up without finishing the output.
  if (InterrupcaoNoEscopo::Pedida()) {
    saidas.RelatarFalha(r.Mensagens, "reimpressão interrompida pelo usuário");
    throw ErroCancelado("reimpressão interrompida pelo usuário; nada foi gravado");
  }
  // What the services reproduced is known only after the pages were made, so the comparison with
  // the recorded sheets comes here. The warnings join the print's messages before
  // ConcluirImpressao receives them, and so are also shown by RelatarReimpressao.
  for (auto& aviso :
       AvisosDaReimpressao(*preparo.BancoFiscal, reimpressao,
                           servicos.Reproduzido(reimpressao.Empresa, reimpressao.Estab)))
    r.Mensagens.push_back({TkTipoMensagem::tmAviso, std::move(aviso), reimpressao.Estab, ""});
  ConcluirImpressao(pedido, *preparo.BancoFiscal, saidas, servicos, r, preparo.Assinatura.get());
  RelatarReimpressao(reimpressao, pedido, saidas, r, preparo.Assinatura.get());
  // Warnings about periods without data or sheets that no longer match do not change the exit
  // code.
  return kSaidaSucesso;
}
