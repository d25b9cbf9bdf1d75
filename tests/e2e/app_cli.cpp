// The installed livro-apuracao on the demo database: the text dump of the book, the PDF, the
// book-control rule and the one-line refusal of every user mistake with its exit code.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "base_e2e.h"
#include "fiscal/banco.h"
#include "tests/support/golden.h"

namespace fs = std::filesystem;

namespace {
using kteste::kEfdAL;
using kteste::kEfdSC;

class AppCli : public kteste::TesteE2E {
 protected:
  // "imprimir" on a database with the demo company's whole range and `extra` options.
  ResultadoProcesso Imprimir(const std::string& banco, std::vector<std::string> extra) const {
    std::vector<std::string> a = {"imprimir", "--db",       banco,   "--empresa", "1",
                                  "--inicio", "01/01/2026", "--fim", "31/03/2026"};
    bool temEstab = false;
    for (const auto& e : extra) temEstab = temEstab || e.rfind("--estab", 0) == 0 || e == "--todos";
    if (!temEstab) a.insert(a.end(), {"--todos", "--estado", "RJ"});
    a.insert(a.end(), extra.begin(), extra.end());
    return Rodar(a);
  }
};

// On either backend, through the tool's own database layer.
int64_t ContarLinhas(const std::string& banco, const std::string& sql) {
  try {
    return CelulaInteiro(Banco::Abrir(banco)->Consultar(sql).at(0).at(0));
  } catch (const std::exception&) {
    return -1;
  }
}

void ExecutarSQL(const std::string& banco, const std::string& sql) {
  try {
    Banco::Abrir(banco)->Conexao().ExecutarScript(sql);
  } catch (const std::exception& e) {
    ADD_FAILURE() << sql << ": " << e.what();
  }
}

int ContarOcorrencias(const std::string& texto, const std::string& parte) {
  int n = 0;
  for (size_t p = texto.find(parte); p != std::string::npos; p = texto.find(parte, p + 1)) ++n;
  return n;
}

int ContarLinhasDeTexto(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}
}  // namespace

TEST_F(AppCli, AjudaDocumentaComandosOpcoesECodigosDeSaida) {
  auto geral = Rodar({"--ajuda"});
  EXPECT_EQ(geral.Codigo, kSaidaSucesso);
  for (const char* s :
       {"demo", "estabelecimentos", "imprimir", "reimprimir", "livros", "numeracao", "contadores",
        "importar-efd", "conciliar", "--versao", "Códigos de saída", "cancelado pelo usuário"})
    EXPECT_NE(geral.Saida.find(s), std::string::npos) << s;

  auto imp = Rodar({"imprimir", "--ajuda"});
  EXPECT_EQ(imp.Codigo, kSaidaSucesso);
  for (const char* s : {"--db",
                        "--empresa",
                        "--estab",
                        "--todos",
                        "--inicio",
                        "--fim",
                        "--estado",
                        "--modelo",
                        "--movimento",
                        "--termos",
                        "--atualizar-controle",
                        "--assinatura-contador",
                        "--codigo-contador",
                        "--assinatura-socio",
                        "--sim",
                        "--saida",
                        "--formato",
                        "--plugin",
                        "--layouts",
                        "--mensagens",
                        "--csv-virgula",
                        "Códigos de saída"})
    EXPECT_NE(imp.Saida.find(s), std::string::npos) << s;
  // Users' words: the report's internal names stay in the developers' documentation.
  for (const char* s : {"ReportFor", "pCodigoEstab", "DoParamChange"})
    EXPECT_EQ(imp.Saida.find(s), std::string::npos) << s;
  for (const char* c : {"reimprimir", "livros", "numeracao", "contadores"}) {
    auto r = Rodar({c, "--ajuda"});
    EXPECT_EQ(r.Codigo, kSaidaSucesso) << c;
    EXPECT_NE(r.Saida.find(std::string("Uso: livro-apuracao ") + c), std::string::npos) << c;
  }

  EXPECT_EQ(Rodar({}).Codigo, kSaidaUso);
  auto desconhecido = Rodar({"publicar"});
  EXPECT_EQ(desconhecido.Codigo, kSaidaUso);
  EXPECT_NE(desconhecido.Erros.find("comando desconhecido"), std::string::npos);
}

TEST_F(AppCli, EstabelecimentosListaEmpresaEEstabelecimentosDoDemo) {
  auto r = Rodar({"estabelecimentos", "--db", I().Banco});
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  EXPECT_NE(r.Saida.find("Empresa 1 - "), std::string::npos) << r.Saida;
  for (const char* uf : {" RJ ", " SP "}) EXPECT_NE(r.Saida.find(uf), std::string::npos) << uf;
}

TEST_F(AppCli, DemoRecusaArquivoExistente) {
  auto r = Rodar({"demo", "--db", I().Banco});
  EXPECT_EQ(r.Codigo, kSaidaErro);
  EXPECT_NE(r.Erros.find(kteste::EmPostgreSQL() ? "já tem tabelas" : "já existe"),
            std::string::npos)
      << r.Erros;
  EXPECT_EQ(ContarLinhasDeTexto(r.Erros), 1) << r.Erros;
}

TEST_F(AppCli, TextoDoLivroDoDemoComTermos) {
  auto r = Imprimir(I().Banco, {"--estab", "1", "--formato", "texto", "--termos"});
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  const std::string& t = r.Saida;
  EXPECT_EQ(t.rfind("== Página 1 ", 0), 0u) << t.substr(0, 200);
  // Entries and outputs by CFOP, the summary, and numbered sheets of book 1.
  for (const char* s : {"E N T R A D A S", "S A Í D A S", "pCodigoCFOP=", "DÉBITO DO IMPOSTO",
                        "CRÉDITO DO IMPOSTO", "APURAÇÃO DOS SALDOS", "Livro: 0001"})
    EXPECT_NE(t.find(s), std::string::npos) << s;
  // The opening and closing terms are module pages of their own.
  EXPECT_GE(ContarOcorrencias(t, "] ==\n"), 2) << "termos ausentes";

  // The whole book, page by page.
  ConferirGolden("tests/e2e/golden/app_livro_matriz_1tri2026.txt", t);
}

// Several establishments: a repeated --estab and a comma list select the same book; the text
// goes to --saida when given, and then nothing to standard output.
TEST_F(AppCli, VariosEstabelecimentosETextoEmArquivo) {
  auto repetida = Imprimir(I().Banco, {"--estab", "1", "--estab", "2", "--formato", "texto"});
  ASSERT_EQ(repetida.Codigo, kSaidaSucesso) << repetida.Erros;
  std::string txt = Pasta + "/livro.txt";
  auto lista = Imprimir(I().Banco, {"--estab=1,2", "--formato=texto", "--saida", txt});
  ASSERT_EQ(lista.Codigo, kSaidaSucesso) << lista.Erros;
  EXPECT_EQ(lista.Saida, "");
  EXPECT_EQ(LerArquivo(txt), repetida.Saida);
  EXPECT_NE(repetida.Saida.find("pNomeEstab=Filial Niterói"), std::string::npos);
  EXPECT_NE(repetida.Saida.find("pNomeEstab=Matriz - Centro"), std::string::npos);
}

TEST_F(AppCli, ImprimePdfCompletoSemDeixarTemporarios) {
  std::string pdf = Pasta + "/livro.pdf";
  std::string csv = Pasta + "/mensagens.csv";
  // São Paulo's establishment is chosen by its code: --todos prints only RJ's book.
  auto r = Imprimir(I().Banco, {"--estab", "1,2,3", "--estado", "RJ", "--termos", "--saida", pdf,
                                "--mensagens", csv});
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  std::string conteudo = LerArquivo(pdf);
  ASSERT_GT(conteudo.size(), 1000u);
  EXPECT_EQ(conteudo.rfind("%PDF-", 0), 0u);
  EXPECT_NE(conteudo.find("%%EOF", conteudo.size() - 64), std::string::npos);
  EXPECT_EQ(ListarPasta(Pasta), (std::vector<std::string>{"livro.pdf", "mensagens.csv"}));
  EXPECT_NE(r.Saida.find("Livro gravado em " + pdf), std::string::npos) << r.Saida;
  // The demo's establishment without assessment gets a warning; the CSV holds the list.
  std::string lista = LerArquivo(csv);
  EXPECT_EQ(lista.rfind("\xEF\xBB\xBFtipo;estabelecimento;periodo;texto\r\n", 0), 0u) << lista;
  EXPECT_NE(lista.find("\r\naviso;3;;"), std::string::npos) << lista;
  EXPECT_NE(r.Erros.find("[aviso]"), std::string::npos) << r.Erros;
  EXPECT_EQ(r.Erros.find("estabelecimentos  "), std::string::npos) << "barra fora do terminal";
}

TEST_F(AppCli, ControleDoLivroSoComConfirmacaoEImpressaoCompleta) {
  std::string db = NovoBancoDemo();
  const std::string kLivros = "select count(*) from LIVROIMPRESSO";
  const int64_t antes = ContarLinhas(db, kLivros);
  ASSERT_GE(antes, 0);
  std::string pdf = Pasta + "/livro.pdf";

  // Not a terminal and no --sim: the question is answered Não and the print is cancelled.
  auto nao = Imprimir(db, {"--estab", "1", "--atualizar-controle", "--saida", pdf});
  EXPECT_EQ(nao.Codigo, kSaidaCancelada) << nao.Erros;
  EXPECT_EQ(ContarOcorrencias(nao.Erros, "A impressão foi cancelada pelo usuário."), 1)
      << nao.Erros;
  EXPECT_FALSE(fs::exists(pdf));
  EXPECT_EQ(ContarLinhas(db, kLivros), antes);

  // A print that fails (reversed range) records nothing and leaves no file.
  auto falha =
      Rodar({"imprimir", "--db", db, "--empresa", "1", "--estab", "1", "--inicio", "31/03/2026",
             "--fim", "01/01/2026", "--atualizar-controle", "--sim", "--saida", pdf});
  EXPECT_EQ(falha.Codigo, kSaidaErro);
  EXPECT_FALSE(fs::exists(pdf));
  EXPECT_EQ(ContarLinhas(db, kLivros), antes);

  // --sim answers beforehand: the book is written and then recorded.
  auto sim = Imprimir(db, {"--estab", "1", "--atualizar-controle", "--sim", "--saida", pdf});
  EXPECT_EQ(sim.Codigo, kSaidaSucesso) << sim.Erros;
  EXPECT_TRUE(fs::exists(pdf));
  EXPECT_GT(ContarLinhas(db, kLivros), antes);
  for (const auto& nome : ListarPasta(Pasta))
    EXPECT_TRUE(nome == "livro.pdf" || nome.rfind("demo.db", 0) == 0) << "sobrou " << nome;
}

// On a terminal the confirmation is a Sim/Não question; the answer decides the book control.
TEST_F(AppCli, ConfirmacaoNoTerminal) {
  std::string db = NovoBancoDemo();
  const std::string kLivros = "select count(*) from LIVROIMPRESSO";
  const int64_t antes = ContarLinhas(db, kLivros);
  std::string pdf = Pasta + "/livro.pdf";
  const std::vector<std::string> args = {
      "imprimir", "--db",     db,           "--empresa", "1",          "--estab",
      "1",        "--inicio", "01/01/2026", "--fim",     "31/01/2026", "--atualizar-controle",
      "--saida",  pdf};
  const std::string pergunta =
      "Deseja realmente atualizar a numeração dos livros e páginas no controle dos livros? "
      "[Sim/Não]";

  auto nao = RodarNoTerminal(I().Executavel, args, I().Trabalho, pergunta, "n");
  EXPECT_EQ(nao.Codigo, kSaidaCancelada) << nao.Saida;
  EXPECT_NE(nao.Saida.find("A impressão foi cancelada pelo usuário."), std::string::npos);
  EXPECT_FALSE(fs::exists(pdf));
  EXPECT_EQ(ContarLinhas(db, kLivros), antes);

  // Ctrl-C at the question stops the print the same way, leaving no file of any name behind.
  auto ctrlC = RodarNoTerminal(I().Executavel, args, I().Trabalho, pergunta, "\x03");
  EXPECT_EQ(ctrlC.Codigo, kSaidaCancelada) << ctrlC.Saida;
  for (const auto& nome : ListarPasta(Pasta))
    EXPECT_EQ(nome.rfind("demo.db", 0), 0u) << "sobrou " << nome;
  EXPECT_EQ(ContarLinhas(db, kLivros), antes);

  auto sim = RodarNoTerminal(I().Executavel, args, I().Trabalho, pergunta, "Sim");
  EXPECT_EQ(sim.Codigo, kSaidaSucesso) << sim.Saida;
  EXPECT_TRUE(fs::exists(pdf));
  EXPECT_GT(ContarLinhas(db, kLivros), antes);
  // The progress bar is drawn on a terminal only (the other tests see none on a pipe).
  EXPECT_NE(sim.Saida.find("imprimindo [################] 1/1 períodos"), std::string::npos)
      << sim.Saida;
  // The question starts on a line of its own, not after the bar.
  EXPECT_NE(sim.Saida.find("\r\033[K" + pergunta), std::string::npos) << sim.Saida;
}

// Every mistake: its exit code, one line on stderr naming the problem, and no output file.
TEST_F(AppCli, RecusaEntradasErradasComUmaLinhaECodigoDeSaida) {
  std::string naoBanco = Pasta + "/texto.db";
  std::ofstream(naoBanco) << "isto não é um banco de dados\n";
  std::string outraVersao = NovoBancoDemo();
  ExecutarSQL(outraVersao, "update VERSAOESQUEMA set VERSAO = 99");
  std::string naoPlugin = Pasta + "/libfalso.so";
  std::ofstream(naoPlugin) << "não é uma biblioteca\n";
  const std::string plugins = std::string(KLIVRO_BINARY_DIR) + "/tests/e2e/plugins/";
  const std::string libkhost = I().Prefixo + "/lib/livro-apuracao/libkhost.so";
  const std::string pdf = Pasta + "/saida.pdf";
  const std::string demo = I().Banco;
  const std::string fifo = Pasta + "/fila.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Caso {
    const char* nome;
    std::vector<std::string> args;  // after "imprimir"
    int codigo;
    std::string erro;  // part of the one line on stderr
  };
  // The demo company over its range, as an RJ book, plus `extra`.
  auto com = [&](std::vector<std::string> extra, std::string db = "") {
    std::vector<std::string> a = {
        "--db",  db.empty() ? demo : db, "--empresa", "1", "--inicio", "01/01/2026",
        "--fim", "31/03/2026",           "--estado",  "RJ"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  const std::vector<Caso> kCasos = {
      {"empresa desconhecida",
       {"--db", demo, "--empresa", "99", "--todos", "--estado", "RJ", "--inicio", "01/01/2026",
        "--fim", "31/03/2026", "--saida", pdf},
       kSaidaErro,
       "Empresa não encontrada: 99 (veja os códigos com 'livro-apuracao estabelecimentos --db"},
      {"estabelecimento desconhecido", com({"--estab", "42", "--saida", pdf}), kSaidaErro,
       "Estabelecimento 42 não encontrado"},
      {"data que não existe",
       {"--db", demo, "--empresa", "1", "--estab", "1", "--inicio", "31/02/2026", "--fim",
        "31/03/2026", "--saida", pdf},
       kSaidaUso,
       "data inválida em --inicio: '31/02/2026'"},
      {"texto que não é data",
       {"--db", demo, "--empresa", "1", "--estab", "1", "--inicio", "01/01/2026", "--fim", "março",
        "--saida", pdf},
       kSaidaUso,
       "data inválida em --fim: 'março'"},
      {"intervalo invertido",
       {"--db", demo, "--empresa", "1", "--estab", "1", "--inicio", "31/03/2026", "--fim",
        "01/01/2026", "--saida", pdf},
       kSaidaErro,
       "A data inicial deve ser inferior a data final."},
      {"banco inexistente", com({"--todos", "--saida", pdf}, Pasta + "/nao-existe.db"), kSaidaErro,
       "banco de dados não encontrado"},
      {"arquivo que não é banco", com({"--todos", "--saida", pdf}, naoBanco), kSaidaErro,
       "não é um banco de dados do livro de apuração"},
      {"banco de outra versão do esquema", com({"--todos", "--saida", pdf}, outraVersao),
       kSaidaErro, "está na versão 99 do esquema"},
      {"plug-in inexistente", com({"--todos", "--saida", pdf, "--plugin", Pasta + "/nada.so"}),
       kSaidaErro, "plug-in não encontrado"},
      {"plug-in que não carrega", com({"--todos", "--saida", pdf, "--plugin", naoPlugin}),
       kSaidaErro, "não foi possível carregar o plug-in"},
      {"biblioteca sem as funções do plug-in",
       com({"--todos", "--saida", pdf, "--plugin", libkhost}), kSaidaErro,
       "não é um plug-in de relatório"},
      {"plug-in de outra interface",
       com({"--todos", "--saida", pdf, "--plugin", plugins + "libklivro_plugin_outra_abi.so"}),
       kSaidaErro, "usa a interface de plug-in versão 3"},
      {"plug-in de outra versão",
       com({"--todos", "--saida", pdf, "--plugin", plugins + "libklivro_plugin_outra_versao.so"}),
       kSaidaErro, "é da versão [versao: 1.1.98.0]; este programa requer [versao: 1.1.99.0]"},
      {"pasta de saída inexistente", com({"--todos", "--saida", Pasta + "/nao/existe.pdf"}),
       kSaidaErro, "a pasta " + Pasta + "/nao não existe"},
      {"saída que é uma pasta", com({"--todos", "--saida", Pasta}), kSaidaErro, "é uma pasta"},
      // A rename over a device or a pipe would replace it instead of writing to it.
      {"saída que não é arquivo comum", com({"--todos", "--saida", fifo}), kSaidaErro,
       "não é um arquivo comum"},
      // The message list is checked before the print, so no book is left behind by its failure.
      {"mensagens em pasta inexistente",
       com({"--todos", "--saida", pdf, "--mensagens", Pasta + "/nao/m.csv"}), kSaidaErro,
       "não é possível gravar em " + Pasta + "/nao/m.csv: a pasta " + Pasta + "/nao não existe"},
      {"mensagens no arquivo do livro", com({"--todos", "--saida", pdf, "--mensagens", pdf}),
       kSaidaUso, "indicam o mesmo arquivo"},
      {"plug-in vazio", com({"--todos", "--saida", pdf, "--plugin", ""}), kSaidaUso,
       "--plugin com caminho vazio"},
      {"assinatura sem termos", com({"--todos", "--saida", pdf, "--assinatura-contador"}),
       kSaidaUso, "use também --termos"},
      {"assinatura do sócio sem termos", com({"--todos", "--saida", pdf, "--assinatura-socio"}),
       kSaidaUso, "use também --termos"},
      {"código do contador sem a assinatura",
       com({"--todos", "--saida", pdf, "--termos", "--codigo-contador", "5"}), kSaidaUso,
       "use também --assinatura-contador"},
      {"opção desconhecida", com({"--todos", "--saida", pdf, "--cor", "azul"}), kSaidaUso,
       "opção desconhecida: --cor"},
      {"sem estabelecimentos", com({"--saida", pdf}), kSaidaUso, "--estab N[,N...] ou --todos"},
      {"estab e todos", com({"--todos", "--estab", "1", "--saida", pdf}), kSaidaUso,
       "use --estab ou --todos"},
      {"movimento fora de 1 e 2", com({"--todos", "--saida", pdf, "--movimento", "3"}), kSaidaUso,
       "valor inválido em --movimento: '3'"},
      {"formato desconhecido", com({"--todos", "--saida", pdf, "--formato", "html"}), kSaidaUso,
       "formato inválido em --formato: 'html'"},
      {"pdf sem saída", com({"--todos"}), kSaidaUso, "informe o arquivo PDF com --saida"},
      {"código de estabelecimento não numérico", com({"--estab", "1,x", "--saida", pdf}), kSaidaUso,
       "código inválido em --estab: 'x'"},
      {"estados diferentes sem --estado",
       {"--db", demo, "--empresa", "1", "--estab", "1,3", "--inicio", "01/01/2026", "--fim",
        "31/03/2026", "--saida", pdf},
       kSaidaUso,
       "informe o estado do livro com --estado"},
      {"estado que não é sigla",
       {"--db", demo, "--empresa", "1", "--todos", "--estado", "Rio", "--inicio", "01/01/2026",
        "--fim", "31/03/2026", "--saida", pdf},
       kSaidaUso,
       "estado inválido em --estado: 'Rio'"},
      {"estado que não é UF",
       {"--db", demo, "--empresa", "1", "--todos", "--estado", "XX", "--inicio", "01/01/2026",
        "--fim", "31/03/2026", "--saida", pdf},
       kSaidaUso,
       "estado inválido em --estado: 'XX' (use a sigla de uma UF"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nome);
    std::vector<std::string> args = {"imprimir"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Rodar(args);
    EXPECT_EQ(r.Codigo, c.codigo) << r.Erros;
    EXPECT_NE(r.Erros.find(c.erro), std::string::npos) << r.Erros;
    EXPECT_EQ(ContarLinhasDeTexto(r.Erros), 1) << r.Erros;
    EXPECT_EQ(r.Erros.find("terminate called"), std::string::npos);
    EXPECT_FALSE(fs::exists(pdf)) << "saída parcial deixada em " << pdf;
  }
  for (const auto& nome : ListarPasta(Pasta))
    EXPECT_EQ(nome.rfind(".", 0), std::string::npos) << "temporário deixado: " << nome;
}

// What a print hands over is complete or nothing is recorded: a text lost on a full standard
// output fails the print before the book control; a finished book is an ordinary file.
TEST_F(AppCli, SaidaCompletaOuNadaGravado) {
  std::string db = NovoBancoDemo();
  const std::string kLivros = "select count(*) from LIVROIMPRESSO";
  const int64_t antes = ContarLinhas(db, kLivros);
  // The book written over the database by a slip in --saida would lose every figure.
  for (const std::string& alvo : {db, std::string("./demo.db")}) {
    if (kteste::EmPostgreSQL()) break;  // a file only
    SCOPED_TRACE(alvo);
    auto r = RodarProcesso(I().Executavel,
                           {"imprimir", "--db", db, "--empresa", "1", "--estab", "1", "--inicio",
                            "01/01/2026", "--fim", "31/01/2026", "--saida", alvo},
                           Pasta);
    EXPECT_EQ(r.Codigo, kSaidaUso) << r.Erros;
    EXPECT_NE(r.Erros.find("--saida indica o próprio banco de dados"), std::string::npos)
        << r.Erros;
    EXPECT_EQ(LerArquivo(db).rfind("SQLite format 3", 0), 0u);
  }
  auto cheia =
      RodarProcesso("/bin/sh",
                    {"-c", "exec \"$0\" \"$@\" >/dev/full", I().Executavel, "imprimir", "--db", db,
                     "--empresa", "1", "--estab", "1", "--inicio", "01/01/2026", "--fim",
                     "31/01/2026", "--formato", "texto", "--atualizar-controle", "--sim"},
                    I().Trabalho);
  EXPECT_EQ(cheia.Codigo, kSaidaErro) << cheia.Erros;
  EXPECT_NE(cheia.Erros.find("não foi possível escrever o texto do livro na saída padrão"),
            std::string::npos)
      << cheia.Erros;
  EXPECT_EQ(ContarLinhas(db, kLivros), antes);
  auto lista = RodarProcesso(
      "/bin/sh",
      {"-c", "exec \"$0\" \"$@\" >/dev/full", I().Executavel, "estabelecimentos", "--db", db},
      I().Trabalho);
  EXPECT_EQ(lista.Codigo, kSaidaErro) << lista.Erros;
  EXPECT_EQ(lista.Erros, "livro-apuracao: não foi possível escrever na saída padrão\n");

  // The book replaces the file a link points at and keeps the link; it is readable like any
  // file the user creates, not private like the temporary it was written under.
  std::string alvo = Pasta + "/arquivo.pdf", link = Pasta + "/livro.pdf";
  std::ofstream(alvo) << "antigo";
  fs::create_symlink("arquivo.pdf", link);
  auto r = Imprimir(db, {"--estab", "1", "--saida", link});
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(LerArquivo(alvo).rfind("%PDF-", 0), 0u);
  mode_t mascara = ::umask(0);
  ::umask(mascara);
  struct stat st {};
  ASSERT_EQ(::stat(alvo.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mascara);

  // A selection without assessment in the range prints nothing: no blank book, the file that
  // stood under the name stays.
  std::string pdfAnterior = LerArquivo(alvo);
  auto vazio = Imprimir(db, {"--estab", "3", "--estado", "SP", "--saida", link});
  EXPECT_EQ(vazio.Codigo, kSaidaErro) << vazio.Erros;
  EXPECT_EQ(vazio.Erros,
            "livro-apuracao: nenhum período de apuração do ICMS começa entre 01/01/2026 e "
            "31/03/2026 no estabelecimento 3 da empresa 1; nada foi impresso (confira o "
            "intervalo, ou importe a EFD do período com 'livro-apuracao importar-efd')\n");
  EXPECT_EQ(LerArquivo(alvo), pdfAnterior);
}

// A database that must be written is checked before anything is printed or imported. The
// permission check means nothing to root, which may write anything.
TEST_F(AppCli, BancoSomenteLeituraRecusadoAntesDeGravar) {
  if (::geteuid() == 0) GTEST_SKIP() << "root grava em arquivos somente leitura";
  std::string db = NovoBancoDemo();
  ASSERT_EQ(::chmod(db.c_str(), 0444), 0);
  std::string pdf = Pasta + "/livro.pdf";
  auto r = Imprimir(db, {"--estab", "1", "--atualizar-controle", "--sim", "--saida", pdf});
  EXPECT_EQ(r.Codigo, kSaidaErro) << r.Erros;
  EXPECT_NE(r.Erros.find("não pode ser gravado (sem permissão de escrita no arquivo)"),
            std::string::npos)
      << r.Erros;
  EXPECT_FALSE(fs::exists(pdf));
  auto imp = Rodar({"importar-efd", kEfdAL, "--db", db});
  EXPECT_EQ(imp.Codigo, kSaidaErro) << imp.Erros;
  EXPECT_NE(imp.Erros.find("não pode ser gravado"), std::string::npos) << imp.Erros;
}

// The two real EFD files, as a user takes them: imported into a new database, reconciled without
// difference, and printed as the book of their own state without --estado.
// One establishment's January files of every layout version from 2012 to 2026, some records in
// an earlier layout's field count: all import with warnings, reconcile and print as one book.
TEST_F(AppCli, ArquivosDeCadaLeiauteImportamConciliamEImprimem) {
  const std::string db = NovoBancoVazio("leiautes.db");
  std::vector<std::string> args{"importar-efd"};
  for (int versao = 6; versao <= 20; ++versao) {
    char nome[64];
    std::snprintf(nome, sizeof nome, "/tests/efd/fixtures/leiautes/rj-%d-01-v%03d.txt",
                  2006 + versao, versao);
    args.push_back(std::string(KLIVRO_SOURCE_DIR) + nome);
  }
  args.insert(args.end(), {"--db", db});
  auto imp = Rodar(args);
  ASSERT_EQ(imp.Codigo, kSaidaSucesso) << imp.Erros;
  EXPECT_NE(imp.Saida.find("15 arquivo(s) importado(s), 0 recusado(s)"), std::string::npos)
      << imp.Saida;
  const std::string aviso = "D100: 1 linha com 23 campos, o leiaute 020 prevê 25";
  EXPECT_NE(imp.Saida.find(aviso) + imp.Erros.find(aviso), 2 * std::string::npos)
      << imp.Saida << imp.Erros;

  auto conc = Rodar({"conciliar", "--db", db});
  EXPECT_EQ(conc.Codigo, kSaidaSucesso) << conc.Saida << conc.Erros;
  EXPECT_EQ(ContarOcorrencias(conc.Saida, "  sem diferenças\n"), 15) << conc.Saida;

  auto livro = Rodar({"imprimir", "--db", db, "--empresa", "1", "--estab", "1", "--inicio",
                      "01/01/2012", "--fim", "31/01/2026", "--termos", "--formato", "texto"});
  ASSERT_EQ(livro.Codigo, kSaidaSucesso) << livro.Erros;
  EXPECT_EQ(ContarOcorrencias(livro.Saida, "013 - Imposto a recolher | pValor=292,00"), 15)
      << livro.Saida;
  // The municipality's name, from the IBGE code of the files, in the header and the terms.
  EXPECT_NE(livro.Saida.find("pMunicipioUF=Rio de Janeiro/RJ - CEP 20040-002"), std::string::npos)
      << livro.Saida;
  EXPECT_EQ(ContarOcorrencias(livro.Saida, "pRotulo=Município: | pValor=Rio de Janeiro\n"), 2)
      << livro.Saida;
  // What the files declare beyond the summary: the special debits and the states' obligations.
  EXPECT_EQ(
      ContarOcorrencias(livro.Saida, "pTexto=Débitos especiais (extra-apuração) | pValor=21,00\n"),
      15)
      << livro.Saida;
  EXPECT_EQ(ContarOcorrencias(livro.Saida, "pTipoResumo=OBRIGAÇÕES A RECOLHER - ICMS ST - RJ\n"),
            15)
      << livro.Saida;
  EXPECT_NE(livro.Saida.find("pTexto=Obrigação 000 - Receita 100099 - Vencimento 09/02/2026 | "
                             "pValor=100,00"),
            std::string::npos)
      << livro.Saida;
  EXPECT_EQ(
      ContarOcorrencias(livro.Saida, "pTexto=Obrigação 006 - Receita 100129 - Vencimento 10/02/"),
      11)
      << livro.Saida;
}

TEST_F(AppCli, ImportarEFDConciliarEImprimirArquivosReais) {
  // On the PostgreSQL run, an empty database of the server, which the import fills.
  const std::string db = NovoBancoVazio("efd.db");
  auto imp = Rodar({"importar-efd", kEfdAL, kEfdSC, "--db", db});
  ASSERT_EQ(imp.Codigo, kSaidaSucesso) << imp.Erros;
  EXPECT_EQ(imp.Saida.rfind("Banco criado: " + db + "\n", 0), 0u) << imp.Saida;
  EXPECT_NE(imp.Saida.find("2 arquivo(s) importado(s), 0 recusado(s)"), std::string::npos);

  auto conc = Rodar({"conciliar", "--db", db});
  EXPECT_EQ(conc.Codigo, kSaidaSucesso) << conc.Saida << conc.Erros;
  EXPECT_EQ(ContarOcorrencias(conc.Saida, "  sem diferenças\n"), 2) << conc.Saida;

  auto al = Rodar({"imprimir", "--db", db, "--empresa", "1", "--todos", "--estado", "AL",
                   "--inicio", "01/05/2024", "--fim", "31/05/2024", "--formato", "texto"});
  ASSERT_EQ(al.Codigo, kSaidaSucesso) << al.Erros;
  for (const char* s : {"pNomeEmpresa=COMERCIAL VERDES CAMPOS LTDA", "APURAÇÃO DOS SALDOS",
                        "013 - Imposto a recolher | pValor=45.024,97"})
    EXPECT_NE(al.Saida.find(s), std::string::npos) << s;

  // One cent off the declared output debits: conciliar exits 4 and the print warns.
  ExecutarSQL(db,
              "update APURACAODECLARADA set VALOR = VALOR + 0.01 where CODIGOEMPRESA = 1 "
              "and ITEM = 1");
  auto dif = Rodar({"conciliar", "--db", db, "--empresa", "1"});
  EXPECT_EQ(dif.Codigo, kSaidaDivergencia) << dif.Saida << dif.Erros;
  EXPECT_NE(dif.Saida.find("45.078,61        45.078,62  diferença -0,01"), std::string::npos)
      << dif.Saida;
  auto aviso = Rodar({"imprimir", "--db", db, "--empresa", "1", "--todos", "--estado", "AL",
                      "--inicio", "01/05/2024", "--fim", "31/05/2024", "--formato", "texto"});
  EXPECT_EQ(aviso.Codigo, kSaidaSucesso) << aviso.Erros;
  EXPECT_NE(aviso.Erros.find("difere da declarada na EFD: item 001"), std::string::npos)
      << aviso.Erros;

  struct Caso {
    const char* nome;
    std::vector<std::string> args;
    int codigo;
    std::string erro;
  };
  // A file already imported is passed over by name, and that alone is no error.
  auto ja = Rodar({"importar-efd", kEfdAL, "--db", db});
  EXPECT_EQ(ja.Codigo, kSaidaSucesso) << ja.Erros;
  EXPECT_EQ(ja.Saida, kEfdAL + ": já importado; use --substituir\n") << ja.Saida;
  const std::vector<Caso> kCasos = {
      {"conciliar empresa desconhecida",
       {"conciliar", "--db", db, "--empresa", "9"},
       kSaidaErro,
       "Empresa não encontrada: 9 (veja os códigos com 'livro-apuracao estabelecimentos"},
      {"conciliar estabelecimento desconhecido",
       {"conciliar", "--db", db, "--empresa", "1", "--estab", "3"},
       kSaidaErro,
       "Estabelecimento 3 não encontrado na empresa 1"},
      {"conciliar data de dois dígitos",
       {"conciliar", "--db", db, "--inicio", "1/5/24"},
       kSaidaUso,
       "data inválida em --inicio: '1/5/24' (use dd/mm/aaaa)"},
      {"demo em pasta inexistente",
       {"demo", "--db", Pasta + "/nao/demo.db"},
       kSaidaErro,
       "não é possível criar o banco " + Pasta + "/nao/demo.db: a pasta " + Pasta +
           "/nao não existe"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nome);
    auto r = Rodar(c.args);
    EXPECT_EQ(r.Codigo, c.codigo) << r.Erros;
    EXPECT_NE(r.Erros.find(c.erro), std::string::npos) << r.Erros;
    EXPECT_EQ(ContarLinhasDeTexto(r.Erros), 1) << r.Erros;
  }

  // A file that is not EFD, into a database that does not exist yet: nothing is left behind.
  std::string naoEfd = Pasta + "/nao-efd.txt";
  std::ofstream(naoEfd) << "isto não é EFD\n";
  auto recusado = Rodar({"importar-efd", naoEfd, "--db", Pasta + "/novo.db"});
  EXPECT_EQ(recusado.Codigo, kSaidaErro);
  EXPECT_NE(recusado.Erros.find("arquivo recusado, nada gravado"), std::string::npos);
  EXPECT_EQ(recusado.Saida, "");
  for (const auto& nome : ListarPasta(Pasta))
    EXPECT_EQ(nome.rfind("novo.db", 0), std::string::npos) << "sobrou " << nome;
}

// An anonymised copy whose CNPJ fails its check digits: refused, the message naming the option
// that imports it; with the option, imported with a warning under the file's line.
TEST_F(AppCli, ImportarEFDComCNPJInvalidoSoComAOpcao) {
  std::string efd =
      LerArquivo(std::string(KLIVRO_SOURCE_DIR) + "/tests/efd/fixtures/rj-2025-01.txt");
  const size_t p = efd.find("11222333000181");
  ASSERT_NE(p, std::string::npos);
  efd.replace(p, 14, "11222333000182");
  const std::string arquivo = Pasta + "/anonimizado.txt", db = Pasta + "/anonimizado.db";
  std::ofstream(arquivo, std::ios::binary) << efd;
  auto recusado = Rodar({"importar-efd", arquivo, "--db", db});
  EXPECT_EQ(recusado.Codigo, kSaidaErro);
  EXPECT_NE(recusado.Erros.find("linha 1, registro 0000, campo 07 CNPJ: CNPJ inválido: "
                                "'11222333000182' (dígitos verificadores); para importar assim "
                                "mesmo (uma cópia anonimizada, por exemplo), use "
                                "--aceitar-cnpj-invalido"),
            std::string::npos)
      << recusado.Erros;
  auto aceito = Rodar({"importar-efd", arquivo, "--db", db, "--aceitar-cnpj-invalido"});
  EXPECT_EQ(aceito.Codigo, kSaidaSucesso) << aceito.Erros;
  EXPECT_NE(aceito.Saida.find("\n  aviso: registro 0000, linha 1: CNPJ '11222333000182' com "
                              "dígitos verificadores inválidos, importado como está "
                              "(--aceitar-cnpj-invalido)\n"),
            std::string::npos)
      << aceito.Saida;
}

// Prints of one book from eight processes at once (eight connections to the same database):
// the sheets they record never overlap; each one refused says why and leaves no book. Prints of
// another book do not wait for the first book's control.
TEST_F(AppCli, ImpressoesSimultaneasDoMesmoLivroNaoGravamFolhasSobrepostas) {
  std::string db = NovoBancoDemo();
  const std::string kFolhas =
      "select NUMLIVRO, FOLHAINICIAL, FOLHAFINAL from LIVROIMPRESSO where CODIGOEMPRESA = 1 and "
      "CODIGOESTAB = 1 order by NUMLIVRO, FOLHAINICIAL";
  const size_t antes = Banco::Abrir(db)->Consultar(kFolhas).size();
  constexpr int kProcessos = 8;
  std::vector<std::future<ResultadoProcesso>> rodando;
  for (int i = 0; i < kProcessos; ++i) {
    std::vector<std::string> a = {"imprimir",
                                  "--db",
                                  db,
                                  "--empresa",
                                  "1",
                                  "--estab",
                                  "1",
                                  "--inicio",
                                  "01/01/2026",
                                  "--fim",
                                  "31/03/2026",
                                  "--termos",
                                  "--atualizar-controle",
                                  "--sim",
                                  "--saida",
                                  Pasta + "/livro" + std::to_string(i) + ".pdf"};
    rodando.push_back(std::async(std::launch::async,
                                 [a] { return RodarProcesso(I().Executavel, a, I().Trabalho); }));
  }
  int gravaram = 0;
  for (int i = 0; i < kProcessos; ++i) {
    ResultadoProcesso r = rodando[static_cast<size_t>(i)].get();
    SCOPED_TRACE("processo " + std::to_string(i) + ": " + r.Erros);
    const std::string pdf = Pasta + "/livro" + std::to_string(i) + ".pdf";
    if (r.Codigo == kSaidaSucesso) {
      ++gravaram;
      EXPECT_TRUE(fs::exists(pdf));
    } else {
      EXPECT_EQ(r.Codigo, kSaidaErro);
      // The same period: refused before printing or, when both printed at once, when recording;
      // a print of the book that began before another recorded it fails on the sheets.
      EXPECT_TRUE(r.Erros.find("O período 01/2026 do estabelecimento 1 já consta do livro 1") !=
                      std::string::npos ||
                  r.Erros.find("Outra impressão registrou folhas deste livro (empresa 1, "
                               "estabelecimento 1) depois que esta impressão começou a "
                               "numerá-lo. Nada foi registrado no controle dos livros; imprima "
                               "novamente.") != std::string::npos);
      EXPECT_FALSE(fs::exists(pdf));
    }
  }
  EXPECT_EQ(gravaram, 1);
  auto folhas = Banco::Abrir(db)->Consultar(kFolhas);
  EXPECT_EQ(folhas.size(), antes + static_cast<size_t>(gravaram));
  for (size_t i = 1; i < folhas.size(); ++i) {
    if (CelulaInteiro(folhas[i][0]) != CelulaInteiro(folhas[i - 1][0])) continue;
    EXPECT_GT(CelulaInteiro(folhas[i][1]), CelulaInteiro(folhas[i - 1][2]))
        << "folhas sobrepostas no livro " << CelulaInteiro(folhas[i][0]);
  }

  if (!kteste::EmPostgreSQL()) return;  // the file has one writer at a time
  // Another connection holds book 1's control open: book 2 is recorded meanwhile.
  auto outro = Banco::Abrir(db);
  Banco::Transacao segura(*outro);
  outro->Conexao().ReservarLivro(1, 1, 6);
  auto r = Imprimir(
      db, {"--estab", "2", "--atualizar-controle", "--sim", "--saida", Pasta + "/outro.pdf"});
  EXPECT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  EXPECT_EQ(ContarLinhas(db, "select count(*) from LIVROIMPRESSO where CODIGOESTAB = 2"), 1);
}

// A demo file copied into a new database (on the PostgreSQL run, the tests' server), with its
// statistics, prints the same book; a destination that holds tables is refused and left as it was.
TEST_F(AppCli, CopiarBancoImprimeOMesmoLivroNosDoisBancos) {
  std::string origem = Pasta + "/origem.db";
  ASSERT_EQ(Rodar({"demo", "--db", origem}).Codigo, kSaidaSucesso);
  const std::string destino = NovoBancoVazio("copia.db");
  auto r = Rodar({"copiar-banco", "--de", origem, "--para", destino});
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  EXPECT_NE(r.Saida.find("Banco copiado: " + std::to_string(TabelasDoEsquema().size() - 1) +
                         " tabela(s), "),
            std::string::npos)
      << r.Saida;
  EXPECT_NE(r.Saida.find("contagens conferidas em " + destino), std::string::npos) << r.Saida;
  for (const char* t : {"LCTOFIS", "CFOP", "NUMERACAOLIVRO", "APURACAODIFALUF"}) {
    SCOPED_TRACE(t);
    const std::string sql = std::string("select count(*) from ") + t;
    EXPECT_GT(ContarLinhas(origem, sql), 0);
    EXPECT_EQ(ContarLinhas(destino, sql), ContarLinhas(origem, sql));
  }
  // The copy carries the planner's statistics of its rows.
  EXPECT_GT(ContarLinhas(destino, kteste::EmPostgreSQL()
                                      ? "select count(*) from pg_stats where tablename = 'lctofis'"
                                      : "select count(*) from sqlite_stat1 where tbl = 'LCTOFIS'"),
            0);
  auto deArquivo = Imprimir(origem, {"--formato", "texto", "--termos"});
  auto daCopia = Imprimir(destino, {"--formato", "texto", "--termos"});
  ASSERT_EQ(daCopia.Codigo, kSaidaSucesso) << daCopia.Erros;
  EXPECT_EQ(daCopia.Saida, deArquivo.Saida);

  auto deNovo = Rodar({"copiar-banco", "--de", origem, "--para", destino});
  EXPECT_EQ(deNovo.Codigo, kSaidaErro);
  EXPECT_NE(deNovo.Erros.find(kteste::EmPostgreSQL() ? "já tem tabelas" : "já existe"),
            std::string::npos)
      << deNovo.Erros;
  EXPECT_EQ(ContarLinhas(destino, "select count(*) from LCTOFIS"),
            ContarLinhas(origem, "select count(*) from LCTOFIS"));
}

// A password in a connection string is refused before anything connects, and never echoed.
TEST_F(AppCli, ConexaoComSenhaERecusadaSemMostrala) {
  for (const std::vector<std::string>& a :
       {std::vector<std::string>{"estabelecimentos", "--db", "postgresql://livros:segredo@srv/f"},
        {"copiar-banco", "--de", I().Banco, "--para", "host=srv dbname=f password=segredo"}}) {
    SCOPED_TRACE(a[0]);
    auto r = Rodar(a);
    EXPECT_EQ(r.Codigo, kSaidaErro);
    EXPECT_NE(r.Erros.find("não pode conter a senha"), std::string::npos) << r.Erros;
    EXPECT_NE(r.Erros.find("PGPASSWORD"), std::string::npos) << r.Erros;
    EXPECT_EQ(r.Erros.find("segredo"), std::string::npos) << r.Erros;
    EXPECT_EQ(ContarLinhasDeTexto(r.Erros), 1) << r.Erros;
  }
}

// The connection to the server lost in the middle of a print, here at its last step (the book
// is done and waits for its control): a clear message, nothing recorded and no book left.
TEST_F(AppCli, ConexaoPerdidaNoMeioDaImpressaoNaoGravaNada) {
  KLIVRO_SO_POSTGRESQL();
  std::string db = NovoBancoDemo();
  const std::string nome = Bancos.back()->NomeNoServidor();
  const std::string kLivros = "select count(*) from LIVROIMPRESSO";
  const int64_t antes = ContarLinhas(db, kLivros);
  // Holding book 1's control makes the print wait there, connected, with its PDF complete.
  auto outro = Banco::Abrir(db + " application_name=klivro-teste");  // not the one cut below
  Banco::Transacao segura(*outro);
  outro->Conexao().ReservarLivro(1, 1, 6);
  const std::string pdf = Pasta + "/livro.pdf";
  auto impressao = std::async(std::launch::async, [&] {
    return Imprimir(db,
                    {"--estab", "1", "--termos", "--atualizar-controle", "--sim", "--saida", pdf});
  });
  const std::string esperando =
      "select count(*) from pg_stat_activity where datname = '" + nome +
      "' and application_name = 'livro-apuracao' and wait_event_type = 'Lock'";
  bool viu = false;
  for (int i = 0; i < 600 && !viu; ++i) {
    viu = kteste::ContarNoServidor(esperando) > 0;
    if (!viu) ::usleep(50 * 1000);
  }
  ASSERT_TRUE(viu) << "a impressão não chegou ao controle de livros";
  kteste::ExecutarNoServidor(
      "select pg_terminate_backend(pid, 5000) from pg_stat_activity where datname = '" + nome +
      "' and application_name = 'livro-apuracao'");
  ResultadoProcesso r = impressao.get();
  EXPECT_EQ(r.Codigo, kSaidaErro) << r.Erros;
  EXPECT_NE(r.Erros.find("A conexão com o servidor do banco de dados foi perdida (" + db +
                         "); a operação em andamento foi desfeita no servidor."),
            std::string::npos)
      << r.Erros;
  EXPECT_FALSE(fs::exists(pdf));
  EXPECT_EQ(ListarPasta(Pasta), std::vector<std::string>{});
  segura.Confirmar();
  EXPECT_EQ(ContarLinhas(db, kLivros), antes);
}

// On a server, a login that may only read is refused before anything is printed or imported.
TEST_F(AppCli, UsuarioSoDeLeituraNoServidorRecusadoAntesDeGravar) {
  KLIVRO_SO_POSTGRESQL();
  std::string db = NovoBancoDemo();
  kteste::ExecutarNoServidor("GRANT SELECT ON ALL TABLES IN SCHEMA public TO klivro_leitura",
                             Bancos.back()->NomeNoServidor());
  const std::string leitura = db + " user=klivro_leitura";
  ASSERT_EQ(Rodar({"estabelecimentos", "--db", leitura}).Codigo, kSaidaSucesso);
  std::string pdf = Pasta + "/livro.pdf";
  auto r = Imprimir(leitura, {"--estab", "1", "--atualizar-controle", "--sim", "--saida", pdf});
  EXPECT_EQ(r.Codigo, kSaidaErro) << r.Erros;
  EXPECT_NE(r.Erros.find("não pode ser gravado (o usuário klivro_leitura não tem permissão de "
                         "INSERT em LIVROIMPRESSO"),
            std::string::npos)
      << r.Erros;
  EXPECT_FALSE(fs::exists(pdf));
  auto imp = Rodar({"importar-efd", kEfdAL, "--db", leitura});
  EXPECT_EQ(imp.Codigo, kSaidaErro) << imp.Erros;
  EXPECT_NE(imp.Erros.find("não pode ser gravado"), std::string::npos) << imp.Erros;
}

// Each operation needs its own rights, and only those: a login that may write the book control
// prints definitively; an annulment it may not do names the right that is missing.
TEST_F(AppCli, DireitosConferidosPorOperacaoNoServidor) {
  KLIVRO_SO_POSTGRESQL();
  std::string db = NovoBancoDemo();
  kteste::ExecutarNoServidor(
      "GRANT SELECT ON ALL TABLES IN SCHEMA public TO klivro_leitura; GRANT INSERT ON "
      "LIVROIMPRESSO, NUMERACAOLIVRO, LIVROARQUIVO, AUDITORIA TO klivro_leitura",
      Bancos.back()->NomeNoServidor());
  const std::string usuario = db + " user=klivro_leitura";
  std::string pdf = Pasta + "/livro.pdf";
  auto r = Imprimir(usuario, {"--estab", "1", "--atualizar-controle", "--sim", "--saida", pdf});
  EXPECT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  r = Rodar({"livros", "--db", usuario, "--anular", "--empresa", "1", "--estab", "1", "--livro",
             "1", "--folha", "2", "--motivo", "teste"});
  EXPECT_EQ(r.Codigo, kSaidaErro) << r.Erros;
  EXPECT_NE(r.Erros.find("o usuário klivro_leitura não tem permissão de UPDATE em LIVROIMPRESSO"),
            std::string::npos)
      << r.Erros;
  EXPECT_EQ(r.Erros.find("permission denied"), std::string::npos) << r.Erros;
}

// An EFD import needs its own tables only, never the book control's: a role that may write every
// table the import writes but LCTOFIS is told what is missing; granted that, it imports.
TEST_F(AppCli, ImportacaoConfereSoOsDireitosDasSuasTabelas) {
  KLIVRO_SO_POSTGRESQL();
  std::string db = NovoBancoDemo();
  kteste::ExecutarNoServidor(
      "GRANT SELECT ON ALL TABLES IN SCHEMA public TO klivro_leitura; GRANT INSERT, UPDATE, "
      "DELETE ON EMPRESA, ESTAB, CONTADOR, PARTICIPANTE, PERIODOAPURADOFIS, APURACAODECLARADA, "
      "APURACAOSTUF, APURACAODIFALUF, DEBITOESPECIAL, ICMSRECOLHER, OBRIGACAOUF, "
      "OUTRAOPERACAOICMSRJ TO klivro_leitura; GRANT DELETE ON LCTOFIS TO klivro_leitura; GRANT "
      "INSERT ON AUDITORIA TO klivro_leitura",
      Bancos.back()->NomeNoServidor());
  const std::string usuario = db + " user=klivro_leitura";
  auto r = Rodar({"importar-efd", kEfdAL, "--db", usuario});
  EXPECT_EQ(r.Codigo, kSaidaErro) << r.Erros;
  EXPECT_NE(r.Erros.find("(o usuário klivro_leitura não tem permissão de INSERT em LCTOFIS); a "
                         "importação grava nele os dados da EFD"),
            std::string::npos)
      << r.Erros;
  kteste::ExecutarNoServidor("GRANT INSERT ON LCTOFIS TO klivro_leitura",
                             Bancos.back()->NomeNoServidor());
  r = Rodar({"importar-efd", kEfdAL, "--db", usuario});
  EXPECT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
}
