#include "print/caminhos.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace {
constexpr const char* kNomePlugin = "libkTribORLivroApuracaoICMSRJ.so";

std::string Pai(const std::string& dir) {
  auto p = dir.find_last_of('/');
  return p == std::string::npos || p == 0 ? std::string("/") : dir.substr(0, p);
}

std::string Canonico(const std::string& p) {
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) != nullptr ? std::string(buf) : p;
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

bool Existe(const std::string& caminho) {
  struct stat st {};
  return ::stat(caminho.c_str(), &st) == 0;
}

bool EhDiretorio(const std::string& caminho) {
  struct stat st {};
  return ::stat(caminho.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MesmoArquivo(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::string PastaDe(const std::string& caminho) {
  auto p = caminho.find_last_of('/');
  if (p == std::string::npos) return ".";
  return p == 0 ? std::string("/") : caminho.substr(0, p);
}

std::string MotivoPastaNaoGravavel(const std::string& caminho) {
  std::string pasta = PastaDe(caminho);
  if (!EhDiretorio(pasta)) return "a pasta " + pasta + " não existe";
  if (::access(pasta.c_str(), W_OK) != 0) return "sem permissão de escrita na pasta " + pasta;
  return "";
}

std::string MotivoBancoNaoGravavel(const std::string& caminho) {
  if (::access(caminho.c_str(), W_OK) != 0) return "sem permissão de escrita no arquivo";
  if (!Existe(caminho + "-wal") || !Existe(caminho + "-shm"))
    return MotivoPastaNaoGravavel(caminho);
  return "";
}

std::string DiretorioExecutavel() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  return Pai(buf);
}

std::string PluginPadrao() {
  std::string raiz = Pai(DiretorioExecutavel());
  std::string instalado = raiz + "/lib/livro-apuracao/" + kNomePlugin;
  if (Existe(instalado)) return instalado;
  std::string build = raiz + "/lib/" + kNomePlugin;
  if (Existe(build)) return build;
  return instalado;
}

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
