// conferir on the installed tool: a file is told to be a recorded book unchanged (which book,
// sheets, periods), a recorded book since altered, or no recorded book, with its exit code; a
// signed book's signature is checked with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base_e2e.h"
#include "fiscal/banco.h"
#include "sql_direto.h"

namespace fs = std::filesystem;

namespace {

bool Contem(const std::string& texto, const std::string& parte) {
  return texto.find(parte) != std::string::npos;
}

// Replaces one byte inside the file's first content stream (the page's drawing), leaving the
// PDF's structure readable.
void TrocarUmByte(const std::string& pdf) {
  std::string b = LerArquivo(pdf);
  const size_t s = b.find("stream\n", b.find("/Length"));
  ASSERT_NE(s, std::string::npos);
  const size_t p = s + 7 + 10;
  b[p] = static_cast<char>(b[p] ^ 0x01);
  std::ofstream(pdf, std::ios::binary | std::ios::trunc) << b;
}

// The value after `chave` in the file's last trailer ("/Size 12" gives "12").
std::string NoTrailer(const std::string& b, const std::string& chave) {
  const size_t t = b.rfind("trailer");
  const size_t p = b.find(chave + " ", t);
  if (t == std::string::npos || p == std::string::npos) return {};
  const size_t ini = p + chave.size() + 1;
  const size_t fim = chave == "/ID" ? b.find(']', ini) + 1 : b.find_first_of("/>", ini);
  return b.substr(ini, fim - ini);
}

// Appends an incremental update as another program would: one new object and a trailer that
// keeps the file's catalog, information and identifier.
void AcrescentarAtualizacao(const std::string& pdf) {
  const std::string b = LerArquivo(pdf);
  const std::string tamanho = NoTrailer(b, "/Size"), raiz = NoTrailer(b, "/Root"),
                    info = NoTrailer(b, "/Info"), id = NoTrailer(b, "/ID");
  const size_t sx = b.rfind("startxref");
  ASSERT_FALSE(tamanho.empty() || raiz.empty() || id.empty() || sx == std::string::npos);
  const std::string anterior = b.substr(sx + 10, b.find('\n', sx + 10) - sx - 10);
  const int n = std::stoi(tamanho);
  std::string u = std::to_string(n) + " 0 obj\n(nota acrescentada)\nendobj\n";
  const size_t xref = b.size() + u.size();
  char entrada[32];
  std::snprintf(entrada, sizeof entrada, "%010zu 00000 n \n", b.size());
  u += "xref\n" + std::to_string(n) + " 1\n" + entrada + "trailer\n<< /Size " +
       std::to_string(n + 1) + " /Root " + raiz + (info.empty() ? "" : " /Info " + info) + " /ID " +
       id + " /Prev " + anterior + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  std::ofstream(pdf, std::ios::binary | std::ios::app) << u;
}

class Conferir : public kteste::TesteE2E {
 protected:
  Conferir() : TesteE2E("klivro-e2e-conferir") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TesteE2E::SetUp());
    Diretorio = Pasta;
  }
  std::vector<std::string> Imprimir(const std::string& banco, std::vector<std::string> extra) {
    std::vector<std::string> a = {"imprimir", "--db",       banco,   "--empresa", "1",
                                  "--inicio", "01/01/2026", "--fim", "31/01/2026"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  ResultadoProcesso ConferirArquivo(const std::string& arquivo, const std::string& banco) const {
    return Rodar({"conferir", arquivo, "--db", banco});
  }
};

// One recorded print, then its file as it stands and as it may come back: each answer with its
// code. A print of the same period not recorded is no recorded book, though its pages are alike.
TEST_F(Conferir, LivroRegistradoAlteradoOuDesconhecido) {
  const std::string banco = NovoBancoDemo();
  ASSERT_FALSE(HasFailure());
  const std::string livro = Pasta + "/livro.pdf";
  auto r =
      Rodar(Imprimir(banco, {"--estab", "1", "--atualizar-controle", "--sim", "--saida", livro}));
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  r = Rodar(Imprimir(banco, {"--estab", "1", "--saida", Pasta + "/rascunho.pdf"}));
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  std::ofstream(Pasta + "/notas.txt") << "não é um livro\n";

  struct Caso {
    const char* Nome;
    std::function<std::string()> Arquivo;  // the file to check, prepared from the book
    int Codigo;
    std::vector<std::string> Textos;  // in the standard output, or the error
  };
  auto copia = [&](const std::string& nome) {
    const std::string c = Pasta + "/" + nome;
    fs::copy_file(livro, c, fs::copy_options::overwrite_existing);
    return c;
  };
  const Caso kCasos[] = {
      {"intocado",
       [&] { return livro; },
       kSaidaSucesso,
       {"Resultado: livro registrado, sem alterações",
        "Empresa 1, estabelecimento 1: livro 1, folhas 43 a 50, período 01/01/2026 a "
        "31/01/2026",
        "como " + fs::canonical(livro).string(), "Assinatura: o arquivo não está assinado"}},
      {"copiado com outro nome",
       [&] { return copia("copia.pdf"); },
       kSaidaSucesso,
       {"Resultado: livro registrado, sem alterações"}},
      {"um byte trocado",
       [&] {
         const std::string c = copia("alterado.pdf");
         TrocarUmByte(c);
         return c;
       },
       kSaidaDivergencia,
       {"Resultado: livro ALTERADO", "livro 1, folhas 43 a 50", "SHA-256 registrado: "}},
      {"bytes acrescentados",
       [&] {
         const std::string c = copia("acrescido.pdf");
         AcrescentarAtualizacao(c);
         return c;
       },
       kSaidaDivergencia,
       {"Resultado: livro ALTERADO"}},
      {"impressão não registrada",
       [&] { return Pasta + "/rascunho.pdf"; },
       kSaidaDivergencia,
       {"Resultado: nenhum livro registrado no controle dos livros deste banco tem este "
        "conteúdo"}},
      {"texto qualquer",
       [&] { return Pasta + "/notas.txt"; },
       kSaidaDivergencia,
       {"Resultado: nenhum livro registrado"}},
      {"arquivo inexistente",
       [&] { return Pasta + "/nada.pdf"; },
       kSaidaErro,
       {"não é possível ler " + Pasta + "/nada.pdf: arquivo não encontrado"}},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Nome);
    const std::string arquivo = c.Arquivo();
    r = ConferirArquivo(arquivo, banco);
    EXPECT_EQ(r.Codigo, c.Codigo) << r.Saida << r.Erros;
    for (const auto& t : c.Textos)
      EXPECT_TRUE(Contem(r.Saida + r.Erros, t)) << t << "\n" << r.Saida << r.Erros;
  }
  r = ConferirArquivo(livro, Pasta + "/outro.db");
  EXPECT_EQ(r.Codigo, kSaidaErro) << r.Saida << r.Erros;
  r = Rodar({"conferir", "--db", banco});
  EXPECT_EQ(r.Codigo, kSaidaUso) << r.Erros;
  EXPECT_TRUE(Contem(r.Erros, "informe o arquivo a conferir")) << r.Erros;
}

// Each file of a print per establishment holds its own establishment's rows only; a parallel
// print's joined file holds every establishment's.
TEST_F(Conferir, CadaArquivoComAsSuasFolhas) {
  const std::string banco = NovoBancoDemo();
  ASSERT_FALSE(HasFailure());
  fs::create_directory(Pasta + "/livros");
  auto r = Rodar(Imprimir(banco, {"--todos", "--estado", "RJ", "--atualizar-controle", "--sim",
                                  "--saida-por-estabelecimento", Pasta + "/livros"}));
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  const auto arquivos = ListarPasta(Pasta + "/livros");
  ASSERT_GE(arquivos.size(), 2u);
  for (const auto& a : arquivos) {
    SCOPED_TRACE(a);
    r = ConferirArquivo(Pasta + "/livros/" + a, banco);
    EXPECT_EQ(r.Codigo, kSaidaSucesso) << r.Saida << r.Erros;
    // "livro-1-ESTAB-...pdf": its own establishment, and only that one.
    const std::string estab = a.substr(8, a.find('-', 8) - 8);
    EXPECT_TRUE(Contem(r.Saida, "estabelecimento " + estab + ":")) << r.Saida;
    size_t linhas = 0;
    for (size_t p = 0; (p = r.Saida.find("Empresa 1, estabelecimento", p)) != std::string::npos;
         ++p)
      ++linhas;
    EXPECT_EQ(linhas, 1u) << r.Saida;
  }

  const std::string outro = NovoBancoDemo("outro.db");
  ASSERT_FALSE(HasFailure());
  const std::string junto = Pasta + "/junto.pdf";
  r = Rodar(Imprimir(outro, {"--todos", "--estado", "RJ", "--atualizar-controle", "--sim",
                             "--paralelo", "2", "--saida", junto}));
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  r = ConferirArquivo(junto, outro);
  EXPECT_EQ(r.Codigo, kSaidaSucesso) << r.Saida << r.Erros;
  EXPECT_TRUE(Contem(r.Saida, "estabelecimento 1:")) << r.Saida;
  EXPECT_TRUE(Contem(r.Saida, "estabelecimento 2:")) << r.Saida;
  // The same file against a database that did not record it.
  r = ConferirArquivo(junto, banco);
  EXPECT_EQ(r.Codigo, kSaidaDivergencia) << r.Saida;
}

// A database of the previous schema gains the table of the files when a print that records
// opens it; a print recorded before has no file to prove.
TEST_F(Conferir, BancoDaVersaoAnteriorPassaARegistrarOsArquivos) {
  const std::string banco = NovoArquivoDemo();
  ASSERT_FALSE(HasFailure());
  auto r = Rodar(Imprimir(
      banco, {"--estab", "1", "--atualizar-controle", "--sim", "--saida", Pasta + "/antes.pdf"}));
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  Sql(banco, "drop table LIVROARQUIVO; drop table AUDITORIA; update VERSAOESQUEMA set VERSAO = 7");
  r = Rodar({"imprimir", "--db", banco, "--empresa", "1", "--estab", "1", "--inicio", "01/02/2026",
             "--fim", "28/02/2026", "--atualizar-controle", "--sim", "--saida",
             Pasta + "/depois.pdf"});
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  EXPECT_EQ(ContarNoArquivo(banco, "select VERSAO from VERSAOESQUEMA"), kVersaoEsquema);
  EXPECT_EQ(ConferirArquivo(Pasta + "/depois.pdf", banco).Codigo, kSaidaSucesso);
  EXPECT_EQ(ConferirArquivo(Pasta + "/antes.pdf", banco).Codigo, kSaidaDivergencia);
}

}  // namespace
