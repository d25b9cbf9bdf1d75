// The host's fiscal data services over a Banco: module factory, SQL functions, fiscal texts and
// the report-header component's work. The dialog and message box belong to the application,
// which installs them as hooks (or subclasses and overrides kMessageDlg/ShowMessage).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fiscal/apuracao.h"
#include "fiscal/banco.h"
#include "host/services.h"

// Class names of the data providers created by CriarDMNovo.
inline constexpr const char* kClasseListarLctoFisFisco = "TkTribDPListarLctoFisFisco";
inline constexpr const char* kClasseGerarSubTribut = "TkTribDPGerarSubTribut";
inline constexpr const char* kClasseGerarDIFALFCP = "TkTribDPGerarDIFALFCP";
inline constexpr const char* kClasseGerarICMSRJ = "TkTribDPGerarICMSRJ";

// First day of the DIFAL/FCP assessment of EC 87/2015 (Convênio ICMS 93/2015): periods that
// start on or after it are assessed under that regime.
inline constexpr int kAnoNovaApuracaoDIFALFCP = 2016;

class TkServicosFiscais : public TkHostServices {
 public:
  using DialogoFn = std::function<int(const std::string& texto, TMsgDlgType tipo,
                                      const std::vector<std::string>& botoes)>;
  using MensagemFn = std::function<void(const std::string& texto)>;

  // The services read and write `banco`, which must outlive them.
  explicit TkServicosFiscais(Banco& banco);
  ~TkServicosFiscais() override;

  Banco& GetBanco() { return FBanco; }

  // Without a hook the dialog answers its last button (the cautious answer: "Não") and the
  // message box does nothing, so that a batch run never blocks.
  void SetDialogo(DialogoFn fn) { FDialogo = std::move(fn); }
  void SetMensagem(MensagemFn fn) { FMensagem = std::move(fn); }

  // The four providers by class name; any other name is asked of the terms modules, and an
  // unknown one raises "Classe de módulo desconhecida: <name>".
  TkDataModule* CriarDMNovo(const std::string& className, TObject* acao) override;
  TkDMControleLivro* CriarControleLivro() override;
  int kMessageDlg(const std::string& texto, TMsgDlgType tipo,
                  const std::vector<std::string>& botoes, int ajuda, int padrao,
                  int cancelar) override;
  void ShowMessage(const std::string& texto) override;

  // `:Name` parameters become positional marks in the order they stand (not inside quotes or
  // comments); the values are bound, never written into the text. The dataset's columns are
  // named as the query names them, typed from the database's declared types (expressions from
  // their values), and keyed by a trailing ORDER BY of plain columns. `conexao` null means the
  // services' own database; maxLinhas < 0 means all rows.
  TkClientDataSet* ExecutarSQL(const std::string& sql, const std::vector<TkVariant>& valores,
                               bool abrir, bool somenteLeitura, int maxLinhas,
                               const std::string& nome, TkConnection* conexao,
                               bool unidirecional) override;
  // Reruns the dataset's query with new values, keeping its field objects, index and filter
  // text; the cursor goes to the first row.
  void RefreshSQL(TkClientDataSet* ds, const std::vector<TkVariant>& valores, bool abrir) override;
  void DestruirSQL(TkClientDataSet* ds) override;
  // Text in single quotes with quotes doubled; numbers plain with a point; dates as quoted ISO
  // text; text given for a number type must be a number. Raises EConvertError otherwise.
  std::string ValorParaSQL(const TkVariant& valor, TFieldType tipo) override;
  std::string ValorParaFiltro(const TkVariant& valor, TFieldType tipo) override;

  // CFOP codes longer than four characters (split codes such as 5102001) are reduced to their
  // first four; where the four-character code is present already the longer row is dropped.
  void AjustarCFOPcom7para4(TkClientDataSetMem* ds) override;
  // Merge rule: `uf` first when either list holds it, then every other code of both lists in
  // ascending order; codes trimmed, empty ones and duplicates dropped.
  TStringList* AgruparListasString(TStringList* a, TStringList* b, const std::string& uf) override;
  // True for periods starting on or after 01/01/2016 (EC 87/2015, Convênio ICMS 93/2015).
  bool EhPeriodoNovaApuracaoDIFALFCP(TDateTime data) override;
  // "Empresa <code> - <name> / Estabelecimento <code> - <name>" of the current row (company
  // only when comEstab is false).
  std::string CriarTextoItemEmpresa(TkClientDataSet* ds, bool comEstab) override;
  // CNPJ 99.999.999/9999-99 (numeric or alphanumeric), CPF 999.999.999-99, CEI 99.999.99999/99;
  // a value of another length is returned trimmed, unmasked.
  std::string FormatarInscrFederal(TkTipoInscrFederal tipo, const std::string& inscr,
                                   int codigoEmpresa, bool comMascara) override;
  // Eight digits (Rio de Janeiro) as 99.999.99-9; anything else as given, trimmed.
  std::string FormatarInscricaoEstadual(const std::string& inscr) override;
  // Sets "pNomeEmpresa", "pInscrFedEmpresa", "pEndereco" and "pMunicipioUF" on the header's
  // report from the company and from the establishment on the current row of the report's
  // dataset; prints nothing.
  void ExecutarCabecalho(TkCabecalhoRelatorio& cabecalho, int codigoEmpresa) override;

 private:
  Banco& FBanco;
  std::shared_ptr<TotaisDoPeriodo> FTotaisDoPeriodo;  // between the assessment and the listing
  DialogoFn FDialogo;
  MensagemFn FMensagem;
};

// Converts `:Name` parameters to `?` marks; the names in the order they stand.
std::string ConverterParametros(const std::string& sql, std::vector<std::string>* nomes);
