// The output files of a print and the one place that gives them their names together with the
// book-control commit.
//
// The rule kept here: sheets are recorded in the book control if and only if the complete,
// readable output with those sheets stands under the requested name, and a print that fails
// leaves an earlier file of that name as it was. Every output is written under a temporary name
// in its target's folder (".klivro-saida-XXXXXX"), fsynced and verified; then ConcluirSaidas
// writes a journal beside the database, moves earlier files aside, renames the outputs, commits,
// and drops the journal. A run killed in between is finished by the next print on that database
// (RecuperarConclusao): committed, the new files stay; not committed, the earlier ones return.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class Banco;

// The file an output named `caminho` is written to: links followed (a dangling one too), the
// folder by its real path; two spellings of one file give the same text.
std::string DestinoReal(const std::string& caminho);

class ArquivoSaida {
 public:
  // Checks at once that the folder can be written and that an existing destination is a regular
  // file (through a link, also a dangling one, the file it names); raises ErroApp with the reason
  // otherwise. Removes the tool's own stale temporaries of killed runs in that folder.
  explicit ArquivoSaida(const std::string& destino);
  ~ArquivoSaida();  // removes the temporary file unless it was renamed
  ArquivoSaida(const ArquivoSaida&) = delete;
  ArquivoSaida& operator=(const ArquivoSaida&) = delete;

  const std::string& Temporario() const { return FTemporario; }
  const std::string& Destino() const { return FDestino; }
  // The name the user gave, for messages.
  const std::string& Nome() const { return FNome; }
  // Flushes the complete temporary file to the disk; raises ErroApp with the cause.
  void Sincronizar();

 private:
  friend class ConclusaoSaidas;
  std::string FNome;
  std::string FDestino;
  std::string FTemporario;
  int FFd = -1;  // held with an exclusive lock: a live run's temporary is never taken as stale
  bool FRenomeado = false;
};

// A row the commit inserts into the book control, by its key (company, establishment, book kind,
// book, first sheet): the proof, after a kill, that the commit happened.
using ChaveRegistro = std::array<int64_t, 5>;

struct ConclusaoPedida {
  std::vector<ArquivoSaida*> Saidas;  // complete and synced
  // Empty: nothing is recorded, and the outputs are only renamed (all or none on failure).
  std::function<void()> Gravar;
  std::vector<ChaveRegistro> Chaves;  // what Gravar inserts
  // Whether a killed run's rows are in the book control (see RecuperarConclusao).
  std::function<bool(const std::vector<ChaveRegistro>&)> Registrado;
  std::string Diario;  // the journal's path (DiarioDoBanco)
  // The database Gravar writes, when its transactions can be named on the server: each one's
  // MarcaDaGravacao joins the journal before its COMMIT, and Situacao (SituacaoDaGravacao) says
  // afterwards whether it committed.
  Banco* BancoDoRegistro = nullptr;
  std::function<int(const std::string&)> Situacao = nullptr;
};

// Renames the outputs and runs Gravar in the order that keeps the rule above; on any failure
// undoes the renames (earlier files back) and raises ErroApp with the cause.
void ConcluirSaidas(const ConclusaoPedida& pedido);

// The journal of the database `banco`, opened from `db`: beside the real file (links resolved),
// or (a PostgreSQL connection) in the user's state folder under the server's system identifier,
// the database and the schema; any spelling of one database gives the same journal.
std::string DiarioDoBanco(const std::string& db, Banco& banco);

// Finishes a conclusion a killed run left in the journal: `registrado` says whether its rows are
// in the book control. Returns what was done, for a warning (empty when there was nothing); a run
// still concluding holds the journal and is waited for.
std::string RecuperarConclusao(
    const std::string& diario,
    const std::function<bool(const std::vector<ChaveRegistro>&)>& registrado,
    const std::function<int(const std::string&)>& situacao = {});

// The cause of an errno, in the user's words ("disco cheio", "sem permissão de gravação na
// pasta X").
std::string MotivoErro(int err, const std::string& pasta);
