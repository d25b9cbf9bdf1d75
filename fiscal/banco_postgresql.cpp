#include "fiscal/banco_postgresql.h"

#include <libpq-fe.h>
#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <unordered_map>

#include "fiscal/texto_sql.h"
#include "host/format.h"

namespace {

// Type identifiers of the built-in types (pg_type.oid), stable across server versions.
constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700,
              kFloat8 = 701, kBpchar = 1042, kDate = 1082, kTimestamp = 1114, kTimestampTz = 1184,
              kNumeric = 1700;

[[noreturn]] void Falhar(const std::string& msg) {
  throw EDatabaseError(msg);
}

// A libpq message may run over several lines (detail, hint, position); only the first goes into an
// error. Null gives an empty text.
std::string PrimeiraLinha(const char* s) {
  std::string t = s ? s : "";
  if (size_t p = t.find('\n'); p != std::string::npos) t.resize(p);
  return Trim(t);
}

const std::string kDicaSenha =
    "informe a senha pela variável de ambiente PGPASSWORD ou pelo arquivo ~/.pgpass";

// How long a lost reply to COMMIT is settled by asking the server again before the outcome is
// declared unknown.
constexpr std::chrono::seconds kEsperaDesfecho{20};

// A new connection for the string, or one whose status says why not (never null).
PGconn* AbrirConexao(const std::string& conexao, const char* espera) {
  // connect_timeout first, so that the string's own value wins.
  const char* chaves[] = {"connect_timeout", "dbname", "fallback_application_name",
                          "client_encoding", nullptr};
  const char* valores[] = {espera, conexao.c_str(), "livro-apuracao", "UTF8", nullptr};
  return PQconnectdbParams(chaves, valores, 1);
}

// Dates in and out as ISO text; a lock held by another program fails after a while instead of
// waiting without end; no message of the server on the terminal.
constexpr const char* kSessao =
    "SET DateStyle = 'ISO, YMD'; SET lock_timeout = '60s'; SET client_min_messages = warning";

// The server's notices in the user's words, never its English text: the ones a user can act on
// by their SQLSTATE, any other by its code.
void ReceberAviso(void*, const PGresult* r) {
  const char* e = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  const std::string estado = e ? e : "";
  std::string texto;
  if (estado == "57P01")
    texto = "o servidor do banco de dados está sendo desligado pelo administrador";
  else if (estado == "57P02")
    texto =
        "o servidor do banco de dados está reiniciando depois da falha de outro processo dele; "
        "a conexão vai cair";
  else if (estado == "57P03")
    texto = "o servidor do banco de dados ainda não aceita conexões";
  else if (estado.rfind("01", 0) == 0 || estado.rfind("00", 0) == 0 || estado.empty())
    return;  // warnings about the statement itself, already handled by the tool
  else
    texto = "o servidor do banco de dados enviou um aviso (código " + estado + ")";
  std::fprintf(stderr, "Aviso: %s\n", texto.c_str());
}

// Folds only A to Z, whatever the locale, so the bytes of accented UTF-8 letters pass unchanged.
std::string MinusculasAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A password in the string would show in process lists and messages; refused before it is used.
void RecusarSenha(const std::string& conexao) {
  const std::string recusa =
      "A conexão com o banco de dados não pode conter a senha (ela ficaria visível na lista de "
      "processos e nas mensagens): " +
      kDicaSenha + ".";
  char* erro = nullptr;
  // The parse fills in only what the string itself gives, without defaults or environment, so a
  // password in PGPASSWORD does not trip the refusal.
  PQconninfoOption* opcoes = PQconninfoParse(conexao.c_str(), &erro);
  if (opcoes == nullptr) {
    if (erro) PQfreemem(erro);
    // A malformed string is not echoed when it may hold a password.
    std::string m = MinusculasAscii(conexao);
    size_t arroba = m.find('@'), esquema = m.find("://");
    bool senhaNaUri = esquema != std::string::npos && arroba != std::string::npos &&
                      m.find(':', esquema + 3) < arroba;
    if (m.find("password") != std::string::npos || senhaNaUri) Falhar(recusa);
    Falhar("Conexão PostgreSQL mal formada: " + conexao +
           " (use postgresql://usuario@servidor:porta/banco ou \"host=... dbname=...\").");
  }
  // An empty password counts as none. The options are freed before the refusal is raised, since
  // raising would skip the release.
  bool temSenha = false;
  for (PQconninfoOption* o = opcoes; o->keyword; ++o)
    if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) temSenha = true;
  PQconninfoFree(opcoes);
  if (temSenha) Falhar(recusa);
}

// `?` marks, outside literals, quoted names and comments, become $1, $2, ...
std::string MarcasNumeradas(const std::string& sql, int& marcas) {
  std::string out;
  out.reserve(sql.size() + 16);
  marcas = 0;
  size_t i = 0, n = sql.size();
  while (i < n) {
    char c = sql[i];
    // The stretch is copied whole, so a mark inside it is not counted: `A = ? and B = '?'` becomes
    // `A = $1 and B = '?'` with marcas at 1.
    if (size_t j = FimDeTrechoSemParametros(sql, i); j != i) {  // literal, quoted name, comment
      out.append(sql, i, j - i);
      i = j;
    } else if (c == '?') {
      out += '$';
      out += std::to_string(++marcas);
      ++i;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// Identifiers of the query as written, by their folded (lower-case) form: the server folds
// unquoted names, and result columns keep the spelling the query gave them, as in the file.
std::map<std::string, std::string> GrafiasDaConsulta(const std::string& sql) {
  std::map<std::string, std::string> g;
  size_t i = 0, n = sql.size();
  auto inicio = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
  auto parte = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  while (i < n) {
    char c = sql[i];
    // Literals are skipped so that their words do not count as identifiers. A doubled quote, as in
    // 'a''b', reads as two literals side by side, with the same effect; an unclosed one ends the
    // scan.
    if (c == '\'') {
      size_t j = sql.find('\'', i + 1);
      i = j == std::string::npos ? n : j + 1;
    } else if (inicio(c)) {
      size_t j = i;
      while (j < n && parte(sql[j])) ++j;
      std::string nome = sql.substr(i, j - i);
      // emplace keeps the first spelling met: with `select Total ... order by TOTAL` the column is
      // called Total.
      g.emplace(MinusculasAscii(nome), nome);
      i = j;
    } else {
      ++i;
    }
  }
  return g;
}

// Must agree with the cells Valor builds: a boolean is an integer here because Valor gives it as 0
// or 1, and a type not listed is text in both.
TFieldType TipoDoServidor(Oid t) {
  switch (t) {
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
    case kBool:
      return TFieldType::ftInteger;
    case kFloat4:
    case kFloat8:
    case kNumeric:
      return TFieldType::ftFloat;
    case kDate:
      return TFieldType::ftDate;
    case kTimestamp:
    case kTimestampTz:
      return TFieldType::ftDateTime;
    default:
      return TFieldType::ftString;
  }
}

// NUMERIC as the file gives it: an integral amount as an integer, any other as a float (the
// dataset reads both into the same field; sums in cents round them back exactly).
TkVariant LerNumerico(const char* s, size_t n) {
  // "150.00" has only zeros after the point and gives the integer 150; "12.50" gives the float
  // 12.5.
  std::string_view t(s, n);
  size_t ponto = t.find('.');
  bool inteiro = ponto == std::string_view::npos ||
                 t.find_first_not_of('0', ponto + 1) == std::string_view::npos;
  if (inteiro) {
    int64_t v = 0;
    auto fim = ponto == std::string_view::npos ? s + n : s + ponto;
    auto r = std::from_chars(s, fim, v);
    // An integral amount beyond 64 bits, or a NaN, fails this test and is read as a float below.
    if (r.ec == std::errc() && r.ptr == fim) return v;
  }
  double d = 0;
  auto r = std::from_chars(s, s + n, d);
  if (r.ec != std::errc())
    Falhar("Valor numérico inválido no banco de dados: '" + std::string(t) + "'");
  return d;
}

// Declared ahead because the two classes use each other; the statement's bodies that call the
// connection come after its definition.
class ConexaoPostgreSQL;

class ComandoPostgreSQL : public TkComando {
 public:
  ComandoPostgreSQL(ConexaoPostgreSQL& con, std::string sql, std::string nome, PGresult* descricao,
                    std::map<std::string, std::string> grafias)
      : FCon(con),
        FSql(std::move(sql)),
        FNome(std::move(nome)),
        FDescricao(descricao),
        FGrafias(std::move(grafias)) {
    FMarcas = PQnparams(FDescricao);
  }
  ~ComandoPostgreSQL() override;

  void Vincular(const std::vector<TkVariant>& valores) override {
    // Dropping the earlier result is what makes the next Proxima or Executar run the statement
    // again; it also happens when the count below is refused.
    Liberar();
    if (FMarcas != static_cast<int>(valores.size()))
      Falhar("A consulta tem " + std::to_string(FMarcas) + " parâmetro(s) e recebeu " +
             std::to_string(valores.size()) + " valor(es).");
    // Values travel as text and the server converts them to the type it inferred for each mark.
    // Nulls are flagged apart, because an empty string is a value of its own.
    FValores.assign(valores.size(), std::string());
    FNulos.assign(valores.size(), false);
    for (size_t i = 0; i < valores.size(); ++i) {
      const TkVariant& v = valores[i];
      switch (v.index()) {
        case 0:
          FNulos[i] = true;
          break;
        case 1:
          // The server reads the text 1 or 0 for an integer parameter as well as for a boolean
          // one.
          FValores[i] = std::get<bool>(v) ? "1" : "0";
          break;
        case 2:
          FValores[i] = std::to_string(std::get<int64_t>(v));
          break;
        case 3: {
          double d = std::get<double>(v);
          if (!std::isfinite(d)) Falhar("Valor numérico inválido para a consulta.");
          // The shortest text that reads back as the same double: 0.1 is stored as 0.1.
          char buf[64];
          auto r = std::to_chars(buf, buf + sizeof buf, d);
          FValores[i].assign(buf, r.ptr);
          break;
        }
        case 4:
          FValores[i] = std::get<std::string>(v);
          break;
        default: {
          TDateTime d = std::get<TDateTime>(v);
          FValores[i] = DateToIso(d);
        }
      }
    }
  }

  bool Proxima() override {
    // Only the first call after Vincular goes to the server. With two rows FLinha goes -1, 0, 1
    // and then 2, where Valor gives null and further calls keep answering false.
    if (!FResultado) Rodar();
    if (FLinha + 1 >= PQntuples(FResultado)) {
      FLinha = PQntuples(FResultado);
      return false;
    }
    ++FLinha;
    return true;
  }

  int Colunas() const override { return PQnfields(Descricao()); }
  // The server reports an unquoted name in lower case, which is the key of FGrafias. A column
  // brought in by `select *` and not named in the query keeps the lower-case name.
  std::string NomeColuna(int i) const override {
    std::string n = PQfname(Descricao(), i);
    auto g = FGrafias.find(n);
    return g == FGrafias.end() ? n : g->second;
  }
  TFieldType TipoDeclarado(int i) const override {
    // An expression has no table; its type comes from its values, as in the file.
    if (PQftable(Descricao(), i) == InvalidOid) return TFieldType::ftUnknown;
    return TipoDoServidor(PQftype(Descricao(), i));
  }
  TkVariant Valor(int i) const override {
    // Before the first row and after the last one the cell reads as null instead of reaching libpq
    // with a row out of range.
    if (!FResultado || FLinha < 0 || FLinha >= PQntuples(FResultado)) return {};
    if (PQgetisnull(FResultado, FLinha, i)) return {};
    const char* s = PQgetvalue(FResultado, FLinha, i);
    size_t n = static_cast<size_t>(PQgetlength(FResultado, FLinha, i));
    switch (PQftype(FResultado, i)) {
      case kInt2:
      case kInt4:
      case kInt8:
      case kOid: {
        int64_t v = 0;
        std::from_chars(s, s + n, v);
        return v;
      }
      case kBool:
        return static_cast<int64_t>(n > 0 && s[0] == 't' ? 1 : 0);
      case kFloat4:
      case kFloat8: {
        double d = 0;
        std::from_chars(s, s + n, d);
        return d;
      }
      case kNumeric:
        return LerNumerico(s, n);
      // CHAR(n) arrives padded with blanks to its declared length: 'RJ' in a CHAR(4) comes as four
      // characters and leaves here as two.
      case kBpchar:
        while (n > 0 && s[n - 1] == ' ') --n;
        return std::string(s, n);
      // Dates and timestamps also end here and stay as the ISO text that the session's DateStyle
      // asks for.
      default:
        return std::string(s, n);
    }
  }
  // A held result is not run again, so each further run needs a new Vincular, even with no values.
  // A command that reports no count gives 0.
  int64_t Executar() override {
    if (!FResultado) Rodar();
    const char* n = PQcmdTuples(FResultado);
    return (n && *n) ? std::strtoll(n, nullptr, 10) : 0;
  }

 private:
  // Before the first run the columns come from the description made at preparation, so names and
  // types can be asked without running the query.
  const PGresult* Descricao() const { return FResultado ? FResultado : FDescricao; }
  void Liberar() {
    if (FResultado) PQclear(FResultado);
    FResultado = nullptr;
    FLinha = -1;
  }
  void Rodar();

  ConexaoPostgreSQL& FCon;
  std::string FSql;  // as the caller gave it: the key of the connection's kept statements
  std::string FNome;
  PGresult* FDescricao;
  PGresult* FResultado = nullptr;
  int FLinha = -1;
  int FMarcas = 0;
  std::vector<std::string> FValores;
  std::vector<bool> FNulos;
  std::map<std::string, std::string> FGrafias;
};

// A statement prepared on the server and idle: its name, its description and the spellings of
// its identifiers.
struct ComandoGuardado {
  std::string Nome;
  PGresult* Descricao = nullptr;
  std::map<std::string, std::string> Grafias;
};

class ConexaoPostgreSQL : public TkConnection {
 public:
  ConexaoPostgreSQL(PGconn* con, std::string nome) : FCon(con), FNome(std::move(nome)) {}
  ~ConexaoPostgreSQL() override {
    for (auto& [sql, g] : FGuardados) PQclear(g.Descricao);
    if (FTransacao && PQstatus(FCon) == CONNECTION_OK) PQclear(PQexec(FCon, "ROLLBACK"));
    PQfinish(FCon);
    for (PGconn* c : FPerdidas) PQfinish(c);
  }

  PGconn* Con() { return FCon; }

  // Raises the error of a failed result (which it frees) as one Portuguese message.
  [[noreturn]] void FalharResultado(PGresult* r) {
    std::string estado;
    std::string msg;
    if (r) {
      const char* e = PQresultErrorField(r, PG_DIAG_SQLSTATE);
      estado = e ? e : "";
      const char* m = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
      msg = m ? m : PrimeiraLinha(PQresultErrorMessage(r));
      PQclear(r);
    }
    if (msg.empty()) msg = PrimeiraLinha(PQerrorMessage(FCon));
    if (PQstatus(FCon) != CONNECTION_OK || estado.rfind("08", 0) == 0 || estado == "57P01") {
      FTransacao = false;
      Falhar("A conexão com o servidor do banco de dados foi perdida (" + FNome +
             "); a operação em andamento foi desfeita no servidor.");
    }
    if (estado == "42501") {
      // "permission denied for table x": the object named, in the user's words.
      std::string objeto;
      if (size_t p = msg.find(" for table "); p != std::string::npos)
        objeto = " na tabela " + UpperCase(msg.substr(p + 11));
      else if (size_t q = msg.find(" for "); q != std::string::npos)
        objeto = " em " + msg.substr(q + 5);
      const char* usuario = PQuser(FCon);
      Falhar("O usuário " + std::string(usuario ? usuario : "") + " do banco de dados " + FNome +
             " não tem permissão para esta operação" + objeto +
             ": peça ao administrador do banco a permissão que falta, ou use outro usuário; nada "
             "foi gravado.");
    }
    if (estado == "40001" || estado == "40P01")
      Falhar("Outra gravação simultânea no banco de dados " + FNome +
             " impediu esta; nada foi gravado. Tente novamente.");
    if (estado == "55P03" || estado == "57014")
      Falhar("O banco de dados está bloqueado por outro programa: " + FNome +
             ". Tente novamente quando ele terminar.");
    Falhar("Erro no banco de dados: " + msg);
  }

  // Lets a good result through, which the caller must then clear; a null one counts as a failure.
  // On failure the result is already freed when the error is raised.
  PGresult* Exigir(PGresult* r) {
    ExecStatusType s = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) FalharResultado(r);
    return r;
  }

  std::unique_ptr<TkComando> Preparar(const std::string& sql) override {
    if (auto g = FGuardados.find(sql); g != FGuardados.end()) {
      ComandoGuardado c = std::move(g->second);
      FGuardados.erase(g);
      return std::make_unique<ComandoPostgreSQL>(*this, sql, std::move(c.Nome), c.Descricao,
                                                 std::move(c.Grafias));
    }
    // A change of the tables may change what a kept statement returns, which the server refuses.
    if (!Guardavel(sql)) EsquecerGuardados();
    int marcas = 0;
    std::string texto = MarcasNumeradas(sql, marcas);
    if (Trim(texto).empty()) Falhar("Consulta vazia.");
    std::string nome = "k" + std::to_string(++FComandos);
    PGresult* r = PQprepare(FCon, nome.c_str(), texto.c_str(), 0, nullptr);
    if (!r || PQresultStatus(r) != PGRES_COMMAND_OK) {
      std::string estado;
      if (r && PQresultErrorField(r, PG_DIAG_SQLSTATE))
        estado = PQresultErrorField(r, PG_DIAG_SQLSTATE);
      if (PQstatus(FCon) == CONNECTION_OK && estado.rfind("08", 0) != 0) {
        const char* m = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        std::string msg = m ? m : PrimeiraLinha(PQerrorMessage(FCon));
        if (r) PQclear(r);
        Falhar("Erro na consulta ao banco de dados: " + msg);
      }
      FalharResultado(r);
    }
    PQclear(r);
    PGresult* d = Exigir(PQdescribePrepared(FCon, nome.c_str()));
    return std::make_unique<ComandoPostgreSQL>(*this, sql, nome, d, GrafiasDaConsulta(sql));
  }

  // Keeps an idle statement for the next command of the same text (a print runs the same few
  // queries for every establishment and period: one round trip each, not four); frees it on the
  // server when it cannot be kept.
  void Devolver(std::string sql, std::string nome, PGresult* descricao,
                std::map<std::string, std::string> grafias) {
    if (DaConexaoPerdida(nome)) {
      PQclear(descricao);
      return;
    }
    if (PQstatus(FCon) == CONNECTION_OK && Guardavel(sql) && FGuardados.size() < kMaximoGuardados &&
        FGuardados.count(sql) == 0) {
      FGuardados.emplace(std::move(sql),
                         ComandoGuardado{std::move(nome), descricao, std::move(grafias)});
      return;
    }
    PQclear(descricao);
    Descartar(nome);
  }

  void Descartar(const std::string& nome) {
    // A failed transaction refuses every statement until it ends; the name is freed then.
    if (PQstatus(FCon) != CONNECTION_OK || DaConexaoPerdida(nome)) return;
    if (PQtransactionStatus(FCon) == PQTRANS_INERROR) {
      FPendentes.push_back(nome);
      return;
    }
    PQclear(PQexec(FCon, ("DEALLOCATE " + nome).c_str()));
  }

  void ExecutarScript(const std::string& sql) override {
    EsquecerGuardados();  // a script may change the tables the kept statements read
    PQclear(Exigir(PQexec(FCon, sql.c_str())));
  }

  void CriarEsquema(const std::string& sql) override {
    // The tables must exist before the triggers. Each trigger acts only on a null code and,
    // running before the insert, fills it ahead of the NOT NULL check: a highest code of 41 gives
    // 42, an empty table gives 1. The column goes as a lower-case argument because
    // jsonb_populate_record matches the key with the name as the server folded it.
    ExecutarScript(sql);
    // A surrogate code left out of an insert takes the next one, as in the file.
    ExecutarScript(R"(
CREATE FUNCTION KLIVRO_PROXIMO_CODIGO() RETURNS trigger LANGUAGE plpgsql AS $f$
DECLARE proximo bigint;
BEGIN
  EXECUTE format('SELECT COALESCE(MAX(%I), 0) + 1 FROM %I.%I', TG_ARGV[0], TG_TABLE_SCHEMA,
                 TG_TABLE_NAME) INTO proximo;
  NEW := jsonb_populate_record(NEW, jsonb_build_object(TG_ARGV[0], proximo));
  RETURN NEW;
END $f$;
CREATE TRIGGER LCTOFIS_CODIGO BEFORE INSERT ON LCTOFIS FOR EACH ROW
  WHEN (NEW.CODIGOLCTOFIS IS NULL) EXECUTE FUNCTION KLIVRO_PROXIMO_CODIGO('codigolctofis');
CREATE TRIGGER OUTRAOPERACAOICMSRJ_CODIGO BEFORE INSERT ON OUTRAOPERACAOICMSRJ FOR EACH ROW
  WHEN (NEW.CODIGOOUTRAOPERACAO IS NULL)
  EXECUTE FUNCTION KLIVRO_PROXIMO_CODIGO('codigooutraoperacao');
CREATE TRIGGER ICMSRECOLHER_CODIGO BEFORE INSERT ON ICMSRECOLHER FOR EACH ROW
  WHEN (NEW.CODIGOICMSRECOLHER IS NULL)
  EXECUTE FUNCTION KLIVRO_PROXIMO_CODIGO('codigoicmsrecolher');
)");
  }

  void IniciarTransacao(bool escrita) override {
    if (FTransacao) Falhar("Já existe uma transação em andamento no banco de dados.");
    // A read holds one snapshot from its first statement to its end; the snapshot is taken now.
    PQclear(Exigir(PQexec(FCon, escrita ? "BEGIN"
                                        : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; "
                                          "SELECT 1")));
    FTransacao = true;
  }
  std::string ExportarLeitura() override {
    PGresult* r = Exigir(PQexec(FCon, "SELECT pg_export_snapshot()"));
    std::string nome = PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return nome;
  }
  void IniciarLeituraExportada(const std::string& nome) override {
    if (FTransacao) Falhar("Já existe uma transação em andamento no banco de dados.");
    // The name goes into the statement as a literal (the command takes no parameters): only the
    // characters the server gives its snapshot names.
    if (nome.empty() || nome.find_first_not_of("0123456789ABCDEFabcdef-") != std::string::npos)
      Falhar("Nome de leitura compartilhada inválido: '" + nome + "'");
    // The snapshot must be set before the transaction's first query.
    try {
      const std::string inicio =
          "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SET TRANSACTION SNAPSHOT '" + nome +
          "'";
      PQclear(Exigir(PQexec(FCon, inicio.c_str())));
    } catch (...) {
      if (PQstatus(FCon) == CONNECTION_OK) PQclear(PQexec(FCon, "ROLLBACK"));
      throw;
    }
    FTransacao = true;
  }
  void Confirmar() override {
    if (!FTransacao) return;
    // The transaction's id, known before COMMIT: when the reply to COMMIT is lost, the server is
    // asked afterwards what became of that transaction.
    const std::string id = IdDaTransacao();
    FTransacao = false;
    PGresult* r = PQexec(FCon, "COMMIT");
    if (!id.empty() && ConexaoPerdida(r)) {
      if (r) PQclear(r);
      FPendentes.clear();  // names of the lost connection
      ResolverDesfecho(id);
      return;
    }
    // A transaction that failed ends with ROLLBACK as its answer to COMMIT.
    bool desfeita = r && PQresultStatus(r) == PGRES_COMMAND_OK && PQcmdStatus(r) &&
                    std::strcmp(PQcmdStatus(r), "ROLLBACK") == 0;
    PQclear(Exigir(r));
    LiberarPendentes();
    if (desfeita) Falhar("A transação no banco de dados " + FNome + " falhou; nada foi gravado.");
  }
  void Desfazer() override {
    if (!FTransacao) return;
    FTransacao = false;
    if (PQstatus(FCon) == CONNECTION_OK) PQclear(PQexec(FCon, "ROLLBACK"));
    LiberarPendentes();
  }
  bool EmTransacao() const override { return FTransacao; }
  std::string Nome() const override { return FNome; }

  std::vector<std::string> Tabelas() override {
    PGresult* r = Exigir(PQexec(FCon,
                                "SELECT upper(table_name) FROM information_schema.tables "
                                "WHERE table_schema = current_schema() ORDER BY 1"));
    std::vector<std::string> t;
    for (int i = 0; i < PQntuples(r); ++i) t.emplace_back(PQgetvalue(r, i, 0));
    PQclear(r);
    return t;
  }

  std::string MarcaDaGravacao() override {
    PGresult* r = Exigir(PQexec(FCon, "SELECT txid_current()"));
    std::string id = PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return id;
  }
  int SituacaoDaGravacao(const std::string& marca) override {
    if (marca.empty() || marca.find_first_not_of("0123456789") != std::string::npos) return -1;
    const char* v[] = {marca.c_str()};
    PGresult* r = Exigir(PQexecParams(FCon, "SELECT coalesce(txid_status($1::bigint), '')", 1,
                                      nullptr, v, nullptr, nullptr, 0));
    const std::string s = PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return s == "committed" ? 1 : s == "aborted" ? 0 : -1;
  }

  void ReservarLivro(int empresa, int estab, int tipoLivro) override {
    // A transaction-scoped lock per book: prints of other books never wait on it.
    std::string chave = "livro-apuracao/controle/" + std::to_string(empresa) + "/" +
                        std::to_string(estab) + "/" + std::to_string(tipoLivro);
    const char* v[] = {chave.c_str()};
    PQclear(Exigir(PQexecParams(FCon, "SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", 1,
                                nullptr, v, nullptr, nullptr, 0)));
  }

 private:
  static constexpr size_t kMaximoGuardados = 256;

  // Queries and row changes only: their results keep their shape while the schema stays.
  static bool Guardavel(const std::string& sql) {
    size_t i = sql.find_first_not_of(" \t\r\n(");
    if (i == std::string::npos) return false;
    std::string inicio = MinusculasAscii(sql.substr(i, 6));
    for (const char* k : {"select", "insert", "update", "delete", "with"})
      if (inicio.rfind(k, 0) == 0) return true;
    return false;
  }

  void EsquecerGuardados() {
    if (FGuardados.empty()) return;
    std::string nomes;
    for (auto& [sql, g] : FGuardados) {
      PQclear(g.Descricao);
      if (PQstatus(FCon) != CONNECTION_OK) continue;
      if (PQtransactionStatus(FCon) == PQTRANS_INERROR)
        FPendentes.push_back(g.Nome);
      else
        nomes += "DEALLOCATE " + g.Nome + "; ";
    }
    FGuardados.clear();
    if (!nomes.empty()) PQclear(PQexec(FCon, nomes.c_str()));
  }

  // The id of the open write transaction; empty when it wrote nothing (or cannot tell, with the
  // connection already lost: COMMIT then fails as any statement does).
  std::string IdDaTransacao() {
    PGresult* r = PQexec(FCon, "SELECT txid_current_if_assigned()");
    std::string id;
    if (r && PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && !PQgetisnull(r, 0, 0))
      id = PQgetvalue(r, 0, 0);
    if (r) PQclear(r);
    return id;
  }

  // Statement names are "k<n>" in the order prepared: those up to FUltimoDaPerdida were
  // prepared on a connection lost at a COMMIT, and mean nothing on the current one.
  bool DaConexaoPerdida(const std::string& nome) const {
    return FUltimoDaPerdida > 0 && std::strtol(nome.c_str() + 1, nullptr, 10) <= FUltimoDaPerdida;
  }

  bool ConexaoPerdida(PGresult* r) const {
    if (r && PQresultStatus(r) == PGRES_COMMAND_OK) return false;
    const char* e = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    std::string estado = e ? e : "";
    return PQstatus(FCon) != CONNECTION_OK || estado.rfind("08", 0) == 0 ||
           estado.rfind("57P", 0) == 0;
  }

  // The reply to COMMIT was lost: a new connection asks the server whether transaction `id`
  // committed. Committed: returns, the new connection in place of the lost one. Rolled back:
  // raises saying nothing was recorded. No answer within kEsperaDesfecho: raises
  // EDesfechoDesconhecido.
  void ResolverDesfecho(const std::string& id) {
    const auto limite = std::chrono::steady_clock::now() + kEsperaDesfecho;
    for (;;) {
      PGconn* c = AbrirConexao(FNome, "5");
      std::string situacao;
      if (c && PQstatus(c) == CONNECTION_OK) {
        const char* v[] = {id.c_str()};
        PGresult* r = PQexecParams(c, "SELECT coalesce(txid_status($1::bigint), '')", 1, nullptr, v,
                                   nullptr, nullptr, 0);
        if (r && PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1)
          situacao = PQgetvalue(r, 0, 0);
        if (r) PQclear(r);
      }
      if (situacao == "committed") {
        PQsetNoticeReceiver(c, ReceberAviso, nullptr);
        PQclear(PQexec(c, kSessao));
        EsquecerGuardados();  // prepared on the lost connection
        FPerdidas.push_back(FCon);
        FCon = c;
        FUltimoDaPerdida = FComandos;
        return;
      }
      if (c) PQfinish(c);
      if (situacao == "aborted")
        Falhar("A conexão com o servidor do banco de dados foi perdida (" + FNome +
               ") na confirmação da gravação; o servidor informa que ela foi desfeita: nada foi "
               "gravado.");
      if (std::chrono::steady_clock::now() >= limite)
        throw EDesfechoDesconhecido(
            "A conexão com o servidor do banco de dados foi perdida (" + FNome +
            ") na confirmação da gravação, e o servidor não respondeu depois para dizer se ela "
            "foi feita: o resultado é desconhecido. O próximo comando neste banco de dados o "
            "esclarece quando o servidor voltar a responder.");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }

  void LiberarPendentes() {
    for (const auto& n : FPendentes)
      if (PQstatus(FCon) == CONNECTION_OK) PQclear(PQexec(FCon, ("DEALLOCATE " + n).c_str()));
    FPendentes.clear();
  }

  PGconn* FCon;
  std::vector<PGconn*> FPerdidas;  // connections lost at a COMMIT, closed with this one
  std::string FNome;
  bool FTransacao = false;
  int FComandos = 0;
  int FUltimoDaPerdida = 0;
  std::vector<std::string> FPendentes;
  std::unordered_map<std::string, ComandoGuardado> FGuardados;  // by the caller's text
};

ComandoPostgreSQL::~ComandoPostgreSQL() {
  Liberar();
  FCon.Devolver(std::move(FSql), std::move(FNome), FDescricao, std::move(FGrafias));
}

void ComandoPostgreSQL::Rodar() {
  std::vector<const char*> v(FValores.size());
  // Each pointer refers to text held in FValores, which must not change until the call returns; a
  // null pointer is SQL NULL.
  for (size_t i = 0; i < FValores.size(); ++i) v[i] = FNulos[i] ? nullptr : FValores[i].c_str();
  // Catches a statement with marks that is run without Vincular, when FValores is still empty.
  if (static_cast<int>(v.size()) != FMarcas)
    Falhar("A consulta tem " + std::to_string(FMarcas) + " parâmetro(s) e recebeu " +
           std::to_string(v.size()) + " valor(es).");
  FResultado = FCon.Exigir(
      PQexecPrepared(FCon.Con(), FNome.c_str(), FMarcas, v.data(), nullptr, nullptr, 0));
  FLinha = -1;
}

// Reads the value in effect on the connection, defaults and environment included, so the user can
// be named in a message even when the string leaves it out.
std::string ParametroDe(PGconn* c, const char* chave) {
  std::string v;
  if (PQconninfoOption* o = PQconninfo(c)) {
    for (PQconninfoOption* p = o; p->keyword; ++p)
      if (std::strcmp(p->keyword, chave) == 0 && p->val) v = p->val;
    PQconninfoFree(o);
  }
  return v;
}

}  // namespace

bool EhConexaoPostgreSQL(const std::string& destino) {
  if (destino.rfind("postgresql://", 0) == 0 || destino.rfind("postgres://", 0) == 0) return true;
  // key=value pairs whose first key is one the client knows ("host=/run/x dbname=fiscal"); a
  // file name with '=' in it stays a file.
  size_t i = destino.find_first_not_of(" \t");
  size_t eq = destino.find('=');
  // In "host=/run/x dbname=fiscal" the key is the text before the first '=', "host", which libpq
  // lists. A string with no '=', or with nothing before it, is a file.
  if (i == std::string::npos || eq == std::string::npos || eq <= i) return false;
  std::string chave = Trim(destino.substr(i, eq - i));
  bool conhecida = false;
  if (PQconninfoOption* o = PQconndefaults()) {
    for (PQconninfoOption* p = o; p->keyword; ++p) conhecida = conhecida || chave == p->keyword;
    PQconninfoFree(o);
  }
  return conhecida;
}

namespace {

// The password file libpq would read, when others may read it: libpq would print an English
// warning and skip it; it is skipped here instead (the path returned, for the message).
std::string ArquivoDeSenhasInseguro() {
#if defined(_WIN32)
  // libpq on Windows reads %APPDATA%\postgresql\pgpass.conf and checks no permissions: the
  // folder's own protection is what guards it there.
  return {};
#else
  const char* definido = std::getenv("PGPASSFILE");
  const char* casa = std::getenv("HOME");
  const std::string arquivo = definido && *definido ? definido
                              : casa && *casa       ? std::string(casa) + "/.pgpass"
                                                    : std::string();
  struct stat st {};
  if (arquivo.empty() || ::stat(arquivo.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_mode & (S_IRWXG | S_IRWXO)) == 0)
    return {};
  // A path that cannot exist: libpq then reads no password file, silently.
  ::setenv("PGPASSFILE", "/proc/self/livro-apuracao-sem-arquivo-de-senhas", 1);
  return arquivo;
#endif
}

}  // namespace

std::unique_ptr<TkConnection> ConectarPostgreSQL(const std::string& conexao) {
  RecusarSenha(conexao);
  const std::string pgpass = ArquivoDeSenhasInseguro();
  PGconn* c = AbrirConexao(conexao, "10");
  if (c == nullptr) Falhar("Sem memória para conectar ao banco de dados " + conexao + ".");
  if (PQstatus(c) != CONNECTION_OK) {
    std::string detalhe = PrimeiraLinha(PQerrorMessage(c));
    if (size_t p = detalhe.rfind("FATAL:"); p != std::string::npos)
      detalhe = Trim(detalhe.substr(p + 6));
    std::string banco = ParametroDe(c, "dbname"), usuario = ParametroDe(c, "user");
    bool pedeSenha = PQconnectionNeedsPassword(c);
    bool usouSenha = PQconnectionUsedPassword(c);
    PQfinish(c);
    if (pedeSenha && !pgpass.empty())
      Falhar("O servidor do banco de dados " + conexao + " pede a senha do usuário " + usuario +
             ", e o arquivo de senhas " + pgpass +
             " não foi lido porque outros usuários podem lê-lo: restrinja-o ao seu usuário "
             "(chmod 600 " +
             pgpass + ") ou informe a senha pela variável de ambiente PGPASSWORD.");
    if (pedeSenha)
      Falhar("O servidor do banco de dados " + conexao + " pede a senha do usuário " + usuario +
             ": " + kDicaSenha + ".");
    if (usouSenha && detalhe.find("password") != std::string::npos)
      Falhar("O servidor do banco de dados " + conexao + " recusou a senha do usuário " + usuario +
             ": confira a senha em PGPASSWORD ou no arquivo ~/.pgpass.");
    if (detalhe.find("database \"") != std::string::npos &&
        detalhe.find("does not exist") != std::string::npos)
      Falhar("O banco de dados " + banco + " não existe no servidor (" + conexao +
             "); crie-o vazio (createdb) e use 'livro-apuracao demo', 'importar-efd' ou "
             "'copiar-banco' para preenchê-lo.");
    Falhar("Não foi possível conectar ao banco de dados " + conexao + ": " + detalhe);
  }
  PQsetNoticeReceiver(c, ReceberAviso, nullptr);
  auto con = std::make_unique<ConexaoPostgreSQL>(c, conexao);
  con->ExecutarScript(kSessao);
  return con;
}
