/*
 * Reads parsed command-line options into the request structs that the print commands use, raising
 * ErroUso at the first bad value or combination. A full print fills one request in four steps:
 * selection, book, outputs, then signature and processes. The order matters, because the signature
 * step looks at the format and output folder that the output step stored. A reprint reuses the
 * state, model, output and signature readers on a request that already holds its selection. The
 * table of accepted options stands apart from the readers, so an option's name must match in both
 * places.
 */
#include "cli/opcoes_impressao.h"

#include <set>
#include <string>

#include "base/erros.h"
#include "host/format.h"
#include "print/banco_app.h"
#include "print/caminhos.h"
#include "signature/certificado.h"
#include "signature/token_pkcs11.h"

// Works in three stages: secrets typed on the command line are refused first, then each option is
// checked against the kind of certificate, and last come the rules that depend on whether there is
// a signature at all. The first failing check decides the message the user sees.
PedidoAssinatura LerPedidoAssinatura(const Argumentos& a, bool pdf) {
  // The value is not repeated in the message: it is a secret.
  if (a.Tem("senha"))
    throw ErroUso(std::string("a senha do certificado não é aceita na linha de comando (ficaria "
                              "visível para outros usuários e no histórico); use --senha-arquivo "
                              "ARQUIVO ou a variável de ambiente ") +
                  kVariavelSenhaCertificado);
  if (a.Tem("pin"))
    throw ErroUso(std::string("o PIN do token não é aceito na linha de comando (ficaria visível "
                              "para outros usuários e no histórico); use --pin-arquivo ARQUIVO ou "
                              "a variável de ambiente ") +
                  kVariavelPinToken);
  PedidoAssinatura p;
  // An empty Certificado stands for "no signature" in the checks below. An --assinar given with an
  // empty value looks the same here, so a later check tells the two apart with Tem.
  p.Certificado = a.Valor("assinar");
  p.ModuloPkcs11 = a.Valor("modulo-pkcs11");
  p.ArquivoPin = a.Valor("pin-arquivo");
  const bool token = EhUriPkcs11(p.Certificado);
  if (a.Tem("pin-arquivo") && p.ArquivoPin.empty())
    throw ErroUso("--pin-arquivo com caminho vazio");
  // With both options present the message names --pin-arquivo, the one tested first.
  if (!token && (a.Tem("pin-arquivo") || a.Tem("modulo-pkcs11")))
    throw ErroUso(std::string(a.Tem("pin-arquivo") ? "--pin-arquivo" : "--modulo-pkcs11") +
                  " só vale com --assinar pkcs11:... (a chave de um token)");
  p.CertificadoToken = a.Valor("certificado-token");
  if (a.Tem("certificado-token") && p.CertificadoToken.empty())
    throw ErroUso("--certificado-token com caminho vazio");
  if (!token && a.Tem("certificado-token"))
    throw ErroUso(
        "--certificado-token só vale com --assinar pkcs11:... (o certificado de um token que "
        "guarda só a chave)");
  if (token && a.Tem("senha-arquivo"))
    throw ErroUso(
        "--senha-arquivo é a senha de um certificado A1; para o PIN do token use "
        "--pin-arquivo");
  p.Carimbo.Url = a.Valor("carimbo-tempo");
  if (a.Tem("carimbo-tempo") && p.Carimbo.Url.empty())
    throw ErroUso("--carimbo-tempo com endereço vazio");
  if (a.Tem("limite-carimbo")) {
    int32_t s = 0;
    // The conversion is tested before the range, so s is compared only after a successful parse.
    // Both ends are accepted: 1 and 600 pass, while 0, 601 and "10s" are refused.
    if (!TryStrToInt(a.Valor("limite-carimbo"), s) || s < 1 || s > 600)
      throw ErroUso("--limite-carimbo deve ser um número de segundos de 1 a 600");
    p.Carimbo.TempoLimite = s;
  }
  if (p.Certificado.empty() && (a.Tem("carimbo-tempo") || a.Tem("limite-carimbo")))
    throw ErroUso(std::string(a.Tem("carimbo-tempo") ? "--carimbo-tempo" : "--limite-carimbo") +
                  " só vale com --assinar");
  // A time limit means nothing without a timestamp address. The missing --assinar was already
  // dealt with just above, so this message can name the option that is really absent.
  if (!p.Certificado.empty() && a.Tem("limite-carimbo") && p.Carimbo.Url.empty())
    throw ErroUso("--limite-carimbo só vale com --carimbo-tempo URL");
  p.ValidacaoLonga = a.Tem("validacao-longa");
  if (p.ValidacaoLonga && p.Certificado.empty())
    throw ErroUso("--validacao-longa só vale com --assinar");
  if (token) UriPkcs11::Ler(p.Certificado);  // a malformed URI is refused before anything
  if (a.Tem("pin-entrada")) {
    if (!token)
      throw ErroUso("--pin-entrada só vale com --assinar pkcs11:... (a chave de um token)");
    // Descriptor 0 is standard input, and a pipe can be read only once. The URI and the token
    // options are checked before this point, so those mistakes are reported without consuming the
    // PIN. The PIN goes into Senha, the field for the secret itself, not into ArquivoPin, which
    // holds a path.
    p.Senha = LerSegredoDoDescritor(0, "PIN do token");
  }
  if (a.Tem("assinar") && p.Certificado.empty()) throw ErroUso("--assinar com caminho vazio");
  p.ArquivoSenha = a.Valor("senha-arquivo");
  if (a.Tem("senha-arquivo") && p.ArquivoSenha.empty())
    throw ErroUso("--senha-arquivo com caminho vazio");
  p.Invisivel = a.Tem("assinatura-invisivel");
  // Without a certificate, the leftover signature options are errors rather than being ignored, so
  // nobody gets an unsigned book after asking for a signed one. With a certificate, the only thing
  // left to refuse is a print that makes no PDF.
  if (p.Certificado.empty()) {
    if (a.Tem("senha-arquivo")) throw ErroUso("--senha-arquivo só vale com --assinar CERTIFICADO");
    if (p.Invisivel) throw ErroUso("--assinatura-invisivel só vale com --assinar CERTIFICADO");
  } else if (!pdf) {
    throw ErroUso("--assinar só vale para o livro em PDF; não use --formato texto");
  }
  return p;
}

// The second field is true for an option that takes a value and false for a plain switch that the
// readers test with Tem. Only estab sets the third, and its reader goes through a list of
// occurrences instead of a single value. Being a global vector, the table is filled during static
// initialization, so another file's static initializer must not count on it.
const std::vector<OpcaoDef> kOpcoesImprimir = {
    {"db", true},
    {"empresa", true},
    {"estab", true, true},
    {"todos", false},
    {"inicio", true},
    {"fim", true},
    {"estado", true},
    {"modelo", true},
    {"movimento", true},
    {"termos", false},
    {"atualizar-controle", false},
    {"assinatura-contador", false},
    {"codigo-contador", true},
    {"assinatura-socio", false},
    {"sim", false},
    {"rascunho", false},
    {"saida", true},
    {"saida-por-estabelecimento", true},
    {"formato", true},
    {"plugin", true},
    {"layouts", true},
    {"mensagens", true},
    {"assinar", true},
    {"senha-arquivo", true},
    {"assinatura-invisivel", false},
    {"senha", true},  // only to refuse it with the reason
    {"modulo-pkcs11", true},
    {"pin-arquivo", true},
    {"certificado-token", true},
    {"pin", true},           // only to refuse it with the reason
    {"pin-entrada", false},  // a batch's worker: the PIN comes on standard input, a pipe
    {"carimbo-tempo", true},
    {"limite-carimbo", true},
    {"validacao-longa", false},
    {"csv-virgula", false},
    {"substituir-arquivos", false},
    {"paralelo", true},
    {"parte", true},    // internal: a worker of a parallel print, with its pipe to the parent
    {"leitura", true},  // internal: the parent's exported snapshot a worker reads in
    {"local-assinatura", false},  // internal: a worker reports the signature block's place
};

namespace {

// The federative units, the only states a book can be of.
bool EhUF(const std::string& sigla) {
  static const std::set<std::string> kUFs = {"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO",
                                             "MA", "MG", "MS", "MT", "PA", "PB", "PE", "PI", "PR",
                                             "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"};
  // The match is exact and in capitals, so the caller has to trim and convert first.
  return kUFs.count(sigla) != 0;
}

// Without --estado the request keeps the state it came with, which matters to a reprint. " rj " is
// stored as RJ, while the error message quotes the text as typed.
void LerEstado(const Argumentos& a, PedidoImpressao& p) {
  if (!a.Tem("estado")) return;
  p.Estado = UpperCase(Trim(a.Valor("estado")));
  if (!EhUF(p.Estado))
    throw ErroUso("estado inválido em --estado: '" + a.Valor("estado") +
                  "' (use a sigla de uma UF, ex.: RJ)");
}

// Which company, establishments, dates and state.
void LerSelecao(const Argumentos& a, PedidoImpressao& p) {
  p.Db = a.Obrigatorio("db");
  p.Empresa = LerCodigo(a.Obrigatorio("empresa"), "--empresa");
  if (a.Tem("todos") && a.Tem("estab")) throw ErroUso("use --estab ou --todos, não os dois");
  if (!a.Tem("todos") && !a.Tem("estab"))
    throw ErroUso("informe os estabelecimentos com --estab N[,N...] ou --todos");
  // Repeated codes are dropped and the order of first appearance is kept: --estab 3,1 with --estab
  // 1,2 gives 3, 1, 2. The set only detects repeats; iterating over it instead would sort the
  // codes.
  std::set<int> vistos;
  for (const auto& v : a.Valores("estab")) {
    auto itens = SepararLista(v);
    if (itens.empty()) throw ErroUso("--estab sem código de estabelecimento");
    for (const auto& i : itens) {
      int c = LerCodigo(i, "--estab");
      if (vistos.insert(c).second) p.Estabs.push_back(c);
    }
  }
  p.Inicio = LerData(a.Obrigatorio("inicio"), "--inicio");
  p.Fim = LerData(a.Obrigatorio("fim"), "--fim");
  LerEstado(a, p);
}

// What the book holds and whether it is recorded: model, movement, terms, signatures, draft.
void LerModeloEMovimento(const Argumentos& a, PedidoImpressao& p) {
  // An absent option leaves the field untouched, so the request's own default, or what a reprint's
  // caller put there, stands.
  if (a.Tem("modelo")) p.Modelo = LerInteiroEntre(a.Valor("modelo"), "--modelo", 0, 2);
  if (a.Tem("movimento")) p.Movimento = LerInteiroEntre(a.Valor("movimento"), "--movimento", 1, 2);
}

void LerLivro(const Argumentos& a, PedidoImpressao& p) {
  LerModeloEMovimento(a, p);
  p.Termos = a.Tem("termos");
  p.AtualizarControle = a.Tem("atualizar-controle");
  p.AssinaturaContador = a.Tem("assinatura-contador");
  if (a.Tem("codigo-contador"))
    p.CodigoContador = LerCodigo(a.Valor("codigo-contador"), "--codigo-contador");
  p.AssinaturaSocio = a.Tem("assinatura-socio");
  p.Sim = a.Tem("sim");
  p.CsvVirgula = a.Tem("csv-virgula");
  // Asks the arguments and not p.Mensagens, because the messages path is stored only later, by
  // LerSaidas.
  if (p.CsvVirgula && !a.Tem("mensagens"))
    throw ErroUso("--csv-virgula só vale com --mensagens ARQUIVO.csv");
  p.Rascunho = a.Tem("rascunho");
  // Comes after all the book fields are stored, since it judges the request and not the arguments.
  // The outputs and the signature are still unread here, so a rule about them has to go in a later
  // step.
  ConferirCombinacoes(p);
}

// Where the book goes: format, files, plug-in, layouts, messages.
void LerSaidas(const Argumentos& a, PedidoImpressao& p) {
  std::string formato = a.Valor("formato", "pdf");
  if (formato != "pdf" && formato != "texto")
    throw ErroUso("formato inválido em --formato: '" + formato + "' (use pdf ou texto)");
  p.Texto = formato == "texto";
  p.Saida = a.Valor("saida");
  if (a.Tem("saida") && p.Saida.empty()) throw ErroUso("--saida com caminho vazio");
  p.SaidaPorEstabelecimento = a.Valor("saida-por-estabelecimento");
  if (a.Tem("saida-por-estabelecimento")) {
    if (p.SaidaPorEstabelecimento.empty())
      throw ErroUso("--saida-por-estabelecimento com pasta vazia");
    if (a.Tem("saida"))
      throw ErroUso(
          "use --saida (um arquivo) ou --saida-por-estabelecimento (uma pasta), não os "
          "dois");
    if (p.Texto)
      throw ErroUso(
          "--saida-por-estabelecimento grava um PDF por estabelecimento; não use "
          "--formato texto");
  }
  // Only a PDF must have a destination; a text book may go on with both paths empty.
  if (!p.Texto && p.Saida.empty() && p.SaidaPorEstabelecimento.empty())
    throw ErroUso("informe o arquivo PDF com --saida");
  // The default applies only when the option is absent. An explicit empty value is refused below
  // rather than quietly replaced, and the layouts follow the same rule.
  p.Plugin = a.Tem("plugin") ? a.Valor("plugin") : PluginPadrao();
  if (p.Plugin.empty()) throw ErroUso("--plugin com caminho vazio");
  p.Layouts = a.Tem("layouts") ? a.Valor("layouts") : LayoutsPadrao();
  if (p.Layouts.empty()) throw ErroUso("--layouts com caminho vazio");
  p.SubstituirArquivos = a.Tem("substituir-arquivos");
  p.Mensagens = a.Valor("mensagens");
  if (a.Tem("mensagens") && p.Mensagens.empty()) throw ErroUso("--mensagens com caminho vazio");
  // The first condition is needed because a text print with neither option has two empty paths,
  // which would otherwise compare equal and be refused.
  if (!p.Mensagens.empty() && p.Mensagens == p.Saida)
    throw ErroUso("--saida e --mensagens indicam o mesmo arquivo; use arquivos diferentes");
}

// The PDF's signature and how many processes print it.
void LerAssinaturaEProcessos(const Argumentos& a, PedidoImpressao& p) {
  p.Assinatura = LerPedidoAssinatura(a, !p.Texto);
  if (a.Tem("paralelo")) p.Paralelo = LerInteiroEntre(a.Valor("paralelo"), "--paralelo", 1, 256);
  if (a.Tem("parte")) p.ParteFd = LerInteiroEntre(a.Valor("parte"), "--parte", 0, 1 << 20);
  p.Leitura = a.Valor("leitura");
  p.LocalAssinatura = a.Tem("local-assinatura");
  // Only more than one process conflicts with the folder output; --paralelo 1 is accepted with it.
  if (p.Paralelo > 1 && !p.SaidaPorEstabelecimento.empty())
    throw ErroUso("--saida-por-estabelecimento imprime numa só passagem; não use com --paralelo");
}

}  // namespace

PedidoImpressao LerPedidoImpressao(const Argumentos& a) {
  PedidoImpressao p;
  LerSelecao(a, p);
  LerLivro(a, p);
  LerSaidas(a, p);
  LerAssinaturaEProcessos(a, p);
  return p;
}

// Db must already be filled, because an error message below quotes it. The signature switches are
// overwritten from the arguments, so values the caller set in them do not survive.
void LerOpcoesDeReimpressao(const Argumentos& a, PedidoImpressao& p) {
  LerEstado(a, p);
  LerModeloEMovimento(a, p);
  p.AssinaturaContador = a.Tem("assinatura-contador");
  if (a.Tem("codigo-contador"))
    p.CodigoContador = LerCodigo(a.Valor("codigo-contador"), "--codigo-contador");
  p.AssinaturaSocio = a.Tem("assinatura-socio");
  // Checked here because this path does not call ConferirCombinacoes. A code the caller had
  // already stored also satisfies the rule.
  if (p.AssinaturaContador && !p.CodigoContador)
    throw ErroUso(
        "--assinatura-contador exige o contador que assina: informe --codigo-contador N "
        "(veja os códigos com 'livro-apuracao contadores --db " +
        p.Db + "')");
  p.CsvVirgula = a.Tem("csv-virgula");
  if (p.CsvVirgula && !a.Tem("mensagens"))
    throw ErroUso("--csv-virgula só vale com --mensagens ARQUIVO.csv");
  LerSaidas(a, p);
  p.Assinatura = LerPedidoAssinatura(a, !p.Texto);
}
