// Creation of the terms module and the parameters of each term.
#include <exception>
#include <memory>

#include "host/format.h"
#include "plugin/kTribORLivroApuracaoICMSRJ.h"

void TkTribORLivroApuracaoICMSRJ::CriarDMTermo() {
  if (!FImprimirTermos) return;
  CriarConfigLivro();
  try {
    const char* nome =
        FModeloImpressao == 1 ? "kTribRRTermoAbertEncerGrafico" : "kTribRRTermoAbertEncer";
    // Held until the type test passes, so a module of the wrong class is not leaked.
    std::unique_ptr<TkDataModule> modulo(CriarDMNovo(nome, nullptr));
    if (!modulo) throw Exception(std::string("Não foi possível criar o módulo ") + nome);
    FDMRepAE.reset(As<TkDMReport>(modulo.get()));
    (void)modulo.release();  // now held by FDMRepAE
  } catch (const std::exception& e) {
    FDMRepAE.reset();
    ShowMessage(e.what());
  }
}

// Needs a non-null FDMRepAE. Numbers and dates are handed over as text.
void TkTribORLivroApuracaoICMSRJ::AtribuirParametrosTermo(int Tipo, int NumLivro, int QtdeFolhas) {
  TkpqPowerParam& termo = FDMRepAE->GetParams();
  const TkpqPowerParam& relatorio = FReport->GetParams();
  termo.SetValues("pTermo", IntToStr(Tipo));
  termo.SetValues("pTipoLivro", "6");
  termo.SetValues("pNumeroLivro", IntToStr(NumLivro));
  termo.SetValues("pNumeroFolha", IntToStr(QtdeFolhas));
  // The term has its own period, held in FPeriodoTermoIni and FPeriodoTermoFim.
  termo.SetValues("pDataInicial", DateToStr(FPeriodoTermoIni));
  termo.SetValues("pDataFinal", DateToStr(FPeriodoTermoFim));
  // The signatories are copied from the report's parameters, so these must be filled before this
  // call.
  termo.SetValues("pAssinCont", relatorio.GetValues("pAssinCont"));
  termo.SetValues("pCodigoCont", relatorio.GetValues("pCodigoCont"));
  termo.SetValues("pAssinSocio", relatorio.GetValues("pAssinSocio"));
  termo.SetValues("pCodigoEmpresa", IntToStr(FCodigoEmpresa));
  termo.SetValues("pCodigoEstab", IntToStr(FCodigoEstab));
}
