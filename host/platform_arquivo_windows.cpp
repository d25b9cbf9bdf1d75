// Files through the wide-character Windows calls, with POSIX error numbers at the seam.
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "host/platform.h"
#include "host/platform_arquivo.h"

namespace {

// Implements the same file operations over Windows handles, stored as integers, with Windows error
// codes translated to POSIX numbers before they leave. Reads and writes all pass an explicit
// position; sequential writing is a positional write at FPosicao, which therefore has to travel
// with the handle on a move and restart at zero on an open. Opening methods replace the held
// handle only once the new one exists. The last-error value is shared by the thread, so it is read
// before another system call can change it.
HANDLE Handle(intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

// Several Windows codes fold into one number, and a code not listed becomes EIO. The EBUSY group
// matters most: SubstituirArquivo tries again only for that result.
int ErroPosix(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    default:
      return EIO;
  }
}

int UltimoErro() {
  return ErroPosix(::GetLastError());
}

bool EPasta(const std::filesystem::path& p) {
  const DWORD a = ::GetFileAttributesW(p.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would pass
  // for a folder.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Opening a folder as a file is "access denied" on Windows; POSIX says what it is.
int ErroAoAbrir(const std::filesystem::path& p) {
  // Saved first, because the attribute query in EPasta may overwrite the last error.
  const DWORD e = ::GetLastError();
  if (e == ERROR_ACCESS_DENIED && EPasta(p)) return EISDIR;
  return ErroPosix(e);
}

// Six letters and digits from the system's generator.
std::string Sufixo() {
  static constexpr char kLetras[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char b[6];
  if (!BytesAleatorios(b, sizeof b)) {
    // Without random bytes, each character comes from a different 8-bit window (shifts 0 to 35) of
    // the tick count mixed with the process id. A name already taken is then caught by CREATE_NEW
    // in CriarNovo.
    const auto v = ::GetTickCount64() ^ (static_cast<uint64_t>(::GetCurrentProcessId()) << 20);
    for (size_t i = 0; i < sizeof b; ++i) b[i] = static_cast<unsigned char>(v >> (i * 7));
  }
  std::string s;
  // The -1 leaves out the terminating zero, giving 62 characters: byte 200 yields index 200 % 62 =
  // 14, the letter O.
  for (unsigned char c : b) s += kLetras[c % (sizeof kLetras - 1)];
  return s;
}

// A new file with a unique name from `prefixo`; `atributos` for CreateFileW.
int CriarNovo(const std::string& prefixo, DWORD atributos, DWORD partilha, HANDLE& h,
              std::string& nome) {
  // Only a name collision leads to another suffix; any other failure returns at once, and a
  // hundred collisions give EEXIST.
  for (int tentativa = 0; tentativa < 100; ++tentativa) {
    const std::string candidato = prefixo + Sufixo();
    const std::filesystem::path p = CaminhoNativo(candidato);
    // CREATE_NEW makes the existence check and the creation one step, so two processes cannot both
    // get the same name.
    h = ::CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, partilha, nullptr,
                      CREATE_NEW, atributos, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      nome = candidato;
      return 0;
    }
    // No system call may be put between the failed creation and this point, since ErroAoAbrir
    // reads the last error once more.
    if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS)
      return ErroAoAbrir(p);
  }
  return EEXIST;
}

// Windows takes the 64-bit position as two 32-bit halves: 0x100000005 becomes Offset 5 and
// OffsetHigh 1.
OVERLAPPED Em(uint64_t posicao) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(posicao & 0xFFFFFFFFu);
  o.OffsetHigh = static_cast<DWORD>(posicao >> 32);
  return o;
}

}  // namespace

TkArquivoSistema::~TkArquivoSistema() {
  if (Aberto()) ::CloseHandle(Handle(FH));
}

TkArquivoSistema::TkArquivoSistema(TkArquivoSistema&& o) noexcept : FH(o.FH), FPosicao(o.FPosicao) {
  o.FH = kFechado;
}

TkArquivoSistema& TkArquivoSistema::operator=(TkArquivoSistema&& o) noexcept {
  if (this != &o) {
    if (Aberto()) ::CloseHandle(Handle(FH));
    FH = o.FH;
    FPosicao = o.FPosicao;
    o.FH = kFechado;
  }
  return *this;
}

int TkArquivoSistema::Abrir(const std::string& caminho, Modo modo) {
  const std::filesystem::path p = CaminhoNativo(caminho);
  const DWORD acesso = modo == Modo::Ler        ? GENERIC_READ
                       : modo == Modo::Escrever ? GENERIC_WRITE
                                                : GENERIC_READ | GENERIC_WRITE;
  // Others may read and rename it meanwhile, as on POSIX.
  const DWORD partilha =
      FILE_SHARE_READ | FILE_SHARE_DELETE | (modo == Modo::Ler ? FILE_SHARE_WRITE : 0);
  // Outside Ler, write sharing is withheld, so a second writer on the file fails with a sharing
  // violation, which comes back as EBUSY. TRUNCATE_EXISTING and OPEN_EXISTING both fail when the
  // file does not exist.
  HANDLE h = ::CreateFileW(p.c_str(), acesso, partilha, nullptr,
                           modo == Modo::Escrever ? TRUNCATE_EXISTING : OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ErroAoAbrir(p);
  if (Aberto()) ::CloseHandle(Handle(FH));
  FH = reinterpret_cast<intptr_t>(h);
  FPosicao = 0;
  return 0;
}

int TkArquivoSistema::AbrirOuCriar(const std::string& caminho) {
  const std::filesystem::path p = CaminhoNativo(caminho);
  // Unlike Abrir, this shares writing too, so several processes can hold the file open at once and
  // use Travar to take turns. OPEN_ALWAYS keeps the contents of an existing file.
  HANDLE h = ::CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ErroAoAbrir(p);
  if (Aberto()) ::CloseHandle(Handle(FH));
  FH = reinterpret_cast<intptr_t>(h);
  FPosicao = 0;
  return 0;
}

int TkArquivoSistema::CriarUnico(const std::string& prefixo, std::string& nome) {
  HANDLE h = INVALID_HANDLE_VALUE;
  if (const int e =
          CriarNovo(prefixo, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_DELETE, h, nome);
      e != 0)
    return e;
  if (Aberto()) ::CloseHandle(Handle(FH));
  FH = reinterpret_cast<intptr_t>(h);
  FPosicao = 0;
  return 0;
}

int TkArquivoSistema::CriarAnonimo(const std::string& pasta) {
  // Kept in memory where it can be, and deleted by the system when the last handle goes.
  HANDLE h = INVALID_HANDLE_VALUE;
  std::string nome;
  // Sharing only deletion keeps others from opening the file to read or write while it exists. The
  // generated name stays in this method, since the file vanishes with its handle.
  if (const int e =
          CriarNovo(pasta + "/.klivro-paginas-",
                    FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE,
                    FILE_SHARE_DELETE, h, nome);
      e != 0)
    return e;
  if (Aberto()) ::CloseHandle(Handle(FH));
  FH = reinterpret_cast<intptr_t>(h);
  FPosicao = 0;
  return 0;
}

int TkArquivoSistema::Escrever(const void* dados, size_t n) {
  const int e = EscreverEm(FPosicao, dados, n);
  // On failure the position stays put although some bytes may already be written, so a repeated
  // call starts over the same range.
  if (e == 0) FPosicao += n;
  return e;
}

int TkArquivoSistema::EscreverEm(uint64_t posicao, const void* dados, size_t n) {
  const char* p = static_cast<const char*>(dados);
  while (n > 0) {
    // WriteFile counts in 32 bits, so large buffers go in pieces of at most 1 GiB: 2.5 GiB takes
    // writes of 1, 1 and 0.5 GiB when each completes in full.
    const DWORD parte = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    OVERLAPPED o = Em(posicao);
    DWORD w = 0;
    if (!::WriteFile(Handle(FH), p, parte, &w, &o)) return UltimoErro();
    if (w == 0) return ENOSPC;
    p += w;
    n -= w;
    posicao += w;
  }
  return 0;
}

int TkArquivoSistema::LerEm(uint64_t posicao, void* dados, size_t n, size_t& lidos) {
  char* p = static_cast<char*>(dados);
  lidos = 0;
  while (lidos < n) {
    const DWORD parte = static_cast<DWORD>(std::min<size_t>(n - lidos, 1u << 30));
    OVERLAPPED o = Em(posicao + lidos);
    DWORD r = 0;
    if (!::ReadFile(Handle(FH), p + lidos, parte, &r, &o)) {
      // With an explicit position, reading at or past the end is reported as an error and not as
      // zero bytes; it becomes a normal end with whatever `lidos` has reached.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return UltimoErro();
    }
    if (r == 0) break;
    lidos += r;
  }
  return 0;
}

int TkArquivoSistema::Tamanho(uint64_t& tamanho) const {
  LARGE_INTEGER t{};
  if (!::GetFileSizeEx(Handle(FH), &t)) return UltimoErro();
  tamanho = static_cast<uint64_t>(t.QuadPart);
  return 0;
}

int TkArquivoSistema::Truncar(uint64_t tamanho) {
  // Sets the size directly, without moving a file pointer. FPosicao is not adjusted either, so a
  // later Escrever continues where the previous one stopped, even beyond a shortened end.
  FILE_END_OF_FILE_INFO fim{};
  fim.EndOfFile.QuadPart = static_cast<LONGLONG>(tamanho);
  return ::SetFileInformationByHandle(Handle(FH), FileEndOfFileInfo, &fim, sizeof fim)
             ? 0
             : UltimoErro();
}

int TkArquivoSistema::Identidade(TkIdentidadeArquivo& id) const {
  BY_HANDLE_FILE_INFORMATION i{};
  if (!::GetFileInformationByHandle(Handle(FH), &i)) return UltimoErro();
  // Joins the two 32-bit halves of the file index, exactly as IdentidadeArquivo does; the two must
  // stay alike for identities to compare equal.
  id = {i.dwVolumeSerialNumber, (static_cast<uint64_t>(i.nFileIndexHigh) << 32) | i.nFileIndexLow};
  return 0;
}

int TkArquivoSistema::Travar(bool esperar) {
  OVERLAPPED o{};
  const DWORD modo = LOCKFILE_EXCLUSIVE_LOCK | (esperar ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  // The range starts at offset 0 and has the largest length, so it also covers bytes added to the
  // file later.
  if (::LockFileEx(Handle(FH), modo, 0, MAXDWORD, MAXDWORD, &o)) return 0;
  const DWORD e = ::GetLastError();
  // A lock held elsewhere can show up as either code. It is picked out here because ErroPosix
  // would turn ERROR_LOCK_VIOLATION into EBUSY, not the EWOULDBLOCK callers are promised.
  return e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING ? EWOULDBLOCK : ErroPosix(e);
}

int TkArquivoSistema::Sincronizar() {
  return ::FlushFileBuffers(Handle(FH)) ? 0 : UltimoErro();
}

int TkArquivoSistema::Fechar() {
  if (!Aberto()) return EBADF;
  HANDLE h = Handle(FH);
  // The object counts as closed even if CloseHandle fails, so the destructor does not close the
  // handle a second time.
  FH = kFechado;
  return ::CloseHandle(h) ? 0 : UltimoErro();
}

int SubstituirArquivo(const std::string& de, const std::string& para) {
  const std::filesystem::path origem = CaminhoNativo(de);
  const std::filesystem::path destino = CaminhoNativo(para);
  // An indexer or an antivirus holds a new file for a moment; a viewer holds it until closed.
  for (int tentativa = 0;; ++tentativa) {
    // MOVEFILE_COPY_ALLOWED is left out, so a target on another volume fails with EXDEV instead of
    // becoming a copy, which would not be a single step.
    if (::MoveFileExW(origem.c_str(), destino.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return 0;
    DWORD e = ::GetLastError();
    if (e == ERROR_ACCESS_DENIED && !EPasta(destino)) {
      // Denied because another program has the target open without letting it be replaced?
      HANDLE h = ::CreateFileW(destino.c_str(), DELETE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      // The changed code maps to EBUSY below and so earns a retry; a denial for lack of permission
      // stays EACCES and returns immediately.
      if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION)
        e = ERROR_SHARING_VIOLATION;
      if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
    if (e == ERROR_ACCESS_DENIED && EPasta(destino)) return EISDIR;
    const int posix = ErroPosix(e);
    // Attempts run from 0 to 10: eleven tries with ten pauses of 100 ms, so a target that stays
    // busy is reported after about one second.
    if (posix != EBUSY || tentativa >= 10) return posix;
    ::Sleep(100);
  }
}

int IdentidadeArquivo(const std::string& caminho, TkIdentidadeArquivo& id) {
  // Opened for its attributes only, a folder too, shared with everyone.
  const std::filesystem::path p = CaminhoNativo(caminho);
  // Access 0 asks for neither reading nor writing, and FILE_FLAG_BACKUP_SEMANTICS is what lets
  // CreateFileW open a folder.
  HANDLE h = ::CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return UltimoErro();
  BY_HANDLE_FILE_INFORMATION i{};
  // The error is taken before CloseHandle, which could replace it.
  const int e = ::GetFileInformationByHandle(h, &i) ? 0 : UltimoErro();
  ::CloseHandle(h);
  if (e == 0)
    id = {i.dwVolumeSerialNumber,
          (static_cast<uint64_t>(i.nFileIndexHigh) << 32) | i.nFileIndexLow};
  return e;
}

int CriarLink(const std::string& existente, const std::string& novo) {
  const std::filesystem::path de = CaminhoNativo(existente);
  const std::filesystem::path para = CaminhoNativo(novo);
  // CreateHardLinkW wants the new name first, the reverse of this function's parameters.
  return ::CreateHardLinkW(para.c_str(), de.c_str(), nullptr) ? 0 : UltimoErro();
}

int RemoverArquivo(const std::string& caminho) {
  const std::filesystem::path p = CaminhoNativo(caminho);
  // Deleting a folder this way is denied by Windows, and ErroAoAbrir turns that into EISDIR.
  return ::DeleteFileW(p.c_str()) ? 0 : ErroAoAbrir(p);
}

bool PodeGravar(const std::string& caminho) {
  const DWORD a = ::GetFileAttributesW(CaminhoNativo(caminho).c_str());
  // A path whose attributes cannot be read, such as a missing one, counts as not writable.
  return a != INVALID_FILE_ATTRIBUTES &&
         ((a & FILE_ATTRIBUTE_DIRECTORY) != 0 || (a & FILE_ATTRIBUTE_READONLY) == 0);
}

void SincronizarPasta(const std::string&) {}

bool BytesAleatorios(void* destino, size_t n) {
  auto* p = static_cast<unsigned char*>(destino);
  while (n > 0) {
    const ULONG parte = static_cast<ULONG>(std::min<size_t>(n, 1u << 30));
    // The result is an NTSTATUS, where 0 is success; the null algorithm handle is valid only
    // together with this flag.
    if (::BCryptGenRandom(nullptr, p, parte, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return false;
    p += parte;
    n -= parte;
  }
  return true;
}

std::tm HoraUtc(std::time_t t) {
  std::tm tm{};
  ::gmtime_s(&tm, &t);
  return tm;
}

// The conversion fills a local structure, so concurrent calls do not share a static buffer; the
// arguments come in the opposite order to localtime_r.
std::tm HoraLocal(std::time_t t) {
  std::tm tm{};
  ::localtime_s(&tm, &t);
  return tm;
}
#endif
