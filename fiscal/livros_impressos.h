// What the book control holds, for the office's commands: the books printed (listed, checked
// against a new definitive print, annulled), the numbering set up per establishment and the
// accountants who can sign the terms.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fiscal/banco.h"

// Book kind of the ICMS assessment book in NUMERACAOLIVRO and LIVROIMPRESSO.
inline constexpr int kTipoLivroApuracaoICMS = 6;

// One row of LIVROIMPRESSO: sheets of one book recorded by one definitive print.
struct LivroImpresso {
  int Empresa = 0;
  int Estab = 0;
  int Livro = 0;
  int FolhaInicial = 0;
  int FolhaFinal = 0;
  TDateTime DataInicial;
  TDateTime DataFinal;
  bool ComTermos = false;
  TDateTime DataImpressao;
  bool Anulado = false;
  std::string MotivoAnulacao;
  TDateTime DataAnulacao;
};

// Today's date (UTC day), as the book control records prints and annulments.
TDateTime Hoje();

// Rows in order of company, establishment, book and first sheet; 0 selects every code.
std::vector<LivroImpresso> ListarLivrosImpressos(Banco& banco, int empresa = 0, int estab = 0);

// The first row, not annulled, whose dates share a day with [inicio, fim]; none when the days
// are free.
std::optional<LivroImpresso> RegistroQueCobre(Banco& banco, int empresa, int estab,
                                              TDateTime inicio, TDateTime fim);
// "O período 01/2026 do estabelecimento 1 já consta do livro 1, folhas 43 a 67, impresso em
// 23/12/2026 (01/01/2026 a 31/03/2026)."; the period is named by the month of `periodo`.
std::string MensagemPeriodoRegistrado(TDateTime periodo, const LivroImpresso& registro);

// The assessed ICMS periods of an establishment whose first day lies in [inicio, fim] (the
// periods a print of that range takes), in order.
struct PeriodoApurado {
  TDateTime Inicial;
  TDateTime Final;
};
std::vector<PeriodoApurado> PeriodosApurados(Banco& banco, int empresa, int estab, TDateTime inicio,
                                             TDateTime fim);

// Marks a recorded print as annulled with its reason and today's date; its sheets stay spent.
// `folhaInicial` 0 picks the book's only row not annulled. Raises EDatabaseError when there is no
// such row, when the book has several and none was chosen, or when it is already annulled.
LivroImpresso AnularLivroImpresso(Banco& banco, int empresa, int estab, int livro, int folhaInicial,
                                  const std::string& motivo);

// A book as the control holds it: its sheets, its period, its terms and whether it is closed.
struct SituacaoLivro {
  int Empresa = 0;
  int Estab = 0;
  int Livro = 0;
  bool TemImpressoes = false;  // a recorded print not annulled
  int UltimaFolha = 0;         // the highest sheet recorded (annulled prints' sheets are spent)
  TDateTime DataInicial;       // first and last day of its prints not annulled
  TDateTime DataFinal;
  bool PaginaNaFolha1 = false;   // a page took sheet 1 (recorded before the opening term's rule)
  bool AberturaEmitida = false;  // by a print with terms or by issuing the terms later
  bool EncerramentoEmitido = false;  // likewise
  int FolhaEncerramento = 0;         // the closing term's sheet, once issued
  bool Encerrado = false;  // takes no more pages: closed by a term or on purpose, full, or followed
  bool EncerradoAParte = false;  // closed outside a print (LIVROENCERRADO)
  TDateTime DataEncerramento;    // when, if so
  TDateTime DataTermos;          // when its terms were issued outside a print (zero: never)
};
// None when the establishment has no record of the book (recorded prints or closure).
std::optional<SituacaoLivro> LerSituacaoLivro(Banco& banco, int empresa, int estab, int livro);
// The books of an establishment the control holds, in order.
std::vector<SituacaoLivro> ListarSituacaoLivros(Banco& banco, int empresa, int estab);
// Whether the book's terms were issued outside a print.
bool TermosEmitidos(Banco& banco, int empresa, int estab, int livro);
// Records, in one transaction under the book's write lock, that the terms of `lida`'s book were
// issued today (the opening term on `folhaAbertura`, 0 for none or unnumbered, the closing term
// on `folhaEncerramento`) and that the book is closed. Raises EDatabaseError, recording nothing,
// when the book's recorded sheets changed since `lida` was read.
void RegistrarTermosLivro(Banco& banco, const SituacaoLivro& lida, int folhaAbertura,
                          int folhaEncerramento);
// Closes the book `livro` (0: the establishment's current book) without printing: the next
// definitive print opens the next book. Raises EDatabaseError when there is no such book or it
// is already closed.
SituacaoLivro EncerrarLivro(Banco& banco, int empresa, int estab, int livro);

// Largest sheet limit: the closing term takes the sheet after the book's last, and no sheet
// number passes 999999999.
inline constexpr int kMaxFolhaLimite = 999999998;

// An establishment's numbering set-up (NUMERACAOLIVRO, book kind 6).
struct NumeracaoLivro {
  int LivroInicial = 1;
  int FolhaInicial = 1;
  int FolhaLimite = 500;
  std::string TextoFolha = "Folha";
  bool TodasPaginas = true;  // every page numbered; false: one number per sheet
  bool LivroPorAno = false;  // each fiscal year starts a new book
};
std::optional<NumeracaoLivro> LerNumeracaoLivro(Banco& banco, int empresa, int estab);
// Why `n` cannot be the set-up of the establishment (numbers not positive, a limit below the
// first sheet or below the last sheet already recorded in the current book, an empty word);
// empty when it can.
std::string MotivoNumeracaoInvalida(Banco& banco, int empresa, int estab, const NumeracaoLivro& n);
// Creates or replaces the set-up, in one transaction; raises EDatabaseError with the reason above.
void GravarNumeracaoLivro(Banco& banco, int empresa, int estab, const NumeracaoLivro& n);

struct Contador {
  int Codigo = 0;
  std::string Nome;
  std::string Cpf;
  std::string Crc;
  int Empresa = 0;  // 0: not tied to a company
};
// Accountants in code order; `empresa` other than 0 keeps those of that company or of none.
std::vector<Contador> ListarContadores(Banco& banco, int empresa = 0);
bool ExisteContador(Banco& banco, int codigo);
