// The database on a PostgreSQL server: what a connection string may hold, the refusals with their
// messages, exact amounts and a connection lost half-way.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/fiscal/fixture.h"

using namespace kfiscal_test;

namespace {

std::string Erro(const std::function<void()>& f) {
  try {
    f();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "(sem erro)";
}

// PGPASSWORD for a scope, restored after.
class SenhaNoAmbiente {
 public:
  explicit SenhaNoAmbiente(const char* senha) {
    if (const char* a = getenv("PGPASSWORD")) FAnterior = a, FTinha = true;
    if (senha)
      setenv("PGPASSWORD", senha, 1);
    else
      unsetenv("PGPASSWORD");
  }
  ~SenhaNoAmbiente() {
    if (FTinha)
      setenv("PGPASSWORD", FAnterior.c_str(), 1);
    else
      unsetenv("PGPASSWORD");
  }

 private:
  std::string FAnterior;
  bool FTinha = false;
};

}  // namespace

TEST(ConexaoPostgreSQL, DestinoDeServidorOuArquivo) {
  struct Caso {
    const char* Destino;
    bool Servidor;
  } const kCasos[] = {
      {"postgresql://livros@servidor:5432/fiscal", true},
      {"postgres://servidor/fiscal", true},
      {"host=/run/postgresql dbname=fiscal", true},
      {"  dbname=fiscal", true},
      {"service=escritorio", true},
      {"fiscal.db", false},
      {"/dados/fiscal.db", false},
      {"copia=antiga.db", false},  // '=' in a file name, not a key the client knows
      {"", false},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Destino);
    EXPECT_EQ(EhConexaoPostgreSQL(c.Destino), c.Servidor);
  }
}

TEST(ConexaoPostgreSQL, SenhaNaConexaoERecusadaSemMostrala) {
  const std::string kRecusa =
      "A conexão com o banco de dados não pode conter a senha (ela ficaria visível na lista de "
      "processos e nas mensagens): informe a senha pela variável de ambiente PGPASSWORD ou pelo "
      "arquivo ~/.pgpass.";
  for (const char* c :
       {"postgresql://livros:segredo123@servidor/fiscal",
        "host=servidor dbname=fiscal password=segredo123",
        "host=servidor password='segredo123' dbname=", "postgresql://u:segredo123@"}) {
    SCOPED_TRACE(c);
    std::string m = Erro([&] { Banco::Abrir(c); });
    EXPECT_EQ(m, kRecusa);
    EXPECT_EQ(Erro([&] { Banco::Criar(c); }), kRecusa);
    EXPECT_EQ(m.find("segredo123"), std::string::npos);
  }
}

TEST(ConexaoPostgreSQL, ErrosDeConexaoTemUmaMensagemClara) {
  KLIVRO_SO_POSTGRESQL();
  const std::string srv = kteste::ServidorPostgreSQL();
  const std::string semServidor = "host=/nao/existe port=5999 dbname=fiscal";
  EXPECT_EQ(Erro([&] {
              Banco::Abrir(semServidor);
            }).rfind("Não foi possível conectar ao banco de dados " + semServidor + ": ", 0),
            0u);
  const std::string faltando = srv + " dbname=kt_nao_existe";
  EXPECT_EQ(Erro([&] { Banco::Abrir(faltando); }),
            "O banco de dados kt_nao_existe não existe no servidor (" + faltando +
                "); crie-o vazio (createdb) e use 'livro-apuracao demo', 'importar-efd' ou "
                "'copiar-banco' para preenchê-lo.");
  // The tests' server asks this role for a password.
  std::string comSenha = srv + " dbname=postgres user=klivro_senha";
  {
    SenhaNoAmbiente s(nullptr);
    EXPECT_EQ(Erro([&] { Banco::Abrir(comSenha); }),
              "O servidor do banco de dados " + comSenha +
                  " pede a senha do usuário klivro_senha: informe a senha pela variável de "
                  "ambiente PGPASSWORD ou pelo arquivo ~/.pgpass.");
  }
  {
    // A password file others may read: libpq would skip it with an English warning; the
    // message says why it was not read and what to do.
    SenhaNoAmbiente s(nullptr);
    const char* antes = getenv("PGPASSFILE");
    const std::string anterior = antes ? antes : "";
    char modelo[] = "/tmp/klivro-pgpass-XXXXXX";
    const int fd = mkstemp(modelo);
    ASSERT_GE(fd, 0);
    const std::string linha = "*:*:*:klivro_senha:senha-de-teste\n";
    ASSERT_EQ(write(fd, linha.data(), linha.size()), static_cast<ssize_t>(linha.size()));
    close(fd);
    chmod(modelo, 0644);
    setenv("PGPASSFILE", modelo, 1);
    ::testing::internal::CaptureStderr();
    const std::string m = Erro([&] { Banco::Abrir(comSenha); });
    const std::string avisos = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(m, "O servidor do banco de dados " + comSenha +
                     " pede a senha do usuário klivro_senha, e o arquivo de senhas " + modelo +
                     " não foi lido porque outros usuários podem lê-lo: restrinja-o ao seu usuário "
                     "(chmod 600 " +
                     modelo + ") ou informe a senha pela variável de ambiente PGPASSWORD.");
    EXPECT_EQ(avisos.find("WARNING"), std::string::npos) << avisos;
    if (antes)
      setenv("PGPASSFILE", anterior.c_str(), 1);
    else
      unsetenv("PGPASSFILE");
    unlink(modelo);
  }
  {
    SenhaNoAmbiente s("errada");
    EXPECT_EQ(Erro([&] { Banco::Abrir(comSenha); }),
              "O servidor do banco de dados " + comSenha +
                  " recusou a senha do usuário klivro_senha: confira a senha em PGPASSWORD ou no "
                  "arquivo ~/.pgpass.");
  }
  {
    // The right one connects; the maintenance database is not one of this system.
    SenhaNoAmbiente s("senha-de-teste");
    EXPECT_EQ(Erro([&] { Banco::Abrir(comSenha); }),
              "O banco não é um banco de dados do livro de apuração: " + comSenha);
  }
}

TEST(ConexaoPostgreSQL, BancoAlheioDeOutraVersaoOuAntigo) {
  KLIVRO_SO_POSTGRESQL();
  kteste::BancoTemporario alheio, versao, antigo;
  kteste::ExecutarNoServidor("CREATE TABLE CLIENTE (ID integer)", alheio.NomeNoServidor());
  {
    auto b = Banco::Criar(versao.Destino());
    b->Executar("update VERSAOESQUEMA set VERSAO = 99");
  }
  {
    // A version-1 database on the server is migrated when opened, as a file is.
    auto b = Banco::Criar(antigo.Destino());
    b->Conexao().ExecutarScript(
        "DROP TABLE OBRIGACAOUF; DROP TABLE LIVROENCERRADO; ALTER TABLE NUMERACAOLIVRO DROP "
        "COLUMN LIVROPORANO; ALTER TABLE LIVROIMPRESSO DROP COLUMN ANULADO; ALTER TABLE "
        "LIVROIMPRESSO DROP COLUMN MOTIVOANULACAO; ALTER TABLE LIVROIMPRESSO DROP COLUMN "
        "DATAANULACAO; ALTER TABLE ICMSRECOLHER DROP COLUMN CODIGOOBRIGACAO; DROP "
        "TABLE DEBITOESPECIAL; DROP TABLE LIVROARQUIVO; DROP TABLE AUDITORIA; UPDATE VERSAOESQUEMA "
        "SET VERSAO = 1");
  }
  {
    auto b = Banco::Abrir(antigo.Destino());
    EXPECT_EQ(CelulaInteiro(b->Consultar("select VERSAO from VERSAOESQUEMA").at(0).at(0)),
              kVersaoEsquema);
    EXPECT_EQ(CelulaInteiro(b->Consultar("select count(*) from OBRIGACAOUF").at(0).at(0)), 0);
  }
  // Another application's tables: refused to open and to create over, and left as they were.
  EXPECT_EQ(Erro([&] { Banco::Abrir(alheio.Destino()); }),
            "O banco não é um banco de dados do livro de apuração: " + alheio.Destino());
  EXPECT_EQ(
      Erro([&] { Banco::Criar(alheio.Destino()); }),
      "O banco de dados " + alheio.Destino() + " já tem tabelas (CLIENTE); use um banco vazio.");
  EXPECT_EQ(Erro([&] { Banco::Abrir(versao.Destino()); }),
            "O banco de dados " + versao.Destino() +
                " está na versão 99 do esquema; esta versão do programa usa a versão " +
                std::to_string(kVersaoEsquema) + ".");
  EXPECT_EQ(Erro([&] { Banco::Criar(versao.Destino()); }),
            "O banco de dados " + versao.Destino() +
                " já tem tabelas (APURACAODECLARADA, ...); use um banco vazio.");
}

TEST(ConexaoPostgreSQL, ValoresExatosETiposDasColunas) {
  KLIVRO_SO_POSTGRESQL();
  kteste::BancoTemporario arq;
  auto b = CriarBancoBase(arq.Destino());
  InserirPeriodo(*b, 1, EncodeDate(2026, 1, 1), EncodeDate(2026, 1, 31));
  // Amounts a double holds inexactly, the largest NUMERIC(15,2), a negative and an integral one.
  const double kValores[] = {0.1, 0.2, 9999999999999.99, -1234.56, 10.0};
  for (double v : kValores)
    InserirLcto(*b, 1, EncodeDate(2026, 1, 5), "B", "5102", "", v, v, v, 0, 0);
  auto linhas = b->Consultar("select VALORCONTABIL from LCTOFIS order by CODIGOLCTOFIS");
  ASSERT_EQ(linhas.size(), std::size(kValores));
  const int64_t kCentavos[] = {10, 20, 999999999999999, -123456, 1000};
  for (size_t i = 0; i < linhas.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ParaCentavos(CelulaValor(linhas[i][0])), kCentavos[i]);
  }
  // The sum is done by the server in NUMERIC: 0.1 + 0.2 is 0.30 exactly.
  auto soma = b->Consultar("select sum(VALORICMS) from LCTOFIS where VALORICMS between 0 and 1");
  EXPECT_EQ(std::get<double>(soma[0][0]), 0.3);
  // Codes left out take the next one; dates come back as ISO text and compare as dates.
  auto cod = b->Consultar("select min(CODIGOLCTOFIS), max(CODIGOLCTOFIS) from LCTOFIS");
  EXPECT_EQ(CelulaInteiro(cod[0][0]), 1);
  EXPECT_EQ(CelulaInteiro(cod[0][1]), 5);
  auto data = b->Consultar(
      "select DATALCTOFIS from LCTOFIS where DATALCTOFIS between ? and ? and CODIGOLCTOFIS = 1",
      {D(2026, 1, 1), D(2026, 1, 31)});
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(CelulaTexto(data[0][0]), "2026-01-05");
  auto cmd = b->Conexao().Preparar(
      "select CODIGOESTAB, VALORICMS, DATALCTOFIS, ORIGEM, sum(BASEICMS) as TotalBase "
      "from LCTOFIS group by CODIGOESTAB, VALORICMS, DATALCTOFIS, ORIGEM");
  const TFieldType kTipos[] = {TFieldType::ftInteger, TFieldType::ftFloat, TFieldType::ftDate,
                               TFieldType::ftString, TFieldType::ftUnknown};
  const char* kNomes[] = {"CODIGOESTAB", "VALORICMS", "DATALCTOFIS", "ORIGEM", "TotalBase"};
  ASSERT_EQ(cmd->Colunas(), 5);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(kNomes[i]);
    EXPECT_EQ(cmd->NomeColuna(i), kNomes[i]);
    EXPECT_EQ(cmd->TipoDeclarado(i), kTipos[i]);
  }
}

// Statements are kept prepared on the server for the next query of the same text (a print runs a
// few texts thousands of times): a bounded number of them, still right after a failed transaction
// and after the tables change shape.
TEST(ConexaoPostgreSQL, ComandosGuardadosSaoReusadosEAcompanhamOEsquema) {
  KLIVRO_SO_POSTGRESQL();
  kteste::BancoTemporario arq;
  auto b = CriarBancoBase(arq.Destino());
  auto preparados = [&] {
    return CelulaInteiro(b->Consultar("select count(*) from pg_prepared_statements")[0][0]);
  };
  const int64_t antes = preparados();
  for (int i = 0; i < 300; ++i)
    EXPECT_EQ(CelulaTexto(b->Consultar("select NOMEESTAB from ESTAB where CODIGOESTAB = ?",
                                       {I(1 + i % 2)})[0][0]),
              i % 2 ? "Filial" : "Matriz");
  for (int i = 0; i < 400; ++i) b->Consultar("select " + std::to_string(i) + " from ESTAB");
  // One kept for the repeated text, the distinct ones up to the bound, and the count query.
  EXPECT_LE(preparados() - antes, 258);
  EXPECT_NE(Erro([&] {
              Banco::Transacao t(*b);
              b->Executar("update ESTAB set NOMEESTAB = null where CODIGOESTAB = 1");
            }).find("Erro no banco de dados"),
            std::string::npos);
  EXPECT_EQ(
      CelulaTexto(b->Consultar("select NOMEESTAB from ESTAB where CODIGOESTAB = ?", {I(1)})[0][0]),
      "Matriz");
  auto todas = [&] { return b->Consultar("select * from ESTAB where CODIGOESTAB = 2"); };
  const size_t colunas = todas().at(0).size();
  b->Executar("alter table ESTAB add column APELIDO varchar(10)");
  EXPECT_EQ(todas().at(0).size(), colunas + 1);
  b->Conexao().ExecutarScript("alter table ESTAB drop column APELIDO");
  EXPECT_EQ(todas().at(0).size(), colunas);
}

TEST(ConexaoPostgreSQL, ConexaoPerdidaNoMeioEErroClaroENadaGravado) {
  KLIVRO_SO_POSTGRESQL();
  kteste::BancoTemporario arq;
  auto b = CriarBancoBase(arq.Destino());
  b->IniciarLeitura();
  EXPECT_EQ(CelulaInteiro(b->Consultar("select count(*) from ESTAB")[0][0]), 2);
  kteste::ExecutarNoServidor(
      "select pg_terminate_backend(pid, 5000) from pg_stat_activity where datname = '" +
      arq.NomeNoServidor() + "'");
  EXPECT_EQ(Erro([&] { b->Consultar("select count(*) from ESTAB"); }),
            "A conexão com o servidor do banco de dados foi perdida (" + arq.Destino() +
                "); a operação em andamento foi desfeita no servidor.");
  b->EncerrarLeitura();
  EXPECT_FALSE(b->Conexao().EmTransacao());
  // A write cut half-way leaves nothing.
  auto c = Banco::Abrir(arq.Destino());
  EXPECT_NE(Erro([&] {
              Banco::Transacao t(*c);
              c->Executar("delete from ESTAB where CODIGOESTAB = 2");
              kteste::ExecutarNoServidor(
                  "select pg_terminate_backend(pid, 5000) from pg_stat_activity where datname = '" +
                  arq.NomeNoServidor() + "'");
              t.Confirmar();
            }).find("foi perdida"),
            std::string::npos);
  auto d = Banco::Abrir(arq.Destino());
  EXPECT_EQ(CelulaInteiro(d->Consultar("select count(*) from ESTAB")[0][0]), 2);
}

// Another connection reading in an exported snapshot sees the exporter's moment, not a later
// commit; a name the server never gave, or one whose exporter is gone, is refused.
TEST(ConexaoPostgreSQL, LeituraExportadaVeOInstanteDeQuemExportou) {
  KLIVRO_SO_POSTGRESQL();
  kteste::BancoTemporario arq;
  CriarBancoBase(arq.Destino());
  auto pai = Banco::Abrir(arq.Destino());
  auto filho = Banco::Abrir(arq.Destino());
  auto escritor = Banco::Abrir(arq.Destino());
  auto contar = [](Banco& b) {
    return CelulaInteiro(b.Consultar("select count(*) from ESTAB")[0][0]);
  };
  pai->IniciarLeitura();
  const std::string nome = pai->ExportarLeitura();
  ASSERT_FALSE(nome.empty());
  escritor->Executar(
      "insert into ESTAB (CODIGOEMPRESA, CODIGOESTAB, NOMEESTAB, TIPOINSCR, INSCRFEDERAL, "
      "SIGLAESTADO, DATAINICIOATIV) values (1, 3, 'Nova', 1, '11222333000343', 'RJ', "
      "'2026-01-01')");
  filho->IniciarLeitura(nome);
  pai->EncerrarLeitura();  // the snapshot stays with the reader that took it
  EXPECT_EQ(contar(*filho), 2);
  filho->EncerrarLeitura();
  EXPECT_EQ(contar(*filho), 3);

  EXPECT_EQ(Erro([&] { filho->IniciarLeitura(nome); }).rfind("Erro no banco de dados: ", 0), 0u);
  EXPECT_FALSE(filho->Conexao().EmTransacao());
  EXPECT_EQ(Erro([&] { filho->IniciarLeitura("1'; drop table ESTAB; --"); }),
            "Nome de leitura compartilhada inválido: '1'; drop table ESTAB; --'");
  EXPECT_EQ(contar(*filho), 3);
}

// A file has no snapshots to share: its read exports no name and refuses one.
TEST(ConexaoPostgreSQL, ArquivoNaoCompartilhaLeituras) {
  KLIVRO_SO_SQLITE();
  kteste::BancoTemporario arq;
  auto b = CriarBancoBase(arq.Destino());
  b->IniciarLeitura();
  EXPECT_EQ(b->ExportarLeitura(), "");
  b->EncerrarLeitura();
  EXPECT_EQ(Erro([&] { b->IniciarLeitura("00000003-0000001B-1"); }),
            "Este banco de dados não compartilha leituras entre conexões: " + arq.Destino());
  EXPECT_FALSE(b->EmLeitura());
}
