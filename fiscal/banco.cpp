/*
 * Opens, creates and queries the book's database, whether an SQLite file or a PostgreSQL server,
 * behind TkConnection and TkComando. Banco::Abrir picks the connection, checks the schema version
 * and migrates an older one when writing is allowed; Banco::Criar fills a new database in one
 * transaction. Statements go through Preparar, Vincular and then Proxima, and SQLite ones return
 * to a cache when their command ends. Banco counts nested reads over a single snapshot, and a
 * write Transacao ends that snapshot before it starts. The Celula functions turn raw cells into
 * typed values or raise EDatabaseError.
 */
#include "fiscal/banco.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "fiscal/banco_postgresql.h"
#include "fiscal/migracao.h"
#include "fiscal/seed.h"
#include "host/format.h"
#include "host/platform.h"
#include "host/platform_arquivo.h"

namespace {

// Also searched as text by TabelasDoEsquema and ChaveDeEntrada, so the layout of its CREATE TABLE
// statements matters beyond SQLite.
const char kEsquemaSQL[] =
#include "schema_sql.inc"
    ;

// Entries whose date is not in the schema's form ('yyyy-mm-dd' text), which a server's DATE
// column cannot hold: empty in a sound file, so that the check before a print reads no entry.
const char kEsquemaSoDoArquivo[] =
    "CREATE INDEX LCTOFIS_DATA_INVALIDA ON LCTOFIS (CODIGOEMPRESA, CODIGOESTAB) WHERE "
    "typeof(DATALCTOFIS) <> 'text' OR DATALCTOFIS NOT GLOB "
    "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]';\n";

// Being noreturn, it may end a function that has a result to give without a return after it.
[[noreturn]] void Falhar(const std::string& msg) {
  throw EDatabaseError(msg);
}

// An SQLite failure with its result code, so that opening can tell "not a database" from the
// causes a user acts on (permissions, a full disk, a corrupt file).
class ErroSQLite : public EDatabaseError {
 public:
  ErroSQLite(const std::string& msg, int codigo) : EDatabaseError(msg), Codigo(codigo) {}
  int Codigo;
};

// The cause of a failed call, in the user's words, before SQLite's own text.
std::string Causa(int rc, sqlite3* db) {
  // The text on the connection is more specific than the generic one for the code, which serves
  // when there is no connection.
  std::string detalhe = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // The low byte is the primary code; the upper bits hold the extended detail. SQLITE_IOERR_READ,
  // 266, becomes 10, SQLITE_IOERR.
  switch (rc & 0xff) {
    case SQLITE_CORRUPT:
      return "banco corrompido: " + detalhe;
    case SQLITE_NOTADB:
      return "o arquivo não é um banco de dados: " + detalhe;
    case SQLITE_FULL:
      return "disco cheio: " + detalhe;
    case SQLITE_READONLY:
      return "somente leitura: " + detalhe;
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return "sem permissão: " + detalhe;
    case SQLITE_CANTOPEN:
      return "o arquivo não pode ser aberto (sem permissão de leitura, ou a pasta não permite "
             "criar "
             "os arquivos de diário do banco): " +
             detalhe;
    case SQLITE_IOERR:
      return "erro de entrada e saída no disco: " + detalhe;
    default:
      return detalhe;
  }
}

// Keeps just the primary code in the exception, so that handlers can compare Codigo with the plain
// SQLITE_ constants.
[[noreturn]] void FalharSQLite(const std::string& prefixo, int rc, sqlite3* db) {
  throw ErroSQLite(prefixo + Causa(rc, db), rc & 0xff);
}

std::string UltimoErro(sqlite3* db) {
  return db ? sqlite3_errmsg(db) : "sem conexão";
}

// Extended variants count as well: SQLITE_BUSY_SNAPSHOT, 517, has the low byte 5, SQLITE_BUSY.
bool Ocupado(int rc) {
  int base = rc & 0xff;
  return base == SQLITE_BUSY || base == SQLITE_LOCKED;
}

std::string MensagemBloqueado(const std::string& nome) {
  return "O banco de dados está bloqueado por outro programa: " + nome +
         ". Tente novamente quando ele terminar.";
}

// Derives a field type from the column's declaration, as SQLite itself enforces none. An
// expression has no declaration and gives ftUnknown. "DATE" must match whole, while the rest match
// by part: "NUMERIC(15,2)" gives ftFloat and "VARCHAR(14)" ftString, which is also the answer for
// unrecognised names.
TFieldType TipoDaDeclaracao(const char* decl) {
  if (decl == nullptr) return TFieldType::ftUnknown;
  std::string d = UpperCase(decl);
  if (d == "DATE") return TFieldType::ftDate;
  if (d.find("TIMESTAMP") != std::string::npos || d.find("DATETIME") != std::string::npos)
    return TFieldType::ftDateTime;
  if (d.find("INT") != std::string::npos) return TFieldType::ftInteger;
  if (d.find("CHAR") != std::string::npos || d.find("CLOB") != std::string::npos ||
      d.find("TEXT") != std::string::npos)
    return TFieldType::ftString;
  if (d.find("NUMERIC") != std::string::npos || d.find("DECIMAL") != std::string::npos ||
      d.find("REAL") != std::string::npos || d.find("FLOA") != std::string::npos ||
      d.find("DOUB") != std::string::npos)
    return TFieldType::ftFloat;
  return TFieldType::ftString;
}

// Statements prepared once per connection and text: a print runs the same few queries for every
// establishment and period, and preparing them again cost as much as running the small ones.
class CacheComandos {
 public:
  CacheComandos() = default;
  CacheComandos(const CacheComandos&) = delete;
  CacheComandos& operator=(const CacheComandos&) = delete;
  ~CacheComandos() { Limpar(); }
  // An idle statement of this text, or null.
  sqlite3_stmt* Tirar(const std::string& sql) {
    // The statement leaves the map while in use, so two commands with the same text never step the
    // same statement.
    auto it = FLivres.find(sql);
    if (it == FLivres.end()) return nullptr;
    sqlite3_stmt* st = it->second;
    FLivres.erase(it);
    return st;
  }
  // Keeps a statement whose command ended; a text already kept (two at once) is finalized.
  void Devolver(std::string sql, sqlite3_stmt* st) {
    // Resetting ends the statement's read, which could otherwise hold a lock while it lies idle;
    // clearing drops the old values, since a reset keeps them.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    // At the limit the emplace is not even tried. If two commands with the same text end, the
    // first statement is kept and the second finalized.
    if (FLivres.size() >= kMaximo || !FLivres.emplace(std::move(sql), st).second)
      sqlite3_finalize(st);
  }
  void Limpar() {
    for (auto& [sql, st] : FLivres) sqlite3_finalize(st);
    FLivres.clear();
  }

 private:
  static constexpr size_t kMaximo = 256;
  // Holds idle statements only, and owns them until Tirar hands them out.
  std::unordered_map<std::string, sqlite3_stmt*> FLivres;
};

class ComandoSQLite : public TkComando {
 public:
  ComandoSQLite(sqlite3* db, sqlite3_stmt* st, std::string nome,
                std::shared_ptr<CacheComandos> cache, std::string sql)
      : FDb(db), FSt(st), FNome(std::move(nome)), FCache(std::move(cache)), FSql(std::move(sql)) {}
  // The statement goes back to the cache even if the connection object is gone; when this command
  // holds the last reference, the cache's own destructor then finalizes it.
  ~ComandoSQLite() override {
    if (FCache)
      FCache->Devolver(std::move(FSql), FSt);
    else
      sqlite3_finalize(FSt);
  }

  // Can be called again on the same command to run it with other values. The number of values must
  // match exactly, because SQLite would silently read an unbound parameter as NULL.
  void Vincular(const std::vector<TkVariant>& valores) override {
    // SQLite refuses to bind to a statement that has been stepped and not reset.
    sqlite3_reset(FSt);
    sqlite3_clear_bindings(FSt);
    int n = sqlite3_bind_parameter_count(FSt);
    if (n != static_cast<int>(valores.size()))
      Falhar("A consulta tem " + std::to_string(n) + " parâmetro(s) e recebeu " +
             std::to_string(valores.size()) + " valor(es).");
    for (int i = 0; i < n; ++i) {
      const TkVariant& v = valores[static_cast<size_t>(i)];
      int rc = SQLITE_OK;
      // The case numbers are the positions of TkVariant's alternatives: null, bool, integer,
      // double, text and, by default, date. Reordering the variant would break this switch.
      switch (v.index()) {
        case 0:
          rc = sqlite3_bind_null(FSt, i + 1);
          break;
        case 1:
          rc = sqlite3_bind_int64(FSt, i + 1, std::get<bool>(v) ? 1 : 0);
          break;
        case 2:
          rc = sqlite3_bind_int64(FSt, i + 1, std::get<int64_t>(v));
          break;
        case 3: {
          double d = std::get<double>(v);
          // SQLite would store a NaN as NULL without complaint.
          if (!std::isfinite(d)) Falhar("Valor numérico inválido para a consulta.");
          rc = sqlite3_bind_double(FSt, i + 1, d);
          break;
        }
        case 4: {
          const std::string& s = std::get<std::string>(v);
          rc =
              sqlite3_bind_text(FSt, i + 1, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
          break;
        }
        default: {
          // Dates are bound as ISO text, the form the schema keeps them in, so that "between" on
          // text compares them in date order. The string is local to this block, hence
          // SQLITE_TRANSIENT, which makes SQLite take a copy.
          TDateTime d = std::get<TDateTime>(v);
          std::string iso = DateToIso(d);
          rc = sqlite3_bind_text(FSt, i + 1, iso.data(), static_cast<int>(iso.size()),
                                 SQLITE_TRANSIENT);
        }
      }
      if (rc != SQLITE_OK) Falhar("Falha ao vincular valor da consulta: " + UltimoErro(FDb));
    }
  }

  // Steps to the next row: true with a row to read, false at the end. Another program's lock gets
  // its own message, since trying again later can cure it.
  bool Proxima() override {
    int rc = sqlite3_step(FSt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    if (Ocupado(rc)) Falhar(MensagemBloqueado(FNome));
    FalharSQLite("Erro no banco de dados " + FNome + ": ", rc, FDb);
  }

  int Colunas() const override { return sqlite3_column_count(FSt); }
  std::string NomeColuna(int i) const override { return sqlite3_column_name(FSt, i); }
  TFieldType TipoDeclarado(int i) const override {
    return TipoDaDeclaracao(sqlite3_column_decltype(FSt, i));
  }
  TkVariant Valor(int i) const override {
    switch (sqlite3_column_type(FSt, i)) {
      case SQLITE_NULL:
        return {};
      case SQLITE_INTEGER:
        return static_cast<int64_t>(sqlite3_column_int64(FSt, i));
      case SQLITE_FLOAT:
        return sqlite3_column_double(FSt, i);
      default: {
        // Asked for before the length: fetching the text may convert the cell, and the byte count
        // has to be that of the converted form.
        const unsigned char* t = sqlite3_column_text(FSt, i);
        int n = sqlite3_column_bytes(FSt, i);
        return std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(n));
      }
    }
  }
  // Steps to the end even if rows come back, as the statement is complete only then. SQLite's
  // count is that of the latest insert, update or delete on the connection, so it has a meaning
  // only after one of these.
  int64_t Executar() override {
    while (Proxima()) {
    }
    return sqlite3_changes64(FDb);
  }
  // Fills the caller's string and so reuses its memory from row to row, which counts in
  // TotaisCFOP's loop. False means NULL and leaves the string empty; a cell that is not text takes
  // the general path, where the integer 5102 becomes "5102".
  bool LerTexto(int i, std::string& destino) const override {
    switch (sqlite3_column_type(FSt, i)) {
      case SQLITE_NULL:
        destino.clear();
        return false;
      case SQLITE_TEXT:
        destino.assign(reinterpret_cast<const char*>(sqlite3_column_text(FSt, i)),
                       static_cast<size_t>(sqlite3_column_bytes(FSt, i)));
        return true;
      default:
        return TkComando::LerTexto(i, destino);
    }
  }
  // Reads numbers without building a TkVariant. NULL counts as 0.0; text goes through CelulaValor,
  // which raises an error if it is not a number.
  double LerValor(int i) const override {
    switch (sqlite3_column_type(FSt, i)) {
      case SQLITE_NULL:
        return 0.0;
      case SQLITE_INTEGER:
        return static_cast<double>(sqlite3_column_int64(FSt, i));
      case SQLITE_FLOAT:
        return sqlite3_column_double(FSt, i);
      default:
        return TkComando::LerValor(i);
    }
  }

 private:
  sqlite3* FDb;
  sqlite3_stmt* FSt;
  std::string FNome;
  std::shared_ptr<CacheComandos> FCache;  // shared: a command may outlive its connection
  std::string FSql;
};

class ConexaoSQLite : public TkConnection {
 public:
  ConexaoSQLite(sqlite3* db, std::string nome) : FDb(db), FNome(std::move(nome)) {}
  // Idle statements are finalized first. sqlite3_close_v2 tolerates commands still alive and lets
  // the connection go when the last of their statements is finalized, which the plain
  // sqlite3_close would refuse.
  ~ConexaoSQLite() override {
    FCache->Limpar();
    if (FTransacao) sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(FDb);
  }

  std::unique_ptr<TkComando> Preparar(const std::string& sql) override {
    // A cached statement was reset and unbound when it was given back, so it is as good as a newly
    // prepared one.
    if (sqlite3_stmt* st = FCache->Tirar(sql))
      return std::make_unique<ComandoSQLite>(FDb, st, FNome, FCache, sql);
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(FDb, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK) {
      if (Ocupado(rc)) Falhar(MensagemBloqueado(FNome));
      int base = rc & 0xff;
      // SQLITE_ERROR means a mistake in the SQL itself; other codes point to the file or the disk
      // and are reported with their cause.
      if (base != SQLITE_ERROR) FalharSQLite("Erro no banco de dados " + FNome + ": ", rc, FDb);
      Falhar("Erro na consulta ao banco de dados: " + UltimoErro(FDb));
    }
    // Blank text or a lone comment compiles without error but yields no statement.
    if (st == nullptr) Falhar("Consulta vazia.");
    return std::make_unique<ComandoSQLite>(FDb, st, FNome, FCache, sql);
  }

  // Runs all the statements in the text, whereas Preparar compiles just the first one. It takes no
  // parameters.
  void ExecutarScript(const std::string& sql) override {
    char* err = nullptr;
    int rc = sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
      // Copied before sqlite3_free releases the text.
      std::string msg = err ? err : UltimoErro(FDb);
      sqlite3_free(err);
      if (Ocupado(rc)) Falhar(MensagemBloqueado(FNome));
      if ((rc & 0xff) != SQLITE_ERROR)
        FalharSQLite("Erro no banco de dados " + FNome + ": ", rc, FDb);
      Falhar("Erro no banco de dados: " + msg);
    }
  }

  void IniciarTransacao(bool escrita) override {
    if (FTransacao) Falhar("Já existe uma transação em andamento no banco de dados.");
    // IMMEDIATE takes the write lock at once, so a busy database fails here and not halfway
    // through the changes.
    ExecutarScript(escrita ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
    FTransacao = true;
    if (!escrita) {
      // The snapshot starts at the first read; take it now so that it is the print's start.
      try {
        ExecutarScript("SELECT COUNT(*) FROM VERSAOESQUEMA");
      } catch (...) {
        // Called directly, so that a failed rollback cannot replace the error being passed on.
        sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
        FTransacao = false;
        throw;
      }
    }
  }
  void Confirmar() override {
    if (!FTransacao) return;
    // The flag falls only after the commit succeeds. When a lock makes it fail, the transaction is
    // still open and Desfazer can undo it.
    ExecutarScript("COMMIT");
    FTransacao = false;
  }
  void Desfazer() override {
    if (!FTransacao) return;
    sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
    FTransacao = false;
  }
  bool EmTransacao() const override { return FTransacao; }
  std::string Nome() const override { return FNome; }
  bool SomenteLeitura() const override { return sqlite3_db_readonly(FDb, "main") == 1; }
  // SQLite lets a column hold values of other types than the declared one. UsuarioDaAuditoria also
  // uses this answer to tell a file from a server.
  bool TiposLivres() const override { return true; }
  void CriarEsquema(const std::string& sql) override {
    ExecutarScript(sql);
    ExecutarScript(kEsquemaSoDoArquivo);
  }
  // Names come in upper case because TemTabela compares them exactly.
  std::vector<std::string> Tabelas() override {
    std::vector<std::string> t;
    auto cmd = Preparar("select upper(name) from sqlite_master where type = 'table' order by 1");
    while (cmd->Proxima()) t.push_back(CelulaTexto(cmd->Valor(0)));
    return t;
  }

 private:
  sqlite3* FDb;
  std::string FNome;
  bool FTransacao = false;
  std::shared_ptr<CacheComandos> FCache = std::make_shared<CacheComandos>();
};

// With an error code passed, a path that cannot be examined counts as absent instead of raising a
// filesystem exception.
bool ArquivoExiste(const std::string& caminho) {
  std::error_code ec;
  return std::filesystem::exists(CaminhoNativo(caminho), ec);
}

// Opens the file or raises ErroSQLite. `imutavel` tells SQLite that nothing will change the file,
// which makes it skip locks and log files; it is fit only for media that cannot be written.
std::unique_ptr<ConexaoSQLite> AbrirSQLite(const std::string& caminho, int flags, int esperaMs,
                                           bool imutavel = false) {
  sqlite3* db = nullptr;
  std::string nome = caminho;
  if (imutavel) {
    // A URI, so the path's own characters are escaped.
    nome = "file:";
    for (unsigned char c : caminho) {
      // These three have a meaning in a URI: "a#1.db" becomes "file:a%231.db?immutable=1".
      if (c == '%' || c == '?' || c == '#') {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        nome += hex;
      } else {
        nome += static_cast<char>(c);
      }
    }
    nome += "?immutable=1";
    flags |= SQLITE_OPEN_URI;
  }
  // NOMUTEX leaves out SQLite's own locking, so two threads must not use the connection at the
  // same time.
  int rc = sqlite3_open_v2(nome.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite may hand back a connection even when opening fails; it holds the message, so that is
    // read first, and it still has to be closed.
    std::string msg = Causa(rc, db);
    sqlite3_close_v2(db);
    throw ErroSQLite("Não foi possível abrir o banco de dados " + caminho + ": " + msg, rc & 0xff);
  }
  sqlite3_busy_timeout(db, esperaMs);
  // From here on codes carry their extended detail, which is why comparisons elsewhere mask them
  // with 0xff.
  sqlite3_extended_result_codes(db, 1);
  return std::make_unique<ConexaoSQLite>(db, caminho);
}

}  // namespace

const char* EsquemaSQL() {
  return kEsquemaSQL;
}

const char* EsquemaSoDoArquivo() {
  return kEsquemaSoDoArquivo;
}

TkComando::~TkComando() = default;

// General path for connections without a faster one: it builds the variant and converts it. Null
// gives empty text and false.
bool TkComando::LerTexto(int i, std::string& destino) const {
  const TkVariant v = Valor(i);
  destino = CelulaTexto(v);
  return !VarIsNull(v);
}

double TkComando::LerValor(int i) const {
  return CelulaValor(Valor(i));
}
TkConnection::~TkConnection() = default;

// The answer of a connection that does not support sharing a snapshot.
void TkConnection::IniciarLeituraExportada(const std::string& /*nome*/) {
  Falhar("Este banco de dados não compartilha leituras entre conexões: " + Nome());
}

Banco::Banco(std::unique_ptr<TkConnection> conexao) : FConexao(std::move(conexao)) {}

// An unfinished transaction is rolled back, never committed, when the database object goes away.
Banco::~Banco() {
  if (FConexao && FConexao->EmTransacao()) FConexao->Desfazer();
}

namespace {

bool TemTabela(const std::vector<std::string>& tabelas, const std::string& nome) {
  for (const auto& t : tabelas)
    if (t == nome) return true;
  return false;
}

// Schema version of an open database; `oQue` names it in messages ("O arquivo", "O banco").
int LerVersao(Banco& banco, const std::string& caminho, const std::string& oQue) {
  const std::string alheio = oQue + " não é um banco de dados do livro de apuração: " + caminho;
  try {
    // A file that is not a database fails on its first read; one of another program lacks the
    // version table.
    if (!TemTabela(banco.Conexao().Tabelas(), "VERSAOESQUEMA")) Falhar(alheio);
    auto rows = banco.Consultar("select VERSAO from VERSAOESQUEMA");
    // A table with no row or with several gives no usable version, so the database is treated as
    // another program's.
    if (rows.size() != 1) Falhar(alheio);
    return static_cast<int>(CelulaInteiro(rows[0][0]));
  } catch (const ErroSQLite& e) {
    // Only a file SQLite does not recognise is "not a database"; other causes (permissions, a
    // full disk, a corrupt file) are said as such.
    if (e.Codigo == SQLITE_NOTADB) Falhar(alheio);
    throw;
  }
}

// An older version is migrated, by a command that writes only; another one is refused.
void ConferirVersao(Banco& banco, int versao, const std::string& caminho, bool gravacao) {
  // With kVersaoEsquema at 5, a database at 3 is migrated if `gravacao` is set and refused with
  // advice otherwise; 0 and 6 go on to the last test and are refused.
  if (versao >= 1 && versao < kVersaoEsquema) {
    // A command that only reads leaves the database as it is and says which command upgrades it.
    if (!gravacao)
      Falhar("O banco de dados " + caminho + " está na versão " + std::to_string(versao) +
             " do esquema e esta versão do programa usa a versão " +
             std::to_string(kVersaoEsquema) + "; atualize-o com 'livro-apuracao atualizar-banco " +
             "--db " + caminho + "' (um comando que só lê não o altera).");
    MigrarEsquema(banco, versao);
    versao = kVersaoEsquema;
  }
  if (versao != kVersaoEsquema)
    Falhar("O banco de dados " + caminho + " está na versão " + std::to_string(versao) +
           " do esquema; esta versão do programa usa a versão " + std::to_string(kVersaoEsquema) +
           ".");
}

// Builds schema, data and version in one transaction. An exception from any step leaves `t`
// unconfirmed, and its destructor rolls everything back. Given `dados`, it replaces the initial
// data instead of adding to it.
void PreencherBancoNovo(Banco& banco, const std::function<void(Banco&)>& dados) {
  Banco::Transacao t(banco);
  banco.Conexao().CriarEsquema(kEsquemaSQL);
  if (dados)
    dados(banco);
  else
    CarregarDadosIniciais(banco);
  banco.Executar("insert into VERSAOESQUEMA (VERSAO) values (?)",
                 {static_cast<int64_t>(kVersaoEsquema)});
  t.Confirmar();
}

}  // namespace

std::unique_ptr<Banco> Banco::Abrir(const std::string& caminho, int esperaMs) {
  return Abrir(caminho, esperaMs, true);
}

// The order is fixed: find out whether the file can be read at all, check or migrate the version,
// and only then touch the journal mode and foreign keys.
std::unique_ptr<Banco> Banco::Abrir(const std::string& caminho, int esperaMs, bool gravacao) {
  if (EhConexaoPostgreSQL(caminho)) {
    auto banco = std::make_unique<Banco>(ConectarPostgreSQL(caminho));
    ConferirVersao(*banco, LerVersao(*banco, caminho, "O banco"), caminho, gravacao);
    return banco;
  }
  // Tested first so that a mistyped path gets a plain message.
  if (!ArquivoExiste(caminho)) Falhar("Banco de dados não encontrado: " + caminho);
  auto con =
      AbrirSQLite(caminho, gravacao ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, esperaMs);
  // SQLite opens a write-protected file read-only without an error even when asked for writing, so
  // this must be asked explicitly.
  if (gravacao && con->SomenteLeitura())
    Falhar("O banco de dados " + caminho +
           " não pode ser gravado: somente leitura (sem permissão de gravação no arquivo ou "
           "sistema de arquivos somente leitura).");
  auto banco = std::make_unique<Banco>(std::move(con));
  if (!gravacao) {
    // A database in write-ahead-log mode on media nobody can write (a read-only folder or disk)
    // is read as immutable: its log files cannot be created, and nothing can change it.
    try {
      // Opening does not read the file; this first query does, and brings out the errors handled
      // below.
      banco->Consultar("select count(*) from sqlite_master");
    } catch (const ErroSQLite& e) {
      if (e.Codigo == SQLITE_NOTADB)
        Falhar("O arquivo não é um banco de dados do livro de apuração: " + caminho);
      if (e.Codigo != SQLITE_CANTOPEN && e.Codigo != SQLITE_READONLY) throw;
      // Closes the first connection before the file is opened again.
      banco.reset();
      banco = std::make_unique<Banco>(
          AbrirSQLite(caminho, SQLITE_OPEN_READONLY, esperaMs, /*imutavel=*/true));
    }
  }
  ConferirVersao(*banco, LerVersao(*banco, caminho, "O arquivo"), caminho, gravacao);
  // Write-ahead log, only on a database this run may write: a print's snapshot does not block
  // other programs' writes, nor they it. A command that only reads leaves the mode as it is.
  if (gravacao) try {
      banco->Consultar("PRAGMA journal_mode = WAL");
    } catch (const EDatabaseError&) {
      // A database another program holds in exclusive mode still opens; writes will tell.
    }
  // SQLite keeps this setting per connection, not in the file, and ignores it inside a
  // transaction, so it is set at every opening.
  banco->Executar("PRAGMA foreign_keys = ON");
  return banco;
}

// Reads the table names out of the schema text, in its order: after "CREATE TABLE " the name runs
// to the next space, parenthesis or line end.
std::vector<std::string> TabelasDoEsquema() {
  std::vector<std::string> t;
  const std::string esquema = kEsquemaSQL, marca = "CREATE TABLE ";
  for (size_t p = esquema.find(marca); p != std::string::npos; p = esquema.find(marca, p + 1)) {
    size_t ini = p + marca.size(), fim = esquema.find_first_of(" (\n", ini);
    t.push_back(esquema.substr(ini, fim - ini));
  }
  return t;
}

// Finds the column declared as integer primary key in the table's own line: "  ID INTEGER NOT NULL
// PRIMARY KEY" gives "ID". Empty when the table is not in the schema or has no key of that form.
std::string ChaveDeEntrada(const std::string& tabela) {
  const std::string esquema = kEsquemaSQL, marca = "CREATE TABLE " + UpperCase(tabela) + " (";
  size_t ini = esquema.find(marca);
  if (ini == std::string::npos) return {};
  size_t fim = esquema.find(");", ini);
  size_t k = esquema.find(" INTEGER NOT NULL PRIMARY KEY", ini);
  // Past the table's closing ");" the match belongs to a later table.
  if (k == std::string::npos || k > fim) return {};
  size_t linha = esquema.rfind('\n', k) + 1;
  return Trim(esquema.substr(linha, k - linha));
}

// Creates a database where none exists. An existing file or a server database with tables is
// refused, so the clean-up after a failure never removes earlier data.
std::unique_ptr<Banco> Banco::Criar(const std::string& caminho,
                                    const std::function<void(Banco&)>& dados) {
  if (EhConexaoPostgreSQL(caminho)) {
    auto banco = std::make_unique<Banco>(ConectarPostgreSQL(caminho));
    auto tabelas = banco->Conexao().Tabelas();
    if (!tabelas.empty())
      Falhar("O banco de dados " + caminho + " já tem tabelas (" + tabelas.front() +
             (tabelas.size() > 1 ? ", ..." : "") + "); use um banco vazio.");
    PreencherBancoNovo(*banco, dados);  // one transaction: a failure leaves the database empty
    return banco;
  }
  if (ArquivoExiste(caminho)) Falhar("O arquivo já existe: " + caminho);
  auto con = AbrirSQLite(caminho, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 5000);
  auto banco = std::make_unique<Banco>(std::move(con));
  try {
    // Set before the transaction begins, because SQLite cannot enter this mode inside one.
    banco->Consultar("PRAGMA journal_mode = WAL");
    banco->Executar("PRAGMA foreign_keys = ON");
    PreencherBancoNovo(*banco, dados);
  } catch (...) {
    // The connection must close first: an open file cannot be removed on Windows, and SQLite could
    // still write its log.
    banco.reset();
    for (const char* sufixo : {"", "-wal", "-shm"}) RemoverArquivo(caminho + sufixo);
    throw;
  }
  return banco;
}

// Loads the whole result into memory, which suits small answers; TotaisCFOP steps a command itself
// to avoid this for a period's entries.
std::vector<std::vector<TkVariant>> Banco::Consultar(const std::string& sql,
                                                     const std::vector<TkVariant>& valores) {
  auto cmd = FConexao->Preparar(sql);
  cmd->Vincular(valores);
  std::vector<std::vector<TkVariant>> rows;
  int n = cmd->Colunas();
  while (cmd->Proxima()) {
    std::vector<TkVariant> row;
    row.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) row.push_back(cmd->Valor(i));
    rows.push_back(std::move(row));
  }
  return rows;
}

int64_t Banco::Executar(const std::string& sql, const std::vector<TkVariant>& valores) {
  auto cmd = FConexao->Preparar(sql);
  cmd->Vincular(valores);
  return cmd->Executar();
}

// Reads nest, and just the outermost call starts a snapshot and raises the generation. Inside a
// write transaction it joins that one instead.
void Banco::IniciarLeitura() {
  if (FLeituras++ == 0) {
    ++FGeracaoLeitura;
    if (!FConexao->EmTransacao()) {
      try {
        FConexao->IniciarTransacao(false);
      } catch (...) {
        // Without this, the failed call would leave a read counted and the next one would believe
        // a snapshot was open.
        --FLeituras;
        throw;
      }
    }
  }
}

// Joins a snapshot exported by another connection, so it cannot nest in anything already open. The
// count is set after the call succeeds, so a failure needs no undoing.
void Banco::IniciarLeitura(const std::string& exportada) {
  if (FLeituras > 0 || FConexao->EmTransacao())
    Falhar("Já existe uma transação em andamento no banco de dados.");
  FConexao->IniciarLeituraExportada(exportada);
  FLeituras = 1;
  ++FGeracaoLeitura;
}

std::string Banco::ExportarLeitura() {
  if (FLeituras == 0 || FEscrita) Falhar("Nenhuma leitura em andamento no banco de dados.");
  return FConexao->ExportarLeitura();
}

// After two calls to IniciarLeitura, the first call here leaves the snapshot open and the second
// ends it. A write transaction may have taken its place meanwhile; FEscrita keeps this from
// committing it.
void Banco::EncerrarLeitura() {
  if (FLeituras == 0) return;
  if (--FLeituras == 0 && FConexao->EmTransacao() && !FEscrita) FConexao->Confirmar();
}

// As EncerrarLeitura, but it rolls back and never raises, so it can run while another error is on
// its way.
void Banco::AbandonarLeitura() noexcept {
  if (FLeituras == 0) return;
  if (--FLeituras == 0 && FConexao->EmTransacao() && !FEscrita) {
    try {
      FConexao->Desfazer();
    } catch (...) {
      // A read transaction holds nothing to keep; the connection ends it when it closes.
    }
  }
}

Banco::Transacao::Transacao(Banco& banco) : FBanco(banco) {
  TkConnection& c = FBanco.Conexao();
  if (c.EmTransacao()) {
    // Writes do not nest: an inner commit would make the outer one's half-done changes final.
    if (FBanco.FEscrita) Falhar("Já existe uma transação de gravação em andamento.");
    c.Confirmar();             // releases the read snapshot; it wrote nothing
    ++FBanco.FGeracaoLeitura;  // what was read in it may no longer be what the database holds
  }
  c.IniciarTransacao(true);
  // Set after the transaction has started; if starting fails, the constructor raises, the
  // destructor does not run and the flag stays false.
  FBanco.FEscrita = true;
}

Banco::Transacao::~Transacao() {
  if (FAberta) {
    try {
      FBanco.Conexao().Desfazer();
    } catch (...) {
      // Never raised from a destructor; SQLite rolls back what was not committed on close.
    }
    FBanco.FEscrita = false;
  }
}

// Commits and marks the guard as finished. If the hook or the commit raises, FAberta stays true
// and the destructor rolls back.
void Banco::Transacao::Confirmar() {
  if (FBanco.AntesDeConfirmar) {
    // The hook runs before the commit, while the write can still be refused; an empty mark means
    // there is nothing to tell it.
    const std::string marca = FBanco.Conexao().MarcaDaGravacao();
    if (!marca.empty()) FBanco.AntesDeConfirmar(marca);
  }
  FBanco.Conexao().Confirmar();
  FBanco.FEscrita = false;
  FAberta = false;
}

// Empty text counts as 0; a value that cannot be converted raises an error instead of passing for
// zero.
int64_t CelulaInteiro(const TkVariant& v) {
  int64_t r = 0;
  const auto* s = std::get_if<std::string>(&v);
  if ((s && s->empty()) || TryVarToInt64(v, r)) return r;
  Falhar("Valor inteiro inválido no banco de dados: '" + VarToStr(v) + "'");
}

double CelulaValor(const TkVariant& v) {
  double r = 0.0;
  const auto* s = std::get_if<std::string>(&v);
  if ((s && s->empty()) || TryVarToFloat(v, r)) return r;
  Falhar("Valor numérico inválido no banco de dados: '" + VarToStr(v) + "'");
}

std::string CelulaTexto(const TkVariant& v) {
  if (VarIsNull(v)) return {};
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  return VarToStr(v);
}

// Null and empty text give the default TDateTime. Text must be an ISO date, and a number in a date
// column is an error, not a day count.
TDateTime CelulaData(const TkVariant& v) {
  if (VarIsNull(v)) return TDateTime();
  if (auto* d = std::get_if<TDateTime>(&v)) return *d;
  if (auto* s = std::get_if<std::string>(&v)) {
    TDateTime d;
    if (s->empty()) return TDateTime();
    if (TryIsoToDate(*s, d)) return d;
    Falhar("Data inválida no banco de dados: '" + *s + "'");
  }
  Falhar("Data inválida no banco de dados: '" + VarToStr(v) + "'");
}

int64_t ParaCentavos(double valor) {
  // Beyond what NUMERIC(15,2) holds the conversion would overflow; ConferirDadosDoLivro names the
  // row before a print, this guards every other reading.
  if (!std::isfinite(valor) || std::fabs(valor) >= 1e16)
    Falhar("Valor fora do intervalo no banco de dados: " + std::to_string(valor));
  // Rounds rather than truncates, because cents are rarely exact in binary: 1.15 * 100 is
  // 114.99999999999999, which would lose a cent if cut and gives 115 here.
  return static_cast<int64_t>(std::llround(valor * 100.0));
}
