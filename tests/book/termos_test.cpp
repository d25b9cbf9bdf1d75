// The terms module: which one the print model asks for, what a term is given, and a print that
// goes on without terms when the module cannot be created.
#include "tests/book/numeracao_fixture.h"

namespace {

using Lista = std::vector<std::string>;

// Models 0 and 2 share one class and model 1 has its own. The module is created once for the pass
// and printed twice, for the opening and the closing term.
TEST_F(NumeracaoDasFolhas, ModeloDeImpressaoEscolheOModuloDeTermos) {
  struct Caso {
    int modelo;
    const char* classe;
  };
  const Caso kCasos[] = {{0, "kTribRRTermoAbertEncer"},
                         {1, "kTribRRTermoAbertEncerGrafico"},
                         {2, "kTribRRTermoAbertEncer"}};
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.modelo);
    log.Clear();
    livro->FImprimirTermos = true;
    livro->FModeloImpressao = c.modelo;
    Estabelecimentos({{1, 1, {{.linhas = 1}}}});
    Passe();
    EXPECT_EQ(log.Matching("CriarDMNovo("), Lista{std::string("CriarDMNovo(") + c.classe + ")"});
    EXPECT_EQ(log.Count(std::string("RepInterno(") + c.classe + ")"), 2);
  }
}

// The opening term goes out with book 0 and sheet 0. The closing term carries book 3, taken from
// the control, and sheet 3.
TEST_F(NumeracaoDasFolhas, TermoRecebeOsOnzeParametrosNaOrdem) {
  livro->FImprimirTermos = true;
  report.Params().Preset("pAssinCont", "1");
  report.Params().Preset("pCodigoCont", "31");
  report.Params().Preset("pAssinSocio", "0");
  ConfigControle = [](FakeControleLivro& f) { f.Livro = 3; };
  Estabelecimentos({{4, 2, {{.linhas = 1}}}});
  Passe();
  const std::string comum =
      "pTipoLivro=6,pNumeroLivro={L},pNumeroFolha={F},pDataInicial=01/01/2026,"
      "pDataFinal=31/01/2026,pAssinCont=1,pCodigoCont=31,pAssinSocio=0,pCodigoEmpresa=4,"
      "pCodigoEstab=2)";
  // Type 1 is the opening term and 2 the closing one. Each placeholder, {L} or {F}, is three
  // characters long, which is the length replaced.
  auto termo = [&](const char* tipo, const char* l, const char* f) {
    std::string s = std::string("Termo(pTermo=") + tipo + "," + comum;
    s.replace(s.find("{L}"), 3, l);
    s.replace(s.find("{F}"), 3, f);
    return s;
  };
  EXPECT_EQ(log.Matching("Termo("), (Lista{termo("1", "0", "0"), termo("2", "3", "3")}));
}

TEST_F(NumeracaoDasFolhas, AssinaturasDoFormularioChegamATodosOsTermos) {
  livro->FImprimirTermos = true;
  report.Params().Preset("pAssinCont", "0");
  report.Params().Preset("pCodigoCont", "");
  report.Params().Preset("pAssinSocio", "1");
  // The next sheet already equals the limit, so with six lines the pass prints four terms instead
  // of the two that a one-line book gets, and the signatures have to reach all of them.
  ConfigControle = [](FakeControleLivro& f) {
    f.ProximaFolha = 50;
    f.Limite = 50;
  };
  Estabelecimentos({{1, 1, {{.linhas = 6}}}});
  Passe();
  const Lista termos = log.Matching("Termo(");
  ASSERT_EQ(termos.size(), 4u);
  // An empty pCodigoCont is still passed, as "pCodigoCont=,", and keeps its place between the two
  // signature flags.
  for (const std::string& t : termos) {
    EXPECT_NE(t.find(",pAssinCont=0,pCodigoCont=,pAssinSocio=1,"), std::string::npos) << t;
  }
}

// The module cannot be created: the user sees why in a message box and the book prints, numbered,
// without any term; a module of the wrong class is not leaked.
TEST_F(NumeracaoDasFolhas, FalhaAoCriarOModuloDeTermosMostraMensagemESegueSemTermos) {
  struct Caso {
    const char* nome;
    std::function<TkDataModule*()> fabrica;  // null: not registered
    std::string mensagem;
  };
  const Caso kCasos[] = {
      {"não registrado", nullptr, "Classe não registrada: kTribRRTermoAbertEncer"},
      {"classe errada",
       [this]() -> TkDataModule* { return new FakeProvider(log, "kTribRRTermoAbertEncer"); },
       "Conversão de tipo inválida"},
      {"módulo nulo", []() -> TkDataModule* { return nullptr; },
       "Não foi possível criar o módulo kTribRRTermoAbertEncer"},
  };
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.nome);
    log.Clear();
    services.shown.clear();
    report.printed.clear();
    // An empty std::function tests as false; that case removes the registration, so the class name
    // is unknown to the services.
    if (c.fabrica)
      services.Modules["kTribRRTermoAbertEncer"] = c.fabrica;
    else
      services.Modules.erase("kTribRRTermoAbertEncer");
    // Set again for each case, so none depends on what the case before left in the flag.
    livro->FImprimirTermos = true;
    Estabelecimentos({{1, 1, {{.linhas = 1}}}});
    Passe();
    ASSERT_EQ(services.shown.size(), 1u);
    EXPECT_EQ(services.shown[0].rfind(c.mensagem, 0), 0u) << services.shown[0];
    EXPECT_TRUE(log.Matching("RepInterno(").empty());
    // Numbering does not depend on the terms: the two printed sheets get 0001 and 0002.
    EXPECT_EQ(Resumo(), (Lista{"Livro: 0001|Folha: 0001", "Livro: 0001|Folha: 0002"}));
    // Only this case builds an object, so only here is there something to free.
    if (c.fabrica && std::string(c.nome) == "classe errada") {
      EXPECT_EQ(log.Count("free kTribRRTermoAbertEncer"), 1);
    }
  }
}

// Here the module is created and fails while printing. Unlike a failed creation, this error
// reaches the caller and stops the pass, and FTermo must be false again by then.
TEST_F(NumeracaoDasFolhas, FalhaAoImprimirTermoSobeComOTermoEncerrado) {
  livro->FImprimirTermos = true;
  services.Modules["kTribRRTermoAbertEncer"] = [this]() -> TkDataModule* {
    auto* m = new FakeTermModule(log, "kTribRRTermoAbertEncer");
    m->Falhar = true;
    return m;
  };
  Estabelecimentos({{1, 1, {{.linhas = 1}}}});
  try {
    Passe();
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Falha ao imprimir o termo");
  }
  EXPECT_FALSE(livro->FTermo);
}

}  // namespace
