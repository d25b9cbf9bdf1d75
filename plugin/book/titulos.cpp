// The movement title of a period and the page that says a period had no movement.
#include <string>

#include "host/format.h"
#include "plugin/book/secoes.h"
#include "plugin/kTribORLivroApuracaoICMSRJ.h"

namespace {
constexpr const char* kTituloEntradas = "E N T R A D A S";
constexpr const char* kTituloSaidas = "S A Í D A S";
constexpr const char* kTituloConjunto = "E N T R A D A S / S A Í D A S";
constexpr const char* kSemMovimento = "P E R Í O D O    S E M    M O V I M E N T O";
}  // namespace

void TkTribORLivroApuracaoICMSRJ::ImprimirTituloMovimento() {
  if (cdsTotalCFOP == nullptr) throw Exception("Conjunto de dados não localizado: cdsTotalCFOP");
  // The outputs leave their origin filter on; a period is empty only when it has no row at all.
  cdsTotalCFOP->SetFiltered(false);
  if (cdsTotalCFOP->IsEmpty()) {
    if (FImpMovimento == 1) {
      ImprimirPaginaSemMovimento(kTituloEntradas);
      ImprimirPaginaSemMovimento(kTituloSaidas);
    } else {
      ImprimirPaginaSemMovimento(kTituloConjunto);
    }
  }
  if (FImpMovimento == 2) RepParam("pTipoMovimento", kTituloConjunto);
}

void TkTribORLivroApuracaoICMSRJ::ImprimirPaginaSemMovimento(const std::string& Titulo) {
  TkpqPowerParam& params = FReport->GetParams();
  if (!FReport->CSLIsPageEnd()) FReport->SetCSLIsPageEnd(true);

  params.SetValues("pTexto", "");
  params.SetValues("pTipoMovimento", Titulo);
  FReport->RepPrintSection(secao::kTituloMovimento);
  FReport->RepPrintSection(secao::kTexto);
  FTipoCabecalho = 0;

  // A diagonal band of marks down the page, the centred notice, then the band goes on while the
  // page has room for it and for the closing line, so that no sheet is spent on the closing line.
  for (int i = 2; i <= 24; ++i) {
    params.SetValues("pTexto", StringOfChar(' ', 3 * i) + "**");
    FReport->RepPrintSection(secao::kTexto);
  }
  TkpqLabel* etiTexto = FReport->LabelByName("etiTexto");
  etiTexto->SetAlignment(TAlignment::taCenter);
  params.SetValues("pTexto", kSemMovimento);
  const int tamanho = Utf8Length(params.GetValues("pTexto"));
  FReport->RepPrintSection(secao::kTexto);
  etiTexto->SetAlignment(TAlignment::taLeftJustify);
  etiTexto->SetFontStyle({});
  etiTexto->SetFontSize(8);

  for (int i = 1; i <= 24; ++i) {
    params.SetValues("pTexto", StringOfChar(' ', 3 * (i + tamanho + 15)) + "**");
    if (FReport->CanPrintSection({{secao::kTexto, 1}, {secao::kFecho, 1}}))
      FReport->RepPrintSection(secao::kTexto);
  }
  FReport->RepPrintSection(secao::kFecho);
  FReport->SetCSLIsPageEnd(true);
}
