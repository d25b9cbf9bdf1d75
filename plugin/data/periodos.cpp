/*
 * Prepares one establishment's header and walks its assessed periods. AbrirPeriodos loads the
 * periods that start inside the requested range and leaves the cursor on the earliest. For each
 * row the driver calls AtribuirPeriodo, which clips the dates to the establishment's activity, and
 * then PeriodoForaDaAtividade, which decides whether the row is skipped. When no period starts in
 * the range, AvisarSemApuracaoNoIntervalo looks for an earlier one that reaches into it and warns
 * only about the uncovered days. FMapEstab must be bound before these steps, and FMapPeriodo
 * follows the cursor of cdsPeriodo.
 */
#include "host/format.h"
#include "host/services.h"
#include "plugin/kTribORLivroApuracaoICMSRJ.h"

namespace {

const char kSQLPeriodos[] =
    "select DATAINICIAL, DATAFINAL from PERIODOAPURADOFIS where CODIGOEMPRESA = :CodigoEmpresa "
    "and CODIGOESTAB = :CodigoEstab and TIPOIMPOSTO = :ICMS and DATAINICIAL between "
    ":DataInicial and :DataFinal ";

// The assessed period, if any, that started before the range and covers its first day.
const char kSQLPeriodoAnterior[] =
    "select DATAINICIAL, DATAFINAL from PERIODOAPURADOFIS where CODIGOEMPRESA = :CodigoEmpresa "
    "and CODIGOESTAB = :CodigoEstab and TIPOIMPOSTO = :ICMS and DATAINICIAL < :DataInicial and "
    "DATAFINAL >= :DataInicial order by DATAFINAL desc";

// Tax-kind code of ICMS in PERIODOAPURADOFIS.TIPOIMPOSTO.
constexpr int64_t kTipoImpostoICMS = 1;

}  // namespace

void TkTribORLivroApuracaoICMSRJ::AtribuirDadosEstab() {
  int32_t tipo = FMapEstab->TipoInscr->AsInteger();
  // Kinds outside 1..3 pass on as the value below the first, which the host formats plainly.
  auto kind = static_cast<TkTipoInscrFederal>(tipo - 1);
  RepParam("pNomeEstab", FMapEstab->NomeEstab->AsString());
  RepParam("pInscrFed", FormatarInscrFederal(kind, FMapEstab->InscrFederal->AsString(),
                                             FMapEstab->CodigoEmpresa->AsInteger(), true));
  const std::string inscricao = FormatarInscricaoEstadual(FMapEstab->InscrEstad->AsString());
  RepParam("pInscrEstad", "Inscrição Estadual: " + inscricao);
  // This layout captions the registration like the header's other fields: the bare number.
  RepParam("pNumInscrEstad", inscricao);
}

void TkTribORLivroApuracaoICMSRJ::AbrirPeriodos() {
  // One value for each parameter, in the order the SQL text names them; the refresh below reuses
  // the same order.
  std::vector<TkVariant> valores{static_cast<int64_t>(FCodigoEmpresa),
                                 static_cast<int64_t>(FCodigoEstab), kTipoImpostoICMS, FDataInicial,
                                 FDataFinal};
  // The query is created for the first establishment of a pass and only refreshed with new values
  // for the following ones.
  if (cdsPeriodo == nullptr) {
    cdsPeriodo =
        As<TkClientDataSet>(ExecutarSQL(kSQLPeriodos, valores, true, true, -1, "", nullptr, true));
  } else {
    RefreshSQL(cdsPeriodo, valores, true);
  }
  FMapPeriodo = cdsPeriodo->ObterMapa<TMapPeriodo>();
  // The SQL has no ORDER BY, so this index is what makes the periods print chronologically.
  cdsPeriodo->SetIndexFieldNames("DATAINICIAL");
  cdsPeriodo->First();
}

void TkTribORLivroApuracaoICMSRJ::AtribuirPeriodo() {
  TDateTime inicio = FMapPeriodo->DataInicial->AsDateTime();
  TDateTime fim = FMapPeriodo->DataFinal->AsDateTime();
  TDateTime inicioAtiv = FMapEstab->DataInicioAtiv->AsDateTime();
  TDateTime encerAtiv = FMapEstab->DataEncerAtiv->AsDateTime();
  // Not only the first row: when the periods before were skipped for ending before the activity
  // started, the first printed one starts with the activity too.
  FPeriodoInicial = inicioAtiv > inicio ? inicioAtiv : inicio;
  // The earlier of the two ends wins: a period of 01/03 to 31/03 with activity closed on 20/03
  // ends on 20/03. AbrirOutrasOperacoes later filters by these clipped dates.
  FPeriodoFinal = (encerAtiv > fim) ? fim : encerAtiv;
  RepParam("pDataPeriodoIni", DateToStr(FPeriodoInicial));
  RepParam("pDataPeriodoFim", DateToStr(FPeriodoFinal));
}

void TkTribORLivroApuracaoICMSRJ::AvisarSemApuracao(TDateTime Inicio, TDateTime Fim) {
  // The first pass of a two-pass print stays silent, so the user gets each warning once.
  if (!IsDrawNormal()) return;
  FReport->MsgMensagem(TkTipoMensagem::tmAviso,
                       CriarTextoItemEmpresa(FDataSet, true) +
                           " : Não foi efetuada a apuração dos impostos estaduais no período (" +
                           DateToStr(Inicio) + " a " + DateToStr(Fim) + ")");
}

bool TkTribORLivroApuracaoICMSRJ::PeriodoForaDaAtividade() {
  // The unclipped dates are read again because AtribuirPeriodo has already run: for February with
  // activity from 10/03, the clipped pair would be 10/03 to 28/02 and the message would show it.
  const TDateTime inicio = FMapPeriodo->DataInicial->AsDateTime();
  const TDateTime fim = FMapPeriodo->DataFinal->AsDateTime();
  const TDateTime inicioAtiv = FMapEstab->DataInicioAtiv->AsDateTime();
  const TDateTime encerAtiv = FMapEstab->DataEncerAtiv->AsDateTime();
  std::string motivo;
  // Both comparisons are strict, so a period that shares a single day with the activity is still
  // printed.
  if (fim < inicioAtiv)
    motivo =
        "termina antes do início das atividades do estabelecimento (" + DateToStr(inicioAtiv) + ")";
  else if (inicio > encerAtiv)
    motivo = "começa depois do encerramento das atividades do estabelecimento (" +
             DateToStr(encerAtiv) + ")";
  else
    return false;
  if (IsDrawNormal())
    FReport->MsgMensagem(TkTipoMensagem::tmAviso, CriarTextoItemEmpresa(FDataSet, true) +
                                                      " : O período de apuração de " +
                                                      DateToStr(inicio) + " a " + DateToStr(fim) +
                                                      " " + motivo + " e não foi impresso");
  // The answer is the same in both passes, with or without the message, so both skip the same
  // periods.
  return true;
}

void TkTribORLivroApuracaoICMSRJ::AvisarSemApuracaoNoIntervalo() {
  // The start date is passed twice because the SQL uses :DataInicial in two places.
  std::vector<TkVariant> valores{static_cast<int64_t>(FCodigoEmpresa),
                                 static_cast<int64_t>(FCodigoEstab), kTipoImpostoICMS, FDataInicial,
                                 FDataInicial};
  TkClientDataSet* anterior = As<TkClientDataSet>(
      ExecutarSQL(kSQLPeriodoAnterior, valores, true, true, -1, "", nullptr, true));
  TDateTime coberto;  // last day covered by an assessed period; zero when none
  try {
    if (anterior != nullptr && !anterior->IsEmpty()) {
      // Rows come with the latest DATAFINAL first, so this one covers the most days.
      anterior->First();
      coberto = anterior->FieldByName("DATAFINAL")->AsDateTime();
    }
  } catch (...) {
    // The dataset is held only by this local variable, out of reach of LiberarObjetos, so it is
    // destroyed here on the error path too.
    DestruirSQL(anterior);
    throw;
  }
  DestruirSQL(anterior);
  // For a range of 01/03 to 31/03, an earlier period ending on 10/03 gives a warning for 11/03 to
  // 31/03; one ending on 31/03 or later gives none.
  if (coberto.Value == 0)
    AvisarSemApuracao(FDataInicial, FDataFinal);
  else if (coberto < FDataFinal)
    AvisarSemApuracao(coberto + 1, FDataFinal);
}
