/*
 * Implements what a report plug-in calls on its host: named parameters, the base class, text
 * fitting and the page header. A plug-in object passes its parameter reads and writes to the
 * parameter set of its report, where a name leads through a small address cache and then a hash
 * index to an item, and a setter on the item reports back to the set through OnChanged. Printing
 * calls go to the report engine, which is abstract here, and the header goes to the installed host
 * services. A report holds a registered handle from construction to destruction, and a plug-in
 * object needs its report alive for as long as it is used.
 */
#include "host/report.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "host/format.h"
#include "host/modules.h"
#include "host/registry.h"
#include "host/services.h"

// ---------------------------------------------------------------- parameters

std::string TkpqParamItem::AsString() const {
  // Alternative 5 of the variant is the date; it is formatted here so that the text is in the
  // short date form AsDate can read back.
  if (FValue.index() == 5) return DateToStr(std::get<TDateTime>(FValue));
  return VarToStr(FValue);
}

int32_t TkpqParamItem::AsInteger() const {
  // The narrowing loses nothing: SetAsInteger is what stores an int64_t here, and it starts from
  // an int32_t.
  if (FValue.index() == 2) return static_cast<int32_t>(std::get<int64_t>(FValue));
  return StrToIntDef(AsString(), 0);
}

TDateTime TkpqParamItem::AsDate() const {
  if (FValue.index() == 5) return std::get<TDateTime>(FValue);
  TDateTime d;
  // The short date form is tried first, so a text that both forms accept is read as a short date.
  if (TryStrToDate(AsString(), d) || TryIsoToDate(AsString(), d)) return d;
  throw EConvertError("Parâmetro '" + FName + "': '" + AsString() + "' não é uma data válida");
}

void TkpqParamItem::SetValue(const std::string& text) {
  FValue = text;
  FOrigem = TkParamOrigem::poTexto;
  // The value and its origin are stored before this call, so an OnChanged handler reads the new
  // state. An item outside a set has no owner and notifies nobody.
  if (FOwner) FOwner->Changed(*this);
}

void TkpqParamItem::SetAsInteger(int32_t v) {
  FValue = static_cast<int64_t>(v);
  FOrigem = TkParamOrigem::poInteiro;
  if (FOwner) FOwner->Changed(*this);
}

void TkpqParamItem::SetAsDate(TDateTime d) {
  FValue = d;
  FOrigem = TkParamOrigem::poData;
  if (FOwner) FOwner->Changed(*this);
}

namespace {

// Names compared without regard to ASCII case, looked up without building an upper-case copy.
struct TkNomeSemCaixa {
  using is_transparent = void;
  // Bytes outside a-z pass unchanged, so accented letters in UTF-8 keep their case: "ação" and
  // "AÇÃO" are different names, while "data" and "DATA" are the same.
  static char Maiuscula(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
  // Folds each byte exactly as the equality below does; names that compare equal must hash equal,
  // or the index would miss them.
  size_t operator()(std::string_view s) const {
    uint64_t h = 1469598103934665603ull;
    for (char c : s) h = (h ^ static_cast<unsigned char>(Maiuscula(c))) * 1099511628211ull;
    return static_cast<size_t>(h);
  }
  bool operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (Maiuscula(a[i]) != Maiuscula(b[i])) return false;
    return true;
  }
};

// The item last found through a name's address (the plug-in names parameters with literals).
struct TkRecente {
  const char* Nome = nullptr;
  TkpqParamItem* Item = nullptr;
};

}  // namespace

// The index and the cache hold plain pointers into Items. The unique_ptr keeps an item at its
// address while the vector grows, so those pointers, and the references given to callers, stay
// good until the set goes.
struct TkpqPowerParam::Rep {
  std::vector<std::unique_ptr<TkpqParamItem>> Items;
  std::unordered_map<std::string, TkpqParamItem*, TkNomeSemCaixa, TkNomeSemCaixa> Indice;
  std::array<TkRecente, 64> Recentes{};
  std::map<std::string, std::unique_ptr<TkFraControle>> Controles;  // key: upper-case name
  bool Closed = false;
};

TkpqPowerParam::TkpqPowerParam() : FRep(std::make_unique<Rep>()) {}
// Defined here, where Rep is complete, because unique_ptr needs the full type to delete it.
TkpqPowerParam::~TkpqPowerParam() = default;

int TkpqPowerParam::Count() const {
  return static_cast<int>(FRep->Items.size());
}
TkpqParamItem& TkpqPowerParam::Item(int i) const {
  // A negative index turns into a huge size_t, which at() rejects with the same exception as one
  // past the end.
  return *FRep->Items.at(static_cast<size_t>(i));
}
void TkpqPowerParam::SetClosed(bool closed) {
  FRep->Closed = closed;
}
bool TkpqPowerParam::Closed() const {
  return FRep->Closed;
}

// Every printed line sets and reads parameters by name, so the lookup is hashed.
TkpqParamItem* TkpqPowerParam::FindParam(std::string_view name) const {
  // Tried before hashing, and only taken when the item's name is spelled exactly so.
  auto& recentes = FRep->Recentes;
  // The slot comes from the address of the name: address 0x1000 shifted by 3 is 512, and 512 % 64
  // gives slot 0. Two names may share a slot; the later one found replaces the earlier.
  TkRecente& r = recentes[(reinterpret_cast<uintptr_t>(name.data()) >> 3) % recentes.size()];
  // The address alone proves nothing, since a buffer can be reused for another name; the spelling
  // is compared too. A name in other letter case falls through to the index.
  if (r.Nome == name.data() && r.Item && std::string_view(r.Item->Name()) == name) return r.Item;
  auto it = FRep->Indice.find(name);
  TkpqParamItem* item = it == FRep->Indice.end() ? nullptr : it->second;
  if (item) r = {name.data(), item};
  return item;
}

std::string TkpqPowerParam::GetValues(std::string_view name) const {
  const TkpqParamItem* i = FindParam(name);
  return i ? i->AsString() : std::string();
}

void TkpqPowerParam::SetValues(std::string_view name, const std::string& text) {
  Param(name).SetValue(text);
}

TkpqParamItem& TkpqPowerParam::Param(std::string_view name) {
  if (TkpqParamItem* i = FindParam(name)) return *i;
  // The closed test sits here and not in Add, so a set that is already closed can still be given
  // declared items through Add.
  if (FRep->Closed) throw EDatabaseError("Parâmetro '" + std::string(name) + "' não existe");
  return Add(std::string(name));
}

TkpqParamItem& TkpqPowerParam::Add(std::string name, std::string value) {
  auto item = std::make_unique<TkpqParamItem>(std::move(name));
  item->FOwner = this;
  // An empty value leaves the origin at poNenhum. The fields are set directly, so adding an item
  // with a value does not raise OnChanged.
  if (!value.empty()) {
    item->FValue = std::move(value);
    item->FOrigem = TkParamOrigem::poTexto;
  }
  // emplace keeps an existing entry: after a second Add of the same name, lookups by name still
  // find the first item, and the second is reached by position through Item.
  FRep->Indice.emplace(item->Name(), item.get());
  FRep->Items.push_back(std::move(item));
  return *FRep->Items.back();
}

TkFraControle* TkpqPowerParam::EdFindFieldControl(std::string_view name) {
  // operator[] creates a null entry for a new name and the next line fills it; later calls with
  // that name return the same control.
  auto& c = FRep->Controles[UpperCase(name)];
  if (!c) c = std::make_unique<TkFraControle>();
  return c.get();
}

void TkpqPowerParam::EdEnabledField(std::string_view name, bool enabled) {
  EdFindFieldControl(name)->SetEnabled(enabled);
}

// ---------------------------------------------------------------- report and base class

TkrwReport::TkrwReport() : FHandle(TkReportHandles::Register(this)) {}
TkrwReport::~TkrwReport() {
  TkReportHandles::Unregister(FHandle);
}

// The dataset is asked for once, here, so the report must be fully constructed and a later change
// of its dataset is not seen. A null report is accepted at this point, but the forwarding methods
// below need a real one.
TkrwBaseDll::TkrwBaseDll(TkrwReport* rep)
    : FReport(rep), FDataSet(rep ? rep->DataSet() : nullptr) {}
TkrwBaseDll::~TkrwBaseDll() = default;

std::string TkrwBaseDll::Versao() {
  return {};
}
std::vector<int> TkrwBaseDll::CriarListaSectionsParaZebrar() {
  return {};
}
std::vector<int> TkrwBaseDll::CriarListaSectionsTrocaCor() {
  return {};
}
void TkrwBaseDll::RepInterno(TkDMReport* modulo) {
  FReport->RepInterno(modulo);
}
void TkrwBaseDll::ImprimirInterno() {}
void TkrwBaseDll::DoParamChange(TObject*, TkpqParamItem*) {}
void TkrwBaseDll::DoParamEnter(TObject*, TkpqParamItem*) {}
void TkrwBaseDll::DoParamExit(TObject*, TkpqParamItem*) {}
void TkrwBaseDll::DoZebradoBeforeSection(TObject*, int) {}
void TkrwBaseDll::DepoisConfigurar(TkWinControl*) {}
void TkrwBaseDll::AntesConfigurar(TkWinControl*) {}

std::string TkrwBaseDll::RepParam(std::string_view name) const {
  return FReport->GetParams().GetValues(name);
}
void TkrwBaseDll::RepParam(std::string_view name, const std::string& value) {
  FReport->GetParams().SetValues(name, value);
}
void TkrwBaseDll::RepPrintSection(int section) {
  FReport->RepPrintSectionBase(section);
}
bool TkrwBaseDll::IsDrawNormal() const {
  return FReport->IsDrawNormal();
}

// ---------------------------------------------------------------- fitting a text to its box

namespace {

std::vector<std::string> Embrulhar(TkrwReport& relatorio, TkpqLabel* rotulo,
                                   const std::string& texto) {
  TStringList linhas{texto};
  relatorio.WrapText(linhas, rotulo, true, true);
  return std::move(linhas.Lines());
}

// The first `n` bytes of `s` as a whole number of UTF-8 characters, without trailing blanks.
std::string Inicio(const std::string& s, size_t n) {
  while (n > 0 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) --n;
  return s.substr(0, n);
}

}  // namespace

std::vector<std::string> AjustarAoRotulo(TkrwReport& relatorio, TkpqLabel* rotulo,
                                         const std::string& texto, int maximoLinhas, bool& cortado,
                                         const std::string& prefixo, const std::string& sufixo) {
  const size_t maximo = static_cast<size_t>(maximoLinhas < 1 ? 1 : maximoLinhas);
  std::vector<std::string> linhas = Embrulhar(relatorio, rotulo, prefixo + texto + sufixo);
  cortado = linhas.size() > maximo;
  // When the text fits, it is returned whole and without the mark.
  if (!cortado) return linhas;
  // The longest start of the text that fits with the mark (the line count grows with the length).
  size_t cabe = 0, naoCabe = texto.size();
  std::vector<std::string> melhor = Embrulhar(relatorio, rotulo, prefixo + "…" + sufixo);
  // Halves the gap between a length known to fit and one known not to. With 10 bytes it tries 5;
  // if that fits, 7; if that does not, 6; it ends when the two lengths are neighbours.
  while (naoCabe - cabe > 1) {
    const size_t meio = cabe + (naoCabe - cabe) / 2;
    std::vector<std::string> tentativa =
        Embrulhar(relatorio, rotulo, prefixo + Inicio(texto, meio) + "…" + sufixo);
    if (tentativa.size() <= maximo) {
      cabe = meio;
      // Keeps the wrapped lines of the longest start that fitted so far, so no further wrapping is
      // needed after the loop.
      melhor = std::move(tentativa);
    } else {
      naoCabe = meio;
    }
  }
  if (melhor.size() > maximo) melhor.resize(maximo);
  return melhor;
}

// ---------------------------------------------------------------- report header

TkCabecalhoRelatorio::TkCabecalhoRelatorio(TkrwReport* rep, bool a1, bool a2, bool a3, bool a4,
                                           bool a5, std::vector<TkVariant> colunas, int a7, int a8,
                                           int a9, std::string codigoEstab, std::string a11,
                                           bool a12)
    : FReport(rep),
      FOpcoes{a1, a2, a3, a4, a5, a12},
      FColunas(std::move(colunas)),
      FInteiros{a7, a8, a9},
      FCodigoEstab(std::move(codigoEstab)),
      FTexto(std::move(a11)) {}

void TkCabecalhoRelatorio::Executar(int codigoEmpresa) {
  TkHostServices* s = ServicosInstalados();
  // Without installed services the call raises instead of leaving the page with no header
  // unnoticed.
  if (!s) throw Exception("Serviço do host indisponível: TkCabecalhoRelatorio.Executar");
  s->ExecutarCabecalho(*this, codigoEmpresa);
}
