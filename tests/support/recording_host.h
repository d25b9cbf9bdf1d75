// A recording host: a report engine, host services and modules that log every call the plug-in
// makes, in order, as stable one-line texts, so that tests can assert on the sequence.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/dataset.h"
#include "host/modules.h"
#include "host/report.h"
#include "host/services.h"

struct RecordingLog {
  std::vector<std::string> calls;  // every call in order
  void Add(std::string s);
  int IndexOf(std::string_view s, int from = 0) const;  // -1 when absent
  int Count(std::string_view s) const;
  std::vector<std::string> Matching(std::string_view prefix) const;
  // Calls whose text starts with any of the prefixes, in order.
  std::vector<std::string> Filtered(std::initializer_list<std::string_view> prefixes) const;
  void Clear() { calls.clear(); }

  // Run before every Add (reports use it to notice their events being set or cleared).
  std::vector<std::pair<const void*, std::function<void()>>> watchers;
  bool inWatch = false;
};

// A printed section as the report saw it.
struct PrintedSection {
  int section = 0;
  int page = 0;          // 1-based count of pages opened
  bool viaBase = false;  // printed through TkrwBaseDll::RepPrintSection
  std::string module;    // class name of the module whose inner report printed it ("" = main)
  std::map<std::string, std::string> params;  // every report parameter (upper-case names)
  std::map<std::string, TkpqLabel> labels;    // every label (upper-case names)
  std::string Param(std::string_view name) const;
};

// The report's parameter set; logs "param <name>=<text>" for every change and
// "EdEnabledField(<name>,true|false)" for every enabling.
class RecordingParams : public TkpqPowerParam {
 public:
  explicit RecordingParams(RecordingLog& log);
  void EdEnabledField(std::string_view name, bool enabled) override;
  // Sets a value without logging it (test set-up).
  void Preset(std::string_view name, const std::string& text);

 private:
  RecordingLog& FLog;
  bool FSilent = false;
};

class RecordingReport : public TkrwReport {
 public:
  explicit RecordingReport(RecordingLog& log, TkClientDataSet* dataset = nullptr);
  // An inner report printing over a module's own parameter set.
  RecordingReport(RecordingLog& log, TkpqPowerParam& params);
  ~RecordingReport() override;

  // Page model: each section has a height (default 1); a page holds PageCapacity units. Printing
  // a section that does not fit ends the page and opens the next. SetCSLIsPageEnd(true) ends the
  // open page at once (OnAfterPage fires for it) and the flag stays true until the next page
  // opens; with no page open it only sets the flag. Opening a page prints section 1 first.
  int PageCapacity = 1000;
  std::map<int, int> SectionHeight;
  int Height(int section) const;
  std::function<std::optional<bool>(const std::vector<TkSecaoVezes>&)> CanPrintOverride;
  bool DrawNormal = true;
  bool StrictLabels = false;  // LabelByName raises for a label not created with Label()
  int WrapWidthChars = 37;    // WrapText: greedy word wrap to this many characters

  std::vector<PrintedSection> printed;
  std::vector<std::pair<int, std::string>> messages;  // MsgMensagem (kind, text)
  std::vector<std::string> messageColumns;
  int pageNo = 0;  // pages opened so far
  bool pageOpen = false;
  int usedOnPage = 0;
  int lastSetPageNo = 0;  // last SetPageNo value
  std::vector<std::pair<int, int>> progress;

  // Test access.
  RecordingParams& Params() { return *FParams; }
  TkpqLabel& Label(std::string_view name);  // creates it when missing
  void SetDataSet(TkClientDataSet* ds) { FDataSet = ds; }
  // Logs "attach <event>"/"detach <event>" for events set or cleared since the last check;
  // runs before every logged call; call it after the plug-in returns to see the last changes.
  void SyncEvents();
  // Sections printed, in order.
  std::vector<int> Sections() const;
  // Ends an open page as the engine does at the end of a print.
  void FinishPrint();

  // TkrwReport.
  TkpqPowerParam& GetParams() override { return *FParamsRef; }
  TkClientDataSet* DataSet() override { return FDataSet; }
  void RepPrintSection(int section) override;
  void RepPrintSectionBase(int section) override;
  bool CanPrintSection(int section) override;
  bool CanPrintSection(const std::vector<TkSecaoVezes>& list) override;
  bool CSLIsPageEnd() const override { return FPageEnd; }
  void SetCSLIsPageEnd(bool value) override;
  void SetPageNo(int pageNo) override;
  TkpqLabel* LabelByName(std::string_view name) override;
  void WrapText(TStringList& lines, TkpqLabel* label, bool wordBreak, bool trim) override;
  void MsgConfigurar(const std::vector<std::string>& colunas) override;
  void MsgMensagem(TkTipoMensagem tipo, const std::string& texto) override;
  void CSLShowProgress(int posicao, int total) override;
  bool IsDrawNormal() const override { return DrawNormal; }
  void RepInterno(TkDMReport* modulo) override;

 private:
  void Print(int section, bool viaBase);
  void OpenPage();
  void EndPage();
  bool Fits(int units) const;

  RecordingLog& FLog;
  TkClientDataSet* FDataSet = nullptr;
  std::unique_ptr<RecordingParams> FParams;
  TkpqPowerParam* FParamsRef = nullptr;
  std::map<std::string, std::unique_ptr<TkpqLabel>> FLabels;
  bool FPageEnd = false;
  std::string FModulo;  // set on inner reports
  bool FSeen[4] = {false, false, false, false};
};

// A data provider whose GerarDados logs "GerarDados(<Name>)" and calls a test hook. Its
// parameter set is open (any option name is accepted) unless a test closes it; every option set
// logs "option <Name>.<option>=<text>". Its release logs "free <Name>", and so does the release of
// each dataset added with AddDataSet/AddMem ("free <dataset name>").
class FakeProvider : public TkDMPowerParam {
 public:
  FakeProvider(RecordingLog& log, std::string className);
  ~FakeProvider() override;
  // The provider with the result components its class has in the host, empty:
  // "cdsOperacoesProprias" and "cdsICMRecolher" (ICMS RJ), "cdsTotalCFOP" and "cdsCFOP" (fiscal
  // listing, in-memory tables), "cdsDados" (substitution and DIFAL/FCP, index "UF").
  static FakeProvider* Padrao(RecordingLog& log, const std::string& className);

  TkClientDataSet* AddDataSet(const std::string& name, const std::vector<TFieldDef>& columns);
  TkClientDataSetMem* AddMem(const std::string& name, const std::vector<TFieldDef>& columns);
  TkClientDataSet* DataSetNamed(std::string_view name) const;

  void GerarDados() override;
  TObject* GetPropertyValue(std::string_view name) override;

  std::function<void(FakeProvider&)> OnGerarDados;
  TStringList ListaUF;
  int GerarCount = 0;

 private:
  RecordingLog& FLog;
};

// The book control: PegarLivroFolha gives book Livro and consecutive sheets from ProximaFolha; a
// sheet past Limite starts the next book at sheet 1. Every call is logged.
class FakeControleLivro : public TkDMControleLivro {
 public:
  explicit FakeControleLivro(RecordingLog& log);
  ~FakeControleLivro() override;

  int Livro = 1;
  int ProximaFolha = 1;
  int Limite = 9999;
  std::string Texto = "Folha";
  bool TodasPaginas = true;
  bool ExisteNumeracao = true;

  void SetCodigoEmpresa(int codigo) override;
  void SetCodigoEstab(int codigo) override;
  void SetDataInicial(TDateTime data) override;
  void SetDataFinal(TDateTime data) override;
  void SetTipoLivro(int tipo) override;
  void PegarLivroFolha(int& livro, int& folha, TDateTime data) override;
  bool GetImpressaoTodasPaginas() override;
  bool GetExisteNumeracaoLivro() override;
  void InserirPeriodoBanco(bool comTermos) override;
  int FolhaLimite() const override;
  std::string TextoFolha() const override;

 private:
  RecordingLog& FLog;
};

// A terms module: ImprimirModulo logs "Termo(<name>=<value>,...)" with every parameter in order
// and prints section 1 of the inner report once. Falhar makes it raise instead.
class FakeTermModule : public TkDMReport {
 public:
  FakeTermModule(RecordingLog& log, std::string className);
  ~FakeTermModule() override;
  std::string NomeLayout() const override { return "termo.json"; }
  void ImprimirModulo(TkrwReport& relatorio) override;
  bool Falhar = false;

 private:
  RecordingLog& FLog;
};

// Logs "MapearFields(<map class>)" for every binding and counts them per dataset and class.
class RecordingMapper : public TkFieldMapper {
 public:
  explicit RecordingMapper(RecordingLog& log) : FLog(log) {}
  int Binds(const TkClientDataSet* ds, std::string_view className) const;

 protected:
  void AntesMapear(TkClientDataSet* ds, const char* className) override;

 private:
  RecordingLog& FLog;
  std::map<std::pair<const TkClientDataSet*, std::string>, int> FBinds;
};

class RecordingServices : public TkHostServices {
 public:
  explicit RecordingServices(RecordingLog& log);
  ~RecordingServices() override;

  // Module factories by class name; an unknown name raises "Classe não registrada: <name>".
  std::map<std::string, std::function<TkDataModule*()>> Modules;
  // Registers the four providers (FakeProvider::Padrao) and the two terms modules.
  void RegistrarModulosPadrao();

  struct SqlResult {
    std::vector<TFieldDef> columns{};
    std::vector<std::vector<TkVariant>> rows{};
    std::string index{};  // index field names set on the new dataset ("" = none)
  };
  // Rows for (sql, values); unset: a dataset without columns or rows.
  std::function<SqlResult(const std::string& sql, const std::vector<TkVariant>& values)> Sql;
  struct SqlCall {
    std::string sql;
    std::vector<TkVariant> values;
    bool refresh = false;
  };
  std::vector<SqlCall> sqlCalls;
  std::vector<std::string> destroyedSql;  // query text of every dataset given to DestruirSQL

  int DialogAnswer = 0;  // kMessageDlg result
  struct Dialog {
    std::string texto;
    TMsgDlgType tipo;
    std::vector<std::string> botoes;
    int ajuda, padrao, cancelar;
  };
  std::vector<Dialog> dialogs;
  std::vector<std::string> shown;  // ShowMessage texts

  std::function<TkDMControleLivro*()> ControleLivro;  // default: a FakeControleLivro
  FakeControleLivro* lastControle = nullptr;          // the last default one created

  std::function<TStringList*(TStringList*, TStringList*, const std::string&)> Agrupar;
  TDateTime CorteDifal;  // EhPeriodoNovaApuracaoDIFALFCP: date >= CorteDifal (01/01/2016)

  std::vector<TkCabecalhoRelatorio> cabecalhos;  // a copy of every header given to Executar

  RecordingMapper& Mapper() { return FMapper; }

  TkDataModule* CriarDMNovo(const std::string& className, TObject* acao) override;
  TkDMControleLivro* CriarControleLivro() override;
  int kMessageDlg(const std::string& texto, TMsgDlgType tipo,
                  const std::vector<std::string>& botoes, int ajuda, int padrao,
                  int cancelar) override;
  void ShowMessage(const std::string& texto) override;
  TkClientDataSet* ExecutarSQL(const std::string& sql, const std::vector<TkVariant>& valores,
                               bool abrir, bool somenteLeitura, int maxLinhas,
                               const std::string& nome, TkConnection* conexao,
                               bool unidirecional) override;
  void RefreshSQL(TkClientDataSet* ds, const std::vector<TkVariant>& valores, bool abrir) override;
  void DestruirSQL(TkClientDataSet* ds) override;
  TkFieldMapper& FieldMapper() override { return FMapper; }
  void AjustarCFOPcom7para4(TkClientDataSetMem* ds) override;
  TStringList* AgruparListasString(TStringList* a, TStringList* b, const std::string& uf) override;
  bool EhPeriodoNovaApuracaoDIFALFCP(TDateTime data) override;
  // "Empresa <CodigoEmpresa> / Estab <CodigoEstab>" of the current row (codes read by name).
  std::string CriarTextoItemEmpresa(TkClientDataSet* ds, bool comEstab) override;
  // "<kind ordinal>:<inscr>"
  std::string FormatarInscrFederal(TkTipoInscrFederal tipo, const std::string& inscr,
                                   int codigoEmpresa, bool comMascara) override;
  // "IE <inscr>"
  std::string FormatarInscricaoEstadual(const std::string& inscr) override;
  void ExecutarCabecalho(TkCabecalhoRelatorio& cabecalho, int codigoEmpresa) override;

 private:
  RecordingLog& FLog;
  RecordingMapper FMapper;
  std::map<const TkClientDataSet*, std::string> FSqlOf;
};

// An establishment dataset with the columns the main dataset has in the host.
struct EstabRow {
  int CodigoEmpresa = 1;
  int CodigoEstab = 1;
  std::string NomeEstab = "Estab";
  int TipoInscr = 1;
  std::string InscrFederal = "00000000000191";
  std::string InscrEstad = "12345678";
  TDateTime DataInicioAtiv{};
  TDateTime DataEncerAtiv = TDateTime(2958465);  // 31/12/9999: still active
  std::string NomeEmpresa = "Empresa";
};
void PreencherEstabelecimentos(TkClientDataSet& ds, const std::vector<EstabRow>& rows);
