/*
 * Tells a scanner of SQL text where a literal, quoted name or comment ends, so that it can jump
 * over marks inside.
 */
#include "fiscal/texto_sql.h"

#include <algorithm>

size_t FimDeTrechoSemParametros(const std::string& sql, size_t i) {
  const size_t n = sql.size();
  if (i >= n) return i;
  const char c = sql[i];
  if (c == '\'' || c == '"') {
    size_t j = i + 1;
    while (j < n) {
      if (sql[j] == c) {
        // For 'a''b' this moves j from 2 to 4, and the function returns 6.
        if (j + 1 < n && sql[j + 1] == c) {
          j += 2;
          continue;
        }
        break;
      }
      ++j;
    }
    return std::min(j + 1, n);
  }
  if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
    size_t j = sql.find('\n', i);
    return j == std::string::npos ? n : j;
  }
  if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
    size_t j = sql.find("*/", i + 2);
    return j == std::string::npos ? n : j + 2;
  }
  return i;
}
