// Doubtful files the import still loads, each doubt named once with its record and line: a
// layout version not valid for the file's period, text damaged before it reached us, a file of
// another state, a CNPJ with wrong check digits (only when asked). The cases are edits of the
// valid fixture rj-2025-01.txt.
#include <gtest/gtest.h>

#include <functional>

#include "efd/importacao.h"
#include "efd_apoio.h"

using namespace efd_test;

namespace {

using Linhas_t = std::vector<std::string>;

// Stands in for the fixture's first line in the cases that edit record 0000. Trocar finds its
// targets here by exact text, so changing a field such as |019| or the CNPJ breaks the cases that
// search for it. The dates 01012025 to 31012025 are the 01/2025 named in the layout warnings.
const char kLinha0000[] =
    "|0000|019|0|01012025|31012025|EMPRESA DE TESTE "
    "LTDA|11222333000181||RJ|06540481|3304557|||A|1|";

// Replaces only the first match. A missing `de` marks the test as failed but returns the text
// unchanged, so the case still runs; ASSERT_NE would not compile in a function that returns a
// value.
std::string Trocar(std::string texto, const std::string& de, const std::string& para) {
  const size_t p = texto.find(de);
  EXPECT_NE(p, std::string::npos) << de;
  if (p != std::string::npos) texto.replace(p, de.size(), para);
  return texto;
}

struct Caso {
  const char* Nome;
  // Edits the lines in place. Indexes count from 0 and the warnings count from 1, so l[44] is
  // reported as "linha 45".
  std::function<void(Linhas_t&)> Editar;
  bool AceitarCNPJInvalido;
  const char* Aviso;  // the one warning of its kind, whole
};

const Caso kCasos[] = {
    {"leiaute de 2023 num arquivo de 2025",
     [](Linhas_t& l) { l[0] = Trocar(kLinha0000, "|019|", "|017|"); }, false,
     "registro 0000, linha 1: o arquivo declara o leiaute 017, mas o período 01/2025 pede o 019"},
    {"leiaute posterior ao período",
     [](Linhas_t& l) { l[0] = Trocar(kLinha0000, "|019|", "|020|"); }, false,
     "registro 0000, linha 1: o arquivo declara o leiaute 020, mas o período 01/2025 pede o 019"},
    {"U+FFFD em dois participantes (UTF-8 válido)",
     [](Linhas_t& l) {
       l[4] =
           "|0150|P1|FORNECEDOR S\xEF\xBF\xBDO PAULO LTDA|1058|11444777000161|||3550308||RUA B|2|"
           "|SE|";
       l[5] =
           "|0150|P2|CLIENTE RIO LTDA|1058|11222333000262||12345674|3304557||RUA C|3||SANTA "
           "AM\xEF\xBF\xBDLIA|";
     },
     false,
     "texto danificado antes de chegar ao programa: 2 caracteres danificados (U+FFFD) em 0150, "
     "primeiro na linha 5; o texto é gravado como está"},
    // A Latin-1 line holding the UTF-8 bytes of "É": read as Latin-1, it becomes "Ã" and U+0089.
    {"UTF-8 lido como ISO-8859-1",
     [](Linhas_t& l) {
       // C7 followed by C3 cannot be UTF-8, which makes the whole line Latin-1 although C3 89
       // alone would be a valid pair. The literal is split after \x89 because the B of "BITO" is a
       // hex digit and would be taken into the escape.
       l[44] =
           "|E111|RJ000001|OUTRO D\xC3\x89"
           "BITO DA APURA\xC7\xC3O|7,00|";
     },
     false,
     "texto danificado antes de chegar ao programa: 1 sequência de dupla codificação (como "
     "\"Ã©\") em E111, primeira na linha 45; o texto é gravado como está"},
    {"as duas espécies, por registro",
     [](Linhas_t& l) {
       l[2] =
           "|0005|A\xEF\xBF\xBD\xEF\xBF\xBD"
           "CAR TESTE|20040002|AVENIDA RIO BRANCO|100|SALA "
           "5|CENTRO|2122223333||contato@teste.com.br|";
       // C3 83 C2 89 is the same "Ã" and U+0089, this time stored as valid UTF-8. With the next
       // line it makes the 2 sequences in E111, while the two adjacent U+FFFD of 0005 are counted
       // one by one.
       l[44] =
           "|E111|RJ000001|OUTRO D\xC3\x83\xC2\x89"
           "BITO|7,00|";
       l[45] =
           "|E111|RJ010001|ESTORNO DE CR\xC3\x83\xC2\x89"
           "DITO|4,00|";
     },
     false,
     "texto danificado antes de chegar ao programa: 2 caracteres danificados (U+FFFD) em 0005, "
     "primeiro na linha 3; 2 sequências de dupla codificação (como \"Ã©\") em E111, primeira na "
     "linha 45; o texto é gravado como está"},
    {"arquivo de outro estado",
     [](Linhas_t& l) {
       l[0] = Trocar(kLinha0000, "|RJ|06540481|3304557|", "|SC|258713372|4209102|");
     },
     false, "registro 0000, linha 1: o arquivo é de SC; este livro é o modelo do RJ"},
    {"CNPJ com dígitos errados, aceito",
     [](Linhas_t& l) { l[0] = Trocar(kLinha0000, "11222333000181", "11222333000182"); }, true,
     "registro 0000, linha 1: CNPJ '11222333000182' com dígitos verificadores inválidos, importado "
     "como está (--aceitar-cnpj-invalido)"},
};

// The warnings of the kinds these cases raise: none on the clean fixture.
bool DestaEspecie(const std::string& aviso) {
  // Fragments of the warning texts. A case for a new kind of warning needs its fragment here, or
  // its warning is filtered out and the comparison sees an empty list.
  for (const char* t : {"leiaute 0", "texto danificado", "este livro é o modelo", "CNPJ '"})
    if (aviso.find(t) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(AvisosEFD, ArquivoDuvidosoImportaComUmAvisoQueNomeiaRegistroELinha) {
  {
    Temporario db(".db");
    auto banco = NovoBanco(db);
    // The temporary result lives through the loop because Avisos is a data member; a getter
    // returning a reference would leave it dangling before C++23.
    for (const auto& a : ImportarEFD(*banco, Fixture("rj-2025-01.txt")).Avisos)
      EXPECT_FALSE(DestaEspecie(a)) << a;
  }
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Nome);
    // Read again for each case, so one case's edits do not reach the next.
    auto linhas = Linhas(Fixture("rj-2025-01.txt"));
    c.Editar(linhas);
    Temporario arq(".txt"), db(".db");
    GravarBytes(arq.Caminho(), Juntar(linhas));
    auto banco = NovoBanco(db);
    OpcoesImportacaoEFD op;
    op.AceitarCNPJInvalido = c.AceitarCNPJInvalido;
    auto r = ImportarEFD(*banco, arq.Caminho(), op);
    std::vector<std::string> avisos;
    for (const auto& a : r.Avisos)
      if (DestaEspecie(a)) avisos.push_back(a);
    // Comparing whole lists also fails on a repeated warning or on a second kind raised by the
    // same edit.
    EXPECT_EQ(avisos, std::vector<std::string>{c.Aviso});
    // The doubt must not cost any data: the entries and the one assessed period are still loaded.
    EXPECT_EQ(r.Lancamentos, 11);
    EXPECT_EQ(Contar(*banco, "PERIODOAPURADOFIS"), 1);
  }
}

TEST(AvisosEFD, CNPJComDigitosErradosRecusadoSemAOpcaoQueAMensagemNomeia) {
  // The first two rows share a CNPJ and differ only in the option, so the option alone decides
  // between refusal and import.
  struct CasoCNPJ {
    const char* Cnpj;
    bool Aceitar;
    const char* Trecho;  // empty: imported
  } kCnpjs[] = {
      {"11222333000182", false,
       "campo 07 CNPJ: CNPJ inválido: '11222333000182' (dígitos verificadores); para importar "
       "assim mesmo (uma cópia anonimizada, por exemplo), use --aceitar-cnpj-invalido"},
      {"11222333000182", true, ""},
      // The option covers the check digits only: a CNPJ of another form stays refused.
      {"1122233300018X", true,
       "campo 07 CNPJ: CNPJ inválido: '1122233300018X' (caracteres ou "
       "tamanho)"},
      {"112223330001", true, "(caracteres ou tamanho)"},
  };
  for (const auto& c : kCnpjs) {
    SCOPED_TRACE(std::string(c.Cnpj) + (c.Aceitar ? " com a opção" : " sem a opção"));
    auto linhas = Linhas(Fixture("rj-2025-01.txt"));
    linhas[0] = Trocar(kLinha0000, "11222333000181", c.Cnpj);
    Temporario arq(".txt"), db(".db");
    GravarBytes(arq.Caminho(), Juntar(linhas));
    auto banco = NovoBanco(db);
    OpcoesImportacaoEFD op;
    op.AceitarCNPJInvalido = c.Aceitar;
    if (std::string(c.Trecho).empty()) {
      EXPECT_EQ(ImportarEFD(*banco, arq.Caminho(), op).Lancamentos, 11);
      // The number is stored as the file gives it, wrong digits included.
      EXPECT_EQ(CelulaTexto(banco->Consultar("SELECT INSCRFEDERAL FROM ESTAB").at(0).at(0)),
                c.Cnpj);
      continue;
    }
    try {
      ImportarEFD(*banco, arq.Caminho(), op);
      // Reached only when nothing was thrown. It records the failure without leaving the test, so
      // the row count below is still checked.
      ADD_FAILURE() << "importado";
    } catch (const EArquivoEFD& e) {
      EXPECT_EQ(e.Linha(), 1);
      EXPECT_EQ(e.Registro(), "0000");
      EXPECT_NE(std::string(e.what()).find(c.Trecho), std::string::npos) << e.what();
    }
    // A refused file leaves no establishment behind, even when the option was given.
    EXPECT_EQ(Contar(*banco, "ESTAB"), 0);
  }
}
