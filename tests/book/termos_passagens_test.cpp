// A print with terms through the real print pass on the recording host: two passes on one report
// object, the terms around each establishment, the figures of the first pass in the second, the
// book control recorded once and no handler left on the report.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/format.h"
#include "host/services.h"
#include "plugin/kTribORLivroApuracaoICMSRJ.h"
#include "tests/support/recording_host.h"

namespace {

using Lista = std::vector<std::string>;
using F = TFieldType;

class TermosPassagens : public ::testing::Test {
 protected:
  TermosPassagens() {
    services.RegistrarModulosPadrao();
    services.Sql = [](const std::string& sql, const std::vector<TkVariant>& v) {
      RecordingServices::SqlResult r;
      if (sql.find("PERIODOAPURADOFIS") != std::string::npos) {
        r.columns = {{"DATAINICIAL", F::ftDate}, {"DATAFINAL", F::ftDate}};
        // Establishment 1 has January and February, establishment 2 only March.
        const int64_t estab = std::get<int64_t>(v.at(1));
        for (int mes : estab == 1 ? std::vector<int>{1, 2} : std::vector<int>{3})
          r.rows.push_back({EncodeDate(2026, mes, 1), EncodeDate(2026, mes + 1, 1) - 1});
      } else if (sql.find("OUTRAOPERACAOICMSRJ") != std::string::npos) {
        r.columns = {{"CODIGOOPERACAOFIS", F::ftFloat},
                     {"VALOROUTRAOPERACAOFIS", F::ftFloat},
                     {"OBSERVOUTRAOPERACAOFIS", F::ftString, 200}};
      } else if (sql.find("ESTADO") != std::string::npos) {
        r.columns = {{"SIGLAESTADO", F::ftString, 2}, {"NOMEESTADO", F::ftString, 60}};
        r.rows = {{std::string("RJ"), std::string("Rio de Janeiro")}};
      }
      return r;
    };
    EstabRow a, b;
    a.CodigoEstab = 1;
    b.CodigoEstab = 2;
    PreencherEstabelecimentos(estabs, {a, b});
    auto& p = report.Params();
    p.Preset("pEstado", "RJ");
    p.Preset("pDataInicial", "01/01/2026");
    p.Preset("pDataFinal", "31/03/2026");
    p.Preset("ReportFor", "0");
    p.Preset("pCodigoEstab", "");
    p.Preset("pAtualizarControleLivro", "1");
    p.Preset("pImprimirTermos", "1");
    p.Preset("pImprimirMovimento", "0");
    report.PageCapacity = 30;
    livro = std::make_unique<TkTribORLivroApuracaoICMSRJ>(&report);
  }

  // Terms in print order from `desde` on: "abertura 0/0", "encerramento 1/3" (book/sheets).
  Lista Termos(size_t desde) const {
    Lista out;
    for (size_t i = desde; i < report.printed.size(); ++i) {
      const PrintedSection& p = report.printed[i];
      if (p.module.empty()) continue;
      out.push_back(std::string(p.Param("pTermo") == "1" ? "abertura " : "encerramento ") +
                    p.Param("pNumeroLivro") + "/" + p.Param("pNumeroFolha") + " estab " +
                    p.Param("pCodigoEstab"));
    }
    return out;
  }

  bool HandlersLivres() const {
    return !report.OnBeforeSection.Assigned() && !report.OnAfterSection.Assigned() &&
           !report.OnAfterPage.Assigned();
  }

  RecordingLog log;
  RecordingServices services{log};
  ServicosNoEscopo escopo{&services};
  TkClientDataSet estabs;
  RecordingReport report{log, &estabs};
  std::unique_ptr<TkTribORLivroApuracaoICMSRJ> livro;
};

TEST_F(TermosPassagens, DuasPassagensNoMesmoObjeto) {
  report.OnBeforeReport(&report);
  EXPECT_EQ(report.Label("etiDuasPassagens").Text(), "@PageCount");

  report.DrawNormal = false;
  livro->ImprimirInterno();
  report.FinishPrint();
  EXPECT_TRUE(HandlersLivres());
  EXPECT_EQ(log.Count("InserirPeriodoBanco(true)"), 0);
  ASSERT_NE(livro->cdsConfigLivro, nullptr);
  const Lista primeira = Termos(0);
  ASSERT_EQ(primeira.size(), 4u);
  EXPECT_EQ(primeira[0], "abertura 0/0 estab 1");
  EXPECT_EQ(primeira[2], "abertura 0/0 estab 2");
  EXPECT_EQ(primeira[1].rfind("encerramento 1/", 0), 0u) << primeira[1];
  EXPECT_EQ(primeira[3].rfind("encerramento 1/", 0), 0u) << primeira[3];
  EXPECT_TRUE(report.messages.empty());

  const size_t inicio = report.printed.size();
  report.DrawNormal = true;
  livro->ImprimirInterno();
  report.FinishPrint();
  EXPECT_TRUE(HandlersLivres());
  EXPECT_EQ(livro->cdsConfigLivro, nullptr);
  EXPECT_EQ(log.Count("InserirPeriodoBanco(true)"), 1);
  EXPECT_EQ(log.Count("InserirPeriodoBanco(false)"), 0);
  // The second pass opens each book with what the first pass's closing term counted.
  auto abertura = [](std::string encerramento) {
    return encerramento.replace(0, std::string("encerramento").size(), "abertura");
  };
  EXPECT_EQ(Termos(inicio),
            (Lista{abertura(primeira[1]), primeira[1], abertura(primeira[3]), primeira[3]}));
}

// Terms asked for but their module missing: the book prints in two passes without any term, and
// the book control records it once as printed without terms, so no closing-term sheet is counted
// and no book is closed by a term that never printed.
TEST_F(TermosPassagens, SemModuloDeTermosControleRegistraSemTermos) {
  services.Modules.erase("kTribRRTermoAbertEncer");
  report.OnBeforeReport(&report);
  report.DrawNormal = false;
  livro->ImprimirInterno();
  report.FinishPrint();
  report.DrawNormal = true;
  livro->ImprimirInterno();
  report.FinishPrint();
  ASSERT_FALSE(services.shown.empty());
  for (const std::string& m : services.shown)
    EXPECT_EQ(m, "Classe não registrada: kTribRRTermoAbertEncer");
  EXPECT_TRUE(log.Matching("RepInterno(").empty());
  EXPECT_EQ(log.Count("InserirPeriodoBanco(false)"), 1);
  EXPECT_EQ(log.Count("InserirPeriodoBanco(true)"), 0);
  EXPECT_TRUE(HandlersLivres());
}

// A pass that fails half-way still detaches its handlers; the configuration of a first pass left
// on the object is released with it.
TEST_F(TermosPassagens, FalhaNoTermoNaoDeixaHandlers) {
  services.Modules["kTribRRTermoAbertEncer"] = [this]() -> TkDataModule* {
    auto* m = new FakeTermModule(log, "kTribRRTermoAbertEncer");
    m->Falhar = true;
    return m;
  };
  report.DrawNormal = false;
  EXPECT_THROW(livro->ImprimirInterno(), Exception);
  EXPECT_TRUE(HandlersLivres());
  EXPECT_FALSE(livro->FTermo);
  EXPECT_NE(livro->cdsConfigLivro, nullptr);
  livro.reset();  // the sanitizer build reports a configuration that is not released here
}

}  // namespace
