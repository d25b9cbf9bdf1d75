// The book-control rule under faults: sheets are recorded if and only if the complete, readable
// book stands under the requested name, and a failed print keeps the earlier file of that name.
// Failures and kills are injected into the installed tool (a preloaded library; a small tmpfs for
// a really full disk); permission cases run as the unprivileged user nobody.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base_e2e.h"
#include "sql_direto.h"

namespace fs = std::filesystem;

namespace {
constexpr int kMorto = 128 + 9;  // killed by SIGKILL
const std::string kAnterior = "livro anterior, que deve ficar";

// One injected failure or kill of a print and what it must leave.
struct CasoDeFalha {
  const char* nome;
  const char* falha;
  int codigo;
  const char* erro;  // empty for a kill
  bool registrado;   // after the next print finished what a kill left
};

// The environment of one run; restored when it ends.
class Ambiente {
 public:
  void Definir(const char* nome, const std::string& valor) {
    const char* antes = std::getenv(nome);
    FAntes.push_back({nome, antes ? std::optional<std::string>(antes) : std::nullopt});
    ::setenv(nome, valor.c_str(), 1);
  }
  ~Ambiente() {
    for (auto it = FAntes.rbegin(); it != FAntes.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> FAntes;
};

class SaidaSobFalhas : public kteste::TesteE2E {
 protected:
  SaidaSobFalhas() : TesteE2E("klivro-falhas") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TesteE2E::SetUp());
    Diretorio = Pasta;
    Banco = NovoArquivoDemo();
    ASSERT_FALSE(HasFailure());
    Livro = Pasta + "/livro.pdf";
    std::ofstream(Livro) << kAnterior;
    Registradas = ContarNoArquivo(Banco, "select count(*) from LIVROIMPRESSO");
  }
  void TearDown() override {
    if (!Pasta.empty()) ::umount2((Pasta + "/disco").c_str(), MNT_DETACH);
    TesteE2E::TearDown();
  }

  ResultadoProcesso Rodar(const std::vector<std::string>& args, const std::string& falha = {},
                          const std::string& usuario = {}) const {
    Ambiente amb;
    if (!falha.empty()) {
      amb.Definir("KLIVRO_FALHA", falha);
      amb.Definir("LD_PRELOAD", KLIVRO_FALHAS_LIB);
      // The sanitizer build wants its runtime first; the preloaded library comes before it.
      const char* asan = std::getenv("ASAN_OPTIONS");
      amb.Definir("ASAN_OPTIONS",
                  std::string(asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0");
    }
    if (usuario.empty()) return TesteE2E::Rodar(args);
    std::vector<std::string> a = {"-u", usuario, "--", I().Executavel};
    a.insert(a.end(), args.begin(), args.end());
    return RodarProcesso("/usr/sbin/runuser", a, Pasta);
  }
  // The book of establishment 1, recorded in the book control, into `saida`.
  ResultadoProcesso Imprimir(const std::string& saida, const std::string& falha = {},
                             std::vector<std::string> extra = {}) const {
    std::vector<std::string> a = {"imprimir",   "--db",
                                  Banco,        "--empresa",
                                  "1",          "--estab",
                                  "1",          "--inicio",
                                  "01/01/2026", "--fim",
                                  "31/03/2026", "--saida",
                                  saida,        "--atualizar-controle",
                                  "--sim"};
    a.insert(a.end(), extra.begin(), extra.end());
    return Rodar(a, falha);
  }
  // Any later print on the database finishes what a killed one left.
  ResultadoProcesso ProximaImpressao() const {
    auto r = Rodar({"imprimir", "--db", Banco, "--empresa", "1", "--estab", "1", "--inicio",
                    "01/01/2026", "--fim", "31/03/2026", "--formato", "texto"});
    EXPECT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
    return r;
  }
  int64_t NovasFolhas() const {
    return ContarNoArquivo(Banco, "select count(*) from LIVROIMPRESSO") - Registradas;
  }
  // Pages a PDF reader finds in the file; -1 when it cannot read it.
  int PaginasLidas(const std::string& pdf) const {
    auto r = RodarProcesso("pdfinfo", {pdf}, Pasta);
    auto p = r.Saida.find("Pages:");
    if (r.Codigo != 0 || p == std::string::npos) return -1;
    return std::atoi(r.Saida.c_str() + p + 6);
  }
  // Nothing of the tool's own is left in the folder: no temporary, earlier copy or journal.
  void SemSobras() const {
    for (const auto& n : ListarPasta(Pasta))
      EXPECT_TRUE(n[0] != '.' && n != "demo.db-conclusao") << "sobrou " << n;
  }
  // The rule itself: recorded iff the complete book stands; else the earlier file is there.
  void ConfereRegra(bool registrado) const {
    if (registrado) {
      EXPECT_GT(NovasFolhas(), 0);
      EXPECT_GT(PaginasLidas(Livro), 0);
    } else {
      EXPECT_EQ(NovasFolhas(), 0);
      EXPECT_TRUE(LerArquivo(Livro) == kAnterior) << "o arquivo anterior não ficou";
    }
    SemSobras();
  }

  std::string Banco, Livro;
  int64_t Registradas = 0;
};

// Each failure or kill at each step of writing and concluding the book.
TEST_F(SaidaSobFalhas, RegraMantidaEmCadaPassoQueFalhaOuEMorto) {
  const CasoDeFalha kCasos[] = {
      {"disco cheio ao gravar o PDF", "write:.klivro-saida-:ENOSPC", kSaidaErro,
       "livro.pdf': disco cheio", false},
      {"fsync do PDF falha", "fsync:.klivro-saida-:EIO", kSaidaErro, "erro de entrada e saída",
       false},
      {"renomear falha", "rename:livro.pdf:EIO", kSaidaErro,
       "livro.pdf: erro de entrada e saída no disco", false},
      {"renomear sem permissão", "rename:livro.pdf:EPERM", kSaidaErro, "sem permissão de gravação",
       false},
      {"diário não é gravado", "fsync:demo.db-conclusao:ENOSPC", kSaidaErro, "disco cheio", false},
      {"morto antes de renomear", "rename:livro.pdf:matar", kMorto, "", false},
      {"morto depois de renomear, antes do registro", "rename:livro.pdf:matar-depois", kMorto, "",
       false},
      {"morto depois do registro", "unlink:.klivro-anterior-:matar:2", kMorto, "", true},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nome);
    TearDown();
    SetUp();
    auto r = Imprimir(Livro, c.falha);
    EXPECT_EQ(r.Codigo, c.codigo) << r.Erros;
    if (*c.erro) {
      EXPECT_NE(r.Erros.find(c.erro), std::string::npos) << r.Erros;
      EXPECT_EQ(r.Erros.find(".klivro"), std::string::npos) << r.Erros;
      EXPECT_EQ(r.Saida.find("Livro gravado"), std::string::npos) << r.Saida;
    } else {
      ProximaImpressao();
    }
    ConfereRegra(c.registrado);
  }
}

// One PDF per establishment: a failure while writing the second file, or a kill between the
// renames of the set, leaves the earlier set whole and nothing recorded; a kill after the commit
// leaves the new set whole.
TEST_F(SaidaSobFalhas, ArquivosPorEstabelecimentoTodosOuNenhum) {
  const std::vector<std::string> kNomes = {"livro-1-1-20260101-20260331.pdf",
                                           "livro-1-2-20260101-20260331.pdf"};
  const CasoDeFalha kCasos[] = {
      {"disco cheio no segundo arquivo", "write:.klivro-saida-:ENOSPC:arquivo2", kSaidaErro,
       "livro-1-2-20260101-20260331.pdf': disco cheio", false},
      {"morto entre as renomeações", "rename:livro-1-2-:matar", kMorto, "", false},
      {"morto depois das renomeações, antes do registro", "rename:livro-1-2-:matar-depois", kMorto,
       "", false},
      // The first two unlinks make room for the hard links to the earlier files.
      {"morto depois do registro", "unlink:.klivro-anterior-:matar:3", kMorto, "", true},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nome);
    TearDown();
    SetUp();
    const std::string pasta = Pasta + "/livros";
    fs::create_directory(pasta);
    for (const auto& n : kNomes) std::ofstream(pasta + "/" + n) << kAnterior;
    auto r = Rodar({"imprimir", "--db", Banco, "--empresa", "1", "--todos", "--estado", "RJ",
                    "--inicio", "01/01/2026", "--fim", "31/03/2026", "--termos",
                    "--atualizar-controle", "--sim", "--saida-por-estabelecimento", pasta},
                   c.falha);
    EXPECT_EQ(r.Codigo, c.codigo) << r.Erros;
    if (*c.erro) {
      EXPECT_NE(r.Erros.find(c.erro), std::string::npos) << r.Erros;
      EXPECT_EQ(r.Erros.find(".klivro"), std::string::npos) << r.Erros;
    } else {
      // The warning speaks of the whole set.
      const std::string aviso = c.registrado ? "os arquivos novos foram mantidos"
                                             : "os arquivos anteriores foram mantidos";
      const auto proxima = ProximaImpressao();
      EXPECT_NE(proxima.Erros.find(aviso), std::string::npos) << proxima.Erros;
    }
    EXPECT_EQ(ListarPasta(pasta), kNomes);
    if (c.registrado) {
      EXPECT_EQ(NovasFolhas(), 2);
      for (const auto& n : kNomes) EXPECT_GT(PaginasLidas(pasta + "/" + n), 0) << n;
    } else {
      EXPECT_EQ(NovasFolhas(), 0);
      for (const auto& n : kNomes)
        EXPECT_TRUE(LerArquivo(pasta + "/" + n) == kAnterior) << n << ": o anterior não ficou";
    }
    SemSobras();
  }
}

// A commit the database refuses puts the earlier file back.
TEST_F(SaidaSobFalhas, RegistroRecusadoDevolveOArquivoAnterior) {
  Sql(Banco,
      "create trigger recusa before insert on LIVROIMPRESSO begin select raise(abort, "
      "'gravação recusada'); end");
  auto r = Imprimir(Livro);
  EXPECT_EQ(r.Codigo, kSaidaErro) << r.Erros;
  EXPECT_NE(r.Erros.find("gravação recusada"), std::string::npos) << r.Erros;
  ConfereRegra(false);
  // Without an earlier file, the new one goes.
  fs::remove(Livro);
  r = Imprimir(Livro);
  EXPECT_EQ(r.Codigo, kSaidaErro);
  EXPECT_FALSE(fs::exists(Livro));
  SemSobras();
}

// A really full filesystem (a small tmpfs), where only the last writes fail.
TEST_F(SaidaSobFalhas, DiscoCheioDeVerdade) {
  std::string disco = Pasta + "/disco";
  fs::create_directories(disco);
  if (::mount("tmpfs", disco.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "não foi possível montar um tmpfs pequeno (" << std::strerror(errno)
                 << "); a falha de escrita injetada cobre o caso";
  std::string livro = disco + "/livro.pdf";
  std::ofstream(livro) << kAnterior;
  auto r = Imprimir(livro, {}, {"--termos"});
  EXPECT_EQ(r.Codigo, kSaidaErro) << r.Erros;
  EXPECT_NE(r.Erros.find("disco cheio"), std::string::npos) << r.Erros;
  EXPECT_EQ(r.Erros.find(".klivro"), std::string::npos) << r.Erros;
  EXPECT_EQ(NovasFolhas(), 0);
  EXPECT_TRUE(LerArquivo(livro) == kAnterior) << "o arquivo anterior não ficou";
  EXPECT_EQ(ListarPasta(disco), std::vector<std::string>{"livro.pdf"});
  ::umount(disco.c_str());
}

// Names: the CSV never replaces the book under another spelling; a dangling link is written
// through; a name of the longest length a folder takes; stale temporaries of killed runs go.
TEST_F(SaidaSobFalhas, NomesDeSaida) {
  // Prints that do not record: a period recorded once is refused a second record.
  auto Imprimir = [&](const std::string& saida, const std::string& = {},
                      std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"imprimir",   "--db",    Banco,      "--empresa",  "1",
                                  "--estab",    "1",       "--inicio", "01/01/2026", "--fim",
                                  "31/03/2026", "--saida", saida};
    a.insert(a.end(), extra.begin(), extra.end());
    return Rodar(a);
  };
  auto r = Imprimir(Livro, {}, {"--mensagens", "./livro.pdf"});
  EXPECT_EQ(r.Codigo, kSaidaUso) << r.Erros;
  EXPECT_NE(r.Erros.find("--saida e --mensagens indicam o mesmo arquivo"), std::string::npos);
  fs::create_symlink(Livro, Pasta + "/link.pdf");
  r = Imprimir(Pasta + "/link.pdf", {}, {"--mensagens", Pasta + "/link.pdf"});
  EXPECT_EQ(r.Codigo, kSaidaUso) << r.Erros;
  EXPECT_EQ(LerArquivo(Livro), kAnterior);
  EXPECT_EQ(NovasFolhas(), 0);

  fs::create_symlink("alvo.pdf", Pasta + "/pendente.pdf");
  r = Imprimir(Pasta + "/pendente.pdf");
  EXPECT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  EXPECT_TRUE(fs::is_symlink(Pasta + "/pendente.pdf"));
  EXPECT_GT(PaginasLidas(Pasta + "/alvo.pdf"), 0);

  // Nor under the name of one of the books of a set, known only once they are printed.
  fs::create_directory(Pasta + "/livros");
  const std::string nome1 = Pasta + "/livros/livro-1-1-20260101-20260331.pdf";
  r = Rodar({"imprimir", "--db", Banco, "--empresa", "1", "--todos", "--estado", "RJ", "--inicio",
             "01/01/2026", "--fim", "31/03/2026", "--atualizar-controle", "--sim",
             "--saida-por-estabelecimento", Pasta + "/livros", "--mensagens", nome1});
  EXPECT_EQ(r.Codigo, kSaidaErro) << r.Erros;
  EXPECT_NE(r.Erros.find("dois arquivos da impressão teriam o mesmo nome, " + nome1 +
                         "; nada foi gravado"),
            std::string::npos)
      << r.Erros;
  // What stands there is what --mensagens asked for: the CSV, with the error; no book.
  EXPECT_EQ(ListarPasta(Pasta + "/livros"),
            std::vector<std::string>{"livro-1-1-20260101-20260331.pdf"});
  EXPECT_EQ(LerArquivo(nome1).find("%PDF"), std::string::npos);
  EXPECT_NE(LerArquivo(nome1).find("teriam o mesmo nome"), std::string::npos);
  EXPECT_EQ(NovasFolhas(), 0);

  std::string longo = Pasta + "/" + std::string(251, 'l') + ".pdf";
  r = Imprimir(longo);
  EXPECT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  EXPECT_GT(PaginasLidas(longo), 0);

  // Another run's temporaries: old and unheld ones go; a fresh one, or another name, stays.
  auto criar = [&](const std::string& nome, int idadeMin) {
    std::string c = Pasta + "/" + nome;
    std::ofstream(c) << "x";
    fs::last_write_time(c, fs::file_time_type::clock::now() - std::chrono::minutes(idadeMin));
  };
  criar(".klivro-saida-AbC123", 60);
  criar(".klivro-saida-XyZ789", 1);
  criar(".klivro-saida-AbC123.txt", 60);
  r = Imprimir(Livro);
  EXPECT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  auto nomes = ListarPasta(Pasta);
  auto tem = [&](const char* n) { return std::find(nomes.begin(), nomes.end(), n) != nomes.end(); };
  EXPECT_FALSE(tem(".klivro-saida-AbC123"));
  EXPECT_TRUE(tem(".klivro-saida-XyZ789"));
  EXPECT_TRUE(tem(".klivro-saida-AbC123.txt"));
}

// As an unprivileged user: an output folder without write permission, and a database made by the
// tool (WAL mode) in a folder nobody may write, read by the commands that only read.
TEST_F(SaidaSobFalhas, SemPermissaoComoUsuarioComum) {
  if (::geteuid() != 0) GTEST_SKIP() << "precisa de root para rodar como nobody";
  // nobody reaches the installation and the case folder, and writes nowhere in it.
  ::chmod(I().Prefixo.c_str(), 0755);
  ::chmod(Pasta.c_str(), 0755);
  ::chmod(Banco.c_str(), 0644);

  std::vector<std::string> imprimir = {"imprimir",   "--db",    Banco,       "--empresa",
                                       "1",          "--estab", "1",         "--inicio",
                                       "01/01/2026", "--fim",   "31/03/2026"};
  auto com = [&](std::vector<std::string> extra) {
    auto a = imprimir;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  auto r = Rodar(com({"--saida", Pasta + "/novo.pdf"}), {}, "nobody");
  EXPECT_EQ(r.Codigo, kSaidaErro) << r.Erros;
  EXPECT_NE(r.Erros.find("sem permissão de gravação na pasta " + Pasta), std::string::npos)
      << r.Erros;

  r = Rodar(com({"--atualizar-controle", "--sim", "--saida", "/tmp/x.pdf"}), {}, "nobody");
  EXPECT_EQ(r.Codigo, kSaidaErro) << r.Erros;
  EXPECT_NE(r.Erros.find("não pode ser gravado"), std::string::npos) << r.Erros;

  // No -wal or -shm beside it and none can be created: read as it stands, mode unchanged.
  Sql(Banco, "pragma wal_checkpoint(truncate)");
  fs::remove(Banco + "-wal");
  fs::remove(Banco + "-shm");
  ASSERT_FALSE(fs::exists(Banco + "-wal"));
  r = Rodar({"estabelecimentos", "--db", Banco}, {}, "nobody");
  EXPECT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  EXPECT_NE(r.Saida.find("Matriz"), std::string::npos) << r.Saida;
  r = Rodar(com({"--formato", "texto"}), {}, "nobody");
  EXPECT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  r = Rodar({"conciliar", "--db", Banco}, {}, "nobody");
  EXPECT_NE(r.Codigo, kSaidaErro) << r.Erros;
  EXPECT_FALSE(fs::exists(Banco + "-wal"));
}

// A journal mode other than WAL stays as it was after a command that only reads.
TEST_F(SaidaSobFalhas, LeituraNaoMudaOModoDoDiario) {
  Sql(Banco, "pragma journal_mode = delete");
  auto r = Rodar({"estabelecimentos", "--db", Banco});
  EXPECT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(Banco.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "pragma journal_mode", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "delete");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// Values the book cannot print right (beyond NUMERIC(15,2), not a number, a book or sheet number
// out of range, a NULL the book needs, in a database another program wrote): one error naming
// table, row and column; nothing recorded, the earlier file kept.
TEST_F(SaidaSobFalhas, DadoInvalidoNoBancoNomeiaTabelaLinhaEColuna) {
  // A table as another program may have made it: the same columns, no constraints.
  auto semRestricoes = [](const std::string& t) {
    return "create table X as select * from " + t + "; drop table " + t +
           "; alter table X rename to " + t + "; ";
  };
  const std::string lcto =
      "(select min(CODIGOLCTOFIS) from LCTOFIS where CODIGOESTAB = 1 and DATALCTOFIS >= "
      "'2026-01-01')";
  struct Caso {
    const char* nome;
    std::string sql;
    std::string erro;
  } kCasos[] = {
      {"valor de 1e17", "update LCTOFIS set VALORCONTABIL = 1e17 where CODIGOLCTOFIS = " + lcto,
       "valor fora do intervalo (o limite é ±9.999.999.999.999,99) em LCTOFIS.VALORCONTABIL "
       "(CODIGOLCTOFIS = "},
      {"valor que não é número",
       "update LCTOFIS set VALORCONTABIL = 'abc' where CODIGOLCTOFIS = " + lcto,
       "valor que não é um número em LCTOFIS.VALORCONTABIL (CODIGOLCTOFIS = "},
      {"DIFAL de 1e300",
       "update APURACAODIFALUF set DIFALRECOL = 1e300 where rowid = (select min(rowid) from "
       "APURACAODIFALUF where CODIGOESTAB = 1)",
       "valor fora do intervalo (o limite é ±9.999.999.999.999,99) em APURACAODIFALUF.DIFALRECOL "
       "(CODIGOEMPRESA = 1, CODIGOESTAB = 1, DATAINICIAL = "},
      {"livro 2147483647", "update LIVROIMPRESSO set NUMLIVRO = 2147483647",
       "número de livro ou folha fora do intervalo (use de 0 a 999999999) em "
       "LIVROIMPRESSO.NUMLIVRO"},
      {"folha 9999999999", "update LIVROIMPRESSO set FOLHAFINAL = 9999999999",
       "número de livro ou folha fora do intervalo (use de 0 a 999999999) em "
       "LIVROIMPRESSO.FOLHAFINAL"},
      {"UF nula na substituição tributária",
       semRestricoes("APURACAOSTUF") +
           "update APURACAOSTUF set SIGLAESTADO = null where CODIGOESTAB = 1",
       "valor ausente (NULL) em APURACAOSTUF.SIGLAESTADO"},
      {"livro nulo no controle",
       semRestricoes("LIVROIMPRESSO") + "update LIVROIMPRESSO set NUMLIVRO = null",
       "valor ausente (NULL) em LIVROIMPRESSO.NUMLIVRO"},
      // Values the book would drop or misplace without a word.
      {"data do lançamento por extenso",
       "update LCTOFIS set DATALCTOFIS = 'ontem' where CODIGOLCTOFIS = " + lcto,
       "data que não está na forma do banco (aaaa-mm-dd) em LCTOFIS.DATALCTOFIS (CODIGOLCTOFIS = "},
      {"data do lançamento dd/mm/aaaa",
       "update LCTOFIS set DATALCTOFIS = '15/01/2026' where CODIGOLCTOFIS = " + lcto,
       "data que não está na forma do banco (aaaa-mm-dd) em LCTOFIS.DATALCTOFIS (CODIGOLCTOFIS = "},
      {"origem desconhecida", "update LCTOFIS set ORIGEM = 'X' where CODIGOLCTOFIS = " + lcto,
       "origem desconhecida (use A, entrada, ou B, saída) em LCTOFIS.ORIGEM (CODIGOLCTOFIS = "},
      {"período com data vazia",
       "update PERIODOAPURADOFIS set DATAINICIAL = '' where CODIGOESTAB = 1 and DATAINICIAL = "
       "'2026-02-01'",
       "período com data vazia em PERIODOAPURADOFIS.DATAINICIAL (CODIGOEMPRESA = 1, CODIGOESTAB = "
       "1, TIPOIMPOSTO = 1, DATAINICIAL = '')"},
      {"período invertido",
       "update PERIODOAPURADOFIS set DATAFINAL = '2026-01-31' where CODIGOESTAB = 1 and "
       "DATAINICIAL = '2026-02-01'",
       "período que termina antes de começar em PERIODOAPURADOFIS.DATAFINAL (CODIGOEMPRESA = 1, "
       "CODIGOESTAB = 1, TIPOIMPOSTO = 1, DATAINICIAL = '2026-02-01'): '2026-01-31'"},
      {"períodos sobrepostos",
       "update PERIODOAPURADOFIS set DATAFINAL = '2026-02-14' where CODIGOESTAB = 1 and "
       "DATAINICIAL = '2026-01-01'",
       "período que se sobrepõe ao que começa em '2026-02-01' em PERIODOAPURADOFIS.DATAFINAL "
       "(CODIGOEMPRESA = 1, CODIGOESTAB = 1, TIPOIMPOSTO = 1, DATAINICIAL = '2026-01-01')"},
      // A name another program wrote past its column would run the terms over pages.
      {"nome da empresa de 10.000 caracteres",
       "update EMPRESA set NOMEEMPRESA = substr(replace(hex(zeroblob(5000)), '0', 'N'), 1, "
       "10000)",
       "texto de 10000 caracteres (a coluna admite até 100) em EMPRESA.NOMEEMPRESA "
       "(CODIGOEMPRESA = 1)"},
      // Set-ups the numbering command refuses.
      {"folha limite além da última folha de um termo",
       "update NUMERACAOLIVRO set FOLHALIMITE = 999999999",
       "a folha limite deve ir de 2 a 999999998 (a folha 1 é a do termo de abertura e o termo de "
       "encerramento usa a folha seguinte à última) em NUMERACAOLIVRO.FOLHALIMITE (CODIGOEMPRESA = "
       "1, CODIGOESTAB = 1, TIPOLIVRO = 6): 999999999"},
      {"folha limite 0", "update NUMERACAOLIVRO set FOLHALIMITE = 0",
       "a folha limite deve ir de 2 a 999999998"},
      {"folha inicial acima da limite", "update NUMERACAOLIVRO set FOLHAINICIAL = FOLHALIMITE + 1",
       "a folha limite é menor que a folha inicial em NUMERACAOLIVRO.FOLHALIMITE"},
      {"modo de numeração 7", "update NUMERACAOLIVRO set IMPRESSAOTODASPAGINAS = 7",
       "modo de numeração desconhecido (use 1, todas as páginas, ou 0, uma folha a cada duas "
       "páginas) em NUMERACAOLIVRO.IMPRESSAOTODASPAGINAS"},
      {"texto da folha de 10.000 caracteres",
       "update NUMERACAOLIVRO set TEXTOFOLHA = substr(replace(hex(zeroblob(5000)), '0', 'F'), 1, "
       "10000)",
       "o texto da folha deve ter de 1 a 20 caracteres em NUMERACAOLIVRO.TEXTOFOLHA"},
      {"implantação sem folha limite",
       semRestricoes("NUMERACAOLIVRO") + "update NUMERACAOLIVRO set FOLHALIMITE = null",
       "valor ausente (NULL) em NUMERACAOLIVRO.FOLHALIMITE (CODIGOEMPRESA = 1, CODIGOESTAB = 1, "
       "TIPOLIVRO = 6)"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nome);
    TearDown();
    SetUp();
    Sql(Banco, c.sql);
    auto r = Imprimir(Livro);
    EXPECT_EQ(r.Codigo, kSaidaErro) << r.Erros;
    EXPECT_NE(r.Erros.find("Dado inválido no banco: " + c.erro), std::string::npos) << r.Erros;
    EXPECT_EQ(NovasFolhas(), 0);
    EXPECT_TRUE(LerArquivo(Livro) == kAnterior) << "o arquivo anterior não ficou";
  }
}

// A command that only reads never upgrades an older schema; it says which command does.
TEST_F(SaidaSobFalhas, LeituraNaoAtualizaOEsquema) {
  // A database of version 2: the book control without its annulment columns.
  Sql(Banco,
      "drop table LIVROENCERRADO; alter table NUMERACAOLIVRO drop column LIVROPORANO; "
      "alter table LIVROIMPRESSO drop column ANULADO; alter table LIVROIMPRESSO drop column "
      "MOTIVOANULACAO; alter table LIVROIMPRESSO drop column DATAANULACAO; alter table "
      "ICMSRECOLHER drop column CODIGOOBRIGACAO; drop table DEBITOESPECIAL; drop table "
      "LIVROARQUIVO; drop table AUDITORIA; "
      "update VERSAOESQUEMA set VERSAO = 2");
  for (const std::vector<std::string>& leitura :
       {std::vector<std::string>{"estabelecimentos", "--db", Banco},
        {"conciliar", "--db", Banco},
        {"imprimir", "--db", Banco, "--empresa", "1", "--estab", "1", "--inicio", "01/01/2026",
         "--fim", "31/03/2026", "--formato", "texto"}}) {
    SCOPED_TRACE(leitura[0]);
    auto r = Rodar(leitura);
    EXPECT_EQ(r.Codigo, kSaidaErro) << r.Erros;
    EXPECT_NE(r.Erros.find("está na versão 2 do esquema"), std::string::npos) << r.Erros;
    EXPECT_NE(r.Erros.find("livro-apuracao atualizar-banco --db " + Banco), std::string::npos);
    EXPECT_EQ(ContarNoArquivo(Banco, "select VERSAO from VERSAOESQUEMA"), 2);
  }
  auto r = Rodar({"atualizar-banco", "--db", Banco});
  EXPECT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  EXPECT_GT(ContarNoArquivo(Banco, "select VERSAO from VERSAOESQUEMA"), 2);
  EXPECT_EQ(Rodar({"estabelecimentos", "--db", Banco}).Codigo, kSaidaSucesso);
}

// A corrupt page of the data or of the book control: one message with the cause, exit 1, nothing
// recorded; never an abort.
TEST_F(SaidaSobFalhas, BancoCorrompido) {
  for (const char* tabela : {"LCTOFIS", "LIVROIMPRESSO"}) {
    SCOPED_TRACE(tabela);
    TearDown();
    SetUp();
    Sql(Banco, "pragma journal_mode = delete");
    int64_t raiz = ContarNoArquivo(
        Banco, std::string("select rootpage from sqlite_master where name = '") + tabela + "'");
    ASSERT_GT(raiz, 1);
    {
      std::fstream f(Banco, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp((raiz - 1) * 4096);
      f.put('\x0d');
      for (int i = 0; i < 30; ++i) f.put('\xff');
    }
    auto r = Imprimir(Livro);
    EXPECT_EQ(r.Codigo, kSaidaErro) << r.Erros;
    EXPECT_NE(r.Erros.find("banco corrompido"), std::string::npos) << r.Erros;
    EXPECT_TRUE(LerArquivo(Livro) == kAnterior) << "o arquivo anterior não ficou";
    SemSobras();
  }
}

// The journal and the tool's temporaries are never outputs, whatever the spelling: the journal is
// removed at the end of a conclusion and would take the book (or the CSV) with it.
TEST_F(SaidaSobFalhas, DiarioETemporariosNuncaSaoSaida) {
  fs::create_directory(Pasta + "/outra");
  fs::create_directory_symlink(Pasta, Pasta + "/outra/aqui");
  struct Caso {
    const char* opcao;
    std::string nome;
    const char* erro;
  } kCasos[] = {
      {"--saida", "demo.db-conclusao", "indica o diário de conclusão das impressões do banco"},
      {"--saida", "outra/aqui/demo.db-conclusao",
       "indica o diário de conclusão das impressões do banco"},
      {"--mensagens", "./demo.db-conclusao",
       "indica o diário de conclusão das impressões do banco"},
      {"--saida", ".klivro-saida-AbC123", "são dos arquivos temporários do programa"},
      {"--mensagens", ".klivro-anterior-AbC123", "são dos arquivos temporários do programa"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nome);
    auto r = Imprimir(std::string(c.opcao) == "--saida" ? c.nome : Livro, {},
                      std::string(c.opcao) == "--mensagens"
                          ? std::vector<std::string>{"--mensagens", c.nome}
                          : std::vector<std::string>{});
    EXPECT_EQ(r.Codigo, kSaidaUso) << r.Erros;
    EXPECT_NE(r.Erros.find(c.erro), std::string::npos) << r.Erros;
    EXPECT_EQ(NovasFolhas(), 0);
    EXPECT_EQ(LerArquivo(Livro), kAnterior);
    EXPECT_FALSE(fs::exists(Pasta + "/" + c.nome));
  }
}

// A killed conclusion is finished by the next command on the database, whichever command it is
// (one that only reads too) and however it spells the database (a link, a relative path, another
// name of the same file in another folder).
TEST_F(SaidaSobFalhas, ConclusaoPendenteTerminadaPorQualquerComandoEGrafia) {
  struct Caso {
    const char* nome;
    const char* falha;
    std::vector<std::string> proximo;
    const char* aviso;
    bool registrado;
  } kCasos[] = {
      {"morto antes do registro; estabelecimentos por um link",
       "rename:livro.pdf:matar-depois",
       {"estabelecimentos", "--db", "atalho.db"},
       "o arquivo anterior foi mantido",
       false},
      {"morto depois do registro; livros pelo caminho relativo",
       "unlink:.klivro-anterior-:matar:2",
       {"livros", "--db", "./demo.db"},
       "o arquivo novo foi mantido",
       true},
      {"morto antes do registro; livros por um link físico noutra pasta",
       "rename:livro.pdf:matar-depois",
       {"livros", "--db", "outra/mesmo.db"},
       "o arquivo anterior foi mantido",
       false},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nome);
    TearDown();
    SetUp();
    Ambiente amb;
    amb.Definir("XDG_STATE_HOME", Pasta + "/estado");
    fs::create_symlink(Banco, Pasta + "/atalho.db");
    fs::create_directory(Pasta + "/outra");
    fs::create_hard_link(Banco, Pasta + "/outra/mesmo.db");
    EXPECT_EQ(Imprimir(Livro, c.falha).Codigo, kMorto);
    ASSERT_TRUE(fs::exists(Banco + "-conclusao"));
    auto r = Rodar(c.proximo);
    EXPECT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
    EXPECT_NE(r.Erros.find(c.aviso), std::string::npos) << r.Erros;
    ConfereRegra(c.registrado);
  }
}

// One flipped bit in a leaf page of the entries' index: the structure still reads, the quick
// check passes, and the period's query through the index misses the entry whose month changed.
// A definitive print finds it before it records anything.
TEST_F(SaidaSobFalhas, BitTrocadoNumIndiceRecusaImpressaoDefinitiva) {
  Sql(Banco, "pragma journal_mode = delete");
  const int64_t pagina = ContarNoArquivo(
      Banco, "select min(pageno) from dbstat where name = 'LCTOFIS_PERIODO' and pagetype = 'leaf'");
  const int64_t tamanho = ContarNoArquivo(Banco, "pragma page_size");
  ASSERT_GT(pagina, 1);
  {
    std::fstream f(Banco, std::ios::in | std::ios::out | std::ios::binary);
    std::string conteudo(static_cast<size_t>(tamanho), '\0');
    f.seekg((pagina - 1) * tamanho);
    f.read(conteudo.data(), tamanho);
    const size_t p = conteudo.find("2026-01-");
    ASSERT_NE(p, std::string::npos);
    conteudo[p + 6] ^= 0x04;  // January becomes May
    f.seekp((pagina - 1) * tamanho);
    f.write(conteudo.data(), tamanho);
  }
  ASSERT_EQ(ContarNoArquivo(Banco,
                            "select count(*) from pragma_quick_check where quick_check = "
                            "'ok'"),
            1);
  auto r = Imprimir(Livro);
  EXPECT_EQ(r.Codigo, kSaidaErro) << r.Erros;
  EXPECT_NE(r.Erros.find("banco corrompido: " + Banco +
                         " não passou na verificação de "
                         "integridade"),
            std::string::npos)
      << r.Erros;
  EXPECT_NE(r.Erros.find("nada foi gravado"), std::string::npos) << r.Erros;
  ConfereRegra(false);
}

// Leftovers of a killed run are removed by the next one: the workers' parts of a parallel print
// whose parent was killed (the workers die with it), and the empty placeholder of an earlier
// file reserved by a run killed before it wrote its journal.
TEST_F(SaidaSobFalhas, SobrasDeUmaImpressaoMortaRemovidasPelaSeguinte) {
  const std::string tmp = Pasta + "/tmp";
  fs::create_directory(tmp);
  Ambiente amb;
  amb.Definir("TMPDIR", tmp);
  const std::vector<std::string> paralela = {
      "imprimir", "--db",       Banco,   "--empresa",  "1",          "--todos", "--estado", "RJ",
      "--inicio", "01/01/2026", "--fim", "31/03/2026", "--paralelo", "2",       "--saida",  Livro};
  // Killed while it joins the parts into the book (its own temporary, not a worker's).
  EXPECT_EQ(Rodar(paralela, "write:" + Pasta + "/.klivro-saida-:matar").Codigo, kMorto);
  ASSERT_EQ(ListarPasta(tmp).size(), 1u) << "a impressão morta não deixou as partes";
  auto r = Rodar(paralela);
  EXPECT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  EXPECT_EQ(ListarPasta(tmp), std::vector<std::string>{});

  // Killed before its journal holds anything: the reserved name of the earlier file is empty.
  EXPECT_EQ(Imprimir(Livro, "pwrite:demo.db-conclusao:matar").Codigo, kMorto);
  std::string reserva;
  for (const auto& n : ListarPasta(Pasta))
    if (n.rfind(".klivro-anterior-", 0) == 0) reserva = Pasta + "/" + n;
  ASSERT_FALSE(reserva.empty()) << "a impressão morta não deixou a reserva";
  EXPECT_EQ(fs::file_size(reserva), 0u);
  // An hour later (the killed runs' temporaries age alike).
  for (const auto& n : ListarPasta(Pasta))
    if (n.rfind(".klivro-", 0) == 0)
      fs::last_write_time(Pasta + "/" + n,
                          fs::file_time_type::clock::now() - std::chrono::hours(1));
  r = Imprimir(Livro);
  EXPECT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  EXPECT_FALSE(fs::exists(reserva));
  ConfereRegra(true);
}

// Each failure says its cause in the user's words: the CSV on a full disk, a book held open by
// another program, an output that is a pipe, an establishment without its state.
TEST_F(SaidaSobFalhas, MensagensDizemACausa) {
  struct Caso {
    const char* nome;
    std::vector<std::string> extra;
    const char* falha;
    const char* sql;
    const char* erro;
  } kCasos[] = {
      {"disco cheio no CSV",
       {"--mensagens", "m.csv"},
       "write:.klivro-saida-:ENOSPC:arquivo2",
       "",
       "não foi possível gravar as mensagens em m.csv: disco cheio"},
      {"livro aberto noutro programa",
       {},
       "rename:livro.pdf:EBUSY",
       "",
       "o arquivo está em uso por outro programa; feche-o e tente de novo"},
      {"estabelecimento sem UF",
       {},
       "",
       "update ESTAB set SIGLAESTADO = '' where CODIGOESTAB = 1",
       "o estabelecimento 1 não tem o estado (UF) cadastrado"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nome);
    TearDown();
    SetUp();
    if (*c.sql) Sql(Banco, std::string("pragma foreign_keys = off; ") + c.sql);
    auto r = Imprimir(Livro, c.falha, c.extra);
    EXPECT_EQ(r.Codigo, kSaidaErro) << r.Erros;
    EXPECT_NE(r.Erros.find(c.erro), std::string::npos) << r.Erros;
    EXPECT_EQ(r.Erros.find("erro 16"), std::string::npos) << r.Erros;
    ConfereRegra(false);
  }
  // The book's text into a pipe through /dev/stdout: not a file it can stand under.
  TearDown();
  SetUp();
  auto r =
      RodarProcesso("/bin/sh",
                    {"-c", "'" + I().Executavel +
                               "' imprimir --db demo.db --empresa 1 --estab "
                               "1 --inicio 01/01/2026 --fim 31/03/2026 --formato texto --saida "
                               "/dev/stdout | cat"},
                    Pasta);
  EXPECT_NE(r.Erros.find("não é possível gravar em /dev/stdout: não é um arquivo comum"),
            std::string::npos)
      << r.Erros;
  EXPECT_EQ(r.Erros.find("/proc/"), std::string::npos) << r.Erros;
}

}  // namespace
