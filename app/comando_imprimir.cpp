/*
 * Prints the book from start to finish. LerPedido turns the options into a PedidoImpressao, then
 * ComandoImprimir opens and checks the database, reserves the outputs under temporary names, loads
 * the plug-in, fills its form and runs the report inside a read snapshot. Messages are collected
 * from the report after the run, and the book control is recorded before the finished files move
 * to their names. Errors travel as exceptions to the caller, while a refusal by the user returns
 * its own exit code.
 */
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/ajuda.h"
#include "app/argumentos.h"
#include "app/arquivo_saida.h"
#include "app/banco_app.h"
#include "app/caminhos.h"
#include "app/codigos_saida.h"
#include "app/comandos.h"
#include "app/formulario.h"
#include "app/mensagens.h"
#include "app/plugin_carregado.h"
#include "app/servicos_app.h"
#include "app/terminal.h"
#include "engine/relatorio.h"
#include "efd/conciliacao.h"
#include "fiscal/estabelecimentos.h"
#include "host/format.h"

namespace {
// Main layout of the book, inside the layouts folder.
constexpr const char* kLayoutLivro = "livro_rj.json";

// Each entry gives the name, whether it takes a value and whether it may repeat; only estab may.
const std::vector<OpcaoDef> kOpcoesImprimir = {
    {"db", true},
    {"empresa", true},
    {"estab", true, true},
    {"todos", false},
    {"inicio", true},
    {"fim", true},
    {"estado", true},
    {"modelo", true},
    {"movimento", true},
    {"termos", false},
    {"atualizar-controle", false},
    {"assinatura-contador", false},
    {"codigo-contador", true},
    {"assinatura-socio", false},
    {"sim", false},
    {"saida", true},
    {"formato", true},
    {"plugin", true},
    {"layouts", true},
    {"mensagens", true},
};

// The federative units, the only states a book can be of.
bool EhUF(const std::string& sigla) {
  // The match is exact, so "rj" is not found: callers pass the code trimmed and in upper case.
  static const std::set<std::string> kUFs = {"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO",
                                             "MA", "MG", "MS", "MT", "PA", "PB", "PE", "PI", "PR",
                                             "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"};
  return kUFs.count(sigla) != 0;
}

// Both bounds are accepted: with 1 to 2, "2" passes and "3" raises ErroUso, as does text that is
// not an integer.
int LerInteiroEntre(const std::string& texto, const std::string& opcao, int min, int max) {
  int32_t v = 0;
  if (!TryStrToInt(texto, v) || v < min || v > max)
    throw ErroUso("valor inválido em " + opcao + ": '" + texto + "' (use de " +
                  std::to_string(min) + " a " + std::to_string(max) + ")");
  return v;
}

// The options after validation. The initial values are what the print uses when an option is
// absent, such as Modelo 0 and Movimento 1.
struct PedidoImpressao {
  std::string Db;
  int Empresa = 0;
  std::vector<int> Estabs;  // empty: every establishment of the company
  std::string Inicio, Fim;
  std::string Estado;  // empty: the establishments' state
  int Modelo = 0;
  int Movimento = 1;
  bool Termos = false;
  bool AtualizarControle = false;
  bool AssinaturaContador = false;
  std::optional<int> CodigoContador;
  bool AssinaturaSocio = false;
  bool Sim = false;
  bool Texto = false;
  std::string Saida;
  std::string Plugin;
  std::string Layouts;
  std::string Mensagens;
};

// Applies the rules between options before the database is opened, so a usage error costs nothing
// and leaves no file behind.
PedidoImpressao LerPedido(const Argumentos& a) {
  PedidoImpressao p;
  p.Db = a.Obrigatorio("db");
  p.Empresa = LerCodigo(a.Obrigatorio("empresa"), "--empresa");
  if (a.Tem("todos") && a.Tem("estab")) throw ErroUso("use --estab ou --todos, não os dois");
  // An empty Estabs means the whole company, so leaving out both options must be an error rather
  // than a silent choice of everything.
  if (!a.Tem("todos") && !a.Tem("estab"))
    throw ErroUso("informe os estabelecimentos com --estab N[,N...] ou --todos");
  std::set<int> vistos;
  for (const auto& v : a.Valores("estab")) {
    auto itens = SepararLista(v);
    if (itens.empty()) throw ErroUso("--estab sem código de estabelecimento");
    for (const auto& i : itens) {
      int c = LerCodigo(i, "--estab");
      // Repeats are dropped and the typed order is kept: --estab 3,1 --estab 3 gives {3, 1}. The
      // size matters later, since a single code is also passed to the form.
      if (vistos.insert(c).second) p.Estabs.push_back(c);
    }
  }
  p.Inicio = LerData(a.Obrigatorio("inicio"), "--inicio");
  p.Fim = LerData(a.Obrigatorio("fim"), "--fim");
  if (a.Tem("estado")) {
    // Normalised before the check, so " rj " is accepted as RJ; the error message quotes the text
    // as typed.
    p.Estado = UpperCase(Trim(a.Valor("estado")));
    if (!EhUF(p.Estado))
      throw ErroUso("estado inválido em --estado: '" + a.Valor("estado") +
                    "' (use a sigla de uma UF, ex.: RJ)");
  }
  if (a.Tem("modelo")) p.Modelo = LerInteiroEntre(a.Valor("modelo"), "--modelo", 0, 99);
  if (a.Tem("movimento")) p.Movimento = LerInteiroEntre(a.Valor("movimento"), "--movimento", 1, 2);
  p.Termos = a.Tem("termos");
  p.AtualizarControle = a.Tem("atualizar-controle");
  p.AssinaturaContador = a.Tem("assinatura-contador");
  if (a.Tem("codigo-contador"))
    p.CodigoContador = LerCodigo(a.Valor("codigo-contador"), "--codigo-contador");
  p.AssinaturaSocio = a.Tem("assinatura-socio");
  p.Sim = a.Tem("sim");
  std::string formato = a.Valor("formato", "pdf");
  if (formato != "pdf" && formato != "texto")
    throw ErroUso("formato inválido em --formato: '" + formato + "' (use pdf ou texto)");
  p.Texto = formato == "texto";
  p.Saida = a.Valor("saida");
  // An empty path is told apart from an absent option: without --saida the text format goes to
  // standard output, while a PDF needs a file.
  if (a.Tem("saida") && p.Saida.empty()) throw ErroUso("--saida com caminho vazio");
  if (!p.Texto && p.Saida.empty()) throw ErroUso("informe o arquivo PDF com --saida");
  p.Plugin = a.Tem("plugin") ? a.Valor("plugin") : PluginPadrao();
  if (p.Plugin.empty()) throw ErroUso("--plugin com caminho vazio");
  p.Layouts = a.Tem("layouts") ? a.Valor("layouts") : LayoutsPadrao();
  if (p.Layouts.empty()) throw ErroUso("--layouts com caminho vazio");
  p.Mensagens = a.Valor("mensagens");
  if (a.Tem("mensagens") && p.Mensagens.empty()) throw ErroUso("--mensagens com caminho vazio");
  // Both outputs are moved onto their names at the end, the CSV last, so with one shared name it
  // would replace the book.
  if (!p.Mensagens.empty() && p.Mensagens == p.Saida)
    throw ErroUso("--saida e --mensagens indicam o mesmo arquivo; use arquivos diferentes");
  return p;
}

// State of the selected establishments, when they share one.
std::string EstadoDosEstabelecimentos(TkClientDataSet& ds) {
  // Each state is kept once. One non-blank state is returned; RJ and SP raise an error listing
  // "RJ, SP", and a blank one is listed as "?". An empty data set raises too. On return the cursor
  // is back on the first record.
  std::set<std::string> ufs;
  TField* f = ds.FieldByName("SiglaEstado");
  for (ds.First(); !ds.Eof(); ds.Next()) ufs.insert(Trim(f->AsString()));
  ds.First();
  if (ufs.size() == 1 && !ufs.begin()->empty()) return *ufs.begin();
  std::string lista;
  for (const auto& u : ufs) lista += (lista.empty() ? "" : ", ") + (u.empty() ? "?" : u);
  throw ErroUso("os estabelecimentos escolhidos são de estados diferentes (" + lista +
                "); informe o estado do livro com --estado");
}

// The parameter form filled as the user would, field by field, with the plug-in's reactions.
void PreencherFormulario(FormularioParametros& form, const PedidoImpressao& p,
                         const std::string& estado) {
  // Terms and signatures open switched off whatever was requested, and are turned on one at a time
  // below. pCodigoEstab is filled only for a single code; it stays empty for several or for the
  // whole company.
  form.Abrir({
      {"pEstado", estado},
      {"pDataInicial", p.Inicio},
      {"pDataFinal", p.Fim},
      {"ReportFor", std::to_string(p.Modelo)},
      {"pCodigoEstab", p.Estabs.size() == 1 ? std::to_string(p.Estabs[0]) : std::string()},
      {"pAtualizarControleLivro", p.AtualizarControle ? "1" : "0"},
      {"pImprimirTermos", "0"},
      {"pImprimirMovimento", std::to_string(p.Movimento)},
      {"pAssinCont", "0"},
      {"pCodigoCont", ""},
      {"pAssinSocio", "0"},
  });
  // The order follows the dependencies: the signatures need the terms, and the accountant's code
  // needs the accountant's signature. The last argument of each call is the hint that explains the
  // missing option.
  if (p.Termos) form.Aplicar("pImprimirTermos", "1", "--termos", "");
  if (p.AssinaturaContador)
    form.Aplicar("pAssinCont", "1", "--assinatura-contador",
                 "a assinatura do contador só é impressa nos termos; use também --termos");
  if (p.CodigoContador)
    form.Aplicar("pCodigoCont", std::to_string(*p.CodigoContador), "--codigo-contador",
                 p.Termos ? "o código do contador só vale com a assinatura do contador; use "
                            "também --assinatura-contador"
                          : "o código do contador só vale nos termos, com a assinatura do "
                            "contador; use também --termos e --assinatura-contador");
  if (p.AssinaturaSocio)
    form.Aplicar("pAssinSocio", "1", "--assinatura-socio",
                 "a assinatura do sócio só é impressa nos termos; use também --termos");
}

std::vector<MensagemRelatorio> MensagensDoRelatorio(const TkRelatorioMotor& rel) {
  std::vector<MensagemRelatorio> out;
  bool cancelamento = false;
  for (const auto& m : rel.Mensagens()) {
    // Both passes of a declined two-pass print post the cancellation; the user sees it once.
    if (m.Tipo == TkTipoMensagem::tmInformacao) {
      // Only the first tmInformacao message passes; warnings and errors are all kept, in their
      // order.
      if (cancelamento) continue;
      cancelamento = true;
    }
    out.push_back({m.Tipo, m.Texto});
  }
  return out;
}

// The CSV is written under its temporary name; the caller moves it to its name.
void GravarCSV(const std::vector<MensagemRelatorio>& msgs, std::optional<ArquivoSaida>& csv) {
  if (csv) GravarMensagensCSV(msgs, csv->Temporario(), csv->Destino());
}
// The messages of a print that failed; the CSV also gets the error. The error itself is reported
// by the caller, so a CSV that cannot be written only adds a warning.
void RelatarFalha(std::vector<MensagemRelatorio> msgs, std::optional<ArquivoSaida>& csv,
                  const std::string& erro) {
  ImprimirMensagens(msgs, stderr);
  if (!csv) return;
  // Added after the printing above, so that stderr does not show the error twice. The list is this
  // function's own copy, and the caller's stays as it was.
  msgs.push_back({TkTipoMensagem::tmErro, erro});
  try {
    GravarCSV(msgs, csv);
    csv->Concluir();
  } catch (const std::exception& e) {
    // Nothing derived from std::exception leaves here, because the caller is about to rethrow the
    // error that made the print fail.
    std::fprintf(stderr, "Aviso: %s\n", e.what());
  }
}
}  // namespace

int ComandoImprimir(int argc, char** argv) {
  Argumentos args(argc, argv, 1, kOpcoesImprimir);
  if (args.PediuAjuda()) {
    std::fputs(kAjudaImprimir, stdout);
    return kSaidaSucesso;
  }
  PedidoImpressao pedido = LerPedido(args);

  auto banco = AbrirBancoExistente(pedido.Db);
  if (pedido.AtualizarControle)
    ConferirBancoGravavel(pedido.Db,
                          "--atualizar-controle precisa gravar nele o controle de livros");
  ConferirSelecao(*banco, pedido.Db, pedido.Empresa, pedido.Estabs);
  PoliticaResposta politica{pedido.Sim, EhTerminal(stdin)};
  ServicosApp servicos(*banco, politica);
  ServicosNoEscopo instalados(&servicos);

  std::unique_ptr<TkClientDataSet> estabs(
      CriarDataSetEstabelecimentos(*banco, pedido.Empresa, pedido.Estabs));
  // An explicit --estado wins and skips the comparison of states, so a selection spanning several
  // states can be printed under the one given.
  std::string estado = pedido.Estado.empty() ? EstadoDosEstabelecimentos(*estabs) : pedido.Estado;

  if (!EhDiretorio(pedido.Layouts))
    throw ErroApp("pasta de layouts não encontrada: " + pedido.Layouts +
                  " (informe-a com --layouts)");
  std::string layout = pedido.Layouts + "/" + kLayoutLivro;
  if (!Existe(layout))
    throw ErroApp("layout do livro não encontrado: " + layout + " (informe a pasta com --layouts)");

  // A slip of the keyboard must not replace the database (or its journal) with the book.
  for (const auto& [opcao, caminho] :
       {std::pair<const char*, const std::string&>{"--saida", pedido.Saida},
        {"--mensagens", pedido.Mensagens}})
    for (const char* sufixo : {"", "-wal", "-shm"})
      if (!caminho.empty() && MesmoArquivo(caminho, pedido.Db + sufixo))
        throw ErroUso(std::string(opcao) + " indica o próprio banco de dados (" + pedido.Db +
                      sufixo + "); escolha outro arquivo");
  // Creating the temporary files here makes an unwritable destination fail before the plug-in is
  // loaded and the report runs. From this point an exception removes them through their
  // destructors, unless Concluir has already moved them.
  std::optional<ArquivoSaida> arquivo;
  if (!pedido.Saida.empty()) arquivo.emplace(pedido.Saida);
  std::optional<ArquivoSaida> csv;
  if (!pedido.Mensagens.empty()) csv.emplace(pedido.Mensagens);

  // Declared before livro because locals are destroyed in reverse order: when an exception
  // unwinds, the object made by the plug-in goes before the plug-in itself.
  PluginCarregado plugin(pedido.Plugin);

  std::ofstream textoArquivo;
  TkSaidaRelatorio saida;
  if (pedido.Texto) {
    if (arquivo) {
      // Reopens the empty file that ArquivoSaida created; the text reaches the user's name only
      // through Concluir.
      textoArquivo.open(arquivo->Temporario(), std::ios::binary | std::ios::trunc);
      if (!textoArquivo) throw ErroApp("não é possível gravar em " + pedido.Saida);
      saida.Texto = &textoArquivo;
    } else {
      saida.Texto = &std::cout;
    }
  } else {
    // arquivo is set in this branch, since LerPedido refuses a PDF without --saida.
    saida.CaminhoPdf = arquivo->Temporario();
  }

  // The bar would be drawn into the text a pager or the terminal is showing on standard output.
  BarraProgresso barra(pedido.Texto && !arquivo ? nullptr : stderr);
  // The report gets a plain pointer to the establishments; estabs keeps the ownership and has to
  // outlive it.
  TkRelatorioMotor relatorio(layout, estabs.get(), saida);
  relatorio.SetDiretorioLayouts(pedido.Layouts);
  InterrupcaoNoEscopo interrupcao;
  relatorio.OnProgresso = [&](int feitos, int total) {
    // The error unwinds the plug-in's pass like any other: outputs abandoned, nothing recorded.
    if (InterrupcaoNoEscopo::Pedida())
      throw ErroCancelado("impressão interrompida pelo usuário; nada foi gravado");
    barra.Atualizar(relatorio.IsDrawNormal() ? "Imprimindo" : "Contando páginas", feitos, total);
  };

  std::unique_ptr<TkrwBaseDll> livro = plugin.Criar(relatorio);
  FormularioParametros form(relatorio.GetParams(), *livro);
  PreencherFormulario(form, pedido, estado);

  std::vector<std::string> divergencias;
  try {
    // The snapshot lasts until the end of the try block, so it is closed before
    // GravarControleLivro writes to the database further down.
    LeituraNoEscopo snapshot(*banco);
    relatorio.Executar([&] { livro->ImprimirInterno(); });
    // Read in the print's snapshot, so the warnings speak of the figures just printed.
    divergencias = DivergenciasApuracao(*banco, pedido.Empresa, pedido.Estabs,
                                        StrToDate(pedido.Inicio), StrToDate(pedido.Fim));
  } catch (const std::exception& e) {
    // The bar ends first because it shares stderr with the messages printed next.
    barra.Encerrar();
    RelatarFalha(MensagensDoRelatorio(relatorio), csv, e.what());
    throw;
  }
  // form was built on this object and must not be used after this line.
  livro.reset();
  barra.Encerrar();
  auto msgs = MensagensDoRelatorio(relatorio);
  // The differences found in the figures follow the report's own messages as ordinary warnings.
  for (auto& d : divergencias) msgs.push_back({TkTipoMensagem::tmAviso, std::move(d)});
  // Catches an interrupt that no progress call has turned into an error. If the user also refused
  // a question, the refusal below takes precedence; both end with the cancelled exit code.
  if (InterrupcaoNoEscopo::Pedida() && !servicos.Recusou()) {
    RelatarFalha(msgs, csv, "impressão interrompida pelo usuário");
    throw ErroCancelado("impressão interrompida pelo usuário; nada foi gravado");
  }

  // A refused print still delivers its messages and the CSV, but arquivo never reaches Concluir,
  // so its destructor removes the unfinished book.
  if (servicos.Recusou()) {
    ImprimirMensagens(msgs, stderr);
    GravarCSV(msgs, csv);
    if (csv) csv->Concluir();
    std::fputs("livro-apuracao: impressão cancelada; nada foi gravado\n", stderr);
    return kSaidaCancelada;
  }
  if (textoArquivo.is_open()) {
    // Closing flushes what is still buffered, so the test after it also sees a write that fails
    // only at the end.
    textoArquivo.close();
    if (!textoArquivo) throw ErroApp("não é possível gravar em " + pedido.Saida);
  } else if (pedido.Texto) {
    // A text lost to a failed write (a full disk) is a failed print: nothing may be recorded.
    std::cout.flush();
    // Both layers are tested: the state of the C++ stream, then the C buffer and its error flag,
    // which also remembers earlier failures.
    if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout))
      throw ErroApp("não foi possível escrever o texto do livro na saída padrão; nada foi gravado");
  }
  // The book control records only a print whose outputs are complete.
  try {
    // The CSV content is written first, so that a failure there, such as a full disk, stops the
    // print before the control is recorded.
    GravarCSV(msgs, csv);
    servicos.GravarControleLivro();
    if (arquivo) arquivo->Concluir();
    if (csv) csv->Concluir();
  } catch (const std::exception& e) {
    // The CSV is written again from the start, this time with the error as its last row.
    RelatarFalha(msgs, csv, e.what());
    throw;
  }
  ImprimirMensagens(msgs, stderr);
  // In text format standard output may be carrying the book, so the closing notice goes to stderr.
  std::FILE* aviso = pedido.Texto ? stderr : stdout;
  // A print without pages still leaves its file and counts as success; the notice tells the user
  // why it is blank.
  if (arquivo && relatorio.Paginas() == 0)
    std::fprintf(aviso,
                 "Nenhuma página impressa: não há apuração do ICMS no intervalo (veja as "
                 "mensagens); %s gravado em branco\n",
                 pedido.Saida.c_str());
  else if (arquivo)
    std::fprintf(aviso, "Livro gravado em %s (%d página%s)\n", pedido.Saida.c_str(),
                 relatorio.Paginas(), relatorio.Paginas() == 1 ? "" : "s");
  return kSaidaSucesso;
}
