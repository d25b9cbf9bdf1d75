// Book control over NUMERACAOLIVRO (the numbering set up per book) and LIVROIMPRESSO (the books
// and sheets printed).
#pragma once

#include <array>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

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
  // Keys (company, establishment, book kind, book, first sheet) of the LIVROIMPRESSO rows the
  // next InserirPeriodoBanco inserts.
  std::vector<std::array<int64_t, 5>> ChavesPendentes() const;

  // A reprint: the establishment's numbering goes on from book `livro`, sheet `folhaAnterior`,
  // as if that were the last sheet recorded, whatever the database holds.
  void FixarInicio(int empresa, int estab, int livro, int folhaAnterior);
  // The books numbered so far for the establishment in this print: book -> first and last sheet.
  std::map<int, std::pair<int, int>> LivrosNumerados(int empresa, int estab) const;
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
    int Livro = 0;
    int Folha = 0;
    std::map<int, LivroUsado> Livros;
    std::set<double> Periodos;  // last days of the periods numbered
  };
  using Chave = std::tuple<int, int, int>;  // company, establishment, book kind

  Estado& Atual();
  void LerConfiguracao(Estado& e);
  void LerBase(Estado& e, int& livro, int& folha, bool& fechado);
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
  std::map<std::pair<int, int>, std::pair<int, int>> FInicios;  // (company, estab) -> fixed base
};

// Whether every row of `chaves` (as ChavesPendentes gives them) is in LIVROIMPRESSO.
bool LivrosImpressosRegistrados(Banco& banco, const std::vector<std::array<int64_t, 5>>& chaves);
