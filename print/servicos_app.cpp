/*
 * Supplies the plug-in's services while holding back its writes to the book control.
 * CriarControleLivro hands out a wrapper whose InserirPeriodoBanco only queues the real module in
 * FPendentes, and GravarControleLivro later performs the queued updates. Until then the queue can
 * be summarised, listed by key or exported as text, and ImportarControle adds an entry to it from
 * such texts. Questions and notices pass through here too, with refusals and shown notices
 * remembered by their text.
 */
#include "print/servicos_app.h"

#include "base/erros.h"
#include "fiscal/controle_livro.h"
#include "host/format.h"

// Stands in for the book-control module: numbering passes straight through, while the update
// is queued with the module kept alive beyond the plug-in's release of it.
class ControleLivroAdiado : public TkDMControleLivro {
 public:
  ControleLivroAdiado(ServicosApp& servicos, std::shared_ptr<TkDMControleLivro> real)
      : FServicos(servicos), FReal(std::move(real)) {}
  void SetCodigoEmpresa(int c) override { FReal->SetCodigoEmpresa(c); }
  void SetCodigoEstab(int c) override { FReal->SetCodigoEstab(c); }
  void SetDataInicial(TDateTime d) override { FReal->SetDataInicial(d); }
  void SetDataFinal(TDateTime d) override { FReal->SetDataFinal(d); }
  void SetTipoLivro(int t) override { FReal->SetTipoLivro(t); }
  void PegarLivroFolha(int& livro, int& folha, TDateTime data) override {
    FReal->PegarLivroFolha(livro, folha, data);
  }
  bool GetImpressaoTodasPaginas() override { return FReal->GetImpressaoTodasPaginas(); }
  bool GetExisteNumeracaoLivro() override { return FReal->GetExisteNumeracaoLivro(); }
  void InserirPeriodoBanco(bool comTermos) override {
    // The shared pointer in the queue keeps the numbered module alive after this wrapper is
    // deleted.
    FServicos.FPendentes.push_back({FReal, comTermos});
  }
  int FolhaLimite() const override { return FReal->FolhaLimite(); }
  std::string TextoFolha() const override { return FReal->TextoFolha(); }

 private:
  ServicosApp& FServicos;
  std::shared_ptr<TkDMControleLivro> FReal;
};

ServicosApp::ServicosApp(Banco& banco, PoliticaResposta politica)
    : TkServicosFiscais(banco), FPolitica(politica) {}

ServicosApp::~ServicosApp() = default;

TkDMControleLivro* ServicosApp::CriarControleLivro() {
  std::shared_ptr<TkDMControleLivro> real(TkServicosFiscais::CriarControleLivro());
  // Plans reach a module only at its creation, so NumerarComo has to be called before the plug-in
  // asks for one.
  if (auto* banco = dynamic_cast<TkControleLivroBanco*>(real.get()))
    for (const auto& p : FPlanos) banco->FixarPlano(p.Empresa, p.Estab, p.Trechos);
  // Kept so that Reproduzido can still ask the module after the wrapper is gone; a later module
  // replaces it.
  FUltimoControle = real;
  return new ControleLivroAdiado(*this, std::move(real));
}

int ServicosApp::kMessageDlg(const std::string& texto, TMsgDlgType,
                             const std::vector<std::string>& botoes, int, int, int cancelar) {
  // A refusal is repeated without asking when the same text comes again. Acceptances are not
  // stored, so those questions are asked anew.
  if (auto it = FRecusadas.find(texto); it != FRecusadas.end()) return it->second;
  int r = FPerguntar ? FPerguntar(texto, botoes, cancelar)
                     : ResponderPergunta(texto, botoes, cancelar, FPolitica, stdin, stderr);
  // Nobody was there to answer, so the question and the answer taken are written out. The range
  // check covers an answer that is not the index of a button.
  if (!FPerguntar && !FPolitica.ResponderSim && !FPolitica.Interativo) {
    LimparLinhaDeProgresso();
    std::fprintf(stderr, "%s -> %s (a entrada não é um terminal; use --sim para responder Sim)\n",
                 texto.c_str(),
                 r >= 0 && r < static_cast<int>(botoes.size())
                     ? botoes[static_cast<size_t>(r)].c_str()
                     : "?");
  }
  // Button 0 is the one that goes on; another result counts as a refusal.
  if (r != 0) {
    FRecusou = true;
    FRecusadas[texto] = r;
  }
  return r;
}

void ServicosApp::ShowMessage(const std::string& texto) {
  // Both passes of a two-pass print raise the same boxes; the user reads each once.
  if (!FAvisados.insert(texto).second) return;
  if (FMostrar) return FMostrar(texto);
  LimparLinhaDeProgresso();
  std::fprintf(stderr, "Aviso: %s\n", texto.c_str());
}

void ServicosApp::GravarControleLivro() {
  // The queue is emptied before the writing starts, so a further call cannot write the same
  // entries again, even if one of them throws.
  auto pendentes = std::move(FPendentes);
  FPendentes.clear();
  for (auto& p : pendentes) {
    // The files must be set before the insertion below, which is the step that records the print.
    if (auto* banco = dynamic_cast<TkControleLivroBanco*>(p.Modulo.get()))
      banco->FixarArquivos(FArquivos);
    p.Modulo->InserirPeriodoBanco(p.ComTermos);
  }
}

void ServicosApp::NumerarComo(int empresa, int estab,
                              std::vector<TkControleLivroBanco::Trecho> plano) {
  FPlanos.push_back({empresa, estab, std::move(plano)});
}

TkControleLivroBanco::Reproducao ServicosApp::Reproduzido(int empresa, int estab) const {
  auto* banco = dynamic_cast<TkControleLivroBanco*>(FUltimoControle.get());
  // With no module created yet, or one of another type, the cast gives null and the result is
  // empty.
  return banco ? banco->Reproduzido(empresa, estab) : TkControleLivroBanco::Reproducao{};
}

std::string ServicosApp::ExportarControle(bool& comTermos) const {
  std::string texto;
  comTermos = false;
  for (const auto& p : FPendentes) {
    auto* banco = dynamic_cast<TkControleLivroBanco*>(p.Modulo.get());
    // Skipping such a module would lose its numbering without notice, so the export stops instead.
    if (!banco) throw ErroApp("controle de livros sem suporte a impressão em paralelo");
    texto += banco->Exportar();
    comTermos = comTermos || p.ComTermos;
  }
  return texto;
}

// The texts are merged into one module and queued as a single entry, so one value of comTermos
// holds for all of them. If all the texts are empty nothing is queued.
void ServicosApp::ImportarControle(const std::vector<std::string>& textos, bool comTermos) {
  auto modulo = std::make_shared<TkControleLivroBanco>(GetBanco());
  bool algum = false;
  for (const auto& t : textos) {
    modulo->Importar(t);
    algum = algum || !t.empty();
  }
  if (algum) FPendentes.push_back({std::move(modulo), comTermos});
}

namespace {
std::string MesAno(TDateTime d) {
  int a = 0, m = 0, dia = 0;
  DecodeDate(d, a, m, dia);
  return (m < 10 ? "0" : "") + std::to_string(m) + "/" + std::to_string(a);
}
}  // namespace

std::vector<std::string> ServicosApp::ResumoDoRegistro() const {
  // (company, establishment) -> its books' sheets and the stretch they cover.
  std::map<std::pair<int, int>, std::string> livros;
  std::map<std::pair<int, int>, std::pair<TDateTime, TDateTime>> periodos;
  for (const auto& p : FPendentes) {
    auto* c = dynamic_cast<const TkControleLivroBanco*>(p.Modulo.get());
    if (!c) continue;
    // A print with terms takes one sheet after its last page, so pages 1 to 39 are reported as
    // "folhas 1 a 40". That is the sheet PlanoDaReimpressao takes off again.
    for (const auto& r : c->RegistrosPendentes()) {
      const std::pair<int, int> k{r.Empresa, r.Estab};
      std::string& l = livros[k];
      l += (l.empty() ? "" : ", ") + std::string("livro ") + std::to_string(r.Livro) + ", folhas " +
           std::to_string(r.FolhaInicial) + " a " +
           std::to_string(r.FolhaFinal + (p.ComTermos ? 1 : 0));
      // The first record sets the stretch and the later ones only widen it, so the dates need not
      // come in order.
      auto [it, novo] = periodos.try_emplace(k, r.DataInicial, r.DataFinal);
      if (!novo) {
        if (r.DataInicial < it->second.first) it->second.first = r.DataInicial;
        if (r.DataFinal > it->second.second) it->second.second = r.DataFinal;
      }
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, l] : livros) {
    // The entry exists for each key, since both maps are filled in the same step above. A stretch
    // within one month is shown as that month alone.
    const auto& [ini, fim] = periodos[k];
    const std::string a = MesAno(ini), b = MesAno(fim);
    out.push_back("Registrado: estab. " + std::to_string(k.second) + ", " + l + ", " +
                  (a == b ? a : a + " a " + b));
  }
  return out;
}

// The keys come in queue order and are not merged; modules of another type add none.
std::vector<std::array<int64_t, 5>> ServicosApp::ChavesPendentes() const {
  std::vector<std::array<int64_t, 5>> r;
  for (const auto& p : FPendentes)
    if (auto* c = dynamic_cast<const TkControleLivroBanco*>(p.Modulo.get()))
      for (const auto& k : c->ChavesPendentes()) r.push_back(k);
  return r;
}
