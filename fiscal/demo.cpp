/*
 * Builds a demonstration database: a company with three establishments, fiscal entries for January
 * to March 2026, and the assessments, obligations and book numbering that go with them.
 * CriarBancoDemo creates the database, has PreencherDemo fill it in one transaction, and deletes
 * the files if filling fails. The order inside PreencherDemo matters: entries are generated first
 * from kOperacoes and a fixed number sequence, their ST and DIFAL are summed by state on the way,
 * and the later sections work from those sums or from the rows already inserted. Amounts stay in
 * integer centavos until they are bound.
 */
#include "fiscal/demo.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

#include "fiscal/apuracao.h"
#include "fiscal/banco.h"
#include "fiscal/seed.h"
#include "host/format.h"
#include "host/platform_arquivo.h"

namespace {

// How an operation's amounts split among the book's columns.
enum class Tratamento {
  Tributada,   // base = value, tax at the rate
  Reduzida,    // 60% base, the rest exempt
  Isenta,      // exempt or not taxed
  Outras,      // no credit or debit (use and consumption, other operations)
  SaidaST,     // taxed, with ST retained for the destination
  NaoContrib,  // taxed at the interstate rate, DIFAL and FCP due to the destination
};

// Each row produces Documentos entries per month for each establishment that has movement.
// MinReais and MaxReais bound the drawn value before the establishment's scale is applied, so a
// branch at 45 percent can hold entries below MinReais.
struct Operacao {
  const char* Cfop;
  char Origem;  // 'A' entry, 'B' output
  const char* Conta;
  const char* UF;
  int Aliquota;  // percent
  Tratamento Trat;
  int Documentos;
  int MinReais;
  int MaxReais;
};

// The order and the document counts are part of the result: every document takes two draws from
// the shared sequence, so adding, removing or moving a row changes the dates and values of the
// documents generated after it. Each state used here also needs a participant in kParts.
constexpr Operacao kOperacoes[] = {
    {"1102", 'A', "1.1.3.01.001", "RJ", 20, Tratamento::Tributada, 4, 3000, 28000},
    {"1102", 'A', "1.1.3.01.002", "RJ", 20, Tratamento::Reduzida, 1, 2000, 9000},
    {"1202", 'A', "3.1.1.02.001", "RJ", 20, Tratamento::Tributada, 1, 400, 2500},
    {"1403", 'A', "1.1.3.01.003", "RJ", 0, Tratamento::Outras, 2, 1500, 7000},
    {"1556", 'A', "4.1.2.05.010", "RJ", 0, Tratamento::Outras, 2, 150, 1800},
    {"1949", 'A', "1.1.9.01.001", "RJ", 0, Tratamento::Outras, 1, 100, 900},
    {"2102", 'A', "1.1.3.01.001", "SP", 12, Tratamento::Tributada, 3, 5000, 35000},
    {"2102", 'A', "1.1.3.01.001", "MG", 12, Tratamento::Tributada, 1, 3000, 15000},
    {"2353", 'A', "4.1.2.07.001", "PR", 12, Tratamento::Tributada, 2, 300, 2400},
    {"2403", 'A', "1.1.3.01.003", "SP", 0, Tratamento::Outras, 1, 2000, 9000},
    {"3102", 'A', "1.1.3.01.004", "EX", 20, Tratamento::Tributada, 1, 12000, 48000},
    {"5102", 'B', "3.1.1.01.001", "RJ", 20, Tratamento::Tributada, 8, 2000, 30000},
    {"5102", 'B', "3.1.1.01.001", "RJ", 0, Tratamento::Isenta, 1, 500, 3000},
    {"5152", 'B', "1.1.3.09.001", "RJ", 20, Tratamento::Tributada, 1, 3000, 12000},
    {"5202", 'B', "1.1.3.01.001", "RJ", 20, Tratamento::Tributada, 1, 300, 2000},
    {"5403", 'B', "3.1.1.01.002", "RJ", 20, Tratamento::SaidaST, 2, 2000, 11000},
    {"5405", 'B', "3.1.1.01.002", "RJ", 0, Tratamento::Outras, 2, 1000, 6000},
    {"5949", 'B', "1.1.9.01.002", "RJ", 0, Tratamento::Outras, 1, 200, 1500},
    {"6102", 'B', "3.1.1.01.003", "SP", 12, Tratamento::Tributada, 3, 4000, 30000},
    {"6102", 'B', "3.1.1.01.003", "BA", 7, Tratamento::Tributada, 1, 3000, 14000},
    {"6108", 'B', "3.1.1.01.004", "ES", 12, Tratamento::NaoContrib, 2, 800, 4000},
    {"6108", 'B', "3.1.1.01.004", "BA", 7, Tratamento::NaoContrib, 1, 800, 4000},
    {"6108", 'B', "3.1.1.01.004", "MG", 12, Tratamento::NaoContrib, 1, 800, 4000},
    {"6403", 'B', "3.1.1.01.002", "SP", 12, Tratamento::SaidaST, 2, 3000, 16000},
    {"6403", 'B', "3.1.1.01.002", "MG", 12, Tratamento::SaidaST, 1, 3000, 12000},
    {"7102", 'B', "3.1.1.01.005", "EX", 0, Tratamento::Isenta, 1, 15000, 60000},
};

// Internal rate of the destination states (with their poverty-fund share), for DIFAL and ST.
int AliquotaInterna(const std::string& uf) {
  if (uf == "RJ") return 20;
  if (uf == "BA") return 19;
  if (uf == "ES") return 17;
  // Of the states that the ST and non-contributor operations use, SP and MG end here.
  return 18;
}
int AliquotaFCP(const std::string& uf) {
  return uf == "RJ" || uf == "BA" || uf == "MG" ? 2 : 0;
}

// Fixed pseudo-random sequence, so that every demo database holds the same figures.
struct Sequencia {
  uint32_t s = 20260101u;
  // Unsigned arithmetic wraps modulo 2^32, which is well defined, so the sequence is the same on
  // every platform. The shift drops the eight low bits, the least random ones in a generator of
  // this kind, and leaves results from 0 to 16777215.
  uint32_t Proximo() {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  }
  int64_t Centavos(int minReais, int maxReais) {
    // Both limits can be drawn, hence the span + 1. For 400 to 2500 reais the span is 210000
    // centavos and the result lies between 40000 and 250000. A span above 16777215 centavos would
    // never reach its upper limit, because Proximo gives no larger number.
    int64_t span = static_cast<int64_t>(maxReais - minReais) * 100;
    return static_cast<int64_t>(minReais) * 100 + static_cast<int64_t>(Proximo() % (span + 1));
  }
};

int64_t Percentual(int64_t centavos, int pct) {
  // Rounds to the nearest centavo with halves away from zero. 2 percent of 1025 is 2050
  // hundredths, and (2050 + 50) / 100 gives 21. Division truncates toward zero, so a negative
  // amount needs -50 to round the same way: -1025 gives -21.
  int64_t x = centavos * pct;
  return (x + (x >= 0 ? 50 : -50)) / 100;
}

TkVariant Txt(const std::string& s) {
  // Naming the string alternative makes a literal arrive as text instead of leaving the choice to
  // the variant's converting constructor.
  return TkVariant(std::in_place_type<std::string>, s);
}
TkVariant Int(int64_t v) {
  return TkVariant(v);
}
TkVariant Din(int64_t centavos) {
  // The one place where centavos become the money type, so callers must pass centavos and never
  // reais.
  return TkVariant(DeCentavos(centavos));
}
TkVariant Nulo() {
  return TkVariant();
}
TkVariant Data(int y, int m, int d) {
  return TkVariant(EncodeDate(y, m, d));
}

struct Estab {
  int Codigo;
  TDateTime Fim;  // last day with movement
  int Escala;     // percent of the matrix's volume
};

// Sums of the demo's ST and DIFAL by (establishment, month, state).
struct SomaUF {
  int64_t ST = 0, Difal = 0, Fcp = 0;
};

}  // namespace

namespace {

void PreencherDemo(Banco& b) {
  Banco::Transacao t(b);

  b.Executar(
      "insert into EMPRESA (CODIGOEMPRESA, NOMEEMPRESA, TIPOINSCR, INSCRFEDERAL, NOMESOCIO, "
      "CPFSOCIO) values (?, ?, ?, ?, ?, ?)",
      {Int(kDemoEmpresa), Txt("Comercial Fluminense de Utilidades Ltda"), Int(1),
       Txt("11222333000181"), Txt("Maria Helena Duarte"), Txt("52998224725")});
  b.Executar(
      "insert into CONTADOR (CODIGOCONTADOR, NOMECONTADOR, CPFCONTADOR, CRCCONTADOR, "
      "CODIGOEMPRESA) values (?, ?, ?, ?, ?)",
      {Int(1), Txt("Carlos Alberto Pereira"), Txt("12345678909"), Txt("RJ-087654/O-3"),
       Int(kDemoEmpresa)});

  const char* sqlEstab =
      "insert into ESTAB (CODIGOEMPRESA, CODIGOESTAB, NOMEESTAB, TIPOINSCR, INSCRFEDERAL, "
      "INSCRESTAD, SIGLAESTADO, MUNICIPIO, CODIGOMUNICIPIO, ENDERECO, NUMERO, COMPLEMENTO, "
      "BAIRRO, CEP, DATAINICIOATIV, DATAENCERATIV) "
      "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  b.Executar(sqlEstab,
             {Int(kDemoEmpresa), Int(kDemoEstabMatriz), Txt("Matriz - Centro"), Int(1),
              Txt("11222333000181"), Txt("06540481"), Txt("RJ"), Txt(NomeMunicipioIBGE(3304557)),
              Int(3304557), Txt("Rua da Assembleia"), Txt("100"), Txt("Sala 1201"), Txt("Centro"),
              Txt("20011000"), Data(2015, 3, 2), Nulo()});
  // The closing date here is repeated as Fim in kEstabs below. The two must change together, or
  // the branch would have entries after its activity ended.
  b.Executar(sqlEstab,
             {Int(kDemoEmpresa), Int(kDemoEstabNiteroi), Txt("Filial Niterói"), Int(1),
              Txt("11222333000262"), Txt("77123458"), Txt("RJ"), Txt(NomeMunicipioIBGE(3303302)),
              Int(3303302), Txt("Avenida Ernani do Amaral Peixoto"), Txt("500"), Nulo(),
              Txt("Centro"), Txt("24020072"), Data(2019, 8, 1), Data(2026, 2, 20)});
  b.Executar(sqlEstab,
             {Int(kDemoEmpresa), Int(kDemoEstabSaoPaulo), Txt("Filial São Paulo"), Int(1),
              Txt("11222333000343"), Txt("110042490114"), Txt("SP"),
              Txt(NomeMunicipioIBGE(3550308)), Int(3550308), Txt("Avenida Paulista"), Txt("1000"),
              Txt("Conjunto 52"), Txt("Bela Vista"), Txt("01310100"), Data(2022, 5, 2), Nulo()});

  const char* sqlPart =
      "insert into PARTICIPANTE (CODIGOEMPRESA, CODIGOESTAB, CODIGOPART, NOMEPART, "
      "INSCRFEDERAL, INSCRESTAD, SIGLAESTADO, CODIGOPAIS) values (?, ?, ?, ?, ?, ?, ?, ?)";
  // Keyed by state, one participant for each. The entry loop looks codes up with at(), so a state
  // in kOperacoes that is not listed here throws std::out_of_range and abandons the whole
  // database.
  const std::map<std::string, std::tuple<const char*, const char*, const char*>> kParts = {
      {"RJ", {"F001", "Distribuidora Carioca S.A.", "33000167000101"}},
      {"SP", {"F002", "Indústria Paulista de Plásticos Ltda", "60701190000104"}},
      {"MG", {"C003", "Atacado Mineiro Ltda", "17155730000164"}},
      {"PR", {"T004", "Transportes Paranaenses Ltda", "76535764000143"}},
      {"BA", {"C005", "Comércio Baiano Ltda", "15139629000194"}},
      {"ES", {"C006", "Consumidor Final Capixaba", "11144477735"}},
      {"EX", {"X007", "Global Trading Co.", ""}},
  };
  // The São Paulo branch gets no participants because no fiscal entries are generated for it. A
  // participant whose registration number is empty is stored with null in its place.
  for (int estab : {kDemoEstabMatriz, kDemoEstabNiteroi})
    for (const auto& [uf, p] : kParts)
      b.Executar(sqlPart, {Int(kDemoEmpresa), Int(estab), Txt(std::get<0>(p)), Txt(std::get<1>(p)),
                           std::get<2>(p)[0] ? Txt(std::get<2>(p)) : Nulo(), Nulo(), Txt(uf),
                           Txt(uf == "EX" ? "249" : "1058")});

  // Fiscal entries, three months; the Niterói branch stops at its activity end.
  const Estab kEstabs[] = {{kDemoEstabMatriz, EncodeDate(2026, 3, 31), 100},
                           {kDemoEstabNiteroi, EncodeDate(2026, 2, 20), 45}};
  const char* sqlLcto =
      "insert into LCTOFIS (CODIGOLCTOFIS, CODIGOEMPRESA, CODIGOESTAB, DATALCTOFIS, ORIGEM, "
      "CODIGOCFOP, CONTACTB, SIGLAESTADO, CODIGOPART, NUMERODOC, CSTICMS, ALIQICMS, "
      "VALORCONTABIL, BASEICMS, VALORICMS, ISENTASICMS, OUTRASICMS, BASEST, VALORST, VALORDIFAL, "
      "VALORFCP) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  auto lcto = b.Conexao().Preparar(sqlLcto);
  // One sequence serves both establishments, so Niterói's figures start where the matrix's draws
  // stop and depend on the order of kEstabs.
  Sequencia seq;
  // Both counters run on across months and establishments. The first document is number 1001, and
  // entries and outputs share the numbering.
  int64_t id = 0, numeroDoc = 1000;
  std::map<std::tuple<int, int, std::string>, SomaUF> porUF;
  for (const Estab& e : kEstabs) {
    for (int mes = 1; mes <= 3; ++mes) {
      // This shortcut for the last day holds just for January to March of a common year. A fourth
      // month would need its own length, here and in the period sections below.
      int ultimoDia = mes == 2 ? 28 : 31;
      for (const Operacao& op : kOperacoes) {
        for (int d = 0; d < op.Documentos; ++d) {
          int dia = 1 + static_cast<int>(seq.Proximo() % static_cast<uint32_t>(ultimoDia));
          TDateTime data = EncodeDate(2026, mes, dia);
          // The scale is applied after the draw and truncates: 300001 centavos at 45 percent
          // become 135000.
          int64_t vc = seq.Centavos(op.MinReais, op.MaxReais) * e.Escala / 100;
          // The test comes after both draws, so a skipped document still uses its two numbers and
          // moving Fim does not shift the figures of the others. The counters have not moved yet,
          // so identifiers and document numbers keep no gaps. A document dated on Fim itself is
          // kept.
          if (data > e.Fim) continue;
          int64_t base = 0, icms = 0, isentas = 0, outras = 0, baseST = 0, st = 0, difal = 0,
                  fcp = 0;
          // Stays in force for the taxed and the non-contributor operations, which set no code of
          // their own.
          const char* cst = "00";
          std::string uf = op.UF;
          switch (op.Trat) {
            case Tratamento::Tributada:
              base = vc;
              icms = Percentual(base, op.Aliquota);
              break;
            case Tratamento::Reduzida:
              base = Percentual(vc, 60);
              // Taken by subtraction, not as 40 percent, so the two parts always add up to the
              // value: 100001 centavos split into 60001 and 40000.
              isentas = vc - base;
              icms = Percentual(base, op.Aliquota);
              cst = "20";
              break;
            case Tratamento::Isenta:
              isentas = vc;
              // An exempt output to abroad gets 41, any other exempt operation 40.
              cst = op.Origem == 'B' && uf == "EX" ? "41" : "40";
              break;
            case Tratamento::Outras:
              outras = vc;
              cst = op.Origem == 'A' ? "90" : "60";
              break;
            case Tratamento::SaidaST:
              base = vc;
              icms = Percentual(base, op.Aliquota);
              baseST = Percentual(vc, 140);  // 40% added value
              // ST is the destination's tax on the increased base less the tax already charged.
              // For 1000.00 sold to SP at 12 percent, the base is 1400.00, its 18 percent is
              // 252.00, and 252.00 - 120.00 leaves 132.00. The floor of zero keeps a high own rate
              // from producing a negative retention.
              st = std::max<int64_t>(Percentual(baseST, AliquotaInterna(uf)) - icms, 0);
              cst = "10";
              break;
            case Tratamento::NaoContrib:
              base = vc;
              icms = Percentual(base, op.Aliquota);
              // The internal rate includes the poverty-fund share, so that share is taken out here
              // and charged separately as FCP. For BA, 19 - 2 - 7 leaves 10 percent: a sale of
              // 1000.00 gives 100.00 of DIFAL and 20.00 of FCP.
              difal = Percentual(base, AliquotaInterna(uf) - AliquotaFCP(uf) - op.Aliquota);
              fcp = Percentual(base, AliquotaFCP(uf));
              break;
          }
          // Values follow the column order of sqlLcto, and the increments run left to right inside
          // the braces. The accounting value is vc + st because retained ST is added to what the
          // customer pays, while the base remains vc.
          lcto->Vincular({Int(++id),
                          Int(kDemoEmpresa),
                          Int(e.Codigo),
                          TkVariant(data),
                          Txt(std::string(1, op.Origem)),
                          Txt(op.Cfop),
                          Txt(op.Conta),
                          Txt(uf),
                          Txt(std::get<0>(kParts.at(uf))),
                          Txt(std::to_string(++numeroDoc)),
                          Txt(cst),
                          Int(op.Aliquota),
                          Din(vc + st),
                          Din(base),
                          Din(icms),
                          Din(isentas),
                          Din(outras),
                          Din(baseST),
                          Din(st),
                          Din(difal),
                          Din(fcp)});
          lcto->Executar();
          // The first use of a key creates zeroed sums, so states without ST or DIFAL are present
          // too and are filtered out when the assessments are written.
          SomaUF& s = porUF[{e.Codigo, mes, uf}];
          s.ST += st;
          s.Difal += difal;
          s.Fcp += fcp;
        }
      }
    }
  }

  // Assessed ICMS periods: the matrix all three months with an opening credit balance, Niterói
  // until its end; São Paulo has only an IPI period (tax kind 2), so no ICMS assessment.
  const char* sqlPeriodo =
      "insert into PERIODOAPURADOFIS (CODIGOEMPRESA, CODIGOESTAB, TIPOIMPOSTO, DATAINICIAL, "
      "DATAFINAL, SALDOCREDORANTERIOR) values (?, ?, ?, ?, ?, ?)";
  // Only the matrix's January carries an opening credit, 1500.00; the other periods store null.
  for (int mes = 1; mes <= 3; ++mes) {
    int ultimo = mes == 2 ? 28 : 31;
    b.Executar(sqlPeriodo, {Int(kDemoEmpresa), Int(kDemoEstabMatriz), Int(1), Data(2026, mes, 1),
                            Data(2026, mes, ultimo), mes == 1 ? Din(150000) : Nulo()});
    // Niterói's February period runs to the 28th although its activity ends on the 20th, and it
    // has no period for March.
    if (mes <= 2)
      b.Executar(sqlPeriodo, {Int(kDemoEmpresa), Int(kDemoEstabNiteroi), Int(1), Data(2026, mes, 1),
                              Data(2026, mes, ultimo), Nulo()});
  }
  b.Executar(sqlPeriodo, {Int(kDemoEmpresa), Int(kDemoEstabSaoPaulo), Int(2), Data(2026, 1, 1),
                          Data(2026, 1, 31), Nulo()});

  // Other operations of the RJ assessment, one or more in each of the five ranges.
  struct Outra {
    int Codigo;
    const char* Obs;
    int64_t Centavos;
  };
  const Outra kOutras[] = {
      {31010, "Diferencial de alíquota - material de uso e consumo (NF-e 88123)", 84530},
      {31105, "Estorno de crédito - saídas isentas, proporcional (RICMS/RJ, Livro I, art. 37)",
       31275},
      {31201, "Crédito do ativo permanente - CIAP, parcela 1/48", 128750},
      {31240, "Crédito extemporâneo - NF-e 7741 de 11/2025, escrituração autorizada", 20000},
      {31302, "Estorno de débito - NF-e 4521 emitida com destaque indevido", 45500},
      {31401, "Dedução - ICMS antecipado recolhido na entrada (DARJ 0321)", 60000},
  };
  const char* sqlOutra =
      "insert into OUTRAOPERACAOICMSRJ (CODIGOOUTRAOPERACAO, CODIGOEMPRESA, CODIGOESTAB, "
      "DATALCTOFIS, CODIGOOPERACAOFIS, VALOROUTRAOPERACAOFIS, OBSERVOUTRAOPERACAOFIS, "
      "CODIGOAJUSTE) values (?, ?, ?, ?, ?, ?, ?, ?)";
  int64_t idOutra = 0;
  for (const Estab& e : kEstabs)
    for (int mes = 1; mes <= 3; ++mes)
      for (const Outra& o : kOutras) {
        // The remainder puts the days between 10 and 16, so Niterói keeps all its February
        // operations and loses those of March. Code 31105 leaves remainder 4 and falls on the
        // 14th.
        TDateTime data = EncodeDate(2026, mes, 10 + static_cast<int>(o.Codigo % 7));
        if (data > e.Fim) continue;
        // The monthly addition of 10.00 per month number makes the months differ and is not
        // scaled. Code 31240 for Niterói in February is 20000 * 45 / 100 + 2000 = 11000 centavos.
        b.Executar(sqlOutra, {Int(++idOutra), Int(kDemoEmpresa), Int(e.Codigo), TkVariant(data),
                              Int(o.Codigo), Din(o.Centavos * e.Escala / 100 + mes * 1000),
                              Txt(o.Obs), Nulo()});
      }

  // Obligations payable as the EFD import writes them: the revenue code, no variation, and the
  // obligation code: ICMS (000) and its poverty-fund share (006), due the 10th of the following
  // month; a period with a credit balance owes nothing.
  const char* sqlRecolher =
      "insert into ICMSRECOLHER (CODIGOICMSRECOLHER, CODIGOEMPRESA, CODIGOESTAB, DATAINICIAL, "
      "CODIGOOBRIGACAO, CODIGOIMPOSTO, DATAVENCIMENTO, VALOR) values (?, ?, ?, ?, ?, ?, ?, ?)";
  int64_t idRec = 0;
  for (const Estab& e : kEstabs)
    for (int mes = 1; mes <= 3; ++mes) {
      if (e.Codigo == kDemoEstabNiteroi && mes == 3) continue;
      // The assessment receives just the database and the keys, so the entries, periods and other
      // operations must already be inserted through this same connection, even though they are not
      // confirmed yet.
      ResumoApuracao r = CalcularApuracaoICMS(b, kDemoEmpresa, e.Codigo, EncodeDate(2026, mes, 1));
      int64_t devido = r.Centavos[13];
      if (devido <= 0) continue;
      // The fund's share is rounded and the ICMS row takes the rest, so the two always add up to
      // the amount owed: 12345 centavos give 1235 and 11110.
      int64_t fecp = Percentual(devido, 10);
      b.Executar(sqlRecolher,
                 {Int(++idRec), Int(kDemoEmpresa), Int(e.Codigo), Data(2026, mes, 1), Txt("000"),
                  Txt("0310"), Data(2026, mes + 1, 10), Din(devido - fecp)});
      // The due month is mes + 1 with no change of year, which works because the months stop at
      // March.
      b.Executar(sqlRecolher, {Int(++idRec), Int(kDemoEmpresa), Int(e.Codigo), Data(2026, mes, 1),
                               Txt("006"), Txt("0320"), Data(2026, mes + 1, 10), Din(fecp)});
    }

  // Tax substitution by state and DIFAL/FCP by destination state, from the entries above.
  const char* sqlST =
      "insert into APURACAOSTUF (CODIGOEMPRESA, CODIGOESTAB, DATAINICIAL, DATAFINAL, "
      "SIGLAESTADO, INDMOV, SLDCREDANT, DEVOL, RESSARC, OUTCRED, AJCRED, RETENCAO, OUTDEB, AJDEB, "
      "SLDDEVANT, DEDUCOES, ICMSRECOL, SLDCREDTRANSP, DEBESP) "
      "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  const char* sqlDifal =
      "insert into APURACAODIFALUF (CODIGOEMPRESA, CODIGOESTAB, DATAINICIAL, DATAFINAL, "
      "SIGLAESTADO, INDMOV, DIFALSLDCREDANT, DIFALTOTDEB, DIFALOUTDEB, DIFALTOTCRED, "
      "DIFALOUTCRED, DIFALSLDDEVANT, DIFALDEDUCOES, DIFALRECOL, DIFALSLDCREDTRANSP, DIFALDEBESP, "
      "FCPSLDCREDANT, FCPTOTDEB, FCPOUTDEB, FCPTOTCRED, FCPOUTCRED, FCPSLDDEVANT, FCPDEDUCOES, "
      "FCPRECOL, FCPSLDCREDTRANSP, FCPDEBESP) "
      "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  // Credit to carry forward for each establishment and state. It depends on porUF being ordered by
  // establishment, then month, then state, so that a month is handled after the one whose balance
  // it takes.
  std::map<std::pair<int, std::string>, int64_t> credST;
  for (const auto& [chave, s] : porUF) {
    auto [estab, mes, uf] = chave;
    int ultimo = mes == 2 ? 28 : 31;
    if (estab == kDemoEstabNiteroi && mes == 3) continue;
    if (s.ST > 0) {
      int64_t anterior = credST[{estab, uf}];
      // Only RJ gets returns, set at 5 percent of the month's ST.
      int64_t devol = uf == "RJ" ? Percentual(s.ST, 5) : 0;
      int64_t creditos = anterior + devol;
      // At most one of the two balances is above zero. ST of 100000 centavos with returns of 5000
      // and nothing carried in leaves 95000 due and 0 to carry.
      int64_t devedor = std::max<int64_t>(s.ST - creditos, 0);
      int64_t transp = std::max<int64_t>(creditos - s.ST, 0);
      credST[{estab, uf}] = transp;
      b.Executar(sqlST,
                 {Int(kDemoEmpresa), Int(estab), Data(2026, mes, 1), Data(2026, mes, ultimo),
                  Txt(uf), Int(1), Din(anterior), Din(devol), Din(0), Din(0), Din(0), Din(s.ST),
                  Din(0), Din(0), Din(devedor), Din(0), Din(devedor), Din(transp), Din(0)});
    }
    // Either amount is enough for a row: ES has no poverty-fund share, so its row holds DIFAL with
    // zeros in the FCP columns. There are no credits or deductions, so debit, balance and amount
    // due are equal.
    if (s.Difal > 0 || s.Fcp > 0) {
      b.Executar(sqlDifal, {Int(kDemoEmpresa),
                            Int(estab),
                            Data(2026, mes, 1),
                            Data(2026, mes, ultimo),
                            Txt(uf),
                            Int(1),
                            Din(0),
                            Din(s.Difal),
                            Din(0),
                            Din(0),
                            Din(0),
                            Din(s.Difal),
                            Din(0),
                            Din(s.Difal),
                            Din(0),
                            Din(0),
                            Din(0),
                            Din(s.Fcp),
                            Din(0),
                            Din(0),
                            Din(0),
                            Din(s.Fcp),
                            Din(0),
                            Din(s.Fcp),
                            Din(0),
                            Din(0)});
    }
  }

  // Book numbering of the matrix, which continues a book started in 2025 (its pages from sheet
  // 2: sheet 1 is the opening term's); Niterói has none.
  b.Executar(
      "insert into NUMERACAOLIVRO (CODIGOEMPRESA, CODIGOESTAB, TIPOLIVRO, LIVROINICIAL, "
      "FOLHAINICIAL, FOLHALIMITE, TEXTOFOLHA, IMPRESSAOTODASPAGINAS) "
      "values (?, ?, ?, ?, ?, ?, ?, ?)",
      {Int(kDemoEmpresa), Int(kDemoEstabMatriz), Int(6), Int(1), Int(1), Int(300), Txt("Folha"),
       Int(1)});
  // The recorded print ends at sheet 42 of a book limited to 300 and was made without terms, so
  // the book is still open and the next page is sheet 43 of book 1, unless the set-up asks for a
  // new book each year.
  b.Executar(
      "insert into LIVROIMPRESSO (CODIGOEMPRESA, CODIGOESTAB, TIPOLIVRO, NUMLIVRO, FOLHAINICIAL, "
      "FOLHAFINAL, DATAINICIAL, DATAFINAL, COMTERMOS, DATAIMPRESSAO) "
      "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {Int(kDemoEmpresa), Int(kDemoEstabMatriz), Int(6), Int(1), Int(2), Int(42), Data(2025, 7, 1),
       Data(2025, 12, 31), Int(0), Data(2026, 1, 5)});

  // An exception in any step above skips this confirmation and passes to CriarBancoDemo.
  t.Confirmar();
}

}  // namespace

void CriarBancoDemo(const std::string& caminho) {
  // Creation stays outside the try, so when it fails the cleanup does not run and whatever was
  // already at the path is not deleted by it.
  auto banco = Banco::Criar(caminho);
  try {
    PreencherDemo(*banco);
  } catch (...) {
    // The connection has to be closed before its files are removed, since an open file cannot be
    // deleted on some platforms and SQLite may still be using the -wal and -shm files beside it.
    // The original exception then goes on to the caller.
    banco.reset();
    for (const char* sufixo : {"", "-wal", "-shm"}) RemoverArquivo(caminho + sufixo);
    throw;
  }
}
