// Field maps over the establishment, period and book-configuration datasets.
#pragma once

#include <array>

#include "host/dataset.h"

// The report's main dataset: one row per selected establishment.
class TMapEstab : public TObject {
 public:
  // The pointers refer to fields of the mapped dataset and follow its current row; they are
  // unusable once that dataset is destroyed.
  TField* CodigoEmpresa = nullptr;
  TField* CodigoEstab = nullptr;
  TField* NomeEstab = nullptr;
  TField* TipoInscr = nullptr;
  TField* InscrFederal = nullptr;
  TField* InscrEstad = nullptr;
  TField* DataInicioAtiv = nullptr;
  TField* DataEncerAtiv = nullptr;
  // The one member MapearEstab lets stay null, so test it before any use.
  TField* NomeEmpresa = nullptr;
};

// The assessed periods of an establishment (DATAINICIAL, DATAFINAL).
class TMapPeriodo : public TObject {
 public:
  // Read anew for each period: moving the dataset to another row changes the dates seen through
  // this map.
  TField* DataInicial = nullptr;
  TField* DataFinal = nullptr;
};

// The in-memory record of the books closed in the first pass.
class TMapConfigLivro : public TObject {
 public:
  TField* CodigoEmpresa = nullptr;
  TField* CodigoEstab = nullptr;
  TField* DataPeriodo = nullptr;
  // Number and sheet count are kept per establishment and period, alongside the dates the book
  // spans.
  TField* NumLivro = nullptr;
  TField* QtdeFolhas = nullptr;
  TField* DataInicialLivro = nullptr;
  TField* DataFinalLivro = nullptr;
};

// Pairs each member with its column name. MapearEstab walks this list to bind what the mapper left
// null, so a member added to the class but not here would escape that check.
template <>
struct TkFieldMembers<TMapEstab> {
  static constexpr std::array kList{
      K_MEMBER(TMapEstab, CodigoEmpresa),  K_MEMBER(TMapEstab, CodigoEstab),
      K_MEMBER(TMapEstab, NomeEstab),      K_MEMBER(TMapEstab, TipoInscr),
      K_MEMBER(TMapEstab, InscrFederal),   K_MEMBER(TMapEstab, InscrEstad),
      K_MEMBER(TMapEstab, DataInicioAtiv), K_MEMBER(TMapEstab, DataEncerAtiv),
      K_MEMBER(TMapEstab, NomeEmpresa)};
};
template <>
struct TkFieldMembers<TMapPeriodo> {
  static constexpr std::array kList{K_MEMBER(TMapPeriodo, DataInicial),
                                    K_MEMBER(TMapPeriodo, DataFinal)};
};
// A field added to TMapConfigLivro needs an entry here to be visible to code that walks the list.
template <>
struct TkFieldMembers<TMapConfigLivro> {
  static constexpr std::array kList{
      K_MEMBER(TMapConfigLivro, CodigoEmpresa), K_MEMBER(TMapConfigLivro, CodigoEstab),
      K_MEMBER(TMapConfigLivro, DataPeriodo),   K_MEMBER(TMapConfigLivro, NumLivro),
      K_MEMBER(TMapConfigLivro, QtdeFolhas),    K_MEMBER(TMapConfigLivro, DataInicialLivro),
      K_MEMBER(TMapConfigLivro, DataFinalLivro)};
};
