// The print service and the EFD import speak to the command line's user: options, commands to
// run, files by their paths. The page's user sees the same texts in the page's own words.
#pragma once

#include <string>
#include <utility>
#include <vector>

// `texto` with each option named by the field or box of the page that stands for it, each
// command to run by the page (or tab) that does the same or dropped when the page offers it
// beside the text, and each of `arquivos`' paths (path, the user's file name) by its name.
std::string NasPalavrasDaPagina(
    std::string texto, const std::vector<std::pair<std::string, std::string>>& arquivos = {});
