// The demonstration database: one company, three establishments (two in Rio de Janeiro, one in
// São Paulo) and their fiscal data from 01/01/2026 to 31/03/2026.
#pragma once

#include <string>

// Company and establishment codes, and the range, that the demo data cover.
inline constexpr int kDemoEmpresa = 1;
inline constexpr int kDemoEstabMatriz = 1;    // RJ; Jan-Mar assessed; book numbering set up
inline constexpr int kDemoEstabNiteroi = 2;   // RJ; activity ends 20/02/2026; no numbering
inline constexpr int kDemoEstabSaoPaulo = 3;  // SP; no assessed period
inline constexpr const char* kDemoDataInicial = "01/01/2026";
inline constexpr const char* kDemoDataFinal = "31/03/2026";

// Creates the demo database at `caminho`. Refuses an existing file (EDatabaseError "O arquivo já
// existe: <path>").
void CriarBancoDemo(const std::string& caminho);
