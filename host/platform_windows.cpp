// The platform seam on Windows: wide-character calls, UTF-8 at the seam.
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "host/platform.h"
#include "host/system.h"

namespace {

// Wraps the wide-character Windows calls for libraries, module paths and temporary folders,
// turning names and system messages into UTF-8 with this helper. A library object ends up with
// either a module handle or an error text, and its later operations test the handle first. Both
// path lookups share one routine that reads a module's file name, where a null module means the
// running program.
std::string Utf8(const wchar_t* w, size_t n) {
  if (n == 0) return {};
  // The first call only measures: a single "ç" is one wide character but gives 2, the bytes the
  // second call then writes.
  const int tam =
      ::WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(tam), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(n), s.data(), tam, nullptr, nullptr);
  return s;
}

// The system's text for an error code, without the trailing line break.
std::string TextoDoErro(DWORD codigo) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buf, so it must
  // go back through LocalFree. IGNORE_INSERTS leaves placeholders such as %1 alone, since no
  // arguments are passed.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, codigo, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string s = buf != nullptr ? Utf8(buf, n) : std::string();
  if (buf != nullptr) ::LocalFree(buf);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return "erro " + std::to_string(codigo) + (s.empty() ? "" : ": " + s);
}

// A module's file name; the buffer grows until the whole name fits.
std::string NomeDoModulo(HMODULE modulo) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(modulo, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A cut name returns the full buffer size, so only a smaller count proves that it fitted;
    // otherwise 260 characters become 520 and the call is repeated.
    if (n < buf.size()) return Utf8(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

TkBiblioteca::TkBiblioteca(const std::string& caminho) {
  // With a path (not a bare name) the library's own folder is searched for the libraries it
  // needs; the search is altered only for a full path with its drive, so a path from the root
  // alone ("\dir\x.dll", or "/dir/x.dll" under Wine) or a relative one is completed first.
  std::filesystem::path nativo = CaminhoNativo(caminho);
  DWORD opcoes = 0;
  if (nativo.has_parent_path()) {
    std::error_code ec;
    const auto completo = std::filesystem::absolute(nativo, ec);
    if (!ec) nativo = completo;
    opcoes = LOAD_WITH_ALTERED_SEARCH_PATH;
  }
  HMODULE m = ::LoadLibraryExW(nativo.c_str(), nullptr, opcoes);
  if (m == nullptr) FErro = TextoDoErro(::GetLastError());
  FHandle = reinterpret_cast<void*>(m);
}

TkBiblioteca::~TkBiblioteca() {
  if (FHandle != nullptr && !FManter) ::FreeLibrary(reinterpret_cast<HMODULE>(FHandle));
}

void* TkBiblioteca::Simbolo(const char* nome) const {
  if (FHandle == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(FHandle), nome));
}

std::string CaminhoDoExecutavel() {
  return NomeDoModulo(nullptr);
}

std::string CaminhoDoModulo(const void* endereco) {
  HMODULE m = nullptr;
  // The reference count stays unchanged, so the handle found here must not be freed.
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(endereco), &m))
    return {};
  return NomeDoModulo(m);
}

std::string CriarPastaTemporaria(std::string_view prefixo) {
  wchar_t base[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
  // A result above the buffer's capacity is the size needed, and base then holds no path.
  if (n == 0 || n > MAX_PATH)
    throw Exception("Não foi possível achar a pasta temporária: " + TextoDoErro(::GetLastError()));
  const std::filesystem::path pasta(std::wstring(base, n));
  // Process id, tick count and a counter make the name unique; an existing one is skipped.
  static LONG contador = 0;
  for (int tentativa = 0; tentativa < 100; ++tentativa) {
    const std::string nome = std::string(prefixo) + "-" + std::to_string(::GetCurrentProcessId()) +
                             "-" + std::to_string(::GetTickCount64()) + "-" +
                             std::to_string(::InterlockedIncrement(&contador));
    const std::filesystem::path p = pasta / CaminhoNativo(nome);
    if (::CreateDirectoryW(p.c_str(), nullptr)) return CaminhoUtf8(p);
    const DWORD erro = ::GetLastError();
    // Only a name collision leads to another attempt, at most 100 in all; a failure such as denied
    // access is raised at once.
    if (erro != ERROR_ALREADY_EXISTS)
      throw Exception("Não foi possível criar uma pasta temporária em " + CaminhoUtf8(pasta) +
                      ": " + TextoDoErro(erro));
  }
  throw Exception("Não foi possível criar uma pasta temporária em " + CaminhoUtf8(pasta) + ".");
}

long IdDoProcesso() {
  return static_cast<long>(::GetCurrentProcessId());
}

std::string UsuarioDoSistema() {
  wchar_t nome[257];
  DWORD n = 257;
  if (!::GetUserNameW(nome, &n) || n == 0) return {};
  return Utf8(nome, n - 1);  // n counts the terminating null
}
#endif
