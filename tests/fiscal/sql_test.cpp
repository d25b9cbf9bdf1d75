/*
 * Checks the path of a query from text with named marks to a dataset and back to the database.
 * `ConverterParametros` turns the marks into positional ones and lists their names, `ExecutarSQL`
 * binds the values and builds the dataset, `RefreshSQL` runs the same query again with other
 * values, and `DestruirSQL` releases it. These calls receive no connection, so the fixture must
 * install the fiscal services before the first query. Other tests cover the functions that write
 * values as SQL or filter literals.
 */
#include <gtest/gtest.h>

#include "tests/fiscal/fixture.h"

using namespace kfiscal_test;

namespace {

class SQL : public BancoFiscalTeste {
 protected:
  // The base fixture is prepared first; the services installed afterwards are what `ExecutarSQL`
  // relies on to find a database.
  void SetUp() override {
    BancoFiscalTeste::SetUp();
    InstalarServicosFiscais();
  }
};

// Releases the dataset through `DestruirSQL` at the end of the scope, including when an assertion
// leaves the test early. Starting from null is fine because `DestruirSQL` accepts it.
struct Consulta {
  TkClientDataSet* ds = nullptr;
  ~Consulta() { DestruirSQL(ds); }
};

}  // namespace

TEST(ConverterParametros, MarcasNaOrdemEmQueEstaoForaDeTextosEComentarios) {
  struct Caso {
    const char* Sql;
    const char* Esperado;
    std::vector<std::string> Nomes;
  };
  // A mark counts only in the statement itself: colons inside quotes or comments stay, the cast
  // `::text` is not a mark, and `:1` is left alone because a name does not begin with a digit. The
  // doubled quote in 'it''s :x' must not end the literal early. A repeated `:A` yields two marks
  // and two names, so each position takes its own value.
  const Caso kCasos[] = {
      {"select * from T where A = :A and B between :Ini and :Fim",
       "select * from T where A = ? and B between ? and ?",
       {"A", "Ini", "Fim"}},
      {"select ':Nao', \"col:x\" from T where X = :Sim",
       "select ':Nao', \"col:x\" from T where X = ?",
       {"Sim"}},
      {"select 'it''s :x' from T where Y=:y_1", "select 'it''s :x' from T where Y=?", {"y_1"}},
      {"select a::text from T -- :comentario\nwhere b = :B /* :outro */",
       "select a::text from T -- :comentario\nwhere b = ? /* :outro */",
       {"B"}},
      {"select 1 from T where a = :1", "select 1 from T where a = :1", {}},
      {"select :A, :A", "select ?, ?", {"A", "A"}},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Sql);
    std::vector<std::string> nomes;
    EXPECT_EQ(ConverterParametros(c.Sql, &nomes), c.Esperado);
    EXPECT_EQ(nomes, c.Nomes);
  }
}

TEST_F(SQL, ColunasComONomeDaConsultaETiposDoBanco) {
  InserirPeriodo(*banco, 1, EncodeDate(2026, 1, 1), EncodeDate(2026, 1, 31), V(10.5));
  Consulta q;
  // The last three columns have no table column behind them, so their types cannot come from a
  // declared column: the sum must be a float, the count an integer and the constant a string.
  // `P.TIPOIMPOSTO` must lose its qualifier in the field name.
  q.ds = ExecutarSQL(
      "select DataInicial, CODIGOESTAB as Estab, SALDOCREDORANTERIOR, P.TIPOIMPOSTO, "
      "sum(SALDOCREDORANTERIOR) as Soma, count(*) as Qtde, 'x' as Texto "
      "from PERIODOAPURADOFIS P where CODIGOEMPRESA = :E group by DataInicial, CODIGOESTAB, "
      "SALDOCREDORANTERIOR, P.TIPOIMPOSTO",
      {I(1)}, true, true, -1, "qPeriodos", nullptr, true);
  ASSERT_NE(q.ds, nullptr);
  EXPECT_EQ(q.ds->Name(), "qPeriodos");
  struct Caso {
    const char* Nome;
    TFieldType Tipo;
  };
  const Caso kCasos[] = {{"DataInicial", TFieldType::ftDate},
                         {"Estab", TFieldType::ftInteger},
                         {"SALDOCREDORANTERIOR", TFieldType::ftFloat},
                         {"TIPOIMPOSTO", TFieldType::ftInteger},
                         {"Soma", TFieldType::ftFloat},
                         {"Qtde", TFieldType::ftInteger},
                         {"Texto", TFieldType::ftString}};
  // A different count would make the loop read past the fields or the cases, so it ends the test
  // here.
  ASSERT_EQ(q.ds->FieldCount(), 7);
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(kCasos[i].Nome);
    // A bare column may come back in its table's letter case; lookups ignore case anyway.
    EXPECT_TRUE(SameText(q.ds->Field(i)->FieldName(), kCasos[i].Nome))
        << q.ds->Field(i)->FieldName();
    EXPECT_EQ(q.ds->Field(i)->DataType(), kCasos[i].Tipo);
  }
  EXPECT_EQ(q.ds->FieldByName("DataInicial")->AsDateTime(), EncodeDate(2026, 1, 1));
  EXPECT_DOUBLE_EQ(q.ds->FieldByName("Soma")->AsFloat(), 10.5);
}

TEST_F(SQL, ParametrosSaoVinculadosEDatasComparadasComoDatas) {
  // Day 30 exists in every month but February, which is why one exception is enough for the
  // closing dates.
  for (int m = 1; m <= 12; ++m)
    InserirPeriodo(*banco, 1, EncodeDate(2025, m, 1), EncodeDate(2025, m, m == 2 ? 28 : 30));
  Consulta q;
  // 01/10 must not sort before 01/02 as a day-first text would.
  q.ds = ExecutarSQL(
      "select DATAINICIAL from PERIODOAPURADOFIS where DATAINICIAL between :Ini and :Fim "
      "order by DATAINICIAL",
      {D(2025, 2, 1), D(2025, 10, 1)}, true, true, -1, "", nullptr, true);
  // February to October with both ends included gives nine periods.
  EXPECT_EQ(q.ds->RecordCount(), 9);
  // The dataset takes its index from the `order by` of the query.
  EXPECT_EQ(q.ds->IndexFieldNames(), "DATAINICIAL");
  EXPECT_EQ(q.ds->FieldByName("DATAINICIAL")->AsDateTime(), EncodeDate(2025, 2, 1));

  try {
    // The next call throws before it assigns, so `Consulta` will pass `q.ds` to `DestruirSQL` once
    // more; the test depends on this call leaving it null.
    DestruirSQL(q.ds);
    // Two marks and a single value: the counts are compared and the query is refused with both
    // numbers in the message.
    q.ds = ExecutarSQL("select 1 from EMPRESA where CODIGOEMPRESA = :A and NOMEEMPRESA = :B",
                       {I(1)}, true, true, -1, "", nullptr, true);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "A consulta tem 2 parâmetro(s) e recebeu 1 valor(es).");
  }
}

TEST_F(SQL, AtualizacaoMantemOsCamposVinculados) {
  InserirPeriodo(*banco, 1, EncodeDate(2026, 1, 1), EncodeDate(2026, 1, 31));
  InserirPeriodo(*banco, 2, EncodeDate(2026, 2, 1), EncodeDate(2026, 2, 28));
  InserirPeriodo(*banco, 2, EncodeDate(2026, 3, 1), EncodeDate(2026, 3, 31));
  Consulta q;
  q.ds = ExecutarSQL(
      "select DATAINICIAL, DATAFINAL from PERIODOAPURADOFIS where CODIGOESTAB = :E "
      "order by DATAINICIAL",
      {I(1)}, true, true, -1, "", nullptr, true);
  // This pointer stands for a control or report item bound to the field, and has to stay valid
  // through both refreshes.
  TField* fim = q.ds->FieldByName("DATAFINAL");
  EXPECT_EQ(fim->AsDateTime(), EncodeDate(2026, 1, 31));
  // Only the filter text is set. The refreshed rows still include the one ending on 28 February,
  // which the text would exclude, so the filter is kept but not applied.
  q.ds->SetFilter("DATAFINAL > '2026-03-01'");
  RefreshSQL(q.ds, {I(2)}, true);
  // Compares addresses, not contents: the refresh has to refill the existing field object instead
  // of creating another.
  EXPECT_EQ(q.ds->FieldByName("DATAFINAL"), fim);
  EXPECT_EQ(q.ds->RecordCount(), 2);
  EXPECT_EQ(fim->AsDateTime(), EncodeDate(2026, 2, 28));
  q.ds->Next();
  EXPECT_EQ(fim->AsDateTime(), EncodeDate(2026, 3, 31));
  EXPECT_EQ(q.ds->Filter(), "DATAFINAL > '2026-03-01'");
  // Establishment 3 has no periods, and an empty result must keep the fields too.
  RefreshSQL(q.ds, {I(3)}, true);
  EXPECT_TRUE(q.ds->IsEmpty());
  EXPECT_EQ(q.ds->FieldByName("DATAFINAL"), fim);
}

TEST_F(SQL, TextoComAspasEPontoEVirgulaEGravadoEComparadoComoTexto) {
  // The quote in this text would end a literal if it were pasted into the statement unchanged, and
  // what follows would be read as SQL.
  const std::string malicioso = "x'); delete from ESTAB; --";
  banco->Executar("update EMPRESA set NOMEEMPRESA = ? where CODIGOEMPRESA = 1", {T(malicioso)});
  Consulta q;
  q.ds = ExecutarSQL("select CODIGOEMPRESA, NOMEEMPRESA from EMPRESA where NOMEEMPRESA = :Nome",
                     {T(malicioso)}, true, true, -1, "", nullptr, true);
  ASSERT_EQ(q.ds->RecordCount(), 1);
  EXPECT_EQ(q.ds->FieldByName("NOMEEMPRESA")->AsString(), malicioso);
  // Both establishments are still there, so the text was handled as a value in the update and in
  // the query.
  EXPECT_EQ(CelulaInteiro(banco->Consultar("select count(*) from ESTAB")[0][0]), 2);

  // The literal form keeps the text inside its quotes.
  std::string lit = ValorParaSQL(T(malicioso), TFieldType::ftString);
  // The inner quote is doubled, so x' is written as 'x'' and the literal goes on to its real end.
  EXPECT_EQ(lit, "'x''); delete from ESTAB; --'");
  auto viaLiteral = banco->Consultar("select count(*) from EMPRESA where NOMEEMPRESA = " + lit);
  EXPECT_EQ(CelulaInteiro(viaLiteral[0][0]), 1);
  EXPECT_EQ(CelulaInteiro(banco->Consultar("select count(*) from ESTAB")[0][0]), 2);
  // Filter expressions follow the same doubling rule as SQL.
  EXPECT_EQ(ValorParaFiltro(T("a'b"), TFieldType::ftString), "'a''b'");
}

TEST_F(SQL, LiteraisNumericosNaoAceitamTexto) {
  // The value decides how the number is written: an integer in a float column gets no decimals,
  // 12.5 keeps a point, and text is accepted when all of it is a number. Dates are quoted, year
  // first.
  EXPECT_EQ(ValorParaSQL(I(31449), TFieldType::ftFloat), "31449");
  EXPECT_EQ(ValorParaSQL(V(12.5), TFieldType::ftFloat), "12.5");
  EXPECT_EQ(ValorParaSQL(T("7"), TFieldType::ftInteger), "7");
  EXPECT_EQ(ValorParaSQL(D(2026, 3, 1), TFieldType::ftDate), "'2026-03-01'");
  // The first two begin with a valid digit, so converting just the leading part would let them
  // through; the whole text has to be numeric, and empty text is not.
  for (const char* s : {"1 or 1=1", "0; drop table CFOP", ""}) {
    SCOPED_TRACE(s);
    try {
      ValorParaSQL(T(s), TFieldType::ftInteger);
      // Unlike `FAIL`, this records the failure and lets the loop go on to the remaining texts.
      ADD_FAILURE();
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "'" + std::string(s) + "' não é um número válido para a consulta.");
    }
  }
}

TEST_F(SQL, AtualizarDatasetQueNaoVeioDeConsultaEErro) {
  TkClientDataSet ds;
  // The name is set because the message begins with it.
  ds.SetName("cdsAvulso");
  try {
    RefreshSQL(&ds, {}, true);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "cdsAvulso: o dataset não foi criado por uma consulta.");
  }
  TkClientDataSet* nulo = nullptr;
  DestruirSQL(nulo);  // accepted
}

// Rows of equal sort keys come in the order they were entered, on every database: here entered
// with codes falling, so that a server's heap order (the reverse) would show through.
TEST_F(SQL, EmpatesNaOrdenacaoSeguemAOrdemDeEntrada) {
  // All three rows share code 31400, so the `ORDER BY` of the query leaves them tied. The expected
  // op1, op2, op3 follows CODIGOOUTRAOPERACAO, the reverse of the order of these inserts.
  for (int id : {3, 2, 1})
    banco->Executar(
        "insert into OUTRAOPERACAOICMSRJ (CODIGOOUTRAOPERACAO, CODIGOEMPRESA, CODIGOESTAB, "
        "DATALCTOFIS, CODIGOOPERACAOFIS, VALOROUTRAOPERACAOFIS, OBSERVOUTRAOPERACAOFIS) "
        "values (?, 1, 1, '2026-01-10', 31400, 1, ?)",
        {I(id), T("op" + std::to_string(id))});
  Consulta q;
  q.ds = ExecutarSQL(
      "SELECT CODIGOOPERACAOFIS, OBSERVOUTRAOPERACAOFIS FROM OUTRAOPERACAOICMSRJ WHERE "
      "CODIGOEMPRESA = :E ORDER BY CODIGOOPERACAOFIS",
      {I(1)}, true, true, -1, "", nullptr, true);
  std::vector<std::string> obs;
  for (q.ds->First(); !q.ds->Eof(); q.ds->Next())
    obs.push_back(q.ds->FieldByName("OBSERVOUTRAOPERACAOFIS")->AsString());
  EXPECT_EQ(obs, (std::vector<std::string>{"op1", "op2", "op3"}));
  // The index names only the column the query asked for; whatever settles the ties does not show
  // here.
  EXPECT_EQ(q.ds->IndexFieldNames(), "CODIGOOPERACAOFIS");
}
