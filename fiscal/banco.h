// The fiscal database: an abstract connection (an SQLite file, the embedded default, or a
// PostgreSQL database on a server) and Banco, which opens or creates a database of this schema
// and runs bound statements on it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/system.h"

// Version of the schema this build creates and reads. An older database is brought to it when
// opened (fiscal/migracao.h); a newer one is refused.
inline constexpr int kVersaoEsquema = 10;

// A write whose COMMIT was sent but whose outcome the server could not be asked about (the
// connection lost, the server unreachable for a while): it may or may not stand.
class EDesfechoDesconhecido : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// A compiled statement. Values are bound by position (the `?` marks in order); dates are bound
// as ISO text so that comparisons and `between` order them as dates.
class TkComando {
 public:
  virtual ~TkComando();
  // Resets the statement and binds the values; raises when their count differs from the marks.
  virtual void Vincular(const std::vector<TkVariant>& valores) = 0;
  // Next result row; false once the rows are over.
  virtual bool Proxima() = 0;
  virtual int Colunas() const = 0;
  virtual std::string NomeColuna(int i) const = 0;
  // Type from the column's declared type (DATE ftDate, INTEGER ftInteger, NUMERIC/REAL ftFloat,
  // text ftString); ftUnknown for an expression, whose type the caller infers from the values.
  virtual TFieldType TipoDeclarado(int i) const = 0;
  // Cell of the current row as stored: null, integer, float or text (dates stay ISO text).
  virtual TkVariant Valor(int i) const = 0;
  // Runs a statement that returns no rows to its end; the number of rows changed.
  virtual int64_t Executar() = 0;
  // The cell as CelulaTexto and CelulaValor read it, without a TkVariant where the backend can
  // (the loops over a period's entries). LerTexto writes into `destino`; false for null.
  virtual bool LerTexto(int i, std::string& destino) const;
  virtual double LerValor(int i) const;
};

// A database connection of the fiscal services. Transactions do not nest.
class TkConnection {
 public:
  virtual ~TkConnection();
  virtual std::unique_ptr<TkComando> Preparar(const std::string& sql) = 0;
  // Runs a script of several statements without values (schema creation).
  virtual void ExecutarScript(const std::string& sql) = 0;
  // A read transaction holds one snapshot of the data until it ends; a write transaction takes
  // the write lock at once, so that a concurrent writer fails at the start and not half-way.
  virtual void IniciarTransacao(bool escrita) = 0;
  virtual void Confirmar() = 0;
  virtual void Desfazer() = 0;
  virtual bool EmTransacao() const = 0;
  // Inside a read transaction: a name other connections can begin their reads with, so that
  // they see exactly this snapshot while this transaction lasts; empty where the backend has no
  // such thing.
  virtual std::string ExportarLeitura() { return {}; }
  // Begins a read transaction in the snapshot another connection exported and still holds.
  virtual void IniciarLeituraExportada(const std::string& nome);
  // Path or name of the database, for messages.
  virtual std::string Nome() const = 0;
  // Whether the database can only be read (a file without write permission, a read-only
  // medium), so that a writer can refuse before it starts.
  virtual bool SomenteLeitura() const { return false; }
  // Whether a column keeps whatever value it is given, whatever its declared type (SQLite), so
  // that the readers must check types and ranges themselves.
  virtual bool TiposLivres() const { return false; }
  // Names of the tables the database holds, in upper case (empty for a new database).
  virtual std::vector<std::string> Tabelas() = 0;
  // Runs the schema script; a backend adds what its dialect needs to behave as the other does.
  virtual void CriarEsquema(const std::string& sql) { ExecutarScript(sql); }
  // Inside a write transaction: waits until no other connection holds the same book's control,
  // so that two prints of one book record their sheets one after the other. A backend whose
  // write transaction already excludes every other writer does nothing.
  virtual void ReservarLivro(int /*empresa*/, int /*estab*/, int /*tipoLivro*/) {}
  // Inside a write transaction: a token that names it on the server for good (PostgreSQL: its
  // transaction id), so that whether it committed can be asked later from any connection;
  // empty where the backend settles its commits locally (a file).
  virtual std::string MarcaDaGravacao() { return {}; }
  // Whether the transaction of `marca` committed: 1 yes, 0 no, -1 the server cannot tell yet.
  virtual int SituacaoDaGravacao(const std::string& /*marca*/) { return -1; }
};

// Tables of the schema in the order it creates them, which is an order foreign keys accept.
std::vector<std::string> TabelasDoEsquema();

// The single integer key of a schema table (LCTOFIS: CODIGOLCTOFIS), which follows the order rows
// were entered; empty for a table keyed otherwise or unknown.
std::string ChaveDeEntrada(const std::string& tabela);

// True when `destino` names a PostgreSQL database (a postgresql:// or postgres:// URI, or
// key=value pairs such as "host=... dbname=...") rather than a database file.
bool EhConexaoPostgreSQL(const std::string& destino);

class Banco {
 public:
  // Opens an existing database of this schema version: a file, or a PostgreSQL connection
  // string. Raises EDatabaseError with one clear message for a missing file, a file that is not
  // a database of this system, another schema version, or a database locked by another program
  // (after waiting `esperaMs`); and for a server, as ConectarPostgreSQL says.
  static std::unique_ptr<Banco> Abrir(const std::string& caminho, int esperaMs = 5000);
  // With `gravacao` false the database is opened read-only and its journal mode is left as it is
  // (a database in WAL mode on read-only media is read as immutable); with true it is refused
  // when it cannot be written, and switched to WAL. Other errors name their cause ("banco
  // corrompido: ...", "disco cheio", "somente leitura").
  static std::unique_ptr<Banco> Abrir(const std::string& caminho, int esperaMs, bool gravacao);
  // Creates a new database: schema, CFOP and state tables, schema version. Refuses an existing
  // file, or a PostgreSQL database that already holds tables.
  // `dados`, when given, fills the new database in place of the CFOP and state tables, in the
  // transaction that creates the schema: a failure leaves no file and an empty server database.
  static std::unique_ptr<Banco> Criar(const std::string& caminho,
                                      const std::function<void(Banco&)>& dados = {});

  explicit Banco(std::unique_ptr<TkConnection> conexao);
  ~Banco();
  Banco(const Banco&) = delete;
  Banco& operator=(const Banco&) = delete;

  TkConnection& Conexao() { return *FConexao; }

  // Runs a query with bound values; all rows, cells as Valor gives them.
  std::vector<std::vector<TkVariant>> Consultar(const std::string& sql,
                                                const std::vector<TkVariant>& valores = {});
  // Runs a statement without rows; the number of rows changed.
  int64_t Executar(const std::string& sql, const std::vector<TkVariant>& valores = {});

  // One read snapshot for a whole print: every query until EncerrarLeitura sees the same data,
  // even while another program writes. Nesting counts; the outermost end releases it.
  void IniciarLeitura();
  // The same, in the snapshot of another connection's ExportarLeitura; outside any transaction.
  void IniciarLeitura(const std::string& exportada);
  void EncerrarLeitura();
  // Ends the snapshot without raising (on the way out of an error).
  void AbandonarLeitura() noexcept;
  // The name of this snapshot for other connections (empty where the backend cannot share it);
  // only while a read is open.
  std::string ExportarLeitura();
  bool EmLeitura() const { return FLeituras > 0; }
  // Names the read snapshot in progress (0 outside one): what was read under the same number
  // is still what the database holds for this connection. A write transaction releases the
  // snapshot, so from it on (and after it) there is none.
  uint64_t LeituraAtual() const {
    return FLeituras > 0 && !FEscrita && FConexao->EmTransacao() ? FGeracaoLeitura : 0;
  }

  // A write transaction. A snapshot in progress is released first (a print's book-control
  // update is its last step, and its write must not be refused because the snapshot is old).
  // Rolled back on destruction unless confirmed.
  class Transacao {
   public:
    explicit Transacao(Banco& banco);
    ~Transacao();
    Transacao(const Transacao&) = delete;
    Transacao& operator=(const Transacao&) = delete;
    void Confirmar();

   private:
    Banco& FBanco;
    bool FAberta = true;
  };

  // Called by Transacao::Confirmar with the transaction's MarcaDaGravacao just before COMMIT
  // (a journal records it, to ask the server later); a raise aborts the commit.
  std::function<void(const std::string&)> AntesDeConfirmar;

 private:
  std::unique_ptr<TkConnection> FConexao;
  int FLeituras = 0;
  bool FEscrita = false;
  uint64_t FGeracaoLeitura = 0;
};

// The read snapshot for a scope (a print). Encerrar ends it and raises what the end reports (a
// corrupt page found at the end); the destructor ends it quietly, never raising.
class LeituraNoEscopo {
 public:
  explicit LeituraNoEscopo(Banco& b) : FBanco(b) { FBanco.IniciarLeitura(); }
  LeituraNoEscopo(Banco& b, const std::string& exportada) : FBanco(b) {
    FBanco.IniciarLeitura(exportada);
  }
  ~LeituraNoEscopo() {
    if (FAberta) FBanco.AbandonarLeitura();
  }
  LeituraNoEscopo(const LeituraNoEscopo&) = delete;
  LeituraNoEscopo& operator=(const LeituraNoEscopo&) = delete;
  void Encerrar() {
    FAberta = false;
    FBanco.EncerrarLeitura();
  }

 private:
  Banco& FBanco;
  bool FAberta = true;
};

// Cell readers of query results: null gives 0, "" or the zero date. A date cell that is not a
// valid ISO date raises EDatabaseError.
int64_t CelulaInteiro(const TkVariant& v);
double CelulaValor(const TkVariant& v);
std::string CelulaTexto(const TkVariant& v);
TDateTime CelulaData(const TkVariant& v);
// The schema this build creates (the text of schema.sql).
const char* EsquemaSQL();
// What the file backend alone adds to it on a new file (indexes over SQLite's own functions).
const char* EsquemaSoDoArquivo();
// Amounts held in cents, rounded half away from zero, so that sums are exact; raises
// EDatabaseError for a value no NUMERIC(15,2) column can hold.
int64_t ParaCentavos(double valor);
inline double DeCentavos(int64_t c) {
  return static_cast<double>(c) / 100.0;
}
