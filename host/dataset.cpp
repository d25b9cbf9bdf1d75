/*
 * Holds tables in memory as rows of variants and shows them through a view, a list of row numbers
 * put in index order and cut by filter and range. Rebuild recomputes that view after edits and
 * after changes of index, filter or range, while navigation and key searches only move a cursor
 * over it. Fields hold no values: they read and write the cell under the cursor, and writes are
 * converted to the column's type first. CreateDataSet has to run before rows are added, since it
 * turns the definitions into fields and opens the dataset.
 */
#include "host/dataset.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "host/dataset_filter.h"
#include "host/format.h"

// ---------------------------------------------------------------- components

TkComponent::TkComponent(TkComponent* owner) {
  if (owner) owner->InsertComponent(this);
}

TkComponent::~TkComponent() {
  // Owned components first, last inserted first; each detaches itself.
  while (!FComponents.empty()) delete FComponents.back();
  // This call is what shortens the owner's list while the owner's destructor loops over it;
  // without it the loop would delete the same component again.
  if (FOwner) FOwner->RemoveComponent(this);
}

TkComponent* TkComponent::FindComponent(std::string_view name) const {
  for (auto* c : FComponents)
    if (SameText(c->Name(), name)) return c;
  return nullptr;
}

void TkComponent::InsertComponent(TkComponent* c) {
  // A component has one owner at a time, so it leaves the old list first. Inserting it again into
  // the same owner moves it to the end, where it is destroyed first.
  if (c->FOwner) c->FOwner->RemoveComponent(c);
  c->FOwner = this;
  FComponents.push_back(c);
}

void TkComponent::RemoveComponent(TkComponent* c) {
  auto it = std::find(FComponents.begin(), FComponents.end(), c);
  if (it != FComponents.end()) FComponents.erase(it);
  c->FOwner = nullptr;
}

// ---------------------------------------------------------------- values

namespace {

// CurrentValue returns a reference, so the null it gives for an empty view has to outlive the
// call.
const TkVariant kNull;

bool IsIntegerType(TFieldType t) {
  return t == TFieldType::ftSmallint || t == TFieldType::ftInteger || t == TFieldType::ftWord ||
         t == TFieldType::ftLargeint;
}
bool IsFloatType(TFieldType t) {
  return t == TFieldType::ftFloat || t == TFieldType::ftCurrency;
}
bool IsDateType(TFieldType t) {
  return t == TFieldType::ftDate || t == TFieldType::ftDateTime;
}

// The short form is tried first, so it decides the reading of a text that both forms would accept.
bool TextToDate(std::string_view s, TDateTime& d) {
  return TryStrToDate(s, d) || TryIsoToDate(s, d);
}

// Being noreturn lets the switch branches below end in this call without a return value.
[[noreturn]] void RaiseConvert(const TkVariant& v, const char* to) {
  throw EConvertError("'" + VarToStr(v) + "' não é um valor " + to + " válido");
}

int64_t ToInt(const TkVariant& v) {
  int64_t i;
  if (!TryVarToInt64(v, i)) RaiseConvert(v, "inteiro");
  return i;
}

double ToFloat(const TkVariant& v) {
  double d;
  if (!TryVarToFloat(v, d)) RaiseConvert(v, "numérico");
  return d;
}

TDateTime ToDate(const TkVariant& v) {
  // The cases are positions in TkVariant: 0 null, 1 boolean, 2 integer, 3 float, 4 text, 5 date.
  // Reordering its types would break this switch, ToBool, Compare and TField::AsString. Numbers
  // are taken as the date's own numeric value, and a boolean raises.
  switch (v.index()) {
    case 0:
      return TDateTime();
    case 2:
      return TDateTime(static_cast<double>(std::get<int64_t>(v)));
    case 3:
      return TDateTime(std::get<double>(v));
    case 4: {
      TDateTime d;
      if (!TextToDate(std::get<std::string>(v), d)) RaiseConvert(v, "de data");
      return d;
    }
    case 5:
      return std::get<TDateTime>(v);
    default:
      RaiseConvert(v, "de data");
  }
}

bool ToBool(const TkVariant& v) {
  switch (v.index()) {
    case 0:
      return false;
    case 1:
      return std::get<bool>(v);
    case 4: {
      // Text has to be one of the listed forms: "2" raises, although the number 2 reads as true.
      // Empty text counts as false.
      const auto& s = std::get<std::string>(v);
      if (SameText(s, "true") || s == "1") return true;
      if (SameText(s, "false") || s == "0" || s.empty()) return false;
      RaiseConvert(v, "lógico");
    }
    default:
      return ToFloat(v) != 0.0;
  }
}

// A value converted to the type of the field it is stored in or compared with.
}  // namespace

namespace dataset_interno {

TkVariant Coerce(const TkVariant& v, TFieldType t) {
  // Null passes through for every type, so an unfilled cell stays distinct from 0, false or empty
  // text.
  if (VarIsNull(v)) return v;
  if (t == TFieldType::ftString || t == TFieldType::ftUnknown) return VarToStr(v);
  if (IsIntegerType(t)) return ToInt(v);
  if (IsFloatType(t)) return ToFloat(v);
  if (IsDateType(t)) return ToDate(v);
  // Types not tested above are stored as booleans, so a new field type needs its own branch before
  // this line.
  return ToBool(v);
}

// Nulls sort first; values of one field share a type after Coerce.
int Compare(const TkVariant& a, const TkVariant& b) {
  if (VarIsNull(a) || VarIsNull(b)) return VarIsNull(a) ? (VarIsNull(b) ? 0 : -1) : 1;
  // Text compares by character code with letter case kept, so "B" comes before "a", unlike field
  // names, which ignore case.
  if (a.index() == 4 && b.index() == 4) {
    int c = std::get<std::string>(a).compare(std::get<std::string>(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  // With text on one side only, both sides compare as text: the number 10 comes before "9",
  // because "1" is less than "9".
  if (a.index() == 4 || b.index() == 4) {
    int c = VarToStr(a).compare(VarToStr(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  // Integer pairs are compared without going through double, which cannot hold every integer above
  // 2^53: 9007199254740993 would come out equal to 9007199254740992.
  if (a.index() == 2 && b.index() == 2) {
    auto x = std::get<int64_t>(a), y = std::get<int64_t>(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  double x = ToFloat(a), y = ToFloat(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Blank parts are dropped and names trimmed, so "A; B;;" gives "A" and "B". The last name needs no
// semicolon, hence the extra push after the loop.
std::vector<std::string> SplitNames(const std::string& names) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : names) {
    if (c == ';') {
      if (!Trim(cur).empty()) out.push_back(Trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!Trim(cur).empty()) out.push_back(Trim(cur));
  return out;
}

}  // namespace dataset_interno

using dataset_interno::Coerce;
using dataset_interno::Compare;
using dataset_interno::SplitNames;

struct TkClientDataSet::Impl {
  TFieldDefs fieldDefs;
  std::vector<std::unique_ptr<TField>> fieldList;
  std::vector<size_t> view;  // visible rows, as indexes into `rows`, in index order
  // Position in `view`, not in `rows`; it stays 0 when the view is empty, so check for that before
  // using it.
  int cursor = 0;
  bool eof = true;
  bool bof = true;
  bool active = false;
  bool filtered = false;
  bool logChanges = true;
  // Kept as text so that CreateDataSet can look the names up again when the columns change.
  std::string indexFieldNames;
  std::string filterText;
  // Rows stay in insertion order. Erasing one shifts the numbers of those after it, so `view` and
  // `ordem` are stale until the next Rebuild.
  std::vector<std::vector<TkVariant>> rows;
  std::vector<int> indexFields;
  // Every row in index order, kept until the rows or the index change: filters and ranges are
  // set and cleared many times over the same rows.
  std::vector<size_t> ordem;
  // Code that changes rows or index fields has to clear this before calling Rebuild, or the old
  // order is used again.
  bool ordemValida = false;
  bool rangeOn = false;
  std::vector<TkVariant> rangeStart, rangeEnd;
  // The parsed form of filterText, null when there is nothing to apply.
  std::unique_ptr<dataset_interno::FilterNode> filter;
  // A map object with its type erased; the deleter stored beside it knows the real class and frees
  // it with the dataset.
  struct Mapa {
    void* obj;
    void (*deleter)(void*);
  };
  std::unordered_map<std::type_index, Mapa> mapas;

  ~Impl() {
    for (auto& [k, m] : mapas) m.deleter(m.obj);
  }
};

// ---------------------------------------------------------------- fields

TField::TField(TkClientDataSet* ds, std::string name, TFieldType type, int index)
    : FDataSet(ds), FName(std::move(name)), FType(type), FIndex(index) {}

// The reference points into the stored row, so copy the value before changing the rows.
const TkVariant& TField::Value() const {
  return FDataSet->CurrentValue(FIndex);
}
bool TField::IsNull() const {
  return VarIsNull(Value());
}
int32_t TField::AsInteger() const {
  return static_cast<int32_t>(ToInt(Value()));
}
int64_t TField::AsLargeInt() const {
  return ToInt(Value());
}
double TField::AsFloat() const {
  return ToFloat(Value());
}
bool TField::AsBoolean() const {
  return ToBool(Value());
}
std::string TField::AsString() const {
  const TkVariant& v = Value();
  // Only ftDate columns use the short date form here; a date held in an ftDateTime column takes
  // the general conversion.
  if (v.index() == 5 && FType == TFieldType::ftDate) return DateToStr(std::get<TDateTime>(v));
  return VarToStr(v);
}
TDateTime TField::AsDateTime() const {
  return ToDate(Value());
}
void TField::SetValue(const TkVariant& v) {
  FDataSet->SetCurrentValue(FIndex, v);
}

// Existing fields are untouched; a new definition takes effect at the next CreateDataSet.
void TFieldDefs::Add(std::string name, TFieldType type, int size, bool required) {
  FDefs.push_back(TFieldDef{std::move(name), type, size, required});
}

// ---------------------------------------------------------------- datasets

TkClientDataSet::TkClientDataSet(TkComponent* owner)
    : TkComponent(owner), FImpl(std::make_unique<Impl>()) {}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
TkClientDataSet::~TkClientDataSet() = default;

TFieldDefs& TkClientDataSet::FieldDefs() {
  return FImpl->fieldDefs;
}
bool TkClientDataSet::Active() const {
  return FImpl->active;
}
int TkClientDataSet::FieldCount() const {
  return static_cast<int>(FImpl->fieldList.size());
}
bool TkClientDataSet::Eof() const {
  return FImpl->eof;
}
bool TkClientDataSet::Bof() const {
  return FImpl->bof;
}
bool TkClientDataSet::IsEmpty() const {
  return FImpl->view.empty();
}
int TkClientDataSet::RecordCount() const {
  return static_cast<int>(FImpl->view.size());
}
int TkClientDataSet::RecNo() const {
  return FImpl->view.empty() ? 0 : FImpl->cursor + 1;
}
const std::string& TkClientDataSet::IndexFieldNames() const {
  return FImpl->indexFieldNames;
}
const std::string& TkClientDataSet::Filter() const {
  return FImpl->filterText;
}
bool TkClientDataSet::Filtered() const {
  return FImpl->filtered;
}
void TkClientDataSet::SetLogChanges(bool on) {
  FImpl->logChanges = on;
}
bool TkClientDataSet::LogChanges() const {
  return FImpl->logChanges;
}

void TkClientDataSet::CreateDataSet() {
  std::vector<std::unique_ptr<TField>> fields;
  for (int i = 0; i < FImpl->fieldDefs.Count(); ++i) {
    const TFieldDef& d = FImpl->fieldDefs[i];
    std::unique_ptr<TField> f;
    // Fields already taken over are null in the old list, so two definitions with the same name
    // and type cannot claim one object.
    for (auto& old : FImpl->fieldList)
      if (old && SameText(old->FName, d.Name) && old->FType == d.DataType) {
        f = std::move(old);
        break;
      }
    if (!f) f = std::make_unique<TField>(this, d.Name, d.DataType, i);
    // The match ignored letter case, so a reused field takes the new spelling and its new column
    // number.
    f->FName = d.Name;
    f->FIndex = i;
    fields.push_back(std::move(f));
  }
  FImpl->fieldList = std::move(fields);
  FImpl->rows.clear();
  FImpl->ordemValida = false;
  // The old tree was parsed against the previous columns; SetFiltered below parses the text again
  // when filtering is on.
  FImpl->filter.reset();
  FImpl->active = true;
  // Column numbers may have moved, so the index names are looked up again. A name that no longer
  // exists raises here.
  SetIndexFieldNames(FImpl->indexFieldNames);
  if (FImpl->filtered) SetFiltered(true);
  Rebuild(false);
}

// Definitions, field objects, index names and filter text stay, so field pointers remain usable
// and CreateDataSet can open the dataset again.
void TkClientDataSet::Close() {
  FImpl->active = false;
  FImpl->rows.clear();
  FImpl->ordemValida = false;
  FImpl->view.clear();
  FImpl->cursor = 0;
  FImpl->eof = FImpl->bof = true;
}

TField* TkClientDataSet::Field(int i) const {
  return FImpl->fieldList.at(static_cast<size_t>(i)).get();
}

TField* TkClientDataSet::FindField(std::string_view name) const {
  for (const auto& f : FImpl->fieldList)
    if (SameText(f->FieldName(), name)) return f.get();
  return nullptr;
}

TField* TkClientDataSet::FieldByName(std::string_view name) const {
  if (TField* f = FindField(name)) return f;
  throw EDatabaseError((Name().empty() ? std::string("Dataset") : Name()) + ": campo '" +
                       std::string(name) + "' não encontrado");
}

void TkClientDataSet::First() {
  FImpl->cursor = 0;
  FImpl->bof = true;
  FImpl->eof = FImpl->view.empty();
}

void TkClientDataSet::Next() {
  FImpl->bof = false;
  // With three rows, the third Next finds cursor 2, and 2 + 1 >= 3 sets Eof without moving.
  if (FImpl->view.empty() || FImpl->cursor + 1 >= static_cast<int>(FImpl->view.size())) {
    FImpl->eof = true;  // the cursor stays on the last row
    return;
  }
  ++FImpl->cursor;
  FImpl->eof = false;
}

void TkClientDataSet::Prior() {
  // After Next has run past the end the cursor is still on the last row, so with three rows Prior
  // then goes from 2 to 1, the second row.
  FImpl->eof = false;
  if (FImpl->cursor == 0) {
    FImpl->bof = true;
    FImpl->eof = FImpl->view.empty();
    return;
  }
  --FImpl->cursor;
  FImpl->bof = false;
}

void TkClientDataSet::Last() {
  FImpl->cursor = FImpl->view.empty() ? 0 : static_cast<int>(FImpl->view.size()) - 1;
  // Eof is set at once, even though the last row is current; a backward loop therefore tests Bof,
  // which Prior sets on reaching the start.
  FImpl->eof = true;
  FImpl->bof = FImpl->view.empty();
}

const TkVariant& TkClientDataSet::CurrentValue(int fieldIndex) const {
  if (FImpl->view.empty()) return kNull;
  return FImpl->rows[FImpl->view[static_cast<size_t>(FImpl->cursor)]].at(
      static_cast<size_t>(fieldIndex));
}

void TkClientDataSet::SetCurrentValue(int fieldIndex, const TkVariant& v) {
  if (FImpl->view.empty()) throw EDatabaseError(Name() + ": nenhum registro corrente");
  // Coerce raises before the cell is assigned, so a failed conversion leaves the old value.
  FImpl->rows[FImpl->view[static_cast<size_t>(FImpl->cursor)]].at(static_cast<size_t>(fieldIndex)) =
      Coerce(v, FImpl->fieldList.at(static_cast<size_t>(fieldIndex))->DataType());
  FImpl->ordemValida = false;
  // The written column may belong to the index or filter, so the row can move or vanish. The
  // cursor follows a moved row, and goes to the first visible row when this one no longer passes.
  Rebuild(true);
}

void TkClientDataSet::AppendRecord(const std::vector<TkVariant>& values) {
  if (!FImpl->active) throw EDatabaseError(Name() + ": dataset fechado");
  // Cells start null, so missing trailing values stay null; values beyond the last column are
  // ignored.
  std::vector<TkVariant> row(FImpl->fieldList.size());
  for (size_t i = 0; i < row.size() && i < values.size(); ++i)
    row[i] = Coerce(values[i], FImpl->fieldList[i]->DataType());
  FImpl->rows.push_back(std::move(row));
  FImpl->ordemValida = false;
  size_t added = FImpl->rows.size() - 1;
  Rebuild(false);
  // A new row that the filter or range hides is stored but not in the view; the cursor then stays
  // where Rebuild put it, on the first row.
  auto it = std::find(FImpl->view.begin(), FImpl->view.end(), added);
  if (it != FImpl->view.end()) {
    FImpl->cursor = static_cast<int>(it - FImpl->view.begin());
    FImpl->bof = FImpl->eof = false;
  }
}

void TkClientDataSet::InsertRecord(const std::vector<TkVariant>& values) {
  AppendRecord(values);
}

void TkClientDataSet::Delete() {
  if (FImpl->view.empty()) throw EDatabaseError(Name() + ": nenhum registro corrente");
  size_t victim = FImpl->view[static_cast<size_t>(FImpl->cursor)];
  FImpl->rows.erase(FImpl->rows.begin() + static_cast<std::ptrdiff_t>(victim));
  FImpl->ordemValida = false;
  // Saved because Rebuild resets the cursor. The following row slides into this position: deleting
  // the second of three rows leaves the old third current, and deleting the last one steps back to
  // the new last.
  int pos = FImpl->cursor;
  Rebuild(false);
  if (!FImpl->view.empty()) {
    FImpl->cursor = std::min(pos, static_cast<int>(FImpl->view.size()) - 1);
    FImpl->bof = FImpl->eof = false;
  }
}

void TkClientDataSet::EmptyDataSet() {
  FImpl->rows.clear();
  FImpl->ordemValida = false;
  Rebuild(false);
}

void TkClientDataSet::ReplaceRows(std::vector<std::vector<TkVariant>> rows) {
  if (!FImpl->active) throw EDatabaseError(Name() + ": dataset fechado");
  // All rows are converted before the old ones are replaced, so a value that fails to convert
  // leaves the dataset as it was. Short rows are padded with nulls and long ones cut.
  for (auto& r : rows) {
    r.resize(FImpl->fieldList.size());
    for (size_t i = 0; i < r.size(); ++i) r[i] = Coerce(r[i], FImpl->fieldList[i]->DataType());
  }
  FImpl->rows = std::move(rows);
  FImpl->ordemValida = false;
  Rebuild(false);
}

void TkClientDataSet::SetIndexFieldNames(const std::string& names) {
  FImpl->indexFieldNames = names;
  FImpl->indexFields.clear();
  FImpl->ordemValida = false;
  if (FImpl->fieldList.empty()) return;  // resolved again when the dataset is created
  // Blank names leave indexFields empty, which puts the view in insertion order and makes
  // SetRange, FindKey and FindNearest raise.
  for (const auto& n : SplitNames(names)) FImpl->indexFields.push_back(FieldByName(n)->Index());
  Rebuild(false);
}

namespace {
// Compares the first key.size() index fields of a row with a key (coerced to the fields' types).
int CompareKey(const std::vector<TkVariant>& row, const std::vector<int>& idx,
               const std::vector<TkVariant>& key,
               const std::vector<std::unique_ptr<TField>>& fields) {
  // A key may be shorter than the index: with index A;B, the key {5} equals every row whose A is
  // 5, whatever its B. An empty key equals every row.
  for (size_t i = 0; i < key.size() && i < idx.size(); ++i) {
    size_t f = static_cast<size_t>(idx[i]);
    int c = Compare(row[f], Coerce(key[i], fields[f]->DataType()));
    if (c != 0) return c;
  }
  return 0;
}
}  // namespace

void TkClientDataSet::Rebuild(bool keepPosition) {
  // SIZE_MAX means there is no row to return to. The current row is remembered by its number in
  // `rows`, so keepPosition suits only callers that have not shifted those numbers; Delete passes
  // false.
  size_t current = SIZE_MAX;
  if (keepPosition && !FImpl->view.empty())
    current = FImpl->view[static_cast<size_t>(FImpl->cursor)];
  FImpl->view.clear();
  auto& rows = FImpl->rows;
  const auto& idx = FImpl->indexFields;
  auto aceita = [&](size_t i) {
    if (FImpl->filtered && FImpl->filter &&
        !dataset_interno::AvaliarFiltro(*FImpl->filter, rows[i], FImpl->fieldList))
      return false;
    // Both bounds are inclusive and compare field by field. With start {2, 5} and end {3}, the row
    // (2, 4) is out, while (2, 5) and (3, 99) are in.
    if (FImpl->rangeOn) {
      if (CompareKey(rows[i], idx, FImpl->rangeStart, FImpl->fieldList) < 0) return false;
      if (CompareKey(rows[i], idx, FImpl->rangeEnd, FImpl->fieldList) > 0) return false;
    }
    return true;
  };
  if (idx.empty()) {
    for (size_t i = 0; i < rows.size(); ++i)
      if (aceita(i)) FImpl->view.push_back(i);
  } else {
    if (!FImpl->ordemValida) {
      auto& ordem = FImpl->ordem;
      ordem.resize(rows.size());
      for (size_t i = 0; i < ordem.size(); ++i) ordem[i] = i;
      // Stability keeps rows with equal keys in insertion order, so repeated rebuilds do not
      // shuffle them.
      std::stable_sort(ordem.begin(), ordem.end(), [&](size_t a, size_t b) {
        for (int f : idx) {
          int c = Compare(rows[a][static_cast<size_t>(f)], rows[b][static_cast<size_t>(f)]);
          if (c != 0) return c < 0;
        }
        return false;
      });
      // Set only after the sort has finished, so an exception from a comparison leaves the order
      // marked as stale.
      FImpl->ordemValida = true;
    }
    // The rows a stable sort of the accepted ones would give, in the same order.
    for (size_t i : FImpl->ordem)
      if (aceita(i)) FImpl->view.push_back(i);
  }
  FImpl->cursor = 0;
  if (current != SIZE_MAX) {
    auto it = std::find(FImpl->view.begin(), FImpl->view.end(), current);
    if (it != FImpl->view.end()) {
      FImpl->cursor = static_cast<int>(it - FImpl->view.begin());
      FImpl->bof = FImpl->eof = false;
      return;
    }
  }
  // Reached when no position was to be kept or the row is no longer visible.
  First();
}

void TkClientDataSet::SetRange(const std::vector<TkVariant>& start,
                               const std::vector<TkVariant>& end) {
  if (FImpl->indexFields.empty()) throw EDatabaseError(Name() + ": intervalo sem índice definido");
  FImpl->rangeOn = true;
  // Bounds are stored as given and converted on each comparison, so a bound of the wrong type
  // raises from Rebuild, not here.
  FImpl->rangeStart = start;
  FImpl->rangeEnd = end;
  Rebuild(false);
}

void TkClientDataSet::CancelRange() {
  // Without a range nothing is rebuilt, so the cursor keeps its place.
  if (!FImpl->rangeOn) return;
  FImpl->rangeOn = false;
  Rebuild(false);
}

bool TkClientDataSet::FindKey(const std::vector<TkVariant>& key) {
  if (FImpl->indexFields.empty()) throw EDatabaseError(Name() + ": busca sem índice definido");
  auto& rows = FImpl->rows;
  // The binary search relies on Rebuild having ordered the view by these same index fields. It
  // finds the first of several equal keys: in 1, 3, 3, 5 the key 3 gives position 1. The key 4
  // stops at 5, which differs, so the search fails and the cursor does not move.
  auto it = std::lower_bound(
      FImpl->view.begin(), FImpl->view.end(), key, [&](size_t r, const std::vector<TkVariant>& k) {
        return CompareKey(rows[r], FImpl->indexFields, k, FImpl->fieldList) < 0;
      });
  if (it == FImpl->view.end() ||
      CompareKey(rows[*it], FImpl->indexFields, key, FImpl->fieldList) != 0)
    return false;
  FImpl->cursor = static_cast<int>(it - FImpl->view.begin());
  FImpl->bof = FImpl->eof = false;
  return true;
}

void TkClientDataSet::FindNearest(const std::vector<TkVariant>& key) {
  if (FImpl->indexFields.empty()) throw EDatabaseError(Name() + ": busca sem índice definido");
  auto& rows = FImpl->rows;
  auto it = std::lower_bound(
      FImpl->view.begin(), FImpl->view.end(), key, [&](size_t r, const std::vector<TkVariant>& k) {
        return CompareKey(rows[r], FImpl->indexFields, k, FImpl->fieldList) < 0;
      });
  // Every key is smaller than the one sought, or the view is empty. Last also sets Eof, which
  // tells this case from a hit.
  if (it == FImpl->view.end()) {
    Last();
    return;
  }
  FImpl->cursor = static_cast<int>(it - FImpl->view.begin());
  FImpl->bof = FImpl->eof = false;
}

void TkClientDataSet::SetFilter(const std::string& text) {
  FImpl->filterText = text;
  FImpl->filter.reset();
  // While filtering is off the text is only stored, so a malformed one raises later, when
  // filtering is turned on.
  if (FImpl->filtered) SetFiltered(true);
}

void TkClientDataSet::SetFiltered(bool on) {
  FImpl->filtered = on;
  // Without fields the names cannot be resolved, so parsing waits for CreateDataSet. Blank text
  // means no filter. Switching off keeps the tree, which Rebuild then ignores.
  if (on && !FImpl->fieldList.empty() && !Trim(FImpl->filterText).empty()) {
    FImpl->filter = dataset_interno::LerFiltro(FImpl->filterText, *this);
  } else if (on) {
    FImpl->filter.reset();
  }
  Rebuild(false);
}

void* TkClientDataSet::FindMapa(std::type_index key) const {
  auto it = FImpl->mapas.find(key);
  return it == FImpl->mapas.end() ? nullptr : it->second.obj;
}

void TkClientDataSet::GuardarMapa(std::type_index key, void* obj, void (*deleter)(void*)) {
  // emplace does not replace an existing entry, so the caller has to find none for the key first,
  // as ObterMapa does; otherwise the new object would have no owner.
  FImpl->mapas.emplace(key, Impl::Mapa{obj, deleter});
}

TkClientDataSetMem* CDSM(TkComponent* c) {
  return As<TkClientDataSetMem>(c);
}

// ---------------------------------------------------------------- field maps

TkFieldMapper::~TkFieldMapper() = default;
void TkFieldMapper::AntesMapear(TkClientDataSet*, const char*) {}
TField* TkFieldMapper::VincularCampo(TkClientDataSet* ds, std::string_view name) {
  // FindField rather than FieldByName, so a map member without a column is bound to null instead
  // of raising.
  return ds->FindField(name);
}
