/*
 * Holds user-facing help as constant strings, which the compiler joins from adjacent literals, and
 * builds the version line at run time. A command such as atualizar-banco or demo writes its text
 * to stdout when help is asked for and returns success before it requires any option or opens a
 * database. The exit-code table is shared by the texts defined here, so a change to it shows in
 * all of them. The texts describe behaviour that lives in the command functions: an option,
 * default, limit or refusal changed there has to be changed here too, since nothing ties the two
 * together at compile time.
 */
#include "cli/ajuda.h"

#include "fiscal/banco.h"
#include "print/plugin_carregado.h"

// A macro and not a constant, because adjacent-string joining works on literals alone: each help
// text ends with "\n" followed by this name, which gives a blank line and then the table. The
// backslashes continue the definition, so a new code needs one on the line before it; without it
// the macro would end there and leave a stray literal behind. The numbers are a contract with
// scripts that test the exit status, so an existing one should keep its meaning.
#define KLIVRO_CODIGOS_SAIDA                                                       \
  "Códigos de saída:\n"                                                          \
  "  0  sucesso (inclusive quando há avisos na lista de mensagens)\n"             \
  "  1  erro: o trabalho não pôde ser feito (banco, arquivos, plug-in, dados)\n" \
  "  2  erro de uso: opção desconhecida, valor ausente ou inválido\n"           \
  "  3  cancelado pelo usuário (confirmação respondida com Não, ou Ctrl-C)\n"  \
  "  4  conciliar: alguma linha do livro difere da apuração declarada\n"

// The pointer itself is const, which in C++ would give it internal linkage at namespace scope. The
// extern declaration in cli/ajuda.h, included above, is what lets the command files link to it, so
// a new text needs its declaration there as well as its definition here. This text lists one line
// per command, with the descriptions aligned by spaces inside the literals, and leaves the options
// to each command's own help.
const char* const kAjudaGeral =
    "livro-apuracao: imprime o Livro Registro de Apuração do ICMS do Rio de Janeiro.\n"
    "\n"
    "Uso: livro-apuracao COMANDO [OPÇÕES]\n"
    "\n"
    "Comandos:\n"
    "  demo              cria um banco de demonstração\n"
    "  estabelecimentos  lista as empresas e os estabelecimentos de um banco\n"
    "  imprimir          imprime o livro em PDF ou como texto\n"
    "  reimprimir        reimprime um livro registrado, com a numeração original\n"
    "  termos            imprime os termos de abertura e de encerramento de um livro e o encerra\n"
    "  livros            lista os livros registrados no controle dos livros; anula, encerra\n"
    "  numeracao         mostra ou implanta a numeração de livros e folhas\n"
    "  contadores        lista os contadores que podem assinar os termos\n"
    "  importar-efd      importa arquivos da EFD ICMS/IPI para o banco\n"
    "  conciliar         confronta a apuração do livro com a declarada na EFD\n"
    "  atualizar-banco   leva um banco de versão anterior do esquema à versão deste programa\n"
    "  copiar-banco      copia um banco (arquivo SQLite) para um banco PostgreSQL vazio\n"
    "  servir            abre o formulário do livro no navegador (servidor local)\n"
    "\n"
    "O banco (--db) é um arquivo SQLite ou uma conexão PostgreSQL, como\n"
    "postgresql://usuario@servidor:5432/fiscal ou \"host=servidor dbname=fiscal\"; a senha vem\n"
    "de PGPASSWORD ou de ~/.pgpass (uma conexão com a senha é recusada).\n"
    "\n"
    "Use 'livro-apuracao COMANDO --ajuda' para as opções de cada comando e\n"
    "'livro-apuracao --versao' para a versão.\n"
    "\n" KLIVRO_CODIGOS_SAIDA;

// The split described here between commands that upgrade an older database and commands that
// refuse it shows in the second argument of AbrirBancoExistente: atualizar-banco passes true,
// while estabelecimentos passes false. Changing that argument in a command means moving its name
// in this paragraph.
const char* const kAjudaAtualizarBanco =
    "Uso: livro-apuracao atualizar-banco --db ARQUIVO\n"
    "\n"
    "Leva o banco à versão do esquema deste programa. Os comandos que gravam no banco\n"
    "(importar-efd, imprimir --atualizar-controle) também o atualizam; os que só leem\n"
    "(estabelecimentos, conciliar, imprimir sem --atualizar-controle) recusam um banco de\n"
    "versão anterior sem alterá-lo.\n"
    "\n"
    "Opções:\n"
    "  --db ARQUIVO   banco a atualizar\n"
    "\n" KLIVRO_CODIGOS_SAIDA;

// The company number and the dates are written out as plain text, while ComandoDemo prints its
// suggested command from kDemoEmpresa, kDemoDataInicial and kDemoDataFinal. If those constants
// change, this paragraph has to be edited by hand to keep agreeing with them.
const char* const kAjudaDemo =
    "Uso: livro-apuracao demo --db ARQUIVO\n"
    "\n"
    "Cria em ARQUIVO um banco de demonstração: a empresa 1 com três estabelecimentos e\n"
    "movimento de 01/01/2026 a 31/03/2026. Recusa um arquivo que já existe.\n"
    "\n"
    "Opções:\n"
    "  --db ARQUIVO   banco a criar\n"
    "\n" KLIVRO_CODIGOS_SAIDA;

// The promise that the codes shown can be used with --empresa and --estab rests on
// ComandoEstabelecimentos printing each Codigo as a plain number, with no padding zeros or
// punctuation, so that the user can type it back as it appears.
const char* const kAjudaEstabelecimentos =
    "Uso: livro-apuracao estabelecimentos --db ARQUIVO\n"
    "\n"
    "Lista as empresas do banco e, de cada uma, os estabelecimentos com inscrições, UF e\n"
    "período de atividade. Os códigos mostrados são os de --empresa e --estab.\n"
    "\n"
    "Opções:\n"
    "  --db ARQUIVO   banco a consultar\n"
    "\n" KLIVRO_CODIGOS_SAIDA;

// Descriptions start at a fixed column, so a name too long for it, such as
// --saida-por-estabelecimento, puts its description on the next line. The closing paragraph states
// two rules that scripts may depend on. The file gets its requested name before the control of the
// books is updated, so a print that fails earlier leaves no book recorded. Messages go to the
// error output because, with --formato texto and no --saida, the standard output carries the book
// itself.
const char* const kAjudaImprimir =
    "Uso: livro-apuracao imprimir --db ARQUIVO --empresa N (--estab N[,N...] | --todos)\n"
    "                             --inicio dd/mm/aaaa --fim dd/mm/aaaa [OPÇÕES]\n"
    "\n"
    "Imprime o livro dos estabelecimentos escolhidos, para cada período de apuração do ICMS\n"
    "dentro do intervalo de datas.\n"
    "\n"
    "Seleção:\n"
    "  --db ARQUIVO              banco de dados fiscal\n"
    "  --empresa N               código da empresa\n"
    "  --estab N[,N...]          estabelecimento(s); a opção pode ser repetida\n"
    "  --todos                   todos os estabelecimentos da empresa\n"
    "  --inicio dd/mm/aaaa       data inicial\n"
    "  --fim dd/mm/aaaa          data final\n"
    "  --estado UF               estado do livro, sigla da UF (padrão: a UF dos\n"
    "                            estabelecimentos)\n"
    "\n"
    "Livro:\n"
    "  --modelo 0|1|2            modelo de impressão (padrão 0); 1 usa os termos gráficos e\n"
    "                            as linhas de total em negrito\n"
    "  --movimento 1|2           1 entradas e saídas com títulos e páginas separados (padrão);\n"
    "                            2 entradas e saídas num bloco único\n"
    "  --termos                  imprime os termos de abertura e de encerramento\n"
    "  --assinatura-contador     assinatura do contador nos termos (exige --termos e\n"
    "                            --codigo-contador)\n"
    "  --codigo-contador N       contador que assina (veja 'livro-apuracao contadores')\n"
    "  --assinatura-socio        assinatura do sócio nos termos (exige --termos)\n"
    "  --atualizar-controle      impressão definitiva: grava os livros e folhas impressos no\n"
    "                            controle dos livros; pede confirmação (Sim/Não) no terminal.\n"
    "                            Um período já registrado é recusado (veja 'livros')\n"
    "  --sim                     responde Sim à confirmação sem perguntar; sem terminal e sem\n"
    "                            esta opção a resposta é Não e a impressão é cancelada\n"
    "  --rascunho                imprime \"Sem valor fiscal - conferência\" em cada página,\n"
    "                            para conferir; não aceita --atualizar-controle\n"
    "\n"
    "Saída:\n"
    "  --formato pdf|texto       PDF (padrão) ou o texto das páginas\n"
    "  --saida ARQUIVO           arquivo a gravar; obrigatório para pdf; com texto, sem esta\n"
    "                            opção o texto vai para a saída padrão\n"
    "  --saida-por-estabelecimento PASTA\n"
    "                            em vez de --saida: um PDF por estabelecimento na pasta,\n"
    "                            livro-EMPRESA-ESTAB-AAAAMMDD-AAAAMMDD.pdf; ou todos aparecem,\n"
    "                            ou nenhum\n"
    "  --mensagens ARQUIVO.csv   grava também a lista de mensagens (UTF-8 com BOM, ';', colunas\n"
    "                            tipo;estabelecimento;periodo;texto)\n"
    "  --csv-virgula             o CSV no formato anterior (vírgula, colunas tipo,texto)\n"
    "  --plugin ARQUIVO          biblioteca do plug-in (padrão: a instalada junto do programa)\n"
    "  --layouts PASTA           pasta dos layouts (padrão: a instalada junto do programa)\n"
    "  --paralelo N              imprime com N processos, cada um com estabelecimentos\n"
    "                            inteiros; o livro sai igual (padrão: um por núcleo, no\n"
    "                            máximo um por estabelecimento)\n"
    "\n"
    "Assinatura digital (PAdES, só para PDF):\n"
    "  --assinar CERTIFICADO     assina o PDF com o certificado A1 (.pfx/.p12) da empresa ou\n"
    "                            do contador; bloco visível no último termo de encerramento\n"
    "                            (sem termos, na última página); com --saida-por-\n"
    "                            estabelecimento, cada arquivo assinado com o seu bloco.\n"
    "                            Não vale com --paralelo: o livro assinado sai de um processo\n"
    "  --senha-arquivo ARQUIVO   lê a senha do certificado da primeira linha do ARQUIVO; sem\n"
    "                            ela, da variável LIVRO_SENHA_CERTIFICADO ou, num terminal,\n"
    "                            perguntada sem eco. A senha nunca vai na linha de comando\n"
    "  --assinatura-invisivel    assina sem o bloco visível\n"
    "\n"
    "O arquivo de saída só aparece com o nome pedido quando a impressão termina; o controle\n"
    "de livros só é atualizado depois disso. A lista de mensagens vai para a saída de erros,\n"
    "assim como o progresso por período (este só quando é um terminal e o texto do livro não\n"
    "vai para a saída padrão). Uma seleção sem nenhum período de apuração no intervalo não\n"
    "imprime nada (código 1).\n"
    "\n" KLIVRO_CODIGOS_SAIDA;

// Returns by value since the line is put together on each call. It ends in a newline, so a caller
// can write it out as it stands.
std::string TextoVersao() {
  // Skips the colon and the space (i + 2) and drops the last character, the closing bracket. In
  // the example below the size is 18 and the colon is at 7, so the piece starts at 9 and takes 18
  // - 7 - 3 = 8 characters. A text without ": " is kept whole.
  std::string plugin = kVersaoPluginEsperada;
  // "[versao: 1.1.99.0]" -> "1.1.99.0"
  if (auto i = plugin.find(": "); i != std::string::npos)
    plugin = plugin.substr(i + 2, plugin.size() - i - 3);
  // The first piece is made a std::string so that + concatenates, because two C strings cannot be
  // added. The schema number is kVersaoEsquema, the same constant atualizar-banco reports after an
  // upgrade, so the two outputs can be compared.
  return std::string("livro-apuracao ") + KLIVRO_VERSAO + " (plug-in " + plugin +
         ", esquema do banco " + std::to_string(kVersaoEsquema) + ")\n";
}
