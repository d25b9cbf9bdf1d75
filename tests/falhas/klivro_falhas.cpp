// Fault injection for the output path, preloaded into the tool (LD_PRELOAD). KLIVRO_FALHA holds
// one rule "call:target:action[:n]":
//   call    write | pwrite | fsync | rename | unlink
//   target  a part of the path (write, pwrite and fsync: the file the descriptor is open on;
//   rename: the
//           new name; unlink: the name removed)
//   action  ENOSPC | EIO | EPERM | EBUSY (that call and every later match fails), or matar (SIGKILL
//   before
//           the call) / matar-depois (SIGKILL right after it succeeds) / parar (SIGSTOP before
//           the call, for a look at the stopped process)
//   n       the rule starts at the n-th matching call (default 1); "arquivoN" instead: it applies
//           only to calls on the N-th distinct matching file and the ones after it
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Regra {
  bool Ativa = false;
  std::string Chamada, Alvo, Acao;
  long Inicio = 1;
  long Vistas = 0;
  long DesdeArquivo = 0;              // "arquivoN": N; 0 when the rule counts calls
  std::vector<std::string> Arquivos;  // distinct matching files, in the order first met
};

Regra& LerRegra() {
  static Regra r = [] {
    Regra x;
    const char* e = std::getenv("KLIVRO_FALHA");
    if (e == nullptr || *e == '\0') return x;
    std::string s = e;
    size_t a = s.find(':'), b = a == std::string::npos ? a : s.find(':', a + 1);
    if (b == std::string::npos) return x;
    size_t c = s.find(':', b + 1);
    x.Chamada = s.substr(0, a);
    x.Alvo = s.substr(a + 1, b - a - 1);
    x.Acao = s.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
    if (c != std::string::npos && s.compare(c + 1, 7, "arquivo") == 0)
      x.DesdeArquivo = std::strtol(s.c_str() + c + 8, nullptr, 10);
    else if (c != std::string::npos)
      x.Inicio = std::strtol(s.c_str() + c + 1, nullptr, 10);
    x.Ativa = true;
    return x;
  }();
  return r;
}

std::string CaminhoDoFd(int fd) {
  char link[64], buf[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = ::readlink(link, buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

int Erro(const std::string& acao) {
  if (acao == "ENOSPC") return ENOSPC;
  if (acao == "EIO") return EIO;
  if (acao == "EPERM") return EPERM;
  if (acao == "EBUSY") return EBUSY;
  return 0;
}

// 0: run the call; otherwise the errno to fail it with. Sets `depois` for a kill after the call.
int Decidir(const char* chamada, const std::string& caminho, bool& depois) {
  depois = false;
  Regra& r = LerRegra();
  if (!r.Ativa || r.Chamada != chamada || caminho.find(r.Alvo) == std::string::npos) return 0;
  if (r.DesdeArquivo > 0) {
    long n = 0;
    while (n < static_cast<long>(r.Arquivos.size()) && r.Arquivos[n] != caminho) ++n;
    if (n == static_cast<long>(r.Arquivos.size())) r.Arquivos.push_back(caminho);
    if (n + 1 < r.DesdeArquivo) return 0;
  } else if (++r.Vistas < r.Inicio) {
    return 0;
  }
  if (r.Acao == "matar") ::kill(::getpid(), SIGKILL);
  if (r.Acao == "parar") ::kill(::getpid(), SIGSTOP);
  if (r.Acao == "matar-depois") {
    depois = r.DesdeArquivo > 0 || r.Vistas == r.Inicio;
    return 0;
  }
  return Erro(r.Acao);
}

template <typename F>
F Real(const char* nome) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, nome));
}

}  // namespace

// Exported whatever the project's default visibility.
#define KLIVRO_FALHA_API __attribute__((visibility("default")))

extern "C" {

KLIVRO_FALHA_API ssize_t write(int fd, const void* buf, size_t n) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  bool depois = false;
  if (fd > 2 && LerRegra().Ativa && LerRegra().Chamada == "write") {
    if (int e = Decidir("write", CaminhoDoFd(fd), depois)) {
      errno = e;
      return -1;
    }
  }
  ssize_t r = real(fd, buf, n);
  if (depois) ::kill(::getpid(), SIGKILL);
  return r;
}

KLIVRO_FALHA_API ssize_t pwrite(int fd, const void* buf, size_t n, off_t pos) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  bool depois = false;
  if (fd > 2 && LerRegra().Ativa && LerRegra().Chamada == "pwrite") {
    if (int e = Decidir("pwrite", CaminhoDoFd(fd), depois)) {
      errno = e;
      return -1;
    }
  }
  ssize_t r = real(fd, buf, n, pos);
  if (depois) ::kill(::getpid(), SIGKILL);
  return r;
}

KLIVRO_FALHA_API int fsync(int fd) {
  static auto real = Real<int (*)(int)>("fsync");
  bool depois = false;
  if (LerRegra().Ativa && LerRegra().Chamada == "fsync") {
    if (int e = Decidir("fsync", CaminhoDoFd(fd), depois)) {
      errno = e;
      return -1;
    }
  }
  int r = real(fd);
  if (depois) ::kill(::getpid(), SIGKILL);
  return r;
}

KLIVRO_FALHA_API int rename(const char* de, const char* para) {
  static auto real = Real<int (*)(const char*, const char*)>("rename");
  bool depois = false;
  if (int e = Decidir("rename", para, depois)) {
    errno = e;
    return -1;
  }
  int r = real(de, para);
  if (depois) ::kill(::getpid(), SIGKILL);
  return r;
}

KLIVRO_FALHA_API int unlink(const char* caminho) {
  static auto real = Real<int (*)(const char*)>("unlink");
  bool depois = false;
  if (int e = Decidir("unlink", caminho, depois)) {
    errno = e;
    return -1;
  }
  int r = real(caminho);
  if (depois) ::kill(::getpid(), SIGKILL);
  return r;
}
}
