// A book over its whole life on the installed tool: monthly definitive prints without terms, the
// book's terms issued when it closes, books closed on purpose or per fiscal year, and reprints
// that repeat every recorded sheet number.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "base_e2e.h"
#include "fiscal/banco.h"
#include "host/format.h"

namespace {
constexpr int kSucesso = kSaidaSucesso, kErro = kSaidaErro;

// The pages of a text dump with their sheet numbers, the page's position in its file left out:
// a reprint of several prints is one file.
std::string SemPosicaoDaPagina(const std::string& texto) {
  static const std::regex kPosicao("== Página [0-9]+ ");
  return std::regex_replace(texto, kPosicao, "== Página ");
}

std::vector<std::string> Folhas(const std::string& texto) {
  static const std::regex kFolha("pNumFolha=Folha: ([0-9]+)");
  std::vector<std::string> out;
  for (std::sregex_iterator i(texto.begin(), texto.end(), kFolha), fim; i != fim; ++i)
    out.push_back((*i)[1]);
  return out;
}

class VidaDoLivro : public kteste::TesteE2E {
 protected:
  VidaDoLivro() : TesteE2E("klivro-e2e-vida") {}
  void SetUp() override {
    TesteE2E::SetUp();
    Db = NovoBancoDemo();
  }
  // A definitive print of the matrix, as text, into `arquivo` of the test's folder.
  ResultadoProcesso Definitiva(const std::string& inicio, const std::string& fim,
                               const std::string& arquivo, std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"imprimir",
                                  "--db",
                                  Db,
                                  "--empresa",
                                  "1",
                                  "--estab",
                                  "1",
                                  "--inicio",
                                  inicio,
                                  "--fim",
                                  fim,
                                  "--atualizar-controle",
                                  "--sim",
                                  "--formato",
                                  "texto",
                                  "--saida",
                                  Pasta + "/" + arquivo};
    a.insert(a.end(), extra.begin(), extra.end());
    return Rodar(a);
  }
  std::string Ler(const std::string& arquivo) const { return LerArquivo(Pasta + "/" + arquivo); }
  std::string Db;
};

}  // namespace

TEST_F(VidaDoLivro, ReimpressaoDoLivroInteiroRepeteCadaFolhaRegistrada) {
  // The office's months, each definitive and to its own file, continuing the book of 2025
  // (sheets 2 to 42, whose data this database does not hold).
  const char* const kMeses[][3] = {{"01/01/2026", "31/01/2026", "jan.txt"},
                                   {"01/02/2026", "28/02/2026", "fev.txt"},
                                   {"01/03/2026", "31/03/2026", "mar.txt"}};
  std::string originais;
  for (const auto& m : kMeses) {
    auto r = Definitiva(m[0], m[1], m[2]);
    ASSERT_EQ(r.Codigo, kSucesso) << r.Erros;
    originais += Ler(m[2]);
  }
  const auto folhas = Folhas(originais);
  ASSERT_FALSE(folhas.empty());
  EXPECT_EQ(folhas.front(), "0043");

  auto r = Rodar({"reimprimir", "--db", Db, "--empresa", "1", "--estab", "1", "--livro", "1",
                  "--formato", "texto", "--saida", Pasta + "/livro1.txt"});
  ASSERT_EQ(r.Codigo, kSucesso) << r.Erros;
  // Sheet for sheet the original prints; the sheets of 2025 are reported, not reused.
  EXPECT_EQ(SemPosicaoDaPagina(Ler("livro1.txt")), SemPosicaoDaPagina(originais));
  EXPECT_NE(r.Erros.find("não há dados de 07/2025 a 12/2025: folhas 2 a 42 não reimpressas"),
            std::string::npos)
      << r.Erros;
  EXPECT_EQ(r.Erros.find("Os dados mudaram"), std::string::npos) << r.Erros;
}

TEST_F(VidaDoLivro, NumeracaoDizOndeAProximaImpressaoComeca) {
  auto n = Rodar({"numeracao", "--db", Db, "--empresa", "1", "--estab", "2"});
  ASSERT_EQ(n.Codigo, kSucesso) << n.Erros;
  // Niterói has no set-up: its first definitive print starts on sheet 2, not 1.
  EXPECT_NE(n.Saida.find("a folha 1 de cada livro é a do seu termo de abertura"), std::string::npos)
      << n.Saida;
  EXPECT_NE(n.Saida.find("a próxima impressão definitiva começa no livro 1, folha 2"),
            std::string::npos)
      << n.Saida;
  auto d = Rodar({"imprimir", "--db", Db, "--empresa", "1", "--estab", "2", "--inicio",
                  "01/01/2026", "--fim", "31/01/2026", "--atualizar-controle", "--sim", "--formato",
                  "texto", "--saida", Pasta + "/n.txt"});
  ASSERT_EQ(d.Codigo, kSucesso) << d.Erros;
  EXPECT_EQ(Folhas(Ler("n.txt")).front(), "0002");
}
