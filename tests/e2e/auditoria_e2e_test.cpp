// Who changed the book control: each definitive print recorded, annulment, issue of terms and
// EFD import leaves one audit row with the database's user (on a file, "local" and the system
// user), in the transaction of the change; a change refused leaves none.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base_e2e.h"
#include "fiscal/banco.h"
#include "host/format.h"

namespace {

// Rows of a query on either backend, cells joined by '|'.
std::vector<std::string> Linhas(const std::string& banco, const std::string& sql) {
  std::vector<std::string> out;
  for (const auto& linha : Banco::Abrir(banco)->Consultar(sql)) {
    std::string l;
    for (size_t i = 0; i < linha.size(); ++i) l += (i ? "|" : "") + VarToStr(linha[i]);
    out.push_back(l);
  }
  return out;
}

class Auditoria : public kteste::TesteE2E {
 protected:
  Auditoria() : TesteE2E("klivro-e2e-auditoria") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TesteE2E::SetUp());
    Db = NovoBancoDemo();
    ASSERT_FALSE(HasFailure());
  }
  ResultadoProcesso Definitiva(const std::string& inicio, const std::string& fim) {
    return Rodar({"imprimir", "--db", Db, "--empresa", "1", "--estab", "1", "--inicio", inicio,
                  "--fim", fim, "--atualizar-controle", "--sim", "--formato", "texto", "--saida",
                  Pasta + "/livro-" + inicio.substr(3, 2) + ".txt"});
  }
  // The user the rows must name: the connection's role on a server, "local (user)" on a file.
  std::string UsuarioEsperado() const {
    if (kteste::EmPostgreSQL()) return Linhas(Db, "select current_user").at(0);
    return std::string("local (") + ::getpwuid(::geteuid())->pw_name + ")";
  }
  std::vector<std::string> Auditadas() const {
    return Linhas(Db,
                  "select USUARIO, ACAO, CODIGOEMPRESA, CODIGOESTAB, DESCRICAO from AUDITORIA "
                  "order by MOMENTO");
  }
  std::string Db;
};

TEST_F(Auditoria, CadaAlteracaoDoControleDeixaQuemEQuando) {
  const std::string u = UsuarioEsperado();
  auto r = Definitiva("01/01/2026", "31/01/2026");
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  const auto livro = Linhas(Db,
                            "select FOLHAINICIAL, FOLHAFINAL from LIVROIMPRESSO where "
                            "CODIGOESTAB = 1 and ANULADO = 0 order by FOLHAINICIAL desc");
  ASSERT_FALSE(livro.empty());  // the demo's book of 2025 comes before it
  const std::string ini = livro[0].substr(0, livro[0].find('|'));
  const std::string fim = livro[0].substr(livro[0].find('|') + 1);
  EXPECT_EQ(Auditadas(), std::vector<std::string>({u + "|registro|1|1|livro 1, folhas " + ini +
                                                   " a " + fim + " (01/01/2026 a 31/01/2026)"}));

  // The same period again is refused under the write lock: its transaction leaves no row.
  r = Definitiva("01/01/2026", "31/01/2026");
  EXPECT_EQ(r.Codigo, kSaidaErro) << r.Erros;
  EXPECT_EQ(Auditadas().size(), 1U);

  r = Rodar({"livros", "--db", Db, "--anular", "--empresa", "1", "--estab", "1", "--livro", "1",
             "--folha", ini, "--motivo", "papel errado"});
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  const auto depois = Auditadas();
  ASSERT_EQ(depois.size(), 2U);
  EXPECT_EQ(depois[1].substr(0, depois[1].find("|1|1|")), u + "|anulação");
  EXPECT_NE(depois[1].find("livro 1, folhas " + ini + " a " + fim + ": papel errado"),
            std::string::npos)
      << depois[1];

  // The book's terms: the closing term takes the sheet after the last one still recorded.
  r = Rodar({"termos", "--db", Db, "--empresa", "1", "--estab", "1", "--livro", "1", "--formato",
             "texto", "--saida", Pasta + "/termos.txt"});
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  const auto termos =
      Linhas(Db, "select USUARIO, CODIGOESTAB, DESCRICAO from AUDITORIA where ACAO = 'termos'");
  ASSERT_EQ(termos.size(), 1U);
  EXPECT_EQ(termos[0].rfind(u + "|1|livro 1, termo de encerramento na folha ", 0), 0U) << termos[0];

  r = Rodar({"importar-efd", kteste::kEfdAL, "--db", Db});
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  const auto importada =
      Linhas(Db, "select USUARIO, CODIGOESTAB, DESCRICAO from AUDITORIA where ACAO = 'importação'");
  ASSERT_EQ(importada.size(), 1U);
  EXPECT_EQ(importada[0], u + "|0|EFD de 01/05/2024 a 31/05/2024");
}

}  // namespace
