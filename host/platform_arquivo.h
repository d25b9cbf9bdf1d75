// Files by UTF-8 path through the system's own calls: what the book's outputs need to be written
// whole or not at all (exclusive creation of a unique name, checked writes, positional reads and
// writes, a nameless temporary, sync to the disk, a rename over an existing file), the same on
// POSIX and on Windows. Errors are POSIX error numbers on both systems (Windows codes mapped), so
// the user's texts for them are written once; a file held open by another program is EBUSY.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "host/export.h"

// Which file a name leads to, whatever the name: device and inode on POSIX, volume and file index
// on Windows. Two names of one file (a hard link, a rename) have the same identity.
struct TkIdentidadeArquivo {
  uint64_t Dispositivo = 0;
  uint64_t No = 0;
  bool operator==(const TkIdentidadeArquivo&) const = default;
};

class KHOST_API TkArquivoSistema {
 public:
  enum class Modo { Ler, Escrever, LerEscrever };

  TkArquivoSistema() = default;
  ~TkArquivoSistema();  // closes, ignoring errors: call Fechar to see them
  TkArquivoSistema(TkArquivoSistema&& o) noexcept;
  TkArquivoSistema& operator=(TkArquivoSistema&& o) noexcept;
  TkArquivoSistema(const TkArquivoSistema&) = delete;
  TkArquivoSistema& operator=(const TkArquivoSistema&) = delete;

  bool Aberto() const { return FH != kFechado; }

  // Each returns 0, or the error number with the file left as it was (closed when opening).
  // An existing file; Escrever and LerEscrever do not create it, Escrever truncates it.
  int Abrir(const std::string& caminho, Modo modo);
  // For reading and writing, created (readable by others, as the system makes new files) when
  // there is none.
  int AbrirOuCriar(const std::string& caminho);
  // A new file named `prefixo` plus six random letters and digits, created exclusively for
  // reading and writing and readable only by this user; `nome` gets its path.
  int CriarUnico(const std::string& prefixo, std::string& nome);
  // A file without a name in `pasta`, for reading and writing, that goes away when closed or
  // when the process dies.
  int CriarAnonimo(const std::string& pasta);

  // Writes all `n` bytes after the previous ones (ENOSPC for a write that makes no progress).
  int Escrever(const void* dados, size_t n);
  // Writes all `n` bytes at `posicao`, the sequential position left alone.
  int EscreverEm(uint64_t posicao, const void* dados, size_t n);
  // Reads up to `n` bytes at `posicao`; `lidos` < `n` only at the end of the file.
  int LerEm(uint64_t posicao, void* dados, size_t n, size_t& lidos);
  int Tamanho(uint64_t& tamanho) const;
  // Cuts or extends the file to `tamanho` bytes.
  int Truncar(uint64_t tamanho);
  int Identidade(TkIdentidadeArquivo& id) const;
  // An exclusive lock of the whole file against other open files (flock; LockFileEx), held until
  // closed. Without `esperar`, a lock someone holds gives EWOULDBLOCK at once.
  int Travar(bool esperar);
  // The data and the size on the disk before it returns (fsync; FlushFileBuffers).
  int Sincronizar();
  int Fechar();

 private:
  static constexpr intptr_t kFechado = -1;
  intptr_t FH = kFechado;                  // a descriptor, or a HANDLE on Windows
  [[maybe_unused]] uint64_t FPosicao = 0;  // Windows only: where Escrever continues
};

// Renames `de` to `para`, replacing a file there: either the old or the new file stands under
// the name, never a mix. On Windows the rename is written through to the disk, and a target that
// another program holds open (a PDF viewer) gives EBUSY after a short wait. 0 or the error.
KHOST_API int SubstituirArquivo(const std::string& de, const std::string& para);
// The identity of the file `caminho` names, links followed; 0 or the error.
KHOST_API int IdentidadeArquivo(const std::string& caminho, TkIdentidadeArquivo& id);
// A second name `novo` for the existing file `existente` (a hard link), on the same disk; 0 or
// the error (EEXIST when `novo` exists).
KHOST_API int CriarLink(const std::string& existente, const std::string& novo);
// Removes a file; 0 or the error (ENOENT when there was none).
KHOST_API int RemoverArquivo(const std::string& caminho);
// Whether this process may write the file or folder (access W_OK; on Windows, where permissions
// are the folder's, only a read-only file is refused).
KHOST_API bool PodeGravar(const std::string& caminho);
// Makes a folder's renames and removals durable (fsync of the folder); on Windows, where the
// renames are written through, nothing is left to do.
KHOST_API void SincronizarPasta(const std::string& pasta);

// `n` random bytes from the system's generator (getrandom; BCryptGenRandom); false when none
// can be had.
KHOST_API bool BytesAleatorios(void* destino, size_t n);

// A time as calendar fields, in UTC and in the system's time zone (gmtime_r/localtime_r;
// gmtime_s/localtime_s).
KHOST_API std::tm HoraUtc(std::time_t t);
KHOST_API std::tm HoraLocal(std::time_t t);
