// The report's message list as the terminal host shows it: printed at the end of a print and,
// when asked, written to a CSV file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/report.h"

struct MensagemRelatorio {
  TkTipoMensagem Tipo;
  std::string Texto;
};

// "cancelamento" for kind 0 (the only use the book makes of it), "aviso", "erro".
std::string NomeTipoMensagem(TkTipoMensagem tipo);
void ImprimirMensagens(const std::vector<MensagemRelatorio>& msgs, std::FILE* saida);
// RFC 4180 CSV in UTF-8, header "tipo,texto". Raises ErroApp naming the file on failure: `nome`
// when given (the user's name of a file written under a temporary one), else `caminho`.
void GravarMensagensCSV(const std::vector<MensagemRelatorio>& msgs, const std::string& caminho,
                        const std::string& nome = "");
