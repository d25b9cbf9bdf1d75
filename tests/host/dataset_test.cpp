/*
 * Builds small datasets in memory and checks what their cursor, index, filter, range and key
 * searches show. Rows are entered through AppendRecord, InsertRecord or ReplaceRows, and the tests
 * read them back through field objects at the cursor or through a walk of the whole view. Index,
 * filter and range act together on the same rows, so several tests change one of them and check
 * that the others still hold. The last tests cover a component's link to its owner and the typed
 * field maps, which get their mapper from the host services installed for the scope.
 */
#include "host/dataset.h"

#include <gtest/gtest.h>

#include "host/format.h"
#include "host/services.h"

namespace {

// A dataset of CFOP totals: ORIGEM, CodigoCFOP, ValorContabil.
std::unique_ptr<TkClientDataSet> Totais() {
  // The rows are added out of order on both text columns, so a test that expects sorted output
  // really depends on the index. ORIGEM also repeats, which gives ties to order and groups to
  // filter.
  auto ds = std::make_unique<TkClientDataSet>();
  ds->SetName("cdsTotalCFOP");
  ds->FieldDefs().Add("ORIGEM", TFieldType::ftString);
  ds->FieldDefs().Add("CodigoCFOP", TFieldType::ftString);
  ds->FieldDefs().Add("ValorContabil", TFieldType::ftFloat);
  ds->CreateDataSet();
  ds->AppendRecord({"B", "5102", 10.0});
  ds->AppendRecord({"A", "2102", 20.0});
  ds->AppendRecord({"A", "1102", 30.0});
  ds->AppendRecord({"B", "6102", 40.0});
  return ds;
}

// The walk gives the codes in view order, with the current index, filter and range applied. It
// moves the cursor and leaves it at the end, so a test that needs a certain row must position
// again afterwards. The name is asked for in another case than it was defined in, which works
// because field lookup ignores case.
std::vector<std::string> Codes(TkClientDataSet& ds) {
  std::vector<std::string> out;
  for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName("CODIGOCFOP")->AsString());
  return out;
}

TEST(DataSet, NextAtTheEndStaysOnTheLastRow) {
  auto ds = Totais();
  ds->Last();
  ds->First();
  EXPECT_TRUE(ds->Bof());
  // With four rows, three steps from the first reach the last row and Eof is still false. Only the
  // fourth step, which finds no row to move to, sets it.
  for (int i = 0; i < 3; ++i) ds->Next();
  EXPECT_FALSE(ds->Eof());
  ds->Next();
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->FieldByName("CodigoCFOP")->AsString(), "6102");  // the last row, read again
}

TEST(DataSet, EmptyViewHasNullFields) {
  TkClientDataSet ds;
  ds.FieldDefs().Add("N", TFieldType::ftInteger);
  ds.CreateDataSet();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.Bof());
  // The field exists as soon as the dataset is created, even without a row to read. It then
  // reports null, and a null read as an integer gives 0 instead of raising.
  EXPECT_TRUE(ds.FieldByName("n")->IsNull());
  EXPECT_EQ(ds.FieldByName("n")->AsInteger(), 0);
}

TEST(DataSet, UnknownFieldNamesTheFieldAndTheDataset) {
  auto ds = Totais();
  try {
    ds->FieldByName("DESCRCFOP");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "cdsTotalCFOP: campo 'DESCRCFOP' não encontrado");
  }
}

TEST(DataSet, IndexOrdersByItsFields) {
  auto ds = Totais();
  ds->SetIndexFieldNames("ORIGEM;CODIGOCFOP");
  EXPECT_EQ(Codes(*ds), (std::vector<std::string>{"1102", "2102", "5102", "6102"}));
}

TEST(DataSet, FilterOnAndOff) {
  auto ds = Totais();
  ds->SetIndexFieldNames("ORIGEM;CODIGOCFOP");
  ds->SetFiltered(false);
  ds->SetFilter("ORIGEM = " + ValorParaFiltro(std::string("B"), TFieldType::ftString));
  ds->SetFiltered(true);
  EXPECT_EQ(Codes(*ds), (std::vector<std::string>{"5102", "6102"}));
  // The filter is already on, so the new text takes effect at once. Of the A rows, 2102 has 20 and
  // fails the comparison while 1102 has 30 and passes; 6102 comes in through the second half of
  // the condition.
  ds->SetFilter("(ORIGEM = 'A' and ValorContabil > 25) or CodigoCFOP = '6102'");
  EXPECT_EQ(Codes(*ds), (std::vector<std::string>{"1102", "6102"}));
  ds->SetFiltered(false);
  EXPECT_EQ(ds->RecordCount(), 4);
}

// The index order follows every change of the rows, however many filters and ranges were set
// over the same rows in between; equal keys keep the order the rows were added in.
TEST(DataSet, OrdemDoIndiceSegueCadaMudancaDasLinhas) {
  auto ds = Totais();
  ds->SetIndexFieldNames("ORIGEM");
  // Turns the filter off again before returning, so the next walk sees all the rows and any
  // difference in order comes from the index.
  auto filtrarB = [&] {
    ds->SetFilter("ORIGEM = 'B'");
    ds->SetFiltered(true);
    auto r = Codes(*ds);
    ds->SetFiltered(false);
    return r;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(Codes(*ds), (V{"2102", "1102", "5102", "6102"}));
  EXPECT_EQ(filtrarB(), (V{"5102", "6102"}));
  ds->AppendRecord({"A", "1403", 1.0});
  EXPECT_EQ(Codes(*ds), (V{"2102", "1102", "1403", "5102", "6102"}));
  ds->First();  // 2102 becomes an output
  // The edit changes the index key of the current row in place. The row keeps its place in the
  // order of entry, after 5102 and before 6102, and that is where it appears among the B rows.
  ds->FieldByName("ORIGEM")->SetValue(TkVariant(std::in_place_type<std::string>, "B"));
  EXPECT_EQ(filtrarB(), (V{"5102", "2102", "6102"}));
  // Both bounds are inclusive, so equal bounds select exactly one key value. 2102 is no longer
  // there because its key is now B.
  ds->SetRange({TkVariant(std::in_place_type<std::string>, "A")},
               {TkVariant(std::in_place_type<std::string>, "A")});
  EXPECT_EQ(Codes(*ds), (V{"1102", "1403"}));
  ds->First();
  ds->Delete();  // 1102
  EXPECT_EQ(Codes(*ds), (V{"1403"}));
  ds->CancelRange();
  EXPECT_EQ(Codes(*ds), (V{"1403", "5102", "2102", "6102"}));
  ds->SetIndexFieldNames("CodigoCFOP");
  EXPECT_EQ(Codes(*ds), (V{"1403", "2102", "5102", "6102"}));
  // Replacing the rows keeps the index in force: 5405 is given first but 1949 is read first.
  ds->ReplaceRows({{"B", "5405", 1.0}, {"A", "1949", 2.0}});
  EXPECT_EQ(Codes(*ds), (V{"1949", "5405"}));
  ds->EmptyDataSet();
  EXPECT_TRUE(Codes(*ds).empty());
}

TEST(DataSet, FilterLiteralCannotBreakOutOfItsQuotes) {
  auto ds = Totais();
  // The value holds quotes and an operator of the filter language. Pasted in without escaping, it
  // would close its literal early and the condition would let other rows through; escaped, it
  // matches only the row with this very text.
  ds->AppendRecord({"X' or ORIGEM <> '", "9999", 1.0});
  ds->SetFilter("ORIGEM = " +
                ValorParaFiltro(std::string("X' or ORIGEM <> '"), TFieldType::ftString));
  ds->SetFiltered(true);
  EXPECT_EQ(Codes(*ds), (std::vector<std::string>{"9999"}));
}

TEST(DataSet, MalformedFilterNamesTheText) {
  auto ds = Totais();
  // Setting the text while the filter is off does not raise, even with the closing quote absent.
  // The error comes when the filter is turned on, which is why only that call is inside the try.
  ds->SetFilter("ORIGEM = 'A");
  try {
    ds->SetFiltered(true);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("ORIGEM = 'A"), std::string::npos) << e.what();
  }
}

TEST(DataSet, RangeOnTheLeadingIndexField) {
  TkClientDataSet ds;
  ds.FieldDefs().Add("CODIGOOPERACAOFIS", TFieldType::ftInteger);
  ds.FieldDefs().Add("OBS", TFieldType::ftString);
  ds.CreateDataSet();
  for (int code : {31450, 31000, 31099, 31100, 31449, 31400})
    ds.AppendRecord({static_cast<int64_t>(code), "op " + std::to_string(code)});
  ds.SetIndexFieldNames("CODIGOOPERACAOFIS");
  // Bounds are inclusive at both ends: 31400 and 31449 are in, 31450 is out. Setting the range
  // also moves the cursor to its first row, so no call to First is needed before reading.
  ds.SetRange({static_cast<int64_t>(31400)}, {static_cast<int64_t>(31449)});
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(ds.FieldByName("CODIGOOPERACAOFIS")->AsInteger(), 31400);  // on the first row already
  EXPECT_EQ(ds.RecordCount(), 2);
  ds.CancelRange();
  ds.SetRange({31450.0}, {31450.0});  // float bounds on an integer key
  EXPECT_EQ(ds.RecordCount(), 1);
  // No row falls between these bounds. The result is an empty view, not an error.
  ds.SetRange({static_cast<int64_t>(31500)}, {static_cast<int64_t>(31599)});
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Eof());
}

TEST(DataSet, FindKeyAndFindNearestOnACompositeKey) {
  TkClientDataSet ds;
  ds.FieldDefs().Add("CodigoEmpresa", TFieldType::ftInteger);
  ds.FieldDefs().Add("CodigoEstab", TFieldType::ftInteger);
  ds.FieldDefs().Add("DataPeriodo", TFieldType::ftDate);
  ds.FieldDefs().Add("NumLivro", TFieldType::ftInteger);
  ds.CreateDataSet();
  ds.SetIndexFieldNames("CodigoEmpresa;CodigoEstab;DataPeriodo;NumLivro");
  ds.InsertRecord({int64_t{1}, int64_t{2}, EncodeDate(2026, 2, 28), int64_t{3}});
  ds.InsertRecord({int64_t{1}, int64_t{2}, EncodeDate(2026, 1, 31), int64_t{2}});
  ds.InsertRecord({int64_t{1}, int64_t{3}, EncodeDate(2026, 1, 31), int64_t{1}});

  // In index order the rows are book 2 of January, book 3 of February, then establishment 3. The
  // key asks for book 3 of January, which does not exist; book 2 is lower, so the search stops on
  // February.
  ds.FindNearest({int64_t{1}, int64_t{2}, EncodeDate(2026, 1, 31), int64_t{3}});
  EXPECT_EQ(ds.FieldByName("NumLivro")->AsInteger(), 3);  // first key equal or greater
  // A key may give only the leading index fields; here two of the four are enough to find the row.
  EXPECT_TRUE(ds.FindKey({int64_t{1}, int64_t{3}}));
  EXPECT_EQ(ds.FieldByName("CodigoEstab")->AsInteger(), 3);
  EXPECT_FALSE(ds.FindKey({int64_t{9}}));
  EXPECT_EQ(ds.FieldByName("CodigoEstab")->AsInteger(), 3);  // a miss leaves the cursor
}

TEST(DataSet, FindKeyConvertsTheKeyToTheFieldType) {
  TkClientDataSetMem cfop;
  cfop.FieldDefs().Add("CODIGOCFOP", TFieldType::ftInteger);
  cfop.FieldDefs().Add("DESCRCFOP", TFieldType::ftString);
  cfop.CreateDataSet();
  cfop.AppendRecord({int64_t{5102}, "Venda de mercadoria"});
  cfop.SetIndexFieldNames("CODIGOCFOP");
  EXPECT_TRUE(cfop.FindKey({std::string("5102")}));
  EXPECT_EQ(cfop.FieldByName("DESCRCFOP")->AsString(), "Venda de mercadoria");
}

TEST(DataSet, RefreshKeepsFieldObjects) {
  auto ds = Totais();
  // The pointer is kept across a change of rows and a new structure. Code that holds field
  // objects, such as a bound map, relies on them staying valid and reading the current row.
  TField* code = ds->FieldByName("CodigoCFOP");
  ds->ReplaceRows({{"A", "1949", 1.0}});
  EXPECT_EQ(code->AsString(), "1949");
  ds->FieldDefs().Clear();
  ds->FieldDefs().Add("ORIGEM", TFieldType::ftString);
  ds->FieldDefs().Add("CODIGOCFOP", TFieldType::ftString);
  ds->CreateDataSet();
  ds->AppendRecord({"B", "5949"});
  EXPECT_EQ(ds->FieldByName("CodigoCFOP"), code);
  EXPECT_EQ(code->AsString(), "5949");
}

TEST(DataSet, TypedReads) {
  TkClientDataSet ds;
  ds.FieldDefs().Add("D", TFieldType::ftDate);
  ds.FieldDefs().Add("S", TFieldType::ftString);
  ds.FieldDefs().Add("F", TFieldType::ftFloat);
  ds.CreateDataSet();
  // Text is converted to the type of its field: the ISO date is read back in day-first form and as
  // day number 46053, and the float text uses a point as its decimal separator.
  ds.AppendRecord({std::string("2026-01-31"), "12", std::string("1234.5")});
  EXPECT_EQ(ds.FieldByName("D")->AsString(), "31/01/2026");
  EXPECT_EQ(ds.FieldByName("D")->AsDateTime().Value, 46053.0);
  EXPECT_EQ(ds.FieldByName("S")->AsInteger(), 12);
  EXPECT_DOUBLE_EQ(ds.FieldByName("F")->AsFloat(), 1234.5);
  // Any text fits a string field, so the write succeeds and the error comes only from reading it
  // as an integer.
  ds.FieldByName("S")->SetValue("x");
  EXPECT_THROW(ds.FieldByName("S")->AsInteger(), EConvertError);
}

TEST(Components, ReleasingAnOwnedDatasetDetachesIt) {
  auto* owner = new TkComponent();
  auto* ds = new TkClientDataSet(owner);
  ds->SetName("cdsCFOP");
  EXPECT_EQ(owner->FindComponent("CDSCFOP"), ds);
  delete ds;
  EXPECT_EQ(owner->FindComponent("cdsCFOP"), nullptr);
  EXPECT_EQ(owner->ComponentCount(), 0);
  delete owner;  // must not free the dataset again
}

struct Periodo {
  TField* DataInicial = nullptr;
  TField* DataFinal = nullptr;
};
}  // namespace

// A specialization must be declared in a namespace that encloses the template, so the unnamed
// namespace is closed before it and opened again after.
template <>
struct TkFieldMembers<Periodo> {
  static constexpr std::array kList{K_MEMBER(Periodo, DataInicial), K_MEMBER(Periodo, DataFinal)};
};

namespace {
// Shares a member name with the other map, to show that maps are kept apart by class and not by
// the fields they bind.
struct OutroMapa {
  TField* DataFinal = nullptr;
};
}  // namespace
template <>
struct TkFieldMembers<OutroMapa> {
  static constexpr std::array kList{K_MEMBER(OutroMapa, DataFinal)};
};

namespace {
class CountingMapper : public TkFieldMapper {
 public:
  int calls = 0;

 protected:
  // Counts the mapping hook, which makes it visible whether a map was built or an existing one was
  // returned.
  void AntesMapear(TkClientDataSet*, const char*) override { ++calls; }
};
class MapperServices : public TkHostServices {
 public:
  CountingMapper mapper;
  TkFieldMapper& FieldMapper() override { return mapper; }
};

TEST(FieldMaps, OneBoundMapPerClassPerDataset) {
  MapperServices services;
  // Declared after the services and before the dataset, so it is destroyed while the services
  // still exist and after the dataset is gone.
  ServicosNoEscopo scope(&services);
  TkClientDataSet ds;
  ds.FieldDefs().Add("DATAINICIAL", TFieldType::ftDate);
  ds.FieldDefs().Add("DATAFINAL", TFieldType::ftDate);
  ds.CreateDataSet();
  ds.AppendRecord({EncodeDate(2026, 1, 1), EncodeDate(2026, 1, 31)});
  Periodo* a = ds.ObterMapa<Periodo>();
  EXPECT_EQ(ds.ObterMapa<Periodo>(), a);
  EXPECT_EQ(services.mapper.calls, 1);
  OutroMapa* b = ds.ObterMapa<OutroMapa>();
  EXPECT_NE(static_cast<void*>(b), static_cast<void*>(a));
  EXPECT_EQ(services.mapper.calls, 2);
  ASSERT_NE(a->DataInicial, nullptr);  // upper-case columns bind the members
  // The map is not requested again: its members point to field objects, so they read the new row
  // by themselves.
  ds.ReplaceRows({{EncodeDate(2026, 2, 1), EncodeDate(2026, 2, 28)}});
  EXPECT_EQ(a->DataInicial->AsString(), "01/02/2026");
}

}  // namespace
