// Where the installed tool finds its parts, relative to the executable, so that it runs from
// any directory; the build tree mirrors the installed layout closely enough to run in place.
#pragma once

#include <string>

std::string DiretorioExecutavel();
// First existing of: <bin>/../lib/livro-apuracao/<lib>, <bin>/../lib/<lib> (build tree).
std::string PluginPadrao();
// <bin>/../share/livro-apuracao/layouts, or the source tree's layouts/ for a build-tree binary.
std::string LayoutsPadrao();
bool Existe(const std::string& caminho);
bool EhDiretorio(const std::string& caminho);
