// Modules of the host's fiscal data services: data providers, report modules, book control.
#pragma once

#include <string>
#include <string_view>

#include "host/dataset.h"
#include "host/report.h"

class KHOST_API TkDataModule : public TkComponent {
 public:
  using TkComponent::TkComponent;
};

// A data provider: options in its parameter set, results rebuilt by GerarDados and found as
// owned components by name.
class KHOST_API TkDMPowerParam : public TkDataModule {
 public:
  TkDMPowerParam();
  ~TkDMPowerParam() override;
  TkpqPowerParam& Params() { return FParams; }
  TkpqParamItem& Param(std::string_view name) { return FParams.Param(name); }
  virtual void GerarDados() = 0;
  // A published property by name; the module owns the object. Raises for an unknown name.
  virtual TObject* GetPropertyValue(std::string_view name);

 private:
  TkpqPowerParam FParams;
};

// A report module run inside another report (the terms): its own layout and parameter set.
class KHOST_API TkDMReport : public TkDataModule {
 public:
  TkDMReport();
  ~TkDMReport() override;
  TkpqPowerParam& GetParams() { return FParams; }
  // Layout file name (without folder) the engine loads for this module's pages.
  virtual std::string NomeLayout() const = 0;
  // Prints the module's sections on `relatorio`, an inner report over the module's layout and
  // parameter set.
  virtual void ImprimirModulo(TkrwReport& relatorio) = 0;

 private:
  TkpqPowerParam FParams;
};

// Book and sheet numbering of the host's book control (kind 6 is this book).
class KHOST_API TkDMControleLivro : public TkDataModule {
 public:
  virtual void SetCodigoEmpresa(int codigo) = 0;
  virtual void SetCodigoEstab(int codigo) = 0;
  virtual void SetDataInicial(TDateTime data) = 0;
  virtual void SetDataFinal(TDateTime data) = 0;
  virtual void SetTipoLivro(int tipo) = 0;
  // Book and sheet of the page about to print.
  virtual void PegarLivroFolha(int& livro, int& folha, TDateTime data) = 0;
  virtual bool GetImpressaoTodasPaginas() = 0;
  virtual bool GetExisteNumeracaoLivro() = 0;
  // Records the books and sheets of the print.
  virtual void InserirPeriodoBanco(bool comTermos) = 0;
  virtual int FolhaLimite() const = 0;         // last sheet number of a book
  virtual std::string TextoFolha() const = 0;  // word printed before the sheet number
};
