// A write whose COMMIT reply is lost on the way back from the PostgreSQL server: the tool asks
// the server what became of it and says so, never a guess. A proxy between the tool and the
// server forwards the COMMIT (or not) and cuts the connection before the reply comes back.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "proxy_corte.h"
#include "tests/e2e/base_e2e.h"

namespace fs = std::filesystem;

namespace {
const std::string kAnterior = "livro anterior, que deve ficar";

class DesfechoNoServidor : public kteste::TesteE2E {
 protected:
  DesfechoNoServidor() : TesteE2E("klivro-desfecho") {}
  void SetUp() override {
    KLIVRO_SO_POSTGRESQL();
    ASSERT_NO_FATAL_FAILURE(TesteE2E::SetUp());
    Diretorio = Pasta;
    // The journal of a print on a server lives in the user's state folder: this case's own.
    const char* estado = std::getenv("XDG_STATE_HOME");
    FEstadoAntes = estado ? std::optional<std::string>(estado) : std::nullopt;
    ::setenv("XDG_STATE_HOME", (Pasta + "/estado").c_str(), 1);
    Direto = NovoBancoDemo();
    ASSERT_FALSE(HasFailure());
    // The server's socket, and the other parameters (the user) for the proxy's string.
    std::istringstream in(kteste::ServidorPostgreSQL());
    std::string host, porta = "5432", outros, par;
    while (in >> par) {
      if (par.rfind("host=", 0) == 0)
        host = par.substr(5);
      else if (par.rfind("port=", 0) == 0)
        porta = par.substr(5);
      else
        outros += " " + par;
    }
    Proxy = std::make_unique<ProxyCorte>(host + "/.s.PGSQL." + porta);
    PeloProxy = Proxy->Conexao() + outros + " dbname=" + Bancos.back()->NomeNoServidor();
    Livro = Pasta + "/livro.pdf";
    std::ofstream(Livro) << kAnterior;
    Registradas = Contar("select count(*) from LIVROIMPRESSO");
  }
  void TearDown() override {
    Proxy.reset();
    if (FEstadoAntes)
      ::setenv("XDG_STATE_HOME", FEstadoAntes->c_str(), 1);
    else
      ::unsetenv("XDG_STATE_HOME");
    TesteE2E::TearDown();
    Bancos.clear();
  }

  ResultadoProcesso Imprimir(const std::string& db) const {
    return Rodar({"imprimir", "--db", db, "--empresa", "1", "--estab", "1", "--inicio",
                  "01/01/2026", "--fim", "31/03/2026", "--saida", Livro, "--atualizar-controle",
                  "--sim"});
  }
  int64_t Contar(const std::string& sql) const {
    PGconn* c = PQconnectdb(Direto.c_str());
    int64_t n = -1;
    if (PQstatus(c) == CONNECTION_OK) {
      PGresult* r = PQexec(c, sql.c_str());
      if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0)
        n = std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
      PQclear(r);
    }
    PQfinish(c);
    return n;
  }
  int64_t NovasFolhas() const { return Contar("select count(*) from LIVROIMPRESSO") - Registradas; }
  // Journals left in the state folder.
  size_t Diarios() const {
    std::error_code ec;
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(Pasta + "/estado", ec))
      n += e.path().filename().string().rfind("conclusao", 0) == 0;
    return n;
  }

  std::string Direto, PeloProxy, Livro;
  std::unique_ptr<ProxyCorte> Proxy;
  int64_t Registradas = 0;

 private:
  std::optional<std::string> FEstadoAntes;
};

// A definitive print whose COMMIT reply is lost: recorded with the new book when the server
// committed, nothing recorded with the earlier file back when it did not, and, with the server
// out of reach, the outcome told as unknown and settled by the next command.
TEST_F(DesfechoNoServidor, ImpressaoComRespostaDoCommitPerdida) {
  struct Caso {
    const char* nome;
    bool encaminhar;  // the server gets the COMMIT
    bool inalcancavel;
    int codigo;
    const char* mensagem;
    bool registrado;
  } kCasos[] = {
      {"o servidor confirmou", true, false, kSaidaSucesso, "Livro gravado em", true},
      {"o COMMIT não chegou", false, false, kSaidaErro,
       "o servidor informa que ela foi desfeita: nada foi gravado", false},
      {"o servidor não responde depois", true, true, kSaidaErro, "o resultado é desconhecido",
       true},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nome);
    TearDown();
    SetUp();
    Proxy->CortarNoCommit("insert into LIVROIMPRESSO", c.encaminhar);
    Proxy->RecusarDepoisDoCorte(c.inalcancavel);
    auto r = Imprimir(PeloProxy);
    EXPECT_EQ(Proxy->Cortes(), 1);
    EXPECT_EQ(r.Codigo, c.codigo) << r.Erros;
    EXPECT_NE((r.Saida + r.Erros).find(c.mensagem), std::string::npos) << r.Saida << r.Erros;
    EXPECT_EQ(r.Erros.find("desfeita no servidor"), std::string::npos) << r.Erros;
    if (c.inalcancavel) {
      // The new book stands, the journal waits; the next command settles it before anything,
      // whichever way it writes the connection (here straight to the server, not the proxy).
      EXPECT_EQ(Diarios(), 1u);
      EXPECT_EQ(LerArquivo(Livro).rfind("%PDF", 0), 0u);
      auto proximo = Rodar({"livros", "--db", Direto});
      EXPECT_EQ(proximo.Codigo, kSaidaSucesso) << proximo.Erros;
      EXPECT_NE(proximo.Erros.find("já estava registrada no controle de livros; o arquivo novo "
                                   "foi mantido"),
                std::string::npos)
          << proximo.Erros;
    }
    EXPECT_EQ(Diarios(), 0u);
    if (c.registrado) {
      EXPECT_GT(NovasFolhas(), 0);
      EXPECT_EQ(LerArquivo(Livro).rfind("%PDF", 0), 0u);
    } else {
      EXPECT_EQ(NovasFolhas(), 0);
      EXPECT_TRUE(LerArquivo(Livro) == kAnterior) << "o arquivo anterior não ficou";
    }
    for (const auto& n : ListarPasta(Pasta)) EXPECT_NE(n[0], '.') << "sobrou " << n;
  }
}

// The other writers: an EFD import and an annulment whose COMMIT the server made report what
// the server holds, not "nada gravado".
TEST_F(DesfechoNoServidor, ImportacaoEAnulacaoComRespostaPerdida) {
  const int64_t empresas = Contar("select count(*) from EMPRESA");
  Proxy->CortarNoCommit("insert into LCTOFIS", true);
  auto r = Rodar({"importar-efd", kteste::kEfdAL, "--db", PeloProxy});
  EXPECT_EQ(Proxy->Cortes(), 1);
  EXPECT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  EXPECT_EQ(r.Erros.find("nada gravado"), std::string::npos) << r.Erros;
  EXPECT_EQ(Contar("select count(*) from EMPRESA"), empresas + 1);

  ASSERT_EQ(Imprimir(Direto).Codigo, kSaidaSucesso);
  const int64_t folha = Contar(
      "select FOLHAINICIAL from LIVROIMPRESSO where CODIGOESTAB = 1 order by FOLHAFINAL desc "
      "limit 1");
  Proxy->CortarNoCommit("update LIVROIMPRESSO", true);
  r = Rodar({"livros", "--db", PeloProxy, "--anular", "--empresa", "1", "--estab", "1", "--livro",
             "1", "--folha", std::to_string(folha), "--motivo", "teste"});
  EXPECT_EQ(Proxy->Cortes(), 2);
  EXPECT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  EXPECT_NE(r.Saida.find("Anulada a impressão do livro 1"), std::string::npos) << r.Saida;
  EXPECT_EQ(Contar("select count(*) from LIVROIMPRESSO where ANULADO = 1"), 1);
}

// The server is asked about the transaction itself, not about rows like it: a COMMIT that never
// arrived, with the server out of reach, then another office machine recording the same sheets
// of the establishment, still brings the earlier file back.
TEST_F(DesfechoNoServidor, TransacaoPerguntadaPelaMarcaNaoPelasLinhas) {
  Proxy->CortarNoCommit("insert into LIVROIMPRESSO", false);
  Proxy->RecusarDepoisDoCorte(true);
  auto r = Imprimir(PeloProxy);
  EXPECT_EQ(r.Codigo, kSaidaErro) << r.Erros;
  EXPECT_NE(r.Erros.find("o resultado é desconhecido"), std::string::npos) << r.Erros;
  ASSERT_EQ(Diarios(), 1u);
  // The other machine: its own state folder, its own file, the same book and sheets.
  ::setenv("XDG_STATE_HOME", (Pasta + "/outra-maquina").c_str(), 1);
  auto outra = Rodar({"imprimir", "--db", Direto, "--empresa", "1", "--estab", "1", "--inicio",
                      "01/01/2026", "--fim", "31/03/2026", "--saida", Pasta + "/outra.pdf",
                      "--atualizar-controle", "--sim"});
  ::setenv("XDG_STATE_HOME", (Pasta + "/estado").c_str(), 1);
  ASSERT_EQ(outra.Codigo, kSaidaSucesso) << outra.Erros;
  auto proximo = Rodar({"livros", "--db", Direto});
  EXPECT_EQ(proximo.Codigo, kSaidaSucesso) << proximo.Erros;
  EXPECT_NE(proximo.Erros.find("não chegou a ser registrada no controle de livros; o arquivo "
                               "anterior foi mantido"),
            std::string::npos)
      << proximo.Erros;
  EXPECT_TRUE(LerArquivo(Livro) == kAnterior) << "o arquivo anterior não ficou";
  EXPECT_EQ(Diarios(), 0u);
}

}  // namespace
