/*
 * Runs a print routine against a page layout, once or twice, and sends the drawn pages to the
 * configured outputs. The constructor loads the layout into FBase, which handles sections, page
 * breaks and labels, while FDoc holds the state both passes share: page count, drawing flag and
 * list of outputs. Executar drives the run: it builds the outputs, calls the routine and then
 * completes or abandons them. Meanwhile the routine calls back through the TkrwReport overrides,
 * which mostly forward to FBase or FDoc.
 */
#include "engine/relatorio.h"

#include "engine/paginacao.h"

namespace {

// Cuts at the last slash: "a/b.json" gives "a", "b.json" gives "." and "/b.json" gives "/", where
// a plain cut would leave an empty string.
std::string Pasta(const std::string& caminho) {
  auto barra = caminho.find_last_of('/');
  if (barra == std::string::npos) return ".";
  if (barra == 0) return "/";
  return caminho.substr(0, barra);
}

// Hands the pages to an output the caller owns.
class TkSaidaEmprestada : public TkSaidaPaginas {
 public:
  explicit TkSaidaEmprestada(TkSaidaPaginas& s) : FS(s) {}
  void Pagina(const TkPaginaImpressa& p) override { FS.Pagina(p); }
  void Concluir() override { FS.Concluir(); }
  void Abandonar() override { FS.Abandonar(); }

 private:
  TkSaidaPaginas& FS;
};

}  // namespace

TkRelatorioMotor::TkRelatorioMotor(const std::string& caminhoLayout, TkClientDataSet* dataSet,
                                   TkSaidaRelatorio saida)
    : FDoc(std::make_unique<TkDocumentoMotor>()), FDataSet(dataSet), FSaida(std::move(saida)) {
  auto layout = std::make_shared<TkLayout>(CarregarLayout(caminhoLayout));
  FDoc->DirLayouts = Pasta(caminhoLayout);
  // Built in the body because FParams is declared after FBase, so in the initializer list it would
  // not be constructed yet.
  FBase = std::make_unique<TkRelatorioBase>(*FDoc, std::move(layout), *this, FParams, false);
}

TkRelatorioMotor::~TkRelatorioMotor() {
  // Executar empties the list once its try block is entered, so what remains here was created
  // before an error in building a later output.
  for (auto& s : FDoc->Saidas) s->Abandonar();
}

void TkRelatorioMotor::Executar(const std::function<void()>& passe) {
  FMensagens.clear();
  FDoc->Saidas.clear();
  FDoc->AoEmitir = OnPagina;
  OnBeforeReport(this);
  FDuasPassagens = FBase->MostraTotalPaginas();
  // The outputs are reserved before the first pass, so that an unwritable path fails early.
  if (FDivisao.Parte) {
    // A split takes precedence: CaminhoPdf is then ignored, even when set.
    FDoc->Saidas.push_back(CriarSaidaPdfDividida(FDivisao, FApresentacao));
  } else if (!FSaida.CaminhoPdf.empty()) {
    TkApresentacao a = FApresentacao;
    // The default goes into the copy, so FApresentacao keeps its empty title.
    if (a.Titulo.empty()) a.Titulo = FBase->Layout().Nome;
    FDoc->Saidas.push_back(CriarSaidaPdf(FSaida.CaminhoPdf, a, FNomePdf));
  }
  if (FSaida.Texto != nullptr)
    FDoc->Saidas.push_back(CriarSaidaTexto(*FSaida.Texto, FApresentacao.MarcaDagua));
  if (FSaida.Outra != nullptr)
    FDoc->Saidas.push_back(std::make_unique<TkSaidaEmprestada>(*FSaida.Outra));
  try {
    // Stays -1 through a counting pass and through a single-pass run; only a finished count
    // replaces it.
    FDoc->TotalPaginas = -1;
    if (FDuasPassagens) {
      FDoc->Desenhar = false;
      FDoc->IniciarPassagem();
      FBase->Reiniciar();
      passe();
      FBase->TerminarPagina();
      FDoc->TotalPaginas = FDoc->Paginas;
    }
    FDoc->Desenhar = true;
    FDoc->IniciarPassagem();
    FBase->Reiniciar();
    passe();
    FBase->TerminarPagina();
    for (auto& s : FDoc->Saidas) s->Concluir();
    // Emptied so that the destructor does not abandon completed outputs.
    FDoc->Saidas.clear();
  } catch (...) {
    // An error in one output's Concluir also lands here, so outputs already completed get
    // Abandonar too.
    for (auto& s : FDoc->Saidas) s->Abandonar();
    FDoc->Saidas.clear();
    // A failed counting pass would otherwise leave IsDrawNormal answering false after the run.
    FDoc->Desenhar = true;
    throw;
  }
}

int TkRelatorioMotor::Paginas() const {
  return FDoc->Paginas;
}
bool TkRelatorioMotor::DuasPassagens() const {
  return FDuasPassagens;
}
void TkRelatorioMotor::SetDiretorioLayouts(std::string dir) {
  FDoc->DirLayouts = std::move(dir);
}
const std::string& TkRelatorioMotor::DiretorioLayouts() const {
  return FDoc->DirLayouts;
}
void TkRelatorioMotor::CarregarLayoutModulo(const std::string& nomeLayout) {
  FDoc->LayoutModulo(nomeLayout);
}
const std::vector<TkMensagemRelatorio>& TkRelatorioMotor::Mensagens() const {
  return FMensagens;
}
const std::vector<std::string>& TkRelatorioMotor::ColunasMensagens() const {
  return FColunas;
}

TkpqPowerParam& TkRelatorioMotor::GetParams() {
  return FParams;
}
TkClientDataSet* TkRelatorioMotor::DataSet() {
  return FDataSet;
}
void TkRelatorioMotor::RepPrintSection(int section) {
  FBase->Imprimir(section);
}
bool TkRelatorioMotor::CanPrintSection(int section) {
  return FBase->Cabe(section);
}
bool TkRelatorioMotor::CanPrintSection(const std::vector<TkSecaoVezes>& list) {
  return FBase->Cabe(list);
}
bool TkRelatorioMotor::CSLIsPageEnd() const {
  return FBase->FimPagina();
}
void TkRelatorioMotor::SetCSLIsPageEnd(bool value) {
  FBase->SetFimPagina(value);
}
void TkRelatorioMotor::SetPageNo(int pageNo) {
  FDoc->SetPageNo(pageNo, FBase->PaginaAberta());
}
TkpqLabel* TkRelatorioMotor::LabelByName(std::string_view name) {
  return FBase->Rotulo(name);
}
void TkRelatorioMotor::WrapText(TStringList& lines, TkpqLabel* label, bool wordBreak, bool trim) {
  FBase->Quebrar(lines, label, wordBreak, trim);
}
void TkRelatorioMotor::MsgConfigurar(const std::vector<std::string>& colunas) {
  // Unlike the messages, the columns survive into the next Executar.
  FColunas = colunas;
}
void TkRelatorioMotor::MsgMensagem(TkTipoMensagem tipo, const std::string& texto) {
  FMensagens.push_back({tipo, texto});
  // The handler receives a reference into FMensagens, good only until another message is added or
  // the list is cleared.
  if (OnMensagem) OnMensagem(FMensagens.back());
}
void TkRelatorioMotor::CSLShowProgress(int posicao, int total) {
  if (OnProgresso) OnProgresso(posicao, total);
}
bool TkRelatorioMotor::IsDrawNormal() const {
  return FDoc->Desenhar;
}
void TkRelatorioMotor::RepInterno(TkDMReport* modulo) {
  ExecutarModulo(*FDoc, *FBase, *this, modulo);
}
