// The book of one small period printed by the plug-in library through the real engine and the
// fiscal services, compared with golden text dumps (KLIVRO_UPDATE_GOLDEN=1 rewrites them).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "efd/importacao.h"
#include "engine/relatorio.h"
#include "fiscal/banco.h"
#include "fiscal/estabelecimentos.h"
#include "fiscal/seed.h"
#include "fiscal/servicos_fiscais.h"
#include "host/plugin_abi.h"
#include "host/services.h"
#include "tests/support/banco/banco_teste.h"
#include "tests/support/dump_texto.h"
#include "tests/support/golden.h"
#include "tests/support/temporarios.h"

namespace {

// Passes an integer as int64_t, so a literal such as 1 reaches TkVariant with a fixed width
// instead of leaving the compiler to pick a conversion from int.
TkVariant I(int64_t v) {
  return v;
}
// Builds a std::string, so the variant gets text and not a pointer. `s` must not be null: a caller
// with an optional text tests it first, as the OBSERVOUTRAOPERACAOFIS insert does.
TkVariant T(const char* s) {
  return std::string(s);
}

// One LCTOFIS row. Origem is "A" for entries and "B" for outputs. The pointer fields are not
// copied, so they must point at text that outlives the vector; the rows here give them literals,
// while Cfop owns its text.
struct Lancamento {
  const char* Origem;
  std::string Cfop;
  const char* Conta;
  const char* Uf;
  double Contabil, Base, Icms, Isentas, Outras;
};

// One establishment in Rio de Janeiro with January 2026 assessed: enough entries to run over a
// page, a few outputs, other operations under three summary lines, two payable rows and tax
// substitution in two states (DIFAL/FCP in one of them).
void PreencherBanco(Banco& b, const std::vector<Lancamento>& extras = {}) {
  // Holds the inserts below together until Confirmar at the end of the function.
  Banco::Transacao t(b);
  b.Executar(
      "insert into EMPRESA (CODIGOEMPRESA, NOMEEMPRESA, TIPOINSCR, INSCRFEDERAL) values (?, ?, ?, "
      "?)",
      {I(1), T("COMERCIAL GUANABARA LTDA"), I(1), T("11222333000181")});
  b.Executar(
      "insert into ESTAB (CODIGOEMPRESA, CODIGOESTAB, NOMEESTAB, TIPOINSCR, INSCRFEDERAL, "
      "INSCRESTAD, SIGLAESTADO, MUNICIPIO, ENDERECO, NUMERO, BAIRRO, CEP, DATAINICIOATIV) values "
      "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {I(1), I(1), T("LOJA CENTRO"), I(1), T("11222333000181"), T("06540481"), T("RJ"),
       T("Rio de Janeiro"), T("Rua da Assembleia"), T("10"), T("Centro"), T("20011000"),
       T("2020-01-01")});
  b.Executar(
      "insert into PERIODOAPURADOFIS (CODIGOEMPRESA, CODIGOESTAB, TIPOIMPOSTO, DATAINICIAL, "
      "DATAFINAL, SALDOCREDORANTERIOR) values (?, ?, ?, ?, ?, ?)",
      {I(1), I(1), I(1), T("2026-01-01"), T("2026-01-31"), 150.0});

  std::vector<Lancamento> lancamentos;
  // Entries: the first CFOPs of each first digit 1, 2 and 3 of the official table.
  int por[4] = {0, 26, 10, 2};
  // `por` is how many rows are still wanted for each first digit, 38 at most. The order of the
  // table therefore decides which codes enter the book, and a change to the table can change the
  // golden files.
  for (const CfopOficial& c : TabelaCFOP()) {
    const int d = c.Codigo[0] - '0';
    // The range test on `d` has to come before por[d]: a code starting with 5 would otherwise read
    // past the four elements.
    if (c.Titulo || d < 1 || d > 3 || por[d] == 0) continue;
    --por[d];
    // The size is read before the push, so each row gets its own value: 1000.00 for the first,
    // 1037.50 for the second, with ICMS at 18% of 180.00 and 186.75. A wrong or swapped row then
    // shows in the dump.
    const double v = 1000.0 + 37.5 * static_cast<double>(lancamentos.size());
    lancamentos.push_back({"A", c.Codigo, "1.1.3.01", d == 2 ? "SP" : "RJ", v, v, v * 0.18, 0, 0});
  }
  // Two accounts of one CFOP make one printed line.
  lancamentos.push_back({"A", "1102", "1.1.3.02", "RJ", 500, 500, 90, 0, 0});
  // In the five outputs Base, Isentas and Outras add up to Contabil: 5102 is fully taxed (18% of
  // 8000 is 1440), 5405 has its whole 1200 under Outras and 7101 its 2500 under Isentas.
  lancamentos.push_back({"B", "5102", "3.1.1.01", "RJ", 8000, 8000, 1440, 0, 0});
  lancamentos.push_back({"B", "5405", "3.1.1.01", "RJ", 1200, 0, 0, 0, 1200});
  lancamentos.push_back({"B", "6102", "3.1.1.02", "SP", 3000, 3000, 360, 0, 0});
  lancamentos.push_back({"B", "6108", "3.1.1.02", "MG", 700, 700, 84, 0, 0});
  lancamentos.push_back({"B", "7101", "3.1.1.03", "EX", 2500, 0, 0, 2500, 0});
  // The extras go last, so they take the highest keys and the standard rows keep theirs.
  lancamentos.insert(lancamentos.end(), extras.begin(), extras.end());
  int64_t n = 0;
  for (const Lancamento& l : lancamentos) {
    b.Executar(
        "insert into LCTOFIS (CODIGOLCTOFIS, CODIGOEMPRESA, CODIGOESTAB, DATALCTOFIS, ORIGEM, "
        "CODIGOCFOP, CONTACTB, SIGLAESTADO, VALORCONTABIL, BASEICMS, VALORICMS, ISENTASICMS, "
        "OUTRASICMS, BASEST, VALORST, VALORDIFAL, VALORFCP) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?, ?, ?, ?, ?, ?)",
        {I(++n), I(1), I(1), T("2026-01-15"), T(l.Origem), l.Cfop, T(l.Conta), T(l.Uf), l.Contabil,
         l.Base, l.Icms, l.Isentas, l.Outras, 0.0, 0.0, 0.0, 0.0});
  }

  // Codes beginning with 310, 312 and 314 add up to 155.40, 99.50 and 25.00. Obs may be null,
  // which is stored as an empty variant.
  struct Outra {
    int64_t Codigo;
    double Valor;
    const char* Obs;
  } outras[] = {{31001, 120.0, "Diferença de alíquota sobre uso e consumo"},
                {31002, 35.4, "Estorno de débito indevido - NF 1234"},
                {31201, 80.0, "Crédito de ativo permanente - CIAP 1/48"},
                // Wider than the description column: wraps inside it.
                {31202, 12.5,
                 "RJ020099 - Crédito presumido concedido por regime especial de tributação a "
                 "estabelecimento industrial, conforme termo de acordo, que não se acumula nem se "
                 "sobrepõe a outro benefício fiscal"},
                // Without an observation: named by its code and the line.
                {31203, 7.0, nullptr},
                {31401, 25.0, "Dedução FECP recolhido em separado"}};
  // Numbering restarts because these keys belong to another table.
  n = 0;
  for (const Outra& o : outras) {
    b.Executar(
        "insert into OUTRAOPERACAOICMSRJ (CODIGOOUTRAOPERACAO, CODIGOEMPRESA, CODIGOESTAB, "
        "DATALCTOFIS, CODIGOOPERACAOFIS, VALOROUTRAOPERACAOFIS, OBSERVOUTRAOPERACAOFIS) values "
        "(?, ?, ?, ?, ?, ?, ?)",
        {I(++n), I(1), I(1), T("2026-01-31"), I(o.Codigo), o.Valor,
         o.Obs != nullptr ? T(o.Obs) : TkVariant()});
  }
  b.Executar(
      "insert into ICMSRECOLHER (CODIGOICMSRECOLHER, CODIGOEMPRESA, CODIGOESTAB, DATAINICIAL, "
      "CODIGOIMPOSTO, VARIACAOIMPOSTO, DATAVENCIMENTO, VALOR) values (?, ?, ?, ?, ?, ?, ?, ?)",
      {I(1), I(1), I(1), T("2026-01-01"), T("000"), T("031-1"), T("2026-02-10"), 1234.56});
  // A second payable with the same due date and a zero value, beside the one of 1234.56.
  b.Executar(
      "insert into ICMSRECOLHER (CODIGOICMSRECOLHER, CODIGOEMPRESA, CODIGOESTAB, DATAINICIAL, "
      "CODIGOIMPOSTO, VARIACAOIMPOSTO, DATAVENCIMENTO, VALOR) values (?, ?, ?, ?, ?, ?, ?, ?)",
      {I(2), I(1), I(1), T("2026-01-01"), T("006"), T(""), T("2026-02-10"), 0.0});

  for (const char* uf : {"RJ", "SP"}) {
    // The first letter is enough to tell the two states apart: 410.00 for RJ, 96.30 for SP. With
    // no credits, other debits or deductions, the same amount is the tax withheld, the balance due
    // and the tax to pay.
    const double ret = uf[0] == 'R' ? 410.0 : 96.3;
    b.Executar(
        "insert into APURACAOSTUF (CODIGOEMPRESA, CODIGOESTAB, DATAINICIAL, DATAFINAL, "
        "SIGLAESTADO, INDMOV, SLDCREDANT, DEVOL, RESSARC, OUTCRED, AJCRED, RETENCAO, OUTDEB, "
        "AJDEB, SLDDEVANT, DEDUCOES, ICMSRECOL, SLDCREDTRANSP, DEBESP) values (?, ?, ?, ?, ?, ?, "
        "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {I(1), I(1), T("2026-01-01"), T("2026-01-31"), T(uf), I(1), 0.0, 0.0, 0.0, 0.0, 0.0, ret,
         0.0, 0.0, ret, 0.0, ret, 0.0, 0.0});
  }
  // Only SP has a row here. The values are bound by position, ten for DIFAL and then ten for FCP:
  // debits of 60.00 and 15.00 come back unchanged as balance due and amount to pay, since the
  // credits and deductions are zero.
  b.Executar(
      "insert into APURACAODIFALUF (CODIGOEMPRESA, CODIGOESTAB, DATAINICIAL, DATAFINAL, "
      "SIGLAESTADO, INDMOV, DIFALSLDCREDANT, DIFALTOTDEB, DIFALOUTDEB, DIFALTOTCRED, "
      "DIFALOUTCRED, DIFALSLDDEVANT, DIFALDEDUCOES, DIFALRECOL, DIFALSLDCREDTRANSP, DIFALDEBESP, "
      "FCPSLDCREDANT, FCPTOTDEB, FCPOUTDEB, FCPTOTCRED, FCPOUTCRED, FCPSLDDEVANT, FCPDEDUCOES, "
      "FCPRECOL, FCPSLDCREDTRANSP, FCPDEBESP) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {I(1),
       I(1),
       T("2026-01-01"),
       T("2026-01-31"),
       T("SP"),
       I(1),
       0.0,
       60.0,
       0.0,
       0.0,
       0.0,
       60.0,
       0.0,
       60.0,
       0.0,
       0.0,
       0.0,
       15.0,
       0.0,
       0.0,
       0.0,
       15.0,
       0.0,
       15.0,
       0.0,
       0.0});
  // Must stay after the last insert, so that the print sees the complete period.
  t.Confirmar();
}

// Prints a book from a temporary database and returns it as text. A test fills `banco` and creates
// `servicos`, `escopo` and `estabs`, through Preparar or by the same steps itself, and then calls
// Imprimir, which needs them all in place. Members are destroyed in reverse order, so the data set
// and the scope go before the services, and the services before the database they refer to.
class LivroGolden : public ::testing::Test {
 protected:
  void Preparar(const std::vector<Lancamento>& extras = {}) {
    banco = Banco::Criar(base.Destino());
    PreencherBanco(*banco, extras);
    servicos = std::make_unique<TkServicosFiscais>(*banco);
    // Answers each question at once, so a print cannot stop to wait for a user.
    servicos->SetDialogo([](const std::string&, TMsgDlgType, const std::vector<std::string>&) {
      return 0;  // "Sim"
    });
    // Receives a bare pointer; `servicos` keeps ownership and has to outlive the scope.
    escopo = std::make_unique<ServicosNoEscopo>(servicos.get());
    estabs.reset(CriarDataSetEstabelecimentos(*banco, 1, {1}));
  }

  // Prints the book with the given movement mode and returns the text dump.
  std::string Imprimir(int movimento, bool atualizarControle = false,
                       const std::string& inicio = "01/01/2026",
                       const std::string& fim = "31/01/2026") {
    // Declared before the report, which is given its address, so it is still alive when the report
    // is destroyed.
    std::ostringstream dump;
    TkRelatorioMotor relatorio(KLIVRO_SOURCE_DIR "/layouts/livro_rj.json", estabs.get(),
                               TkSaidaRelatorio{"", &dump});
    relatorio.SetDiretorioLayouts(KLIVRO_SOURCE_DIR "/layouts");
    // Created from `relatorio` and declared after it, so the book is destroyed first.
    std::unique_ptr<TkrwBaseDll> livro = plugin.Criar(relatorio);
    TkpqPowerParam& p = relatorio.GetParams();
    p.SetValues("pEstado", "RJ");
    p.SetValues("pDataInicial", inicio);
    p.SetValues("pDataFinal", fim);
    p.SetValues("ReportFor", "1");
    p.SetValues("pCodigoEstab", "1");
    p.SetValues("pAtualizarControleLivro", atualizarControle ? "1" : "0");
    p.SetValues("pImprimirTermos", "0");
    // The tests use 1 for entries and outputs apart and 2 for both together.
    p.SetValues("pImprimirMovimento", std::to_string(movimento));
    p.SetValues("pAssinCont", "0");
    p.SetValues("pCodigoCont", "");
    p.SetValues("pAssinSocio", "0");
    relatorio.Executar([&] { livro->ImprimirInterno(); });
    // Messages are appended after the run, so the golden comparison covers them as well as the
    // pages.
    for (const TkMensagemRelatorio& m : relatorio.Mensagens()) {
      dump << "Mensagem " << static_cast<int>(m.Tipo) << ": " << m.Texto << "\n";
    }
    return dump.str();
  }

  int64_t LivrosGravados() {
    return CelulaInteiro(banco->Consultar("select count(*) from LIVROIMPRESSO").at(0).at(0));
  }

  // Holds the altered EFD file of the import test.
  PastaTemporaria pasta{"klivro-golden"};
  kteste::BancoTemporario base;  // a file or a database on the server, as the run asks
  PluginDoLivro plugin;
  std::unique_ptr<Banco> banco;
  std::unique_ptr<TkServicosFiscais> servicos;
  std::unique_ptr<ServicosNoEscopo> escopo;
  std::unique_ptr<TkClientDataSet> estabs;
};

TEST_F(LivroGolden, SeparateEntriesAndOutputs) {
  Preparar();
  const std::string texto = Imprimir(1);
  ConferirGolden("tests/e2e/golden/livro_movimento_separado.txt", texto);
  // The entries run over a page: the next page repeats the title and the headings at its top.
  const std::vector<kteste::PaginaDoDump> paginas = kteste::PaginasDoDump(texto);
  // An assertion that ends the test, because paginas[1] is read next.
  ASSERT_GE(paginas.size(), 2u);
  const kteste::PaginaDoDump& p2 = paginas[1];
  ASSERT_EQ(p2.Ordem, 2);
  // rfind with position 0 matches only at the start of the line, and the closing bracket keeps
  // "[14]" from passing for "[1]".
  const auto titulo = std::find_if(p2.Linhas.begin(), p2.Linhas.end(),
                                   [](const std::string& l) { return l.rfind("[1]", 0) == 0; });
  ASSERT_NE(titulo, p2.Linhas.end());
  // The title and the two lines after it must exist before titulo[1] and titulo[2] are read.
  ASSERT_GE(p2.Linhas.end() - titulo, 3) << p2.Texto.substr(0, 400);
  EXPECT_EQ(titulo[1], "[8] pTipoMovimento=E N T R A D A S") << p2.Texto.substr(0, 400);
  EXPECT_EQ(titulo[2].rfind("[14] pTipoOp=", 0), 0u) << p2.Texto.substr(0, 400);
}

// A period imported from an EFD file: the payable's revenue code under "Código da Receita" with
// its obligation code beside it, and the special debits itemised under their heading, with the
// difference their parts leave to the declared figure (declared 30,00: the extemporaneous
// document nº 150 and the adjustment RJ050001 make 21,00 of it).
TEST_F(LivroGolden, PeriodoImportadoDaEFD) {
  std::ifstream f(KLIVRO_SOURCE_DIR "/tests/efd/fixtures/rj-2025-01.txt", std::ios::binary);
  std::string efd((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The line ending is part of the pattern, which is why the file is read and written in binary
  // mode. Raising the declared 21,00 to 30,00 leaves the 9,00 of difference checked at the end.
  const std::string e110 = "|292,00|0,00|21,00|\r\n";
  // Stops the test if the fixture no longer has this text; replace would throw on npos.
  ASSERT_NE(efd.find(e110), std::string::npos);
  efd.replace(efd.find(e110), e110.size(), "|292,00|0,00|30,00|\r\n");
  const std::string arquivo = pasta.Caminho() + "/rj-2025-01.txt";
  // The unnamed stream closes at the end of this statement, so the file is complete when
  // ImportarEFD opens it.
  std::ofstream(arquivo, std::ios::binary) << efd;
  // The same sequence as Preparar, with the import in place of PreencherBanco.
  banco = Banco::Criar(base.Destino());
  ImportarEFD(*banco, arquivo);
  servicos = std::make_unique<TkServicosFiscais>(*banco);
  servicos->SetDialogo(
      [](const std::string&, TMsgDlgType, const std::vector<std::string>&) { return 0; });
  escopo = std::make_unique<ServicosNoEscopo>(servicos.get());
  estabs.reset(CriarDataSetEstabelecimentos(*banco, 1, {1}));
  const std::string texto = Imprimir(1, false, "01/01/2025", "31/01/2025");
  ConferirGolden("tests/e2e/golden/livro_efd_importado.txt", texto);
  EXPECT_NE(texto.find("[20] pNumero=0310 | pObrigacao=000 | pData=10/02/2025"), std::string::npos);
  EXPECT_NE(texto.find("pTexto=    Diferença entre o declarado e os débitos detalhados | "
                       "pAuxiliar=9,00"),
            std::string::npos);
}

// Same data as the separate book, so the two golden files differ through the movement mode alone.
TEST_F(LivroGolden, JointEntriesAndOutputs) {
  Preparar();
  ConferirGolden("tests/e2e/golden/livro_movimento_conjunto.txt", Imprimir(2));
}

// February is assessed but has no fiscal entry: its no-movement pages, then its summary.
TEST_F(LivroGolden, APeriodWithoutMovement) {
  Preparar();
  banco->Executar(
      "insert into PERIODOAPURADOFIS (CODIGOEMPRESA, CODIGOESTAB, TIPOIMPOSTO, DATAINICIAL, "
      "DATAFINAL) values (?, ?, ?, ?, ?)",
      {I(1), I(1), I(1), T("2026-02-01"), T("2026-02-28")});
  ConferirGolden("tests/e2e/golden/livro_sem_movimento.txt",
                 Imprimir(1, false, "01/02/2026", "28/02/2026"));
}

// Control updating is switched on here: with it off, finding no recorded book would prove nothing.
// The bad code sits in a "B" row, hence the outputs named in the message.
TEST_F(LivroGolden, ACfopThatDoesNotStartWithADigitStopsThePrintAndRecordsNothing) {
  Preparar({{"B", "X102", "3.1.1.01", "RJ", 10, 10, 1.8, 0, 0}});
  try {
    Imprimir(1, true);
    // Reached only if the print ends without throwing.
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(),
              "Código CFOP inválido nas saídas do período 01/01/2026 a 31/01/2026: 'X102'. O "
              "código CFOP deve começar por um dígito.");
  }
  EXPECT_EQ(LivrosGravados(), 0);
}

}  // namespace
