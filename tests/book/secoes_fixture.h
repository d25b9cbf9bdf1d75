// A book object on the recording host with the datasets the section printers read, so that
// each test fills only the rows it is about.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "host/format.h"
#include "host/services.h"
#include "plugin/kTribORLivroApuracaoICMSRJ.h"
#include "tests/support/recording_host.h"

struct LinhaDetalhe {
  std::string Origem;
  std::string Codigo;
  double ValorContabil = 0;
  double Base = 0;
  double Imposto = 0;
  double Isentas = 0;
  double Outras = 0;
  std::string Conta;
};

class SecoesTest : public ::testing::Test {
 protected:
  SecoesTest() {
    livro = std::make_unique<TkTribORLivroApuracaoICMSRJ>(&report);
    livro->FStrLista.reset(&lista);  // lent: released, not freed, by the destructor
    livro->FEtqDescrCFOP = report.LabelByName("pDescrCFOP");

    auto& d = totalCFOP.FieldDefs();
    d.Add("ORIGEM", TFieldType::ftString, 1);
    d.Add("CodigoCFOP", TFieldType::ftString, 10);
    d.Add("ValorContabil", TFieldType::ftFloat);
    d.Add("BaseImposto", TFieldType::ftFloat);
    d.Add("ValorImposto", TFieldType::ftFloat);
    d.Add("IsentasImposto", TFieldType::ftFloat);
    d.Add("OutrasImposto", TFieldType::ftFloat);
    d.Add("ContaCtbLivro", TFieldType::ftString, 20);
    totalCFOP.CreateDataSet();
    totalCFOP.SetIndexFieldNames("ORIGEM;CODIGOCFOP");
    cfop.FieldDefs().Add("CODIGOCFOP", TFieldType::ftString, 4);
    cfop.FieldDefs().Add("DESCRCFOP", TFieldType::ftString, 200);
    cfop.CreateDataSet();
    cfop.SetIndexFieldNames("CODIGOCFOP");

    livro->cdsTotalCFOP = &totalCFOP;
    livro->cdsCFOP = &cfop;
    livro->fldDET_CODIGOCFOP = totalCFOP.FieldByName("CodigoCFOP");
    livro->fldDET_VALORCONTABIL = totalCFOP.FieldByName("ValorContabil");
    livro->fldDET_BASECALCULO = totalCFOP.FieldByName("BaseImposto");
    livro->fldDET_VALORIMPOSTO = totalCFOP.FieldByName("ValorImposto");
    livro->fldDET_ISENTAS = totalCFOP.FieldByName("IsentasImposto");
    livro->fldDET_OUTRAS = totalCFOP.FieldByName("OutrasImposto");
    livro->fldDET_CONTACTB = totalCFOP.FieldByName("ContaCtbLivro");
    livro->fldCFOP_DESCRCFOP = cfop.FieldByName("DESCRCFOP");
    // What the driver's section handlers note for the closing rules: the last section printed
    // on the page (the headings they repeat are the numbering suite's).
    TkTribORLivroApuracaoICMSRJ* l = livro.get();
    report.OnAfterSection.Set(l, [l](TObject*, int n) { l->FUltimaSecao = n; });
    report.OnAfterPage.Set(l, [l](TObject*) { l->FUltimaSecao = 0; });
  }

  ~SecoesTest() override {
    // The fixture owns what the driver would own; the object must not see it on its way out.
    livro->FStrLista.release();
    livro->cdsTotalCFOP = nullptr;
    livro->cdsCFOP = nullptr;
    livro->cdsOperacoesProprias = nullptr;
    livro->cdsICMSRecolher = nullptr;
    livro->curOutraOper = nullptr;
    livro->FDMSubstTrib.release();
    livro->FDMDifalFCP.release();
    livro->FMapPeriodo = nullptr;
    report.OnAfterSection.Clear();
    report.OnAfterPage.Clear();
    livro.reset();
  }

  void Detalhe(const std::vector<LinhaDetalhe>& linhas) {
    for (const auto& l : linhas) {
      totalCFOP.AppendRecord(
          {l.Origem, l.Codigo, l.ValorContabil, l.Base, l.Imposto, l.Isentas, l.Outras, l.Conta});
    }
  }
  void Descricao(const std::string& codigo, const std::string& descricao) {
    cfop.AppendRecord({codigo, descricao});
  }

  // The section-n prints, each as the listed parameters joined by '|'.
  std::vector<std::string> Impressos(int secao, std::initializer_list<const char*> nomes) const {
    std::vector<std::string> out;
    for (const PrintedSection& p : report.printed) {
      if (p.section != secao) continue;
      std::string s;
      int i = 0;
      for (const char* n : nomes) s += (i++ ? "|" : "") + p.Param(n);
      out.push_back(s);
    }
    return out;
  }
  // The log restricted to calls whose text starts with one of the prefixes.
  std::vector<std::string> Chamadas(std::initializer_list<std::string_view> prefixos) const {
    std::vector<std::string> out;
    for (const std::string& c : log.calls) {
      for (std::string_view p : prefixos) {
        if (c.rfind(p, 0) == 0) {
          out.push_back(c);
          break;
        }
      }
    }
    return out;
  }
  std::vector<int> Secoes() const {
    std::vector<int> out;
    for (const PrintedSection& p : report.printed) out.push_back(p.section);
    return out;
  }

  RecordingLog log;
  RecordingServices services{log};
  ServicosNoEscopo escopo{&services};
  RecordingReport report{log};
  TStringList lista;
  TkClientDataSetMem totalCFOP;
  TkClientDataSetMem cfop;
  std::unique_ptr<TkTribORLivroApuracaoICMSRJ> livro;
};
