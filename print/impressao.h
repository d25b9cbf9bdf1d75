// A print in the steps every front end of the host runs, in this order: the checks made before
// anything is written, the outputs set up under temporary names, the plug-in's pass on the
// engine, and the commit (book control, then the outputs' final names).
#pragma once

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/relatorio.h"
#include "fiscal/arquivos_livro.h"
#include "fiscal/banco.h"
#include "host/dataset.h"
#include "print/arquivo_saida.h"
#include "print/assinatura_livro.h"
#include "print/mensagens.h"
#include "print/pedido_impressao.h"
#include "print/periodos_impressao.h"
#include "print/progresso_impressao.h"
#include "print/saida_por_estabelecimento.h"
#include "print/servicos_app.h"

// What the checks established; nothing has been written yet.
struct PreparoImpressao {
  std::unique_ptr<Banco> BancoFiscal;
  std::unique_ptr<TkClientDataSet> Estabs;      // the selection, as the form's dataset
  std::string Estado;                           // the book's state
  std::string Layout;                           // the book's main layout file
  std::unique_ptr<AssinaturaLivro> Assinatura;  // the opened certificate, with --assinar
  std::vector<PeriodosEstab> Periodos;  // the assessed periods each establishment will print
  // A worker of a signed parallel print: where its part would take the block.
  std::unique_ptr<EscolhaLocalAssinatura> LocalDaParte;
};

// For a request of every establishment (p.Estabs empty), keeps those of the book's state
// (p.Estado, RJ when not given): fills p.Estabs and p.Estado, and returns the one line that names
// the establishments left out (empty when none). Raises ErroApp for an unknown company and
// ErroUso when none of the company's establishments is of that state.
std::string EstabsDoEstadoDoLivro(PedidoImpressao& p);

// Raises ErroApp or ErroUso with the user's next step: ConferirCombinacoes, missing or
// unwritable database, unknown company or establishment, establishments of several states without
// --estado, missing layouts, an output that names the database itself, and the checks of
// ConferirPeriodosEFormulario.
// With `dados` false the rows of the book are not checked here: a print split among workers has
// each worker check its own establishments (see ConferirDadosDaImpressao).
PreparoImpressao ConferirImpressao(const PedidoImpressao& p, bool dados = true);
// The book's rows of the selection checked for values it cannot print (raises EDatabaseError).
void ConferirDadosDaImpressao(const PedidoImpressao& p, PreparoImpressao& preparo);

// The outputs of a print under their temporary names; the destructor removes whatever was not
// concluded, so a failed print leaves nothing under the requested names.
class SaidasImpressao {
 public:
  // Raises ErroApp when an output's folder cannot be written, or when an output would replace a
  // recorded definitive book or a signed PDF without p.SubstituirArquivos.
  explicit SaidasImpressao(const PedidoImpressao& p);

  TkSaidaRelatorio& Destinos() { return FDestinos; }
  bool TemArquivo() const { return FArquivo.has_value(); }
  // With --saida-por-estabelecimento: the files of the print; null otherwise.
  SaidasPorEstabelecimento* PorEstabelecimento() { return FPorEstab.get(); }
  // Whether a progress bar on stderr would mix into the text shown on standard output.
  bool TextoNaSaidaPadrao() const { return FTexto && !FArquivo; }
  // Raises ErroApp when the text of the book could not be written whole (a full disk).
  void FecharTexto();
  // The messages' CSV under its temporary name, when --mensagens asked for one.
  void GravarCSV(const std::vector<MensagemRelatorio>& msgs);
  // The outputs synced and read back (the PDF's pages counted against `paginas`), ready for
  // ConcluirSaidas; raises ErroApp when one is not complete.
  std::vector<ArquivoSaida*> Completas(int paginas);
  // The files of the book (not the messages' CSV), by their final names.
  std::vector<std::string> DestinosDoLivro() const;
  // The PDF read back (its pages counted against `paginas`); raises ErroApp when it is not whole.
  void Reler(int paginas);
  // The book's complete files (not the CSV), by digest, as the book control records them.
  std::vector<ArquivoDoLivro> ArquivosDoLivro() const;
  // The CSV alone under its name: a print the user declined still lists its messages.
  void ConcluirSoMensagens();
  // The messages of a print that failed, on the screen and (with the error) in the CSV.
  void RelatarFalha(std::vector<MensagemRelatorio> msgs, const std::string& erro);

 private:
  std::string FSaida;
  bool FTexto = false;
  bool FCsvVirgula = false;
  std::optional<ArquivoSaida> FArquivo;
  std::optional<ArquivoSaida> FCsv;
  std::unique_ptr<SaidasPorEstabelecimento> FPorEstab;
  std::ofstream FTextoArquivo;
  TkSaidaRelatorio FDestinos;
};

struct ResultadoImpressao {
  std::vector<MensagemRelatorio> Mensagens;  // the report's, then the reconciliation warnings
  int Paginas = 0;
  size_t Divergencias = 0;  // how many of the messages, at the end, are reconciliation warnings
};

// Establishments done of the total in the pass named by `etapa`; may raise to stop the print.
using AcompanharImpressao = std::function<void(const std::string& etapa, int feitos, int total)>;

// Loads the plug-in, fills its form and runs its pass on the engine in one read snapshot.
// On failure the messages so far are reported through `saidas` and the error is raised again.
// `periodos`, when given, is told every change of the progress line (a worker's report).
ResultadoImpressao ExecutarImpressao(
    const PedidoImpressao& p, PreparoImpressao& preparo, SaidasImpressao& saidas,
    const AcompanharImpressao& acompanhar = {},
    const std::function<void(const EstadoProgresso&)>& periodos = {});

// The report's messages as the user sees them (a declined two-pass print's cancellation once).
std::vector<MensagemRelatorio> MensagensDoRelatorio(const TkRelatorioMotor& rel);

// Signs the PDF when asked (the signature verified), then gives the complete outputs their names
// together with the book-control commit (ConcluirSaidas keeps the rule: recorded iff the complete
// book stands under its name).
void ConcluirImpressao(const PedidoImpressao& p, Banco& banco, SaidasImpressao& saidas,
                       ServicosApp& servicos, const ResultadoImpressao& r,
                       AssinaturaLivro* assinatura = nullptr);
