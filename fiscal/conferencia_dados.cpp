/*
 * Checks the database rows a book reads before it is printed. The schema text is parsed once into
 * tables and columns, and CondicaoDe turns each column's declaration into an SQL test for values
 * out of place. ConferirDadosDoLivro joins these tests, asks a table for one row that meets them,
 * and uses Problema to find which value to name in the error. IndiceDeLancamentosInvalidos builds
 * the WHERE of the LCTOFIS index from the same tests, so the query and the index must go on
 * sharing CondicaoDe.
 */
#include "fiscal/conferencia_dados.h"

#include <cmath>
#include <sstream>
#include <string>

#include "host/format.h"

namespace {

struct Coluna {
  std::string Nome;
  std::string Tipo;  // upper case, as declared
  bool NaoNulo = false;
};
struct Tabela {
  std::string Nome;
  std::vector<Coluna> Colunas;
  // Key columns in declared order; they lead the select list of the check and identify the row in
  // its error.
  std::vector<std::string> Chave;
  bool Tem(const std::string& c) const {
    for (const auto& x : Colunas)
      if (x.Nome == c) return true;
    return false;
  }
};

// The tables a book reads, with their columns as this program's own schema declares them.
const std::vector<Tabela>& TabelasDoLivro() {
  // Parsed on the first call and kept for the rest of the run, so the Coluna pointers the check
  // collects stay valid.
  static const std::vector<Tabela> kTabelas = [] {
    static const char* const kLidas[] = {
        "LCTOFIS",        "OUTRAOPERACAOICMSRJ", "ICMSRECOLHER",
        "APURACAOSTUF",   "APURACAODIFALUF",     "PERIODOAPURADOFIS",
        "NUMERACAOLIVRO", "LIVROIMPRESSO",       "APURACAODECLARADA",
    };
    std::vector<Tabela> out;
    std::istringstream in(EsquemaSQL());
    std::string linha;
    // Points into `out`, which may move its elements when it grows. That does no harm because the
    // pointer is reset at every CREATE TABLE, before the next element is added.
    Tabela* atual = nullptr;
    while (std::getline(in, linha)) {
      // Without a "--" the find gives npos and the whole line is kept.
      std::string t = Trim(linha.substr(0, linha.find("--")));
      if (t.rfind("CREATE TABLE ", 0) == 0) {
        // 13 is the length of "CREATE TABLE ", so "CREATE TABLE LCTOFIS (" gives LCTOFIS.
        std::string nome = Trim(t.substr(13, t.find('(') - 13));
        atual = nullptr;
        for (const char* l : kLidas)
          if (nome == l) atual = &out.emplace_back(Tabela{nome, {}, {}});
        continue;
      }
      // Lines of tables not in kLidas, and whatever stands between tables, are passed over here.
      if (atual == nullptr) continue;
      if (t.rfind(")", 0) == 0) {
        atual = nullptr;
      } else if (t.rfind("PRIMARY KEY", 0) == 0) {
        // The key list must stand on one line: "PRIMARY KEY (A, B)" gives A and B.
        std::string lista = t.substr(t.find('(') + 1);
        lista = lista.substr(0, lista.find(')'));
        std::istringstream l(lista);
        std::string c;
        while (std::getline(l, c, ',')) atual->Chave.push_back(Trim(c));
      } else if (!t.empty()) {
        std::istringstream l(t);
        Coluna c;
        // The type ends at the first white space, so it has to be declared without inner spaces:
        // "V NUMERIC(15,2) NOT NULL," gives NUMERIC(15,2).
        l >> c.Nome >> c.Tipo;
        c.Tipo = UpperCase(c.Tipo);
        c.NaoNulo = t.find("NOT NULL") != std::string::npos;
        if (t.find("PRIMARY KEY") != std::string::npos) atual->Chave.push_back(c.Nome);
        atual->Colunas.push_back(std::move(c));
      }
    }
    return out;
  }();
  return kTabelas;
}

bool EhValor(const Coluna& c) {
  // A prefix test, because a column without further clauses keeps its comma in the type, as in
  // "NUMERIC(15,2),".
  return c.Tipo.rfind("NUMERIC(15,2)", 0) == 0;
}
// Book and sheet numbers of the book control (codes and kinds are checked by the queries).
bool EhNumeroLivro(const Tabela& t, const Coluna& c) {
  return (t.Nome == "LIVROIMPRESSO" || t.Nome == "NUMERACAOLIVRO") &&
         (c.Nome.find("LIVRO") != std::string::npos || c.Nome.find("FOLHA") != std::string::npos) &&
         c.Tipo == "INTEGER";
}

// Flat OR of the tests that hold where a column of `t` is out of place (empty: none). Text and
// blobs sort above every number, and the infinities lie beyond the bounds, so two comparisons
// test an amount without a function call per value; the same text is the WHERE of the index of
// invalid entries, which SQLite uses only for a term written exactly as the index's.
std::string CondicaoDe(const Tabela& t, const Coluna& c, bool tiposLivres) {
  std::string cond;
  auto ou = [&cond](const std::string& termo) { cond += (cond.empty() ? "" : " OR ") + termo; };
  // NULL needs a term of its own: a comparison with NULL is unknown and would not select the row.
  if (c.NaoNulo) ou(c.Nome + " IS NULL");
  if (EhValor(c)) {
    // The bound itself is accepted; it equals kMaxCentavos, 999999999999999 cents.
    ou(c.Nome + " > 9999999999999.99");
    ou(c.Nome + " < -9999999999999.99");
  } else if (EhNumeroLivro(t, c)) {
    // 'null' is in the list because a missing value is judged by the NOT NULL term alone.
    if (tiposLivres) ou("typeof(" + c.Nome + ") NOT IN ('integer', 'null')");
    ou(c.Nome + " < 0");
    ou(c.Nome + " > " + std::to_string(kMaxNumeroLivro));
  }
  return cond;
}

const Tabela& TabelaDoLivro(const std::string& nome) {
  for (const Tabela& t : TabelasDoLivro())
    if (t.Nome == nome) return t;
  throw EDatabaseError("Tabela " + nome + " ausente do esquema.");
}

// Makes two SQL texts comparable: runs of white space become one space, and leading space and
// trailing spaces or semicolons go. "CREATE  INDEX X;" becomes "CREATE INDEX X".
std::string SemEspacosRepetidos(const std::string& s) {
  std::string out;
  for (char c : s) {
    const bool espaco = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (espaco && (out.empty() || out.back() == ' ')) continue;
    out += espaco ? ' ' : c;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
  return out;
}

std::string Mostrar(const TkVariant& v) {
  if (VarIsNull(v)) return "NULL";
  if (const auto* s = std::get_if<std::string>(&v)) return "'" + *s + "'";
  if (const auto* d = std::get_if<double>(&v)) {
    char buf[64];
    // 17 significant digits tell any two doubles apart, so an amount just past the limit is not
    // shown rounded to the limit.
    std::snprintf(buf, sizeof buf, "%.17g", *d);
    return buf;
  }
  return VarToStr(v);
}

// Why the value is out of place, or empty.
std::string Problema(const Tabela& t, const Coluna& c, const TkVariant& v) {
  // Repeats in C++ the tests CondicaoDe writes in SQL, to say which column of the found row failed
  // and why. A change to one needs the same change in the other.
  if (VarIsNull(v)) return c.NaoNulo ? "valor ausente (NULL)" : "";
  if (EhValor(c)) {
    if (std::holds_alternative<std::string>(v)) return "valor que não é um número";
    double d = 0;
    if (const auto* i = std::get_if<int64_t>(&v))
      d = static_cast<double>(*i);
    else if (const auto* f = std::get_if<double>(&v))
      d = *f;
    // Compared in cents: 10000000000000.00 gives 1000000000000000, one above kMaxCentavos, and is
    // refused. The isfinite test also stops a NaN, which no comparison would catch.
    if (!std::isfinite(d) || std::fabs(d) * 100 > static_cast<double>(kMaxCentavos))
      return "valor fora do intervalo (o limite é ±9.999.999.999.999,99)";
  } else if (EhNumeroLivro(t, c)) {
    const auto* i = std::get_if<int64_t>(&v);
    if (i == nullptr) return "número de livro ou folha que não é inteiro";
    if (*i < 0 || *i > kMaxNumeroLivro)
      return "número de livro ou folha fora do intervalo (use de 0 a " +
             std::to_string(kMaxNumeroLivro) + ")";
  }
  return "";
}

}  // namespace

void ConferirDadosDoLivro(Banco& banco, int empresa, const std::vector<int>& estabs,
                          TDateTime inicio, TDateTime fim) {
  // A server with typed columns refuses a book number that is not an integer when it is written.
  const bool tiposLivres = banco.Conexao().TiposLivres();
  // The index is named in the query only when this holds, since SQLite rejects a statement whose
  // INDEXED BY index is missing or cannot serve it.
  const bool peloIndice = LancamentosConferidosPeloIndice(banco);
  for (const Tabela& t : TabelasDoLivro()) {
    std::vector<const Coluna*> conferidas;
    std::string condicoes;
    for (const auto& c : t.Colunas) {
      std::string cond = CondicaoDe(t, c, tiposLivres);
      if (cond.empty()) continue;
      conferidas.push_back(&c);
      condicoes += (condicoes.empty() ? "" : " OR ") + cond;
    }
    // A table with nothing to test is skipped; its condition would be an empty pair of
    // parentheses.
    if (conferidas.empty()) continue;
    // Key columns come first and tested columns after them; the reading of the row below depends
    // on this order.
    std::string sql = "select ";
    for (const auto& k : t.Chave) sql += k + ", ";
    for (size_t i = 0; i < conferidas.size(); ++i)
      sql += conferidas[i]->Nome + (i + 1 < conferidas.size() ? ", " : "");
    sql += " from " + t.Nome;
    // The index holds only the rows out of place: none, in a sound database, and so nothing read.
    if (peloIndice && t.Nome == "LCTOFIS") sql += " INDEXED BY " + std::string(kIndiceInvalidos);
    sql += " where CODIGOEMPRESA = ?";
    // Values are added in the order of their placeholders: company, establishments, then the two
    // dates.
    std::vector<TkVariant> v{static_cast<int64_t>(empresa)};
    if (!estabs.empty()) {
      sql += " and CODIGOESTAB in (";
      for (size_t i = 0; i < estabs.size(); ++i) {
        sql += i ? ", ?" : "?";
        v.emplace_back(static_cast<int64_t>(estabs[i]));
      }
      sql += ")";
    }
    // The book control is read whole (numbering continues from any earlier print).
    const char* data = t.Tem("DATALCTOFIS") ? "DATALCTOFIS" : "DATAINICIAL";
    // A table with neither date column is also read without a period.
    if (t.Nome != "LIVROIMPRESSO" && t.Nome != "NUMERACAOLIVRO" && t.Tem(data)) {
      sql += std::string(" and ") + data + " between ? and ?";
      v.emplace_back(inicio);
      v.emplace_back(fim);
    }
    // The parentheses keep the ORs under the company and period filters; without them a later term
    // would match rows of other companies.
    sql += " and (" + condicoes + ") limit 1";
    auto rows = banco.Consultar(sql, v);
    if (rows.empty()) continue;
    const auto& r = rows[0];
    std::string linha;
    for (size_t i = 0; i < t.Chave.size(); ++i)
      linha += (i ? ", " : "") + t.Chave[i] + " = " + CelulaTexto(r[i]);
    for (size_t i = 0; i < conferidas.size(); ++i) {
      // Skips the key columns: with two of them, the first tested value is r[2].
      const TkVariant& valor = r[t.Chave.size() + i];
      std::string p = Problema(t, *conferidas[i], valor);
      if (p.empty()) continue;
      throw EDatabaseError("Dado inválido no banco: " + p + " em " + t.Nome + "." +
                           conferidas[i]->Nome + " (" + linha + "): " + Mostrar(valor) +
                           ". Corrija o banco antes de imprimir.");
    }
    // Reached when the SQL test selected the row but Problema finds no fault it can name, as for a
    // value of a type it does not look at.
    throw EDatabaseError("Dado inválido no banco em " + t.Nome + " (" + linha +
                         "). Corrija o banco antes de imprimir.");
  }
}

std::string IndiceDeLancamentosInvalidos() {
  const Tabela& t = TabelaDoLivro("LCTOFIS");
  std::string cond;
  for (const auto& c : t.Colunas) {
    // The last argument changes nothing here, because the typeof term is written only for the two
    // book control tables.
    std::string termo = CondicaoDe(t, c, false);
    if (!termo.empty()) cond += (cond.empty() ? "" : " OR ") + termo;
  }
  return std::string("CREATE INDEX ") + kIndiceInvalidos +
         " ON LCTOFIS (CODIGOEMPRESA, CODIGOESTAB, DATALCTOFIS) WHERE " + cond;
}

bool LancamentosConferidosPeloIndice(Banco& banco) {
  // The declaration is built once, but the database is asked on every call.
  static const std::string kDeclaracao = IndiceDeLancamentosInvalidos();
  return IndiceComoDeclarado(banco, kIndiceInvalidos, kDeclaracao);
}

std::string DeclaracaoDoIndice(const std::string& esquema, const std::string& nome) {
  // The space after the name keeps a longer name that begins the same way from matching.
  const size_t inicio = esquema.find("CREATE INDEX " + nome + " ");
  const size_t fim = esquema.find(';', inicio);
  if (inicio == std::string::npos || fim == std::string::npos)
    throw EDatabaseError("O esquema deste programa não declara o índice " + nome + ".");
  return esquema.substr(inicio, fim - inicio);
}

bool IndiceComoDeclarado(Banco& banco, const std::string& nome, const std::string& declaracao) {
  // Must come first: sqlite_master exists only in SQLite.
  if (!banco.Conexao().TiposLivres()) return false;
  auto rows =
      banco.Consultar("select sql from sqlite_master where type = 'index' and name = ?", {nome});
  return rows.size() == 1 &&
         SemEspacosRepetidos(CelulaTexto(rows[0][0])) == SemEspacosRepetidos(declaracao);
}

int64_t SomarCentavos(int64_t a, int64_t b, const char* onde) {
  int64_t r = 0;
  // The overflow test runs first, so `r` is compared only when it holds the true sum.
  // 999999999999999 + 1 fits in 64 bits and is refused by the limit.
  if (__builtin_add_overflow(a, b, &r) || r > kMaxCentavos || r < -kMaxCentavos)
    throw EDatabaseError(std::string("Soma fora do intervalo que o livro registra (±9.999.999."
                                     "999.999,99) em ") +
                         onde + ".");
  return r;
}
