// Book control over NUMERACAOLIVRO (the numbering set up per book) and LIVROIMPRESSO (the books
// and sheets printed).
#pragma once

#include <array>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fiscal/arquivos_livro.h"
#include "fiscal/banco.h"
#include "host/modules.h"

// Numbering given to a book without a set-up (and stored when a print records it).
inline constexpr int kFolhaLimitePadrao = 500;
inline constexpr const char* kTextoFolhaPadrao = "Folha";

class TkControleLivroBanco : public TkDMControleLivro {
 public:
  explicit TkControleLivroBanco(Banco& banco);

  void SetCodigoEmpresa(int codigo) override;
  void SetCodigoEstab(int codigo) override;
  void SetDataInicial(TDateTime data) override;
  void SetDataFinal(TDateTime data) override;
  void SetTipoLivro(int tipo) override;
  // Sheets follow the last one recorded for the book (or its set-up's first sheet); after the
  // book's last sheet, or after a book closed by a term, the next book begins at its first sheet.
  // The numbers given are kept in memory until InserirPeriodoBanco.
  void PegarLivroFolha(int& livro, int& folha, TDateTime data) override;
  bool GetImpressaoTodasPaginas() override;
  bool GetExisteNumeracaoLivro() override;
  // Records, in one transaction, the books and sheets numbered by this module (and the default
  // set-up of a book that had none). Raises EDatabaseError, recording nothing, when a period
  // numbered here is already held by a recorded print that is not annulled (the message names
  // it), or when another print recorded sheets of the same book after this one started
  // numbering it.
  void InserirPeriodoBanco(bool comTermos) override;
  int FolhaLimite() const override;
  std::string TextoFolha() const override;
  // The files the print leaves, recorded by InserirPeriodoBanco beside the rows each holds.
  void FixarArquivos(std::vector<ArquivoDoLivro> arquivos) { FArquivos = std::move(arquivos); }
  // The LIVROIMPRESSO rows the next InserirPeriodoBanco inserts (the closing term's sheet not
  // counted), in order of company, establishment and book.
  struct Pendente {
    int Empresa = 0, Estab = 0, Livro = 0, FolhaInicial = 0, FolhaFinal = 0;
    TDateTime DataInicial, DataFinal;
  };
  std::vector<Pendente> RegistrosPendentes() const;
  // Keys (company, establishment, book kind, book, first sheet) of the LIVROIMPRESSO rows the
  // next InserirPeriodoBanco inserts.
  std::vector<std::array<int64_t, 5>> ChavesPendentes() const;

  // Where the next page of the current establishment would be numbered (book, sheet) if its
  // period ends on `dia`, without numbering it: what a definitive print would start with.
  std::pair<int, int> ProximaFolha(TDateTime dia);

  // A reprint: the establishment's pages are numbered as the recorded prints `trechos` were
  // (ordered by book and sheet), whatever the database holds now: a page whose period one of
  // them covers takes the sheets of that print, from its first sheet on.
  struct Trecho {
    int Livro = 0;
    int FolhaInicial = 0;
    int FolhaFinal = 0;  // the last page's sheet (a closing term's sheet excluded)
    TDateTime DataInicial;
    TDateTime DataFinal;
  };
  void FixarPlano(int empresa, int estab, std::vector<Trecho> trechos);
  // For each trecho of the plan, the first and last sheet numbered for it (0, 0: none), and the
  // pages numbered outside every trecho.
  struct Reproducao {
    std::vector<std::pair<int, int>> PorTrecho;
    int ForaDoPlano = 0;
  };
  Reproducao Reproduzido(int empresa, int estab) const;
  // The books numbered so far, as text another process reads back with Importar: a worker of a
  // parallel print hands its numbering to the parent, which records every worker's at once.
  std::string Exportar() const;
  // Adds the books of an Exportar text (other establishments than those already held); raises
  // EDatabaseError when the text is malformed.
  void Importar(const std::string& texto);

 private:
  struct Configuracao {
    bool Existe = false;
    int LivroInicial = 1;
    int FolhaInicial = 1;
    int FolhaLimite = kFolhaLimitePadrao;
    std::string TextoFolha = kTextoFolhaPadrao;
    bool TodasPaginas = true;
    bool LivroPorAno = false;  // the first page of a period of a later year opens a new book
    // Sheet 1 of every book is its opening term's, printed with the book or later: the pages
    // begin at sheet 2 at the earliest, so a book is numbered alike with or without terms.
    int PrimeiraFolha() const { return FolhaInicial < 2 ? 2 : FolhaInicial; }
  };
  struct LivroUsado {
    int FolhaInicial = 0;
    int FolhaFinal = 0;
    TDateTime DataInicial;
    TDateTime DataFinal;
  };
  // Numbering state of one book of one establishment during this print.
  struct Estado {
    Configuracao Config;
    bool Iniciado = false;  // the base was read from the database
    int BaseLivro = 0;      // last book and sheet recorded when numbering started
    int BaseFolha = 0;
    bool BaseFechado = false;
    TDateTime BaseData;  // last day recorded in the base book (zero: none)
    int Livro = 0;
    int Folha = 0;
    std::map<int, LivroUsado> Livros;
    std::set<double> Periodos;  // last days of the periods numbered
    TDateTime UltimoDia;        // period of the last page numbered
    // A reprint's plan and what it numbered.
    std::vector<Trecho> Plano;
    int TrechoAtual = -1;
    Reproducao Feito;
  };
  using Chave = std::tuple<int, int, int>;  // company, establishment, book kind

  Estado& Atual();
  void LerConfiguracao(Estado& e);
  struct Base {
    int Livro = 0;
    int Folha = 0;
    bool Fechado = false;
    TDateTime Data;
  };
  Base LerBase(Estado& e);
  // Reads the base and places the numbering after it (a closed or full book, or a new fiscal
  // year with one book per year, opens the next book).
  void Iniciar(Estado& e, TDateTime dia);
  // A reprint: moves the numbering to the plan's print that covers `dia`.
  void SeguirPlano(Estado& e, TDateTime dia);
  // First day of the assessed period that ends on (or holds) `dia`, not before the
  // establishment's start of activity; `dia` itself when no such period is recorded.
  TDateTime InicioDoPeriodo(TDateTime dia);

  Banco& FBanco;
  int FCodigoEmpresa = 0;
  int FCodigoEstab = 0;
  int FTipoLivro = 6;
  TDateTime FDataInicial;
  TDateTime FDataFinal;
  std::map<Chave, Estado> FEstados;
  std::map<std::pair<int, int>, std::vector<Trecho>> FPlanos;  // (company, estab) -> reprint plan
  std::vector<ArquivoDoLivro> FArquivos;
};

// The key of a book's terms issued outside a print, among the keys LivrosImpressosRegistrados
// takes: the book kind negated, the closing term's sheet in place of the first sheet.
inline std::array<int64_t, 5> ChaveTermosLivro(int empresa, int estab, int tipoLivro, int livro,
                                               int folhaEncerramento) {
  return {empresa, estab, -tipoLivro, livro, folhaEncerramento};
}
// Whether every row of `chaves` (as ChavesPendentes or ChaveTermosLivro give them) is recorded.
bool LivrosImpressosRegistrados(Banco& banco, const std::vector<std::array<int64_t, 5>>& chaves);
