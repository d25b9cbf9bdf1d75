// A book object on the recording host with the driver's numbering steps of a pass reduced to
// what numbering and terms see: establishments, their periods, lines that fill pages, page ends.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/format.h"
#include "host/services.h"
#include "plugin/kTribORLivroApuracaoICMSRJ.h"
#include "tests/support/recording_host.h"

// A period as the driver prints it: `linhas` lines of section 9, a page end, `resumo` lines of
// section 12; `fimPendente` ends the period with a page end of its own (the last state of the
// per-state list asked for one and printed nothing), so the driver's closing request is skipped.
struct PeriodoTeste {
  int linhas = 1;
  int resumo = 1;
  bool fimPendente = false;
};

struct EstabTeste {
  int empresa = 1;
  int codigo = 1;
  std::vector<PeriodoTeste> periodos;
};

class NumeracaoDasFolhas : public ::testing::Test {
 protected:
  NumeracaoDasFolhas() {
    services.RegistrarModulosPadrao();
    report.PageCapacity = 5;  // the header and four lines
    livro = std::make_unique<TkTribORLivroApuracaoICMSRJ>(&report);
    livro->FDataInicial = EncodeDate(2026, 1, 1);
    livro->FDataFinal = EncodeDate(2026, 12, 31);
    livro->FPeriodoTermoIni = livro->FDataInicial;
    livro->FPeriodoTermoFim = livro->FDataFinal;
    periodos.FieldDefs().Add("DATAINICIAL", TFieldType::ftDate);
    periodos.FieldDefs().Add("DATAFINAL", TFieldType::ftDate);
    periodos.CreateDataSet();
  }

  ~NumeracaoDasFolhas() override {
    Liberar();
    livro.reset();
  }

  void Estabelecimentos(std::vector<EstabTeste> e) {
    estabs = std::move(e);
    std::vector<EstabRow> rows;
    for (const auto& x : estabs) {
      EstabRow r;
      r.CodigoEmpresa = x.empresa;
      r.CodigoEstab = x.codigo;
      rows.push_back(r);
    }
    if (dsEstab.Active()) dsEstab.EmptyDataSet();
    PreencherEstabelecimentos(dsEstab, rows);
  }

  // The driver's handlers, book control and terms module as one pass sets them up.
  void Preparar() {
    livro->FSegundaPassagem = livro->cdsConfigLivro != nullptr;
    livro->FMapEstab.reset(dsEstab.ObterMapa<TMapEstab>());  // lent by the map cache
    auto* c = new FakeControleLivro(log);
    if (ConfigControle) ConfigControle(*c);
    controle = c;
    livro->FDMControleLivro.reset(c);
    TkTribORLivroApuracaoICMSRJ* l = livro.get();
    report.OnBeforeSection.Set(l, [l](TObject* s, int n) { l->DoBeforeSection(s, n); });
    report.OnAfterSection.Set(l, [l](TObject* s, int n) { l->DoAfterSection(s, n); });
    report.OnAfterPage.Set(l, [l](TObject* s) { l->DoAfterPage(s); });
    livro->CriarDMTermo();
  }

  // What the driver's clean-up does for the parts numbering owns.
  void Liberar() {
    report.OnBeforeSection.Clear();
    report.OnAfterSection.Clear();
    report.OnAfterPage.Clear();
    livro->FDMControleLivro.reset();
    controle = nullptr;
    livro->FDMRepAE.reset();
    if (report.IsDrawNormal()) livro->cdsConfigLivro.reset();
    livro->cdsPeriodo = nullptr;
    livro->FMapEstab.release();  // the dataset's map cache frees it
  }

  void RequisitarFimPagina() {
    if (!report.CSLIsPageEnd()) report.SetCSLIsPageEnd(true);
  }

  // One pass: the establishment and period loop in the driver's order; then the engine ends the
  // open page with the handlers already detached.
  void Passe() {
    Preparar();
    try {
      dsEstab.First();
      for (const EstabTeste& e : estabs) {
        livro->FCodigoEmpresa = e.empresa;
        livro->FCodigoEstab = e.codigo;
        livro->ZerarContadores();
        livro->ConfigurarControleLivro();
        periodos.EmptyDataSet();
        for (size_t i = 0; i < e.periodos.size(); ++i) {
          const int mes = static_cast<int>(i) + 1;
          periodos.AppendRecord({EncodeDate(2026, mes, 1), EncodeDate(2026, mes + 1, 1) - 1});
        }
        periodos.First();
        livro->cdsPeriodo = &periodos;
        TField* ini = periodos.FieldByName("DATAINICIAL");
        TField* fim = periodos.FieldByName("DATAFINAL");
        for (const PeriodoTeste& p : e.periodos) {
          livro->FPeriodoInicial = ini->AsDateTime();
          livro->FPeriodoFinal = fim->AsDateTime();
          if (livro->FLivAtual == 0) livro->ImprimirTermoLivro(1, 0, 0);
          for (int i = 0; i < p.linhas; ++i) report.RepPrintSection(9);
          RequisitarFimPagina();
          for (int i = 0; i < p.resumo; ++i) report.RepPrintSection(12);
          if (p.fimPendente) report.SetCSLIsPageEnd(true);
          livro->VerificarNumeracaoPaginas();
          periodos.Next();
          RequisitarFimPagina();
        }
        livro->EncerrarLivroPendente();
        dsEstab.Next();
      }
    } catch (...) {
      Liberar();
      throw;
    }
    Liberar();
    report.FinishPrint();
  }

  // Page headers and terms in print order: "Livro: 0001|Folha: 0002" for a header of the book,
  // "abertura 0/0" or "encerramento 1/51" (book/sheets) for a term.
  std::vector<std::string> Resumo(size_t desde = 0) const {
    std::vector<std::string> out;
    for (size_t i = desde; i < report.printed.size(); ++i) {
      const PrintedSection& p = report.printed[i];
      if (!p.module.empty()) {
        out.push_back(std::string(p.Param("pTermo") == "1" ? "abertura " : "encerramento ") +
                      p.Param("pNumeroLivro") + "/" + p.Param("pNumeroFolha"));
      } else if (p.section == 1) {
        out.push_back(p.Param("pNumLivro") + "|" + p.Param("pNumFolha"));
      }
    }
    return out;
  }
  std::vector<std::string> Termos(size_t desde = 0) const {
    std::vector<std::string> out;
    for (const std::string& s : Resumo(desde))
      if (s.rfind("abertura", 0) == 0 || s.rfind("encerramento", 0) == 0) out.push_back(s);
    return out;
  }

  RecordingLog log;
  RecordingServices services{log};
  ServicosNoEscopo escopo{&services};
  TkClientDataSet dsEstab;
  RecordingReport report{log, &dsEstab};
  TkClientDataSet periodos;
  std::vector<EstabTeste> estabs;
  std::function<void(FakeControleLivro&)> ConfigControle;
  FakeControleLivro* controle = nullptr;
  std::unique_ptr<TkTribORLivroApuracaoICMSRJ> livro;
};
