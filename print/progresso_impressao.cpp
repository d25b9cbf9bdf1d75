/*
 * Turns the report's callbacks into a progress line, a time estimate and a context for each
 * message. The constructor lays the periods out as steps and hooks the callbacks. After that
 * AoParametro moves the position at each period start and EstabelecimentoConcluido at each
 * establishment end. Both check for a pass change first, since that sets the step count back to 0,
 * and both end in Desenhar. Iniciar has to run before the print, because it sets the clocks that
 * the estimates are measured from.
 */
#include "print/progresso_impressao.h"

#include <algorithm>

#include "host/format.h"

namespace {
std::string MesAno(const std::string& data) {
  // "dd/mm/aaaa" -> "mm/aaaa"
  return data.size() == 10 ? data.substr(3) : data;
}

// 125 seconds gives "02:05" and 3725 gives "1:02:05"; the hours appear only from 3600 up.
std::string Tempo(long long seg) {
  char buf[32];
  if (seg >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", seg / 3600, seg / 60 % 60, seg % 60);
  else
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", seg / 60, seg % 60);
  return buf;
}
}  // namespace

ProgressoImpressao::ProgressoImpressao(TkRelatorioMotor& relatorio, TkClientDataSet& estabs,
                                       const std::vector<PeriodosEstab>& periodos, int passagens,
                                       std::FILE* barra)
    : FRelatorio(relatorio),
      FEstabs(estabs),
      FBarra(barra),
      FPassagens(passagens < 1 ? 1 : passagens),
      FInicio(std::chrono::steady_clock::now()) {
  // FAcumulado ends with one entry more than there are establishments, so entry i + 1 is where
  // establishment i stops. Periods of 3, 0 and 2 give {0, 3, 4, 6} and a total of 6, the empty one
  // still taking a step.
  for (size_t i = 0; i < periodos.size(); ++i) {
    FIndiceEstab[periodos[i].Estab] = i;
    FAcumulado.push_back(FTotal);
    FTotal += periodos[i].Periodos.empty() ? 1 : static_cast<int>(periodos[i].Periodos.size());
  }
  FAcumulado.push_back(FTotal);
  relatorio.OnParametro() = [this](std::string_view nome, const std::string& valor) {
    AoParametro(nome, valor);
  };
  // The context has to be taken while the message is being posted, because the dataset row and the
  // current period move on afterwards.
  relatorio.OnMensagem = [this](const TkMensagemRelatorio&) {
    Contexto c;
    if (!FEstabs.Eof()) c.Estab = FEstabs.FieldByName("CodigoEstab")->AsInteger();
    // The period is attached only if it was started by the establishment on the current row;
    // otherwise the message keeps the establishment alone.
    if (c.Estab != 0 && c.Estab == FEstabAtual) c.Periodo = FPeriodoAtual;
    FContextos.push_back(std::move(c));
  };
}

ProgressoImpressao::~ProgressoImpressao() {
  // Both callbacks capture this object, and the report is only referenced here, so they must be
  // cleared before the object goes.
  FRelatorio.OnParametro() = nullptr;
  FRelatorio.OnMensagem = nullptr;
}

int ProgressoImpressao::PassagemAtual() const {
  return FPassagens > 1 && !FRelatorio.IsDrawNormal() ? 1 : FPassagens;
}

void ProgressoImpressao::Iniciar() {
  // Mensagens pairs contexts with messages by index, so leftovers from before the start would
  // shift the pairing.
  FContextos.clear();
  FInicio = FInicioPassagem = std::chrono::steady_clock::now();
  FRespondido = FRespondidoPassagem = TempoRespondendo();
  Desenhar();
}

double ProgressoImpressao::Segundos(std::chrono::steady_clock::time_point desde,
                                    std::chrono::steady_clock::duration respondido) const {
  // If 50 seconds have passed and the answering time grew from 10 to 25 in between, 35 are
  // counted.
  const auto gasto = std::chrono::steady_clock::now() - desde - (TempoRespondendo() - respondido);
  return std::max(0.0, std::chrono::duration<double>(gasto).count());
}

// With two passes, a quarter of the count done in 10 s means 40 s for all of it: 30 s remain, plus
// 72 s for drawing, 102 in total. Early in the drawn pass, 10 s after a 40 s count, the answer is
// 72 - 10 = 62.
double SegundosRestantes(int passagem, int passagens, double fracao, double segundos,
                         double contagem) {
  fracao = std::min(fracao, 1.0);
  if (passagens > 1 && passagem < passagens) {
    if (fracao <= 0) return -1;
    // The rest of the count at its pace, then the drawn pass at what it costs against it.
    const double passagemInteira = segundos / fracao;
    return passagemInteira * (1 - fracao) + passagemInteira * kDesenhoSobreContagem;
  }
  // The drawn pass's own pace once a tenth of it is measured; before, the count's times the cost.
  if (passagens > 1 && fracao < 0.1 && contagem > 0)
    return std::max(0.0, contagem * kDesenhoSobreContagem - segundos);
  if (fracao <= 0) return -1;
  return segundos * (1 - fracao) / fracao;
}

void ProgressoImpressao::AoParametro(std::string_view nome, const std::string& valor) {
  // This parameter is taken as the start of a period; the others are ignored so that one period is
  // not counted several times.
  if (!SameText(nome, "pDataPeriodoIni")) return;
  int passagem = PassagemAtual();
  if (passagem != FPassagem) {
    MudarPassagem(passagem);
    // Forgetting the establishment makes its first period in the new pass start again at 0 instead
    // of adding to the old count.
    FEstabAtual = 0;
  }
  int estab = FEstabs.FieldByName("CodigoEstab")->AsInteger();
  if (estab != FEstabAtual) {
    FEstabAtual = estab;
    FPeriodoNoEstab = 0;
  } else {
    ++FPeriodoNoEstab;
  }
  FPeriodoAtual = MesAno(valor);
  // The steps done are those before this period, so a first period adds nothing. With {0, 3, 4,
  // 6}, the second period of the third establishment gives 4 + 1 = 5. The cap stops extra periods
  // from running into the next establishment, and an unknown code leaves the count as it was.
  auto it = FIndiceEstab.find(estab);
  if (it != FIndiceEstab.end())
    FFeitos = std::min(FAcumulado[it->second] + FPeriodoNoEstab, FAcumulado[it->second + 1]);
  Desenhar();
}

void ProgressoImpressao::EstabelecimentoConcluido(int feitos, int total) {
  int passagem = PassagemAtual();
  if (passagem != FPassagem) MudarPassagem(passagem);
  // The position is trusted only when the report counts the same establishments as the constructor
  // did; otherwise the last count stays.
  if (feitos >= 1 && feitos < static_cast<int>(FAcumulado.size()) &&
      total + 1 == static_cast<int>(FAcumulado.size()))
    FFeitos = FAcumulado[static_cast<size_t>(feitos)];
  // The next establishment's messages (its tail warning included) are not the last period's.
  FEstabAtual = 0;
  FPeriodoAtual.clear();
  Desenhar();
}

void ProgressoImpressao::MudarPassagem(int passagem) {
  // The drawn pass starts: what the count took is the measure of what it will take.
  if (FPassagem >= 1 && passagem > FPassagem)
    FSegundosContagem = Segundos(FInicioPassagem, FRespondidoPassagem);
  // The first move, from pass 0, keeps the start set by Iniciar, so the time before the first
  // period belongs to the pass. On a later change the count's duration must already have been
  // taken above, as the start is overwritten here.
  if (passagem != FPassagem && FPassagem != 0) {
    FInicioPassagem = std::chrono::steady_clock::now();
    FRespondidoPassagem = TempoRespondendo();
    FFeitos = 0;
  }
  FPassagem = passagem;
}

void ProgressoImpressao::Desenhar() {
  if (!FBarra.Ativa() && !OnEstado) return;
  EstadoProgresso e;
  e.Passagens = FPassagens;
  e.Passagem = FPassagem == 0 ? (FPassagens > 1 ? 1 : FPassagens) : FPassagem;
  e.Feitos = FFeitos;
  e.Total = FTotal;
  if (FEstabAtual) {
    e.Estab = FEstabAtual;
    e.Periodo = FPeriodoAtual;
  }
  if (OnEstado) OnEstado(e);
  if (!FBarra.Ativa()) return;
  // The estimate from the measured pace of each pass, the time at a question left out.
  const double seg = Segundos(FInicio, FRespondido);
  // A negative result means nothing is measured yet and becomes fraction 0, shown as "--:--".
  // Otherwise the seconds left become a share of the whole: 30 s spent and 90 left give 0.25,
  // which LinhaProgresso turns back into 30 * 0.75 / 0.25 = 90.
  const double resta = SegundosRestantes(
      e.Passagem, e.Passagens, FTotal > 0 ? static_cast<double>(FFeitos) / FTotal : 0,
      Segundos(FInicioPassagem, FRespondidoPassagem), FSegundosContagem);
  FBarra.Desenhar(
      LinhaProgresso(e, seg, resta < 0 ? 0 : (seg + resta > 0 ? seg / (seg + resta) : 1)));
}

std::string LinhaProgresso(const EstadoProgresso& e, double segundos, double fracao) {
  std::string etapa = e.Passagens > 1
                          ? std::to_string(e.Passagem) + " de " + std::to_string(e.Passagens) + ": "
                          : std::string();
  etapa += e.Passagem < e.Passagens ? "contando páginas" : "imprimindo";
  std::string falta = "--:--";
  if (fracao > 0)
    falta = Tempo(static_cast<long long>(segundos * (1 - std::min(fracao, 1.0)) / fracao + 0.5));
  constexpr int kLargura = 16;
  // Integer division rounds down, so the bar is full only when all steps are done: 6 of 12 fills 8
  // cells, 11 of 12 fills 14.
  int cheios = e.Total > 0 ? kLargura * e.Feitos / e.Total : 0;
  cheios = std::clamp(cheios, 0, kLargura);
  std::string barra(static_cast<size_t>(cheios), '#');
  barra.append(static_cast<size_t>(kLargura - cheios), '.');
  std::string onde;
  if (e.Estab) onde = "  estab. " + std::to_string(e.Estab) + " " + e.Periodo;
  return etapa + " [" + barra + "] " + std::to_string(e.Feitos) + "/" + std::to_string(e.Total) +
         " períodos" + onde + "  " + Tempo(static_cast<long long>(segundos)) + ", falta " + falta;
}

std::vector<MensagemRelatorio> ProgressoImpressao::Mensagens() const {
  std::vector<MensagemRelatorio> out;
  bool cancelamento = false;
  const auto& msgs = FRelatorio.Mensagens();
  for (size_t i = 0; i < msgs.size(); ++i) {
    const auto& m = msgs[i];
    // Both passes of a declined two-pass print post the cancellation; the user sees it once.
    if (m.Tipo == TkTipoMensagem::tmInformacao) {
      // The index still advances over a skipped message, which keeps the later ones matched to
      // their contexts.
      if (cancelamento) continue;
      cancelamento = true;
    }
    MensagemRelatorio r{m.Tipo, m.Texto};
    // If the two counts differ the pairing cannot be relied on, so no message gets a context.
    if (i < FContextos.size() && msgs.size() == FContextos.size()) {
      r.Estab = FContextos[i].Estab;
      r.Periodo = FContextos[i].Periodo;
    }
    out.push_back(std::move(r));
  }
  return out;
}
