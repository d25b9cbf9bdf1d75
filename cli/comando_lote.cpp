// `lote`: the books of many companies in one run, each book a print of its own (print/lote.h).
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/argumentos.h"
#include "base/erros.h"
#include "cli/ajuda.h"
#include "cli/comandos.h"
#include "cli/opcoes_impressao.h"
#include "fiscal/controle_livro.h"
#include "fiscal/estabelecimentos.h"
#include "host/format.h"
#include "print/arquivo_saida.h"
#include "print/banco_app.h"
#include "print/caminhos.h"
#include "print/lote.h"
#include "print/plugin_carregado.h"
#include "print/terminal.h"
#include "signature/certificado.h"
#include "signature/token_pkcs11.h"

namespace {

// The options of `imprimir` a batch hands every book as they are.
const std::vector<std::string> kOpcoesDoLivro = {"estado",
                                                 "modelo",
                                                 "movimento",
                                                 "termos",
                                                 "atualizar-controle",
                                                 "assinatura-contador",
                                                 "codigo-contador",
                                                 "assinatura-socio",
                                                 "sim",
                                                 "rascunho",
                                                 "plugin",
                                                 "layouts",
                                                 "assinar",
                                                 "senha-arquivo",
                                                 "assinatura-invisivel",
                                                 "senha",
                                                 "modulo-pkcs11",
                                                 "pin-arquivo",
                                                 "certificado-token",
                                                 "pin",
                                                 "carimbo-tempo",
                                                 "limite-carimbo",
                                                 "validacao-longa"};

// Joins the batch's own options with those of kOpcoesDoLivro, copying each definition from
// kOpcoesImprimir so that both commands agree on which ones take a value. A name in kOpcoesDoLivro
// that kOpcoesImprimir does not have is silently absent from the result.
std::vector<OpcaoDef> OpcoesLote() {
  std::vector<OpcaoDef> r = {
      {"db", true},       {"inicio", true},       {"fim", true},
      {"pasta", true},    {"empresas", true},     {"todas-empresas", false},
      {"lista", true},    {"parte", true},        {"partes", true},
      {"paralelo", true}, {"certificados", true}, {"exigir-assinatura", false}};
  for (const auto& d : kOpcoesImprimir)
    for (const auto& n : kOpcoesDoLivro)
      if (d.Nome == n) r.push_back(d);
  return r;
}

// Reads a whole number with both limits included. The text in onde names the source in the error,
// which may be an option or an environment variable, since LerParte uses this for both.
int LerInteiro(const std::string& texto, const std::string& onde, int min, int max) {
  int32_t v = 0;
  if (!TryStrToInt(Trim(texto), v) || v < min || v > max)
    throw ErroUso("valor inválido em " + onde + ": '" + texto + "' (use de " + std::to_string(min) +
                  " a " + std::to_string(max) + ")");
  return v;
}

// "1,5,7-40": codes and ranges.
std::vector<int> LerEmpresas(const std::string& texto) {
  // The set removes repeats and sorts the codes, so "7-9,8,1" gives 1, 7, 8, 9 and a company named
  // twice is still printed once.
  std::set<int> r;
  const auto itens = SepararLista(texto);
  if (itens.empty()) throw ErroUso("--empresas sem código de empresa");
  for (const auto& i : itens) {
    const size_t traco = i.find('-');
    if (traco == std::string::npos) {
      r.insert(LerCodigo(i, "--empresas"));
      continue;
    }
    const int de = LerCodigo(i.substr(0, traco), "--empresas");
    const int ate = LerCodigo(i.substr(traco + 1), "--empresas");
    // A range of one code such as 7-7 is accepted, a reversed one is refused. The cap on the span
    // keeps a typing slip from filling the set with a huge number of codes in the loop below.
    if (ate < de || ate - de > 1000000)
      throw ErroUso("faixa inválida em --empresas: '" + i + "' (use INÍCIO-FIM, ex.: 7-40)");
    for (int c = de; c <= ate; ++c) r.insert(c);
  }
  return {r.begin(), r.end()};
}

// Splits at every semicolon first and only then trims each field and removes one surrounding pair
// of quotes, so quotes do not protect a semicolon. The result has at least one field: an empty
// line gives a single empty one, which LerLista uses to recognise blank lines.
std::vector<std::string> CamposCsv(std::string linha) {
  // The list is read in binary mode, so a file with Windows line endings leaves a carriage return
  // at the end of each line; it would otherwise stick to the last field.
  if (!linha.empty() && linha.back() == '\r') linha.pop_back();
  std::vector<std::string> r(1);
  for (char c : linha) {
    if (c == ';')
      r.emplace_back();
    else
      r.back() += c;
  }
  for (auto& c : r) {
    c = Trim(c);
    if (c.size() >= 2 && c.front() == '"' && c.back() == '"') c = c.substr(1, c.size() - 2);
  }
  return r;
}

// The list file: header "empresa;estab;inicio;fim"; a malformed or repeated line is refused with
// its number before anything prints.
std::vector<SelecaoLote> LerLista(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  if (!f) throw ErroApp("não é possível ler a lista " + caminho);
  std::string linha;
  int n = 0;
  std::vector<SelecaoLote> r;
  // Maps each selection already read to its line number, so a repeat can name the earlier line.
  // Company, establishments and both dates form the key: the same company may appear again with
  // another period.
  std::map<std::tuple<int, std::vector<int>, std::string, std::string>, int> vistas;
  while (std::getline(f, linha)) {
    // Counted before anything is skipped, so that the number matches the line shown by a text
    // editor, blank lines and header included.
    ++n;
    // Spreadsheets often save UTF-8 with a byte order mark; left in place, it would become part of
    // the first column name and the header would be refused.
    if (n == 1 && linha.rfind("\xEF\xBB\xBF", 0) == 0) linha = linha.substr(3);
    const auto campos = CamposCsv(linha);
    const std::string onde = caminho + ", linha " + std::to_string(n);
    if (n == 1) {
      if (campos.size() != 4 || SemAcentos(campos[0]) != "empresa" ||
          SemAcentos(campos[1]) != "estab" || SemAcentos(campos[2]) != "inicio" ||
          SemAcentos(campos[3]) != "fim")
        throw ErroUso(onde + ": o cabeçalho da lista deve ser empresa;estab;inicio;fim");
      continue;
    }
    if (campos.size() == 1 && campos[0].empty()) continue;
    if (campos.size() != 4)
      throw ErroUso(onde + ": esperados 4 campos (empresa;estab;inicio;fim), há " +
                    std::to_string(campos.size()));
    // An empty estab or date column is valid and leaves that part of the selection unset; only the
    // company is required on each line.
    SelecaoLote s;
    s.Linha = n;
    s.Empresa = LerCodigo(campos[0], onde + ", empresa");
    for (const auto& e : SepararLista(campos[1]))
      s.Estabs.push_back(LerCodigo(e, onde + ", estab"));
    if (!campos[2].empty()) s.Inicio = LerData(campos[2], onde + ", inicio");
    if (!campos[3].empty()) s.Fim = LerData(campos[3], onde + ", fim");
    auto [it, nova] = vistas.emplace(std::make_tuple(s.Empresa, s.Estabs, s.Inicio, s.Fim), n);
    if (!nova) throw ErroUso(onde + ": repete a linha " + std::to_string(it->second) + " da lista");
    r.push_back(std::move(s));
  }
  // Two different mistakes get different messages: n is 0 when the file has no line at all, while
  // r is empty when there is a header but no company below it.
  if (n == 0) throw ErroUso(caminho + ": a lista está vazia (cabeçalho empresa;estab;inicio;fim)");
  if (r.empty()) throw ErroUso(caminho + ": a lista não tem nenhuma empresa");
  return r;
}

// --parte K/N, or auto from the scheduler's variables.
void LerParte(const Argumentos& a, PedidoLote& p) {
  // Without --parte the request keeps its default part. --partes alone is refused, because
  // ignoring it would make each machine print the whole batch.
  if (!a.Tem("parte")) {
    if (a.Tem("partes")) throw ErroUso("--partes só vale com --parte auto");
    return;
  }
  const std::string v = Trim(a.Valor("parte"));
  if (v == "auto") {
    const char* k8s = std::getenv("JOB_COMPLETION_INDEX");
    const char* slurm = std::getenv("SLURM_ARRAY_TASK_ID");
    const char* minimo = std::getenv("SLURM_ARRAY_TASK_MIN");
    const char* total = std::getenv("SLURM_ARRAY_TASK_COUNT");
    // An explicit --partes wins over the scheduler's count. Only Slurm's count is read from the
    // environment, so under Kubernetes --partes must be given.
    if (a.Tem("partes"))
      p.Partes = LerInteiro(a.Valor("partes"), "--partes", 1, 100000);
    else if (slurm && total)
      p.Partes = LerInteiro(total, "SLURM_ARRAY_TASK_COUNT", 1, 100000);
    else
      throw ErroUso("--parte auto precisa do número de partes: informe --partes N");
    // Parts count from 1. A Kubernetes index starts at 0, so index 0 is part 1. A Slurm array may
    // start anywhere, so its minimum is subtracted: task 7 of an array 5-9 gives 7 - 5 + 1 = 3.
    // Without the minimum variable the array is taken to start at 1.
    if (k8s)
      p.Parte = LerInteiro(k8s, "JOB_COMPLETION_INDEX", 0, 99999) + 1;
    else if (slurm)
      p.Parte = LerInteiro(slurm, "SLURM_ARRAY_TASK_ID", 0, 100000) -
                (minimo ? LerInteiro(minimo, "SLURM_ARRAY_TASK_MIN", 0, 100000) : 1) + 1;
    else
      throw ErroUso(
          "--parte auto lê a parte de JOB_COMPLETION_INDEX ou SLURM_ARRAY_TASK_ID, e nenhuma "
          "das duas está definida; informe --parte K/N");
  } else {
    const size_t barra = v.find('/');
    if (barra == std::string::npos)
      throw ErroUso("valor inválido em --parte: '" + v + "' (use K/N, ex.: 1/3, ou auto)");
    // The part accepts 0 here only so that 0/3 reaches the range check at the end, whose message
    // states the valid range.
    p.Parte = LerInteiro(v.substr(0, barra), "--parte", 0, 100000);
    p.Partes = LerInteiro(v.substr(barra + 1), "--parte", 1, 100000);
    if (a.Tem("partes")) throw ErroUso("--partes só vale com --parte auto");
  }
  if (p.Parte < 1 || p.Parte > p.Partes)
    throw ErroUso("parte " + std::to_string(p.Parte) + " fora de 1 a " + std::to_string(p.Partes) +
                  " em --parte");
}

// Every book's options read by `imprimir`'s own reading, so a batch refuses what a print would.
PedidoImpressao LerOpcoesDoLivro(const Argumentos& a, const std::vector<OpcaoDef>& defs) {
  // Builds the argument list of a single print. The company 1 and the name livro.pdf serve only
  // this reading and are cleared from the result, because the company and output of each book are
  // decided later.
  std::vector<std::string> v = {
      "imprimir", "--db",     a.Obrigatorio("db"),     "--empresa", "1",
      "--todos",  "--inicio", a.Obrigatorio("inicio"), "--fim",     a.Obrigatorio("fim"),
      "--saida",  "livro.pdf"};
  // With a certificate per company, the password's file and the invisible block are theirs.
  const bool porEmpresa = a.Tem("certificados");
  // Only options the user gave and that belong to a book are passed on; repeated ones are passed
  // with each of their values, in order.
  for (const auto& d : defs) {
    if (std::find(kOpcoesDoLivro.begin(), kOpcoesDoLivro.end(), d.Nome) == kOpcoesDoLivro.end() ||
        !a.Tem(d.Nome) ||
        (porEmpresa && (d.Nome == "senha-arquivo" || d.Nome == "assinatura-invisivel")))
      continue;
    if (!d.ComValor) {
      v.push_back("--" + d.Nome);
      continue;
    }
    for (const auto& valor : a.Valores(d.Nome)) v.insert(v.end(), {"--" + d.Nome, valor});
  }
  // Argumentos takes char pointers, so these point into the strings of v. No string may be added
  // to v after this loop, or a reallocation would leave the pointers dangling.
  std::vector<char*> argv;
  for (auto& s : v) argv.push_back(s.data());
  Argumentos livro(static_cast<int>(argv.size()), argv.data(), 1, kOpcoesImprimir);
  PedidoImpressao r = LerPedidoImpressao(livro);
  r.Empresa = 0;
  r.Saida.clear();
  return r;
}

// Turns the command line into the batch request and refuses conflicting options. The book options
// are read first, so mistakes a single print would refuse come up before those of the batch. The
// database is not read here.
PedidoLote LerPedidoLote(const Argumentos& a, const std::vector<OpcaoDef>& defs) {
  PedidoLote p;
  p.Livro = LerOpcoesDoLivro(a, defs);
  p.Pasta = a.Obrigatorio("pasta");
  if (p.Pasta.empty()) throw ErroUso("--pasta com caminho vazio");
  while (p.Pasta.size() > 1 && p.Pasta.back() == '/') p.Pasta.pop_back();
  // The three flags are added as 0 or 1, so one comparison catches both no choice and more than
  // one. With --todas-empresas the selection stays empty, and ComandoLote passes that flag to
  // PrepararLote separately.
  const int modos = a.Tem("empresas") + a.Tem("todas-empresas") + a.Tem("lista");
  if (modos != 1)
    throw ErroUso(modos == 0 ? "escolha as empresas com --empresas 1,5,7-40, --todas-empresas ou "
                               "--lista ARQUIVO.csv"
                             : "use só uma de --empresas, --todas-empresas e --lista");
  if (a.Tem("empresas"))
    for (int e : LerEmpresas(a.Valor("empresas"))) p.Selecao.push_back({e, {}, {}, {}, 0});
  if (a.Tem("lista")) p.Selecao = LerLista(a.Valor("lista"));
  if (a.Tem("certificados")) {
    p.PastaCertificados = a.Valor("certificados");
    if (p.PastaCertificados.empty()) throw ErroUso("--certificados com pasta vazia");
    if (a.Tem("assinar"))
      throw ErroUso(
          "use --certificados PASTA (um certificado por empresa) ou --assinar CERTIFICADO (um "
          "para todas), não os dois");
  }
  p.ExigirAssinatura = a.Tem("exigir-assinatura");
  if (p.ExigirAssinatura && !a.Tem("certificados") && !a.Tem("assinar"))
    throw ErroUso("--exigir-assinatura só vale com --certificados PASTA ou --assinar CERTIFICADO");
  LerParte(a, p);
  if (a.Tem("paralelo")) p.Processos = LerInteiro(a.Valor("paralelo"), "--paralelo", 1, 256);
  return p;
}

// Rounds to the nearest second, then shows hours and minutes from one hour up, and minutes and
// seconds below it: 3725 s gives "1h02min" and 59.6 s gives "01:00".
std::string Duracao(double s) {
  const long long t = static_cast<long long>(s + 0.5);
  char b[32];
  if (t >= 3600)
    std::snprintf(b, sizeof b, "%lldh%02lldmin", t / 3600, t / 60 % 60);
  else
    std::snprintf(b, sizeof b, "%02lld:%02lld", t / 60, t % 60);
  return b;
}

// One line for the whole batch: books done of the total, failures, time and the estimate, from
// the assessed periods done (a book's cost grows with its periods).
std::string LinhaDoLote(const std::vector<LivroDoLote>& livros, double segundos) {
  int total = 0, feitos = 0, falhas = 0;
  double peso = 0, pesoFeito = 0;
  for (const auto& l : livros) {
    // Books of another state and books printed earlier are not work of this run; counting them
    // would inflate the total and distort the estimate.
    if (l.Situacao == SituacaoNoLote::ForaDoEstado || l.Situacao == SituacaoNoLote::JaImpresso)
      continue;
    ++total;
    // A book weighs at least 1, so one with no counted period still moves the progress and
    // pesoFeito cannot stay 0 once a book is done.
    peso += std::max(1, l.Periodos);
    if (l.Situacao == SituacaoNoLote::Pendente) continue;
    ++feitos;
    pesoFeito += std::max(1, l.Periodos);
    if (l.Situacao == SituacaoNoLote::Falhou) ++falhas;
  }
  std::string r = "Lote: " + std::to_string(feitos) + "/" + std::to_string(total) + " livros";
  if (falhas) r += ", " + std::to_string(falhas) + (falhas == 1 ? " falhou" : " falharam");
  r += "  " + Duracao(segundos);
  // The estimate scales the elapsed time by the weight left over the weight done. With books of 12
  // and 4 periods and the first done in 60 s, it gives 60 * 4 / 12 = 20 s. It needs one finished
  // book, and failed books count as finished.
  if (pesoFeito > 0 && feitos < total)
    r += ", faltam cerca de " + Duracao(segundos * (peso - pesoFeito) / pesoFeito);
  return r;
}

// Compares the extension without regard to case, so .PFX is found too. The cast to unsigned char
// is required because std::tolower is undefined for negative values.
bool EhCertificado(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".pfx" || ext == ".p12";
}

// Every A1 file of the folder opened with its password (a file NOME.senha beside it, else
// --senha-arquivo) and indexed by the company's CNPJ it carries. A file that cannot be opened or
// is no company's is named in a warning and left out; two valid certificates of one company are
// refused, since the batch could not tell which one the office means.
void CarregarCertificados(const Argumentos& a, PedidoLote& p) {
  if (p.PastaCertificados.empty()) return;
  if (!std::filesystem::is_directory(p.PastaCertificados))
    throw ErroApp("pasta de --certificados não encontrada: " + p.PastaCertificados);
  std::vector<std::filesystem::path> arquivos;
  for (const auto& e : std::filesystem::directory_iterator(p.PastaCertificados))
    if (e.is_regular_file() && EhCertificado(e.path())) arquivos.push_back(e.path());
  // Directory order is not specified, so sorting keeps the warnings, and the file named first in a
  // duplicate error, the same from one run to the next.
  std::sort(arquivos.begin(), arquivos.end());
  std::map<std::string, std::string> deQuem;
  for (const auto& arquivo : arquivos) {
    std::filesystem::path senha = arquivo;
    senha.replace_extension(".senha");
    PedidoAssinatura pa;
    pa.Certificado = arquivo.string();
    // A .senha file next to the certificate takes precedence over the common --senha-arquivo. The
    // path of the file is stored in the request, not the password.
    pa.ArquivoSenha = std::filesystem::exists(senha) ? senha.string() : a.Valor("senha-arquivo");
    pa.Invisivel = a.Tem("assinatura-invisivel");
    if (pa.ArquivoSenha.empty()) {
      std::fprintf(stderr,
                   "Aviso: %s sem senha (crie %s ou informe --senha-arquivo); certificado "
                   "ignorado\n",
                   pa.Certificado.c_str(), senha.string().c_str());
      continue;
    }
    std::string cnpj;
    try {
      // The password is held only long enough to open the certificate and read its CNPJ. The inner
      // try wipes it when opening fails and then rethrows, so the outer handlers can turn the
      // failure into a warning.
      std::string s = LerSenhaCertificado(pa.ArquivoSenha, pa.Certificado);
      try {
        CertificadoA1 c(pa.Certificado, s, std::time(nullptr));
        cnpj = c.Cnpj();
      } catch (...) {
        ApagarSenha(s);
        throw;
      }
      ApagarSenha(s);
    } catch (const ErroUso& e) {
      std::fprintf(stderr, "Aviso: %s: %s; certificado ignorado\n", pa.Certificado.c_str(),
                   e.what());
      continue;
    } catch (const ErroApp& e) {
      std::fprintf(stderr, "Aviso: %s; certificado ignorado\n", e.what());
      continue;
    }
    if (cnpj.empty()) {
      std::fprintf(stderr, "Aviso: %s não traz o CNPJ de uma empresa; certificado ignorado\n",
                   pa.Certificado.c_str());
      continue;
    }
    // emplace leaves an existing entry alone, so on a duplicate the iterator still points at the
    // first file and the message can name both.
    auto [it, novo] = deQuem.emplace(cnpj, pa.Certificado);
    if (!novo)
      throw ErroApp("dois certificados válidos da empresa de CNPJ " + cnpj + " em " +
                    p.PastaCertificados + ": " + it->second + " e " + pa.Certificado +
                    "; deixe só um na pasta");
    p.CertificadosPorCnpj[cnpj] = pa;
  }
}

// What every book would fail on alike is refused once, before any print: a database the
// definitive books cannot be recorded in, a plug-in that does not load, missing layouts.
void ConferirAntesDoLote(const PedidoLote& p) {
  const PedidoImpressao& b = p.Livro;
  // Write access is tested only for a PostgreSQL connection or for a path that exists and is not a
  // directory. Other paths are not reported by this check, and the test applies only when the
  // books are to be recorded.
  if (b.AtualizarControle && (EhConexaoPostgreSQL(b.Db) || (Existe(b.Db) && !EhDiretorio(b.Db))))
    ConferirBancoGravavel(b.Db, "--atualizar-controle precisa gravar nele o controle dos livros");
  { PluginCarregado plugin(b.Plugin); }
  if (!EhDiretorio(b.Layouts))
    throw ErroApp("pasta de layouts não encontrada: " + b.Layouts + " (informe-a com --layouts)");
}

// Asked once for the whole batch; the workers then answer Sim themselves.
bool ConfirmarLote(const PedidoLote& p, const std::vector<LivroDoLote>& livros) {
  if (!p.Livro.AtualizarControle || p.Livro.Sim) return true;
  int n = 0;
  // Only pending books are counted, since those already printed or of another state would not be
  // recorded by this run. With none pending there is nothing to ask, and the batch goes on to its
  // summary.
  for (const auto& l : livros) n += l.Situacao == SituacaoNoLote::Pendente;
  if (n == 0) return true;
  if (!EhTerminal(stdin))
    throw ErroUso(
        "--atualizar-controle registra os livros do lote e a entrada não é um terminal para "
        "confirmar; acrescente --sim");
  const std::string pergunta = "Imprimir e registrar no controle de livros " + std::to_string(n) +
                               " livro(s) definitivo(s) de " + p.Livro.Inicio + " a " +
                               p.Livro.Fim + "?";
  // The answer is the index of the chosen option, so only 0, "Sim", lets the batch continue.
  return ResponderPergunta(pergunta, {"Sim", "Não"}, 1, {false, true}, stdin, stderr) == 0;
}

// The certificate opened once before any print, so a wrong password stops the batch at once;
// a password typed on the terminal reaches the workers through the environment. A token's PIN is
// read once (file, LIVRO_PIN_TOKEN or terminal) and tried once here: a wrong one stops the batch
// before any book, without another try that would spend the token's counter. The workers get it
// through a pipe (PedidoAssinatura::Senha), never in argv or the environment.
void ConferirCertificado(PedidoLote& p) {
  PedidoAssinatura& a = p.Livro.Assinatura;
  if (a.Certificado.empty()) return;
  // A token certificate is handled apart from a file: its PIN is kept in the request for the
  // workers, and this branch returns before the file password is read.
  if (EhUriPkcs11(a.Certificado)) {
    const UriPkcs11 u = UriPkcs11::Ler(a.Certificado);
    std::string pin = LerSegredo(a.ArquivoPin, kVariavelPinToken, "PIN do token", false,
                                 u.Token.empty() ? a.Certificado : u.Token, "--pin-arquivo");
    ::unsetenv(kVariavelPinToken);
    try {
      // The object exists only to try the PIN against the token; its construction throws when that
      // fails, and the PIN is then wiped before the error goes on.
      TokenPkcs11 conferido(a.Certificado, a.ModuloPkcs11, {}, std::time(nullptr), &pin,
                            a.CertificadoToken);
    } catch (...) {
      ApagarSenha(pin);
      throw;
    }
    a.Senha = pin;  // a copy, then the original wiped (a moved short string keeps its bytes)
    ApagarSenha(pin);
    return;
  }
  std::string senha = LerSenhaCertificado(a.ArquivoSenha, a.Certificado);
  { CertificadoA1 conferido(a.Certificado, senha, std::time(nullptr)); }
  if (a.ArquivoSenha.empty()) ::setenv(kVariavelSenhaCertificado, senha.c_str(), 1);
  ApagarSenha(senha);
}

// The token's PIN wiped once no worker needs it, whatever ended the batch.
struct PinDoLote {
  // A reference, so the destructor sees a PIN stored after this object was created. The request it
  // refers to must outlive it.
  PedidoAssinatura& Assinatura;
  ~PinDoLote() {
    if (Assinatura.Senha) ApagarSenha(*Assinatura.Senha);
    Assinatura.Senha.reset();
  }
};

void RelatarLote(const PedidoLote& p, const std::vector<LivroDoLote>& livros,
                 const std::vector<std::string>& resumo) {
  // Totals go to stdout, while the failures and the books of another state go to stderr, so the
  // result can be redirected on its own. resumo must hold at least two entries, the paths of the
  // two summary files.
  int impressos = 0, ja = 0, falhas = 0, pendentes = 0;
  std::string fora;
  for (const auto& l : livros) {
    switch (l.Situacao) {
      case SituacaoNoLote::Impresso:
        ++impressos;
        break;
      case SituacaoNoLote::JaImpresso:
        ++ja;
        break;
      case SituacaoNoLote::Falhou:
        ++falhas;
        break;
      case SituacaoNoLote::Pendente:
        ++pendentes;
        break;
      case SituacaoNoLote::ForaDoEstado:
        // Books outside the state are gathered into one line, with "?" where the state is unknown,
        // instead of one message per establishment.
        fora += (fora.empty() ? "" : ", ") + std::string("empresa ") + std::to_string(l.Empresa) +
                " estab. " + std::to_string(l.Estab) + " (" + (l.Uf.empty() ? "?" : l.Uf) + ")";
        break;
    }
  }
  for (const auto& l : livros)
    if (l.Situacao == SituacaoNoLote::Falhou)
      std::fprintf(stderr, "Falhou: empresa %d, estab. %d, %s a %s: %s\n", l.Empresa, l.Estab,
                   l.Inicio.c_str(), l.Fim.c_str(), l.Motivo.c_str());
  if (!fora.empty())
    std::fprintf(stderr, "Fora do estado %s, não impressos: %s\n",
                 (p.Livro.Estado.empty() ? "RJ" : p.Livro.Estado.c_str()), fora.c_str());
  std::printf("Lote: %d livro(s) impresso(s), %d já impresso(s) antes, %d com falha", impressos, ja,
              falhas);
  // A book still pending after the run was never reached, so this part of the line appears only
  // when some are left.
  if (pendentes) std::printf(", %d não impresso(s) (interrompido)", pendentes);
  std::printf("\nResumo em %s e %s\n", resumo[0].c_str(), resumo[1].c_str());
}

}  // namespace

// Prepares the whole batch before printing: options, common checks, the list of books,
// certificates and the confirmation, in that order. Only then do the workers run, and their
// results are checked, summarised and turned into the exit status. A refusal in any of the earlier
// steps leaves no book printed.
int ComandoLote(int argc, char** argv) {
  const std::vector<OpcaoDef> defs = OpcoesLote();
  Argumentos args(argc, argv, 1, defs);
  if (args.PediuAjuda()) {
    std::fputs(kAjudaLote, stdout);
    return kSaidaSucesso;
  }
  PedidoLote pedido = LerPedidoLote(args, defs);
  ConferirAntesDoLote(pedido);
  BarraProgresso barra(stderr);
  barra.Desenhar("Lote: conferindo as empresas e os livros já impressos");
  std::vector<LivroDoLote> livros = PrepararLote(
      pedido, args.Tem("todas-empresas"),
      [](const std::string& aviso) { std::fprintf(stderr, "Aviso: %s\n", aviso.c_str()); });
  barra.Encerrar();
  // Declared before the PIN is read, so it is wiped on every way out, including a refused
  // confirmation and an exception. Being declared after pedido, it is destroyed first, while the
  // signature data it refers to still exists.
  PinDoLote pin{pedido.Livro.Assinatura};
  ConferirCertificado(pedido);
  // Certificates are loaded after the list of books is ready, and assigned before the
  // confirmation, so problems with them appear before the user agrees to print.
  CarregarCertificados(args, pedido);
  AtribuirCertificados(pedido, livros);
  if (!ConfirmarLote(pedido, livros)) {
    std::fputs("livro-apuracao: lote cancelado; nada foi impresso\n", stderr);
    return kSaidaCancelada;
  }

  int processos = pedido.Processos;
  // Without --paralelo one worker per processor is used. hardware_concurrency may return 0 when
  // the number is unknown, hence the minimum of 1.
  if (processos <= 0)
    processos = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // The time spent answering the confirmation is not the batch's: the clock starts here.
  const auto inicio = std::chrono::steady_clock::now();
  // Set one second back so that the first call to desenhar passes the 200 ms limit and the line
  // shows up at once; later calls inside the limit return without drawing.
  auto ultimo = inicio - std::chrono::seconds(1);
  auto desenhar = [&](const std::vector<LivroDoLote>& l) {
    const auto agora = std::chrono::steady_clock::now();
    if (agora - ultimo < std::chrono::milliseconds(200)) return;
    ultimo = agora;
    barra.Desenhar(LinhaDoLote(l, std::chrono::duration<double>(agora - inicio).count()));
  };
  {
    // Interruption is watched only inside this block, and the final check of Pedida is made before
    // it ends, while the watch is still in place.
    InterrupcaoNoEscopo interrupcao;
    desenhar(livros);
    ExecutarLote(pedido, livros, processos, desenhar);
    barra.Encerrar();
    // The database is opened again after the workers finish, and the results are checked before
    // the summary, so that the summary, the report and the exit status all use the checked state
    // of each book.
    std::unique_ptr<Banco> banco = AbrirBancoExistente(pedido.Livro.Db, false);
    ConferirResultados(*banco, pedido, livros);
    const std::vector<std::string> resumo = GravarResumoLote(pedido, livros);
    RelatarLote(pedido, livros, resumo);
    // Raised only after the summary is written and reported, so an interrupted batch still leaves
    // a record of the books it printed.
    if (InterrupcaoNoEscopo::Pedida())
      throw ErroCancelado("lote interrompido pelo usuário; o que foi impresso está no resumo");
  }
  // One failed book is enough for the partial-batch status, which lets a script tell it from full
  // success. Books of another state or printed earlier do not affect it.
  for (const auto& l : livros)
    if (l.Situacao == SituacaoNoLote::Falhou) return kSaidaLoteParcial;
  return kSaidaSucesso;
}
