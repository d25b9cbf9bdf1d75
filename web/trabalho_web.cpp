/*
 * Runs one job of the web server (preview, print, reprint, terms, batch or EFD import) on a thread
 * of its own while the page polls it. An Iniciar method moves the request into the thread, whose
 * Rodar method does the work, reports progress, messages and questions on the way, and closes with
 * Terminar. The page's side takes a snapshot with Estado, answers with Responder and asks for a
 * stop with Cancelar, whose flag prints, batches and imports look at between steps. Progress,
 * texts and results pass between the two sides under FMutex, which is not recursive, so a method
 * that takes it must not be called with it held.
 */
#include "web/trabalho_web.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

#include "base/erros.h"
#include "efd/conciliacao.h"
#include "efd/importacao.h"
#include "engine/paginas_guardadas.h"
#include "fiscal/livros_impressos.h"
#include "host/format.h"
#include "print/arquivo_saida.h"
#include "print/banco_app.h"
#include "print/caminhos.h"
#include "print/impressao.h"
#include "print/servicos_app.h"
#include "print/termos_livro.h"
#include "web/palavras_da_pagina.h"

namespace {
// Counts the pages as they are drawn and stops the print between two of them when asked.
class SaidaControle : public TkSaidaPaginas {
 public:
  // `outra` may be null, and then pages are counted without being kept; it is borrowed, so it must
  // outlive this object.
  SaidaControle(std::function<void(int)> aoImprimir, TkSaidaPaginas* outra)
      : FAoImprimir(std::move(aoImprimir)), FOutra(outra) {}
  // The page goes to the next output before the callback runs, because the callback may throw to
  // stop the print: the page just drawn is then already delivered, and the stop falls between two
  // whole pages.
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

// Makes a date fit for a file name, where its slashes would read as folders: "31/01/2024" gives
// "31012024".
std::string SoDigitos(const std::string& data) {
  std::string r;
  for (char c : data)
    if (c >= '0' && c <= '9') r += c;
  return r;
}

// Takes the amount in whole cents, so callers compare and subtract exact integers and turn to
// decimals just for display.
std::string Dinheiro(int64_t c) {
  return FormatFloat("#,##0.00", DeCentavos(c));
}

std::string NomeTipo(TkTipoMensagem t) {
  return NomeTipoMensagem(t);
}

// Lower case without accents, so that "APURACAO" finds "Apuração".
std::string Dobrar(const std::string& s) {
  // The keys are the UTF-8 bytes of the letters, so this source must stay saved as UTF-8. Upper
  // and lower case forms both map to the plain lower-case letter.
  static const std::vector<std::pair<std::string, char>> kAcentos = {
      {"á", 'a'}, {"à", 'a'}, {"â", 'a'}, {"ã", 'a'}, {"ä", 'a'}, {"Á", 'a'},
      {"À", 'a'}, {"Â", 'a'}, {"Ã", 'a'}, {"Ä", 'a'}, {"é", 'e'}, {"ê", 'e'},
      {"è", 'e'}, {"É", 'e'}, {"Ê", 'e'}, {"È", 'e'}, {"í", 'i'}, {"ì", 'i'},
      {"Í", 'i'}, {"Ì", 'i'}, {"ó", 'o'}, {"ô", 'o'}, {"õ", 'o'}, {"ò", 'o'},
      {"Ó", 'o'}, {"Ô", 'o'}, {"Õ", 'o'}, {"Ò", 'o'}, {"ú", 'u'}, {"ù", 'u'},
      {"ü", 'u'}, {"Ú", 'u'}, {"Ù", 'u'}, {"Ü", 'u'}, {"ç", 'c'}, {"Ç", 'c'}};
  std::string r;
  r.reserve(s.size());
  // The index has no step of its own: an ASCII character moves it by one byte, a listed letter by
  // the length of its sequence. A new branch must advance it too, or the loop would not end.
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      r += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      ++i;
      continue;
    }
    // For "Ção", the two bytes of "Ç" become one 'c', those of "ã" become 'a' and 'o' is copied,
    // giving "cao".
    bool trocado = false;
    for (const auto& [de, para] : kAcentos)
      if (s.compare(i, de.size(), de) == 0) {
        r += para;
        i += de.size();
        trocado = true;
        break;
      }
    // A byte of a character outside the table is copied unchanged, so "ñ" still finds "ñ" but does
    // not find "n" or "Ñ".
    if (!trocado) r += s[i++];
  }
  return r;
}

// Changes an ASCII first letter; a text that starts with an accented letter, a digit or nothing
// comes back as it was.
std::string Capitalizar(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// A message as a sentence, so that another can follow it.
std::string Frase(std::string s) {
  // "falha ao abrir" becomes "Falha ao abrir."; a text that already ends in '.', '!' or '?' gets
  // no second mark, and an empty one stays empty.
  s = Capitalizar(std::move(s));
  if (!s.empty() && s.back() != '.' && s.back() != '!' && s.back() != '?') s += '.';
  return s;
}
}  // namespace

// Gives one object per entry of ConciliarApuracoes, with its lines nested inside. Amounts go out
// as formatted text, and a zero difference as an empty string, so the page can tell the lines that
// differ without parsing numbers.
nlohmann::json ConciliacaoJson(Banco& banco, int empresa, const std::vector<int>& estabs,
                               TDateTime inicio, TDateTime fim) {
  nlohmann::json conciliacao = nlohmann::json::array();
  for (const auto& p : ConciliarApuracoes(banco, empresa, estabs, inicio, fim)) {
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
  return conciliacao;
}

// FInicio copies FUltimaConsulta so that both start from the same instant. Members are initialised
// in the order the class declares them, so FUltimaConsulta has to stay declared before FInicio.
TrabalhoWeb::TrabalhoWeb(std::string id, Tipo tipo, const ConfiguracaoServidor& cfg)
    : FId(std::move(id)),
      FTipo(tipo),
      FCfg(cfg),
      FUltimaConsulta(std::chrono::steady_clock::now()),
      FInicio(FUltimaConsulta) {}

// The thread uses `this`, so it must end before the members go, and destroying a std::thread still
// joinable would terminate the process. Cancelling first wakes a job that waits for an answer;
// without that the join could wait for a click that no longer comes.
TrabalhoWeb::~TrabalhoWeb() {
  Cancelar();
  Esperar();
}

// A job that was not started, or was already waited for, is not joinable, so calling this again
// does nothing.
void TrabalhoWeb::Esperar() {
  if (FThread.joinable()) FThread.join();
}

// Serves previews as well as prints; FTipo tells RodarImpressao which one it is. The flag is
// stored before the thread exists, which is what lets the thread read it without a lock. Start a
// job once: assigning over a thread still joinable terminates the process.
void TrabalhoWeb::IniciarImpressao(PedidoImpressao pedido, bool umPorEstabelecimento) {
  FUmPorEstabelecimento = umPorEstabelecimento;
  FThread = std::thread([this, p = std::move(pedido)]() mutable { RodarImpressao(std::move(p)); });
}

// FReimpressao has to be in place before the thread starts, since its presence is what turns the
// print into a reprint: it changes the file name, the sheet numbering, the notices and the closing
// text.
void TrabalhoWeb::IniciarReimpressao(PedidoImpressao pedido, Reimpressao r) {
  FReimpressao = std::move(r);
  FThread = std::thread([this, p = std::move(pedido)]() mutable { RodarImpressao(std::move(p)); });
}

// The book under a name of its own in the output folder; an earlier book keeps its name.
std::string TrabalhoWeb::NomeDoLivro(const PedidoImpressao& p) const {
  std::string base = FCfg.PastaSaida + "/livro-apuracao-empresa" + std::to_string(p.Empresa) + "-";
  if (FReimpressao) {
    base += "estab" + std::to_string(FReimpressao->Estab) + "-livro" +
            std::to_string(FReimpressao->Livro) + "-reimpressao";
  } else if (p.Estabs.empty()) {
    base += "todos";
  } else {
    base += "estab";
    for (size_t i = 0; i < p.Estabs.size(); ++i)
      base += (i ? "_" : "") + std::to_string(p.Estabs[i]);
  }
  // A reprint is identified by its establishment and book number, so it carries no period.
  if (!FReimpressao) base += "-" + SoDigitos(p.Inicio) + "-" + SoDigitos(p.Fim);
  // A draft never looks like a definitive book; a reprint is named as one.
  if (!p.AtualizarControle && !FReimpressao) base += "-rascunho";
  std::string nome = base + ".pdf";
  // The first candidate has no number: when "x.pdf" exists the next tried are "x-2.pdf" and
  // "x-3.pdf".
  for (int n = 2; Existe(nome); ++n) nome = base + "-" + std::to_string(n) + ".pdf";
  return nome;
}

// A folder of its own in the output folder for a print's one PDF per establishment.
std::string TrabalhoWeb::PastaDoLivro(const PedidoImpressao& p) const {
  const std::string base = FCfg.PastaSaida + "/livros-empresa" + std::to_string(p.Empresa) + "-" +
                           SoDigitos(p.Inicio) + "-" + SoDigitos(p.Fim) +
                           (p.Rascunho ? "-rascunho" : "");
  std::string pasta = base;
  // mkdir both tests the name and takes it in one step, so two jobs cannot end up with the same
  // folder. An existing name leads to "-2", "-3" and so on up to "-1000"; another error, such as a
  // missing parent folder or no permission, stops at once because a new number would not help.
  for (int n = 2; ::mkdir(pasta.c_str(), 0755) != 0; ++n) {
    if (errno != EEXIST || n > 1000)
      throw ErroApp("não foi possível criar a pasta " + pasta + " para os livros");
    pasta = base + "-" + std::to_string(n);
  }
  return pasta;
}

void TrabalhoWeb::IniciarImportacao(std::vector<ArquivoEnviado> arquivos, bool substituir,
                                    bool aceitarCnpjInvalido) {
  // Pairs the path on the server with the name the file was sent under, for NasPalavrasDaPagina to
  // use in the texts shown. It must run before `arquivos` is moved into the thread, which empties
  // it.
  for (const auto& a : arquivos) FArquivos.emplace_back(a.Caminho, a.Nome);
  FThread = std::thread([this, a = std::move(arquivos), substituir, aceitarCnpjInvalido]() mutable {
    RodarImportacao(std::move(a), substituir, aceitarCnpjInvalido);
  });
}

// Each text once, with the establishment and the periods it was posted in; a message box whose
// text the report lists too is not repeated.
nlohmann::json TrabalhoWeb::MensagensAgrupadas() const {
  // Reads FMensagens and FAvisos without locking: the caller must hold FMutex, as Estado does.
  nlohmann::json msgs = nlohmann::json::array();
  std::set<std::string> vistos;
  for (const auto& g : AgruparMensagens(FMensagens)) {
    vistos.insert(g.Texto);
    msgs.push_back({{"tipo", NomeTipo(g.Tipo)},
                    {"estab", g.Estab},
                    {"periodos", g.Periodos},
                    {"texto", NasPalavrasDaPagina(g.Texto, FArquivos)}});
  }
  // Inserting into the same set also drops a notice that repeats an earlier notice. The comparison
  // uses the texts as they were raised, before they are reworded for the page.
  for (const auto& a : FAvisos)
    if (vistos.insert(a).second)
      msgs.push_back({{"tipo", "aviso"},
                      {"estab", 0},
                      {"periodos", nlohmann::json::array()},
                      {"texto", NasPalavrasDaPagina(a, FArquivos)}});
  return msgs;
}

// Besides giving the snapshot, the call renews FUltimaConsulta, so a page that keeps polling keeps
// its job from being taken as abandoned. One lock covers the whole snapshot, so state, text and
// question belong to the same moment.
nlohmann::json TrabalhoWeb::Estado() {
  std::lock_guard<std::mutex> trava(FMutex);
  FUltimaConsulta = std::chrono::steady_clock::now();
  nlohmann::json j;
  j["id"] = FId;
  j["tipo"] = FTipo == Tipo::Visualizacao  ? "visualizacao"
              : FTipo == Tipo::Impressao   ? "impressao"
              : FTipo == Tipo::Termos      ? "termos"
              : FTipo == Tipo::Reimpressao ? "reimpressao"
              : FTipo == Tipo::Lote        ? "lote"
                                           : "importacao";
  j["situacao"] = FSituacao;
  j["texto"] = NasPalavrasDaPagina(FTexto, FArquivos);
  j["etapa"] = NasPalavrasDaPagina(FEtapa, FArquivos);
  j["feitos"] = FFeitos;
  j["total"] = FTotal;
  j["paginasImpressas"] = FPaginasImpressas;
  // Elapsed time from the job's first second; the time left once a twentieth is done.
  const double decorrido =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - FInicio).count();
  j["decorrido"] = static_cast<int64_t>(decorrido);
  j["fracao"] = FFracao;
  j["restante"] = nullptr;
  // Assumes the rest goes at the pace so far: 30 seconds at a fraction of 0.25 gives 30 * 0.75 /
  // 0.25 = 90 seconds left. The lower bound keeps the division away from zero and from wild early
  // guesses; outside these cases, as while a question is open, the value stays null.
  if (FSituacao == "rodando" && FFracao >= 0.05 && FFracao < 1)
    j["restante"] = static_cast<int64_t>(decorrido * (1 - FFracao) / FFracao + 0.5);
  // Present once ProgressoPeriodos has been called; jobs that do not report periods leave the key
  // out.
  if (FPeriodos)
    j["periodos"] = {{"passagem", FPeriodos->Passagem}, {"passagens", FPeriodos->Passagens},
                     {"feitos", FPeriodos->Feitos},     {"total", FPeriodos->Total},
                     {"estab", FPeriodos->Estab},       {"periodo", FPeriodos->Periodo}};
  if (FSituacao == "pergunta")
    j["pergunta"] = {{"texto", NasPalavrasDaPagina(FPergunta, FArquivos)}, {"botoes", FBotoes}};
  j["mensagens"] = MensagensAgrupadas();
  // Tells the page that there is a file without sending its path. It stays false for a print split
  // by establishment, whose files are listed in "resultado".
  j["pdf"] = !FPdf.empty();
  j["resultado"] = FResultado;
  return j;
}

// Accepts an answer while a question is open and for a button that exists: with two buttons, 0 and
// 1 pass, while -1 and 2 return false and leave the job waiting.
bool TrabalhoWeb::Responder(int botao) {
  std::lock_guard<std::mutex> trava(FMutex);
  if (FSituacao != "pergunta" || botao < 0 || botao >= static_cast<int>(FBotoes.size()))
    return false;
  FResposta = botao;
  FMudou.notify_all();
  return true;
}

// Asks the job to stop and returns without waiting; the work ends at its next look at the flag.
// The lock is needed although FCancelar is atomic: without it the notification could fall between
// Perguntar's test of the flag and its going to sleep, and be lost.
void TrabalhoWeb::Cancelar() {
  FCancelar = true;
  std::lock_guard<std::mutex> trava(FMutex);
  FMudou.notify_all();
}

// Cancels a running job that nobody has polled for longer than `limite`. A finished job has FAtivo
// false and is left alone.
void TrabalhoWeb::ConferirAbandono(std::chrono::seconds limite) {
  bool abandonado;
  {
    std::lock_guard<std::mutex> trava(FMutex);
    abandonado = FAtivo && std::chrono::steady_clock::now() - FUltimaConsulta > limite;
  }
  // Called after the block has released FMutex, because Cancelar takes the same mutex and would
  // deadlock.
  if (abandonado) Cancelar();
}

nlohmann::json TrabalhoWeb::Buscar(const std::string& texto) {
  nlohmann::json paginas = nlohmann::json::array();
  TkPaginasGuardadas* guardadas = FPaginas.get();
  const std::string termo = Dobrar(texto);
  // The empty term has to return here: in the counting loop below it would match at the same
  // position without end.
  if (guardadas == nullptr || termo.empty())
    return {{"paginas", paginas}, {"completo", guardadas == nullptr || guardadas->Terminada()}};
  // Read before the pages are gathered. If the print ends during the search, the answer says
  // incomplete and the page can search again; read afterwards, it could claim completeness for
  // pages this search did not see.
  const bool terminada = guardadas->Terminada();
  // A mutex apart from FMutex, since drawing pages can be slow and must not hold up Estado or the
  // job's progress. It guards FTextos.
  std::lock_guard<std::mutex> trava(FMutexBusca);
  // Each page is read once, drawn small for its text; later searches use the text kept.
  for (int n = static_cast<int>(FTextos.size()) + 1; n <= guardadas->Quantidade(); ++n) {
    TkPaginasGuardadas::TkImagem img;
    // Stops instead of skipping: a gap would shift the later texts and give them wrong page
    // numbers. The next search tries this page again.
    if (!guardadas->TryImagem(n, 0.1, img)) break;
    std::string t;
    // The line break keeps a term from matching across the end of one piece of text and the start
    // of the next.
    for (const auto& tr : img.Trechos) t += Dobrar(tr.Texto) + '\n';
    FTextos.push_back(std::move(t));
  }
  for (size_t i = 0; i < FTextos.size(); ++i) {
    int vezes = 0;
    // Matches do not overlap, as the search resumes after the term: "aa" is found twice in "aaaa".
    for (size_t p = FTextos[i].find(termo); p != std::string::npos;
         p = FTextos[i].find(termo, p + termo.size()))
      ++vezes;
    if (vezes) paginas.push_back({{"ordem", i + 1}, {"ocorrencias", vezes}});
  }
  return {{"paginas", paginas}, {"completo", terminada}};
}

// Gives the path on the server and the bare name for the download. The index is the position in
// the "arquivos" list that GuardarArquivos publishes; one past the end, or asked before the files
// are stored, gives nothing.
std::optional<std::pair<std::string, std::string>> TrabalhoWeb::ArquivoDoLivro(size_t i) {
  std::lock_guard<std::mutex> trava(FMutex);
  if (i >= FArquivosLivro.size()) return std::nullopt;
  const std::string& c = FArquivosLivro[i];
  // In a path without a slash the search returns npos, and npos + 1 wraps to 0, so the whole text
  // is taken as the name.
  return std::make_pair(c, c.substr(c.find_last_of('/') + 1));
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
  // The messages are copied under the lock and written to disk without it, so the job is not held
  // up by the file. Notices kept in FAvisos are not part of this list.
  std::vector<MensagemRelatorio> msgs;
  {
    std::lock_guard<std::mutex> trava(FMutex);
    msgs = FMensagens;
  }
  // The job's id in the name keeps the files of different jobs apart.
  ArquivoSaida csv(FCfg.PastaTemporaria + "/mensagens-" + FId + ".csv");
  GravarMensagensCSV(msgs, csv.Temporario(), csv.Destino());
  std::ifstream in(csv.Temporario(), std::ios::binary);
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

// Blocks the job's thread until Responder or Cancelar wakes it. Returns the index of the chosen
// button; without an answer, that of "Não" if there is such a button, otherwise `cancelar`.
int TrabalhoWeb::Perguntar(const std::string& texto, const std::vector<std::string>& botoes,
                           int cancelar) {
  std::unique_lock<std::mutex> trava(FMutex);
  FSituacao = "pergunta";
  FPergunta = texto;
  FBotoes = botoes;
  // An answer left from an earlier question would satisfy the wait at once and be taken as the
  // reply to this one.
  FResposta.reset();
  // The wait releases FMutex while asleep, which lets Estado show the question and Responder store
  // the answer. The condition is tested before sleeping too, so a job cancelled beforehand does
  // not stop to ask.
  FMudou.wait(trava, [&] { return FResposta.has_value() || FCancelar.load(); });
  FSituacao = "rodando";
  FPergunta.clear();
  // A cancelled job (or a page closed while asking) answers as a closed dialog does.
  if (!FResposta) {
    // For {"Sim", "Não"} a cancelled job gets 1, whatever `cancelar` says. An answer that arrived
    // before the cancellation still counts.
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
  // A total of 0 marks a stage of unknown length and leaves the fraction as it was. Once periods
  // are reported they alone set the fraction, so the two measures do not pull the bar back and
  // forth.
  if (!FPeriodos && total > 0) FFracao = static_cast<double>(feitos) / static_cast<double>(total);
}

void TrabalhoWeb::ProgressoPeriodos(const EstadoProgresso& e) {
  std::lock_guard<std::mutex> trava(FMutex);
  FPeriodos = e;
  // With 2 passes over 12 periods, 3 done in the second pass make (1 * 12 + 3) / 24 = 0.625. Zero
  // totals or passes count as 1 to avoid dividing by zero, and the result is capped at 1.
  const int passos = std::max(1, e.Total) * std::max(1, e.Passagens);
  FFracao = std::min(1.0, static_cast<double>((e.Passagem - 1) * std::max(1, e.Total) + e.Feitos) /
                              static_cast<double>(passos));
  // With more than one pass, the first is shown as counting pages; a single pass goes straight to
  // printing.
  FEtapa = e.Passagens > 1 && e.Passagem == 1 ? "Contando páginas" : "Imprimindo";
  if (FTipo == Tipo::Visualizacao && FEtapa == "Imprimindo") FEtapa = "Visualizando";
}

void TrabalhoWeb::Mensagem(TkTipoMensagem tipo, const std::string& texto) {
  std::lock_guard<std::mutex> trava(FMutex);
  // Notices are kept apart so that MensagensAgrupadas can leave out those whose text the report
  // lists too.
  if (tipo == TkTipoMensagem::tmAviso)
    FAvisos.push_back(texto);
  else
    FMensagens.push_back({tipo, texto});
}

// State and text change under one lock, so a poll cannot pair the new state with the old text.
// Store files and results before calling this: a page that sees the job ended may ask for them at
// once. Clearing FAtivo takes the job out of the abandonment check.
void TrabalhoWeb::Terminar(const std::string& situacao, const std::string& texto) {
  std::lock_guard<std::mutex> trava(FMutex);
  FSituacao = situacao;
  FTexto = texto;
  FAtivo = false;
}

void TrabalhoWeb::RodarImpressao(PedidoImpressao pedido) {
  const bool visualizar = FTipo == Tipo::Visualizacao;
  // The uploaded certificate lives as long as the job.
  const std::string certificado = pedido.Assinatura.Certificado;
  // Deletes the file however the method is left: at the end, by an early return or by an
  // exception. It works on a copy of the path because PrepararPedido clears the signature of a
  // preview, and the path would go with it. The copy is declared first, so it outlives the
  // reference held here.
  struct Remover {
    const std::string& Caminho;
    ~Remover() {
      if (!Caminho.empty()) std::remove(Caminho.c_str());
    }
  } remover{certificado};
  try {
    PrepararPedido(pedido, visualizar);
    Progresso("Conferindo o pedido", 0, 0);
    PreparoImpressao preparo = ConferirApagandoSenha(pedido);
    ServicosApp servicos(*preparo.BancoFiscal, PoliticaResposta{false, false});
    // Questions raised inside the print reach the page through Perguntar and hold the print until
    // they are answered; notices are just stored.
    servicos.UsarJanela([this](const std::string& t, const std::vector<std::string>& b,
                               int c) { return Perguntar(t, b, c); },
                        [this](const std::string& t) { Mensagem(TkTipoMensagem::tmAviso, t); });
    if (FReimpressao)
      servicos.NumerarComo(FReimpressao->Empresa, FReimpressao->Estab,
                           PlanoDaReimpressao(*FReimpressao));
    // Declared after `servicos`, so it is destroyed before the services it points to.
    ServicosNoEscopo instalados(&servicos);
    SaidasImpressao saidas(pedido);
    // Created for previews alone. In a print FPaginas stays null, and the control below counts
    // pages without keeping them.
    if (visualizar) FPaginas = std::make_unique<TkPaginasGuardadas>(FCfg.PastaTemporaria);
    SaidaControle controle(
        [this](int pagina) {
          // Throwing is how a stop gets out of the drawing code: the exception crosses
          // ExecutarImpressao and is caught below as a cancellation, not as an error.
          if (FCancelar) throw ErroCancelado("impressão cancelada pelo usuário; nada foi gravado");
          std::lock_guard<std::mutex> trava(FMutex);
          FPaginasImpressas = pagina;
        },
        FPaginas.get());
    saidas.Destinos().Outra = &controle;
    Progresso(visualizar ? "Visualizando" : "Imprimindo", 0, preparo.Estabs->RecordCount());

    ResultadoImpressao r = ExecutarImpressao(
        pedido, preparo, saidas,
        [this](const std::string& etapa, int f, int t) {
          if (FCancelar) throw ErroCancelado("impressão cancelada pelo usuário; nada foi gravado");
          Progresso(etapa, f, t);
        },
        [this](const EstadoProgresso& e) { ProgressoPeriodos(e); });
    if (FReimpressao && !FCancelar)
      for (auto& aviso :
           AvisosDaReimpressao(*preparo.BancoFiscal, *FReimpressao,
                               servicos.Reproduzido(FReimpressao->Empresa, FReimpressao->Estab)))
        r.Mensagens.push_back({TkTipoMensagem::tmAviso, std::move(aviso), FReimpressao->Estab, ""});
    {
      std::lock_guard<std::mutex> trava(FMutex);
      FMensagens.insert(FMensagens.end(), r.Mensagens.begin(), r.Mensagens.end());
    }
    // Checked after the report's messages are stored, so the page still shows them when the user
    // has refused a question.
    if (servicos.Recusou()) {
      Terminar("cancelado", "Impressão cancelada; nada foi gravado.");
      return;
    }
    // The last look at the flag before ConcluirImpressao: a cancellation that comes later does not
    // undo the print.
    if (FCancelar) throw ErroCancelado("impressão cancelada pelo usuário; nada foi gravado");
    if (visualizar) {
      TerminarVisualizacao(r);
      return;
    }
    // What is pending is noted before ConcluirImpressao runs, because the keys are needed
    // afterwards to look up what was recorded.
    const bool registrar = servicos.TemControlePendente();
    const auto chaves = servicos.ChavesPendentes();
    // The book control records only a print whose book is complete under its name.
    ConcluirImpressao(pedido, *preparo.BancoFiscal, saidas, servicos, r, preparo.Assinatura.get());
    nlohmann::json registrados = registrar
                                     ? Registrados(*preparo.BancoFiscal, pedido.Empresa, chaves)
                                     : nlohmann::json::array();
    // Must come before TerminarImpressao, whose text uses the file name and the number of files
    // stored here.
    GuardarArquivos(pedido, saidas, registrados);
    TerminarImpressao(r, registrar, preparo.Assinatura.get());
  } catch (const ErroCancelado&) {
    Mensagem(TkTipoMensagem::tmInformacao, "A impressão foi cancelada pelo usuário.");
    Terminar("cancelado", "Impressão cancelada; nada foi gravado.");
  } catch (const std::exception& e) {
    Mensagem(TkTipoMensagem::tmErro, e.what());
    Terminar("erro", visualizar ? Capitalizar(e.what()) : Frase(e.what()) + " Nada foi gravado.");
  }
  if (FPaginas && !FPaginas->Terminada()) FPaginas->Abandonar();
  // A failed print leaves no empty folder behind.
  if (!pedido.SaidaPorEstabelecimento.empty() && FArquivosLivro.empty())
    ::rmdir(pedido.SaidaPorEstabelecimento.c_str());
}

// The job's request from the page's: this server's database, plug-in and layouts, no
// questions answered ahead, the book's file named by the server. A preview records nothing, so
// it asks nothing; it keeps its pages instead of a PDF.
void TrabalhoWeb::PrepararPedido(PedidoImpressao& pedido, bool visualizar) const {
  pedido.Db = FCfg.Db;
  pedido.Plugin = FCfg.Plugin;
  pedido.Layouts = FCfg.Layouts;
  pedido.Texto = false;
  pedido.Sim = false;
  pedido.Mensagens.clear();
  // Has to precede the choice of output below, and clearing the signature leaves a preview with
  // nothing to sign.
  if (visualizar) {
    pedido.AtualizarControle = false;
    pedido.Assinatura = PedidoAssinatura{};
  }
  pedido.Saida = visualizar || FUmPorEstabelecimento ? std::string() : NomeDoLivro(pedido);
  // PastaDoLivro creates the folder on disk as it picks the name, so it is called for a real print
  // and not for a preview. A print has either one file or a folder: the other target stays empty.
  if (!visualizar && FUmPorEstabelecimento) pedido.SaidaPorEstabelecimento = PastaDoLivro(pedido);
}

// The print's checks; the certificate's password is wiped once they are done, whatever they say.
PreparoImpressao TrabalhoWeb::ConferirApagandoSenha(PedidoImpressao& pedido) {
  PreparoImpressao preparo;
  try {
    preparo = ConferirImpressao(pedido);
  } catch (...) {
    // The failure path wipes the password as well before passing the exception on unchanged, so a
    // refused request does not leave it in memory until the job ends.
    if (pedido.Assinatura.Senha) ApagarSenha(*pedido.Assinatura.Senha);
    throw;
  }
  if (pedido.Assinatura.Senha) ApagarSenha(*pedido.Assinatura.Senha);
  // Reset after the wipe, since dropping the string first would release its memory with the text
  // still in it. Later steps work with the signature in `preparo`.
  pedido.Assinatura.Senha.reset();
  return preparo;
}

void TrabalhoWeb::TerminarVisualizacao(const ResultadoImpressao& r) {
  // The kept pages are closed before the state changes, so a page that reads "concluido" does not
  // find the preview still open.
  if (FPaginas) FPaginas->Concluir();
  Terminar("concluido", r.Paginas == 0 ? "Nenhuma página: não há apuração do ICMS no "
                                         "intervalo (veja as mensagens)."
                                       : "Visualização pronta: " + std::to_string(r.Paginas) +
                                             (r.Paginas == 1 ? " página." : " páginas."));
}

// The files the page may download, and what was recorded.
void TrabalhoWeb::GuardarArquivos(const PedidoImpressao& pedido, SaidasImpressao& saidas,
                                  const nlohmann::json& registrados) {
  {
    std::lock_guard<std::mutex> trava(FMutex);
    nlohmann::json arquivos = nlohmann::json::array();
    // A null pointer means a single book. With a folder, FPdf stays empty, the files are fetched
    // by index through ArquivoDoLivro, and FNomePdf holds the folder's name.
    if (SaidasPorEstabelecimento* partes = saidas.PorEstabelecimento()) {
      FArquivosLivro = partes->Arquivos();
      for (size_t i = 0; i < FArquivosLivro.size(); ++i)
        arquivos.push_back(
            {{"nome", FArquivosLivro[i].substr(FArquivosLivro[i].find_last_of('/') + 1)},
             {"estab", i < partes->Estabelecimentos().size() ? partes->Estabelecimentos()[i] : 0}});
      FNomePdf = partes->Pasta().substr(partes->Pasta().find_last_of('/') + 1);
    } else {
      FPdf = pedido.Saida;
      FNomePdf = FPdf.substr(FPdf.find_last_of('/') + 1);
    }
    FResultado = {{"registrados", registrados}, {"arquivos", arquivos}};
  }
}

// The job's last line: what was written, and recorded or not.
void TrabalhoWeb::TerminarImpressao(const ResultadoImpressao& r, bool registrar,
                                    const AssinaturaLivro* assinatura) {
  // A reprint has its own ending, with the sheet numbers of the book it repeats and the statement
  // that the book control was left as it was.
  if (FReimpressao) {
    const auto [ini, fim] = FolhasDaReimpressao(*FReimpressao);
    Terminar("concluido", "Livro " + std::to_string(FReimpressao->Livro) + " do estabelecimento " +
                              std::to_string(FReimpressao->Estab) + " reimpresso: " + FNomePdf +
                              " (" + std::to_string(r.Paginas) +
                              (r.Paginas == 1 ? " página" : " páginas") + ", folhas " +
                              std::to_string(ini) + " a " + std::to_string(fim) +
                              "); nada foi gravado no controle de livros." +
                              (assinatura ? " " + assinatura->Resumo() : ""));
    return;
  }
  // The single-book form opens a parenthesis that the text below closes: "Livro gravado: x.pdf (12
  // páginas)." against "Livros gravados na pasta y: 3 arquivo(s), 12 páginas.".
  const std::string onde = FUmPorEstabelecimento
                               ? "Livros gravados na pasta " + FNomePdf + ": " +
                                     std::to_string(FArquivosLivro.size()) + " arquivo(s), "
                               : "Livro gravado: " + FNomePdf + " (";
  Terminar("concluido",
           onde + std::to_string(r.Paginas) + (r.Paginas == 1 ? " página" : " páginas") +
               (FUmPorEstabelecimento ? "" : ")") +
               (registrar ? "; livros e folhas gravados no controle de livros." : ".") +
               (assinatura ? " " + assinatura->Resumo() : ""));
}

void TrabalhoWeb::IniciarLote(PedidoLote pedido) {
  FThread = std::thread([this, p = std::move(pedido)]() mutable { RodarLote(std::move(p)); });
}

void TrabalhoWeb::RodarLote(PedidoLote p) {
  try {
    p.Livro.Db = FCfg.Db;
    p.Livro.Plugin = FCfg.Plugin;
    p.Livro.Layouts = FCfg.Layouts;
    p.Livro.Sim = true;  // asked once below, for the whole batch
    // No number is added when the folder exists, so a second batch for the same period works in
    // the same folder, where the books already printed stand.
    p.Pasta = FCfg.PastaSaida + "/lote-" + SoDigitos(p.Livro.Inicio) + "-" +
              SoDigitos(p.Livro.Fim) + (p.Livro.Rascunho ? "-rascunho" : "");
    Progresso("Conferindo as empresas e os livros já impressos", 0, 0);
    std::vector<LivroDoLote> livros = PrepararLote(
        p, false, [this](const std::string& a) { Mensagem(TkTipoMensagem::tmAviso, a); });
    int pendentes = 0;
    for (const auto& l : livros) pendentes += l.Situacao == SituacaoNoLote::Pendente;
    // Asked when the batch is to be recorded and has something left to print. Anything but button
    // 0, "Sim", ends the batch, and so does a cancellation, which Perguntar answers as "Não".
    if (p.Livro.AtualizarControle && pendentes > 0 &&
        Perguntar("Imprimir e registrar no controle de livros " + std::to_string(pendentes) +
                      " livro(s) definitivo(s) de " + p.Livro.Inicio + " a " + p.Livro.Fim + "?",
                  {"Sim", "Não"}, 1) != 0) {
      Terminar("cancelado", "Lote cancelado; nada foi impresso.");
      return;
    }
    // Half of the processors, but at least one: 8 give 4 processes, while 1, or the 0 that means
    // unknown, gives 1.
    const int processos = static_cast<int>(std::max(1u, std::thread::hardware_concurrency() / 2));
    ExecutarLote(
        p, livros, processos,
        [this, pendentes](const std::vector<LivroDoLote>& l) {
          // Failed books count as done, and those printed before are left out, to match the total:
          // with 10 books of which 4 were already printed, the count runs from 0 to 6.
          int feitos = 0;
          for (const auto& x : l)
            feitos +=
                x.Situacao == SituacaoNoLote::Impresso || x.Situacao == SituacaoNoLote::Falhou;
          Progresso("Imprimindo os livros do lote", feitos, pendentes);
        },
        [this] { return FCancelar.load(); });
    auto banco = AbrirBancoExistente(FCfg.Db, false);
    // Comes before the summary and the counts because both read `livros`. An interrupted batch
    // passes through here too, so its summary covers what was done until then.
    ConferirResultados(*banco, p, livros);
    GravarResumoLote(p, livros);
    nlohmann::json linhas = nlohmann::json::array();
    int impressos = 0, ja = 0, falhas = 0;
    for (const auto& l : livros) {
      impressos += l.Situacao == SituacaoNoLote::Impresso;
      ja += l.Situacao == SituacaoNoLote::JaImpresso;
      falhas += l.Situacao == SituacaoNoLote::Falhou;
      linhas.push_back({{"empresa", l.Empresa},
                        {"nomeEmpresa", l.NomeEmpresa},
                        {"estab", l.Estab},
                        {"nomeEstab", l.NomeEstab},
                        {"uf", l.Uf},
                        {"situacao", NomeSituacao(l.Situacao)},
                        {"motivo", NasPalavrasDaPagina(l.Motivo, FArquivos)},
                        {"folhas", l.Folhas},
                        {"paginas", l.Paginas},
                        // a book's file, once it stands
                        {"arquivo", l.Situacao == SituacaoNoLote::Impresso ||
                                            l.Situacao == SituacaoNoLote::JaImpresso
                                        ? l.Arquivo.substr(p.Pasta.size() + 1)
                                        : std::string()}});
    }
    // The page gets the folder's name, not its path on the server.
    const std::string pasta = p.Pasta.substr(p.Pasta.find_last_of('/') + 1);
    {
      std::lock_guard<std::mutex> trava(FMutex);
      FResultado = {{"lote", linhas}, {"pasta", pasta}};
      FFracao = 1;
    }
    const std::string resumo = std::to_string(impressos) + " livro(s) impresso(s), " +
                               std::to_string(ja) + " já impresso(s) antes, " +
                               std::to_string(falhas) + " com falha; na pasta " + pasta +
                               " (resumo.csv e indice.html).";
    // An interruption takes precedence over failures in the final state; the number of failures is
    // still told in the text.
    if (FCancelar)
      Terminar("cancelado", "Lote interrompido: " + resumo);
    else
      Terminar(falhas ? "erro" : "concluido", "Lote: " + resumo);
  } catch (const std::exception& e) {
    Mensagem(TkTipoMensagem::tmErro, e.what());
    Terminar("erro", Frase(e.what()) + " Nada foi impresso.");
  }
}

void TrabalhoWeb::IniciarTermos(PedidoImpressao pedido, int livro) {
  FThread = std::thread(
      [this, p = std::move(pedido), livro]() mutable { RodarTermos(std::move(p), livro); });
}

// Issues the opening and closing terms of one book. FCancelar is not read here, so a cancellation
// does not interrupt this job.
void TrabalhoWeb::RodarTermos(PedidoImpressao p, int livro) {
  try {
    p.Db = FCfg.Db;
    p.Plugin = FCfg.Plugin;
    p.Layouts = FCfg.Layouts;
    p.Termos = true;
    // at(0) throws when the request names no establishment, and the handler below turns that into
    // the job's error.
    const std::string base = FCfg.PastaSaida + "/termos-empresa" + std::to_string(p.Empresa) +
                             "-estab" + std::to_string(p.Estabs.at(0)) + "-livro" +
                             std::to_string(livro);
    p.Saida = base + ".pdf";
    for (int n = 2; Existe(p.Saida); ++n) p.Saida = base + "-" + std::to_string(n) + ".pdf";
    Progresso("Imprimindo os termos", 0, 0);
    const ResultadoTermos r = EmitirTermosDoLivro(p, livro);
    const SituacaoLivro& s = r.Livro;
    const std::string nome = p.Saida.substr(p.Saida.find_last_of('/') + 1);
    // One of the two terms may be absent from the result, so the sentence names what was in fact
    // issued.
    const std::string quais =
        r.Abertura && r.Encerramento
            ? "Emitidos os termos de abertura e de encerramento"
            : std::string("Emitido o termo de ") + (r.Abertura ? "abertura" : "encerramento");
    {
      std::lock_guard<std::mutex> trava(FMutex);
      FMensagens.insert(FMensagens.end(), r.Mensagens.begin(), r.Mensagens.end());
      FPdf = p.Saida;
      FNomePdf = nome;
      FFracao = 1;
    }
    const std::string periodo = std::to_string(r.Folhas) + " folhas, " + DateToStr(s.DataInicial) +
                                " a " + DateToStr(s.DataFinal);
    // Registrado separates a first issue, which closes the book, from a repetition, which records
    // nothing. After closing book 4, the text announces that the next definitive print opens book
    // 5.
    Terminar("concluido",
             r.Registrado
                 ? quais + " do livro " + std::to_string(s.Livro) + " do estabelecimento " +
                       std::to_string(s.Estab) + " (" + periodo + "): " + nome +
                       ". O livro está encerrado: a próxima impressão definitiva abre o "
                       "livro " +
                       std::to_string(s.Livro + 1) + "."
                 : "Reimpressos os termos do livro " + std::to_string(s.Livro) +
                       " do estabelecimento " + std::to_string(s.Estab) + " (" + periodo +
                       "): " + nome + "; o livro já os tinha, nada foi gravado.");
  } catch (const std::exception& e) {
    Mensagem(TkTipoMensagem::tmErro, e.what());
    Terminar("erro", Frase(e.what()) + " Nada foi gravado.");
  }
}

nlohmann::json TrabalhoWeb::Registrados(Banco& banco, int empresa,
                                        const std::vector<std::array<int64_t, 5>>& chaves) {
  nlohmann::json out = nlohmann::json::array();
  // The entries are read back from the database, so the page shows the last sheet and the dates as
  // recorded. A key matches on establishment k[1], book k[3] and first sheet k[4]; annulled
  // entries with the same numbers are passed over.
  const auto livros = ListarLivrosImpressos(banco, empresa);
  for (const auto& k : chaves) {
    if (k[2] < 0) continue;  // a closing term of a book, not sheets of a period
    for (const auto& l : livros)
      if (l.Estab == k[1] && l.Livro == k[3] && l.FolhaInicial == k[4] && !l.Anulado)
        out.push_back({{"estab", l.Estab},
                       {"livro", l.Livro},
                       {"folhaInicial", l.FolhaInicial},
                       {"folhaFinal", l.FolhaFinal},
                       {"inicio", DateToStr(l.DataInicial)},
                       {"fim", DateToStr(l.DataFinal)}});
  }
  return out;
}

void TrabalhoWeb::RodarImportacao(std::vector<ArquivoEnviado> arquivos, bool substituir,
                                  bool aceitarCnpjInvalido) {
  // Declared outside the try so that the handler at the end can still publish the files dealt with
  // before a failure.
  nlohmann::json resultados = nlohmann::json::array();
  int recusados = 0;
  std::set<std::pair<int, int>> estabs;
  TDateTime menor, maior;
  try {
    std::unique_ptr<Banco> banco;
    // The rights on an existing database, or the possibility of creating a new one, are checked
    // before a file is read, so a problem there stops the job instead of being reported once per
    // file.
    if (BancoExiste(FCfg.Db)) {
      banco = AbrirBancoExistente(FCfg.Db, true);
      ConferirBancoGravavel(FCfg.Db, "a importação grava nele os dados da EFD",
                            kDireitosImportacaoEFD);
    } else {
      ConferirCriacaoBanco(FCfg.Db);
      banco = Banco::Criar(FCfg.Db);
    }
    // Sizes are added up first so that one bar spans the whole upload: with files of 100 and 300
    // bytes, 150 bytes into the second show (100 + 150) / 400.
    int64_t feitosAntes = 0, totalGeral = 0;
    for (const auto& a : arquivos) {
      std::ifstream f(a.Caminho, std::ios::binary | std::ios::ate);
      totalGeral += static_cast<int64_t>(f.tellg());
    }
    for (const auto& a : arquivos) {
      // Cancellation is looked at between files and not in the progress callback, so a file
      // already started runs to its end.
      if (FCancelar) break;
      OpcoesImportacaoEFD op;
      op.Substituir = substituir;
      op.AceitarCNPJInvalido = aceitarCnpjInvalido;
      op.Progresso = [&](int64_t lidos, int64_t) {
        Progresso("Importando " + a.Nome, feitosAntes + lidos, totalGeral);
      };
      nlohmann::json r = {{"arquivo", a.Nome}};
      // A refused file or a database error is noted in that file's result and the loop goes on
      // with the next. Other exceptions go to the outer handler and end the import.
      try {
        ResultadoImportacaoEFD res = ImportarEFD(*banco, a.Caminho, op);
        r["importado"] = true;
        r["resumo"] = NasPalavrasDaPagina(res.Resumo(), FArquivos);
        nlohmann::json avisos = nlohmann::json::array();
        for (const auto& a : res.Avisos) avisos.push_back(NasPalavrasDaPagina(a, FArquivos));
        r["avisos"] = avisos;
        r["contagens"] = {{"linhas", res.Linhas},
                          {"participantes", res.Participantes},
                          {"lancamentos", res.Lancamentos},
                          {"periodos", res.Periodos},
                          {"outrasOperacoes", res.OutrasOperacoes},
                          {"obrigacoes", res.Obrigacoes},
                          {"apuracoesST", res.ApuracoesST},
                          {"apuracoesDifal", res.ApuracoesDifal}};
        // The set keeps an establishment once even if several of its files were sent. The dates
        // widen to cover the files imported, with Value 0 meaning not set yet: January and March
        // give a range from the start of January to the end of March.
        estabs.insert({res.CodigoEmpresa, res.CodigoEstab});
        if (menor.Value == 0 || res.DataInicial < menor) menor = res.DataInicial;
        if (maior.Value == 0 || maior < res.DataFinal) maior = res.DataFinal;
      } catch (const EArquivoEFD& e) {
        r["importado"] = false;
        r["erro"] = NasPalavrasDaPagina(std::string("arquivo recusado, nada gravado: ") + e.what(),
                                        FArquivos);
        ++recusados;
      } catch (const EDatabaseError& e) {
        r["importado"] = false;
        r["erro"] = NasPalavrasDaPagina(std::string("nada gravado: ") + e.what(), FArquivos);
        ++recusados;
      }
      std::ifstream f(a.Caminho, std::ios::binary | std::ios::ate);
      // The full size is added for a refused file too, so the next one starts at the right point
      // of the bar.
      feitosAntes += static_cast<int64_t>(f.tellg());
      resultados.push_back(r);
    }
    nlohmann::json conciliacao = nlohmann::json::array();
    // Done after the loop so that an establishment with several periods is reconciled once over
    // the whole range, including after a cancellation, for what did get in.
    for (const auto& [empresa, estab] : estabs)
      for (auto& p : ConciliacaoJson(*banco, empresa, {estab}, menor, maior))
        conciliacao.push_back(std::move(p));
    {
      std::lock_guard<std::mutex> trava(FMutex);
      FResultado = {{"arquivos", resultados}, {"conciliacao", conciliacao}};
    }
    // Files not reached because of a cancellation have no result: of 5 files, 3 handled and 1
    // refused give 2 imported.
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
      // Results without a reconciliation: the files handled before the failure stay visible on the
      // page.
      FResultado = {{"arquivos", resultados}};
    }
    Terminar("erro", e.what());
  }
  // The uploaded copies are removed after success, cancellation or a handled error. This must stay
  // after the loop, which reopens them to measure their size.
  for (const auto& a : arquivos) std::remove(a.Caminho.c_str());
}
