// Texts of an EFD file longer than their field (and the column they go to) are refused by the
// import with line, record and field, before a name of pages spills over the book's terms.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base_e2e.h"
#include "sql_direto.h"

namespace {

class TextosDaImportacao : public kteste::TesteE2E {
 protected:
  TextosDaImportacao() : TesteE2E("klivro-e2e-textos") {}
};

TEST_F(TextosDaImportacao, CampoAlemDoTamanhoRecusadoComLinhaECampo) {
  struct Caso {
    const char* registro;  // the first line of this record gets the long text
    int campo;             // in this field (1 is REG)
    const char* mensagem;
  } kCasos[] = {
      {"|0000|", 6,
       "linha 1, registro 0000, campo 06 NOME: texto de 10000 caracteres; o campo admite "
       "até 100"},
      {"|0150|", 3,
       "linha 5, registro 0150, campo 03 NOME: texto de 10000 caracteres; o campo admite até 100"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.registro);
    std::ifstream in(kteste::kEfdSC, std::ios::binary);
    std::stringstream original;
    original << in.rdbuf();
    std::string texto = original.str();
    // The field `campo` of the record's first line, by its bars.
    size_t p = texto.find(std::string("\n") + c.registro);
    p = p == std::string::npos ? 0 : p + 1;
    for (int i = 0; i < c.campo; ++i) p = texto.find('|', p) + 1;
    texto.replace(p, texto.find('|', p) - p, std::string(10000, 'A'));
    const std::string efd = Pasta + "/longo.txt", db = Pasta + "/novo.db";
    std::ofstream(efd, std::ios::binary) << texto;
    auto r = Rodar({"importar-efd", efd, "--db", db});
    EXPECT_EQ(r.Codigo, kSaidaErro) << r.Erros;
    EXPECT_NE(r.Erros.find("arquivo recusado, nada gravado"), std::string::npos) << r.Erros;
    EXPECT_NE(r.Erros.find(c.mensagem), std::string::npos) << r.Erros.substr(0, 400);
  }
}

// Escape and bell sequences in an imported name are shown escaped, never sent to the terminal.
TEST_F(TextosDaImportacao, ControlesDoNomeMostradosEscapados) {
  std::ifstream in(kteste::kEfdSC, std::ios::binary);
  std::stringstream original;
  original << in.rdbuf();
  std::string texto = original.str();
  const std::string nome = "LA VIE COMERCIO DE VEICULOS LTDA";
  texto.replace(texto.find(nome), nome.size(), "LA VIE \x1b[2J\x1b]0;x\x07LTDA");
  const std::string efd = Pasta + "/controles.txt", db = Pasta + "/novo.db";
  std::ofstream(efd, std::ios::binary) << texto;
  auto r = Rodar({"importar-efd", efd, "--db", db});
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  r = Rodar({"estabelecimentos", "--db", db});
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  EXPECT_EQ(r.Saida.find('\x1b'), std::string::npos) << r.Saida;
  EXPECT_EQ(r.Saida.find('\x07'), std::string::npos) << r.Saida;
  EXPECT_NE(r.Saida.find("LA VIE \\x1B[2J\\x1B]0;x\\x07LTDA"), std::string::npos) << r.Saida;
}

// A file whose lines end in CR alone is told as such, not as a 0000 record of hundreds of fields.
TEST_F(TextosDaImportacao, FimDeLinhaSoComCRExplicado) {
  std::ifstream in(kteste::kEfdSC, std::ios::binary);
  std::string texto, linha;
  while (std::getline(in, linha)) texto += linha.substr(0, linha.find('\r')) + "\r";
  const std::string efd = Pasta + "/cr.txt", db = Pasta + "/novo.db";
  std::ofstream(efd, std::ios::binary) << texto;
  auto r = Rodar({"importar-efd", efd, "--db", db});
  EXPECT_EQ(r.Codigo, kSaidaErro) << r.Erros;
  EXPECT_NE(r.Erros.find("as linhas do arquivo terminam só com CR"), std::string::npos)
      << r.Erros.substr(0, 300);
  EXPECT_EQ(r.Erros.find("campos"), std::string::npos) << r.Erros.substr(0, 300);
}

}  // namespace
