// The work the browser form starts on the server: a preview, a print, a book's terms or an EFD
// import, run on a
// thread of its own while the page polls its state, answers its questions and may cancel it.
// One runs at a time: the fiscal services of a print are the process's.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/system.h"
#include "print/impressao.h"
#include "print/lote.h"
#include "print/mensagens.h"
#include "print/pedido_impressao.h"
#include "print/progresso_impressao.h"
#include "print/reimpressao.h"

class Banco;
class TkPaginasGuardadas;

// What the server was started with.
struct ConfiguracaoServidor {
  std::string Db;
  std::string Plugin;
  std::string Layouts;
  std::string Web;
  std::string PastaSaida;  // where printed books are written
  std::string PastaTemporaria;
  uint64_t LimiteEnvio = 4ULL << 30;  // the largest file an import may send, in bytes
};

struct ArquivoEnviado {
  std::string Nome;  // as the user's browser named it
  std::string Caminho;
};

// The reconciliation of the assessed periods (the book's summary beside the EFD's declared
// one), as the page shows it; `estabs` empty: every establishment, zero dates: no bound.
nlohmann::json ConciliacaoJson(Banco& banco, int empresa, const std::vector<int>& estabs,
                               TDateTime inicio, TDateTime fim);

class TrabalhoWeb {
 public:
  enum class Tipo { Visualizacao, Impressao, Importacao, Termos, Reimpressao, Lote };
  TrabalhoWeb(std::string id, Tipo tipo, const ConfiguracaoServidor& cfg);
  ~TrabalhoWeb();

  const std::string& Id() const { return FId; }
  Tipo GetTipo() const { return FTipo; }
  // A preview or a print of the request; its paths are the server's. With `umPorEstabelecimento`
  // a print writes one PDF per establishment, in a folder of its own in the output folder. A
  // certificate file the request names (the page's upload) is removed when the job ends.
  void IniciarImpressao(PedidoImpressao pedido, bool umPorEstabelecimento = false);
  // A recorded book printed again with its book and sheet numbers (`r` chose its recorded
  // prints and filled the request); the book control is read, never written.
  void IniciarReimpressao(PedidoImpressao pedido, Reimpressao r);
  // A batch: the book of each establishment of the selected companies, each printed by a worker
  // process of its own, in the output folder's "lote-DDMMAAAA-DDMMAAAA" folder, dates as the book
  // names have them (the same folder again skips what is already printed); a definitive batch asks
  // once.
  void IniciarLote(PedidoLote pedido);
  // The terms of book `livro` of the request's establishment, issued from the book control.
  void IniciarTermos(PedidoImpressao pedido, int livro);
  void IniciarImportacao(std::vector<ArquivoEnviado> arquivos, bool substituir,
                         bool aceitarCnpjInvalido = false);

  // A note of the server's about the request (shown with the messages).
  void Anotar(const std::string& texto) { Mensagem(TkTipoMensagem::tmAviso, texto); }
  // The state the page shows; also tells the job that its page is still open.
  nlohmann::json Estado();
  // The answer to the open question (index of the button); false when none is open.
  bool Responder(int botao);
  void Cancelar();
  bool Ativo() const { return FAtivo; }
  // Ends a job whose page went away: no poll for this long cancels it (nothing recorded).
  void ConferirAbandono(std::chrono::seconds limite);
  void Esperar();

  // Preview pages; null before the preview has begun.
  TkPaginasGuardadas* Paginas() { return FPaginas.get(); }
  // The preview's pages holding `texto` (case and accents aside), with how many times each;
  // "completo" false while the preview is still drawing.
  nlohmann::json Buscar(const std::string& texto);
  // The finished book (a print that ended and recorded), for download.
  std::optional<std::string> Pdf();
  // The i-th file of a print with one PDF per establishment, and its name; none past the last.
  std::optional<std::pair<std::string, std::string>> ArquivoDoLivro(size_t i);
  std::string NomePdf();
  // The message list as CSV (the same file imprimir --mensagens writes).
  std::string MensagensCSV();

 private:
  void RodarImpressao(PedidoImpressao pedido);
  void PrepararPedido(PedidoImpressao& pedido, bool visualizar) const;
  PreparoImpressao ConferirApagandoSenha(PedidoImpressao& pedido);
  void TerminarVisualizacao(const ResultadoImpressao& r);
  void GuardarArquivos(const PedidoImpressao& pedido, SaidasImpressao& saidas,
                       const nlohmann::json& registrados);
  void TerminarImpressao(const ResultadoImpressao& r, bool registrar,
                         const AssinaturaLivro* assinatura);
  std::string NomeDoLivro(const PedidoImpressao& p) const;
  std::string PastaDoLivro(const PedidoImpressao& p) const;
  void RodarTermos(PedidoImpressao pedido, int livro);
  void RodarLote(PedidoLote pedido);
  void RodarImportacao(std::vector<ArquivoEnviado> arquivos, bool substituir,
                       bool aceitarCnpjInvalido);
  // The books and sheets the commit recorded (the rows of `chaves`), for the page.
  nlohmann::json Registrados(Banco& banco, int empresa,
                             const std::vector<std::array<int64_t, 5>>& chaves);
  nlohmann::json MensagensAgrupadas() const;
  int Perguntar(const std::string& texto, const std::vector<std::string>& botoes, int cancelar);
  void Progresso(const std::string& etapa, int64_t feitos, int64_t total);
  // A print's place over both passes, per establishment and period.
  void ProgressoPeriodos(const EstadoProgresso& e);
  void Terminar(const std::string& estado, const std::string& texto);
  void Mensagem(TkTipoMensagem tipo, const std::string& texto);
  bool CancelamentoPedido() const { return FCancelar; }

  const std::string FId;
  const Tipo FTipo;
  const ConfiguracaoServidor FCfg;
  std::thread FThread;
  std::atomic<bool> FAtivo{true};
  std::atomic<bool> FCancelar{false};

  std::mutex FMutex;
  std::condition_variable FMudou;
  std::chrono::steady_clock::time_point FUltimaConsulta;
  const std::chrono::steady_clock::time_point FInicio;
  std::string FSituacao = "rodando";  // rodando, pergunta, concluido, cancelado, erro
  std::string FTexto;                 // the outcome for the user
  std::string FEtapa;
  int64_t FFeitos = 0, FTotal = 0;
  std::optional<EstadoProgresso> FPeriodos;  // a print's place, once its pass has begun
  double FFracao = 0;                        // of the whole job, every pass
  int FPaginasImpressas = 0;
  std::string FPergunta;
  std::vector<std::string> FBotoes;
  std::optional<int> FResposta;
  std::vector<MensagemRelatorio> FMensagens;  // the report's, with their context
  std::vector<std::string> FAvisos;           // the message boxes, in the order shown
  std::vector<std::pair<std::string, std::string>> FArquivos;  // uploads: path, user's name
  nlohmann::json FResultado = nlohmann::json::object();
  std::string FPdf;      // the book written, once complete
  std::string FNomePdf;  // its name for the download
  bool FUmPorEstabelecimento = false;
  std::optional<Reimpressao> FReimpressao;  // a reprint's recorded prints
  std::vector<std::string> FArquivosLivro;  // one PDF per establishment: their paths

  std::unique_ptr<TkPaginasGuardadas> FPaginas;  // a preview's pages
  std::mutex FMutexBusca;
  std::vector<std::string> FTextos;  // each page's text folded for the search, as read so far
};
