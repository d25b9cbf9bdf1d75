// Reconciliation of the computed summary with the declared one: the fixture and both real
// files reconcile to the cent; a changed entry or balance is reported line by line.
#include <gtest/gtest.h>

#include "efd/conciliacao.h"
#include "efd/importacao.h"
#include "efd_apoio.h"
#include "fiscal/apuracao.h"
#include "host/format.h"

using namespace efd_test;

namespace {

// Returns a pointer into p.Linhas, so the period must stay alive while the line is used; the tests
// keep it in a local for that reason. The first match wins, and nullptr means that the group has
// no such item.
const LinhaConciliacao* Linha(const PeriodoConciliado& p, const std::string& grupo, int item) {
  for (const auto& l : p.Linhas)
    if (l.Grupo == grupo && l.Item == item) return &l;
  return nullptr;
}

// A new database with January 2025 already imported is built for each test, so the UPDATEs of one
// test don't reach another. Members are destroyed in reverse order: FBanco goes before the
// temporary file it was created on.
class ConciliacaoEFD : public ::testing::Test {
 protected:
  void SetUp() override {
    FBanco = NovoBanco(FDb);
    ImportarEFD(*FBanco, Fixture("rj-2025-01.txt"));
  }
  Temporario FDb{".db"};
  std::unique_ptr<Banco> FBanco;
};

}  // namespace

TEST_F(ConciliacaoEFD, FixtureConciliaLinhaALinha) {
  // Company 0, an empty establishment list and default dates mean no filter, so all the periods in
  // the database come back.
  auto periodos = ConciliarApuracoes(*FBanco, 0, {}, TDateTime(), TDateTime());
  ASSERT_EQ(periodos.size(), 1u);
  const auto& p = periodos[0];
  EXPECT_TRUE(p.TemDeclarado);
  EXPECT_FALSE(p.Diverge());
  EXPECT_EQ(p.NomeEstab, "EMPRESA DE TESTE AÇÚCAR LTDA");
  // 14 ICMS lines, the special debits, 3 for each ST state, 3 each for DIFAL and FCP of SP.
  EXPECT_EQ(p.Linhas.size(), 14u + 1u + 6u + 6u);
  // Centavos is expected on both sides, computed and declared. The figures hang together: item 11
  // is 305,00, less deductions of 13,00 in item 12, giving the 292,00 of item 13.
  struct Caso {
    const char* Grupo;
    int Item;
    int64_t Centavos;
  } kCasos[] = {{"ICMS", 1, 77000},   {"ICMS", 2, 2500},      {"ICMS", 6, 4000},
                {"ICMS", 9, 5000},    {"ICMS", 11, 30500},    {"ICMS", 12, 1300},
                {"ICMS", 13, 29200},  {"ICMS", 14, 0},        {"DEB_ESP", 15, 2100},
                {"ST RJ", 13, 10000}, {"DIFAL SP", 10, 3000}, {"FCP SP", 20, 600}};
  for (const auto& c : kCasos) {
    SCOPED_TRACE(std::string(c.Grupo) + " " + std::to_string(c.Item));
    const auto* l = Linha(p, c.Grupo, c.Item);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->Calculado, c.Centavos);
    EXPECT_EQ(l->Declarado, c.Centavos);
  }
  EXPECT_TRUE(DivergenciasApuracao(*FBanco, 1, {1}, TDateTime(), TDateTime()).empty());
}

TEST_F(ConciliacaoEFD, LancamentoAlteradoDivergeDoDeclarado) {
  // One cent more on the single 5401 entry changes the book but not the stored declaration. It
  // runs through the debits (1), their total (4), the balance (11) and the payable (13); the
  // credits (5) don't move.
  FBanco->Executar("UPDATE LCTOFIS SET VALORICMS = VALORICMS + 0.01 WHERE CODIGOCFOP = '5401'");
  auto periodos = ConciliarApuracoes(*FBanco, 1, {1}, TDateTime(), TDateTime());
  ASSERT_EQ(periodos.size(), 1u);
  EXPECT_TRUE(periodos[0].Diverge());
  // Diferenca is computed minus declared, in cents: 77001 - 77000 = 1. A book below the
  // declaration would give a negative number.
  EXPECT_EQ(Linha(periodos[0], "ICMS", 1)->Diferenca(), 1);
  EXPECT_EQ(Linha(periodos[0], "ICMS", 5)->Diferenca(), 0);
  auto avisos =
      DivergenciasApuracao(*FBanco, 1, {1}, EncodeDate(2025, 1, 1), EncodeDate(2025, 1, 31));
  // The four differing items share one warning, because warnings are made per period and not per
  // line.
  ASSERT_EQ(avisos.size(), 1u);
  EXPECT_EQ(avisos[0],
            "Empresa 1 - EMPRESA DE TESTE AÇÚCAR LTDA / Estabelecimento 1 - " +
                periodos[0].NomeEstab +
                " : A apuração de 01/01/2025 a 31/01/2025 difere da declarada na "
                "EFD: item 001 livro 770,01, declarado 770,00; item 004 livro 799,01, declarado "
                "799,00; item 011 livro 305,01, declarado 305,00; item 013 livro 292,01, declarado "
                "292,00");
}

TEST_F(ConciliacaoEFD, SaldoDeSTouDifalIncoerenteAparecePorUF) {
  // This edits the declared side: the computed 100,00 doesn't depend on ICMSRECOL, so it stays
  // while the declared figure falls to 99,00.
  FBanco->Executar("UPDATE APURACAOSTUF SET ICMSRECOL = 99 WHERE SIGLAESTADO = 'RJ'");
  // This edits an input of the calculation instead: FCP debits go from 6,00 to 7,00, so the
  // computed balance exceeds the declared one by 100 cents. DIFAL of the same state is worked out
  // apart and still agrees.
  FBanco->Executar("UPDATE APURACAODIFALUF SET FCPTOTDEB = 7 WHERE SIGLAESTADO = 'SP'");
  // at(0) copies the period out of the temporary vector, which keeps the pointers from Linha valid
  // in the lines below, and it throws if no period came back.
  auto p = ConciliarApuracoes(*FBanco, 0, {}, TDateTime(), TDateTime()).at(0);
  EXPECT_EQ(Linha(p, "ST RJ", 13)->Calculado, 10000);
  EXPECT_EQ(Linha(p, "ST RJ", 13)->Declarado, 9900);
  EXPECT_EQ(Linha(p, "FCP SP", 18)->Diferenca(), 100);
  EXPECT_EQ(Linha(p, "DIFAL SP", 8)->Diferenca(), 0);
  auto avisos = DivergenciasApuracao(*FBanco, 0, {}, TDateTime(), TDateTime());
  ASSERT_EQ(avisos.size(), 1u);
  EXPECT_NE(avisos[0].find("ST RJ item 013 livro 100,00, declarado 99,00"), std::string::npos)
      << avisos[0];
}

TEST_F(ConciliacaoEFD, SelecaoEPeriodoSemDeclarado) {
  ImportarEFD(*FBanco, Fixture("rj-2016-06-difal.txt"));
  // A period with no declared figures, inserted by hand because an import would write them as
  // well.
  FBanco->Executar(
      "INSERT INTO PERIODOAPURADOFIS (CODIGOEMPRESA, CODIGOESTAB, TIPOIMPOSTO, DATAINICIAL, "
      "DATAFINAL) VALUES (1, 1, 1, '2025-02-01', '2025-02-28')");
  // Periods come in date order, not import order: June 2016 was loaded last but is first, and the
  // hand-made February 2025 is third.
  auto todos = ConciliarApuracoes(*FBanco, 0, {}, TDateTime(), TDateTime());
  ASSERT_EQ(todos.size(), 3u);
  EXPECT_EQ(todos[0].DataInicial, EncodeDate(2016, 6, 1));
  EXPECT_FALSE(todos[2].TemDeclarado);
  EXPECT_TRUE(todos[2].Linhas.empty());
  // 2016 layout: one line, the DIFAL/FCP payable.
  ASSERT_NE(Linha(todos[0], "DIFAL MG", 12), nullptr);
  // 48,00 is the DIFAL debit of 40,00 plus the FCP debit of 8,00, which this layout pays together.
  EXPECT_EQ(Linha(todos[0], "DIFAL MG", 12)->Calculado, 4800);
  auto jan = ConciliarApuracoes(*FBanco, 1, {1}, EncodeDate(2025, 1, 1), EncodeDate(2025, 1, 31));
  ASSERT_EQ(jan.size(), 1u);
  EXPECT_EQ(jan[0].DataInicial, EncodeDate(2025, 1, 1));
  EXPECT_TRUE(ConciliarApuracoes(*FBanco, 2, {}, TDateTime(), TDateTime()).empty());
  EXPECT_TRUE(ConciliarApuracoes(*FBanco, 1, {7}, TDateTime(), TDateTime()).empty());
  // The February period has nothing to be compared with, so it yields no warning, though
  // ConciliarApuracoes does list it.
  EXPECT_TRUE(DivergenciasApuracao(*FBanco, 0, {}, TDateTime(), TDateTime()).empty());
}

namespace {

struct ArquivoRealCaso {
  const char* Arquivo;
  int64_t Lancamentos;
  int64_t Item[15];  // declared E110 figures as the book numbers them, in cents
};

// Index 0 is a filler so that Item[i] is item i. In the first file debits are 2575889 + 78625 =
// 2654514 and credits 601446 + 9670584 = 10272030; the excess of 7617516 is the credit carried
// forward in item 14, and items 11 and 13 stay zero.
const ArquivoRealCaso kReais[] = {
    {"sc-2020-04-veiculos.txt",
     729,
     {0, 2575889, 78625, 0, 2654514, 601446, 9670584, 0, 10272030, 0, 10272030, 0, 0, 0, 7617516}},
    {"al-2024-05-perfil-a.txt",
     1411,
     {0, 4507861, 0, 0, 4507861, 5364, 0, 0, 5364, 0, 5364, 4502497, 0, 4502497, 0}},
};

}  // namespace

TEST(ArquivosReaisEFD, ImportamEOLivroFechaComOE110) {
  for (const auto& c : kReais) {
    SCOPED_TRACE(c.Arquivo);
    std::string caminho = ArquivoReal(c.Arquivo);
    // GTEST_SKIP returns from the whole test, so a missing file also ends the loop for the files
    // after it.
    if (!std::filesystem::exists(caminho)) GTEST_SKIP() << "missing " << caminho;
    Temporario db(".db");
    auto banco = NovoBanco(db);
    auto r = ImportarEFD(*banco, caminho);
    EXPECT_EQ(r.Lancamentos, c.Lancamentos);
    EXPECT_EQ(r.Periodos, 1);
    // Files of other states: the one warning says so; the book still prints them.
    const std::string uf = std::string(c.Arquivo).substr(0, 2) == "sc" ? "SC" : "AL";
    EXPECT_EQ(r.Avisos, std::vector<std::string>{"registro 0000, linha 1: o arquivo é de " + uf +
                                                 "; este livro é o modelo do RJ"});
    // The summary is checked straight from the entries first, so a failure here points to the
    // calculation and not to the reconciliation.
    auto resumo = CalcularApuracaoICMS(*banco, r.CodigoEmpresa, r.CodigoEstab, r.DataInicial);
    for (int i : {1, 5, 11, 12, 13, 14}) {
      SCOPED_TRACE("item " + std::to_string(i));
      EXPECT_EQ(resumo.Centavos.at(static_cast<size_t>(i)), c.Item[i]);
    }
    auto periodos = ConciliarApuracoes(*banco, 0, {}, TDateTime(), TDateTime());
    ASSERT_EQ(periodos.size(), 1u);
    EXPECT_TRUE(periodos[0].TemDeclarado);
    for (const auto& l : periodos[0].Linhas) {
      SCOPED_TRACE(l.Grupo + " " + std::to_string(l.Item));
      EXPECT_EQ(l.Diferenca(), 0);
      // Item holds just the own-ICMS figures, up to 14. Other groups number their lines
      // differently, DEB_ESP with 15 for one, and would read the wrong element or pass the end of
      // the array.
      if (l.Grupo == "ICMS") {
        EXPECT_EQ(l.Declarado, c.Item[l.Item]);
      }
    }
    EXPECT_TRUE(
        DivergenciasApuracao(*banco, r.CodigoEmpresa, {r.CodigoEstab}, r.DataInicial, r.DataFinal)
            .empty());
  }
}

TEST(ArquivosReaisEFD, AjustesDoArquivoDeSantaCatarina) {
  std::string caminho = ArquivoReal("sc-2020-04-veiculos.txt");
  if (!std::filesystem::exists(caminho)) GTEST_SKIP() << "missing " << caminho;
  Temporario db(".db");
  auto banco = NovoBanco(db);
  ImportarEFD(*banco, caminho);
  auto t = banco->Consultar(
      "SELECT CODIGOOPERACAOFIS, VALOROUTRAOPERACAOFIS, OBSERVOUTRAOPERACAOFIS FROM "
      "OUTRAOPERACAOICMSRJ ORDER BY CODIGOOPERACAOFIS");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(CelulaInteiro(t[0][0]), 31000);
  // The two adjustments equal items 2 and 6 of this file in kReais: 786,25 of debits in the 31000
  // range and 96.705,84 of credits in the 31200 range.
  EXPECT_EQ(ParaCentavos(CelulaValor(t[0][1])), 78625);
  EXPECT_EQ(CelulaTexto(t[0][2]),
            "SC009999 - OUTROS DEBITOS PARA AJUSTE DE APURACAO ICMS PARA A UF SC");
  EXPECT_EQ(CelulaInteiro(t[1][0]), 31200);
  EXPECT_EQ(ParaCentavos(CelulaValor(t[1][1])), 9670584);
}
