// Help texts of livro-apuracao and its subcommands.
#pragma once

#include <string>

extern const char* const kAjudaGeral;
extern const char* const kAjudaDemo;
extern const char* const kAjudaAtualizarBanco;
extern const char* const kAjudaEstabelecimentos;
extern const char* const kAjudaImprimir;
extern const char* const kAjudaLote;
extern const char* const kAjudaExportar;
extern const char* const kAjudaReimprimir;
// "livro-apuracao <versão>" with the plug-in version it loads and the database schema version.
std::string TextoVersao();
