// The dataset runtime: components with owners, typed fields, client datasets with an index,
// ranges, key searches, filters and a cache of bound field maps.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "host/system.h"

// A named object that may own others. Destroying a component destroys what it owns and detaches
// it from its owner, so releasing a module's dataset before the module is safe.
class KHOST_API TkComponent : public TObject {
 public:
  explicit TkComponent(TkComponent* owner = nullptr);
  ~TkComponent() override;
  TkComponent(const TkComponent&) = delete;
  TkComponent& operator=(const TkComponent&) = delete;

  const std::string& Name() const { return FName; }
  void SetName(std::string name) { FName = std::move(name); }
  TkComponent* Owner() const { return FOwner; }
  // Owned component of that name, letter case ignored; null when there is none.
  TkComponent* FindComponent(std::string_view name) const;
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TkComponent* Component(int i) const { return FComponents.at(static_cast<size_t>(i)); }
  void InsertComponent(TkComponent* c);
  void RemoveComponent(TkComponent* c);

 private:
  std::string FName;
  TkComponent* FOwner = nullptr;
  std::vector<TkComponent*> FComponents;
};

class TkClientDataSet;

struct TFieldDef {
  std::string Name;
  TFieldType DataType = TFieldType::ftString;
  int Size = 0;
  bool Required = false;
};

// A column of a dataset; reading it reads the dataset's current record. A field object lives as
// long as its dataset and survives refreshes whose columns keep their names.
class KHOST_API TField : public TObject {
 public:
  TField(TkClientDataSet* ds, std::string name, TFieldType type, int index);
  const std::string& FieldName() const { return FName; }
  TFieldType DataType() const { return FType; }
  int Index() const { return FIndex; }
  TkClientDataSet* DataSet() const { return FDataSet; }

  // Null on an empty dataset. Readers convert: null gives 0, "" or the zero date.
  const TkVariant& Value() const;
  bool IsNull() const;
  int32_t AsInteger() const;  // raises EConvertError for text that is no integer
  int64_t AsLargeInt() const;
  double AsFloat() const;
  bool AsBoolean() const;
  std::string AsString() const;  // dates in the short date form; floats in general form
  TDateTime AsDateTime() const;  // text read as a short or ISO date
  // Writes the current record's cell (converted to the field's type).
  void SetValue(const TkVariant& v);

 private:
  friend class TkClientDataSet;
  TkClientDataSet* FDataSet;
  std::string FName;
  TFieldType FType;
  int FIndex;
};

// Definitions of columns; Add keeps their order.
class KHOST_API TFieldDefs {
 public:
  void Add(std::string name, TFieldType type, int size = 0, bool required = false);
  void Clear() { FDefs.clear(); }
  int Count() const { return static_cast<int>(FDefs.size()); }
  const TFieldDef& operator[](int i) const { return FDefs.at(static_cast<size_t>(i)); }

 private:
  std::vector<TFieldDef> FDefs;
};

class TkFieldMapper;
KHOST_API TkFieldMapper& FieldMapper();

// In-memory dataset with the cursor semantics hosts and plug-ins rely on:
// - Next on the last visible row sets Eof and stays on that row, so reading a field after the
//   end reads the last row again; an empty view has Eof and Bof true and null fields.
// - The index ("A;B" names) orders the rows; SetRange restricts to keys between its bounds on
//   the index's leading fields and leaves the cursor on the range's first row.
// - FindKey is an exact search on the leading index fields; FindNearest goes to the first row
//   whose key is equal or greater (or the last row when none is).
// - A filter ("FIELD = literal" with AND, OR, NOT, parentheses and <, <=, >, >=, <>) applies
//   only while Filtered is on.
// Names of fields, index fields and filters compare with letter case ignored.
class KHOST_API TkClientDataSet : public TkComponent {
 public:
  explicit TkClientDataSet(TkComponent* owner = nullptr);
  ~TkClientDataSet() override;

  // Structure.
  TFieldDefs& FieldDefs();
  // Builds the fields from FieldDefs and opens the dataset empty. Fields whose name and type are
  // unchanged keep their objects (and the references bound to them).
  void CreateDataSet();
  bool Active() const;
  void Close();
  int FieldCount() const;
  TField* Field(int i) const;
  TField* FindField(std::string_view name) const;
  // Raises EDatabaseError "<dataset>: campo '<name>' não encontrado".
  TField* FieldByName(std::string_view name) const;

  // Navigation over the visible rows (index order, filter and range applied).
  void First();
  void Next();
  void Prior();
  void Last();
  bool Eof() const;
  bool Bof() const;
  bool IsEmpty() const;
  int RecordCount() const;
  int RecNo() const;  // 1-based position in the view; 0 when it is empty

  // Rows. Values are given in field order and converted to the field types.
  void AppendRecord(const std::vector<TkVariant>& values);
  void InsertRecord(
      const std::vector<TkVariant>& values);  // same as AppendRecord: the index orders
  void Delete();                              // the current row
  void EmptyDataSet();
  // Replaces all rows at once, keeping the field objects (a refresh).
  void ReplaceRows(std::vector<std::vector<TkVariant>> rows);

  // Index, ranges and key searches.
  void SetIndexFieldNames(const std::string& names);
  const std::string& IndexFieldNames() const;
  void SetRange(const std::vector<TkVariant>& start, const std::vector<TkVariant>& end);
  void CancelRange();
  bool FindKey(const std::vector<TkVariant>& key);
  void FindNearest(const std::vector<TkVariant>& key);

  // Filter. A malformed filter text raises EDatabaseError naming the text when it is applied.
  void SetFilter(const std::string& text);
  const std::string& Filter() const;
  void SetFiltered(bool on);
  bool Filtered() const;

  void SetLogChanges(bool on);
  bool LogChanges() const;

  // Cached field maps: one bound map per map class, created and bound at the first request,
  // owned by the dataset.
  template <class T>
  T* ObterMapa();

  // Raw access for hosts: the cell of the current row.
  const TkVariant& CurrentValue(int fieldIndex) const;
  void SetCurrentValue(int fieldIndex, const TkVariant& v);

 private:
  struct Impl;
  void* FindMapa(std::type_index key) const;
  void GuardarMapa(std::type_index key, void* obj, void (*deleter)(void*));
  void Rebuild(bool keepPosition);

  // Columns, rows, view and cursor, index, range, filter, map cache: the class keeps its size
  // when any of them changes.
  std::unique_ptr<Impl> FImpl;
};

// The in-memory table of the fiscal modules; same runtime, its own class for type tests.
class KHOST_API TkClientDataSetMem : public TkClientDataSet {
 public:
  using TkClientDataSet::TkClientDataSet;
};

// A component converted to TkClientDataSetMem with a type test (null stays null).
KHOST_API TkClientDataSetMem* CDSM(TkComponent* c);

// Field maps: plain objects of TField* members bound by name. A map class lists its members in
// a TkFieldMembers specialisation, written with K_MEMBER so the member's own name is the column.
template <class T>
struct TkFieldMember {
  const char* Name;
  TField* T::*Member;
};
template <class T>
struct TkFieldMembers;  // specialise: static constexpr std::array<TkFieldMember<T>, N> kList
#define K_MEMBER(Class, Member) \
  TkFieldMember<Class> {        \
#Member, &Class::Member     \
  }

// Binds each member to the dataset's field of the same name, letter case ignored; a member
// without a column stays null.
class KHOST_API TkFieldMapper {
 public:
  virtual ~TkFieldMapper();
  template <class T>
  void MapearFields(TkClientDataSet* ds, T& obj) {
    AntesMapear(ds, typeid(T).name());
    for (const auto& m : TkFieldMembers<T>::kList) obj.*(m.Member) = VincularCampo(ds, m.Name);
  }

 protected:
  // Hooks for hosts that observe or change binding.
  virtual void AntesMapear(TkClientDataSet* ds, const char* className);
  virtual TField* VincularCampo(TkClientDataSet* ds, std::string_view name);
};

template <class T>
T* TkClientDataSet::ObterMapa() {
  if (void* p = FindMapa(typeid(T))) return static_cast<T*>(p);
  auto obj = std::make_unique<T>();
  FieldMapper().MapearFields(this, *obj);
  T* raw = obj.release();
  GuardarMapa(typeid(T), raw, [](void* q) { delete static_cast<T*>(q); });
  return raw;
}
