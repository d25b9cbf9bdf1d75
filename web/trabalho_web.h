// The work the browser form starts on the server: a preview, a print or an EFD import, run on a
// thread of its own while the page polls its state, answers its questions and may cancel it.
// One runs at a time: the fiscal services of a print are the process's.
#pragma once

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

#include "print/mensagens.h"
#include "print/pedido_impressao.h"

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

class TrabalhoWeb {
 public:
  enum class Tipo { Visualizacao, Impressao, Importacao };
  TrabalhoWeb(std::string id, Tipo tipo, const ConfiguracaoServidor& cfg);
  ~TrabalhoWeb();

  const std::string& Id() const { return FId; }
  Tipo GetTipo() const { return FTipo; }
  // A preview or a print of the request; its paths are the server's.
  void IniciarImpressao(PedidoImpressao pedido);
  void IniciarImportacao(std::vector<ArquivoEnviado> arquivos, bool substituir);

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
  // The finished book (a print that ended and recorded), for download.
  std::optional<std::string> Pdf();
  std::string NomePdf();
  // The message list as CSV (the same file imprimir --mensagens writes).
  std::string MensagensCSV();

 private:
  void RodarImpressao(PedidoImpressao pedido);
  std::string NomeDoLivro(const PedidoImpressao& p) const;
  void RodarImportacao(std::vector<ArquivoEnviado> arquivos, bool substituir);
  int Perguntar(const std::string& texto, const std::vector<std::string>& botoes, int cancelar);
  void Progresso(const std::string& etapa, int64_t feitos, int64_t total);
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
  std::string FSituacao = "rodando";  // rodando, pergunta, concluido, cancelado, erro
  std::string FTexto;                 // the outcome for the user
  std::string FEtapa;
  int64_t FFeitos = 0, FTotal = 0;
  int FPaginasImpressas = 0;
  std::string FPergunta;
  std::vector<std::string> FBotoes;
  std::optional<int> FResposta;
  std::vector<MensagemRelatorio> FMensagens;
  nlohmann::json FResultado = nlohmann::json::object();
  std::string FPdf;      // the book written, once complete
  std::string FNomePdf;  // its name for the download

  std::unique_ptr<TkPaginasGuardadas> FPaginas;  // a preview's pages
};
