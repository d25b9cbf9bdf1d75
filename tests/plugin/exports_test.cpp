// The library's two exports, reached as a host reaches them, and the print entry's refusals.
#include <gtest/gtest.h>

#include "host/plugin_abi.h"
#include "host/registry.h"
#include "plugin/class_ref.h"
#include "tests/plugin/driver_fixture.h"
#include "tests/support/temporarios.h"

namespace {

// Runs the built library against the recording host of the base class, so calls made across the
// library's boundary land in the same log and report as those of the linked-in objects.
class Exports : public Driver {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can use both
    // function pointers without checking them again.
    ASSERT_TRUE(lib.Carregado()) << lib.Erro();
    // The symbol lookup knows nothing of signatures; the cast is right only as long as the
    // function types declared for the host match the exports.
    classDll = reinterpret_cast<TkClassDllFn>(lib.Simbolo(kClassDllSymbol));
    imprimir = reinterpret_cast<TkImprimirFn>(lib.Simbolo(kImprimirSymbol));
    ASSERT_NE(classDll, nullptr);
    ASSERT_NE(imprimir, nullptr);
  }
  // Objects built through classDll run code of this library, so a test must destroy them before
  // the fixture ends.
  PluginDoLivro lib;
  TkClassDllFn classDll = nullptr;
  TkImprimirFn imprimir = nullptr;
};

TEST_F(Exports, ClassDllIsSetAtLoadAndBuildsReportObjects) {
  const TkReportClass* classe = classDll();
  ASSERT_NE(classe, nullptr);
  EXPECT_EQ(classe->AbiVersion, kPluginAbiVersion);
  EXPECT_STREQ(classe->ClassName, "TkTribORLivroApuracaoICMSRJ");
  EXPECT_EQ(classDll(), classe);  // the same reference every time

  // The caller owns what Create returns, hence the unique_ptr.
  std::unique_ptr<TkrwBaseDll> livro(classe->Create(&report));
  ASSERT_NE(livro, nullptr);
  EXPECT_EQ(livro->Versao(), "[versao: 1.1.99.0]");
  // The constructor already hooks the object to the report. The destructor has to clear both the
  // method and the object pointer, or the report could call into a destroyed object.
  EXPECT_EQ(report.OnBeforeReport.Object, livro.get());
  livro.reset();
  EXPECT_FALSE(report.OnBeforeReport.Assigned());
  EXPECT_EQ(report.OnBeforeReport.Object, nullptr);
}

TEST_F(Exports, ImprimirPrintsOnePassAndLeavesNoHandler) {
  Estabs({{.CodigoEmpresa = 3, .CodigoEstab = 7}});
  periodos[7] = {{D(2026, 1, 1), D(2026, 1, 31)}};
  // The report crosses the boundary as a number and not as a pointer; the entry builds, runs and
  // destroys the book object within this one call.
  imprimir(report.Handle());
  report.SyncEvents();

  EXPECT_EQ(log.Filtered({"attach", "Cabecalho", "Progress", "DestruirSQL"}),
            (std::vector<std::string>{"attach OnBeforeReport", "attach OnBeforeSection",
                                      "attach OnAfterSection", "attach OnAfterPage",
                                      "Cabecalho.Executar(3)", "Progress(1,1)", "DestruirSQL",
                                      "DestruirSQL"}));
  // Four detaches and not three: the object is gone as well, so OnBeforeReport was released with
  // it.
  EXPECT_EQ(log.Matching("detach").size(), 4u);
  EXPECT_EQ(log.Count("GerarDados(TkTribDPGerarICMSRJ)"), 1);
  EXPECT_FALSE(report.printed.empty());
  ASSERT_EQ(report.messages.size(), 1u);  // February and March have no assessment
  EXPECT_NE(report.messages[0].second.find("(01/02/2026 a 31/03/2026)"), std::string::npos);
  EXPECT_FALSE(Anexado());
}

TEST_F(Exports, ImprimirErrorReachesTheHostAndTheObjectIsGone) {
  Estabs({{}});
  Param("pDataInicial", "01/04/2026");  // after the final date
  EXPECT_EQ(Falha([&] { imprimir(report.Handle()); }),
            "A data inicial deve ser inferior a data final.");
  EXPECT_FALSE(Anexado());

  // An error from inside the pass, after the handlers were attached.
  Param("pDataInicial", "01/01/2026");
  services.Modules.erase("TkTribDPGerarICMSRJ");
  EXPECT_EQ(Falha([&] { imprimir(report.Handle()); }),
            "Classe não registrada: TkTribDPGerarICMSRJ");
  report.SyncEvents();
  // The log was not cleared between the two calls, so a count of one belongs to the second print
  // alone: the refused date ended the first one before this handler was attached.
  EXPECT_EQ(log.Count("detach OnAfterPage"), 1);
  EXPECT_FALSE(Anexado());
}

TEST_F(Exports, ImprimirRefusesWhatIsNoLiveReport) {
  Estabs({{}});
  // This object is alive and registered but is no report, so finding the handle is not enough and
  // its type has to be checked too.
  TObject outro;
  const int32_t naoRelatorio = TkReportHandles::Register(&outro);
  int32_t morto;
  {
    RecordingLog l;
    RecordingReport r(l);
    // The handle is copied out while the report lives; the report is destroyed at the end of the
    // block, which leaves a number that was once valid.
    morto = r.Handle();
  }
  struct Caso {
    const char* nome;
    int32_t arg;
  };
  const Caso kCasos[] = {{"zero", 0},
                         {"unknown", 0x7FFFFFF0},
                         {"negative", -2},
                         {"released report", morto},
                         {"not a report", naoRelatorio}};
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nome);
    log.Clear();
    EXPECT_EQ(
        Falha([&] { imprimir(c.arg); }),
        "Erro: Endereço: " + IntToHex(static_cast<uint32_t>(c.arg), 8) + " nao é de relatório.");
    EXPECT_TRUE(log.calls.empty());  // nothing was constructed
  }
  // These texts are spelled out because the loop builds its expectation with IntToHex. A negative
  // handle is shown as unsigned, so -2 reads FFFFFFFE, padded to eight digits like zero.
  EXPECT_EQ(Falha([&] { imprimir(0); }), "Erro: Endereço: 00000000 nao é de relatório.");
  EXPECT_EQ(Falha([&] { imprimir(-2); }), "Erro: Endereço: FFFFFFFE nao é de relatório.");
  // The registered object is local to this test, so its handle must not stay in the registry after
  // it.
  TkReportHandles::Unregister(naoRelatorio);
}

// The objects linked into this suite carry the same class reference and entry.
TEST_F(Driver, ClassReferenceAndEntryInTheLibraryObjects) {
  ASSERT_NE(FClassDll, nullptr);
  std::unique_ptr<TkrwBaseDll> livro(FClassDll->Create(&report));
  EXPECT_NE(dynamic_cast<TkTribORLivroApuracaoICMSRJ*>(livro.get()), nullptr);
  livro.reset();

  // The handle is valid here, so the error can come only from the null class reference.
  EXPECT_EQ(Falha([&] { ImprimirRelatorio(report.Handle(), nullptr); }), "FClassDll está nil.");
  EXPECT_TRUE(log.calls.empty());
  // A bad argument is refused before the class reference is looked at.
  EXPECT_EQ(Falha([&] { ImprimirRelatorio(0, nullptr); }),
            "Erro: Endereço: 00000000 nao é de relatório.");

  Estabs({{}});
  ImprimirRelatorio(report.Handle(), FClassDll);
  EXPECT_EQ(log.Count("Progress(1,1)"), 1);
  EXPECT_FALSE(Anexado());
}

}  // namespace
