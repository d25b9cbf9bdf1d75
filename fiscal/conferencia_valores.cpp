/*
 * Looks in the database for values that are well typed but would make a book wrong, and stops at
 * the first one. Each check builds a query for offending rows with "limit 1" and passes what it
 * finds to Recusar, which throws. Selecionar supplies the company and establishment filter with
 * its values, and a check that needs more placeholders adds them after these. Only the check of
 * origins is limited to the period of the book. Queries on LCTOFIS go through an index of invalid
 * rows when PeloIndice finds it as declared.
 */
#include "fiscal/conferencia_valores.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>

#include "fiscal/conferencia_dados.h"
#include "fiscal/livros_impressos.h"

namespace {

// The rows of the selection: "CODIGOEMPRESA = ? and CODIGOESTAB in (...)" of table alias `t`,
// with its values.
struct Selecao {
  std::string Sql;
  std::vector<TkVariant> Valores;
};
// `t` is put before the column names as it is, so an alias comes with its dot. With "p." and
// establishments 3 and 7 the text is "p.CODIGOEMPRESA = ? and p.CODIGOESTAB in (?, ?)" and the
// values are the company, 3 and 7.
Selecao Selecionar(const std::string& t, int empresa, const std::vector<int>& estabs) {
  Selecao s{t + "CODIGOEMPRESA = ?", {static_cast<int64_t>(empresa)}};
  // No establishments means the whole company; going on would write an empty "in ()".
  if (estabs.empty()) return s;
  s.Sql += " and " + t + "CODIGOESTAB in (";
  for (size_t i = 0; i < estabs.size(); ++i) {
    s.Sql += i ? ", ?" : "?";
    s.Valores.emplace_back(static_cast<int64_t>(estabs[i]));
  }
  s.Sql += ")";
  return s;
}

// Quotes make an empty text or stray spaces visible in the message.
std::string Mostrar(const TkVariant& v) {
  if (VarIsNull(v)) return "NULL";
  if (std::holds_alternative<std::string>(v)) return "'" + CelulaTexto(v) + "'";
  return CelulaTexto(v);
}

[[noreturn]] void Recusar(const std::string& motivo, const std::string& onde,
                          const std::string& linha, const std::string& valor) {
  // An empty `valor` leaves out the colon and the value, as the check of text lengths does.
  throw EDatabaseError("Dado inválido no banco: " + motivo + " em " + onde + " (" + linha + ")" +
                       (valor.empty() ? "" : ": " + valor) +
                       ". Corrija o banco antes de imprimir.");
}

// An ISO date as this schema stores it, in SQL of the file backend (which keeps any text); the
// same test as the WHERE of the file's index of such entries, which SQLite uses only for a term
// written as the index's.
std::string ForaDaFormaDeData(const std::string& coluna) {
  // typeof also catches NULL, which GLOB alone would leave unknown. The pattern tests only the
  // form: '2024-2-1' and '' are refused, while '2024-02-31' passes. The outer parentheses let
  // callers join the result with "and".
  return "(typeof(" + coluna + ") <> 'text' OR " + coluna +
         " NOT GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]')";
}

// " INDEXED BY nome" when the file holds that index as its schema declares it: the index holds
// only the rows out of place (none, in a sound database), and so the check reads nothing.
std::string PeloIndice(Banco& banco, const char* esquema, const std::string& nome) {
  // DeclaracaoDoIndice runs before the backend is looked at, so the schema text must declare the
  // index even when the database is a server; otherwise it raises EDatabaseError.
  return IndiceComoDeclarado(banco, nome, DeclaracaoDoIndice(esquema, nome)) ? " INDEXED BY " + nome
                                                                             : "";
}

// Entries and other operations whose date is not a date: no period's range holds them.
void ConferirDatasDosLancamentos(Banco& banco, int empresa, const std::vector<int>& estabs) {
  if (!banco.Conexao().TiposLivres()) return;  // a typed DATE column holds only dates
  struct Tabela {
    const char* Nome;
    const char* Chave;
  };
  // Each table comes with the column that identifies its row in the message.
  for (const Tabela t :
       {Tabela{"LCTOFIS", "CODIGOLCTOFIS"}, Tabela{"OUTRAOPERACAOICMSRJ", "CODIGOOUTRAOPERACAO"}}) {
    Selecao s = Selecionar("", empresa, estabs);
    // Only LCTOFIS has such an index here, and its declaration is in the file-only schema; the
    // other table is searched by the plain filter.
    const std::string indice =
        std::string(t.Nome) == "LCTOFIS"
            ? PeloIndice(banco, EsquemaSoDoArquivo(), "LCTOFIS_DATA_INVALIDA")
            : "";
    // The index clause has to stand between the table name and the where. No period is applied,
    // since a malformed date cannot be placed in one.
    auto r = banco.Consultar(std::string("select ") + t.Chave + ", DATALCTOFIS from " + t.Nome +
                                 indice + " where " + s.Sql + " and " +
                                 ForaDaFormaDeData("DATALCTOFIS") + " limit 1",
                             s.Valores);
    if (!r.empty())
      Recusar("data que não está na forma do banco (aaaa-mm-dd)",
              std::string(t.Nome) + ".DATALCTOFIS",
              std::string(t.Chave) + " = " + CelulaTexto(r[0][0]), Mostrar(r[0][1]));
  }
}

void ConferirOrigens(Banco& banco, int empresa, const std::vector<int>& estabs, TDateTime inicio,
                     TDateTime fim) {
  Selecao s = Selecionar("", empresa, estabs);
  // The dates follow the selection's values because "between ? and ?" comes after s.Sql in the
  // query.
  s.Valores.emplace_back(inicio);
  s.Valores.emplace_back(fim);
  // When the index is named, the ORIGEM term must imply the WHERE of that index, or SQLite refuses
  // the statement. Change the two together.
  auto r = banco.Consultar("select CODIGOLCTOFIS, ORIGEM from LCTOFIS" +
                               PeloIndice(banco, EsquemaSQL(), "LCTOFIS_ORIGEM_INVALIDA") +
                               " where " + s.Sql +
                               " and DATALCTOFIS between ? and ? and ORIGEM NOT IN ('A', 'B') "
                               "limit 1",
                           s.Valores);
  if (!r.empty())
    Recusar("origem desconhecida (use A, entrada, ou B, saída)", "LCTOFIS.ORIGEM",
            "CODIGOLCTOFIS = " + CelulaTexto(r[0][0]), Mostrar(r[0][1]));
}

// The assessed periods of ICMS: each a date range, none overlapping another.
void ConferirPeriodos(Banco& banco, int empresa, const std::vector<int>& estabs) {
  const bool tiposLivres = banco.Conexao().TiposLivres();
  // Expects a row that starts with company, establishment and start date, as both selects below
  // do.
  auto chave = [](const std::vector<TkVariant>& l) {
    return "CODIGOEMPRESA = " + CelulaTexto(l[0]) + ", CODIGOESTAB = " + CelulaTexto(l[1]) +
           ", TIPOIMPOSTO = 1, DATAINICIAL = " + Mostrar(l[2]);
  };
  const std::string colunas =
      "select p.CODIGOEMPRESA, p.CODIGOESTAB, p.DATAINICIAL, p.DATAFINAL from PERIODOAPURADOFIS "
      "p where ";
  Selecao s = Selecionar("p.", empresa, estabs);
  s.Sql += " and p.TIPOIMPOSTO = 1";
  // Runs before the order and overlap tests: in the file, dates are compared as text, which
  // follows the calendar only when they have the yyyy-mm-dd form.
  for (size_t i = 0; i < 2 && tiposLivres; ++i) {
    const char* coluna = i == 0 ? "DATAINICIAL" : "DATAFINAL";
    auto r = banco.Consultar(
        colunas + s.Sql + " and " + ForaDaFormaDeData(std::string("p.") + coluna) + " limit 1",
        s.Valores);
    if (r.empty()) continue;
    // Columns 2 and 3 of the row are the start and end dates, so 2 + i is the one being tested.
    const TkVariant& v = r[0][2 + i];
    Recusar(CelulaTexto(v).empty() ? "período com data vazia"
                                   : "data que não está na forma do banco (aaaa-mm-dd)",
            std::string("PERIODOAPURADOFIS.") + coluna, chave(r[0]), Mostrar(v));
  }
  // A period of a single day, with equal dates, is accepted.
  auto r = banco.Consultar(colunas + s.Sql + " and p.DATAFINAL < p.DATAINICIAL limit 1", s.Valores);
  if (!r.empty())
    Recusar("período que termina antes de começar", "PERIODOAPURADOFIS.DATAFINAL", chave(r[0]),
            Mostrar(r[0][3]));
  // Pairs each period p with a later-starting q that begins on or before p's last day. The strict
  // ">" keeps a row from pairing with itself and reports a pair from one side only. If p ends on
  // 2024-01-31, a q starting that day overlaps and one starting on 2024-02-01 does not.
  r = banco.Consultar(
      "select p.CODIGOEMPRESA, p.CODIGOESTAB, p.DATAINICIAL, p.DATAFINAL, q.DATAINICIAL from "
      "PERIODOAPURADOFIS p join PERIODOAPURADOFIS q on q.CODIGOEMPRESA = p.CODIGOEMPRESA and "
      "q.CODIGOESTAB = p.CODIGOESTAB and q.TIPOIMPOSTO = p.TIPOIMPOSTO and q.DATAINICIAL > "
      "p.DATAINICIAL and q.DATAINICIAL <= p.DATAFINAL where " +
          s.Sql + " limit 1",
      s.Valores);
  if (!r.empty())
    Recusar("período que se sobrepõe ao que começa em " + Mostrar(r[0][4]),
            "PERIODOAPURADOFIS.DATAFINAL", chave(r[0]), Mostrar(r[0][3]));
}

// The set-ups as the numbering command accepts them.
void ConferirNumeracoes(Banco& banco, int empresa, const std::vector<int>& estabs) {
  // Condicao describes the rows to refuse, not the valid ones, and Motivo is the text shown for
  // them.
  struct Regra {
    const char* Coluna;
    std::string Condicao;
    std::string Motivo;
  };
  // Tested in this order, so a sheet limit out of its own range is reported before it is compared
  // with the first sheet.
  const Regra kRegras[] = {
      {"LIVROINICIAL", "LIVROINICIAL < 1", "o livro inicial deve ser um número positivo"},
      {"FOLHAINICIAL", "FOLHAINICIAL < 1", "a folha inicial deve ser um número positivo"},
      {"FOLHALIMITE", "FOLHALIMITE < 2 or FOLHALIMITE > " + std::to_string(kMaxFolhaLimite),
       "a folha limite deve ir de 2 a " + std::to_string(kMaxFolhaLimite) +
           " (a folha 1 é a do termo de abertura e o termo de encerramento usa a folha seguinte "
           "à última)"},
      {"FOLHALIMITE", "FOLHALIMITE < FOLHAINICIAL", "a folha limite é menor que a folha inicial"},
      {"IMPRESSAOTODASPAGINAS", "IMPRESSAOTODASPAGINAS not in (0, 1)",
       "modo de numeração desconhecido (use 1, todas as páginas, ou 0, uma folha a cada duas "
       "páginas)"},
      {"TEXTOFOLHA", "length(TEXTOFOLHA) > 20 or trim(TEXTOFOLHA) = ''",
       "o texto da folha deve ter de 1 a 20 caracteres"},
  };
  Selecao s = Selecionar("", empresa, estabs);
  for (const Regra& regra : kRegras) {
    // The tested column is selected last, after the three that identify the row, so its value is
    // r[0][3]. The parentheses around the rule hold its "or" under the company filter.
    auto r = banco.Consultar(std::string("select CODIGOEMPRESA, CODIGOESTAB, TIPOLIVRO, ") +
                                 regra.Coluna + " from NUMERACAOLIVRO where " + s.Sql + " and (" +
                                 regra.Condicao + ") limit 1",
                             s.Valores);
    if (!r.empty())
      Recusar(regra.Motivo, std::string("NUMERACAOLIVRO.") + regra.Coluna,
              "CODIGOEMPRESA = " + CelulaTexto(r[0][0]) + ", CODIGOESTAB = " +
                  CelulaTexto(r[0][1]) + ", TIPOLIVRO = " + CelulaTexto(r[0][2]),
              Mostrar(r[0][3]));
  }
}

// The VARCHAR(n) columns of `tabela`, with n, as the schema this build creates declares them.
std::vector<std::pair<std::string, int>> ColunasDeTexto(const std::string& tabela) {
  std::vector<std::pair<std::string, int>> r;
  const std::string esquema = EsquemaSQL();
  // The " (" after the name keeps ESTAB from matching a table whose name only begins with it.
  const size_t inicio = esquema.find("CREATE TABLE " + tabela + " (");
  // A table the schema does not have gives an empty list, and so no length is checked for it.
  if (inicio == std::string::npos) return r;
  const size_t fim = esquema.find(");", inicio);
  std::istringstream linhas(esquema.substr(inicio, fim - inicio));
  std::string linha;
  while (std::getline(linhas, linha)) {
    std::istringstream l(linha);
    std::string nome, tipo;
    // The first two words of a line are the name and type. The CREATE TABLE line is read too, but
    // its second word is TABLE and it is dropped.
    l >> nome >> tipo;
    // atoi starts after the 8 characters of "VARCHAR(" and stops at the parenthesis, so
    // "VARCHAR(60)," gives 60.
    if (tipo.rfind("VARCHAR(", 0) == 0) r.emplace_back(nome, std::atoi(tipo.c_str() + 8));
  }
  return r;
}

// Names and addresses that reach the book's headers and terms, no longer than their columns: a
// longer one (written by another program) would run a term over several pages.
void ConferirTextos(Banco& banco, int empresa, const std::vector<int>& estabs) {
  struct Tabela {
    const char* Nome;
    const char* Chave;
    std::string Filtro;
    std::vector<TkVariant> Valores;
  };
  Selecao s = Selecionar("", empresa, estabs);
  // Each table has its own filter. An accountant may belong to no company, so those rows are
  // checked for every company.
  const Tabela kTabelas[] = {
      {"EMPRESA", "CODIGOEMPRESA", "CODIGOEMPRESA = ?", {static_cast<int64_t>(empresa)}},
      {"ESTAB", "CODIGOESTAB", s.Sql, s.Valores},
      {"CONTADOR",
       "CODIGOCONTADOR",
       "(CODIGOEMPRESA = ? or CODIGOEMPRESA is null)",
       {static_cast<int64_t>(empresa)}},
  };
  for (const Tabela& t : kTabelas)
    for (const auto& [coluna, maximo] : ColunasDeTexto(t.Nome)) {
      // One query for each VARCHAR column. A text of exactly the declared length passes, and the
      // message gives the length instead of the long text itself.
      auto r = banco.Consultar(std::string("select ") + t.Chave + ", length(" + coluna + ") from " +
                                   t.Nome + " where " + t.Filtro + " and length(" + coluna +
                                   ") > " + std::to_string(maximo) + " limit 1",
                               t.Valores);
      if (!r.empty())
        Recusar("texto de " + CelulaTexto(r[0][1]) + " caracteres (a coluna admite até " +
                    std::to_string(maximo) + ")",
                std::string(t.Nome) + "." + coluna,
                std::string(t.Chave) + " = " + CelulaTexto(r[0][0]), "");
    }
}

}  // namespace

// The checks do not use each other's results; their order decides only which fault is reported
// when there are several.
void ConferirValoresDoLivro(Banco& banco, int empresa, const std::vector<int>& estabs,
                            TDateTime inicio, TDateTime fim) {
  ConferirNumeracoes(banco, empresa, estabs);
  ConferirTextos(banco, empresa, estabs);
  ConferirPeriodos(banco, empresa, estabs);
  ConferirDatasDosLancamentos(banco, empresa, estabs);
  ConferirOrigens(banco, empresa, estabs, inicio, fim);
}
