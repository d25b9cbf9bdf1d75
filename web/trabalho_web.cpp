#include "web/trabalho_web.h"

#include <fstream>
#include <set>
#include <sstream>

#include "base/erros.h"
#include "efd/conciliacao.h"
#include "efd/importacao.h"
#include "engine/paginas_guardadas.h"
#include "host/format.h"
#include "print/arquivo_saida.h"
#include "print/banco_app.h"
#include "print/caminhos.h"
#include "print/impressao.h"
#include "print/servicos_app.h"

namespace {
// Counts the pages as they are drawn and stops the print between two of them when asked.
class SaidaControle : public TkSaidaPaginas {
 public:
  SaidaControle(std::function<void(int)> aoImprimir, TkSaidaPaginas* outra)
      : FAoImprimir(std::move(aoImprimir)), FOutra(outra) {}
  void Pagina(const TkPaginaImpressa& p) override {
    if (FOutra != nullptr) FOutra->Pagina(p);
    FAoImprimir(p.Ordem);
  }
  void Concluir() override {
    if (FOutra != nullptr) FOutra->Concluir();
  }
  void Abandonar() override {
    if (FOutra != nullptr) FOutra->Abandonar();
  }

 private:
  std::function<void(int)> FAoImprimir;
  TkSaidaPaginas* FOutra;
};

std::string SoDigitos(const std::string& data) {
  std::string r;
  for (char c : data)
    if (c >= '0' && c <= '9') r += c;
  return r;
}

std::string Dinheiro(int64_t c) {
  return FormatFloat("#,##0.00", DeCentavos(c));
}

std::string NomeTipo(TkTipoMensagem t) {
  return NomeTipoMensagem(t);
}

std::string Capitalizar(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}
}  // namespace

TrabalhoWeb::TrabalhoWeb(std::string id, Tipo tipo, const ConfiguracaoServidor& cfg)
    : FId(std::move(id)),
      FTipo(tipo),
      FCfg(cfg),
      FUltimaConsulta(std::chrono::steady_clock::now()) {}

TrabalhoWeb::~TrabalhoWeb() {
  Cancelar();
  Esperar();
}

void TrabalhoWeb::Esperar() {
  if (FThread.joinable()) FThread.join();
}

void TrabalhoWeb::IniciarImpressao(PedidoImpressao pedido) {
  FThread = std::thread([this, p = std::move(pedido)]() mutable { RodarImpressao(std::move(p)); });
}

// The book under a name of its own in the output folder; an earlier book keeps its name.
std::string TrabalhoWeb::NomeDoLivro(const PedidoImpressao& p) const {
  std::string base = FCfg.PastaSaida + "/livro-apuracao-empresa" + std::to_string(p.Empresa) + "-";
  if (p.Estabs.empty()) {
    base += "todos";
  } else {
    base += "estab";
    for (size_t i = 0; i < p.Estabs.size(); ++i)
      base += (i ? "_" : "") + std::to_string(p.Estabs[i]);
  }
  base += "-" + SoDigitos(p.Inicio) + "-" + SoDigitos(p.Fim);
  std::string nome = base + ".pdf";
  for (int n = 2; Existe(nome); ++n) nome = base + "-" + std::to_string(n) + ".pdf";
  return nome;
}

void TrabalhoWeb::IniciarImportacao(std::vector<ArquivoEnviado> arquivos, bool substituir) {
  FThread = std::thread([this, a = std::move(arquivos), substituir]() mutable {
    RodarImportacao(std::move(a), substituir);
  });
}

nlohmann::json TrabalhoWeb::Estado() {
  std::lock_guard<std::mutex> trava(FMutex);
  FUltimaConsulta = std::chrono::steady_clock::now();
  nlohmann::json j;
  j["id"] = FId;
  j["tipo"] = FTipo == Tipo::Visualizacao ? "visualizacao"
              : FTipo == Tipo::Impressao  ? "impressao"
                                          : "importacao";
  j["situacao"] = FSituacao;
  j["texto"] = FTexto;
  j["etapa"] = FEtapa;
  j["feitos"] = FFeitos;
  j["total"] = FTotal;
  j["paginasImpressas"] = FPaginasImpressas;
  if (FSituacao == "pergunta") j["pergunta"] = {{"texto", FPergunta}, {"botoes", FBotoes}};
  nlohmann::json msgs = nlohmann::json::array();
  for (const auto& m : FMensagens) msgs.push_back({{"tipo", NomeTipo(m.Tipo)}, {"texto", m.Texto}});
  j["mensagens"] = msgs;
  j["pdf"] = !FPdf.empty();
  j["resultado"] = FResultado;
  return j;
}

bool TrabalhoWeb::Responder(int botao) {
  std::lock_guard<std::mutex> trava(FMutex);
  if (FSituacao != "pergunta" || botao < 0 || botao >= static_cast<int>(FBotoes.size()))
    return false;
  FResposta = botao;
  FMudou.notify_all();
  return true;
}

void TrabalhoWeb::Cancelar() {
  FCancelar = true;
  std::lock_guard<std::mutex> trava(FMutex);
  FMudou.notify_all();
}

void TrabalhoWeb::ConferirAbandono(std::chrono::seconds limite) {
  bool abandonado;
  {
    std::lock_guard<std::mutex> trava(FMutex);
    abandonado = FAtivo && std::chrono::steady_clock::now() - FUltimaConsulta > limite;
  }
  if (abandonado) Cancelar();
}

std::optional<std::string> TrabalhoWeb::Pdf() {
  std::lock_guard<std::mutex> trava(FMutex);
  if (FPdf.empty()) return std::nullopt;
  return FPdf;
}

std::string TrabalhoWeb::NomePdf() {
  std::lock_guard<std::mutex> trava(FMutex);
  return FNomePdf;
}

std::string TrabalhoWeb::MensagensCSV() {
  std::vector<MensagemRelatorio> msgs;
  {
    std::lock_guard<std::mutex> trava(FMutex);
    msgs = FMensagens;
  }
  ArquivoSaida csv(FCfg.PastaTemporaria + "/mensagens-" + FId + ".csv");
  GravarMensagensCSV(msgs, csv.Temporario(), csv.Destino());
  std::ifstream in(csv.Temporario(), std::ios::binary);
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

int TrabalhoWeb::Perguntar(const std::string& texto, const std::vector<std::string>& botoes,
                           int cancelar) {
  std::unique_lock<std::mutex> trava(FMutex);
  FSituacao = "pergunta";
  FPergunta = texto;
  FBotoes = botoes;
  FResposta.reset();
  FMudou.wait(trava, [&] { return FResposta.has_value() || FCancelar.load(); });
  FSituacao = "rodando";
  FPergunta.clear();
  // A cancelled job (or a page closed while asking) answers as a closed dialog does.
  if (!FResposta) {
    for (size_t i = 0; i < botoes.size(); ++i)
      if (botoes[i] == "Não") return static_cast<int>(i);
    return cancelar;
  }
  return *FResposta;
}

void TrabalhoWeb::Progresso(const std::string& etapa, int64_t feitos, int64_t total) {
  std::lock_guard<std::mutex> trava(FMutex);
  FEtapa = etapa;
  FFeitos = feitos;
  FTotal = total;
}

void TrabalhoWeb::Mensagem(TkTipoMensagem tipo, const std::string& texto) {
  std::lock_guard<std::mutex> trava(FMutex);
  FMensagens.push_back({tipo, texto});
}

void TrabalhoWeb::Terminar(const std::string& situacao, const std::string& texto) {
  std::lock_guard<std::mutex> trava(FMutex);
  FSituacao = situacao;
  FTexto = texto;
  FAtivo = false;
}

void TrabalhoWeb::RodarImpressao(PedidoImpressao pedido) {
  const bool visualizar = FTipo == Tipo::Visualizacao;
  try {
    pedido.Db = FCfg.Db;
    pedido.Plugin = FCfg.Plugin;
    pedido.Layouts = FCfg.Layouts;
    pedido.Texto = false;
    pedido.Sim = false;
    pedido.Mensagens.clear();
    // A preview records nothing, so it asks nothing; it keeps its pages instead of a PDF.
    if (visualizar) pedido.AtualizarControle = false;
    pedido.Saida = visualizar ? std::string() : NomeDoLivro(pedido);

    PreparoImpressao preparo = ConferirImpressao(pedido);
    ServicosApp servicos(*preparo.BancoFiscal, PoliticaResposta{false, false});
    servicos.UsarJanela([this](const std::string& t, const std::vector<std::string>& b,
                               int c) { return Perguntar(t, b, c); },
                        [this](const std::string& t) { Mensagem(TkTipoMensagem::tmAviso, t); });
    ServicosNoEscopo instalados(&servicos);
    SaidasImpressao saidas(pedido);
    if (visualizar) FPaginas = std::make_unique<TkPaginasGuardadas>(FCfg.PastaTemporaria);
    SaidaControle controle(
        [this](int pagina) {
          if (FCancelar) throw ErroCancelado("impressão cancelada pelo usuário; nada foi gravado");
          std::lock_guard<std::mutex> trava(FMutex);
          FPaginasImpressas = pagina;
        },
        FPaginas.get());
    saidas.Destinos().Outra = &controle;
    Progresso(visualizar ? "Visualizando" : "Imprimindo", 0, preparo.Estabs->RecordCount());

    ResultadoImpressao r =
        ExecutarImpressao(pedido, preparo, saidas, [this](const std::string& etapa, int f, int t) {
          if (FCancelar) throw ErroCancelado("impressão cancelada pelo usuário; nada foi gravado");
          Progresso(etapa, f, t);
        });
    {
      std::lock_guard<std::mutex> trava(FMutex);
      FMensagens.insert(FMensagens.end(), r.Mensagens.begin(), r.Mensagens.end());
    }
    if (servicos.Recusou()) {
      Terminar("cancelado", "Impressão cancelada; nada foi gravado.");
      return;
    }
    if (FCancelar) throw ErroCancelado("impressão cancelada pelo usuário; nada foi gravado");
    if (visualizar) {
      if (FPaginas) FPaginas->Concluir();
      Terminar("concluido", r.Paginas == 0 ? "Nenhuma página: não há apuração do ICMS no "
                                             "intervalo (veja as mensagens)."
                                           : "Visualização pronta: " + std::to_string(r.Paginas) +
                                                 (r.Paginas == 1 ? " página." : " páginas."));
      return;
    }
    const bool registrar = servicos.TemControlePendente();
    // The book control records only a print whose book is complete under its name.
    ConcluirImpressao(pedido, *preparo.BancoFiscal, saidas, servicos, r);
    {
      std::lock_guard<std::mutex> trava(FMutex);
      FPdf = pedido.Saida;
      FNomePdf = FPdf.substr(FPdf.find_last_of('/') + 1);
    }
    Terminar("concluido",
             "Livro gravado em " + pedido.Saida + " (" + std::to_string(r.Paginas) +
                 (r.Paginas == 1 ? " página" : " páginas") +
                 (registrar ? "); livros e folhas gravados no controle de livros." : ")."));
  } catch (const ErroCancelado&) {
    Mensagem(TkTipoMensagem::tmInformacao, "A impressão foi cancelada pelo usuário.");
    Terminar("cancelado", "Impressão cancelada; nada foi gravado.");
  } catch (const std::exception& e) {
    Mensagem(TkTipoMensagem::tmErro, e.what());
    Terminar("erro", Capitalizar(e.what()) + (visualizar ? "" : " Nada foi gravado."));
  }
  if (FPaginas && !FPaginas->Terminada()) FPaginas->Abandonar();
}

void TrabalhoWeb::RodarImportacao(std::vector<ArquivoEnviado> arquivos, bool substituir) {
  nlohmann::json resultados = nlohmann::json::array();
  int recusados = 0;
  std::set<std::pair<int, int>> estabs;
  TDateTime menor, maior;
  try {
    std::unique_ptr<Banco> banco;
    if (BancoExiste(FCfg.Db)) {
      banco = AbrirBancoExistente(FCfg.Db, true);
      ConferirBancoGravavel(FCfg.Db, "a importação grava nele os dados da EFD");
    } else {
      ConferirCriacaoBanco(FCfg.Db);
      banco = Banco::Criar(FCfg.Db);
    }
    int64_t feitosAntes = 0, totalGeral = 0;
    for (const auto& a : arquivos) {
      std::ifstream f(a.Caminho, std::ios::binary | std::ios::ate);
      totalGeral += static_cast<int64_t>(f.tellg());
    }
    for (const auto& a : arquivos) {
      if (FCancelar) break;
      OpcoesImportacaoEFD op;
      op.Substituir = substituir;
      op.Progresso = [&](int64_t lidos, int64_t) {
        Progresso("Importando " + a.Nome, feitosAntes + lidos, totalGeral);
      };
      nlohmann::json r = {{"arquivo", a.Nome}};
      try {
        ResultadoImportacaoEFD res = ImportarEFD(*banco, a.Caminho, op);
        r["importado"] = true;
        r["resumo"] = res.Resumo();
        r["avisos"] = res.Avisos;
        r["contagens"] = {{"linhas", res.Linhas},
                          {"participantes", res.Participantes},
                          {"lancamentos", res.Lancamentos},
                          {"periodos", res.Periodos},
                          {"outrasOperacoes", res.OutrasOperacoes},
                          {"obrigacoes", res.Obrigacoes},
                          {"apuracoesST", res.ApuracoesST},
                          {"apuracoesDifal", res.ApuracoesDifal}};
        estabs.insert({res.CodigoEmpresa, res.CodigoEstab});
        if (menor.Value == 0 || res.DataInicial < menor) menor = res.DataInicial;
        if (maior.Value == 0 || maior < res.DataFinal) maior = res.DataFinal;
      } catch (const EArquivoEFD& e) {
        r["importado"] = false;
        r["erro"] = std::string("arquivo recusado, nada gravado: ") + e.what();
        ++recusados;
      } catch (const EDatabaseError& e) {
        r["importado"] = false;
        r["erro"] = std::string("nada gravado: ") + e.what();
        ++recusados;
      }
      std::ifstream f(a.Caminho, std::ios::binary | std::ios::ate);
      feitosAntes += static_cast<int64_t>(f.tellg());
      resultados.push_back(r);
    }
    nlohmann::json conciliacao = nlohmann::json::array();
    for (const auto& [empresa, estab] : estabs) {
      for (const auto& p : ConciliarApuracoes(*banco, empresa, {estab}, menor, maior)) {
        nlohmann::json linhas = nlohmann::json::array();
        for (const auto& l : p.Linhas)
          linhas.push_back({{"grupo", l.Grupo},
                            {"item", l.Item},
                            {"descricao", l.Descricao},
                            {"livro", Dinheiro(l.Calculado)},
                            {"declarado", Dinheiro(l.Declarado)},
                            {"diferenca", l.Diferenca() == 0 ? "" : Dinheiro(l.Diferenca())}});
        conciliacao.push_back({{"empresa", p.CodigoEmpresa},
                               {"estab", p.CodigoEstab},
                               {"nome", p.NomeEstab},
                               {"inicio", DateToStr(p.DataInicial)},
                               {"fim", DateToStr(p.DataFinal)},
                               {"temDeclarado", p.TemDeclarado},
                               {"diverge", p.Diverge()},
                               {"linhas", linhas}});
      }
    }
    {
      std::lock_guard<std::mutex> trava(FMutex);
      FResultado = {{"arquivos", resultados}, {"conciliacao", conciliacao}};
    }
    const int importados = static_cast<int>(resultados.size()) - recusados;
    if (FCancelar)
      Terminar("cancelado", "Importação interrompida: " + std::to_string(importados) +
                                " arquivo(s) importado(s) antes do cancelamento.");
    else
      Terminar(recusados == 0 ? "concluido" : "erro",
               std::to_string(importados) + " arquivo(s) importado(s), " +
                   std::to_string(recusados) + " recusado(s).");
  } catch (const std::exception& e) {
    {
      std::lock_guard<std::mutex> trava(FMutex);
      FResultado = {{"arquivos", resultados}};
    }
    Terminar("erro", e.what());
  }
  for (const auto& a : arquivos) std::remove(a.Caminho.c_str());
}
