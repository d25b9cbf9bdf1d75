// The assessment summary: the provider's rows under their headings, each summary line followed
// by the RJ other operations that detail it.
#include <algorithm>
#include <string>
#include <vector>

#include "host/format.h"
#include "plugin/book/continuacao.h"
#include "plugin/book/secoes.h"
#include "plugin/kTribORLivroApuracaoICMSRJ.h"

namespace {

template <class T>
T* Exigir(T* ds, const char* nome) {
  if (ds == nullptr) throw Exception(std::string("Conjunto de dados não localizado: ") + nome);
  return ds;
}

// Inclusive bounds of the other-operation codes that detail a summary line.
struct TFaixa {
  TkVariant Inicio;
  TkVariant Fim;
};

TFaixa FaixaOutrasOperacoes(double codigo) {
  struct TMapa {
    double Codigo;
    int32_t Inicio;
    int32_t Fim;
  };
  static constexpr TMapa kMapa[] = {{31751, 31000, 31099},
                                    {31752, 31100, 31199},
                                    {31755, 31200, 31299},
                                    {31756, 31300, 31399},
                                    {31761, 31400, 31449}};
  for (const TMapa& m : kMapa) {
    if (codigo == m.Codigo) return {int64_t{m.Inicio}, int64_t{m.Fim}};
  }
  return {codigo, codigo};
}

// "002 - Outros débitos" without its item number: "Outros débitos".
std::string NomeSemNumero(const std::string& nome) {
  const size_t p = nome.find(" - ");
  if (p != std::string::npos && p > 0 && p <= 3 && nome.find_first_not_of("0123456789") == p)
    return nome.substr(p + 3);
  return nome;
}

// An observation as the description column's lines, each indented under the summary line and
// none wider than the column: the text is wrapped one line at a time, the indent counted.
std::vector<std::string> LinhasRecuadas(TkrwReport& rep, std::string texto) {
  static const std::string kRecuo = "    ";
  for (char& c : texto)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  TkpqLabel* etiqueta = rep.LabelByName("pTexto");
  std::vector<std::string> linhas;
  TStringList lista;
  do {
    lista.Clear();
    lista.Add(kRecuo + texto);
    rep.WrapText(lista, etiqueta, true, false);
    std::string linha = lista.Count() > 0 ? lista[0] : kRecuo + texto;
    // A column too narrow for even a word after the indent takes the rest whole.
    if (linha.size() <= kRecuo.size() || linha.compare(0, kRecuo.size(), kRecuo) != 0)
      linha = kRecuo + texto;
    texto = Trim(texto.substr(std::min(texto.size(), linha.size() - kRecuo.size())));
    while (!linha.empty() && linha.back() == ' ') linha.pop_back();
    linhas.push_back(linha);
  } while (!texto.empty());
  return linhas;
}

// One part of a summary line: the text indented under it, the amount in the auxiliary column
// (the sums column stays empty). A wrapped text stays on one page when there is room for it on a
// new one.
void ImprimirDetalhe(TkTribORLivroApuracaoICMSRJ& r, const std::string& texto, double valor) {
  TkrwReport* rep = r.Report();
  const std::vector<std::string> linhas = LinhasRecuadas(*rep, texto);
  const int n = static_cast<int>(linhas.size());
  if (n > 1 && !rep->CSLIsPageEnd() && !rep->CanPrintSection({{secao::kLinhaResumo, n}})) {
    r.FecharTabela(secao::kFechoResumo);
    rep->SetCSLIsPageEnd(true);
  }
  for (int i = 0; i < n; ++i) {
    r.RepParam("pTexto", linhas[static_cast<size_t>(i)]);
    r.RepParam("pValor", "");
    r.RepParam("pAuxiliar", i == 0 ? FormatFloat("#,##0.00", valor) : "");
    r.ReservarFecho(secao::kLinhaResumo, secao::kFechoResumo);
    r.RepPrintSection(secao::kLinhaResumo);
  }
}

}  // namespace

void RepetirTituloContinuado(TkTribORLivroApuracaoICMSRJ& r, bool comLegendas) {
  TkrwReport* rep = r.Report();
  TkpqPowerParam& p = rep->GetParams();
  const std::string titulo = p.GetValues("pTipoResumo");
  if (titulo.empty()) return;
  static const char* const kLinha[] = {"pTexto", "pValor", "pAuxiliar"};
  std::string guardados[3];
  for (int i = 0; i < 3; ++i) guardados[i] = p.GetValues(kLinha[i]);
  p.SetValues("pTipoResumo", titulo + " (continuação)");
  rep->RepPrintSection(secao::kTituloResumo);
  if (comLegendas) {
    p.SetValues("pTexto", "Descrição");
    p.SetValues("pValor", "Valor");
    p.SetValues("pAuxiliar", "Detalhamento");
    rep->RepPrintSection(secao::kLinhaResumo);
    rep->RepPrintSection(secao::kFechoResumo);
  }
  p.SetValues("pTipoResumo", titulo);
  for (int i = 0; i < 3; ++i) p.SetValues(kLinha[i], guardados[i]);
}

void TkTribORLivroApuracaoICMSRJ::ImprimirResumoApuracao() {
  TkClientDataSet* ds = Exigir(cdsOperacoesProprias, "cdsOperacoesProprias");
  TField* fldTipoRegistro = ds->FieldByName("TipoRegistro");
  TField* fldCodigo = ds->FieldByName("CodigoOperacaoFis");
  TField* fldDescricao = ds->FieldByName("Descricao");
  TField* fldValor = ds->FieldByName("VALOR");

  RepParam("pTipoMovimento", "");
  ds->First();
  while (!ds->Eof()) {
    if (fldTipoRegistro->AsInteger() == 0) {
      ImprimirCabecalhoResumo(fldDescricao->AsString());
    } else if (fldTipoRegistro->AsInteger() == 2) {
      // A part of the summary line above it (what a declared figure is made of).
      ImprimirDetalhe(*this, fldDescricao->AsString(), fldValor->AsFloat());
    } else {
      RepParam("pTexto", fldDescricao->AsString());
      RepParam("pValor", FormatFloat("#,##0.00", fldValor->AsFloat()));
      RepParam("pAuxiliar", "");
      ReservarFecho(secao::kLinhaResumo, secao::kFechoResumo);
      RepPrintSection(secao::kLinhaResumo);
      ImprimirOutrasOperacoes(fldCodigo->AsFloat(), fldDescricao->AsString());
    }
    ds->Next();
    if (ds->Eof()) RepPrintSection(secao::kFechoResumo);
  }
}

void TkTribORLivroApuracaoICMSRJ::ImprimirCabecalhoResumo(const std::string& TipoResumo) {
  RepParam("pTipoResumo", TipoResumo);
  RepParam("pTexto", "Descrição");
  RepParam("pValor", "Valor");
  // The auxiliary column holds the other operations that make up a line's value.
  RepParam("pAuxiliar", "Detalhamento");
  FTipoCabecalho = 0;
  if (!FReport->CSLIsPageEnd() &&
      !FReport->CanPrintSection(
          {{secao::kTituloResumo, 1}, {secao::kFechoResumo, 1}, {secao::kLinhaResumo, 1}})) {
    FecharTabela(secao::kFechoResumo);
    FReport->SetCSLIsPageEnd(true);
  }
  TkpqLabel* etiTexto = FReport->LabelByName("pTexto");
  TkpqLabel* etiValor = FReport->LabelByName("pValor");
  // The auxiliary column's caption is a caption like the other two.
  TkpqLabel* etiAuxiliar = FReport->LabelByName("pAuxiliar");
  if (FModeloImpressao == 1) {
    etiTexto->SetFontStyle({TFontStyle::fsBold});
    etiValor->SetFontStyle({TFontStyle::fsBold});
    if (etiAuxiliar != nullptr) etiAuxiliar->SetFontStyle({TFontStyle::fsBold});
  }
  RepPrintSection(secao::kTituloResumo);
  RepPrintSection(secao::kLinhaResumo);
  RepParam("pAuxiliar", "");
  RepPrintSection(secao::kFechoResumo);
  FTipoCabecalho = kCabecalhoBlocoResumo;
  etiTexto->SetFontStyle({});
  etiValor->SetFontStyle({});
  if (etiAuxiliar != nullptr) etiAuxiliar->SetFontStyle({});
}

void TkTribORLivroApuracaoICMSRJ::ImprimirOutrasOperacoes(double CodigoOperacao,
                                                          const std::string& NomeLinha) {
  TkClientDataSet* ds = Exigir(curOutraOper, "curOutraOper");
  ds->CancelRange();
  const TFaixa faixa = FaixaOutrasOperacoes(CodigoOperacao);
  ds->SetRange({faixa.Inicio}, {faixa.Fim});
  TField* fldCodigo = ds->FindField("CODIGOOPERACAOFIS");
  while (!ds->Eof()) {
    std::string texto = Trim(fld_ObsOutOper->AsString());
    if (texto.empty()) {
      texto = fldCodigo != nullptr ? fldCodigo->AsString() : std::string();
      const std::string nome = NomeSemNumero(NomeLinha);
      if (!nome.empty()) texto += (texto.empty() ? "" : " - ") + nome;
    }
    ImprimirDetalhe(*this, texto, fld_ValorOutOper->AsFloat());
    ds->Next();
  }
}
