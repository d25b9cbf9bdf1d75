/*
 * Prints a batch of books, one worker process per book, and sums up the outcome in a CSV and an
 * HTML index. PrepararLote opens the database, builds the list of LivroDoLote, prepares the
 * folders and marks what was printed before; AtribuirCertificados can then fail or annotate books
 * that have no certificate. ExecutarLote runs the program again for each book still Pendente, a
 * limited number at a time, and ConferirResultados completes the list from the book control, the
 * PDFs and the workers' messages, before GravarResumoLote writes it out. The vector of books is
 * the shared state: each step reads and updates Situacao and Motivo, so the steps depend on that
 * order.
 */
#include "print/lote.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "base/erros.h"
#include "engine/saida.h"
#include "fiscal/controle_livro.h"
#include "fiscal/estabelecimentos.h"
#include "fiscal/livros_impressos.h"
#include "host/format.h"
#include "print/arquivo_saida.h"
#include "print/banco_app.h"
#include "print/caminhos.h"
#include "print/mensagens.h"
#include "print/terminal.h"

namespace {

// dd/mm/aaaa as aaaammdd.
std::string DataCompacta(const std::string& data) {
  // Text of any other length comes back unchanged; "05/03/2024" gives "2024" + "03" + "05", that
  // is "20240305", so names built from it sort by date.
  if (data.size() != 10) return data;
  return data.substr(6, 4) + data.substr(3, 2) + data.substr(0, 2);
}

// Leaves the bare number used both as the company's folder name and as the key into
// CertificadosPorCnpj: "12.345.678/0001-90" becomes "12345678000190".
std::string SoDigitos(const std::string& s) {
  std::string r;
  for (char c : s)
    if (c >= '0' && c <= '9') r += c;
  return r;
}

// Linha is 0 for a selection that came from no list, as PrepararLote sets it for all companies,
// and the error text then names no line.
std::string NomeDaLinha(const SelecaoLote& s) {
  return s.Linha > 0 ? " (linha " + std::to_string(s.Linha) + " da lista)" : "";
}

// A stem the worker's messages and log share: one per book.
std::string ChaveDoLivro(const LivroDoLote& l) {
  // Company 3, establishment 1, over the year 2024 gives "3-1-20240101-20241231".
  return std::to_string(l.Empresa) + "-" + std::to_string(l.Estab) + "-" + DataCompacta(l.Inicio) +
         "-" + DataCompacta(l.Fim);
}

// The name carries no process id, so ConferirResultados can find the messages of a book printed by
// an earlier run. For the same reason ExecutarLote removes the old file before it starts the book
// again.
std::string CaminhoMensagens(const PedidoLote& p, const LivroDoLote& l) {
  return PastaDeTrabalhoDoLote(p) + "/" + ChaveDoLivro(l) + ".csv";
}

// One per run as well: two batches printing into one folder at once keep their logs apart.
std::string CaminhoLog(const PedidoLote& p, const LivroDoLote& l) {
  // The id is the batch's, not the worker's: ExecutarLote calls this before the fork and again
  // after the worker ends, and must get the same path both times.
  return PastaDeTrabalhoDoLote(p) + "/" + ChaveDoLivro(l) + "-" + std::to_string(::getpid()) +
         ".log";
}

// Creates one level only, so the parent folder must exist already. EEXIST is accepted because
// another batch may create the folder between the test and the mkdir.
void CriarPasta(const std::string& pasta) {
  if (EhDiretorio(pasta)) return;
  if (::mkdir(pasta.c_str(), 0777) != 0 && errno != EEXIST)
    throw ErroApp("não é possível criar a pasta " + pasta + ": " +
                  MotivoErro(errno, PastaDe(pasta)));
}

// Every assessed period of the book is held by a recorded print that is not annulled.
bool PeriodosRegistrados(Banco& banco, const LivroDoLote& l) {
  const auto periodos =
      PeriodosApurados(banco, l.Empresa, l.Estab, StrToDate(l.Inicio), StrToDate(l.Fim));
  // A book without assessed periods has nothing that could be recorded; without this test the loop
  // below would find no gap and call it recorded.
  if (periodos.empty()) return false;
  for (const auto& per : periodos)
    if (!RegistroQueCobre(banco, l.Empresa, l.Estab, per.Inicial, per.Final)) return false;
  return true;
}

// Appends one book per chosen establishment of the company. An establishment code that is not
// registered raises before any book of this selection is appended; an empty s.Estabs takes all of
// them.
void AcrescentarLivrosDaSelecao(Banco& banco, const PedidoLote& p, const SelecaoLote& s,
                                const DadosEmpresa& empresa, std::vector<LivroDoLote>& out) {
  const std::string estado = p.Livro.Estado.empty() ? "RJ" : p.Livro.Estado;
  const std::vector<DadosEstab> estabs = ListarEstabelecimentos(banco, s.Empresa);
  for (int pedido : s.Estabs)
    if (std::none_of(estabs.begin(), estabs.end(),
                     [pedido](const DadosEstab& e) { return e.Codigo == pedido; }))
      throw ErroApp("estabelecimento " + std::to_string(pedido) + " não cadastrado na empresa " +
                    std::to_string(s.Empresa) + NomeDaLinha(s) +
                    " (veja os códigos com 'livro-apuracao estabelecimentos --db " + p.Livro.Db +
                    " --empresa " + std::to_string(s.Empresa) + "')");
  std::string cnpj = SoDigitos(empresa.InscrFederal);
  // A company registered without digits in its number still gets a folder of its own, such as
  // "empresa-12".
  if (cnpj.empty()) cnpj = "empresa-" + std::to_string(empresa.Codigo);
  for (const auto& e : estabs) {
    if (!s.Estabs.empty() &&
        std::find(s.Estabs.begin(), s.Estabs.end(), e.Codigo) == s.Estabs.end())
      continue;
    LivroDoLote l;
    l.Empresa = s.Empresa;
    l.NomeEmpresa = empresa.Nome;
    l.Cnpj = cnpj;
    l.Estab = e.Codigo;
    l.NomeEstab = e.Nome;
    l.Uf = Trim(e.SiglaEstado);
    // Dates given on the list's line win over the batch's; each end falls back on its own.
    l.Inicio = s.Inicio.empty() ? p.Livro.Inicio : s.Inicio;
    l.Fim = s.Fim.empty() ? p.Livro.Fim : s.Fim;
    // For example "<pasta>/12345678000190/livro-3-1-20240101-20241231-rascunho.pdf". The suffix
    // keeps a draft from taking the definitive book's name, and the whole path also identifies the
    // book when MontarLote drops duplicates.
    l.Arquivo = p.Pasta + "/" + cnpj + "/livro-" + std::to_string(l.Empresa) + "-" +
                std::to_string(l.Estab) + "-" + DataCompacta(l.Inicio) + "-" + DataCompacta(l.Fim) +
                (p.Livro.AtualizarControle ? "" : "-rascunho") + ".pdf";
    // A book of another state stays in the list so that the summary can show why it was not
    // printed; its periods are not counted.
    if (l.Uf != estado) {
      l.Situacao = SituacaoNoLote::ForaDoEstado;
      l.Motivo = "estabelecimento de " +
                 (l.Uf.empty() ? std::string("estado não informado") : l.Uf) + "; o livro é de " +
                 estado;
    } else {
      l.Periodos = static_cast<int>(
          PeriodosApurados(banco, l.Empresa, l.Estab, StrToDate(l.Inicio), StrToDate(l.Fim))
              .size());
    }
    out.push_back(std::move(l));
  }
}

// Works in one pass over the input, so the "&" of an entity just written is not escaped again. The
// double quote is covered because GravarIndiceHtml also uses the result inside href="...".
std::string EscaparHtml(const std::string& s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '&':
        r += "&amp;";
        break;
      case '<':
        r += "&lt;";
        break;
      case '>':
        r += "&gt;";
        break;
      case '"':
        r += "&quot;";
        break;
      default:
        r += c;
    }
  }
  return r;
}

// The file's name relative to the batch's folder, for the index's links.
std::string Relativo(const PedidoLote& p, const std::string& arquivo) {
  // rfind with position 0 can match only at the start, which makes it a prefix test; a path
  // outside the batch's folder is returned whole.
  return arquivo.rfind(p.Pasta + "/", 0) == 0 ? arquivo.substr(p.Pasta.size() + 1) : arquivo;
}

// A signature dictionary in the file: the signer appends it as an incremental update.
bool TemAssinatura(const std::string& arquivo) {
  std::ifstream f(arquivo, std::ios::binary);
  if (!f) return false;
  f.seekg(0, std::ios::end);
  const std::streamoff tamanho = f.tellg();
  // Only the last 1 MiB (1 << 20 bytes) is read; for a shorter file the max holds the offset at 0
  // and the whole file is read.
  const std::streamoff inicio = std::max<std::streamoff>(0, tamanho - (1 << 20));
  f.seekg(inicio);
  std::string cauda(static_cast<size_t>(tamanho - inicio), '\0');
  f.read(cauda.data(), static_cast<std::streamsize>(cauda.size()));
  return cauda.find("/ByteRange") != std::string::npos;
}

// The warnings a worker's messages CSV lists (header "tipo;estabelecimento;periodo;texto").
void LerAvisos(const std::string& csv, LivroDoLote& l) {
  std::ifstream f(csv, std::ios::binary);
  std::string linha;
  bool cabecalho = true;
  while (std::getline(f, linha)) {
    if (cabecalho) {
      cabecalho = false;
      continue;
    }
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    if (linha.rfind("aviso;", 0) != 0) continue;
    ++l.Avisos;
    // Position 6 is just after "aviso;". In "aviso;3;01/2024;texto" the first search finds the
    // semicolon after "3", the second the one after "01/2024", and the rest is the text, which may
    // hold semicolons itself. A line with fewer fields is kept whole.
    size_t p = linha.find(';', 6);
    p = p == std::string::npos ? p : linha.find(';', p + 1);
    std::string texto = p == std::string::npos ? linha : linha.substr(p + 1);
    if (texto.size() >= 2 && texto.front() == '"' && texto.back() == '"')
      texto = texto.substr(1, texto.size() - 2);
    // The limit is tested before adding, so the last text may run past 500 bytes; later warnings
    // are still counted in Avisos.
    if (l.TextoAvisos.size() < 500) l.TextoAvisos += (l.TextoAvisos.empty() ? "" : " | ") + texto;
  }
}

// The reason a worker gave on its last line of error.
std::string MotivoDoLog(const std::string& log, int codigo) {
  std::ifstream f(log, std::ios::binary);
  std::string linha, motivo;
  const std::string prefixo = "livro-apuracao: ";
  // No break here: each matching line replaces the one before, so the last error wins.
  while (std::getline(f, linha))
    if (linha.rfind(prefixo, 0) == 0) motivo = linha.substr(prefixo.size());
  if (!motivo.empty()) return motivo;
  // ExecutarLote turns a death by signal into 128 plus its number, so 137 is reported here as
  // signal 9.
  return codigo >= 128 ? "a impressão foi interrompida (sinal " + std::to_string(codigo - 128) + ")"
                       : "a impressão terminou com o código " + std::to_string(codigo);
}

// A worker; `segredo`, when given, is written to its standard input, a pipe it reads to its end.
pid_t IniciarImpressao(const std::vector<std::string>& args, const std::string& log,
                       const std::string* segredo) {
  // The pointers borrow the strings of `args`, which must stay alive until the fork; the child
  // then works on its own copy of the memory. Building the array before the fork keeps allocation
  // out of the child.
  std::vector<char*> argv;
  for (const auto& s : args) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  // The ends stay -1 when there is no secret; fechar then does nothing and the child takes
  // /dev/null as its standard input.
  int tubo[2] = {-1, -1};
  auto fechar = [&] {
    if (tubo[0] >= 0) ::close(tubo[0]), ::close(tubo[1]);
  };
  if (segredo != nullptr) {
    // Close-on-exec: no other worker inherits this one's ends.
    if (::pipe2(tubo, O_CLOEXEC) != 0)
      throw ErroApp(std::string("não foi possível criar um canal para o processo: ") +
                    std::strerror(errno));
    // Written before the fork, while this process holds the reading end (no SIGPIPE); a PIN is
    // far below the pipe's buffer, so the write does not wait.
    size_t feito = 0;
    // A write may take only part of the bytes or be interrupted by a signal, so it goes on from
    // what was already written.
    while (feito < segredo->size()) {
      const ssize_t n = ::write(tubo[1], segredo->data() + feito, segredo->size() - feito);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // errno is saved first because the close calls in fechar may change it before the message
        // is built.
        const int e = errno;
        fechar();
        throw ErroApp(std::string("não foi possível passar o PIN ao processo: ") +
                      std::strerror(e));
      }
      feito += static_cast<size_t>(n);
    }
  }
  // The child's death signal is tied to the thread that forks here, not only to the process: if
  // that thread ended, the worker would be killed.
  pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    fechar();
    throw ErroApp(std::string("não foi possível iniciar um processo: ") + std::strerror(e));
  }
  // The parent must give up the writing end, otherwise the worker reading its standard input to
  // the end would never see that end. The child's own copy closes at exec.
  if (pid > 0) fechar();
  if (pid == 0) {
    // Only async-signal-safe calls until exec. A worker does not outlive a parent killed outright:
    // its book stays unrecorded, under a temporary name the next run removes.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died between the fork and the prctl, and then no death signal would
    // come; being adopted by process 1 reveals that case.
    if (::getppid() == 1) ::_exit(127);
    int nulo = ::open("/dev/null", O_RDWR);
    // Mode 0600 lets only the owner read the log; it is opened in the child and becomes the
    // worker's standard error below.
    int erros = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (nulo >= 0) {
      ::dup2(tubo[0] >= 0 ? tubo[0] : nulo, 0);
      ::dup2(nulo, 1);
    }
    if (erros >= 0) ::dup2(erros, 2);
    ::execv("/proc/self/exe", argv.data());
    // Reached only when execv failed. The text begins with the prefix MotivoDoLog looks for, so
    // this failure too becomes the book's reason.
    static const char kFalha[] = "livro-apuracao: não foi possível iniciar a impressão do livro\n";
    ssize_t ignorado = ::write(2, kFalha, sizeof kFalha - 1);
    (void)ignorado;
    ::_exit(127);
  }
  return pid;
}

}  // namespace

// These names go into both summaries. The switch has no default, so a compiler with the usual
// warnings can point out a new situation left without a name.
std::string NomeSituacao(SituacaoNoLote s) {
  switch (s) {
    case SituacaoNoLote::Pendente:
      return "não impresso";
    case SituacaoNoLote::Impresso:
      return "impresso";
    case SituacaoNoLote::JaImpresso:
      return "já impresso";
    case SituacaoNoLote::Falhou:
      return "falhou";
    case SituacaoNoLote::ForaDoEstado:
      return "fora do estado";
  }
  return "";
}

std::string PastaDeTrabalhoDoLote(const PedidoLote& p) {
  return p.Pasta + "/.livro-apuracao-lote";
}

// Builds the list of this share's books, sorted by company and establishment and without
// duplicates, and raises if a selected company is not registered. The whole selection is checked
// before the split, so every share stops on the same unknown company, not just the one that would
// print it.
std::vector<LivroDoLote> MontarLote(Banco& banco, const PedidoLote& p) {
  std::map<int, DadosEmpresa> empresas;
  for (auto& e : ListarEmpresas(banco)) empresas[e.Codigo] = e;
  for (const auto& s : p.Selecao)
    if (!empresas.count(s.Empresa))
      throw ErroApp("empresa " + std::to_string(s.Empresa) + " não cadastrada" + NomeDaLinha(s) +
                    " (veja os códigos com 'livro-apuracao estabelecimentos --db " + p.Livro.Db +
                    "')");
  // Companies dealt to the shares in turn, by code: every share computes the same deal.
  std::set<int> codigos;
  for (const auto& s : p.Selecao) codigos.insert(s.Empresa);
  std::set<int> daParte;
  int i = 0;
  // Parte counts from 1 and Partes must not be 0. With companies 3, 7, 9 and 12 and two shares,
  // share 1 takes positions 0 and 2 (3 and 9) and share 2 takes 7 and 12. A company is never split
  // between shares.
  for (int c : codigos)
    if (i++ % p.Partes == p.Parte - 1) daParte.insert(c);

  std::vector<LivroDoLote> out;
  for (const auto& s : p.Selecao)
    if (daParte.count(s.Empresa)) AcrescentarLivrosDaSelecao(banco, p, s, empresas[s.Empresa], out);
  // Stable, so books of one establishment keep the order of the list, and of two equal ones the
  // first is kept below.
  std::stable_sort(out.begin(), out.end(), [](const LivroDoLote& a, const LivroDoLote& b) {
    return std::tie(a.Empresa, a.Estab) < std::tie(b.Empresa, b.Estab);
  });
  // Two lines naming one book print it once.
  std::set<std::string> vistos;
  out.erase(std::remove_if(out.begin(), out.end(),
                           [&](const LivroDoLote& l) { return !vistos.insert(l.Arquivo).second; }),
            out.end());
  return out;
}

// Finds out before any printing starts whether each folder can be created and written. The batch's
// folder comes first because CriarPasta makes a single level.
void PrepararPastasDoLote(const PedidoLote& p, const std::vector<LivroDoLote>& livros) {
  CriarPasta(p.Pasta);
  // A probe under a temporary name tells at once whether the folder can be written.
  { ArquivoSaida sonda(p.Pasta + "/.livro-apuracao-teste"); }
  CriarPasta(PastaDeTrabalhoDoLote(p));
  std::set<std::string> feitas;
  for (const auto& l : livros) {
    if (l.Situacao == SituacaoNoLote::ForaDoEstado) continue;
    const std::string pasta = PastaDe(l.Arquivo);
    // Books of one company share a folder, so it is created and probed once.
    if (!feitas.insert(pasta).second) continue;
    CriarPasta(pasta);
    ArquivoSaida sonda(pasta + "/.livro-apuracao-teste");
  }
}

// What counts as printed depends on the kind of batch: for definitive books the book control
// decides, whether or not the file is there; for drafts, which are not recorded, the file's
// existence decides.
void MarcarJaImpressos(Banco& banco, const PedidoLote& p, std::vector<LivroDoLote>& livros) {
  for (auto& l : livros) {
    if (l.Situacao != SituacaoNoLote::Pendente) continue;
    const bool existe = Existe(l.Arquivo);
    if (p.Livro.AtualizarControle && PeriodosRegistrados(banco, l)) {
      l.Situacao = SituacaoNoLote::JaImpresso;
      // Its sheets are spent: a second copy is a reprint with the original numbers.
      if (!existe)
        l.Motivo =
            "registrado antes; o arquivo não está na pasta (para outra via: "
            "'livro-apuracao reimprimir')";
    } else if (!p.Livro.AtualizarControle && existe) {
      l.Situacao = SituacaoNoLote::JaImpresso;
    }
  }
}

// Only books still Pendente are examined, so one already printed is not turned into a failure for
// lack of a certificate. It therefore expects the list as PrepararLote returns it.
void AtribuirCertificados(const PedidoLote& p, std::vector<LivroDoLote>& livros) {
  if (p.PastaCertificados.empty()) return;
  for (auto& l : livros) {
    if (l.Situacao != SituacaoNoLote::Pendente || p.CertificadosPorCnpj.count(l.Cnpj)) continue;
    const std::string falta =
        "nenhum certificado da empresa (CNPJ " + l.Cnpj + ") em " + p.PastaCertificados;
    if (p.ExigirAssinatura) {
      l.Situacao = SituacaoNoLote::Falhou;
      l.Motivo = falta + "; --exigir-assinatura não imprime o livro sem assinatura";
    } else {
      // The situation stays Pendente, so the book is still printed, and the note remains in the
      // summary unless a failure's reason replaces it.
      l.Motivo = falta + "; impresso sem assinatura";
    }
  }
}

// Builds the worker's command line. The first item is only argv[0]; the program that runs is
// /proc/self/exe, the same executable as the batch.
std::vector<std::string> ArgumentosDoLivro(const PedidoLote& p, const LivroDoLote& l) {
  const PedidoImpressao& b = p.Livro;
  std::vector<std::string> a = {"livro-apuracao", "imprimir",
                                "--db",           b.Db,
                                "--empresa",      std::to_string(l.Empresa),
                                "--estab",        std::to_string(l.Estab),
                                "--inicio",       l.Inicio,
                                "--fim",          l.Fim,
                                "--estado",       b.Estado.empty() ? "RJ" : b.Estado,
                                "--modelo",       std::to_string(b.Modelo),
                                "--movimento",    std::to_string(b.Movimento)};
  if (b.Termos) a.push_back("--termos");
  // The batch asked its one confirmation before any book started.
  if (b.AtualizarControle) a.insert(a.end(), {"--atualizar-controle", "--sim"});
  if (b.AssinaturaContador) a.push_back("--assinatura-contador");
  if (b.CodigoContador) a.insert(a.end(), {"--codigo-contador", std::to_string(*b.CodigoContador)});
  if (b.AssinaturaSocio) a.push_back("--assinatura-socio");
  if (b.Rascunho) a.push_back("--rascunho");
  // The company's own certificate takes precedence over the one given for the whole batch; with
  // neither, no signing option is passed.
  const auto proprio = p.CertificadosPorCnpj.find(l.Cnpj);
  const PedidoAssinatura& assinatura =
      proprio != p.CertificadosPorCnpj.end() ? proprio->second : b.Assinatura;
  if (!assinatura.Certificado.empty()) {
    a.insert(a.end(), {"--assinar", assinatura.Certificado});
    if (!assinatura.ArquivoSenha.empty())
      a.insert(a.end(), {"--senha-arquivo", assinatura.ArquivoSenha});
    if (assinatura.Invisivel) a.push_back("--assinatura-invisivel");
    if (!assinatura.CertificadoToken.empty())
      a.insert(a.end(), {"--certificado-token", assinatura.CertificadoToken});
    if (!assinatura.ModuloPkcs11.empty())
      a.insert(a.end(), {"--modulo-pkcs11", assinatura.ModuloPkcs11});
    // The PIN itself goes through the worker's standard input (ExecutarLote).
    if (assinatura.Senha && EhUriPkcs11(assinatura.Certificado)) a.push_back("--pin-entrada");
    if (!assinatura.Carimbo.Url.empty()) {
      a.insert(a.end(), {"--carimbo-tempo", assinatura.Carimbo.Url});
      if (assinatura.Carimbo.TempoLimite)
        a.insert(a.end(), {"--limite-carimbo", std::to_string(assinatura.Carimbo.TempoLimite)});
    }
    if (assinatura.ValidacaoLonga) a.push_back("--validacao-longa");
  }
  // "--paralelo 1" keeps each worker to one process, since the batch already runs several books at
  // once. The messages file named here is the one LerAvisos reads afterwards.
  a.insert(a.end(), {"--saida", l.Arquivo, "--mensagens", CaminhoMensagens(p, l), "--plugin",
                     b.Plugin, "--layouts", b.Layouts, "--paralelo", "1"});
  return a;
}

// The order matters: recovery and the integrity check come before the list is built, and the
// folders are proved writable before it is compared with the book control. With todasEmpresas,
// p.Selecao itself is extended, so the caller's request changes.
std::vector<LivroDoLote> PrepararLote(PedidoLote& p, bool todasEmpresas,
                                      const std::function<void(const std::string&)>& avisar) {
  std::unique_ptr<Banco> banco = AbrirBancoExistente(p.Livro.Db, false);
  // A print killed while concluding (a killed batch) is finished first, so that what stands in
  // the folder and what the book control holds agree before they are read.
  Banco& b = *banco;
  const std::string recuperada =
      RecuperarConclusao(DiarioDoBanco(p.Livro.Db, b),
                         [&](const auto& k) { return LivrosImpressosRegistrados(b, k); });
  if (!recuperada.empty() && avisar) avisar(recuperada);
  // Checked here once for every book of the batch (its prints inherit the result).
  if (p.Livro.AtualizarControle) ConferirIntegridade(p.Livro.Db, b);
  // Empty establishments and dates mean all establishments and the batch's own period.
  if (todasEmpresas)
    for (const auto& e : ListarEmpresas(b)) p.Selecao.push_back({e.Codigo, {}, {}, {}, 0});
  std::vector<LivroDoLote> livros = MontarLote(b, p);
  PrepararPastasDoLote(p, livros);
  MarcarJaImpressos(b, p, livros);
  return livros;
}

// Keeps up to `processos` workers running until the list is used up or a stop is asked for.
// `processos` must be at least 1; with 0 nothing starts and the function returns at once. Books
// not started because of a stop stay Pendente.
void ExecutarLote(const PedidoLote& p, std::vector<LivroDoLote>& livros, int processos,
                  const AcompanharLote& acompanhar, const std::function<bool()>& cancelado) {
  auto parar = [&] { return InterrupcaoNoEscopo::Pedida() || (cancelado && cancelado()); };
  // Maps each worker to its book's position in `livros`, so the vector must not be resized or
  // reordered while workers run, nor by `acompanhar`.
  std::map<pid_t, size_t> rodando;
  size_t proximo = 0;
  auto iniciarProximos = [&] {
    // `proximo` only moves forward; books that are not Pendente are passed over without taking up
    // a place.
    while (static_cast<int>(rodando.size()) < processos && proximo < livros.size()) {
      LivroDoLote& l = livros[proximo];
      if (l.Situacao == SituacaoNoLote::Pendente) {
        std::remove(CaminhoMensagens(p, l).c_str());
        const PedidoAssinatura& pa = p.CertificadosPorCnpj.count(l.Cnpj)
                                         ? p.CertificadosPorCnpj.at(l.Cnpj)
                                         : p.Livro.Assinatura;
        // The same condition adds --pin-entrada in ArgumentosDoLivro. The two must change
        // together, so that the PIN is written exactly when the worker is told to read it.
        const bool comPin = pa.Senha && EhUriPkcs11(pa.Certificado);
        rodando[IniciarImpressao(ArgumentosDoLivro(p, l), CaminhoLog(p, l),
                                 comPin ? &*pa.Senha : nullptr)] = proximo;
      }
      ++proximo;
    }
  };
  bool interrompido = false;
  bool repassado = false;
  if (!parar()) iniciarProximos();
  while (!rodando.empty()) {
    int status = 0;
    pid_t pid = 0;
    // Only this batch's workers: a server's other jobs have children of their own.
    for (const auto& [w, i] : rodando) {
      // WNOHANG returns 0 for a worker still running, so the search goes on to the next one
      // without blocking.
      pid = ::waitpid(w, &status, WNOHANG);
      if (pid != 0) break;
    }
    if (pid < 0 && errno != EINTR && errno != ECHILD) break;
    if (pid > 0) {
      auto it = rodando.find(pid);
      if (it == rodando.end()) continue;
      LivroDoLote& l = livros[it->second];
      rodando.erase(it);
      // A worker ended by SIGTERM (15) gets 143, a value MotivoDoLog can tell from an ordinary
      // exit code.
      const int codigo = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (codigo == kSaidaSucesso) {
        l.Situacao = SituacaoNoLote::Impresso;
        std::remove(CaminhoLog(p, l).c_str());  // a failure's log stays, for its whole story
      } else {
        l.Situacao = SituacaoNoLote::Falhou;
        l.Motivo = MotivoDoLog(CaminhoLog(p, l), codigo);
      }
      if (acompanhar) acompanhar(livros);
      // The free place is filled at once, and the `continue` skips the pause so that other workers
      // that have ended are collected without delay. After a stop nothing new is started.
      if (!interrompido && !parar()) iniciarProximos();
      continue;
    }
    // `repassado` makes the signal go out only once; the loop then keeps waiting until the
    // remaining workers have ended.
    if (parar() && !repassado) {
      // Ctrl-C reached the workers from the terminal too; a TERM sent to this process alone is
      // passed on, so every running book stops cleanly and records nothing.
      interrompido = repassado = true;
      for (const auto& [w, i] : rodando) ::kill(w, SIGTERM);
    }
    // Reached when no worker has ended in this round: progress is reported and the loop rests for
    // 100 ms instead of spinning.
    if (acompanhar) acompanhar(livros);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Completes each book from what can be read after the run. It appends to Folhas and to the
// warnings, so calling it twice on one list would repeat them.
void ConferirResultados(Banco& banco, const PedidoLote& p, std::vector<LivroDoLote>& livros) {
  for (auto& l : livros) {
    if (l.Situacao == SituacaoNoLote::ForaDoEstado) continue;
    // Not recorded when this run started, recorded now though its own print failed: another run
    // printing the same book at once recorded it, and this one was refused.
    if (l.Situacao == SituacaoNoLote::Falhou && p.Livro.AtualizarControle &&
        PeriodosRegistrados(banco, l)) {
      l.Situacao = SituacaoNoLote::JaImpresso;
      l.Motivo = std::string("impresso e registrado por outra execução ao mesmo tempo") +
                 (Existe(l.Arquivo) ? "" : "; o arquivo está na pasta daquela execução");
    }
    const TDateTime inicio = StrToDate(l.Inicio), fim = StrToDate(l.Fim);
    for (const auto& r : ListarLivrosImpressos(banco, l.Empresa, l.Estab)) {
      // Any overlap with the book's period counts. For a book from 01/01 to 31/03, a record from
      // 01/03 to 30/04 is taken and one from 01/04 to 30/04 is not; annulled records are left out.
      if (r.Anulado || r.DataFinal < inicio || r.DataInicial > fim) continue;
      l.Registrado = true;
      // Several records are joined in one text, such as "livro 5, folhas 1 a 40; livro 6, folhas 1
      // a 12".
      l.Folhas += (l.Folhas.empty() ? "" : "; ") + std::string("livro ") + std::to_string(r.Livro) +
                  ", folhas " + std::to_string(r.FolhaInicial) + " a " +
                  std::to_string(r.FolhaFinal);
    }
    if (l.Situacao == SituacaoNoLote::Impresso || l.Situacao == SituacaoNoLote::JaImpresso) {
      // A negative count is shown as 0 pages.
      l.Paginas = std::max(0, ContarPaginasPdf(l.Arquivo));
      l.Assinado = TemAssinatura(l.Arquivo);
    }
    // Also read for failed and previously printed books, so their warnings reach the summary when
    // the messages file is there.
    LerAvisos(CaminhoMensagens(p, l), l);
  }
}

namespace {

// Shared by both summaries: failed, pending and out-of-state books get neither file name nor link.
bool TemArquivo(const LivroDoLote& l) {
  return l.Situacao == SituacaoNoLote::Impresso || l.Situacao == SituacaoNoLote::JaImpresso;
}

void GravarResumoCsv(const PedidoLote& p, const std::vector<LivroDoLote>& livros,
                     const ArquivoSaida& csv) {
  // Written under the temporary name; GravarResumoLote gives both files their final names
  // together.
  std::ofstream f(csv.Temporario(), std::ios::binary | std::ios::trunc);
  // The three leading bytes are the UTF-8 mark, by which spreadsheet programs recognise the
  // accents. The 16 column names must keep the order of the values written below.
  f << "\xEF\xBB\xBF"
       "empresa;cnpj;nome_empresa;estabelecimento;nome_estabelecimento;uf;inicio;fim;situacao;"
       "livro_folhas;paginas;registrado;assinado;avisos;arquivo;motivo\r\n";
  for (const auto& l : livros)
    f << l.Empresa << ';' << l.Cnpj << ';' << CampoCsv(l.NomeEmpresa) << ';' << l.Estab << ';'
      << CampoCsv(l.NomeEstab) << ';' << l.Uf << ';' << l.Inicio << ';' << l.Fim << ';'
      << NomeSituacao(l.Situacao) << ';' << CampoCsv(l.Folhas) << ';' << l.Paginas << ';'
      << (l.Registrado ? "sim" : "não") << ';' << (l.Assinado ? "sim" : "não") << ';'
      << CampoCsv(l.Avisos ? std::to_string(l.Avisos) + ": " + l.TextoAvisos : "") << ';'
      << CampoCsv(TemArquivo(l) ? Relativo(p, l.Arquivo) : "") << ';' << CampoCsv(l.Motivo)
      << "\r\n";
  // The stream buffers its output, so an error such as a full disk may show only at this flush;
  // raising here stops the summary before it is concluded.
  if (!f.flush())
    throw ErroApp("não é possível gravar " + csv.Nome() + ": " + MotivoErro(errno, p.Pasta));
}

void GravarIndiceHtml(const PedidoLote& p, const std::vector<LivroDoLote>& livros,
                      const ArquivoSaida& html) {
  std::ofstream f(html.Temporario(), std::ios::binary | std::ios::trunc);
  f << "<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head><meta charset=\"utf-8\">"
       "<title>Livros de apuração do ICMS</title>\n<style>body{font-family:sans-serif}"
       "table{border-collapse:collapse}td,th{border:1px solid #999;padding:2px 6px}"
       "tr.falhou{background:#fdd}</style></head>\n<body>\n<h1>Livros de apuração do ICMS</h1>\n"
       "<table>\n<tr><th>Empresa</th><th>CNPJ</th><th>Estabelecimento</th><th>UF</th>"
       "<th>Período</th><th>Situação</th><th>Livro e folhas</th><th>Páginas</th>"
       "<th>Registrado</th><th>Assinado</th><th>Avisos</th><th>Arquivo</th><th>Motivo</th>"
       "</tr>\n";
  for (const auto& l : livros) {
    // The link is relative to the batch's folder, where the index itself stands, so it still works
    // when the whole folder is copied elsewhere.
    const std::string rel = Relativo(p, l.Arquivo);
    f << "<tr" << (l.Situacao == SituacaoNoLote::Falhou ? " class=\"falhou\"" : "") << "><td>"
      << l.Empresa << " - " << EscaparHtml(l.NomeEmpresa) << "</td><td>" << l.Cnpj << "</td><td>"
      << l.Estab << " - " << EscaparHtml(l.NomeEstab) << "</td><td>" << EscaparHtml(l.Uf)
      << "</td><td>" << l.Inicio << " a " << l.Fim << "</td><td>" << NomeSituacao(l.Situacao)
      << "</td><td>" << EscaparHtml(l.Folhas) << "</td><td>" << l.Paginas << "</td><td>"
      << (l.Registrado ? "sim" : "não") << "</td><td>" << (l.Assinado ? "sim" : "não")
      << "</td><td>" << (l.Avisos ? std::to_string(l.Avisos) + ": " : "")
      << EscaparHtml(l.TextoAvisos) << "</td><td>";
    if (TemArquivo(l)) f << "<a href=\"" << EscaparHtml(rel) << "\">" << EscaparHtml(rel) << "</a>";
    f << "</td><td>" << EscaparHtml(l.Motivo) << "</td></tr>\n";
  }
  f << "</table>\n</body>\n</html>\n";
  if (!f.flush())
    throw ErroApp("não é possível gravar " + html.Nome() + ": " + MotivoErro(errno, p.Pasta));
}

}  // namespace

std::vector<std::string> GravarResumoLote(const PedidoLote& p,
                                          const std::vector<LivroDoLote>& livros) {
  // Shares may print into the same folder, so each gets its own names, such as
  // "resumo-parte-2-de-3.csv"; a batch that is not split has no suffix.
  const std::string sufixo =
      p.Partes > 1 ? "-parte-" + std::to_string(p.Parte) + "-de-" + std::to_string(p.Partes) : "";
  ArquivoSaida csv(p.Pasta + "/resumo" + sufixo + ".csv");
  ArquivoSaida html(p.Pasta + "/indice" + sufixo + ".html");
  GravarResumoCsv(p, livros, csv);
  GravarIndiceHtml(p, livros, html);
  // Both files are complete and synchronised before either is concluded, so an error while writing
  // one is raised before ConcluirSaidas is reached.
  csv.Sincronizar();
  html.Sincronizar();
  ConcluirSaidas({{&csv, &html}, {}, {}, {}, {}});
  return {csv.Nome(), html.Nome()};
}
