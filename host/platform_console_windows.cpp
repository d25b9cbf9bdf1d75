// The terminal as the Windows console: its modes, its control handler, wide-character reads.
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "host/platform_console.h"

namespace {

volatile LONG gInterrompido = 0;

// Ctrl-C and Ctrl-Break end the reading instead of the process; closing the console or logging
// off still ends the process once the handler returns, the reading abandoned.
BOOL WINAPI AoControle(DWORD tipo) {
  ::InterlockedExchange(&gInterrompido, 1);
  return tipo == CTRL_C_EVENT || tipo == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

bool Console(HANDLE h, DWORD* modo) {
  DWORD m = 0;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &m)) return false;
  if (modo != nullptr) *modo = m;
  return true;
}

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
  return s;
}

// The line typed at the console, as UTF-16 (the code page of the console does not matter).
void LerConsole(HANDLE in, std::wstring& w) {
  wchar_t buf[128];
  for (;;) {
    DWORD n = 0;
    if (!::ReadConsoleW(in, buf, static_cast<DWORD>(sizeof buf / sizeof buf[0]), &n, nullptr) ||
        n == 0 || gInterrompido != 0)
      break;
    const bool fimDaLinha = std::wstring_view(buf, n).find(L'\n') != std::wstring_view::npos;
    const size_t cabe = w.capacity() > w.size() + 1 ? w.capacity() - w.size() - 1 : 0;
    w.append(buf, std::min<size_t>(n, cabe));  // never past the reserved buffer
    ::SecureZeroMemory(buf, sizeof buf);
    if (fimDaLinha) break;
  }
  const size_t fim = w.find_first_of(L"\r\n");
  if (fim != std::wstring::npos) {
    ::SecureZeroMemory(w.data() + fim, (w.size() - fim) * sizeof(wchar_t));
    w.resize(fim);
  }
}

// A line from a pipe or a file, byte by byte up to the line break.
void LerBytes(HANDLE in, std::string& linha) {
  char c = 0;
  DWORD n = 0;
  linha.reserve(1024);  // one buffer: no reallocation leaves a copy behind
  while (gInterrompido == 0 && ::ReadFile(in, &c, 1, &n, nullptr) && n == 1 && c != '\n')
    if (linha.size() + 1 < linha.capacity()) linha.push_back(c);
  if (!linha.empty() && linha.back() == '\r') linha.pop_back();
}

}  // namespace

bool TerminalInterativo(std::FILE* f) {
  if (f == nullptr) return false;
  const intptr_t h = ::_get_osfhandle(::_fileno(f));
  return h != -1 && Console(reinterpret_cast<HANDLE>(h), nullptr);
}

bool LerSemEco(const std::string& pergunta, std::string& linha) {
  linha.clear();
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD modo = 0;
  const bool console = Console(in, &modo);
  ::InterlockedExchange(&gInterrompido, 0);
  ::SetConsoleCtrlHandler(AoControle, TRUE);
  if (console)
    ::SetConsoleMode(in, (modo & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                             ENABLE_PROCESSED_INPUT);
  std::fputs(pergunta.c_str(), stderr);
  std::fflush(stderr);
  if (console) {
    std::wstring w;
    w.reserve(1024);
    LerConsole(in, w);
    linha = Utf8(w);
    ::SecureZeroMemory(w.data(), w.size() * sizeof(wchar_t));
    ::SetConsoleMode(in, modo);
  } else {
    LerBytes(in, linha);
  }
  ::SetConsoleCtrlHandler(AoControle, FALSE);
  if (gInterrompido != 0) {
    ::SecureZeroMemory(linha.data(), linha.size());
    linha.clear();
    return false;
  }
  return true;
}
namespace {

volatile LONG gInterrupcao = 0;

// The first event raises the flag and is absorbed; a second one gets the default: the end.
BOOL WINAPI AoInterromperImpressao(DWORD) {
  return ::InterlockedExchange(&gInterrupcao, 1) == 0 ? TRUE : FALSE;
}

}  // namespace

void IniciarInterrupcao() {
  ::InterlockedExchange(&gInterrupcao, 0);
  ::SetConsoleCtrlHandler(AoInterromperImpressao, TRUE);
}

void EncerrarInterrupcao() {
  ::SetConsoleCtrlHandler(AoInterromperImpressao, FALSE);
}

bool InterrupcaoPedida() {
  return gInterrupcao != 0;
}

int ColunasDoTerminal(std::FILE* f) {
  if (f == nullptr) return 0;
  const intptr_t h = ::_get_osfhandle(::_fileno(f));
  CONSOLE_SCREEN_BUFFER_INFO i{};
  if (h == -1 || !::GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(h), &i)) return 0;
  return i.srWindow.Right - i.srWindow.Left + 1;
}
#endif
