#include "print/impressao_paralela.h"
#include "print/assinatura_livro.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/erros.h"
#include "engine/arquivo_pdf.h"
#include "engine/pdf_juncao.h"
#include "fiscal/banco.h"
#include "fiscal/estabelecimentos.h"
#include "host/dataset.h"
#include "host/format.h"
#include "print/apresentacao.h"
#include "print/formulario.h"
#include "print/plugin_carregado.h"
#include "print/progresso_impressao.h"
#include "print/terminal.h"

namespace fs = std::filesystem;

namespace {

// The plug-in's confirmation, asked here once for every worker.
constexpr const char* kPerguntaControle =
    "Deseja realmente atualizar a numeração dos livros e páginas no controle dos livros?";

struct EstabDaSelecao {
  int Codigo;
  TDateTime InicioAtiv, EncerAtiv;
};

std::vector<EstabDaSelecao> EstabelecimentosEmOrdem(PreparoImpressao& preparo) {
  std::vector<EstabDaSelecao> r;
  TkClientDataSet& ds = *preparo.Estabs;
  TField* c = ds.FieldByName("CodigoEstab");
  TField* ini = ds.FieldByName("DataInicioAtiv");
  TField* fim = ds.FieldByName("DataEncerAtiv");
  for (ds.First(); !ds.Eof(); ds.Next())
    r.push_back({static_cast<int>(c->AsInteger()), ini->AsDateTime(), fim->AsDateTime()});
  ds.First();
  return r;
}

// Whole establishments, in runs of the sequential order, as even as they divide.
std::vector<std::vector<EstabDaSelecao>> Dividir(const std::vector<EstabDaSelecao>& estabs,
                                                 size_t n) {
  std::vector<std::vector<EstabDaSelecao>> grupos(n);
  for (size_t i = 0, g = 0; g < n; ++g) {
    size_t tam = estabs.size() / n + (g < estabs.size() % n ? 1 : 0);
    grupos[g].assign(estabs.begin() + static_cast<long>(i),
                     estabs.begin() + static_cast<long>(i + tam));
    i += tam;
  }
  return grupos;
}

// The terms of a drawing pass show the activity of the establishment the previous pass ended
// on, clipped to the range: the selection's last one in one process, each run's last one in a
// worker. The parts only join into the same book when those periods agree.
bool TermosIguaisNasPartes(const PedidoImpressao& p,
                           const std::vector<std::vector<EstabDaSelecao>>& grupos) {
  if (!p.Termos) return true;
  const TDateTime inicio = StrToDate(p.Inicio), fim = StrToDate(p.Fim);
  auto periodo = [&](const EstabDaSelecao& e) {
    return std::pair{e.InicioAtiv > inicio ? e.InicioAtiv : inicio,
                     fim > e.EncerAtiv ? e.EncerAtiv : fim};
  };
  const auto ultimo = periodo(grupos.back().back());
  for (const auto& g : grupos)
    if (periodo(g.back()) != ultimo) return false;
  return true;
}

void EscreverTudo(int fd, const std::string& s) {
  size_t feito = 0;
  while (feito < s.size()) {
    ssize_t n = ::write(fd, s.data() + feito, s.size() - feito);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the parent is gone: nothing left to tell
    feito += static_cast<size_t>(n);
  }
}

std::string UmaLinha(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

// The worker's result beside its part: length-prefixed, so any text survives the trip.
// A signature block's place as one line: page, rectangle, then the family's length and name.
void GravarLocal(std::ostream& o, const LocalAssinatura& l) {
  o << l.Pagina << ' ' << l.X << ' ' << l.Y << ' ' << l.Largura << ' ' << l.Altura << ' '
    << l.Familia.size() << '\n'
    << l.Familia << '\n';
}

void GravarResultado(const std::string& caminho, const ResultadoImpressao& r, bool comTermos,
                     const std::string& controle, const EscolhaLocalAssinatura* local) {
  std::ofstream o(caminho, std::ios::binary | std::ios::trunc);
  o << r.Paginas << ' ' << r.Divergencias << ' ' << comTermos << ' ' << r.Mensagens.size() << '\n';
  for (const auto& m : r.Mensagens)
    o << static_cast<int>(m.Tipo) << ' ' << m.Estab << ' ' << m.Periodo.size() << ' '
      << m.Texto.size() << '\n'
      << m.Periodo << m.Texto << '\n';
  o << controle.size() << '\n' << controle;
  // The part's block places, exact: the parent signs the joined file at one of them.
  o << '\n' << (local != nullptr) << ' ' << (local != nullptr && local->TemTermo()) << '\n';
  if (local != nullptr) {
    o.precision(17);
    GravarLocal(o, local->Local());
    GravarLocal(o, local->Ultima());
  }
  o.close();
  if (!o) throw ErroApp("não foi possível gravar o resultado de uma parte da impressão");
}

struct ResultadoParte {
  ResultadoImpressao Impressao;
  bool ComTermos = false;
  std::string Controle;
  bool TemLocal = false, TemTermo = false;
  LocalAssinatura Termo, Ultima;  // the block on its last closing term, and on its last page
};

ResultadoParte LerResultado(const std::string& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  ResultadoParte r;
  size_t n = 0;
  auto falha = [] { throw ErroApp("resultado ilegível de uma parte da impressão"); };
  auto texto = [&](size_t tam) {
    std::string s(tam, '\0');
    if (tam > 0 && !in.read(s.data(), static_cast<std::streamsize>(tam))) falha();
    return s;
  };
  if (!(in >> r.Impressao.Paginas >> r.Impressao.Divergencias >> r.ComTermos >> n) ||
      in.get() != '\n')
    falha();
  for (size_t i = 0; i < n; ++i) {
    int tipo, estab;
    size_t tamPeriodo, tam;
    if (!(in >> tipo >> estab >> tamPeriodo >> tam) || in.get() != '\n') falha();
    std::string periodo = texto(tamPeriodo);
    r.Impressao.Mensagens.emplace_back(static_cast<TkTipoMensagem>(tipo), texto(tam), estab,
                                       std::move(periodo));
    if (in.get() != '\n') falha();
  }
  size_t tam;
  if (!(in >> tam) || in.get() != '\n') falha();
  r.Controle = texto(tam);
  if (in.get() != '\n' || !(in >> r.TemLocal >> r.TemTermo) || in.get() != '\n') falha();
  for (LocalAssinatura* l : {&r.Termo, &r.Ultima}) {
    if (!r.TemLocal) break;
    size_t n = 0;
    if (!(in >> l->Pagina >> l->X >> l->Y >> l->Largura >> l->Altura >> n) || in.get() != '\n')
      falha();
    l->Familia = texto(n);
    if (in.get() != '\n') falha();
  }
  return r;
}

// The text dump of each part, in order, with the pages' positions continued across parts. A
// module page (a term) that opens a part before any sheet number was set counts on from the
// previous part's last page, as the one engine of a sequential print counts it.
void JuntarTexto(const std::vector<std::string>& partes, std::ostream& destino) {
  static const std::string kCabecalho = "== Página ";
  static const std::string kNumero = " (nº ";
  int base = 0, ultimoNumero = 0;
  for (size_t k = 0; k < partes.size(); ++k) {
    std::ifstream in(partes[k], std::ios::binary);
    if (!in) throw ErroApp("parte da impressão não encontrada: " + partes[k]);
    std::string linha;
    int ultima = 0, inicio = 0;
    bool abrindo = k > 0;
    const int anterior = ultimoNumero;
    while (std::getline(in, linha)) {
      if (linha.compare(0, kCabecalho.size(), kCabecalho) != 0) {
        destino << linha << '\n';
        continue;
      }
      const size_t n = linha.find(kNumero, kCabecalho.size());
      const size_t fimNumero = linha.find(')', n);
      if (n == std::string::npos || fimNumero == std::string::npos)
        throw ErroApp("página ilegível numa parte da impressão: " + linha);
      ultima = std::stoi(linha.substr(kCabecalho.size(), n - kCabecalho.size()));
      int numero = std::stoi(linha.substr(n + kNumero.size(), fimNumero - n - kNumero.size()));
      const bool modulo = linha.compare(fimNumero, 3, ") [") == 0;
      if (abrindo && modulo && numero == inicio + 1) {
        ++inicio;
        numero += anterior;
      } else {
        abrindo = false;
      }
      ultimoNumero = numero;
      destino << kCabecalho << (base + ultima) << kNumero << numero << linha.substr(fimNumero)
              << '\n';
    }
    base += ultima;
  }
  destino.flush();
}

// What a worker's failure was, as its pipe reports it (the line's first letter).
enum class TipoFalha : char {
  Erro = 'E',         // the work could not be done: exit code 1
  Uso = 'U',          // a mistake of the request: exit code 2
  Cancelamento = 'C'  // the user stopped or declined it: exit code 3
};

struct Worker {
  pid_t Pid = -1;
  int Fd = -1;
  std::string Parte;
  std::string Buffer;
  bool Pronto = false;    // its snapshot is taken
  bool Concluiu = false;  // its result is written
  std::string Erro;
  TipoFalha Falha = TipoFalha::Erro;
  EstadoProgresso Estado;  // as it last reported it
  int Periodos = 0;        // establishment-periods of one pass over its establishments
  bool Terminado = false;  // reaped
};

class Workers {
 public:
  ~Workers() { Cancelar(); }
  std::vector<Worker> Lista;
  // Kills every worker still running: its part is abandoned, it has written nothing else.
  void Cancelar() {
    for (auto& w : Lista) {
      if (!w.Terminado && w.Pid > 0) {
        ::kill(w.Pid, SIGKILL);
        int st;
        while (::waitpid(w.Pid, &st, 0) < 0 && errno == EINTR) {
        }
        w.Terminado = true;
      }
      if (w.Fd >= 0) ::close(w.Fd);
      w.Fd = -1;
    }
  }
};

// The workers' parts live in a folder of the system's temporary folder, held locked by the
// parent while it runs: a parent killed outright leaves it unlocked, and the next parallel print
// removes it (its workers die with their parent).
constexpr const char* kPrefixoPartes = "livro-apuracao-partes-";

void RemoverPartesAbandonadas(const fs::path& tmp) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(tmp, ec)) {
    const std::string nome = e.path().filename().string();
    struct stat st {};
    if (nome.rfind(kPrefixoPartes, 0) != 0 || ::lstat(e.path().c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    int fd = ::open(e.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) fs::remove_all(e.path(), ec);
    ::close(fd);
  }
}

class PastaTemporaria {
 public:
  PastaTemporaria() {
    const fs::path tmp = fs::temp_directory_path();
    RemoverPartesAbandonadas(tmp);
    std::string modelo = (tmp / (std::string(kPrefixoPartes) + "XXXXXX")).string();
    if (!::mkdtemp(modelo.data()))
      throw ErroApp("não é possível criar a pasta temporária das partes da impressão em " +
                    tmp.string());
    FCaminho = modelo;
    FTrava = ::open(FCaminho.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FTrava >= 0) ::flock(FTrava, LOCK_EX);
  }
  ~PastaTemporaria() {
    std::error_code ec;
    fs::remove_all(FCaminho, ec);
    if (FTrava >= 0) ::close(FTrava);
  }
  PastaTemporaria(const PastaTemporaria&) = delete;
  PastaTemporaria& operator=(const PastaTemporaria&) = delete;
  const std::string& Caminho() const { return FCaminho; }

 private:
  std::string FCaminho;
  int FTrava = -1;  // held while the print runs
};

std::vector<std::string> ArgumentosDoWorker(const PedidoImpressao& p, const std::string& estado,
                                            const std::vector<EstabDaSelecao>& estabs,
                                            const std::string& parte, int fd,
                                            const std::string& leitura) {
  std::string lista;
  for (const auto& e : estabs) lista += (lista.empty() ? "" : ",") + std::to_string(e.Codigo);
  std::vector<std::string> a = {"livro-apuracao", "imprimir",
                                "--db",           p.Db,
                                "--empresa",      std::to_string(p.Empresa),
                                "--estab",        lista,
                                "--inicio",       p.Inicio,
                                "--fim",          p.Fim,
                                "--estado",       estado,
                                "--modelo",       std::to_string(p.Modelo),
                                "--movimento",    std::to_string(p.Movimento)};
  if (p.Termos) a.push_back("--termos");
  if (p.AtualizarControle) a.insert(a.end(), {"--atualizar-controle", "--sim"});
  if (p.AssinaturaContador) a.push_back("--assinatura-contador");
  if (p.CodigoContador) a.insert(a.end(), {"--codigo-contador", std::to_string(*p.CodigoContador)});
  if (p.AssinaturaSocio) a.push_back("--assinatura-socio");
  // A draft's mark is drawn by the worker that draws the page.
  if (p.Rascunho) a.push_back("--rascunho");
  // A signed book is signed by the parent; each part tells where the block would go.
  if (!p.Assinatura.Certificado.empty() && !p.Assinatura.Invisivel)
    a.push_back("--local-assinatura");
  a.insert(a.end(), {"--formato", p.Texto ? "texto" : "pdf", "--saida", parte, "--plugin", p.Plugin,
                     "--layouts", p.Layouts, "--paralelo", "1", "--parte", std::to_string(fd)});
  if (!leitura.empty()) a.insert(a.end(), {"--leitura", leitura});
  return a;
}

pid_t IniciarWorker(const std::vector<std::string>& args, int fdEscrita, const std::string& log) {
  std::vector<char*> argv;
  for (const auto& s : args) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0)
    throw ErroApp(std::string("não foi possível iniciar um processo: ") + std::strerror(errno));
  if (pid == 0) {
    // Only async-signal-safe calls until exec. A worker does not outlive a parent killed outright.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1) ::_exit(127);
    int nulo = ::open("/dev/null", O_RDWR);
    int erros = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (nulo >= 0) {
      ::dup2(nulo, 0);
      ::dup2(nulo, 1);
    }
    if (erros >= 0) ::dup2(erros, 2);
    int flags = ::fcntl(fdEscrita, F_GETFD);
    ::fcntl(fdEscrita, F_SETFD, flags & ~FD_CLOEXEC);
    ::execv("/proc/self/exe", argv.data());
    static const char kFalha[] =
        "E não foi possível iniciar o processo de uma parte da impressão\n";
    ssize_t ignorado = ::write(fdEscrita, kFalha, sizeof kFalha - 1);
    (void)ignorado;
    ::_exit(127);
  }
  return pid;
}

// True when a progress report came.
bool LerLinhas(Worker& w) {
  bool progresso = false;
  size_t pos;
  while ((pos = w.Buffer.find('\n')) != std::string::npos) {
    std::string linha = w.Buffer.substr(0, pos);
    w.Buffer.erase(0, pos + 1);
    if (linha == "L") {
      w.Pronto = true;
    } else if (linha == "R") {
      w.Concluiu = true;
    } else if (linha.size() >= 2 && linha[1] == ' ' && std::strchr("EUC", linha[0])) {
      if (w.Erro.empty()) {
        w.Erro = linha.substr(2);
        w.Falha = static_cast<TipoFalha>(linha[0]);
      }
    } else if (linha.rfind("P ", 0) == 0) {
      EstadoProgresso& e = w.Estado;
      char periodo[16] = "";
      if (std::sscanf(linha.c_str() + 2, "%d %d %d %15s", &e.Passagem, &e.Feitos, &e.Estab,
                      periodo) < 3)
        e.Estab = 0;
      e.Periodo = e.Estab ? periodo : "";
      progresso = true;
    }
  }
  return progresso;
}

void RelatarFalha(int fd, TipoFalha tipo, const std::string& erro) {
  EscreverTudo(fd, std::string(1, static_cast<char>(tipo)) + ' ' + UmaLinha(erro) + '\n');
}

// The worker's own warnings (message boxes), each line once, in the workers' order.
void RepetirAvisos(const std::vector<std::string>& logs) {
  std::set<std::string> vistos;
  for (const auto& log : logs) {
    std::ifstream in(log);
    std::string linha;
    while (std::getline(in, linha))
      if (!linha.empty() && vistos.insert(linha).second)
        std::fprintf(stderr, "%s\n", linha.c_str());
  }
}

}  // namespace

int WorkersDaImpressao(const PedidoImpressao& p, PreparoImpressao& preparo) {
  // One PDF per establishment is split by the one pass that prints them all.
  if (p.ParteFd >= 0 || p.Paralelo == 1 || !p.SaidaPorEstabelecimento.empty()) return 1;
  // A signed book is split among workers only when asked for (--paralelo N): by default it
  // prints in the one process that holds the certificate, as it always has.
  if (preparo.Assinatura && p.Paralelo == 0) return 1;
  const auto estabs = EstabelecimentosEmOrdem(preparo);
  int n = p.Paralelo;
  if (n == 0) n = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
  n = std::max(1, std::min(n, static_cast<int>(estabs.size())));
  if (n > 1 && !TermosIguaisNasPartes(p, Dividir(estabs, static_cast<size_t>(n)))) return 1;
  return n;
}

namespace {

// One parallel print, in the steps ExecutarImpressaoParalela reads as: check, confirm, start
// the workers, follow them, join their parts.
class ImpressaoParalela {
 public:
  ImpressaoParalela(const PedidoImpressao& p, PreparoImpressao& preparo, SaidasImpressao& saidas,
                    ServicosApp& servicos, int n)
      : FPedido(p),
        FPreparo(preparo),
        FSaidas(saidas),
        FServicos(servicos),
        FGrupos(Dividir(EstabelecimentosEmOrdem(preparo), static_cast<size_t>(n))) {}

  // The plug-in and its form checked here, so that their errors come before the question and
  // exactly as in one process.
  void ConferirPluginEFormulario() const {
    PluginCarregado plugin(FPedido.Plugin);
    TkSaidaRelatorio nenhuma;
    TkRelatorioMotor relatorio(FPreparo.Layout, FPreparo.Estabs.get(), nenhuma);
    relatorio.SetDiretorioLayouts(FPedido.Layouts);
    std::unique_ptr<TkrwBaseDll> livro = plugin.Criar(relatorio);
    FormularioParametros form(relatorio.GetParams(), *livro);
    PreencherFormulario(form, FPedido, FPreparo.Estado);
  }

  // The one confirmation for every worker; false when the user declined it.
  bool Confirmar() const {
    return !FPedido.AtualizarControle ||
           FServicos.kMessageDlg(kPerguntaControle, TMsgDlgType::mtConfirmation, {"Sim", "Não"}, 0,
                                 1, 1) == 0;
  }

  // Starts the workers in one read moment and follows them until every one has finished, its
  // part copied into the book as soon as it and those before it are complete.
  void Imprimir() {
    FInicio = std::chrono::steady_clock::now();
    FRespondido = TempoRespondendo();
    FPasta.emplace();
    FInterrupcao.emplace();
    FBarra = std::make_unique<BarraProgresso>(FSaidas.TextoNaSaidaPadrao() ? nullptr : stderr);
    AbrirJuncao();
    MesmaLeitura leitura(FPedido, FPreparo);
    IniciarWorkers(leitura.Exportada);
    ContarPeriodos();
    Desenhar();
    while (AcompanharWorkers()) {
      if (leitura.Ativa() && TodosComLeitura()) leitura.Soltar();
      Juntar();
      Desenhar();
    }
    FBarra->Encerrar();
    Juntar();
  }

  // Every part is complete: the book and the messages in the sequential order, every worker's
  // numbering taken into one book-control update.
  ResultadoImpressao Concluir();

 private:
  // Every worker reads the same moment. A server's read snapshot is exported and held until
  // every worker has begun its read in it; a file's workers begin their reads while no one can
  // write (a database on read-only media has no writer to hold off). The print's own connection
  // may be read-only (it records nothing): the lock is held on a writable one of its own.
  struct MesmaLeitura {
    MesmaLeitura(const PedidoImpressao& p, PreparoImpressao& preparo) {
      if (EhConexaoPostgreSQL(p.Db)) {
        Leitura = std::make_unique<LeituraNoEscopo>(*preparo.BancoFiscal);
        Exportada = preparo.BancoFiscal->ExportarLeitura();
      } else if (::access(p.Db.c_str(), W_OK) == 0) {
        BancoTrava = Banco::Abrir(p.Db, 5000, true);
        Trava.emplace(*BancoTrava);
      }
    }
    bool Ativa() const { return Trava || Leitura; }
    void Soltar() {
      Trava.reset();
      Leitura.reset();
    }
    std::unique_ptr<LeituraNoEscopo> Leitura;
    std::unique_ptr<Banco> BancoTrava;
    std::optional<Banco::Transacao> Trava;
    std::string Exportada;
  };

  [[noreturn]] void Falhar(const std::string& erro, TipoFalha tipo = TipoFalha::Erro) {
    FWorkers.Cancelar();
    if (FBarra) FBarra->Encerrar();
    FSaidas.RelatarFalha({}, erro);
    if (InterrupcaoNoEscopo::Pedida())
      throw ErroCancelado("impressão interrompida pelo usuário; nada foi gravado");
    if (tipo == TipoFalha::Uso) throw ErroUso(erro);
    if (tipo == TipoFalha::Cancelamento) throw ErroCancelado(erro);
    throw ErroApp(erro);
  }

  // Parts of our writer are copied into the book as each one completes, in order, while the
  // later ones still print; the title is the one of the whole selection.
  void AbrirJuncao() {
    if (FPedido.Texto || FSaidas.Destinos().CaminhoPdf.empty()) return;
    FTitulo = ApresentacaoDoLivro(FPedido, *FPreparo.BancoFiscal, *FPreparo.Estabs).Titulo;
    FArquivoJunto = std::make_unique<TkArquivoPdf>(FSaidas.Destinos().CaminhoPdf, FPedido.Saida);
    FJuncao = std::make_unique<TkJuncaoPdf>(*FArquivoJunto);
  }

  void Juntar() {
    for (; FJuncao && FJuntas < FWorkers.Lista.size() && FWorkers.Lista[FJuntas].Terminado;
         ++FJuntas) {
      try {
        FJuncao->Acrescentar(FWorkers.Lista[FJuntas].Parte);
      } catch (const std::exception& e) {
        Falhar(e.what());
      }
    }
  }

  void IniciarWorkers(const std::string& exportada) {
    for (size_t g = 0; g < FGrupos.size(); ++g) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) throw ErroApp("não foi possível criar um canal");
      Worker& w = FWorkers.Lista.emplace_back();
      w.Fd = fds[0];
      w.Parte =
          FPasta->Caminho() + "/parte-" + std::to_string(g) + (FPedido.Texto ? ".txt" : ".pdf");
      FLogs.push_back(w.Parte + ".log");
      try {
        w.Pid = IniciarWorker(
            ArgumentosDoWorker(FPedido, FPreparo.Estado, FGrupos[g], w.Parte, fds[1], exportada),
            fds[1], FLogs.back());
      } catch (...) {
        ::close(fds[1]);
        throw;
      }
      ::close(fds[1]);
    }
  }

  // Establishment-periods of one pass over each worker's establishments, for the one line.
  void ContarPeriodos() {
    std::map<int, int> periodosDoEstab;
    for (const auto& e : FPreparo.Periodos)
      periodosDoEstab[e.Estab] = std::max<int>(1, static_cast<int>(e.Periodos.size()));
    for (size_t g = 0; g < FGrupos.size(); ++g) {
      Worker& w = FWorkers.Lista[g];
      for (const auto& e : FGrupos[g]) w.Periodos += periodosDoEstab[e.Codigo];
      w.Estado.Passagens = Passagens();
    }
  }

  int Passagens() const { return FPedido.Termos ? 2 : 1; }

  bool TodosComLeitura() const {
    return std::all_of(FWorkers.Lista.begin(), FWorkers.Lista.end(),
                       [](const Worker& w) { return w.Pronto; });
  }

  void Desenhar();
  bool AcompanharWorkers();
  void LerDoWorker(Worker& w);
  void Encerrado(Worker& w);

  const PedidoImpressao& FPedido;
  PreparoImpressao& FPreparo;
  SaidasImpressao& FSaidas;
  ServicosApp& FServicos;
  const std::vector<std::vector<EstabDaSelecao>> FGrupos;
  std::chrono::steady_clock::time_point FInicio;
  std::chrono::steady_clock::duration FRespondido{};  // at the questions before the start
  std::optional<PastaTemporaria> FPasta;              // from the start of the print on
  std::optional<InterrupcaoNoEscopo> FInterrupcao;
  std::unique_ptr<BarraProgresso> FBarra;
  Workers FWorkers;
  std::vector<std::string> FLogs;
  std::unique_ptr<TkArquivoPdf> FArquivoJunto;
  std::unique_ptr<TkJuncaoPdf> FJuncao;
  std::string FTitulo;
  size_t FJuntas = 0;
  const Worker* FUltimo = nullptr;  // the last to report, for the line's establishment
};

// The pass the slowest worker is in; a worker past it has done all its periods in it.
void ImpressaoParalela::Desenhar() {
  if (!FBarra->Ativa()) return;
  const int passagens = Passagens();
  EstadoProgresso e;
  e.Passagens = e.Passagem = passagens;
  for (const auto& w : FWorkers.Lista)
    e.Passagem = std::min(e.Passagem, w.Concluiu ? passagens : std::max(1, w.Estado.Passagem));
  // A drawn step costs kDesenhoSobreContagem counted ones.
  const double peso = passagens > 1 ? kDesenhoSobreContagem : 1;
  double feitoTudo = 0;
  for (const auto& w : FWorkers.Lista) {
    const int passagem = w.Concluiu ? passagens : std::max(1, w.Estado.Passagem);
    const int feitos = w.Concluiu ? w.Periodos : std::clamp(w.Estado.Feitos, 0, w.Periodos);
    e.Total += w.Periodos;
    e.Feitos += passagem > e.Passagem ? w.Periodos : feitos;
    feitoTudo += passagem < passagens ? feitos : (passagens - 1) * w.Periodos + feitos * peso;
  }
  if (FUltimo && !FUltimo->Concluiu && FUltimo->Estado.Passagem == e.Passagem) {
    e.Estab = FUltimo->Estado.Estab;
    e.Periodo = FUltimo->Estado.Periodo;
  }
  const double todos = static_cast<double>(e.Total) * (passagens - 1 + peso);
  const auto gasto =
      std::chrono::steady_clock::now() - FInicio - (TempoRespondendo() - FRespondido);
  FBarra->Desenhar(LinhaProgresso(e, std::max(0.0, std::chrono::duration<double>(gasto).count()),
                                  todos > 0 ? feitoTudo / todos : 0));
}

// Waits a quarter of a second for what the workers report; false once every pipe is closed.
bool ImpressaoParalela::AcompanharWorkers() {
  std::vector<pollfd> pfds;
  std::vector<Worker*> quem;
  for (auto& w : FWorkers.Lista)
    if (w.Fd >= 0) {
      pfds.push_back({w.Fd, POLLIN, 0});
      quem.push_back(&w);
    }
  if (pfds.empty()) return false;
  int r = ::poll(pfds.data(), pfds.size(), 250);
  if (InterrupcaoNoEscopo::Pedida()) Falhar("impressão interrompida pelo usuário");
  if (r < 0 && errno != EINTR) Falhar("falha ao acompanhar as partes da impressão");
  for (size_t i = 0; r > 0 && i < pfds.size(); ++i)
    if (pfds[i].revents & (POLLIN | POLLHUP | POLLERR)) LerDoWorker(*quem[i]);
  return true;
}

void ImpressaoParalela::LerDoWorker(Worker& w) {
  char buf[4096];
  ssize_t lidos = ::read(w.Fd, buf, sizeof buf);
  if (lidos < 0 && errno == EINTR) return;
  if (lidos > 0) {
    w.Buffer.append(buf, static_cast<size_t>(lidos));
    if (LerLinhas(w)) FUltimo = &w;
    return;
  }
  Encerrado(w);
}

// The worker closed its pipe: reaped, and its failure (or an end without a result) stops all.
void ImpressaoParalela::Encerrado(Worker& w) {
  ::close(w.Fd);
  w.Fd = -1;
  int st = 0;
  while (::waitpid(w.Pid, &st, 0) < 0 && errno == EINTR) {
  }
  w.Terminado = true;
  if (!w.Erro.empty()) Falhar(w.Erro, w.Falha);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0 || !w.Concluiu)
    Falhar("uma parte da impressão terminou sem concluir" +
           (WIFSIGNALED(st) ? " (sinal " + std::to_string(WTERMSIG(st)) + ")" : std::string()));
}

ResultadoImpressao ImpressaoParalela::Concluir() {
  ResultadoImpressao r;
  std::vector<std::string> partes, controles;
  std::vector<MensagemRelatorio> divergencias;
  bool comTermos = false;
  // The block goes where a one-process print puts it: the last part with a closing term, else
  // the last part's last page; its page counted in the joined file.
  LocalAssinatura local;
  bool localDeTermo = false;
  for (const auto& w : FWorkers.Lista) {
    ResultadoParte parte = LerResultado(w.Parte + ".res");
    // A part that drew no page (an establishment without a period) has no place to offer.
    if (parte.TemLocal && parte.Ultima.Pagina > 0 && (parte.TemTermo || !localDeTermo)) {
      local = parte.TemTermo ? parte.Termo : parte.Ultima;
      local.Pagina += r.Paginas;
      localDeTermo = localDeTermo || parte.TemTermo;
    }
    auto& msgs = parte.Impressao.Mensagens;
    const size_t relatorio = msgs.size() - std::min(msgs.size(), parte.Impressao.Divergencias);
    r.Mensagens.insert(r.Mensagens.end(), msgs.begin(),
                       msgs.begin() + static_cast<long>(relatorio));
    divergencias.insert(divergencias.end(), msgs.begin() + static_cast<long>(relatorio),
                        msgs.end());
    r.Paginas += parte.Impressao.Paginas;
    partes.push_back(w.Parte);
    controles.push_back(std::move(parte.Controle));
    comTermos = comTermos || parte.ComTermos;
  }
  r.Divergencias = divergencias.size();
  r.Mensagens.insert(r.Mensagens.end(), divergencias.begin(), divergencias.end());
  try {
    if (FPedido.Texto) {
      JuntarTexto(partes, *FSaidas.Destinos().Texto);
    } else if (FJuncao) {
      FJuncao->Concluir(FTitulo);
      FArquivoJunto->Concluir();
    }
    FServicos.ImportarControle(controles, comTermos);
    if (FPreparo.Assinatura && !FPreparo.Assinatura->Invisivel())
      FPreparo.Assinatura->FixarLocal(local);
  } catch (const std::exception& e) {
    FSaidas.RelatarFalha(r.Mensagens, e.what());
    throw;
  }
  RepetirAvisos(FLogs);
  return r;
}

}  // namespace

std::optional<ResultadoImpressao> ExecutarImpressaoParalela(const PedidoImpressao& p,
                                                            PreparoImpressao& preparo,
                                                            SaidasImpressao& saidas,
                                                            ServicosApp& servicos, int n) {
  ImpressaoParalela impressao(p, preparo, saidas, servicos, n);
  impressao.ConferirPluginEFormulario();
  if (!impressao.Confirmar()) return std::nullopt;
  impressao.Imprimir();
  return impressao.Concluir();
}

int ExecutarParteImpressao(const PedidoImpressao& p) {
  const int fd = p.ParteFd;
  try {
    PreparoImpressao preparo = ConferirImpressao(p);
    if (p.LocalAssinatura) preparo.LocalDaParte = std::make_unique<EscolhaLocalAssinatura>();
    // The snapshot first, while the parent holds writers off; then the selection is read again
    // in it, like everything the pass reads.
    auto snapshot = p.Leitura.empty()
                        ? std::make_unique<LeituraNoEscopo>(*preparo.BancoFiscal)
                        : std::make_unique<LeituraNoEscopo>(*preparo.BancoFiscal, p.Leitura);
    EscreverTudo(fd, "L\n");
    preparo.Estabs.reset(CriarDataSetEstabelecimentos(*preparo.BancoFiscal, p.Empresa, p.Estabs));
    ServicosApp servicos(*preparo.BancoFiscal, PoliticaResposta{p.Sim, false});
    ServicosNoEscopo instalados(&servicos);
    SaidasImpressao saidas(p);
    // Its stderr is a file, so no bar is drawn here: the parent draws the one line.
    auto progresso = [fd](const EstadoProgresso& e) {
      std::string linha = "P " + std::to_string(e.Passagem) + ' ' + std::to_string(e.Feitos) + ' ' +
                          std::to_string(e.Estab);
      if (e.Estab && !e.Periodo.empty()) linha += ' ' + UmaLinha(e.Periodo);
      EscreverTudo(fd, linha + '\n');
    };
    ResultadoImpressao r = ExecutarImpressao(p, preparo, saidas, {}, progresso);
    if (servicos.Recusou()) throw ErroCancelado("impressão cancelada; nada foi gravado");
    saidas.FecharTexto();
    // A part is complete when synced and read back; it gets its name, nothing is recorded here.
    ConcluirSaidas({saidas.Completas(r.Paginas), {}, {}, {}, {}});
    bool comTermos = false;
    std::string controle = servicos.ExportarControle(comTermos);
    GravarResultado(p.Saida + ".res", r, comTermos, controle, preparo.LocalDaParte.get());
    EscreverTudo(fd, "R\n");
    return kSaidaSucesso;
  } catch (const ErroUso& e) {
    RelatarFalha(fd, TipoFalha::Uso, e.what());
    return kSaidaUso;
  } catch (const ErroCancelado& e) {
    RelatarFalha(fd, TipoFalha::Cancelamento, e.what());
    return kSaidaCancelada;
  } catch (const std::exception& e) {
    RelatarFalha(fd, TipoFalha::Erro, e.what());
    return kSaidaErro;
  }
}
