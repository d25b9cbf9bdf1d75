// Book and sheet numbering of the page headers, book breaks at the sheet limit, the placing of
// the opening and closing terms, the two-pass figures and the numbering warnings.
#include "tests/book/numeracao_fixture.h"

namespace {

using Lista = std::vector<std::string>;

TEST_F(NumeracaoDasFolhas, FolhasEmTodasAsPaginasOuSoNasImpares) {
  struct Caso {
    bool todas;
    Lista cabecalhos;
    int pedidos;
  };
  const Caso kCasos[] = {
      {true,
       {"Livro: 0001|Folha: 0001", "Livro: 0001|Folha: 0002", "Livro: 0001|Folha: 0003",
        "Livro: 0001|Folha: 0004"},
       4},
      {false, {"Livro: 0001|Folha: 0001", "|", "Livro: 0001|Folha: 0002", "|"}, 2},
  };
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.todas ? "todas as páginas" : "páginas ímpares");
    log.Clear();
    report.printed.clear();
    ConfigControle = [&](FakeControleLivro& f) { f.TodasPaginas = c.todas; };
    Estabelecimentos({{1, 1, {{.linhas = 12}}}});
    Passe();
    EXPECT_EQ(Resumo(), c.cabecalhos);
    EXPECT_EQ(log.Count("PegarLivroFolha"), c.pedidos);
    Lista paginas = log.Matching("SetPageNo(");
    EXPECT_EQ(paginas.size(), static_cast<size_t>(c.pedidos));
    ASSERT_FALSE(paginas.empty());
    EXPECT_EQ(paginas.back(), "SetPageNo(" + std::to_string(c.pedidos) + ")");
  }
}

TEST_F(NumeracaoDasFolhas, LivroEFolhaComQuatroDigitosEPalavraDoControle) {
  ConfigControle = [](FakeControleLivro& f) {
    f.Livro = 7;
    f.ProximaFolha = 12;
    f.Texto = "Fl.";
  };
  Estabelecimentos({{1, 1, {{.linhas = 1, .resumo = 0}}}});
  Passe();
  ASSERT_FALSE(report.printed.empty());
  EXPECT_EQ(report.printed[0].Param("pNumLivro"), "Livro: 0007");
  EXPECT_EQ(report.printed[0].Param("pNumFolha"), "Fl.: 0012");
  EXPECT_EQ(report.lastSetPageNo, 12);
}

TEST_F(NumeracaoDasFolhas, NaFolhaLimiteEncerraEAbreOProximoLivro) {
  livro->FImprimirTermos = true;
  ConfigControle = [](FakeControleLivro& f) {
    f.ProximaFolha = 49;
    f.Limite = 50;
  };
  Estabelecimentos({{1, 1, {{.linhas = 12}}}});
  Passe();
  EXPECT_EQ(Resumo(), (Lista{"abertura 0/0", "Livro: 0001|Folha: 0049", "Livro: 0001|Folha: 0050",
                             "encerramento 1/51", "abertura 0/0", "Livro: 0002|Folha: 0001",
                             "Livro: 0002|Folha: 0002", "encerramento 2/3"}));
}

TEST_F(NumeracaoDasFolhas, AposEncerramentoASegundaPaginaNaoNumeraQuandoSoImpares) {
  livro->FImprimirTermos = true;
  ConfigControle = [](FakeControleLivro& f) {
    f.ProximaFolha = 50;
    f.Limite = 50;
    f.TodasPaginas = false;
  };
  Estabelecimentos({{1, 1, {{.linhas = 12}}}});
  Passe();
  EXPECT_EQ(Resumo(),
            (Lista{"abertura 0/0", "Livro: 0001|Folha: 0050", "encerramento 1/51", "abertura 0/0",
                   "Livro: 0002|Folha: 0001", "|", "Livro: 0002|Folha: 0002", "encerramento 2/3"}));
  EXPECT_EQ(log.Count("PegarLivroFolha"), 3);
}

// Each establishment whose periods fit one book gets one opening term before its first period
// and one closing term after its last, the last establishment of the print included; also when
// the last period ends with its page end already pending, so no page ends after it.
TEST_F(NumeracaoDasFolhas, UmaAberturaEUmEncerramentoPorEstabelecimento) {
  for (bool pendente : {false, true}) {
    SCOPED_TRACE(pendente ? "fim de página pendente" : "fim de página do driver");
    log.Clear();
    report.printed.clear();
    livro->FImprimirTermos = true;
    Estabelecimentos({{1, 1, {{.linhas = 2}, {.linhas = 2, .fimPendente = pendente}}},
                      {1, 2, {{.linhas = 2}, {.linhas = 2, .fimPendente = pendente}}}});
    Passe();
    EXPECT_EQ(Resumo(),
              (Lista{"abertura 0/0", "Livro: 0001|Folha: 0001", "Livro: 0001|Folha: 0002",
                     "Livro: 0001|Folha: 0003", "Livro: 0001|Folha: 0004", "encerramento 1/5",
                     "abertura 0/0", "Livro: 0001|Folha: 0005", "Livro: 0001|Folha: 0006",
                     "Livro: 0001|Folha: 0007", "Livro: 0001|Folha: 0008", "encerramento 1/9"}));
  }
}

TEST_F(NumeracaoDasFolhas, SemTermosNaoHaModuloNemConfiguracaoDeLivros) {
  Estabelecimentos({{1, 1, {{.linhas = 2}}}});
  Passe();
  EXPECT_TRUE(log.Matching("CriarDMNovo(").empty());
  EXPECT_TRUE(log.Matching("RepInterno(").empty());
  EXPECT_EQ(livro->cdsConfigLivro, nullptr);
  EXPECT_EQ(Resumo(), (Lista{"Livro: 0001|Folha: 0001", "Livro: 0001|Folha: 0002"}));
}

// The second pass numbers the same way and its opening terms state what the first pass's
// closing terms recorded for the same book: per book, per establishment.
TEST_F(NumeracaoDasFolhas, SegundaPassagemAbreComOsNumerosDaPrimeira) {
  for (bool pendente : {false, true}) {
    SCOPED_TRACE(pendente ? "fim de página pendente" : "fim de página do driver");
    livro->FImprimirTermos = true;
    ConfigControle = [](FakeControleLivro& f) {
      f.ProximaFolha = 48;
      f.Limite = 50;
    };
    Estabelecimentos({{1, 1, {{.linhas = 8}, {.linhas = 2, .fimPendente = pendente}}},
                      {1, 2, {{.linhas = 2, .fimPendente = pendente}}}});
    report.printed.clear();
    report.DrawNormal = false;
    Passe();
    const Lista primeira = Termos();
    EXPECT_EQ(primeira, (Lista{"abertura 0/0", "encerramento 1/51", "abertura 0/0",
                               "encerramento 2/3", "abertura 0/0", "encerramento 2/5"}));
    ASSERT_NE(livro->cdsConfigLivro, nullptr);
    EXPECT_EQ(livro->cdsConfigLivro->RecordCount(), 3);

    const size_t inicio = report.printed.size();
    report.DrawNormal = true;
    Passe();
    EXPECT_EQ(Termos(inicio), (Lista{"abertura 1/51", "encerramento 1/51", "abertura 2/3",
                                     "encerramento 2/3", "abertura 2/5", "encerramento 2/5"}));
    EXPECT_EQ(livro->cdsConfigLivro, nullptr);
  }
}

// The sheet limit falls on the establishment's last page, ended by a pending page end: the book
// closes there and no next book is opened on nothing, so every opening term printed has its
// closing term, with the same figures, before the next establishment's terms.
TEST_F(NumeracaoDasFolhas, LivroSemPaginasNaoEhAberto) {
  livro->FImprimirTermos = true;
  ConfigControle = [](FakeControleLivro& f) {
    f.ProximaFolha = 49;
    f.Limite = 50;
  };
  struct Caso {
    bool SegundoEstab;
    Lista Esperados;
  };
  const Caso kCasos[] = {
      {false, {"abertura 1/51", "encerramento 1/51"}},
      {true, {"abertura 1/51", "encerramento 1/51", "abertura 2/2", "encerramento 2/2"}},
  };
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.SegundoEstab ? "com outro estabelecimento depois" : "último estabelecimento");
    std::vector<EstabTeste> e = {{1, 1, {{.linhas = 2, .fimPendente = true}}}};
    if (c.SegundoEstab) e.push_back({1, 2, {{.linhas = 1, .resumo = 0}}});
    Estabelecimentos(e);
    report.printed.clear();
    report.DrawNormal = false;
    Passe();
    report.DrawNormal = true;
    const size_t inicio = report.printed.size();
    Passe();
    EXPECT_EQ(Termos(inicio), c.Esperados);
  }
}

// Each term states the periods of its own book: a book closed by the sheet limit on February's
// last page served January and February, the next one March, and the next establishment's book
// its own period.
TEST_F(NumeracaoDasFolhas, TermosDizemOsPeriodosDoProprioLivro) {
  livro->FImprimirTermos = true;
  ConfigControle = [](FakeControleLivro& f) {
    f.ProximaFolha = 1;
    f.Limite = 4;
  };
  Estabelecimentos({{1, 1, {{.linhas = 1}, {.linhas = 1}, {.linhas = 1}}},
                    {1, 2, {{.linhas = 1, .resumo = 0}}}});
  report.DrawNormal = false;
  Passe();
  report.DrawNormal = true;
  log.Clear();
  Passe();
  Lista datas;
  for (const std::string& t : log.Matching("Termo(")) {
    const size_t a = t.find("pDataInicial="), b = t.find("pDataFinal=");
    datas.push_back(t.substr(t.find("pTermo=") + 7, 1) + " " + t.substr(a + 13, 10) + "-" +
                    t.substr(b + 11, 10));
  }
  EXPECT_EQ(datas, (Lista{"1 01/01/2026-28/02/2026", "2 01/01/2026-28/02/2026",
                          "1 01/03/2026-31/03/2026", "2 01/03/2026-31/03/2026",
                          "1 01/01/2026-31/01/2026", "2 01/01/2026-31/01/2026"}));
}

TEST_F(NumeracaoDasFolhas, AvisoDeNumeracaoAusenteEmCadaPeriodoDaPassagemDesenhada) {
  const std::string falta =
      "Empresa 1 / Estab 1 : Não foi encontrada a implantação da numeração das páginas para este "
      "livro.";
  const std::string padrao =
      "Empresa 1 / Estab 1 : Adicionada implantação da numeração das páginas para este livro "
      "(valores padrão).";
  struct Caso {
    const char* nome;
    bool existe, atualizar, desenha;
    std::vector<std::pair<int, std::string>> mensagens;
  };
  const Caso kCasos[] = {
      {"sem numeração", false, false, true, {{1, falta}, {1, falta}, {1, falta}}},
      {"sem numeração, atualizando",
       false,
       true,
       true,
       {{1, falta}, {1, padrao}, {1, falta}, {1, padrao}, {1, falta}, {1, padrao}}},
      {"primeira passagem", false, true, false, {}},
      {"com numeração", true, true, true, {}},
  };
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.nome);
    report.messages.clear();
    report.DrawNormal = c.desenha;
    livro->FAtualizarControleLivro = c.atualizar;
    ConfigControle = [&](FakeControleLivro& f) { f.ExisteNumeracao = c.existe; };
    Estabelecimentos({{1, 1, {{}, {}, {}}}});
    Passe();
    EXPECT_EQ(report.messages, c.mensagens);
  }
}

// A host that lays a term out on the book's own report: the term's pages take no sheet number
// and, though they end after the last period, close no book again.
class TermoNoRelatorioPrincipal : public TkDMReport {
 public:
  explicit TermoNoRelatorioPrincipal(TkrwReport& principal) : FPrincipal(principal) {
    SetName("kTribRRTermoAbertEncer");
  }
  std::string NomeLayout() const override { return "termo"; }
  void ImprimirModulo(TkrwReport&) override {
    for (int i = 0; i < 7; ++i) FPrincipal.RepPrintSection(9);
    FPrincipal.SetCSLIsPageEnd(true);
  }

 private:
  TkrwReport& FPrincipal;
};

TEST_F(NumeracaoDasFolhas, PaginasDeTermoNaoDisparamTermosNemTomamFolha) {
  livro->FImprimirTermos = true;
  services.Modules["kTribRRTermoAbertEncer"] = [this]() -> TkDataModule* {
    return new TermoNoRelatorioPrincipal(report);
  };
  Estabelecimentos({{1, 1, {{.linhas = 2, .resumo = 0}}}});
  Passe();
  EXPECT_EQ(log.Count("RepInterno(kTribRRTermoAbertEncer)"), 2);  // opening and closing
  EXPECT_GE(log.Count("AfterPage(4)"), 1);                        // the term had pages
  EXPECT_EQ(log.Count("PegarLivroFolha"), 1);
}

// Page ends after the closing term, or the driver's call after the periods, close nothing again.
TEST_F(NumeracaoDasFolhas, LivroEncerradoUmaSoVez) {
  livro->FImprimirTermos = true;
  Estabelecimentos({{1, 1, {{}}}});
  Preparar();
  livro->ZerarContadores();
  periodos.AppendRecord({EncodeDate(2026, 1, 1), EncodeDate(2026, 1, 31)});
  periodos.First();
  livro->cdsPeriodo = &periodos;
  livro->ImprimirTermoLivro(1, 0, 0);
  report.RepPrintSection(9);
  periodos.Next();
  RequisitarFimPagina();  // closes the book from DoAfterPage
  livro->DoAfterPage(&report);
  livro->EncerrarLivroPendente();
  livro->EncerrarLivroPendente();
  EXPECT_EQ(Termos(), (Lista{"abertura 0/0", "encerramento 1/2"}));
}

TEST_F(NumeracaoDasFolhas, ColunasRepetidasAposOCabecalho) {
  struct Caso {
    int tipo;
    Lista chamadas;
  };
  const Caso kCasos[] = {
      {1, {"RepPrintSection(8)", "RepPrintSection(14)"}},
      {7, {"base.RepPrintSection(19)"}},
      // A summary block and a state's list: their title (continued), the block's captions too.
      {8, {"RepPrintSection(10)", "RepPrintSection(11)", "RepPrintSection(12)"}},
      {10, {"RepPrintSection(10)"}},
      {0, {}},
      {3, {}},
  };
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.tipo);
    log.Clear();
    livro->FTipoCabecalho = c.tipo;
    livro->RepParam("pTipoResumo", "TÍTULO");
    livro->DoAfterSection(&report, 2);  // only the page header repeats headings
    livro->DoAfterSection(&report, 1);
    EXPECT_EQ(log.Filtered({"RepPrintSection(", "base.RepPrintSection("}), c.chamadas);
  }
}

TEST_F(NumeracaoDasFolhas, DuasPassagensSoComTermos) {
  struct Caso {
    const char* valor;
    const char* texto;
  };
  const Caso kCasos[] = {{"1", "@PageCount"}, {"0", ""}, {"2", ""}, {"", ""}, {"x", ""}};
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.valor);
    report.Params().Preset("pImprimirTermos", c.valor);
    report.Label("etiDuasPassagens").SetText("antes");
    livro->DoBeforeReport(&report);
    EXPECT_EQ(report.Label("etiDuasPassagens").Text(), c.texto);
  }
}

TEST_F(NumeracaoDasFolhas, ControleDoLivroRecebeEstabelecimentoPeriodoETipo) {
  Estabelecimentos({{4, 2, {}}});
  Preparar();
  report.SyncEvents();
  log.Clear();
  livro->ZerarContadores();
  livro->ConfigurarControleLivro();
  EXPECT_EQ(log.calls,
            (Lista{"SetCodigoEmpresa(4)", "SetCodigoEstab(2)", "SetDataInicial(01/01/2026)",
                   "SetDataFinal(31/12/2026)", "SetTipoLivro(6)"}));
  EXPECT_EQ(livro->FLivAtual, 0);
  EXPECT_EQ(livro->FTotPagina, 0);
}

TEST_F(NumeracaoDasFolhas, ConfiguracaoDeLivrosCriadaUmaVezComTermos) {
  livro->CriarConfigLivro();
  EXPECT_EQ(livro->cdsConfigLivro, nullptr);
  livro->FImprimirTermos = true;
  livro->CriarConfigLivro();
  TkClientDataSet* ds = livro->cdsConfigLivro.get();
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(ds->Owner(), nullptr);
  EXPECT_FALSE(ds->LogChanges());
  EXPECT_EQ(ds->IndexFieldNames(), "CodigoEmpresa;CodigoEstab;DataPeriodo;NumLivro");
  const std::pair<const char*, TFieldType> kCampos[] = {
      {"CodigoEmpresa", TFieldType::ftInteger}, {"CodigoEstab", TFieldType::ftInteger},
      {"DataPeriodo", TFieldType::ftDate},      {"NumLivro", TFieldType::ftInteger},
      {"QtdeFolhas", TFieldType::ftInteger},    {"DataInicialLivro", TFieldType::ftDate},
      {"DataFinalLivro", TFieldType::ftDate}};
  ASSERT_EQ(ds->FieldCount(), 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(ds->Field(i)->FieldName(), kCampos[i].first);
    EXPECT_EQ(ds->Field(i)->DataType(), kCampos[i].second);
  }
  ds->AppendRecord({int64_t{1}, int64_t{1}, EncodeDate(2026, 1, 31), int64_t{1}, int64_t{9},
                    EncodeDate(2026, 1, 1), EncodeDate(2026, 1, 31)});
  livro->CriarConfigLivro();
  EXPECT_EQ(livro->cdsConfigLivro.get(), ds);
  EXPECT_EQ(ds->RecordCount(), 1);
}

}  // namespace
