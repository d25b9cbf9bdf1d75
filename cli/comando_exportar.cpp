// `exportar`: the book's figures as a spreadsheet, gathered from the pages the print service
// prints for the selection (print/exportacao.h); nothing is recorded.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "base/argumentos.h"
#include "base/erros.h"
#include "cli/ajuda.h"
#include "cli/comandos.h"
#include "fiscal/estabelecimentos.h"
#include "host/format.h"
#include "print/arquivo_saida.h"
#include "print/banco_app.h"
#include "print/caminhos.h"
#include "print/exportacao.h"
#include "print/impressao.h"
#include "print/servicos_app.h"
#include "print/terminal.h"

namespace {

// `fim` in lower case; the name's ending in any case.
bool TerminaCom(const std::string& s, const std::string& fim) {
  // Besides settling short names, this keeps the unsigned subtraction below from wrapping. For
  // "Livro.XLSX" and ".xlsx" the comparison starts at 10 - 5 = 5, the dot.
  if (s.size() < fim.size()) return false;
  for (size_t i = 0; i < fim.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - fim.size() + i])) != fim[i])
      return false;
  return true;
}

PedidoImpressao LerPedidoExportacao(const Argumentos& a) {
  PedidoImpressao p;
  p.Db = a.Obrigatorio("db");
  p.Empresa = LerCodigo(a.Obrigatorio("empresa"), "--empresa");
  // The option can be repeated and each value can be a list: --estab 1,2 --estab 3 gives 1, 2 and
  // 3. With no --estab the list stays empty, which EstabelecimentosDoEstado takes as the request
  // to fill it.
  for (const auto& v : a.Valores("estab"))
    for (const auto& i : SepararLista(v)) p.Estabs.push_back(LerCodigo(i, "--estab"));
  p.Inicio = LerData(a.Obrigatorio("inicio"), "--inicio");
  p.Fim = LerData(a.Obrigatorio("fim"), "--fim");
  if (a.Tem("estado")) p.Estado = UpperCase(Trim(a.Valor("estado")));
  // Compared as text, so "01" is refused. Without the option, the request keeps its own default.
  if (a.Tem("movimento")) {
    const std::string m = a.Valor("movimento");
    if (m != "1" && m != "2")
      throw ErroUso("valor inválido em --movimento: '" + m + "' (use de 1 a 2)");
    p.Movimento = m == "1" ? 1 : 2;
  }
  p.Plugin = a.Tem("plugin") ? a.Valor("plugin") : PluginPadrao();
  p.Layouts = a.Tem("layouts") ? a.Valor("layouts") : LayoutsPadrao();
  // The collector lives in this process's memory, so pages printed by other processes would not
  // reach it.
  p.Paralelo = 1;
  return p;
}

// Without --estab, the establishments of the book's state (RJ unless --estado says otherwise).
void EstabelecimentosDoEstado(PedidoImpressao& p) {
  if (!p.Estabs.empty()) return;
  const std::string estado = p.Estado.empty() ? "RJ" : p.Estado;
  // This connection is used for the selection alone and closes on return; the print works with the
  // one in the prepared data.
  std::unique_ptr<Banco> banco = AbrirBancoExistente(p.Db, false);
  ConferirSelecao(*banco, p.Db, p.Empresa, {});
  for (const auto& e : ListarEstabelecimentos(*banco, p.Empresa))
    if (Trim(e.SiglaEstado) == estado) p.Estabs.push_back(e.Codigo);
  if (p.Estabs.empty())
    throw ErroApp("a empresa " + std::to_string(p.Empresa) + " não tem estabelecimento de " +
                  estado + " (informe --estab N ou --estado UF)");
  // Stored so that the state assumed here, RJ when none was given, is also the one the print uses.
  p.Estado = estado;
}

}  // namespace

int ComandoExportar(int argc, char** argv) {
  Argumentos args(argc, argv, 1,
                  {{"db", true},
                   {"empresa", true},
                   {"estab", true, true},
                   {"inicio", true},
                   {"fim", true},
                   {"estado", true},
                   {"movimento", true},
                   {"saida", true},
                   {"plugin", true},
                   {"layouts", true}});
  if (args.PediuAjuda()) {
    std::fputs(kAjudaExportar, stdout);
    return kSaidaSucesso;
  }
  const std::string saida = args.Obrigatorio("saida");
  // The ending chooses the format, and a name with neither ending is refused before the database
  // is opened.
  const bool xlsx = TerminaCom(saida, ".xlsx");
  if (!xlsx && !TerminaCom(saida, ".csv"))
    throw ErroUso("--saida deve terminar em .xlsx (planilha) ou .csv: '" + saida + "'");
  PedidoImpressao pedido = LerPedidoExportacao(args);
  EstabelecimentosDoEstado(pedido);
  PreparoImpressao preparo = ConferirImpressao(pedido);
  // SQLite keeps its write-ahead log and shared memory beside the database under these suffixes;
  // replacing any of the three with the spreadsheet could destroy data.
  for (const char* sufixo : {"", "-wal", "-shm"})
    if (MesmoArquivo(saida, pedido.Db + sufixo))
      throw ErroUso("--saida indica o próprio banco de dados; escolha outro arquivo");
  ArquivoSaida arquivo(saida);  // an unwritable folder is known before the print
  ServicosApp servicos(*preparo.BancoFiscal, PoliticaResposta{false, false});
  // Declared after servicos and so destroyed before it, which keeps the installed pointer from
  // outliving its object.
  ServicosNoEscopo instalados(&servicos);
  SaidasImpressao saidas(pedido);
  TkClientDataSet* estabs = preparo.Estabs.get();
  // The establishment is read from the dataset's current record each time the function is called,
  // not fixed here. The raw pointer stays valid because preparo owns the dataset until the command
  // ends.
  ColetorTabelasLivro coletor([estabs] { return estabs->FieldByName("CodigoEstab")->AsInteger(); });
  saidas.Destinos().Outra = &coletor;
  ResultadoImpressao r = ExecutarImpressao(pedido, preparo, saidas);
  ImprimirMensagens(r.Mensagens, stderr);
  // Checked before anything is written, so a print cut short does not become a spreadsheet that
  // looks complete.
  if (InterrupcaoNoEscopo::Pedida())
    throw ErroCancelado("exportação interrompida pelo usuário; nada foi gravado");
  // Both writers use the temporary name. Synchronizing and then concluding the output come
  // afterwards, in that order, so an exception while writing leaves before the file is concluded
  // under the requested name.
  if (xlsx)
    GravarPlanilhaXlsx(coletor.Tabelas(), arquivo.Temporario());
  else
    GravarTabelasCsv(coletor.Tabelas(), arquivo.Temporario());
  arquivo.Sincronizar();
  ConcluirSaidas({{&arquivo}, {}, {}, {}, {}});
  size_t linhas = 0;
  for (const auto& t : coletor.Tabelas()) linhas += t.Linhas.size();
  std::printf("Figuras do livro gravadas em %s: %zu linha(s) em %zu tabela(s), de %d página(s)\n",
              saida.c_str(), linhas, coletor.Tabelas().size(), r.Paginas);
  return kSaidaSucesso;
}
