// The data providers of the fiscal services (TkDMPowerParam modules). Each declares a closed
// parameter set; GerarDados checks the options, rebuilds its datasets and leaves them
// unfiltered, without a range, on their first row.
#pragma once

#include <memory>
#include <string>

#include "fiscal/apuracao.h"
#include "fiscal/banco.h"
#include "host/modules.h"

// Fiscal entries by CFOP: "cdsTotalCFOP" (ORIGEM 'A' entries / 'B' outputs, CodigoCFOP,
// ContaCtbLivro, ValorContabil, BaseImposto, ValorImposto, IsentasImposto, OutrasImposto; one row
// per origin, CFOP and account) and "cdsCFOP" (CODIGOCFOP, DESCRCFOP). Options: pListarICMS and
// pTotalCFOP accept "1" only; pEntrada and pSaida "0" or "1"; the other listings "0" only.
class TkTribDPListarLctoFisFisco : public TkDMPowerParam {
 public:
  // `totais`, shared with the assessment provider, spares reading a period's entries twice.
  explicit TkTribDPListarLctoFisFisco(Banco& banco, std::shared_ptr<TotaisDoPeriodo> totais = {});
  void GerarDados() override;

 private:
  Banco& FBanco;
  std::shared_ptr<TotaisDoPeriodo> FTotais;
  const TkClientDataSet* FCFOPLido = nullptr;  // "cdsCFOP" as last filled
  int FLinhasCFOP = -1;
};

// ICMS assessment of RJ for the period starting on pDataInicial: "cdsOperacoesProprias"
// (TipoRegistro, CodigoOperacaoFis, Descricao, VALOR) and "cdsICMRecolher" (CodigoImposto: the
// revenue code; VariacaoImposto, DataVencimento, Valor, CodigoObrigacao: the obligation code).
class TkTribDPGerarICMSRJ : public TkDMPowerParam {
 public:
  explicit TkTribDPGerarICMSRJ(Banco& banco, std::shared_ptr<TotaisDoPeriodo> totais = {});
  void GerarDados() override;

 private:
  Banco& FBanco;
  CalculadoraApuracao FCalculadora;
};

// Tax substitution by state (assessments starting in pDataInicial..pDataFinal): "cdsDados"
// (SIGLAESTADO, ORDEM, Descr, Valor) indexed by SIGLAESTADO;ORDEM, "ListaUF". With
// pIgnorarIcmsDifa = 0 each state also lists its DIFAL payable and the DIFAL states join the list.
class TkTribDPGerarSubTribut : public TkDMPowerParam {
 public:
  explicit TkTribDPGerarSubTribut(Banco& banco);
  void GerarDados() override;
  TObject* GetPropertyValue(std::string_view name) override;

 private:
  Banco& FBanco;
  TStringList FListaUF;
};

// DIFAL/FCP by state: "cdsDados" (SIGLAESTADO, ORDEM, TIPOREGISTRO, DESCR, VALOR) indexed by
// SIGLAESTADO;ORDEM, "ListaUF". TIPOREGISTRO 2 DIFAL lines, 3 FCP lines, 1 FCP lines of the 2016
// layout, which has no separate FCP assessment (not printed).
class TkTribDPGerarDIFALFCP : public TkDMPowerParam {
 public:
  explicit TkTribDPGerarDIFALFCP(Banco& banco);
  void GerarDados() override;
  TObject* GetPropertyValue(std::string_view name) override;

 private:
  Banco& FBanco;
  TStringList FListaUF;
};
