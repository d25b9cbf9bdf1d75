// The platform seam on POSIX systems.
#if !defined(_WIN32)
#include <dlfcn.h>
#include <link.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "host/platform.h"
#include "host/system.h"

TkBiblioteca::TkBiblioteca(const std::string& caminho) {
  // A bare name would make the loader search the system's library path instead of this file.
  const std::string arquivo = caminho.find('/') == std::string::npos ? "./" + caminho : caminho;
  ::dlerror();
  // RTLD_NOW makes an unresolved function fail here, with a text for FErro, instead of at its
  // first call; RTLD_LOCAL keeps the library's symbols from resolving references of libraries
  // loaded later.
  FHandle = ::dlopen(arquivo.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (FHandle == nullptr) {
    const char* e = ::dlerror();
    FErro = e != nullptr ? e : "erro desconhecido";
  }
}

TkBiblioteca::~TkBiblioteca() {
  if (FHandle != nullptr && !FManter) ::dlclose(FHandle);
}

void* TkBiblioteca::Simbolo(const char* nome) const {
  return FHandle != nullptr ? ::dlsym(FHandle, nome) : nullptr;
}

std::string CaminhoDoExecutavel() {
  char buf[PATH_MAX];
  // readlink writes no terminating null, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string CaminhoDoModulo(const void* endereco) {
  Dl_info info{};
  link_map* mapa = nullptr;
  if (::dladdr1(endereco, &info, reinterpret_cast<void**>(&mapa), RTLD_DL_LINKMAP) == 0 ||
      info.dli_fname == nullptr)
    return {};
  // The program itself has no name in the loader's list; dladdr would give its argv[0].
  if (mapa != nullptr && (mapa->l_name == nullptr || mapa->l_name[0] == '\0'))
    return CaminhoDoExecutavel();
  std::error_code ec;
  // A relative name is completed with the current directory at the time of this call, not the one
  // at load time.
  const auto absoluto = std::filesystem::absolute(info.dli_fname, ec);
  return ec ? std::string(info.dli_fname) : absoluto.string();
}

std::string CriarPastaTemporaria(std::string_view prefixo) {
  std::error_code ec;
  const auto base = std::filesystem::temp_directory_path(ec);
  if (ec) throw Exception("Não foi possível achar a pasta temporária: " + ec.message());
  const std::string modelo = (base / (std::string(prefixo) + "-XXXXXX")).string();
  // mkdtemp replaces the six X in place, so it needs a writable, null-terminated copy: prefix
  // "rel" under /tmp gives "/tmp/rel-XXXXXX", then a name such as "/tmp/rel-a1B2c3". The folder is
  // left for the caller to remove.
  std::vector<char> b(modelo.begin(), modelo.end());
  b.push_back('\0');
  if (::mkdtemp(b.data()) == nullptr)
    throw Exception("Não foi possível criar uma pasta temporária em " + base.string() + ".");
  return b.data();
}

long IdDoProcesso() {
  return static_cast<long>(::getpid());
}

std::string UsuarioDoSistema() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* achado = nullptr;
  // A user without an entry gives a return of 0 with `achado` null, hence both tests. pw_name
  // points into `buf`, so it is copied into the returned string before `buf` goes.
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &achado) == 0 && achado != nullptr)
    return achado->pw_name;
  return {};
}
#endif
