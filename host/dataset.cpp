/*
 * Keeps an in-memory table with a cursor, on top of a tree of owned components. Cells live in a
 * row store; the view lists the store positions that pass the filter and range, in index order,
 * and the cursor is a position in that view. Reads and writes through a field reach the row under
 * the cursor. Values are converted to the field's type when stored, so sorting and searching
 * compare like with like. Code that changes rows, index, filter or range must renew the view, and
 * a change to rows or index must also invalidate the cached order.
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
  if (FOwner) FOwner->RemoveComponent(this);
}

TkComponent* TkComponent::FindComponent(std::string_view name) const {
  for (auto* c : FComponents)
    if (SameText(c->Name(), name)) return c;
  return nullptr;
}

void TkComponent::InsertComponent(TkComponent* c) {
  // A component has one owner at a time. Without leaving the old list first, it would be deleted
  // by both owners.
  if (c->FOwner) c->FOwner->RemoveComponent(c);
  c->FOwner = this;
  FComponents.push_back(c);
}

void TkComponent::RemoveComponent(TkComponent* c) {
  auto it = std::find(FComponents.begin(), FComponents.end(), c);
  if (it != FComponents.end()) FComponents.erase(it);
  // With the owner cleared, the component's destructor no longer calls back into this object.
  c->FOwner = nullptr;
}

// ---------------------------------------------------------------- values

namespace {

// Lives as long as the program, so CurrentValue can return a reference to it when there is no row.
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

// The short form is tried first, so text that both parsers accept gets the short-form reading.
bool TextToDate(std::string_view s, TDateTime& d) {
  return TryStrToDate(s, d) || TryIsoToDate(s, d);
}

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

// The cases are the variant's alternatives: 0 null, 1 boolean, 2 integer, 3 double, 4 text, 5
// date. Null becomes the default date, numbers are passed to TDateTime as they are, and a boolean
// ends in the default case and raises.
TDateTime ToDate(const TkVariant& v) {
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

// Text must be true or false in any letter case, 1, 0 or empty; anything else raises
// EConvertError. The remaining kinds count as true when not zero, so 0.5 is true.
bool ToBool(const TkVariant& v) {
  switch (v.index()) {
    case 0:
      return false;
    case 1:
      return std::get<bool>(v);
    case 4: {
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

// Null passes through unchanged for every type, so a cell of any column can be null. A type that
// none of the tests matches is stored as a boolean. Conversion failures raise, which is why
// callers convert before they change the row store.
TkVariant Coerce(const TkVariant& v, TFieldType t) {
  if (VarIsNull(v)) return v;
  if (t == TFieldType::ftString || t == TFieldType::ftUnknown) return VarToStr(v);
  if (IsIntegerType(t)) return ToInt(v);
  if (IsFloatType(t)) return ToFloat(v);
  if (IsDateType(t)) return ToDate(v);
  return ToBool(v);
}

// Nulls sort first; values of one field share a type after Coerce.
int Compare(const TkVariant& a, const TkVariant& b) {
  if (VarIsNull(a) || VarIsNull(b)) return VarIsNull(a) ? (VarIsNull(b) ? 0 : -1) : 1;
  if (a.index() == 4 && b.index() == 4) {
    int c = std::get<std::string>(a).compare(std::get<std::string>(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  // Text against another kind compares as text, byte by byte: "10" against 9 gives -1, because '1'
  // sorts before '9'.
  if (a.index() == 4 || b.index() == 4) {
    int c = VarToStr(a).compare(VarToStr(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  // Integers are compared without going through double, which cannot tell 9007199254740993 from
  // 9007199254740992.
  if (a.index() == 2 && b.index() == 2) {
    auto x = std::get<int64_t>(a), y = std::get<int64_t>(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  double x = ToFloat(a), y = ToFloat(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Blank pieces are dropped and the others trimmed: "A; ;B;" gives A and B.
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
  std::vector<std::vector<TkVariant>> rows;
  // Column positions in the row, most significant first; empty means store order.
  std::vector<int> indexFields;
  // Every row in index order, kept until the rows or the index change: filters and ranges are
  // set and cleared many times over the same rows.
  std::vector<size_t> ordem;
  // Must become false whenever rows or indexFields change. A stale order could point past the end
  // of the rows after a deletion.
  bool ordemValida = false;
  bool rangeOn = false;
  // Bounds as the caller gave them; CompareKey converts them at each comparison. They may hold
  // fewer values than the index has fields.
  std::vector<TkVariant> rangeStart, rangeEnd;
  std::unique_ptr<dataset_interno::FilterNode> filter;
  // A map object with its type erased; the deleter restores the type, so the destructor can free
  // maps of unrelated classes.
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
  // Only a pure date column gets the date form here; a date held in an ftDateTime column goes
  // through VarToStr.
  if (v.index() == 5 && FType == TFieldType::ftDate) return DateToStr(std::get<TDateTime>(v));
  return VarToStr(v);
}
TDateTime TField::AsDateTime() const {
  return ToDate(Value());
}
void TField::SetValue(const TkVariant& v) {
  FDataSet->SetCurrentValue(FIndex, v);
}

void TFieldDefs::Add(std::string name, TFieldType type, int size, bool required) {
  FDefs.push_back(TFieldDef{std::move(name), type, size, required});
}

// ---------------------------------------------------------------- datasets

TkClientDataSet::TkClientDataSet(TkComponent* owner)
    : TkComponent(owner), FImpl(std::make_unique<Impl>()) {}

// Defined here because the header only declares Impl, and unique_ptr needs the complete type to
// delete it.
TkClientDataSet::~TkClientDataSet() = default;

// Fields are matched by name and type, not by position, so columns can be reordered while cached
// maps keep valid pointers. Rows are always dropped. The index names and the filter text outlive
// the call and are resolved again against the new fields.
void TkClientDataSet::CreateDataSet() {
  std::vector<std::unique_ptr<TField>> fields;
  for (int i = 0; i < FFieldDefs.Count(); ++i) {
    const TFieldDef& d = FFieldDefs[i];
    std::unique_ptr<TField> f;
    // A field already taken leaves a null slot behind, hence the test on old; two definitions with
    // the same name cannot share one object.
    for (auto& old : FFields)
      if (old && SameText(old->FName, d.Name) && old->FType == d.DataType) {
        f = std::move(old);
        break;
      }
    if (!f) f = std::make_unique<TField>(this, d.Name, d.DataType, i);
    // The name may differ in letter case and the position may have moved, so both are refreshed on
    // a reused field.
    f->FName = d.Name;
    f->FIndex = i;
    fields.push_back(std::move(f));
  }
  FFields = std::move(fields);
  FImpl->rows.clear();
  FImpl->ordemValida = false;
  // The parsed filter belongs to the previous columns; it goes before SetIndexFieldNames, which
  // already rebuilds the view.
  FImpl->filter.reset();
  FActive = true;
  SetIndexFieldNames(FIndexFieldNames);
  if (FFiltered) SetFiltered(true);
  Rebuild(false);
}

void TkClientDataSet::Close() {
  FActive = false;
  FImpl->rows.clear();
  FImpl->ordemValida = false;
  FView.clear();
  FPos = 0;
  FEof = FBof = true;
}

TField* TkClientDataSet::Field(int i) const {
  return FFields.at(static_cast<size_t>(i)).get();
}

TField* TkClientDataSet::FindField(std::string_view name) const {
  for (const auto& f : FFields)
    if (SameText(f->FieldName(), name)) return f.get();
  return nullptr;
}

TField* TkClientDataSet::FieldByName(std::string_view name) const {
  if (TField* f = FindField(name)) return f;
  throw EDatabaseError((Name().empty() ? std::string("Dataset") : Name()) + ": campo '" +
                       std::string(name) + "' não encontrado");
}

void TkClientDataSet::First() {
  FPos = 0;
  FBof = true;
  FEof = FView.empty();
}

// With three rows, two calls after First reach position 2; the third sets Eof and leaves the
// position there.
void TkClientDataSet::Next() {
  FBof = false;
  if (FView.empty() || FPos + 1 >= static_cast<int>(FView.size())) {
    FEof = true;  // the cursor stays on the last row
    return;
  }
  ++FPos;
  FEof = false;
}

void TkClientDataSet::Prior() {
  FEof = false;
  if (FPos == 0) {
    FBof = true;
    FEof = FView.empty();
    return;
  }
  --FPos;
  FBof = false;
}

void TkClientDataSet::Last() {
  FPos = FView.empty() ? 0 : static_cast<int>(FView.size()) - 1;
  FEof = true;
  FBof = FView.empty();
}

// FPos selects a view entry, and that entry selects the stored row. The returned reference is into
// the row store, so it must not be kept across a change of rows.
const TkVariant& TkClientDataSet::CurrentValue(int fieldIndex) const {
  if (FView.empty()) return kNull;
  return FImpl->rows[FView[static_cast<size_t>(FPos)]].at(static_cast<size_t>(fieldIndex));
}

void TkClientDataSet::SetCurrentValue(int fieldIndex, const TkVariant& v) {
  if (FView.empty()) throw EDatabaseError(Name() + ": nenhum registro corrente");
  FImpl->rows[FView[static_cast<size_t>(FPos)]].at(static_cast<size_t>(fieldIndex)) =
      Coerce(v, FFields.at(static_cast<size_t>(fieldIndex))->DataType());
  FImpl->ordemValida = false;
  // The new value may move the row in the index or exclude it from the view. The cursor follows
  // the row if it is still visible and otherwise goes to the first one.
  Rebuild(true);
}

void TkClientDataSet::AppendRecord(const std::vector<TkVariant>& values) {
  if (!FActive) throw EDatabaseError(Name() + ": dataset fechado");
  // Columns beyond the given values stay null, and surplus values are ignored.
  std::vector<TkVariant> row(FFields.size());
  for (size_t i = 0; i < row.size() && i < values.size(); ++i)
    row[i] = Coerce(values[i], FFields[i]->DataType());
  FImpl->rows.push_back(std::move(row));
  FImpl->ordemValida = false;
  size_t added = FImpl->rows.size() - 1;
  Rebuild(false);
  // The new row can land anywhere in the index order, so it is looked up by its store position. If
  // the filter or range hides it, the cursor stays on the first visible row.
  auto it = std::find(FView.begin(), FView.end(), added);
  if (it != FView.end()) {
    FPos = static_cast<int>(it - FView.begin());
    FBof = FEof = false;
  }
}

void TkClientDataSet::InsertRecord(const std::vector<TkVariant>& values) {
  AppendRecord(values);
}

void TkClientDataSet::Delete() {
  if (FView.empty()) throw EDatabaseError(Name() + ": nenhum registro corrente");
  size_t victim = FView[static_cast<size_t>(FPos)];
  FImpl->rows.erase(FImpl->rows.begin() + static_cast<std::ptrdiff_t>(victim));
  FImpl->ordemValida = false;
  int pos = FPos;
  // Erasing shifts the store positions of later rows, so the old position cannot be used to find a
  // row again. The cursor keeps its place in the view instead: deleting the last of three rows
  // gives min(2, 1) = 1.
  Rebuild(false);
  if (!FView.empty()) {
    FPos = std::min(pos, static_cast<int>(FView.size()) - 1);
    FBof = FEof = false;
  }
}

void TkClientDataSet::EmptyDataSet() {
  FImpl->rows.clear();
  FImpl->ordemValida = false;
  Rebuild(false);
}

void TkClientDataSet::ReplaceRows(std::vector<std::vector<TkVariant>> rows) {
  if (!FActive) throw EDatabaseError(Name() + ": dataset fechado");
  // Short rows are padded with nulls and long ones cut. All conversions happen before the store is
  // replaced, so a value that fails to convert leaves the old rows in place.
  for (auto& r : rows) {
    r.resize(FFields.size());
    for (size_t i = 0; i < r.size(); ++i) r[i] = Coerce(r[i], FFields[i]->DataType());
  }
  FImpl->rows = std::move(rows);
  FImpl->ordemValida = false;
  Rebuild(false);
}

void TkClientDataSet::SetIndexFieldNames(const std::string& names) {
  FIndexFieldNames = names;
  FImpl->indexFields.clear();
  FImpl->ordemValida = false;
  if (FFields.empty()) return;  // resolved again when the dataset is created
  // An unknown name raises EDatabaseError from FieldByName.
  for (const auto& n : SplitNames(names)) FImpl->indexFields.push_back(FieldByName(n)->Index());
  Rebuild(false);
}

namespace {
// Compares the first key.size() index fields of a row with a key (coerced to the fields' types).
int CompareKey(const std::vector<TkVariant>& row, const std::vector<int>& idx,
               const std::vector<TkVariant>& key,
               const std::vector<std::unique_ptr<TField>>& fields) {
  // Only the leading fields present in the key take part, so a partial key equals every row that
  // shares its prefix: with index A;B, key {2} matches (2,1) and (2,7). Key values beyond the
  // index are ignored, and an empty key matches all rows.
  for (size_t i = 0; i < key.size() && i < idx.size(); ++i) {
    size_t f = static_cast<size_t>(idx[i]);
    int c = Compare(row[f], Coerce(key[i], fields[f]->DataType()));
    if (c != 0) return c;
  }
  return 0;
}
}  // namespace

// Derives the view from the store. With keepPosition the cursor is restored by store position,
// which is valid only if no row was erased or replaced since the view was built.
void TkClientDataSet::Rebuild(bool keepPosition) {
  size_t current = SIZE_MAX;
  if (keepPosition && !FView.empty()) current = FView[static_cast<size_t>(FPos)];
  FView.clear();
  auto& rows = FImpl->rows;
  const auto& idx = FImpl->indexFields;
  auto aceita = [&](size_t i) {
    if (FFiltered && FImpl->filter &&
        !dataset_interno::AvaliarFiltro(*FImpl->filter, rows[i], FFields))
      return false;
    if (FImpl->rangeOn) {
      // Both bounds are inclusive and may differ in length. On index A;B, start {1,5} and end {2}
      // reject (1,4), accept (1,5) and accept (2,99), since the end bound says nothing about B.
      if (CompareKey(rows[i], idx, FImpl->rangeStart, FFields) < 0) return false;
      if (CompareKey(rows[i], idx, FImpl->rangeEnd, FFields) > 0) return false;
    }
    return true;
  };
  if (idx.empty()) {
    for (size_t i = 0; i < rows.size(); ++i)
      if (aceita(i)) FView.push_back(i);
  } else {
    if (!FImpl->ordemValida) {
      auto& ordem = FImpl->ordem;
      ordem.resize(rows.size());
      for (size_t i = 0; i < ordem.size(); ++i) ordem[i] = i;
      // Stability keeps rows with equal keys in store order, so a key search lands on the earliest
      // stored of them.
      std::stable_sort(ordem.begin(), ordem.end(), [&](size_t a, size_t b) {
        for (int f : idx) {
          int c = Compare(rows[a][static_cast<size_t>(f)], rows[b][static_cast<size_t>(f)]);
          if (c != 0) return c < 0;
        }
        return false;
      });
      FImpl->ordemValida = true;
    }
    // The rows a stable sort of the accepted ones would give, in the same order.
    for (size_t i : FImpl->ordem)
      if (aceita(i)) FView.push_back(i);
  }
  FPos = 0;
  if (current != SIZE_MAX) {
    auto it = std::find(FView.begin(), FView.end(), current);
    if (it != FView.end()) {
      FPos = static_cast<int>(it - FView.begin());
      FBof = FEof = false;
      return;
    }
  }
  First();
}

void TkClientDataSet::SetRange(const std::vector<TkVariant>& start,
                               const std::vector<TkVariant>& end) {
  if (FImpl->indexFields.empty()) throw EDatabaseError(Name() + ": intervalo sem índice definido");
  // The range stays on through later changes of rows and filter until CancelRange.
  FImpl->rangeOn = true;
  FImpl->rangeStart = start;
  FImpl->rangeEnd = end;
  Rebuild(false);
}

void TkClientDataSet::CancelRange() {
  if (!FImpl->rangeOn) return;
  FImpl->rangeOn = false;
  Rebuild(false);
}

bool TkClientDataSet::FindKey(const std::vector<TkVariant>& key) {
  if (FImpl->indexFields.empty()) throw EDatabaseError(Name() + ": busca sem índice definido");
  auto& rows = FImpl->rows;
  // The binary search relies on the view being sorted by the same fields and comparison that
  // CompareKey uses. It finds the first row not below the key; the equality test afterwards tells
  // a match from a mere successor. On a miss the cursor does not move.
  auto it = std::lower_bound(FView.begin(), FView.end(), key,
                             [&](size_t r, const std::vector<TkVariant>& k) {
                               return CompareKey(rows[r], FImpl->indexFields, k, FFields) < 0;
                             });
  if (it == FView.end() || CompareKey(rows[*it], FImpl->indexFields, key, FFields) != 0)
    return false;
  FPos = static_cast<int>(it - FView.begin());
  FBof = FEof = false;
  return true;
}

void TkClientDataSet::FindNearest(const std::vector<TkVariant>& key) {
  if (FImpl->indexFields.empty()) throw EDatabaseError(Name() + ": busca sem índice definido");
  auto& rows = FImpl->rows;
  auto it = std::lower_bound(FView.begin(), FView.end(), key,
                             [&](size_t r, const std::vector<TkVariant>& k) {
                               return CompareKey(rows[r], FImpl->indexFields, k, FFields) < 0;
                             });
  if (it == FView.end()) {
    // Every visible key is smaller, or the view is empty; Last also sets Eof, unlike a search that
    // finds a row.
    Last();
    return;
  }
  FPos = static_cast<int>(it - FView.begin());
  FBof = FEof = false;
}

// While filtering is off the text is only stored, so a malformed one raises later, when
// SetFiltered turns it on.
void TkClientDataSet::SetFilter(const std::string& text) {
  FFilter = text;
  FImpl->filter.reset();
  if (FFiltered) SetFiltered(true);
}

void TkClientDataSet::SetFiltered(bool on) {
  FFiltered = on;
  // Parsing needs the fields, so before CreateDataSet only the flag is kept and CreateDataSet
  // calls this again. With blank text the parsed filter is null and Rebuild accepts every row.
  if (on && !FFields.empty() && !Trim(FFilter).empty()) {
    FImpl->filter = dataset_interno::LerFiltro(FFilter, *this);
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
  // Takes ownership of obj. An existing entry would not be replaced, so ObterMapa calls FindMapa
  // first.
  FImpl->mapas.emplace(key, Impl::Mapa{obj, deleter});
}

TkClientDataSetMem* CDSM(TkComponent* c) {
  return As<TkClientDataSetMem>(c);
}

// ---------------------------------------------------------------- field maps

TkFieldMapper::~TkFieldMapper() = default;
void TkFieldMapper::AntesMapear(TkClientDataSet*, const char*) {}
// Uses FindField rather than FieldByName so that a missing column gives null instead of raising.
TField* TkFieldMapper::VincularCampo(TkClientDataSet* ds, std::string_view name) {
  return ds->FindField(name);
}
