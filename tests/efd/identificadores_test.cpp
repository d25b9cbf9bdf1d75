// Identifiers of the EFD: the check digits of CNPJ (numeric and, from July 2026, alphanumeric),
// CPF and the RJ state registration, and a participant's wrong identifier kept with a warning.
#include <gtest/gtest.h>

#include "efd/importacao.h"
#include "efd_apoio.h"
#include "fiscal/identificadores.h"

using namespace efd_test;

// Exercises the identifier validators directly with good and bad values, then sends a bad CNPJ
// through a whole import. The direct calls show which inputs are refused and with what reason; the
// import shows that a refused value brings a warning and is still stored.
TEST(IdentificadoresEFD, DigitosVerificadores) {
  // The two flags are the results expected without and with the alphanumeric form. Letters must be
  // upper case and may not stand in the two final check digits, so 112223330001AB fails both ways.
  struct Caso {
    const char* Valor;
    bool Numerico, Alfanumerico;
  } kCnpjs[] = {
      {"11222333000181", true, true},   {"11222333000182", false, false},
      {"12ABC34501DE35", false, true},  {"12ABC34501DE36", false, false},
      {"12abc34501de35", false, false}, {"1122%333000181", false, false},
      {"1122233300018", false, false},  {"112223330001AB", false, false},
  };
  for (const auto& c : kCnpjs) {
    EXPECT_EQ(CNPJValido(c.Valor, false), c.Numerico) << c.Valor;
    EXPECT_EQ(CNPJValido(c.Valor, true), c.Alfanumerico) << c.Valor;
  }
  EXPECT_TRUE(CPFValido("52998224725"));
  for (const char* cpf : {"52998224726", "5299822472", "529982247A5", ""})
    EXPECT_FALSE(CPFValido(cpf)) << cpf;
  EXPECT_TRUE(InscricaoEstadualValida("06540481", "RJ"));
  EXPECT_EQ(MotivoInscricaoEstadual("06540482", "RJ"), "dígito verificador errado");
  EXPECT_EQ(MotivoInscricaoEstadual("0654048", "RJ"), "a do RJ tem 8 dígitos");
  // An empty reason means that the registration was accepted.
  EXPECT_EQ(MotivoInscricaoEstadual("247750514", "AL"), "");
  EXPECT_EQ(MotivoInscricaoEstadual("ISENTO", "SP"), "só pode ter dígitos");
}

TEST(IdentificadoresEFD, ParticipanteComIdentificadorInvalidoEAvisado) {
  Temporario db(".db");
  auto banco = NovoBanco(db);
  auto linhas = Linhas(Fixture("rj-2025-01.txt"));
  // Guards the fixed index: if the fixture gains a line above P2, the test stops here instead of
  // overwriting another record.
  ASSERT_EQ(linhas.at(5).rfind("|0150|P2|", 0), 0u);
  linhas.at(5) =
      "|0150|P2|CLIENTE RIO LTDA|1058|11222333000263||12345674|3304557||RUA C|3||CENTRO|";
  Temporario arq(".txt");
  GravarBytes(arq.Caminho(), Juntar(linhas));
  auto r = ImportarEFD(*banco, arq.Caminho());
  bool achou = false;
  for (const auto& a : r.Avisos)
    achou = achou || a == "registro 0150, linha 6: participante P2 com CNPJ '11222333000263' "
                          "inválido";
  EXPECT_TRUE(achou) << ::testing::PrintToString(r.Avisos);
  // The digits are stored as they were read, wrong check digit included.
  EXPECT_EQ(banco->Consultar("SELECT INSCRFEDERAL FROM PARTICIPANTE WHERE CODIGOPART = 'P2'"),
            (std::vector<std::vector<TkVariant>>{{std::string("11222333000263")}}));
}
