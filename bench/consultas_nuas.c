/* The book's own queries read bare through the SQLite library, for the floor of a print: reads
 * the log bench/registro_sql.c wrote (the statement as prepared, a tab, the statement with its
 * values written in), prepares each distinct statement once, binds the values the second text
 * holds where the first has its marks, steps every row and reads every cell. No formatting, no
 * output: what the book's queries cost the database alone. bench/executar.py compiles it with cc
 * (it is not part of the build).
 *
 * Uso: consultas_nuas BANCO REGISTRO.tsv
 * Prints: queries, rows, seconds (the process's own clock, after the log is read). */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_DISTINTAS 512

static sqlite3_stmt* preparados[MAX_DISTINTAS];
static char* textos[MAX_DISTINTAS];
static int distintas;

static sqlite3_stmt* preparar(sqlite3* db, const char* sql) {
  for (int i = 0; i < distintas; ++i)
    if (strcmp(textos[i], sql) == 0) return preparados[i];
  if (distintas == MAX_DISTINTAS) return NULL;
  sqlite3_stmt* st = NULL;
  if (sqlite3_prepare_v2(db, sql, -1, &st, NULL) != SQLITE_OK) return NULL;
  textos[distintas] = strdup(sql);
  preparados[distintas++] = st;
  return st;
}

/* Binds the literal at `v` (a number, 'text' with '' doubled, NULL or X'hex') as value `n`;
 * returns where it ends. */
static const char* ligar(sqlite3_stmt* st, int n, const char* v) {
  if (*v == '\'') {
    char* t = malloc(strlen(v) + 1);
    size_t k = 0;
    for (++v; *v; ++v) {
      if (*v == '\'' && v[1] == '\'') {
        t[k++] = '\'';
        ++v;
      } else if (*v == '\'') {
        ++v;
        break;
      } else {
        t[k++] = *v;
      }
    }
    sqlite3_bind_text(st, n, t, (int)k, SQLITE_TRANSIENT);
    free(t);
    return v;
  }
  if (strncmp(v, "NULL", 4) == 0) {
    sqlite3_bind_null(st, n);
    return v + 4;
  }
  char* fim = NULL;
  long long i = strtoll(v, &fim, 10);
  if (*fim == '.' || *fim == 'e' || *fim == 'E') {
    double d = strtod(v, &fim);
    sqlite3_bind_double(st, n, d);
  } else {
    sqlite3_bind_int64(st, n, i);
  }
  return fim;
}

/* Walks the prepared text and the expanded one together; at each mark outside a literal, the
 * expanded text holds the value. */
static int ligar_valores(sqlite3_stmt* st, const char* modelo, const char* exp) {
  int n = 0;
  while (*modelo && *exp) {
    if (*modelo == '\'') {
      do {
        ++modelo;
        ++exp;
      } while (*modelo && *modelo != '\'');
      if (*modelo) ++modelo, ++exp;
    } else if (*modelo == '?') {
      exp = ligar(st, ++n, exp);
      ++modelo;
    } else {
      ++modelo;
      ++exp;
    }
  }
  return n == sqlite3_bind_parameter_count(st) ? 0 : -1;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "uso: consultas_nuas BANCO REGISTRO.tsv\n");
    return 2;
  }
  sqlite3* db = NULL;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK) {
    fprintf(stderr, "consultas_nuas: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  FILE* f = fopen(argv[2], "r");
  if (!f) {
    perror(argv[2]);
    return 1;
  }
  size_t cap = 0, n = 0;
  char** linhas = NULL;
  char* l = NULL;
  size_t tam = 0;
  while (getline(&l, &tam, f) > 0) {
    if (!strchr(l, '\t')) continue;
    if (n == cap) linhas = realloc(linhas, (cap = cap ? 2 * cap : 1024) * sizeof *linhas);
    linhas[n++] = strdup(l);
  }
  fclose(f);
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  long long celulas = 0, filas = 0;
  sqlite3_exec(db, "BEGIN", NULL, NULL, NULL);  // one snapshot, as the print reads
  for (size_t i = 0; i < n; ++i) {
    char* tab = strchr(linhas[i], '\t');
    *tab = '\0';
    char* exp = tab + 1;
    exp[strcspn(exp, "\n")] = '\0';
    sqlite3_stmt* st = preparar(db, linhas[i]);
    if (!st || ligar_valores(st, linhas[i], exp) != 0) {
      fprintf(stderr, "consultas_nuas: consulta não repetida: %s\n", exp);
      return 1;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++filas;
      for (int c = 0, k = sqlite3_column_count(st); c < k; ++c) {
        switch (sqlite3_column_type(st, c)) {
          case SQLITE_INTEGER:
            celulas += sqlite3_column_int64(st, c) != 0;
            break;
          case SQLITE_FLOAT:
            celulas += sqlite3_column_double(st, c) != 0;
            break;
          case SQLITE_TEXT:
            celulas += sqlite3_column_bytes(st, c) > 0;
            break;
          default:
            break;
        }
      }
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  }
  sqlite3_exec(db, "COMMIT", NULL, NULL, NULL);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  printf("consultas=%zu linhas=%lld segundos=%.3f celulas=%lld\n", n, filas,
         (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9, celulas);
  return 0;
}
