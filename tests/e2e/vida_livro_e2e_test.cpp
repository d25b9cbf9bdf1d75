// A book over its whole life on the installed tool: monthly definitive prints without terms, the
// book's terms issued when it closes, books closed on purpose or per fiscal year, and reprints
// that repeat every recorded sheet number.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "base_e2e.h"
#include "fiscal/banco.h"
#include "host/format.h"

namespace fs = std::filesystem;

namespace {
constexpr int kSucesso = kSaidaSucesso, kErro = kSaidaErro;

// The pages of a text dump with their sheet numbers, the page's position in its file left out:
// a reprint of several prints is one file.
std::string SemPosicaoDaPagina(const std::string& texto) {
  static const std::regex kPosicao("== Página [0-9]+ ");
  return std::regex_replace(texto, kPosicao, "== Página ");
}

std::vector<std::string> Folhas(const std::string& texto) {
  static const std::regex kFolha("pNumFolha=Folha: ([0-9]+)");
  std::vector<std::string> out;
  for (std::sregex_iterator i(texto.begin(), texto.end(), kFolha), fim; i != fim; ++i)
    out.push_back((*i)[1]);
  return out;
}

// Rows of a query on either backend, through the tool's own database layer; cells joined by '|'.
std::vector<std::string> Linhas(const std::string& banco, const std::string& sql) {
  std::vector<std::string> out;
  for (const auto& linha : Banco::Abrir(banco)->Consultar(sql)) {
    std::string l;
    for (size_t i = 0; i < linha.size(); ++i) l += (i ? "|" : "") + VarToStr(linha[i]);
    out.push_back(l);
  }
  return out;
}

class VidaDoLivro : public kteste::TesteE2E {
 protected:
  VidaDoLivro() : TesteE2E("klivro-e2e-vida") {}
  void SetUp() override {
    TesteE2E::SetUp();
    Db = NovoBancoDemo();
  }
  // A definitive print of the matrix, as text, into `arquivo` of the test's folder.
  ResultadoProcesso Definitiva(const std::string& inicio, const std::string& fim,
                               const std::string& arquivo, std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"imprimir",
                                  "--db",
                                  Db,
                                  "--empresa",
                                  "1",
                                  "--estab",
                                  "1",
                                  "--inicio",
                                  inicio,
                                  "--fim",
                                  fim,
                                  "--atualizar-controle",
                                  "--sim",
                                  "--formato",
                                  "texto",
                                  "--saida",
                                  Pasta + "/" + arquivo};
    a.insert(a.end(), extra.begin(), extra.end());
    return Rodar(a);
  }
  std::string Ler(const std::string& arquivo) const { return LerArquivo(Pasta + "/" + arquivo); }
  std::string Db;
};

}  // namespace

TEST_F(VidaDoLivro, ReimpressaoDoLivroInteiroRepeteCadaFolhaRegistrada) {
  // The office's months, each definitive and to its own file, continuing the book of 2025
  // (sheets 2 to 42, whose data this database does not hold).
  const char* const kMeses[][3] = {{"01/01/2026", "31/01/2026", "jan.txt"},
                                   {"01/02/2026", "28/02/2026", "fev.txt"},
                                   {"01/03/2026", "31/03/2026", "mar.txt"}};
  std::string originais;
  for (const auto& m : kMeses) {
    auto r = Definitiva(m[0], m[1], m[2]);
    ASSERT_EQ(r.Codigo, kSucesso) << r.Erros;
    originais += Ler(m[2]);
  }
  const auto folhas = Folhas(originais);
  ASSERT_FALSE(folhas.empty());
  EXPECT_EQ(folhas.front(), "0043");

  auto r = Rodar({"reimprimir", "--db", Db, "--empresa", "1", "--estab", "1", "--livro", "1",
                  "--formato", "texto", "--saida", Pasta + "/livro1.txt"});
  ASSERT_EQ(r.Codigo, kSucesso) << r.Erros;
  // Sheet for sheet the original prints; the sheets of 2025 are reported, not reused.
  EXPECT_EQ(SemPosicaoDaPagina(Ler("livro1.txt")), SemPosicaoDaPagina(originais));
  EXPECT_NE(r.Erros.find("não há dados de 07/2025 a 12/2025: folhas 2 a 42 não reimpressas"),
            std::string::npos)
      << r.Erros;
  EXPECT_EQ(r.Erros.find("Os dados mudaram"), std::string::npos) << r.Erros;
}

TEST_F(VidaDoLivro, NumeracaoDizOndeAProximaImpressaoComeca) {
  auto n = Rodar({"numeracao", "--db", Db, "--empresa", "1", "--estab", "2"});
  ASSERT_EQ(n.Codigo, kSucesso) << n.Erros;
  // Niterói has no set-up: its first definitive print starts on sheet 2, not 1.
  EXPECT_NE(n.Saida.find("a folha 1 de cada livro é a do seu termo de abertura"), std::string::npos)
      << n.Saida;
  EXPECT_NE(n.Saida.find("a próxima impressão definitiva começa no livro 1, folha 2"),
            std::string::npos)
      << n.Saida;
  auto d = Rodar({"imprimir", "--db", Db, "--empresa", "1", "--estab", "2", "--inicio",
                  "01/01/2026", "--fim", "31/01/2026", "--atualizar-controle", "--sim", "--formato",
                  "texto", "--saida", Pasta + "/n.txt"});
  ASSERT_EQ(d.Codigo, kSucesso) << d.Erros;
  EXPECT_EQ(Folhas(Ler("n.txt")).front(), "0002");
}

TEST_F(VidaDoLivro, TermosDoLivroInteiroEmitidosNoFimEncerramOLivro) {
  for (const auto& m : {std::vector<std::string>{"01/01/2026", "31/01/2026", "jan.txt"},
                        std::vector<std::string>{"01/02/2026", "28/02/2026", "fev.txt"}}) {
    auto r = Definitiva(m[0], m[1], m[2]);
    ASSERT_EQ(r.Codigo, kSucesso) << r.Erros;
  }
  const std::vector<std::string> termos = {"termos", "--db",      Db,      "--empresa",
                                           "1",      "--estab",   "1",     "--livro",
                                           "1",      "--formato", "texto", "--saida"};
  auto com = [&termos](const std::string& saida) {
    auto a = termos;
    a.push_back(saida);
    return a;
  };
  auto t = Rodar(com(Pasta + "/termos.txt"));
  ASSERT_EQ(t.Codigo, kSucesso) << t.Erros;
  // One opening and one closing term, each stating every sheet (the last page is 58, the
  // closing term's sheet 59) and the whole period, from the book's first recorded print.
  const std::string texto = Ler("termos.txt");
  EXPECT_NE(texto.find("TERMO DE ABERTURA | pFolhaTermo=Livro: 0001   Folha: 0001"),
            std::string::npos);
  EXPECT_NE(texto.find("TERMO DE ENCERRAMENTO | pFolhaTermo=Livro: 0001   Folha: 0059"),
            std::string::npos);
  const std::string contem = "Contém este livro 59 folhas numeradas eletronicamente, de 1 a 59";
  ASSERT_NE(texto.find(contem), std::string::npos) << texto;
  EXPECT_NE(texto.find(contem, texto.find(contem) + 1), std::string::npos);
  EXPECT_NE(texto.find("pRotulo=Período: | pValor=01/07/2025 a 28/02/2026"), std::string::npos);
  const auto registro =
      Linhas(Db, "select NUMLIVRO, FOLHAABERTURA, FOLHAENCERRAMENTO from LIVROENCERRADO");
  EXPECT_EQ(registro, (std::vector<std::string>{"1|1|59"}));
  // No LIVROIMPRESSO row for the terms.
  EXPECT_EQ(Linhas(Db, "select count(*) from LIVROIMPRESSO"), (std::vector<std::string>{"3"}));

  // The whole book reprinted: its pages on their sheets, between the terms as they were issued.
  auto livro = Rodar({"reimprimir", "--db", Db, "--empresa", "1", "--estab", "1", "--livro", "1",
                      "--formato", "texto", "--saida", Pasta + "/livro1.txt"});
  ASSERT_EQ(livro.Codigo, kSucesso) << livro.Erros;
  const std::string reimpresso = Ler("livro1.txt");
  EXPECT_EQ(reimpresso.find(contem), texto.find(contem)) << reimpresso;
  EXPECT_NE(reimpresso.find("TERMO DE ENCERRAMENTO | pFolhaTermo=Livro: 0001   Folha: 0059"),
            std::string::npos);
  EXPECT_EQ(Folhas(reimpresso), Folhas(Ler("jan.txt") + Ler("fev.txt")));

  // The next definitive print opens book 2.
  auto marco = Definitiva("01/03/2026", "31/03/2026", "mar.txt");
  ASSERT_EQ(marco.Codigo, kSucesso) << marco.Erros;
  EXPECT_NE(Ler("mar.txt").find("pNumLivro=Livro: 0002 | pNumFolha=Folha: 0002"),
            std::string::npos);

  // Issued again: both terms reprinted, nothing recorded.
  auto de_novo = Rodar(com(Pasta + "/termos2.txt"));
  ASSERT_EQ(de_novo.Codigo, kSucesso) << de_novo.Erros;
  EXPECT_EQ(Ler("termos2.txt"), texto);
  EXPECT_NE(de_novo.Erros.find("nada foi gravado"), std::string::npos) << de_novo.Erros;
  EXPECT_EQ(Linhas(Db,
                   "select NUMLIVRO, FOLHAABERTURA, FOLHAENCERRAMENTO from "
                   "LIVROENCERRADO"),
            registro);

  // A book the control does not hold, or holds for another establishment: one line, exit 1.
  struct Caso {
    std::vector<std::string> Args;
    std::string Erro;
  };
  const Caso kCasos[] = {
      {{"termos", "--db", Db, "--empresa", "1", "--estab", "1", "--livro", "9", "--saida",
        Pasta + "/x.pdf"},
       "livro-apuracao: o livro 9 do estabelecimento 1 não está no controle dos livros"},
      {{"termos", "--db", Db, "--empresa", "1", "--estab", "2", "--livro", "1", "--saida",
        Pasta + "/x.pdf"},
       "livro-apuracao: o livro 1 do estabelecimento 2 não está no controle dos livros"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Erro);
    auto r = Rodar(c.Args);
    EXPECT_EQ(r.Codigo, kErro);
    EXPECT_EQ(r.Erros.rfind(c.Erro, 0), 0u) << r.Erros;
    EXPECT_EQ(std::count(r.Erros.begin(), r.Erros.end(), '\n'), 1) << r.Erros;
    EXPECT_FALSE(fs::exists(Pasta + "/x.pdf"));
  }
}

TEST_F(VidaDoLivro, LivroEncerradoDePropositoOuPorAno) {
  auto jan = Definitiva("01/01/2026", "31/01/2026", "jan.txt");
  ASSERT_EQ(jan.Codigo, kSucesso) << jan.Erros;
  // Every definitive print says what it recorded.
  EXPECT_NE(jan.Erros.find("Registrado: estab. 1, livro 1, folhas 43 a 50, 01/2026\n"),
            std::string::npos)
      << jan.Erros;
  auto enc = Rodar({"livros", "--db", Db, "--empresa", "1", "--estab", "1", "--encerrar"});
  ASSERT_EQ(enc.Codigo, kSucesso) << enc.Erros;
  auto lista = Rodar({"livros", "--db", Db, "--empresa", "1", "--estab", "1"});
  EXPECT_NE(lista.Saida.find("Livro 1: encerrado em "), std::string::npos) << lista.Saida;
  // Closed: February opens book 2; closing it again is refused.
  auto fev = Definitiva("01/02/2026", "28/02/2026", "fev.txt");
  ASSERT_EQ(fev.Codigo, kSucesso) << fev.Erros;
  EXPECT_NE(Ler("fev.txt").find("pNumLivro=Livro: 0002 | pNumFolha=Folha: 0002"),
            std::string::npos);
  auto outra =
      Rodar({"livros", "--db", Db, "--empresa", "1", "--estab", "1", "--encerrar", "--livro", "1"});
  EXPECT_EQ(outra.Codigo, kErro);
  EXPECT_NE(outra.Erros.find("O livro 1 do estabelecimento 1 já está encerrado."),
            std::string::npos)
      << outra.Erros;

  // One book per fiscal year: Niterói's January of 2026 after December of 2025 opens book 2.
  auto n =
      Rodar({"numeracao", "--db", Db, "--empresa", "1", "--estab", "2", "--livro-por-ano", "sim"});
  ASSERT_EQ(n.Codigo, kSucesso) << n.Erros;
  EXPECT_NE(n.Saida.find("um livro por ano"), std::string::npos) << n.Saida;
  // Terms inside a print are for one year of such a book: the book breaks at the new year.
  auto termos =
      Rodar({"imprimir", "--db", Db, "--empresa", "1", "--estab", "2", "--inicio", "01/12/2025",
             "--fim", "31/01/2026", "--termos", "--saida", Pasta + "/t.pdf"});
  EXPECT_EQ(termos.Codigo, kSaidaUso);
  EXPECT_NE(termos.Erros.find("o estabelecimento 2 tem um livro por ano e o intervalo passa de um "
                              "ano para o outro"),
            std::string::npos)
      << termos.Erros;
  auto ruim = Rodar(
      {"numeracao", "--db", Db, "--empresa", "1", "--estab", "2", "--livro-por-ano", "talvez"});
  EXPECT_EQ(ruim.Codigo, kSaidaUso);
  auto ano = Rodar({"imprimir", "--db", Db, "--empresa", "1", "--estab", "2", "--inicio",
                    "01/01/2026", "--fim", "31/01/2026", "--atualizar-controle", "--sim",
                    "--formato", "texto", "--saida", Pasta + "/n1.txt"});
  ASSERT_EQ(ano.Codigo, kSucesso) << ano.Erros;
  // As if that print had been of December 2025.
  Banco::Abrir(Db)->Executar(
      "update LIVROIMPRESSO set DATAINICIAL = ?, DATAFINAL = ? where CODIGOESTAB = 2",
      {TkVariant(EncodeDate(2025, 12, 1)), TkVariant(EncodeDate(2025, 12, 31))});
  auto prox = Rodar({"numeracao", "--db", Db, "--empresa", "1", "--estab", "2"});
  EXPECT_NE(prox.Saida.find("a próxima impressão definitiva começa no livro 2, folha 2"),
            std::string::npos)
      << prox.Saida;
  auto novo = Rodar({"imprimir", "--db", Db, "--empresa", "1", "--estab", "2", "--inicio",
                     "01/02/2026", "--fim", "28/02/2026", "--atualizar-controle", "--sim",
                     "--formato", "texto", "--saida", Pasta + "/n2.txt"});
  ASSERT_EQ(novo.Codigo, kSucesso) << novo.Erros;
  EXPECT_NE(Ler("n2.txt").find("pNumLivro=Livro: 0002 | pNumFolha=Folha: 0002"), std::string::npos);
}

TEST_F(VidaDoLivro, RascunhoNaoSubstituiLivroDefinitivoNemAssinado) {
  const std::string pasta = Pasta + "/livros";
  fs::create_directories(pasta);
  auto imprimir = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = {"imprimir",   "--db",    Db,          "--empresa",
                                  "1",          "--estab", "1,2",       "--inicio",
                                  "01/01/2026", "--fim",   "31/03/2026"};
    a.insert(a.end(), extra.begin(), extra.end());
    return Rodar(a);
  };
  auto def = imprimir({"--atualizar-controle", "--sim", "--saida-por-estabelecimento", pasta});
  ASSERT_EQ(def.Codigo, kSucesso) << def.Erros;
  const std::string definitivo = pasta + "/livro-1-1-20260101-20260331.pdf";
  const std::string original = LerArquivo(definitivo);
  // The same folder's draft takes names of its own.
  auto rascunho = imprimir({"--saida-por-estabelecimento", pasta});
  ASSERT_EQ(rascunho.Codigo, kSucesso) << rascunho.Erros;
  EXPECT_EQ(ListarPasta(pasta),
            (std::vector<std::string>{
                "livro-1-1-20260101-20260331-rascunho.pdf", "livro-1-1-20260101-20260331.pdf",
                "livro-1-2-20260101-20260331-rascunho.pdf", "livro-1-2-20260101-20260331.pdf"}));
  // A file a print or a reprint would write over: refused when it is a recorded definitive
  // book or a signed PDF, unless asked; any other file is replaced as before.
  const std::string assinado = Pasta + "/assinado.pdf", outro = Pasta + "/outro.pdf";
  const std::string kAssinado = "%PDF-1.7\n1 0 obj << /Type /Sig /ByteRange [0 10 20 30] >>\n";
  std::ofstream(assinado) << kAssinado;
  std::ofstream(outro) << "um arquivo qualquer";
  struct Caso {
    std::vector<std::string> Args;
    int Codigo;
    std::string Erro;
  };
  const std::vector<std::string> reimprimir = {"reimprimir", "--db", Db,        "--empresa", "1",
                                               "--estab",    "1",    "--livro", "1"};
  auto com = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::string> rascunho1 = {"imprimir",   "--db",    Db,          "--empresa",
                                              "1",          "--estab", "1",         "--inicio",
                                              "01/01/2026", "--fim",   "31/01/2026"};
  const Caso kCasos[] = {
      {com(rascunho1, {"--saida", definitivo}), kErro,
       "livro-apuracao: o arquivo " + definitivo +
           " é um livro definitivo registrado no controle dos livros e não é substituído; "
           "escolha outro nome, ou use --substituir-arquivos para substituí-lo"},
      {com(reimprimir, {"--saida", definitivo}), kErro,
       "livro-apuracao: o arquivo " + definitivo + " é um livro definitivo registrado"},
      {com(rascunho1, {"--saida", assinado}), kErro,
       "livro-apuracao: o arquivo " + assinado + " é um PDF assinado e não é substituído"},
      {com(rascunho1, {"--saida", outro}), kSucesso, ""},
      {com(rascunho1, {"--saida", assinado, "--substituir-arquivos"}), kSucesso, ""},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Args.back());
    auto r = Rodar(c.Args);
    EXPECT_EQ(r.Codigo, c.Codigo) << r.Erros;
    if (!c.Erro.empty()) {
      EXPECT_EQ(r.Erros.rfind(c.Erro, 0), 0u) << r.Erros;
    }
  }
  EXPECT_EQ(LerArquivo(definitivo), original);
  EXPECT_NE(LerArquivo(assinado), kAssinado);
}

TEST_F(VidaDoLivro, PeriodosForaDaAtividade) {
  struct Caso {
    TDateTime InicioAtividade;
    int Codigo;
    std::vector<std::string> Inicios;  // pDataPeriodoIni of the pages, in order, once each
  };
  const Caso kCasos[] = {
      // January ends before the activity began on 10/02: February starts on 10/02, not 01/02.
      {EncodeDate(2026, 2, 10), kSucesso, {"10/02/2026", "01/03/2026"}},
      // Every period before the activity: nothing is printed, and it is an error.
      {EncodeDate(2026, 6, 1), kErro, {}},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(DateToStr(c.InicioAtividade));
    Banco::Abrir(Db)->Executar("update ESTAB set DATAINICIOATIV = ? where CODIGOESTAB = 1",
                               {TkVariant(c.InicioAtividade)});
    const std::string saida = Pasta + "/ativ.txt";
    std::error_code ec;
    fs::remove(saida, ec);
    auto r = Rodar({"imprimir", "--db", Db, "--empresa", "1", "--estab", "1", "--inicio",
                    "01/01/2026", "--fim", "31/03/2026", "--formato", "texto", "--saida", saida});
    EXPECT_EQ(r.Codigo, c.Codigo) << r.Erros;
    if (c.Codigo != kSucesso) {
      EXPECT_FALSE(fs::exists(saida));
      EXPECT_NE(r.Erros.find("livro-apuracao: nenhum período do intervalo pôde ser impresso"),
                std::string::npos)
          << r.Erros;
      continue;
    }
    static const std::regex kInicio("pDataPeriodoIni=([0-9/]+)");
    std::vector<std::string> inicios;
    const std::string texto = LerArquivo(saida);
    for (std::sregex_iterator i(texto.begin(), texto.end(), kInicio), fim; i != fim; ++i)
      if (inicios.empty() || inicios.back() != (*i)[1]) inicios.push_back((*i)[1]);
    EXPECT_EQ(inicios, c.Inicios);
  }
}

// --todos is every establishment of the book's state (RJ unless --estado says), the others named
// in one line; a state none of them is of is refused before anything is written.
TEST_F(VidaDoLivro, TodosSaoOsEstabelecimentosDoEstadoDoLivro) {
  struct Caso {
    const char* Nome;
    std::vector<std::string> Estado;  // the --estado option, when given
    int Codigo;
    std::vector<std::string> Estabs;  // the printed pages' establishments, in order
    std::string Linha;                // the one line on stderr naming those left out, or the error
  };
  const Caso kCasos[] = {
      {"sem --estado: o livro do RJ",
       {},
       kSucesso,
       {"Matriz - Centro", "Filial Niterói"},
       "Aviso: o livro de RJ leva só os estabelecimentos de RJ; ficaram de fora: 3 \u2014 "},
      // São Paulo's alone, which the demo never assessed.
      {"--estado SP",
       {"--estado", "SP"},
       kErro,
       {},
       "livro-apuracao: nenhum período de apuração do ICMS começa entre 01/01/2026 e 31/01/2026 no "
       "estabelecimento 3 da empresa 1;"},
      {"estado sem estabelecimentos",
       {"--estado", "MG"},
       kSaidaUso,
       {},
       "livro-apuracao: nenhum estabelecimento da empresa 1 é de MG; informe o estado do livro "
       "com --estado RJ ou --estado SP"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Nome);
    const std::string saida = Pasta + "/todos.txt";
    std::error_code ec;
    fs::remove(saida, ec);
    std::vector<std::string> a = {"imprimir",  "--db",     Db,           "--empresa", "1",
                                  "--todos",   "--inicio", "01/01/2026", "--fim",     "31/01/2026",
                                  "--formato", "texto",    "--saida",    saida};
    a.insert(a.end(), c.Estado.begin(), c.Estado.end());
    auto r = Rodar(a);
    ASSERT_EQ(r.Codigo, c.Codigo) << r.Erros;
    const size_t i = r.Erros.find(c.Linha);
    EXPECT_NE(i, std::string::npos) << r.Erros;
    if (i != std::string::npos) {  // one line, not one per establishment left out
      EXPECT_EQ(r.Erros.find("Aviso: o livro de", i + 1), std::string::npos) << r.Erros;
    }
    EXPECT_EQ(r.Erros.find("difere do estado"), std::string::npos) << r.Erros;
    if (c.Codigo != kSucesso) {
      EXPECT_FALSE(fs::exists(saida));
      continue;
    }
    static const std::regex kEstab("pNomeEstab=([^|\n]*[^ |\n])");
    std::vector<std::string> estabs;
    const std::string texto = LerArquivo(saida);
    for (std::sregex_iterator j(texto.begin(), texto.end(), kEstab), fim; j != fim; ++j)
      if (std::find(estabs.begin(), estabs.end(), (*j)[1]) == estabs.end())
        estabs.push_back((*j)[1]);
    EXPECT_EQ(estabs, c.Estabs);
  }
}
