// The database of a test on the backend the run asks for: an SQLite file, or a new database on
// the tests' PostgreSQL server. The fiscal and end-to-end suites run twice, once per backend
// (ctest names the PostgreSQL run "pg.<suite>.<test>").
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kteste {

// True in the run on PostgreSQL (KLIVRO_TESTE_BANCO=postgresql).
bool EmPostgreSQL();
// Connection string of the tests' server without a database (KLIVRO_PG), empty when unset.
std::string ServidorPostgreSQL();

// A database name unused so far: a file path, or a connection string naming a new, empty
// database on the server, dropped (with its connections) at the end.
class BancoTemporario {
 public:
  BancoTemporario();
  ~BancoTemporario();
  BancoTemporario(const BancoTemporario&) = delete;
  BancoTemporario& operator=(const BancoTemporario&) = delete;
  // What --db or Banco::Abrir/Criar take.
  const std::string& Destino() const { return FDestino; }
  // The database's name on the server (empty for a file).
  const std::string& NomeNoServidor() const { return FNome; }

 private:
  std::string FDestino;
  std::string FNome;
};

// Runs statements on a database of the server (its maintenance database by default); raises with
// the server's message.
void ExecutarNoServidor(const std::string& sql, const std::string& banco = "postgres");
// The integer of the first cell of a query on the maintenance database.
int64_t ContarNoServidor(const std::string& sql);

// Skips the whole run on PostgreSQL when no server was given, saying how to get one; with a
// server given, a server that does not answer fails every test instead.
class AmbienteBanco : public ::testing::Environment {
 public:
  void SetUp() override;
};

inline ::testing::Environment* const kAmbienteBanco =
    ::testing::AddGlobalTestEnvironment(new AmbienteBanco);

// Skips a test that belongs to the file backend only, in the run on PostgreSQL.
#define KLIVRO_SO_SQLITE()                                                       \
  do {                                                                           \
    if (::kteste::EmPostgreSQL()) GTEST_SKIP() << "caso só do banco em arquivo"; \
  } while (0)

// Skips a test of the server backend only, in the run on files.
#define KLIVRO_SO_POSTGRESQL()                                                    \
  do {                                                                            \
    if (!::kteste::EmPostgreSQL()) GTEST_SKIP() << "caso só do banco PostgreSQL"; \
  } while (0)

}  // namespace kteste
