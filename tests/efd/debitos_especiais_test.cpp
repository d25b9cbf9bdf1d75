// The special debits (E110 DEB_ESP) itemised: E111 adjustments of nature 5, document adjustments
// of special debits (C197 with COD_AJ's third character 7) and extemporaneous output documents,
// each a line under the summary's "DÉBITOS ESPECIAIS" that adds up to the declared figure; a
// difference is a line of its own, a warning of the import and a divergence of the
// reconciliation. The cases are edits of the fixture rj-2025-01.txt, whose DEB_ESP of 21,00 is
// the extemporaneous document nº 150 (20,00) and the adjustment RJ050001 (1,00).
#include <gtest/gtest.h>

#include <functional>

#include "efd/conciliacao.h"
#include "efd/importacao.h"
#include "efd_apoio.h"
#include "fiscal/provedores.h"
#include "host/format.h"

using namespace efd_test;

namespace {

using Linhas_t = std::vector<std::string>;
using Tabela_t = std::vector<std::string>;

const char kE110[] =
    "|E110|770,00|18,00|7,00|4,00|402,00|10,00|30,00|2,00|50,00|305,00|13,00|292,00|0,00|";

// The file with DEB_ESP declared as `debEsp`, and `extras` inserted after line `depois`.
std::function<void(Linhas_t&)> Editar(const std::string& debEsp, int depois = 0,
                                      const Linhas_t& extras = {}) {
  return [=](Linhas_t& l) {
    EXPECT_EQ(l.at(43).rfind("|E110|", 0), 0u);
    l[43] = std::string(kE110) + debEsp + "|";
    l.insert(l.begin() + depois, extras.begin(), extras.end());
    l = Recontar(l);
  };
}

struct Caso {
  const char* Nome;
  std::function<void(Linhas_t&)> Editar;
  Tabela_t Partes;        // DEBITOESPECIAL: record|code|description|cents, in order
  Tabela_t Resumo;        // the provider's rows under the heading: kind|text|value
  const char* Aviso;      // the import's warning about them, or empty
  int64_t DiferencaConc;  // reconciliation's DEB_ESP difference, cents
};

const char kDoc150[] = "C100|nº 150|saída extemporânea de 20/12/2024 (COD_SIT 01)|2000";
const char kE111[] = "E111|RJ050001|DÉBITO ESPECIAL|100";

const Caso kCasos[] = {
    {"as partes do arquivo somam o declarado",
     Editar("21,00"),
     {kDoc150, kE111},
     {"1|Débitos especiais (extra-apuração)|21,00",
      "2|nº 150 - saída extemporânea de 20/12/2024 "
      "(COD_SIT 01)|20,00",
      "2|RJ050001 - DÉBITO ESPECIAL|1,00"},
     "",
     0},
    // Two document adjustments of one code and description: one line, their sum; in file order.
    {"ajustes de documento de débito especial",
     Editar("26,50", 21,
            {"|C197|RJ70000005|FECP POR DOCUMENTO||0|0|4,00|0|",
             "|C197|RJ70000005|FECP POR DOCUMENTO||0|0|1,50|0|"}),
     {"C197|RJ70000005|FECP POR DOCUMENTO|550", kDoc150, kE111},
     {"1|Débitos especiais (extra-apuração)|26,50", "2|RJ70000005 - FECP POR DOCUMENTO|5,50",
      "2|nº 150 - saída extemporânea de 20/12/2024 (COD_SIT 01)|20,00",
      "2|RJ050001 - DÉBITO "
      "ESPECIAL|1,00"},
     "",
     0},
    {"declarado maior que as partes",
     Editar("30,00"),
     {kDoc150, kE111},
     {"1|Débitos especiais (extra-apuração)|30,00",
      "2|nº 150 - saída extemporânea de 20/12/2024 "
      "(COD_SIT 01)|20,00",
      "2|RJ050001 - DÉBITO ESPECIAL|1,00",
      "2|Diferença entre o declarado e os débitos detalhados|9,00"},
     "registro E110, linha 44: os débitos especiais detalhados no arquivo (E111 de natureza 5, "
     "ajustes de documento de débito especial e saídas extemporâneas) somam 21,00 e o DEB_ESP "
     "declarado é 30,00; a diferença de 9,00 sai no livro numa linha própria",
     2100 - 3000},
    // A declared zero with parts still lists them, and their sum as a negative difference.
    {"declarado zero com partes",
     Editar("0"),
     {kDoc150, kE111},
     {"1|Débitos especiais (extra-apuração)|0,00",
      "2|nº 150 - saída extemporânea de 20/12/2024 "
      "(COD_SIT 01)|20,00",
      "2|RJ050001 - DÉBITO ESPECIAL|1,00",
      "2|Diferença entre o declarado e os débitos detalhados|-21,00"},
     "registro E110, linha 44: os débitos especiais detalhados no arquivo (E111 de natureza 5, "
     "ajustes de documento de débito especial e saídas extemporâneas) somam 21,00 e o DEB_ESP "
     "declarado é 0,00; a diferença de -21,00 sai no livro numa linha própria",
     2100},
};

Tabela_t Linhas(Banco& b, const std::string& sql) {
  Tabela_t t;
  for (const auto& l : b.Consultar(sql)) {
    std::string s;
    for (const auto& c : l) s += (s.empty() ? "" : "|") + VarToStr(c);
    t.push_back(s);
  }
  return t;
}

// The summary rows from the "DÉBITOS ESPECIAIS" heading on, as the provider gives them.
Tabela_t ResumoDosDebitos(Banco& b) {
  TkTribDPGerarICMSRJ dm(b);
  dm.Param("pCodigoEmpresa").SetValue("1");
  dm.Param("pCodigoEstab").SetValue("1");
  dm.Param("pDataInicial").SetAsDate(EncodeDate(2025, 1, 1));
  dm.GerarDados();
  auto* ds = As<TkClientDataSet>(dm.FindComponent("cdsOperacoesProprias"));
  Tabela_t t;
  bool debitos = false;
  for (ds->First(); !ds->Eof(); ds->Next()) {
    const std::string descricao = ds->FieldByName("Descricao")->AsString();
    if (ds->FieldByName("TipoRegistro")->AsInteger() == 0) {
      debitos = descricao == "DÉBITOS ESPECIAIS";
      continue;
    }
    if (debitos)
      t.push_back(ds->FieldByName("TipoRegistro")->AsString() + "|" + descricao + "|" +
                  FormatFloat("#,##0.00", ds->FieldByName("VALOR")->AsFloat()));
  }
  return t;
}

}  // namespace

TEST(DebitosEspeciaisEFD, CadaParteNumaLinhaEADiferencaNumaPropria) {
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Nome);
    auto linhas = efd_test::Linhas(Fixture("rj-2025-01.txt"));
    c.Editar(linhas);
    Temporario arq(".txt"), db(".db");
    GravarBytes(arq.Caminho(), Juntar(linhas));
    auto banco = NovoBanco(db);
    auto r = ImportarEFD(*banco, arq.Caminho());
    EXPECT_EQ(Linhas(*banco,
                     "SELECT REGISTRO, CODIGO, DESCRICAO, CAST(ROUND(VALOR * 100) AS INTEGER) FROM "
                     "DEBITOESPECIAL ORDER BY SEQUENCIA"),
              c.Partes);
    EXPECT_EQ(ResumoDosDebitos(*banco), c.Resumo);
    Tabela_t avisos;
    for (const auto& a : r.Avisos)
      if (a.find("débitos especiais detalhados") != std::string::npos) avisos.push_back(a);
    EXPECT_EQ(avisos, std::string(c.Aviso).empty() ? Tabela_t{} : Tabela_t{c.Aviso});
    auto periodos = ConciliarApuracoes(*banco, 0, {}, TDateTime(), TDateTime());
    ASSERT_EQ(periodos.size(), 1u);
    const LinhaConciliacao* deb = nullptr;
    for (const auto& l : periodos[0].Linhas)
      if (l.Grupo == "DEB_ESP") deb = &l;
    ASSERT_NE(deb, nullptr);
    EXPECT_EQ(deb->Diferenca(), c.DiferencaConc);
    EXPECT_EQ(periodos[0].Diverge(), c.DiferencaConc != 0);
  }
}

// A file replaced keeps only its new parts.
TEST(DebitosEspeciaisEFD, SubstituirOArquivoTrocaAsPartes) {
  Temporario db(".db");
  auto banco = NovoBanco(db);
  ImportarEFD(*banco, Fixture("rj-2025-01.txt"));
  OpcoesImportacaoEFD op;
  op.Substituir = true;
  ImportarEFD(*banco, Fixture("rj-2025-01.txt"), op);
  EXPECT_EQ(Contar(*banco, "DEBITOESPECIAL"), 2);
}
