// The terms modules on the real engine and the fiscal services: wording, identification and
// signatures of the opening and closing terms, as the text dump shows them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <dlfcn.h>

#include <map>
#include <vector>

#include "engine/relatorio.h"
#include "fiscal/banco.h"
#include "fiscal/controle_livro.h"
#include "fiscal/demo.h"
#include "fiscal/estabelecimentos.h"
#include "fiscal/servicos_fiscais.h"
#include "fiscal/termos.h"
#include "host/format.h"
#include "host/plugin_abi.h"
#include "host/services.h"
#include "tests/support/banco/banco_teste.h"
#include "tests/support/dump_texto.h"
#include "tests/support/temporarios.h"

namespace {

// A main report of one header section; the terms run inside it.
constexpr const char* kLayoutPrincipal = R"({
  "page": {"size": "A4"},
  "sections": [
    {"number": 1, "height": 20, "items": [
      {"type": "label", "name": "pNumFolha", "x": 0, "y": 0, "width": 200}]},
    {"number": 9, "height": 20, "items": [
      {"type": "label", "name": "pLinha", "x": 0, "y": 0, "width": 200}]}
  ]
})";

// Fixture for a single term run inside a small main report. The constructor fills a database with
// one company, one establishment and one accountant; a test may then change rows, and Imprimir
// runs a term module over them and returns the text dump.
class TermosModuloImpresso : public ::testing::Test {
 protected:
  TermosModuloImpresso() {
    banco = Banco::Criar(base.Destino());
    banco->Executar(
        "insert into EMPRESA (CODIGOEMPRESA, NOMEEMPRESA, TIPOINSCR, INSCRFEDERAL, NOMESOCIO, "
        "CPFSOCIO) values (?, ?, ?, ?, ?, ?)",
        {int64_t{4}, std::string("COMERCIAL GUANABARA LTDA"), int64_t{1},
         std::string("11222333000181"), std::string("MARIA DA SILVA"), std::string("52998224725")});
    // The state registration and the postal code go in as bare digits, so the punctuation the
    // tests look for, 06.540.48-1 and 20011-000, has to come from the module.
    banco->Executar(
        "insert into ESTAB (CODIGOEMPRESA, CODIGOESTAB, NOMEESTAB, TIPOINSCR, INSCRFEDERAL, "
        "INSCRESTAD, SIGLAESTADO, MUNICIPIO, ENDERECO, NUMERO, COMPLEMENTO, BAIRRO, CEP, "
        "DATAINICIOATIV) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {int64_t{4}, int64_t{2}, std::string("LOJA CENTRO"), int64_t{1},
         std::string("11222333000181"), std::string("06540481"), std::string("RJ"),
         std::string("Rio de Janeiro"), std::string("Rua da Assembleia"), std::string("10"),
         std::string("sala 501"), std::string("Centro"), std::string("20011000"),
         std::string("2020-01-01")});
    // Code 31 is the one Imprimir passes in pCodigoCont unless a test overrides it.
    banco->Executar(
        "insert into CONTADOR (CODIGOCONTADOR, NOMECONTADOR, CPFCONTADOR, CRCCONTADOR) "
        "values (?, ?, ?, ?)",
        {int64_t{31}, std::string("JOSE CONTADOR"), std::string(""), std::string("RJ-123456/O-7")});
    servicos = std::make_unique<TkServicosFiscais>(*banco);
    // Holds a raw pointer to the services, so it is made after them and, being declared later, is
    // destroyed before them.
    escopo = std::make_unique<ServicosNoEscopo>(servicos.get());
    const std::string layout = pasta.Caminho() + "/principal.json";
    // The temporary stream closes at the end of this statement, so the layout is fully on disk
    // before the engine is given its path.
    std::ofstream(layout) << kLayoutPrincipal;
    relatorio = std::make_unique<TkRelatorioMotor>(layout, nullptr, TkSaidaRelatorio{"", &dump});
    relatorio->SetDiretorioLayouts(KLIVRO_SOURCE_DIR "/layouts");
  }

  // Runs the module of that class once inside the main report with the given parameters.
  std::string Imprimir(const std::string& classe, const std::map<std::string, std::string>& p) {
    std::unique_ptr<TkDataModule> dm(CriarDMNovo(classe, nullptr));
    // The same object seen as a report module; dm keeps the ownership and frees it when this
    // method returns.
    auto* termo = dynamic_cast<TkDMReport*>(dm.get());
    EXPECT_NE(termo, nullptr);
    // Defaults for an opening term of book 7 with 51 sheets, signed by both the accountant and the
    // partner. The company, establishment and accountant codes match the rows the constructor
    // inserted.
    std::map<std::string, std::string> valores = {{"pTermo", "1"},
                                                  {"pTipoLivro", "6"},
                                                  {"pNumeroLivro", "7"},
                                                  {"pNumeroFolha", "51"},
                                                  {"pDataInicial", "01/01/2026"},
                                                  {"pDataFinal", "31/03/2026"},
                                                  {"pAssinCont", "1"},
                                                  {"pCodigoCont", "31"},
                                                  {"pAssinSocio", "1"},
                                                  {"pCodigoEmpresa", "4"},
                                                  {"pCodigoEstab", "2"}};
    // The caller's values replace the defaults key by key: {"pTermo", "2"} alone gives the closing
    // term of the same book.
    for (const auto& [k, v] : p) valores[k] = v;
    for (const auto& [k, v] : valores) termo->GetParams().SetValues(k, v);
    // Section 9 is printed first so that the main report has a page of its own. The term then
    // lands on page 2, the number the tests expect and the place where PaginaTermo starts reading.
    relatorio->Executar([&] {
      relatorio->RepPrintSection(9);
      relatorio->RepInterno(termo);
    });
    // The stream belongs to the fixture and is not emptied here, so a test that prints more than
    // once must clear it between runs or it reads the earlier output as well.
    return dump.str();
  }

  PastaTemporaria pasta{"ktermos"};
  // Declared before banco, so the connection is closed before the temporary database goes away.
  kteste::BancoTemporario base;  // a file or a database on the server, as the run asks
  std::unique_ptr<Banco> banco;
  std::unique_ptr<TkServicosFiscais> servicos;
  std::unique_ptr<ServicosNoEscopo> escopo;
  // Must outlive relatorio, which was given its address as the output.
  std::ostringstream dump;
  std::unique_ptr<TkRelatorioMotor> relatorio;
};

// The term's page: the book, the term's paragraph, the identification, place and date, signatures.
// Every page after the main report's first, so that a stray page would show; the whole dump when
// there is none.
std::string PaginaTermo(const std::string& dump) {
  const std::vector<kteste::PaginaDoDump> paginas = kteste::PaginasDoDump(dump);
  if (paginas.size() < 2) return dump;
  std::string t;
  for (size_t i = 1; i < paginas.size(); ++i) t += paginas[i].Texto;
  return t;
}

// Compares the whole page as one string, so wording, line breaks, order of the fields and stray
// lines are all checked. With the default parameters, number 7 becomes "Livro: 0007", the count 51
// becomes "de 1 a 51", the term itself sits on sheet 0001, and the date beside the city is the
// first day of the period.
TEST_F(TermosModuloImpresso, AberturaIdentificaLivroEstabelecimentoEAssinaturas) {
  EXPECT_EQ(
      PaginaTermo(Imprimir(kClasseTermoAbertEncer, {})),
      "== Página 2 (nº 2) [termo_abertura_encerramento] ==\n"
      "[1] pTituloLivro=LIVRO REGISTRO DE APURAÇÃO DO ICMS | pModeloLivro=MODELO P9 | "
      "pTituloTermo=TERMO DE ABERTURA | pFolhaTermo=Livro: 0007   Folha: 0001\n"
      "[2] pLinhaTermo=Contém este livro 51 folhas numeradas eletronicamente, de 1 a 51, e servirá "
      "para o\n"
      "[2] pLinhaTermo=lançamento das operações próprias do estabelecimento do contribuinte abaixo "
      "identificado,\n"
      "[2] pLinhaTermo=no período de 01/01/2026 a 31/03/2026:\n"
      "[4]\n"
      "[3] pRotulo=Nome empresarial: | pValor=COMERCIAL GUANABARA LTDA\n"
      "[3] pRotulo=Estabelecimento: | pValor=LOJA CENTRO\n"
      // The address as the page header writes it; the CEP on a line of its own.
      "[3] pRotulo=Endereço: | pValor=Rua da Assembleia, 10 - sala 501 - Centro\n"
      "[3] pRotulo=CEP: | pValor=20011-000\n"
      "[3] pRotulo=Município: | pValor=Rio de Janeiro\n"
      "[3] pRotulo=Estado: | pValor=RJ\n"
      "[3] pRotulo=Inscrição estadual: | pValor=06.540.48-1\n"
      "[3] pRotulo=CNPJ: | pValor=11.222.333/0001-81\n"
      "[3] pRotulo=Número de ordem do livro: | pValor=7\n"
      "[3] pRotulo=Período: | pValor=01/01/2026 a 31/03/2026\n"
      "[4]\n"
      "[5] pLocalData=Rio de Janeiro, 01/01/2026\n"
      "[6] pNomeAssinatura=MARIA DA SILVA | "
      "pQualificacaoAssinatura=Sócio / representante legal - CPF 529.982.247-25\n"
      "[6] pNomeAssinatura=JOSE CONTADOR | pQualificacaoAssinatura=Contador - CRC RJ-123456/O-7\n"
      "[7]\n");
}

TEST_F(TermosModuloImpresso, EncerramentoSemAssinaturasEscolhidas) {
  const std::string t = PaginaTermo(Imprimir(
      kClasseTermoAbertEncer, {{"pTermo", "2"}, {"pAssinCont", "0"}, {"pAssinSocio", "0"}}));
  // The closing term is the book's last sheet, the one its count ends on.
  EXPECT_NE(t.find("pTituloTermo=TERMO DE ENCERRAMENTO | pFolhaTermo=Livro: 0007   Folha: 0051\n"),
            std::string::npos)
      << t;
  // The wording changes tense with the kind of term: "servirá" when the book opens, "serviu" when
  // it closes.
  EXPECT_NE(t.find(", e serviu para o"), std::string::npos) << t;
  // A closing term is dated with the last day of the period, where the opening one takes the
  // first.
  EXPECT_NE(t.find("[5] pLocalData=Rio de Janeiro, 31/03/2026\n"), std::string::npos) << t;
  // Section 6 is the signature line. With both signature parameters at 0 it must not be printed at
  // all, not even blank.
  EXPECT_EQ(t.find("[6]"), std::string::npos) << t;
}

TEST_F(TermosModuloImpresso, ModeloGraficoUsaSeuLayout) {
  const std::string t = PaginaTermo(Imprimir(kClasseTermoAbertEncerGrafico, {{"pAssinCont", "0"}}));
  // The position 0 given to rfind anchors the match at the start of the text, so the term's first
  // page must carry the graphic layout's name.
  EXPECT_EQ(t.rfind("== Página 2 (nº 2) [termo_abertura_encerramento_grafico] ==\n", 0), 0u) << t;
  EXPECT_NE(t.find("[6] pNomeAssinatura=MARIA DA SILVA |"), std::string::npos) << t;
  // Turning off the accountant's signature must leave the partner's in place, so the two switches
  // work independently.
  EXPECT_EQ(t.find("JOSE CONTADOR"), std::string::npos) << t;
}

TEST_F(TermosModuloImpresso, EnderecoLongoContinuaNaLinhaSeguinte) {
  // Changes the complement before the module runs; the street, number and district stay as the
  // constructor wrote them.
  banco->Executar(
      "update ESTAB set COMPLEMENTO = ? where CODIGOESTAB = ?",
      {std::string("sala 501, bloco B, edifício Centro Empresarial Guanabara"), int64_t{2}});
  const std::string t = PaginaTermo(Imprimir(kClasseTermoAbertEncer, {}));
  const auto i = t.find("[3] pRotulo=Endereço: | pValor=Rua da Assembleia, 10 - sala 501,");
  ASSERT_NE(i, std::string::npos) << t;
  // First character of the dump line after the address line; the substr below takes that line up
  // to its own line break.
  const auto seguinte = t.find('\n', i) + 1;
  // The continuation carries a value and no pRotulo, so the label is not repeated. The break falls
  // between words, with "Centro" left on the first line and "Empresarial" opening the second.
  EXPECT_EQ(t.substr(seguinte, t.find('\n', seguinte) - seguinte),
            "[3] pValor=Empresarial Guanabara - Centro")
      << t;
}

// Names and an address as long as their columns allow, in wide letters, and a sheet word of 20:
// the term stays on one sheet with its sheet number, every value cut to its box is said.
TEST_F(TermosModuloImpresso, TextosNoLimiteDasColunasCabemNaFolhaDoTermo) {
  // Builds n bytes of eight W's and a space, repeated: largo(10) gives "WWWWWWWW W". The spaces
  // leave places where a long value can wrap.
  const auto largo = [](size_t n) {
    std::string s;
    while (s.size() < n) s += s.size() % 9 == 8 ? ' ' : 'W';
    return s;
  };
  banco->Executar("update EMPRESA set NOMEEMPRESA = ?, NOMESOCIO = ?", {largo(100), largo(100)});
  banco->Executar(
      "update ESTAB set NOMEESTAB = ?, ENDERECO = ?, NUMERO = ?, COMPLEMENTO = ?, BAIRRO = ?, "
      "MUNICIPIO = ?",
      {largo(100), largo(100), largo(10), largo(60), largo(60), largo(60)});
  banco->Executar("update CONTADOR set NOMECONTADOR = ?", {largo(100)});
  // The key 4, 2, 6 matches the default company, establishment and book type, so the term finds
  // this sheet word. It has no space in it, which leaves no place to break it between words.
  banco->Executar(
      "insert into NUMERACAOLIVRO (CODIGOEMPRESA, CODIGOESTAB, TIPOLIVRO, LIVROINICIAL, "
      "FOLHAINICIAL, FOLHALIMITE, TEXTOFOLHA, IMPRESSAOTODASPAGINAS) values (4, 2, 6, 1, 2, 500, "
      "?, 1)",
      {std::string(20, 'W')});
  for (const char* classe : {kClasseTermoAbertEncer, kClasseTermoAbertEncerGrafico}) {
    SCOPED_TRACE(classe);
    // Empties the dump of the previous class, since Imprimir returns all that has been written so
    // far.
    dump.str("");
    const std::vector<kteste::PaginaDoDump> paginas = kteste::PaginasDoDump(Imprimir(classe, {}));
    ASSERT_EQ(paginas.size(), 2u) << dump.str();  // the main report's page and one sheet
    const std::string& t = paginas[1].Texto;
    EXPECT_NE(t.find("…: 0001\n"), std::string::npos) << t;  // the number, after the cut word
    int linhasEndereco = 0;
    bool noEndereco = false;
    for (const std::string& l : paginas[1].Linhas) {
      // A labelled line switches the flag on or off, and a line without a label keeps it as it
      // was. The count is therefore the address line plus its continuations, up to the next label:
      // one labelled line and two continuations give 3, the most allowed.
      if (l.rfind("[3] pRotulo=", 0) == 0) noEndereco = l.rfind("[3] pRotulo=Endereço:", 0) == 0;
      if (noEndereco) ++linhasEndereco;
    }
    EXPECT_GE(linhasEndereco, 1) << t;
    EXPECT_LE(linhasEndereco, 3) << t;
    std::string avisos;
    for (const auto& m : relatorio->Mensagens()) avisos += m.Texto + "\n";  // this run's
    // Each text is the start of a warning and includes the first letters of the cut value, so a
    // warning about some other field cannot satisfy the check.
    for (const char* cortado : {"o texto da folha \"WWWW", "o campo Endereço \"WWWW",
                                "o município \"WWWW", "o nome \"WWWW"})
      EXPECT_NE(avisos.find(std::string("Termo: ") + cortado), std::string::npos) << cortado << "\n"
                                                                                  << avisos;
  }
}

// A term that cannot be identified must stop the print with an exception whose message names the
// bad value, and must not come out with gaps.
TEST_F(TermosModuloImpresso, DadosAusentesOuTermoInvalidoSaoErros) {
  struct Caso {
    std::map<std::string, std::string> params;
    std::string erro;
  };
  // Each case spoils one parameter and leaves the other defaults valid: the database has
  // establishment 2 and accountant 31, and the terms used are 1 and 2.
  const Caso kCasos[] = {
      {{{"pCodigoEstab", "9"}},
       "Termo de abertura/encerramento: estabelecimento 9 da empresa 4 não encontrado."},
      {{{"pCodigoCont", "99"}}, "Termo de abertura/encerramento: contador 99 não encontrado."},
      {{{"pTermo", "3"}}, "Termo de abertura/encerramento: tipo de termo inválido: '3'."},
  };
  // The cases share one engine, so it has to accept a new run after the previous one ended in an
  // exception.
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.erro);
    try {
      Imprimir(kClasseTermoAbertEncer, c.params);
      // Reached when Imprimir returns normally; without it a missing exception would pass
      // unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.erro);
    }
  }
}

TEST(TermosModulo, SoOsDoisNomesCriamModulos) {
  for (const char* nome : {kClasseTermoAbertEncer, kClasseTermoAbertEncerGrafico}) {
    // The factory hands over ownership through a raw pointer, so the result goes straight into a
    // unique_ptr.
    std::unique_ptr<TkDMReport> m(CriarModuloTermo(nome));
    ASSERT_NE(m, nullptr) << nome;
    // The conversion to std::string makes this compare the text of the names and not their
    // addresses.
    EXPECT_EQ(m->NomeLayout(), std::string(nome) == kClasseTermoAbertEncer
                                   ? "termo_abertura_encerramento"
                                   : "termo_abertura_encerramento_grafico");
  }
  // The name of a module of another kind gives null and no exception.
  EXPECT_EQ(CriarModuloTermo("TkTribDPGerarICMSRJ"), nullptr);
}

// ---- a print with terms of the demo database, plug-in loaded as a host loads it ----

using kteste::ValorNaLinha;

// One printed page as the terms check sees it.
struct PaginaLida {
  // Decides how the other fields were read: from the term's labelled lines when true, from the
  // page header when false.
  bool Termo = false;
  // Meaningful on a term page alone; a term without the opening title is taken as a closing one.
  bool Abertura = false;
  std::string Estab;    // establishment name
  std::string Livro;    // "Livro: 0001" on book pages; the book number on terms
  int Folha = 0;        // sheet of a book page or of a term (0: not numbered)
  int QtdeFolhas = -1;  // sheets stated by a term
  std::string Periodo;  // stretch stated by a term
};

// Turns the dump into one record per page, in printing order and with no page skipped. The tests
// below depend on that order to follow a book from its opening term to its closing one.
std::vector<PaginaLida> LerPaginas(const std::string& dump) {
  std::vector<PaginaLida> out;
  for (const kteste::PaginaDoDump& d : kteste::PaginasDoDump(dump)) {
    PaginaLida& p = out.emplace_back();
    // The prefix matches the plain layout and the graphic one, whose name merely adds a suffix.
    p.Termo = d.Modulo.rfind("termo_abertura_encerramento", 0) == 0;
    for (const std::string& linha : d.Linhas) {
      if (p.Termo) {
        if (linha.find("pTituloTermo=TERMO DE ABERTURA") != std::string::npos) p.Abertura = true;
        const auto c = linha.find("Contém este livro ");
        // The phrase is 18 characters but 19 bytes in UTF-8, because "é" takes two. The cut
        // therefore starts at the last space, which stoi skips: " 51 folhas" gives 51.
        if (c != std::string::npos) p.QtdeFolhas = std::stoi(linha.substr(c + 18));
        const std::string folhaTermo = ValorNaLinha(linha, "pFolhaTermo");
        const auto f = folhaTermo.find("Folha: ");
        // Skips the 7 bytes of "Folha: "; stoi reads in base ten, so "0051" gives 51.
        if (f != std::string::npos) p.Folha = std::stoi(folhaTermo.substr(f + 7));
        const std::string rotulo = ValorNaLinha(linha, "pRotulo");
        if (rotulo == "Estabelecimento:") p.Estab = ValorNaLinha(linha, "pValor");
        if (rotulo == "Número de ordem do livro:") p.Livro = ValorNaLinha(linha, "pValor");
        if (rotulo == "Período:") p.Periodo = ValorNaLinha(linha, "pValor");
      } else if (linha.rfind("[1] ", 0) == 0) {
        p.Estab = ValorNaLinha(linha, "pNomeEstab");
        // Kept with its prefix, as in "Livro: 0001", whereas a term gives the bare number; tests
        // that compare the two must format one of them.
        p.Livro = ValorNaLinha(linha, "pNumLivro");
        const std::string folha = ValorNaLinha(linha, "pNumFolha");
        // A page whose header has no sheet number keeps Folha at 0, which is how the tests
        // recognise an unnumbered page.
        if (folha.rfind("Folha: ", 0) == 0) p.Folha = std::stoi(folha.substr(7));
      }
    }
  }
  return out;
}

// Fixture that prints the whole book of the demo database through the plug-in, terms included, and
// can take a snapshot of the control tables before and after.
class TermosDemo : public ::testing::Test {
 protected:
  TermosDemo() {
    const std::string caminho = base.Destino();
    CriarBancoDemo(caminho);
    banco = Banco::Abrir(caminho);
    servicos = std::make_unique<TkServicosFiscais>(*banco);
    // Answers the services' questions at once, so a print cannot stop to wait for a person.
    servicos->SetDialogo([](const std::string&, TMsgDlgType, const std::vector<std::string>&) {
      return 0;  // "Sim"
    });
    escopo = std::make_unique<ServicosNoEscopo>(servicos.get());
    // The empty list sets no filter, so both demo establishments are printed; a test can replace
    // the data set with a narrower one before calling Imprimir.
    estabs.reset(CriarDataSetEstabelecimentos(*banco, kDemoEmpresa, {}));
  }

  // Builds a new engine and a new book on each call, so parameters, messages and output do not
  // carry over from one print to the next.
  std::string Imprimir(bool atualizar) {
    std::ostringstream dump;
    TkRelatorioMotor relatorio(KLIVRO_SOURCE_DIR "/layouts/livro_rj.json", estabs.get(),
                               TkSaidaRelatorio{"", &dump});
    relatorio.SetDiretorioLayouts(KLIVRO_SOURCE_DIR "/layouts");
    // Declared after the engine it works on, so it is destroyed first, and while the fixture still
    // holds the plug-in that made it.
    std::unique_ptr<TkrwBaseDll> livro = plugin.Criar(relatorio);
    const std::map<std::string, std::string> valores = {
        {"pEstado", "RJ"},
        {"pDataInicial", kDemoDataInicial},
        {"pDataFinal", kDemoDataFinal},
        {"ReportFor", "0"},
        {"pCodigoEstab", ""},
        {"pAtualizarControleLivro", atualizar ? "1" : "0"},
        {"pImprimirTermos", "1"},
        {"pImprimirMovimento", "1"},
        {"pAssinCont", "1"},
        {"pCodigoCont", "1"},
        {"pAssinSocio", "1"}};
    for (const auto& [k, v] : valores) relatorio.GetParams().SetValues(k, v);
    relatorio.Executar([&] { livro->ImprimirInterno(); });
    // The sheet count stated by an opening term is known only after the book has been laid out, so
    // the print has to run twice.
    EXPECT_TRUE(relatorio.DuasPassagens());
    // Copied into the fixture because the engine is gone once this method returns.
    mensagens = relatorio.Mensagens();
    return dump.str();
  }

  // Snapshot of both control tables: the printed books first, then the numbering set-ups. SQL
  // promises no row order by itself, so the sorting is what lets two snapshots be compared
  // directly.
  std::vector<std::vector<TkVariant>> Controle() {
    auto a = banco->Consultar(
        "select CODIGOESTAB, NUMLIVRO, FOLHAINICIAL, FOLHAFINAL, COMTERMOS from LIVROIMPRESSO "
        "order by CODIGOESTAB, NUMLIVRO, FOLHAINICIAL");
    auto b = banco->Consultar(
        "select CODIGOESTAB, LIVROINICIAL, FOLHAINICIAL, FOLHALIMITE from NUMERACAOLIVRO "
        "order by CODIGOESTAB");
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  PastaTemporaria pasta{"ktermos"};
  kteste::BancoTemporario base;  // a file or a database on the server, as the run asks
  std::unique_ptr<Banco> banco;
  std::unique_ptr<TkServicosFiscais> servicos;
  std::unique_ptr<ServicosNoEscopo> escopo;
  std::unique_ptr<TkClientDataSet> estabs;
  PluginDoLivro plugin;
  std::vector<TkMensagemRelatorio> mensagens;
};

// Each establishment with assessed periods is one book here: an opening term, its numbered pages
// and a closing term; both terms state the sheets up to the closing term's, the opening one
// because the second pass carries the first pass's count.
TEST_F(TermosDemo, TermosEmVoltaDasPaginasDeCadaEstabelecimento) {
  const auto antes = Controle();
  const std::vector<PaginaLida> paginas = LerPaginas(Imprimir(true));
  struct Livro {
    std::string estab, numero;
    int abertura = -1, encerramento = -1, primeira = 0, ultima = 0, paginas = 0;
  };
  std::vector<Livro> livros;
  // True between an opening term and its closing one. Openings must find it false, closings and
  // book pages must find it true, so nested books, stray pages and unmatched terms all fail.
  bool aberto = false;
  for (const PaginaLida& p : paginas) {
    if (p.Termo && p.Abertura) {
      ASSERT_FALSE(aberto) << "abertura de " << p.Estab << " com outro livro aberto";
      // Fills the establishment, the number and the count stated by the opening term; the
      // remaining fields keep their defaults until pages and a closing term arrive.
      livros.push_back({p.Estab, p.Livro, p.QtdeFolhas});
      EXPECT_EQ(p.Folha, 1) << "o termo de abertura é a folha 1 do livro";
      aberto = true;
    } else if (p.Termo) {
      ASSERT_TRUE(aberto) << "encerramento de " << p.Estab << " sem abertura";
      EXPECT_EQ(p.Estab, livros.back().estab);
      EXPECT_EQ(p.Livro, livros.back().numero);
      livros.back().encerramento = p.QtdeFolhas;
      EXPECT_EQ(p.Folha, p.QtdeFolhas) << "o termo de encerramento é a última folha do livro";
      aberto = false;
    } else {
      ASSERT_TRUE(aberto) << "página de " << p.Estab << " fora de um livro";
      Livro& l = livros.back();
      EXPECT_EQ(p.Estab, l.estab);
      // The term states "1" and the page header "Livro: 0001", so the number is padded to four
      // digits before comparing.
      EXPECT_EQ(p.Livro, "Livro: " + FormatFloat("0000", std::stoi(l.numero)));
      // The first page of a book is compared with itself and so passes here; its number is checked
      // after the loop. Later pages must be one above the page before.
      EXPECT_EQ(p.Folha, l.paginas == 0 ? p.Folha : l.ultima + 1) << "folhas consecutivas";
      // The test sees the count before it is raised, so primeira is set on the first page alone
      // while every page is counted.
      if (l.paginas++ == 0) l.primeira = p.Folha;
      l.ultima = p.Folha;
    }
  }
  EXPECT_FALSE(aberto) << "o último livro ficou sem encerramento";
  ASSERT_EQ(livros.size(), 2u);
  EXPECT_EQ(livros[0].estab, "Matriz - Centro");
  EXPECT_EQ(livros[0].primeira, 43);  // the book begun in 2025 goes on
  // A new book: sheet 1 is the opening term, so the count is the book's sheets in the output.
  EXPECT_EQ(livros[1].primeira, 2);
  // The two extra sheets are the opening and closing terms: 16 pages would give 18.
  EXPECT_EQ(livros[1].encerramento, livros[1].paginas + 2);
  for (const Livro& l : livros) {
    SCOPED_TRACE(l.estab);
    EXPECT_GT(l.paginas, 1);
    EXPECT_EQ(l.encerramento, l.ultima + 1);
    EXPECT_EQ(l.abertura, l.encerramento);
  }

  // Niterói has no numbering: warned in the drawn pass only, once per period (January and
  // February), with the default set-up recorded.
  int semNumeracao = 0;
  for (const auto& m : mensagens)
    if (m.Texto.find("Não foi encontrada a implantação da numeração") != std::string::npos)
      ++semNumeracao;
  EXPECT_EQ(semNumeracao, 2);

  const auto depois = Controle();
  // Builds an expected LIVROIMPRESSO row in the column order of Controle; the final 1 is
  // COMTERMOS.
  auto L = [](int64_t estab, int64_t livro, int64_t ini, int64_t fim) {
    return std::vector<TkVariant>{estab, livro, ini, fim, int64_t{1}};
  };
  ASSERT_EQ(antes.size(), 2u);  // the 2025 book of the matrix and its numbering
  // Follows the order of Controle: the old book's row stays, each new print adds a row ending on
  // its closing term's sheet, then come the numbering rows. Establishment 2 starts at sheet 2
  // because its opening term is sheet 1, while its default set-up still records 1.
  EXPECT_EQ(depois, (std::vector<std::vector<TkVariant>>{
                        antes[0],
                        L(1, 1, 43, livros[0].encerramento),
                        L(2, 1, 2, livros[1].encerramento),
                        antes[1],
                        {int64_t{2}, int64_t{1}, int64_t{1}, int64_t{kFolhaLimitePadrao}}}));
}

TEST_F(TermosDemo, SemAtualizarOControleAsTabelasFicamIguais) {
  const auto antes = Controle();
  const std::vector<PaginaLida> paginas = LerPaginas(Imprimir(false));
  int termos = 0;
  for (const PaginaLida& p : paginas) termos += p.Termo ? 1 : 0;
  // Two books with an opening and a closing term each: leaving the tables alone does not suppress
  // the terms.
  EXPECT_EQ(termos, 4);
  // Also shows that no default numbering row was added for the establishment that lacks one.
  EXPECT_EQ(Controle(), antes);
}

// Niterói (no numbering set up, 16 pages: January on 8, February up to its closing on 20/02 on
// 8) printed with every implantation that moves the terms: each book opens on sheet 1, its pages
// follow, its closing term is the sheet after the last and states the count that the output
// holds, and the terms state the periods of their own book.
TEST_F(TermosDemo, TermosConferemComAsFolhasEmCadaImplantacao) {
  struct Caso {
    const char* Nome;
    int FolhaInicial, Limite;
    bool Todas;
    std::vector<std::string> Periodos;  // per book
  };
  // The limit applies to the numbered pages, and the closing term takes the sheet after them.
  // Limit 4 leaves sheets 2 to 4, three pages a book, so 16 pages make six books; the third holds
  // the last two of January and the first of February, hence its longer period. Limit 9 leaves
  // eight pages, exactly January, and limit 17 leaves sixteen, the whole print.
  const Caso kCasos[] = {
      {"folha inicial 1", 1, 500, true, {"01/01/2026 a 20/02/2026"}},
      {"folha inicial 2", 2, 500, true, {"01/01/2026 a 20/02/2026"}},
      {"uma folha a cada duas páginas", 1, 500, false, {"01/01/2026 a 20/02/2026"}},
      {"limite no meio de um período",
       1,
       4,
       true,
       {"01/01/2026 a 31/01/2026", "01/01/2026 a 31/01/2026", "01/01/2026 a 20/02/2026",
        "01/02/2026 a 20/02/2026", "01/02/2026 a 20/02/2026", "01/02/2026 a 20/02/2026"}},
      {"limite no fim de um período",
       1,
       9,
       true,
       {"01/01/2026 a 31/01/2026", "01/02/2026 a 20/02/2026"}},
      {"limite na última página", 1, 17, true, {"01/01/2026 a 20/02/2026"}},
  };
  estabs.reset(CriarDataSetEstabelecimentos(*banco, kDemoEmpresa, {2}));
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.Nome);
    // Removes the previous case's set-up first, so the row inserted next is the one numbering in
    // force. The prints below do not update the control tables and leave it untouched.
    banco->Executar("delete from NUMERACAOLIVRO where CODIGOESTAB = 2");
    banco->Executar(
        "insert into NUMERACAOLIVRO (CODIGOEMPRESA, CODIGOESTAB, TIPOLIVRO, LIVROINICIAL, "
        "FOLHAINICIAL, FOLHALIMITE, TEXTOFOLHA, IMPRESSAOTODASPAGINAS) values (1, 2, 6, 1, ?, ?, "
        "'Folha', ?)",
        {int64_t{c.FolhaInicial}, int64_t{c.Limite}, int64_t{c.Todas ? 1 : 0}});
    struct Livro {
      int qtde = 0, folhas = 0, ultima = 0;
      std::string periodo;
    };
    std::vector<Livro> livros;
    bool aberto = false;
    for (const PaginaLida& p : LerPaginas(Imprimir(false))) {
      if (p.Termo && p.Abertura) {
        ASSERT_FALSE(aberto) << "abertura com outro livro aberto";
        EXPECT_EQ(p.Folha, 1);
        // The opening term already counts as one sheet, and sheet 1 is the last one seen.
        livros.push_back({p.QtdeFolhas, 1, 1, p.Periodo});
        aberto = true;
      } else if (p.Termo) {
        ASSERT_TRUE(aberto) << "encerramento sem abertura";
        Livro& l = livros.back();
        EXPECT_EQ(p.Folha, l.ultima + 1) << "o encerramento é a folha seguinte à última";
        EXPECT_EQ(p.QtdeFolhas, l.qtde) << "abertura e encerramento contam o mesmo";
        // The extra one is the closing term itself. With limit 4 the opening and pages 2, 3 and 4
        // make four sheets, so both terms state 5.
        EXPECT_EQ(p.QtdeFolhas, l.folhas + 1) << "a contagem é a das folhas do livro na saída";
        EXPECT_EQ(p.Periodo, l.periodo);
        aberto = false;
      } else {
        ASSERT_TRUE(aberto) << "página fora de um livro";
        Livro& l = livros.back();
        // When one sheet covers two pages, some pages carry no number. They are accepted in that
        // case alone and leave the counters as they are.
        if (p.Folha == 0) {
          EXPECT_FALSE(c.Todas) << "página sem número";
          continue;
        }
        // The opening term occupies sheet 1, so an initial sheet of 1 or 2 makes the first page
        // sheet 2 either way; after that the numbers rise by one.
        EXPECT_EQ(p.Folha, l.ultima == 1 ? std::max(2, c.FolhaInicial) : l.ultima + 1);
        l.folhas += p.Folha - l.ultima;
        l.ultima = p.Folha;
      }
    }
    EXPECT_FALSE(aberto) << "o último livro ficou sem encerramento";
    std::vector<std::string> periodos;
    for (const Livro& l : livros) periodos.push_back(l.periodo);
    // Comparing the whole lists checks the number of books and their order together with the
    // period each one states.
    EXPECT_EQ(periodos, c.Periodos);
  }
}

}  // namespace
