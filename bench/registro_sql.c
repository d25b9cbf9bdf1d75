/* Records every query a program runs through the SQLite library, for the data benchmark: loaded
 * with LD_PRELOAD (bench/executar.py compiles it with cc; it is not part of the build), it writes
 * one line per execution to the file named by KLIVRO_REGISTRO_SQL: the statement as prepared, a
 * tab, and the statement with its bound values written in (sqlite3_expanded_sql). Only the
 * first step of each execution is recorded; statements that are not queries are left out. */
#define _GNU_SOURCE
#include <ctype.h>
#include <dlfcn.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

typedef int (*passo_t)(sqlite3_stmt*);

static FILE* registro;

static void escrever(const char* s) {
  for (; *s; ++s) fputc(*s == '\t' || *s == '\n' || *s == '\r' ? ' ' : *s, registro);
}

int sqlite3_step(sqlite3_stmt* st) {
  static passo_t real;
  if (!real) real = (passo_t)dlsym(RTLD_NEXT, "sqlite3_step");
  if (!sqlite3_stmt_busy(st)) {
    const char* sql = sqlite3_sql(st);
    while (sql && isspace((unsigned char)*sql)) ++sql;
    if (sql && strncasecmp(sql, "select", 6) == 0 && !strstr(sql, "sqlite_")) {
      if (!registro) {
        const char* nome = getenv("KLIVRO_REGISTRO_SQL");
        registro = fopen(nome ? nome : "/dev/null", "w");
      }
      char* exp = sqlite3_expanded_sql(st);
      if (registro && exp) {
        escrever(sql);
        fputc('\t', registro);
        escrever(exp);
        fputc('\n', registro);
      }
      sqlite3_free(exp);
    }
  }
  return real(st);
}

__attribute__((destructor)) static void fechar(void) {
  if (registro) fclose(registro);
}
