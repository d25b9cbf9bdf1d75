// The report's message list as the terminal host shows it: printed at the end of a print and,
// when asked, written to a CSV file.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host/report.h"

struct MensagemRelatorio {
  MensagemRelatorio(TkTipoMensagem tipo, std::string texto, int estab = 0, std::string periodo = {})
      : Tipo(tipo), Texto(std::move(texto)), Estab(estab), Periodo(std::move(periodo)) {}
  TkTipoMensagem Tipo;
  std::string Texto;
  int Estab = 0;        // establishment printing when it was posted; 0: none (the host's own)
  std::string Periodo;  // "mm/aaaa" of the period printing then; empty: none
};

// "cancelamento" for kind 0 (the only use the book makes of it), "aviso", "erro".
std::string NomeTipoMensagem(TkTipoMensagem tipo);
// The same text of the same kind and establishment once, with the periods it was posted in, in
// the order first posted: what a user reads (the terminal's list and the browser form's).
struct GrupoMensagens {
  TkTipoMensagem Tipo;
  std::string Texto;
  int Estab = 0;
  std::vector<std::string> Periodos;
};
std::vector<GrupoMensagens> AgruparMensagens(const std::vector<MensagemRelatorio>& msgs);
// One line per text of an establishment, prefixed with the establishment and the periods it was
// posted in ("[aviso] estab. 1, 01/2026, 02/2026: ...").
void ImprimirMensagens(const std::vector<MensagemRelatorio>& msgs, std::FILE* saida);
// CSV in UTF-8, one row per message. By default what spreadsheets set up for Brazil open as they
// are: a byte-order mark, ';' between fields, header "tipo;estabelecimento;periodo;texto". With
// `virgula` the older form: no mark, ',' and header "tipo,texto". Fields quoted as RFC 4180 does.
// Raises ErroApp naming the file on failure: `nome` when given (the user's name of a file written
// under a temporary one), else `caminho`.
void GravarMensagensCSV(const std::vector<MensagemRelatorio>& msgs, const std::string& caminho,
                        const std::string& nome = "", bool virgula = false);

// One field of the tool's CSVs (';'): quoted when it holds a separator, a quote or a line end;
// a text a spreadsheet would take for a formula (=, +, -, @) kept as text with a leading '.
std::string CampoCsv(std::string s);
