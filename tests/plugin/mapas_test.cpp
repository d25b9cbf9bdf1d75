// Field maps: the establishment map of a pass and the per-dataset cache of bound maps.
#include "tests/plugin/driver_fixture.h"

namespace {

using F = TFieldType;

// Supplies datasets that come from the host's SQL service, so the map cache can be tested without
// running a pass, next to tests that do run one.
class Mapas : public Driver {
 protected:
  // A period query result as the host gives it, later refreshed with other rows.
  TkClientDataSet* Periodos(std::vector<TFieldDef> colunas,
                            std::vector<std::vector<TkVariant>> linhas) {
    // The hook is stored and runs after this statement, so it holds its own copies of the columns
    // and rows. It answers every query alike, whatever the SQL text.
    services.Sql = [colunas, linhas](const std::string&, const std::vector<TkVariant>&) {
      return RecordingServices::SqlResult{colunas, linhas};
    };
    // The dataset belongs to the host's SQL service, and a test gives it back with DestruirSQL.
    return ExecutarSQL("select DATAINICIAL, DATAFINAL from PERIODOAPURADOFIS", {}, true, true, -1,
                       "", nullptr, true);
  }
};

TEST_F(Mapas, CacheBindsOncePerClassAndDataset) {
  TkClientDataSet* ds = Periodos({{"DataInicial", F::ftDate}, {"DataFinal", F::ftDate}},
                                 {{D(2026, 1, 1), D(2026, 1, 31)}});
  TkClientDataSet* outro = Periodos({{"DataInicial", F::ftDate}, {"DataFinal", F::ftDate}},
                                    {{D(2026, 1, 1), D(2026, 1, 31)}});
  TMapPeriodo* a = ds->ObterMapa<TMapPeriodo>();
  TMapPeriodo* b = ds->ObterMapa<TMapPeriodo>();
  EXPECT_EQ(a, b);
  // The equal pointers alone could hide a second binding into the same map, so the bindings are
  // counted too.
  EXPECT_EQ(services.Mapper().Binds(ds, "TMapPeriodo"), 1);

  TMapConfigLivro* c = ds->ObterMapa<TMapConfigLivro>();
  // The two maps are of unrelated types, so their addresses are compared as plain pointers.
  EXPECT_NE(static_cast<void*>(c), static_cast<void*>(a));
  EXPECT_EQ(ds->ObterMapa<TMapConfigLivro>(), c);
  EXPECT_EQ(services.Mapper().Binds(ds, "TMapConfigLivro"), 1);
  EXPECT_EQ(c->NumLivro, nullptr);  // no such column: left unbound, never read here

  // A second dataset with the same columns needs a map of its own, since the fields of the first
  // would go on reading the first one's rows.
  TMapPeriodo* d = outro->ObterMapa<TMapPeriodo>();
  EXPECT_NE(d, a);
  EXPECT_EQ(services.Mapper().Binds(outro, "TMapPeriodo"), 1);
  EXPECT_EQ(log.Count("MapearFields(TMapPeriodo)"), 2);
  DestruirSQL(ds);
  DestruirSQL(outro);
}

TEST_F(Mapas, UpperCaseColumnsBindAndSurviveARefresh) {
  TkClientDataSet* ds = Periodos({{"DATAINICIAL", F::ftDate}, {"DATAFINAL", F::ftDate}},
                                 {{D(2026, 1, 1), D(2026, 1, 31)}});
  TMapPeriodo* mapa = ds->ObterMapa<TMapPeriodo>();
  ASSERT_NE(mapa->DataInicial, nullptr);
  ASSERT_NE(mapa->DataFinal, nullptr);
  // Column names match without regard to case, while the field keeps the name as the host gave it.
  EXPECT_EQ(mapa->DataInicial->FieldName(), "DATAINICIAL");
  EXPECT_EQ(mapa->DataFinal->AsDateTime(), D(2026, 1, 31));

  // The refresh brings rows without columns: the fields stay as they are and only the data
  // changes, which is what keeps a bound map usable.
  services.Sql = [](const std::string&, const std::vector<TkVariant>&) {
    return RecordingServices::SqlResult{
        {}, {{D(2026, 3, 1), D(2026, 3, 31)}, {D(2026, 2, 1), D(2026, 2, 28)}}};
  };
  RefreshSQL(ds, {}, true);
  // The rows arrive with March first; after sorting, the first row is February, and the map reads
  // 01/02/2026 through fields bound before the refresh.
  ds->SetIndexFieldNames("DATAINICIAL");
  ds->First();
  EXPECT_EQ(ds->ObterMapa<TMapPeriodo>(), mapa);
  EXPECT_EQ(mapa->DataInicial->AsDateTime(), D(2026, 2, 1));
  EXPECT_EQ(services.Mapper().Binds(ds, "TMapPeriodo"), 1);
  DestruirSQL(ds);
}

// Two establishments in one pass: the second's periods come from a refresh of the same dataset,
// read through the map bound for the first.
TEST_F(Mapas, PeriodMapOfAPassIsBoundOnce) {
  Estabs({{.CodigoEstab = 1}, {.CodigoEstab = 2}});
  periodos[1] = {{D(2026, 1, 1), D(2026, 1, 31)}};
  periodos[2] = {{D(2026, 3, 1), D(2026, 3, 31)}, {D(2026, 2, 1), D(2026, 2, 28)}};
  Imprimir();
  // Three periods are read in two establishments, yet each map class is bound once, on its first
  // use in the pass.
  EXPECT_EQ(log.Count("MapearFields(TMapPeriodo)"), 1);
  EXPECT_EQ(log.Count("MapearFields(TMapEstab)"), 1);
  EXPECT_EQ(log.Filtered({"option TkTribDPGerarICMSRJ.pDataInicial"}),
            (std::vector<std::string>{"option TkTribDPGerarICMSRJ.pDataInicial=01/01/2026",
                                      "option TkTribDPGerarICMSRJ.pDataInicial=01/02/2026",
                                      "option TkTribDPGerarICMSRJ.pDataInicial=01/03/2026"}));
}

TEST_F(Mapas, EstablishmentMap) {
  Estabs({{.CodigoEmpresa = 4,
           .CodigoEstab = 8,
           .NomeEstab = "Loja",
           .DataInicioAtiv = D(2020, 5, 1)}});
  auto livro = Livro();
  livro->MapearEstab();
  TMapEstab* m = livro->FMapEstab.get();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->CodigoEmpresa->AsInteger(), 4);
  EXPECT_EQ(m->CodigoEstab->AsInteger(), 8);
  EXPECT_EQ(m->NomeEstab->AsString(), "Loja");
  EXPECT_EQ(m->DataInicioAtiv->AsDateTime(), D(2020, 5, 1));
  // The default row gives these fields no value worth comparing, so it is enough that they were
  // bound.
  for (TField* f : {m->TipoInscr, m->InscrFederal, m->InscrEstad, m->DataEncerAtiv, m->NomeEmpresa})
    EXPECT_NE(f, nullptr);
  EXPECT_EQ(services.Mapper().Binds(&estab, "TMapEstab"), 1);
  livro->FMapEstab.reset();
}

// A main dataset without a column the book reads fails at the binding, naming the column; the
// company name alone may be missing.
TEST_F(Mapas, EstablishmentMapRequiresTheColumnsItReads) {
  struct Caso {
    const char* falta;
    bool falha;
  };
  // One optional column and two required ones: leaving out the first gives a map with a null
  // field, leaving out either of the others gives an error.
  const Caso kCasos[] = {{"NomeEmpresa", false}, {"TipoInscr", true}, {"DataEncerAtiv", true}};
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.falta);
    // A complete table serves as the model, and its columns are copied except for the one under
    // test, so nothing else differs between the cases.
    TkClientDataSet completo;
    PreencherEstabelecimentos(completo, {{}});
    TkClientDataSet ds;
    for (int i = 0; i < completo.FieldCount(); ++i) {
      TField* f = completo.Field(i);
      if (!SameText(f->FieldName(), c.falta)) ds.FieldDefs().Add(f->FieldName(), f->DataType());
    }
    ds.CreateDataSet();
    // The row has a 1 in every column, as only the binding is tested and no value is read.
    ds.AppendRecord(
        std::vector<TkVariant>(static_cast<size_t>(ds.FieldDefs().Count()), int64_t{1}));
    report.SetDataSet(&ds);
    auto livro = Livro();
    const std::string erro = Falha([&] { livro->MapearEstab(); });
    if (c.falha) {
      EXPECT_NE(erro.find(std::string("campo '") + c.falta + "' não encontrado"), std::string::npos)
          << erro;
      // A failed binding must not leave a half-bound map in the object.
      EXPECT_EQ(livro->FMapEstab, nullptr);
    } else {
      EXPECT_EQ(erro, "(sem erro)");
      ASSERT_NE(livro->FMapEstab, nullptr);
      // Code that reads the company name has to test this field for null first, as binding
      // succeeds without it.
      EXPECT_EQ(livro->FMapEstab->NomeEmpresa, nullptr);
      livro->FMapEstab.reset();
    }
  }
  report.SetDataSet(&estab);
}

}  // namespace
