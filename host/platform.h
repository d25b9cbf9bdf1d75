// The operating system beneath a host and its suites: loading a library, the path of the running
// program or of a loaded module, temporary folders, file names. A POSIX and a Windows
// implementation; text is UTF-8 on both, and Windows file names go through the wide-character API.
// The contract itself (host/, plugin/) reads no locale or time zone of the system: dates are day
// numbers and the formatting settings are fixed, so nothing of that kind sits behind this seam.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "host/export.h"

// A dynamic library opened by its path; closed with the object. Never raises: Carregada() says
// whether it opened and Erro() gives the system's reason when it did not.
class KHOST_API TkBiblioteca {
 public:
  explicit TkBiblioteca(const std::string& caminho);
  ~TkBiblioteca();
  TkBiblioteca(const TkBiblioteca&) = delete;
  TkBiblioteca& operator=(const TkBiblioteca&) = delete;
  bool Carregada() const { return FHandle != nullptr; }
  // The address of an exported name, or null.
  void* Simbolo(const char* nome) const;
  // Leaves the library loaded when the object goes: for code whose objects (an exception in
  // flight, a vtable behind an object it made) may outlive the last call into it.
  void ManterCarregada() { FManter = true; }
  const std::string& Erro() const { return FErro; }

 private:
  void* FHandle = nullptr;
  std::string FErro;
  bool FManter = false;
};

// A UTF-8 path as the system's path type (wide characters on Windows), and back.
KHOST_API std::filesystem::path CaminhoNativo(std::string_view utf8);
KHOST_API std::string CaminhoUtf8(const std::filesystem::path& caminho);

// The running program's file, absolute; empty when the system does not tell.
KHOST_API std::string CaminhoDoExecutavel();
// The file of the loaded module (program or library) whose code or data holds `endereco`.
KHOST_API std::string CaminhoDoModulo(const void* endereco);

// Creates a new, empty folder under the system's temporary folder, named `prefixo` plus a unique
// suffix, and returns its path. Raises Exception when it cannot.
KHOST_API std::string CriarPastaTemporaria(std::string_view prefixo);

KHOST_API long IdDoProcesso();
// The name of the system user running this program; empty when the system does not tell.
KHOST_API std::string UsuarioDoSistema();
