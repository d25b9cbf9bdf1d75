// A host in a folder of its own, as a real Windows host is (the installed layout has bin/ beside
// lib/livro-apuracao/): it carries its C++ runtime inside, so it needs nothing from the plug-in's
// folder to start, and loads the plug-in by the full path given as its argument. A plain
// LoadLibraryW does not search the DLL's folder for the DLL's own dependencies (khost.dll and the
// shared C++ runtime) and fails with error 126; LoadLibraryExW with LOAD_WITH_ALTERED_SEARCH_PATH
// finds them there. Exit code 0 when both answered so; each finding is printed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

#include "host/plugin_abi.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "uso: hospedeiro_outra_pasta CAMINHO-DA-DLL\n");
    return 2;
  }
  wchar_t dado[MAX_PATH], dll[MAX_PATH];
  if (::MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, dado, MAX_PATH) == 0) return 2;
  // The search path is altered only for a full path with its drive ("C:\..."): a path given
  // from the root alone ("\dir\..." or Wine's "/dir/...") is completed first.
  if (::GetFullPathNameW(dado, MAX_PATH, dll, nullptr) == 0) return 2;
  int falhas = 0;
  auto conferir = [&](bool ok, const char* oQue) {
    std::printf("%s: %s\n", ok ? "ok" : "FALHA", oQue);
    if (!ok) ++falhas;
  };

  ::SetErrorMode(SEM_FAILCRITICALERRORS);
  HMODULE simples = ::LoadLibraryW(dll);
  const DWORD erro = ::GetLastError();
  conferir(simples == nullptr && erro == ERROR_MOD_NOT_FOUND,
           "LoadLibraryW pelo caminho completo falha com o erro 126");
  if (simples != nullptr) ::FreeLibrary(simples);

  HMODULE m = ::LoadLibraryExW(dll, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  conferir(m != nullptr, "LoadLibraryExW com LOAD_WITH_ALTERED_SEARCH_PATH carrega o plug-in");
  if (m == nullptr) return 1;
  auto classDll = reinterpret_cast<TkClassDllFn>(
      reinterpret_cast<void (*)()>(::GetProcAddress(m, kClassDllSymbol)));
  const TkReportClass* classe = classDll != nullptr ? classDll() : nullptr;
  conferir(classe != nullptr && classe->AbiVersion == kPluginAbiVersion,
           "ClassDll dá a classe na versão da interface");
  return falhas == 0 ? 0 : 1;
}
