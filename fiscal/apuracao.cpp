/*
 * Works out a period's ICMS assessment by walking the chain of periods that leads to it, since the
 * credit left by one can open the next. CalculadoraApuracao::Calcular lists the periods, starts
 * after the nearest one cached and runs Apurar on the rest in date order, handing item 014 along.
 * Apurar takes the entries' totals from TotaisCFOP, through MemoriaTotais when a TotaisDoPeriodo
 * is shared, and the other operations from one query. MemoriaTotais ties its temporary file to the
 * number of the read snapshot, so a change of number discards what it kept.
 */
#include "fiscal/apuracao.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <unordered_map>
#include <variant>

#include "host/format.h"

namespace {

struct Periodo {
  TDateTime Inicio;
  TDateTime Fim;
  bool TemSaldoInicial = false;
  int64_t SaldoInicial = 0;
};

// Returns the assessed periods up to the one starting on `inicio`, oldest first. The result is
// never empty and its last element starts on that very day; Calcular relies on both.
std::vector<Periodo> PeriodosAte(Banco& banco, int emp, int estab, TDateTime inicio) {
  auto rows = banco.Consultar(
      "select DATAINICIAL, DATAFINAL, SALDOCREDORANTERIOR from PERIODOAPURADOFIS "
      "where CODIGOEMPRESA = ? and CODIGOESTAB = ? and TIPOIMPOSTO = 1 and DATAINICIAL <= ? "
      "order by DATAINICIAL",
      {static_cast<int64_t>(emp), static_cast<int64_t>(estab), DateOf(inicio)});
  std::vector<Periodo> out;
  for (const auto& r : rows) {
    Periodo p;
    p.Inicio = CelulaData(r[0]);
    p.Fim = CelulaData(r[1]);
    p.TemSaldoInicial = !VarIsNull(r[2]);
    p.SaldoInicial = ParaCentavos(CelulaValor(r[2]));
    out.push_back(p);
  }
  // The query also accepts earlier periods, so a wrong start still brings rows: asked for the 15th
  // of a month whose period starts on the 1st, back() is the 1st and the call is refused.
  if (out.empty() || DateOf(out.back().Inicio) != DateOf(inicio))
    throw EDatabaseError("Período de apuração não encontrado: empresa " + std::to_string(emp) +
                         ", estabelecimento " + std::to_string(estab) + ", início " +
                         DateToStr(inicio));
  return out;
}

// The period's own figures; item 009 (the carried balance) is given.
ResumoApuracao Apurar(Banco& banco, int emp, int estab, const Periodo& p, int64_t saldoAnterior,
                      TotaisDoPeriodo* totaisDoPeriodo) {
  ResumoApuracao r;
  r.DataInicial = p.Inicio;
  r.DataFinal = p.Fim;
  auto& c = r.Centavos;
  // The four keys shared by the queries' filters, in the order the other-operations query names
  // them.
  std::vector<TkVariant> base;
  base.emplace_back(static_cast<int64_t>(emp));
  base.emplace_back(static_cast<int64_t>(estab));
  base.emplace_back(DateOf(p.Inicio));
  base.emplace_back(DateOf(p.Fim));
  // A received accumulated debit balance (CFOP 1605) is a debit although it is an entry, and a
  // transferred one (5605) a credit although it is an output, as the declared assessment counts.
  // Both from the period's totals by CFOP, which the book's listing of the period reuses.
  std::vector<TotalCFOP> totais =
      totaisDoPeriodo ? totaisDoPeriodo->Memoria.Obter(banco, emp, estab, p.Inicio, p.Fim)
                      : TotaisCFOP(banco, emp, estab, p.Inicio, p.Fim);
  for (const auto& t : totais) {
    const bool saida = t.Origem == "B", entrada = t.Origem == "A";
    // Centavos[2] is VALORICMS. An output under 5605 fails this test and meets the next, so its
    // tax goes to item 005 alone; no total can meet both.
    if ((saida && t.Cfop != "5605") || (entrada && t.Cfop == "1605")) c[1] += t.Centavos[2];
    if ((entrada && t.Cfop != "1605") || (saida && t.Cfop == "5605")) c[5] += t.Centavos[2];
  }
  // Done after the loop because the vector is moved away here. Outside a read snapshot Leitura
  // becomes 0, and Sao then refuses these totals.
  if (totaisDoPeriodo) {
    totaisDoPeriodo->Leitura = banco.LeituraAtual();
    totaisDoPeriodo->Empresa = emp;
    totaisDoPeriodo->Estab = estab;
    totaisDoPeriodo->Inicio = DateOf(p.Inicio).Value;
    totaisDoPeriodo->Fim = DateOf(p.Fim).Value;
    totaisDoPeriodo->Totais = std::move(totais);
    totaisDoPeriodo->Lidos = true;
  }
  // The five ranges of other operations in one reading of the period's operations.
  {
    std::string sql = "select ";
    std::vector<TkVariant> v;
    for (const auto& f : kFaixasOutrasOperacoes) {
      // Each round adds two values, so an empty `v` marks the first column, the one without a
      // comma before it.
      sql += std::string(v.empty() ? "" : ", ") +
             "sum(case when CODIGOOPERACAOFIS between ? and ? then VALOROUTRAOPERACAOFIS end)";
      v.emplace_back(static_cast<int64_t>(f.Inicio));
      v.emplace_back(static_cast<int64_t>(f.Fim));
    }
    sql +=
        " from OUTRAOPERACAOICMSRJ where CODIGOEMPRESA = ? and CODIGOESTAB = ? "
        "and DATALCTOFIS between ? and ?";
    // The range bounds stand in the select list, ahead of the where clause, so the keys must be
    // appended after them: ten bounds, then four keys.
    v.insert(v.end(), base.begin(), base.end());
    auto rows = banco.Consultar(sql, v);
    size_t i = 0;
    for (const auto& f : kFaixasOutrasOperacoes) {
      // Column i belongs to the i-th range because the same array built the select list; the fifth
      // column goes to item 012.
      c[static_cast<size_t>(f.Item)] = rows.empty() ? 0 : ParaCentavos(CelulaValor(rows[0][i]));
      ++i;
    }
  }
  // The order matters, as later items read earlier ones. With 004 = 1000, 010 = 900 and 012 = 150,
  // item 011 is 100, 013 is max(-50, 0) = 0 and 014 is 900 + 150 - 1000 = 50: deductions beyond
  // the balance due become credit to carry.
  c[4] = c[1] + c[2] + c[3];
  c[8] = c[5] + c[6] + c[7];
  c[9] = saldoAnterior;
  c[10] = c[8] + c[9];
  c[11] = std::max<int64_t>(c[4] - c[10], 0);
  c[13] = std::max<int64_t>(c[11] - c[12], 0);
  c[14] = std::max<int64_t>(c[10] + c[12] - c[4], 0);
  return r;
}

}  // namespace

// Tells whether the kept totals answer for this period. Dates are compared without their time, and
// a Leitura of 0 never matches, since nothing holds the data still outside a snapshot.
bool TotaisDoPeriodo::Sao(const Banco& banco, int emp, int estab, TDateTime inicio,
                          TDateTime fim) const {
  return Lidos && Leitura != 0 && Leitura == banco.LeituraAtual() && Empresa == emp &&
         Estab == estab && Inicio == DateOf(inicio).Value && Fim == DateOf(fim).Value;
}

// Streams the period's entries row by row and adds them into groups held in memory, so the cost in
// memory follows the number of groups, not of entries. Raises EDatabaseError when a sum leaves the
// accepted range.
std::vector<TotalCFOP> TotaisCFOP(Banco& banco, int emp, int estab, TDateTime inicio, TDateTime fim,
                                  bool entradas, bool saidas) {
  std::vector<TkVariant> v;
  v.emplace_back(static_cast<int64_t>(emp));
  v.emplace_back(static_cast<int64_t>(estab));
  v.emplace_back(DateOf(inicio));
  v.emplace_back(DateOf(fim));
  // A side not wanted is asked for as "-", which is neither origin. The text of the query stays
  // the same for all combinations, so a prepared statement can serve them all.
  v.emplace_back(std::in_place_type<std::string>, entradas ? "A" : "-");
  v.emplace_back(std::in_place_type<std::string>, saidas ? "B" : "-");
  // Summed here, in cents, rather than by the database's GROUP BY: sorting a period's entries
  // to group them cost ten times the reading.
  constexpr int64_t kLimiteCentavos = 1'000'000'000'000'000'000;  // as ParaCentavos refuses
  std::vector<TotalCFOP> out;
  // Maps a group's key to its position in `out`; positions stay valid when the vector grows, which
  // pointers would not.
  std::unordered_map<std::string, size_t> grupos;
  auto cmd = banco.Conexao().Preparar(
      "select ORIGEM, CODIGOCFOP, CONTACTB, VALORCONTABIL, BASEICMS, VALORICMS, ISENTASICMS, "
      "OUTRASICMS from LCTOFIS where CODIGOEMPRESA = ? and CODIGOESTAB = ? and DATALCTOFIS "
      "between ? and ? and ORIGEM in (?, ?)");
  cmd->Vincular(v);
  std::string origem, cfop, conta, chave;
  while (cmd->Proxima()) {
    cmd->LerTexto(0, origem);
    cmd->LerTexto(1, cfop);
    const bool comConta = cmd->LerTexto(2, conta);
    // The flag before the account keeps a null account apart from an empty one: for CFOP 5102 the
    // key ends in "51020" when null and "51021" when empty.
    chave.assign(origem).append(1, '\x1f').append(cfop).append(1, comConta ? '1' : '0');
    chave.append(conta);
    auto [it, novo] = grupos.try_emplace(chave, out.size());
    if (novo) out.push_back({origem, cfop, comConta, conta, {}});
    // Taken after the push_back, which may move the elements, and used for this row alone.
    auto& soma = out[it->second].Centavos;
    for (size_t i = 0; i < soma.size(); ++i) {
      int64_t& c = soma[i];
      // Past what an amount can be (the database's sum would be refused as well).
      if (__builtin_add_overflow(c, ParaCentavos(cmd->LerValor(3 + static_cast<int>(i))), &c) ||
          c >= kLimiteCentavos || c <= -kLimiteCentavos)
        throw EDatabaseError(
            "Valor fora do intervalo no banco de dados: soma dos lançamentos do CFOP " + cfop);
    }
  }
  // The hash map gives no order, so the promised one is made here; false sorts before true, which
  // puts the null account first.
  std::sort(out.begin(), out.end(), [](const TotalCFOP& a, const TotalCFOP& b) {
    return std::tie(a.Origem, a.Cfop, a.ComConta, a.Conta) <
           std::tie(b.Origem, b.Cfop, b.ComConta, b.Conta);
  });
  return out;
}

// ---- the totals kept for a second pass ----

namespace {

// Writes the length as four raw bytes and then the text, so a text may hold any byte. The native
// byte order is enough because the file never outlives the process.
void PorTexto(std::string& b, const std::string& t) {
  const auto n = static_cast<uint32_t>(t.size());
  b.append(reinterpret_cast<const char*>(&n), sizeof n).append(t);
}

void PorNumero(std::string& b, int64_t v) {
  b.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Reads what PorTexto/PorNumero wrote; false past the end of the record.
class LeitorRegistro {
 public:
  explicit LeitorRegistro(const std::string& b) : FB(b) {}
  bool Texto(std::string& t) {
    uint32_t n = 0;
    // FPos never passes the end, so the subtraction cannot wrap; comparing the remainder also
    // avoids overflowing FPos + n.
    if (!Bytes(&n, sizeof n) || FB.size() - FPos < n) return false;
    t.assign(FB, FPos, n);
    FPos += n;
    return true;
  }
  bool Numero(int64_t& v) { return Bytes(&v, sizeof v); }
  bool Fim() const { return FPos == FB.size(); }

 private:
  bool Bytes(void* d, size_t n) {
    if (FB.size() - FPos < n) return false;
    std::memcpy(d, FB.data() + FPos, n);
    FPos += n;
    return true;
  }
  const std::string& FB;
  size_t FPos = 0;
};

// Lays out a count followed by the totals. One total of origin "B", CFOP "5102" and a null account
// takes 8 + 5 + 8 + 8 + 4 + 40 = 73 bytes.
std::string Registro(const std::vector<TotalCFOP>& totais) {
  std::string b;
  PorNumero(b, static_cast<int64_t>(totais.size()));
  for (const auto& t : totais) {
    PorTexto(b, t.Origem);
    PorTexto(b, t.Cfop);
    PorNumero(b, t.ComConta ? 1 : 0);
    PorTexto(b, t.Conta);
    for (int64_t c : t.Centavos) PorNumero(b, c);
  }
  return b;
}

// Refuses a record that ends early, has a negative count or leaves bytes over. On false `totais`
// may be half filled, so the caller must replace it, as Obter does.
bool LerRegistro(const std::string& b, std::vector<TotalCFOP>& totais) {
  LeitorRegistro l(b);
  int64_t n = 0;
  if (!l.Numero(n) || n < 0) return false;
  totais.clear();
  for (int64_t i = 0; i < n; ++i) {
    TotalCFOP t;
    int64_t comConta = 0;
    if (!l.Texto(t.Origem) || !l.Texto(t.Cfop) || !l.Numero(comConta) || !l.Texto(t.Conta))
      return false;
    t.ComConta = comConta != 0;
    for (int64_t& c : t.Centavos)
      if (!l.Numero(c)) return false;
    totais.push_back(std::move(t));
  }
  return l.Fim();
}

}  // namespace

// The temporary file and the index into it. Lugares is meaningful only for the file now open and
// the snapshot in Leitura; Recomecar replaces the three together.
struct MemoriaTotais::Rep {
  struct Lugar {
    long Inicio;
    size_t Bytes;
  };
  using Chave = std::tuple<int, int, double, double, bool, bool>;
  struct HashChave {
    size_t operator()(const Chave& k) const {
      size_t h = std::hash<int>()(std::get<0>(k));
      h = h * 31 + std::hash<int>()(std::get<1>(k));
      h = h * 31 + std::hash<double>()(std::get<2>(k));
      h = h * 31 + std::hash<double>()(std::get<3>(k));
      return h * 4 + (std::get<4>(k) ? 2 : 0) + (std::get<5>(k) ? 1 : 0);
    }
  };
  uint64_t Leitura = 0;
  std::FILE* Arquivo = nullptr;
  long Fim = 0;  // where the next record goes
  std::unordered_map<Chave, Lugar, HashChave> Lugares;

  // Forgets everything: what was kept belongs to another snapshot.
  void Recomecar(uint64_t leitura) {
    if (Arquivo != nullptr) std::fclose(Arquivo);
    // May return null, for instance with no room for temporary files. Obter tests for that and
    // works without keeping anything.
    Arquivo = std::tmpfile();  // removed by the system when closed, even on a crash
    Fim = 0;
    Lugares.clear();
    Leitura = leitura;
  }
  bool Ler(const Lugar& l, std::vector<TotalCFOP>& totais) const {
    std::string b(l.Bytes, '\0');
    return std::fseek(Arquivo, l.Inicio, SEEK_SET) == 0 &&
           std::fread(b.data(), 1, b.size(), Arquivo) == b.size() && LerRegistro(b, totais);
  }
  void Guardar(const Chave& k, const std::vector<TotalCFOP>& totais) {
    const std::string b = Registro(totais);
    // The seek is needed even when the position seems right: C requires one between reading and
    // writing the same stream.
    if (std::fseek(Arquivo, Fim, SEEK_SET) != 0 ||
        std::fwrite(b.data(), 1, b.size(), Arquivo) != b.size())
      return;  // not kept: a second pass reads the database
    // Index and end move only after a whole record was written, so a partial one is never found
    // and the next record overwrites it.
    Lugares[k] = {Fim, b.size()};
    Fim += static_cast<long>(b.size());
  }
};

MemoriaTotais::MemoriaTotais() : FRep(std::make_unique<Rep>()) {}
MemoriaTotais::~MemoriaTotais() {
  if (FRep->Arquivo != nullptr) std::fclose(FRep->Arquivo);
}

// Tries the file first and falls back to TotaisCFOP when the key is new or the record cannot be
// read. A record read badly is stored again at the end and its index entry replaced.
std::vector<TotalCFOP> MemoriaTotais::Obter(Banco& banco, int emp, int estab, TDateTime inicio,
                                            TDateTime fim, bool entradas, bool saidas) {
  const uint64_t leitura = banco.LeituraAtual();
  if (leitura == 0) return TotaisCFOP(banco, emp, estab, inicio, fim, entradas, saidas);
  Rep& r = *FRep;
  if (r.Leitura != leitura) r.Recomecar(leitura);
  const Rep::Chave k{emp, estab, DateOf(inicio).Value, DateOf(fim).Value, entradas, saidas};
  std::vector<TotalCFOP> totais;
  if (r.Arquivo != nullptr) {
    auto it = r.Lugares.find(k);
    if (it != r.Lugares.end() && r.Ler(it->second, totais)) return totais;
  }
  totais = TotaisCFOP(banco, emp, estab, inicio, fim, entradas, saidas);
  if (r.Arquivo != nullptr) r.Guardar(k, totais);
  return totais;
}

// Uses a calculator of its own, so the whole chain is computed anew; the result is copied out
// before the calculator, which owns it, goes away.
ResumoApuracao CalcularApuracaoICMS(Banco& banco, int codigoEmpresa, int codigoEstab,
                                    TDateTime dataInicial) {
  CalculadoraApuracao calc(banco);
  return calc.Calcular(codigoEmpresa, codigoEstab, dataInicial);
}

// The returned reference points into FCache, whose entries are not moved by later insertions, and
// stays valid as long as the calculator lives.
const ResumoApuracao& CalculadoraApuracao::Calcular(int emp, int estab, TDateTime dataInicial) {
  auto chave = std::make_tuple(emp, estab, DateOf(dataInicial).Value);
  if (auto it = FCache.find(chave); it != FCache.end()) return it->second;
  std::vector<Periodo> periodos = PeriodosAte(FBanco, emp, estab, dataInicial);
  // The chain starts after the latest period already computed, or at the first one.
  size_t i = periodos.size() - 1;
  int64_t transportado = 0;
  // With four periods of which only the first is cached, i falls from 3 to 1 and stops there with
  // that period's item 014; the second, third and fourth are then computed.
  while (i > 0) {
    auto k = std::make_tuple(emp, estab, DateOf(periodos[i - 1].Inicio).Value);
    if (auto it = FCache.find(k); it != FCache.end()) {
      transportado = it->second.Centavos[14];
      break;
    }
    --i;
  }
  for (size_t j = i; j < periodos.size(); ++j) {
    // A balance is carried only from the period that ends the day before; after a gap (or for
    // the first period) the period's stored opening balance counts.
    bool contiguo = j > 0 && DateOf(periodos[j - 1].Fim) + 1 == DateOf(periodos[j].Inicio);
    int64_t saldo =
        contiguo ? transportado : (periodos[j].TemSaldoInicial ? periodos[j].SaldoInicial : 0);
    // Runs for intermediate periods too, even when just the last was asked for, because each one's
    // item 014 may feed the next.
    ResumoApuracao r = Apurar(FBanco, emp, estab, periodos[j], saldo, FTotais.get());
    transportado = r.Centavos[14];
    FCache[std::make_tuple(emp, estab, DateOf(periodos[j].Inicio).Value)] = r;
  }
  return FCache.at(chave);
}

// Indexes codes, descriptions and amounts by the same item number, so the three arrays must keep
// their order together.
std::vector<LinhaApuracao> LinhasApuracao(const ResumoApuracao& r) {
  static const char* const kDescricao[15] = {
      "",
      "001 - Por saídas/prestações com débito do imposto",
      "002 - Outros débitos",
      "003 - Estorno de créditos",
      "004 - Subtotal",
      "005 - Por entradas/aquisições com crédito do imposto",
      "006 - Outros créditos",
      "007 - Estorno de débitos",
      "008 - Subtotal",
      "009 - Saldo credor do período anterior",
      "010 - Total",
      "011 - Saldo devedor (débito menos crédito)",
      "012 - Deduções",
      "013 - Imposto a recolher",
      "014 - Saldo credor a transportar para o período seguinte",
  };
  std::vector<LinhaApuracao> out;
  auto titulo = [&](const char* t) { out.push_back({0, 0, t, 0.0}); };
  auto item = [&](int n) { out.push_back({1, kCodigoItemApuracao[n], kDescricao[n], r.Item(n)}); };
  titulo("DÉBITO DO IMPOSTO");
  for (int n = 1; n <= 4; ++n) item(n);
  titulo("CRÉDITO DO IMPOSTO");
  for (int n = 5; n <= 10; ++n) item(n);
  titulo("APURAÇÃO DOS SALDOS");
  for (int n = 11; n <= 14; ++n) item(n);
  return out;
}
