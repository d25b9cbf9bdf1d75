// The office's month on the installed tool: `lote` over a database of many companies, each
// establishment's book a unit of its own (a failure in the middle, the run again, a killed run
// resumed), the shares of --parte run at once against one database, and the input refused up
// front.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base_e2e.h"
#include "fiscal/banco.h"
#include "host/format.h"

// posix_spawn takes the child's environment as an argument, and POSIX leaves the declaration of
// this variable to the program. The killed run's test passes it on, so that the batch sees the
// same variables as the test.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The order by the first four columns makes the lists of two databases comparable with ==. The
// columns' order matters as well: the first test finds a book by the text
// "company|establishment|book|first sheet|" and reads the last sheet right after it.
const char* const kControle =
    "select CODIGOEMPRESA, CODIGOESTAB, NUMLIVRO, FOLHAINICIAL, FOLHAFINAL, DATAINICIAL, "
    "DATAFINAL, ANULADO from LIVROIMPRESSO order by 1, 2, 3, 4";

// Each row becomes one text with its columns joined by '|', so that tests compare rows as strings.
// A database error is recorded as a failure of the test and does not leave the function; the
// caller then gets the rows read so far, possibly none.
std::vector<std::string> Linhas(const std::string& banco, const std::string& sql) {
  std::vector<std::string> out;
  try {
    for (const auto& linha : Banco::Abrir(banco)->Consultar(sql)) {
      std::string l;
      for (size_t i = 0; i < linha.size(); ++i) {
        const auto& c = linha[i];
        // A date is put into text by DateToStr before the general conversion, which takes the
        // other kinds of value. The bar goes before each column but the first, so a row of one
        // column is its bare value, such as "6" for a count.
        l += (i ? "|" : "") + (std::holds_alternative<TDateTime>(c)
                                   ? DateToStr(std::get<TDateTime>(c))
                                   : VarToStr(c));
      }
      out.push_back(l);
    }
  } catch (const std::exception& e) {
    ADD_FAILURE() << sql << ": " << e.what();
  }
  return out;
}

// Changes the database behind the tool's back to set up a case. A failing statement marks the test
// as failed but does not stop it.
void Executar(const std::string& banco, const std::string& sql) {
  try {
    Banco::Abrir(banco)->Executar(sql);
  } catch (const std::exception& e) {
    ADD_FAILURE() << sql << ": " << e.what();
  }
}

// Splits one CSV line at the semicolons outside quotes and drops the quotes and any CR. It starts
// with one empty field, so that 1;"a;b"; gives three fields: 1, a;b and an empty one.
std::vector<std::string> Campos(const std::string& linha) {
  std::vector<std::string> r(1);
  bool aspas = false;
  for (char c : linha) {
    if (c == '"') {
      aspas = !aspas;
    } else if (c == ';' && !aspas) {
      r.emplace_back();
    } else if (c != '\r') {
      r.back() += c;
    }
  }
  return r;
}

// resumo.csv by "empresa-estab": its columns by the header's names.
using Resumo = std::map<std::string, std::map<std::string, std::string>>;
// A missing file gives a recorded failure and an empty map. The tests read the result with
// operator[], so an absent book or column comes out as an empty text and fails its comparison
// instead of crashing.
Resumo LerResumo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::string linha;
  Resumo r;
  if (!std::getline(f, linha)) {
    ADD_FAILURE() << "sem resumo: " << caminho;
    return r;
  }
  // The literal is split after the byte-order mark because a hexadecimal escape takes every hex
  // digit that follows: joined, the 'e' of "empresa" would become part of the last escape. rfind
  // with position 0 equal to 0 means "starts with".
  EXPECT_EQ(linha.rfind("\xEF\xBB\xBF"
                        "empresa;cnpj;",
                        0),
            0u)
      << linha;
  // Skips the three bytes of the byte-order mark; left in, they would become part of the first
  // column's name and "empresa" would not be found.
  const auto cabecalho = Campos(linha.substr(3));
  while (std::getline(f, linha)) {
    const auto c = Campos(linha);
    EXPECT_EQ(c.size(), cabecalho.size()) << linha;
    std::map<std::string, std::string> m;
    // Stops at the shorter of the row and the header, so a row of the wrong width is reported by
    // the check above without reading past either vector.
    for (size_t i = 0; i < c.size() && i < cabecalho.size(); ++i) m[cabecalho[i]] = c[i];
    r[m["empresa"] + "-" + m["estabelecimento"]] = m;
  }
  return r;
}

// Every PDF under `pasta`, by its path relative to it.
std::set<std::string> PdfsDe(const std::string& pasta) {
  std::set<std::string> r;
  // The iterator throws on a folder that does not exist. The killed run's test asks here before
  // the batch has made its folder, and the refused inputs may leave none, so absence counts as no
  // PDFs.
  if (!fs::exists(pasta)) return r;
  for (const auto& e : fs::recursive_directory_iterator(pasta))
    if (e.path().extension() == ".pdf") r.insert(fs::relative(e.path(), pasta).string());
  return r;
}

// Fixture of the batch's tests. A test makes its own database with BancoDeEmpresas, gets the
// command line from ArgsLote, and then judges the run by its exit code, its messages, the summary
// file, the PDFs in the folder and the rows of the book control.
class Lote : public kteste::TesteE2E {
 protected:
  Lote() : TesteE2E("klivro-e2e-lote") {}

  // A database of `empresas` companies of `estabs` establishments, two months each (January and
  // February of 2025), made by the bench's generator and, on the PostgreSQL run, copied there.
  std::string BancoDeEmpresas(int empresas, int estabs, const std::string& nome) {
    // The name tells apart the databases of a test that makes more than one, as the test of the
    // shares does.
    const std::string arquivo = Pasta + "/" + nome + ".db";
    auto g = RodarProcesso(
        KLIVRO_GERAR_BASE,
        {"--db", arquivo, "--empresas", std::to_string(empresas), "--estabelecimentos",
         std::to_string(estabs), "--meses", "2", "--lancamentos", "40"},
        Pasta);
    // An ASSERT_ cannot be used in a function that returns a value, so a failed generation only
    // gets recorded here. That is why callers check HasFailure() right after this call, before
    // they use the database.
    EXPECT_EQ(g.Codigo, 0) << g.Erros;
    if (!kteste::EmPostgreSQL()) return arquivo;
    const std::string db = NovoBancoVazio(nome);
    auto c = Rodar({"copiar-banco", "--de", arquivo, "--para", db});
    EXPECT_EQ(c.Codigo, kSaidaSucesso) << c.Erros;
    return db;
  }

  // The dates are the two months the generator fills. The selection of companies is left to
  // `extra`, without which the tool refuses the command, as the test of bad input shows.
  std::vector<std::string> ArgsLote(const std::string& db, const std::string& pasta,
                                    std::vector<std::string> extra) const {
    std::vector<std::string> a = {"lote",  "--db",       db,        "--inicio", "01/01/2025",
                                  "--fim", "28/02/2025", "--pasta", pasta};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
};

// Four companies of two establishments give eight units: one that must fail, one outside the state
// and six that print. The same arguments serve both runs, so the second differs only by what the
// first left behind.
TEST_F(Lote, FalhaDeUmLivroNaoParaOsOutrosEONovoLoteSoRefazOQueFalhou) {
  const std::string db = BancoDeEmpresas(4, 2, "escritorio");
  ASSERT_FALSE(HasFailure());
  // No --estado is given and the batch works for RJ, so this establishment is left out with a
  // notice. It is not a failure: the second run still leaves it out and ends with success.
  Executar(db, "update ESTAB set SIGLAESTADO = 'SP' where CODIGOEMPRESA = 4 and CODIGOESTAB = 2");
  // January of company 2, establishment 1, already recorded: its book of both months must fail.
  auto janeiro = Rodar({"imprimir", "--db", db, "--empresa", "2", "--estab", "1", "--inicio",
                        "01/01/2025", "--fim", "31/01/2025", "--atualizar-controle", "--sim",
                        "--saida", Pasta + "/janeiro.pdf"});
  ASSERT_EQ(janeiro.Codigo, kSaidaSucesso) << janeiro.Erros;

  const std::string pasta = Pasta + "/mes";
  const auto args = ArgsLote(
      db, pasta, {"--empresas", "1-4", "--atualizar-controle", "--sim", "--paralelo", "3"});
  auto primeira = Rodar(args);
  // The partial code tells a batch with some failed books from one that did not start. Six books
  // are printed although one failed.
  ASSERT_EQ(primeira.Codigo, kSaidaLoteParcial) << primeira.Erros;
  EXPECT_NE(primeira.Erros.find("Falhou: empresa 2, estab. 1, 01/01/2025 a 28/02/2025: O período "
                                "01/2025 do estabelecimento 1 já consta do livro 1"),
            std::string::npos)
      << primeira.Erros;
  EXPECT_NE(primeira.Erros.find("Fora do estado RJ, não impressos: empresa 4 estab. 2 (SP)"),
            std::string::npos)
      << primeira.Erros;
  EXPECT_NE(primeira.Saida.find("Lote: 6 livro(s) impresso(s), 0 já impresso(s) antes, 1 com "
                                "falha"),
            std::string::npos)
      << primeira.Saida;

  Resumo r = LerResumo(pasta + "/resumo.csv");
  // The summary has a row for every unit, also for the failed one and for the one outside the
  // state: 4 companies by 2 establishments.
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(r["2-1"]["situacao"], "falhou");
  EXPECT_EQ(r["2-1"]["motivo"].rfind("O período 01/2025 do estabelecimento 1 já consta", 0), 0u);
  EXPECT_EQ(r["2-1"]["arquivo"], "");
  EXPECT_EQ(r["4-2"]["situacao"], "fora do estado");
  const std::vector<std::string> controle = Linhas(db, kControle);
  for (const char* chave : {"1-1", "1-2", "2-2", "3-1", "3-2", "4-1"}) {
    SCOPED_TRACE(chave);
    auto& l = r[chave];
    EXPECT_EQ(l["situacao"], "impresso");
    EXPECT_EQ(l["registrado"], "sim");
    EXPECT_EQ(l["assinado"], "não");
    // The file under the company's CNPJ, with as many pages as the sheets recorded for it.
    const std::string pdf = pasta + "/" + l["arquivo"];
    EXPECT_EQ(l["arquivo"], l["cnpj"] + "/livro-" + l["empresa"] + "-" + l["estabelecimento"] +
                                "-20250101-20250228.pdf");
    EXPECT_TRUE(kteste::PdfConferido(pdf));
    // Book 1 starting at sheet 2, as in "1|1|1|2|" for company 1, establishment 1. What follows
    // this prefix in the row is the last sheet.
    const std::string prefixo = l["empresa"] + "|" + l["estabelecimento"] + "|1|2|";
    auto it = std::find_if(controle.begin(), controle.end(),
                           [&](const std::string& c) { return c.rfind(prefixo, 0) == 0; });
    ASSERT_NE(it, controle.end());
    // stoi stops at the next bar, so only the last sheet is read. With a last sheet of 9 the
    // summary must say "livro 1, folhas 2 a 9" and count 8 pages, since the sheets begin at 2.
    const int folhaFinal = std::stoi(it->substr(prefixo.size()));
    EXPECT_EQ(l["livro_folhas"], "livro 1, folhas 2 a " + std::to_string(folhaFinal));
    EXPECT_EQ(l["paginas"], std::to_string(folhaFinal - 1));
  }
  const std::string indice = LerArquivo(pasta + "/indice.html");
  EXPECT_NE(indice.find("<tr class=\"falhou\"><td>2 - COMERCIAL 0002 DE TESTES LTDA"),
            std::string::npos);
  EXPECT_NE(indice.find("<a href=\"" + r["1-1"]["arquivo"] + "\">"), std::string::npos);
  EXPECT_EQ(controle.size(), 7u);  // six books and January's

  // January annulled, the same command again: only the failed book prints; nothing twice.
  auto anular = Rodar({"livros", "--db", db, "--anular", "--empresa", "2", "--estab", "1",
                       "--livro", "1", "--motivo", "impresso pelo lote com fevereiro"});
  ASSERT_EQ(anular.Codigo, kSaidaSucesso) << anular.Erros;
  // Taken before the second run: an unchanged time afterwards shows that the finished book was
  // left alone and not printed again with the same content.
  const auto antes = fs::last_write_time(pasta + "/" + r["1-1"]["arquivo"]);
  auto segunda = Rodar(args);
  ASSERT_EQ(segunda.Codigo, kSaidaSucesso) << segunda.Erros;
  EXPECT_NE(segunda.Saida.find("Lote: 1 livro(s) impresso(s), 6 já impresso(s) antes, 0 com "
                               "falha"),
            std::string::npos)
      << segunda.Saida;
  EXPECT_EQ(fs::last_write_time(pasta + "/" + r["1-1"]["arquivo"]), antes);
  Resumo r2 = LerResumo(pasta + "/resumo.csv");
  EXPECT_EQ(r2["2-1"]["situacao"], "impresso");
  EXPECT_EQ(r2["1-1"]["situacao"], "já impresso");
  EXPECT_EQ(r2["1-1"]["livro_folhas"], r["1-1"]["livro_folhas"]);
  EXPECT_TRUE(kteste::PdfConferido(pasta + "/" + r2["2-1"]["arquivo"]));
  // Annulling keeps the row of January's book, so the seven rows become eight and not seven again.
  EXPECT_EQ(Linhas(db, kControle).size(), 8u);  // the new book of company 2 only
}

// Two databases made with the same parameters: one is worked on by three shares at once, the other
// by a single run. The shares' files together, and the rows they record, must equal those of the
// single run.
TEST_F(Lote, PartesAoMesmoTempoDaoOMesmoQueUmaSoExecucao) {
  const std::string partes = BancoDeEmpresas(5, 1, "partes");
  const std::string uma = BancoDeEmpresas(5, 1, "uma");
  ASSERT_FALSE(HasFailure());
  const std::vector<std::string> comuns = {"--todas-empresas", "--atualizar-controle", "--sim",
                                           "--termos"};
  auto args = [&](const std::string& db, const std::string& pasta) {
    return ArgsLote(db, pasta, comuns);
  };
  // Three machines, each with its folder; the share's index from the schedulers' variables too.
  std::vector<std::vector<std::string>> execucoes = {
      [&] {
        auto a = args(partes, Pasta + "/p1");
        // The program started is /usr/bin/env, so the variable's assignment must come first, then
        // the tool's path, then its arguments. The index of this scheduler counts from 0, so 0 is
        // share 1, and the number of shares has to come from --partes.
        a.insert(a.begin(), {"JOB_COMPLETION_INDEX=0", I().Executavel});
        a.insert(a.end(), {"--parte", "auto", "--partes", "3"});
        return a;
      }(),
      [&] {
        auto a = args(partes, Pasta + "/p2");
        a.insert(a.begin(), I().Executavel);
        a.insert(a.end(), {"--parte", "2/3"});
        return a;
      }(),
      [&] {
        auto a = args(partes, Pasta + "/p3");
        // This scheduler's variables give the first index and the count as well, so --partes is
        // not needed: index 3 with a minimum of 1 and a count of 3 is share 3 of 3.
        a.insert(a.begin(), {"SLURM_ARRAY_TASK_ID=3", "SLURM_ARRAY_TASK_MIN=1",
                             "SLURM_ARRAY_TASK_COUNT=3", I().Executavel});
        a.insert(a.end(), {"--parte", "auto"});
        return a;
      }()};
  // Sized before the threads start, so each writes its own element and the vector does not move
  // under them. The results are read only after every thread is joined.
  std::vector<ResultadoProcesso> resultados(3);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < 3; ++i)
    threads.emplace_back(
        [&, i] { resultados[i] = RodarProcesso("/usr/bin/env", execucoes[i], Diretorio); });
  for (auto& t : threads) t.join();
  auto sozinha = Rodar(args(uma, Pasta + "/uma"));
  ASSERT_EQ(sozinha.Codigo, kSaidaSucesso) << sozinha.Erros;

  std::set<std::string> juntos;
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(resultados[k - 1].Codigo, kSaidaSucesso) << resultados[k - 1].Erros;
    const std::string pasta = Pasta + "/p" + std::to_string(k);
    // The share is part of the summary's name, as in resumo-parte-2-de-3.csv, so summaries
    // gathered from several machines do not overwrite one another.
    Resumo r = LerResumo(pasta + "/resumo-parte-" + std::to_string(k) + "-de-3.csv");
    // Companies dealt in turn: 1 and 4, 2 and 5, 3.
    EXPECT_EQ(r.size(), k == 3 ? 1u : 2u);
    for (const auto& pdf : PdfsDe(pasta)) {
      // insert answers false for a path already there, which would mean that two shares printed
      // the same book.
      EXPECT_TRUE(juntos.insert(pdf).second) << pdf << " em duas partes";
      EXPECT_EQ(kteste::DiferencaDeTexto(kteste::TextoDiagramado(Pasta + "/uma/" + pdf),
                                         kteste::TextoDiagramado(pasta + "/" + pdf)),
                "")
          << pdf;
    }
  }
  // Equality in both directions: no book of the single run is missing from the shares, and none is
  // there that the single run lacks.
  EXPECT_EQ(juntos, PdfsDe(Pasta + "/uma"));
  EXPECT_EQ(juntos.size(), 5u);
  EXPECT_EQ(Linhas(partes, kControle), Linhas(uma, kControle));
}

// One book at a time (--paralelo 1), so that at most one is half done when the batch is killed;
// the check on the books already printed counts on this.
TEST_F(Lote, LoteMortoNoMeioRetomaSemRegistrarNadaDuasVezes) {
  const std::string db = BancoDeEmpresas(6, 1, "morto");
  ASSERT_FALSE(HasFailure());
  const std::string pasta = Pasta + "/mes";
  const auto args =
      ArgsLote(db, pasta, {"--todas-empresas", "--atualizar-controle", "--sim", "--paralelo", "1"});
  // The array given to posix_spawn holds pointers into these strings, so the vector must be
  // complete before the pointers are taken and must live until the call. The array ends with a
  // null pointer, as an argv must.
  std::vector<std::string> argv = {I().Executavel};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> c;
  for (auto& s : argv) c.push_back(s.data());
  c.push_back(nullptr);
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  // The child gets no terminal and no pipe: nobody reads its output here, and a full pipe would
  // stop it before the kill.
  posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&acoes, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so 0 is the only success. It does not search
  // PATH, which is why the first argument is the executable's own path.
  ASSERT_EQ(posix_spawn(&pid, c[0], &acoes, nullptr, c.data(), environ), 0);
  posix_spawn_file_actions_destroy(&acoes);
  // Killed outright once its first book stands: the book printing then dies with it.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (PdfsDe(pasta).empty() && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::kill(pid, SIGKILL);
  // Waiting reaps the killed child, so its process is gone before the PDFs are counted and the
  // command runs again. How it ended is not looked at.
  int status = 0;
  ::waitpid(pid, &status, 0);
  const size_t feitos = PdfsDe(pasta).size();
  ASSERT_GE(feitos, 1u);
  // With all six books done there would be nothing to resume, and the checks below would pass
  // without testing the recovery.
  ASSERT_LT(feitos, 6u) << "o lote terminou antes de ser morto";

  auto retomado = Rodar(args);
  ASSERT_EQ(retomado.Codigo, kSaidaSucesso) << retomado.Erros;
  Resumo r = LerResumo(pasta + "/resumo.csv");
  ASSERT_EQ(r.size(), 6u);
  // Books the second run found already done. If 3 PDFs stood at the kill, at least 2 must be
  // counted here; the one left over may have been the book still being concluded.
  size_t ja = 0;
  for (auto& [chave, l] : r) {
    SCOPED_TRACE(chave);
    ja += l["situacao"] == "já impresso";
    EXPECT_EQ(l["registrado"], "sim");
    EXPECT_TRUE(kteste::PdfConferido(pasta + "/" + l["arquivo"]));
  }
  // Only the book concluding at the kill may stand unrecorded: the journal takes it back.
  EXPECT_GE(ja + 1, feitos);
  // The two counts work together: six rows alone could be five companies with one of them twice,
  // and six distinct companies alone could hide an extra row.
  EXPECT_EQ(Linhas(db, "select count(*) from LIVROIMPRESSO"), std::vector<std::string>{"6"});
  EXPECT_EQ(Linhas(db, "select count(distinct CODIGOEMPRESA) from LIVROIMPRESSO"),
            std::vector<std::string>{"6"});
  // Nothing of the killed print is left under a temporary name.
  for (const auto& e : fs::recursive_directory_iterator(pasta))
    EXPECT_EQ(e.path().filename().string().rfind(".klivro-saida-", 0), std::string::npos)
        << e.path();
}

TEST_F(Lote, CertificadoDeCadaEmpresaEscolhidoPeloCnpj) {
  const std::string db = BancoDeEmpresas(3, 1, "assinado");
  ASSERT_FALSE(HasFailure());
  std::map<std::string, std::string> cnpj;
  // Each row is "code|CNPJ"; the cut at the first bar gives the map from company code to the
  // number the certificates must carry.
  for (const auto& l : Linhas(db, "select CODIGOEMPRESA, INSCRFEDERAL from EMPRESA"))
    cnpj[l.substr(0, l.find('|'))] = l.substr(l.find('|') + 1);
  ASSERT_EQ(cnpj.size(), 3u);
  // Company 1's e-CNPJ carries the CNPJ only in its subjectAltName (otherName 2.16.76.1.3.3),
  // company 3's only in its common name; an accountant's e-CPF is no company's; company 2 has
  // none. Company 1's password is beside its file, the others' in --senha-arquivo.
  const std::string certs = Pasta + "/certificados";
  fs::create_directories(certs);
  // At the script's top level $1 and $2 are the CNPJs of companies 1 and 3; inside a1() they are
  // the function's own arguments: file name, common name and extra extension. set -e ends the
  // script at the first command that fails, so its exit code vouches for all the certificates.
  const std::string script = R"(set -e
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.crt \
  -days 30 -subj "/C=BR/O=ICP-Brasil/CN=AC de Teste" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
a1() {
  openssl req -utf8 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$1.key" \
    -out "$1.csr" -subj "/C=BR/O=ICP-Brasil/CN=$2"
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n%s\n' \
    "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 10 \
    -extfile "$1.ext" -out "$1.crt"
  openssl pkcs12 -export -inkey "$1.key" -in "$1.crt" -certfile ca.crt -out "$1.pfx" \
    -passout file:../senha.txt
  rm "$1.key" "$1.csr" "$1.ext" "$1.crt"
}
a1 empresa-um "EMPRESA UM LTDA" "subjectAltName=otherName:2.16.76.1.3.3;PRINTABLESTRING:$1"
cp ../senha.txt empresa-um.senha
a1 empresa-tres "EMPRESA TRES LTDA:$2" ""
a1 contador "FULANO DE TAL:11144477735" ""
rm ca.key ca.srl
)";
  // Must exist before the script runs, which reads it as ../senha.txt from the certificates'
  // folder. It stays outside that folder and is also the file given to --senha-arquivo.
  std::ofstream(Pasta + "/senha.txt") << "segredo-do-lote\n";
  // With sh -c the first word after the script is its $0, so "pki" only fills that place and the
  // CNPJs become $1 and $2.
  auto pki = RodarProcesso("/bin/sh", {"-c", script, "pki", cnpj["1"], cnpj["3"]}, certs);
  ASSERT_EQ(pki.Codigo, 0) << pki.Erros;

  const std::vector<std::string> comuns = {
      "--empresas", "1-3", "--certificados", certs, "--senha-arquivo", Pasta + "/senha.txt"};
  auto r = Rodar(ArgsLote(db, Pasta + "/mes", comuns));
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  EXPECT_NE(r.Erros.find("Aviso: " + certs + "/contador.pfx não traz o CNPJ de uma empresa"),
            std::string::npos)
      << r.Erros;
  Resumo resumo = LerResumo(Pasta + "/mes/resumo.csv");
  EXPECT_EQ(resumo["1-1"]["assinado"], "sim");
  EXPECT_EQ(resumo["3-1"]["assinado"], "sim");
  EXPECT_EQ(resumo["2-1"]["assinado"], "não");
  // Without --exigir-assinatura a missing certificate does not stop the book: it prints unsigned,
  // and the reason goes to the summary.
  EXPECT_EQ(resumo["2-1"]["situacao"], "impresso");
  EXPECT_EQ(resumo["2-1"]["motivo"], "nenhum certificado da empresa (CNPJ " + cnpj["2"] + ") em " +
                                         certs + "; impresso sem assinatura");
  // Each signed by its own company's certificate, as an independent reader sees it.
  for (const auto& [chave, titular] :
       {std::pair<std::string, std::string>{"1-1", "EMPRESA UM"}, {"3-1", "EMPRESA TRES"}}) {
    SCOPED_TRACE(chave);
    const std::string pdf = Pasta + "/mes/" + resumo[chave]["arquivo"];
    EXPECT_TRUE(kteste::PdfConferido(pdf));
    // The signer's name shown by pdfsig must be that of the company's own certificate, which tells
    // a right choice from a signature made with another company's file.
    auto sig = kteste::RodarFerramenta("pdfsig", {pdf});
    EXPECT_NE(sig.Saida.find(titular), std::string::npos) << sig.Saida << sig.Erros;
  }

  // With --exigir-assinatura the company without a certificate is refused, the others printed.
  auto exigida = Rodar(ArgsLote(db, Pasta + "/exigida", [&] {
    auto a = comuns;
    a.push_back("--exigir-assinatura");
    return a;
  }()));
  EXPECT_EQ(exigida.Codigo, kSaidaLoteParcial) << exigida.Erros;
  Resumo r2 = LerResumo(Pasta + "/exigida/resumo.csv");
  EXPECT_EQ(r2["2-1"]["situacao"], "falhou");
  EXPECT_NE(r2["2-1"]["motivo"].find("--exigir-assinatura não imprime o livro sem assinatura"),
            std::string::npos);
  EXPECT_EQ(r2["1-1"]["assinado"], "sim");
  // The refused company leaves no PDF behind, so only those of companies 1 and 3 are there.
  EXPECT_EQ(PdfsDe(Pasta + "/exigida").size(), 2u);
}

TEST_F(Lote, DoisLotesAoMesmoTempoRegistramCadaLivroUmaVez) {
  const std::string db = BancoDeEmpresas(6, 1, "dois");
  ASSERT_FALSE(HasFailure());
  // The same command twice at once, into one folder and into another.
  const std::vector<std::string> comuns = {"--todas-empresas", "--atualizar-controle", "--sim",
                                           "--paralelo", "3"};
  std::vector<ResultadoProcesso> r(3);
  std::vector<std::thread> threads;
  // Three runs: the first two compete for the same files as well as the same database, the third
  // only for the database.
  const char* const pastas[] = {"/mes", "/mes", "/outra"};
  for (size_t i = 0; i < 3; ++i)
    threads.emplace_back([&, i] { r[i] = Rodar(ArgsLote(db, Pasta + pastas[i], comuns)); });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // A book another run recorded meanwhile is done, not failed.
    EXPECT_EQ(r[i].Codigo, kSaidaSucesso) << r[i].Erros;
  }
  EXPECT_EQ(Linhas(db, "select count(*) from LIVROIMPRESSO"), std::vector<std::string>{"6"});
  EXPECT_EQ(Linhas(db, "select count(distinct CODIGOEMPRESA) from LIVROIMPRESSO"),
            std::vector<std::string>{"6"});
  // Every book stands once in one of the folders, whole.
  std::set<std::string> livros;
  for (const char* pasta : {"/mes", "/outra"})
    for (const auto& pdf : PdfsDe(Pasta + pasta)) {
      // Compared by file name without the folder, since the same book could appear under both. The
      // name carries the company and the establishment, so a second insertion means a book printed
      // twice.
      EXPECT_TRUE(livros.insert(fs::path(pdf).filename().string()).second) << pdf;
      EXPECT_TRUE(kteste::PdfConferido(Pasta + pasta + "/" + pdf));
    }
  EXPECT_EQ(livros.size(), 6u);
}

TEST_F(Lote, ListaEscolheEstabelecimentosEDatasPorLinhaERascunhoNaoRegistra) {
  const std::string db = BancoDeEmpresas(3, 2, "lista");
  ASSERT_FALSE(HasFailure());
  // Company 1 whole with the command's dates; company 3's establishment 2 in January only; a
  // spreadsheet's byte-order mark and CRLF.
  const std::string lista = Pasta + "/clientes.csv";
  std::ofstream(lista, std::ios::binary)
      << "\xEF\xBB\xBF"
         "empresa;estab;inicio;fim\r\n1;;;\r\n3;2;01/01/2025;31/01/2025\r\n";
  // A name a spreadsheet would run as a formula stays a text in the summary.
  Executar(db, "update EMPRESA set NOMEEMPRESA = '=1+1' where CODIGOEMPRESA = 3");
  // --rascunho stands in for --atualizar-controle here: the files get the ending "-rascunho", the
  // summary says "não" for recorded, and the book control stays empty.
  auto r = Rodar(ArgsLote(db, Pasta + "/rascunhos", {"--lista", lista, "--rascunho"}));
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  std::set<std::string> esperados;
  for (const auto& l : Linhas(db, "select CODIGOEMPRESA, INSCRFEDERAL from EMPRESA")) {
    const std::string empresa = l.substr(0, l.find('|')), cnpj = l.substr(l.find('|') + 1);
    // The list leaves the establishment and the dates of company 1 blank, which means both
    // establishments and the command's two months.
    if (empresa == "1")
      for (const char* estab : {"1", "2"})
        esperados.insert(cnpj + "/livro-1-" + estab + "-20250101-20250228-rascunho.pdf");
    if (empresa == "3") esperados.insert(cnpj + "/livro-3-2-20250101-20250131-rascunho.pdf");
  }
  EXPECT_EQ(PdfsDe(Pasta + "/rascunhos"), esperados);
  Resumo resumo = LerResumo(Pasta + "/rascunhos/resumo.csv");
  EXPECT_EQ(resumo.size(), 3u);
  EXPECT_EQ(resumo["3-2"]["fim"], "31/01/2025");
  // The leading apostrophe makes a spreadsheet take the cell as text instead of computing it.
  EXPECT_EQ(resumo["3-2"]["nome_empresa"], "'=1+1");
  for (auto& [chave, l] : resumo) EXPECT_EQ(l["registrado"], "não") << chave;
  EXPECT_TRUE(Linhas(db, kControle).empty());
}

TEST_F(Lote, EntradaRuimRecusadaAntesDeQualquerImpressao) {
  const std::string db = BancoDeEmpresas(2, 1, "entrada");
  ASSERT_FALSE(HasFailure());
  const std::string lista = Pasta + "/lista.csv";
  // A plain file with two uses: a plug-in that cannot be loaded, and a path under which no folder
  // can be made.
  std::ofstream(Pasta + "/arquivo") << "x";
  struct Caso {
    const char* Nome;
    std::string Lista;  // the list file's text; empty: no --lista
    std::vector<std::string> Extra;
    int Codigo;
    std::string Erro;
  };
  const Caso kCasos[] = {
      {"empresa desconhecida",
       "empresa;estab;inicio;fim\n1;;;\n99;;;\n",
       {},
       kSaidaErro,
       "livro-apuracao: empresa 99 não cadastrada (linha 3 da lista)"},
      {"linha repetida",
       "empresa;estab;inicio;fim\n1;;;\n2;1;;\n1;;;\n",
       {},
       kSaidaUso,
       "livro-apuracao: " + lista + ", linha 4: repete a linha 2 da lista"},
      {"data inválida",
       "empresa;estab;inicio;fim\n1;;31/02/2025;\n",
       {},
       kSaidaUso,
       "livro-apuracao: data inválida em " + lista + ", linha 2, inicio"},
      {"cabeçalho",
       "empresa,estab\n1,1\n",
       {},
       kSaidaUso,
       "livro-apuracao: " + lista +
           ", linha 1: o cabeçalho da lista deve ser empresa;estab;inicio;fim"},
      {"estabelecimento desconhecido",
       "empresa;estab;inicio;fim\n2;7;;\n",
       {},
       kSaidaErro,
       "livro-apuracao: estabelecimento 7 não cadastrado na empresa 2 (linha 2 da lista)"},
      {"parte acima de N",
       "",
       {"--todas-empresas", "--parte", "4/3"},
       kSaidaUso,
       "livro-apuracao: parte 4 fora de 1 a 3 em --parte"},
      {"parte zero",
       "",
       {"--todas-empresas", "--parte", "0/3"},
       kSaidaUso,
       "livro-apuracao: parte 0 fora de 1 a 3 em --parte"},
      {"parte auto sem variável",
       "",
       {"--todas-empresas", "--parte", "auto", "--partes", "3"},
       kSaidaUso,
       "livro-apuracao: --parte auto lê a parte de JOB_COMPLETION_INDEX"},
      {"sem empresas", "", {}, kSaidaUso, "livro-apuracao: escolha as empresas com --empresas"},
      {"duas seleções",
       "",
       {"--todas-empresas", "--empresas", "1"},
       kSaidaUso,
       "livro-apuracao: use só uma de --empresas, --todas-empresas e --lista"},
      {"definitivo sem confirmação",
       "",
       {"--todas-empresas", "--atualizar-controle"},
       kSaidaUso,
       "livro-apuracao: --atualizar-controle registra os livros do lote"},
      {"rascunho registrado",
       "",
       {"--todas-empresas", "--atualizar-controle", "--rascunho"},
       kSaidaUso,
       "livro-apuracao: --rascunho imprime um livro sem valor fiscal"},
      {"plug-in que não carrega",
       "",
       {"--todas-empresas", "--plugin", Pasta + "/arquivo"},
       kSaidaErro,
       "livro-apuracao: não foi possível carregar o plug-in " + Pasta + "/arquivo"},
      {"pasta impossível",
       "",
       {"--todas-empresas"},
       kSaidaErro,
       "livro-apuracao: não é possível criar a pasta " + Pasta + "/arquivo/mes"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Nome);
    std::vector<std::string> extra = c.Extra;
    if (!c.Lista.empty()) {
      // The same path is written again for each case that has a list; truncating keeps a shorter
      // text from ending with the rest of the previous one.
      std::ofstream(lista, std::ios::trunc) << c.Lista;
      extra.insert(extra.end(), {"--lista", lista});
    }
    // The case is recognised by its name in the table, so a change of that name must be made here
    // too; otherwise the run would use the normal folder and print.
    const bool impossivel = std::string(c.Nome) == "pasta impossível";
    auto args = ArgsLote(db, Pasta + (impossivel ? "/arquivo/mes" : "/mes"), {});
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = Rodar(args);
    EXPECT_EQ(r.Codigo, c.Codigo) << r.Erros;
    // Only the start of the error output is compared, so the texts in the table may stop before
    // the end of the message, but nothing may be written before it.
    EXPECT_EQ(r.Erros.rfind(c.Erro, 0), 0u) << r.Erros;
    EXPECT_TRUE(PdfsDe(Pasta + "/mes").empty());
    EXPECT_TRUE(Linhas(db, kControle).empty());
  }
}

TEST_F(Lote, NoTerminalPerguntaUmaVezEALinhaDeProgressoCabeNaLargura) {
  const std::string db = BancoDeEmpresas(3, 1, "terminal");
  ASSERT_FALSE(HasFailure());
  // env sets the width for the tool. There is no --sim in the command, so the confirmation is
  // asked on the terminal and answered with "s".
  std::vector<std::string> args = {"COLUMNS=40", I().Executavel};
  const auto lote = ArgsLote(db, Pasta + "/mes", {"--todas-empresas", "--atualizar-controle"});
  args.insert(args.end(), lote.begin(), lote.end());
  auto r = RodarNoTerminal("/usr/bin/env", args, Diretorio,
                           "Imprimir e registrar no controle de livros 3 livro(s)", "s");
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Saida;
  EXPECT_EQ(PdfsDe(Pasta + "/mes").size(), 3u);
  // Every drawing of the line (after a carriage return and the erase, drawn over by the next one
  // rather than ended by a new line) within 39 columns.
  size_t desenhos = 0;
  // The mark is four characters long: the carriage return, and the escape, bracket and K that
  // erase the line. The drawn text therefore begins at p + 4.
  for (size_t p = r.Saida.find("\r\033[K"); p != std::string::npos;
       p = r.Saida.find("\r\033[K", p + 1)) {
    // A drawing that ends in a new line, alone or after a carriage return, is a message that stays
    // on the screen and may be of any width. Only those ended by another redraw or by the end of
    // the output are measured.
    const size_t fim = r.Saida.find_first_of("\r\n", p + 4);
    // (The terminal writes a new line as \r\n.)
    if (fim != std::string::npos && (r.Saida[fim] == '\n' || r.Saida.compare(fim, 2, "\r\n") == 0))
      continue;
    const std::string linha = r.Saida.substr(p + 4, fim == std::string::npos ? fim : fim - p - 4);
    size_t colunas = 0;
    // Counts characters, not bytes: continuation bytes of UTF-8 have the form 10xxxxxx and are
    // skipped, so "não" is 4 bytes but 3 columns.
    for (unsigned char ch : linha) colunas += (ch & 0xC0) != 0x80;
    // One less than the 40 columns set above, so the line does not reach the last column, where a
    // terminal may wrap it.
    EXPECT_LE(colunas, 39u) << linha;
    desenhos += !linha.empty();
  }
  // Without at least one drawing that has text, the loop would have measured nothing and the test
  // would pass with no progress line at all.
  EXPECT_GE(desenhos, 1u) << r.Saida;
}

}  // namespace
