// Shared pieces of the EFD suite: temporary files, the fixtures as lines, a rebuild of the
// block and file counts after an edit, and row counts of the tables an import writes.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "efd/importacao.h"
#include "fiscal/banco.h"
#include "tests/support/temporarios.h"

namespace efd_test {

inline std::string Fixture(const std::string& nome) {
  return std::string(KLIVRO_SOURCE_DIR) + "/tests/efd/fixtures/" + nome;
}
inline std::string ArquivoReal(const std::string& nome) {
  return std::string(KLIVRO_SHARED_DIR) + "/efd/" + nome;
}

using Temporario = ArquivoTemporario;

inline std::string LerBytes(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void GravarBytes(const std::string& caminho, const std::string& bytes) {
  std::ofstream f(caminho, std::ios::binary);
  f << bytes;
}

// The records of a fixture (as stored, CR LF removed), up to and including 9999.
inline std::vector<std::string> Linhas(const std::string& caminho) {
  std::string b = LerBytes(caminho);
  std::vector<std::string> r;
  size_t i = 0;
  while (i < b.size()) {
    size_t f = b.find('\n', i);
    if (f == std::string::npos) f = b.size();
    std::string l = b.substr(i, f - i);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    r.push_back(l);
    if (l.rfind("|9999|", 0) == 0) break;
    i = f + 1;
  }
  return r;
}

inline std::string Registro(const std::string& linha) {
  return linha.substr(1, 4);
}

// The lines with the block closers and block 9 written anew from the records left.
inline std::vector<std::string> Recontar(const std::vector<std::string>& linhas) {
  std::vector<std::string> corpo;
  for (const auto& l : linhas) {
    std::string r = Registro(l);
    if (r[0] == '9' || r.compare(1, 3, "990") == 0) continue;
    corpo.push_back(l);
  }
  std::vector<std::string> r;
  std::map<std::string, int> contagem;
  std::vector<std::string> ordem;
  auto contar = [&](const std::string& l) {
    std::string reg = Registro(l);
    if (contagem[reg]++ == 0) ordem.push_back(reg);
  };
  size_t i = 0;
  while (i < corpo.size()) {
    char bloco = corpo[i][1];
    int n = 0;
    while (i < corpo.size() && corpo[i][1] == bloco) {
      r.push_back(corpo[i]);
      contar(corpo[i]);
      ++i;
      ++n;
    }
    r.push_back("|" + std::string(1, bloco) + "990|" + std::to_string(n + 1) + "|");
    contar(r.back());
  }
  for (const char* s : {"9001", "9900", "9990", "9999"}) ordem.push_back(s);
  size_t inicio9 = r.size();
  r.push_back("|9001|0|");
  for (const auto& reg : ordem) {
    int n = contagem.count(reg) ? contagem[reg] : 1;
    if (reg == "9900") n = static_cast<int>(ordem.size());
    r.push_back("|9900|" + reg + "|" + std::to_string(n) + "|");
  }
  r.push_back("|9990|" + std::to_string(r.size() - inicio9 + 2) + "|");
  r.push_back("|9999|" + std::to_string(r.size() + 1) + "|");
  return r;
}

inline std::string Juntar(const std::vector<std::string>& linhas, const std::string& fim = "\r\n") {
  std::string s;
  for (const auto& l : linhas) s += l + fim;
  return s;
}

inline std::unique_ptr<Banco> NovoBanco(const Temporario& t) {
  return Banco::Criar(t.Caminho());
}

inline int64_t Contar(Banco& b, const std::string& tabela) {
  return CelulaInteiro(b.Consultar("SELECT COUNT(*) FROM " + tabela).at(0).at(0));
}

// Rows of every table an import writes, in one text, to show that nothing changed.
inline std::string Contagens(Banco& b) {
  std::string s;
  for (const char* t :
       {"EMPRESA", "ESTAB", "CONTADOR", "PARTICIPANTE", "LCTOFIS", "PERIODOAPURADOFIS",
        "APURACAODECLARADA", "OUTRAOPERACAOICMSRJ", "ICMSRECOLHER", "APURACAOSTUF",
        "APURACAODIFALUF", "OBRIGACAOUF", "DEBITOESPECIAL"})
    s += std::string(t) + "=" + std::to_string(Contar(b, t)) + " ";
  return s;
}

}  // namespace efd_test
