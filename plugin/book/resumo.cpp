// The assessment summary: the provider's rows under their headings, each summary line followed
// by the RJ other operations that detail it.
#include <string>

#include "host/format.h"
#include "plugin/book/secoes.h"
#include "plugin/kTribORLivroApuracaoICMSRJ.h"

namespace {

template <class T>
T* Exigir(T* ds, const char* nome) {
  if (ds == nullptr) throw Exception(std::string("Conjunto de dados não localizado: ") + nome);
  return ds;
}

// Inclusive bounds of the other-operation codes that detail a summary line.
struct TFaixa {
  TkVariant Inicio;
  TkVariant Fim;
};

TFaixa FaixaOutrasOperacoes(double codigo) {
  struct TMapa {
    double Codigo;
    int32_t Inicio;
    int32_t Fim;
  };
  static constexpr TMapa kMapa[] = {{31751, 31000, 31099},
                                    {31752, 31100, 31199},
                                    {31755, 31200, 31299},
                                    {31756, 31300, 31399},
                                    {31761, 31400, 31449}};
  for (const TMapa& m : kMapa) {
    if (codigo == m.Codigo) return {int64_t{m.Inicio}, int64_t{m.Fim}};
  }
  return {codigo, codigo};
}

}  // namespace

void TkTribORLivroApuracaoICMSRJ::ImprimirResumoApuracao() {
  TkClientDataSet* ds = Exigir(cdsOperacoesProprias, "cdsOperacoesProprias");
  TField* fldTipoRegistro = ds->FieldByName("TipoRegistro");
  TField* fldCodigo = ds->FieldByName("CodigoOperacaoFis");
  TField* fldDescricao = ds->FieldByName("Descricao");
  TField* fldValor = ds->FieldByName("VALOR");

  RepParam("pTipoMovimento", "");
  ds->First();
  while (!ds->Eof()) {
    if (fldTipoRegistro->AsInteger() == 0) {
      ImprimirCabecalhoResumo(fldDescricao->AsString());
    } else {
      RepParam("pTexto", fldDescricao->AsString());
      RepParam("pValor", FormatFloat("#,##0.00", fldValor->AsFloat()));
      RepParam("pAuxiliar", "");
      RepPrintSection(secao::kLinhaResumo);
      ImprimirOutrasOperacoes(fldCodigo->AsFloat());
    }
    ds->Next();
    if (ds->Eof()) RepPrintSection(secao::kFechoResumo);
  }
}

void TkTribORLivroApuracaoICMSRJ::ImprimirCabecalhoResumo(const std::string& TipoResumo) {
  RepParam("pTipoResumo", TipoResumo);
  RepParam("pTexto", "Descrição");
  RepParam("pValor", "Valor");
  FTipoCabecalho = 0;
  if (!FReport->CSLIsPageEnd() &&
      !FReport->CanPrintSection(
          {{secao::kTituloResumo, 1}, {secao::kFechoResumo, 1}, {secao::kLinhaResumo, 1}})) {
    FReport->SetCSLIsPageEnd(true);
  }
  TkpqLabel* etiTexto = FReport->LabelByName("pTexto");
  TkpqLabel* etiValor = FReport->LabelByName("pValor");
  if (FModeloImpressao == 1) {
    etiTexto->SetFontStyle({TFontStyle::fsBold});
    etiValor->SetFontStyle({TFontStyle::fsBold});
  }
  RepPrintSection(secao::kTituloResumo);
  RepPrintSection(secao::kLinhaResumo);
  RepPrintSection(secao::kFechoResumo);
  FTipoCabecalho = 8;
  etiTexto->SetFontStyle({});
  etiValor->SetFontStyle({});
}

void TkTribORLivroApuracaoICMSRJ::ImprimirOutrasOperacoes(double CodigoOperacao) {
  TkClientDataSet* ds = Exigir(curOutraOper, "curOutraOper");
  ds->CancelRange();
  const TFaixa faixa = FaixaOutrasOperacoes(CodigoOperacao);
  ds->SetRange({faixa.Inicio}, {faixa.Fim});
  while (!ds->Eof()) {
    RepParam("pTexto", "    " + fld_ObsOutOper->AsString());
    RepParam("pValor", "");
    RepParam("pAuxiliar", FormatFloat("#,##0.00", fld_ValorOutOper->AsFloat()));
    RepPrintSection(secao::kLinhaResumo);
    ds->Next();
  }
}
