/*
 * Turns the calls a report plug-in makes on its host into ordered text entries, while imitating
 * enough of a print engine, its data modules and its services for the plug-in to run. The report,
 * modules and services hold a reference to one RecordingLog, which therefore has to outlive them.
 * Printing goes through Print, which opens and closes pages by counted height, fires the report
 * events and stores a snapshot of parameters and labels for each section. Services build modules
 * and datasets from factories and hooks a test can replace. Reports also register a watcher on the
 * log, so event handlers being set or cleared show up just before the next entry.
 */
#include "tests/support/recording_host.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "host/format.h"

namespace {

// __cxa_demangle returns a malloc'ed buffer, hence the free rather than delete. When demangling
// fails the raw name is returned, so the caller still gets a usable text.
std::string Demangle(const char* name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && d ? std::string(d) : std::string(name);
  std::free(d);
  return out;
}

std::string Bool(bool b) {
  return b ? "true" : "false";
}

// Datasets of the fake modules log their release, so tests see what was freed and in which order.
class LoggedDataSet : public TkClientDataSet {
 public:
  LoggedDataSet(RecordingLog& log, TkComponent* owner) : TkClientDataSet(owner), FLog(log) {}
  // Runs before the base destructors, while the name can still be read.
  ~LoggedDataSet() override { FLog.Add("free " + Name()); }

 private:
  RecordingLog& FLog;
};
class LoggedDataSetMem : public TkClientDataSetMem {
 public:
  LoggedDataSetMem(RecordingLog& log, TkComponent* owner) : TkClientDataSetMem(owner), FLog(log) {}
  ~LoggedDataSetMem() override { FLog.Add("free " + Name()); }

 private:
  RecordingLog& FLog;
};

// The column definitions have to be in place before CreateDataSet. An empty column list is
// accepted and leaves a dataset without columns.
void Structure(TkClientDataSet& ds, const std::vector<TFieldDef>& columns) {
  for (const auto& c : columns) ds.FieldDefs().Add(c.Name, c.DataType, c.Size, c.Required);
  ds.CreateDataSet();
}

// Same order as the `now` array in SyncEvents and as FSeen; the three are matched by index.
constexpr const char* kEventos[4] = {"OnBeforeReport", "OnBeforeSection", "OnAfterSection",
                                     "OnAfterPage"};

}  // namespace

// ---------------------------------------------------------------- log

void RecordingLog::Add(std::string s) {
  // Watchers call Add themselves, so inWatch stops them from running recursively. Whatever they
  // log lands ahead of `s`, because `s` is appended last.
  if (!inWatch) {
    inWatch = true;
    try {
      // The loop walks the vector itself, so a watcher must not create or destroy a report on this
      // log.
      for (auto& w : watchers) w.second();
    } catch (...) {
      // Without this reset, one throwing watcher would leave watchers switched off for the rest of
      // the test. The entry `s` is not recorded in that case.
      inWatch = false;
      throw;
    }
    inWatch = false;
  }
  calls.push_back(std::move(s));
}

// A negative `from` counts as 0 and one past the end finds nothing. Pass the previous result plus
// 1 to find the next occurrence.
int RecordingLog::IndexOf(std::string_view s, int from) const {
  for (size_t i = static_cast<size_t>(std::max(from, 0)); i < calls.size(); ++i)
    if (calls[i] == s) return static_cast<int>(i);
  return -1;
}

// Compares whole entries; use Matching to select by prefix.
int RecordingLog::Count(std::string_view s) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), s));
}

std::vector<std::string> RecordingLog::Matching(std::string_view prefix) const {
  std::vector<std::string> out;
  for (const auto& c : calls)
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  return out;
}

std::vector<std::string> RecordingLog::Filtered(
    std::initializer_list<std::string_view> prefixes) const {
  std::vector<std::string> out;
  for (const auto& c : calls) {
    for (std::string_view p : prefixes) {
      if (c.rfind(p, 0) == 0) {
        out.push_back(c);
        // Keeps a call from being listed twice when two prefixes match it.
        break;
      }
    }
  }
  return out;
}

// Print stores the keys in upper case, so the lookup ignores case. A missing parameter and an
// empty one both give "".
std::string PrintedSection::Param(std::string_view name) const {
  auto it = params.find(UpperCase(name));
  return it == params.end() ? std::string() : it->second;
}

// ---------------------------------------------------------------- parameters

RecordingParams::RecordingParams(RecordingLog& log) : FLog(log) {
  // The handler reads FSilent at the moment of the change, which is how Preset stores a value
  // through the ordinary SetValue and leaves no entry.
  OnChanged = [this](const TkpqParamItem& item) {
    if (!FSilent) FLog.Add("param " + item.Name() + "=" + item.AsString());
  };
}

void RecordingParams::EdEnabledField(std::string_view name, bool enabled) {
  FLog.Add("EdEnabledField(" + std::string(name) + "," + Bool(enabled) + ")");
  TkpqPowerParam::EdEnabledField(name, enabled);
}

void RecordingParams::Preset(std::string_view name, const std::string& text) {
  FSilent = true;
  Param(name).SetValue(text);
  FSilent = false;
}

// ---------------------------------------------------------------- report

RecordingReport::RecordingReport(RecordingLog& log, TkClientDataSet* dataset)
    : FLog(log), FDataSet(dataset), FParams(std::make_unique<RecordingParams>(log)) {
  // Here the report's own set is also the one handed to the plug-in, so Params() and GetParams()
  // refer to the same object.
  FParamsRef = FParams.get();
  FLog.watchers.emplace_back(this, [this] { SyncEvents(); });
}

RecordingReport::RecordingReport(RecordingLog& log, TkpqPowerParam& params)
    : FLog(log), FParams(std::make_unique<RecordingParams>(log)), FParamsRef(&params) {
  // GetParams() answers with the module's set, which must outlive this report, while Params()
  // still refers to the separate set created here.
  FLog.watchers.emplace_back(this, [this] { SyncEvents(); });
}

RecordingReport::~RecordingReport() {
  // The watcher captured `this`; left in place, the next Add would call into a destroyed report.
  // The address stored beside it is the key for finding it.
  auto& w = FLog.watchers;
  w.erase(std::remove_if(w.begin(), w.end(), [this](const auto& p) { return p.first == this; }),
          w.end());
}

// Compares the four events with their state at the last check and logs the differences. Only the
// net change is seen: a handler set and cleared between two checks leaves no entry.
void RecordingReport::SyncEvents() {
  const bool now[4] = {OnBeforeReport.Assigned(), OnBeforeSection.Assigned(),
                       OnAfterSection.Assigned(), OnAfterPage.Assigned()};
  // Logged as one batch: the watchers must not run again in between and reorder the lines.
  const bool dentro = FLog.inWatch;
  // The previous value is put back at the end because this runs both from inside Add, where the
  // flag is already true, and directly from a test, where it is false.
  FLog.inWatch = true;
  for (int i = 0; i < 4; ++i) {
    if (now[i] == FSeen[i]) continue;
    FSeen[i] = now[i];
    FLog.Add(std::string(now[i] ? "attach " : "detach ") + kEventos[i]);
  }
  FLog.inWatch = dentro;
}

int RecordingReport::Height(int section) const {
  auto it = SectionHeight.find(section);
  return it == SectionHeight.end() ? 1 : it->second;
}

// Stored under the upper-case name, while the label itself keeps the spelling first used. Labels
// live on the heap, so the reference stays valid as more are added.
TkpqLabel& RecordingReport::Label(std::string_view name) {
  auto& l = FLabels[UpperCase(name)];
  if (!l) l = std::make_unique<TkpqLabel>(std::string(name));
  return *l;
}

std::vector<int> RecordingReport::Sections() const {
  std::vector<int> out;
  for (const auto& p : printed) out.push_back(p.section);
  return out;
}

void RecordingReport::FinishPrint() {
  if (pageOpen) EndPage();
}

void RecordingReport::RepPrintSection(int section) {
  FLog.Add("RepPrintSection(" + std::to_string(section) + ")");
  Print(section, false);
}

// Differs from RepPrintSection in the log text and in the viaBase mark; the page handling is
// shared.
void RecordingReport::RepPrintSectionBase(int section) {
  FLog.Add("base.RepPrintSection(" + std::to_string(section) + ")");
  Print(section, true);
}

// Prints one section: ends the page if the section does not fit, opens one if needed, fires
// OnBeforeSection, takes the snapshot, then fires OnAfterSection. OpenPage calls back into it for
// the header.
void RecordingReport::Print(int section, bool viaBase) {
  // OpenPage prints section 1 itself, so returning here avoids a second header. The header is then
  // recorded with viaBase false, whichever method asked for it.
  if (section == 1 && !pageOpen) {  // the header is what opens a page
    OpenPage();
    return;
  }
  const int h = Height(section);
  // With capacity 10 and 8 units used, a section of 2 stays and one of 3 moves to the next page.
  // An untouched page is never ended here, and the fit is not tested again after the new header,
  // so a section taller than a page is still printed.
  if (pageOpen && usedOnPage > 0 && usedOnPage + h > PageCapacity) EndPage();
  // A handler of the header may call SetCSLIsPageEnd(true) and close the page just opened, so
  // opening is repeated. After 101 openings without a page left open it throws instead of looping
  // for ever.
  for (int tries = 0; !pageOpen; ++tries) {
    if (tries > 100) throw std::logic_error("RecordingReport: page ends requested without end");
    OpenPage();
  }
  FLog.Add("BeforeSection(" + std::to_string(section) + ")");
  // Fired before the snapshot so that parameter and label changes made by the handler appear in
  // the printed section.
  OnBeforeSection(this, section);
  PrintedSection p;
  p.section = section;
  p.page = pageNo;
  p.viaBase = viaBase;
  p.module = FModulo;
  TkpqPowerParam& params = GetParams();
  for (int i = 0; i < params.Count(); ++i)
    p.params[UpperCase(params.Item(i).Name())] = params.Item(i).AsString();
  // Labels are copied by value, so later changes do not alter sections already recorded.
  for (const auto& [k, l] : FLabels) p.labels.emplace(k, *l);
  printed.push_back(std::move(p));
  // Counted before OnAfterSection, so a CanPrintSection call from that handler sees the space
  // already taken.
  usedOnPage += h;
  FLog.Add("AfterSection(" + std::to_string(section) + ")");
  OnAfterSection(this, section);
}

void RecordingReport::OpenPage() {
  ++pageNo;
  // Has to be true before Print(1), which would otherwise open another page instead of printing
  // the header.
  pageOpen = true;
  usedOnPage = 0;
  // Cleared before the header prints, so a page end requested by the header's own handlers is
  // kept.
  FPageEnd = false;
  FLog.Add("OpenPage(" + std::to_string(pageNo) + ")");
  Print(1, false);
}

void RecordingReport::EndPage() {
  if (!pageOpen) return;
  // Closed before the event fires: a SetCSLIsPageEnd(true) inside OnAfterPage then finds no open
  // page and does not end it twice.
  pageOpen = false;
  FLog.Add("AfterPage(" + std::to_string(pageNo) + ")");
  OnAfterPage(this);
}

// With no page open, the header of the page to come is counted too. With capacity 10 and a header
// of 2, 8 units fit and 9 do not. On an open page the header is already part of usedOnPage.
bool RecordingReport::Fits(int units) const {
  if (pageOpen) return usedOnPage + units <= PageCapacity;
  return Height(1) + units <= PageCapacity;
}

bool RecordingReport::CanPrintSection(int section) {
  std::optional<bool> r;
  // The override sees a single section as a list of one entry repeated once. An empty optional
  // leaves the decision to the page model.
  if (CanPrintOverride) r = CanPrintOverride({{section, 1}});
  const bool ok = r ? *r : Fits(Height(section));
  FLog.Add("CanPrintSection(" + std::to_string(section) + ")=" + Bool(ok));
  return ok;
}

bool RecordingReport::CanPrintSection(const std::vector<TkSecaoVezes>& list) {
  std::optional<bool> r;
  if (CanPrintOverride) r = CanPrintOverride(list);
  int units = 0;
  std::string text;
  for (const auto& sv : list) {
    // With default heights, section 2 three times and section 5 once need 4 units and are logged
    // as "2x3,5x1".
    units += Height(sv.Secao) * sv.Vezes;
    if (!text.empty()) text += ",";
    text += std::to_string(sv.Secao) + "x" + std::to_string(sv.Vezes);
  }
  const bool ok = r ? *r : Fits(units);
  FLog.Add("CanPrintSection(" + text + ")=" + Bool(ok));
  return ok;
}

void RecordingReport::SetCSLIsPageEnd(bool value) {
  FLog.Add("SetCSLIsPageEnd(" + Bool(value) + ")");
  // Set before EndPage so that an OnAfterPage handler reads CSLIsPageEnd() as true. Passing false
  // just clears the flag.
  FPageEnd = value;
  if (value && pageOpen) EndPage();
}

void RecordingReport::SetPageNo(int n) {
  FLog.Add("SetPageNo(" + std::to_string(n) + ")");
  // Kept apart from pageNo, which goes on counting opened pages whatever number the plug-in sets.
  lastSetPageNo = n;
}

TkpqLabel* RecordingReport::LabelByName(std::string_view name) {
  auto it = FLabels.find(UpperCase(name));
  if (it != FLabels.end()) return it->second.get();
  if (StrictLabels) throw Exception("Etiqueta '" + std::string(name) + "' não existe no layout");
  return &Label(name);
}

// Lengths are in UTF-8 characters, not bytes, and the word-break argument is ignored. With width
// 5, "ab cdefghi j" becomes "ab", "cdefg", "hi j": the long word flushes what was gathered, is
// cut, and its remainder goes on collecting words.
void RecordingReport::WrapText(TStringList& lines, TkpqLabel* label, bool, bool trim) {
  FLog.Add("WrapText(" + (label ? label->Name() : std::string()) + ")");
  // At least 1, because a width of 0 would keep the cutting loop below from ever shortening a
  // word.
  const int width = std::max(WrapWidthChars, 1);
  std::vector<std::string> out;
  for (const std::string& line : lines.Lines()) {
    std::vector<std::string> words;
    std::string cur;
    for (char c : line) {
      if (c == ' ') {
        if (!cur.empty()) words.push_back(std::move(cur));
        // Puts the moved-from string back into a known empty state. Runs of spaces yield no empty
        // words, so they shrink to a single space in the result.
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (!cur.empty()) words.push_back(std::move(cur));
    // A line that is empty or holds only spaces stays as one empty line, which preserves paragraph
    // gaps.
    if (words.empty()) {
      out.emplace_back();
      continue;
    }
    std::string acc;
    for (std::string w : words) {
      while (Utf8Length(w) > width) {  // a word longer than the width is cut
        if (!acc.empty()) {
          out.push_back(acc);
          acc.clear();
        }
        out.push_back(Utf8Copy(w, 0, width));
        w = Utf8Copy(w, width, Utf8Length(w) - width);
      }
      if (w.empty()) continue;
      if (acc.empty()) {
        acc = w;
      } else if (Utf8Length(acc) + 1 + Utf8Length(w) <= width) {
        acc += " " + w;
      } else {
        out.push_back(acc);
        acc = w;
      }
    }
    if (!acc.empty()) out.push_back(acc);
  }
  if (trim)
    for (auto& l : out) l = Trim(l);
  // Replaced only after the loop, which is still reading the original lines.
  lines.Lines() = std::move(out);
}

void RecordingReport::MsgConfigurar(const std::vector<std::string>& colunas) {
  std::string text;
  for (const auto& c : colunas) text += (text.empty() ? "" : ",") + c;
  FLog.Add("MsgConfigurar(" + text + ")");
  messageColumns = colunas;
}

void RecordingReport::MsgMensagem(TkTipoMensagem tipo, const std::string& texto) {
  FLog.Add("Msg(" + std::to_string(static_cast<int>(tipo)) + "," + texto + ")");
  messages.emplace_back(static_cast<int>(tipo), texto);
}

void RecordingReport::CSLShowProgress(int posicao, int total) {
  FLog.Add("Progress(" + std::to_string(posicao) + "," + std::to_string(total) + ")");
  progress.emplace_back(posicao, total);
}

// Runs the module on a temporary inner report and copies its printed sections into this one. The
// module's page is opened by hand, since OpenPage would print this report's header. A null module
// is logged and leaves the current page alone.
void RecordingReport::RepInterno(TkDMReport* modulo) {
  FLog.Add("RepInterno(" + (modulo ? modulo->Name() : std::string()) + ")");
  if (!modulo) return;
  if (pageOpen) EndPage();
  // A module prints on pages of its own, without this report's header.
  ++pageNo;
  pageOpen = true;
  usedOnPage = 0;
  FPageEnd = false;
  FLog.Add("OpenPage(" + std::to_string(pageNo) + ")");
  // The inner report logs here and the entries are dropped, so its page and section calls do not
  // mix with this report's. Declared before `inner` because that report's destructor still uses
  // it.
  RecordingLog innerLog;
  RecordingReport inner(innerLog, modulo->GetParams());
  inner.FModulo = modulo->Name();
  try {
    modulo->ImprimirModulo(inner);
  } catch (...) {
    // Marks the page closed without firing OnAfterPage; sections the module had already printed
    // are not copied.
    pageOpen = false;
    throw;
  }
  for (auto p : inner.printed) {
    // Inner page numbers are replaced: however many pages the module opened, its sections count as
    // being on this one page.
    p.page = pageNo;
    printed.push_back(std::move(p));
  }
  EndPage();
}

// ---------------------------------------------------------------- modules

FakeProvider::FakeProvider(RecordingLog& log, std::string className) : FLog(log) {
  SetName(std::move(className));
  Params().SetClosed(false);
  Params().OnChanged = [this](const TkpqParamItem& item) {
    FLog.Add("option " + Name() + "." + item.Name() + "=" + item.AsString());
  };
}

FakeProvider::~FakeProvider() {
  // Logged before the base destructors run, so it comes ahead of anything they release.
  FLog.Add("free " + Name());
}

// A class name outside these four gives a provider with no datasets. The result is allocated with
// new and no pointer to it is kept here.
FakeProvider* FakeProvider::Padrao(RecordingLog& log, const std::string& className) {
  auto* p = new FakeProvider(log, className);
  using F = TFieldType;
  if (className == "TkTribDPGerarICMSRJ") {
    p->AddDataSet("cdsOperacoesProprias", {{"TipoRegistro", F::ftInteger},
                                           {"CodigoOperacaoFis", F::ftFloat},
                                           {"Descricao", F::ftString, 200},
                                           {"VALOR", F::ftFloat}});
    p->AddDataSet("cdsICMRecolher", {{"DataVencimento", F::ftDate},
                                     {"CodigoImposto", F::ftString, 10},
                                     {"VariacaoImposto", F::ftString, 10},
                                     {"Valor", F::ftFloat},
                                     {"CodigoObrigacao", F::ftString, 10}});
  } else if (className == "TkTribDPListarLctoFisFisco") {
    p->AddMem("cdsTotalCFOP", {{"ORIGEM", F::ftString, 1},
                               {"CodigoCFOP", F::ftString, 10},
                               {"ValorContabil", F::ftFloat},
                               {"BaseImposto", F::ftFloat},
                               {"ValorImposto", F::ftFloat},
                               {"IsentasImposto", F::ftFloat},
                               {"OutrasImposto", F::ftFloat},
                               {"ContaCtbLivro", F::ftString, 20}});
    p->AddMem("cdsCFOP", {{"CODIGOCFOP", F::ftString, 4}, {"DESCRCFOP", F::ftString, 200}});
  } else if (className == "TkTribDPGerarSubTribut") {
    p->AddDataSet("cdsDados",
                  {{"UF", F::ftString, 2}, {"Descr", F::ftString, 200}, {"Valor", F::ftFloat}})
        ->SetIndexFieldNames("UF");
  } else if (className == "TkTribDPGerarDIFALFCP") {
    p->AddDataSet("cdsDados", {{"UF", F::ftString, 2},
                               {"TIPOREGISTRO", F::ftInteger},
                               {"DESCR", F::ftString, 200},
                               {"Valor", F::ftFloat}})
        ->SetIndexFieldNames("UF");
  }
  return p;
}

TkClientDataSet* FakeProvider::AddDataSet(const std::string& name,
                                          const std::vector<TFieldDef>& columns) {
  // The provider is passed as owner, and the name set next is what DataSetNamed searches for.
  auto* ds = new LoggedDataSet(FLog, this);
  ds->SetName(name);
  Structure(*ds, columns);
  return ds;
}

TkClientDataSetMem* FakeProvider::AddMem(const std::string& name,
                                         const std::vector<TFieldDef>& columns) {
  auto* ds = new LoggedDataSetMem(FLog, this);
  ds->SetName(name);
  Structure(*ds, columns);
  return ds;
}

TkClientDataSet* FakeProvider::DataSetNamed(std::string_view name) const {
  // Null both when no component has that name and when the one found is not a dataset.
  return dynamic_cast<TkClientDataSet*>(FindComponent(name));
}

void FakeProvider::GerarDados() {
  FLog.Add("GerarDados(" + Name() + ")");
  // Raised before the hook, so the hook can vary its data by run: it reads 1 during the first
  // call.
  ++GerarCount;
  if (OnGerarDados) OnGerarDados(*this);
}

TObject* FakeProvider::GetPropertyValue(std::string_view name) {
  FLog.Add("GetPropertyValue(" + Name() + "," + std::string(name) + ")");
  // Matched without regard to case. The pointer is to a member of this provider, so the caller
  // must not delete it.
  if (SameText(name, "ListaUF")) return &ListaUF;
  return TkDMPowerParam::GetPropertyValue(name);
}

FakeControleLivro::FakeControleLivro(RecordingLog& log) : FLog(log) {
  SetName("TkDMControleLivro");
}
FakeControleLivro::~FakeControleLivro() {
  FLog.Add("free TkDMControleLivro");
}

// Like the other setters of this class, it just logs; the values do not affect the book or sheet
// handed out.
void FakeControleLivro::SetCodigoEmpresa(int codigo) {
  FLog.Add("SetCodigoEmpresa(" + std::to_string(codigo) + ")");
}
void FakeControleLivro::SetCodigoEstab(int codigo) {
  FLog.Add("SetCodigoEstab(" + std::to_string(codigo) + ")");
}
void FakeControleLivro::SetDataInicial(TDateTime data) {
  FLog.Add("SetDataInicial(" + DateToStr(data) + ")");
}
void FakeControleLivro::SetDataFinal(TDateTime data) {
  FLog.Add("SetDataFinal(" + DateToStr(data) + ")");
}
void FakeControleLivro::SetTipoLivro(int tipo) {
  FLog.Add("SetTipoLivro(" + std::to_string(tipo) + ")");
}
void FakeControleLivro::PegarLivroFolha(int& livro, int& folha, TDateTime) {
  FLog.Add("PegarLivroFolha");
  // Tested before a sheet is given, so the book changes only when a sheet beyond the limit is
  // asked for. With Limite 3, book 1 gives sheets 1, 2 and 3, and the fourth call gives book 2,
  // sheet 1.
  if (ProximaFolha > Limite) {
    ++Livro;
    ProximaFolha = 1;
  }
  livro = Livro;
  folha = ProximaFolha++;
}
bool FakeControleLivro::GetImpressaoTodasPaginas() {
  FLog.Add("GetImpressaoTodasPaginas");
  return TodasPaginas;
}
bool FakeControleLivro::GetExisteNumeracaoLivro() {
  FLog.Add("GetExisteNumeracaoLivro");
  return ExisteNumeracao;
}
void FakeControleLivro::InserirPeriodoBanco(bool comTermos) {
  FLog.Add("InserirPeriodoBanco(" + Bool(comTermos) + ")");
}
int FakeControleLivro::FolhaLimite() const {
  FLog.Add("FolhaLimite");
  return Limite;
}
std::string FakeControleLivro::TextoFolha() const {
  FLog.Add("TextoFolha");
  return Texto;
}

FakeTermModule::FakeTermModule(RecordingLog& log, std::string className) : FLog(log) {
  SetName(std::move(className));
}
FakeTermModule::~FakeTermModule() {
  FLog.Add("free " + Name());
}

void FakeTermModule::ImprimirModulo(TkrwReport& relatorio) {
  // Thrown before anything is logged or printed, so a failed term leaves no "Termo" entry.
  if (Falhar) throw Exception("Falha ao imprimir o termo");
  std::string text;
  TkpqPowerParam& p = GetParams();
  for (int i = 0; i < p.Count(); ++i)
    text += (i ? "," : "") + p.Item(i).Name() + "=" + p.Item(i).AsString();
  FLog.Add("Termo(" + text + ")");
  // This call is logged by the report passed in, whereas "Termo" goes to the module's own log. On
  // a report with no open page it opens one and prints the header once.
  relatorio.RepPrintSection(1);
}

// ---------------------------------------------------------------- services

int RecordingMapper::Binds(const TkClientDataSet* ds, std::string_view className) const {
  // `className` is the readable C++ name, as AntesMapear stores it after demangling. A pair never
  // bound gives 0.
  auto it = FBinds.find({ds, std::string(className)});
  return it == FBinds.end() ? 0 : it->second;
}

void RecordingMapper::AntesMapear(TkClientDataSet* ds, const char* className) {
  std::string name = Demangle(className);
  FLog.Add("MapearFields(" + name + ")");
  ++FBinds[{ds, name}];
}

RecordingServices::RecordingServices(RecordingLog& log)
    : CorteDifal(EncodeDate(2016, 1, 1)), FLog(log), FMapper(log) {}
RecordingServices::~RecordingServices() = default;

void RecordingServices::RegistrarModulosPadrao() {
  for (const char* n : {"TkTribDPListarLctoFisFisco", "TkTribDPGerarSubTribut",
                        "TkTribDPGerarDIFALFCP", "TkTribDPGerarICMSRJ"}) {
    std::string name = n;
    // Captures `name` by value because the loop variable is gone when the factory runs. It also
    // uses this object's log, so it must not be called after the services are destroyed. An
    // existing entry of the same name is replaced.
    Modules[name] = [this, name]() -> TkDataModule* { return FakeProvider::Padrao(FLog, name); };
  }
  for (const char* n : {"kTribRRTermoAbertEncer", "kTribRRTermoAbertEncerGrafico"}) {
    std::string name = n;
    Modules[name] = [this, name]() -> TkDataModule* { return new FakeTermModule(FLog, name); };
  }
}

TkDataModule* RecordingServices::CriarDMNovo(const std::string& className, TObject*) {
  // Logged before the lookup, so a request for an unknown class is visible too.
  FLog.Add("CriarDMNovo(" + className + ")");
  auto it = Modules.find(className);
  if (it == Modules.end()) throw Exception("Classe não registrada: " + className);
  TkDataModule* m = it->second();
  // A name the factory chose is kept. A factory may also return null, which is passed on.
  if (m && m->Name().empty()) m->SetName(className);
  return m;
}

TkDMControleLivro* RecordingServices::CriarControleLivro() {
  FLog.Add("CriarControleLivro()");
  // A custom factory leaves lastControle as it was. The default object is handed to the caller, so
  // lastControle can be used only while that object exists.
  if (ControleLivro) return ControleLivro();
  lastControle = new FakeControleLivro(FLog);
  return lastControle;
}

int RecordingServices::kMessageDlg(const std::string& texto, TMsgDlgType tipo,
                                   const std::vector<std::string>& botoes, int ajuda, int padrao,
                                   int cancelar) {
  FLog.Add("kMessageDlg(" + texto + ")");
  dialogs.push_back({texto, tipo, botoes, ajuda, padrao, cancelar});
  return DialogAnswer;
}

void RecordingServices::ShowMessage(const std::string& texto) {
  FLog.Add("ShowMessage(" + texto + ")");
  shown.push_back(texto);
}

// Answers a query from the Sql hook. The opening, read-only, row-limit, connection and
// unidirectional arguments are ignored.
TkClientDataSet* RecordingServices::ExecutarSQL(const std::string& sql,
                                                const std::vector<TkVariant>& valores, bool, bool,
                                                int, const std::string& nome, TkConnection*, bool) {
  FLog.Add("ExecutarSQL(" + sql + ")");
  sqlCalls.push_back({sql, valores, false});
  SqlResult r = Sql ? Sql(sql, valores) : SqlResult{};
  // Held by unique_ptr until the end, so an exception while filling the rows does not leak the
  // dataset.
  auto ds = std::make_unique<TkClientDataSet>();
  ds->SetName(nome);
  Structure(*ds, r.columns);
  for (const auto& row : r.rows) ds->AppendRecord(row);
  if (!r.index.empty()) ds->SetIndexFieldNames(r.index);
  ds->First();
  // Keyed by address, so RefreshSQL and DestruirSQL can tell which query a dataset came from.
  FSqlOf[ds.get()] = sql;
  return ds.release();
}

void RecordingServices::RefreshSQL(TkClientDataSet* ds, const std::vector<TkVariant>& valores,
                                   bool) {
  FLog.Add("RefreshSQL");
  // A dataset not created by ExecutarSQL gives an empty query text. The count test avoids adding
  // an entry for it.
  const std::string sql = FSqlOf.count(ds) ? FSqlOf[ds] : std::string();
  sqlCalls.push_back({sql, valores, true});
  SqlResult r = Sql ? Sql(sql, valores) : SqlResult{};
  // Only the rows are replaced: the dataset object and its columns stay, and the columns and index
  // in the hook's result are not used.
  ds->ReplaceRows(std::move(r.rows));
  ds->First();
}

void RecordingServices::DestruirSQL(TkClientDataSet* ds) {
  FLog.Add("DestruirSQL");
  auto it = FSqlOf.find(ds);
  destroyedSql.push_back(it == FSqlOf.end() ? std::string() : it->second);
  // Forgotten before the delete, so a later dataset at the same address does not inherit this
  // query. A dataset with no known query is recorded as "" and still deleted.
  if (it != FSqlOf.end()) FSqlOf.erase(it);
  delete ds;
}

void RecordingServices::AjustarCFOPcom7para4(TkClientDataSetMem*) {
  // The rows are left unchanged; a test can see just that the call was made.
  FLog.Add("AjustarCFOPcom7para4");
}

TStringList* RecordingServices::AgruparListasString(TStringList* a, TStringList* b,
                                                    const std::string& uf) {
  FLog.Add("AgruparListasString(" + uf + ")");
  if (Agrupar) return Agrupar(a, b, uf);
  // Default merge: lines of `a`, then those of `b` not yet present, so SP, RJ and RJ, MG give SP,
  // RJ, MG. Null lists are skipped, and `uf` has no effect on the result. The new list passes to
  // the caller.
  auto* out = new TStringList;
  for (TStringList* l : {a, b}) {
    if (!l) continue;
    for (const auto& s : l->Lines())
      if (out->IndexOf(s) < 0) out->Add(s);
  }
  return out;
}

bool RecordingServices::EhPeriodoNovaApuracaoDIFALFCP(TDateTime data) {
  FLog.Add("EhPeriodoNovaApuracaoDIFALFCP(" + DateToStr(data) + ")");
  // The cut-off day itself counts as the new period: with the default, 01/01/2016 gives true and
  // 31/12/2015 false.
  return data >= CorteDifal;
}

std::string RecordingServices::CriarTextoItemEmpresa(TkClientDataSet* ds, bool comEstab) {
  FLog.Add("CriarTextoItemEmpresa");
  // A null dataset or a missing column leaves the code blank in the text instead of failing.
  TField* emp = ds ? ds->FindField("CodigoEmpresa") : nullptr;
  TField* est = ds ? ds->FindField("CodigoEstab") : nullptr;
  std::string text = "Empresa " + (emp ? emp->AsString() : std::string());
  if (comEstab) text += " / Estab " + (est ? est->AsString() : std::string());
  return text;
}

std::string RecordingServices::FormatarInscrFederal(TkTipoInscrFederal tipo,
                                                    const std::string& inscr, int codigoEmpresa,
                                                    bool comMascara) {
  FLog.Add("FormatarInscrFederal(" + std::to_string(static_cast<int>(tipo)) + "," + inscr + "," +
           std::to_string(codigoEmpresa) + "," + Bool(comMascara) + ")");
  // The company code and the mask flag appear in the log but not in the result.
  return std::to_string(static_cast<int>(tipo)) + ":" + inscr;
}

std::string RecordingServices::FormatarInscricaoEstadual(const std::string& inscr) {
  FLog.Add("FormatarInscricaoEstadual(" + inscr + ")");
  return "IE " + inscr;
}

void RecordingServices::ExecutarCabecalho(TkCabecalhoRelatorio& cabecalho, int codigoEmpresa) {
  FLog.Add("Cabecalho.Executar(" + std::to_string(codigoEmpresa) + ")");
  // Stored as a copy, so the test sees the header as it was at this call.
  cabecalhos.push_back(cabecalho);
}

// ---------------------------------------------------------------- establishments

void PreencherEstabelecimentos(TkClientDataSet& ds, const std::vector<EstabRow>& rows) {
  // Columns are added only to a dataset that has none. One with its own columns must have them in
  // this same order, since the rows below are appended by position.
  if (ds.FieldDefs().Count() == 0) {
    using F = TFieldType;
    ds.FieldDefs().Add("CodigoEmpresa", F::ftInteger);
    ds.FieldDefs().Add("CodigoEstab", F::ftInteger);
    ds.FieldDefs().Add("NomeEstab", F::ftString, 100);
    ds.FieldDefs().Add("TipoInscr", F::ftInteger);
    ds.FieldDefs().Add("InscrFederal", F::ftString, 20);
    ds.FieldDefs().Add("InscrEstad", F::ftString, 20);
    ds.FieldDefs().Add("DataInicioAtiv", F::ftDate);
    ds.FieldDefs().Add("DataEncerAtiv", F::ftDate);
    ds.FieldDefs().Add("NomeEmpresa", F::ftString, 100);
  }
  if (!ds.Active()) ds.CreateDataSet();
  for (const auto& r : rows)
    ds.AppendRecord({int64_t{r.CodigoEmpresa}, int64_t{r.CodigoEstab}, r.NomeEstab,
                     int64_t{r.TipoInscr}, r.InscrFederal, r.InscrEstad, r.DataInicioAtiv,
                     r.DataEncerAtiv, r.NomeEmpresa});
  // Appending moves the current row, so the cursor goes back to the first establishment.
  ds.First();
}
