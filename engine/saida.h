// Finished pages and the outputs that receive them one at a time (our PDF writer, the text dump).
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "engine/layout.h"
#include "engine/relatorio.h"

class TkFace;

// A text as printed: the label's state at the moment its section printed.
struct TkTextoImpresso {
  const TkItemLayout* Item = nullptr;
  std::string Texto;
  double Largura = 0;
  TAlignment Alinhamento = TAlignment::taLeftJustify;
  TkFace* Face = nullptr;
  double Tamanho = 8;
  TFontStyles Estilo;
};

struct TkSecaoImpressa {
  const TkSecaoLayout* Secao = nullptr;
  double Y = 0;  // top, from the top of the content area
  std::vector<TkTextoImpresso> Textos;
  size_t NumTextos = 0;  // entries in use (the vector is reused from page to page)
};

// One page; the engine reuses the object so that a page costs no fresh allocations.
struct TkPaginaImpressa {
  int Ordem = 0;   // position in the output, from 1
  int Numero = 0;  // what "@PageNo" shows
  const TkLayout* Layout = nullptr;
  bool Modulo = false;  // a page of a report module run inside the report
  std::vector<TkSecaoImpressa> Secoes;
  size_t NumSecoes = 0;

  void Limpar() { NumSecoes = 0; }
  TkSecaoImpressa& NovaSecao() {
    if (NumSecoes == Secoes.size()) Secoes.emplace_back();
    auto& s = Secoes[NumSecoes++];
    s.NumTextos = 0;
    return s;
  }
};

class TkSaidaPaginas {
 public:
  virtual ~TkSaidaPaginas() = default;
  virtual void Pagina(const TkPaginaImpressa& pagina) = 0;
  // Completes the output; raises when it cannot be written whole.
  virtual void Concluir() = 0;
  // Drops an unfinished output (no partial file stays under the final name).
  virtual void Abandonar() = 0;
};

std::unique_ptr<TkSaidaPaginas> CriarSaidaTexto(std::ostream& destino,
                                                const std::string& marcaDagua = {});
// Reserves the temporary file at once (raises when the folder is not writable). With
// `nomeNoLugar`, writes straight into `caminho`, a file the caller reserved and will name itself;
// messages then speak of `nomeNoLugar`. Every write is checked and the file is fsynced on Concluir.
std::unique_ptr<TkSaidaPaginas> CriarSaidaPdf(const std::string& caminho,
                                              const TkApresentacao& apresentacao,
                                              const std::string& nomeNoLugar = {});
std::unique_ptr<TkSaidaPaginas> CriarSaidaPdf(const std::string& caminho,
                                              const std::string& titulo);
// PDFs in parts, as TkDivisaoPdf describes; `apresentacao` applies to each (its title replaced).
// Each part's file gets the same checked writes and fsync as a single PDF.
std::unique_ptr<TkSaidaPaginas> CriarSaidaPdfDividida(TkDivisaoPdf divisao,
                                                      TkApresentacao apresentacao);
// Our own writer (saida_pdf_interna.cpp).
std::unique_ptr<TkSaidaPaginas> CriarSaidaPdfInterna(const std::string& caminho,
                                                     const TkApresentacao& apresentacao,
                                                     const std::string& nomeNoLugar = {});
// Pages of a complete PDF as its page tree states them, read back from the file; -1 when the file
// is not a whole PDF (no trailer, cross-reference or page tree).
int ContarPaginasPdf(const std::string& caminho);
