/*
 * Runs the command-line tool as a child process for the end-to-end tests and hands back its exit
 * code and captured output. The first request for the installation installs the build into a
 * temporary prefix and fills a demo database; later requests share that result. A fixture's SetUp
 * stops on any error recorded there, then creates the test's own folder, where file databases are
 * placed. Both ways of running the tool, plain and on a terminal, finish by checking the PDFs
 * named in its arguments.
 */
#include "base_e2e.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

extern char** environ;

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string, so callers cannot tell it from an empty
// file.
std::string LerArquivo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Sorted because directory iteration has no defined order; a folder that cannot be opened gives an
// empty list.
std::vector<std::string> ListarPasta(const std::string& pasta) {
  std::vector<std::string> nomes;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(pasta, ec)) nomes.push_back(e.path().filename());
  std::sort(nomes.begin(), nomes.end());
  return nomes;
}

namespace {

// Every PDF a successful run of the tool leaves behind is read back (qpdf, poppler), so that a
// fault of the PDF writer fails the test that made the file, whatever that test itself checks.
void ConferirPdfsEscritos(const std::string& programa, const std::vector<std::string>& args,
                          const std::string& pasta, int codigo) {
  if (codigo != 0 || fs::path(programa).filename() != "livro-apuracao") return;
  // Joining with an absolute path discards `pasta`, so relative and absolute outputs both resolve
  // as they did for the child.
  auto noLugar = [&](const std::string& c) { return fs::path(pasta) / c; };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string nome = args[i], valor;
    // Accepts both spellings: "--saida=a.pdf" splits at index 7 into "--saida" and "a.pdf", while
    // "--saida a.pdf" takes its value from the next argument.
    if (const size_t ig = nome.find('='); nome.rfind("--", 0) == 0 && ig != std::string::npos) {
      valor = nome.substr(ig + 1);
      nome.resize(ig);
    } else if (i + 1 < args.size()) {
      valor = args[i + 1];
    }
    std::error_code ec;
    if (nome == "--saida" && fs::path(valor).extension() == ".pdf" &&
        fs::is_regular_file(noLugar(valor), ec)) {
      EXPECT_TRUE(kteste::PdfConferido(noLugar(valor)));
    } else if (nome == "--saida-por-estabelecimento" && fs::is_directory(noLugar(valor), ec)) {
      EXPECT_TRUE(kteste::PdfsConferidos(noLugar(valor)));
    }
  }
}

}  // namespace

// Output goes to files rather than pipes, so the child cannot block on a full pipe while the
// parent sits in waitpid.
ResultadoProcesso RodarProcesso(const std::string& programa, const std::vector<std::string>& args,
                                const std::string& pasta) {
  ResultadoProcesso r;
  // Under /tmp whatever TMPDIR says: suites point TMPDIR at a folder they expect the tool to
  // leave empty.
  char modelo[] = "/tmp/klivro-e2e-saida-XXXXXX";
  if (::mkdtemp(modelo) == nullptr) return r;
  std::string dir = modelo;
  std::string out = dir + "/stdout", err = dir + "/stderr";

  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  // With /dev/null as input, a program that reads an answer gets end of file instead of waiting.
  posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&acoes, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&acoes, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The child starts in `pasta`: the tool must not depend on the caller's directory.
  std::string sh = "cd \"$1\" && shift && exec \"$@\"";
  // The second "sh" becomes $0 and `pasta` $1; after the shift, "$@" is the program with its
  // arguments, spaces intact. Because of exec, the status collected is the program's own.
  std::vector<std::string> todos = {"/bin/sh", "-c", sh, "sh", pasta, programa};
  todos.insert(todos.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : todos) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", &acoes, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by signal follows the shell's convention: signal 9 gives 137.
    r.Codigo = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&acoes);
  // Both files must be read before their folder is removed below.
  r.Saida = LerArquivo(out);
  r.Erros = LerArquivo(err);
  std::error_code ec;
  fs::remove_all(dir, ec);
  ConferirPdfsEscritos(programa, args, pasta, r.Codigo);
  return r;
}

// Gives the program a pseudo-terminal, for behaviour that depends on one. Standard output and
// error share it, so both arrive mixed in Saida.
ResultadoProcesso RodarNoTerminal(const std::string& programa, const std::vector<std::string>& args,
                                  const std::string& pasta, const std::string& pergunta,
                                  const std::string& resposta) {
  ResultadoProcesso r;
  std::vector<std::string> todos = {programa};
  todos.insert(todos.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : todos) argv.push_back(a.data());
  argv.push_back(nullptr);
  int mestre = -1;
  pid_t pid = ::forkpty(&mestre, nullptr, nullptr, nullptr);
  if (pid < 0) return r;
  if (pid == 0) {
    // _exit skips the exit handlers and stream buffers copied from the test process by the fork.
    if (::chdir(pasta.c_str()) != 0) ::_exit(127);
    ::execv(programa.c_str(), argv.data());
    ::_exit(127);
  }
  bool respondeu = false;
  char buf[4096];
  for (;;) {
    pollfd p{mestre, POLLIN, 0};
    // A generous bound so that a program that never asks cannot hang the suite.
    if (::poll(&p, 1, 60000) <= 0) break;
    ssize_t n = ::read(mestre, buf, sizeof buf);
    // On Linux, reading the master fails with EIO once the child's side is closed, so a negative
    // result is also a normal end.
    if (n <= 0) break;
    r.Saida.append(buf, static_cast<size_t>(n));
    // Searches everything received so far, since the question may arrive split over two reads; the
    // answer is sent only once.
    if (!respondeu && r.Saida.find(pergunta) != std::string::npos) {
      std::string linha = resposta + "\n";
      if (::write(mestre, linha.data(), linha.size()) < 0) break;
      respondeu = true;
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(mestre);
  r.Codigo = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ConferirPdfsEscritos(programa, args, pasta, r.Codigo);
  return r;
}

namespace {
// The constructor stores the failures it detects in I.Erro and stops there, leaving each test's
// SetUp to report them.
struct InstalacaoTemporaria {
  Instalacao I;
  std::unique_ptr<kteste::BancoTemporario> NoServidor;  // the demo database on PostgreSQL runs
  InstalacaoTemporaria() {
    try {
      I.Prefixo = CriarPastaTemporaria("klivro-e2e");
    } catch (const std::exception& e) {
      I.Erro = e.what();
      return;
    }
    I.Executavel = I.Prefixo + "/bin/livro-apuracao";
    I.Plugin = I.Prefixo + "/lib/livro-apuracao/libkTribORLivroApuracaoICMSRJ.so";
    I.Banco = I.Prefixo + "/demo.db";
    if (kteste::EmPostgreSQL()) {
      if (kteste::ServidorPostgreSQL().empty()) {
        I.Erro = "KLIVRO_PG não está definida";
        return;
      }
      NoServidor = std::make_unique<kteste::BancoTemporario>();
      I.Banco = NoServidor->Destino();
    }
    I.Trabalho = I.Prefixo + "/trabalho";
    // Must exist before the demo run, which changes into it.
    fs::create_directories(I.Trabalho);
    auto inst =
        RodarProcesso("cmake", {"--install", KLIVRO_BINARY_DIR, "--prefix", I.Prefixo}, "/");
    if (inst.Codigo != 0) {
      I.Erro =
          "cmake --install falhou (o executável livro-apuracao foi compilado?): " + inst.Saida +
          inst.Erros;
      return;
    }
    auto demo = RodarProcesso(I.Executavel, {"demo", "--db", I.Banco}, I.Trabalho);
    if (demo.Codigo != 0) I.Erro = "livro-apuracao demo falhou: " + demo.Erros;
  }
  ~InstalacaoTemporaria() {
    std::error_code ec;
    // The prefix is still empty when creating the folder failed.
    if (!I.Prefixo.empty()) fs::remove_all(I.Prefixo, ec);
  }
};
}  // namespace

const Instalacao& InstalacaoDeTeste() {
  // Built on the first call and destroyed at process exit, so the install is paid for once per
  // test process.
  static InstalacaoTemporaria inst;
  return inst.I;
}

namespace kteste {

void TesteE2E::SetUp() {
  ASSERT_TRUE(I().Erro.empty()) << I().Erro;
  FPasta = std::make_unique<PastaTemporaria>(FPrefixo);
  Pasta = FPasta->Caminho();
  Diretorio = I().Trabalho;
}

void TesteE2E::TearDown() {
  FPasta.reset();
}

// On PostgreSQL `nome` is ignored, and Bancos keeps the temporary database's owner after this
// returns.
std::string TesteE2E::NovoBancoVazio(const std::string& nome) {
  if (EmPostgreSQL()) return Bancos.emplace_back(std::make_unique<BancoTemporario>())->Destino();
  return Pasta + "/" + nome;
}

std::string TesteE2E::NovoBancoDemo(const std::string& nome) {
  const std::string db = NovoBancoVazio(nome);
  auto r = Rodar({"demo", "--db", db});
  // A non-fatal check, as a function returning a value cannot use ASSERT; callers that need the
  // database should test HasFailure().
  EXPECT_EQ(r.Codigo, kSaidaSucesso) << "livro-apuracao demo --db " << db << ": " << r.Erros;
  return db;
}

// Stays on a file even in PostgreSQL runs, unlike NovoBancoDemo.
std::string TesteE2E::NovoArquivoDemo(const std::string& nome) {
  const std::string db = Pasta + "/" + nome;
  auto r = Rodar({"demo", "--db", db});
  EXPECT_EQ(r.Codigo, kSaidaSucesso) << "livro-apuracao demo --db " << db << ": " << r.Erros;
  return db;
}

}  // namespace kteste
