// The book's figures as tables for the office's own checks: an output of the engine that receives
// the printed pages (the sections and field values the text dump shows) and gathers them into
// tables, so that every figure is the one the book prints. Written as a workbook (.xlsx, one sheet
// per table, numbers as numbers) or as one CSV whose first column names the table.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/saida.h"

// A cell: text, or an amount read back from the book's "1.234,56".
using CelulaExportada = std::variant<std::string, double>;

struct TabelaExportada {
  std::string Nome;  // "cfop", "resumo", "st", "difal_fcp", "recolher"
  std::vector<std::string> Colunas;
  std::vector<std::vector<CelulaExportada>> Linhas;
};

// Gathers the book's tables from its pages. `estab` gives the code of the establishment whose
// page is being finished (the print's dataset row). Pages of the terms are passed over.
class ColetorTabelasLivro : public TkSaidaPaginas {
 public:
  explicit ColetorTabelasLivro(std::function<int()> estab);
  ~ColetorTabelasLivro() override;
  void Pagina(const TkPaginaImpressa& pagina) override;
  void Concluir() override {}
  void Abandonar() override {}
  // Entries and outputs by CFOP, the summary items with their detail rows, ST and DIFAL/FCP by
  // state, and the payable lists, each with the establishment and the period on every row.
  const std::vector<TabelaExportada>& Tabelas() const;

 private:
  struct Rep;
  std::unique_ptr<Rep> FRep;
};

// "1.234,56" (a leading '-' allowed) as a number; false for any other text.
bool TryLerValorDoLivro(const std::string& texto, double& valor);

// The workbook at `caminho` (written there whole by the library); raises ErroApp with the cause.
void GravarPlanilhaXlsx(const std::vector<TabelaExportada>& tabelas, const std::string& caminho);
// One CSV (';', byte-order mark, CRLF): the first column `tabela`, then every table's columns in
// one header, each row filling its own table's.
void GravarTabelasCsv(const std::vector<TabelaExportada>& tabelas, const std::string& caminho);
