// Who changed the book control, and when: one row per recording of a definitive print,
// annulment, issue of terms or EFD import, written in the transaction of the change itself (a
// change rolled back leaves no row).
#pragma once

#include <string>
#include <vector>

#include "fiscal/banco.h"

struct RegistroAuditoria {
  std::string Momento;  // UTC, 'yyyy-mm-ddThh:mm:ss.mmmZ'
  std::string Usuario;
  std::string Acao;  // "registro", "anulação", "termos", "importação"
  int Empresa = 0;
  int Estab = 0;  // 0 when the change is of the company (an import)
  std::string Descricao;
};

// The database's own user on a server (the connection's role); on a file, "local" and the
// system user running this program, as "local (maria)".
std::string UsuarioDaAuditoria(Banco& banco);

// Adds the row inside the caller's write transaction.
void RegistrarAuditoria(Banco& banco, const std::string& acao, int empresa, int estab,
                        const std::string& descricao);

// The rows of an establishment (and its company's imports), newest first, at most `limite`.
std::vector<RegistroAuditoria> ListarAuditoria(Banco& banco, int empresa, int estab,
                                               int limite = 200);
