// Help texts of livro-apuracao and its subcommands.
#pragma once

extern const char* const kAjudaGeral;
extern const char* const kAjudaDemo;
extern const char* const kAjudaEstabelecimentos;
extern const char* const kAjudaImprimir;
