// Closing rules of the tables: a table left open by a page end, whether the page ends by room,
// by keep-together or by request, gets its bottom rule first; a rule never follows another.
#include "plugin/book/secoes.h"
#include "plugin/kTribORLivroApuracaoICMSRJ.h"

namespace {

// Sections that leave a table open below them on the page.
bool AbreTabela(int secao) {
  return secao == secao::kLinhaCFOP || secao == secao::kCabecalhoCFOP ||
         secao == secao::kLinhaResumo || secao == secao::kLinhaRecolher ||
         secao == secao::kCabecalhoRecolher;
}

}  // namespace

void TkTribORLivroApuracaoICMSRJ::FecharTabela(int Fecho) {
  if (!AbreTabela(FUltimaSecao) || !FReport->CanPrintSection(Fecho)) return;
  FReport->RepPrintSection(Fecho);
}

void TkTribORLivroApuracaoICMSRJ::ReservarFecho(int Secao, int Fecho) {
  // The engine would break the page under the open table; the page ends closed instead.
  if (FReport->CanPrintSection({{Secao, 1}, {Fecho, 1}})) return;
  FecharTabela(Fecho);
  if (!FReport->CSLIsPageEnd()) FReport->SetCSLIsPageEnd(true);
}
