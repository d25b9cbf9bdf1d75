// Reading the print's parameters, the confirmation before the book control is updated, the fixed
// options of the fiscal listing and the parameter form's reaction to changes.
#include "host/format.h"
#include "host/services.h"
#include "plugin/kTribORLivroApuracaoICMSRJ.h"

namespace {

// Options are on only when their integer value is exactly 1.
bool Opcao(const std::string& texto) {
  return StrToIntDef(texto, 0) == 1;
}

// An unreadable date is the zero date, as the range check expects.
TDateTime Data(const std::string& texto) {
  return StrToDateDef(texto, TDateTime());
}

}  // namespace

void TkTribORLivroApuracaoICMSRJ::LerParametros() {
  FSegundaPassagem = cdsConfigLivro != nullptr;
  FEstado = RepParam("pEstado");
  FDataInicial = Data(RepParam("pDataInicial"));
  FDataFinal = Data(RepParam("pDataFinal"));
  FModeloImpressao = StrToIntDef(RepParam("ReportFor"), 0);
  FMultiplaSelecaoFilial = StrToIntDef(RepParam("pCodigoEstab"), 0) == 0;
  FAtualizarControleLivro = Opcao(RepParam("pAtualizarControleLivro"));
  FImprimirTermos = Opcao(RepParam("pImprimirTermos"));
  FImpMovimento = StrToIntDef(FReport->GetParams().GetValues("pImprimirMovimento"), 0);
  FFolhaAtual = 0;
  FTipoCabecalho = 0;
  cdsPeriodo = nullptr;  // the previous pass destroyed it already
  if (FDataInicial > FDataFinal) throw Exception("A data inicial deve ser inferior a data final.");
}

bool TkTribORLivroApuracaoICMSRJ::ConfirmarImpressao() {
  if (FSegundaPassagem) return true;
  if (FAtualizarControleLivro) {
    const int escolha = kMessageDlg(
        "Deseja realmente atualizar a numeração dos livros e páginas no controle dos livros?",
        TMsgDlgType::mtConfirmation, {"Sim", "Não"}, 0, 1, 1);
    if (escolha != 0) {
      FReport->MsgMensagem(TkTipoMensagem::tmInformacao, "A impressão foi cancelada pelo usuário.");
      return false;
    }
  }
  return true;
}

void TkTribORLivroApuracaoICMSRJ::ConfigurarDMFisco() {
  static constexpr std::pair<const char*, const char*> kOpcoes[] = {
      {"pListarICMS", "1"},      {"pListarIPI", "0"},         {"pListarSubTribut", "0"},
      {"pListarPISCOFINS", "0"}, {"pListarCompl", "0"},       {"pTotalEstado", "0"},
      {"pTotalCFOP", "1"},       {"pListarDadosPessoa", "0"}, {"pEntrada", "1"},
      {"pSaida", "1"},           {"pEntradaRet", "0"},        {"pSaidaRet", "0"},
      {"pListarISS", "0"},
  };
  for (const auto& [nome, valor] : kOpcoes) FDMFisco->Param(nome).SetValue(valor);
}

void TkTribORLivroApuracaoICMSRJ::DoParamChange(TObject*, TkpqParamItem* AParam) {
  if (AParam == nullptr) return;
  const std::string& nome = AParam->Name();
  TkpqPowerParam& params = FReport->GetParams();
  // Exactly "1": blanks and other texts leave an option off.
  auto marcado = [&params](const char* campo) {
    return params.EdFindFieldControl(campo)->GetAsString() == "1";
  };
  if (SameText(nome, "pImprimirTermos")) {
    const bool termos = marcado("pImprimirTermos");
    params.EdEnabledField("pAssinCont", termos);
    params.EdEnabledField("pAssinSocio", termos);
    params.EdEnabledField("pCodigoCont", termos && marcado("pAssinCont"));
  }
  if (SameText(nome, "pAssinCont")) params.EdEnabledField("pCodigoCont", marcado("pAssinCont"));
}
