// Follows a print as the host sees it: each period starts when the plug-in sets the header's
// period parameters, each establishment ends with its progress call, and each message is posted
// while an establishment and a period are printing. Draws the progress line and gives the
// messages their context.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/relatorio.h"
#include "print/mensagens.h"
#include "print/periodos_impressao.h"
#include "print/terminal.h"

// Where a print stands: establishment-periods `Feitos` of `Total` in pass `Passagem` of
// `Passagens`, and the establishment and period ("mm/aaaa") printing now (0 and "" between them).
struct EstadoProgresso {
  int Passagem = 1, Passagens = 1;
  int Feitos = 0, Total = 0;
  int Estab = 0;
  std::string Periodo;
};

// The progress line of a print, the same for one process and for its workers together:
// "2 de 2: imprimindo [########........] 6/12 períodos  estab. 3 02/2026  00:12, falta 00:11".
// `fracao` is how much of the whole print (every pass) is done, for the time left.
std::string LinhaProgresso(const EstadoProgresso& e, double segundos, double fracao);

// What the drawing pass of a two-pass print costs per step against its counting pass, until its
// own pace is measured (the drawn pass writes the PDF; measured on the bench's wide case).
inline constexpr double kDesenhoSobreContagem = 1.8;

// Seconds left of a print with `fracao` of pass `passagem` (of `passagens`) done after `segundos`
// in that pass; `contagem` is what the counting pass took, once the drawing pass follows it.
// Negative while nothing is measured yet.
double SegundosRestantes(int passagem, int passagens, double fracao, double segundos,
                         double contagem);

class ProgressoImpressao {
 public:
  // Hooks the report's parameter and message callbacks; `barra` null or not a terminal draws
  // nothing. `passagens` is 2 for a print with terms (a counting pass, then the drawn one).
  ProgressoImpressao(TkRelatorioMotor& relatorio, TkClientDataSet& estabs,
                     const std::vector<PeriodosEstab>& periodos, int passagens, std::FILE* barra);
  ~ProgressoImpressao();
  ProgressoImpressao(const ProgressoImpressao&) = delete;
  ProgressoImpressao& operator=(const ProgressoImpressao&) = delete;

  // The line at 0, before the first period takes its time.
  void Iniciar();
  // The report's progress call: establishment `feitos` of `total` is done.
  void EstabelecimentoConcluido(int feitos, int total);
  void Encerrar() { FBarra.Encerrar(); }
  // The report's messages with the establishment and period they were posted in (a declined
  // two-pass print's cancellation once).
  std::vector<MensagemRelatorio> Mensagens() const;
  // Told every change of the line, drawn or not (a worker sends it to the parent).
  std::function<void(const EstadoProgresso&)> OnEstado;

 private:
  struct Contexto {
    int Estab = 0;
    std::string Periodo;
  };
  void AoParametro(std::string_view nome, const std::string& valor);
  int PassagemAtual() const;
  void MudarPassagem(int passagem);
  void Desenhar();

  TkRelatorioMotor& FRelatorio;
  TkClientDataSet& FEstabs;
  BarraProgresso FBarra;
  int FPassagens;
  int FTotal = 0;                      // steps of one pass: periods, or 1 for an estab without any
  std::vector<int> FAcumulado;         // steps before the i-th establishment
  std::map<int, size_t> FIndiceEstab;  // establishment code -> position
  std::vector<std::string> FRotulos;   // "mm/aaaa" of each step, for the line
  int FPassagem = 0;
  int FFeitos = 0;
  int FEstabAtual = 0;
  int FPeriodoNoEstab = -1;
  std::string FPeriodoAtual;
  std::vector<Contexto> FContextos;  // one per message posted, in order
  std::chrono::steady_clock::time_point FInicio;
  std::chrono::steady_clock::time_point FInicioPassagem;  // of the pass printing now
  double FSegundosContagem = 0;                           // what the counting pass took
  std::chrono::steady_clock::duration FRespondido{};      // answering when the print started
  std::chrono::steady_clock::duration FRespondidoPassagem{};
  // Seconds since `desde`, the time at the questions since `respondido` left out.
  double Segundos(std::chrono::steady_clock::time_point desde,
                  std::chrono::steady_clock::duration respondido) const;
};
