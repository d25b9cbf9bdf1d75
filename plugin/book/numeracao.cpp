// Book and sheet numbering of the page headers, book breaks and the placing of the terms.
#include <memory>

#include "host/format.h"
#include "host/services.h"
#include "plugin/book/continuacao.h"
#include "plugin/book/secoes.h"
#include "plugin/kTribORLivroApuracaoICMSRJ.h"

namespace {

constexpr int kTipoLivroApuracao = 6;
constexpr int kTermoAbertura = 1;
constexpr int kTermoEncerramento = 2;

// First day of the recorded prints of a book that earlier prints already filled; zero when the
// book control holds none. A book's terms state the whole book, not only this print's pages.
constexpr const char* kSQLInicioLivro =
    "select DATAINICIAL from LIVROIMPRESSO where CODIGOEMPRESA = :CodigoEmpresa and CODIGOESTAB "
    "= :CodigoEstab and TIPOLIVRO = :TipoLivro and NUMLIVRO = :NumLivro and ANULADO = 0 order by "
    "DATAINICIAL";

TDateTime InicioRegistradoDoLivro(int empresa, int estab, int livro) {
  TkClientDataSet* ds = As<TkClientDataSet>(
      ExecutarSQL(kSQLInicioLivro,
                  {int64_t{empresa}, int64_t{estab}, int64_t{kTipoLivroApuracao}, int64_t{livro}},
                  true, true, -1, "", nullptr, true));
  TDateTime inicio;
  try {
    if (ds != nullptr && !ds->IsEmpty()) {
      ds->First();
      TField* f = ds->FieldByName("DATAINICIAL");
      if (!f->IsNull()) inicio = DateOf(f->AsDateTime());
    }
  } catch (...) {
    DestruirSQL(ds);
    throw;
  }
  DestruirSQL(ds);
  return inicio;
}

// A page end is requested only when none is pending, as every section printer does.
void SolicitarFimPagina(TkrwReport* rep) {
  if (!rep->CSLIsPageEnd()) rep->SetCSLIsPageEnd(true);
}

}  // namespace

void TkTribORLivroApuracaoICMSRJ::DoBeforeReport(TObject*) {
  TkpqLabel* etiqueta = FReport->LabelByName("etiDuasPassagens");
  // A label showing the page count makes the engine draw twice: the first pass counts the sheets.
  const bool termos = StrToIntDef(RepParam("pImprimirTermos"), 0) == 1;
  etiqueta->SetText(termos ? "@PageCount" : "");
}

void TkTribORLivroApuracaoICMSRJ::DoBeforeSection(TObject*, int Section) {
  if (Section != secao::kCabecalho) return;
  // A term's own pages are laid out by its module and take no sheet number from the book.
  if (FTermo) return;
  if (!FDMControleLivro->GetImpressaoTodasPaginas() && FTotPagina % 2 != 0) {
    RepParam("pNumFolha", "");
    RepParam("pNumLivro", "");
  } else {
    FDMControleLivro->PegarLivroFolha(FLivAtual, FFolhaAtual, FPeriodoFinal);
    // The book covers the periods of the pages it receives; its terms state that stretch.
    if (!FFolhaNoLivro) {
      FInicioLivro = FPeriodoInicial;
      // Only the terms state the book's stretch.
      const TDateTime registrado =
          FImprimirTermos ? InicioRegistradoDoLivro(FCodigoEmpresa, FCodigoEstab, FLivAtual)
                          : TDateTime();
      if (registrado.Value != 0 && registrado < FInicioLivro) FInicioLivro = registrado;
    }
    FFimLivro = FPeriodoFinal;
    FFolhaNoLivro = true;
    FReport->SetPageNo(FFolhaAtual);
    RepParam("pNumLivro", "Livro: " + FormatFloat("0000", FLivAtual));
    ColocarNumeroFolha();
  }
  ++FTotPagina;
}

void TkTribORLivroApuracaoICMSRJ::DoAfterSection(TObject*, int Section) {
  if (!FTermo) FUltimaSecao = Section;
  if (Section != secao::kCabecalho || FTermo) return;
  switch (FTipoCabecalho) {
    case 1:
      FReport->RepPrintSection(secao::kTituloMovimento);
      FReport->RepPrintSection(secao::kCabecalhoCFOP);
      break;
    case 7:
      TkrwBaseDll::RepPrintSection(secao::kCabecalhoRecolher);
      break;
    case kCabecalhoBlocoResumo:
      RepetirTituloContinuado(*this, true);
      break;
    case kCabecalhoTabelaUF:
      RepetirTituloContinuado(*this, false);
      break;
    default:
      break;
  }
}

void TkTribORLivroApuracaoICMSRJ::DoAfterPage(TObject*) {
  FUltimaSecao = 0;
  if (!FImprimirTermos || FTermo) return;
  // Only a book still due its closing term is closed, so later page ends never close it twice.
  if (!EncerramentoDevido()) return;
  if (cdsPeriodo != nullptr && cdsPeriodo->Eof()) {
    ImprimirTermoLivro(kTermoEncerramento, FLivAtual, FFolhaAtual + 1);
  } else if (FFolhaAtual == FDMControleLivro->FolhaLimite()) {
    ImprimirTermoLivro(kTermoEncerramento, FLivAtual, FFolhaAtual + 1);
    // The next book is opened only when pages follow in it: the first pass, which closed every
    // book that received a page, tells; a book opened on nothing would never be closed.
    if (!FSegundaPassagem || LivroRecebePaginas(FLivAtual + 1))
      ImprimirTermoLivro(kTermoAbertura, 0, 0);
  } else {
    return;
  }
  SolicitarFimPagina(FReport);
}

bool TkTribORLivroApuracaoICMSRJ::LivroRecebePaginas(int NumLivro) {
  if (cdsConfigLivro == nullptr || cdsConfigLivro->IsEmpty()) return false;
  const int empresa = FMapEstab->CodigoEmpresa->AsInteger();
  const int estab = FMapEstab->CodigoEstab->AsInteger();
  cdsConfigLivro->FindNearest({int64_t{empresa}, int64_t{estab}, FPeriodoFinal, int64_t{NumLivro}});
  auto* mapa = cdsConfigLivro->ObterMapa<TMapConfigLivro>();
  return mapa->CodigoEmpresa->AsInteger() == empresa && mapa->CodigoEstab->AsInteger() == estab &&
         mapa->NumLivro->AsInteger() == NumLivro;
}

void TkTribORLivroApuracaoICMSRJ::EncerrarLivroPendente() {
  // A page end already pending after the last period means no page ends later to close the book.
  if (!FImprimirTermos || FTermo || !EncerramentoDevido()) return;
  ImprimirTermoLivro(kTermoEncerramento, FLivAtual, FFolhaAtual + 1);
  SolicitarFimPagina(FReport);
}

void TkTribORLivroApuracaoICMSRJ::ZerarContadores() {
  FLivAtual = 0;
  FTotPagina = 0;
  FLivroAberto = false;
  FFolhaNoLivro = false;
}

void TkTribORLivroApuracaoICMSRJ::ConfigurarControleLivro() {
  FDMControleLivro->SetCodigoEmpresa(FMapEstab->CodigoEmpresa->AsInteger());
  FDMControleLivro->SetCodigoEstab(FMapEstab->CodigoEstab->AsInteger());
  FDMControleLivro->SetDataInicial(FDataInicial);
  FDMControleLivro->SetDataFinal(FDataFinal);
  FDMControleLivro->SetTipoLivro(kTipoLivroApuracao);
}

void TkTribORLivroApuracaoICMSRJ::CriarConfigLivro() {
  if (!FImprimirTermos || cdsConfigLivro != nullptr) return;
  auto ds = std::make_unique<TkClientDataSet>(nullptr);
  ds->FieldDefs().Add("CodigoEmpresa", TFieldType::ftInteger);
  ds->FieldDefs().Add("CodigoEstab", TFieldType::ftInteger);
  ds->FieldDefs().Add("DataPeriodo", TFieldType::ftDate);
  ds->FieldDefs().Add("NumLivro", TFieldType::ftInteger);
  ds->FieldDefs().Add("QtdeFolhas", TFieldType::ftInteger);
  ds->FieldDefs().Add("DataInicialLivro", TFieldType::ftDate);
  ds->FieldDefs().Add("DataFinalLivro", TFieldType::ftDate);
  ds->CreateDataSet();
  ds->SetLogChanges(false);
  ds->SetIndexFieldNames("CodigoEmpresa;CodigoEstab;DataPeriodo;NumLivro");
  cdsConfigLivro = std::move(ds);
}

void TkTribORLivroApuracaoICMSRJ::ImprimirTermoLivro(int Tipo, int NumLivro, int QtdeFolhas) {
  if (!FImprimirTermos || FDMRepAE == nullptr) return;
  FTermo = true;
  try {
    SolicitarFimPagina(FReport);
    const int empresa = FMapEstab->CodigoEmpresa->AsInteger();
    const int estab = FMapEstab->CodigoEstab->AsInteger();
    // A term states the stretch of the book it opens or closes: an opening term that knows no
    // better (the first pass) states the current period.
    FPeriodoTermoIni = Tipo == kTermoEncerramento ? FInicioLivro : FPeriodoInicial;
    FPeriodoTermoFim = Tipo == kTermoEncerramento ? FFimLivro : FPeriodoFinal;
    if (cdsConfigLivro != nullptr && Tipo == kTermoAbertura && FSegundaPassagem) {
      cdsConfigLivro->FindNearest(
          {int64_t{empresa}, int64_t{estab}, FPeriodoFinal, int64_t{FLivAtual} + 1});
      auto* mapa = cdsConfigLivro->ObterMapa<TMapConfigLivro>();
      // A nearest row of another establishment or of a closed book is no figure for this one.
      if (!cdsConfigLivro->IsEmpty() && mapa->CodigoEmpresa->AsInteger() == empresa &&
          mapa->CodigoEstab->AsInteger() == estab && mapa->NumLivro->AsInteger() > FLivAtual) {
        NumLivro = mapa->NumLivro->AsInteger();
        QtdeFolhas = mapa->QtdeFolhas->AsInteger();
        FPeriodoTermoIni = mapa->DataInicialLivro->AsDateTime();
        FPeriodoTermoFim = mapa->DataFinalLivro->AsDateTime();
      }
    } else if (cdsConfigLivro != nullptr && Tipo == kTermoEncerramento && !FSegundaPassagem) {
      cdsConfigLivro->InsertRecord({int64_t{empresa}, int64_t{estab}, FPeriodoFinal,
                                    int64_t{NumLivro}, int64_t{QtdeFolhas}, FInicioLivro,
                                    FFimLivro});
    }
    AtribuirParametrosTermo(Tipo, NumLivro, QtdeFolhas);
    RepInterno(FDMRepAE.get());
    if (Tipo == kTermoEncerramento) {
      FTotPagina = 0;
      FLivroAberto = false;
    } else if (Tipo == kTermoAbertura) {
      FLivroAberto = true;
    }
    FFolhaNoLivro = false;
  } catch (...) {
    FTermo = false;
    throw;
  }
  FTermo = false;
}

// The word of the numbering set-up is cut to leave room for the sheet number, never the number.
void TkTribORLivroApuracaoICMSRJ::ColocarNumeroFolha() {
  const std::string palavra = FDMControleLivro->TextoFolha();
  const std::string numero = ": " + FormatFloat("0000", FFolhaAtual);
  bool cortado = false;
  const std::vector<std::string> linhas =
      AjustarAoRotulo(*FReport, FReport->LabelByName("pNumFolha"), palavra, 1, cortado, "", numero);
  RepParam("pNumFolha", linhas.empty() ? palavra + numero : linhas[0]);
  if (cortado && IsDrawNormal() && FPalavraFolhaAvisada != palavra) {
    FPalavraFolhaAvisada = palavra;
    FReport->MsgMensagem(
        TkTipoMensagem::tmAviso,
        CriarTextoItemEmpresa(FDataSet, true) + " : O texto da folha \"" + palavra +
            "\" não cabe ao lado do número da folha no cabeçalho e sai cortado: \"" +
            (linhas.empty() ? palavra : linhas[0]) + "\".");
  }
}

void TkTribORLivroApuracaoICMSRJ::VerificarNumeracaoPaginas() {
  if (FDMControleLivro->GetExisteNumeracaoLivro()) return;
  if (!IsDrawNormal()) return;
  const std::string item = CriarTextoItemEmpresa(FDataSet, true);
  FReport->MsgMensagem(
      TkTipoMensagem::tmAviso,
      item + " : Não foi encontrada a implantação da numeração das páginas para este livro.");
  if (FAtualizarControleLivro) {
    FReport->MsgMensagem(
        TkTipoMensagem::tmAviso,
        item +
            " : Adicionada implantação da numeração das páginas para este livro (valores padrão).");
  }
}
