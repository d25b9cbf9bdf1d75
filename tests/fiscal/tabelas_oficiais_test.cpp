// The official tables compiled into the program against the reference CSV files, and the
// migration that brings a version-1 database's CFOP table to them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <set>

#include "fiscal/migracao.h"
#include "fiscal/seed.h"
#include "tests/fiscal/fixture.h"

using namespace kfiscal_test;

namespace {

// Rows of a CSV file with a header line; quoted fields may hold commas and doubled quotes.
std::vector<std::vector<std::string>> LerCSV(const std::string& caminho) {
  // Binary mode leaves the line ends as they are, so the '\r' is removed by hand below. A file
  // that cannot be opened gives no rows, which the callers catch with their minimum counts.
  std::ifstream f(caminho, std::ios::binary);
  std::vector<std::vector<std::string>> linhas;
  std::string l;
  bool cabecalho = true;
  while (std::getline(f, l)) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    // The first line is dropped as the header whatever it holds; after it only empty lines are
    // skipped.
    if (cabecalho || l.empty()) {
      cabecalho = false;
      continue;
    }
    // Starts with one empty field, so a final comma yields an empty last field. The quote state
    // starts afresh on each line, so a quoted field has to end on the line where it began.
    std::vector<std::string> campos(1);
    bool aspas = false;
    for (size_t i = 0; i < l.size(); ++i) {
      char c = l[i];
      // A doubled quote counts as a literal one only inside quotes, and has to be tested before
      // the toggle below. For example, "a ""b"", c",1 gives the two fields a "b", c and 1.
      if (aspas && c == '"' && i + 1 < l.size() && l[i + 1] == '"') {
        campos.back() += '"';
        ++i;
      } else if (c == '"') {
        aspas = !aspas;
      } else if (c == ',' && !aspas) {
        campos.emplace_back();
      } else {
        campos.back() += c;
      }
    }
    linhas.push_back(campos);
  }
  return linhas;
}

// KLIVRO_SHARED_DIR must be defined as a string when the tests are built.
std::string Referencia(const char* nome) {
  return std::string(KLIVRO_SHARED_DIR) + "/reference/" + nome;
}

// Every row of every table but CFOP and VERSAOESQUEMA, as text, to see that a migration kept them.
std::string OutrasTabelas(Banco& b) {
  std::string texto;
  // The book-control tables that later versions' steps change are left out.
  for (auto& t : b.Consultar(
           "select name from sqlite_master where type = 'table' and name not "
           "in ('CFOP', 'VERSAOESQUEMA', 'OBRIGACAOUF', 'NUMERACAOLIVRO', "
           "'LIVROENCERRADO', 'DEBITOESPECIAL', 'LIVROARQUIVO', 'AUDITORIA') order by name")) {
    std::string nome = CelulaTexto(t[0]);
    texto += "[" + nome + "]\n";
    // The fixed order makes two dumps comparable, and needs at least three columns in every table
    // dumped, since SQLite rejects a position beyond the last one. A column added by a migration
    // would change the text of each row, so a table that gains one must be empty here, as
    // LIVROIMPRESSO is, or be left out above.
    for (auto& l : b.Consultar("select * from " + nome + " order by 1, 2, 3")) {
      for (auto& c : l) texto += VarToStr(c) + "|";
      texto += "\n";
    }
  }
  return texto;
}

}  // namespace

TEST(TabelasOficiais, CFOPIgualAoCSVCodigoACodigo) {
  auto csv = LerCSV(Referencia("cfop.csv"));
  // Checked first so that a missing CSV is reported as such and not as a difference in size.
  ASSERT_GT(csv.size(), 600u) << "cfop.csv não encontrado ou incompleto";
  auto tabela = TabelaCFOP();
  ASSERT_EQ(tabela.size(), csv.size());
  std::map<std::string, std::pair<std::string, bool>> porCodigo;
  // The third column is "1" for group headings, which the compiled table marks with Titulo.
  for (const auto& l : csv) porCodigo[l.at(0)] = {l.at(1), l.at(2) == "1"};
  for (const auto& c : tabela) {
    SCOPED_TRACE(c.Codigo);
    auto it = porCodigo.find(c.Codigo);
    ASSERT_NE(it, porCodigo.end());
    EXPECT_EQ(c.Descricao, it->second.first);
    EXPECT_EQ(c.Titulo, it->second.second);
  }
}

TEST(TabelasOficiais, CodigosDeCadaGrupoComSeuProprioTexto) {
  struct Caso {
    const char* Codigo;
    const char* Descricao;  // nullptr: not in the table
  };
  // The texts must match to the character, such as the full stop that ends 1657. Headings like
  // 1500 belong to the table as well, while 5999 must not be found.
  const Caso kCasos[] = {
      {"3503",
       "Devolução de mercadoria exportada que tenha sido recebida com fim específico de "
       "exportação"},
      {"7251", "Venda de energia elétrica para o exterior"},
      {"7667", "Venda de combustível ou lubrificante a consumidor ou usuário final"},
      {"1908", "Entrada de bem por conta de contrato de comodato ou locação"},
      {"5159", "Fornecimento de produção do estabelecimento de ato cooperativo"},
      {"1657",
       "Retorno de remessa de combustível ou lubrificante para venda fora do estabelecimento."},
      {"5102", "Venda de mercadoria adquirida ou recebida de terceiros"},
      {"5999", nullptr},
      {"1500",
       "ENTRADAS DE MERCADORIAS REMETIDAS COM FIM ESPECÍFICO DE EXPORTAÇÃO E EVENTUAIS "
       "DEVOLUÇÕES"},
  };
  std::map<std::string, std::string> tabela;
  for (const auto& c : TabelaCFOP()) tabela[c.Codigo] = c.Descricao;
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Codigo);
    auto it = tabela.find(c.Codigo);
    if (c.Descricao == nullptr) {
      EXPECT_EQ(it, tabela.end());
    } else {
      ASSERT_NE(it, tabela.end());
      EXPECT_EQ(it->second, c.Descricao);
    }
  }
}

TEST(TabelasOficiais, MunicipiosIguaisAoCSV) {
  auto csv = LerCSV(Referencia("municipios-ibge.csv"));
  ASSERT_GT(csv.size(), 5000u) << "municipios-ibge.csv não encontrado ou incompleto";
  // With the counts equal, finding every CSV code below also shows that the compiled table has
  // nothing extra, as long as the CSV repeats no code.
  EXPECT_EQ(QuantidadeMunicipiosIBGE(), csv.size());
  for (const auto& l : csv) {
    SCOPED_TRACE(l.at(0));
    // Created anew for each row, so a name left by the previous lookup cannot pass for a result.
    MunicipioIBGE m{};
    ASSERT_TRUE(TryMunicipioIBGE(std::stoll(l.at(0)), m));
    EXPECT_EQ(m.Nome, l.at(1));
    EXPECT_EQ(m.UF, l.at(2));
  }
  MunicipioIBGE m{};
  EXPECT_FALSE(TryMunicipioIBGE(3399999, m));
  EXPECT_FALSE(TryMunicipioIBGE(0, m));
}

// A database of version 1 (CFOP derived from other codes, no state obligations) opened by this
// build: the CFOP table becomes the official one, the user's split codes stay, nothing else moves.
TEST(TabelasOficiais, MigracaoCorrigeOCFOPSemTocarNoResto) {
  ArquivoTemporario arq;
  // The returned connection is discarded and closes at once; only the file is wanted.
  CriarBancoBase(arq.Caminho());
  std::string antes;
  {
    auto b = Banco::Abrir(arq.Caminho());
    // Removes what the later versions brought, so that the migration finds the version 1 layout
    // and can add it all again.
    b->Executar("drop table OBRIGACAOUF");
    b->Executar("drop table LIVROENCERRADO");
    b->Executar("alter table NUMERACAOLIVRO drop column LIVROPORANO");
    for (const char* c : {"ANULADO", "MOTIVOANULACAO", "DATAANULACAO"})
      b->Executar(std::string("alter table LIVROIMPRESSO drop column ") + c);
    b->Executar("alter table ICMSRECOLHER drop column CODIGOOBRIGACAO");
    b->Executar("drop table DEBITOESPECIAL");
    b->Executar("drop table LIVROARQUIVO");
    b->Executar("drop table AUDITORIA");
    // Three kinds of difference from the official table: 3503 carries the text of 1503, 5159 is
    // missing, and 7999 is a code that the table does not have.
    b->Executar(
        "update CFOP set DESCRCFOP = (select DESCRCFOP from CFOP where CODIGOCFOP = "
        "'1503') where CODIGOCFOP = '3503'");
    b->Executar("delete from CFOP where CODIGOCFOP = '5159'");
    b->Executar("insert into CFOP values ('7999', 'Código que a tabela oficial não tem')");
    // A code split by the user: the official 5102 with extra digits. It has to survive, unlike
    // 7999.
    b->Executar("insert into CFOP values ('5102001', 'Venda de terceiros - filial')");
    b->Executar("update VERSAOESQUEMA set VERSAO = 1");
    // Taken after all the edits, so that only the migration can make the two texts differ.
    antes = OutrasTabelas(*b);
  }
  auto b = Banco::Abrir(arq.Caminho());
  EXPECT_EQ(CelulaInteiro(b->Consultar("select VERSAO from VERSAOESQUEMA")[0][0]), kVersaoEsquema);
  std::map<std::string, std::string> cfop;
  for (auto& l : b->Consultar("select CODIGOCFOP, DESCRCFOP from CFOP"))
    cfop[CelulaTexto(l[0])] = CelulaTexto(l[1]);
  // The one extra row is 5102001.
  EXPECT_EQ(cfop.size(), TabelaCFOP().size() + 1);
  // A missing code would read as empty text from the map and so fail the comparison too.
  for (const auto& c : TabelaCFOP()) EXPECT_EQ(cfop[c.Codigo], c.Descricao) << c.Codigo;
  EXPECT_EQ(cfop.count("7999"), 0u);
  EXPECT_EQ(cfop["5102001"], "Venda de terceiros - filial");
  EXPECT_EQ(OutrasTabelas(*b), antes);
  // The table is created again but left empty.
  EXPECT_EQ(CelulaInteiro(b->Consultar("select count(*) from OBRIGACAOUF")[0][0]), 0);
}

// A migration that cannot take the write lock writes nothing and says why.
TEST(TabelasOficiais, MigracaoBloqueadaNaoGravaNada) {
  ArquivoTemporario arq;
  CriarBancoBase(arq.Caminho());
  {
    auto b = Banco::Abrir(arq.Caminho());
    b->Executar("drop table OBRIGACAOUF");
    for (const char* c : {"ANULADO", "MOTIVOANULACAO", "DATAANULACAO"})
      b->Executar(std::string("alter table LIVROIMPRESSO drop column ") + c);
    b->Executar("alter table ICMSRECOLHER drop column CODIGOOBRIGACAO");
    b->Executar("drop table DEBITOESPECIAL");
    b->Executar("drop table LIVROARQUIVO");
    b->Executar("drop table AUDITORIA");
    b->Executar("update VERSAOESQUEMA set VERSAO = 1");
  }
  sqlite3* outro = nullptr;
  ASSERT_EQ(sqlite3_open(arq.Caminho().c_str(), &outro), SQLITE_OK);
  // BEGIN IMMEDIATE takes SQLite's write lock at once, without writing anything, and holds it
  // until the ROLLBACK.
  ASSERT_EQ(sqlite3_exec(outro, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::string msg;
  try {
    // If the opening succeeded, msg would stay empty and the comparison below would fail.
    Banco::Abrir(arq.Caminho(), 50);
  } catch (const EDatabaseError& e) {
    msg = e.Message();
  }
  sqlite3_exec(outro, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(outro);
  EXPECT_EQ(msg, "O banco de dados está bloqueado por outro programa: " + arq.Caminho() +
                     ". Tente novamente quando ele terminar.");
  // Read through plain SQLite: with the lock released, Banco::Abrir would now migrate the file and
  // hide the version it was left at.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(arq.Caminho().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "select VERSAO from VERSAOESQUEMA", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 1);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

namespace {

// A connection that can only be read: it counts every statement and transaction asked of it.
class ConexaoSomenteLeitura : public TkConnection {
 public:
  // The counter lives outside because Banco takes ownership of the connection; it must outlive
  // both.
  explicit ConexaoSomenteLeitura(int& chamadas) : FChamadas(chamadas) {}
  // Throws after counting, since there is no real command to hand back.
  std::unique_ptr<TkComando> Preparar(const std::string&) override {
    ++FChamadas;
    throw EDatabaseError("não deveria preparar nada");
  }
  void ExecutarScript(const std::string&) override { ++FChamadas; }
  void IniciarTransacao(bool) override { ++FChamadas; }
  void Confirmar() override { ++FChamadas; }
  // Not counted: undoing is not a request to read or write.
  void Desfazer() override {}
  bool EmTransacao() const override { return false; }
  // The name that the refusal message has to quote.
  std::string Nome() const override { return "fiscal.db"; }
  std::vector<std::string> Tabelas() override {
    ++FChamadas;
    return {};
  }
  bool SomenteLeitura() const override { return true; }

 private:
  int& FChamadas;
};

}  // namespace

// A database that cannot be written is refused before the migration asks anything of it.
TEST(TabelasOficiais, MigracaoDeBancoSomenteLeituraRecusadaAntesDeGravar) {
  // Declared before banco, which holds the connection that refers to it.
  int chamadas = 0;
  Banco banco(std::make_unique<ConexaoSomenteLeitura>(chamadas));
  std::string msg;
  try {
    // The current version is passed in directly, because asking this connection for it would
    // already count as a call.
    MigrarEsquema(banco, 1);
  } catch (const EDatabaseError& e) {
    msg = e.Message();
  }
  EXPECT_EQ(msg,
            "O banco de dados fiscal.db está na versão 1 do esquema e precisa ser atualizado para "
            "a versão " +
                std::to_string(kVersaoEsquema) +
                ", mas não pode ser gravado (somente leitura). Abra-o uma vez com permissão de "
                "gravação.");
  // The refusal may rely only on SomenteLeitura and Nome, the two calls that answer without
  // counting.
  EXPECT_EQ(chamadas, 0);
}
