// Entries and outputs by CFOP: one line per code, totals by first digit, the general total.
#include <set>
#include <string>

#include "host/format.h"
#include "host/services.h"
#include "plugin/book/secoes.h"
#include "plugin/kTribORLivroApuracaoICMSRJ.h"

namespace {

using TLivro = TkTribORLivroApuracaoICMSRJ;

// What tells the entries from the outputs; everything else is shared.
struct TMovimento {
  bool Saidas;
  const char* Origem;
  const char* Nome;  // as the user reads it in an error
  const char* TipoOp;
  const char* TipoImposto;
  const char* Titulo;
  const char* TotalGeral;
};

constexpr TMovimento kEntradas{
    false, "A", "entradas", "Crédito", "Creditado", "E N T R A D A S", "Total Geral Entradas"};
constexpr TMovimento kSaidas{
    true, "B", "saídas", "Débito", "Debitado", "S A Í D A S", "Total Geral Saídas"};

template <class T>
T* Exigir(T* ds, const char* nome) {
  if (ds == nullptr) throw Exception(std::string("Conjunto de dados não localizado: ") + nome);
  return ds;
}

// A code that does not start with a digit has no group; the error names the code and the period
// so that the user can find the bad entry.
int DigitoCFOP(const TLivro& r, const TMovimento& mov, const std::string& codigo) {
  try {
    return StrToInt(Utf8Copy(codigo, 0, 1));
  } catch (const EConvertError&) {
    throw EConvertError("Código CFOP inválido nas " + std::string(mov.Nome) + " do período " +
                        DateToStr(r.FPeriodoInicial) + " a " + DateToStr(r.FPeriodoFinal) + ": '" +
                        codigo + "'. O código CFOP deve começar por um dígito.");
  }
}

struct TGrupo {
  TRecTotal* Total;
  const char* Texto;
};

TGrupo GrupoDoDigito(TLivro& r, int digito) {
  switch (digito) {
    case 1:
    case 5:
      return {&r.FTotalEstado, "Total No Estado"};
    case 2:
    case 6:
      return {&r.FTotalOutroEstado, "Total Outro Estado"};
    case 3:
    case 7:
      return {&r.FTotalExterior, "Total Exterior"};
    default:
      return {nullptr, nullptr};
  }
}

// The joint block repeats its title and headings under the entries when they still fit; a page
// end already pending brings them with the next page header instead, so they are not doubled.
// Either way the entries' table is closed first.
void IniciarBlocoConjunto(TLivro& r) {
  TkrwReport* rep = r.Report();
  if (r.FTemMovSaida &&
      !rep->CanPrintSection({{secao::kFecho, 1},
                             {secao::kTituloMovimento, 1},
                             {secao::kCabecalhoCFOP, 1},
                             {secao::kLinhaCFOP, 1}}) &&
      !rep->CSLIsPageEnd()) {
    r.FecharTabela();
    rep->SetCSLIsPageEnd(true);
    return;
  }
  if (r.FTemMovSaida && r.FTemMovEntrada && !rep->CSLIsPageEnd()) {
    r.FecharTabela();
    r.RepPrintSection(secao::kTituloMovimento);
    r.RepPrintSection(secao::kCabecalhoCFOP);
  }
}

// One warning per unknown code and period, posted in the pass that draws.
void AvisarCFOPDesconhecido(TLivro& r, const std::string& codigo, std::set<std::string>& avisados) {
  if (!r.IsDrawNormal() || !avisados.insert(codigo).second) return;
  r.Report()->MsgMensagem(TkTipoMensagem::tmAviso,
                          CriarTextoItemEmpresa(r.DataSet(), true) + " : CFOP " + codigo +
                              " não consta da tabela de CFOP; impresso sem descrição (período " +
                              DateToStr(r.FPeriodoInicial) + " a " + DateToStr(r.FPeriodoFinal) +
                              ")");
}

void ImprimirMovimento(TLivro& r, const TMovimento& mov) {
  TkClientDataSetMem* ds = Exigir(r.cdsTotalCFOP, "cdsTotalCFOP");
  TkClientDataSetMem* cfop = Exigir(r.cdsCFOP, "cdsCFOP");
  TkrwReport* rep = r.Report();

  ds->SetFiltered(false);
  const bool periodoSemMovimento = ds->IsEmpty();
  ds->SetFilter("ORIGEM = " + ValorParaFiltro(std::string(mov.Origem), TFieldType::ftString));
  ds->SetFiltered(true);

  r.LimparParametrosLinha();
  r.ZerarTotais();
  TRecTotal linha;
  ZerarTotal(linha);

  std::set<std::string> desconhecidos;
  r.FTipoCabecalho = 1;
  (mov.Saidas ? r.FTemMovSaida : r.FTemMovEntrada) = !ds->IsEmpty();
  r.RepParam("pTipoOp", mov.TipoOp);
  r.RepParam("pTipoImposto", mov.TipoImposto);

  if (r.FImpMovimento == 1) {
    r.RepParam("pTipoMovimento", mov.Titulo);
    if (mov.Saidas && !rep->CSLIsPageEnd()) rep->SetCSLIsPageEnd(true);
  } else if (mov.Saidas) {
    IniciarBlocoConjunto(r);
  }

  ds->First();
  while (!ds->Eof()) {
    const std::string codigo = r.fldDET_CODIGOCFOP->AsString();
    // A code missing from the table prints without a description: the cursor of a failed
    // search stays on another code, whose text must never be borrowed.
    const bool conhecido = cfop->FindKey({Utf8Copy(codigo, 0, 4)});
    const std::string descricao = conhecido ? r.fldCFOP_DESCRCFOP->AsString() : std::string();
    if (!conhecido) AvisarCFOPDesconhecido(r, Utf8Copy(codigo, 0, 4), desconhecidos);
    const std::string conta = r.fldDET_CONTACTB->AsString();

    r.FDetalhe.ValorContabil = r.fldDET_VALORCONTABIL->AsFloat();
    r.FDetalhe.BaseCalculo = r.fldDET_BASECALCULO->AsFloat();
    r.FDetalhe.ValorImposto = r.fldDET_VALORIMPOSTO->AsFloat();
    r.FDetalhe.Isentas = r.fldDET_ISENTAS->AsFloat();
    r.FDetalhe.Outras = r.fldDET_OUTRAS->AsFloat();

    if (TRecTotal* grupo = GrupoDoDigito(r, DigitoCFOP(r, mov, codigo)).Total) {
      SomarTotal(*grupo, r.FDetalhe);
    }
    SomarTotal(linha, r.FDetalhe);
    SomarTotal(r.FTotalGeral, r.FDetalhe);

    const std::string anterior = Utf8Copy(codigo, 0, 4);
    ds->Next();

    // At the end of the data the field reads the last row again.
    if (ds->Eof() || codigo != Utf8Copy(r.fldDET_CODIGOCFOP->AsString(), 0, 4)) {
      r.ImprimirLinha(codigo, descricao, linha, secao::kLinhaCFOP, conta, {});
      ZerarTotal(linha);
    }
    const std::string seguinte = Utf8Copy(r.fldDET_CODIGOCFOP->AsString(), 0, 4);
    if (!ds->Eof() && Utf8Copy(seguinte, 0, 1) == Utf8Copy(anterior, 0, 1)) continue;

    const TGrupo grupo = GrupoDoDigito(r, DigitoCFOP(r, mov, anterior));
    // A group that had lines always shows its total, net zero or negative too: its lines count
    // in the general total, and the printed totals must add up to it.
    if (grupo.Total != nullptr) {
      r.ImprimirLinha("***", grupo.Texto, *grupo.Total, secao::kLinhaCFOP, "",
                      {TFontStyle::fsBold});
    }
  }

  if (TemValor(r.FTotalGeral)) {
    r.ImprimirLinha("***", mov.TotalGeral, r.FTotalGeral, secao::kLinhaCFOP, "",
                    {TFontStyle::fsBold});
  }
  // A table without rows still prints its title, headings and closing line: it is where the book
  // says the period had no entries (or no outputs). A period without any movement says so on its
  // own pages instead. The joint block is closed under whichever of its tables printed last.
  if (r.FImpMovimento == 1) {
    if (!ds->IsEmpty() || !periodoSemMovimento) r.RepPrintSection(secao::kFecho);
  } else if (mov.Saidas) {
    r.FecharTabela();
  }
}

}  // namespace

void TkTribORLivroApuracaoICMSRJ::ImprimirEntradas() {
  ImprimirMovimento(*this, kEntradas);
}

void TkTribORLivroApuracaoICMSRJ::ImprimirSaidas() {
  ImprimirMovimento(*this, kSaidas);
}

void TkTribORLivroApuracaoICMSRJ::ImprimirLinha(const std::string& CodigoCFOP,
                                                const std::string& Descricao, TRecTotal Valores,
                                                int Secao, const std::string& ContaCtb,
                                                TFontStyles Estilo) {
  FStrLista->Clear();
  FStrLista->SetText(Descricao);
  // A line without a description (a code missing from the table) still prints its values.
  if (FStrLista->Count() == 0) FStrLista->Add("");
  // The list's text carries CR LF after each line: 37 characters of description or more wrap.
  if (Utf8Length(FStrLista->Text()) > 38) FReport->WrapText(*FStrLista, FEtqDescrCFOP, true, true);

  const int n = FStrLista->Count();
  for (int i = 0; i < n; ++i) {
    if (i == 0 && !FReport->CanPrintSection({{Secao, n}}) && !FReport->CSLIsPageEnd()) {
      FecharTabela();
      FReport->SetCSLIsPageEnd(true);
    }
    if (i == 0) {
      RepParam("pContaCtb", ContaCtb);
      RepParam("pCodigoCFOP", CodigoCFOP);
    }
    RepParam("pDescrCFOP", (*FStrLista)[i]);
    if (i == n - 1) {
      RepParam("pValorContabil", FormatFloat("#,##0.00", Valores.ValorContabil));
      RepParam("pBaseCalculo", FormatFloat("#,##0.00", Valores.BaseCalculo));
      RepParam("pValorImposto", FormatFloat("#,##0.00", Valores.ValorImposto));
      RepParam("pIsentas", FormatFloat("#,##0.00", Valores.Isentas));
      RepParam("pOutras", FormatFloat("#,##0.00", Valores.Outras));
    }
    if (FModeloImpressao == 1) {
      for (const char* nome : {"pDescrCFOP", "pValorContabil", "pBaseCalculo", "pValorImposto",
                               "pIsentas", "pOutras"}) {
        FReport->LabelByName(nome)->SetFontStyle(Estilo);
      }
    }
    // Room is kept at the page foot; asked before the first printed line only, so that the
    // page end never splits a CFOP line that the keep-together question found room for.
    if (i == 0 && !FReport->CanPrintSection({{secao::kTituloResumo, 2}})) {
      FReport->RepPrintSection(secao::kFecho);
      FReport->SetCSLIsPageEnd(true);
    }
    FReport->RepPrintSection(Secao);
    if (i == 0) LimparParametrosLinha();
  }
  LimparParametrosLinha();
}

void TkTribORLivroApuracaoICMSRJ::LimparParametrosLinha() {
  for (const char* nome : {"pContaCtb", "pCodigoCFOP", "pDescrCFOP", "pValorContabil",
                           "pBaseCalculo", "pValorImposto", "pIsentas", "pOutras"}) {
    RepParam(nome, "");
  }
}

void TkTribORLivroApuracaoICMSRJ::ZerarTotais() {
  ZerarTotal(FDetalhe);
  ZerarTotal(FTotalEstado);
  ZerarTotal(FTotalOutroEstado);
  ZerarTotal(FTotalExterior);
  ZerarTotal(FTotalGeral);
}

void ZerarTotal(TRecTotal& total) {
  total = TRecTotal{};
}

void SomarTotal(TRecTotal& destino, const TRecTotal& valor) {
  destino.ValorContabil += valor.ValorContabil;
  destino.BaseCalculo += valor.BaseCalculo;
  destino.ValorImposto += valor.ValorImposto;
  destino.Isentas += valor.Isentas;
  destino.Outras += valor.Outras;
}

bool TemValor(const TRecTotal& total) {
  return total.ValorContabil + total.BaseCalculo + total.ValorImposto + total.Isentas +
             total.Outras >
         0.0;
}
