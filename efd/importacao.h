// Import of EFD ICMS/IPI files into the fiscal database: one transaction per file, the
// establishment's period replaced whole, nothing loaded from a file that is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "efd/leitor.h"
#include "fiscal/banco.h"

struct OpcoesImportacaoEFD {
  // Replace the data an establishment already has in the file's period; without it such a
  // file is refused.
  bool Substituir = false;
  // Import a file whose 0000 CNPJ has the right form but wrong check digits (an anonymised copy,
  // for example), with a warning; without it such a file is refused.
  bool AceitarCNPJInvalido = false;
  // Bytes read and file size, about every megabyte and once at the end.
  std::function<void(int64_t lidos, int64_t total)> Progresso;
  // The file as read ahead on another thread (same records, same refusals); null reads it here.
  LeituraAntecipada* Leitura = nullptr;
};

struct ResultadoImportacaoEFD {
  std::string Arquivo;
  int CodigoEmpresa = 0;
  int CodigoEstab = 0;
  bool EstabNovo = false;
  bool Substituido = false;
  TDateTime DataInicial;
  TDateTime DataFinal;
  int64_t Linhas = 0;
  int Participantes = 0;
  int Lancamentos = 0;
  int Periodos = 0;
  int OutrasOperacoes = 0;
  int Obrigacoes = 0;
  int ApuracoesST = 0;
  int ApuracoesDifal = 0;
  int ObrigacoesUF = 0;  // E250 and E316
  // Soft findings: analytic records this import does not read, adjustments outside the book.
  std::vector<std::string> Avisos;
  // One line: what was loaded where.
  std::string Resumo() const;
};

// A file whose establishment already has data in the file's period, imported without
// Substituir: nothing of it is kept, and nothing is wrong with it.
class EArquivoJaImportado : public EArquivoEFD {
 public:
  using EArquivoEFD::EArquivoEFD;
};

// Imports one file. Raises EArquivoEFD for a refused file (nothing of it is kept; an
// EArquivoJaImportado when its period is already in the database) and EDatabaseError for a
// database failure.
ResultadoImportacaoEFD ImportarEFD(Banco& banco, const std::string& caminho,
                                   const OpcoesImportacaoEFD& opcoes = {});

// "Isentas ou não tributadas" and "Outras" of an analytic line, in cents, from its CST: the
// operation value beyond the ICMS base is exempt for CST 30, 40 and 41; for CST 20 and 70 the
// base reduction (`reducaoBase`, or the whole rest when the record has no such field) is exempt
// and the remainder other; for every other CST the rest is other. Nothing when the base is not
// below the operation value.
struct IsentasOutras {
  int64_t Isentas = 0;
  int64_t Outras = 0;
};
IsentasOutras DerivarIsentasOutras(std::string_view cst, int64_t valorOperacao, int64_t baseICMS,
                                   int64_t reducaoBase, bool temReducaoBase);

// Range of the RJ other operations an adjustment goes to, from its code: for an assessment
// adjustment (E111, 8 characters) the nature digit, its fourth character (0 other debits
// 31000, 1 reversal of credits 31100, 2 other credits 31200, 3 reversal of debits 31300,
// 4 deductions 31400); for a document adjustment (C197/D197, 10 characters) the rules by which
// the assessment counts it (third character 3-5 other debits, 0-2 other credits, 6 deductions;
// fourth character 0 or 3-8). False for a code the book's assessment does not count (special
// debits, tax substitution, DIFAL/FCP, informative codes).
struct FaixaAjuste {
  int Inicio = 0;
  int Fim = 0;
};
bool TryFaixaAjuste(std::string_view codigo, bool documento, FaixaAjuste& faixa);

// State of an IBGE municipality code (its first two digits); empty when unknown.
std::string UFDoMunicipio(std::string_view codigoMunicipio);
