// Files through the POSIX calls.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "host/platform_arquivo.h"

// Keeps one POSIX descriptor per object and turns each failed system call into its errno value as
// the result. The opening methods obtain the new descriptor first and close the one already held
// only after that succeeds, so a failed open leaves the object as it was. Sequential writes
// advance the kernel's own file offset, while positional reads and writes carry their offset with
// them and do not disturb it. The transfer loops resume after EINTR and after short transfers.
TkArquivoSistema::~TkArquivoSistema() {
  if (Aberto()) ::close(static_cast<int>(FH));
}

// The source is marked closed, so that only one of the two destructors closes the descriptor.
TkArquivoSistema::TkArquivoSistema(TkArquivoSistema&& o) noexcept : FH(o.FH) {
  o.FH = kFechado;
}

TkArquivoSistema& TkArquivoSistema::operator=(TkArquivoSistema&& o) noexcept {
  // Moving an object onto itself would otherwise close the descriptor it is about to keep.
  if (this != &o) {
    if (Aberto()) ::close(static_cast<int>(FH));
    FH = o.FH;
    o.FH = kFechado;
  }
  return *this;
}

int TkArquivoSistema::Abrir(const std::string& caminho, Modo modo) {
  const int flags = modo == Modo::Ler        ? O_RDONLY
                    : modo == Modo::Escrever ? O_WRONLY | O_TRUNC
                                             : O_RDWR;
  // O_CLOEXEC keeps the descriptor from leaking into programs started with exec.
  const int fd = ::open(caminho.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return errno;
  if (Aberto()) ::close(static_cast<int>(FH));
  FH = fd;
  return 0;
}

int TkArquivoSistema::AbrirOuCriar(const std::string& caminho) {
  // Without O_TRUNC an existing file keeps its contents; the umask is taken off 0666 for a new
  // one.
  const int fd = ::open(caminho.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  if (Aberto()) ::close(static_cast<int>(FH));
  FH = fd;
  return 0;
}

int TkArquivoSistema::CriarUnico(const std::string& prefixo, std::string& nome) {
  // mkostemp overwrites the six X in place, so it needs a writable, zero-terminated copy: "/tmp/a"
  // is passed as "/tmp/aXXXXXX" and comes back as the real name.
  std::vector<char> modelo(prefixo.begin(), prefixo.end());
  for (int i = 0; i < 6; ++i) modelo.push_back('X');
  modelo.push_back('\0');
  const int fd = ::mkostemp(modelo.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  if (Aberto()) ::close(static_cast<int>(FH));
  FH = fd;
  nome = modelo.data();
  return 0;
}

int TkArquivoSistema::CriarAnonimo(const std::string& pasta) {
  int fd = ::open(pasta.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EOPNOTSUPP) {
    // A file system without nameless files: a unique name, removed at once.
    std::string nome;
    TkArquivoSistema a;
    if (const int e = a.CriarUnico(pasta + "/.klivro-paginas-", nome); e != 0) return e;
    ::unlink(nome.c_str());
    // Takes the descriptor away from the local object, whose destructor would close it and so free
    // the unlinked file.
    fd = static_cast<int>(a.FH);
    a.FH = kFechado;
  }
  if (fd < 0) return errno;
  if (Aberto()) ::close(static_cast<int>(FH));
  FH = fd;
  return 0;
}

int TkArquivoSistema::Escrever(const void* dados, size_t n) {
  const char* p = static_cast<const char*>(dados);
  while (n > 0) {
    const ssize_t w = ::write(static_cast<int>(FH), p, n);
    if (w < 0 && errno == EINTR) continue;
    // A write of zero bytes ends the loop as ENOSPC; retrying it could spin forever. Bytes written
    // before a failure stay in the file.
    if (w <= 0) return w < 0 ? errno : ENOSPC;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

int TkArquivoSistema::EscreverEm(uint64_t posicao, const void* dados, size_t n) {
  const char* p = static_cast<const char*>(dados);
  while (n > 0) {
    const ssize_t w = ::pwrite(static_cast<int>(FH), p, n, static_cast<off_t>(posicao));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return w < 0 ? errno : ENOSPC;
    p += w;
    n -= static_cast<size_t>(w);
    posicao += static_cast<uint64_t>(w);
  }
  return 0;
}

int TkArquivoSistema::LerEm(uint64_t posicao, void* dados, size_t n, size_t& lidos) {
  char* p = static_cast<char*>(dados);
  lidos = 0;
  while (lidos < n) {
    const ssize_t r =
        ::pread(static_cast<int>(FH), p + lidos, n - lidos, static_cast<off_t>(posicao + lidos));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    // End of file is a success with a short count: asking for 8 bytes at position 6 of a 10-byte
    // file gives `lidos` 4 and returns 0.
    if (r == 0) break;
    lidos += static_cast<size_t>(r);
  }
  return 0;
}

int TkArquivoSistema::Tamanho(uint64_t& tamanho) const {
  struct stat st {};
  if (::fstat(static_cast<int>(FH), &st) != 0) return errno;
  tamanho = static_cast<uint64_t>(st.st_size);
  return 0;
}

int TkArquivoSistema::Truncar(uint64_t tamanho) {
  return ::ftruncate(static_cast<int>(FH), static_cast<off_t>(tamanho)) == 0 ? 0 : errno;
}

int TkArquivoSistema::Identidade(TkIdentidadeArquivo& id) const {
  struct stat st {};
  if (::fstat(static_cast<int>(FH), &st) != 0) return errno;
  // The same pair that IdentidadeArquivo builds from a path, so the two results can be compared.
  id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return 0;
}

int TkArquivoSistema::Travar(bool esperar) {
  for (;;) {
    if (::flock(static_cast<int>(FH), LOCK_EX | (esperar ? 0 : LOCK_NB)) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

int TkArquivoSistema::Sincronizar() {
  return ::fsync(static_cast<int>(FH)) == 0 ? 0 : errno;
}

int TkArquivoSistema::Fechar() {
  if (!Aberto()) return EBADF;
  const int fd = static_cast<int>(FH);
  // Cleared before the close, so that even after an error the destructor does not close the same
  // number again, which may by then belong to another file.
  FH = kFechado;
  return ::close(fd) == 0 ? 0 : errno;
}

int SubstituirArquivo(const std::string& de, const std::string& para) {
  return std::rename(de.c_str(), para.c_str()) == 0 ? 0 : errno;
}

int IdentidadeArquivo(const std::string& caminho, TkIdentidadeArquivo& id) {
  struct stat st {};
  if (::stat(caminho.c_str(), &st) != 0) return errno;
  id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return 0;
}

int CriarLink(const std::string& existente, const std::string& novo) {
  return ::link(existente.c_str(), novo.c_str()) == 0 ? 0 : errno;
}

int RemoverArquivo(const std::string& caminho) {
  return ::unlink(caminho.c_str()) == 0 ? 0 : errno;
}

bool PodeGravar(const std::string& caminho) {
  return ::access(caminho.c_str(), W_OK) == 0;
}

void SincronizarPasta(const std::string& pasta) {
  const int fd = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool BytesAleatorios(void* destino, size_t n) {
  char* p = static_cast<char*>(destino);
  while (n > 0) {
    // getrandom may deliver fewer bytes than asked for, so the loop goes on with the rest.
    const ssize_t r = ::getrandom(p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

std::tm HoraUtc(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return tm;
}

std::tm HoraLocal(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}
#endif
