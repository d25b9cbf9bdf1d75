// The dataset's filter texts: parsed once when a filter is applied, evaluated per row. Internal
// to the host runtime (not exported).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/dataset.h"

namespace dataset_interno {

struct FilterNode {
  enum Kind { kOr, kAnd, kNot, kCmp, kIsNull, kIsNotNull } kind;
  std::unique_ptr<FilterNode> a, b;
  std::string op;
  int leftField = -1, rightField = -1;  // field operands
  TkVariant leftLit, rightLit;          // literal operands
};

// Raises EDatabaseError naming the dataset, the fault and the text of a malformed filter.
std::unique_ptr<FilterNode> LerFiltro(const std::string& text, const TkClientDataSet& ds);
bool AvaliarFiltro(const FilterNode& n, const std::vector<TkVariant>& row,
                   const std::vector<std::unique_ptr<TField>>& fields);

// Value rules shared with the dataset's keys and ranges (defined in dataset.cpp).
TkVariant Coerce(const TkVariant& v, TFieldType t);
int Compare(const TkVariant& a, const TkVariant& b);

}  // namespace dataset_interno
