// A batch of books: for every selected company, the book of each of its establishments of the
// book's state, each a print of its own (its own request, checks, outputs, journal and commit in
// a worker process running `imprimir`), so that one failure stops only its book. The book
// control is the batch's memory: a book already recorded is skipped, one that failed is printed
// again, and the summary is made from what the control and the files hold.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fiscal/banco.h"
#include "print/pedido_impressao.h"

// One line of the selection: a company, its establishments (empty: those of the book's state),
// and the dates (empty: the command's). `Linha` is the list file's line, 0 for the command line.
struct SelecaoLote {
  int Empresa = 0;
  std::vector<int> Estabs;
  std::string Inicio, Fim;
  int Linha = 0;
};

// The batch as asked: `Livro` holds the options every book shares (database, state, terms,
// signature, draft, model, movement); its company, establishments, dates and outputs are each
// book's own.
struct PedidoLote {
  PedidoImpressao Livro;
  std::string Pasta;
  std::vector<SelecaoLote> Selecao;
  // --certificados: each company's own certificate by its CNPJ (14 digits), the signature its
  // books get; with the folder empty every book takes Livro.Assinatura, if any.
  std::string PastaCertificados;
  std::map<std::string, PedidoAssinatura> CertificadosPorCnpj;
  bool ExigirAssinatura = false;  // a book without a certificate fails instead of printing unsigned
  int Parte = 1, Partes = 1;      // --parte K/N: the K-th of N shares, whole companies each
  int Processos = 0;              // books printed at once; 0: one per core
};

enum class SituacaoNoLote {
  Pendente,
  Impresso,      // printed by this run
  JaImpresso,    // recorded (or, for a print not recorded, its file stood) before this run
  Falhou,        // printed by no run; Motivo says why
  ForaDoEstado,  // an establishment of another state: listed, never printed
};
// The state as the summaries name it ("impresso", "já impresso", "falhou", ...).
std::string NomeSituacao(SituacaoNoLote s);

struct LivroDoLote {
  int Empresa = 0;
  std::string NomeEmpresa;
  std::string Cnpj;  // the company's CNPJ, digits only: the name of its folder
  int Estab = 0;
  std::string NomeEstab;
  std::string Uf;
  std::string Inicio, Fim;  // dd/mm/aaaa
  std::string Arquivo;      // Pasta/<CNPJ>/livro-E-S-AAAAMMDD-AAAAMMDD[-rascunho].pdf
  int Periodos = 0;         // assessed periods in the range: the book's weight in the estimate
  SituacaoNoLote Situacao = SituacaoNoLote::Pendente;
  std::string Motivo;
  // Filled by ConferirResultados from the book control, the file and the messages.
  std::string Folhas;  // "livro 1, folhas 2 a 14"; empty when nothing is recorded
  int Paginas = 0;
  bool Registrado = false;
  bool Assinado = false;
  int Avisos = 0;
  std::string TextoAvisos;
};

// The books of the selection, in company and establishment order, restricted to the share
// `Parte` of `Partes` (companies dealt in turn, so that each share holds whole companies).
// Establishments of another state than the book's come as ForaDoEstado. Raises ErroApp for an
// unknown company or establishment, naming the list's line.
std::vector<LivroDoLote> MontarLote(Banco& banco, const PedidoLote& p);

// Folders made and probed before any print; raises ErroApp when one cannot be written.
void PrepararPastasDoLote(const PedidoLote& p, const std::vector<LivroDoLote>& livros);

// Marks as JaImpresso the books this run need not print: a definitive batch's books whose every
// period the book control holds (with a note when the file is not in the folder), or the books of
// a batch that records nothing whose file stands under its name.
void MarcarJaImpressos(Banco& banco, const PedidoLote& p, std::vector<LivroDoLote>& livros);

// With --certificados, the books of a company without a certificate there: Falhou with
// --exigir-assinatura, otherwise printed unsigned with a note.
void AtribuirCertificados(const PedidoLote& p, std::vector<LivroDoLote>& livros);

// `imprimir`'s arguments for one book (the request as a worker reads it back).
std::vector<std::string> ArgumentosDoLivro(const PedidoLote& p, const LivroDoLote& l);

// Books done (printed, failed), of the total, for the progress line.
using AcompanharLote = std::function<void(const std::vector<LivroDoLote>&)>;

// The batch's books before any print: a print killed while concluding is finished first (its
// notice goes to `avisar` at once), a definitive batch checks the database's integrity once, then
// the books of the selection (every company with `todasEmpresas`), their folders, and those already
// printed marked (MontarLote, PrepararPastasDoLote, MarcarJaImpressos).
std::vector<LivroDoLote> PrepararLote(PedidoLote& p, bool todasEmpresas,
                                      const std::function<void(const std::string&)>& avisar);

// Prints every Pendente book over worker processes, at most `processos` at once; each ends
// Impresso or Falhou. Stops starting books at Ctrl-C or once `cancelado` answers true (the
// running ones stop cleanly too). Only its own workers are waited for.
void ExecutarLote(const PedidoLote& p, std::vector<LivroDoLote>& livros, int processos,
                  const AcompanharLote& acompanhar,
                  const std::function<bool()>& cancelado = nullptr);

// Book, sheets, pages, signature and warnings of every printed book, from the book control, the
// files and the messages each print left.
void ConferirResultados(Banco& banco, const PedidoLote& p, std::vector<LivroDoLote>& livros);

// Pasta/resumo.csv (';', byte-order mark) and Pasta/indice.html, one row per book; with --parte
// "resumo-parte-K-de-N.csv" and "indice-parte-K-de-N.html". Each is written whole under a
// temporary name first. Returns the two paths.
std::vector<std::string> GravarResumoLote(const PedidoLote& p,
                                          const std::vector<LivroDoLote>& livros);

// Folder of the workers' messages and logs, inside the batch's folder.
std::string PastaDeTrabalhoDoLote(const PedidoLote& p);
