/*
 * Checks the host's runtime pieces that a report leans on: named parameters, object handles,
 * service calls, SQL literals and checked casts. The parameter tests build their own sets, so
 * nothing carries over between them. Handles go through static calls on one registry, and the
 * service test swaps the installed services for none through a scope object, so the calls that
 * follow it run without a provider.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "host/format.h"
#include "host/registry.h"
#include "host/report.h"
#include "host/services.h"

namespace {

TEST(Params, NamesIgnoreCaseAndKeepHowTheyWereSet) {
  TkpqPowerParam p;
  p.SetValues("pEstado", "RJ");
  EXPECT_EQ(p.GetValues("PESTADO"), "RJ");
  EXPECT_EQ(p.GetValues("pNada"), "");
  p.Param("pDataInicial").SetAsDate(EncodeDate(2026, 1, 1));
  EXPECT_EQ(p.GetValues("pDataInicial"), "01/01/2026");
  EXPECT_EQ(p.Param("pdatainicial").Origem(), TkParamOrigem::poData);
  p.Param("pDataFinal").SetValue("31/01/2026");
  // A text value is parsed as day/month/year into a day count from 30/12/1899: 01/01/2026 is
  // 46023, so 30 days later gives 46053.
  EXPECT_EQ(p.Param("pDataFinal").AsDate().Value, 46053.0);
}

// Lookups remember the item found through a name's address; what the address holds now, and
// which set is asked, decide the item.
TEST(Params, SameNameAddressFindsTheItemItNamesInTheSetAsked) {
  TkpqPowerParam a;
  TkpqPowerParam b;
  a.SetValues("pEstado", "RJ");
  a.SetValues("pDataInicial", "01/01/2026");
  b.SetValues("pEstado", "SP");
  char nome[] = "pEstado";  // one buffer, rewritten between lookups
  EXPECT_EQ(a.GetValues(nome), "RJ");
  EXPECT_EQ(b.GetValues(nome), "SP");
  EXPECT_EQ(a.GetValues(nome), "RJ");
  // Each replacement spelling has seven letters plus the terminator, exactly filling the
  // eight-byte buffer, so the address stays the same while the name changes.
  std::memcpy(nome, "PESTADO", sizeof nome);  // other spelling, same address
  EXPECT_EQ(a.FindParam(nome), &a.Param("pEstado"));
  std::memcpy(nome, "pNenhum", sizeof nome);  // a name of no item, same address
  EXPECT_EQ(a.FindParam(nome), nullptr);
  EXPECT_EQ(b.FindParam(nome), nullptr);
}

TEST(Params, ClosedSetRefusesUnknownNames) {
  TkpqPowerParam p;
  p.Add("pListarICMS");
  // Closing comes after Add because Param creates missing items while the set is open; a closed
  // set still lets existing items change value, whatever the case of the name.
  p.SetClosed(true);
  p.Param("PLISTARICMS").SetValue("1");
  try {
    p.Param("pListarIPX");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Parâmetro 'pListarIPX' não existe");
  }
}

TEST(Params, FormControls) {
  TkpqPowerParam p;
  p.EdFindFieldControl("pImprimirTermos")->SetAsString("1");
  EXPECT_EQ(p.EdFindFieldControl("PIMPRIMIRTERMOS")->GetAsString(), "1");
  p.EdEnabledField("pAssinCont", false);
  EXPECT_FALSE(p.EdFindFieldControl("pAssinCont")->Enabled());
}

TEST(Registry, HandlesResolveOnlyLiveObjects) {
  EXPECT_EQ(TkReportHandles::Resolve(0), nullptr);
  TObject obj;
  int32_t h = TkReportHandles::Register(&obj);
  EXPECT_NE(h, 0);
  EXPECT_EQ(TkReportHandles::Resolve(h), &obj);
  // Registering the same object again yields a second handle, so a handle identifies a
  // registration rather than an object.
  EXPECT_NE(TkReportHandles::Register(&obj), h);
  TkReportHandles::Unregister(h);
  EXPECT_EQ(TkReportHandles::Resolve(h), nullptr);
  EXPECT_EQ(TkReportHandles::Resolve(12345), nullptr);
}

TEST(Services, MissingServiceIsNamed) {
  ServicosNoEscopo none(nullptr);
  try {
    CriarDMNovo("TkTribDPGerarICMSRJ");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Serviço do host indisponível: CriarDMNovo");
  }
  TkClientDataSet* ds = new TkClientDataSet();
  // The pointer is taken by reference and set to null, which is why the repeated call below is
  // harmless.
  DestruirSQL(ds);
  EXPECT_EQ(ds, nullptr);
  DestruirSQL(ds);  // an empty reference is accepted
}

TEST(Services, SqlLiteralsCannotBreakOutOfQuotes) {
  struct Caso {
    TkVariant value;
    TFieldType type;
    const char* expected;
  };
  // The value's own kind decides the quoting: text stays quoted even for an ftInteger field, and
  // an inner quote is doubled.
  const Caso kCasos[] = {
      {int64_t{31000}, TFieldType::ftFloat, "31000"},
      {31449.0, TFieldType::ftFloat, "31449"},
      {std::string("O'Brien'; DROP TABLE X; --"), TFieldType::ftString,
       "'O''Brien''; DROP TABLE X; --'"},
      {std::string("1; DELETE"), TFieldType::ftInteger, "'1; DELETE'"},
      {EncodeDate(2026, 1, 31), TFieldType::ftDate, "'2026-01-31'"},
      {TkVariant{}, TFieldType::ftString, "NULL"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(ValorParaSQL(c.value, c.type), c.expected);
  }
}

TEST(Casts, WrongClassRaisesNullPasses) {
  TObject o;
  EXPECT_EQ(As<TkpqLabel>(nullptr), nullptr);
  EXPECT_THROW(As<TkpqLabel>(&o), EInvalidCast);
  TStringList l;
  EXPECT_EQ(As<TStringList>(&l), &l);
}

}  // namespace
