// What an import writes for each record of the fixture rj-2025-01.txt, the isentas/outras
// rule, the adjustment ranges and the replacement of a period.
#include <gtest/gtest.h>

#include "efd/importacao.h"
#include "efd_apoio.h"
#include "host/format.h"

using namespace efd_test;

namespace {

// Runs the query and returns its rows as text, so that a test can compare a whole table with a
// literal one. Row order is the query's own, which is why queries that give several rows carry an
// ORDER BY.
std::vector<std::vector<std::string>> Tabela(Banco& b, const std::string& sql) {
  // NUMERIC columns as "0.00", whatever storage class the database kept the value in.
  auto cmd = b.Conexao().Preparar(sql);
  cmd->Vincular({});
  std::vector<std::vector<std::string>> r;
  while (cmd->Proxima()) {
    std::vector<std::string> t;
    for (int i = 0; i < cmd->Colunas(); ++i) {
      TkVariant c = cmd->Valor(i);
      bool numero = std::holds_alternative<double>(c) || std::holds_alternative<int64_t>(c);
      // Both tests are needed. The declared type tells an amount from a code: a whole amount of 7
      // becomes "7.00", while company code 1 stays "1". The value test leaves an amount column
      // that holds no number to CelulaTexto.
      if (numero && cmd->TipoDeclarado(i) == TFieldType::ftFloat) {
        char b[40];
        std::snprintf(b, sizeof b, "%.2f", CelulaValor(c));
        t.push_back(b);
      } else {
        t.push_back(CelulaTexto(c));
      }
    }
    r.push_back(t);
  }
  return r;
}

// The fixture moved to February 2025, optionally with another CNPJ of the same company.
std::vector<std::string> Fevereiro(std::vector<std::string> l) {
  // The last day of the month must be changed first. Otherwise the second loop would turn 31012025
  // into 31022025, a day that doesn't exist. Both loops end because the new text never contains
  // the one searched for, and equal lengths keep the other fields in place. The vector is taken by
  // value, so the caller's lines don't change.
  for (auto& s : l) {
    for (size_t p; (p = s.find("31012025")) != std::string::npos;) s.replace(p, 8, "28022025");
    for (size_t p; (p = s.find("012025|")) != std::string::npos;) s.replace(p, 7, "022025|");
  }
  return l;
}

// Works on record 0000, the first line, and needs the fixture's CNPJ to be there still: if find
// fails, replace throws. Numbers that keep the root 11222333 stay in the same company and become
// another establishment.
void TrocarCNPJ(std::vector<std::string>& l, const std::string& cnpj) {
  l[0].replace(l[0].find("11222333000181"), 14, cnpj);
}

// Each test starts from a new database holding the January fixture, with the import's result kept
// for checking. A further import in a test therefore meets company 1 and establishment 1 already
// there.
class ImportacaoEFD : public ::testing::Test {
 protected:
  void SetUp() override {
    FBanco = NovoBanco(FDb);
    FResultado = ImportarEFD(*FBanco, Fixture("rj-2025-01.txt"));
  }
  Temporario FDb{".db"};
  std::unique_ptr<Banco> FBanco;
  ResultadoImportacaoEFD FResultado;
};

}  // namespace

TEST_F(ImportacaoEFD, EmpresaEstabelecimentoContadorEParticipantes) {
  EXPECT_EQ(Tabela(*FBanco,
                   "SELECT CODIGOEMPRESA, NOMEEMPRESA, TIPOINSCR, INSCRFEDERAL FROM "
                   "EMPRESA"),
            (std::vector<std::vector<std::string>>{
                {"1", "EMPRESA DE TESTE AÇÚCAR LTDA", "1", "11222333000181"}}));
  EXPECT_EQ(
      Tabela(*FBanco,
             "SELECT CODIGOEMPRESA, CODIGOESTAB, NOMEESTAB, TIPOINSCR, INSCRFEDERAL, INSCRESTAD, "
             "SIGLAESTADO, MUNICIPIO, CODIGOMUNICIPIO, ENDERECO, NUMERO, COMPLEMENTO, BAIRRO, "
             "CEP, DATAINICIOATIV, DATAENCERATIV FROM ESTAB"),
      (std::vector<std::vector<std::string>>{{"1", "1", "EMPRESA DE TESTE AÇÚCAR LTDA", "1",
                                              "11222333000181", "06540481", "RJ", "Rio de Janeiro",
                                              "3304557", "AVENIDA RIO BRANCO", "100", "SALA 5",
                                              "CENTRO", "20040002", "2025-01-01", ""}}));
  EXPECT_EQ(
      Tabela(*FBanco,
             "SELECT NOMECONTADOR, CPFCONTADOR, CRCCONTADOR, CODIGOEMPRESA FROM "
             "CONTADOR"),
      (std::vector<std::vector<std::string>>{{"JOÃO CONTADOR", "52998224725", "RJ123456O7", "1"}}));
  // P3 is a foreign participant: it has no federal registration, and its state is stored as EX
  // beside its own country code.
  EXPECT_EQ(Tabela(*FBanco,
                   "SELECT CODIGOPART, NOMEPART, INSCRFEDERAL, INSCRESTAD, SIGLAESTADO, "
                   "CODIGOPAIS FROM PARTICIPANTE ORDER BY CODIGOPART"),
            (std::vector<std::vector<std::string>>{
                {"P1", "FORNECEDOR SÃO PAULO LTDA", "11444777000161", "", "SP", "1058"},
                {"P2", "CLIENTE RIO LTDA", "11222333000262", "12345674", "RJ", "1058"},
                {"P3", "IMPORT EXPORT INC", "", "", "EX", "0249"}}));
  // Codes are handed out from 1 in an empty database, and EstabNovo tells that this import created
  // the establishment.
  EXPECT_EQ(FResultado.CodigoEmpresa, 1);
  EXPECT_EQ(FResultado.CodigoEstab, 1);
  EXPECT_TRUE(FResultado.EstabNovo);
}

TEST_F(ImportacaoEFD, LancamentosDosAnaliticosComIsentasEOutras) {
  // Cancelled (202) and extemporaneous output (150) documents give no entries.
  auto t = Tabela(*FBanco,
                  "SELECT DATALCTOFIS, ORIGEM, CODIGOCFOP, SIGLAESTADO, CODIGOPART, NUMERODOC, "
                  "CSTICMS, ALIQICMS, VALORCONTABIL, BASEICMS, VALORICMS, ISENTASICMS, OUTRASICMS, "
                  "BASEST, VALORST, VALORDIFAL, VALORFCP FROM LCTOFIS ORDER BY CODIGOLCTOFIS");
  // Rows stand in the order they were written, by CODIGOLCTOFIS. What the base doesn't cover goes
  // to exempt or other: the 5401 line has 1100,00 with a base of 1000,00, so 100,00 is other; the
  // 2102 line of CST 040 has no base, so its whole 500,00 is exempt.
  std::vector<std::vector<std::string>> esperado = {
      // C100/C190: entry from SP dated by DT_E_S
      {"2025-01-06", "A", "2102", "SP", "P1", "101", "000", "12.00", "1000.00", "1000.00", "120.00",
       "0.00", "0.00", "0.00", "0.00", "0.00", "0.00"},
      {"2025-01-06", "A", "2102", "SP", "P1", "101", "040", "0.00", "500.00", "0.00", "0.00",
       "500.00", "0.00", "0.00", "0.00", "0.00", "0.00"},
      {"2025-01-10", "B", "5102", "RJ", "P2", "201", "000", "20.00", "2000.00", "2000.00", "400.00",
       "0.00", "0.00", "0.00", "0.00", "0.00", "0.00"},
      // CST 20: the base reduction is exempt
      {"2025-01-10", "B", "5102", "RJ", "P2", "201", "020", "20.00", "1000.00", "600.00", "120.00",
       "400.00", "0.00", "0.00", "0.00", "0.00", "0.00"},
      {"2025-01-10", "B", "5405", "RJ", "P2", "201", "060", "0.00", "300.00", "0.00", "0.00",
       "0.00", "300.00", "0.00", "0.00", "0.00", "0.00"},
      {"2025-01-10", "B", "5401", "RJ", "P2", "201", "010", "20.00", "1100.00", "1000.00", "200.00",
       "0.00", "100.00", "1000.00", "100.00", "0.00", "0.00"},
      {"2025-01-12", "A", "3102", "EX", "P3", "301", "000", "18.00", "1000.00", "1000.00", "180.00",
       "0.00", "0.00", "0.00", "0.00", "0.00", "0.00"},
      // C405/C490: cash register, the establishment's own state
      {"2025-01-15", "B", "5102", "RJ", "", "12", "000", "20.00", "250.00", "250.00", "50.00",
       "0.00", "0.00", "0.00", "0.00", "0.00", "0.00"},
      // C500/C590, D100/D190, D500/D590
      {"2025-01-07", "A", "1253", "SP", "P1", "9001", "000", "20.00", "400.00", "400.00", "80.00",
       "0.00", "0.00", "0.00", "0.00", "0.00", "0.00"},
      {"2025-01-09", "A", "1353", "SP", "P1", "4001", "000", "12.00", "100.00", "100.00", "12.00",
       "0.00", "0.00", "0.00", "0.00", "0.00", "0.00"},
      {"2025-01-11", "A", "1303", "SP", "P1", "5001", "000", "20.00", "50.00", "50.00", "10.00",
       "0.00", "0.00", "0.00", "0.00", "0.00", "0.00"},
  };
  // The entries add up to what the fixture declares in E110. Debits are 400 + 120 + 200 + 50 =
  // 770,00 and credits 120 + 180 + 80 + 12 + 10 = 402,00. An entry changed in the fixture needs
  // E110 changed with it.
  EXPECT_EQ(t, esperado);
  EXPECT_EQ(FResultado.Lancamentos, 11);
}

TEST_F(ImportacaoEFD, PeriodoEValoresDeclaradosDoE110) {
  EXPECT_EQ(Tabela(*FBanco,
                   "SELECT TIPOIMPOSTO, DATAINICIAL, DATAFINAL, SALDOCREDORANTERIOR "
                   "FROM PERIODOAPURADOFIS"),
            (std::vector<std::vector<std::string>>{{"1", "2025-01-01", "2025-01-31", "50.00"}}));
  // Totals can be traced from the parts: item 4 is 770 + 25 + 4 = 799, item 8 is 402 + 40 + 2 =
  // 444 and item 10 is 444 + 50 = 494. The balance is 799 - 494 = 305, and less deductions of 13
  // it leaves 292 to pay.
  auto t = Tabela(*FBanco,
                  "SELECT ITEM, VALOR FROM APURACAODECLARADA WHERE DATAINICIAL = "
                  "'2025-01-01' ORDER BY ITEM");
  // 002 = VL_AJ_DEBITOS + VL_TOT_AJ_DEBITOS, 006 = VL_AJ_CREDITOS + VL_TOT_AJ_CREDITOS; 15 is
  // DEB_ESP.
  std::vector<std::vector<std::string>> esperado = {
      {"1", "770.00"},  {"2", "25.00"},  {"3", "4.00"},    {"4", "799.00"}, {"5", "402.00"},
      {"6", "40.00"},   {"7", "2.00"},   {"8", "444.00"},  {"9", "50.00"},  {"10", "494.00"},
      {"11", "305.00"}, {"12", "13.00"}, {"13", "292.00"}, {"14", "0.00"},  {"15", "21.00"},
  };
  EXPECT_EQ(t, esperado);
}

TEST_F(ImportacaoEFD, AjustesComoOutrasOperacoesPorFaixa) {
  // Codes are numbered one by one within the range of their kind, and all are dated on the first
  // day of the period. Each range adds up to a declared item: 7 + 15 + 3 = 25,00 for item 2, 25 +
  // 5 + 10 = 40,00 for item 6 and 8 + 5 = 13,00 for item 12.
  auto t = Tabela(*FBanco,
                  "SELECT CODIGOOPERACAOFIS, DATALCTOFIS, VALOROUTRAOPERACAOFIS, "
                  "OBSERVOUTRAOPERACAOFIS, CODIGOAJUSTE FROM OUTRAOPERACAOICMSRJ ORDER BY "
                  "CODIGOOPERACAOFIS");
  // Special debits (RJ050001) and the informative document code (RJ91000004) stay out.
  std::vector<std::vector<std::string>> esperado = {
      {"31000", "2025-01-01", "7.00", "RJ000001 - OUTRO DÉBITO DA APURAÇÃO", "RJ000001"},
      {"31001", "2025-01-01", "15.00", "RJ30000001 - DÉBITO POR DOCUMENTO", "RJ30000001"},
      {"31002", "2025-01-01", "3.00", "RJ40000001 - DÉBITO EM CONHECIMENTO", "RJ40000001"},
      {"31100", "2025-01-01", "4.00", "RJ010001 - ESTORNO DE CRÉDITO", "RJ010001"},
      {"31200", "2025-01-01", "25.00", "RJ020001 - CRÉDITO PRESUMIDO", "RJ020001"},
      {"31201", "2025-01-01", "5.00", "RJ029999 - CRÉDITO GENÉRICO", "RJ029999"},
      {"31202", "2025-01-01", "10.00", "RJ10000002 - CRÉDITO POR DOCUMENTO", "RJ10000002"},
      {"31300", "2025-01-01", "2.00", "RJ030001 - ESTORNO DE DÉBITO", "RJ030001"},
      {"31400", "2025-01-01", "8.00", "RJ040001 - DEDUÇÃO", "RJ040001"},
      {"31401", "2025-01-01", "5.00", "RJ60000003 - DEDUÇÃO POR DOCUMENTO", "RJ60000003"},
  };
  EXPECT_EQ(t, esperado);
  // The size is asserted and not just expected, since the next check reads the second element.
  ASSERT_EQ(FResultado.Avisos.size(), 2u);
  EXPECT_EQ(FResultado.Avisos[1],
            "1 ajuste(s) sem reflexo no resumo do ICMS próprio não importado(s) como outras "
            "operações");
}

TEST_F(ImportacaoEFD, CodigoDeOperacaoEstavelPorCodigoDeAjuste) {
  // Another file of the company, its adjustments in another order plus a new code.
  auto l = Fevereiro(Linhas(Fixture("rj-2025-01.txt")));
  // The new number has the same root, so the file goes to company 1 as a second establishment and
  // meets the operation codes given to the first.
  TrocarCNPJ(l, "11222333000262");
  std::swap(l[44], l[47]);  // RJ029999 before RJ000001
  // After the swap this new code stands before RJ000001 in the file. It still can't take 31000,
  // which belongs to RJ000001 since the first import; 31001 and 31002 are taken too, so it gets
  // 31003. Numbering by position in the file would fail here. Lines are exchanged one for one, so
  // the file isn't recounted.
  l[45] = "|E111|RJ000002|OUTRO DÉBITO NOVO|7,00|";
  Temporario arq(".txt");
  GravarBytes(arq.Caminho(), Juntar(l));
  auto r = ImportarEFD(*FBanco, arq.Caminho());
  EXPECT_EQ(r.CodigoEmpresa, 1);  // same CNPJ root
  EXPECT_EQ(r.CodigoEstab, 2);
  EXPECT_EQ(Tabela(*FBanco,
                   "SELECT CODIGOAJUSTE, CODIGOOPERACAOFIS FROM OUTRAOPERACAOICMSRJ WHERE "
                   "CODIGOESTAB = 2 AND CODIGOAJUSTE IN ('RJ000001', 'RJ029999', 'RJ000002') "
                   "ORDER BY CODIGOAJUSTE"),
            (std::vector<std::vector<std::string>>{
                {"RJ000001", "31000"}, {"RJ000002", "31003"}, {"RJ029999", "31201"}}));
  // Replacing the first file keeps its codes.
  OpcoesImportacaoEFD op;
  // January of establishment 1 is already loaded, so the import is told to replace it. Its
  // adjustments are written anew and must come out with the numbers they had.
  op.Substituir = true;
  ImportarEFD(*FBanco, Fixture("rj-2025-01.txt"), op);
  EXPECT_EQ(Tabela(*FBanco,
                   "SELECT CODIGOAJUSTE, CODIGOOPERACAOFIS FROM OUTRAOPERACAOICMSRJ "
                   "WHERE CODIGOESTAB = 1 AND CODIGOAJUSTE IN ('RJ000001', "
                   "'RJ029999') ORDER BY CODIGOAJUSTE"),
            (std::vector<std::vector<std::string>>{{"RJ000001", "31000"}, {"RJ029999", "31201"}}));
}

TEST_F(ImportacaoEFD, ObrigacoesSTeDifalPorUF) {
  // COALESCE makes a NULL variation show as "-", apart from an empty text. The two obligations are
  // the 292,00 payable of item 13 and the 21,00 of special debits.
  EXPECT_EQ(Tabela(*FBanco,
                   "SELECT DATAINICIAL, CODIGOIMPOSTO, COALESCE(VARIACAOIMPOSTO, '-'), "
                   "CODIGOOBRIGACAO, DATAVENCIMENTO, VALOR FROM ICMSRECOLHER ORDER BY "
                   "CODIGOICMSRECOLHER"),
            // E116 COD_REC is the revenue code, COD_OR the obligation; the EFD has no variation.
            (std::vector<std::vector<std::string>>{
                {"2025-01-01", "0310", "-", "000", "2025-02-10", "292.00"},
                {"2025-01-01", "0310", "-", "090", "2025-02-10", "21.00"}}));
  // SP has no movement (INDMOV 0), yet its row of zeros is kept.
  EXPECT_EQ(Tabela(*FBanco,
                   "SELECT SIGLAESTADO, DATAINICIAL, DATAFINAL, INDMOV, SLDCREDANT, DEVOL, "
                   "RESSARC, OUTCRED, AJCRED, RETENCAO, OUTDEB, AJDEB, SLDDEVANT, DEDUCOES, "
                   "ICMSRECOL, SLDCREDTRANSP, DEBESP FROM APURACAOSTUF ORDER BY SIGLAESTADO"),
            (std::vector<std::vector<std::string>>{
                {"RJ", "2025-01-01", "2025-01-31", "1", "0.00", "0.00", "0.00", "0.00", "0.00",
                 "100.00", "0.00", "0.00", "100.00", "0.00", "100.00", "0.00", "0.00"},
                {"SP", "2025-01-01", "2025-01-31", "0", "0.00", "0.00", "0.00", "0.00", "0.00",
                 "0.00", "0.00", "0.00", "0.00", "0.00", "0.00", "0.00", "0.00"}}));
  const char* kDifal =
      "SELECT SIGLAESTADO, DATAINICIAL, INDMOV, DIFALSLDCREDANT, DIFALTOTDEB, DIFALOUTDEB, "
      "DIFALTOTCRED, DIFALOUTCRED, DIFALSLDDEVANT, DIFALDEDUCOES, DIFALRECOL, DIFALSLDCREDTRANSP, "
      "DIFALDEBESP, FCPSLDCREDANT, FCPTOTDEB, FCPOUTDEB, FCPTOTCRED, FCPOUTCRED, FCPSLDDEVANT, "
      "FCPDEDUCOES, FCPRECOL, FCPSLDCREDTRANSP, FCPDEBESP FROM APURACAODIFALUF ORDER BY "
      "DATAINICIAL";
  // The older layout is imported on top of January 2025, so that one query shows how both fill the
  // same columns.
  ImportarEFD(*FBanco, Fixture("rj-2016-06-difal.txt"));
  // For 2016 the payable is joint, 40,00 + 8,00 = 48,00 in the DIFAL columns, and FCP columns
  // which that layout doesn't supply come out empty, not zero. For 2025 DIFAL (30,00) and FCP
  // (6,00) have balances of their own. Ordering by date puts MG first.
  EXPECT_EQ(Tabela(*FBanco, kDifal),
            (std::vector<std::vector<std::string>>{
                // 2016 layout: one DIFAL/FCP assessment, FCP debits and credits apart
                {"MG",    "2016-06-01", "1",     "0.00", "40.00", "0.00", "0.00", "0.00",
                 "48.00", "0.00",       "48.00", "0.00", "0.00",  "",     "8.00", "",
                 "0.00",  "",           "",      "",     "",      "",     ""},
                {"SP",    "2025-01-01", "1",     "0.00", "30.00", "0.00", "0.00", "0.00",
                 "30.00", "0.00",       "30.00", "0.00", "0.00",  "0.00", "6.00", "0.00",
                 "0.00",  "0.00",       "6.00",  "0.00", "6.00",  "0.00", "0.00"}}));
}

TEST_F(ImportacaoEFD, SubstituirTrocaSoOPeriodoDoEstabelecimento) {
  // February of establishment 1 and January of establishment 2 stay as they are.
  auto fev = Fevereiro(Linhas(Fixture("rj-2025-01.txt")));
  // Three imports follow: another month of the same establishment, the same month of another
  // establishment, and the replacement. The first two must survive the third.
  Temporario arqFev(".txt"), arqOutro(".txt"), arqNovo(".txt");
  GravarBytes(arqFev.Caminho(), Juntar(fev));
  ImportarEFD(*FBanco, arqFev.Caminho());
  auto outro = Linhas(Fixture("rj-2025-01.txt"));
  TrocarCNPJ(outro, "11222333000262");
  GravarBytes(arqOutro.Caminho(), Juntar(outro));
  ImportarEFD(*FBanco, arqOutro.Caminho());
  // Selects all but what the replacement may touch. Dates are stored as yyyy-mm-dd text, so
  // comparing them as text follows the calendar.
  const char* kResto =
      "SELECT CODIGOESTAB, DATALCTOFIS, CODIGOCFOP, VALORICMS FROM LCTOFIS WHERE NOT "
      "(CODIGOESTAB = 1 AND DATALCTOFIS <= '2025-01-31') ORDER BY CODIGOLCTOFIS";
  auto resto = Tabela(*FBanco, kResto);
  auto restoOutras = Tabela(*FBanco,
                            "SELECT * FROM OUTRAOPERACAOICMSRJ WHERE NOT (CODIGOESTAB = 1 AND "
                            "DATALCTOFIS <= '2025-01-31') ORDER BY 1");
  // 11 entries of February and 11 of establishment 2. Without this check the comparison after the
  // replacement would also pass on two empty results.
  ASSERT_EQ(resto.size(), 22u);

  // January of establishment 1 anew, without the import document (C100 301).
  auto novo = Linhas(Fixture("rj-2025-01.txt"));
  // Takes out two lines, the document and its single analytic record; the end of the range isn't
  // included. Later positions shift by two, which is why E110 is looked up by its prefix below.
  novo.erase(novo.begin() + 25, novo.begin() + 27);
  auto e110 = std::find_if(novo.begin(), novo.end(),
                           [](const std::string& s) { return s.rfind("|E110|", 0) == 0; });
  // The balances have to follow the credits: 222 + 40 + 2 + 50 = 314, so item 11 is 799 - 314 =
  // 485,00, and less 13,00 of deductions item 13 is 472,00.
  ASSERT_NE(e110, novo.end());
  *e110 =  // credits 402,00 - 180,00
      "|E110|770,00|18,00|7,00|4,00|222,00|10,00|30,00|2,00|50,00|485,00|13,00|472,00|0,00|"
      "21,00|";
  // Two records fewer make the block and file counts wrong, so Recontar writes them again before
  // the file is saved.
  GravarBytes(arqNovo.Caminho(), Juntar(Recontar(novo)));
  OpcoesImportacaoEFD op;
  op.Substituir = true;
  auto r = ImportarEFD(*FBanco, arqNovo.Caminho(), op);
  EXPECT_TRUE(r.Substituido);
  EXPECT_EQ(r.Lancamentos, 10);
  // Same rows, same values and same order as before the replacement, for the entries here and the
  // other operations next.
  EXPECT_EQ(Tabela(*FBanco, kResto), resto);
  EXPECT_EQ(Tabela(*FBanco,
                   "SELECT * FROM OUTRAOPERACAOICMSRJ WHERE NOT (CODIGOESTAB = 1 AND "
                   "DATALCTOFIS <= '2025-01-31') ORDER BY 1"),
            restoOutras);
  // 22 entries left alone plus the 10 of the new January. The three periods are January and
  // February of establishment 1 and January of establishment 2.
  EXPECT_EQ(Contar(*FBanco, "LCTOFIS"), 32);
  EXPECT_EQ(Contar(*FBanco, "PERIODOAPURADOFIS"), 3);
  EXPECT_EQ(Tabela(*FBanco,
                   "SELECT VALOR FROM APURACAODECLARADA WHERE CODIGOESTAB = 1 AND "
                   "DATAINICIAL = '2025-01-01' AND ITEM = 5"),
            (std::vector<std::vector<std::string>>{{"222.00"}}));
}

TEST_F(ImportacaoEFD, ProgressoResumoEAvisoDeAnaliticoNaoLido) {
  auto l = Linhas(Fixture("rj-2025-01.txt"));
  // Another CNPJ of the same root makes this a new establishment, so January can be imported
  // without replacing anything.
  l[0].replace(l[0].find("11222333000181"), 14, "11222333000343");
  // Adds a C800 document with its C850 analytic, a record whose values the import doesn't turn
  // into entries. The count in the summary below therefore stays at 11.
  l.insert(l.begin() + 32, "|C800|59|00|1|15012025|10,00|0|0||123|X|0|10,00|0|0|0|0|");
  l.insert(l.begin() + 33, "|C850|000|5102|18,00|10,00|10,00|1,80||");
  Temporario arq(".txt");
  GravarBytes(arq.Caminho(), Juntar(Recontar(l)));
  std::vector<std::pair<int64_t, int64_t>> avisos;
  OpcoesImportacaoEFD op;
  // Progress is told in bytes, not lines: the last call must have read equal to total, and total
  // equal to the size of the file.
  op.Progresso = [&](int64_t lidos, int64_t total) { avisos.emplace_back(lidos, total); };
  auto r = ImportarEFD(*FBanco, arq.Caminho(), op);
  ASSERT_FALSE(avisos.empty());
  EXPECT_EQ(avisos.back().first, avisos.back().second);
  EXPECT_EQ(avisos.back().second, static_cast<int64_t>(LerBytes(arq.Caminho()).size()));
  EXPECT_EQ(r.Avisos.at(0), "registros C850 não importados (1): o livro não terá seus valores");
  // The summary is compared as a whole, so its counts depend on the fixture; the 106 lines include
  // the two inserted here and the closing records written by Recontar.
  EXPECT_EQ(r.Resumo(), arq.Caminho() +
                            ": empresa 1, estabelecimento 2 (novo), 01/01/2025 a 31/01/2025: 11 "
                            "lançamentos, 3 participantes, 1 período(s) de apuração, 10 outras "
                            "operações, 2 obrigações a recolher, 2 apurações de ST, 1 apurações "
                            "de DIFAL/FCP (106 linhas)");
}

TEST(RegrasEFD, IsentasEOutrasPeloCST) {
  // Operation value, base and reduction go in; the exempt and other parts come out. The leading
  // digit of the CST doesn't matter: 141 behaves as 040, with its 500 all exempt. When the base
  // exceeds the operation, as in 900 against 1000, both parts are zero and not negative.
  struct Caso {
    const char* CST;
    int64_t Operacao, Base, Reducao;
    // Tells a reduction that wasn't given from one of zero. With it, 1100 less a base of 600
    // leaves 500, split into 400 exempt and 100 other; without it, the 070 case puts its whole
    // remainder of 400 in exempt. A reduction of 900 is cut to the 400 that remain.
    bool TemReducao;
    int64_t Isentas, Outras;
  } kCasos[] = {
      {"000", 1000, 1000, 0, true, 0, 0},      {"000", 1100, 1000, 0, true, 0, 100},
      {"040", 500, 0, 0, true, 500, 0},        {"141", 500, 0, 0, true, 500, 0},
      {"030", 800, 0, 0, true, 800, 0},        {"020", 1000, 600, 400, true, 400, 0},
      {"020", 1100, 600, 400, true, 400, 100}, {"070", 1000, 600, 0, false, 400, 0},
      {"020", 1000, 600, 900, true, 400, 0},   {"050", 300, 0, 0, true, 0, 300},
      {"051", 300, 0, 0, true, 0, 300},        {"060", 300, 0, 0, true, 0, 300},
      {"090", 300, 100, 0, true, 0, 200},      {"000", 900, 1000, 0, true, 0, 0},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(std::string(c.CST) + " " + std::to_string(c.Operacao));
    auto r = DerivarIsentasOutras(c.CST, c.Operacao, c.Base, c.Reducao, c.TemReducao);
    EXPECT_EQ(r.Isentas, c.Isentas);
    EXPECT_EQ(r.Outras, c.Outras);
  }
}

TEST(RegrasEFD, FaixaDaOutraOperacaoPeloCodigoDeAjuste) {
  // For assessment codes the fourth character picks the range, 0 to 4 giving 31000 to 31400,
  // provided the third is 0; the state's letters don't matter, as SC029999 shows. For document
  // codes the third character decides: 0 and 2 give credits, 3 to 5 debits, 6 deductions. A fourth
  // character of 1 leaves out RJ61000001 and RJ31000001, and a code that is too short has no
  // range.
  struct Caso {
    const char* Codigo;
    bool Documento;
    int Inicio;  // 0: not counted by the book's assessment
  } kCasos[] = {
      {"RJ000001", false, 31000},  {"RJ010001", false, 31100},  {"SC029999", false, 31200},
      {"RJ030001", false, 31300},  {"RJ049999", false, 31400},  {"RJ050001", false, 0},
      {"RJ100001", false, 0},      {"RJ0000", false, 0},        {"RJ30000001", true, 31000},
      {"RJ53000001", true, 31000}, {"RJ48000001", true, 31000}, {"RJ00000001", true, 31200},
      {"RJ20000001", true, 31200}, {"RJ60000001", true, 31400}, {"RJ61000001", true, 0},
      {"RJ31000001", true, 0},     {"RJ70000001", true, 0},     {"RJ90000001", true, 0},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Codigo);
    FaixaAjuste f;
    ASSERT_EQ(TryFaixaAjuste(c.Codigo, c.Documento, f), c.Inicio != 0);
    // f is read only when a range was found. Ranges hold a hundred codes, 31000 to 31099 for
    // example, but the deductions stop at 31449.
    if (c.Inicio != 0) {
      EXPECT_EQ(f.Inicio, c.Inicio);
      EXPECT_EQ(f.Fim, c.Inicio == 31400 ? 31449 : c.Inicio + 99);
    }
  }
}

TEST(RegrasEFD, UFPeloCodigoDoMunicipio) {
  // The first two digits of the code give the state: 33 is RJ, 35 SP and 27 AL. An unknown prefix
  // or an empty code gives an empty text, not an error.
  EXPECT_EQ(UFDoMunicipio("3304557"), "RJ");
  EXPECT_EQ(UFDoMunicipio("3550308"), "SP");
  EXPECT_EQ(UFDoMunicipio("2700300"), "AL");
  EXPECT_EQ(UFDoMunicipio("9999999"), "");
  EXPECT_EQ(UFDoMunicipio(""), "");
}

TEST_F(ImportacaoEFD, ContribuintePorCPFSemInscricaoEstadual) {
  auto jan = Linhas(Fixture("rj-2025-01.txt"));
  // Replaces four fields at once, 28 characters: the CNPJ is emptied, the CPF goes in the field
  // after it, the state stays and the state registration is emptied. The number of fields doesn't
  // change.
  jan[0].replace(jan[0].find("11222333000181||RJ|06540481|"), 28, "|52998224725|RJ||");
  // February is made from the edited January, so both files carry the CPF.
  auto fev = Fevereiro(jan);
  Temporario a(".txt"), b(".txt");
  GravarBytes(a.Caminho(), Juntar(jan));
  GravarBytes(b.Caminho(), Juntar(fev));
  auto r1 = ImportarEFD(*FBanco, a.Caminho());
  auto r2 = ImportarEFD(*FBanco, b.Caminho());
  // The CPF matches no company in the database, where the fixture's is 1, so a second one is
  // created. The February file must then find that same company and establishment by the CPF
  // alone, with no state registration to help.
  EXPECT_EQ(r1.CodigoEmpresa, 2);
  EXPECT_EQ(r1.CodigoEstab, 1);
  EXPECT_TRUE(r1.EstabNovo);
  EXPECT_EQ(r2.CodigoEmpresa, 2);
  EXPECT_EQ(r2.CodigoEstab, 1);
  EXPECT_FALSE(r2.EstabNovo);
  EXPECT_EQ(Tabela(*FBanco,
                   "SELECT TIPOINSCR, INSCRFEDERAL, INSCRESTAD FROM ESTAB WHERE "
                   "CODIGOEMPRESA = 2"),
            (std::vector<std::vector<std::string>>{{"2", "52998224725", ""}}));
}

// The municipality's name comes from the IBGE table by the 0000's code; an unknown code or one
// of another state than the file's imports with a warning.
TEST(MunicipioEFD, NomePeloCodigoDoIBGEComAvisoSeDesconhecidoOuDeOutraUF) {
  // An unknown or empty code leaves the name empty, whereas a code from another state still stores
  // its name; both only warn, and the import goes on.
  struct Caso {
    const char* Nome;
    const char* UF;
    const char* Codigo;
    const char* Municipio;  // "" for none
    const char* Aviso;      // "" for none
  } kCasos[] = {
      {"Rio de Janeiro", "RJ", "3304557", "Rio de Janeiro", ""},
      {"outra UF", "SP", "3550308", "São Paulo", ""},
      {"código desconhecido", "RJ", "3399999", "",
       "registro 0000: o código de município '3399999' (COD_MUN) não consta da tabela do IBGE; o "
       "estabelecimento fica sem o nome do município"},
      {"código vazio", "RJ", "", "",
       "registro 0000: o código de município '' (COD_MUN) não consta da tabela do IBGE; o "
       "estabelecimento fica sem o nome do município"},
      {"município de outra UF", "RJ", "3550308", "São Paulo",
       "registro 0000: o município 3550308 (São Paulo/SP) não é da UF do arquivo (RJ)"},
  };
  auto linhas = Linhas(Fixture("rj-2025-01.txt"));
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Nome);
    // Record 0000 is written whole on each pass, so nothing of the previous case is left in it,
    // and the rest of the fixture stays as it is.
    linhas[0] =
        std::string("|0000|019|0|01012025|31012025|EMPRESA DE TESTE LTDA|11222333000181||") + c.UF +
        "|06540481|" + c.Codigo + "|||A|1|";
    Temporario arq(".txt"), db(".db");
    GravarBytes(arq.Caminho(), Juntar(linhas));
    // A new database for each case leaves one establishment in ESTAB, which lets the last check
    // read the first row without a filter.
    auto banco = NovoBanco(db);
    auto r = ImportarEFD(*banco, arq.Caminho());
    std::vector<std::string> avisos;
    // The colon matters: the warning that a file is from another state starts with "registro 0000,
    // linha 1" and is left out, so the SP case can expect no warning here.
    for (const auto& a : r.Avisos)
      if (a.rfind("registro 0000:", 0) == 0) avisos.push_back(a);
    EXPECT_EQ(avisos, std::string(c.Aviso).empty() ? std::vector<std::string>{}
                                                   : std::vector<std::string>{c.Aviso});
    EXPECT_EQ(CelulaTexto(banco->Consultar("SELECT MUNICIPIO FROM ESTAB").at(0).at(0)),
              c.Municipio);
  }
}

// A CFOP the database's table lacks is imported as it stands, with one warning per code.
TEST(CfopEFD, CodigoForaDaTabelaImportadoComAviso) {
  auto linhas = Linhas(Fixture("rj-2025-01.txt"));
  // Pins the position before editing by index. If lines are added to the fixture above this one,
  // the test stops here and doesn't change the wrong record.
  ASSERT_EQ(linhas.at(10), "|C190|000|2102|12,00|1000,00|1000,00|120,00|0|0|0|0||");
  // Both analytic records of the document get the same unknown code, so that two records must give
  // one warning with a count of 2. Amounts are unchanged, and the totals still agree with E110.
  linhas[10] = "|C190|000|2999|12,00|1000,00|1000,00|120,00|0|0|0|0||";
  linhas[11] = "|C190|040|2999|0|500,00|0|0|0|0|0|0||";
  Temporario arq(".txt"), db(".db");
  GravarBytes(arq.Caminho(), Juntar(linhas));
  auto banco = NovoBanco(db);
  auto r = ImportarEFD(*banco, arq.Caminho());
  std::vector<std::string> avisos;
  for (const auto& a : r.Avisos)
    if (a.rfind("CFOP", 0) == 0) avisos.push_back(a);
  EXPECT_EQ(avisos, (std::vector<std::string>{"CFOP 2999 não consta da tabela de CFOP (2 "
                                              "registro(s) analítico(s)); o livro o imprimirá "
                                              "sem descrição"}));
  // Contar appends its argument after FROM, so a WHERE clause can come with the table name. Both
  // entries keep the code as it was in the file.
  EXPECT_EQ(Contar(*banco, "LCTOFIS WHERE CODIGOCFOP = '2999'"), 2);
}
