/*
 * Compares, period by period, the ICMS assessment computed from the book with the one declared in
 * the EFD, keeping each pair of amounts as a line in whole cents. ConciliarApuracoes selects the
 * periods and, where a declaration exists, adds the ICMS items, the special debits, and then the
 * ST and DIFAL/FCP lines by state. For ST and DIFAL/FCP, both amounts come from the same stored
 * row: its balances are worked out again from its parts and set against the totals it states.
 * DivergenciasApuracao runs the same comparison and turns the periods that differ into warning
 * texts.
 */
#include "efd/conciliacao.h"

#include <algorithm>
#include <map>

#include "fiscal/apuracao.h"
#include "host/format.h"

namespace {

// Indexed by item number, so the empty entry at 0 keeps items 1 to 14 in their own places. Item 15
// gets its text where its line is added.
const char* const kDescricaoItem[15] = {
    "",
    "Por saídas/prestações com débito do imposto",
    "Outros débitos",
    "Estorno de créditos",
    "Subtotal",
    "Por entradas/aquisições com crédito do imposto",
    "Outros créditos",
    "Estorno de débitos",
    "Subtotal",
    "Saldo credor do período anterior",
    "Total",
    "Saldo devedor (débito menos crédito)",
    "Deduções",
    "Imposto a recolher",
    "Saldo credor a transportar para o período seguinte",
};

// Whole cents keep the sums exact, so a difference can be tested against zero without a tolerance.
int64_t Centavos(const TkVariant& v) {
  return ParaCentavos(CelulaValor(v));
}
int64_t Positivo(int64_t v) {
  return std::max<int64_t>(v, 0);
}

void AdicionarST(Banco& banco, PeriodoConciliado& p) {
  // The range on DATAINICIAL can return several rows for one state, and each adds its own three
  // lines.
  auto linhas = banco.Consultar(
      "SELECT SIGLAESTADO, SLDCREDANT, DEVOL, RESSARC, OUTCRED, AJCRED, RETENCAO, OUTDEB, AJDEB, "
      "SLDDEVANT, DEDUCOES, ICMSRECOL, SLDCREDTRANSP FROM APURACAOSTUF WHERE CODIGOEMPRESA = ? "
      "AND CODIGOESTAB = ? AND DATAINICIAL BETWEEN ? AND ? ORDER BY SIGLAESTADO, DATAINICIAL",
      {int64_t{p.CodigoEmpresa}, int64_t{p.CodigoEstab}, p.DataInicial, p.DataFinal});
  for (const auto& l : linhas) {
    std::string g = "ST " + CelulaTexto(l[0]);
    // Indexes follow the SELECT's columns; v[0] stays unused because column 0 is the state's text.
    int64_t v[13];
    for (int i = 1; i <= 12; ++i) v[i] = Centavos(l[static_cast<size_t>(i)]);
    int64_t creditos = v[1] + v[2] + v[3] + v[4] + v[5];
    int64_t debitos = v[6] + v[7] + v[8];
    // With credits of 30 and debits of 100 the balance is 70; with credits of 130 it is 0, and the
    // excess of 30 appears as credit to carry forward.
    int64_t devedor = Positivo(debitos - creditos);
    p.Linhas.push_back({g, 11, "Saldo devedor antes das deduções", devedor, v[9]});
    // Starts from the stated balance v[9], not from the recomputed one, so an error in the balance
    // shows in item 11 without being repeated here.
    p.Linhas.push_back({g, 13, "ICMS ST a recolher", Positivo(v[9] - v[10]), v[11]});
    // Deductions count on the credit side: credits 30, debits 100 and deductions 80 leave nothing
    // payable and 10 to carry forward.
    p.Linhas.push_back(
        {g, 14, "Saldo credor de ST a transportar", Positivo(creditos + v[10] - debitos), v[12]});
  }
}

void AdicionarDifal(Banco& banco, PeriodoConciliado& p) {
  auto linhas = banco.Consultar(
      "SELECT SIGLAESTADO, DIFALSLDCREDANT, DIFALTOTDEB, DIFALOUTDEB, DIFALTOTCRED, "
      "DIFALOUTCRED, DIFALSLDDEVANT, DIFALDEDUCOES, DIFALRECOL, DIFALSLDCREDTRANSP, "
      "FCPSLDCREDANT, FCPTOTDEB, FCPOUTDEB, FCPTOTCRED, FCPOUTCRED, FCPSLDDEVANT, FCPDEDUCOES, "
      "FCPRECOL, FCPSLDCREDTRANSP FROM APURACAODIFALUF WHERE CODIGOEMPRESA = ? AND CODIGOESTAB = "
      "? AND DATAINICIAL BETWEEN ? AND ? ORDER BY SIGLAESTADO, DATAINICIAL",
      {int64_t{p.CodigoEmpresa}, int64_t{p.CodigoEstab}, p.DataInicial, p.DataFinal});
  for (const auto& l : linhas) {
    std::string uf = CelulaTexto(l[0]);
    int64_t v[19];
    // Columns 1 to 9 are the DIFAL figures and 10 to 18 the FCP ones, in the same order, which
    // lets one lambda serve both halves.
    for (int i = 1; i <= 18; ++i) v[i] = Centavos(l[static_cast<size_t>(i)]);
    // The 2016 layout has no separate FCP assessment: only its payable is recomputed.
    bool leiaute2016 = VarIsNull(l[10]);
    std::string g = "DIFAL " + uf;
    if (leiaute2016) {
      p.Linhas.push_back({g, 12, "DIFAL/FCP a recolher", Positivo(v[6] - v[7]), v[8]});
      continue;
    }
    auto bloco = [&](const std::string& grupo, const int64_t* x, const char* nome) {
      // x: saldo credor anterior, débitos, outros débitos, créditos, outros créditos, saldo
      // devedor, deduções, a recolher, saldo credor a transportar
      int64_t deb = x[1] + x[2], cred = x[0] + x[3] + x[4];
      int64_t devedor = Positivo(deb - cred);
      // The group's first letter picks the numbering: "DIFAL SP" uses items 8, 10 and 11, and "FCP
      // SP" uses 18, 20 and 21. Renaming a group would therefore change its item numbers.
      int base = grupo[0] == 'D' ? 0 : 10;
      p.Linhas.push_back({grupo, 8 + base, "Saldo devedor antes das deduções", devedor, x[5]});
      p.Linhas.push_back(
          {grupo, 10 + base, std::string(nome) + " a recolher", Positivo(x[5] - x[6]), x[7]});
      p.Linhas.push_back(
          {grupo, 11 + base, "Saldo credor a transportar", Positivo(cred + x[6] - deb), x[8]});
    };
    bloco(g, &v[1], "DIFAL");
    bloco("FCP " + uf, &v[10], "FCP");
  }
}

// The special debits the book lists (their parts) beside the declared DEB_ESP, for a period
// that has either.
void AdicionarDebitosEspeciais(Banco& banco, PeriodoConciliado& p, int64_t declarado) {
  auto linhas = banco.Consultar(
      "SELECT COUNT(*), SUM(VALOR) FROM DEBITOESPECIAL WHERE CODIGOEMPRESA = ? AND CODIGOESTAB = "
      "? AND DATAINICIAL = ?",
      {int64_t{p.CodigoEmpresa}, int64_t{p.CodigoEstab}, p.DataInicial});
  // COUNT separates "no parts" from parts that add up to zero. Over no rows SUM gives NULL, so the
  // sum is converted only when parts exist.
  const bool partes = CelulaInteiro(linhas.at(0).at(0)) > 0;
  // A declared 500 with no parts still adds a line, 0 against 500, and so shows as a difference.
  if (!partes && declarado == 0) return;
  p.Linhas.push_back({"DEB_ESP", 15, "Débitos especiais detalhados (partes do DEB_ESP)",
                      partes ? Centavos(linhas[0][1]) : 0, declarado});
}

std::string Dinheiro(int64_t c) {
  return FormatFloat("#,##0.00", DeCentavos(c));
}

}  // namespace

// False for a period without lines, so one with no declaration does not diverge; TemDeclarado
// tells that case from a real match.
bool PeriodoConciliado::Diverge() const {
  return std::any_of(Linhas.begin(), Linhas.end(),
                     [](const LinhaConciliacao& l) { return l.Diferenca() != 0; });
}

// An empresa of 0 or less, an empty estabs and a zero date each mean no filter. Values must be
// appended in the order their question marks enter the SQL.
std::vector<PeriodoConciliado> ConciliarApuracoes(Banco& banco, int empresa,
                                                  const std::vector<int>& estabs, TDateTime inicio,
                                                  TDateTime fim) {
  std::string sql =
      "SELECT P.CODIGOEMPRESA, P.CODIGOESTAB, P.DATAINICIAL, P.DATAFINAL, E.NOMEESTAB, "
      "M.NOMEEMPRESA FROM PERIODOAPURADOFIS P JOIN ESTAB E ON E.CODIGOEMPRESA = "
      "P.CODIGOEMPRESA AND E.CODIGOESTAB = P.CODIGOESTAB JOIN EMPRESA M ON M.CODIGOEMPRESA = "
      "P.CODIGOEMPRESA WHERE P.TIPOIMPOSTO = 1";
  std::vector<TkVariant> valores;
  if (empresa > 0) {
    sql += " AND P.CODIGOEMPRESA = ?";
    valores.emplace_back(int64_t{empresa});
  }
  if (!estabs.empty()) {
    sql += " AND P.CODIGOESTAB IN (";
    for (size_t i = 0; i < estabs.size(); ++i) {
      sql += i == 0 ? "?" : ", ?";
      valores.emplace_back(int64_t{estabs[i]});
    }
    sql += ")";
  }
  if (inicio.Value != 0) {
    sql += " AND P.DATAINICIAL >= ?";
    valores.emplace_back(inicio);
  }
  // The upper limit also looks at the start date: with fim on 15 March, a period from 1 to 31
  // March is included.
  if (fim.Value != 0) {
    sql += " AND P.DATAINICIAL <= ?";
    valores.emplace_back(fim);
  }
  sql += " ORDER BY P.CODIGOEMPRESA, P.CODIGOESTAB, P.DATAINICIAL";

  LeituraNoEscopo leitura(banco);
  CalculadoraApuracao calculadora(banco);
  std::vector<PeriodoConciliado> r;
  for (const auto& l : banco.Consultar(sql, valores)) {
    PeriodoConciliado p;
    p.CodigoEmpresa = static_cast<int>(CelulaInteiro(l[0]));
    p.CodigoEstab = static_cast<int>(CelulaInteiro(l[1]));
    p.DataInicial = CelulaData(l[2]);
    p.DataFinal = CelulaData(l[3]);
    p.NomeEstab = CelulaTexto(l[4]);
    p.NomeEmpresa = CelulaTexto(l[5]);
    auto declarado = banco.Consultar(
        "SELECT ITEM, VALOR FROM APURACAODECLARADA WHERE CODIGOEMPRESA = ? AND CODIGOESTAB = ? "
        "AND DATAINICIAL = ? ORDER BY ITEM",
        {int64_t{p.CodigoEmpresa}, int64_t{p.CodigoEstab}, p.DataInicial});
    p.TemDeclarado = !declarado.empty();
    if (p.TemDeclarado) {
      std::map<int, int64_t> itens;
      // If an item appears twice, the last row read wins.
      for (const auto& d : declarado) itens[static_cast<int>(CelulaInteiro(d[0]))] = Centavos(d[1]);
      const ResumoApuracao& resumo =
          calculadora.Calcular(p.CodigoEmpresa, p.CodigoEstab, p.DataInicial);
      // An item missing from the declaration reads as 0 through the map's operator[], so it is
      // compared rather than skipped.
      for (int i = 1; i <= 14; ++i)
        p.Linhas.push_back(
            {"ICMS", i, kDescricaoItem[i], resumo.Centavos.at(static_cast<size_t>(i)), itens[i]});
      AdicionarDebitosEspeciais(banco, p, itens[15]);
      AdicionarST(banco, p);
      AdicionarDifal(banco, p);
    }
    // Periods without a declaration are returned too, with no lines.
    r.push_back(std::move(p));
  }
  return r;
}

std::vector<std::string> DivergenciasApuracao(Banco& banco, int empresa,
                                              const std::vector<int>& estabs, TDateTime inicio,
                                              TDateTime fim) {
  std::vector<std::string> avisos;
  for (const auto& p : ConciliarApuracoes(banco, empresa, estabs, inicio, fim)) {
    if (!p.Diverge()) continue;
    // Same lead as the book's own warnings: who, then " : ", then what.
    std::string texto = "Empresa " + std::to_string(p.CodigoEmpresa) +
                        (p.NomeEmpresa.empty() ? std::string() : " - " + p.NomeEmpresa) +
                        " / Estabelecimento " + std::to_string(p.CodigoEstab) +
                        (p.NomeEstab.empty() ? std::string() : " - " + p.NomeEstab) +
                        " : A apuração de " + DateToStr(p.DataInicial) + " a " +
                        DateToStr(p.DataFinal) + " difere da declarada na EFD:";
    bool primeiro = true;
    for (const auto& l : p.Linhas) {
      if (l.Diferenca() == 0) continue;
      char item[8];
      std::snprintf(item, sizeof item, "%03d", l.Item);
      // The ICMS lines go without a group name and the others carry theirs, as in "item 013 ...;
      // ST RJ item 011 ...".
      texto += std::string(primeiro ? " " : "; ") + (l.Grupo == "ICMS" ? "" : l.Grupo + " ") +
               "item " + item + " livro " + Dinheiro(l.Calculado) + ", declarado " +
               Dinheiro(l.Declarado);
      primeiro = false;
    }
    avisos.push_back(texto);
  }
  return avisos;
}
