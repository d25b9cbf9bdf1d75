// The pages of PDF parts joined, in order, into one PDF.
#pragma once

#include <string>
#include <vector>

// `paginas[i]` is the page count of `partes[i]`; parts without pages are left out, and with no
// page at all the first part (the engine's blank document) is the result. Raises ErroApp.
void JuntarPdf(const std::vector<std::string>& partes, const std::vector<int>& paginas,
               const std::string& destino);
