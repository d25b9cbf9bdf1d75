// Files the import refuses: each refusal names the file, line, record and field, and loads
// nothing. The cases are edits of the valid fixture rj-2025-01.txt.
#include <gtest/gtest.h>

#include <functional>

#include "efd/importacao.h"
#include "efd_apoio.h"

using namespace efd_test;

namespace {

using Linhas_t = std::vector<std::string>;

// Drives the import with damaged files and checks both the error and the database afterwards. Each
// case builds the bytes of a file from the valid fixture's lines; the main test writes them to a
// temporary file, imports it and compares the position carried by EArquivoEFD and part of its
// message. All cases run against one database that already holds another period, so a case that
// left data behind would show up at once. Two more tests cover a missing file and a period
// imported twice, where the second import needs Substituir.
struct Caso {
  const char* Nome;
  std::function<std::string(Linhas_t)> Montar;  // the file's bytes from the fixture's lines
  // Counted from 1, in the edited file and not in the fixture; 0 for the empty file, which has no
  // line to point at.
  int Linha;
  // Empty when the refusal comes before a record could be recognised, as with a line that lacks
  // delimiters.
  const char* Registro;
  // Counted with the record name as field 1; 0 when the refusal concerns the record or the file as
  // a whole, such as a wrong number of fields.
  int Campo;
  // Looked for anywhere in the message, so a case can give just the part that identifies its
  // refusal.
  const char* Trecho;
};

// Replaces one line, numbered from 1 as in the error messages. The lines arrive by value, so the
// edit stays within its case. By default the closing totals are left as the fixture has them,
// which suits a line replaced by another of the same record.
std::function<std::string(Linhas_t)> Trocar(int linha, std::string texto, bool recontar = false) {
  return [=](Linhas_t l) {
    l.at(static_cast<size_t>(linha - 1)) = texto;
    return Juntar(recontar ? Recontar(l) : l);
  };
}

// Ignores the fixture, for content that is no edit of it: another file type, an empty file or one
// long run without line breaks.
std::function<std::string(Linhas_t)> Bytes(std::string b) {
  return [=](Linhas_t) { return b; };
}

const Caso kCasos[] = {
    {"não é EFD", Bytes("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n"), 1, "", 0,
     "não é um arquivo da EFD ICMS/IPI: a primeira linha não é o registro 0000"},
    {"vazio", Bytes(""), 0, "", 0, "arquivo vazio"},
    {"binário sem quebras de linha", Bytes(std::string(70000, '\x01')), 1, "", 0,
     "não é um arquivo da EFD ICMS/IPI"},
    {"0000 de outra escrituração (14 campos)",
     Trocar(1, "|0000|006|0|0||01012025|31012025|EMPRESA|11222333000181|RJ|3304557||00|1|"), 1,
     "0000", 0, "não é um arquivo da EFD ICMS/IPI: o registro 0000 tem 14 campos, e não 15"},
    {"truncado antes do 9999",
     [](Linhas_t l) {
       l.resize(50);
       return Juntar(l);
     },
     50, "E111", 0, "o arquivo termina sem o registro 9999 (arquivo incompleto)"},
    {"truncado no meio de uma linha",
     [](Linhas_t l) {
       // Adds a 52nd line without its closing '|'. It is refused for its format, before the
       // missing 9999 is considered, and therefore names no record.
       l.resize(51);
       return Juntar(l) + "|E111|RJ0";
     },
     52, "", 0, "linha fora do formato de registro"},
    {"linha sem delimitadores", Trocar(30, "lixo"), 30, "", 0, "linha fora do formato"},
    {"C190 com campo a menos", Trocar(14, "|C190|000|5102|20,00|2000,00|2000,00|400,00|0|0|0||"),
     14, "C190", 0, "quantidade de campos errada: 11 campos, o leiaute 019 espera 12"},
    // Counts outside every layout stay refused, also beside the tolerated earlier ones.
    {"D100 de 24 campos, de nenhum leiaute",
     Trocar(35,
            "|D100|0|1|P1|57|00|1||4001||08012025|09012025|0||100,00|0|1|100,00|100,00|12,00|0|||"
            "3550308|"),
     35, "D100", 0, "quantidade de campos errada: 24 campos, o leiaute 019 espera 25"},
    {"D100 com campo a mais",
     Trocar(35,
            "|D100|0|1|P1|57|00|1||4001||08012025|09012025|0||100,00|0|1|100,00|100,00|12,00|0|||"
            "3550308|3304557||"),
     35, "D100", 0, "quantidade de campos errada: 26 campos, o leiaute 019 espera 25"},
    {"C500 entre o leiaute antigo e o novo",
     Trocar(31,
            "|C500|0|1|P1|06|00|||0|9001|05012025|07012025|400,00|0|0|0|0|0|400,00|80,00|0|0||0|"
            "0||||"),
     31, "C500", 0, "quantidade de campos errada: 28 campos, o leiaute 019 espera de 33 a 40"},
    {"E116 sem dois campos finais", Trocar(53, "|E116|000|292,00|10022025|0310||||"), 53, "E116", 0,
     "quantidade de campos errada: 8 campos, o leiaute 019 espera 10"},
    {"E310 de 2016 num leiaute de 2025",
     Trocar(59, "|E310|1|0|40,00|0|8,00|0|0|0|48,00|0|48,00|0|0|"), 59, "E310", 0,
     "quantidade de campos errada: 14 campos, o leiaute 019 espera 22"},
    {"data inválida no documento",
     Trocar(10,
            "|C100|0|1|P1|55|00|1|101||32012025|06012025|1500,00|0|0|0|1500,00|0|0|0|0|1000,00|"
            "120,00|0|0|0|0|0|0|0|"),
     10, "C100", 10, "campo 10 DT_DOC: data inválida: '32012025' (esperado ddmmaaaa)"},
    {"data em outro formato no 0000",
     Trocar(1,
            "|0000|019|0|2025-01-01|31012025|EMPRESA DE TESTE LTDA|11222333000181||RJ|06540481|"
            "3304557|||A|1|"),
     1, "0000", 4, "campo 04 DT_INI: data inválida: '2025-01-01'"},
    {"número com ponto decimal",
     Trocar(44,
            "|E110|770.00|18,00|7,00|4,00|402,00|10,00|30,00|2,00|50,00|305,00|13,00|292,00|0,00|"
            "21,00|"),
     44, "E110", 2, "campo 02 VL_TOT_DEBITOS: número inválido: '770.00'"},
    {"número com letra", Trocar(11, "|C190|000|2102|12,00|1000,00|1000,00|12O,00|0|0|0|0||"), 11,
     "C190", 7, "campo 07 VL_ICMS: número inválido: '12O,00'"},
    {"9900 que não confere", Trocar(70, "|9900|C190|9|"), 70, "9900", 3,
     "o arquivo tem 8 registros C190 e o 9900 informa 9"},
    {"9900 de registro ausente", Trocar(71, "|9900|C191|1|"), 102, "9900", 0,
     "o registro C195 não está totalizado no bloco 9"},
    {"9999 que não confere", Trocar(102, "|9999|101|"), 102, "9999", 2,
     "o arquivo tem 102 linhas até o registro 9999 e o 9999 informa 101"},
    {"C990 que não confere", Trocar(33, "|C990|24|"), 33, "C990", 2,
     "o bloco C tem 25 linhas e o registro C990 informa 24"},
    {"9990 que não confere", Trocar(101, "|9990|41|"), 101, "9990", 2,
     "o bloco 9 tem 42 linhas e o registro 9990 informa 41"},
    {"analítico fora do documento",
     Trocar(10, "|C190|000|2102|12,00|1000,00|1000,00|120,00|0|0|0|0||"), 10, "C190", 0,
     "registro fora do seu grupo: deve seguir um C100"},
    {"CFOP inválido", Trocar(11, "|C190|000|4102|12,00|1000,00|1000,00|120,00|0|0|0|0||"), 11,
     "C190", 3, "campo 03 CFOP: CFOP inválido: '4102'"},
    {"código de ajuste da apuração inválido", Trocar(45, "|E111|RJ0X0001|AJUSTE|7,00|"), 45, "E111",
     2, "campo 02 COD_AJ_APUR: código de ajuste inválido: 'RJ0X0001'"},
    {"UF inválida",
     Trocar(1,
            "|0000|019|0|01012025|31012025|EMPRESA DE TESTE LTDA|11222333000181||XX|06540481|"
            "3304557|||A|1|"),
     1, "0000", 9, "campo 09 UF: UF inválida: 'XX'"},
    {"período sem E110",
     [](Linhas_t l) {
       l.erase(l.begin() + 43, l.begin() + 51);  // E110 and its E111
       // Eight lines are gone, while the 9999 would still declare 102, so the totals are redone to
       // leave the absent E110 as the fault under test.
       return Juntar(Recontar(l));
     },
     43, "E100", 0, "período de apuração sem o registro E110"},
    {"apuração fora do período do arquivo", Trocar(43, "|E100|01022025|28022025|"), 43, "E100", 2,
     "período de apuração fora do período do arquivo"},
    // The entity's identifiers: characters and check digits (a '%' would have matched another
    // company's root).
    {"CNPJ com '%'",
     Trocar(1,
            "|0000|019|0|01012025|31012025|EMPRESA DE TESTE LTDA|1122%333000181||RJ|06540481|"
            "3304557|||A|1|"),
     1, "0000", 7, "campo 07 CNPJ: CNPJ inválido: '1122%333000181'"},
    {"CNPJ com dígito verificador errado",
     Trocar(1,
            "|0000|019|0|01012025|31012025|EMPRESA DE TESTE LTDA|11222333000182||RJ|06540481|"
            "3304557|||A|1|"),
     1, "0000", 7, "campo 07 CNPJ: CNPJ inválido: '11222333000182'"},
    {"CNPJ alfanumérico antes de julho de 2026",
     Trocar(1,
            "|0000|019|0|01012025|31012025|EMPRESA DE TESTE LTDA|12ABC34501DE35||RJ|06540481|"
            "3304557|||A|1|"),
     1, "0000", 7, "campo 07 CNPJ: CNPJ inválido: '12ABC34501DE35'"},
    {"CPF com dígito verificador errado",
     Trocar(1,
            "|0000|019|0|01012025|31012025|EMPRESA DE TESTE LTDA||52998224726|RJ|06540481|"
            "3304557|||A|1|"),
     1, "0000", 8, "campo 08 CPF: CPF inválido: '52998224726'"},
    {"inscrição estadual do RJ com dígito errado",
     Trocar(1,
            "|0000|019|0|01012025|31012025|EMPRESA DE TESTE LTDA|11222333000181||RJ|06540482|"
            "3304557|||A|1|"),
     1, "0000", 10,
     "campo 10 IE: inscrição estadual inválida: '06540482' (dígito verificador errado)"},
    // Amounts beyond NUMERIC(15,2), and sums of adjustments that would leave it (or wrap around).
    {"valor além do que o livro registra",
     Trocar(11, "|C190|000|2102|12,00|1000,00|1000,00|99999999999999,00|0|0|0|0||"), 11, "C190", 7,
     "campo 07 VL_ICMS: valor fora do intervalo que o livro registra"},
    {"soma de ajustes além do que o livro registra",
     [](Linhas_t l) {
       std::string aj = l.at(18);  // C197 RJ30000001 of 15,00
       // Each value has 13 digits before the comma, the most NUMERIC(15,2) takes, so each fits by
       // itself.
       aj.replace(aj.find("|15,00|"), 7, "|9999999999999,99|");
       l.at(18) = l.at(19) = aj;
       return Juntar(l);
     },
     20, "C197", 7,
     "campo 07 VL_ICMS: a soma dos ajustes RJ30000001 passa do que o livro registra"},
};

}  // namespace

TEST(RecusasEFD, CadaRecusaNomeiaLinhaRegistroECampoENaoGravaNada) {
  Temporario db(".db");
  auto banco = NovoBanco(db);
  // Data of another period of the same establishment: a refused file leaves it as it is.
  ImportarEFD(*banco, Fixture("rj-2016-06-difal.txt"));
  // Taken after the valid import, so the comparison covers existing rows as well as new ones.
  std::string antes = Contagens(*banco);
  // Row counts would not reveal an establishment updated in place, so its name and start date are
  // compared too.
  auto nomeAntes = banco->Consultar("SELECT NOMEESTAB, DATAINICIOATIV FROM ESTAB");
  auto linhas = Linhas(Fixture("rj-2025-01.txt"));
  // The positions in kCasos hold just for this fixture length; stopping here avoids a long list of
  // misleading failures.
  ASSERT_EQ(linhas.size(), 102u);
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Nome);
    Temporario arq(".txt");
    GravarBytes(arq.Caminho(), c.Montar(linhas));
    try {
      ImportarEFD(*banco, arq.Caminho());
      // Records the failure without leaving the test, so the database checks below and the
      // remaining cases still run.
      ADD_FAILURE() << "file accepted";
    } catch (const EArquivoEFD& e) {
      std::string msg = e.what();
      EXPECT_EQ(e.Arquivo(), arq.Caminho());
      // Searching backwards from position 0 can match only at the start, so this tests that the
      // message begins with the path.
      EXPECT_EQ(msg.rfind(arq.Caminho() + ": ", 0), 0u) << msg;
      EXPECT_EQ(e.Linha(), c.Linha) << msg;
      EXPECT_EQ(e.Registro(), c.Registro) << msg;
      EXPECT_EQ(e.Campo(), c.Campo) << msg;
      EXPECT_NE(msg.find(c.Trecho), std::string::npos) << msg;
    }
    // Checked after each case, so that rows left by a refused file are blamed on the case that
    // wrote them.
    EXPECT_EQ(Contagens(*banco), antes);
    EXPECT_EQ(banco->Consultar("SELECT NOMEESTAB, DATAINICIOATIV FROM ESTAB"), nomeAntes);
  }
}

TEST(RecusasEFD, ArquivoInexistente) {
  Temporario db(".db");
  auto banco = NovoBanco(db);
  try {
    ImportarEFD(*banco, "/nao/existe.txt");
    FAIL();
  } catch (const EArquivoEFD& e) {
    // The whole text is compared: with no file there is no line, record or field to mention.
    EXPECT_STREQ(e.what(), "/nao/existe.txt: arquivo não encontrado");
  }
}

TEST(RecusasEFD, PeriodoJaImportadoSoComSubstituir) {
  Temporario db(".db");
  auto banco = NovoBanco(db);
  ImportarEFD(*banco, Fixture("rj-2025-01.txt"));
  std::string antes = Contagens(*banco);
  try {
    ImportarEFD(*banco, Fixture("rj-2025-01.txt"));
    FAIL() << "second import accepted";
  } catch (const EArquivoEFD& e) {
    // The conflict is reported at the 0000, the record that carries the establishment and the
    // period.
    EXPECT_EQ(e.Linha(), 1);
    EXPECT_EQ(e.Registro(), "0000");
    EXPECT_NE(std::string(e.what()).find(
                  "o estabelecimento 1 da empresa 1 já tem dados de 01/01/2025 a 31/01/2025; use "
                  "--substituir para substituí-los"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(Contagens(*banco), antes);
  OpcoesImportacaoEFD op;
  op.Substituir = true;
  auto r = ImportarEFD(*banco, Fixture("rj-2025-01.txt"), op);
  EXPECT_TRUE(r.Substituido);
  // Equal counts after the replacement show that the old rows were removed: adding the same file
  // on top would have raised them.
  EXPECT_EQ(Contagens(*banco), antes);
}
