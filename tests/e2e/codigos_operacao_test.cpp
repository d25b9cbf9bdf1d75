// The other-operation codes an EFD import gives to adjustment codes are numbered per company: an
// office's other companies filling a summary line's range never refuse the next company's file,
// and the codes already given stay.
#include <gtest/gtest.h>

#include <string>

#include "base_e2e.h"
#include "sql_direto.h"

namespace {

class CodigosDeOperacao : public kteste::TesteE2E {
 protected:
  CodigosDeOperacao() : TesteE2E("klivro-e2e-codigos") {}
};

TEST_F(CodigosDeOperacao, OutraEmpresaComAFaixaCheiaNaoRecusaAImportacao) {
  const std::string db = NovoArquivoDemo();
  ASSERT_FALSE(HasFailure());
  // The demo's company holds every code of 31000-31099, one adjustment code each.
  Sql(db,
      "with recursive n(i) as (select 0 union all select i + 1 from n where i < 99) insert into "
      "OUTRAOPERACAOICMSRJ (CODIGOOUTRAOPERACAO, CODIGOEMPRESA, CODIGOESTAB, DATALCTOFIS, "
      "CODIGOOPERACAOFIS, VALOROUTRAOPERACAOFIS, OBSERVOUTRAOPERACAOFIS, CODIGOAJUSTE) select "
      "900000 + i, 1, 1, '2025-12-01', 31000 + i, 1, 'ajuste ' || i, printf('RJ00%04d', i) "
      "from n");
  auto r = Rodar({"importar-efd", kteste::kEfdSC, "--db", db});
  EXPECT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  EXPECT_EQ(r.Erros.find("não há código de operação livre"), std::string::npos) << r.Erros;
  // The new company's debit adjustment takes the first code of its own range.
  EXPECT_EQ(ContarNoArquivo(db,
                            "select CODIGOOPERACAOFIS from OUTRAOPERACAOICMSRJ where "
                            "CODIGOEMPRESA <> 1 and CODIGOAJUSTE = 'SC009999'"),
            31000);
  // The codes given before stay.
  EXPECT_EQ(ContarNoArquivo(db,
                            "select count(*) from OUTRAOPERACAOICMSRJ where CODIGOEMPRESA = 1 and "
                            "CODIGOOPERACAOFIS = 31000 + CODIGOOUTRAOPERACAO - 900000"),
            100);
}

}  // namespace
