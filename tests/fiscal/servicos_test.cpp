/*
 * Runs the fiscal helper services against a small test database and compares their results with
 * fixed texts, rows and dates. The `Servicos` fixture supplies `servicos` and `banco`, and the
 * cases go from pure formatting and list merging to functions that read or reshape a dataset.
 * Where a function works on the current record, the test first moves the dataset to the
 * establishment it wants, so the row order matters. The last test needs no fixture: it creates the
 * demonstration database in a temporary place, opens it, and queries it for the situations the
 * demonstration must contain.
 */
#include <gtest/gtest.h>

#include "fiscal/apuracao.h"
#include "fiscal/demo.h"
#include "fiscal/estabelecimentos.h"
#include "tests/fiscal/fixture.h"

using namespace kfiscal_test;

namespace {

class Servicos : public BancoFiscalTeste {};

// Turns a thrown `Exception` into its message so that a test can compare it in one line. A run
// that throws nothing returns the marker text, which matches no expected message, so a missing
// error fails the comparison.
std::string Erro(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(sem erro)";
}

}  // namespace

TEST_F(Servicos, InscricaoFederalComMascara) {
  struct Caso {
    TkTipoInscrFederal Tipo;
    const char* Entrada;
    bool Mascara;
    const char* Esperado;
  };
  // The mask goes only on a number of the right shape. The CNPJ with 13 characters and the one
  // whose two last characters are letters come back unmasked, while lower-case letters in the body
  // are raised to capitals and then masked. The cast value 7 is outside the types tried above it
  // and is merely trimmed.
  const Caso kCasos[] = {
      {TkTipoInscrFederal::tifCNPJ, "11222333000181", true, "11.222.333/0001-81"},
      {TkTipoInscrFederal::tifCNPJ, "11.222.333/0001-81", false, "11222333000181"},
      {TkTipoInscrFederal::tifCNPJ, "12abc34501de35", true, "12.ABC.345/01DE-35"},
      {TkTipoInscrFederal::tifCNPJ, "1122233300018", true, "1122233300018"},
      {TkTipoInscrFederal::tifCNPJ, "12ABC34501DEXX", true, "12ABC34501DEXX"},
      {TkTipoInscrFederal::tifCPF, "52998224725", true, "529.982.247-25"},
      {TkTipoInscrFederal::tifCPF, " 529.982.247-25 ", false, "52998224725"},
      {TkTipoInscrFederal::tifCEI, "123456789012", true, "12.345.67890/12"},
      {static_cast<TkTipoInscrFederal>(7), "  999  ", true, "999"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Entrada);
    // Both directions pass through the same call: with the mask off, punctuation and outer blanks
    // are removed, so " 529.982.247-25 " gives "52998224725".
    EXPECT_EQ(servicos->FormatarInscrFederal(c.Tipo, c.Entrada, 1, c.Mascara), c.Esperado);
  }
}

TEST_F(Servicos, InscricaoEstadual) {
  // Eight digits take the mask 2.3.2-1 whether or not they arrive masked; twelve digits and the
  // word ISENTO do not fit it and are returned as they are, apart from outer blanks.
  const std::pair<const char*, const char*> kCasos[] = {
      {"06540481", "06.540.48-1"},
      {"06.540.48-1", "06.540.48-1"},
      {"110042490114", "110042490114"},
      {" ISENTO ", "ISENTO"},
      {"", ""},
  };
  for (const auto& [entrada, esperado] : kCasos) {
    SCOPED_TRACE(entrada);
    EXPECT_EQ(servicos->FormatarInscricaoEstadual(entrada), esperado);
  }
}

TEST_F(Servicos, AgruparListasPoeOEstadoDoLivroPrimeiroSemRepetir) {
  // Covers the merge rules together: RJ leads because it is present in a list, the rest is sorted,
  // " BA" loses its blank, the empty entry is dropped, and MG and SP, found in both lists, appear
  // once.
  TStringList st{"SP", "RJ", "MG"}, difal{"MG", " BA", "", "ES", "SP"};
  std::unique_ptr<TStringList> r(servicos->AgruparListasString(&st, &difal, "RJ"));
  EXPECT_EQ(r->Lines(), (std::vector<std::string>{"RJ", "BA", "ES", "MG", "SP"}));
  // Here RJ is in neither list, so it must not be added just because it is the state of the book.
  TStringList vazia;
  std::unique_ptr<TStringList> s(servicos->AgruparListasString(&vazia, &difal, "RJ"));
  EXPECT_EQ(s->Lines(), (std::vector<std::string>{"BA", "ES", "MG", "SP"}));
  // Two empty lists still give a list object, which the caller owns as in the calls above.
  std::unique_ptr<TStringList> n(servicos->AgruparListasString(&vazia, &vazia, "RJ"));
  EXPECT_EQ(n->Count(), 0);
}

TEST_F(Servicos, NovaApuracaoDifalFcpAPartirDe2016) {
  EXPECT_FALSE(servicos->EhPeriodoNovaApuracaoDIFALFCP(EncodeDate(2015, 12, 1)));
  // Half a day before 1 January 2016 is noon on 31 December 2015, which checks that the limit is
  // exact to the time of day and not only to the month.
  EXPECT_FALSE(
      servicos->EhPeriodoNovaApuracaoDIFALFCP(TDateTime(EncodeDate(2016, 1, 1).Value - 0.5)));
  EXPECT_TRUE(servicos->EhPeriodoNovaApuracaoDIFALFCP(EncodeDate(2016, 1, 1)));
  EXPECT_TRUE(servicos->EhPeriodoNovaApuracaoDIFALFCP(EncodeDate(2026, 3, 1)));
}

TEST_F(Servicos, AjustarCfopReduzCodigosDesdobradosAQuatroDigitos) {
  TkClientDataSetMem ds;
  ds.FieldDefs().Add("CODIGOCFOP", TFieldType::ftString);
  ds.FieldDefs().Add("DESCRCFOP", TFieldType::ftString);
  ds.CreateDataSet();
  // The index is set before the rows go in, and it is also what `FindKey` searches at the end of
  // the test.
  ds.SetIndexFieldNames("CODIGOCFOP");
  for (const auto& [c, d] :
       std::vector<std::pair<const char*, const char*>>{{"5102", "Venda"},
                                                        {"5102001", "Venda - balcão"},
                                                        {"5405001", "Venda ST - loja"},
                                                        {"5405002", "Venda ST - outra"},
                                                        {"6.102", "Venda interestadual"}})
    ds.AppendRecord({T(c), T(d)});
  // After the cut, 5102001 collides with the existing 5102 and disappears, 5405001 becomes 5405
  // and keeps its own description, 5405002 is dropped as a repeat of it, and 6.102 just loses its
  // point.
  servicos->AjustarCFOPcom7para4(&ds);
  std::vector<std::pair<std::string, std::string>> lidos;
  for (ds.First(); !ds.Eof(); ds.Next())
    lidos.emplace_back(ds.FieldByName("CODIGOCFOP")->AsString(),
                       ds.FieldByName("DESCRCFOP")->AsString());
  EXPECT_EQ(lidos,
            (std::vector<std::pair<std::string, std::string>>{
                {"5102", "Venda"}, {"5405", "Venda ST - loja"}, {"6102", "Venda interestadual"}}));
  // The shortened code must be reachable through the index, not merely visible when walking the
  // rows.
  EXPECT_TRUE(ds.FindKey({T("5405")}));
  servicos->AjustarCFOPcom7para4(nullptr);
}

TEST_F(Servicos, EstabelecimentosDaEmpresa) {
  // An empty list of establishments asks for all those of the company; the caller owns the
  // returned dataset.
  std::unique_ptr<TkClientDataSet> ds(CriarDataSetEstabelecimentos(*banco, 1, {}));
  const char* kColunas[] = {"CodigoEmpresa", "CodigoEstab", "NomeEstab",      "TipoInscr",
                            "InscrFederal",  "InscrEstad",  "DataInicioAtiv", "DataEncerAtiv",
                            "NomeEmpresa",   "SiglaEstado"};
  // Stops the test on a wrong count, because the loop below reads ten fields by position.
  ASSERT_EQ(ds->FieldCount(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ds->Field(i)->FieldName(), kColunas[i]);
  ASSERT_EQ(ds->RecordCount(), 2);
  ds->First();
  // The first establishment carries the last day of the year 9999 as its closing date, so a plain
  // date comparison treats it as open in any real period.
  EXPECT_EQ(ds->FieldByName("DataEncerAtiv")->AsDateTime(), EncodeDate(9999, 12, 31));
  EXPECT_EQ(ds->FieldByName("NomeEmpresa")->AsString(), "Empresa Teste Ltda");
  // The item text is built from the current record, so this step decides that the checks below see
  // establishment 2.
  ds->Next();
  EXPECT_EQ(ds->FieldByName("DataEncerAtiv")->AsDateTime(), EncodeDate(2026, 2, 20));
  EXPECT_EQ(ds->FieldByName("DataInicioAtiv")->AsDateTime(), EncodeDate(2026, 1, 15));
  EXPECT_EQ(servicos->CriarTextoItemEmpresa(ds.get(), true),
            "Empresa 1 - Empresa Teste Ltda / Estabelecimento 2 - Filial");
  EXPECT_EQ(servicos->CriarTextoItemEmpresa(ds.get(), false), "Empresa 1 - Empresa Teste Ltda");

  std::unique_ptr<TkClientDataSet> um(CriarDataSetEstabelecimentos(*banco, 1, {2}));
  EXPECT_EQ(um->RecordCount(), 1);
  // The lambda deletes the result so that an unexpected success does not leak the dataset.
  EXPECT_EQ(Erro([&] { delete CriarDataSetEstabelecimentos(*banco, 9, {}); }),
            "Empresa não encontrada: 9");
  // One unknown code rejects the whole request, even though establishment 1 exists.
  EXPECT_EQ(Erro([&] {
              delete CriarDataSetEstabelecimentos(*banco, 1, {1, 5});
            }),
            "Estabelecimento 5 não encontrado na empresa 1");
  // A company that exists without establishments has its own message, distinct from that of an
  // unknown company.
  banco->Executar("insert into EMPRESA values (2, 'Vazia', 1, '11222333000181', NULL, NULL)");
  EXPECT_EQ(Erro([&] { delete CriarDataSetEstabelecimentos(*banco, 2, {}); }),
            "A empresa 2 não tem estabelecimentos cadastrados.");
}

TEST_F(Servicos, CabecalhoComEnderecoDoEstabelecimentoCorrente) {
  // Imported before municipality names were kept: the IBGE code gives the name.
  banco->Executar(
      "update ESTAB set MUNICIPIO = null, CODIGOMUNICIPIO = 3303302 where CODIGOESTAB = 2");
  std::unique_ptr<TkClientDataSet> ds(CriarDataSetEstabelecimentos(*banco, 1, {}));
  RelatorioMinimo rep(ds.get());
  TkCabecalhoRelatorio cab(&rep, false, false, false, false, false, {I(8), I(8)}, -1, 1, 1, "", "",
                           false);
  struct Caso {
    const char* Endereco;
    const char* Municipio;
  };
  // The cases stand in dataset order, since the loop advances one record per case. The second
  // address has neither number nor complement, and no stray separator may remain in their place.
  const Caso kCasos[] = {{"Rua A, 10 - Sala 2 - Centro", "Rio de Janeiro/RJ - CEP 20011-000"},
                         {"Rua B - Icaraí", "Niterói/RJ - CEP 24220-000"}};
  ds->First();
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Endereco);
    servicos->ExecutarCabecalho(cab, 1);
    // Name and registration are the same in both passes, while the address follows the current
    // establishment.
    EXPECT_EQ(rep.GetParams().GetValues("pNomeEmpresa"), "Empresa Teste Ltda");
    EXPECT_EQ(rep.GetParams().GetValues("pInscrFedEmpresa"), "11.222.333/0001-81");
    EXPECT_EQ(rep.GetParams().GetValues("pEndereco"), c.Endereco);
    EXPECT_EQ(rep.GetParams().GetValues("pMunicipioUF"), c.Municipio);
    ds->Next();
  }
  // Filling the header only sets parameters; it must not produce a section of the report.
  EXPECT_TRUE(rep.Secoes.empty());
}

TEST_F(Servicos, DialogoSemGanchoRespondeOUltimoBotao) {
  // With no hook installed the answer is 1, the index of the last of the two buttons.
  EXPECT_EQ(servicos->kMessageDlg("?", TMsgDlgType::mtConfirmation, {"Sim", "Não"}, 0, 1, 1), 1);
  std::string visto;
  // Once installed, the hook receives the text and its return value becomes the answer, here 0 for
  // the first button.
  servicos->SetDialogo([&](const std::string& t, TMsgDlgType, const std::vector<std::string>&) {
    visto = t;
    return 0;
  });
  EXPECT_EQ(
      servicos->kMessageDlg("Confirma?", TMsgDlgType::mtConfirmation, {"Sim", "Não"}, 0, 1, 1), 0);
  EXPECT_EQ(visto, "Confirma?");
  servicos->SetMensagem([&](const std::string& t) { visto = t; });
  servicos->ShowMessage("aviso");
  EXPECT_EQ(visto, "aviso");
}

TEST(Demo, BancoDeDemonstracaoCompleto) {
  kteste::BancoTemporario arq;
  CriarBancoDemo(arq.Destino());
  try {
    // A second creation in the same place must be refused. The wording depends on the database: a
    // PostgreSQL one is refused for already having tables, otherwise the file already exists.
    CriarBancoDemo(arq.Destino());
    FAIL() << "sobrescreveu o banco";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), kteste::EmPostgreSQL()
                               ? "O banco de dados " + arq.Destino() +
                                     " já tem tabelas (APURACAODECLARADA, ...); use um banco vazio."
                               : "O arquivo já existe: " + arq.Destino());
  }
  auto b = Banco::Abrir(arq.Destino());
  // Returns the first cell of the first row as an integer; `at` throws if a query gives no row,
  // instead of reading outside the result.
  auto n = [&](const std::string& sql, const std::vector<TkVariant>& v = {}) {
    return CelulaInteiro(b->Consultar(sql, v).at(0).at(0));
  };
  EXPECT_EQ(n("select count(*) from ESTAB where SIGLAESTADO = 'RJ'"), 2);
  EXPECT_EQ(n("select count(*) from ESTAB where DATAENCERATIV between '2026-01-01' and "
              "'2026-03-31'"),
            1);
  EXPECT_EQ(n("select count(*) from PERIODOAPURADOFIS where CODIGOESTAB = ? and TIPOIMPOSTO = 1",
              {I(kDemoEstabSaoPaulo)}),
            0);
  // The first digit of a CFOP tells entries (1, 2, 3) from exits (5, 6, 7), and the digit 4 is not
  // used, hence the gap.
  for (const char* d : {"1", "2", "3", "5", "6", "7"}) {
    SCOPED_TRACE(d);
    EXPECT_GT(n("select count(*) from LCTOFIS where CODIGOCFOP like ?", {T(std::string(d) + "%")}),
              0);
  }
  // Each start covers fifty codes, so 31400 stands for 31400 to 31449, and every range needs an
  // operation with a note.
  for (int ini : {31000, 31100, 31200, 31300, 31400}) {
    SCOPED_TRACE(ini);
    EXPECT_GT(n("select count(*) from OUTRAOPERACAOICMSRJ where CODIGOOPERACAOFIS between ? and ? "
                "and OBSERVOUTRAOPERACAOFIS is not null",
                {I(ini), I(ini + 49)}),
              0);
  }
  EXPECT_GE(n("select count(distinct SIGLAESTADO) from APURACAOSTUF where SIGLAESTADO <> 'RJ'"), 2);
  EXPECT_GE(n("select count(distinct SIGLAESTADO) from APURACAODIFALUF"), 2);
  EXPECT_EQ(n("select count(*) from NUMERACAOLIVRO where CODIGOESTAB = ?", {I(kDemoEstabMatriz)}),
            1);
  EXPECT_EQ(n("select count(*) from NUMERACAOLIVRO where CODIGOESTAB = ?", {I(kDemoEstabNiteroi)}),
            0);
  EXPECT_EQ(n("select count(*) from LCTOFIS where CODIGOESTAB = ? and DATALCTOFIS > '2026-02-20'",
              {I(kDemoEstabNiteroi)}),
            0);
  // Obligations of each assessed period add up to its tax payable.
  for (const auto& p : b->Consultar("select CODIGOESTAB, DATAINICIAL from PERIODOAPURADOFIS "
                                    "where TIPOIMPOSTO = 1")) {
    int estab = static_cast<int>(CelulaInteiro(p[0]));
    TDateTime ini = CelulaData(p[1]);
    SCOPED_TRACE(std::to_string(estab) + " " + DateToStr(ini));
    ResumoApuracao r = CalcularApuracaoICMS(*b, kDemoEmpresa, estab, ini);
    auto soma = b->Consultar(
        "select sum(VALOR) from ICMSRECOLHER where CODIGOESTAB = ? and DATAINICIAL = ?",
        {I(estab), ini});
    // Compared in whole cents, so that adding fractional values cannot make equal amounts differ
    // in a last binary digit.
    EXPECT_EQ(ParaCentavos(CelulaValor(soma[0][0])), r.Centavos[13]);
  }
}
