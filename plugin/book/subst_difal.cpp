// Tax substitution and DIFAL/FCP by state: one page per state with data, the book's own state
// told apart from the others by the table titles.
#include <memory>
#include <string>

#include "host/format.h"
#include "host/services.h"
#include "plugin/book/continuacao.h"
#include "plugin/book/secoes.h"
#include "plugin/kTribORLivroApuracaoICMSRJ.h"

namespace {

// Only rows flagged ESTADOBRASIL = '1' are loaded, so a state code outside that set is not found
// later and its title goes without a name.
constexpr const char* kSQLEstados =
    "select SIGLAESTADO ,NOMEESTADO from ESTADO where ESTADOBRASIL = '1' order by SIGLAESTADO ";

// The provider's result dataset; a provider without one cannot print its table.
TkClientDataSet* DadosDoModulo(TkDMPowerParam* modulo) {
  // The component is looked up at each call and stays with its module; callers borrow the pointer
  // and must not delete it.
  auto* ds = As<TkClientDataSet>(modulo->FindComponent("cdsDados"));
  if (ds == nullptr) {
    throw Exception("Conjunto de dados não localizado: cdsDados do módulo " + modulo->Name());
  }
  return ds;
}

// The obligations a state-assessment provider gives for one state, under a title of their own
// after the state's table; a provider without them ("cdsObrigacoes") prints none.
void ImprimirObrigacoes(TkTribORLivroApuracaoICMSRJ& r, TkDMPowerParam* modulo,
                        const std::string& uf, const std::string& titulo) {
  // Obligations are optional, so a missing dataset ends the routine quietly, unlike cdsDados,
  // whose absence raises.
  auto* ds = As<TkClientDataSet>(modulo->FindComponent("cdsObrigacoes"));
  if (ds == nullptr) return;
  // The state is matched row by row below, so any range left on the dataset has to go first or it
  // could hide rows of this state.
  ds->CancelRange();
  TField* fldUF = ds->FieldByName("SIGLAESTADO");
  bool primeira = true;
  for (ds->First(); !ds->Eof(); ds->Next()) {
    if (fldUF->AsString() != uf) continue;
    // The title waits for the first matching row, so a state without obligations gets no empty
    // block. Matching rows need not be adjacent.
    if (primeira) r.ImprimirTituloResumo(titulo);
    primeira = false;
    std::string texto = "Obrigação " + ds->FieldByName("CODIGOOBRIGACAO")->AsString();
    const std::string receita = ds->FieldByName("CODIGORECEITA")->AsString();
    if (!receita.empty()) texto += " - Receita " + receita;
    texto += " - Vencimento " + DateToStr(ds->FieldByName("DATAVENCIMENTO")->AsDateTime());
    r.RepParam("pTexto", texto);
    r.RepParam("pValor", FormatFloat("#,##0.00", ds->FieldByName("VALOR")->AsFloat()));
    r.RepParam("pAuxiliar", "");
    r.Report()->RepPrintSection(secao::kLinhaResumo);
  }
}

// The number is padded to two digits: 3 with "Saldo" gives "03 - Saldo", while 100 keeps its three
// digits.
std::string TextoItem(int numero, const std::string& descricao) {
  return FormatFloat("00", numero) + " - " + descricao;
}

}  // namespace

void TkTribORLivroApuracaoICMSRJ::ImprimirSubstTribDifal() {
  FTipoCabecalho = 0;
  AtualizarSubstTribDifal();
  TStringList* listaST = As<TStringList>(FDMSubstTrib->GetPropertyValue("ListaUF"));
  TStringList* listaDifal = As<TStringList>(FDMDifalFCP->GetPropertyValue("ListaUF"));
  const std::unique_ptr<TStringList> estados(AgruparListasString(listaST, listaDifal, "RJ"));
  if (!estados) return;

  for (int i = 0; i < estados->Count(); ++i) {
    // The table above is closed; a state page already closed gets no second rule, and a pending
    // page end (a state without tables) never gets a sheet for a lone closing line.
    if (!FReport->CSLIsPageEnd()) FecharTabela();
    if (!FReport->CSLIsPageEnd()) FReport->SetCSLIsPageEnd(true);
    const std::string& uf = (*estados)[i];
    ImprimirSubstTribUF(uf);
    ImprimirDifalFCPUF(uf);
  }
}

void TkTribORLivroApuracaoICMSRJ::AtualizarSubstTribDifal() {
  const std::string inicial = DateToStr(FMapPeriodo->DataInicial->AsDateTime());
  const std::string final_ = DateToStr(FMapPeriodo->DataFinal->AsDateTime());
  for (TkDMPowerParam* modulo : {FDMSubstTrib.get(), FDMDifalFCP.get()}) {
    modulo->Param("pDataInicial").SetValue(inicial);
    modulo->Param("pDataFinal").SetValue(final_);
    modulo->GerarDados();
  }
}

void TkTribORLivroApuracaoICMSRJ::ImprimirSubstTribUF(const std::string& UF) {
  cdsSubstTrib = DadosDoModulo(FDMSubstTrib.get());
  cdsSubstTrib->SetRange({UF}, {UF});
  if (cdsSubstTrib->IsEmpty()) return;

  TField* fldDescr = cdsSubstTrib->Field(cdsSubstTrib->FieldByName("Descr")->Index());
  TField* fldValor = cdsSubstTrib->Field(cdsSubstTrib->FieldCount() - 1);
  int numero = 1;
  ImprimirTituloResumo(TituloResumoUF(UF, 13));

  cdsSubstTrib->First();
  while (!cdsSubstTrib->Eof()) {
    const std::string texto = TextoItem(numero, fldDescr->AsString());
    RepParam("pTexto", texto);
    RepParam("pValor", FormatFloat("#,##0.00", fldValor->AsFloat()));
    // The auxiliary column holds nothing of these tables: an amount left there by the summary
    // would print beside the item as if it were its detail.
    RepParam("pAuxiliar", "");
    ImprimirTextoQuebrado(texto);
    ++numero;
    cdsSubstTrib->Next();
  }
  ImprimirObrigacoes(*this, FDMSubstTrib.get(), UF, "OBRIGAÇÕES A RECOLHER - ICMS ST - " + UF);
  if (FReport->CanPrintSection(secao::kFecho)) FReport->RepPrintSection(secao::kFecho);
  FTipoCabecalho = 0;
}

void TkTribORLivroApuracaoICMSRJ::ImprimirDifalFCPUF(const std::string& UF) {
  if (!EhPeriodoNovaApuracaoDIFALFCP(FMapPeriodo->DataInicial->AsDateTime())) return;
  TkClientDataSet* ds = DadosDoModulo(FDMDifalFCP.get());
  ds->SetRange({UF}, {UF});
  if (ds->IsEmpty()) return;

  int numero = 1;
  TField* fldValor = ds->Field(ds->FieldCount() - 1);
  ImprimirTituloResumo(TituloResumoUF(UF, 77));

  ds->First();
  while (!ds->Eof()) {
    // Rows of kind 1 are not items of the table and take no number.
    if (ds->FieldByName("TIPOREGISTRO")->AsInteger() != 1) {
      const std::string texto = TextoItem(numero, ds->FieldByName("DESCR")->AsString());
      RepParam("pTextoM", texto);
      RepParam("pValor", FormatFloat("#,##0.00", fldValor->AsFloat()));
      RepParam("pAuxiliar", "");
      ImprimirTextoQuebrado(texto);
      ++numero;
    }
    ds->Next();
  }
  ImprimirObrigacoes(*this, FDMDifalFCP.get(), UF, "OBRIGAÇÕES A RECOLHER - DIFAL/FCP - " + UF);
  if (FReport->CanPrintSection(secao::kFecho)) FReport->RepPrintSection(secao::kFecho);
  FTipoCabecalho = 0;
}

// Tipo 13 selects tax substitution and any other value DIFAL/FCP. With FEstado "RJ", the pair
// "RJ", 13 gives "ICMS - SUBSTITUIÇÃO TRIBUTÁRIA NO ESTADO", while "SP", 77 gives "ICMS -
// DIFAL/FCP OUTROS ESTADOS" followed by the state's name.
std::string TkTribORLivroApuracaoICMSRJ::TituloResumoUF(const std::string& UF, int Tipo) {
  const std::string tipo = Tipo == 13 ? "SUBSTITUIÇÃO TRIBUTÁRIA" : "DIFAL/FCP";
  if (UF == FEstado) return "ICMS - " + tipo + " NO ESTADO";
  AbrirEstados();
  // A successful search moves the cursor to the state, which is what makes fldEST_NOMEESTADO read
  // the right name.
  if (curEstado->FindKey({UF})) {
    return "ICMS - " + tipo + " OUTROS ESTADOS" + "  -  " + fldEST_NOMEESTADO->AsString();
  }
  return "ICMS - " + tipo + " OUTROS ESTADOS";
}

void TkTribORLivroApuracaoICMSRJ::ImprimirTituloResumo(const std::string& TipoResumo) {
  RepParam("pTipoResumo", TipoResumo);
  FReport->RepPrintSection(secao::kTituloResumo);
  // A page the lines run onto begins with this title again.
  FTipoCabecalho = kCabecalhoTabelaUF;
}

void TkTribORLivroApuracaoICMSRJ::AbrirEstados() {
  // The table is loaded on first need and reused while it stays open.
  if (curEstado != nullptr && curEstado->Active()) return;
  DestruirSQL(curEstado);
  curEstado = ExecutarSQL(kSQLEstados, {}, true, true, -1, "", nullptr, false);
  // The field belongs to the dataset just created, so it must be fetched again after each
  // reopening.
  fldEST_NOMEESTADO = curEstado->FieldByName("NOMEESTADO");
  // FindKey searches the current index, hence the index on the state code.
  curEstado->SetIndexFieldNames("SIGLAESTADO");
}

// The caller sets pValor beforehand, since the first wrapped line carries it. Text that wraps to
// three lines gives one row with the amount and two without, so the amount is never repeated.
void TkTribORLivroApuracaoICMSRJ::ImprimirTextoQuebrado(const std::string& Texto) {
  TStringList linhas;
  linhas.SetText(Texto);
  FReport->WrapText(linhas, FReport->LabelByName("pTexto"), true, true);
  for (int i = 0; i < linhas.Count(); ++i) {
    RepParam("pTexto", linhas[i]);
    if (i > 0) {
      RepParam("pValor", "");
      RepParam("pAuxiliar", "");
    }
    // Called for each wrapped line, because the page can run out in the middle of an item.
    ReservarFecho(secao::kLinhaResumo);
    FReport->RepPrintSection(secao::kLinhaResumo);
  }
}
