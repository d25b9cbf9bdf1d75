// Exit codes of livro-apuracao, as the help and the README document them.
#pragma once

#include <stdexcept>
#include <string>

enum CodigoSaida : int {
  kSaidaSucesso = 0,      // done, warnings included
  kSaidaErro = 1,         // the work could not be done (data, files, plug-in)
  kSaidaUso = 2,          // the command line is wrong
  kSaidaCancelada = 3,    // the user declined the confirmation
  kSaidaDivergencia = 4,  // conciliar: the book's assessment differs from the declared one
  kSaidaLoteParcial = 5,  // lote: some book failed; the others are done
};

// A mistake in the command line: one line for the user, exit code kSaidaUso.
class ErroUso : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure the user can act on (missing file, unknown company): one line, exit code kSaidaErro.
class ErroApp : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The user stopped the work (Ctrl-C during a print): one line, exit code kSaidaCancelada.
class ErroCancelado : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
