// Opening the fiscal database for a subcommand, with the user's next step in the message.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fiscal/banco.h"

// A file that exists, or a PostgreSQL database that holds tables (raises when the server cannot
// be reached).
bool BancoExiste(const std::string& caminho);
// Raises ErroApp for a missing file; the database's own one-line errors otherwise.
// `gravacao`: the command writes to it (opened read-write, in WAL mode); otherwise it is opened
// read-only and left as it is.
std::unique_ptr<Banco> AbrirBancoExistente(const std::string& caminho, bool gravacao);
// Raises ErroApp ("banco corrompido: ...", nothing written) when a database file fails SQLite's
// full integrity check (tables and their indexes); checked once per command and file (the
// processes it starts inherit the result through the environment), nothing
// for a server's database.
void ConferirIntegridade(const std::string& caminho, Banco& banco);
// A right on a table an operation needs on a server ("INSERT", "UPDATE", "DELETE").
struct DireitoNecessario {
  const char* Tabela;
  const char* Direito;
};
// Raises ErroApp, before anything is written, when the existing database cannot be written;
// `porque` says what needed the write. On a server, `direitos` are the ones the operation needs,
// each missing one named (none given: INSERT on every table).
void ConferirBancoGravavel(const std::string& caminho, const std::string& porque,
                           const std::vector<DireitoNecessario>& direitos = {});
// What each writer needs on a server: an EFD import its own tables, the terms, a book's closing
// and the numbering their book-control tables.
extern const std::vector<DireitoNecessario> kDireitosImportacaoEFD;
extern const std::vector<DireitoNecessario> kDireitosTermos;
extern const std::vector<DireitoNecessario> kDireitosEncerramento;
extern const std::vector<DireitoNecessario> kDireitosNumeracao;
// Raises ErroApp when a new database cannot be created at `caminho` (missing or read-only folder).
void ConferirCriacaoBanco(const std::string& caminho);
// Removes a database file and its journal files (a database this run created and left empty).
void RemoverBanco(const std::string& caminho);
// Raises ErroApp for a company or an establishment the database does not have, pointing at the
// command that lists the codes. `estabs` empty checks only the company.
void ConferirSelecao(Banco& banco, const std::string& caminho, int empresa,
                     const std::vector<int>& estabs);
// A positive integer code of an option; raises ErroUso naming the option otherwise.
int LerCodigo(const std::string& texto, const std::string& opcao);
// An integer from `min` to `max`; raises ErroUso naming the option and the range otherwise.
int LerInteiroEntre(const std::string& texto, const std::string& opcao, int min, int max);
// dd/mm/aaaa with a four-digit year and a day of the calendar, given back normalised; raises
// ErroUso naming the option otherwise.
std::string LerData(const std::string& texto, const std::string& opcao);
