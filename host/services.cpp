/*
 * Passes service calls from free functions to the one installed host object. Functions that need a
 * host fetch it through S, which raises an exception naming the service when none is installed.
 * The base class raises the same text for services a host has not overridden, so callers meet one
 * kind of failure in both cases. Value literals, the field mapper and the release of datasets also
 * work with no host, through defaults kept here.
 */
#include "host/services.h"

#include <cmath>
#include <cstdio>

#include "host/format.h"

namespace {
TkHostServices* gServicos = nullptr;

// Being noreturn, it lets the functions below that return a value end with this call and no return
// statement.
[[noreturn]] void Indisponivel(const char* servico) {
  throw Exception(std::string("Serviço do host indisponível: ") + servico);
}

TkHostServices& S(const char* servico) {
  if (!gServicos) Indisponivel(servico);
  return *gServicos;
}

// Doubling the inner quotes keeps the value one literal: O'Neil becomes 'O''Neil', and an empty
// text becomes ''.
std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\0') continue;  // a NUL would end the text early in some drivers
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string Number(double d) {
  // Whole numbers below 1e15 are written without point or exponent, so 1500.0 gives 1500. Others
  // get up to 15 significant digits, so 0.1 stays 0.1, and an infinity or NaN becomes 0 because
  // neither has a numeric literal.
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", d);
    return buf;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", std::isfinite(d) ? d : 0.0);
  return buf;
}

// Literal of a value for query or filter text; text is always quoted with doubled quotes.
std::string Literal(const TkVariant& v, TFieldType tipo) {
  // The alternatives are, in order, empty, boolean, integer, floating point, text and date. The
  // field type matters for numbers and text: integer 42 gives 42 for a numeric field but '42' for
  // a string field.
  switch (v.index()) {
    case 0:
      return "NULL";
    case 1:
      return std::get<bool>(v) ? "1" : "0";
    case 2:
      if (tipo == TFieldType::ftString) return Quoted(IntToStr(std::get<int64_t>(v)));
      return IntToStr(std::get<int64_t>(v));
    case 3:
      if (tipo == TFieldType::ftString) return Quoted(Number(std::get<double>(v)));
      return Number(std::get<double>(v));
    case 4: {
      const std::string& s = std::get<std::string>(v);
      // An unknown field type is treated as text, so digits are quoted too.
      if (tipo == TFieldType::ftString || tipo == TFieldType::ftUnknown) return Quoted(s);
      // For a numeric field the text is parsed and written again from the number, so the caller's
      // characters are not copied unquoted. With "12" the result is 12; a text that does not parse
      // falls through to the quoted form.
      double d;
      if ((tipo == TFieldType::ftFloat || tipo == TFieldType::ftCurrency ||
           tipo == TFieldType::ftInteger || tipo == TFieldType::ftSmallint ||
           tipo == TFieldType::ftWord || tipo == TFieldType::ftLargeint) &&
          TryStrToFloat(s, d))
        return Number(d);
      return Quoted(s);  // anything else stays text: it can never become SQL
    }
    default:
      // The remaining alternative is the date, written as quoted ISO text whatever the field type.
      return Quoted(DateToIso(std::get<TDateTime>(v)));
  }
}

// Adds nothing to TkFieldMapper, so the base class's own behaviour applies wherever no host
// supplies a mapper.
class DefaultMapper : public TkFieldMapper {};
}  // namespace

TkHostServices::~TkHostServices() = default;

// This and the other raising defaults let a host override just the services it offers; calling one
// it left out fails with that service's name.
TkDataModule* TkHostServices::CriarDMNovo(const std::string&, TObject*) {
  Indisponivel("CriarDMNovo");
}
TkDMControleLivro* TkHostServices::CriarControleLivro() {
  Indisponivel("CriarControleLivro");
}
int TkHostServices::kMessageDlg(const std::string&, TMsgDlgType, const std::vector<std::string>&,
                                int, int, int) {
  Indisponivel("kMessageDlg");
}
void TkHostServices::ShowMessage(const std::string&) {
  Indisponivel("ShowMessage");
}
TkClientDataSet* TkHostServices::ExecutarSQL(const std::string&, const std::vector<TkVariant>&,
                                             bool, bool, int, const std::string&, TkConnection*,
                                             bool) {
  Indisponivel("ExecutarSQL");
}
void TkHostServices::RefreshSQL(TkClientDataSet*, const std::vector<TkVariant>&, bool) {
  Indisponivel("RefreshSQL");
}
// Matches datasets created with new. A host whose ExecutarSQL obtains them in another way must
// override this as well.
void TkHostServices::DestruirSQL(TkClientDataSet* ds) {
  delete ds;
}
// Query and filter text share one literal form by default, but they are separate methods so that a
// host can change one without the other.
std::string TkHostServices::ValorParaSQL(const TkVariant& valor, TFieldType tipo) {
  return Literal(valor, tipo);
}
std::string TkHostServices::ValorParaFiltro(const TkVariant& valor, TFieldType tipo) {
  return Literal(valor, tipo);
}
TkFieldMapper& TkHostServices::FieldMapper() {
  static DefaultMapper mapper;
  return mapper;
}
void TkHostServices::AjustarCFOPcom7para4(TkClientDataSetMem*) {
  Indisponivel("AjustarCFOPcom7para4");
}
TStringList* TkHostServices::AgruparListasString(TStringList*, TStringList*, const std::string&) {
  Indisponivel("AgruparListasString");
}
bool TkHostServices::EhPeriodoNovaApuracaoDIFALFCP(TDateTime) {
  Indisponivel("EhPeriodoNovaApuracaoDIFALFCP");
}
std::string TkHostServices::CriarTextoItemEmpresa(TkClientDataSet*, bool) {
  Indisponivel("CriarTextoItemEmpresa");
}
std::string TkHostServices::FormatarInscrFederal(TkTipoInscrFederal, const std::string&, int,
                                                 bool) {
  Indisponivel("FormatarInscrFederal");
}
std::string TkHostServices::FormatarInscricaoEstadual(const std::string&) {
  Indisponivel("FormatarInscricaoEstadual");
}
void TkHostServices::ExecutarCabecalho(TkCabecalhoRelatorio&, int) {
  Indisponivel("TkCabecalhoRelatorio.Executar");
}

// Returns the previous host so that a caller can put it back afterwards; null uninstalls.
// Ownership is not taken, so the object must outlive its installation.
TkHostServices* InstalarServicos(TkHostServices* servicos) {
  TkHostServices* old = gServicos;
  gServicos = servicos;
  return old;
}
TkHostServices* ServicosInstalados() {
  return gServicos;
}

TkDataModule* CriarDMNovo(const std::string& className, TObject* acao) {
  return S("CriarDMNovo").CriarDMNovo(className, acao);
}
TkDMControleLivro* CriarControleLivro() {
  return S("CriarControleLivro").CriarControleLivro();
}
int kMessageDlg(const std::string& texto, TMsgDlgType tipo, const std::vector<std::string>& botoes,
                int ajuda, int padrao, int cancelar) {
  return S("kMessageDlg").kMessageDlg(texto, tipo, botoes, ajuda, padrao, cancelar);
}
void ShowMessage(const std::string& texto) {
  S("ShowMessage").ShowMessage(texto);
}
TkClientDataSet* ExecutarSQL(const std::string& sql, const std::vector<TkVariant>& valores,
                             bool abrir, bool somenteLeitura, int maxLinhas,
                             const std::string& nome, TkConnection* conexao, bool unidirecional) {
  return S("ExecutarSQL")
      .ExecutarSQL(sql, valores, abrir, somenteLeitura, maxLinhas, nome, conexao, unidirecional);
}
void RefreshSQL(TkClientDataSet* ds, const std::vector<TkVariant>& valores, bool abrir) {
  S("RefreshSQL").RefreshSQL(ds, valores, abrir);
}
// The caller's pointer is cleared before the release, so it does not dangle even if the host's
// release raises, and a second call with the same variable does nothing.
void DestruirSQL(TkClientDataSet*& ds) {
  if (!ds) return;
  TkClientDataSet* d = ds;
  ds = nullptr;
  // The release goes to the host installed now, which must be able to free datasets obtained under
  // an earlier one.
  if (gServicos)
    gServicos->DestruirSQL(d);
  else
    delete d;
}
// Without a host this gives the same literal as the base class's method.
std::string ValorParaSQL(const TkVariant& valor, TFieldType tipo) {
  return gServicos ? gServicos->ValorParaSQL(valor, tipo) : Literal(valor, tipo);
}
std::string ValorParaFiltro(const TkVariant& valor, TFieldType tipo) {
  return gServicos ? gServicos->ValorParaFiltro(valor, tipo) : Literal(valor, tipo);
}
// The host is looked up at each call, so a reference kept from before an installation still points
// to the earlier mapper.
TkFieldMapper& FieldMapper() {
  static DefaultMapper mapper;
  return gServicos ? gServicos->FieldMapper() : mapper;
}
void AjustarCFOPcom7para4(TkClientDataSetMem* ds) {
  S("AjustarCFOPcom7para4").AjustarCFOPcom7para4(ds);
}
// The returned list is passed on exactly as the host gives it; nothing is copied or released here.
TStringList* AgruparListasString(TStringList* a, TStringList* b, const std::string& uf) {
  return S("AgruparListasString").AgruparListasString(a, b, uf);
}
bool EhPeriodoNovaApuracaoDIFALFCP(TDateTime data) {
  return S("EhPeriodoNovaApuracaoDIFALFCP").EhPeriodoNovaApuracaoDIFALFCP(data);
}
std::string CriarTextoItemEmpresa(TkClientDataSet* ds, bool comEstab) {
  return S("CriarTextoItemEmpresa").CriarTextoItemEmpresa(ds, comEstab);
}
std::string FormatarInscrFederal(TkTipoInscrFederal tipo, const std::string& inscr,
                                 int codigoEmpresa, bool comMascara) {
  return S("FormatarInscrFederal").FormatarInscrFederal(tipo, inscr, codigoEmpresa, comMascara);
}
// There is no local fallback, so text that must be printed without a host cannot come through
// here.
std::string FormatarInscricaoEstadual(const std::string& inscr) {
  return S("FormatarInscricaoEstadual").FormatarInscricaoEstadual(inscr);
}
