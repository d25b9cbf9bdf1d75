// The report object's life on a host report: its start handler, its version, its destruction.
#include "tests/plugin/driver_fixture.h"

namespace {

TEST_F(Driver, ConstructionAttachesTheStartHandlerForTheObjectsLife) {
  auto livro = Livro();
  EXPECT_EQ(livro->Report(), &report);
  EXPECT_EQ(livro->DataSet(), &estab);
  ASSERT_TRUE(report.OnBeforeReport.Assigned());
  EXPECT_EQ(report.OnBeforeReport.Object, livro.get());
  EXPECT_FALSE(report.OnBeforeSection.Assigned());

  // The handler runs on this object: it asks for two passes when terms are printed.
  Param("pImprimirTermos", "1");
  report.OnBeforeReport(&report);
  EXPECT_EQ(report.Label("etiDuasPassagens").Text(), "@PageCount");

  livro.reset();
  EXPECT_FALSE(report.OnBeforeReport.Assigned());
  EXPECT_EQ(report.OnBeforeReport.Object, nullptr);
}

TEST_F(Driver, DestructionLeavesAnotherObjectsHandler) {
  auto primeiro = Livro();
  auto segundo = Livro();
  EXPECT_EQ(report.OnBeforeReport.Object, segundo.get());
  primeiro.reset();
  EXPECT_EQ(report.OnBeforeReport.Object, segundo.get());
  segundo.reset();
  EXPECT_FALSE(report.OnBeforeReport.Assigned());
}

TEST_F(Driver, VersionText) {
  auto livro = Livro();
  EXPECT_EQ(livro->Versao(), "[versao: 1.1.99.0]");
  TkrwBaseDll& base = *livro;
  EXPECT_EQ(base.Versao(), "[versao: 1.1.99.0]");  // reached through the base's slot
}

TEST_F(Driver, DestructionReleasesABookConfigurationLeftByAnUnfinishedPrint) {
  struct Marcado : TkClientDataSet {
    explicit Marcado(bool& f) : liberado(f) {}
    ~Marcado() override { liberado = true; }
    bool& liberado;
  };
  bool liberado = false;
  auto livro = Livro();
  livro->cdsConfigLivro = std::make_unique<Marcado>(liberado);
  livro.reset();
  EXPECT_TRUE(liberado);
}

}  // namespace
