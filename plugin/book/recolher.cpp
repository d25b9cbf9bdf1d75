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
  // The summary's heading is not carried onto the payable's page.
  FTipoCabecalho = 0;
  TField* fldVencimento = ds->FieldByName("DataVencimento");
  TField* fldCodigo = ds->FieldByName("CodigoImposto");
  TField* fldVariacao = ds->FieldByName("VariacaoImposto");
  TField* fldValor = ds->FieldByName("Valor");
  // The obligation code has a column of its own; a provider that has none leaves it empty.
  TField* fldObrigacao = ds->FindField("CodigoObrigacao");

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
    // The revenue code, and " - " with its variation only when there is one.
    const std::string variacao = fldVariacao->AsString();
    params.SetValues("pNumero", fldCodigo->AsString() + (variacao.empty() ? "" : " - " + variacao));
    params.SetValues("pObrigacao", fldObrigacao != nullptr ? fldObrigacao->AsString() : "");
    params.SetValues("pData", fldVencimento->AsString());
    params.SetValues("pValorInf", FormatFloat("#,##0.00", fldValor->AsFloat()));
    ReservarFecho(secao::kLinhaRecolher);
    RepPrintSection(secao::kLinhaRecolher);
    ds->Next();
  }
  FTipoCabecalho = 0;
  FecharTabela();
}
