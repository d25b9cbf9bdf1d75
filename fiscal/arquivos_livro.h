// The files of recorded prints: what a definitive print leaves under its names, by digest, so
// that any file can later be told to be a recorded book unchanged, one since altered, or none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fiscal/banco.h"
#include "fiscal/livros_impressos.h"

// A file the print leaves, as the book control records it beside the rows it holds.
struct ArquivoDoLivro {
  std::string Resumo;      // SHA-256 of the whole file, lowercase hex
  std::string Identidade;  // SHA-256 of the PDF's identifier (IdentidadePdf); empty for a text
  std::string Nome;        // the name it stands under
  int64_t Tamanho = 0;
  std::vector<int> Estabs;  // establishments whose rows it holds; empty: every one of the print
};

// A recorded print's row with the file it was recorded with.
struct RegistroDoArquivo {
  LivroImpresso Livro;
  std::string Nome;
  int64_t Tamanho = 0;
  std::string Resumo;
  std::string DataRegistro;  // UTC, "aaaa-mm-ddThh:mm:ssZ"
};

// Inserts the rows of `arquivos` that hold the LIVROIMPRESSO row of key (empresa, estab,
// tipoLivro, livro, folhaInicial), inside the caller's transaction.
void RegistrarArquivosDoLivro(Banco& banco, const std::vector<ArquivoDoLivro>& arquivos,
                              int empresa, int estab, int tipoLivro, int livro, int folhaInicial);

// The rows recorded with a file of digest `resumo`, in order of establishment, book and sheet.
std::vector<RegistroDoArquivo> RegistrosPorResumo(Banco& banco, const std::string& resumo);
// The rows recorded with a PDF of information digest `identidade` (whatever its whole digest).
std::vector<RegistroDoArquivo> RegistrosPorIdentidade(Banco& banco, const std::string& identidade);
