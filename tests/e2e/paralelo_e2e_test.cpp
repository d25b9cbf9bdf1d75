// The installed tool printing with several worker processes: the same book and messages as one
// process, the book control recorded once by the parent, and a worker's failure leaving nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base_e2e.h"
#include "fiscal/banco.h"

namespace fs = std::filesystem;

namespace {

class Paralelo : public kteste::TesteE2E {
 protected:
  Paralelo() : TesteE2E("klivro-e2e-paralelo") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TesteE2E::SetUp());
    Diretorio = Pasta;
    fs::create_directory(Pasta + "/tmp");
    ::setenv("TMPDIR", (Pasta + "/tmp").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    TesteE2E::TearDown();
  }
  // A fresh demo database: a copy of the file, or a new database on the server.
  std::string CopiaDoDemo(const std::string& nome) {
    if (kteste::EmPostgreSQL()) return NovoBancoDemo();
    std::string db = Pasta + "/" + nome;
    fs::copy_file(I().Banco, db);
    return db;
  }
  ResultadoProcesso Imprimir(const std::string& db, const std::string& saida, int workers,
                             std::vector<std::string> extra) {
    // The demo's three establishments (São Paulo's by its code: --todos is RJ's alone).
    std::vector<std::string> a = {"imprimir",
                                  "--db",
                                  db,
                                  "--empresa",
                                  "1",
                                  "--estab",
                                  "1,2,3",
                                  "--estado",
                                  "RJ",
                                  "--inicio",
                                  "01/01/2026",
                                  "--fim",
                                  "31/03/2026",
                                  "--saida",
                                  saida,
                                  "--mensagens",
                                  saida + ".csv",
                                  "--paralelo",
                                  std::to_string(workers)};
    a.insert(a.end(), extra.begin(), extra.end());
    return Rodar(a);
  }
};

std::string LivrosImpressos(const std::string& db) {
  std::string r;
  for (const auto& l : Banco::Abrir(db)->Consultar(
           "select CODIGOESTAB, NUMLIVRO, FOLHAINICIAL, FOLHAFINAL, DATAINICIAL, DATAFINAL, "
           "COMTERMOS from LIVROIMPRESSO order by 1, 2, 3")) {
    for (const auto& c : l) r += CelulaTexto(c) + ' ';
    r += '\n';
  }
  return r;
}

// Book, messages and book control alike, whatever the number of workers (three establishments:
// one worker each, two sharing one, and more workers asked than establishments).
TEST_F(Paralelo, MesmoLivroMensagensEControleQueUmProcesso) {
  const struct {
    std::vector<std::string> Extra;
  } kCasos[] = {
      {{"--formato", "texto"}},
      {{"--formato", "texto", "--termos"}},
      {{"--formato", "texto", "--movimento", "2", "--atualizar-controle", "--sim"}},
      {{"--formato", "texto", "--termos", "--atualizar-controle", "--sim"}},
  };
  for (const auto& c : kCasos) {
    std::string nome;
    for (const auto& e : c.Extra) nome += e + ' ';
    SCOPED_TRACE(nome);
    const std::string base = CopiaDoDemo("base.db");
    // Each run's database is new; the file of the run before is a definitive book.
    auto extra = c.Extra;
    extra.push_back("--substituir-arquivos");
    auto um = Imprimir(base, Pasta + "/um.txt", 1, extra);
    ASSERT_EQ(um.Codigo, kSaidaSucesso) << um.Erros;
    for (int n : {2, 3, 8}) {
      SCOPED_TRACE("--paralelo " + std::to_string(n));
      const std::string db = CopiaDoDemo("n.db");
      auto r = Imprimir(db, Pasta + "/n.txt", n, extra);
      ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
      EXPECT_EQ(LerArquivo(Pasta + "/n.txt"), LerArquivo(Pasta + "/um.txt"));
      EXPECT_EQ(LerArquivo(Pasta + "/n.txt.csv"), LerArquivo(Pasta + "/um.txt.csv"));
      std::string erros = r.Erros;
      if (auto i = erros.find(Pasta + "/n.txt"); i != std::string::npos)
        erros.replace(i, Pasta.size() + 6, Pasta + "/um.txt");
      EXPECT_EQ(erros, um.Erros);
      EXPECT_EQ(LivrosImpressos(db), LivrosImpressos(base));
      EXPECT_TRUE(ListarPasta(Pasta + "/tmp").empty());
      fs::remove(db);
    }
    fs::remove(base);
  }
}

// The PDF joined from the parts is the one process's PDF read back: the same pages and text, the
// same bookmarks (entries, levels and the pages they open) and title, fonts embedded as subsets,
// a file qpdf finds sound.
TEST_F(Paralelo, PdfJuntoTemPaginasMarcadoresETituloDeUmProcesso) {
  const struct {
    std::vector<std::string> Extra;
    int Paginas;
    int Workers;  // 2: one part holds two establishments
  } kCasos[] = {
      {{}, 40, 3},
      {{"--termos"}, 44, 2},
      {{"--rascunho"}, 40, 3},
  };
  auto ferramenta = [&](const std::string& exe, const std::vector<std::string>& a) {
    return RodarProcesso(exe, a, Pasta);
  };
  // The outline as qpdf reads it, object numbers left out (they differ between the files).
  auto contorno = [&](const std::string& pdf) {
    auto r = ferramenta("/usr/bin/qpdf", {"--json", "--json-key=outlines", pdf});
    EXPECT_EQ(r.Codigo, 0) << r.Erros;
    return std::regex_replace(r.Saida, std::regex("\"[0-9]+ 0 R\""), "\"n 0 R\"");
  };
  auto titulo = [&](const std::string& pdf) {
    const std::string info = ferramenta("/usr/bin/pdfinfo", {pdf}).Saida;
    const size_t i = info.find("Title:");
    return i == std::string::npos ? std::string() : info.substr(i, info.find('\n', i) - i);
  };
  const std::string db = CopiaDoDemo("demo.db");
  for (const auto& c : kCasos) {
    std::string nome;
    for (const auto& e : c.Extra) nome += e + ' ';
    SCOPED_TRACE(nome + "--paralelo " + std::to_string(c.Workers));
    auto um = Imprimir(db, Pasta + "/um.pdf", 1, c.Extra);
    auto n = Imprimir(db, Pasta + "/n.pdf", c.Workers, c.Extra);
    ASSERT_EQ(um.Codigo, kSaidaSucesso) << um.Erros;
    ASSERT_EQ(n.Codigo, kSaidaSucesso) << n.Erros;
    EXPECT_NE(n.Saida.find("Livro gravado em " + Pasta + "/n.pdf (" + std::to_string(c.Paginas) +
                           " páginas)"),
              std::string::npos)
        << n.Saida;
    auto texto = [&](const std::string& pdf) {
      return ferramenta("/usr/bin/pdftotext", {pdf, "-"}).Saida;
    };
    EXPECT_EQ(texto(Pasta + "/n.pdf"), texto(Pasta + "/um.pdf"));
    const std::string marcadores = contorno(Pasta + "/um.pdf");
    EXPECT_NE(marcadores.find("Período 01/01/2026 a 31/01/2026"), std::string::npos) << marcadores;
    EXPECT_EQ(contorno(Pasta + "/n.pdf"), marcadores);
    EXPECT_NE(titulo(Pasta + "/um.pdf").find("3 estabelecimentos"), std::string::npos);
    EXPECT_EQ(titulo(Pasta + "/n.pdf"), titulo(Pasta + "/um.pdf"));
    auto check = ferramenta("/usr/bin/qpdf", {"--check", Pasta + "/n.pdf"});
    EXPECT_EQ(check.Codigo, 0) << check.Saida << check.Erros;
    const std::string fontes = ferramenta("/usr/bin/pdffonts", {Pasta + "/n.pdf"}).Saida;
    EXPECT_NE(fontes.find("+DejaVuSans "), std::string::npos) << fontes;
    EXPECT_EQ(fontes.find(" no "), std::string::npos) << fontes;
    EXPECT_TRUE(ListarPasta(Pasta + "/tmp").empty());
  }
}

// One establishment's data cannot be read: the print fails with that error, the other workers
// are stopped, no output or part remains and the book control is untouched.
TEST_F(Paralelo, FalhaDeUmWorkerNaoGravaNada) {
  KLIVRO_SO_SQLITE();  // a server's date column refuses the bad date
  const std::string db = CopiaDoDemo("demo.db");
  Banco::Abrir(db)->Executar(
      "update PERIODOAPURADOFIS set DATAFINAL = '31/02/2026x' where CODIGOESTAB = 2");
  const std::string antes = LivrosImpressos(db);
  for (const char* formato : {"pdf", "texto"}) {
    SCOPED_TRACE(formato);
    auto r = Imprimir(db, Pasta + "/livro.out", 3,
                      {"--formato", formato, "--atualizar-controle", "--sim"});
    EXPECT_EQ(r.Codigo, kSaidaErro);
    EXPECT_NE(r.Erros.find("livro-apuracao: Data inválida no banco de dados: '31/02/2026x'"),
              std::string::npos)
        << r.Erros;
    EXPECT_FALSE(fs::exists(Pasta + "/livro.out"));
    EXPECT_TRUE(ListarPasta(Pasta + "/tmp").empty());
    EXPECT_EQ(LivrosImpressos(db), antes);
  }
}

// The book's rows are checked by each worker for its own establishments, not by the parent
// before they start: a value the book cannot print in one establishment still stops the whole
// print, with the message a print in one process gives, and nothing is written or recorded.
TEST_F(Paralelo, DadoInvalidoNumEstabelecimentoParaTodosComAMesmaMensagem) {
  KLIVRO_SO_SQLITE();  // a server's NUMERIC column refuses the text
  const std::string db = CopiaDoDemo("demo.db");
  Banco::Abrir(db)->Executar(
      "update LCTOFIS set VALORCONTABIL = 'abc' where CODIGOLCTOFIS = "
      "(select min(CODIGOLCTOFIS) from LCTOFIS where CODIGOESTAB = 2)");
  const std::string antes = LivrosImpressos(db);
  std::string primeira;
  for (int n : {1, 3}) {
    SCOPED_TRACE("--paralelo " + std::to_string(n));
    auto r = Imprimir(db, Pasta + "/livro.pdf", n, {"--atualizar-controle", "--sim"});
    EXPECT_EQ(r.Codigo, kSaidaErro);
    const size_t i = r.Erros.find("Dado inválido no banco:");
    ASSERT_NE(i, std::string::npos) << r.Erros;
    const std::string linha = r.Erros.substr(i, r.Erros.find('\n', i) - i);
    EXPECT_NE(linha.find("LCTOFIS.VALORCONTABIL"), std::string::npos) << linha;
    if (primeira.empty()) primeira = linha;
    EXPECT_EQ(linha, primeira);
    EXPECT_FALSE(fs::exists(Pasta + "/livro.pdf"));
    EXPECT_TRUE(ListarPasta(Pasta + "/tmp").empty());
    EXPECT_EQ(LivrosImpressos(db), antes);
  }
}

// A writer renames the company in a loop, committing each time, while the workers start and
// print: every page of the book shows one and the same name, that of one moment (a file's
// workers begin while the writer is held off; a server's read the parent's exported snapshot).
TEST_F(Paralelo, TodosOsWorkersLeemOMesmoMomento) {
  const std::string db = CopiaDoDemo("demo.db");
  std::atomic<bool> parar{false};
  std::atomic<int> gravacoes{0};
  std::thread escritor([&] {
    auto banco = Banco::Abrir(db);
    for (int i = 0; !parar; ++i) {
      try {
        Banco::Transacao t(*banco);
        banco->Executar(
            "update EMPRESA set NOMEEMPRESA = ? where CODIGOEMPRESA = 1",
            {TkVariant(std::in_place_type<std::string>, "Empresa " + std::to_string(i))});
        t.Confirmar();
        ++gravacoes;
      } catch (const std::exception&) {
        // Held off while the workers begin their reads: try again.
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  while (gravacoes < 5) std::this_thread::yield();
  auto r = Imprimir(db, Pasta + "/livro.txt", 3, {"--formato", "texto"});
  const int antes = gravacoes;
  while (gravacoes < antes + 5) std::this_thread::yield();
  parar = true;
  escritor.join();
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  std::set<std::string> nomes;
  const std::string texto = LerArquivo(Pasta + "/livro.txt");
  for (size_t i = 0; (i = texto.find("pNomeEmpresa=", i)) != std::string::npos; ++i)
    nomes.insert(texto.substr(i, texto.find(" |", i) - i));
  std::string lista;
  for (const auto& n : nomes) lista += n + '\n';
  EXPECT_EQ(nomes.size(), 1u) << lista;
}

}  // namespace

namespace {

// On a terminal, one line for every worker together, as one process draws it: the pass the
// slowest worker is in, the establishment-periods of the whole print done in it, the time left
// (two establishments whose terms show the same period, so that the print is split).
TEST_F(Paralelo, UmaLinhaDeProgressoParaTodosOsWorkers) {
  const std::string db = CopiaDoDemo("demo.db");
  std::vector<std::string> a = {"imprimir",   "--db",       db,
                                "--empresa",  "1",          "--estab",
                                "1,3",        "--estado",   "RJ",
                                "--inicio",   "01/01/2026", "--fim",
                                "31/03/2026", "--termos",   "--formato",
                                "texto",      "--saida",    Pasta + "/livro.txt",
                                "--paralelo", "2",          "--atualizar-controle"};
  auto r = RodarNoTerminal(
      I().Executavel, a, Pasta,
      "Deseja realmente atualizar a numeração dos livros e páginas no controle dos livros?", "Sim");
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Saida;
  for (const char* s : {"1 de 2: contando páginas [................] 0/4 períodos  00:00, falta "
                        "--:--",
                        "2 de 2: imprimindo [################] 4/4 períodos  00:0", ", falta 00:"})
    EXPECT_NE(r.Saida.find(s), std::string::npos) << s << "\n" << r.Saida;
  // Never a line per worker, nor a count that goes back within a pass.
  int passagem = 0, feitos = -1;
  size_t linhas = 0;
  for (size_t i = r.Saida.find("\r\033[K"); i != std::string::npos;
       i = r.Saida.find("\r\033[K", i + 1)) {
    int p = 0, f = 0, t = 0;
    if (std::sscanf(r.Saida.c_str() + i + 4, "%d de 2: %*[^[][%*[.#]] %d/%d", &p, &f, &t) != 3)
      continue;
    ++linhas;
    EXPECT_EQ(t, 4) << r.Saida.substr(i, 80);
    if (p == passagem) {
      EXPECT_GE(f, feitos) << r.Saida.substr(i, 80);
    }
    EXPECT_GE(p, passagem) << r.Saida.substr(i, 80);
    passagem = p;
    feitos = f;
  }
  EXPECT_GE(linhas, 4u) << r.Saida;
}

}  // namespace
