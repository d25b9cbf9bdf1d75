// Shared pieces of the fiscal suite: a fresh database file per test and a minimal report.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fiscal/banco.h"
#include "fiscal/servicos_fiscais.h"
#include "host/format.h"
#include "host/report.h"
#include "host/services.h"
#include "tests/support/banco/banco_teste.h"
#include "tests/support/temporarios.h"

namespace kfiscal_test {

// A report that keeps parameters and messages and prints nothing.
class RelatorioMinimo : public TkrwReport {
 public:
  // The dataset is borrowed: the report neither copies nor deletes it, so it must outlive the
  // report.
  explicit RelatorioMinimo(TkClientDataSet* ds = nullptr) : FDataSet(ds) {}
  TkpqPowerParam& GetParams() override { return FParams; }
  TkClientDataSet* DataSet() override { return FDataSet; }
  // Nothing is drawn; the section numbers are kept in call order for a test to compare.
  void RepPrintSection(int s) override { Secoes.push_back(s); }
  // Both overloads accept everything, so no section is held back by the report itself.
  bool CanPrintSection(int) override { return true; }
  bool CanPrintSection(const std::vector<TkSecaoVezes>&) override { return true; }
  // The page end is a plain flag that changes only through the setter, since no real page is ever
  // filled.
  bool CSLIsPageEnd() const override { return FFimPagina; }
  void SetCSLIsPageEnd(bool v) override { FFimPagina = v; }
  void SetPageNo(int) override {}
  // Creates the label on first request and returns the same one afterwards. The map holds it by
  // unique_ptr, so the returned pointer stays valid while other labels are added, for as long as
  // the report lives.
  TkpqLabel* LabelByName(std::string_view name) override {
    auto& l = FLabels[std::string(name)];
    if (!l) l = std::make_unique<TkpqLabel>(std::string(name));
    return l.get();
  }
  void WrapText(TStringList&, TkpqLabel*, bool, bool) override {}
  void MsgConfigurar(const std::vector<std::string>&) override {}
  // The kind is stored as a number so that tests can compare it directly with the text beside it.
  void MsgMensagem(TkTipoMensagem tipo, const std::string& texto) override {
    Mensagens.push_back({static_cast<int>(tipo), texto});
  }
  void CSLShowProgress(int, int) override {}
  bool IsDrawNormal() const override { return DesenhoNormal; }
  void RepInterno(TkDMReport*) override {}

  std::vector<int> Secoes;
  std::vector<std::pair<int, std::string>> Mensagens;
  bool DesenhoNormal = true;

 private:
  TkClientDataSet* FDataSet;
  TkpqPowerParam FParams;
  bool FFimPagina = false;
  std::map<std::string, std::unique_ptr<TkpqLabel>> FLabels;
};

// Names the string alternative explicitly instead of leaving the choice to a conversion. The four
// short helpers fix the type of each bound value.
inline TkVariant T(const std::string& s) {
  return TkVariant(std::in_place_type<std::string>, s);
}
inline TkVariant I(int64_t v) {
  return TkVariant(v);
}
// Taking a double makes whole amounts such as 100 bind as real numbers and not as integers.
inline TkVariant V(double v) {
  return TkVariant(v);
}
inline TkVariant D(int y, int m, int d) {
  return TkVariant(EncodeDate(y, m, d));
}

// A new database with one company and its establishments 1 (RJ, active since 2020) and 2 (RJ,
// active 15/01/2026 to 20/02/2026).
inline std::unique_ptr<Banco> CriarBancoBase(const std::string& caminho) {
  auto b = Banco::Criar(caminho);
  b->Executar(
      "insert into EMPRESA (CODIGOEMPRESA, NOMEEMPRESA, TIPOINSCR, INSCRFEDERAL) "
      "values (1, 'Empresa Teste Ltda', 1, '11222333000181')");
  // One statement serves both establishments; the inscription kind 1 and the state RJ are fixed in
  // the text, leaving thirteen values to bind in column order.
  const char* estab =
      "insert into ESTAB (CODIGOEMPRESA, CODIGOESTAB, NOMEESTAB, TIPOINSCR, INSCRFEDERAL, "
      "INSCRESTAD, SIGLAESTADO, MUNICIPIO, ENDERECO, NUMERO, COMPLEMENTO, BAIRRO, CEP, "
      "DATAINICIOATIV, DATAENCERATIV) values (?, ?, ?, 1, ?, ?, 'RJ', ?, ?, ?, ?, ?, ?, ?, ?)";
  // The null closing date leaves this establishment active without end, so its periods are never
  // cut short.
  b->Executar(estab, {I(1), I(1), T("Matriz"), T("11222333000181"), T("06540481"),
                      T("Rio de Janeiro"), T("Rua A"), T("10"), T("Sala 2"), T("Centro"),
                      T("20011000"), D(2020, 1, 1), TkVariant()});
  // The activity dates fall in the middle of January and February on purpose, so that both ends of
  // a period can be cut. The null number and complement give an address with gaps.
  b->Executar(estab, {I(1), I(2), T("Filial"), T("11222333000262"), T("77123458"), T("Niterói"),
                      T("Rua B"), TkVariant(), TkVariant(), T("Icaraí"), T("24220000"),
                      D(2026, 1, 15), D(2026, 2, 20)});
  return b;
}

// A fresh base database per test with the fiscal services over it; suites that run the
// plug-in's data code also install the services, as the host does for a print.
class BancoFiscalTeste : public ::testing::Test {
 protected:
  // The services work on the database by reference, so it has to exist first.
  void SetUp() override {
    banco = CriarBancoBase(arq.Destino());
    servicos = std::make_unique<TkServicosFiscais>(*banco);
  }
  // The scope holds a raw pointer to the services and must go before them. The database is left to
  // the member destructors, which run in reverse order: banco closes before arq goes.
  void TearDown() override {
    escopo.reset();
    servicos.reset();
  }
  void InstalarServicosFiscais() { escopo = std::make_unique<ServicosNoEscopo>(servicos.get()); }

  kteste::BancoTemporario arq;  // a file or a database on the server, as the run asks
  std::unique_ptr<Banco> banco;
  std::unique_ptr<TkServicosFiscais> servicos;
  std::unique_ptr<ServicosNoEscopo> escopo;
};

// Belongs to company 1, like all the insert helpers here. A null saldo means no opening balance is
// stored, and tax kind 1 is the one the period listing reads.
inline void InserirPeriodo(Banco& b, int estab, TDateTime ini, TDateTime fim,
                           TkVariant saldo = TkVariant(), int tipo = 1) {
  b.Executar(
      "insert into PERIODOAPURADOFIS (CODIGOEMPRESA, CODIGOESTAB, TIPOIMPOSTO, DATAINICIAL, "
      "DATAFINAL, SALDOCREDORANTERIOR) values (1, ?, ?, ?, ?, ?)",
      {I(estab), I(tipo), ini, fim, saldo});
}

// The observation may be null, which differs from empty text in the table.
inline void InserirOutra(Banco& b, int estab, TDateTime data, int codigo, double valor,
                         TkVariant obs) {
  b.Executar(
      "insert into OUTRAOPERACAOICMSRJ (CODIGOEMPRESA, CODIGOESTAB, DATALCTOFIS, "
      "CODIGOOPERACAOFIS, VALOROUTRAOPERACAOFIS, OBSERVOUTRAOPERACAOFIS) values (1, ?, ?, ?, ?, ?)",
      {I(estab), data, I(codigo), V(valor), obs});
}

// Origin A is an entry and B an output. The amounts go in the order accounting value, base, tax,
// exempt, other; the substitution, DIFAL and FCP columns are always zero.
inline void InserirLcto(Banco& b, int estab, TDateTime data, const std::string& origem,
                        const std::string& cfop, const std::string& conta, double vc, double base,
                        double icms, double isentas, double outras) {
  b.Executar(
      "insert into LCTOFIS (CODIGOEMPRESA, CODIGOESTAB, DATALCTOFIS, ORIGEM, CODIGOCFOP, "
      "CONTACTB, SIGLAESTADO, VALORCONTABIL, BASEICMS, VALORICMS, ISENTASICMS, OUTRASICMS, "
      "BASEST, VALORST, VALORDIFAL, VALORFCP) values (1, ?, ?, ?, ?, ?, 'RJ', ?, ?, ?, ?, ?, 0, 0, "
      "0, 0)",
      {I(estab), data, T(origem), T(cfop), T(conta), V(vc), V(base), V(icms), V(isentas),
       V(outras)});
}

}  // namespace kfiscal_test
