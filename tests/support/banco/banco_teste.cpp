/*
 * Gives each test its own database and talks to the tests' server through libpq. The environment
 * variable picks the backend; BancoTemporario then reserves a file path or creates a server
 * database, and removes it when destroyed. Server work goes through short connections opened per
 * call, with the address looked up each time. AmbienteBanco checks before the tests that the
 * server answers.
 */
#include "tests/support/banco/banco_teste.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tests/support/temporarios.h"

namespace kteste {

bool EmPostgreSQL() {
  const char* b = std::getenv("KLIVRO_TESTE_BANCO");
  return b != nullptr && std::string(b) == "postgresql";
}

std::string ServidorPostgreSQL() {
  // A variable that is set but empty counts as unset. If the fixture's file is missing too,
  // getline leaves the string empty, which SetUp takes as no server.
  if (const char* s = std::getenv("KLIVRO_PG"); s && *s) return s;
  // The server the ctest fixture started, when it could.
  std::ifstream f(std::string(KLIVRO_PG_TESTE) + ".conexao");
  std::string conexao;
  std::getline(f, conexao);
  return conexao;
}

void ExecutarNoServidor(const std::string& sql, const std::string& banco) {
  std::string cs = ServidorPostgreSQL() + " dbname=" + banco;
  PGconn* c = PQconnectdb(cs.c_str());
  // libpq's messages belong to the connection and the result, so the text is copied here and
  // thrown only after both are freed.
  std::string erro;
  if (PQstatus(c) != CONNECTION_OK) {
    erro = PQerrorMessage(c);
  } else {
    PGresult* r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK)
      erro = PQresultErrorMessage(r);
    PQclear(r);
  }
  PQfinish(c);
  if (!erro.empty()) throw std::runtime_error(sql + ": " + erro);
}

int64_t ContarNoServidor(const std::string& sql) {
  std::string cs = ServidorPostgreSQL() + " dbname=postgres";
  PGconn* c = PQconnectdb(cs.c_str());
  // Stays -1 when the connection or the query fails or no row comes back.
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

BancoTemporario::BancoTemporario() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string teste = info ? std::string(info->test_suite_name()) + "_" + info->name() : "global";
  for (char& c : teste)
    c = std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
  static std::atomic<int> contador{0};
  // The process id separates parallel runs and the counter separates databases within one process.
  std::string n = std::to_string(::getpid()) + "_" + std::to_string(++contador);
  if (!EmPostgreSQL()) {
    ArquivoTemporario nome;  // a unique path, removed again at once
    FDestino = nome.Caminho();
    return;
  }
  // Names of the server hold 63 bytes; the test's name is kept for the server's log.
  FNome = "kt_" + n + "_" + teste.substr(0, 40);
  // The name needs no quoting: it holds lower-case letters, digits and underscores. With pid 12345
  // and counter 1 it has at most 3+7+1+40 = 51 bytes.
  ExecutarNoServidor("CREATE DATABASE " + FNome);
  FDestino = ServidorPostgreSQL() + " dbname=" + FNome;
}

BancoTemporario::~BancoTemporario() {
  if (FNome.empty()) {
    for (const char* s : {"", "-wal", "-shm", "-journal"}) std::remove((FDestino + s).c_str());
    return;
  }
  // An exception leaving a destructor would end the program, so a failed drop is reported as a
  // test failure.
  try {
    ExecutarNoServidor("DROP DATABASE IF EXISTS " + FNome + " WITH (FORCE)");
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
}

void AmbienteBanco::SetUp() {
  if (!EmPostgreSQL()) return;
  if (ServidorPostgreSQL().empty()) {
    const char* motivo =
        "PostgreSQL: sem servidor, estes casos não rodam: KLIVRO_PG não está definida e o teste "
        "PostgreSQL.IniciarServidor não conseguiu iniciar um (veja a saída dele; scripts/test.sh "
        "inicia um servidor próprio e define KLIVRO_PG)";
    // The line ctest reads as a skip: a skipped environment alone reports the tests as passed.
    std::printf("[  SKIPPED ] %s\n", motivo);
    std::fflush(stdout);
    GTEST_SKIP() << motivo;
  }
  try {
    ExecutarNoServidor("SELECT 1");
  } catch (const std::exception& e) {
    FAIL() << "KLIVRO_PG definida, mas o servidor não responde: " << e.what();
  }
}

}  // namespace kteste
