/*
 * Posts fiscal entries with known amounts and checks what the ICMS assessment and the data
 * providers make of them. A provider is created by class name, receives its parameters, builds its
 * datasets in GerarDados and is then read through them by component name. Amounts are compared
 * with figures worked out by hand, in cents for the assessment and in reais for the datasets.
 * Several tests share one January case, whose stray entries must stay out of the totals. The tests
 * that open a read snapshot with IniciarLeitura also check that totals kept during it never
 * outlive it or answer for other dates.
 */
#include <gtest/gtest.h>

#include "fiscal/apuracao.h"
#include "fiscal/provedores.h"
#include "tests/fiscal/fixture.h"

using namespace kfiscal_test;

namespace {

// Builds on the shared database fixture and adds short ways to create a provider, reach its
// datasets and capture its error.
class Provedores : public BancoFiscalTeste {
 protected:
  // The caller owns what CriarDMNovo returns, so it goes straight into a unique_ptr of the type
  // the tests work with.
  std::unique_ptr<TkDMPowerParam> Criar(const char* classe) {
    return std::unique_ptr<TkDMPowerParam>(
        As<TkDMPowerParam>(servicos->CriarDMNovo(classe, nullptr)));
  }
  // Returns a borrowed pointer that must not be used after dm is gone. Tests keep it across a
  // second GerarDados, which therefore has to refill the same dataset and not replace it.
  static TkClientDataSet* Dataset(TkDMPowerParam& dm, const char* nome) {
    return As<TkClientDataSet>(dm.FindComponent(nome));
  }
  // Turns the outcome into text, so that one comparison covers both cases: the exception's
  // message, or the fixed "(sem erro)" when GerarDados succeeds.
  static std::string Erro(TkDMPowerParam& dm) {
    try {
      dm.GerarDados();
    } catch (const Exception& e) {
      return e.Message();
    }
    return "(sem erro)";
  }
  // January: the hand-computed case of ResumoDeUmCasoCalculadoAMao.
  void CasoJaneiro() {
    // The 100.00 is the credit balance stored with the period. It counts because no period
    // precedes January here.
    InserirPeriodo(*banco, 1, EncodeDate(2026, 1, 1), EncodeDate(2026, 1, 31), V(100.00));
    // The two outputs give 200.00 + 35.55 = 235.55 of debit and the two entries below give 80.10 +
    // 19.90 = 100.00 of credit. The dates include both the first and the last day of the month, so
    // a bound that is not inclusive shows up.
    InserirLcto(*banco, 1, EncodeDate(2026, 1, 1), "B", "5102", "3.1.1", 1000, 1000, 200, 0, 0);
    InserirLcto(*banco, 1, EncodeDate(2026, 1, 31), "B", "6102", "3.1.1", 296.25, 296.25, 35.55, 0,
                0);
    InserirLcto(*banco, 1, EncodeDate(2026, 1, 10), "A", "1102", "1.1.3", 400.50, 400.50, 80.10, 0,
                0);
    InserirLcto(*banco, 1, EncodeDate(2026, 1, 11), "A", "2102", "1.1.3", 165.83, 165.83, 19.90, 0,
                0);
    // Must not count: one entry falls on the day before the period and the next belongs to
    // establishment 2. Their 500 and 700 of tax are large enough to make any leak obvious.
    InserirLcto(*banco, 1, EncodeDate(2025, 12, 31), "B", "5102", "3.1.1", 9, 9, 500, 0, 0);
    InserirLcto(*banco, 2, EncodeDate(2026, 1, 20), "B", "5102", "3.1.1", 9, 9, 700, 0, 0);
    // The code range picks the assessment amount. 31000 and 31099 add up to 15.01 of other debits,
    // 31100 gives 2.50, 31200 gives 12.34, 31300 gives 1.11, and 31400 with 31449 give 8.00 of
    // deductions. 31450 lies just past that range and its 99.99 goes nowhere. The last row is
    // dated 1 February and counts in that month only.
    const struct {
      int Codigo;
      double Valor;
      bool Obs;
      TDateTime Data;
    } kOutras[] = {
        {31000, 10.01, true, EncodeDate(2026, 1, 5)},  {31099, 5.00, false, EncodeDate(2026, 1, 5)},
        {31100, 2.50, true, EncodeDate(2026, 1, 5)},   {31200, 12.34, true, EncodeDate(2026, 1, 5)},
        {31300, 1.11, true, EncodeDate(2026, 1, 31)},  {31400, 7.77, true, EncodeDate(2026, 1, 1)},
        {31449, 0.23, true, EncodeDate(2026, 1, 5)},   {31450, 99.99, true, EncodeDate(2026, 1, 5)},
        {31000, 1000.0, true, EncodeDate(2026, 2, 1)},
    };
    // A row without a note gets a null one. Its amount still counts, as the 5.00 of 31099 does.
    for (const auto& o : kOutras)
      InserirOutra(*banco, 1, o.Data, o.Codigo, o.Valor, o.Obs ? T("obs") : TkVariant());
  }
};

}  // namespace

TEST_F(Provedores, ClasseDesconhecidaEErroClaro) {
  try {
    // The error comes from the creation itself, not from a null result. The delete matters only if
    // an object is returned after all.
    delete servicos->CriarDMNovo("TkTribDPInexistente", nullptr);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Classe de módulo desconhecida: TkTribDPInexistente");
  }
}

TEST_F(Provedores, SaldoDevedorTransferidoEntraNoLadoDaApuracao) {
  InserirPeriodo(*banco, 1, EncodeDate(2026, 1, 1), EncodeDate(2026, 1, 31));
  InserirLcto(*banco, 1, EncodeDate(2026, 1, 5), "B", "5102", "3.1.1", 1000, 1000, 200, 0, 0);
  InserirLcto(*banco, 1, EncodeDate(2026, 1, 6), "A", "1102", "1.1.3", 500, 500, 90, 0, 0);
  // Received debit balance (an entry that debits) and transferred one (an output that credits).
  InserirLcto(*banco, 1, EncodeDate(2026, 1, 7), "A", "1605", "1.1.9", 0, 0, 30, 0, 0);
  InserirLcto(*banco, 1, EncodeDate(2026, 1, 8), "B", "5605", "1.1.9", 0, 0, 12, 0, 0);
  // Sorting by ORIGEM alone would give 212.00 of debit and 120.00 of credit; the two transfer
  // CFOPs have to change sides.
  ResumoApuracao r = CalcularApuracaoICMS(*banco, 1, 1, EncodeDate(2026, 1, 1));
  EXPECT_EQ(r.Centavos[1], 23000);  // 200,00 + 30,00
  EXPECT_EQ(r.Centavos[5], 10200);  // 90,00 + 12,00
}

TEST_F(Provedores, ResumoDeUmCasoCalculadoAMao) {
  CasoJaneiro();
  // February (with the other debit of 1,000.00 posted on 01/02) carries January's balance
  // (zero); March carries February's credit balance, not its own stored one.
  InserirPeriodo(*banco, 1, EncodeDate(2026, 2, 1), EncodeDate(2026, 2, 28));
  // The 1,500.00 of credit exceeds February's debits of 50.00 plus the 1,000.00 posted on the 1st,
  // which leaves 450.00 to carry forward.
  InserirLcto(*banco, 1, EncodeDate(2026, 2, 3), "A", "1102", "1.1.3", 7500, 7500, 1500, 0, 0);
  InserirLcto(*banco, 1, EncodeDate(2026, 2, 4), "B", "5102", "3.1.1", 250, 250, 50, 0, 0);
  // The stored 999.00 is there to be ignored, since February exists and its result takes
  // precedence.
  InserirPeriodo(*banco, 1, EncodeDate(2026, 3, 1), EncodeDate(2026, 3, 31), V(999.0));
  // After a gap the stored opening balance counts.
  InserirPeriodo(*banco, 1, EncodeDate(2026, 5, 1), EncodeDate(2026, 5, 31), V(77.0));

  // Indexed by the number of the assessment line, with position 0 unused. In reais: 235.55 + 15.01
  // + 2.50 = 253.06 of debit; 100.00 + 12.34 + 1.11 = 113.45 of credit, or 213.45 with the opening
  // 100.00. The difference is 39.61, and less 8.00 of deductions 31.61 is due, so nothing is
  // carried forward.
  const int64_t kJaneiro[15] = {0,     23555, 1501,  250,  25306, 10000, 1234, 111,
                                11345, 10000, 21345, 3961, 800,   3161,  0};
  ResumoApuracao jan = CalcularApuracaoICMS(*banco, 1, 1, EncodeDate(2026, 1, 1));
  for (int i = 1; i <= 14; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(jan.Centavos[static_cast<size_t>(i)], kJaneiro[i]);
  }
  ResumoApuracao fev = CalcularApuracaoICMS(*banco, 1, 1, EncodeDate(2026, 2, 1));
  // January ended with tax to pay, so it hands over no credit.
  EXPECT_EQ(fev.Centavos[9], 0);
  EXPECT_EQ(fev.Centavos[11], 0);
  EXPECT_EQ(fev.Centavos[4], 105000);
  EXPECT_EQ(fev.Centavos[14], 45000);
  ResumoApuracao mar = CalcularApuracaoICMS(*banco, 1, 1, EncodeDate(2026, 3, 1));
  EXPECT_EQ(mar.Centavos[9], 45000);
  // March has no entries, so the 450.00 passes through it unchanged.
  EXPECT_EQ(mar.Centavos[14], 45000);
  ResumoApuracao mai = CalcularApuracaoICMS(*banco, 1, 1, EncodeDate(2026, 5, 1));
  // April has no period, so the chain is broken and May starts from its own stored 77.00.
  EXPECT_EQ(mai.Centavos[9], 7700);
  try {
    // A period is found by its exact first day; a date that merely falls inside it is an error.
    CalcularApuracaoICMS(*banco, 1, 1, EncodeDate(2026, 1, 2));
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(),
              "Período de apuração não encontrado: empresa 1, estabelecimento 1, início "
              "02/01/2026");
  }
}

TEST_F(Provedores, OperacoesPropriasNaOrdemDoModeloDoLivro) {
  CasoJaneiro();
  // The January amounts, 3.16 and 28.45, add up to the 31.61 due. They are inserted with 006 first
  // but must come out with 000 first, and the February row must not appear.
  banco->Executar(
      "insert into ICMSRECOLHER (CODIGOEMPRESA, CODIGOESTAB, DATAINICIAL, CODIGOIMPOSTO, "
      "VARIACAOIMPOSTO, DATAVENCIMENTO, VALOR, CODIGOOBRIGACAO) values "
      "(1, 1, '2026-01-01', '006', '0320', '2026-02-10', 3.16, NULL),"
      "(1, 1, '2026-01-01', '000', NULL, '2026-02-09', 28.45, '090'),"
      "(1, 1, '2026-02-01', '000', '0310', '2026-03-10', 1, NULL)");
  auto dm = Criar("TkTribDPGerarICMSRJ");
  dm->Param("pCodigoEmpresa").SetValue("1");
  dm->Param("pCodigoEstab").SetValue("1");
  dm->Param("pDataInicial").SetAsDate(EncodeDate(2026, 1, 1));
  dm->GerarDados();
  TkClientDataSet* ops = Dataset(*dm, "cdsOperacoesProprias");
  struct Linha {
    int Tipo;
    int Codigo;
    const char* Descricao;
    double Valor;
  };
  const Linha kLinhas[] = {
      {0, 0, "DÉBITO DO IMPOSTO", 0},
      {1, 31750, "001 - Por saídas/prestações com débito do imposto", 235.55},
      {1, 31751, "002 - Outros débitos", 15.01},
      {1, 31752, "003 - Estorno de créditos", 2.50},
      {1, 31753, "004 - Subtotal", 253.06},
      {0, 0, "CRÉDITO DO IMPOSTO", 0},
      {1, 31754, "005 - Por entradas/aquisições com crédito do imposto", 100.00},
      {1, 31755, "006 - Outros créditos", 12.34},
      {1, 31756, "007 - Estorno de débitos", 1.11},
      {1, 31757, "008 - Subtotal", 113.45},
      {1, 31758, "009 - Saldo credor do período anterior", 100.00},
      {1, 31759, "010 - Total", 213.45},
      {0, 0, "APURAÇÃO DOS SALDOS", 0},
      {1, 31760, "011 - Saldo devedor (débito menos crédito)", 39.61},
      {1, 31761, "012 - Deduções", 8.00},
      {1, 31762, "013 - Imposto a recolher", 31.61},
      {1, 31763, "014 - Saldo credor a transportar para o período seguinte", 0},
  };
  // The count is asserted first because the loop below walks the dataset by position and relies on
  // one record for each expected line.
  ASSERT_EQ(ops->RecordCount(), static_cast<int>(std::size(kLinhas)));
  ops->First();
  for (const auto& l : kLinhas) {
    SCOPED_TRACE(l.Descricao);
    EXPECT_EQ(ops->FieldByName("TipoRegistro")->AsInteger(), l.Tipo);
    EXPECT_EQ(ops->FieldByName("CodigoOperacaoFis")->AsFloat(), l.Codigo);
    EXPECT_EQ(ops->FieldByName("Descricao")->AsString(), l.Descricao);
    EXPECT_DOUBLE_EQ(ops->FieldByName("VALOR")->AsFloat(), l.Valor);
    ops->Next();
  }
  TkClientDataSet* rec = Dataset(*dm, "cdsICMRecolher");
  ASSERT_EQ(rec->RecordCount(), 2);
  rec->First();
  EXPECT_EQ(rec->FieldByName("CodigoImposto")->AsString(), "000");
  // A null VARIACAOIMPOSTO reads as empty text, as does the null obligation of the second row.
  EXPECT_EQ(rec->FieldByName("VariacaoImposto")->AsString(), "");
  EXPECT_EQ(rec->FieldByName("DataVencimento")->AsString(), "09/02/2026");
  EXPECT_DOUBLE_EQ(rec->FieldByName("Valor")->AsFloat(), 28.45);
  EXPECT_EQ(rec->FieldByName("CodigoObrigacao")->AsString(), "090");
  rec->Next();
  EXPECT_EQ(rec->FieldByName("CodigoImposto")->AsString(), "006");
  EXPECT_EQ(rec->FieldByName("CodigoObrigacao")->AsString(), "");
}

TEST_F(Provedores, ListagemFiscalPorOrigemCfopEConta) {
  // These two share origin, CFOP and account, so they merge into one line: 100 + 50.10 = 150.10,
  // with tax 20 + 10.02 = 30.02. The next entry differs only in its account and stays apart.
  InserirLcto(*banco, 1, EncodeDate(2026, 1, 2), "B", "5102", "3.1.1", 100, 100, 20, 0, 0);
  InserirLcto(*banco, 1, EncodeDate(2026, 1, 3), "B", "5102", "3.1.1", 50.10, 50.10, 10.02, 0, 0);
  InserirLcto(*banco, 1, EncodeDate(2026, 1, 3), "B", "5102", "3.1.2", 10, 0, 0, 10, 0);
  // Posted on the last day of the range and must be included; the entry of 1 February after it
  // must not be.
  InserirLcto(*banco, 1, EncodeDate(2026, 1, 31), "A", "1556", "4.1", 30, 0, 0, 0, 30);
  InserirLcto(*banco, 1, EncodeDate(2026, 2, 1), "A", "1102", "1.1", 1, 1, 1, 0, 0);
  // An account left empty is a line of its own, before the CFOP's other accounts; amounts that
  // doubles do not hold exactly still add up to the cent.
  InserirLcto(*banco, 1, EncodeDate(2026, 1, 20), "B", "5102", "", 0.10, 0.10, 0.01, 0, 0);
  InserirLcto(*banco, 1, EncodeDate(2026, 1, 21), "B", "5102", "", 0.20, 0.20, 0.02, 0, 0);
  // No option is set, so this run also shows what the defaults list: entries and outputs alike.
  auto dm = Criar("TkTribDPListarLctoFisFisco");
  dm->Param("pCodigoEmpresa").SetValue("1");
  dm->Param("pCodigoEstab").SetValue("1");
  dm->Param("pDataInicial").SetValue("01/01/2026");
  dm->Param("pDataFinal").SetValue("31/01/2026");
  dm->GerarDados();
  TkClientDataSet* t = Dataset(*dm, "cdsTotalCFOP");
  ASSERT_TRUE(CDSM(t) != nullptr);
  struct Linha {
    const char* Origem;
    const char* Cfop;
    const char* Conta;
    double Vc, Base, Icms, Isentas, Outras;
  };
  // The expected order is origin, then CFOP, then account, with the empty account first.
  const Linha kLinhas[] = {
      {"A", "1556", "4.1", 30, 0, 0, 0, 30},
      {"B", "5102", "", 0.30, 0.30, 0.03, 0, 0},
      {"B", "5102", "3.1.1", 150.10, 150.10, 30.02, 0, 0},
      {"B", "5102", "3.1.2", 10, 0, 0, 10, 0},
  };
  ASSERT_EQ(t->RecordCount(), 4);
  t->First();
  for (const auto& l : kLinhas) {
    SCOPED_TRACE(std::string(l.Cfop) + " " + l.Conta);
    EXPECT_EQ(t->FieldByName("ORIGEM")->AsString(), l.Origem);
    EXPECT_EQ(t->FieldByName("CodigoCFOP")->AsString(), l.Cfop);
    EXPECT_EQ(t->FieldByName("ContaCtbLivro")->AsString(), l.Conta);
    EXPECT_DOUBLE_EQ(t->FieldByName("ValorContabil")->AsFloat(), l.Vc);
    EXPECT_DOUBLE_EQ(t->FieldByName("BaseImposto")->AsFloat(), l.Base);
    EXPECT_DOUBLE_EQ(t->FieldByName("ValorImposto")->AsFloat(), l.Icms);
    EXPECT_DOUBLE_EQ(t->FieldByName("IsentasImposto")->AsFloat(), l.Isentas);
    EXPECT_DOUBLE_EQ(t->FieldByName("OutrasImposto")->AsFloat(), l.Outras);
    t->Next();
  }
  TkClientDataSet* cfop = Dataset(*dm, "cdsCFOP");
  ASSERT_TRUE(CDSM(cfop) != nullptr);
  // cdsCFOP holds the CFOP table at large, not just the two codes that have entries.
  EXPECT_GT(cfop->RecordCount(), 500);

  // A filter and a range left by the previous period do not survive the rebuild.
  t->SetIndexFieldNames("ORIGEM;CODIGOCFOP");
  t->SetFilter("ORIGEM = 'A'");
  t->SetFiltered(true);
  // Filter and range both keep origin A only. If either survived, the rebuilt listing, which has
  // outputs alone, would look empty.
  t->SetRange({T("A")}, {T("A")});
  t->Last();
  dm->Param("pEntrada").SetValue("0");
  dm->GerarDados();
  EXPECT_FALSE(t->Filtered());
  EXPECT_EQ(t->RecordCount(), 3) << "só saídas, sem filtro nem intervalo";
  // The cursor was left on the last record, so the rebuild must also bring it back to the first.
  EXPECT_TRUE(t->Bof());
  EXPECT_EQ(t->FieldByName("ORIGEM")->AsString(), "B");
}

// The listing of the period the assessment has just read takes its totals, in that read
// snapshot only: outside it, or for other dates, it reads the entries itself.
TEST_F(Provedores, ListagemReusaOsTotaisDaApuracaoSoNoMesmoInstante) {
  CasoJaneiro();
  auto icms = Criar("TkTribDPGerarICMSRJ");
  icms->Param("pCodigoEmpresa").SetValue("1");
  icms->Param("pCodigoEstab").SetValue("1");
  icms->Param("pDataInicial").SetValue("01/01/2026");
  auto fisco = Criar("TkTribDPListarLctoFisFisco");
  fisco->Param("pCodigoEmpresa").SetValue("1");
  fisco->Param("pCodigoEstab").SetValue("1");
  fisco->Param("pDataInicial").SetValue("01/01/2026");
  fisco->Param("pDataFinal").SetValue("31/01/2026");
  // Rebuilds the listing and flattens it to "code=amount " pairs in dataset order. AsString writes
  // a decimal comma and drops trailing zeros, so 400.50 shows as 400,5.
  auto listar = [&] {
    fisco->GerarDados();
    std::string r;
    TkClientDataSet* t = Dataset(*fisco, "cdsTotalCFOP");
    for (t->First(); !t->Eof(); t->Next())
      r += t->FieldByName("CodigoCFOP")->AsString() + "=" +
           t->FieldByName("ValorContabil")->AsString() + " ";
    return r;
  };
  const std::string kJaneiro = "1102=400,5 2102=165,83 5102=1000 6102=296,25 ";
  // Adds 1 to CFOP 5102, with no tax, so each write can be told apart by the total: 1000, then
  // 1001, then 1002.
  auto lancarMais = [&](TDateTime d) {
    InserirLcto(*banco, 1, d, "B", "5102", "3.1.1", 1, 1, 0, 0, 0);
  };
  banco->IniciarLeitura();
  // The assessment has to run before the listing and inside the same snapshot for its totals to be
  // there to take.
  icms->GerarDados();
  EXPECT_EQ(listar(), kJaneiro);
  // The 6102 entry is dated the 31st and must drop out. Serving the totals kept for the whole
  // month would leave it in.
  fisco->Param("pDataFinal").SetValue("15/01/2026");
  EXPECT_EQ(listar(), "1102=400,5 2102=165,83 5102=1000 ");
  banco->EncerrarLeitura();

  // A later snapshot sees what was written since.
  fisco->Param("pDataFinal").SetValue("31/01/2026");
  // Written with no snapshot open, so the next listing has to read the entries again and find
  // 1001.
  lancarMais(EncodeDate(2026, 1, 30));
  EXPECT_EQ(listar(), "1102=400,5 2102=165,83 5102=1001 6102=296,25 ");
  banco->IniciarLeitura();
  // Has the assessment read January at 1001 in a snapshot that is then closed before another
  // write. The listing in the next snapshot must show 1002, which proves that the kept totals went
  // with the old one.
  icms->GerarDados();
  banco->EncerrarLeitura();
  lancarMais(EncodeDate(2026, 1, 30));
  banco->IniciarLeitura();
  EXPECT_EQ(listar(), "1102=400,5 2102=165,83 5102=1002 6102=296,25 ");
  banco->EncerrarLeitura();
}

TEST_F(Provedores, OpcaoNaoSuportadaEErroClaro) {
  auto dm = Criar("TkTribDPListarLctoFisFisco");
  dm->Param("pCodigoEmpresa").SetValue("1");
  dm->Param("pCodigoEstab").SetValue("1");
  dm->Param("pDataInicial").SetValue("01/01/2026");
  dm->Param("pDataFinal").SetValue("31/01/2026");
  struct Caso {
    const char* Opcao;
    const char* Valor;
    const char* Aceitos;
  };
  // Every case is a value outside the accepted list, the empty text included: it is refused and
  // not taken as the default.
  const Caso kCasos[] = {{"pListarIPI", "1", "0"},
                         {"pTotalCFOP", "0", "1"},
                         {"pEntrada", "2", "0,1"},
                         {"pListarICMS", "", "1"}};
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Opcao);
    // The old value is put back after each case, so that only one option is wrong at a time. The
    // run without error after the loop confirms that nothing was left changed.
    std::string antes = dm->Param(c.Opcao).AsString();
    dm->Param(c.Opcao).SetValue(c.Valor);
    EXPECT_EQ(Erro(*dm), std::string("O módulo TkTribDPListarLctoFisFisco não aceita o valor '") +
                             c.Valor + "' na opção " + c.Opcao + " (valores aceitos: " + c.Aceitos +
                             ").");
    dm->Param(c.Opcao).SetValue(antes);
  }
  EXPECT_EQ(Erro(*dm), "(sem erro)");
  // An unknown parameter name fails on lookup, before any value is set.
  EXPECT_THROW(dm->Param("pListarTudo"), EDatabaseError);

  // Well formed but not in the calendar: the date must be refused, not rolled over into March.
  dm->Param("pDataFinal").SetValue("31/02/2026");
  EXPECT_EQ(Erro(*dm),
            "Parâmetro pDataFinal do módulo TkTribDPListarLctoFisFisco não é uma data válida: "
            "'31/02/2026'");
  dm->Param("pDataFinal").SetValue("31/01/2026");
  // The text begins with a valid number, yet the whole value must be numeric; it is refused, not
  // cut down to 1.
  dm->Param("pCodigoEstab").SetValue("1; delete from LCTOFIS");
  EXPECT_EQ(Erro(*dm),
            "Parâmetro pCodigoEstab do módulo TkTribDPListarLctoFisFisco inválido: '1; delete "
            "from LCTOFIS'");

  // No company, establishment or date is set here, and the error is still about the option:
  // options are checked before those parameters.
  auto st = Criar("TkTribDPGerarSubTribut");
  st->Param("pIgnorarIcmsDifa").SetAsInteger(2);
  EXPECT_EQ(Erro(*st),
            "O módulo TkTribDPGerarSubTribut não aceita o valor '2' na opção pIgnorarIcmsDifa "
            "(valores aceitos: 0,1).");
}

namespace {

// Stores one state's tax substitution assessment for January. recolher fills both the debit
// balance and the tax due, which agree because deductions are zero.
void InserirST(Banco& b, const char* uf, double retencao, double recolher) {
  b.Executar(
      "insert into APURACAOSTUF (CODIGOEMPRESA, CODIGOESTAB, DATAINICIAL, DATAFINAL, "
      "SIGLAESTADO, INDMOV, SLDCREDANT, DEVOL, RESSARC, OUTCRED, AJCRED, RETENCAO, OUTDEB, "
      "AJDEB, SLDDEVANT, DEDUCOES, ICMSRECOL, SLDCREDTRANSP, DEBESP) values "
      "(1, 1, '2026-01-01', '2026-01-31', ?, 1, 0, 0, 0, 0, 0, ?, 0, 0, ?, 0, ?, 0, 0)",
      {T(uf), V(retencao), V(recolher), V(recolher)});
}

// Stores one state's DIFAL assessment for January, with difal as total debits, debit balance and
// amount due. The same fcp goes into all ten FCP columns, so a null one means a state with no FCP
// assessment at all.
void InserirDifal(Banco& b, const char* uf, double difal, TkVariant fcp) {
  b.Executar(
      "insert into APURACAODIFALUF (CODIGOEMPRESA, CODIGOESTAB, DATAINICIAL, DATAFINAL, "
      "SIGLAESTADO, INDMOV, DIFALSLDCREDANT, DIFALTOTDEB, DIFALOUTDEB, DIFALTOTCRED, "
      "DIFALOUTCRED, DIFALSLDDEVANT, DIFALDEDUCOES, DIFALRECOL, DIFALSLDCREDTRANSP, DIFALDEBESP, "
      "FCPSLDCREDANT, FCPTOTDEB, FCPOUTDEB, FCPTOTCRED, FCPOUTCRED, FCPSLDDEVANT, FCPDEDUCOES, "
      "FCPRECOL, FCPSLDCREDTRANSP, FCPDEBESP) values (1, 1, '2026-01-01', '2026-01-31', ?, 1, 0, "
      "?, 0, 0, 0, ?, 0, ?, 0, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {T(uf), V(difal), V(difal), V(difal), fcp, fcp, fcp, fcp, fcp, fcp, fcp, fcp, fcp, fcp});
}

// Returns a copy, so the result compares directly with a vector and does not follow later changes
// to the list.
std::vector<std::string> Linhas(TStringList* l) {
  return l->Lines();
}

}  // namespace

TEST_F(Provedores, SubstituicaoTributariaPorEstado) {
  InserirST(*banco, "SP", 120.5, 120.5);
  InserirST(*banco, "RJ", 30, 30);
  InserirDifal(*banco, "ES", 44.4, V(8.8));
  auto dm = Criar("TkTribDPGerarSubTribut");
  // With 1, states that have only a DIFAL assessment are left out, so ES must be missing from the
  // first list although its row exists.
  dm->Param("pIgnorarIcmsDifa").SetAsInteger(1);
  dm->Param("pCodigoEmpresa").SetValue("1");
  dm->Param("pCodigoEstab").SetValue("1");
  dm->Param("pDataInicial").SetValue("01/01/2026");
  dm->Param("pDataFinal").SetValue("31/01/2026");
  dm->GerarDados();
  // Fetched once and read again after the second GerarDados, which must therefore update this same
  // list.
  auto* lista = As<TStringList>(dm->GetPropertyValue("ListaUF"));
  // Sorted by state, although SP was inserted first.
  EXPECT_EQ(Linhas(lista), (std::vector<std::string>{"RJ", "SP"}));
  TkClientDataSet* ds = Dataset(*dm, "cdsDados");
  // The amount has to stay the last field, because it is also read by position and not just by
  // name.
  EXPECT_EQ(ds->Field(ds->FieldCount() - 1)->FieldName(), "Valor");
  ds->SetRange({T("SP")}, {T("SP")});
  // One record for each amount column of APURACAOSTUF, from SLDCREDANT to DEBESP, zeros included.
  ASSERT_EQ(ds->RecordCount(), 13);
  ds->First();
  EXPECT_EQ(ds->FieldByName("Descr")->AsString(),
            "Saldo credor de período anterior - Substituição Tributária");
  // Five steps from the first record reach the sixth, which corresponds to RETENCAO, the sixth
  // amount column.
  for (int i = 1; i < 6; ++i) ds->Next();
  EXPECT_EQ(ds->FieldByName("Descr")->AsString(),
            "Valor total do ICMS retido por substituição tributária");
  EXPECT_DOUBLE_EQ(ds->Field(ds->FieldCount() - 1)->AsFloat(), 120.5);

  dm->Param("pIgnorarIcmsDifa").SetAsInteger(0);
  dm->GerarDados();
  EXPECT_EQ(Linhas(lista), (std::vector<std::string>{"ES", "RJ", "SP"}));
  // The range is set anew because the data was rebuilt. ES has no tax substitution row, so its
  // DIFAL due is its only record.
  ds->SetRange({T("ES")}, {T("ES")});
  ASSERT_EQ(ds->RecordCount(), 1);
  EXPECT_EQ(ds->FieldByName("Descr")->AsString(), "Diferencial de alíquotas (DIFAL) a recolher");
  EXPECT_DOUBLE_EQ(ds->FieldByName("Valor")->AsFloat(), 44.4);
}

TEST_F(Provedores, DifalFcpPorEstadoComTipoDeRegistro) {
  InserirDifal(*banco, "MG", 10, V(2));
  InserirDifal(*banco, "BA", 5, TkVariant());  // 2016 layout: no FCP assessment
  auto dm = Criar("TkTribDPGerarDIFALFCP");
  dm->Param("pCodigoEmpresa").SetValue("1");
  dm->Param("pCodigoEstab").SetValue("1");
  dm->Param("pDataInicial").SetValue("01/01/2026");
  dm->Param("pDataFinal").SetValue("31/01/2026");
  dm->GerarDados();
  EXPECT_EQ(Linhas(As<TStringList>(dm->GetPropertyValue("ListaUF"))),
            (std::vector<std::string>{"BA", "MG"}));
  TkClientDataSet* ds = Dataset(*dm, "cdsDados");
  EXPECT_EQ(ds->Field(ds->FieldCount() - 1)->FieldName(), "VALOR");
  struct Caso {
    const char* UF;
    int Difal, Fcp, Oculto;
  };
  // MG has ten DIFAL records (type 2) and ten FCP records (type 3). BA, with null FCP, still gets
  // its ten, but as type 1, so both states have twenty records.
  for (const Caso& c : {Caso{"MG", 10, 10, 0}, Caso{"BA", 10, 0, 10}}) {
    SCOPED_TRACE(c.UF);
    ds->SetRange({T(c.UF)}, {T(c.UF)});
    // Indexed directly by TIPOREGISTRO, so it has room for types 0 to 3 only.
    int n[4] = {};
    for (ds->First(); !ds->Eof(); ds->Next()) ++n[ds->FieldByName("TIPOREGISTRO")->AsInteger()];
    EXPECT_EQ(n[2], c.Difal);
    EXPECT_EQ(n[3], c.Fcp);
    EXPECT_EQ(n[1], c.Oculto);
  }
  ds->SetRange({T("MG")}, {T("MG")});
  ds->First();
  // The second record is the total of debits, the first of the three columns that InserirDifal
  // fills with the DIFAL amount.
  ds->Next();
  EXPECT_EQ(ds->FieldByName("DESCR")->AsString(),
            "DIFAL - Valor total dos débitos por saídas e prestações com débito do imposto");
  EXPECT_DOUBLE_EQ(ds->FieldByName("VALOR")->AsFloat(), 10);
  EXPECT_THROW(dm->GetPropertyValue("Outra"), Exception);
}

// A print's second pass (new providers of the same services, the same snapshot) lists what the
// first one did, each side as asked, from the totals kept for it; a write ends the snapshot, so
// nothing read before the write is taken for the database after it.
TEST_F(Provedores, SegundaPassagemListaOsMesmosTotaisEUmaGravacaoOsEsquece) {
  CasoJaneiro();
  // Sets every parameter on each call, because the second pass gets a provider that starts without
  // any.
  auto listar = [&](TkDMPowerParam& fisco, const char* entrada, const char* saida) {
    fisco.Param("pCodigoEmpresa").SetValue("1");
    fisco.Param("pCodigoEstab").SetValue("1");
    fisco.Param("pDataInicial").SetValue("01/01/2026");
    fisco.Param("pDataFinal").SetValue("31/01/2026");
    fisco.Param("pEntrada").SetValue(entrada);
    fisco.Param("pSaida").SetValue(saida);
    fisco.GerarDados();
    std::string r;
    TkClientDataSet* t = Dataset(fisco, "cdsTotalCFOP");
    for (t->First(); !t->Eof(); t->Next())
      r += t->FieldByName("CodigoCFOP")->AsString() + "=" +
           t->FieldByName("ValorContabil")->AsString() + " ";
    return r;
  };
  struct Caso {
    const char* Entrada;
    const char* Saida;
    const char* Totais;
  };
  // Both sides come last on purpose: what was kept while listing one side must not be served for
  // the other, nor for the two together.
  const Caso kCasos[] = {{"1", "0", "1102=400,5 2102=165,83 "},
                         {"0", "1", "5102=1000 6102=296,25 "},
                         {"1", "1", "1102=400,5 2102=165,83 5102=1000 6102=296,25 "}};
  banco->IniciarLeitura();
  for (int passagem = 1; passagem <= 2; ++passagem) {
    auto icms = Criar("TkTribDPGerarICMSRJ");
    icms->Param("pCodigoEmpresa").SetValue("1");
    icms->Param("pCodigoEstab").SetValue("1");
    icms->Param("pDataInicial").SetValue("01/01/2026");
    auto fisco = Criar("TkTribDPListarLctoFisFisco");
    for (const auto& c : kCasos) {
      SCOPED_TRACE(std::string("passagem ") + std::to_string(passagem) + ", entradas " + c.Entrada +
                   ", saídas " + c.Saida);
      EXPECT_EQ(listar(*fisco, c.Entrada, c.Saida), c.Totais);
    }
    // Here the assessment runs after the listings, the reverse of the earlier test, so the totals
    // must be right whichever provider reads first.
    icms->GerarDados();
    EXPECT_GT(Dataset(*icms, "cdsOperacoesProprias")->RecordCount(), 0);
  }
  {
    // The write happens between IniciarLeitura and EncerrarLeitura. The block ends the transaction
    // object before the listing that must show 1001.
    Banco::Transacao escrita(*banco);
    InserirLcto(*banco, 1, EncodeDate(2026, 1, 30), "B", "5102", "3.1.1", 1, 1, 0, 0, 0);
    escrita.Confirmar();
  }
  auto fisco = Criar("TkTribDPListarLctoFisFisco");
  EXPECT_EQ(listar(*fisco, "1", "1"), "1102=400,5 2102=165,83 5102=1001 6102=296,25 ");
  banco->EncerrarLeitura();
}
