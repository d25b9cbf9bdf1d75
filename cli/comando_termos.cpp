// termos: the opening and closing terms of a book issued from the book control, once its monthly
// prints are done (the book full, or the fiscal year over); the book is closed by them.
#include <cstdio>
#include <string>
#include <vector>

#include "base/argumentos.h"
#include "base/erros.h"
#include "cli/comandos.h"
#include "cli/opcoes_impressao.h"
#include "host/format.h"
#include "print/banco_app.h"
#include "print/mensagens.h"
#include "print/termos_livro.h"

namespace {

const char* const kAjudaTermos =
    "Uso: livro-apuracao termos --db ARQUIVO --empresa N --estab N --livro N --saida ARQUIVO\n"
    "                           [OPÇÕES]\n"
    "\n"
    "Imprime os termos de abertura e de encerramento de um livro a partir do controle dos\n"
    "livros, depois das suas impressões definitivas (feitas sem --termos, mês a mês): os\n"
    "termos dizem o livro inteiro, da folha 1 à do termo de encerramento (a seguinte à última\n"
    "folha registrada), e o seu período inteiro, do primeiro dia da primeira impressão ao\n"
    "último da última. Só os termos que o livro ainda não tem são impressos (um termo de\n"
    "abertura impresso antes por uma impressão com --termos não se repete); o controle dos\n"
    "livros registra que os termos foram emitidos e que o livro está encerrado: a próxima\n"
    "impressão definitiva abre o livro seguinte. Quando o livro já tem os dois termos, eles\n"
    "são reimpressos e nada é gravado.\n"
    "\n"
    "Opções:\n"
    "  --db ARQUIVO              banco de dados fiscal\n"
    "  --empresa N               código da empresa\n"
    "  --estab N                 código do estabelecimento\n"
    "  --livro N                 o livro (veja 'livro-apuracao livros')\n"
    "  --saida ARQUIVO           arquivo a gravar; obrigatório para pdf\n"
    "  --modelo 0|1|2            modelo de impressão (1: termos no modelo gráfico)\n"
    "  --assinatura-contador     assinatura do contador nos termos (com --codigo-contador)\n"
    "  --codigo-contador N       contador que assina\n"
    "  --assinatura-socio        assinatura do sócio nos termos\n"
    "  --formato pdf|texto       PDF (padrão) ou o texto das páginas\n"
    "  --layouts PASTA           pasta dos layouts\n"
    "  --assinar CERTIFICADO     assina o PDF (PAdES) com o certificado A1, como em imprimir\n"
    "  --senha-arquivo ARQUIVO   senha do certificado (sem ela: LIVRO_SENHA_CERTIFICADO ou,\n"
    "                            num terminal, perguntada sem eco)\n"
    "  --assinatura-invisivel    assina sem o bloco visível\n"
    "  --substituir-arquivos     substitui um livro definitivo registrado ou um PDF assinado\n"
    "                            que já tenha o nome de --saida (sem ela, é recusado)\n";

// The second value says whether a value follows the option. The reader of these options is shared
// with reimprimir, but --estado, --movimento, --plugin and --folhas have no entry here.
const std::vector<OpcaoDef> kOpcoesTermos = {
    {"db", true},
    {"empresa", true},
    {"estab", true},
    {"livro", true},
    {"saida", true},
    {"modelo", true},
    {"assinatura-contador", false},
    {"codigo-contador", true},
    {"assinatura-socio", false},
    {"formato", true},
    {"layouts", true},
    {"assinar", true},
    {"senha-arquivo", true},
    {"assinatura-invisivel", false},
    {"substituir-arquivos", false},
    {"senha", true},  // only to refuse it with the reason
    {"modulo-pkcs11", true},
    {"pin-arquivo", true},
    {"pin", true},  // only to refuse it with the reason
    {"carimbo-tempo", true},
    {"limite-carimbo", true},
    {"validacao-longa", false},
};

// Names the terms that this run added to the book. The last return takes for granted that at least
// one of the two was issued, which is why the caller uses it only in the branch where something
// was recorded.
std::string QuaisTermos(const ResultadoTermos& r) {
  if (r.Abertura && r.Encerramento) return "termos de abertura e de encerramento";
  return r.Abertura ? "termo de abertura" : "termo de encerramento";
}

}  // namespace

int ComandoTermos(int argc, char** argv) {
  Argumentos a(argc, argv, 1, kOpcoesTermos);
  // Help is answered before the required options are read, so it can be asked for without --db or
  // --livro.
  if (a.PediuAjuda()) {
    std::fputs(kAjudaTermos, stdout);
    return kSaidaSucesso;
  }
  // The request is the same type a print uses, filled with one establishment and no period: the
  // period comes back with the result, taken from the book itself.
  PedidoImpressao p;
  p.Db = a.Obrigatorio("db");
  p.Empresa = LerCodigo(a.Obrigatorio("empresa"), "--empresa");
  p.Estabs = {LerCodigo(a.Obrigatorio("estab"), "--estab")};
  // The book number travels beside the request, as an argument of its own to EmitirTermosDoLivro.
  const int livro = LerCodigo(a.Obrigatorio("livro"), "--livro");
  // Set before the shared options are read, so that the request already asks for terms when
  // LerOpcoesDeReimpressao sees it.
  p.Termos = true;
  LerOpcoesDeReimpressao(a, p);

  // All the work happens in this call, and an error leaves it as an exception, so the sentences
  // below are printed only for terms that were issued or printed again.
  const ResultadoTermos r = EmitirTermosDoLivro(p, livro);
  ImprimirMensagens(r.Mensagens, stderr);
  // Text pages may be going to standard output, so in that format the closing sentence goes to
  // standard error.
  std::FILE* aviso = p.Texto ? stderr : stdout;
  const SituacaoLivro& s = r.Livro;
  // An empty output path means that the pages went to standard output, and the sentence says so
  // instead of naming a file.
  const std::string onde = p.Saida.empty() ? "na saída padrão" : "em " + p.Saida;
  // Registrado separates the two outcomes. When it is true the control was changed and the book is
  // now closed, so the sentence also gives the number of the next one: after book 12 comes book
  // 13. When it is false the book already had both terms, they were only printed again, and no
  // next book is mentioned.
  if (r.Registrado)
    std::fprintf(aviso,
                 "Emitidos os %s do livro %d do estabelecimento %d %s (%d folhas, %s a %s). O "
                 "livro está encerrado: a próxima impressão definitiva abre o livro %d.\n",
                 QuaisTermos(r).c_str(), s.Livro, s.Estab, onde.c_str(), r.Folhas,
                 DateToStr(s.DataInicial).c_str(), DateToStr(s.DataFinal).c_str(), s.Livro + 1);
  else
    std::fprintf(aviso,
                 "Reimpressos os termos do livro %d do estabelecimento %d %s (%d folhas, %s a "
                 "%s); o livro já os tinha, nada foi gravado.\n",
                 s.Livro, s.Estab, onde.c_str(), r.Folhas, DateToStr(s.DataInicial).c_str(),
                 DateToStr(s.DataFinal).c_str());
  // Both outcomes count as success; a caller that needs to tell a first issue from a reprint has
  // to go by the sentence.
  return kSaidaSucesso;
}
