#include "host/services.h"
#include "plugin/kTribORLivroApuracaoICMSRJ.h"

namespace {

// The RJ other-operation code ranges, both ends included; the last ends at 31449.
struct FaixaCodigos {
  uint16_t Inicio;
  uint16_t Fim;
};
constexpr FaixaCodigos kFaixas[5] = {
    {31000, 31099}, {31100, 31199}, {31200, 31299}, {31300, 31399}, {31400, 31449}};

std::string Literal(uint16_t codigo) {
  return ValorParaSQL(static_cast<int64_t>(codigo), TFieldType::ftFloat);
}

}  // namespace

void TkTribORLivroApuracaoICMSRJ::AbrirOutrasOperacoes() {
  std::vector<TkVariant> valores{static_cast<int64_t>(FCodigoEmpresa),
                                 static_cast<int64_t>(FCodigoEstab), FPeriodoInicial,
                                 FPeriodoFinal};
  if (curOutraOper == nullptr) {
    curOutraOper = As<TkClientDataSet>(
        ExecutarSQL(MontarSQLOutrasOperacoes(), valores, true, true, -1, "", nullptr, true));
    fld_ValorOutOper = curOutraOper->FieldByName("VALOROUTRAOPERACAOFIS");
    fld_ObsOutOper = curOutraOper->FieldByName("OBSERVOUTRAOPERACAOFIS");
  } else {
    RefreshSQL(curOutraOper, valores, true);
  }
}

std::string TkTribORLivroApuracaoICMSRJ::MontarSQLOutrasOperacoes() {
  std::string sql =
      "SELECT CODIGOOPERACAOFIS, VALOROUTRAOPERACAOFIS, OBSERVOUTRAOPERACAOFIS FROM "
      "OUTRAOPERACAOICMSRJ WHERE CODIGOEMPRESA = :CODIGEMPRESA AND CODIGOESTAB = :CODIGOESTAB "
      "AND DATALCTOFIS BETWEEN :DATAINICIAL AND :DATAFINAL AND (CODIGOOPERACAOFIS BETWEEN ";
  sql += Literal(kFaixas[0].Inicio) + " and " + Literal(kFaixas[0].Fim);
  for (int i = 1; i < 5; ++i)
    sql += " OR  CODIGOOPERACAOFIS BETWEEN " + Literal(kFaixas[i].Inicio) + " and " +
           Literal(kFaixas[i].Fim);
  // Every operation of the ranges is listed, with or without an observation, so that the rows
  // under a summary line add up to the line, which counts them all.
  sql += ") ";
  sql += "ORDER BY CODIGOOPERACAOFIS";
  return sql;
}
