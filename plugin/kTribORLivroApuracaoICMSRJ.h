// The report class of the ICMS assessment book of Rio de Janeiro.
#pragma once

#include <memory>
#include <string>

#include "host/dataset.h"
#include "host/modules.h"
#include "host/report.h"
#include "host/services.h"
#include "plugin/book/rec_total.h"
#include "plugin/book/secoes.h"
#include "plugin/data/field_maps.h"

inline constexpr const char* kVersaoLivroApuracaoICMSRJ = "[versao: 1.1.99.0]";

// Module-global class reference, set once when the library loads.
extern const struct TkReportClass* FClassDll;

// The book's report class. What a host reaches is the plug-in contract below (construction on
// a report, the virtual operations of TkrwBaseDll, the report events). The print's steps and
// state come after it, under their own heading: public only so that tests drive one step at a
// time and read what it left; no host calls them.
class TkTribORLivroApuracaoICMSRJ : public TkrwBaseDll {
 public:
  // ---------------------------------------------------------------- the plug-in contract
  explicit TkTribORLivroApuracaoICMSRJ(TkrwReport* ARep);
  ~TkTribORLivroApuracaoICMSRJ() override;
  TkTribORLivroApuracaoICMSRJ(const TkTribORLivroApuracaoICMSRJ&) = delete;
  TkTribORLivroApuracaoICMSRJ& operator=(const TkTribORLivroApuracaoICMSRJ&) = delete;

  std::string Versao() override;
  void ImprimirInterno() override;
  void DoParamChange(TObject* Sender, TkpqParamItem* AParam) override;
  void DoParamEnter(TObject* Sender, TkpqParamItem* AParam) override;
  void DoParamExit(TObject* Sender, TkpqParamItem* AParam) override;

  // Report events (numbering and terms).
  void DoBeforeReport(TObject* Sender);
  void DoBeforeSection(TObject* Sender, int Section);
  void DoAfterSection(TObject* Sender, int Section);
  void DoAfterPage(TObject* Sender);

  // ---------------------------------------------------------------- reached by tests
  // The steps of a print pass and the state they share. ImprimirInterno runs them in order;
  // tests run one at a time, give them fixtures and read the fields afterwards.

  // Print driver.
  void CalcularPeriodoTermo();
  void LiberarObjetos();
  // Parameters and parameter form.
  void LerParametros();
  bool ConfirmarImpressao();
  void ConfigurarDMFisco();

  // Field maps, establishment header and periods, other operations, providers.
  void MapearEstab();
  void AtribuirDadosEstab();
  void AbrirPeriodos();
  void AtribuirPeriodo();
  void AvisarSemApuracao(TDateTime Inicio, TDateTime Fim);
  // A period wholly outside the establishment's activity (it ends before the activity starts
  // or starts after it ends) is not printed: true, after a warning, for the current period.
  bool PeriodoForaDaAtividade();
  // The range has no period that starts in it: the warning for the days that no assessed
  // period covers (a period that started before the range and covers its start is not "no
  // assessment").
  void AvisarSemApuracaoNoIntervalo();
  void AbrirOutrasOperacoes();
  std::string MontarSQLOutrasOperacoes();
  void AtualizarDadosPeriodo();
  void LocalizarDatasets();
  void LocalizarCamposDetalhe();

  // Entries and outputs by CFOP.
  void ImprimirEntradas();
  void ImprimirSaidas();
  void ImprimirLinha(const std::string& CodigoCFOP, const std::string& Descricao, TRecTotal Valores,
                     int Secao, const std::string& ContaCtb, TFontStyles Estilo);
  void LimparParametrosLinha();
  void ZerarTotais();

  // Titles and no-movement pages.
  void ImprimirTituloMovimento();
  void ImprimirPaginaSemMovimento(const std::string& Titulo);

  // Assessment summary.
  void ImprimirResumoApuracao();
  void ImprimirCabecalhoResumo(const std::string& TipoResumo);
  // The other operations that detail the summary line of `CodigoOperacao`; one without an
  // observation is named by its code and the line's name (`NomeLinha`, "002 - Outros débitos").
  void ImprimirOutrasOperacoes(double CodigoOperacao, const std::string& NomeLinha = "");

  // Tax payable.
  void ImprimirICMSRecolher();

  // Tax substitution and DIFAL/FCP by state.
  void ImprimirSubstTribDifal();
  void AtualizarSubstTribDifal();
  void ImprimirSubstTribUF(const std::string& UF);
  void ImprimirDifalFCPUF(const std::string& UF);
  std::string TituloResumoUF(const std::string& UF, int Tipo);
  void ImprimirTituloResumo(const std::string& TipoResumo);
  void AbrirEstados();
  void ImprimirTextoQuebrado(const std::string& Texto);
  // Prints the closing rule `Fecho` when a table is open on the page and the rule fits.
  void FecharTabela(int Fecho = secao::kFecho);
  // Ends the page, closing its table, when one `Secao` and its closing rule no longer fit.
  void ReservarFecho(int Secao, int Fecho = secao::kFecho);

  // Book and sheet numbering, terms.
  void ZerarContadores();
  void ConfigurarControleLivro();
  void CriarConfigLivro();
  void ImprimirTermoLivro(int Tipo, int NumLivro, int QtdeFolhas);
  void VerificarNumeracaoPaginas();
  void ColocarNumeroFolha();
  void CriarDMTermo();
  void AtribuirParametrosTermo(int Tipo, int NumLivro, int QtdeFolhas);
  // Called by the driver once an establishment's periods are done: closes the last book when
  // no page end is left to do it (a page end was already pending when the driver moved on).
  void EncerrarLivroPendente();

  // Fields, in declaration order. Ownership, where a field refers to an object:
  //   std::unique_ptr  created by the pass (or its first pass) and released by it;
  //   "borrowed"       belongs to someone else and is only forgotten here;
  //   "host query"     made by the host's ExecutarSQL, destroyed by LiberarObjetos with its
  //                    DestruirSQL (the host frees it, never `delete`).
  // LiberarObjetos releases them in a fixed order on every way out of a pass.
  std::unique_ptr<TkDMPowerParam> FDM;
  std::unique_ptr<TkDMPowerParam> FDMFisco;
  std::unique_ptr<TkDMPowerParam> FDMSubstTrib;
  std::unique_ptr<TkDMPowerParam> FDMDifalFCP;
  std::unique_ptr<TkDMControleLivro> FDMControleLivro;
  std::unique_ptr<TkCabecalhoRelatorio> FCabecalho;
  TkpqLabel* FEtqDescrCFOP = nullptr;  // borrowed: a label of the report
  std::unique_ptr<TStringList> FStrLista;
  std::unique_ptr<TkDMReport> FDMRepAE;
  std::string FEstado;
  int32_t FLivAtual = 0;
  int32_t FTotPagina = 0;
  int32_t FFolhaAtual = 0;
  int32_t FTipoCabecalho = 0;
  int32_t FImpMovimento = 0;
  int32_t FModeloImpressao = 0;
  int32_t FCodigoEstab = 0;
  int32_t FCodigoEmpresa = 0;
  TDateTime FPeriodoInicial;
  TDateTime FPeriodoFinal;
  TDateTime FPeriodoTermoIni;
  TDateTime FPeriodoTermoFim;
  TDateTime FDataInicial;
  TDateTime FDataFinal;
  bool FTermo = false;
  bool FQuebrarLivro = false;
  bool FTemMovSaida = false;
  bool FTemMovEntrada = false;
  bool FImprimirTermos = false;
  bool FSegundaPassagem = false;
  bool FAtualizarControleLivro = false;
  bool FMultiplaSelecaoFilial = false;
  std::unique_ptr<TMapEstab> FMapEstab;
  // Borrowed: columns of the datasets below, forgotten by LiberarObjetos.
  TField* fldDET_CODIGOCFOP = nullptr;
  TField* fldDET_VALORCONTABIL = nullptr;
  TField* fldDET_BASECALCULO = nullptr;
  TField* fldDET_VALORIMPOSTO = nullptr;
  TField* fldDET_ISENTAS = nullptr;
  TField* fldDET_OUTRAS = nullptr;
  TField* fldDET_CONTACTB = nullptr;
  TField* fldCFOP_DESCRCFOP = nullptr;
  TField* fld_ValorOutOper = nullptr;
  TField* fld_ObsOutOper = nullptr;
  TField* fldEST_NOMEESTADO = nullptr;
  // Borrowed from the providers (FDMFisco's, then FDM's): LiberarObjetos releases each before
  // its module, which detaches it from the module.
  TkClientDataSetMem* cdsCFOP = nullptr;
  TkClientDataSetMem* cdsTotalCFOP = nullptr;
  TkClientDataSet* curEstado = nullptr;     // host query
  TkClientDataSet* cdsSubstTrib = nullptr;  // borrowed: FDMSubstTrib's result
  TkClientDataSet* cdsOperacoesProprias = nullptr;
  TkClientDataSet* cdsICMSRecolher = nullptr;
  TkClientDataSet* curOutraOper = nullptr;  // host query
  TkClientDataSet* cdsPeriodo = nullptr;    // host query
  // Kept from the first pass of a two-pass print for the second one.
  std::unique_ptr<TkClientDataSet> cdsConfigLivro;
  TMapPeriodo* FMapPeriodo = nullptr;  // borrowed: held by cdsPeriodo's map cache
  TRecTotal FDetalhe;
  TRecTotal FTotalEstado;
  TRecTotal FTotalOutroEstado;
  TRecTotal FTotalExterior;
  TRecTotal FTotalGeral;
  // Last section printed on the current page (0 on a new page before its header).
  int32_t FUltimaSecao = 0;

 private:
  // numbering state
  // The book in progress got its opening term and its closing term is still due.
  bool FLivroAberto = false;
  // A page header of the book in progress has been numbered since its opening term.
  bool FFolhaNoLivro = false;
  std::string FPalavraFolhaAvisada;  // a cut sheet word is told once
  bool EncerramentoDevido() const { return FLivroAberto && FFolhaNoLivro; }
  // First and last day of the periods whose pages the book in progress has received.
  TDateTime FInicioLivro;
  TDateTime FFimLivro;
  // The first pass closed book NumLivro of the current establishment: it receives pages.
  bool LivroRecebePaginas(int NumLivro);
};
