/*
 * Feeds the current period to the provider modules and picks up the datasets they hold.
 * AtualizarDadosPeriodo runs first, since LocalizarDatasets looks inside the modules it has just
 * filled; the driver repeats the pair for each printed period. The dataset and field pointers
 * stored here are borrowed and are forgotten by LiberarObjetos.
 */
#include "host/services.h"
#include "plugin/kTribORLivroApuracaoICMSRJ.h"

namespace {

// The listing's tables are indexed at once, so a missing one is an error here, not a crash.
TkClientDataSetMem* TabelaListagem(TkDMPowerParam* modulo, const char* nome) {
  TkClientDataSetMem* ds = CDSM(modulo->FindComponent(nome));
  if (ds == nullptr) throw Exception(std::string("Conjunto de dados não localizado: ") + nome);
  return ds;
}

}  // namespace

void TkTribORLivroApuracaoICMSRJ::AtualizarDadosPeriodo() {
  std::string empresa = FMapEstab->CodigoEmpresa->AsString();
  std::string estab = FMapEstab->CodigoEstab->AsString();

  // The providers receive the period's own dates, not the pair clipped to the activity that
  // AbrirOutrasOperacoes uses.
  FDM->Param("pDataInicial").SetAsDate(FMapPeriodo->DataInicial->AsDateTime());
  FDM->Param("pCodigoEmpresa").SetValue(empresa);
  FDM->Param("pCodigoEstab").SetValue(estab);
  FDM->GerarDados();

  FDMFisco->Param("pCodigoEmpresa").SetValue(empresa);
  FDMFisco->Param("pCodigoEstab").SetValue(estab);
  FDMFisco->Param("pDataInicial").SetValue(FMapPeriodo->DataInicial->AsString());
  FDMFisco->Param("pDataFinal").SetValue(FMapPeriodo->DataFinal->AsString());
  FDMFisco->GerarDados();

  // This module and the next only learn whose data to work on; neither is told the period nor run
  // here.
  FDMSubstTrib->Param("pCodigoEmpresa").SetValue(empresa);
  FDMSubstTrib->Param("pCodigoEstab").SetValue(estab);

  FDMDifalFCP->Param("pCodigoEmpresa").SetValue(empresa);
  FDMDifalFCP->Param("pCodigoEstab").SetValue(estab);
}

void TkTribORLivroApuracaoICMSRJ::LocalizarDatasets() {
  cdsOperacoesProprias = As<TkClientDataSet>(FDM->FindComponent("cdsOperacoesProprias"));
  cdsICMSRecolher = As<TkClientDataSet>(FDM->FindComponent("cdsICMRecolher"));
  cdsTotalCFOP = TabelaListagem(FDMFisco.get(), "cdsTotalCFOP");
  // Rows come grouped by origin and, within each origin, in CFOP order.
  cdsTotalCFOP->SetIndexFieldNames("ORIGEM;CODIGOCFOP");
  cdsCFOP = TabelaListagem(FDMFisco.get(), "cdsCFOP");
  cdsCFOP->SetIndexFieldNames("CODIGOCFOP");
  AjustarCFOPcom7para4(cdsCFOP);
  LocalizarCamposDetalhe();
}

// Caches the columns so that they are not searched by name for each row. The pointers belong to
// the two listing tables, so both must be located first and the lookup repeated whenever they are
// located again.
void TkTribORLivroApuracaoICMSRJ::LocalizarCamposDetalhe() {
  fldDET_CODIGOCFOP = cdsTotalCFOP->FieldByName("CodigoCFOP");
  fldDET_VALORCONTABIL = cdsTotalCFOP->FieldByName("ValorContabil");
  fldDET_BASECALCULO = cdsTotalCFOP->FieldByName("BaseImposto");
  fldDET_VALORIMPOSTO = cdsTotalCFOP->FieldByName("ValorImposto");
  fldDET_ISENTAS = cdsTotalCFOP->FieldByName("IsentasImposto");
  fldDET_OUTRAS = cdsTotalCFOP->FieldByName("OutrasImposto");
  fldDET_CONTACTB = cdsTotalCFOP->FieldByName("ContaCtbLivro");
  fldCFOP_DESCRCFOP = cdsCFOP->FieldByName("DESCRCFOP");
}
