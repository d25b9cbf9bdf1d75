// The terminal side of the host: questions on standard input and a progress bar on stderr.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// How the host answers the plug-in's confirmation questions.
struct PoliticaResposta {
  bool ResponderSim = false;  // --sim: "Sim" without asking
  bool Interativo = false;    // standard input is a terminal: ask there
};

// Index of the button chosen. With ResponderSim the "Sim" button; when interactive, asks on
// `saida` and reads a line of `entrada`; otherwise (and at end of input) the "Não" button, or
// `cancelar` when there is none.
int ResponderPergunta(const std::string& texto, const std::vector<std::string>& botoes,
                      int cancelar, const PoliticaResposta& politica, std::FILE* entrada,
                      std::FILE* saida);

bool EhTerminal(std::FILE* f);

// Time the user spent at ResponderPergunta's questions on the terminal so far, in this process.
std::chrono::steady_clock::duration TempoRespondendo();

// While alive, the first SIGINT or SIGTERM only raises a flag (and restores the default, so a
// second one ends the process at once); the print checks the flag between establishments and
// stops cleanly. Blocking reads of the terminal are interrupted too.
class InterrupcaoNoEscopo {
 public:
  InterrupcaoNoEscopo();
  ~InterrupcaoNoEscopo();
  InterrupcaoNoEscopo(const InterrupcaoNoEscopo&) = delete;
  InterrupcaoNoEscopo& operator=(const InterrupcaoNoEscopo&) = delete;
  static bool Pedida();
};

// Clears the progress line being drawn, if any, so that a question or a notice starts on a
// clean line; the bar draws itself again at its next update.
void LimparLinhaDeProgresso();

// `texto` with its control characters (C0, DEL and C1: escape sequences, bells, carriage
// returns) written out as \xNN, so that a name from the data can never drive the terminal.
std::string SemControles(std::string_view texto);

// Columns of the terminal `f` is (COLUMNS, else 80, when it is none).
int LarguraDoTerminal(std::FILE* f);
// `linha` cut to fit `colunas - 1` columns (one per UTF-8 character), so that redrawing it never
// wraps to a new row.
std::string CortarNaLargura(const std::string& linha, int colunas);

// Establishments done over total, and the time since the print started; drawn on one line of
// a terminal, nothing at all elsewhere.
class BarraProgresso {
 public:
  explicit BarraProgresso(std::FILE* saida);
  ~BarraProgresso();
  void Atualizar(const std::string& etapa, int feitos, int total);
  // Replaces the line with `linha`.
  void Desenhar(const std::string& linha);
  // Clears the bar's line so that later text starts on a clean line.
  void Encerrar();
  bool Ativa() const { return FAtiva; }

 private:
  std::FILE* FSaida;
  bool FAtiva;
  bool FDesenhada = false;
  std::chrono::steady_clock::time_point FInicio;
};

// A step with no measure of its own (the full check of the book's rows before a print): its line
// on the terminal at once, with the time it has taken redrawn every half second, until the object
// goes. Nothing else may write to the terminal meanwhile.
class LinhaDeEspera {
 public:
  LinhaDeEspera(std::string texto, std::FILE* saida);
  ~LinhaDeEspera();
  LinhaDeEspera(const LinhaDeEspera&) = delete;
  LinhaDeEspera& operator=(const LinhaDeEspera&) = delete;

 private:
  BarraProgresso FBarra;
  std::mutex FMutex;
  std::condition_variable FFim;
  bool FParar = false;
  std::thread FThread;
};
