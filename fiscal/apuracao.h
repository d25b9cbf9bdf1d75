// The ICMS assessment of one period (items 001 to 014 of the book model), computed from the
// fiscal entries and the RJ other operations. The RJ provider prints it; the EFD reconciliation
// compares it with the declared figures.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "fiscal/banco.h"

// Codes of the summary lines; items 002, 003, 006, 007 and 012 sum the other operations of
// their range (inclusive bounds).
inline constexpr int kCodigoItemApuracao[15] = {0,     31750, 31751, 31752, 31753,
                                                31754, 31755, 31756, 31757, 31758,
                                                31759, 31760, 31761, 31762, 31763};
struct FaixaOutraOperacao {
  int Item;
  int Inicio;
  int Fim;
};
inline constexpr FaixaOutraOperacao kFaixasOutrasOperacoes[5] = {
    {2, 31000, 31099},   // other debits
    {3, 31100, 31199},   // reversal of credits
    {6, 31200, 31299},   // other credits
    {7, 31300, 31399},   // reversal of debits
    {12, 31400, 31449},  // deductions
};

struct ResumoApuracao {
  TDateTime DataInicial;
  TDateTime DataFinal;
  // Items 1..14 in cents (index 0 unused). Every item is exact: sums are taken in cents.
  std::array<int64_t, 15> Centavos{};
  double Item(int n) const { return DeCentavos(Centavos.at(static_cast<size_t>(n))); }
};

struct LinhaApuracao {
  int TipoRegistro;  // 0 block heading, 1 summary line
  int Codigo;        // 0 on headings
  std::string Descricao;
  double Valor;
};

// A period's fiscal entries (LCTOFIS) summed per origin ('A' entries, 'B' outputs), CFOP and
// account, in cents, ordered by that key (a null account before any other).
struct TotalCFOP {
  std::string Origem, Cfop;
  bool ComConta = false;
  std::string Conta;
  std::array<int64_t, 5> Centavos{};  // VALORCONTABIL, BASEICMS, VALORICMS, ISENTASICMS, OUTRASICMS
};
std::vector<TotalCFOP> TotaisCFOP(Banco& banco, int emp, int estab, TDateTime inicio, TDateTime fim,
                                  bool entradas = true, bool saidas = true);

// Every period's totals read under one read snapshot, kept in a temporary file in the order
// read: a print's second pass over the same periods reads each back (one read of a few hundred
// bytes) instead of the period's entries. Memory holds only where each period's record lies
// (a few dozen bytes a period); whatever the file cannot give is read from the database again.
class MemoriaTotais {
 public:
  MemoriaTotais();
  ~MemoriaTotais();
  MemoriaTotais(const MemoriaTotais&) = delete;
  MemoriaTotais& operator=(const MemoriaTotais&) = delete;
  // TotaisCFOP of the period, from the file when read before under the snapshot in progress;
  // outside a snapshot always from the database, and nothing kept.
  std::vector<TotalCFOP> Obter(Banco& banco, int emp, int estab, TDateTime inicio, TDateTime fim,
                               bool entradas = true, bool saidas = true);

 private:
  struct Rep;
  std::unique_ptr<Rep> FRep;
};

// The totals of the one period read last, both sides: the assessment reads them and the CFOP
// listing of the same period takes them instead of reading the entries again, in the same read
// snapshot only.
struct TotaisDoPeriodo {
  uint64_t Leitura = 0;  // Banco::LeituraAtual when read
  int Empresa = 0, Estab = 0;
  double Inicio = 0, Fim = 0;  // dates
  bool Lidos = false;
  std::vector<TotalCFOP> Totais;
  MemoriaTotais Memoria;  // every period read under the snapshot, for a second pass
  bool Sao(const Banco& banco, int emp, int estab, TDateTime inicio, TDateTime fim) const;
};

// Assessment of the ICMS period of the establishment that starts on `dataInicial` (a row of
// PERIODOAPURADOFIS, tax kind 1). Item 009 is item 014 of the previous assessed period when that
// period ends the day before; otherwise (first period, or after a gap) it is the period's stored
// opening balance (SALDOCREDORANTERIOR, 0 when null). Raises EDatabaseError "Período de apuração
// não encontrado: ..." for a start that is no assessed period.
// - 001 ICMS of outputs, 005 ICMS of entries (LCTOFIS in the period's dates);
// - 002/003/006/007/012 other operations of the ranges above posted in the period's dates,
//   observation or not;
// - 004 = 001+002+003; 008 = 005+006+007; 010 = 008+009; 011 = max(004-010, 0);
//   013 = max(011-012, 0); 014 = max(010+012-004, 0).
ResumoApuracao CalcularApuracaoICMS(Banco& banco, int codigoEmpresa, int codigoEstab,
                                    TDateTime dataInicial);

// The same, remembering the periods computed (a print computes each chain of periods once).
class CalculadoraApuracao {
 public:
  explicit CalculadoraApuracao(Banco& banco, std::shared_ptr<TotaisDoPeriodo> totais = {})
      : FBanco(banco), FTotais(std::move(totais)) {}
  const ResumoApuracao& Calcular(int codigoEmpresa, int codigoEstab, TDateTime dataInicial);

 private:
  Banco& FBanco;
  std::shared_ptr<TotaisDoPeriodo> FTotais;
  std::map<std::tuple<int, int, double>, ResumoApuracao> FCache;
};

// The summary rows in the book model's order: heading "DÉBITO DO IMPOSTO", 001-004, heading
// "CRÉDITO DO IMPOSTO", 005-010, heading "APURAÇÃO DOS SALDOS", 011-014.
std::vector<LinhaApuracao> LinhasApuracao(const ResumoApuracao& resumo);
