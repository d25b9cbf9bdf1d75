/*
 * Feeds the book's report modules: each provider checks its parameters, queries the database or
 * asks the calculator, and leaves the rows in named in-memory datasets. Constructors declare the
 * options with their defaults; GerarDados then reads them, so the caller sets the parameters
 * between the two. Datasets are created on the first run and refilled on later ones, which lets
 * one provider serve several periods. Amounts are summed as whole cents and turned back into
 * values as the rows are built. The CFOP listing can take the totals the ICMS assessment has
 * already read for the same period, through a shared object handed to both constructors.
 */
#include "fiscal/provedores.h"

#include <array>
#include <climits>
#include <map>
#include <set>
#include <tuple>
#include <variant>

#include "fiscal/conferencia_dados.h"
#include "fiscal/servicos_fiscais.h"
#include "host/format.h"

namespace {

// One parameter of a module. The same table serves the constructor, which takes names and
// defaults, and ConferirOpcoes, which takes names and accepted values.
struct Opcao {
  const char* Nome;
  const char* Padrao;
  const char* Aceitos;  // accepted values separated by '|'; null: any
};

// Aceitos is not looked at here: a default outside its own list would pass the constructor and be
// refused by ConferirOpcoes when the data is generated.
void Declarar(TkDMPowerParam& dm, std::initializer_list<Opcao> opcoes) {
  for (const auto& o : opcoes) dm.Params().Add(o.Nome, o.Padrao);
  dm.Params().SetClosed(true);
}

// Raises for an option value the module does not support (naming the values it accepts).
void ConferirOpcoes(TkDMPowerParam& dm, const char* classe, std::initializer_list<Opcao> opcoes) {
  for (const auto& o : opcoes) {
    // Codes and dates have no list of values; LerCodigo and LerData check them by converting them.
    if (o.Aceitos == nullptr) continue;
    std::string valor = Trim(dm.Param(o.Nome).AsString());
    std::string aceitos = o.Aceitos;
    bool ok = false;
    size_t ini = 0;
    // Compares whole items, so "01" does not match "1". For "0|1" the first pass takes "0" and
    // moves ini to 2; the second finds no bar, and substr, whose huge length is cut at the end of
    // the text, takes "1" before the loop breaks.
    while (true) {
      size_t fim = aceitos.find('|', ini);
      if (aceitos.substr(ini, fim - ini) == valor) ok = true;
      if (fim == std::string::npos) break;
      ini = fim + 1;
    }
    if (!ok) {
      std::string lista = aceitos;
      for (auto& c : lista)
        if (c == '|') c = ',';
      throw Exception("O módulo " + std::string(classe) + " não aceita o valor '" + valor +
                      "' na opção " + o.Nome + " (valores aceitos: " + lista + ").");
    }
  }
}

// Accepts a parameter set as a number or as text. Text is trimmed and must convert as a whole
// number, otherwise the error names the parameter, the module and the text received.
int LerCodigo(TkDMPowerParam& dm, const char* nome, const char* classe) {
  TkpqParamItem& p = dm.Param(nome);
  if (auto* i = std::get_if<int64_t>(&p.Value())) return static_cast<int>(*i);
  int32_t v;
  std::string t = Trim(p.AsString());
  if (!TryStrToInt(t, v))
    throw Exception("Parâmetro " + std::string(nome) + " do módulo " + classe + " inválido: '" + t +
                    "'");
  return v;
}

// A parameter set as a date is used as it is; one set otherwise is read through its text. Both
// ways end in DateOf, so a time of day never reaches the period comparisons in the queries.
TDateTime LerData(TkDMPowerParam& dm, const char* nome, const char* classe) {
  TkpqParamItem& p = dm.Param(nome);
  if (p.Origem() == TkParamOrigem::poData) return DateOf(p.AsDate());
  TDateTime d;
  std::string t = Trim(p.AsString());
  if (!TryStrToDate(t, d))
    throw Exception("Parâmetro " + std::string(nome) + " do módulo " + classe +
                    " não é uma data válida: '" + t + "'");
  return DateOf(d);
}

// The module's result dataset of that name, created on first use; always a TkClientDataSetMem
// with the given columns, emptied, unfiltered and without a range.
TkClientDataSetMem* Resultado(TkDMPowerParam& dm, const char* nome,
                              std::initializer_list<std::pair<const char*, TFieldType>> colunas) {
  // On reuse the columns given are ignored and the rows of the last run are still there. Preencher
  // replaces them, and the CFOP cache of the fiscal listing depends on their staying until then.
  auto* ds = dynamic_cast<TkClientDataSetMem*>(dm.FindComponent(nome));
  if (ds == nullptr) {
    ds = new TkClientDataSetMem(&dm);
    ds->SetName(nome);
    for (const auto& [n, t] : colunas) ds->FieldDefs().Add(n, t);
    ds->CreateDataSet();
    // The rows are generated afresh on each run and not sent back to the database, so there is no
    // use for a record of changes.
    ds->SetLogChanges(false);
  }
  // A filter or range left on the dataset by its last reader would hide rows of the new period,
  // and would also falsify the record count that the CFOP cache compares.
  ds->SetFiltered(false);
  ds->SetFilter("");
  ds->CancelRange();
  return ds;
}

// Replaces the whole content, so an empty `linhas` clears what an earlier period left. Cells are
// matched to columns by position: a row must follow the column order given to Resultado.
void Preencher(TkClientDataSet* ds, std::vector<std::vector<TkVariant>> linhas) {
  ds->ReplaceRows(std::move(linhas));
  ds->First();
}

// Whole numbers travel in the variant as int64_t, the alternative LerCodigo looks for.
TkVariant Codigo(int c) {
  return static_cast<int64_t>(c);
}
// Names the string alternative outright, so that the variant's converting constructor has no
// choice to make.
TkVariant Texto(std::string s) {
  return TkVariant(std::in_place_type<std::string>, std::move(s));
}

// ---- fiscal listing ----
constexpr const char* kFisco = kClasseListarLctoFisFisco;
// An option with a single accepted value is fixed: asking for pListarIPI "1" raises an error
// instead of printing a book that silently lacks the IPI. Just pEntrada and pSaida can really be
// switched.
const std::initializer_list<Opcao> kOpcoesFisco = {
    {"pCodigoEmpresa", "", nullptr}, {"pCodigoEstab", "", nullptr},
    {"pDataInicial", "", nullptr},   {"pDataFinal", "", nullptr},
    {"pListarICMS", "1", "1"},       {"pListarIPI", "0", "0"},
    {"pListarSubTribut", "0", "0"},  {"pListarPISCOFINS", "0", "0"},
    {"pListarCompl", "0", "0"},      {"pTotalEstado", "0", "0"},
    {"pTotalCFOP", "1", "1"},        {"pListarDadosPessoa", "0", "0"},
    {"pEntrada", "1", "0|1"},        {"pSaida", "1", "0|1"},
    {"pEntradaRet", "0", "0"},       {"pSaidaRet", "0", "0"},
    {"pListarISS", "0", "0"},
};

// ---- ICMS RJ ----
constexpr const char* kICMS = kClasseGerarICMSRJ;
// There is no final date: the assessment is found by the first day of its period, which the
// queries compare with DATAINICIAL by equality.
const std::initializer_list<Opcao> kOpcoesICMS = {
    {"pCodigoEmpresa", "", nullptr},
    {"pCodigoEstab", "", nullptr},
    {"pDataInicial", "", nullptr},
};

// ---- tax substitution ----
constexpr const char* kST = kClasseGerarSubTribut;
// With pIgnorarIcmsDifa at its default "0", the DIFAL payable of each state is added to the
// substitution lines; "1" leaves it out.
const std::initializer_list<Opcao> kOpcoesST = {
    {"pCodigoEmpresa", "", nullptr},  {"pCodigoEstab", "", nullptr},
    {"pDataInicial", "", nullptr},    {"pDataFinal", "", nullptr},
    {"pIgnorarIcmsDifa", "0", "0|1"},
};

// ---- DIFAL/FCP ----
constexpr const char* kDifal = kClasseGerarDIFALFCP;
const std::initializer_list<Opcao> kOpcoesDifal = {
    {"pCodigoEmpresa", "", nullptr},
    {"pCodigoEstab", "", nullptr},
    {"pDataInicial", "", nullptr},
    {"pDataFinal", "", nullptr},
};

// The establishment and the days, both ends included, that select the assessments of a run.
struct Filtro {
  int Empresa;
  int Estab;
  TDateTime Inicio;
  TDateTime Fim;
  // The order is that of the placeholders in the queries: company, establishment, first day, last
  // day. A query with a further condition must put its placeholder after these, as
  // PreencherObrigacoes does with TIPO.
  std::vector<TkVariant> Valores() const {
    std::vector<TkVariant> v;
    v.emplace_back(static_cast<int64_t>(Empresa));
    v.emplace_back(static_cast<int64_t>(Estab));
    v.emplace_back(Inicio);
    v.emplace_back(Fim);
    return v;
  }
};

// Braced initialisation evaluates from left to right, so when several parameters are wrong the
// error is about the first in this order.
Filtro LerFiltro(TkDMPowerParam& dm, const char* classe) {
  Filtro f{LerCodigo(dm, "pCodigoEmpresa", classe), LerCodigo(dm, "pCodigoEstab", classe),
           LerData(dm, "pDataInicial", classe), LerData(dm, "pDataFinal", classe)};
  // Equal dates pass: a range of one day is valid.
  if (f.Inicio > f.Fim)
    throw Exception("O módulo " + std::string(classe) +
                    " recebeu uma data inicial posterior à data final.");
  return f;
}

// Columns of APURACAOSTUF in the order of the EFD record E210, with their book texts.
struct ItemST {
  // A column name, or for kItensDifal the part of it after the "DIFAL" or "FCP" prefix. It is
  // pasted into the SQL, so it must stay a constant of this code.
  const char* Coluna;
  const char* Descricao;
};
// Position carries meaning: it gives the line's ORDEM, and GerarDados passes 0 (opening balance)
// and 11 (closing balance) to SomarPorUF. A line inserted or moved here changes those numbers too.
constexpr ItemST kItensST[] = {
    {"SLDCREDANT", "Saldo credor de período anterior - Substituição Tributária"},
    {"DEVOL", "Valor total do ICMS ST de devolução de mercadorias"},
    {"RESSARC", "Valor total do ICMS ST de ressarcimentos"},
    {"OUTCRED", "Valor total de outros créditos ST"},
    {"AJCRED", "Valor total de ajustes a crédito de ICMS ST"},
    {"RETENCAO", "Valor total do ICMS retido por substituição tributária"},
    {"OUTDEB", "Valor total de outros débitos ST"},
    {"AJDEB", "Valor total de ajustes a débito de ICMS ST"},
    {"SLDDEVANT", "Valor total de saldo devedor antes das deduções"},
    {"DEDUCOES", "Valor total dos ajustes a título de dedução ST"},
    {"ICMSRECOL", "Imposto a recolher ST"},
    {"SLDCREDTRANSP", "Saldo credor de ST a transportar para o período seguinte"},
    {"DEBESP", "Valores recolhidos ou a recolher, extra-apuração - ST"},
};

// Used twice, once per prefix, so both DIFALTOTDEB and FCPTOTDEB must exist in APURACAODIFALUF.
// The opening balance is at 0 and the closing one at 8, positions that GerarDados repeats as
// numbers.
constexpr ItemST kItensDifal[] = {
    {"SLDCREDANT", "Saldo credor de período anterior"},
    {"TOTDEB", "Valor total dos débitos por saídas e prestações com débito do imposto"},
    {"OUTDEB", "Valor total de outros débitos"},
    {"TOTCRED", "Valor total dos créditos do imposto"},
    {"OUTCRED", "Valor total de outros créditos"},
    {"SLDDEVANT", "Valor total do saldo devedor antes das deduções"},
    {"DEDUCOES", "Valor total das deduções"},
    {"RECOL", "Valor recolhido ou a recolher"},
    {"SLDCREDTRANSP", "Saldo credor a transportar para o período seguinte"},
    {"DEBESP", "Valores recolhidos ou a recolher, extra-apuração"},
};

// Marks an amount that is null in the database, apart from a declared zero. It is no amount:
// callers must turn it into 0 before converting or adding it.
constexpr int64_t kNulo = INT64_MIN;

// Amounts of one state over the assessments inside the range: the opening balance of the first,
// the closing balance of the last, the sum of the rest.
std::map<std::string, std::vector<int64_t>> SomarPorUF(
    const std::vector<std::vector<TkVariant>>& rows, size_t n, const std::set<size_t>& primeiro,
    const std::set<size_t>& ultimo) {
  // Three months of one state with opening balances 100, 40, 0, closing balances 40, 0, 25 and
  // debits 10, 20, 30 give 100, 25 and 60. Adding the balances as well would count the same credit
  // once for each month it is carried.
  std::map<std::string, std::vector<int64_t>> out;
  std::map<std::string, std::vector<bool>> nulos;
  for (const auto& r : rows) {  // rows ordered by state and start date
    std::string uf = CelulaTexto(r[0]);
    // `novo` is true on the state's first row alone, which is its earliest period because of the
    // query's order. Without that order both balances would come from the wrong months.
    auto [it, novo] = out.try_emplace(uf, std::vector<int64_t>(n, 0));
    auto& nu = nulos.try_emplace(uf, std::vector<bool>(n, true)).first->second;
    for (size_t i = 0; i < n; ++i) {
      // Cell 0 is the state, so amount i is one cell further on.
      const TkVariant& v = r[i + 1];
      // A single row with a value, even zero, is enough for the column to count as present.
      if (!VarIsNull(v)) nu[i] = false;
      int64_t c = ParaCentavos(CelulaValor(v));
      if (primeiro.count(i)) {
        if (novo) it->second[i] = c;
      } else if (ultimo.count(i)) {
        // Each later row overwrites the one before, leaving the last period's balance.
        it->second[i] = c;
      } else {
        it->second[i] = SomarCentavos(it->second[i], c, "uma linha de substituição tributária");
      }
    }
  }
  // A column null in every row of the state comes back as kNulo.
  for (auto& [uf, v] : out) {
    // Both maps received their keys in the same loop, so this finds an entry and does not create
    // one.
    const auto& nu = nulos[uf];
    for (size_t i = 0; i < n; ++i)
      if (nu[i]) v[i] = kNulo;
  }
  return out;
}

// "cdsObrigacoes" of a state-assessment provider: the obligations the EFD declared for each
// state (E250 for tax substitution, `tipo` 1; E316 for DIFAL/FCP, 2) inside the range, by state
// and in the file's order.
void PreencherObrigacoes(TkDMPowerParam& dm, Banco& banco, const Filtro& f, int tipo) {
  auto* ds = Resultado(dm, "cdsObrigacoes",
                       {{"SIGLAESTADO", TFieldType::ftString},
                        {"CODIGOOBRIGACAO", TFieldType::ftString},
                        {"CODIGORECEITA", TFieldType::ftString},
                        {"DATAVENCIMENTO", TFieldType::ftDate},
                        {"VALOR", TFieldType::ftFloat}});
  auto v = f.Valores();
  // Goes last because TIPO is the fifth placeholder of the query.
  v.emplace_back(static_cast<int64_t>(tipo));
  std::vector<std::vector<TkVariant>> linhas;
  for (const auto& r : banco.Consultar(
           "select SIGLAESTADO, CODIGOOBRIGACAO, CODIGORECEITA, DATAVENCIMENTO, VALOR from "
           "OBRIGACAOUF where CODIGOEMPRESA = ? and CODIGOESTAB = ? and DATAINICIAL between ? "
           "and ? and TIPO = ? order by SIGLAESTADO, DATAINICIAL, SEQUENCIA",
           v))
    linhas.push_back({Texto(CelulaTexto(r[0])), Texto(CelulaTexto(r[1])), Texto(CelulaTexto(r[2])),
                      CelulaData(r[3]), DeCentavos(ParaCentavos(CelulaValor(r[4])))});
  Preencher(ds, std::move(linhas));
}

// The special debits the EFD declared (E110 DEB_ESP: extemporaneous documents and adjustments
// paid outside the assessment) follow the summary under a heading of their own, kept apart from
// the assessment, which they do not enter: the declared figure, then each of its parts as a
// detail line (TipoRegistro 2, amount in the auxiliary column), and what the parts leave
// unexplained as a line of its own.
void AdicionarDebitosEspeciais(Banco& banco, const std::vector<TkVariant>& periodo,
                               std::vector<std::vector<TkVariant>>& linhas) {
  // `periodo` holds exactly company, establishment and first day, the three placeholders of both
  // queries.
  auto declarado = banco.Consultar(
      "select VALOR from APURACAODECLARADA where CODIGOEMPRESA = ? and CODIGOESTAB = ? and "
      "DATAINICIAL = ? and ITEM = 15",
      periodo);
  // A period without the declared figure counts as zero, but its parts, if there are some, are
  // still listed.
  const int64_t total = declarado.empty() ? 0 : ParaCentavos(CelulaValor(declarado[0][0]));
  auto partes = banco.Consultar(
      "select CODIGO, DESCRICAO, VALOR from DEBITOESPECIAL where CODIGOEMPRESA = ? and "
      "CODIGOESTAB = ? and DATAINICIAL = ? order by SEQUENCIA",
      periodo);
  // With nothing declared and no parts, the heading is left out too.
  if (total == 0 && partes.empty()) return;
  linhas.push_back({Codigo(0), Codigo(0), Texto("DÉBITOS ESPECIAIS"), 0.0});
  linhas.push_back(
      {Codigo(1), Codigo(0), Texto("Débitos especiais (extra-apuração)"), DeCentavos(total)});
  int64_t detalhado = 0;
  for (const auto& p : partes) {
    const std::string descricao = CelulaTexto(p[1]);
    const int64_t c = ParaCentavos(CelulaValor(p[2]));
    detalhado = SomarCentavos(detalhado, c, "os débitos especiais");
    linhas.push_back(
        {Codigo(2), Codigo(0),
         Texto(CelulaTexto(p[0]) + (descricao.empty() ? std::string() : " - " + descricao)),
         DeCentavos(c)});
  }
  // Declared 500.00 with parts of 300.00 and 150.00 adds a line of 50.00. Parts above the declared
  // figure give a negative line, so the detail lines add up to the declared figure either way.
  if (detalhado != total)
    linhas.push_back({Codigo(2), Codigo(0),
                      Texto("Diferença entre o declarado e os débitos detalhados"),
                      DeCentavos(total - detalhado)});
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TkTribDPListarLctoFisFisco::TkTribDPListarLctoFisFisco(Banco& banco,
                                                       std::shared_ptr<TotaisDoPeriodo> totais)
    : FBanco(banco), FTotais(std::move(totais)) {
  SetName(kFisco);
  Declarar(*this, kOpcoesFisco);
}

// Fills cdsTotalCFOP with the period's totals and cdsCFOP with the descriptions of the codes.
void TkTribDPListarLctoFisFisco::GerarDados() {
  ConferirOpcoes(*this, kFisco, kOpcoesFisco);
  Filtro f = LerFiltro(*this, kFisco);
  bool entradas = Trim(Param("pEntrada").AsString()) == "1";
  bool saidas = Trim(Param("pSaida").AsString()) == "1";

  auto* total = Resultado(*this, "cdsTotalCFOP",
                          {{"ORIGEM", TFieldType::ftString},
                           {"CodigoCFOP", TFieldType::ftString},
                           {"ContaCtbLivro", TFieldType::ftString},
                           {"ValorContabil", TFieldType::ftFloat},
                           {"BaseImposto", TFieldType::ftFloat},
                           {"ValorImposto", TFieldType::ftFloat},
                           {"IsentasImposto", TFieldType::ftFloat},
                           {"OutrasImposto", TFieldType::ftFloat}});
  auto* cfop =
      Resultado(*this, "cdsCFOP",
                {{"CODIGOCFOP", TFieldType::ftString}, {"DESCRCFOP", TFieldType::ftString}});

  std::vector<std::vector<TkVariant>> linhas;
  // With both sides switched off nothing is read, and the fill below still empties the totals of
  // the previous period.
  if (entradas || saidas) {
    std::vector<TotalCFOP> lidos;
    // The assessment of this very period has just read them (the book asks it first).
    const bool doPeriodo = FTotais && FTotais->Sao(FBanco, f.Empresa, f.Estab, f.Inicio, f.Fim);
    // The shared totals serve if they are of this database, establishment and range. Otherwise
    // they come from the shared memory or, for a provider built without a shared object, straight
    // from TotaisCFOP.
    if (!doPeriodo)
      lidos = FTotais ? FTotais->Memoria.Obter(FBanco, f.Empresa, f.Estab, f.Inicio, f.Fim,
                                               entradas, saidas)
                      : TotaisCFOP(FBanco, f.Empresa, f.Estab, f.Inicio, f.Fim, entradas, saidas);
    for (const auto& t : doPeriodo ? FTotais->Totais : lidos) {
      // The period's shared totals were not read with this module's options, so the side not asked
      // for is dropped here: "A" is the inputs, "B" the outputs.
      if ((t.Origem == "A" && !entradas) || (t.Origem == "B" && !saidas)) continue;
      std::vector<TkVariant> l;
      l.push_back(Texto(t.Origem));
      l.push_back(Texto(t.Cfop));
      l.push_back(Texto(t.Conta));
      // The amounts must come in the order of the float columns, from ValorContabil to
      // OutrasImposto.
      for (int64_t c : t.Centavos) l.emplace_back(DeCentavos(c));
      linhas.push_back(std::move(l));
    }
  }
  Preencher(total, std::move(linhas));

  // The CFOP table does not change within the print's snapshot: read once per provider, not once
  // per period.
  if (cfop != FCFOPLido || cfop->RecordCount() != FLinhasCFOP) {
    std::vector<std::vector<TkVariant>> descr;
    for (const auto& r :
         FBanco.Consultar("select CODIGOCFOP, DESCRCFOP from CFOP order by CODIGOCFOP"))
      descr.push_back({Texto(CelulaTexto(r[0])), Texto(CelulaTexto(r[1]))});
    FLinhasCFOP = static_cast<int>(descr.size());
    Preencher(cfop, std::move(descr));
    // Set after the fill, so a query that raises does not leave the table marked as read.
    FCFOPLido = cfop;
  } else {
    // The rows stay, but the last reader may have left the cursor elsewhere.
    cfop->First();
  }
}

// ---------------------------------------------------------------------------------------------

TkTribDPGerarICMSRJ::TkTribDPGerarICMSRJ(Banco& banco, std::shared_ptr<TotaisDoPeriodo> totais)
    : FBanco(banco), FCalculadora(banco, std::move(totais)) {
  SetName(kICMS);
  Declarar(*this, kOpcoesICMS);
}

// Assesses one period and fills two datasets: the summary with the special debits below it, and
// the amounts payable with their due dates.
void TkTribDPGerarICMSRJ::GerarDados() {
  int emp = LerCodigo(*this, "pCodigoEmpresa", kICMS);
  int estab = LerCodigo(*this, "pCodigoEstab", kICMS);
  TDateTime inicio = LerData(*this, "pDataInicial", kICMS);
  const ResumoApuracao& resumo = FCalculadora.Calcular(emp, estab, inicio);

  auto* ops = Resultado(*this, "cdsOperacoesProprias",
                        {{"TipoRegistro", TFieldType::ftInteger},
                         {"CodigoOperacaoFis", TFieldType::ftInteger},
                         {"Descricao", TFieldType::ftString},
                         {"VALOR", TFieldType::ftFloat}});
  auto* rec = Resultado(*this, "cdsICMRecolher",
                        {{"CodigoImposto", TFieldType::ftString},
                         {"VariacaoImposto", TFieldType::ftString},
                         {"DataVencimento", TFieldType::ftDate},
                         {"Valor", TFieldType::ftFloat},
                         {"CodigoObrigacao", TFieldType::ftString}});
  std::vector<std::vector<TkVariant>> linhas;
  for (const auto& l : LinhasApuracao(resumo))
    linhas.push_back({Codigo(l.TipoRegistro), Codigo(l.Codigo), Texto(l.Descricao), l.Valor});

  // Serves the special debits and the payables alike; all these queries take the same three values
  // in this order.
  std::vector<TkVariant> v;
  v.emplace_back(static_cast<int64_t>(emp));
  v.emplace_back(static_cast<int64_t>(estab));
  v.emplace_back(inicio);
  // Must come before the fill, which moves the rows away; being appended, the special debits
  // follow the summary.
  AdicionarDebitosEspeciais(FBanco, v, linhas);
  Preencher(ops, std::move(linhas));
  std::vector<std::vector<TkVariant>> obrig;
  for (const auto& r : FBanco.Consultar(
           "select CODIGOIMPOSTO, VARIACAOIMPOSTO, DATAVENCIMENTO, VALOR, CODIGOOBRIGACAO from "
           "ICMSRECOLHER where CODIGOEMPRESA = ? and CODIGOESTAB = ? and DATAINICIAL = ? "
           "order by DATAVENCIMENTO, CODIGOIMPOSTO, CODIGOICMSRECOLHER",
           v))
    obrig.push_back({Texto(CelulaTexto(r[0])), Texto(CelulaTexto(r[1])), CelulaData(r[2]),
                     DeCentavos(ParaCentavos(CelulaValor(r[3]))), Texto(CelulaTexto(r[4]))});
  Preencher(rec, std::move(obrig));
}

// ---------------------------------------------------------------------------------------------

TkTribDPGerarSubTribut::TkTribDPGerarSubTribut(Banco& banco) : FBanco(banco) {
  SetName(kST);
  Declarar(*this, kOpcoesST);
}

// Lends the provider's own list, which the caller must not free. GerarDados clears and refills it,
// so its content is that of the latest run.
TObject* TkTribDPGerarSubTribut::GetPropertyValue(std::string_view name) {
  if (SameText(name, "ListaUF")) return &FListaUF;
  return TkDMPowerParam::GetPropertyValue(name);
}

void TkTribDPGerarSubTribut::GerarDados() {
  ConferirOpcoes(*this, kST, kOpcoesST);
  Filtro f = LerFiltro(*this, kST);
  // ConferirOpcoes has already limited the option to "0" or "1", so anything but "0" here means
  // "1".
  bool comDifal = Trim(Param("pIgnorarIcmsDifa").AsString()) == "0";
  auto* ds = Resultado(*this, "cdsDados",
                       {{"SIGLAESTADO", TFieldType::ftString},
                        {"ORDEM", TFieldType::ftInteger},
                        {"Descr", TFieldType::ftString},
                        {"Valor", TFieldType::ftFloat}});
  // The columns follow the state in table order, the layout SomarPorUF expects.
  std::string cols;
  for (const auto& i : kItensST) cols += std::string(", ") + i.Coluna;
  auto rows = FBanco.Consultar("select SIGLAESTADO" + cols +
                                   " from APURACAOSTUF where CODIGOEMPRESA = ? and "
                                   "CODIGOESTAB = ? and DATAINICIAL between ? and ? "
                                   "order by SIGLAESTADO, DATAINICIAL",
                               f.Valores());
  const size_t n = std::size(kItensST);
  auto porUF = SomarPorUF(rows, n, {0}, {11});
  std::map<std::string, int64_t> difal;
  if (comDifal) {
    // The payable is no balance carried forward, so it can simply be summed over the range.
    for (const auto& r : FBanco.Consultar(
             "select SIGLAESTADO, sum(DIFALRECOL) from APURACAODIFALUF where CODIGOEMPRESA = ? "
             "and CODIGOESTAB = ? and DATAINICIAL between ? and ? group by SIGLAESTADO",
             f.Valores()))
      difal[CelulaTexto(r[0])] = ParaCentavos(CelulaValor(r[1]));
  }
  // Joins the states of both sources, without repeats and in order: one with a DIFAL payable but
  // no substitution assessment is still listed.
  std::set<std::string> ufs;
  std::vector<std::vector<TkVariant>> linhas;
  for (const auto& [uf, valores] : porUF) {
    ufs.insert(uf);
    // ORDEM runs from 1 to 13 here; the DIFAL line takes 100 and so sorts after them.
    for (size_t i = 0; i < n; ++i)
      linhas.push_back({Texto(uf), Codigo(static_cast<int>(i) + 1), Texto(kItensST[i].Descricao),
                        DeCentavos(valores[i] == kNulo ? 0 : valores[i])});
  }
  for (const auto& [uf, c] : difal) {
    ufs.insert(uf);
    linhas.push_back({Texto(uf), Codigo(100), Texto("Diferencial de alíquotas (DIFAL) a recolher"),
                      DeCentavos(c)});
  }
  Preencher(ds, std::move(linhas));
  // The DIFAL rows were appended after the last state. The index brings each under its own state,
  // for instance MG 1 to 13, MG 100, then RJ.
  ds->SetIndexFieldNames("SIGLAESTADO;ORDEM");
  ds->First();
  FListaUF.Clear();
  for (const auto& uf : ufs) FListaUF.Add(uf);
  PreencherObrigacoes(*this, FBanco, f, 1);
}

// ---------------------------------------------------------------------------------------------

TkTribDPGerarDIFALFCP::TkTribDPGerarDIFALFCP(Banco& banco) : FBanco(banco) {
  SetName(kDifal);
  Declarar(*this, kOpcoesDifal);
}

TObject* TkTribDPGerarDIFALFCP::GetPropertyValue(std::string_view name) {
  if (SameText(name, "ListaUF")) return &FListaUF;
  return TkDMPowerParam::GetPropertyValue(name);
}

// ConferirOpcoes is not called because no option of this module has a list of accepted values;
// LerFiltro checks all four.
void TkTribDPGerarDIFALFCP::GerarDados() {
  Filtro f = LerFiltro(*this, kDifal);
  auto* ds = Resultado(*this, "cdsDados",
                       {{"SIGLAESTADO", TFieldType::ftString},
                        {"ORDEM", TFieldType::ftInteger},
                        {"TIPOREGISTRO", TFieldType::ftInteger},
                        {"DESCR", TFieldType::ftString},
                        {"VALOR", TFieldType::ftFloat}});
  // The ten DIFAL columns come first and the ten FCP ones after them, so the FCP amount of line i
  // is at n + i.
  std::string cols;
  for (const char* p : {"DIFAL", "FCP"})
    for (const auto& i : kItensDifal) cols += std::string(", ") + p + i.Coluna;
  auto rows = FBanco.Consultar("select SIGLAESTADO" + cols +
                                   " from APURACAODIFALUF where CODIGOEMPRESA = ? and "
                                   "CODIGOESTAB = ? and DATAINICIAL between ? and ? "
                                   "order by SIGLAESTADO, DATAINICIAL",
                               f.Valores());
  const size_t n = std::size(kItensDifal);
  // With n = 10 the opening balances are at 0 and 10 and the closing ones at 8 and 18.
  auto porUF = SomarPorUF(rows, 2 * n, {0, n}, {8, n + 8});
  std::vector<std::vector<TkVariant>> linhas;
  FListaUF.Clear();
  for (const auto& [uf, valores] : porUF) {
    FListaUF.Add(uf);
    for (size_t i = 0; i < n; ++i)
      linhas.push_back({Texto(uf), Codigo(static_cast<int>(i) + 1), Codigo(2),
                        Texto(std::string("DIFAL - ") + kItensDifal[i].Descricao),
                        DeCentavos(valores[i] == kNulo ? 0 : valores[i])});
    // The 2016 layout has no FCP assessment of its own: its FCP lines are kept but not printed.
    bool semFCP = true;
    // One FCP column with a value, even a zero, makes the state's FCP assessment exist. This is
    // why SomarPorUF keeps nulls apart from zeros.
    for (size_t i = n; i < 2 * n; ++i)
      if (valores[i] != kNulo) semFCP = false;
    // ORDEM continues from 11 to 20. TIPOREGISTRO is 3 for a state with an FCP assessment and 1
    // for one without, while the DIFAL lines carry 2.
    for (size_t i = 0; i < n; ++i)
      linhas.push_back({Texto(uf), Codigo(static_cast<int>(n + i) + 1), Codigo(semFCP ? 1 : 3),
                        Texto(std::string("FCP - ") + kItensDifal[i].Descricao),
                        DeCentavos(valores[n + i] == kNulo ? 0 : valores[n + i])});
  }
  Preencher(ds, std::move(linhas));
  ds->SetIndexFieldNames("SIGLAESTADO;ORDEM");
  ds->First();
  PreencherObrigacoes(*this, FBanco, f, 2);
}
