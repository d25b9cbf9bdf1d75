// The peer of our join (engine/pdf_juncao.*): finished PDFs joined, in order, into one with
// libqpdf, which holds every part's objects in memory until the file is written.
#pragma once

#include <string>
#include <vector>

// `paginas[i]` is the page count of `partes[i]`; parts without pages are left out, and with no
// page at all the first part is the result. The document information comes from the first part
// with pages. Raises std::runtime_error with libqpdf's words.
void JuntarComQpdf(const std::vector<std::string>& partes, const std::vector<int>& paginas,
                   const std::string& destino);
