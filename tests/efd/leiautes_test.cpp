// Files of every layout version from 2012 (006) to 2026 (020), written by the fixture generator
// with the records that later layouts only extended at their end in their earliest form: each
// imports with one warning per such record and reconciles to the cent.
#include <gtest/gtest.h>

#include <fstream>

#include "efd/conciliacao.h"
#include "efd/importacao.h"
#include "efd_apoio.h"
#include "host/format.h"

using namespace efd_test;

namespace {

// First line (1-based) of a record in a file.
int PrimeiraLinha(const std::vector<std::string>& linhas, const std::string& registro) {
  for (size_t i = 0; i < linhas.size(); ++i)
    if (Registro(linhas[i]) == registro) return static_cast<int>(i) + 1;
  return 0;
}

}  // namespace

TEST(LeiautesEFD, CadaVersaoDe2012A2026ImportaComAvisoEConcilia) {
  for (int versao = 6; versao <= 20; ++versao) {
    char v[4];
    std::snprintf(v, sizeof v, "%03d", versao);
    const std::string nome = "leiautes/rj-" + std::to_string(2006 + versao) + "-01-v" + v + ".txt";
    SCOPED_TRACE(nome);
    const auto linhas = Linhas(Fixture(nome));
    // Which records are read as an earlier layout's, and what the version itself has.
    struct Tolerado {
      const char* Registro;
      int DesdeVersao;
      int Linhas;
      int Campos;
      std::string Previsto;
    };
    const Tolerado kTolerados[] = {
        {"C170", 13, 1, 37, "38"},
        {"C500", 14, 1, 27, versao >= 17 ? "de 33 a 40" : "33"},
        {"D100", 11, 1, 23, "25"},
        {"E116", 5, 2, 9, "10"},
    };
    std::vector<std::string> esperados;
    for (const auto& t : kTolerados) {
      if (versao < t.DesdeVersao) continue;
      esperados.push_back(std::string(t.Registro) + ": " + std::to_string(t.Linhas) +
                          (t.Linhas == 1 ? " linha" : " linhas") + " com " +
                          std::to_string(t.Campos) + " campos, o leiaute " + v + " prevê " +
                          t.Previsto + "; campos ausentes lidos como vazios (primeira na linha " +
                          std::to_string(PrimeiraLinha(linhas, t.Registro)) + ")");
    }
    Temporario db(".db");
    auto banco = NovoBanco(db);
    auto r = ImportarEFD(*banco, Fixture(nome));
    std::vector<std::string> avisos;
    for (const auto& a : r.Avisos)
      if (a.find("campos ausentes") != std::string::npos) avisos.push_back(a);
    EXPECT_EQ(avisos, esperados);
    EXPECT_EQ(r.Lancamentos, 11);
    auto periodos = ConciliarApuracoes(*banco, 0, {}, TDateTime(), TDateTime());
    ASSERT_EQ(periodos.size(), 1u);
    EXPECT_TRUE(periodos[0].TemDeclarado);
    EXPECT_FALSE(periodos[0].Diverge());
    EXPECT_EQ(Contar(*banco, "APURACAODIFALUF"), versao >= 10 ? 1 : 0);
    // The states' obligations: E250 under RJ's E210, E316 (DIFAL, FCP) under SP's E310.
    std::string obrigacoes;
    for (const auto& l : banco->Consultar(
             "SELECT SIGLAESTADO, TIPO, SEQUENCIA, CODIGOOBRIGACAO, CODIGORECEITA, DATAVENCIMENTO, "
             "VALOR, DATAINICIAL FROM OBRIGACAOUF ORDER BY TIPO, SIGLAESTADO, SEQUENCIA"))
      for (const auto& c : l) obrigacoes += VarToStr(c) + "|";
    const std::string ano = std::to_string(2006 + versao);
    std::string esperadas = "RJ|1|1|000|100099|" + ano + "-02-09|100|" + ano + "-01-01|";
    if (versao >= 10)
      esperadas += "SP|2|1|000|100102|" + ano + "-02-10|30|" + ano + "-01-01|SP|2|2|006|100129|" +
                   ano + "-02-10|6|" + ano + "-01-01|";
    EXPECT_EQ(obrigacoes, esperadas);
    EXPECT_EQ(r.ObrigacoesUF, versao >= 10 ? 3 : 1);
  }
}

// The compiled table of layout versions is the reference table: each version is the one required
// from its first to its last day of validity, and not the day before.
TEST(LeiautesEFD, VersaoExigidaPelaDataFinalConformeATabelaDeReferencia) {
  std::ifstream csv(std::string(KLIVRO_SHARED_DIR) + "/reference/leiautes-efd.csv");
  if (!csv) GTEST_SKIP() << "leiautes-efd.csv ausente";
  std::string linha;
  std::getline(csv, linha);  // header
  int linhas = 0;
  auto data = [](const std::string& iso) {
    return EncodeDate(std::stoi(iso.substr(0, 4)), std::stoi(iso.substr(5, 2)),
                      std::stoi(iso.substr(8, 2)));
  };
  while (std::getline(csv, linha)) {
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    if (linha.empty()) continue;
    SCOPED_TRACE(linha);
    ++linhas;
    const int versao = std::stoi(linha.substr(0, 3));
    const std::string de = linha.substr(4, 10), ate = linha.size() > 15 ? linha.substr(15) : "";
    int v = 0;
    EXPECT_TRUE(TryLeiauteDoPeriodo(data(de), v));
    EXPECT_EQ(v, versao);
    v = 0;
    EXPECT_TRUE(TryLeiauteDoPeriodo(ate.empty() ? EncodeDate(2099, 12, 31) : data(ate), v));
    EXPECT_EQ(v, versao);
    v = 0;
    if (TryLeiauteDoPeriodo(data(de) + (-1), v)) {
      EXPECT_NE(v, versao);
    }
  }
  EXPECT_GE(linhas, 20);
  int v = 0;
  EXPECT_FALSE(TryLeiauteDoPeriodo(EncodeDate(2007, 12, 31), v));
}
