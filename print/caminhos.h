// Where the installed tool finds its parts, relative to the executable, so that it runs from
// any directory; the build tree mirrors the installed layout closely enough to run in place.
#pragma once

#include <string>

std::string DiretorioExecutavel();
// First existing of: <bin>/../lib/livro-apuracao/<lib>, <bin>/../lib/<lib> (build tree).
std::string PluginPadrao();
// <bin>/../share/livro-apuracao/layouts, or the source tree's layouts/ for a build-tree binary.
std::string LayoutsPadrao();
// <bin>/../share/livro-apuracao/web, or the source tree's web/paginas/ for a build-tree binary.
std::string WebPadrao();
bool Existe(const std::string& caminho);
// The path absolute with its links resolved, as the system names the file; the path as given
// when it does not exist.
std::string Canonico(const std::string& caminho);
bool EhDiretorio(const std::string& caminho);
// Both paths exist and name the same file (links and relative paths resolved).
bool MesmoArquivo(const std::string& a, const std::string& b);
// The folder part of a path ("." for a bare name).
std::string PastaDe(const std::string& caminho);
// Why a file cannot be created in the folder of `caminho` ("a pasta ... não existe", "sem
// permissão de escrita na pasta ..."); empty when it can.
std::string MotivoPastaNaoGravavel(const std::string& caminho);
// Why the existing database file cannot be written, counting the journal files SQLite must create
// beside it; empty when it can.
std::string MotivoBancoNaoGravavel(const std::string& caminho);
