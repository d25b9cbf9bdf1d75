// The plug-in's data routines (periods, other operations, providers per period) over a real
// database through the fiscal services.
#include <gtest/gtest.h>

#include "fiscal/estabelecimentos.h"
#include "plugin/kTribORLivroApuracaoICMSRJ.h"
#include "tests/fiscal/fixture.h"

using namespace kfiscal_test;

namespace {

// Runs the print object's routines one at a time, without a whole print. The object, the report
// and the tests share one establishment dataset, so its current record decides which establishment
// is being printed.
class DadosPlugin : public BancoFiscalTeste {
 protected:
  void SetUp() override {
    BancoFiscalTeste::SetUp();
    InstalarServicosFiscais();
  }
  // Takes things down in order of dependence: the object's datasets and providers, then the
  // object, the report it was built on, the field map and last the establishment dataset. A test
  // that ends before Preparar has no object, hence the check.
  void TearDown() override {
    if (obj) {
      DestruirSQL(obj->cdsPeriodo);
      DestruirSQL(obj->curOutraOper);
      obj->FMapEstab.release();  // lent by the fixture's `mapa`
      obj->FDM.reset();
      obj->FDMFisco.reset();
      obj->FDMSubstTrib.reset();
      obj->FDMDifalFCP.reset();
      // Cleared once the providers are gone, so the object is destroyed without holding on to
      // datasets located through them.
      obj->cdsCFOP = obj->cdsTotalCFOP = nullptr;
      obj->cdsOperacoesProprias = obj->cdsICMSRecolher = nullptr;
      obj.reset();
    }
    rep.reset();
    mapa.reset();
    delete estabs;
    BancoFiscalTeste::TearDown();
  }
  // The print object over the company's establishments, from 01/01/2026 to 31/03/2026.
  void Preparar(TDateTime ini = EncodeDate(2026, 1, 1), TDateTime fim = EncodeDate(2026, 3, 31)) {
    estabs = CriarDataSetEstabelecimentos(*banco, 1, {});
    rep = std::make_unique<RelatorioMinimo>(estabs);
    obj = std::make_unique<TkTribORLivroApuracaoICMSRJ>(rep.get());
    mapa = std::make_unique<TMapEstab>();
    // The map holds fields of `estabs`, so its values follow the dataset's cursor; moving to
    // another record changes what the map returns.
    FieldMapper().MapearFields(estabs, *mapa);
    // The object's pointer is an owning one, but `mapa` owns the map too; TearDown has to release
    // this one or the map would be deleted twice.
    obj->FMapEstab.reset(mapa.get());
    obj->FDataInicial = ini;
    obj->FDataFinal = fim;
    IrParaEstab(1);
  }
  // Moves the shared cursor and then copies the codes to the object, as both must name the same
  // establishment. Expects a code that is in the dataset.
  void IrParaEstab(int codigo) {
    estabs->First();
    while (!estabs->Eof() && mapa->CodigoEstab->AsInteger() != codigo) estabs->Next();
    obj->FCodigoEmpresa = mapa->CodigoEmpresa->AsInteger();
    obj->FCodigoEstab = mapa->CodigoEstab->AsInteger();
  }
  // Leaves the cursor at the end of the periods, so reopen or rewind them before using a current
  // period.
  std::vector<TDateTime> InicioDosPeriodos() {
    std::vector<TDateTime> out;
    for (obj->cdsPeriodo->First(); !obj->cdsPeriodo->Eof(); obj->cdsPeriodo->Next())
      out.push_back(obj->FMapPeriodo->DataInicial->AsDateTime());
    return out;
  }
  std::string Param(const char* nome) { return rep->GetParams().GetValues(nome); }

  // Owned by the fixture and deleted in TearDown; it has to outlive the object and the map that
  // read its fields.
  TkClientDataSet* estabs = nullptr;
  std::unique_ptr<RelatorioMinimo> rep;
  std::unique_ptr<TMapEstab> mapa;
  std::unique_ptr<TkTribORLivroApuracaoICMSRJ> obj;
};

}  // namespace

TEST_F(DadosPlugin, CabecalhoDoEstabelecimento) {
  Preparar();
  obj->AtribuirDadosEstab();
  EXPECT_EQ(Param("pNomeEstab"), "Matriz");
  EXPECT_EQ(Param("pInscrFed"), "11.222.333/0001-81");
  // The state registration goes out twice, once with its label and once as the bare number.
  EXPECT_EQ(Param("pInscrEstad"), "Inscrição Estadual: 06.540.48-1");
  EXPECT_EQ(Param("pNumInscrEstad"), "06.540.48-1");
}

TEST_F(DadosPlugin, PeriodosPeloInicioDentroDoIntervaloEmOrdem) {
  // Inserted out of order; tax kind 2 and a start the day before the range are left out.
  InserirPeriodo(*banco, 1, EncodeDate(2026, 3, 31), EncodeDate(2026, 4, 29));
  InserirPeriodo(*banco, 1, EncodeDate(2026, 2, 1), EncodeDate(2026, 2, 28));
  InserirPeriodo(*banco, 1, EncodeDate(2025, 12, 31), EncodeDate(2026, 1, 30));
  InserirPeriodo(*banco, 1, EncodeDate(2026, 1, 31), EncodeDate(2026, 1, 31));
  InserirPeriodo(*banco, 1, EncodeDate(2026, 3, 1), EncodeDate(2026, 3, 30), TkVariant(), 2);
  InserirPeriodo(*banco, 2, EncodeDate(2026, 1, 1), EncodeDate(2026, 1, 31));
  Preparar();
  obj->AbrirPeriodos();
  EXPECT_EQ(InicioDosPeriodos(),
            (std::vector<TDateTime>{EncodeDate(2026, 1, 31), EncodeDate(2026, 2, 1),
                                    EncodeDate(2026, 3, 31)}));
  // The next establishment refreshes the same dataset.
  TkClientDataSet* primeiro = obj->cdsPeriodo;
  TField* campo = obj->FMapPeriodo->DataInicial;
  IrParaEstab(2);
  obj->AbrirPeriodos();
  // The same pointers must survive the second opening, since the field map made at the first one
  // is still in use.
  EXPECT_EQ(obj->cdsPeriodo, primeiro);
  EXPECT_EQ(obj->FMapPeriodo->DataInicial, campo);
  EXPECT_EQ(InicioDosPeriodos(), std::vector<TDateTime>{EncodeDate(2026, 1, 1)});
}

TEST_F(DadosPlugin, PeriodoEfetivoSegueAsDatasDeAtividade) {
  for (int estab : {1, 2}) {
    InserirPeriodo(*banco, estab, EncodeDate(2026, 1, 1), EncodeDate(2026, 1, 31));
    InserirPeriodo(*banco, estab, EncodeDate(2026, 2, 1), EncodeDate(2026, 2, 28));
  }
  Preparar();
  struct Caso {
    int Estab;
    const char* Ini[2];
    const char* Fim[2];
  };
  // Estab 2 is active from 15/01/2026 to 20/02/2026; estab 1 has no end (far date).
  const Caso kCasos[] = {
      {1, {"01/01/2026", "01/02/2026"}, {"31/01/2026", "28/02/2026"}},
      {2, {"15/01/2026", "01/02/2026"}, {"31/01/2026", "20/02/2026"}},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Estab);
    IrParaEstab(c.Estab);
    obj->AbrirPeriodos();
    // The periods come in order of start, so index 0 is January and 1 is February; AtribuirPeriodo
    // works on the current one.
    for (int p = 0; p < 2; ++p) {
      obj->AtribuirPeriodo();
      EXPECT_EQ(Param("pDataPeriodoIni"), c.Ini[p]);
      EXPECT_EQ(Param("pDataPeriodoFim"), c.Fim[p]);
      obj->cdsPeriodo->Next();
    }
  }
  // Left by the last pass, February of establishment 2: the object keeps the narrowed end, the
  // same one the report parameter shows.
  EXPECT_EQ(obj->FPeriodoFinal, EncodeDate(2026, 2, 20));
}

TEST_F(DadosPlugin, AvisoSemApuracaoSoNoDesenhoNormal) {
  Preparar();
  rep->DesenhoNormal = false;
  obj->AvisarSemApuracao(EncodeDate(2026, 1, 1), EncodeDate(2026, 3, 31));
  EXPECT_TRUE(rep->Mensagens.empty());
  rep->DesenhoNormal = true;
  // The dates differ from the print's own range, which starts in January, to show that the message
  // takes them from the arguments.
  obj->AvisarSemApuracao(EncodeDate(2026, 3, 1), EncodeDate(2026, 3, 31));
  ASSERT_EQ(rep->Mensagens.size(), 1u);
  EXPECT_EQ(rep->Mensagens[0].first, 1);
  EXPECT_EQ(rep->Mensagens[0].second,
            "Empresa 1 - Empresa Teste Ltda / Estabelecimento 1 - Matriz : Não foi efetuada a "
            "apuração dos impostos estaduais no período (01/03/2026 a 31/03/2026)");
}

TEST_F(DadosPlugin, TextoDaConsultaDeOutrasOperacoes) {
  Preparar();
  // Compared to the letter, parameter names and spacing included. The five code ranges join
  // without gaps from 31000 to 31449, so 31450 is the first code left out.
  EXPECT_EQ(obj->MontarSQLOutrasOperacoes(),
            "SELECT CODIGOOPERACAOFIS, VALOROUTRAOPERACAOFIS, OBSERVOUTRAOPERACAOFIS FROM "
            "OUTRAOPERACAOICMSRJ WHERE CODIGOEMPRESA = :CODIGEMPRESA AND CODIGOESTAB = "
            ":CODIGOESTAB AND DATALCTOFIS BETWEEN :DATAINICIAL AND :DATAFINAL AND "
            "(CODIGOOPERACAOFIS BETWEEN 31000 and 31099 OR  CODIGOOPERACAOFIS BETWEEN 31100 and "
            "31199 OR  CODIGOOPERACAOFIS BETWEEN 31200 and 31299 OR  CODIGOOPERACAOFIS BETWEEN "
            "31300 and 31399 OR  CODIGOOPERACAOFIS BETWEEN 31400 and 31449) ORDER BY "
            "CODIGOOPERACAOFIS");
}

TEST_F(DadosPlugin, OutrasOperacoesPorFaixaDataEObservacao) {
  // Each row tests one limit, of code or of date. The codes are distinct, so the code read back
  // identifies its row, and the value is derived from it: 31250 carries 312.50.
  struct Caso {
    int Codigo;
    TDateTime Data;
    bool ComObs;
    bool Entra;
  };
  const TDateTime meio = EncodeDate(2026, 1, 20);
  const Caso kCasos[] = {
      {30999, meio, true, false},
      {31000, meio, true, true},
      {31099, meio, true, true},
      {31199, meio, true, true},
      {31250, meio, true, true},
      {31399, meio, true, true},
      {31449, meio, true, true},
      {31450, meio, true, false},
      {31499, meio, true, false},
      {31500, meio, true, false},
      {31010, meio, false, true},                     // without observation, listed all the same
      {31011, EncodeDate(2026, 1, 14), true, false},  // day before the activity start
      {31012, EncodeDate(2026, 1, 15), true, true},   // activity start
      {31013, EncodeDate(2026, 1, 31), true, true},   // last day of the period
      {31014, EncodeDate(2026, 2, 1), true, false},
  };
  for (const auto& c : kCasos)
    InserirOutra(*banco, 2, c.Data, c.Codigo, c.Codigo / 100.0,
                 c.ComObs ? T("obs " + std::to_string(c.Codigo)) : TkVariant());
  // Its code and date would qualify, so only the establishment keeps it out of the first reading;
  // the last part of the test then reads it.
  InserirOutra(*banco, 1, meio, 31001, 1.0, T("de outro estabelecimento"));
  InserirPeriodo(*banco, 2, EncodeDate(2026, 1, 1), EncodeDate(2026, 1, 31));
  Preparar();
  IrParaEstab(2);
  obj->AbrirPeriodos();
  // Sets the dates the query uses: January narrowed to 15/01-31/01 by the activity start, which is
  // why 31011 on the 14th stays out.
  obj->AtribuirPeriodo();
  obj->AbrirOutrasOperacoes();
  std::vector<int> esperados, lidos;
  for (const auto& c : kCasos)
    if (c.Entra) esperados.push_back(c.Codigo);
  // The date cases are declared after the higher codes, while the query returns its rows in order
  // of code.
  std::sort(esperados.begin(), esperados.end());
  TkClientDataSet* oo = obj->curOutraOper;
  for (oo->First(); !oo->Eof(); oo->Next()) {
    lidos.push_back(oo->FieldByName("CODIGOOPERACAOFIS")->AsInteger());
    // Code 31010 was stored with a null observation, which the field reads as an empty text.
    EXPECT_EQ(obj->fld_ObsOutOper->AsString(),
              lidos.back() == 31010 ? "" : "obs " + std::to_string(lidos.back()));
    EXPECT_DOUBLE_EQ(obj->fld_ValorOutOper->AsFloat(), lidos.back() / 100.0);
  }
  EXPECT_EQ(lidos, esperados);

  // Keyed by code: a range selects one code range, as the summary does.
  oo->SetRange({I(31400)}, {I(31449)});
  // Of the accepted codes only 31449 lies from 31400 to 31449; 31399 is just below the range.
  ASSERT_EQ(oo->RecordCount(), 1);
  EXPECT_EQ(oo->FieldByName("CODIGOOPERACAOFIS")->AsInteger(), 31449);
  // Lifted so that the reading of the next establishment is not limited to the last code range.
  oo->CancelRange();

  // Another establishment in the same pass: same dataset and fields, its own rows.
  TField* valor = obj->fld_ValorOutOper;
  IrParaEstab(1);
  // Set by hand, as establishment 1 has no period in this test from which AtribuirPeriodo could
  // take them.
  obj->FPeriodoInicial = EncodeDate(2026, 1, 1);
  obj->FPeriodoFinal = EncodeDate(2026, 1, 31);
  obj->AbrirOutrasOperacoes();
  EXPECT_EQ(obj->curOutraOper, oo);
  EXPECT_EQ(obj->fld_ValorOutOper, valor);
  ASSERT_EQ(oo->RecordCount(), 1);
  EXPECT_EQ(obj->fld_ObsOutOper->AsString(), "de outro estabelecimento");
}

TEST_F(DadosPlugin, ProvedoresRecebemOPeriodoProprioELocalizamOsDatasets) {
  InserirPeriodo(*banco, 2, EncodeDate(2026, 1, 1), EncodeDate(2026, 1, 31));
  InserirLcto(*banco, 2, EncodeDate(2026, 1, 20), "B", "5102", "3.1", 100, 100, 20, 0, 0);
  InserirLcto(*banco, 2, EncodeDate(2026, 1, 20), "A", "1102", "1.1", 50, 50, 10, 0, 0);
  Preparar();
  IrParaEstab(2);
  // The object owns the four providers from here on; TearDown frees them before the object itself.
  obj->FDM.reset(As<TkDMPowerParam>(CriarDMNovo("TkTribDPGerarICMSRJ")));
  obj->FDMFisco.reset(As<TkDMPowerParam>(CriarDMNovo("TkTribDPListarLctoFisFisco")));
  obj->FDMSubstTrib.reset(As<TkDMPowerParam>(CriarDMNovo("TkTribDPGerarSubTribut")));
  obj->FDMDifalFCP.reset(As<TkDMPowerParam>(CriarDMNovo("TkTribDPGerarDIFALFCP")));
  obj->AbrirPeriodos();
  obj->AtribuirPeriodo();
  // The object's own start is narrowed to the activity, but the providers below still receive
  // 01/01, the start of the period as registered.
  EXPECT_EQ(obj->FPeriodoInicial, EncodeDate(2026, 1, 15));
  obj->AtualizarDadosPeriodo();
  obj->LocalizarDatasets();

  TkpqParamItem& ini = obj->FDM->Param("pDataInicial");
  // This provider gets its date as a date, while the Fisco one gets text in the form dd/mm/yyyy.
  EXPECT_EQ(ini.Origem(), TkParamOrigem::poData);
  EXPECT_EQ(ini.AsDate(), EncodeDate(2026, 1, 1));
  EXPECT_EQ(obj->FDMFisco->Param("pDataInicial").Value(), T("01/01/2026"));
  EXPECT_EQ(obj->FDMFisco->Param("pDataFinal").Value(), T("31/01/2026"));
  EXPECT_EQ(obj->FDMSubstTrib->Param("pCodigoEstab").AsString(), "2");
  EXPECT_EQ(obj->FDMDifalFCP->Param("pCodigoEmpresa").AsString(), "1");

  ASSERT_NE(obj->cdsOperacoesProprias, nullptr);
  ASSERT_NE(obj->cdsICMSRecolher, nullptr);
  ASSERT_NE(obj->cdsCFOP, nullptr);
  ASSERT_NE(obj->cdsTotalCFOP, nullptr);
  EXPECT_EQ(obj->cdsTotalCFOP->IndexFieldNames(), "ORIGEM;CODIGOCFOP");
  EXPECT_EQ(obj->fldDET_CODIGOCFOP->AsString(), "1102");  // entries first
  // The tax of the "A" entry alone, 10 on a base of 50; the 20 of the "B" entry belongs to another
  // row.
  EXPECT_DOUBLE_EQ(obj->fldDET_VALORIMPOSTO->AsFloat(), 10.0);
  EXPECT_EQ(obj->fldDET_CONTACTB->AsString(), "1.1");
  // The description field follows the cursor, so the key has to be found before it is read.
  ASSERT_TRUE(obj->cdsCFOP->FindKey({T("5102")}));
  EXPECT_EQ(obj->fldCFOP_DESCRCFOP->AsString(),
            "Venda de mercadoria adquirida ou recebida de terceiros");
}
