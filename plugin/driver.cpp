// The print pass: establishments, their assessed periods and the book's sections in their fixed
// order, and the release of everything the pass built.
#include <memory>

#include "host/format.h"
#include "host/services.h"
#include "plugin/kTribORLivroApuracaoICMSRJ.h"

namespace {

// A module of the wrong class is released before the type error leaves, so nothing leaks.
template <class T>
std::unique_ptr<T> CriarModulo(const std::string& classe) {
  std::unique_ptr<TkDataModule> modulo(CriarDMNovo(classe, nullptr));
  if (modulo == nullptr) throw Exception("Não foi possível criar o módulo " + classe + ".");
  std::unique_ptr<T> resultado(As<T>(modulo.get()));
  (void)modulo.release();  // now held by `resultado`
  return resultado;
}

void SolicitarFimPagina(TkrwReport* rep) {
  if (!rep->CSLIsPageEnd()) rep->SetCSLIsPageEnd(true);
}

// A borrowed component released before its owner (its destructor detaches it from the owner).
template <class T>
void Liberar(T*& objeto) {
  delete objeto;
  objeto = nullptr;
}

}  // namespace

void TkTribORLivroApuracaoICMSRJ::ImprimirInterno() {
  if (FDataSet == nullptr || FDataSet->IsEmpty()) return;
  LerParametros();
  try {
    MapearEstab();
    if (!ConfirmarImpressao()) {
      FMapEstab.reset();
      return;
    }
  } catch (...) {
    FMapEstab.reset();
    throw;
  }

  FReport->OnBeforeSection.Set(this, [this](TObject* s, int n) { DoBeforeSection(s, n); });
  FReport->OnAfterSection.Set(this, [this](TObject* s, int n) { DoAfterSection(s, n); });
  FReport->OnAfterPage.Set(this, [this](TObject* s) { DoAfterPage(s); });
  try {
    CalcularPeriodoTermo();
    FDMFisco = CriarModulo<TkDMPowerParam>("TkTribDPListarLctoFisFisco");
    FDMSubstTrib = CriarModulo<TkDMPowerParam>("TkTribDPGerarSubTribut");
    FDMSubstTrib->Params().Param("pIgnorarIcmsDifa").SetAsInteger(1);
    FDMDifalFCP = CriarModulo<TkDMPowerParam>("TkTribDPGerarDIFALFCP");
    FDM = CriarModulo<TkDMPowerParam>("TkTribDPGerarICMSRJ");

    int32_t Contador = 0;
    const int32_t Total = FDataSet->RecordCount();
    FEtqDescrCFOP = FReport->LabelByName("pDescrCFOP");
    FStrLista = std::make_unique<TStringList>();
    FDMControleLivro.reset(CriarControleLivro());
    if (FDMControleLivro == nullptr)
      throw Exception("Não foi possível criar o módulo TkDMControleLivro.");
    FCabecalho = std::make_unique<TkCabecalhoRelatorio>(
        FReport, false, false, false, false, false, std::vector<TkVariant>{int64_t{8}, int64_t{8}},
        -1, 1, 1, Trim(RepParam("pCodigoEstab")), "", false);
    CriarDMTermo();
    ConfigurarDMFisco();
    FReport->MsgConfigurar({"Mensagem"});

    FDataSet->First();
    while (!FDataSet->Eof()) {
      FCodigoEstab = FMapEstab->CodigoEstab->AsInteger();
      FCodigoEmpresa = FMapEstab->CodigoEmpresa->AsInteger();
      FCabecalho->Executar(FCodigoEmpresa);
      ZerarContadores();
      ConfigurarControleLivro();
      AtribuirDadosEstab();
      AbrirPeriodos();
      if (cdsPeriodo->Eof()) {
        AvisarSemApuracaoNoIntervalo();
      } else {
        while (!cdsPeriodo->Eof()) {
          AtribuirPeriodo();
          if (PeriodoForaDaAtividade()) {
            cdsPeriodo->Next();
            continue;
          }
          AbrirOutrasOperacoes();
          AtualizarDadosPeriodo();
          LocalizarDatasets();
          if (FLivAtual == 0) ImprimirTermoLivro(1, 0, 0);
          ImprimirTituloMovimento();
          ImprimirEntradas();
          ImprimirSaidas();
          SolicitarFimPagina(FReport);  // the summary begins a page of its own
          ImprimirResumoApuracao();
          ImprimirICMSRecolher();
          ImprimirSubstTribDifal();
          VerificarNumeracaoPaginas();
          cdsPeriodo->Next();
          SolicitarFimPagina(FReport);
        }
        EncerrarLivroPendente();
        // Only the stretch after the last period is reported.
        if (FDataFinal > FPeriodoFinal) AvisarSemApuracao(FPeriodoFinal + 1, FDataFinal);
      }
      ++Contador;
      FReport->CSLShowProgress(Contador, Total);
      FDataSet->Next();
    }

    // Recorded once per print: in the only pass without terms, in the second pass with them.
    // Without a terms module no term printed, so no closing term took a sheet or closed a book.
    if (FAtualizarControleLivro && (!FImprimirTermos || FSegundaPassagem))
      FDMControleLivro->InserirPeriodoBanco(FImprimirTermos && FDMRepAE != nullptr);
  } catch (...) {
    LiberarObjetos();
    throw;
  }
  LiberarObjetos();
}

void TkTribORLivroApuracaoICMSRJ::CalcularPeriodoTermo() {
  const TDateTime inicioAtiv = FMapEstab->DataInicioAtiv->AsDateTime();
  const TDateTime encerAtiv = FMapEstab->DataEncerAtiv->AsDateTime();
  FPeriodoTermoIni = inicioAtiv > FDataInicial ? inicioAtiv : FDataInicial;
  FPeriodoTermoFim = FDataFinal > encerAtiv ? encerAtiv : FDataFinal;
}

void TkTribORLivroApuracaoICMSRJ::LiberarObjetos() {
  // The four datasets belong to the providers; releasing one detaches it from its module first.
  Liberar(cdsCFOP);
  Liberar(cdsTotalCFOP);
  Liberar(cdsOperacoesProprias);
  Liberar(cdsICMSRecolher);
  FDMControleLivro.reset();
  FCabecalho.reset();
  FStrLista.reset();
  FMapEstab.reset();
  FDM.reset();
  FDMFisco.reset();
  FDMSubstTrib.reset();
  FDMDifalFCP.reset();
  FDMRepAE.reset();
  // The first of two passes keeps the book configuration for the second one.
  if (IsDrawNormal()) cdsConfigLivro.reset();
  DestruirSQL(cdsPeriodo);
  DestruirSQL(curOutraOper);
  DestruirSQL(curEstado);
  // References into what was just released are forgotten, never left dangling.
  FMapPeriodo = nullptr;
  cdsSubstTrib = nullptr;
  FEtqDescrCFOP = nullptr;
  fldDET_CODIGOCFOP = fldDET_VALORCONTABIL = fldDET_BASECALCULO = fldDET_VALORIMPOSTO = nullptr;
  fldDET_ISENTAS = fldDET_OUTRAS = fldDET_CONTACTB = fldCFOP_DESCRCFOP = nullptr;
  fld_ValorOutOper = fld_ObsOutOper = fldEST_NOMEESTADO = nullptr;
  FReport->OnBeforeSection.Clear();
  FReport->OnAfterSection.Clear();
  FReport->OnAfterPage.Clear();
}
