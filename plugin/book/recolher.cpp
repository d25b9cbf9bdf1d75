// The ICMS payable of the period, under a heading repeated on every page the lines reach.
#include <string>

#include "host/format.h"
#include "plugin/book/secoes.h"
#include "plugin/kTribORLivroApuracaoICMSRJ.h"

void TkTribORLivroApuracaoICMSRJ::ImprimirICMSRecolher() {
  if (cdsICMSRecolher == nullptr) {
    throw Exception("Conjunto de dados não localizado: cdsICMRecolher");
  }
  TkClientDataSet* ds = cdsICMSRecolher;
  TField* fldVencimento = ds->FieldByName("DataVencimento");
  TField* fldCodigo = ds->FieldByName("CodigoImposto");
  TField* fldVariacao = ds->FieldByName("VariacaoImposto");
  TField* fldValor = ds->FieldByName("Valor");

  if (ds->IsEmpty()) {
    // The summary above ends with its own rule; a second one would double it.
    FecharTabela();
  } else {
    // The heading never stands alone at a page foot: it goes with its first line.
    if (!FReport->CanPrintSection({{secao::kCabecalhoRecolher, 1}, {secao::kLinhaRecolher, 1}})) {
      FReport->RepPrintSection(secao::kFecho);
      FReport->SetCSLIsPageEnd(true);
    }
    RepPrintSection(secao::kCabecalhoRecolher);
    FTipoCabecalho = 7;
  }

  TkpqPowerParam& params = FReport->GetParams();
  ds->First();
  while (!ds->Eof()) {
    params.SetValues("pNumero", fldCodigo->AsString() + " - " + fldVariacao->AsString());
    params.SetValues("pData", fldVencimento->AsString());
    params.SetValues("pValorInf", FormatFloat("#,##0.00", fldValor->AsFloat()));
    ReservarFecho(secao::kLinhaRecolher);
    RepPrintSection(secao::kLinhaRecolher);
    ds->Next();
  }
  FTipoCabecalho = 0;
  FecharTabela();
}
