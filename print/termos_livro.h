// The terms of a book issued from the book control after its prints: the opening and closing
// terms stating the whole book (its sheets and its period), written, signed and committed as a
// print's book is, and the book recorded as closed.
#pragma once

#include <string>
#include <vector>

#include "fiscal/livros_impressos.h"
#include "print/mensagens.h"
#include "print/pedido_impressao.h"

struct ResultadoTermos {
  SituacaoLivro Livro;        // as read before the terms were issued
  bool Abertura = false;      // the opening term was printed
  bool Encerramento = false;  // the closing term was printed
  int Folhas = 0;             // the book's sheet count, the closing term's sheet included
  bool Registrado = false;    // false: both terms had been issued, and were only reprinted
  int Paginas = 0;
  std::vector<MensagemRelatorio> Mensagens;
};

// Prints the terms of book `livro` of the request's establishment (p.Estabs holds one) into the
// request's output: only the terms the book lacks, or both again, recording nothing, once both
// were issued. What it records (the terms issued and the book closed, in one transaction) stands
// if and only if the complete file stands under its name. Raises ErroApp for a book the control
// does not hold or that has no recorded prints, recording nothing.
ResultadoTermos EmitirTermosDoLivro(const PedidoImpressao& p, int livro);
