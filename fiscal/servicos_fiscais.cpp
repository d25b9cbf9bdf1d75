/*
 * Runs the host's SQL against the fiscal database and turns results into datasets, formats fiscal
 * texts and fills the report header. A query passes through parameter conversion, order analysis
 * and tie-breaking, then its rows are typed and stored in a dataset. The final SQL is attached to
 * that dataset, which lets RefreshSQL run it again with other values. Modules are created here by
 * class name, and two of the providers share one set of period totals.
 */
#include "fiscal/servicos_fiscais.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "fiscal/controle_livro.h"
#include "fiscal/provedores.h"
#include "fiscal/seed.h"
#include "fiscal/termos.h"
#include "fiscal/texto_sql.h"
#include "host/format.h"

namespace {

// What a query dataset needs to be rerun; owned by the dataset, so it goes with it.
class TkInfoConsulta : public TkComponent {
 public:
  TkInfoConsulta(TkComponent* owner, std::string sql, TkConnection* con, int maxLinhas)
      : TkComponent(owner), Sql(std::move(sql)), Conexao(con), MaxLinhas(maxLinhas) {}
  std::string Sql;  // with positional marks
  // Null stands for the services' own database and is resolved at each refresh; any other
  // connection must still exist when the dataset is refreshed.
  TkConnection* Conexao;
  int MaxLinhas;
};

// Finds the query record among the components the dataset owns; null tells RefreshSQL that the
// dataset did not come from ExecutarSQL.
TkInfoConsulta* InfoDe(TkClientDataSet* ds) {
  for (int i = 0; i < ds->ComponentCount(); ++i)
    if (auto* info = dynamic_cast<TkInfoConsulta*>(ds->Component(i))) return info;
  return nullptr;
}

bool InicioNome(char c) {
  // The cast matters for accented text: passing a negative char to the character functions is
  // undefined.
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool ParteNome(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Columns of a trailing "ORDER BY a, b" of plain ascending columns; empty for anything else.
std::vector<std::string> ColunasOrdenacao(const std::string& sql) {
  // Blank out quoted texts so that their contents never count as clauses.
  std::string t = sql;
  // Characters are replaced one for one, so positions in the blanked copy match the original. A
  // doubled quote inside a text simply closes one stretch and opens the next.
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\'' || t[i] == '"') {
      char q = t[i];
      size_t j = i + 1;
      while (j < t.size() && t[j] != q) t[j++] = ' ';
      i = j;
    }
  }
  std::string u = UpperCase(t);
  // The last occurrence is the candidate for the trailing clause; an earlier one may belong to a
  // subquery.
  size_t pos = u.rfind("ORDER BY");
  if (pos == std::string::npos) return {};
  std::string resto = t.substr(pos + 8);
  // A parenthesis after the clause means either an expression or an ORDER BY that sits inside a
  // subquery, and neither can become a dataset index.
  if (resto.find(')') != std::string::npos || resto.find('(') != std::string::npos) return {};
  std::vector<std::string> cols;
  size_t ini = 0;
  while (ini <= resto.size()) {
    size_t fim = resto.find(',', ini);
    std::string item =
        Trim(resto.substr(ini, fim == std::string::npos ? std::string::npos : fim - ini));
    std::string iu = UpperCase(item);
    // An explicit ASC is the default and is removed. DESC stays in the item, and its space then
    // fails the name test below, so "VALOR DESC" gives an empty list.
    if (iu.size() > 4 && iu.compare(iu.size() - 4, 4, " ASC") == 0)
      item = Trim(item.substr(0, item.size() - 4));
    if (item.empty()) return {};
    for (char c : item)
      if (!ParteNome(c) && c != '.') return {};
    // Dataset fields carry no table prefix, so "L.DATA" is kept as "DATA".
    if (size_t dot = item.rfind('.'); dot != std::string::npos) item = item.substr(dot + 1);
    cols.push_back(item);
    if (fim == std::string::npos) break;
    ini = fim + 1;
  }
  return cols;
}

// A trailing ORDER BY over one table of the schema leaves rows of equal keys in an order each
// backend picks its own way; the table's entry key, appended, makes it the order they were
// entered, the same from every database.
std::string DesempatarOrdem(const std::string& sql, const std::vector<std::string>& ordem) {
  // An empty list means there is no plain trailing ORDER BY to extend, so the text goes back
  // unchanged.
  if (ordem.empty()) return sql;
  std::string u = UpperCase(sql);
  size_t de = u.find(" FROM ");
  // A second FROM points to a subquery or a union, where the key of the first table might not be a
  // valid column of the outer order.
  if (de == std::string::npos || u.find(" FROM ", de + 1) != std::string::npos) return sql;
  size_t ini = u.find_first_not_of(" \t\n", de + 6);
  if (ini == std::string::npos) return sql;
  size_t fim = ini;
  while (fim < u.size() && ParteNome(u[fim])) ++fim;
  size_t depois = u.find_first_not_of(" \t\n", fim);
  // Only WHERE or ORDER may follow the table name. An alias, a comma or a join therefore leaves
  // the query as it is.
  if (depois == std::string::npos || u.compare(depois, 6, "WHERE ") != 0) {
    if (depois == std::string::npos || u.compare(depois, 6, "ORDER ") != 0) return sql;
  }
  std::string chave = ChaveDeEntrada(u.substr(ini, fim - ini));
  if (chave.empty()) return sql;
  // A query already ordered by the entry key needs no second mention of it.
  for (const auto& c : ordem)
    if (UpperCase(c) == chave) return sql;
  // "select A from T order by A" ends as "order by A, KEY", KEY being the entry key of T. The
  // caller's column list is not extended, so the dataset index still uses only the columns the
  // query asked for.
  return Trim(sql) + ", " + chave;
}

// Chooses a type for a column the database declares none for, from the values read. One text makes
// the whole column text; otherwise one real makes it float, so 1 and 2.5 give ftFloat. Integers
// alone give ftInteger, or ftLargeint once a value such as 3000000000 leaves the 32-bit range.
// With no rows, or only nulls, the result is text.
TFieldType InferirTipo(const std::vector<std::vector<TkVariant>>& rows, size_t col) {
  bool temInteiro = false, temReal = false, grande = false;
  for (const auto& r : rows) {
    const TkVariant& v = r[col];
    if (std::holds_alternative<std::string>(v)) return TFieldType::ftString;
    if (auto* i = std::get_if<int64_t>(&v)) {
      temInteiro = true;
      if (*i > INT32_MAX || *i < INT32_MIN) grande = true;
    }
    if (std::holds_alternative<double>(v)) temReal = true;
  }
  if (temReal) return TFieldType::ftFloat;
  if (temInteiro) return grande ? TFieldType::ftLargeint : TFieldType::ftInteger;
  return TFieldType::ftString;
}

TkVariant Converter(const TkVariant& v, TFieldType tipo) {
  // Null passes through before any conversion, so a missing value stays distinct from zero or an
  // empty text.
  if (VarIsNull(v)) return v;
  switch (tipo) {
    case TFieldType::ftDate:
    case TFieldType::ftDateTime:
      return CelulaData(v);
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
      return CelulaValor(v);
    case TFieldType::ftInteger:
    case TFieldType::ftSmallint:
    case TFieldType::ftWord:
    case TFieldType::ftLargeint:
      return CelulaInteiro(v);
    case TFieldType::ftString:
      return CelulaTexto(v);
    default:
      return v;
  }
}

std::vector<std::vector<TkVariant>> LerLinhas(TkComando& cmd, int maxLinhas) {
  std::vector<std::vector<TkVariant>> rows;
  int n = cmd.Colunas();
  // The limit is tested before the fetch, so a limit of 10 never asks for an eleventh row and a
  // limit of 0 reads none. A negative limit reads to the end.
  while ((maxLinhas < 0 || static_cast<int>(rows.size()) < maxLinhas) && cmd.Proxima()) {
    std::vector<TkVariant> r;
    r.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) r.push_back(cmd.Valor(i));
    rows.push_back(std::move(r));
  }
  return rows;
}

// Reduces an inscription to its bare characters in upper case: "12.abc/3" becomes "12ABC3".
std::string SoAlfanumericos(const std::string& s) {
  std::string out;
  for (char c : s)
    if (std::isalnum(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// An empty text is not a number here, so it answers false.
bool SoDigitos(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
}

// Each '9' of the mask takes the next character of `v`, and other mask characters are copied:
// "12345678" under "99.999.99-9" gives "12.345.67-8". There is no bounds check, so callers must
// first make sure `v` has as many characters as the mask has nines.
std::string Mascarar(const std::string& v, const char* mascara) {
  std::string out;
  size_t i = 0;
  for (const char* m = mascara; *m; ++m) out += (*m == '9') ? v[i++] : *m;
  return out;
}

bool TipoNumerico(TFieldType t) {
  switch (t) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftLargeint:
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
      return true;
    default:
      return false;
  }
}

// A column the dataset lacks reads as empty, which lets header texts be built from datasets with
// different columns.
std::string TextoCampo(TkClientDataSet* ds, const char* nome) {
  TField* f = ds->FindField(nome);
  return f ? Trim(f->AsString()) : std::string();
}

}  // namespace

// A name used twice yields two marks and two entries in `nomes`, so "A = :Cod or B = :Cod" needs
// its value bound twice. `nomes` may be null when only the text is wanted, and names are appended
// to whatever it already holds.
std::string ConverterParametros(const std::string& sql, std::vector<std::string>* nomes) {
  std::string out;
  out.reserve(sql.size());
  size_t i = 0, n = sql.size();
  while (i < n) {
    char c = sql[i];
    // The helper returns the position it was given when no such stretch starts there; otherwise
    // the whole stretch is copied unread.
    if (size_t j = FimDeTrechoSemParametros(sql, i); j != i) {  // literal, quoted name, comment
      out.append(sql, i, j - i);
      i = j;
    } else if (c == ':' && i + 1 < n && sql[i + 1] == ':') {
      // Both colons of a cast are consumed together. Taken one at a time, the second colon of
      // "X::date" would start a parameter called "date".
      out += "::";
      i += 2;
    } else if (c == ':' && i + 1 < n && InicioNome(sql[i + 1])) {
      size_t j = i + 1;
      while (j < n && ParteNome(sql[j])) ++j;
      if (nomes) nomes->push_back(sql.substr(i + 1, j - i - 1));
      out += '?';
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

TkServicosFiscais::TkServicosFiscais(Banco& banco)
    : FBanco(banco), FTotaisDoPeriodo(std::make_shared<TotaisDoPeriodo>()) {}
TkServicosFiscais::~TkServicosFiscais() = default;

// Each call returns a new module to the caller and keeps no pointer to it. The listing and the RJ
// assessment receive the same totals object, so one can reuse what the other has read for a
// period.
TkDataModule* TkServicosFiscais::CriarDMNovo(const std::string& className, TObject*) {
  if (SameText(className, kClasseListarLctoFisFisco))
    return new TkTribDPListarLctoFisFisco(FBanco, FTotaisDoPeriodo);
  if (SameText(className, kClasseGerarSubTribut)) return new TkTribDPGerarSubTribut(FBanco);
  if (SameText(className, kClasseGerarDIFALFCP)) return new TkTribDPGerarDIFALFCP(FBanco);
  if (SameText(className, kClasseGerarICMSRJ))
    return new TkTribDPGerarICMSRJ(FBanco, FTotaisDoPeriodo);
  // The terms factory answers null for a name it does not know, and only then is the class
  // reported as unknown.
  if (TkDMReport* termo = CriarModuloTermo(className)) return termo;
  throw Exception("Classe de módulo desconhecida: " + className);
}

TkDMControleLivro* TkServicosFiscais::CriarControleLivro() {
  return new TkControleLivroBanco(FBanco);
}

// The answer is a zero-based button index: for "Sim" and "Não" without a hook it is 1. With no
// buttons it is 0.
int TkServicosFiscais::kMessageDlg(const std::string& texto, TMsgDlgType tipo,
                                   const std::vector<std::string>& botoes, int, int, int) {
  if (FDialogo) return FDialogo(texto, tipo, botoes);
  return botoes.empty() ? 0 : static_cast<int>(botoes.size()) - 1;
}

void TkServicosFiscais::ShowMessage(const std::string& texto) {
  if (FMensagem) FMensagem(texto);
}

// Rows are read before the fields are defined, because columns without a declared type take theirs
// from the values. The order columns are extracted before the tie-breaking key is appended, so
// that key never has to be a field of the result. The unnamed flags have no effect here.
TkClientDataSet* TkServicosFiscais::ExecutarSQL(const std::string& sql,
                                                const std::vector<TkVariant>& valores, bool, bool,
                                                int maxLinhas, const std::string& nome,
                                                TkConnection* conexao, bool) {
  TkConnection& con = conexao ? *conexao : FBanco.Conexao();
  std::string convertido = ConverterParametros(sql, nullptr);
  std::vector<std::string> ordem = ColunasOrdenacao(convertido);
  convertido = DesempatarOrdem(convertido, ordem);
  auto cmd = con.Preparar(convertido);
  cmd->Vincular(valores);
  auto rows = LerLinhas(*cmd, maxLinhas);

  // Held by a unique_ptr until the end, so an exception while fields or rows are being prepared
  // releases the half-built dataset.
  auto ds = std::make_unique<TkClientDataSet>();
  if (!nome.empty()) ds->SetName(nome);
  std::set<std::string> usados;
  std::vector<TFieldType> tipos;
  for (int i = 0; i < cmd->Colunas(); ++i) {
    std::string col = cmd->NomeColuna(i);
    std::string unico = col;
    // Field names must differ regardless of case. Two columns called VALOR become VALOR and
    // VALOR_1, and the suffix grows until the name is free.
    for (int k = 1; usados.count(UpperCase(unico)); ++k) unico = col + "_" + std::to_string(k);
    usados.insert(UpperCase(unico));
    TFieldType t = cmd->TipoDeclarado(i);
    if (t == TFieldType::ftUnknown) t = InferirTipo(rows, static_cast<size_t>(i));
    tipos.push_back(t);
    ds->FieldDefs().Add(unico, t);
  }
  // Values take the field's type before they enter the dataset, since a backend may deliver a date
  // or an amount in another form than the declared one.
  for (auto& r : rows)
    for (size_t i = 0; i < r.size(); ++i) r[i] = Converter(r[i], tipos[i]);
  ds->CreateDataSet();
  ds->ReplaceRows(std::move(rows));

  // The index needs each order column among the fields. Ordering by a column that was not selected
  // leaves the dataset without an index, with rows in the order the query returned them.
  bool indexavel = !ordem.empty();
  for (const auto& c : ordem)
    if (!ds->FindField(c)) indexavel = false;
  if (indexavel) {
    std::string idx;
    for (const auto& c : ordem) idx += (idx.empty() ? "" : ";") + c;
    ds->SetIndexFieldNames(idx);
  }
  // The dataset owns this record. It keeps the converted SQL with its tie-breaking key, and the
  // connection as it was passed, so null remains null.
  new TkInfoConsulta(ds.get(), convertido, conexao, maxLinhas);
  ds->First();
  // Ownership passes to the caller, who gives the dataset back through DestruirSQL.
  return ds.release();
}

// The stored SQL already has positional marks, so the values must come in the same order and
// number as in the first run. The dataset's own connection and row limit apply again.
void TkServicosFiscais::RefreshSQL(TkClientDataSet* ds, const std::vector<TkVariant>& valores,
                                   bool) {
  if (ds == nullptr) throw EDatabaseError("Consulta inexistente para atualizar.");
  TkInfoConsulta* info = InfoDe(ds);
  if (info == nullptr)
    throw EDatabaseError((ds->Name().empty() ? std::string("Dataset") : ds->Name()) +
                         ": o dataset não foi criado por uma consulta.");
  TkConnection& con = info->Conexao ? *info->Conexao : FBanco.Conexao();
  auto cmd = con.Preparar(info->Sql);
  cmd->Vincular(valores);
  auto rows = LerLinhas(*cmd, info->MaxLinhas);
  // Fields are not redefined: new values are converted to the types fixed on the first run, even
  // where fresh inference would choose another. Each row is brought to the field count, and the
  // conversion stops at the shorter of the two column counts.
  int n = std::min(ds->FieldCount(), cmd->Colunas());
  for (auto& r : rows) {
    r.resize(static_cast<size_t>(ds->FieldCount()));
    for (int i = 0; i < n; ++i)
      r[static_cast<size_t>(i)] = Converter(r[static_cast<size_t>(i)], ds->Field(i)->DataType());
  }
  if (!ds->Active()) ds->CreateDataSet();
  ds->ReplaceRows(std::move(rows));
  ds->First();
}

// Null is accepted, so a caller can release a query that was never opened.
void TkServicosFiscais::DestruirSQL(TkClientDataSet* ds) {
  delete ds;
}

// Text meant for a numeric type is parsed to a double and the double is formatted, so the caller's
// own characters do not enter the SQL. Other values go to the base class, after infinities and NaN
// have been refused.
std::string TkServicosFiscais::ValorParaSQL(const TkVariant& valor, TFieldType tipo) {
  if (auto* d = std::get_if<double>(&valor); d && !std::isfinite(*d))
    throw EConvertError("Valor numérico inválido para a consulta.");
  if (auto* s = std::get_if<std::string>(&valor); s && TipoNumerico(tipo)) {
    double d;
    if (!TryStrToFloat(Trim(*s), d)) {
      size_t pos = 0;
      try {
        std::string t = Trim(*s);
        d = std::stod(t, &pos);
        // std::stod stops at the first character it can't use: for "12abc" it reads two of five
        // characters, and the comparison rejects it. The thrown 0 only leads to the handler below,
        // which raises the conversion error.
        if (pos != t.size() || t.empty()) throw 0;
      } catch (...) {
        throw EConvertError("'" + *s + "' não é um número válido para a consulta.");
      }
    }
    // Checked again after parsing, because std::stod accepts words such as "inf" and "nan".
    if (!std::isfinite(d))
      throw EConvertError("'" + *s + "' não é um número válido para a consulta.");
    return TkHostServices::ValorParaSQL(d, tipo);
  }
  return TkHostServices::ValorParaSQL(valor, tipo);
}

std::string TkServicosFiscais::ValorParaFiltro(const TkVariant& valor, TFieldType tipo) {
  return TkHostServices::ValorParaFiltro(valor, tipo);
}

void TkServicosFiscais::AjustarCFOPcom7para4(TkClientDataSetMem* ds) {
  if (ds == nullptr || !ds->Active()) return;
  TField* fCodigo = ds->FindField("CODIGOCFOP");
  if (fCodigo == nullptr) return;
  // The rows are copied out first, so the cursor loop is finished before the dataset's contents
  // are replaced.
  std::vector<std::vector<TkVariant>> linhas;
  ds->First();
  while (!ds->Eof()) {
    std::vector<TkVariant> r;
    for (int i = 0; i < ds->FieldCount(); ++i) r.push_back(ds->CurrentValue(i));
    linhas.push_back(std::move(r));
    ds->Next();
  }
  auto col = static_cast<size_t>(fCodigo->Index());
  // Codes are compared without dots and spaces, so "5.102" and "5102" count as the same code.
  auto normal = [](const TkVariant& v) {
    std::string s;
    for (char c : CelulaTexto(v))
      if (c != '.' && c != ' ') s += c;
    return s;
  };
  // All short codes are gathered before any row is reduced, so a long row is dropped even when its
  // four-digit row comes later. With 5102001 and 5102002 but no 5102, the first becomes 5102 and
  // the second is dropped, since the prefix is then taken. Rows that were already short are never
  // dropped.
  std::set<std::string> curtos;
  for (const auto& r : linhas)
    if (std::string c = normal(r[col]); c.size() <= 4) curtos.insert(c);
  std::vector<std::vector<TkVariant>> saida;
  for (auto& r : linhas) {
    std::string c = normal(r[col]);
    if (c.size() > 4) {
      std::string prefixo = c.substr(0, 4);
      if (!curtos.insert(prefixo).second) continue;  // the four-digit row already describes it
      c = prefixo;
    }
    // The code is written back without dots or spaces, for short rows too.
    r[col] = c;
    saida.push_back(std::move(r));
  }
  ds->ReplaceRows(std::move(saida));
  ds->First();
}

// Merging "SP, RJ" with "MG, SP" for RJ gives RJ, MG, SP. The set supplies both the ascending
// order and the removal of duplicates. Either list may be null, and `uf` is not added when neither
// list has it. The caller owns the returned list.
TStringList* TkServicosFiscais::AgruparListasString(TStringList* a, TStringList* b,
                                                    const std::string& uf) {
  std::set<std::string> outros;
  bool temUF = false;
  std::string propria = Trim(uf);
  for (TStringList* l : {a, b}) {
    if (l == nullptr) continue;
    for (const auto& s : l->Lines()) {
      std::string c = Trim(s);
      if (c.empty()) continue;
      if (c == propria)
        temUF = true;
      else
        outros.insert(c);
    }
  }
  auto* out = new TStringList();
  if (temUF) out->Add(propria);
  for (const auto& c : outros) out->Add(c);
  return out;
}

bool TkServicosFiscais::EhPeriodoNovaApuracaoDIFALFCP(TDateTime data) {
  // The time of day is dropped first, so only the calendar date decides.
  return DateOf(data) >= EncodeDate(kAnoNovaApuracaoDIFALFCP, 1, 1);
}

std::string TkServicosFiscais::CriarTextoItemEmpresa(TkClientDataSet* ds, bool comEstab) {
  if (ds == nullptr || ds->IsEmpty()) return {};
  // Label and code are written even when the code is empty; the name and its dash appear only when
  // there is a name.
  auto parte = [&](const char* rotulo, const char* codigo, const char* nome) {
    std::string c = TextoCampo(ds, codigo), n = TextoCampo(ds, nome);
    std::string t = std::string(rotulo) + " " + c;
    if (!n.empty()) t += " - " + n;
    return t;
  };
  std::string texto = parte("Empresa", "CodigoEmpresa", "NomeEmpresa");
  if (comEstab) texto += " / " + parte("Estabelecimento", "CodigoEstab", "NomeEstab");
  return texto;
}

std::string TkServicosFiscais::FormatarInscrFederal(TkTipoInscrFederal tipo,
                                                    const std::string& inscr, int,
                                                    bool comMascara) {
  // Punctuation is removed before the length is judged, so a value that arrives masked gives the
  // same result as a bare one.
  std::string v = SoAlfanumericos(inscr);
  bool ok = false;
  const char* mascara = "";
  switch (tipo) {
    case TkTipoInscrFederal::tifCNPJ:
      // Letters are allowed in the first twelve positions, but the two check digits must be
      // numeric. The size test has to come first, because substr(12) throws on a shorter text.
      ok = v.size() == 14 && SoDigitos(v.substr(12));
      mascara = "99.999.999/9999-99";
      break;
    case TkTipoInscrFederal::tifCPF:
      ok = v.size() == 11 && SoDigitos(v);
      mascara = "999.999.999-99";
      break;
    case TkTipoInscrFederal::tifCEI:
      ok = v.size() == 12 && SoDigitos(v);
      mascara = "99.999.99999/99";
      break;
  }
  // A value that doesn't fit its type keeps its own punctuation and case, so the reader sees what
  // was registered.
  if (!ok) return Trim(inscr);
  return comMascara ? Mascarar(v, mascara) : v;
}

std::string TkServicosFiscais::FormatarInscricaoEstadual(const std::string& inscr) {
  std::string v;
  for (char c : inscr)
    if (c != '.' && c != '-' && c != '/' && c != ' ') v += c;
  if (v.size() == 8 && SoDigitos(v)) return Mascarar(v, "99.999.99-9");
  return Trim(inscr);
}

// A missing company raises an error, while a missing establishment only leaves address and
// municipality empty. Without a report there is nothing to fill and the method returns.
void TkServicosFiscais::ExecutarCabecalho(TkCabecalhoRelatorio& cabecalho, int codigoEmpresa) {
  TkrwReport* rep = cabecalho.Report();
  if (rep == nullptr) return;
  auto emp = FBanco.Consultar(
      "select NOMEEMPRESA, TIPOINSCR, INSCRFEDERAL from EMPRESA where CODIGOEMPRESA = ?",
      {static_cast<int64_t>(codigoEmpresa)});
  if (emp.empty()) throw EDatabaseError("Empresa não encontrada: " + std::to_string(codigoEmpresa));
  int tipo = static_cast<int>(CelulaInteiro(emp[0][1]));
  // Type 2 is a CPF and type 3 a CEI; any other value is treated as a CNPJ.
  auto kind = tipo == 2   ? TkTipoInscrFederal::tifCPF
              : tipo == 3 ? TkTipoInscrFederal::tifCEI
                          : TkTipoInscrFederal::tifCNPJ;
  TkpqPowerParam& p = rep->GetParams();
  p.SetValues("pNomeEmpresa", CelulaTexto(emp[0][0]));
  p.SetValues("pInscrFedEmpresa",
              FormatarInscrFederal(kind, CelulaTexto(emp[0][2]), codigoEmpresa, true));

  int codigoEstab = 0;
  TkClientDataSet* ds = rep->DataSet();
  // The establishment on the dataset's current row takes precedence, so the header follows a
  // report that runs through several. The component's own code serves when the dataset is missing,
  // empty or without that column; a text that is no number counts as 0.
  if (ds != nullptr && !ds->IsEmpty() && ds->FindField("CodigoEstab"))
    codigoEstab = ds->FindField("CodigoEstab")->AsInteger();
  else
    codigoEstab = StrToIntDef(cabecalho.CodigoEstab(), 0);
  std::string endereco, municipio;
  auto est = FBanco.Consultar(
      "select ENDERECO, NUMERO, COMPLEMENTO, BAIRRO, MUNICIPIO, SIGLAESTADO, CEP, "
      "CODIGOMUNICIPIO from ESTAB "
      "where CODIGOEMPRESA = ? and CODIGOESTAB = ?",
      {static_cast<int64_t>(codigoEmpresa), static_cast<int64_t>(codigoEstab)});
  if (!est.empty()) {
    const auto& r = est[0];
    // Separators are added only between parts that exist: "Rua A", "10", "Sala 2" and "Centro"
    // give "Rua A, 10 - Sala 2 - Centro", and without a street the line starts at the next part.
    std::string rua = Trim(CelulaTexto(r[0])), numero = Trim(CelulaTexto(r[1]));
    if (!numero.empty()) rua += (rua.empty() ? "" : ", ") + numero;
    for (int i : {2, 3}) {
      std::string s = Trim(CelulaTexto(r[static_cast<size_t>(i)]));
      if (!s.empty()) rua += (rua.empty() ? "" : " - ") + s;
    }
    endereco = rua;
    municipio = Trim(CelulaTexto(r[4]));
    // Without a name the IBGE code gives it (establishments imported before names were kept).
    if (municipio.empty()) municipio = NomeMunicipioIBGE(CelulaInteiro(r[7]));
    std::string uf = Trim(CelulaTexto(r[5]));
    if (!uf.empty()) municipio += (municipio.empty() ? "" : "/") + uf;
    std::string cep = Trim(CelulaTexto(r[6]));
    // Only a bare eight-digit code gets its hyphen: 20040002 becomes 20040-002, and the line can
    // read "Rio de Janeiro/RJ - CEP 20040-002". Other forms are printed as stored.
    if (cep.size() == 8 && SoDigitos(cep)) cep = cep.substr(0, 5) + "-" + cep.substr(5);
    if (!cep.empty()) municipio += (municipio.empty() ? "" : " - ") + std::string("CEP ") + cep;
  }
  // Both are set even when empty, so a previous establishment's address can't remain in the
  // header.
  p.SetValues("pEndereco", endereco);
  p.SetValues("pMunicipioUF", municipio);
}
