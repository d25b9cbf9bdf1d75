// Generator of large fiscal databases for the benchmarks: C companies x N establishments x M
// months x K fiscal entries a month, with other operations, obligations, tax substitution and
// DIFAL/FCP. The same seed and sizes always give the same rows (every establishment-month draws
// from its own stream).
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fiscal/banco.h"
#include "fiscal/seed.h"

namespace {

// main returns kSaidaUso for a wrong command line and kSaidaErro for any other failure.
constexpr int kSaidaErro = 1;
constexpr int kSaidaUso = 2;

const char* const kAjuda =
    "Uso: gerar_base --db ARQUIVO [--caso grande|amplo] [OPÇÕES]\n"
    "\n"
    "Gera um banco fiscal grande e reprodutível para os benchmarks: C empresas (1 por padrão)\n"
    "de N estabelecimentos, M meses apurados e K lançamentos fiscais por mês, com outras\n"
    "operações de todas\n"
    "as faixas, ICMS a recolher, substituição tributária e DIFAL/FCP de vários estados e a\n"
    "numeração do livro configurada. A mesma semente e os mesmos tamanhos dão o mesmo banco.\n"
    "\n"
    "Opções:\n"
    "  --db ARQUIVO            banco a criar (recusa um arquivo existente sem --substituir)\n"
    "  --caso grande|amplo     grande: 1 x 12 x 100000 (padrão); amplo: 300 x 12 x 2000\n"
    "  --empresas C            número de empresas, cada uma com seu CNPJ (1 a 9999)\n"
    "  --estabelecimentos N    número de estabelecimentos de cada empresa (1 a 9999)\n"
    "  --meses M               número de meses (1 a 240)\n"
    "  --lancamentos K         lançamentos por estabelecimento e mês (0 a 10000000)\n"
    "  --semente S             semente do gerador (padrão 20260101)\n"
    "  --ano AAAA              ano do primeiro mês (padrão 2025; o primeiro mês é janeiro)\n"
    "  --substituir            apaga o arquivo existente antes de gerar\n"
    "  --ajuda                 mostra esta ajuda\n";

// Kept apart from ErroGeracao so that main can add the hint about --ajuda only when the command
// line is at fault.
struct ErroUso : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct ErroGeracao : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The defaults are the "grande" case, so naming that case changes nothing; LerOpcoes overrides the
// sizes for "amplo".
struct Opcoes {
  std::string Db;
  int64_t Empresas = 1;
  int64_t Estabs = 1;
  int64_t Meses = 12;
  int64_t Lancamentos = 100000;
  uint64_t Semente = 20260101;
  int64_t Ano = 2025;
  bool Substituir = false;
};

// splitmix64: a small generator whose output is the same on every platform and library.
class Aleatorio {
 public:
  explicit Aleatorio(uint64_t semente) : FEstado(semente) {}
  // The state advances by a fixed odd step and the shifts and multiplications scramble a copy of
  // it. Unsigned arithmetic wraps by definition, which the sequence relies on. Each call consumes
  // one draw, so adding, removing or reordering draws in a stream changes every later value taken
  // from it.
  uint64_t Proximo() {
    uint64_t z = (FEstado += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  uint32_t Ate(uint32_t n) { return static_cast<uint32_t>((Proximo() >> 32) * n >> 32); }
  // Uniform in [0, 1).
  double Real() { return static_cast<double>(Proximo() >> 11) * 0x1.0p-53; }

 private:
  // The whole state of a stream. Callers pass the generator by reference, because a copy would
  // repeat the same draws.
  uint64_t FEstado;
};

// Derives the seed of an independent stream from two numbers. They enter differently, one
// multiplied and the other offset, so swapping them gives another stream, and the result is
// already scrambled once so that neighbouring inputs do not start alike.
uint64_t Misturar(uint64_t a, uint64_t b) {
  Aleatorio r(a * 0x100000001B3ULL ^ (b + 0x632BE59BD9B4E019ULL));
  return r.Proximo();
}

// Cumulative weights ~ 1/(i+1): a few codes take most entries, as in a real company's books.
class Zipf {
 public:
  // `n` must be at least 1, because Sortear searches up to the last index. A larger `s`
  // concentrates the draws on the first items. For n = 3 and s = 1 the weights 1, 0.5 and 0.333
  // become the cumulative shares 0.545, 0.818 and 1.
  explicit Zipf(size_t n, double s = 1.0) {
    double t = 0;
    for (size_t i = 0; i < n; ++i)
      FAcum.push_back(t += 1.0 / std::pow(static_cast<double>(i + 1), s));
    // The last sum divided by itself is exactly 1, so a draw below 1 always falls inside the
    // table.
    for (auto& a : FAcum) a /= t;
  }
  // Binary search for the first cumulative share not below the draw. With the shares 0.545, 0.818
  // and 1, a draw of 0.6 narrows to index 1. One draw is consumed whatever the size of the table.
  size_t Sortear(Aleatorio& r) const {
    double u = r.Real();
    size_t lo = 0, hi = FAcum.size() - 1;
    while (lo < hi) {
      size_t m = (lo + hi) / 2;
      if (FAcum[m] < u)
        lo = m + 1;
      else
        hi = m;
    }
    return lo;
  }

 private:
  std::vector<double> FAcum;
};

// Rounds to whole cents, halves away from zero: 10.126 becomes 10.13. Applied to each computed
// amount so that the stored parts add up as printed values do.
double Centavos(double v) {
  return std::round(v * 100.0) / 100.0;
}

std::string Iso(int ano, int mes, int dia) {
  char b[40];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", ano, mes, dia);
  return b;
}

int DiasNoMes(int ano, int mes) {
  // `mes` runs from 1 to 12 and indexes the table directly; February of 2000 has 29 days, being
  // divisible by 400, and that of 2100 has 28.
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool bissexto = (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
  return mes == 2 && bissexto ? 29 : d[mes - 1];
}

// CNPJ with its two check digits, from a 12-digit base.
std::string Cnpj(uint64_t raiz, int filial) {
  // Eight digits of root and four of branch; the remainders keep both within their width, so the
  // digit positions the weights rely on do not shift.
  char b[40];
  std::snprintf(b, sizeof b, "%08" PRIu64 "%04d", static_cast<uint64_t>(raiz % 100000000ULL),
                filial % 10000);
  std::string s = b;
  // Modulo 11 over the first `n` digits, where a remainder of 0 or 1 gives the digit 0. For
  // 100000000001 the sum is 5 + 2 = 7, so the first digit is 4; the second pass sums 6 + 3 + 8 =
  // 17, remainder 6, so the digit is 5 and the result 10000000000145.
  auto dv = [&](int n) {
    static const int p1[] = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    static const int p2[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    int soma = 0;
    for (int i = 0; i < n; ++i)
      soma += (s[static_cast<size_t>(i)] - '0') * (n == 12 ? p1[i] : p2[i]);
    int r = soma % 11;
    return static_cast<char>('0' + (r < 2 ? 0 : 11 - r));
  };
  // The order matters: the second digit is computed over 13 digits, the first check digit
  // included.
  s += dv(12);
  s += dv(13);
  return s;
}

// Rows per table, for the size check and the summary.
struct Contagem {
  // Serves twice: Estimar fills it with the expected rows, and Gerador counts in it what was
  // really inserted.
  int64_t Lctos = 0, Outras = 0, Recolher = 0, StUf = 0, DifalUf = 0, Periodos = 0, Estabs = 0;
};

Contagem Estimar(const Opcoes& o) {
  Contagem c;
  // Establishment-months, the unit behind all the counts except that of establishments. The tables
  // whose rows are drawn by chance are counted at their maximum, so the estimate does not fall
  // below what Mes can insert.
  int64_t em = o.Empresas * o.Estabs * o.Meses;
  c.Estabs = o.Empresas * o.Estabs;
  c.Periodos = em;
  c.Lctos = em * o.Lancamentos;
  c.Outras = em * 18;  // at most: 5 ranges x 3, plus 3 outside the ranges
  c.Recolher = em * 2;
  c.StUf = em * 5;
  c.DifalUf = em * 6;
  return c;
}

// Bytes on disk per row, table and index pages included (measured on generated databases, with
// a margin), plus the fixed tables (CFOP, states).
int64_t BytesEstimados(const Contagem& c) {
  // For the default sizes, 1200000 entries x 150 bytes dominate; with the small tables and the
  // fixed 2 MiB it comes to about 173.7 MiB.
  return c.Lctos * 150 + c.Outras * 190 + c.Recolher * 90 + c.StUf * 200 + c.DifalUf * 280 +
         c.Periodos * 90 + c.Estabs * 400 + 2 * 1024 * 1024;
}

std::string Pasta(const std::string& caminho) {
  // "x/y.db" gives "x", "y.db" gives "." and "/y.db" gives "/", which a plain cut at the slash
  // would leave empty.
  size_t p = caminho.rfind('/');
  if (p == std::string::npos) return ".";
  if (p == 0) return "/";
  return caminho.substr(0, p);
}

std::string Humano(double bytes) {
  char b[32];
  if (bytes >= 1024.0 * 1024 * 1024)
    std::snprintf(b, sizeof b, "%.1f GiB", bytes / (1024.0 * 1024 * 1024));
  else
    std::snprintf(b, sizeof b, "%.1f MiB", bytes / (1024.0 * 1024));
  return b;
}

// Refuses, before anything is written, a size that would not fit the target's filesystem.
void ConferirEspaco(const Opcoes& o, int64_t estimado) {
  // The folder is queried rather than the file, because the database need not exist yet.
  std::string pasta = Pasta(o.Db);
  struct statvfs fs {};
  if (::statvfs(pasta.c_str(), &fs) != 0)
    throw ErroGeracao("não é possível consultar o espaço livre em " + pasta + ": " +
                      std::strerror(errno));
  // f_bavail counts the blocks open to ordinary users, leaving out those reserved for root, and
  // f_frsize is the unit it is counted in.
  double livre = static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize);
  // The database plus room for SQLite's temporary files and a reserve for the system.
  double preciso = static_cast<double>(estimado) * 1.25 + 256.0 * 1024 * 1024;
  if (preciso > livre)
    throw ErroGeracao("espaço em disco insuficiente em " + pasta + ": o banco de " +
                      std::to_string(o.Empresas) + " empresa(s) x " + std::to_string(o.Estabs) +
                      " estabelecimento(s) x " + std::to_string(o.Meses) + " mês(es) x " +
                      std::to_string(o.Lancamentos) + " lançamentos precisa de cerca de " +
                      Humano(preciso) + " e há " + Humano(livre) +
                      " livres; reduza os tamanhos ou use outra pasta. Nada foi " + "gravado.");
}

int64_t LerInteiro(const std::string& texto, const std::string& opcao, int64_t min, int64_t max) {
  // Tested apart because strtoll reads an empty text as 0 without complaint, which would pass
  // wherever 0 is in range.
  if (texto.empty()) throw ErroUso("valor ausente em " + opcao);
  char* fim = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old error has to be
  // wiped first. The test of `*fim` below then rejects trailing characters, as in "12x".
  errno = 0;
  long long v = std::strtoll(texto.c_str(), &fim, 10);
  if (errno != 0 || *fim != '\0' || v < min || v > max)
    throw ErroUso("valor inválido em " + opcao + ": '" + texto + "' (use de " +
                  std::to_string(min) + " a " + std::to_string(max) + ")");
  return v;
}

Opcoes LerOpcoes(int argc, char** argv, bool& ajuda) {
  Opcoes o;
  std::vector<std::string> a(argv + 1, argv + argc);
  // Remember which sizes were typed, since --caso may come before or after them and must not
  // overwrite them.
  bool temEstabs = false, temMeses = false, temLctos = false;
  std::string caso;
  for (size_t i = 0; i < a.size(); ++i) {
    std::string nome = a[i], valor;
    bool temValor = false;
    // Only arguments that begin with "--" are split at '=', and only at the first one, so a file
    // name may itself contain the sign.
    if (size_t eq = nome.find('='); nome.rfind("--", 0) == 0 && eq != std::string::npos) {
      valor = nome.substr(eq + 1);
      nome = nome.substr(0, eq);
      temValor = true;
    }
    // Gives the value written after '=', or else consumes the next argument by advancing `i`. It
    // must therefore be called once per option, and only for options that take a value.
    auto proximo = [&]() -> std::string {
      if (temValor) return valor;
      if (i + 1 >= a.size()) throw ErroUso("valor ausente em " + nome);
      return a[++i];
    };
    if (nome == "--ajuda" || nome == "-h" || nome == "--help") {
      ajuda = true;
    } else if (nome == "--db") {
      o.Db = proximo();
    } else if (nome == "--caso") {
      caso = proximo();
      if (caso != "grande" && caso != "amplo")
        throw ErroUso("caso inválido em --caso: '" + caso + "' (use grande ou amplo)");
    } else if (nome == "--empresas") {
      o.Empresas = LerInteiro(proximo(), nome, 1, 9999);
    } else if (nome == "--estabelecimentos") {
      o.Estabs = LerInteiro(proximo(), nome, 1, 9999);
      temEstabs = true;
    } else if (nome == "--meses") {
      o.Meses = LerInteiro(proximo(), nome, 1, 240);
      temMeses = true;
    } else if (nome == "--lancamentos") {
      o.Lancamentos = LerInteiro(proximo(), nome, 0, 10000000);
      temLctos = true;
    } else if (nome == "--semente") {
      o.Semente = static_cast<uint64_t>(LerInteiro(proximo(), nome, 0, INT64_MAX));
    } else if (nome == "--ano") {
      o.Ano = LerInteiro(proximo(), nome, 2000, 2200);
    } else if (nome == "--substituir") {
      if (temValor) throw ErroUso("--substituir não aceita valor");
      o.Substituir = true;
    } else {
      throw ErroUso("opção desconhecida: " + a[i]);
    }
  }
  // Returns before the check for --db, so that help can be asked for alone. An invalid option
  // elsewhere on the line has already raised its error in the loop.
  if (ajuda) return o;
  // Fills only the sizes not typed: "--caso amplo --meses 6" gives 300 x 6 x 2000.
  if (caso == "amplo") {
    if (!temEstabs) o.Estabs = 300;
    if (!temMeses) o.Meses = 12;
    if (!temLctos) o.Lancamentos = 2000;
  }
  if (o.Db.empty()) throw ErroUso("informe o banco a criar com --db ARQUIVO");
  return o;
}

// A prepared insert of the C API; every value bound, the statement reset for the next row.
class Insercao {
 public:
  // `db` is borrowed and must stay open for as long as this object lives. The binding methods fill
  // the marks of `sql` from left to right, so the chain of calls has to follow the column list of
  // the insert.
  Insercao(sqlite3* db, const char* sql) : FDb(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &FStmt, nullptr) != SQLITE_OK)
      throw ErroGeracao(std::string("SQL inválido no gerador: ") + sqlite3_errmsg(db));
  }
  // SQLite refuses to close a connection that still has statements, so every Insercao must be gone
  // before sqlite3_close.
  ~Insercao() { sqlite3_finalize(FStmt); }
  // A copy would finalize the same statement twice.
  Insercao(const Insercao&) = delete;
  Insercao& operator=(const Insercao&) = delete;

  Insercao& I(int64_t v) {
    // Positions in SQLite start at 1, hence the increment before the use.
    sqlite3_bind_int64(FStmt, ++FPos, v);
    return *this;
  }
  Insercao& D(double v) {
    sqlite3_bind_double(FStmt, ++FPos, v);
    return *this;
  }
  Insercao& T(std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite take its own copy at once, so temporaries such as the result
    // of Iso or Cnpj can be passed.
    sqlite3_bind_text(FStmt, ++FPos, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Insercao& N() {
    sqlite3_bind_null(FStmt, ++FPos);
    return *this;
  }
  void Executar() {
    int rc = sqlite3_step(FStmt);
    if (rc != SQLITE_DONE)
      throw ErroGeracao(std::string("falha ao gravar no banco: ") + sqlite3_errmsg(FDb));
    // A reset keeps the bound values, so a column skipped in the next row would silently repeat
    // this one's. Callers bind every column each time, with N() for an absent value.
    sqlite3_reset(FStmt);
    FPos = 0;
  }

 private:
  sqlite3* FDb;
  sqlite3_stmt* FStmt = nullptr;
  int FPos = 0;
};

void Exec(sqlite3* db, const char* sql) {
  char* erro = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &erro) != SQLITE_OK) {
    // The message belongs to SQLite and is copied before being freed, since the exception outlives
    // it.
    std::string m = erro ? erro : "erro desconhecido";
    sqlite3_free(erro);
    throw ErroGeracao("falha no banco: " + m);
  }
}

struct Cfop {
  std::string Codigo;
  char Origem;  // 'A' entry, 'B' output
  // At least one account; Lancamento draws an index from this list and needs it not to be empty.
  // The same account may appear twice.
  std::vector<std::string> Contas;
};

// The CFOPs a company of this size uses: a spread over the official table, entries and outputs.
std::vector<Cfop> EscolherCfops(Aleatorio& r, char origem, size_t quantos,
                                const std::vector<std::string>& contas) {
  // The candidates are the non-title codes whose first digit fits the side: 1, 2 or 3 for entries,
  // 5, 6 or 7 for outputs.
  std::vector<std::string> todos;
  for (const auto& c : TabelaCFOP()) {
    if (c.Titulo) continue;
    char d = c.Codigo[0];
    bool entrada = d == '1' || d == '2' || d == '3';
    bool saida = d == '5' || d == '6' || d == '7';
    if ((origem == 'A' && entrada) || (origem == 'B' && saida)) todos.push_back(c.Codigo);
  }
  // Partial Fisher-Yates: a reproducible choice, then the most used ones first by chance.
  for (size_t i = 0; i < todos.size() && i < quantos; ++i) {
    // Draws among the positions not yet fixed, so no code is chosen twice. The order obtained
    // matters too: it becomes the rank that Zipf favours, the first being the most used.
    size_t j = i + r.Ate(static_cast<uint32_t>(todos.size() - i));
    std::swap(todos[i], todos[j]);
  }
  // When the table holds fewer codes than asked for, all of them are kept, so the callers size
  // their Zipf by the result and not by the request.
  todos.resize(std::min(quantos, todos.size()));
  std::vector<Cfop> out;
  for (auto& c : todos) {
    Cfop f{c, origem, {}};
    size_t n = 1 + r.Ate(3);
    for (size_t k = 0; k < n; ++k)
      f.Contas.push_back(contas[r.Ate(static_cast<uint32_t>(contas.size()))]);
    out.push_back(std::move(f));
  }
  return out;
}

// The order is the ranking of ZEstados: SP is drawn most often and MS least.
const char* const kOutrosEstados[] = {"SP", "MG", "ES", "BA", "PR", "SC", "RS", "GO",
                                      "PE", "AM", "DF", "CE", "PA", "MT", "MS"};
// Mes relies on RJ being the only one here that begins with 'R' to give the home state a row every
// month.
const char* const kEstadosST[] = {"RJ", "SP", "MG", "ES", "BA"};
const char* const kEstadosDifal[] = {"SP", "MG", "BA", "PR", "PE", "AM"};
const char* const kMunicipios[] = {
    "Rio de Janeiro",        "Niterói",    "Duque de Caxias", "Nova Iguaçu", "São Gonçalo",
    "Campos dos Goytacazes", "Petrópolis", "Volta Redonda",   "Macaé",       "Resende"};
const char* const kObservacoes[] = {
    "Estorno conforme Resolução SEFAZ nº 720/2014, art. 41",
    "Crédito presumido - Decreto nº 47.201/2020",
    "Diferença de alíquota de ativo imobilizado",
    "Ajuste de crédito de energia elétrica consumida no processo industrial",
    "Transferência de saldo credor entre estabelecimentos da mesma empresa",
    "Ressarcimento de ICMS retido por substituição tributária",
    "Débito referente a saídas de brindes",
    "Estorno de crédito de mercadoria perdida, roubada ou deteriorada",
    "Dedução de incentivo a projeto cultural - Lei nº 8.266/2018",
    "Fundo Estadual de Combate à Pobreza - adicional de 2%",
};

// Holds what the whole run shares: the chosen CFOPs, the row codes that keep growing across
// companies, and the counts. The constructor makes the choices, and Executar then prepares the
// inserts and drives Cadastro and Mes. The options and the connection are borrowed and must
// outlive it.
struct Gerador {
  const Opcoes& O;
  sqlite3* Db;
  Contagem Feito;
  std::vector<Cfop> Entradas, Saidas;
  // The two sized 1 only make the members valid; the constructor replaces them once the CFOPs have
  // been chosen.
  Zipf ZEntradas{1}, ZSaidas{1}, ZEstados{std::size(kOutrosEstados)};
  // The codes are not restarted for each company or establishment, so they stay unique in the
  // whole table.
  int64_t ProximoLcto = 1, ProximaOutra = 1, ProximoRecolher = 1, DesdeConfirmacao = 0;

  Gerador(const Opcoes& o, sqlite3* db) : O(o), Db(db) {
    // A stream of its own for the choices common to all companies, so the number of companies does
    // not alter which CFOPs and accounts are used.
    Aleatorio r(Misturar(o.Semente, 0xC0DE));
    std::vector<std::string> contas;
    // Chart of accounts: purchases, sales, returns, transfers, fixed assets, consumption.
    const char* grupos[] = {"1.1.3.01", "1.1.3.02", "1.2.3.01", "3.1.1.01", "3.1.1.02",
                            "3.1.2.01", "4.1.1.01", "4.1.1.02", "4.2.1.01", "4.3.1.01"};
    // Ten groups of 30 accounts: i = 0 gives 1.1.3.01.0001 and i = 299 gives 4.3.1.01.0030.
    for (int i = 0; i < 300; ++i) {
      char b[32];
      std::snprintf(b, sizeof b, "%s.%04d", grupos[i % 10], 1 + i / 10);
      contas.push_back(b);
    }
    Entradas = EscolherCfops(r, 'A', 160, contas);
    Saidas = EscolherCfops(r, 'B', 140, contas);
    // The exponent of 0.9 spreads the entries a little more evenly than the default of 1.
    ZEntradas = Zipf(Entradas.size(), 0.9);
    ZSaidas = Zipf(Saidas.size(), 0.9);
  }

  void Confirmar(bool forcar = false) {
    // Keeps a transaction from growing with the whole database while avoiding a commit for each
    // row. The counter follows the fiscal entries alone, and Mes calls this only at its end, so a
    // month is not split between transactions.
    if (!forcar && DesdeConfirmacao < 400000) return;
    Exec(Db, "COMMIT");
    // A transaction is open again on return, as the rows that follow and the final COMMIT in
    // Executar expect.
    Exec(Db, "BEGIN");
    DesdeConfirmacao = 0;
  }

  void Cadastro() {
    // Company 1 keeps the stream, names and numbers a one-company database always had.
    const bool primeira = FEmpresa == 1;
    Aleatorio r(primeira ? Misturar(O.Semente, 1)
                         : Misturar(O.Semente, static_cast<uint64_t>(FEmpresa) << 40 | 1));
    // The company goes in before the rows that carry its code, so that a foreign key to it finds
    // its parent.
    Insercao emp(Db,
                 "insert into EMPRESA (CODIGOEMPRESA, NOMEEMPRESA, TIPOINSCR, INSCRFEDERAL, "
                 "NOMESOCIO, CPFSOCIO) values (?, ?, ?, ?, ?, ?)");
    // Always eight digits, from 10000000 up. The company and all its establishments share this
    // root, and only the branch number and the check digits differ.
    uint64_t raiz = 10000000 + r.Ate(89999999);
    char nomeEmpresa[64];
    std::snprintf(nomeEmpresa, sizeof nomeEmpresa, "COMERCIAL %04" PRId64 " DE TESTES LTDA",
                  FEmpresa);
    emp.I(FEmpresa).T(primeira ? "COMERCIAL FLUMINENSE DE TESTES S.A." : nomeEmpresa).I(1);
    // Branch 1, the same number that the first establishment receives below.
    emp.T(Cnpj(raiz, 1));
    emp.T("MARIA DA SILVA PEREIRA").T("52998224725").Executar();
    Insercao cont(Db,
                  "insert into CONTADOR (CODIGOCONTADOR, NOMECONTADOR, CPFCONTADOR, CRCCONTADOR, "
                  "CODIGOEMPRESA) values (?, ?, ?, ?, ?)");
    cont.I(FEmpresa).T("JOÃO CARLOS DE OLIVEIRA").T("11144477735").T("RJ-098765/O-4");
    cont.I(FEmpresa).Executar();
    Insercao est(Db,
                 "insert into ESTAB (CODIGOEMPRESA, CODIGOESTAB, NOMEESTAB, TIPOINSCR, "
                 "INSCRFEDERAL, INSCRESTAD, SIGLAESTADO, MUNICIPIO, CODIGOMUNICIPIO, ENDERECO, "
                 "NUMERO, COMPLEMENTO, BAIRRO, CEP, DATAINICIOATIV, DATAENCERATIV) values "
                 "(?, ?, ?, ?, ?, ?, 'RJ', ?, ?, ?, ?, ?, ?, ?, ?, NULL)");
    Insercao num(Db,
                 "insert into NUMERACAOLIVRO (CODIGOEMPRESA, CODIGOESTAB, TIPOLIVRO, LIVROINICIAL, "
                 "FOLHAINICIAL, FOLHALIMITE, TEXTOFOLHA, IMPRESSAOTODASPAGINAS) values "
                 "(?, ?, 6, ?, ?, ?, 'Folha', 1)");
    // Establishments are numbered from 1 within each company, and the number is also the branch of
    // the CNPJ; the limit of 9999 in LerOpcoes keeps it within four digits. Municipalities repeat
    // every ten.
    for (int64_t e = 1; e <= O.Estabs; ++e) {
      char nome[64], ie[16], numero[8], cep[12];
      std::snprintf(nome, sizeof nome, "FILIAL %04" PRId64 " - %s", e,
                    kMunicipios[(e - 1) % std::size(kMunicipios)]);
      std::snprintf(ie, sizeof ie, "%08u", 10000000u + r.Ate(89999999));
      std::snprintf(numero, sizeof numero, "%u", 1 + r.Ate(3000));
      std::snprintf(cep, sizeof cep, "%08u", 20000000u + r.Ate(8999999));
      est.I(FEmpresa).I(e).T(nome).I(1).T(Cnpj(raiz, static_cast<int>(e))).T(ie);
      est.T(kMunicipios[(e - 1) % std::size(kMunicipios)]).I(3304557);
      est.T("Avenida Presidente Vargas").T(numero).T(e % 3 == 0 ? "Sala 1201" : "");
      est.T("Centro").T(cep).T("2010-01-04").Executar();
      num.I(FEmpresa).I(e).I(1).I(1).I(500).Executar();
      ++Feito.Estabs;
    }
  }

  void Mes(int64_t e, int64_t m) {
    // `m` counts from 0 at January of the first year: with 2025, m = 13 is February 2026.
    int ano = static_cast<int>(O.Ano + m / 12), mes = static_cast<int>(m % 12 + 1);
    int dias = DiasNoMes(ano, mes);
    // Company 1 keeps the streams a one-company database always had.
    Aleatorio r(Misturar(O.Semente, static_cast<uint64_t>(FEmpresa - 1) << 40 |
                                        static_cast<uint64_t>(e) << 20 | static_cast<uint64_t>(m)));
    std::string ini = Iso(ano, mes, 1), fim = Iso(ano, mes, dias);

    FPeriodo->I(FEmpresa).I(e).T(ini).T(fim);
    // Only the first month brings a credit balance from before; the later ones store NULL, as
    // theirs would follow from the preceding month.
    if (m == 0)
      FPeriodo->D(Centavos(r.Real() * 50000.0));
    else
      FPeriodo->N();
    FPeriodo->Executar();
    ++Feito.Periodos;

    double icmsSaidas = 0;
    for (int d = 0; d < dias; ++d) {
      // The difference of two running totals spreads the remainder over the month and adds up to
      // exactly `Lancamentos`. With 100 entries in 31 days the first four days get 3 each and the
      // fifth gets 500/31 - 400/31 = 16 - 12 = 4.
      int64_t n = O.Lancamentos * (d + 1) / dias - O.Lancamentos * d / dias;
      std::string data = Iso(ano, mes, d + 1);
      // The entries return their ICMS when they are outputs and 0 otherwise, so this ends as the
      // month's debit, used for the obligation below.
      for (int64_t k = 0; k < n; ++k) icmsSaidas += Lancamento(r, e, data);
    }

    // Other operations: every range, one observation left empty now and then (not printed),
    // and codes outside the ranges (31450-31499, 31500+) that the book must leave out.
    static const int kFaixas[5][2] = {
        {31000, 31099}, {31100, 31199}, {31200, 31299}, {31300, 31399}, {31400, 31449}};
    // One to three operations in each range, on any day of the month, and about one in six without
    // an observation.
    for (const auto& f : kFaixas) {
      int n = 1 + static_cast<int>(r.Ate(3));
      for (int k = 0; k < n; ++k) {
        int codigo = f[0] + static_cast<int>(r.Ate(static_cast<uint32_t>(f[1] - f[0] + 1)));
        Outra(r, e, Iso(ano, mes, 1 + static_cast<int>(r.Ate(static_cast<uint32_t>(dias)))), codigo,
              r.Ate(6) != 0);
      }
    }
    // Zero to three more: odd turns fall in 31450-31499 and even ones in 31500-31699. With the 15
    // possible above, this makes the 18 that Estimar counts.
    for (int k = 0, n = static_cast<int>(r.Ate(4)); k < n; ++k)
      Outra(r, e, Iso(ano, mes, 1 + static_cast<int>(r.Ate(static_cast<uint32_t>(dias)))),
            k % 2 ? 31450 + static_cast<int>(r.Ate(50)) : 31500 + static_cast<int>(r.Ate(200)),
            true);

    // Obligations: the month's own ICMS, due on the 10th of the next month, and now and then FCP.
    int anoV = mes == 12 ? ano + 1 : ano, mesV = mes == 12 ? 1 : mes + 1;
    // A December period falls due in January of the next year, which is why the year is carried
    // along with the month.
    FRecolher->I(ProximoRecolher++)
        .I(FEmpresa)
        .I(e)
        .T(ini)
        .T("000")
        .T("0213")
        .T(Iso(anoV, mesV, 10));
    // Between 20% and 50% of the output ICMS, as if credits had covered the rest; a month without
    // entries gives 0.
    FRecolher->D(Centavos(icmsSaidas * (0.2 + 0.3 * r.Real()))).Executar();
    ++Feito.Recolher;
    if (r.Ate(2) == 0) {
      FRecolher->I(ProximoRecolher++)
          .I(FEmpresa)
          .I(e)
          .T(ini)
          .T("006")
          .T("0307")
          .T(Iso(anoV, mesV, 10));
      FRecolher->D(Centavos(1000.0 + r.Real() * 20000.0)).Executar();
      ++Feito.Recolher;
    }

    for (const char* uf : kEstadosST) {
      // The first test short-circuits, so RJ consumes no draw and always gets its row; each other
      // state is left out about one month in five.
      if (uf[0] != 'R' && r.Ate(5) == 0) continue;  // not every state moves every month
      double ret = Centavos(r.Real() * 80000.0), cred = Centavos(r.Real() * 10000.0);
      FStUf->I(FEmpresa).I(e).T(ini).T(fim).T(uf).I(1);
      FStUf->D(Centavos(r.Real() * 3000.0)).D(Centavos(r.Real() * 2000.0)).D(0).D(cred);
      FStUf->D(Centavos(r.Real() * 500.0)).D(ret).D(Centavos(r.Real() * 700.0)).D(0);
      // The debtor balance is the retention less the credit, not below 0, and 95% of it is to be
      // collected: 50000 withheld with 8000 of credit gives 42000 and 39900. The other drawn
      // amounts in the row do not enter it.
      FStUf->D(std::max(0.0, ret - cred)).D(Centavos(r.Real() * 300.0));
      FStUf->D(Centavos(std::max(0.0, ret - cred) * 0.95)).D(0).D(0).Executar();
      ++Feito.StUf;
    }
    for (const char* uf : kEstadosDifal) {
      // Two states in three have a row in a given month.
      if (r.Ate(3) == 0) continue;
      double deb = Centavos(r.Real() * 15000.0), fcp = Centavos(r.Real() * 3000.0);
      FDifalUf->I(FEmpresa).I(e).T(ini).T(fim).T(uf).I(1);
      FDifalUf->D(0).D(deb).D(Centavos(r.Real() * 200.0)).D(Centavos(r.Real() * 900.0)).D(0);
      // The debit passes whole to the debtor balance and to the amount to collect, with no
      // deductions; the FCP columns below repeat the pattern with their own amount.
      FDifalUf->D(deb).D(0).D(deb).D(0).D(0);
      FDifalUf->D(0).D(fcp).D(0).D(Centavos(r.Real() * 100.0)).D(0);
      FDifalUf->D(fcp).D(0).D(fcp).D(0).D(0).Executar();
      ++Feito.DifalUf;
    }
    Confirmar();
  }

  double Lancamento(Aleatorio& r, int64_t e, const std::string& data) {
    // Outputs are 55% of the entries. The side decides which list of CFOPs is used, and the first
    // digit of the code then decides the state and the rate.
    bool saida = r.Ate(100) < 55;
    const Cfop& c = saida ? Saidas[ZSaidas.Sortear(r)] : Entradas[ZEntradas.Sortear(r)];
    char d = c.Codigo[0];
    // Codes beginning with 1 or 5 stay in the home state and 3 or 7 are foreign, marked "EX"; the
    // rest draw one of the other states, so that state and CFOP agree.
    const char* uf = d == '1' || d == '5'   ? "RJ"
                     : d == '3' || d == '7' ? "EX"
                                            : kOutrosEstados[ZEstados.Sortear(r)];
    // Repeating "000" makes it three draws in eight; the other five codes have one each.
    static const char* const kCst[] = {"000", "000", "000", "020", "040", "060", "090", "010"};
    const char* cst = kCst[r.Ate(std::size(kCst))];
    // At home three in four entries take 20% and the others 12%; between states two in three take
    // 12% and the others 7%; foreign entries take none.
    double aliq = d == '1' || d == '5'   ? (r.Ate(4) ? 20.0 : 12.0)
                  : d == '3' || d == '7' ? 0.0
                                         : (r.Ate(3) ? 12.0 : 7.0);
    // Uniform in the exponent, from 10 up to 100000, so small amounts are as common as large ones:
    // a draw of 0.5 gives 1000.
    double valor = Centavos(std::pow(10.0, 1.0 + 4.0 * r.Real()));
    double base = 0, isentas = 0, outras = 0, baseSt = 0, st = 0, difal = 0, fcp = 0;
    // Splits the amount between base, exempt and other according to the middle digit of the CST.
    // The second part is taken by subtraction rather than by its own percentage, so the parts add
    // up to the entry's amount to the cent.
    switch (cst[1]) {
      case '0':
        base = cst[2] == '0' ? valor : Centavos(valor * 0.7);
        outras = Centavos(valor - base);
        break;
      case '2':
        base = Centavos(valor * 0.6);
        isentas = Centavos(valor - base);
        break;
      case '4':
        isentas = valor;
        break;
      case '6':
        outras = valor;
        break;
      default:
        base = Centavos(valor * 0.5);
        outras = Centavos(valor - base);
    }
    // Without a rate there is no taxed base, so it moves to the other column and the sum of the
    // columns still holds.
    if (aliq == 0) {
      outras = Centavos(outras + base);
      base = 0;
    }
    if (cst[1] == '1' || (cst[1] == '6' && r.Ate(2) == 0)) {
      // The substitution base is the amount plus 40%, taxed at 20%, less the entry's own tax. For
      // 1000 under CST 010 at 20% the own base is 500, so 1400 x 0.2 - 100 = 180; under CST 060
      // the own base is 0 and the whole 280 stands.
      baseSt = Centavos(valor * 1.4);
      st = Centavos(baseSt * 0.2 - base * aliq / 100.0);
      if (st < 0) st = 0;
    }
    // Only for outputs to other states, one in five. A base of 1000 at 12% gives 60 of difference
    // up to 18%, and 20 of FCP.
    if (saida && d == '6' && r.Ate(5) == 0) {
      difal = Centavos(base * (18.0 - aliq) / 100.0);
      fcp = Centavos(base * 0.02);
    }
    double icms = Centavos(base * aliq / 100.0);
    char doc[16];
    // Wraps to stay between 1 and 999999, so document numbers repeat in large databases while
    // CODIGOLCTOFIS does not.
    std::snprintf(doc, sizeof doc, "%" PRId64, ProximoLcto % 999999 + 1);
    FLcto->I(ProximoLcto++).I(FEmpresa).I(e).T(data).T(saida ? "B" : "A").T(c.Codigo);
    FLcto->T(c.Contas[r.Ate(static_cast<uint32_t>(c.Contas.size()))]).T(uf).N().T(doc).T(cst);
    FLcto->D(aliq).D(valor).D(base).D(icms).D(isentas).D(outras).D(baseSt).D(st).D(difal).D(fcp);
    FLcto->Executar();
    ++Feito.Lctos;
    ++DesdeConfirmacao;
    // Only outputs create a debit; the ICMS of an entry is stored in its row but left out of the
    // month's sum.
    return saida ? icms : 0.0;
  }

  void Outra(Aleatorio& r, int64_t e, const std::string& data, int codigo, bool comObservacao) {
    char aj[16];
    std::snprintf(aj, sizeof aj, "RJ%02u%04u", r.Ate(10), r.Ate(10000));
    FOutra->I(ProximaOutra++)
        .I(FEmpresa)
        .I(e)
        .T(data)
        .I(codigo)
        .D(Centavos(10.0 + r.Real() * 25000.0));
    // Either branch binds exactly one value; leaving the column out would shift the adjustment
    // code into its place.
    if (comObservacao)
      FOutra->T(kObservacoes[r.Ate(std::size(kObservacoes))]);
    else
      FOutra->N();
    FOutra->T(aj).Executar();
    ++Feito.Outras;
  }

  void Executar() {
    Insercao periodo(Db,
                     "insert into PERIODOAPURADOFIS (CODIGOEMPRESA, CODIGOESTAB, TIPOIMPOSTO, "
                     "DATAINICIAL, DATAFINAL, SALDOCREDORANTERIOR) values (?, ?, 1, ?, ?, ?)");
    Insercao lcto(Db,
                  "insert into LCTOFIS (CODIGOLCTOFIS, CODIGOEMPRESA, CODIGOESTAB, DATALCTOFIS, "
                  "ORIGEM, CODIGOCFOP, CONTACTB, SIGLAESTADO, CODIGOPART, NUMERODOC, CSTICMS, "
                  "ALIQICMS, VALORCONTABIL, BASEICMS, VALORICMS, ISENTASICMS, OUTRASICMS, BASEST, "
                  "VALORST, VALORDIFAL, VALORFCP) values "
                  "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    Insercao outra(Db,
                   "insert into OUTRAOPERACAOICMSRJ (CODIGOOUTRAOPERACAO, CODIGOEMPRESA, "
                   "CODIGOESTAB, DATALCTOFIS, CODIGOOPERACAOFIS, VALOROUTRAOPERACAOFIS, "
                   "OBSERVOUTRAOPERACAOFIS, CODIGOAJUSTE) values (?, ?, ?, ?, ?, ?, ?, ?)");
    Insercao recolher(Db,
                      "insert into ICMSRECOLHER (CODIGOICMSRECOLHER, CODIGOEMPRESA, CODIGOESTAB, "
                      "DATAINICIAL, CODIGOIMPOSTO, VARIACAOIMPOSTO, DATAVENCIMENTO, VALOR) values "
                      "(?, ?, ?, ?, ?, ?, ?, ?)");
    Insercao stuf(Db,
                  "insert into APURACAOSTUF (CODIGOEMPRESA, CODIGOESTAB, DATAINICIAL, DATAFINAL, "
                  "SIGLAESTADO, INDMOV, SLDCREDANT, DEVOL, RESSARC, OUTCRED, AJCRED, RETENCAO, "
                  "OUTDEB, AJDEB, SLDDEVANT, DEDUCOES, ICMSRECOL, SLDCREDTRANSP, DEBESP) values "
                  "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    Insercao difal(Db,
                   "insert into APURACAODIFALUF (CODIGOEMPRESA, CODIGOESTAB, DATAINICIAL, "
                   "DATAFINAL, SIGLAESTADO, INDMOV, DIFALSLDCREDANT, DIFALTOTDEB, DIFALOUTDEB, "
                   "DIFALTOTCRED, DIFALOUTCRED, DIFALSLDDEVANT, DIFALDEDUCOES, DIFALRECOL, "
                   "DIFALSLDCREDTRANSP, DIFALDEBESP, FCPSLDCREDANT, FCPTOTDEB, FCPOUTDEB, "
                   "FCPTOTCRED, FCPOUTCRED, FCPSLDDEVANT, FCPDEDUCOES, FCPRECOL, "
                   "FCPSLDCREDTRANSP, FCPDEBESP) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                   "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The statements are locals, prepared once and reused for every row, and these pointers only
    // borrow them. Mes, Lancamento and Outra can therefore run only inside this call. On leaving,
    // even by an exception, the statements are finalized, which lets Gerar close the connection.
    FPeriodo = &periodo;
    FLcto = &lcto;
    FOutra = &outra;
    FRecolher = &recolher;
    FStUf = &stuf;
    FDifalUf = &difal;
    Exec(Db, "BEGIN");
    // The member itself is the loop variable, as the methods below read the current company from
    // it. Cadastro comes before the months because their rows refer to its establishments.
    for (FEmpresa = 1; FEmpresa <= O.Empresas; ++FEmpresa) {
      Cadastro();
      for (int64_t e = 1; e <= O.Estabs; ++e)
        for (int64_t m = 0; m < O.Meses; ++m) Mes(e, m);
    }
    Exec(Db, "COMMIT");
  }

  int64_t FEmpresa = 1;
  Insercao *FPeriodo = nullptr, *FLcto = nullptr, *FOutra = nullptr, *FRecolher = nullptr,
           *FStUf = nullptr, *FDifalUf = nullptr;
};

void Apagar(const std::string& db) {
  // The side files go too, since a journal or WAL left from an old database must not be found
  // beside a new one. A file that does not exist is simply passed over.
  for (const char* suf : {"", "-wal", "-shm", "-journal"}) std::remove((db + suf).c_str());
}

int Gerar(const Opcoes& o) {
  struct stat st {};
  // The refusals come first, and the old file is removed only after the space check, so a run
  // turned down here leaves an existing database as it was.
  if (::stat(o.Db.c_str(), &st) == 0 && !o.Substituir)
    throw ErroGeracao("o arquivo já existe: " + o.Db + " (use --substituir para gerá-lo de novo)");
  Contagem previsto = Estimar(o);
  int64_t bytes = BytesEstimados(previsto);
  ConferirEspaco(o, bytes);
  if (o.Substituir) Apagar(o.Db);

  auto t0 = std::chrono::steady_clock::now();
  // The object returned is released at once; the load uses a plain connection of its own, opened
  // without the flag that would create a missing file.
  Banco::Criar(o.Db).reset();  // schema, CFOP and states, schema version
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(o.Db.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::string m = db ? sqlite3_errmsg(db) : "sem memória";
    // SQLite may hand back a connection even when opening fails, and it has to be closed; closing
    // a null one does nothing.
    sqlite3_close(db);
    throw ErroGeracao("não é possível abrir " + o.Db + ": " + m);
  }
  Contagem feito;
  try {
    // Bulk load: no journal, no sync; a failed run deletes the file, so nothing half-made stays.
    Exec(db, "PRAGMA journal_mode = OFF");
    Exec(db, "PRAGMA synchronous = OFF");
    // A negative size is in KiB, so this is a cache of 256 MiB.
    Exec(db, "PRAGMA cache_size = -262144");
    // SQLite ignores this setting inside a transaction, so it has to come before the BEGIN in
    // Executar.
    Exec(db, "PRAGMA foreign_keys = ON");
    Gerador g(o, db);
    g.Executar();
    // Copied out because the generator ends with the block.
    feito = g.Feito;
    // Run after the load, so that the planner's statistics describe the full tables.
    Exec(db, "ANALYZE");
    // The WAL mode is recorded in the file and remains for later connections; it is set last
    // because the load runs without a journal.
    Exec(db, "PRAGMA journal_mode = WAL");
  } catch (...) {
    // Closed before the files are deleted. The statements are already finalized by the unwinding,
    // so the close can succeed.
    sqlite3_close(db);
    Apagar(o.Db);
    throw;
  }
  // Closed before the size is read, so that the figure printed is that of the finished file, to
  // compare with the estimate.
  sqlite3_close(db);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  struct stat fim {};
  ::stat(o.Db.c_str(), &fim);
  std::printf("Banco gerado em %s: %" PRId64 " empresa(s) x %" PRId64
              " estabelecimento(s) x %" PRId64 " mês(es) x %" PRId64
              " lançamentos (semente %" PRIu64
              ")\n"
              "  LCTOFIS %" PRId64 ", OUTRAOPERACAOICMSRJ %" PRId64 ", ICMSRECOLHER %" PRId64
              ", APURACAOSTUF %" PRId64 ", APURACAODIFALUF %" PRId64 ", PERIODOAPURADOFIS %" PRId64
              "\n"
              "  %s em disco (estimado antes: %s), %.1f s\n",
              o.Db.c_str(), o.Empresas, o.Estabs, o.Meses, o.Lancamentos, o.Semente, feito.Lctos,
              feito.Outras, feito.Recolher, feito.StUf, feito.DifalUf, feito.Periodos,
              Humano(static_cast<double>(fim.st_size)).c_str(),
              Humano(static_cast<double>(bytes)).c_str(), s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    bool ajuda = false;
    Opcoes o = LerOpcoes(argc, argv, ajuda);
    if (ajuda) {
      std::fputs(kAjuda, stdout);
      return 0;
    }
    return Gerar(o);
  } catch (const ErroUso& e) {
    // This handler must precede the general one, since ErroUso also derives from std::exception
    // and would otherwise return the other code.
    std::fprintf(stderr, "gerar_base: %s\nUse 'gerar_base --ajuda' para as opções.\n", e.what());
    return kSaidaUso;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gerar_base: %s\n", e.what());
    return kSaidaErro;
  }
}
