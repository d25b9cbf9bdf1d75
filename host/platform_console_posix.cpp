// The terminal through termios and signals.
#if !defined(_WIN32)
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "host/platform_console.h"

namespace {

constexpr size_t kTamanhoLinha = 1024;

volatile sig_atomic_t gInterrompido = 0;
void AoInterromper(int) {
  gInterrompido = 1;
}

// Echo is off while the line is typed; the terminal gets it back on every way out.
class SemEco {
 public:
  // The handlers go in before the echo goes off, so a SIGINT or SIGTERM that comes while it is off
  // does not end the process and the destructor still runs.
  SemEco() {
    gInterrompido = 0;
    struct sigaction sa {};
    sa.sa_handler = AoInterromper;  // no SA_RESTART: the read returns at Ctrl-C
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &FSigInt);
    ::sigaction(SIGTERM, &sa, &FSigTerm);
    // When standard input is a pipe or a file this fails: FAtivo stays false, the destructor
    // leaves the terminal modes alone, and the line is still read.
    if (::tcgetattr(STDIN_FILENO, &FAntes) != 0) return;
    termios t = FAntes;
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    FAtivo = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &t) == 0;
  }
  ~SemEco() {
    // Echo comes back while the handlers still hold; in the other order, a signal between the two
    // steps could end the process with the echo off.
    if (FAtivo) ::tcsetattr(STDIN_FILENO, TCSANOW, &FAntes);
    ::sigaction(SIGINT, &FSigInt, nullptr);
    ::sigaction(SIGTERM, &FSigTerm, nullptr);
  }
  SemEco(const SemEco&) = delete;
  SemEco& operator=(const SemEco&) = delete;

 private:
  termios FAntes{};
  bool FAtivo = false;
  struct sigaction FSigInt {};
  struct sigaction FSigTerm {};
};

}  // namespace

bool TerminalInterativo(std::FILE* f) {
  return f != nullptr && ::isatty(::fileno(f)) == 1;
}

int ColunasDoTerminal(std::FILE* f) {
  struct winsize w {};
  if (f == nullptr || ::ioctl(::fileno(f), TIOCGWINSZ, &w) != 0) return 0;
  return w.ws_col;
}

bool LerSemEco(const std::string& pergunta, std::string& linha) {
  linha.clear();
  linha.reserve(kTamanhoLinha);  // typed into one buffer: no reallocation leaves a copy behind
  {
    SemEco semEco;
    std::fputs(pergunta.c_str(), stderr);
    std::fflush(stderr);
    char c = 0;
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n < 0 && errno == EINTR && !gInterrompido) continue;
      if (n <= 0 || c == '\n') break;
      // Bytes past the limit are read and dropped, so they do not reach the next read: with a
      // capacity of 1024, size 1022 still takes a byte and 1023 does not.
      if (linha.size() + 1 < linha.capacity()) linha.push_back(c);
    }
  }
  if (gInterrompido) {
    // Written through volatile, because the compiler could drop plain stores to text that is
    // cleared right after.
    for (char& c : linha) *static_cast<volatile char*>(&c) = 0;
    linha.clear();
    return false;
  }
  if (!linha.empty() && linha.back() == '\r') linha.pop_back();
  return true;
}

namespace {

volatile sig_atomic_t gInterrupcao = 0;
struct sigaction gAnteriorInt, gAnteriorTerm;

extern "C" void AoInterromperImpressao(int sinal) {
  gInterrupcao = 1;
  ::signal(sinal, SIG_DFL);
}

}  // namespace

void IniciarInterrupcao() {
  gInterrupcao = 0;
  struct sigaction sa {};
  sa.sa_handler = AoInterromperImpressao;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a read of the terminal returns at once
  ::sigaction(SIGINT, &sa, &gAnteriorInt);
  ::sigaction(SIGTERM, &sa, &gAnteriorTerm);
}

// Needs one IniciarInterrupcao before it: a second one in between would have saved
// AoInterromperImpressao itself as the previous action.
void EncerrarInterrupcao() {
  ::sigaction(SIGINT, &gAnteriorInt, nullptr);
  ::sigaction(SIGTERM, &gAnteriorTerm, nullptr);
}

bool InterrupcaoPedida() {
  return gInterrupcao != 0;
}
#endif
