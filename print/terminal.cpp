/*
 * Puts questions to the user and draws a single progress line on the same terminal. Both sides
 * share two file-level variables: the bar now on the terminal, which a question clears before it
 * prints, and the running total of time spent at questions. An active bar registers itself on
 * construction and withdraws on destruction, so clearing the line needs no reference to it. The
 * waiting line owns a bar of its own and redraws it from a thread that its destructor stops.
 * Neither variable is locked.
 */
#include "print/terminal.h"

#include <cctype>
#include <chrono>
#include <cstdlib>

#include "host/format.h"
#include "host/platform_console.h"

namespace {
// Lower-case ASCII with the accents of "Não" folded, so that "nao", "Não" and "N" all match.
std::string Normalizar(const std::string& s) {
  std::string t = Trim(s);
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    // "ã" is C3 A3 and "Ã" is C3 83 in UTF-8, and tolower works on single bytes, so both are
    // folded here: "NÃO" becomes "nao". Other accented letters keep their accent.
    if (c == 0xC3 && i + 1 < t.size()) {
      unsigned char d = static_cast<unsigned char>(t[i + 1]);
      if (d == 0xA3 || d == 0x83) {  // ã Ã
        out += 'a';
        ++i;
        continue;
      }
    }
    out += static_cast<char>(std::tolower(c));
  }
  return out;
}

// `nome` must already be in the form Normalizar gives, since only the button's side is normalized.
// Returns -1 when no button matches.
int Botao(const std::vector<std::string>& botoes, const char* nome) {
  for (size_t i = 0; i < botoes.size(); ++i)
    if (Normalizar(botoes[i]) == nome) return static_cast<int>(i);
  return -1;
}

int BotaoNao(const std::vector<std::string>& botoes, int cancelar) {
  int i = Botao(botoes, "nao");
  return i >= 0 ? i : cancelar;
}
}  // namespace

InterrupcaoNoEscopo::InterrupcaoNoEscopo() {
  IniciarInterrupcao();
}

InterrupcaoNoEscopo::~InterrupcaoNoEscopo() {
  EncerrarInterrupcao();
}

bool InterrupcaoNoEscopo::Pedida() {
  return InterrupcaoPedida();
}

namespace {
std::chrono::steady_clock::duration gTempoRespondendo{};
}  // namespace

std::chrono::steady_clock::duration TempoRespondendo() {
  return gTempoRespondendo;
}

bool EhTerminal(std::FILE* f) {
  return TerminalInterativo(f);
}

int ResponderPergunta(const std::string& texto, const std::vector<std::string>& botoes,
                      int cancelar, const PoliticaResposta& politica, std::FILE* entrada,
                      std::FILE* saida) {
  // Tested before Interativo, so with both set nothing is asked. Without a "Sim" button the first
  // one is taken.
  if (politica.ResponderSim) {
    int i = Botao(botoes, "sim");
    return i >= 0 ? i : 0;
  }
  if (!politica.Interativo) return BotaoNao(botoes, cancelar);
  LimparLinhaDeProgresso();
  // The user's time at the question is not the work's: estimates leave it out.
  struct Relogio {
    std::chrono::steady_clock::time_point Inicio = std::chrono::steady_clock::now();
    // Being a destructor, it counts the time on every way out of the loop below, repeated
    // questions included.
    ~Relogio() { gTempoRespondendo += std::chrono::steady_clock::now() - Inicio; }
  } relogio;
  std::string opcoes;
  for (size_t i = 0; i < botoes.size(); ++i) opcoes += (i ? "/" : "") + botoes[i];
  for (;;) {
    std::fprintf(saida, "%s [%s] ", texto.c_str(), opcoes.c_str());
    std::fflush(saida);
    std::string linha;
    int c;
    while ((c = std::fgetc(entrada)) != EOF && c != '\n') linha += static_cast<char>(c);
    // Text cut short by end of input is still judged as an answer; if it matches no button, the
    // next read comes back empty and ends here.
    if (InterrupcaoNoEscopo::Pedida() || (c == EOF && linha.empty())) {
      std::fputc('\n', saida);
      return BotaoNao(botoes, cancelar);
    }
    std::string r = Normalizar(linha);
    if (r.empty()) return BotaoNao(botoes, cancelar);
    for (size_t i = 0; i < botoes.size(); ++i) {
      std::string b = Normalizar(botoes[i]);
      // One letter is enough: "s" picks "Sim". When two buttons share an initial, the first in the
      // list wins.
      if (r == b || (r.size() == 1 && !b.empty() && b[0] == r[0])) return static_cast<int>(i);
    }
    std::fprintf(saida, "Responda %s.\n", opcoes.c_str());
  }
}

namespace {
BarraProgresso* gBarraAtual = nullptr;  // the bar on the terminal now; one print at a time
}  // namespace

int LarguraDoTerminal(std::FILE* f) {
  if (const int colunas = ColunasDoTerminal(f); colunas > 0) return colunas;
  if (const char* c = std::getenv("COLUMNS")) {
    // atoi gives 0 for text that is not a number, which falls through to 80.
    const int n = std::atoi(c);
    if (n > 0) return n;
  }
  return 80;
}

std::string CortarNaLargura(const std::string& linha, int colunas) {
  // The last column left empty: a line that fills the row wraps on some terminals.
  const int cabe = colunas > 1 ? colunas - 1 : 1;
  int usadas = 0;
  for (size_t i = 0; i < linha.size(); ++i) {
    // A column per character: UTF-8 continuation bytes take none.
    if ((static_cast<unsigned char>(linha[i]) & 0xC0) == 0x80) continue;
    // With 80 columns, 79 characters fit and the cut falls on the first byte of the 80th, so a
    // multi-byte character is never split.
    if (++usadas > cabe) return linha.substr(0, i);
  }
  return linha;
}

void LimparLinhaDeProgresso() {
  if (gBarraAtual) gBarraAtual->Encerrar();
}

BarraProgresso::BarraProgresso(std::FILE* saida)
    : FSaida(saida), FAtiva(EhTerminal(saida)), FInicio(std::chrono::steady_clock::now()) {
  if (FAtiva) gBarraAtual = this;
}

BarraProgresso::~BarraProgresso() {
  Encerrar();
  // A bar created later may have taken the place; only the registered one clears it.
  if (gBarraAtual == this) gBarraAtual = nullptr;
}

void BarraProgresso::Atualizar(const std::string& etapa, int feitos, int total) {
  if (!FAtiva) return;
  constexpr int kLargura = 30;
  // Integer division rounds down: 7 of 20 gives 30 * 7 / 20 = 10 marks and 20 dots. The clamps
  // below keep both string lengths from going negative.
  int cheios = total > 0 ? kLargura * feitos / total : 0;
  if (cheios < 0) cheios = 0;
  if (cheios > kLargura) cheios = kLargura;
  auto seg =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - FInicio)
          .count();
  std::string barra(static_cast<size_t>(cheios), '#');
  barra.append(static_cast<size_t>(kLargura - cheios), '.');
  char linha[512];
  // Minutes do not roll over into hours: 3700 seconds show as 61:40.
  std::snprintf(linha, sizeof linha, "%s [%s] %d/%d estabelecimentos  %02lld:%02lld", etapa.c_str(),
                barra.c_str(), feitos, total, static_cast<long long>(seg / 60),
                static_cast<long long>(seg % 60));
  Desenhar(linha);
}

void BarraProgresso::Desenhar(const std::string& linha) {
  if (!FAtiva) return;
  std::fprintf(FSaida, "\r\033[K%s", CortarNaLargura(linha, LarguraDoTerminal(FSaida)).c_str());
  std::fflush(FSaida);
  FDesenhada = true;
}

void BarraProgresso::Encerrar() {
  // Once cleared, a second call writes nothing, so it cannot erase a question printed on that line
  // since.
  if (!FAtiva || !FDesenhada) return;
  std::fputs("\r\033[K", FSaida);
  std::fflush(FSaida);
  FDesenhada = false;
}

LinhaDeEspera::LinhaDeEspera(std::string texto, std::FILE* saida) : FBarra(saida) {
  if (!FBarra.Ativa()) return;
  // Drawn before the thread starts, so the two never draw at once, and before `texto` is moved
  // into the lambda.
  FBarra.Desenhar(texto);
  FThread = std::thread([this, texto = std::move(texto)] {
    const auto inicio = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> trava(FMutex);
    // A timeout returns false and redraws; FParar ends the loop, even if set before the wait
    // began.
    while (!FFim.wait_for(trava, std::chrono::milliseconds(500), [this] { return FParar; })) {
      const auto seg = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - inicio)
                           .count();
      char tempo[32];
      std::snprintf(tempo, sizeof tempo, "  %02lld:%02lld", static_cast<long long>(seg / 60),
                    static_cast<long long>(seg % 60));
      FBarra.Desenhar(texto + tempo);
    }
  });
}

LinhaDeEspera::~LinhaDeEspera() {
  if (FThread.joinable()) {
    {
      // Set under the mutex, so the change cannot slip in between the thread's test of FParar and
      // its sleep, where the notification would be lost.
      std::lock_guard<std::mutex> trava(FMutex);
      FParar = true;
    }
    FFim.notify_all();
    // Joined before the line is cleared; otherwise a last redraw could put it back.
    FThread.join();
  }
  FBarra.Encerrar();
}

std::string SemControles(std::string_view texto) {
  std::string r;
  r.reserve(texto.size());
  auto escrever = [&r](unsigned char c) {
    static const char kHex[] = "0123456789ABCDEF";
    r += "\\x";
    r += kHex[c >> 4];
    r += kHex[c & 15];
  };
  for (size_t i = 0; i < texto.size(); ++i) {
    const auto c = static_cast<unsigned char>(texto[i]);
    // An ESC byte comes out as the four characters \x1B.
    if (c < 0x20 || c == 0x7F) {
      escrever(c);
    } else if (c == 0xC2 && i + 1 < texto.size() &&
               static_cast<unsigned char>(texto[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(texto[i + 1]) <= 0x9F) {
      escrever(static_cast<unsigned char>(texto[++i]));  // a C1 control, U+0080 to U+009F
    } else {
      r += static_cast<char>(c);
    }
  }
  return r;
}
