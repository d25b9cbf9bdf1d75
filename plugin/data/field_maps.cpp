#include "plugin/data/field_maps.h"

#include <memory>

#include "plugin/kTribORLivroApuracaoICMSRJ.h"

void TkTribORLivroApuracaoICMSRJ::MapearEstab() {
  auto mapa = std::make_unique<TMapEstab>();
  FieldMapper().MapearFields(FDataSet, *mapa);
  // Every member the book reads must be bound; a missing column fails here, with the dataset's
  // own error, rather than at the first read. The company name is never read.
  for (const auto& m : TkFieldMembers<TMapEstab>::kList) {
    if ((*mapa).*(m.Member) == nullptr && m.Member != &TMapEstab::NomeEmpresa)
      (*mapa).*(m.Member) = FDataSet->FieldByName(m.Name);
  }
  FMapEstab = std::move(mapa);
}
