// The host's fiscal data services as free functions. Each dispatches to the services object the
// host installed at start-up; with none installed, or where the installed one does not provide
// a service, the call raises Exception "Serviço do host indisponível: <name>".
#pragma once

#include <string>
#include <vector>

#include "host/dataset.h"
#include "host/modules.h"
#include "host/report.h"

class TkConnection;  // a database connection of the host; opaque to plug-ins

// Kinds of federal registration, in the order the establishment column numbers them (1, 2, 3).
enum class TkTipoInscrFederal { tifCNPJ, tifCPF, tifCEI };

class KHOST_API TkHostServices {
 public:
  virtual ~TkHostServices();

  virtual TkDataModule* CriarDMNovo(const std::string& className, TObject* acao);
  virtual TkDMControleLivro* CriarControleLivro();
  // Modal question; the result is the index of the button chosen (0 the first).
  virtual int kMessageDlg(const std::string& texto, TMsgDlgType tipo,
                          const std::vector<std::string>& botoes, int ajuda, int padrao,
                          int cancelar);
  virtual void ShowMessage(const std::string& texto);

  virtual TkClientDataSet* ExecutarSQL(const std::string& sql,
                                       const std::vector<TkVariant>& valores, bool abrir,
                                       bool somenteLeitura, int maxLinhas, const std::string& nome,
                                       TkConnection* conexao, bool unidirecional);
  virtual void RefreshSQL(TkClientDataSet* ds, const std::vector<TkVariant>& valores, bool abrir);
  virtual void DestruirSQL(TkClientDataSet* ds);
  // Literal forms. The defaults quote text with doubled quotes and write numbers plainly, and
  // match the dataset runtime's filter syntax.
  virtual std::string ValorParaSQL(const TkVariant& valor, TFieldType tipo);
  virtual std::string ValorParaFiltro(const TkVariant& valor, TFieldType tipo);
  virtual TkFieldMapper& FieldMapper();

  virtual void AjustarCFOPcom7para4(TkClientDataSetMem* ds);
  virtual TStringList* AgruparListasString(TStringList* a, TStringList* b, const std::string& uf);
  virtual bool EhPeriodoNovaApuracaoDIFALFCP(TDateTime data);
  virtual std::string CriarTextoItemEmpresa(TkClientDataSet* ds, bool comEstab);
  virtual std::string FormatarInscrFederal(TkTipoInscrFederal tipo, const std::string& inscr,
                                           int codigoEmpresa, bool comMascara);
  virtual std::string FormatarInscricaoEstadual(const std::string& inscr);
  // The report-header component's work for one company.
  virtual void ExecutarCabecalho(TkCabecalhoRelatorio& cabecalho, int codigoEmpresa);
};

// Installs the host's services; returns the previous ones (not owned). Null uninstalls.
KHOST_API TkHostServices* InstalarServicos(TkHostServices* servicos);
KHOST_API TkHostServices* ServicosInstalados();

// Installs services for a scope and restores the previous ones at its end.
class ServicosNoEscopo {
 public:
  explicit ServicosNoEscopo(TkHostServices* s) : FAnterior(InstalarServicos(s)) {}
  ~ServicosNoEscopo() { InstalarServicos(FAnterior); }
  ServicosNoEscopo(const ServicosNoEscopo&) = delete;
  ServicosNoEscopo& operator=(const ServicosNoEscopo&) = delete;

 private:
  TkHostServices* FAnterior;
};

KHOST_API TkDataModule* CriarDMNovo(const std::string& className, TObject* acao = nullptr);
KHOST_API TkDMControleLivro* CriarControleLivro();
KHOST_API int kMessageDlg(const std::string& texto, TMsgDlgType tipo,
                          const std::vector<std::string>& botoes, int ajuda, int padrao,
                          int cancelar);
KHOST_API void ShowMessage(const std::string& texto);
KHOST_API TkClientDataSet* ExecutarSQL(const std::string& sql,
                                       const std::vector<TkVariant>& valores, bool abrir,
                                       bool somenteLeitura, int maxLinhas, const std::string& nome,
                                       TkConnection* conexao, bool unidirecional);
KHOST_API void RefreshSQL(TkClientDataSet* ds, const std::vector<TkVariant>& valores, bool abrir);
// Releases the dataset and clears the reference; a null reference is accepted.
KHOST_API void DestruirSQL(TkClientDataSet*& ds);
KHOST_API std::string ValorParaSQL(const TkVariant& valor, TFieldType tipo);
KHOST_API std::string ValorParaFiltro(const TkVariant& valor, TFieldType tipo);
KHOST_API void AjustarCFOPcom7para4(TkClientDataSetMem* ds);
KHOST_API TStringList* AgruparListasString(TStringList* a, TStringList* b, const std::string& uf);
KHOST_API bool EhPeriodoNovaApuracaoDIFALFCP(TDateTime data);
KHOST_API std::string CriarTextoItemEmpresa(TkClientDataSet* ds, bool comEstab);
KHOST_API std::string FormatarInscrFederal(TkTipoInscrFederal tipo, const std::string& inscr,
                                           int codigoEmpresa, bool comMascara);
KHOST_API std::string FormatarInscricaoEstadual(const std::string& inscr);
