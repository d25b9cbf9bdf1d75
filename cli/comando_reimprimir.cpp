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
#include "fiscal/livros_impressos.h"
#include "host/format.h"
#include "print/banco_app.h"
#include "print/impressao.h"
#include "print/servicos_app.h"
#include "print/terminal.h"

const char* const kAjudaReimprimir =
    "Uso: livro-apuracao reimprimir --db ARQUIVO --empresa N --estab N --livro N\n"
    "                               [--folhas A-B] --saida ARQUIVO [OPÇÕES]\n"
    "\n"
    "Reimprime um livro registrado no controle dos livros (veja 'livro-apuracao livros') com\n"
    "os números de livro e folha e os termos da impressão original, a partir dos dados como\n"
    "estão agora. Nada é gravado no controle dos livros. Se as páginas da reimpressão não\n"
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
    "  --assinatura-invisivel    assina sem o bloco visível\n";

namespace {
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
    {"senha", true},  // only to refuse it with the reason
};

// "A-B" of --folhas.
std::pair<int, int> LerFolhas(const std::string& texto) {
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
}  // namespace

int ComandoReimprimir(int argc, char** argv) {
  Argumentos a(argc, argv, 1, kOpcoesReimprimir);
  if (a.PediuAjuda()) {
    std::fputs(kAjudaReimprimir, stdout);
    return kSaidaSucesso;
  }
  const std::string db = a.Obrigatorio("db");
  const int empresa = LerCodigo(a.Obrigatorio("empresa"), "--empresa");
  const int estab = LerCodigo(a.Obrigatorio("estab"), "--estab");
  const int livro = LerCodigo(a.Obrigatorio("livro"), "--livro");
  std::optional<std::pair<int, int>> folhas;
  if (a.Tem("folhas")) folhas = LerFolhas(a.Valor("folhas"));

  // What the control holds for the book: its range, its first sheet, whether it had terms.
  std::vector<LivroImpresso> registros;
  {
    auto banco = AbrirBancoExistente(db, false);
    ConferirSelecao(*banco, db, empresa, {estab});
    bool anulado = false;
    for (const auto& l : ListarLivrosImpressos(*banco, empresa, estab))
      if (l.Livro == livro && l.Anulado)
        anulado = true;
      else if (l.Livro == livro)
        registros.push_back(l);
    if (registros.empty())
      throw ErroApp("o livro " + std::to_string(livro) + " do estabelecimento " +
                    std::to_string(estab) +
                    (anulado ? " só tem impressões anuladas no controle dos livros"
                             : " não está registrado no controle dos livros") +
                    " (veja 'livro-apuracao livros --db " + db + " --empresa " +
                    std::to_string(empresa) + " --estab " + std::to_string(estab) + "')");
    // --folhas picks whole recorded prints of the book: a print is one run of the data, and
    // only a whole run reproduces its sheets.
    if (folhas) {
      std::vector<LivroImpresso> escolhidos;
      std::string lista;
      bool corta = false;
      for (const auto& r : registros) {
        lista += (lista.empty() ? "" : ", ") + std::to_string(r.FolhaInicial) + "-" +
                 std::to_string(r.FolhaFinal);
        if (r.FolhaFinal < folhas->first || r.FolhaInicial > folhas->second) continue;
        corta = corta || r.FolhaInicial < folhas->first || r.FolhaFinal > folhas->second;
        escolhidos.push_back(r);
      }
      if (escolhidos.empty() || corta)
        throw ErroUso(
            "--folhas " + a.Valor("folhas") +
            (escolhidos.empty() ? " não tem folhas registradas" : " corta uma impressão") +
            " do livro " + std::to_string(livro) + "; as impressões registradas são das folhas " +
            lista + " (use uma delas ou várias seguidas)");
      registros = std::move(escolhidos);
    }
  }
  TDateTime inicio = registros.front().DataInicial, fim = registros.front().DataFinal;
  int folhaIni = registros.front().FolhaInicial, folhaFim = registros.front().FolhaFinal;
  bool termos = false;
  for (const auto& r : registros) {
    inicio = std::min(inicio, r.DataInicial);
    fim = std::max(fim, r.DataFinal);
    folhaIni = std::min(folhaIni, r.FolhaInicial);
    folhaFim = std::max(folhaFim, r.FolhaFinal);
    termos = termos || r.ComTermos;
  }

  // The request a print of that range would make, with this command's output options.
  std::vector<std::string> args = {"imprimir",
                                   "--db",
                                   db,
                                   "--empresa",
                                   std::to_string(empresa),
                                   "--estab",
                                   std::to_string(estab),
                                   "--inicio",
                                   DateToStr(inicio),
                                   "--fim",
                                   DateToStr(fim)};
  if (termos) args.emplace_back("--termos");
  for (const auto& d : kOpcoesReimprimir) {
    if (d.Nome == "db" || d.Nome == "empresa" || d.Nome == "estab" || d.Nome == "livro" ||
        d.Nome == "folhas" || !a.Tem(d.Nome))
      continue;
    if ((d.Nome == "assinatura-contador" || d.Nome == "assinatura-socio" ||
         d.Nome == "codigo-contador") &&
        !termos)
      throw ErroUso("o livro " + std::to_string(livro) + " foi impresso sem termos; --" + d.Nome +
                    " só vale nos termos");
    args.push_back("--" + d.Nome);
    if (d.ComValor) args.push_back(a.Valor(d.Nome));
  }
  std::vector<char*> av;
  for (auto& s : args) av.push_back(s.data());
  Argumentos argsImprimir(static_cast<int>(av.size()), av.data(), 1, kOpcoesImprimir);
  const PedidoImpressao pedido = LerPedidoImpressao(argsImprimir);

  PreparoImpressao preparo = ConferirImpressao(pedido);
  ServicosApp servicos(*preparo.BancoFiscal, PoliticaResposta{false, false});
  servicos.NumerarComo(empresa, estab, livro, folhaIni - 1);
  ServicosNoEscopo instalados(&servicos);
  SaidasImpressao saidas(pedido);

  ResultadoImpressao r = ExecutarImpressao(pedido, preparo, saidas);
  if (InterrupcaoNoEscopo::Pedida()) {
    saidas.RelatarFalha(r.Mensagens, "reimpressão interrompida pelo usuário");
    throw ErroCancelado("reimpressão interrompida pelo usuário; nada foi gravado");
  }

  // The closing term takes the sheet after the last numbered one, and the control records it.
  auto numerados = servicos.LivrosNumerados(empresa, estab);
  int ultimaNumerada = folhaFim - (termos ? 1 : 0);
  auto it = numerados.find(livro);
  bool confere = numerados.size() == 1 && it != numerados.end() &&
                 it->second == std::make_pair(folhaIni, ultimaNumerada);
  if (!confere) {
    std::string feito;
    for (const auto& [n, f] : numerados)
      feito += (feito.empty() ? "" : ", ") + std::string("livro ") + std::to_string(n) + " " +
               Folhas(f.first, f.second);
    r.Mensagens.push_back({TkTipoMensagem::tmAviso,
                           "A reimpressão do livro " + std::to_string(livro) +
                               " não coincide com as folhas "
                               "registradas (" +
                               Folhas(folhaIni, ultimaNumerada) + "): numerou " +
                               (feito.empty() ? std::string("nenhuma folha") : feito) +
                               ". Os dados mudaram desde a impressão original.",
                           estab, ""});
  }
  ConcluirImpressao(pedido, *preparo.BancoFiscal, saidas, servicos, r, preparo.Assinatura.get());
  ImprimirMensagens(r.Mensagens, stderr);
  std::FILE* aviso = pedido.Texto ? stderr : stdout;
  if (saidas.TemArquivo())
    std::fprintf(aviso, "Livro %d reimpresso em %s (%d página%s, %s)\n", livro,
                 pedido.Saida.c_str(), r.Paginas, r.Paginas == 1 ? "" : "s",
                 Folhas(folhaIni, folhaFim).c_str());
  if (preparo.Assinatura) std::fprintf(aviso, "%s\n", preparo.Assinatura->Resumo().c_str());
  return kSaidaSucesso;
}
