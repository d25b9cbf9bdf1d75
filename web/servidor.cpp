// livro-apuracao servir: the book's parameter form in the browser, served on 127.0.0.1 only to
// whoever holds the access token printed at start. The form's rules are the plug-in's own
// (DoParamChange on a parameter form held here, one per open page); previews, prints and EFD
// imports run as TrabalhoWeb.
#include <fcntl.h>
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/argumentos.h"
#include "base/erros.h"
#include "engine/paginas_guardadas.h"
#include "engine/relatorio.h"
#include "fiscal/estabelecimentos.h"
#include "fiscal/livros_impressos.h"
#include "host/format.h"
#include "host/platform_arquivo.h"
#include "print/banco_app.h"
#include "print/caminhos.h"
#include "print/formulario.h"
#include "print/plugin_carregado.h"
#include "print/reimpressao.h"
#include "signature/certificado.h"
#include "web/livros_web.h"
#include "web/palavras_da_pagina.h"
#include "web/prazo_cabecalho.h"
#include "web/servidor.h"
#include "web/sessao.h"
#include "web/trabalho_web.h"

using nlohmann::json;

namespace {

// The port 8642 and the 4G limit are plain text here, so a change to kPortaPadrao or to the upload
// default has to be repeated in this help.
const char kAjudaServir[] =
    "Uso: livro-apuracao servir --db BANCO [--porta N] [--endereco ENDERECO\n"
    "                            [--certificado CERT.pem --chave CHAVE.pem]] [--pasta-saida "
    "PASTA]\n"
    "\n"
    "Abre o formulário do livro no navegador: escolha de empresa e estabelecimentos,\n"
    "datas e opções do livro, visualização das páginas, impressão com confirmação e\n"
    "download do PDF, e a importação de arquivos da EFD. Sem --endereco o servidor atende\n"
    "só nesta máquina (127.0.0.1) e mostra o endereço a abrir, com uma chave de acesso que\n"
    "muda a cada início; sem ela nada é atendido. Em outro endereço (o da rede do\n"
    "escritório) o servidor atende só com TLS (--certificado e --chave), e a página de\n"
    "entrada pede a chave de acesso mostrada ao iniciar. Ctrl-C encerra.\n"
    "\n"
    "Opções:\n"
    "  --db BANCO          banco de dados fiscal (criado pela importação da EFD se não existir)\n"
    "  --porta N           porta (padrão 8642; 0 escolhe uma livre)\n"
    "  --endereco END      endereço em que atender (padrão 127.0.0.1; fora de 127.0.0.1 e ::1,\n"
    "                      só com --certificado e --chave)\n"
    "  --certificado ARQ   certificado do servidor (PEM, seguido da cadeia) para HTTPS\n"
    "  --chave ARQ         chave privada do certificado (PEM, sem senha)\n"
    "  --pasta-saida PASTA onde os livros impressos são gravados (padrão: a pasta atual)\n"
    "  --limite-envio N    maior arquivo da EFD aceito na importação, em bytes ou com K, M ou\n"
    "                      G (padrão 4G)\n"
    "  --plugin ARQUIVO    biblioteca do plug-in (padrão: a instalada)\n"
    "  --layouts PASTA     pasta dos layouts (padrão: a instalada)\n"
    "  --web PASTA         páginas do formulário (padrão: as instaladas)\n";

constexpr const char* kLayoutLivro = "livro_rj.json";
constexpr int kPortaPadrao = 8642;
// A connection that sends nothing for this long, in its headers or its body, is closed: slow
// clients never hold the server's threads.
constexpr time_t kEsperaLeitura = 3;
// A request's whole header arrives within this, however slowly its bytes come.
constexpr std::chrono::seconds kPrazoCabecalho{8};
// Connections served at once; the others wait for a free one.
constexpr size_t kConexoes = 64;
// The largest body of a request other than an upload (the form's small JSON).
constexpr uint64_t kCorpoMaximo = 1 << 20;

// "4G", "512M", "100K" or a number of bytes; 0 when it is none of these.
uint64_t LerTamanho(const std::string& texto) {
  // Works on a copy: the last character picks the factor, then the rest must be digits alone. "4G"
  // becomes 4 times 2^30, which is 4294967296, and "100K" becomes 102400.
  if (texto.empty()) return 0;
  uint64_t fator = 1;
  std::string numero = texto;
  switch (texto.back()) {
    case 'K':
    case 'k':
      fator = 1ULL << 10;
      break;
    case 'M':
    case 'm':
      fator = 1ULL << 20;
      break;
    case 'G':
    case 'g':
      fator = 1ULL << 30;
      break;
    default:
      break;
  }
  if (fator != 1) numero.pop_back();
  // A lone "G" leaves nothing and "1.5G" leaves a dot, so both give 0. Twelve digits at most keep
  // std::stoull from throwing out of range. A plain "0" also returns 0, which LerConfiguracao
  // reports as an invalid size.
  if (numero.empty() || numero.size() > 12 ||
      numero.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return std::stoull(numero) * fator;
}

// A size for people: "4 GiB", "512 MiB", "1500 bytes".
std::string TextoTamanho(uint64_t n) {
  // Takes the largest unit that divides the size exactly, so nothing is rounded. 4294967296 is "4
  // GiB", 1610612736 is not a whole number of GiB and becomes "1536 MiB", and 1500 falls through
  // to bytes.
  const char* kUnidades[] = {"GiB", "MiB", "KiB"};
  for (int i = 0; i < 3; ++i) {
    const uint64_t u = 1ULL << (30 - 10 * i);
    if (n >= u && n % u == 0) return std::to_string(n / u) + " " + kUnidades[i];
  }
  return std::to_string(n) + " bytes";
}
// The book's own state: what "Todos" prints when a company has establishments in several.
constexpr const char* kEstadoDoLivro = "RJ";

// Writes two lower-case hex digits per byte: 16 bytes give the 32 characters of the access key, 8
// bytes the 16 of a form or job id. The routes match ids with [0-9a-f]+, so another alphabet here
// would make those addresses stop matching. A failed generator raises an error instead of giving a
// predictable key.
std::string Aleatorio(size_t bytes) {
  std::string r;
  std::vector<unsigned char> b(bytes);
  if (!BytesAleatorios(b.data(), b.size()))
    throw ErroApp(
        "não foi possível gerar a chave de acesso (o gerador aleatório do sistema falhou)");
  static const char* kHex = "0123456789abcdef";
  for (unsigned char c : b) {
    r += kHex[c >> 4];
    r += kHex[c & 15];
  }
  return r;
}

// Gathers the differences of all the bytes before deciding, so the time taken does not tell how
// many leading characters were right. Only a different length ends it early.
bool IguaisEmTempoConstante(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

// Cuts the header at each semicolon and compares the name together with its equals sign, so
// looking for "livro_token" does not match "livro_token2=x". The first match wins, and a missing
// cookie gives an empty text.
std::string ValorCookie(const std::string& cookies, const std::string& nome) {
  size_t i = 0;
  while (i < cookies.size()) {
    size_t fim = cookies.find(';', i);
    if (fim == std::string::npos) fim = cookies.size();
    std::string par = Trim(cookies.substr(i, fim - i));
    if (par.rfind(nome + "=", 0) == 0) return par.substr(nome.size() + 1);
    i = fim + 1;
  }
  return {};
}

// The no-store header keeps the browser from answering a later poll of a job's state with an old
// copy.
void ResponderJson(httplib::Response& res, const json& j, int status = 200) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(j.dump(), "application/json; charset=utf-8");
}

// Messages raised by code shared with the command line pass through here, so they are reworded for
// the page in one place instead of by each handler.
void ResponderErro(httplib::Response& res, int status, const std::string& texto) {
  ResponderJson(res, {{"erro", NasPalavrasDaPagina(texto)}}, status);
}

// What the login page needs, served without a session.
const std::set<std::string> kPaginasDeEntrada = {"/entrar.html", "/entrar.js", "/estilo.css"};

// Fields of the parameter form, in the order a form fills them when it opens; the texts are
// the defaults of a new print.
const std::vector<CampoFormulario> kCamposIniciais = {
    {"pEstado", ""},          {"pDataInicial", ""},        {"pDataFinal", ""},
    {"ReportFor", "0"},       {"pCodigoEstab", ""},        {"pAtualizarControleLivro", "0"},
    {"pImprimirTermos", "0"}, {"pImprimirMovimento", "1"}, {"pAssinCont", "0"},
    {"pCodigoCont", ""},      {"pAssinSocio", "0"},
};
// What the page may change through the form (the selection sets pCodigoEstab).
const std::set<std::string> kCamposDaPagina = {
    "pEstado",         "pDataInicial",       "pDataFinal", "ReportFor",   "pAtualizarControleLivro",
    "pImprimirTermos", "pImprimirMovimento", "pAssinCont", "pCodigoCont", "pAssinSocio"};

// Why the form holds a field disabled, in the words of the page.
std::string MotivoDesabilitado(const std::string& nome, const std::string& termos) {
  if (nome == "pAssinCont")
    return "A assinatura do contador só é impressa nos termos: marque \"Imprimir termos de "
           "abertura e de encerramento\".";
  if (nome == "pAssinSocio")
    return "A assinatura do sócio só é impressa nos termos: marque \"Imprimir termos de "
           "abertura e de encerramento\".";
  // Two boxes stand before this field. With the terms already marked only the accountant's
  // signature is missing, so the text asks for that one; otherwise it asks for both.
  if (nome == "pCodigoCont")
    return termos == "1" ? "O código do contador só vale com a assinatura do contador: marque "
                           "\"Assinatura do contador\"."
                         : "O código do contador só vale nos termos, com a assinatura do "
                           "contador: marque \"Imprimir termos de abertura e de encerramento\" "
                           "e \"Assinatura do contador\".";
  return "Campo desabilitado pelo formulário do livro.";
}

// The form of one open page: a report object of the plug-in on a report of its own, never
// printed, whose parameter form the page edits.
class FormularioWeb {
 public:
  FormularioWeb(const ConfiguracaoServidor& cfg, const PluginCarregado& plugin)
      : FRelatorio(cfg.Layouts + "/" + kLayoutLivro, nullptr, TkSaidaRelatorio{}),
        FLivro(plugin.Criar(FRelatorio)),
        FForm(FRelatorio.GetParams(), *FLivro) {
    FForm.Abrir(kCamposIniciais);
  }
  ~FormularioWeb() { FLivro.reset(); }

  // Lists the fields in the order of kCamposIniciais and leaves out pCodigoEstab, which the page
  // does not edit. A disabled field still shows its value, together with the reason it is
  // disabled.
  json Campos() {
    json campos = json::array();
    const std::string termos = FForm.Texto("pImprimirTermos");
    for (const auto& c : kCamposIniciais) {
      if (!kCamposDaPagina.count(c.Nome)) continue;
      const bool hab = FForm.Habilitado(c.Nome);
      campos.push_back({{"nome", c.Nome},
                        {"valor", FForm.Texto(c.Nome)},
                        {"habilitado", hab},
                        {"motivo", hab ? "" : MotivoDesabilitado(c.Nome, termos)}});
    }
    return campos;
  }

  // Raises ErroUso with the reason for a value the field does not take or a disabled field.
  void Alterar(const std::string& nome, std::string valor) {
    // Checked against the page's own list and not the form's, so pCodigoEstab is refused here
    // although the form has it.
    if (!kCamposDaPagina.count(nome)) throw ErroUso("campo desconhecido: " + nome);
    valor = Trim(valor);
    // An empty date is let through so the user can clear the field; Pedido is what insists on both
    // dates.
    if ((nome == "pDataInicial" || nome == "pDataFinal") && !valor.empty())
      valor = LerData(valor, nome == "pDataInicial" ? "Data inicial" : "Data final");
    // The number read is written back as text, so what the form stores is something Pedido can
    // convert with std::stoi.
    if (nome == "pCodigoCont" && !valor.empty())
      valor = std::to_string(LerCodigo(valor, "\"Contador\""));
    // EstabsDoEstado compares this text directly with the establishments' states, so "rj" has to
    // become "RJ" before it is stored.
    if (nome == "pEstado" && !valor.empty()) valor = UpperCase(valor);
    // The ranges the command line takes, through the same reader.
    if (nome == "ReportFor")
      valor = std::to_string(LerInteiroEntre(valor, "\"Modelo de impressão\"", 0, 2));
    if (nome == "pImprimirMovimento")
      valor = std::to_string(LerInteiroEntre(valor, "\"Movimento\"", 1, 2));
    if ((nome == "pImprimirTermos" || nome == "pAssinCont" || nome == "pAssinSocio" ||
         nome == "pAtualizarControleLivro") &&
        valor != "0" && valor != "1")
      throw ErroUso("valor inválido para " + nome + ": use 0 ou 1");
    // Comes after the value checks, so a bad value in a disabled field is reported as a bad value
    // first.
    if (!FForm.Habilitado(nome))
      throw ErroUso(MotivoDesabilitado(nome, FForm.Texto("pImprimirTermos")));
    // A change can enable or disable other fields, which is why AlterarCampo sends back the whole
    // list and not just this field.
    FForm.Aplicar(nome, valor, nome, "");
  }

  // The request the form stands for, as `imprimir` would read it: a field the form holds
  // disabled does not print, so its value is not asked for.
  PedidoImpressao Pedido() {
    // A box left at "1" and later disabled counts as not marked. With the terms unmarked and the
    // accountant's signature disabled, the request carries no signature even if the old value is
    // still there.
    auto marcado = [&](const char* nome) {
      return FForm.Habilitado(nome) && FForm.Texto(nome) == "1";
    };
    PedidoImpressao p;
    p.Inicio = FForm.Texto("pDataInicial");
    p.Fim = FForm.Texto("pDataFinal");
    if (p.Inicio.empty()) throw ErroUso("informe a data inicial");
    if (p.Fim.empty()) throw ErroUso("informe a data final");
    p.Estado = FForm.Texto("pEstado");
    // These conversions rely on Alterar, which stores only numbers it has read for the two fields,
    // and on their opening values "0" and "1".
    p.Modelo = std::stoi(FForm.Texto("ReportFor"));
    p.Movimento = std::stoi(FForm.Texto("pImprimirMovimento"));
    p.Termos = marcado("pImprimirTermos");
    p.AssinaturaContador = marcado("pAssinCont");
    p.AssinaturaSocio = marcado("pAssinSocio");
    // Disabled or empty, the code is not touched and the request keeps its own default.
    if (FForm.Habilitado("pCodigoCont") && !FForm.Texto("pCodigoCont").empty())
      p.CodigoContador = std::stoi(FForm.Texto("pCodigoCont"));
    p.AtualizarControle = marcado("pAtualizarControleLivro");
    return p;
  }

 private:
  // The order of these members matters: FLivro is created on FRelatorio, and FForm is built from
  // both. Members are initialised in declaration order, so moving one would use another before it
  // exists.
  TkRelatorioMotor FRelatorio;
  std::unique_ptr<TkrwBaseDll> FLivro;
  FormularioParametros FForm;
};

class Servidor {
 public:
  // The plug-in is loaded from FCfg.Plugin and not from the parameter, which has already been
  // moved from. This depends on FCfg being declared before FPlugin.
  Servidor(ConfiguracaoServidor cfg, OpcoesEscuta escuta, std::string token)
      : FCfg(std::move(cfg)),
        FEscuta(std::move(escuta)),
        FToken(std::move(token)),
        FPlugin(FCfg.Plugin) {}

  // The routes, in the order they were always registered: the connections' limits and the
  // checks every request passes, the form, the jobs, the book control, the job's files.
  void Configurar(httplib::Server& srv, int porta) {
    PrepararConexoes(srv, porta);
    RotasDoFormulario(srv);
    RotasDosTrabalhos(srv);
    RotasDoControle(srv);
    RotasDosArquivos(srv);
  }

  void PrepararConexoes(httplib::Server& srv, int porta) {
    // The port must be the one really bound: with --porta 0 it is known only after Escutar, and
    // the Host header the browser sends includes it.
    for (const auto& h : HostsPermitidos(FEscuta, porta)) FHosts.insert(h);
    srv.set_read_timeout(kEsperaLeitura, 0);
    srv.set_keep_alive_timeout(kEsperaLeitura);
    // The library takes ownership of the pool and destroys it when it stops listening.
    srv.new_task_queue = [] { return new httplib::ThreadPool(kConexoes); };
    // Created before the two handlers below, which use the pointer without testing it.
    FPrazoCabecalho = std::make_unique<PrazoCabecalho>(porta, kPrazoCabecalho);
    // Runs once the header is read and before the routes, the mounted files and the body. So the
    // deadline ends here, and a refused request never reaches a handler. Unhandled lets the
    // library go on; Handled means Porteiro has already filled the answer.
    srv.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      FPrazoCabecalho->Cabecalho(req.remote_addr, req.remote_port);
      return Porteiro(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                : httplib::Server::HandlerResponse::Handled;
    });
    // Runs before the answer's headers are written, so the ones set here still reach the browser.
    // The deadline for the connection's next header also starts from this point.
    srv.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      FPrazoCabecalho->Respondido(req.remote_addr, req.remote_port);
      // Scripts and styles load only from this server's own files: an inline script or style added
      // to a page would not run. Images may also come from blob: and data: addresses, and no page
      // may be shown inside a frame.
      res.set_header("Content-Security-Policy",
                     "default-src 'self'; img-src 'self' blob: data:; style-src 'self'; "
                     "frame-ancestors 'none'; form-action 'self'");
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_header("Referrer-Policy", "no-referrer");
    });
    // The static files are also subject to Porteiro, since the pre-routing handler runs before the
    // mount point is looked up.
    srv.set_mount_point("/", FCfg.Web);
  }

  // Login, the page's data and form, new jobs and uploads.
  void RotasDoFormulario(httplib::Server& srv) {
    srv.Post("/api/entrar", [this](const httplib::Request& req, httplib::Response& res) {
      Proteger(res, [&] { Entrar(req, res); });
    });
    srv.Post("/api/sair", [this](const httplib::Request&, httplib::Response& res) {
      // Only this browser's cookie is emptied. FToken stays as it is until the server ends, so
      // other browsers that are already in keep working.
      res.set_header("Set-Cookie", CookieSessao("livro_token", "", FEscuta.Tls()));
      ResponderJson(res, {{"ok", true}});
    });
    srv.Get("/api/dados", [this](const httplib::Request&, httplib::Response& res) {
      Proteger(res, [&] { Dados(res); });
    });
    srv.Post("/api/formulario", [this](const httplib::Request&, httplib::Response& res) {
      Proteger(res, [&] { NovoFormulario(res); });
    });
    srv.Post(R"(/api/formulario/([0-9a-f]+)/campo)",
             [this](const httplib::Request& req, httplib::Response& res) {
               Proteger(res, [&] { AlterarCampo(req, res); });
             });
    srv.Post("/api/trabalhos", [this](const httplib::Request& req, httplib::Response& res) {
      Proteger(res, [&] { NovoTrabalho(req, res); });
    });
    // The form with a ContentReader makes the library hand the body over in pieces instead of
    // storing it in req.body first, which is what lets NovaImportacao take files of several GiB.
    srv.Post("/api/importacoes", [this](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& leitor) {
      Proteger(res, [&] { NovaImportacao(req, res, leitor); });
    });
    srv.Get("/api/envio", [this](const httplib::Request&, httplib::Response& res) {
      // Gives the limit twice, as a number to compare with and as words to show: 4294967296 and "4
      // GiB" for a limit of 4G.
      ResponderJson(res, {{"limite", FCfg.LimiteEnvio}, {"texto", TextoTamanho(FCfg.LimiteEnvio)}});
    });
  }

  // A job's state, answer, cancellation and preview pages.
  void RotasDosTrabalhos(httplib::Server& srv) {
    srv.Get(R"(/api/trabalhos/([0-9a-f]+))",
            [this](const httplib::Request& req, httplib::Response& res) {
              Proteger(res, [&] { ResponderJson(res, Trabalho(req)->Estado()); });
            });
    srv.Post(R"(/api/trabalhos/([0-9a-f]+)/resposta)",
             [this](const httplib::Request& req, httplib::Response& res) {
               Proteger(res, [&] {
                 // The shared pointer keeps the job alive for this request even if Reservar drops
                 // it from the map meanwhile. An unknown id raises ErroUso inside Trabalho, which
                 // Proteger turns into a 400.
                 auto t = Trabalho(req);
                 json corpo = json::parse(req.body);
                 // False means no question is open, for instance when a second tab has already
                 // answered it; the 409 tells that apart from a malformed request.
                 if (!t->Responder(corpo.at("botao").get<int>()))
                   return ResponderErro(res, 409, "Não há pergunta aberta neste trabalho.");
                 ResponderJson(res, t->Estado());
               });
             });
    srv.Post(R"(/api/trabalhos/([0-9a-f]+)/cancelar)",
             [this](const httplib::Request& req, httplib::Response& res) {
               Proteger(res, [&] {
                 auto t = Trabalho(req);
                 // Asks the job to stop and does not wait for it with Esperar, so the state
                 // returned may still be that of a job winding down.
                 t->Cancelar();
                 ResponderJson(res, t->Estado());
               });
             });
    srv.Get(R"(/api/trabalhos/([0-9a-f]+)/paginas/(\d+)\.png)",
            [this](const httplib::Request& req, httplib::Response& res) {
              Proteger(res, [&] { Pagina(req, res, false); });
            });
    srv.Get(R"(/api/trabalhos/([0-9a-f]+)/paginas/(\d+)/texto)",
            [this](const httplib::Request& req, httplib::Response& res) {
              Proteger(res, [&] { Pagina(req, res, true); });
            });
  }

  // Reconciliation and the book control: books, annulment, numbering, terms, reprint, batch.
  void RotasDoControle(httplib::Server& srv) {
    srv.Post("/api/conciliacao", [this](const httplib::Request& req, httplib::Response& res) {
      Proteger(res, [&] { Conciliar(req, res); });
    });
    srv.Get("/api/livros", [this](const httplib::Request& req, httplib::Response& res) {
      Proteger(res, [&] {
        auto banco = AbrirBancoExistente(FCfg.Db, false);
        ResponderJson(
            res, LivrosDaEmpresa(*banco, LerCodigo(req.get_param_value("empresa"), "\"Empresa\"")));
      });
    });
    srv.Post("/api/livros/anular", [this](const httplib::Request& req, httplib::Response& res) {
      Proteger(res, [&] {
        // Held from before the database is touched until the answer is built, so an annulment and
        // a numbering set-up sent together run one after the other.
        std::lock_guard<std::mutex> trava(FMutexControle);
        ResponderJson(res, AnularImpressao(FCfg.Db, json::parse(req.body)));
      });
    });
    srv.Post("/api/numeracao", [this](const httplib::Request& req, httplib::Response& res) {
      Proteger(res, [&] {
        std::lock_guard<std::mutex> trava(FMutexControle);
        ResponderJson(res, GravarNumeracao(FCfg.Db, json::parse(req.body)));
      });
    });
    srv.Post("/api/livros/termos", [this](const httplib::Request& req, httplib::Response& res) {
      Proteger(res, [&] { NovosTermos(req, res); });
    });
    srv.Post("/api/livros/reimprimir", [this](const httplib::Request& req, httplib::Response& res) {
      Proteger(res, [&] { NovaReimpressao(req, res); });
    });
    srv.Post("/api/lote", [this](const httplib::Request& req, httplib::Response& res) {
      Proteger(res, [&] { NovoLote(req, res); });
    });
  }

  // What a job leaves: its text search, its files, its book and its messages.
  void RotasDosArquivos(httplib::Server& srv) {
    srv.Get(R"(/api/trabalhos/([0-9a-f]+)/busca)",
            [this](const httplib::Request& req, httplib::Response& res) {
              Proteger(res, [&] {
                ResponderJson(res, Trabalho(req)->Buscar(req.get_param_value("texto")));
              });
            });
    srv.Get(R"(/api/trabalhos/([0-9a-f]+)/arquivos/(\d+)\.pdf)",
            [this](const httplib::Request& req, httplib::Response& res) {
              Proteger(res, [&] {
                // The route lets through any run of digits, including numbers too large for an
                // int. Those fail the conversion and give the same 404 as an index the job does
                // not have.
                int i = -1;
                auto arquivo = TryStrToInt(req.matches[2].str(), i) && i >= 0
                                   ? Trabalho(req)->ArquivoDoLivro(static_cast<size_t>(i))
                                   : std::nullopt;
                if (!arquivo) return ResponderErro(res, 404, "Este arquivo não existe.");
                EnviarPdf(res, arquivo->first, arquivo->second);
              });
            });
    srv.Get(R"(/api/trabalhos/([0-9a-f]+)/livro\.pdf)",
            [this](const httplib::Request& req, httplib::Response& res) {
              Proteger(res, [&] { Pdf(req, res); });
            });
    srv.Get(R"(/api/trabalhos/([0-9a-f]+)/mensagens\.csv)",
            [this](const httplib::Request& req, httplib::Response& res) {
              Proteger(res, [&] {
                auto t = Trabalho(req);
                res.set_header("Content-Disposition", "attachment; filename=\"mensagens.csv\"");
                res.set_content(t->MensagensCSV(), "text/csv; charset=utf-8");
              });
            });
  }

  // Ends a job whose page stopped asking for it (a closed tab): nothing is recorded.
  void Vigiar() {
    // Called from Atender's own thread about twice a second, while the workers add and drop jobs.
    // The lock keeps the map still during the walk.
    std::lock_guard<std::mutex> trava(FMutex);
    for (auto& [id, t] : FTrabalhos) t->ConferirAbandono(std::chrono::seconds(20));
  }

  void Encerrar() {
    std::lock_guard<std::mutex> trava(FMutex);
    // All jobs are told to stop before any is waited for, so they wind down together and not one
    // after another. By then no request should be adding jobs: Atender calls this after the server
    // has stopped listening.
    for (auto& [id, t] : FTrabalhos) t->Cancelar();
    for (auto& [id, t] : FTrabalhos) t->Esperar();
  }

 private:
  // Only this machine's pages that hold the token get through; a page of another site (no
  // token, or a foreign Origin or Host: DNS rebinding) is refused.
  bool Porteiro(const httplib::Request& req, httplib::Response& res) {
    // Compared as the whole header text, port included, with the set built in PrepararConexoes. A
    // name that merely resolves to this machine is not enough.
    const std::string host = req.get_header_value("Host");
    if (!FHosts.count(host)) {
      ResponderErro(res, 403,
                    "Endereço não permitido: abra o formulário pelo endereço mostrado "
                    "ao iniciar o servidor.");
      return false;
    }
    const std::string origem = req.get_header_value("Origin");
    const std::string esquema = FEscuta.Tls() ? "https://" : "http://";
    if (!origem.empty() &&
        !FHosts.count(origem.rfind(esquema, 0) == 0 ? origem.substr(esquema.size()) : "")) {
      ResponderErro(res, 403, "Pedido de outra origem recusado.");
      return false;
    }
    if (req.get_header_value("Sec-Fetch-Site") == "cross-site") {
      ResponderErro(res, 403, "Pedido de outro site recusado.");
      return false;
    }
    if (req.has_param("token")) {
      if (!IguaisEmTempoConstante(req.get_param_value("token"), FToken)) {
        ResponderErro(res, 403, "Chave de acesso inválida: use o endereço mostrado ao iniciar.");
        return false;
      }
      // The key moves to a cookie the browser sends back only to this origin, and leaves the
      // address bar (and the history).
      res.set_header("Set-Cookie", CookieSessao("livro_token", FToken, FEscuta.Tls()));
      // Status 303 makes the browser ask again with GET, and the new address has no query. The
      // false returned next is not a refusal here: it says the redirect is the complete answer.
      res.set_redirect(req.path == "/" ? "/index.html" : req.path, 303);
      return false;
    }
    // The header has priority over the cookie, so a client that sends no cookies can still present
    // the key. When both are missing, the empty text fails the comparison by its length.
    std::string chave = req.get_header_value("X-Livro-Token");
    if (chave.empty()) chave = ValorCookie(req.get_header_value("Cookie"), "livro_token");
    if (!IguaisEmTempoConstante(chave, FToken)) {
      // The login page and what it loads are open to all; the form behind it is not.
      if (req.method == "GET" && req.path == "/") {
        res.set_redirect("/entrar.html", 303);
        return false;
      }
      // Only GET requests for the listed files and the POST that checks the key pass without it. A
      // new file used by the login page must be added to kPaginasDeEntrada, or it is answered with
      // 403.
      if (req.method == "GET" && kPaginasDeEntrada.count(req.path)) return true;
      if (req.method == "POST" && req.path == "/api/entrar") return true;
      res.status = 403;
      res.set_content(
          "Acesso recusado: abra o endereço com a chave de acesso mostrado ao iniciar "
          "'livro-apuracao servir'.",
          "text/plain; charset=utf-8");
      return false;
    }
    // Only an upload is streamed to disk; any other body is read into memory, and is small.
    if (req.path != "/api/importacoes" && req.has_header("Content-Length") &&
        std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10) > kCorpoMaximo) {
      // A body of exactly 1048576 bytes still passes. Only /api/importacoes is exempt, so a signed
      // print request has to fit its certificate within this limit too.
      ResponderErro(res, 413, "Pedido grande demais.");
      return false;
    }
    return true;
  }

  // Runs a handler's body and turns what it throws into an answer: wrong use and bad JSON become
  // 400, anything else derived from std::exception 500. The general catch must stay last, since
  // json::exception derives from it too and would otherwise be answered as 500.
  template <typename F>
  void Proteger(httplib::Response& res, F f) {
    try {
      f();
    } catch (const ErroUso& e) {
      ResponderErro(res, 400, Capitalizar(e.what()));
    } catch (const json::exception&) {
      ResponderErro(res, 400, "Pedido malformado.");
    } catch (const std::exception& e) {
      ResponderErro(res, 500, Capitalizar(e.what()));
    }
  }

  static std::string Capitalizar(std::string s) {
    // Changes only a first letter from a to z. A message starting with an accented letter, which
    // takes two bytes in UTF-8, is left as it is.
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
  }

  void Dados(httplib::Response& res) {
    // Opened for this request alone, so a page reloaded after an import shows the new companies
    // and periods.
    auto banco = AbrirBancoExistente(FCfg.Db, false);
    json empresas = json::array();
    for (const auto& e : ListarEmpresas(*banco)) {
      json estabs = json::array();
      TDateTime ultimo;  // the first day of the last period imported, of any establishment
      for (const auto& s : ListarEstabelecimentos(*banco, e.Codigo)) {
        // The limits from 1900 to 9999 stand for no limit at all: the search wants the latest
        // period of any establishment of the company.
        for (const auto& per : PeriodosApurados(*banco, e.Codigo, s.Codigo, EncodeDate(1900, 1, 1),
                                                EncodeDate(9999, 12, 31)))
          if (ultimo.Value == 0 || ultimo < per.Inicial) ultimo = per.Inicial;
        estabs.push_back({{"codigo", s.Codigo},
                          {"nome", s.Nome},
                          {"uf", s.SiglaEstado},
                          {"inscrEstad", s.InscrEstad},
                          {"inscrFederal", s.InscrFederal},
                          {"municipio", s.Municipio},
                          {"ativo", s.Ativo}});
      }
      json contadores = json::array();
      for (const auto& c : ListarContadores(*banco, e.Codigo))
        contadores.push_back({{"codigo", c.Codigo}, {"nome", c.Nome}, {"crc", c.Crc}});
      // Stays null when the company has no period yet, which ultimo.Value at 0 indicates.
      json mes = nullptr;
      if (ultimo.Value != 0) {
        int a = 0, m = 0, d = 0;
        DecodeDate(ultimo, a, m, d);
        // The month's last day is the day before the first of the next month, so month lengths and
        // leap years need no table. A period in February 2024 gives 01/03/2024 less one day, the
        // 29th; December moves on to January of the next year.
        const TDateTime proximo = m == 12 ? EncodeDate(a + 1, 1, 1) : EncodeDate(a, m + 1, 1);
        mes = {{"inicio", DateToStr(EncodeDate(a, m, 1))}, {"fim", DateToStr(proximo - 1)}};
      }
      empresas.push_back({{"codigo", e.Codigo},
                          {"nome", e.Nome},
                          {"inscrFederal", e.InscrFederal},
                          {"socio", e.NomeSocio},
                          {"estabs", estabs},
                          {"contadores", contadores},
                          {"ultimoMes", mes}});
    }
    ResponderJson(res,
                  {{"banco", FCfg.Db}, {"pastaSaida", FCfg.PastaSaida}, {"empresas", empresas}});
  }

  void NovoFormulario(httplib::Response& res) {
    // Taken before FMutex, and no method takes the two in the opposite order. Keep it so: one
    // request holding each and waiting for the other would stop both for good.
    std::lock_guard<std::mutex> formularios(FMutexFormularios);
    auto form = std::make_shared<FormularioWeb>(FCfg, FPlugin);
    std::string id = Aleatorio(8);
    std::lock_guard<std::mutex> trava(FMutex);
    FFormularios[id] = form;
    FOrdemFormularios.push_back(id);
    // A page reloaded many times leaves its old forms behind: the oldest go.
    while (FOrdemFormularios.size() > 64) {
      FFormularios.erase(FOrdemFormularios.front());
      FOrdemFormularios.erase(FOrdemFormularios.begin());
    }
    ResponderJson(res, {{"id", id}, {"campos", form->Campos()}});
  }

  std::shared_ptr<FormularioWeb> Formulario(const std::string& id) {
    std::lock_guard<std::mutex> trava(FMutex);
    auto it = FFormularios.find(id);
    if (it == FFormularios.end()) throw ErroUso("formulário expirado: recarregue a página");
    // Returns a shared pointer, so a form dropped by NovoFormulario while a request is using it
    // lives until that request ends.
    return it->second;
  }

  void AlterarCampo(const httplib::Request& req, httplib::Response& res) {
    auto form = Formulario(req.matches[1]);
    json corpo = json::parse(req.body);
    // Taken after Formulario has released FMutex, and kept while the answer is built, because
    // Campos reads the same form that another request could be changing.
    std::lock_guard<std::mutex> trava(FMutexFormularios);
    try {
      form->Alterar(corpo.at("nome").get<std::string>(), corpo.at("valor").get<std::string>());
    } catch (const ErroUso& e) {
      // Caught here and not in Proteger so that the error goes out with the fields as the form
      // still holds them, which lets the page put back the value that was refused.
      return ResponderJson(
          res, {{"erro", NasPalavrasDaPagina(Capitalizar(e.what()))}, {"campos", form->Campos()}},
          400);
    }
    ResponderJson(res, {{"campos", form->Campos()}});
  }

  std::shared_ptr<TrabalhoWeb> Trabalho(const httplib::Request& req) {
    std::lock_guard<std::mutex> trava(FMutex);
    // The map holds only the latest jobs, so an old id can be missing even though its job once
    // ran.
    auto it = FTrabalhos.find(req.matches[1]);
    if (it == FTrabalhos.end()) throw ErroUso("trabalho não encontrado: recomece pelo formulário");
    return it->second;
  }

  // Raises ErroUso while another job runs: the services of a print are the process's.
  std::shared_ptr<TrabalhoWeb> Reservar(TrabalhoWeb::Tipo tipo) {
    // The caller must hold FMutex, from before this call until the job has been started. Otherwise
    // two requests could both find no active job and both go ahead.
    for (auto& [id, t] : FTrabalhos)
      if (t->Ativo())
        throw ErroUso(std::string("já há ") +
                      (t->GetTipo() == TrabalhoWeb::Tipo::Importacao    ? "uma importação"
                       : t->GetTipo() == TrabalhoWeb::Tipo::Termos      ? "uma emissão de termos"
                       : t->GetTipo() == TrabalhoWeb::Tipo::Reimpressao ? "uma reimpressão"
                       : t->GetTipo() == TrabalhoWeb::Tipo::Lote        ? "um lote"
                       : t->GetTipo() == TrabalhoWeb::Tipo::Impressao   ? "uma impressão"
                                                                        : "uma visualização") +
                      " em andamento (talvez em outra aba); aguarde o fim ou cancele-a");
    auto t = std::make_shared<TrabalhoWeb>(Aleatorio(8), tipo, FCfg);
    FTrabalhos[t->Id()] = t;
    FOrdemTrabalhos.push_back(t->Id());
    // Six jobs are kept, so the seventh drops the first. The loop above has just shown that none
    // of the older ones is active, so no running job is dropped, and the new one is last in the
    // list.
    while (FOrdemTrabalhos.size() > 6) {
      FTrabalhos.erase(FOrdemTrabalhos.front());
      FOrdemTrabalhos.erase(FOrdemTrabalhos.begin());
    }
    return t;
  }

  // The request as JSON or, when it signs, as a form: "pedido" (the JSON), "certificado" (the
  // .pfx file) and "senha", sent once with the request and kept in memory only.
  void NovoTrabalho(const httplib::Request& req, httplib::Response& res) {
    const bool formulario = req.is_multipart_form_data();
    // Both shapes carry the same JSON. From here on the only difference is whether a certificate
    // may come with it.
    json corpo = json::parse(formulario ? req.get_file_value("pedido").content : req.body);
    auto form = Formulario(corpo.at("formulario").get<std::string>());
    const bool visualizar = corpo.value("visualizar", false);
    const bool rascunho = corpo.value("rascunho", false);
    PedidoImpressao p;
    p.Empresa = corpo.at("empresa").get<int>();
    if (p.Empresa <= 0) throw ErroUso("escolha a empresa");
    const bool todos = corpo.value("todos", false);
    if (!todos) {
      // Repeated codes are dropped and the order of the first appearances kept: 3, 1, 3 becomes 3,
      // 1.
      std::set<int> vistos;
      for (const auto& e : corpo.at("estabs"))
        if (vistos.insert(e.get<int>()).second) p.Estabs.push_back(e.get<int>());
      if (p.Estabs.empty()) throw ErroUso("escolha ao menos um estabelecimento, ou todos");
    }
    {
      // The lock covers only the reading of the form. The company, the establishments and the
      // draft mark come from this request's JSON; dates, state and options come from the form.
      // They are merged into a second object because Pedido starts from an empty one.
      std::lock_guard<std::mutex> trava(FMutexFormularios);
      PedidoImpressao doForm = form->Pedido();
      doForm.Empresa = p.Empresa;
      doForm.Estabs = std::move(p.Estabs);
      doForm.Rascunho = rascunho;
      p = std::move(doForm);
    }
    // A certificate sent with a preview is ignored, so it is never written to disk.
    if (formulario && req.has_file("certificado") && !visualizar)
      p.Assinatura = CertificadoEnviado(req);
    // Refused before its job began: the certificate and its password go now.
    auto descartar = [&p] {
      // Needed on each way out between here and IniciarImpressao, which takes the request over. A
      // new step in between that can throw needs the same treatment, or the certificate's file
      // stays behind.
      if (p.Assinatura.Senha) ApagarSenha(*p.Assinatura.Senha);
      if (!p.Assinatura.Certificado.empty()) std::remove(p.Assinatura.Certificado.c_str());
    };
    std::string deFora;
    try {
      // Runs before EstadoUnico because it may settle the state by itself. EstadoUnico is asked
      // only when the form gave no state and this call did not choose one.
      if (todos) deFora = EstabsDoEstado(p);
      if (p.Estado.empty()) p.Estado = EstadoUnico(p.Empresa, p.Estabs);
    } catch (...) {
      descartar();
      throw;
    }
    std::lock_guard<std::mutex> trava(FMutex);
    std::shared_ptr<TrabalhoWeb> t;
    try {
      t = Reservar(visualizar ? TrabalhoWeb::Tipo::Visualizacao : TrabalhoWeb::Tipo::Impressao);
    } catch (...) {
      descartar();
      throw;
    }
    // Noted before the job starts, so the warning about the establishments left out is already
    // there when the print begins.
    if (!deFora.empty()) t->Anotar(deFora);
    t->IniciarImpressao(std::move(p), corpo.value("umPorEstabelecimento", false));
    ResponderJson(res, {{"id", t->Id()}});
  }

  // The uploaded certificate in a file only this user may read, removed when its job ends; the
  // password moves into the request and every copy the server's request held is wiped.
  PedidoAssinatura CertificadoEnviado(const httplib::Request& req) {
    // Comes before the password is copied, so that a crash while it is in memory leaves no dump
    // containing it.
    SemCoreDump();
    // Handlers receive the request as const, but wiping the password means writing over the
    // library's own copy of it.
    auto& requisicao = const_cast<httplib::Request&>(req);
    PedidoAssinatura a;
    std::string senha;
    auto it = requisicao.files.find("senha");
    if (it != requisicao.files.end()) {
      // Copied first and wiped right after. When the form has no "senha" part the password is an
      // empty text and not an absent one, so the failure path below can dereference it.
      senha = it->second.content;
      ApagarSenha(it->second.content);
    }
    ApagarSenha(requisicao.body);
    a.Senha = std::move(senha);
    const auto& f = req.get_file_value("certificado");
    if (f.content.empty()) throw ErroUso("escolha o arquivo do certificado A1 (.pfx ou .p12)");
    // The random name together with O_EXCL means an existing file or link is never opened in its
    // place, and mode 0600 is set at creation, so there is no moment with wider permissions.
    a.Certificado = FCfg.PastaTemporaria + "/certificado-" + Aleatorio(8) + ".pfx";
    const int fd = ::open(a.Certificado.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool gravado = fd >= 0;
    // A write may take only part of the data, so it continues from where the last one stopped. An
    // empty or failed write ends the loop with gravado false.
    for (size_t feito = 0; gravado && feito < f.content.size();) {
      const ssize_t n = ::write(fd, f.content.data() + feito, f.content.size() - feito);
      gravado = n > 0;
      if (gravado) feito += static_cast<size_t>(n);
    }
    if (fd >= 0) ::close(fd);
    // The caller has not received this object yet, so its own clean-up cannot reach the
    // half-written file or the password. Both are dealt with here.
    if (!gravado) {
      std::remove(a.Certificado.c_str());
      ApagarSenha(*a.Senha);
      throw ErroApp("não foi possível guardar o certificado enviado");
    }
    return a;
  }

  // The periods already in the database reconciled, as `conciliar` does.
  void Conciliar(const httplib::Request& req, httplib::Response& res) {
    json corpo = json::parse(req.body);
    const int empresa = corpo.at("empresa").get<int>();
    if (empresa <= 0) throw ErroUso("escolha a empresa");
    std::vector<int> estabs;
    for (const auto& e : corpo.value("estabs", json::array())) estabs.push_back(e.get<int>());
    // An empty or missing date becomes a zero TDateTime, which means that end is open. The order
    // of the two is therefore checked only when both were given.
    auto data = [&](const char* nome, const char* rotulo) {
      const std::string t = Trim(corpo.value(nome, std::string()));
      return t.empty() ? TDateTime() : StrToDate(LerData(t, rotulo));
    };
    const TDateTime inicio = data("inicio", "\"Data inicial\""),
                    fim = data("fim", "\"Data final\"");
    if (inicio.Value != 0 && fim.Value != 0 && fim < inicio)
      throw ErroUso("a data final é anterior à inicial");
    auto banco = AbrirBancoExistente(FCfg.Db, false);
    // The selection is checked against the database before anything is reconciled, so a wrong code
    // ends in an error and not in a result for something else.
    ConferirSelecao(*banco, FCfg.Db, empresa, estabs);
    ResponderJson(res, {{"conciliacao", ConciliacaoJson(*banco, empresa, estabs, inicio, fim)}});
  }

  void NovosTermos(const httplib::Request& req, httplib::Response& res) {
    json corpo = json::parse(req.body);
    PedidoImpressao p;
    p.Empresa = corpo.at("empresa").get<int>();
    // Terms are issued for one recorded book, so the list holds exactly one establishment.
    p.Estabs = {corpo.at("estab").get<int>()};
    const int livro = corpo.at("livro").get<int>();
    if (p.Empresa <= 0 || p.Estabs[0] <= 0 || livro <= 0)
      throw ErroUso("escolha a empresa, o estabelecimento e o livro");
    std::lock_guard<std::mutex> trava(FMutex);
    auto t = Reservar(TrabalhoWeb::Tipo::Termos);
    t->IniciarTermos(std::move(p), livro);
    ResponderJson(res, {{"id", t->Id()}});
  }

  // A recorded book reprinted whole or, with "folhaInicial" and "folhaFinal", the recorded
  // prints of those sheets; the options are the print's defaults.
  void NovaReimpressao(const httplib::Request& req, httplib::Response& res) {
    json corpo = json::parse(req.body);
    Reimpressao r;
    r.Db = FCfg.Db;
    r.Empresa = corpo.at("empresa").get<int>();
    r.Estab = corpo.at("estab").get<int>();
    r.Livro = corpo.at("livro").get<int>();
    if (r.Empresa <= 0 || r.Estab <= 0 || r.Livro <= 0)
      throw ErroUso("escolha a empresa, o estabelecimento e o livro");
    // A missing sheet number is read as 0, and with both missing Folhas stays unset, which stands
    // for the whole book. Sheets 5 and 9 give the pair (5, 9) and the text "5 a 9".
    const int de = corpo.value("folhaInicial", 0), ate = corpo.value("folhaFinal", 0);
    if (de > 0 && ate >= de) {
      r.Folhas = std::make_pair(de, ate);
      r.TextoFolhas = std::to_string(de) + " a " + std::to_string(ate);
    }
    {
      auto banco = AbrirBancoExistente(FCfg.Db, false);
      ConferirSelecao(*banco, FCfg.Db, r.Empresa, {r.Estab});
      // Picks the recorded prints into r, so it has to come before the print request is filled
      // from r. The braces close the database before the rest goes on.
      EscolherRegistros(*banco, r, {"", "as folhas "});
    }
    PedidoImpressao p;
    PreencherPedidoDaReimpressao(r, p);
    p.Estado = EstadoUnico(p.Empresa, p.Estabs);
    std::lock_guard<std::mutex> trava(FMutex);
    auto t = Reservar(TrabalhoWeb::Tipo::Reimpressao);
    t->IniciarReimpressao(std::move(p), std::move(r));
    ResponderJson(res, {{"id", t->Id()}});
  }

  // A batch of the companies chosen, over the dates given; definitive ("definitivo") or a draft.
  void NovoLote(const httplib::Request& req, httplib::Response& res) {
    json corpo = json::parse(req.body);
    PedidoLote p;
    std::set<int> vistos;
    // Codes that are zero or negative and repeated ones are skipped without an error; the request
    // fails only when nothing is left.
    for (const auto& e : corpo.value("empresas", json::array()))
      if (e.get<int>() > 0 && vistos.insert(e.get<int>()).second)
        p.Selecao.push_back({e.get<int>(), {}, {}, {}, 0});
    if (p.Selecao.empty()) throw ErroUso("escolha ao menos uma empresa");
    p.Livro.Inicio = LerData(Trim(corpo.value("inicio", std::string())), "\"Data inicial\"");
    p.Livro.Fim = LerData(Trim(corpo.value("fim", std::string())), "\"Data final\"");
    // The dates are held as text, so they are converted before being compared.
    if (StrToDate(p.Livro.Fim) < StrToDate(p.Livro.Inicio))
      throw ErroUso("a data final é anterior à inicial");
    p.Livro.AtualizarControle = corpo.value("definitivo", false);
    p.Livro.Rascunho = corpo.value("rascunho", false);
    // Refused before a job is reserved, so the contradiction does not take up the single running
    // slot.
    if (p.Livro.AtualizarControle && p.Livro.Rascunho)
      throw ErroUso(
          "um rascunho não é gravado no controle de livros: desmarque \"Impressão "
          "definitiva\" ou \"Rascunho\"");
    std::lock_guard<std::mutex> trava(FMutex);
    auto t = Reservar(TrabalhoWeb::Tipo::Lote);
    t->IniciarLote(std::move(p));
    ResponderJson(res, {{"id", t->Id()}});
  }

  // "Todos" is every establishment of the book's state: the state chosen or, when the company's
  // establishments are of several, RJ's. Fills the request's state and establishments, and says
  // which establishments were left out (empty when none).
  std::string EstabsDoEstado(PedidoImpressao& p) {
    auto banco = AbrirBancoExistente(FCfg.Db, false);
    const auto todos = ListarEstabelecimentos(*banco, p.Empresa);
    std::set<std::string> ufs;
    for (const auto& s : todos) ufs.insert(Trim(s.SiglaEstado));
    if (p.Estado.empty()) {
      // With a single state there is nothing to leave out. The state stays empty here and
      // EstadoUnico fills it in next.
      if (ufs.size() <= 1) return {};
      if (!ufs.count(kEstadoDoLivro)) return {};  // EstadoUnico names the states
      p.Estado = kEstadoDoLivro;
    }
    std::string fora;
    for (const auto& s : todos) {
      if (Trim(s.SiglaEstado) == p.Estado) {
        p.Estabs.push_back(s.Codigo);
      } else {
        fora += (fora.empty() ? "" : ", ") + std::to_string(s.Codigo) + " \u2014 " + Trim(s.Nome) +
                " (" + Trim(s.SiglaEstado) + ")";
      }
    }
    // Happens when the state chosen in the form has no establishment of this company. An empty
    // list must not go on from here, since it would be read as all of them.
    if (p.Estabs.empty())
      throw ErroUso("nenhum estabelecimento da empresa " + std::to_string(p.Empresa) + " é de " +
                    p.Estado + "; escolha outro estado em \"Estado do livro\"");
    // Nothing was left out, so the explicit list is replaced by the empty one that stands for the
    // whole company.
    if (fora.empty()) {
      p.Estabs.clear();  // every one of them
      return {};
    }
    return "O livro de " + p.Estado + " leva só os estabelecimentos de " + p.Estado +
           "; ficaram de fora: " + fora +
           ". Escolha o estado deles em \"Estado do livro\" para "
           "imprimir o livro deles.";
  }

  // The state the selected establishments share; the page must choose one when they differ.
  std::string EstadoUnico(int empresa, const std::vector<int>& estabs) {
    auto banco = AbrirBancoExistente(FCfg.Db, false);
    std::set<std::string> ufs;
    // An empty list of codes means every establishment of the company, the same convention
    // EstabsDoEstado follows.
    for (const auto& s : ListarEstabelecimentos(*banco, empresa))
      if (estabs.empty() || std::find(estabs.begin(), estabs.end(), s.Codigo) != estabs.end())
        ufs.insert(Trim(s.SiglaEstado));
    if (ufs.empty()) return {};  // unknown codes: the print's checks name them
    // A single state that is blank is no answer either: it goes on to the error, where it is
    // listed as "?". The set keeps the names sorted and without repeats, so RJ, SP and RJ are
    // shown as "RJ, SP".
    if (ufs.size() == 1 && !ufs.begin()->empty()) return *ufs.begin();
    std::string lista;
    for (const auto& u : ufs) lista += (lista.empty() ? "" : ", ") + (u.empty() ? "?" : u);
    throw ErroUso("os estabelecimentos escolhidos são de estados diferentes (" + lista +
                  "); escolha o estado do livro em \"Estado do livro\"");
  }

  // The files arrive streamed, each written to a file of its own as it comes (never held
  // whole in memory) and refused past the upload limit.
  void NovaImportacao(const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& leitor) {
    if (!req.is_multipart_form_data()) throw ErroUso("envie os arquivos como um formulário");
    std::vector<ArquivoEnviado> arquivos;
    // These are shared by the two callbacks: campo is the part being received, and erro holds the
    // message for a refusal decided inside them. An empty erro together with a failed read means
    // the transfer itself was cut short.
    std::string campo, substituir, aceitarCnpj, erro;
    std::ofstream atual;
    uint64_t tamanho = 0;
    // Closes the current file before removing, then deletes the ones received so far, so a refused
    // upload leaves nothing in the temporary folder.
    auto descartar = [&] {
      if (atual.is_open()) atual.close();
      for (const auto& a : arquivos) std::remove(a.Caminho.c_str());
    };
    const bool lido = leitor(
        [&](const httplib::MultipartFormData& parte) {
          // Called at the start of each part, which is also the only sign that the previous file
          // has ended.
          if (atual.is_open()) atual.close();
          campo = parte.name;
          if (campo != "arquivos") return true;
          // Some browsers send a whole path: "C:\\efd\\jan.txt" is cut to "jan.txt". Without a
          // separator find_last_of gives npos, and adding 1 wraps to 0, which keeps the full name.
          std::string nome = parte.filename.substr(parte.filename.find_last_of("/\\") + 1);
          if (nome.empty()) nome = "arquivo.txt";
          // The user's name is shown, never used as a path.
          arquivos.push_back({nome, FCfg.PastaTemporaria + "/envio-" + Aleatorio(8) + "-" +
                                        std::to_string(arquivos.size() + 1) + ".txt"});
          // The entry is already in the list at this point, so descartar also covers a file that
          // could not be fully opened.
          atual.open(arquivos.back().Caminho, std::ios::binary | std::ios::trunc);
          // The limit applies to each file and not to the whole upload, so the count starts again
          // here.
          tamanho = 0;
          if (!atual) erro = "não foi possível guardar o arquivo enviado " + nome;
          return erro.empty();
        },
        [&](const char* dados, size_t n) {
          // A value may come in several pieces, so it is appended. These fields hold a single "1",
          // and going over 16 bytes stops the upload.
          if (campo == "substituir" || campo == "aceitarCnpj") {
            std::string& valor = campo == "substituir" ? substituir : aceitarCnpj;
            if (valor.size() + n > 16) return false;
            valor.append(dados, n);
            return true;
          }
          if (campo != "arquivos") return true;
          // Counted before writing, so the piece that passes the limit never reaches the disk. A
          // file of exactly the limit is accepted.
          tamanho += n;
          if (tamanho > FCfg.LimiteEnvio) {
            erro = "o arquivo " + arquivos.back().Nome + " passa do limite de " +
                   TextoTamanho(FCfg.LimiteEnvio) +
                   " por arquivo (o servidor foi iniciado com --limite-envio)";
            return false;
          }
          atual.write(dados, static_cast<std::streamsize>(n));
          if (!atual) erro = "não foi possível guardar o arquivo enviado " + arquivos.back().Nome;
          return erro.empty();
        });
    if (atual.is_open()) atual.close();
    if (!lido || !erro.empty()) {
      descartar();
      if (erro.empty()) erro = "o envio dos arquivos foi interrompido";
      // The 413 is chosen by finding "passa do limite" in the message, so rewording that text
      // above would turn the answer into a 400.
      return ResponderErro(res, erro.find("passa do limite") != std::string::npos ? 413 : 400,
                           Capitalizar(erro) + "; nada foi importado.");
    }
    if (arquivos.empty()) throw ErroUso("escolha ao menos um arquivo da EFD");
    std::lock_guard<std::mutex> trava(FMutex);
    std::shared_ptr<TrabalhoWeb> t;
    // If another job is running, the files have already been received in full and have no owner
    // yet, so they are removed before the error goes on.
    try {
      t = Reservar(TrabalhoWeb::Tipo::Importacao);
    } catch (...) {
      descartar();
      throw;
    }
    // The two options are read only now because their parts may arrive after the files. From here
    // the list of files belongs to the job.
    t->IniciarImportacao(std::move(arquivos), substituir == "1", aceitarCnpj == "1");
    ResponderJson(res, {{"id", t->Id()}});
  }

  void Pagina(const httplib::Request& req, httplib::Response& res, bool texto) {
    auto t = Trabalho(req);
    // A plain pointer into the job; t must stay in scope for as long as it is used.
    TkPaginasGuardadas* paginas = t->Paginas();
    if (paginas == nullptr) return ResponderErro(res, 404, "Este trabalho não tem visualização.");
    int ordem = 0;
    if (!TryStrToInt(req.matches[2].str(), ordem))
      return ResponderErro(res, 404, "Página inválida.");
    // Text that is not a number is read by atof as 0, which is out of range and falls back to 1.5.
    // The test is written as a negated range so that NaN falls back too.
    double escala = 1.5;
    if (req.has_param("escala")) {
      escala = std::atof(req.get_param_value("escala").c_str());
      if (!(escala >= 0.5 && escala <= 4)) escala = 1.5;
    }
    TkPaginasGuardadas::TkImagem img;
    if (!paginas->TryImagem(ordem, texto ? 1 : escala, img))
      return ResponderErro(res, 404, "A página " + std::to_string(ordem) + " não existe (ainda).");
    if (!texto) {
      // Unlike the JSON answers, an image may be kept for ten minutes, but only by the user's own
      // browser and not by a shared cache.
      res.set_header("Cache-Control", "private, max-age=600");
      res.set_content(img.Png, "image/png");
      return;
    }
    // Each piece of text is an array without names, so the order X, Y, width, height, size, text
    // is the format itself. Changing it breaks whoever reads it by position.
    json trechos = json::array();
    for (const auto& tr : img.Trechos)
      trechos.push_back({tr.X, tr.Y, tr.Largura, tr.Altura, tr.Tamanho, tr.Texto});
    ResponderJson(res, {{"ordem", ordem},
                        {"numero", img.Numero},
                        {"largura", img.LarguraPontos},
                        {"altura", img.AlturaPontos},
                        {"trechos", trechos}});
  }

  void Pdf(const httplib::Request& req, httplib::Response& res) {
    auto t = Trabalho(req);
    // Empty for a job that recorded no book, such as a preview.
    auto caminho = t->Pdf();
    if (!caminho) return ResponderErro(res, 404, "Este trabalho não gravou um livro.");
    EnviarPdf(res, *caminho, t->NomePdf());
  }

  static void EnviarPdf(httplib::Response& res, const std::string& caminho,
                        const std::string& nome) {
    std::ifstream in(caminho, std::ios::binary);
    // The file is opened only at download time and may have been moved or deleted since the print;
    // 410 says that it did exist, unlike the 404 of a job without a book.
    if (!in)
      return ResponderErro(res, 410, "O livro " + nome + " não está mais na pasta de saída.");
    std::string dados((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    res.set_header("Content-Disposition", "attachment; filename=\"" + nome + "\"");
    res.set_content(dados, "application/pdf");
  }

  // The access key typed in the login page: at most LimiteEntradas::kTentativas wrong ones per
  // client address a minute, the next refused before it is compared.
  void Entrar(const httplib::Request& req, httplib::Response& res) {
    // Asked before the body is parsed, so an address that is waiting gets no hint whether its key
    // was right.
    if (long espera = FLimiteEntradas.Espera(req.remote_addr); espera > 0)
      return ResponderErro(res, 429,
                           "Tentativas demais com a chave errada: espere " +
                               std::to_string(espera) + " s e tente de novo.");
    // Parsed without exceptions: a malformed body, or one whose key is not text, ends up as an
    // empty key and counts as a wrong attempt instead of leaving through Proteger uncounted.
    json corpo = json::parse(req.body, nullptr, false);
    const std::string chave = corpo.is_object() && corpo.value("chave", json()).is_string()
                                  ? corpo["chave"].get<std::string>()
                                  : std::string();
    // Trimmed because a key copied from the terminal may bring a space or a line break with it.
    if (!IguaisEmTempoConstante(Trim(chave), FToken)) {
      FLimiteEntradas.Falhou(req.remote_addr);
      return ResponderErro(res, 403,
                           "Chave de acesso errada: use a chave mostrada ao iniciar o servidor.");
    }
    res.set_header("Set-Cookie", CookieSessao("livro_token", FToken, FEscuta.Tls()));
    ResponderJson(res, {{"ok", true}});
  }

  ConfiguracaoServidor FCfg;
  OpcoesEscuta FEscuta;
  LimiteEntradas FLimiteEntradas;
  std::string FToken;
  // Declared before FFormularios, so it is destroyed after the forms, whose report objects it
  // created.
  PluginCarregado FPlugin;
  std::set<std::string> FHosts;
  std::unique_ptr<PrazoCabecalho> FPrazoCabecalho;  // set by Configurar
  // Guards the form and job maps together with their order lists, which must change together.
  std::mutex FMutex;
  std::mutex FMutexFormularios;  // the plug-in's form reactions run one at a time
  std::mutex FMutexControle;     // annulments and numbering set-ups, one at a time
  std::map<std::string, std::shared_ptr<FormularioWeb>> FFormularios;
  // Ids from oldest to newest, as the map sorts by the random id and cannot tell which form came
  // first.
  std::vector<std::string> FOrdemFormularios;
  std::map<std::string, std::shared_ptr<TrabalhoWeb>> FTrabalhos;
  std::vector<std::string> FOrdemTrabalhos;
};

std::string Absoluto(const std::string& caminho) {
  char buf[4096];
  // Also resolves symbolic links. A path that cannot be resolved is returned unchanged instead of
  // raising an error.
  if (::realpath(caminho.c_str(), buf) == nullptr) return caminho;
  return buf;
}

int LerPorta(const Argumentos& args) {
  if (!args.Tem("porta")) return kPortaPadrao;
  // Starts at -1 so that it is out of range by itself. Port 0 is valid and asks Escutar for a free
  // one.
  int32_t v = -1;
  if (!TryStrToInt(args.Valor("porta"), v) || v < 0 || v > 65535)
    throw ErroUso("porta inválida em --porta: '" + args.Valor("porta") + "' (use de 0 a 65535)");
  return v;
}

// The options, each checked now rather than on the first page.
ConfiguracaoServidor LerConfiguracao(const Argumentos& args) {
  ConfiguracaoServidor cfg;
  cfg.Db = args.Obrigatorio("db");
  cfg.Plugin = args.Tem("plugin") ? args.Valor("plugin") : PluginPadrao();
  cfg.Layouts = args.Tem("layouts") ? args.Valor("layouts") : LayoutsPadrao();
  cfg.Web = args.Tem("web") ? args.Valor("web") : WebPadrao();
  cfg.PastaSaida = args.Tem("pasta-saida") ? args.Valor("pasta-saida") : ".";
  if (args.Tem("limite-envio")) {
    cfg.LimiteEnvio = LerTamanho(args.Valor("limite-envio"));
    if (cfg.LimiteEnvio == 0)
      throw ErroUso("tamanho inválido em --limite-envio: '" + args.Valor("limite-envio") +
                    "' (use bytes, ou um número com K, M ou G, como 4G)");
  }
  // A missing database is accepted, since an import creates it. An existing one is opened and
  // closed at once, so that a problem with it shows up before the server starts.
  if (BancoExiste(cfg.Db)) AbrirBancoExistente(cfg.Db, false);
  if (!EhDiretorio(cfg.Layouts + "/."))
    throw ErroApp("pasta de layouts não encontrada: " + cfg.Layouts + " (informe-a com --layouts)");
  if (!Existe(cfg.Web + "/index.html"))
    throw ErroApp("páginas do formulário não encontradas em " + cfg.Web +
                  " (informe-as com --web)");
  if (!EhDiretorio(cfg.PastaSaida))
    throw ErroApp("pasta de saída não encontrada: " + cfg.PastaSaida);
  if (std::string m = MotivoPastaNaoGravavel(cfg.PastaSaida + "/livro.pdf"); !m.empty())
    throw ErroApp("os livros não podem ser gravados em " + cfg.PastaSaida + ": " + m);
  // Made absolute only after the checks, so their messages quote the folder as the user typed it,
  // while the page is given the full path.
  cfg.PastaSaida = Absoluto(cfg.PastaSaida);
  return cfg;
}

std::string CriarPastaTemporaria() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the folder would be created at the root.
  std::string modelo = std::string(tmp && *tmp ? tmp : "/tmp") + "/livro-apuracao-XXXXXX";
  // mkdtemp writes the final name over the XXXXXX, so it needs a writable buffer ending in a zero
  // byte. The folder it creates is open to this user only.
  std::vector<char> nome(modelo.begin(), modelo.end());
  nome.push_back('\0');
  if (::mkdtemp(nome.data()) == nullptr)
    throw ErroApp("não foi possível criar a pasta temporária " + modelo);
  return nome.data();
}

// The port taken for this server alone: a port another program (or another 'servir') listens
// on is refused, never shared.
int Escutar(httplib::Server& srv, const std::string& endereco, int porta) {
  // Replaces the library's own socket options. SO_REUSEADDR allows a restart while old connections
  // are still being cleared, and on Linux it does not let two programs listen on the same port.
  srv.set_socket_options([](socket_t s) {
    int sim = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &sim, sizeof sim);
  });
  // Only takes the port; requests are answered later, in Atender. The split lets the caller learn
  // the real port before it sets up the allowed hosts and prints the address.
  int escolhida = porta == 0 ? srv.bind_to_any_port(endereco)
                             : (srv.bind_to_port(endereco, porta) ? porta : -1);
  // When any free port would do, a busy port cannot be the cause, so this message speaks of the
  // address alone.
  if (escolhida <= 0 && porta == 0)
    throw ErroApp("não foi possível atender no endereço " + endereco +
                  ": ele não é desta máquina (confira --endereco)");
  if (escolhida <= 0)
    throw ErroApp("a porta " + std::to_string(porta) + " de " + endereco +
                  " está ocupada (outro programa, ou outro 'livro-apuracao "
                  "servir', já atende nela), ou o endereço não é desta máquina; escolha "
                  "outra com --porta (0 escolhe uma livre)");
  return escolhida;
}

// Serves until Ctrl-C or SIGTERM, which one thread takes (the others never see them); a job
// whose page was closed is ended meanwhile.
void Atender(httplib::Server& srv, Servidor& servidor, const sigset_t& sinais) {
  std::atomic<bool> parar{false};
  // Sleeps half a second between looks, so at the end the join below waits about that long at most
  // for it to notice parar.
  std::thread vigia([&] {
    while (!parar) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      servidor.Vigiar();
    }
  });
  std::thread sinal([&] {
    int s = 0;
    // Works only because ComandoServir blocked both signals before any thread started. With one
    // thread left unblocked, the default action could end the process without the clean-up.
    sigwait(&sinais, &s);
    // Tells a real signal from the one sent below just to wake this thread, when the server has
    // already stopped by itself.
    if (!parar) {
      std::fputs("\nEncerrando o servidor...\n", stderr);
      srv.stop();
    }
  });
  // Blocks here until srv.stop() is called or listening fails; the steps below serve both cases.
  srv.listen_after_bind();
  // Set before the jobs are awaited and before the wake-up signal, since both threads read it to
  // know that the end has come.
  parar = true;
  servidor.Encerrar();
  vigia.join();
  // Wakes the signal thread if it is still waiting.
  pthread_kill(sinal.native_handle(), SIGTERM);
  sinal.join();
}

}  // namespace

int ComandoServir(int argc, char** argv) {
  Argumentos args(argc, argv, 1,
                  {{"db", true},
                   {"porta", true},
                   {"endereco", true},
                   {"certificado", true},
                   {"chave", true},
                   {"pasta-saida", true},
                   {"limite-envio", true},
                   {"plugin", true},
                   {"layouts", true},
                   {"web", true}});
  if (args.PediuAjuda()) {
    std::fputs(kAjudaServir, stdout);
    return kSaidaSucesso;
  }
  // The options are read before anything is created, so a mistake in one of them ends the command
  // with no port taken and no folder left.
  const int porta = LerPorta(args);
  const OpcoesEscuta escuta =
      LerOpcoesEscuta(args.Tem("endereco") ? args.Valor("endereco") : "",
                      args.Tem("certificado") ? args.Valor("certificado") : "",
                      args.Tem("chave") ? args.Valor("chave") : "");
  ConfiguracaoServidor cfg = LerConfiguracao(args);
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGINT);
  sigaddset(&sinais, SIGTERM);
  // New threads inherit this mask, so it has to be set before the first one is created. A Ctrl-C
  // pressed from here until Atender waits for it stays pending and is taken then.
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);

  std::unique_ptr<httplib::Server> srv;
  if (escuta.Tls()) {
    auto ssl =
        std::make_unique<httplib::SSLServer>(escuta.Certificado.c_str(), escuta.Chave.c_str());
    // The constructor does not throw for a certificate or key it cannot load; this is the only
    // sign of it before the port is opened.
    if (!ssl->is_valid())
      throw ErroApp("não foi possível usar o certificado " + escuta.Certificado + " e a chave " +
                    escuta.Chave + " no HTTPS");
    srv = std::move(ssl);
  } else {
    srv = std::make_unique<httplib::Server>();
  }
  // Comes before the temporary folder, so a busy port ends the command without leaving an empty
  // folder behind.
  const int escolhida = Escutar(*srv, escuta.Endereco, porta);
  cfg.PastaTemporaria = CriarPastaTemporaria();
  const std::string token = Aleatorio(16);
  // Receives a copy of cfg, so the temporary folder has to be filled in before this line. The
  // routes keep the address of servidor, which must therefore exist for as long as srv answers
  // requests.
  Servidor servidor(cfg, escuta, token);
  servidor.Configurar(*srv, escolhida);
  const std::string url = UrlDoServidor(escuta, escolhida);
  // On this machine alone the key goes in the address, ready to open. On a network address it is
  // printed apart and typed into the login page, so the address can be passed around without it.
  if (EnderecoSoDestaMaquina(escuta.Endereco)) {
    std::printf("Formulário do livro em %s?token=%s\n", url.c_str(), token.c_str());
    std::printf("Abra esse endereço no navegador desta máquina. Ctrl-C encerra.\n");
  } else {
    std::printf("Formulário do livro em %s\n", url.c_str());
    std::printf("Chave de acesso (pedida na página de entrada): %s\n", token.c_str());
    std::printf("Abra esse endereço no navegador das máquinas do escritório. Ctrl-C encerra.\n");
  }
  // When the output goes to a pipe or a file it is buffered, and without this the address would
  // not appear while the server runs.
  std::fflush(stdout);
  // Returns after the jobs have been cancelled and awaited. The rmdir that follows removes only an
  // empty folder, so their temporary files have to be gone by then.
  Atender(*srv, servidor, sinais);
  ::rmdir(cfg.PastaTemporaria.c_str());
  std::fputs("Servidor encerrado.\n", stderr);
  return kSaidaSucesso;
}
