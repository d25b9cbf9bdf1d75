// Files a draft must never replace: the definitive books a committed print left under their names
// (listed beside the database's journal) and any PDF that carries a signature.
#pragma once

#include <string>
#include <vector>

// `diario` is the database's journal (DiarioDoBanco): the list of its definitive books is kept
// beside it.

// Why an existing file at `destino` may not be replaced without --substituir-arquivos (a recorded
// definitive book of the database, or a signed PDF); empty when it may, or when there is no file
// there.
std::string MotivoArquivoProtegido(const std::string& diario, const std::string& destino);
// Raises ErroApp naming the file and the option when MotivoArquivoProtegido gives a reason.
void ConferirSubstituicao(const std::string& diario, const std::string& destino, bool substituir);
// Notes that the complete, committed definitive books `destinos` stand under these names.
// A failure to note them is a warning on stderr: the books and the control are already right.
void AnotarLivrosDefinitivos(const std::string& diario, const std::vector<std::string>& destinos);
