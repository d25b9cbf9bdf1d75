// A database imported by the previous schema, where the payable's obligation code (COD_OR) stood
// as the revenue code and the revenue code (COD_REC) as its variation: opening it puts each code
// in its column for the imported periods and leaves the user's own rows as they are.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "efd/conciliacao.h"
#include "efd/importacao.h"
#include "efd_apoio.h"

using namespace efd_test;

namespace {

void Sql(const std::string& caminho, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(caminho.c_str(), &db), SQLITE_OK);
  char* erro = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &erro), SQLITE_OK) << (erro ? erro : "");
  sqlite3_free(erro);
  sqlite3_close(db);
}

std::vector<std::vector<std::string>> Recolher(Banco& b) {
  std::vector<std::vector<std::string>> t;
  for (const auto& l : b.Consultar(
           "SELECT CODIGOESTAB, DATAINICIAL, CODIGOIMPOSTO, COALESCE(VARIACAOIMPOSTO, '-'), "
           "COALESCE(CODIGOOBRIGACAO, '-'), VALOR FROM ICMSRECOLHER ORDER BY CODIGOICMSRECOLHER")) {
    std::vector<std::string> r;
    for (const auto& c : l) r.push_back(VarToStr(c));
    t.push_back(r);
  }
  return t;
}

}  // namespace

TEST(MigracaoEFD, CodigosDoRecolherEmSuasColunasSoNosPeriodosImportados) {
  Temporario db(".db");
  std::vector<std::vector<std::string>> importadas;
  {
    auto banco = NovoBanco(db);
    ImportarEFD(*banco, Fixture("rj-2025-01.txt"));
    importadas = Recolher(*banco);
    // The user's own payable of a period no import wrote (no declared figures).
    banco->Executar(
        "INSERT INTO ICMSRECOLHER (CODIGOICMSRECOLHER, CODIGOEMPRESA, CODIGOESTAB, DATAINICIAL, "
        "CODIGOIMPOSTO, VARIACAOIMPOSTO, DATAVENCIMENTO, VALOR) VALUES (90, 1, 1, '2025-02-01', "
        "'1207', '01', '2025-03-10', 5.5)");
  }
  ASSERT_EQ(importadas.size(), 2u);
  // The previous schema as the import filled it: COD_OR as the code, COD_REC as the variation.
  Sql(db.Caminho(),
      "UPDATE ICMSRECOLHER SET VARIACAOIMPOSTO = CODIGOIMPOSTO, CODIGOIMPOSTO = CODIGOOBRIGACAO "
      "WHERE CODIGOOBRIGACAO IS NOT NULL; ALTER TABLE ICMSRECOLHER DROP COLUMN CODIGOOBRIGACAO; "
      "DROP TABLE LIVROENCERRADO; ALTER TABLE NUMERACAOLIVRO DROP COLUMN LIVROPORANO; "
      "DROP TABLE DEBITOESPECIAL; DROP TABLE LIVROARQUIVO; DROP TABLE AUDITORIA; "
      "UPDATE VERSAOESQUEMA SET VERSAO = 3");

  auto banco = Banco::Abrir(db.Caminho());
  EXPECT_EQ(CelulaInteiro(banco->Consultar("SELECT VERSAO FROM VERSAOESQUEMA").at(0).at(0)),
            kVersaoEsquema);
  auto esperadas = importadas;
  esperadas.push_back({"1", "2025-02-01", "1207", "01", "-", "5,5"});
  EXPECT_EQ(Recolher(*banco), esperadas);
  EXPECT_EQ(importadas[0],
            (std::vector<std::string>{"1", "2025-01-01", "0310", "-", "000", "292"}));
  // Its special debits had no parts then: the declared figure is one part that says so, and the
  // period still reconciles.
  auto partes = banco->Consultar("SELECT REGISTRO, CODIGO, DESCRICAO, VALOR FROM DEBITOESPECIAL");
  ASSERT_EQ(partes.size(), 1u);
  EXPECT_EQ(CelulaTexto(partes[0][1]), "DEB_ESP");
  EXPECT_EQ(CelulaTexto(partes[0][2]),
            "não detalhado: período importado antes do detalhamento (importe o arquivo de novo "
            "com --substituir para detalhá-lo)");
  EXPECT_EQ(ParaCentavos(CelulaValor(partes[0][3])), 2100);
  auto periodos = ConciliarApuracoes(*banco, 0, {}, TDateTime(), TDateTime());
  ASSERT_EQ(periodos.size(), 1u);
  EXPECT_FALSE(periodos[0].Diverge());
}

// A command that only reads refuses a database of the previous schema and leaves it unchanged
// (a read-only database is refused the same way before the migration writes anything).
TEST(MigracaoEFD, ComandoQueSoLeRecusaSemMudar) {
  Temporario db(".db");
  {
    auto banco = NovoBanco(db);
    ImportarEFD(*banco, Fixture("rj-2025-01.txt"));
  }
  Sql(db.Caminho(),
      "UPDATE ICMSRECOLHER SET VARIACAOIMPOSTO = CODIGOIMPOSTO, CODIGOIMPOSTO = CODIGOOBRIGACAO; "
      "ALTER TABLE ICMSRECOLHER DROP COLUMN CODIGOOBRIGACAO; DROP TABLE DEBITOESPECIAL; DROP TABLE "
      "LIVROARQUIVO; DROP TABLE AUDITORIA; UPDATE VERSAOESQUEMA SET VERSAO = 3");
  const std::string antes = LerBytes(db.Caminho());
  std::string msg;
  try {
    Banco::Abrir(db.Caminho(), 5000, false);
  } catch (const EDatabaseError& e) {
    msg = e.Message();
  }
  EXPECT_NE(msg.find("está na versão 3 do esquema"), std::string::npos) << msg;
  EXPECT_EQ(LerBytes(db.Caminho()), antes);
}
