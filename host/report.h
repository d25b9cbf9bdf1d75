// The report framework as the plug-in sees it: parameter sets, labels, the report engine
// interface TkrwReport, the plug-in base class TkrwBaseDll and the report-header component.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/dataset.h"
#include "host/system.h"

class TkDMReport;
class TkWinControl;  // a window control of the host's form; opaque to plug-ins

// How a parameter item got its value (hosts and tests tell a date value from a date text).
enum class TkParamOrigem { poNenhum, poTexto, poInteiro, poData };

class KHOST_API TkpqParamItem : public TObject {
 public:
  explicit TkpqParamItem(std::string name) : FName(std::move(name)) {}
  const std::string& Name() const { return FName; }
  // Text of the value: integers in decimal, dates in the short date form.
  std::string AsString() const;
  int32_t AsInteger() const;  // 0 for text that is no integer
  // The date given by SetAsDate, or the text read as a short date (raises when unreadable).
  TDateTime AsDate() const;
  const TkVariant& Value() const { return FValue; }
  TkParamOrigem Origem() const { return FOrigem; }

  void SetValue(const std::string& text);
  void SetAsInteger(int32_t v);
  void SetAsDate(TDateTime d);

 private:
  friend class TkpqPowerParam;
  class TkpqPowerParam* FOwner = nullptr;
  std::string FName;
  TkVariant FValue;
  TkParamOrigem FOrigem = TkParamOrigem::poNenhum;
};

// A control of the parameter form: its current text and whether it is enabled.
class KHOST_API TkFraControle : public TObject {
 public:
  std::string GetAsString() const { return FTexto; }
  void SetAsString(std::string s) { FTexto = std::move(s); }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool e) { FEnabled = e; }

 private:
  std::string FTexto;
  bool FEnabled = true;
};

// Named parameters with letter case ignored, and the form controls that edit them.
// An open set creates an item on first use; a closed one (a module's declared options) raises
// EDatabaseError "Parâmetro '<name>' não existe" for a name it does not declare.
// Items and controls live as long as their set. The set's state (items, lookup index and cache,
// controls) is behind `FRep`, so the class keeps its size when that state changes.
class KHOST_API TkpqPowerParam : public TObject {
 public:
  TkpqPowerParam();
  ~TkpqPowerParam() override;
  TkpqPowerParam(const TkpqPowerParam&) = delete;
  TkpqPowerParam& operator=(const TkpqPowerParam&) = delete;

  virtual std::string GetValues(std::string_view name) const;  // "" when absent
  virtual void SetValues(std::string_view name, const std::string& text);
  virtual TkpqParamItem& Param(std::string_view name);
  TkpqParamItem* FindParam(std::string_view name) const;
  TkpqParamItem& Add(std::string name, std::string value = "");
  int Count() const;
  TkpqParamItem& Item(int i) const;  // raises std::out_of_range outside 0..Count()-1
  void SetClosed(bool closed);
  bool Closed() const;

  // The form's control of a parameter (created on first use, empty text, enabled).
  virtual TkFraControle* EdFindFieldControl(std::string_view name);
  virtual void EdEnabledField(std::string_view name, bool enabled);

  // Called after any item changes (hosts log or react).
  std::function<void(const TkpqParamItem&)> OnChanged;

 private:
  friend class TkpqParamItem;
  struct Rep;
  void Changed(const TkpqParamItem& item) {
    if (OnChanged) OnChanged(item);
  }
  std::unique_ptr<Rep> FRep;
};

enum class TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
// A set of font styles; the empty set is the regular style.
struct TFontStyles {
  uint8_t Bits = 0;
  constexpr TFontStyles() = default;
  constexpr TFontStyles(std::initializer_list<TFontStyle> s) {
    for (auto f : s) Bits |= static_cast<uint8_t>(f);
  }
  constexpr bool Contains(TFontStyle f) const { return (Bits & static_cast<uint8_t>(f)) != 0; }
  constexpr bool Empty() const { return Bits == 0; }
  friend constexpr bool operator==(TFontStyles, TFontStyles) = default;
};

// Alignment values as stored in layouts: 0 left, 1 right, 2 centred.
enum class TAlignment : int { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };

// A label of the report layout. Changes apply to every later print of its section.
class KHOST_API TkpqLabel : public TObject {
 public:
  TkpqLabel() = default;
  explicit TkpqLabel(std::string name) : FName(std::move(name)) {}
  const std::string& Name() const { return FName; }
  const std::string& Text() const { return FText; }
  void SetText(std::string t) { FText = std::move(t); }
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment a) { FAlignment = a; }
  TFontStyles FontStyle() const { return FFontStyle; }
  void SetFontStyle(TFontStyles s) { FFontStyle = s; }
  double FontSize() const { return FFontSize; }
  void SetFontSize(double s) { FFontSize = s; }
  const std::string& FontName() const { return FFontName; }
  void SetFontName(std::string n) { FFontName = std::move(n); }
  double Width() const { return FWidth; }  // printed width in points
  void SetWidth(double w) { FWidth = w; }

 private:
  std::string FName;
  std::string FText;
  TAlignment FAlignment = TAlignment::taLeftJustify;
  TFontStyles FFontStyle;
  double FFontSize = 8;
  std::string FFontName = "Sans";
  double FWidth = 0;
};

enum class TkTipoMensagem : int { tmInformacao = 0, tmAviso = 1, tmErro = 2 };

// One (section, times) pair of a keep-together question.
struct TkSecaoVezes {
  int Secao;
  int Vezes;
};

// Common base of the query objects of the report framework.
class KHOST_API TkpqPowerQuery : public TObject {};

// The report engine. Every report is registered in the handle registry for its whole life.
class KHOST_API TkrwReport : public TkpqPowerQuery {
 public:
  TkrwReport();
  ~TkrwReport() override;
  // The non-zero 32-bit handle that stands for this report across the plug-in boundary.
  int32_t Handle() const { return FHandle; }

  virtual TkpqPowerParam& GetParams() = 0;
  // The dataset of selected establishments (may be null for modules' inner reports).
  virtual TkClientDataSet* DataSet() = 0;

  virtual void RepPrintSection(int section) = 0;
  // The plug-in base class's print; hosts that treat it differently override it.
  virtual void RepPrintSectionBase(int section) { RepPrintSection(section); }
  virtual bool CanPrintSection(int section) = 0;
  virtual bool CanPrintSection(const std::vector<TkSecaoVezes>& list) = 0;
  // True while a page end is pending; SetCSLIsPageEnd(true) requests one.
  virtual bool CSLIsPageEnd() const = 0;
  virtual void SetCSLIsPageEnd(bool value) = 0;
  virtual void SetPageNo(int pageNo) = 0;
  // Raises when the layout has no label of that name.
  virtual TkpqLabel* LabelByName(std::string_view name) = 0;
  // Rewraps the lines in place to the label's printed width.
  virtual void WrapText(TStringList& lines, TkpqLabel* label, bool wordBreak, bool trim) = 0;
  virtual void MsgConfigurar(const std::vector<std::string>& colunas) = 0;
  virtual void MsgMensagem(TkTipoMensagem tipo, const std::string& texto) = 0;
  virtual void CSLShowProgress(int posicao, int total) = 0;
  // False during the first of two passes, true in the last or only one.
  virtual bool IsDrawNormal() const = 0;
  // Prints a report module's pages inside this report.
  virtual void RepInterno(TkDMReport* modulo) = 0;

  TNotifyEvent OnBeforeReport;
  TkSectionEvent OnBeforeSection;
  TkSectionEvent OnAfterSection;
  TNotifyEvent OnAfterPage;

 private:
  int32_t FHandle;
};

// A text fitted to a label's box: wrapped to the label's width, at most `maximoLinhas` lines.
// A longer text is cut, its last kept line ending in "…"; `prefixo` and `sufixo` (a caption, a
// number) are kept whole around it and never cut. `cortado` says whether the text was cut.
KHOST_API std::vector<std::string> AjustarAoRotulo(TkrwReport& relatorio, TkpqLabel* rotulo,
                                                   const std::string& texto, int maximoLinhas,
                                                   bool& cortado, const std::string& prefixo = "",
                                                   const std::string& sufixo = "");

// Base of report plug-in classes. The virtual operations keep the slot order of the plug-in
// contract; construction (slot 5) goes through the plug-in's class reference (plugin_abi.h).
class KHOST_API TkrwBaseDll : public TObject {
 public:
  explicit TkrwBaseDll(TkrwReport* rep);
  ~TkrwBaseDll() override;

  virtual std::string Versao();                                        // 1
  virtual std::vector<int> CriarListaSectionsParaZebrar();             // 2
  virtual std::vector<int> CriarListaSectionsTrocaCor();               // 3
  virtual void RepInterno(TkDMReport* modulo);                         // 4
  virtual void ImprimirInterno();                                      // 6
  virtual void DoParamChange(TObject* Sender, TkpqParamItem* AParam);  // 7
  virtual void DoParamEnter(TObject* Sender, TkpqParamItem* AParam);   // 8
  virtual void DoParamExit(TObject* Sender, TkpqParamItem* AParam);    // 9
  virtual void DoZebradoBeforeSection(TObject* Sender, int Section);   // 10
  virtual void DepoisConfigurar(TkWinControl* controle);               // 11
  virtual void AntesConfigurar(TkWinControl* controle);                // 12

  std::string RepParam(std::string_view name) const;
  void RepParam(std::string_view name, const std::string& value);
  void RepPrintSection(int section);
  bool IsDrawNormal() const;

  TkrwReport* Report() const { return FReport; }
  TkClientDataSet* DataSet() const { return FDataSet; }

 protected:
  TkrwReport* FReport = nullptr;
  TkClientDataSet* FDataSet = nullptr;
};

// The host's company header of a report page. Executar fills the header texts of a company;
// what it prints, if anything, is the host's.
class KHOST_API TkCabecalhoRelatorio : public TObject {
 public:
  TkCabecalhoRelatorio(TkrwReport* rep, bool a1, bool a2, bool a3, bool a4, bool a5,
                       std::vector<TkVariant> colunas, int a7, int a8, int a9,
                       std::string codigoEstab, std::string a11, bool a12);
  void Executar(int codigoEmpresa);

  TkrwReport* Report() const { return FReport; }
  const std::vector<bool>& Opcoes() const { return FOpcoes; }  // the five flags, then the last
  const std::vector<TkVariant>& Colunas() const { return FColunas; }
  const std::vector<int>& Inteiros() const { return FInteiros; }  // the three integers
  const std::string& CodigoEstab() const { return FCodigoEstab; }
  const std::string& Texto() const { return FTexto; }

 private:
  TkrwReport* FReport;
  std::vector<bool> FOpcoes;
  std::vector<TkVariant> FColunas;
  std::vector<int> FInteiros;
  std::string FCodigoEstab;
  std::string FTexto;
};

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
