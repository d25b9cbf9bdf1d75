// A statement run straight on a SQLite database, behind the tool's back.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

inline void Sql(const std::string& banco, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(banco.c_str(), &db), SQLITE_OK);
  char* erro = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &erro), SQLITE_OK)
      << (erro ? erro : "");
  sqlite3_free(erro);
  sqlite3_close(db);
}
