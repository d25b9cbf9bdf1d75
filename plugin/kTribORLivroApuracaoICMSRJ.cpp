#include "plugin/kTribORLivroApuracaoICMSRJ.h"

TkTribORLivroApuracaoICMSRJ::TkTribORLivroApuracaoICMSRJ(TkrwReport* ARep) : TkrwBaseDll(ARep) {
  if (FReport != nullptr)
    FReport->OnBeforeReport.Set(this, [this](TObject* Sender) { DoBeforeReport(Sender); });
}

TkTribORLivroApuracaoICMSRJ::~TkTribORLivroApuracaoICMSRJ() {
  // Only our own handler is cleared: another object on the same report keeps its own.
  if (FReport != nullptr && FReport->OnBeforeReport.Object == this) FReport->OnBeforeReport.Clear();
  // A first pass that was never followed by its second one leaves the book configuration here;
  // its unique_ptr releases it with the other members.
}

std::string TkTribORLivroApuracaoICMSRJ::Versao() {
  return kVersaoLivroApuracaoICMSRJ;
}

void TkTribORLivroApuracaoICMSRJ::DoParamEnter(TObject*, TkpqParamItem*) {}

void TkTribORLivroApuracaoICMSRJ::DoParamExit(TObject*, TkpqParamItem*) {}
