/*
 * Answers questions about paths on disk and locates the tool's plugin, layouts and web pages from
 * the folder of the running executable. Paths are strings with '/' between folders, converted to
 * the native form for std::filesystem. Its error_code overloads are used, so a failed lookup
 * becomes false or the unchanged path, not an exception.
 */
#include "print/caminhos.h"

#include <filesystem>
#include <system_error>

#include "host/platform.h"
#include "host/platform_arquivo.h"

namespace {
#if defined(_WIN32)
constexpr const char* kNomePlugin = "kTribORLivroApuracaoICMSRJ.dll";
#else
constexpr const char* kNomePlugin = "libkTribORLivroApuracaoICMSRJ.so";
#endif

// Works on the text alone, without touching the disk: "/usr/bin" gives "/usr", while "/bin" or a
// name with no '/' gives "/".
std::string Pai(const std::string& dir) {
  auto p = dir.find_last_of('/');
  return p == std::string::npos || p == 0 ? std::string("/") : dir.substr(0, p);
}

// The source tree only serves a binary that still sits in the build tree it was made in.
bool NaArvoreDeBuild() {
#ifdef KLIVRO_BUILD_BIN
  return Canonico(DiretorioExecutavel()) == Canonico(KLIVRO_BUILD_BIN);
#else
  return false;
#endif
}
}  // namespace

std::string Canonico(const std::string& p) {
  std::error_code ec;
  const auto c = std::filesystem::canonical(CaminhoNativo(p), ec);
  return ec ? p : CaminhoUtf8(c);
}

// A path that cannot be examined counts as absent, because exists returns false when it sets the
// error code.
bool Existe(const std::string& caminho) {
  std::error_code ec;
  return std::filesystem::exists(CaminhoNativo(caminho), ec);
}

bool EhDiretorio(const std::string& caminho) {
  std::error_code ec;
  return std::filesystem::is_directory(CaminhoNativo(caminho), ec);
}

bool MesmoArquivo(const std::string& a, const std::string& b) {
  // Device and inode on POSIX, volume and file index on Windows.
  std::error_code ec;
  return std::filesystem::equivalent(CaminhoNativo(a), CaminhoNativo(b), ec) && !ec;
}

std::string PastaDe(const std::string& caminho) {
  auto p = caminho.find_last_of('/');
  if (p == std::string::npos) return ".";
  return p == 0 ? std::string("/") : caminho.substr(0, p);
}

std::string MotivoPastaNaoGravavel(const std::string& caminho) {
  std::string pasta = PastaDe(caminho);
  // AbrirSemConcluir tests for a message that starts with "a pasta" to tell a missing folder from
  // a missing database, so this wording must keep its beginning.
  if (!EhDiretorio(pasta)) return "a pasta " + pasta + " não existe";
  if (!PodeGravar(pasta)) return "sem permissão de escrita na pasta " + pasta;
  return "";
}

std::string MotivoBancoNaoGravavel(const std::string& caminho) {
  if (!PodeGravar(caminho)) return "sem permissão de escrita no arquivo";
  // The folder's permission matters only while one of the two files is still to be created beside
  // the database.
  if (!Existe(caminho + "-wal") || !Existe(caminho + "-shm"))
    return MotivoPastaNaoGravavel(caminho);
  return "";
}

std::string DiretorioExecutavel() {
  const std::string exe = CaminhoDoExecutavel();
  if (exe.empty()) return ".";
  // With '/' between folders on Windows too, as every path built here.
  const std::u8string pasta = CaminhoNativo(exe).parent_path().generic_u8string();
  // generic_u8string yields char8_t, which std::string does not accept directly, so the bytes are
  // copied across.
  return std::string(pasta.begin(), pasta.end());
}

std::string PluginPadrao() {
  std::string raiz = Pai(DiretorioExecutavel());
  std::string instalado = raiz + "/lib/livro-apuracao/" + kNomePlugin;
  if (Existe(instalado)) return instalado;
  std::string build = raiz + "/lib/" + kNomePlugin;
  if (Existe(build)) return build;
  // With neither file present the installed path is still returned, so the result is never empty.
  return instalado;
}

// The source tree is used only if the installed folder is missing and the executable runs from its
// build folder; an installed copy wins.
std::string WebPadrao() {
  std::string instalado = Pai(DiretorioExecutavel()) + "/share/livro-apuracao/web";
#ifdef KLIVRO_SOURCE_TREE
  if (!EhDiretorio(instalado) && NaArvoreDeBuild()) return KLIVRO_SOURCE_TREE "/web/paginas";
#endif
  return instalado;
}

std::string LayoutsPadrao() {
  std::string instalado = Pai(DiretorioExecutavel()) + "/share/livro-apuracao/layouts";
#ifdef KLIVRO_SOURCE_TREE
  if (!EhDiretorio(instalado) && NaArvoreDeBuild()) return KLIVRO_SOURCE_TREE "/layouts";
#endif
  return instalado;
}
