// Layout files: what a bad file reports, and that the book's own layouts load.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/layout.h"
#include "motor_fixture.h"
#include "plugin/book/secoes.h"

using namespace motor_teste;

namespace {

// The wrapped page is 300 by 200 with margins of 10, so the usable area is 280 by 180, the figures
// the expected messages quote. 'extra' goes in raw just before "sections", so it must be empty or
// one or more members ending in a comma, as the 'fonts' case passes it.
std::string ComSecoes(const std::string& secoes, const std::string& extra = "") {
  return R"({"page": {"size": {"width": 300, "height": 200},
    "margins": {"top": 10, "bottom": 10, "left": 10, "right": 10}}, )" +
         extra + R"("sections": [)" + secoes + "]}";
}

}  // namespace

TEST(MotorLayout, ErrosNomeiamArquivoEItem) {
  // The cases share one loop: write the bad JSON, build the report over it, compare the whole
  // message. A change of wording, numbering or number format in the loader therefore shows up
  // here.
  struct Caso {
    const char* Nome;
    std::string Json;
    std::string Mensagem;  // after "Layout '<file>': "
  };
  const Caso kCasos[] = {
      {"json malformado", "{\"sections\": [\n  {\"number\": 1,, }]}",
       "JSON inválido na linha 2, coluna 16."},
      {"sem seções", "{}", "falta 'sections'."},
      {"seção repetida", ComSecoes(R"({"number": 2, "height": 10}, {"number": 5, "height": 10},
                   {"number": 2, "height": 20})"),
       "a seção 2 aparece mais de uma vez."},
      {"nome de seção repetido", ComSecoes(R"({"number": 2, "name": "linha", "height": 10},
                   {"number": 5, "name": "linha", "height": 10})"),
       "o nome de seção 'linha' aparece mais de uma vez (seções 2 e 5)."},
      {"rótulo fora da seção (largura)", ComSecoes(R"({"number": 9, "height": 11, "items": [
          {"type": "label", "name": "pDescrCFOP", "x": 100, "y": 0, "width": 200}]})"),
       "seção 9, item 'pDescrCFOP' fica fora da seção (x 100 a 300, y 0 a 10; a seção mede 280 "
       "por 11)."},
      {"rótulo fora da seção (altura)", ComSecoes(R"({"number": 3, "height": 8, "items": [
          {"type": "label", "name": "pTexto", "x": 0, "y": 0, "width": 50}]})"),
       "seção 3, item 'pTexto' fica fora da seção (x 0 a 50, y 0 a 10; a seção mede 280 por 8)."},
      {"linha fora da seção", ComSecoes(R"({"number": 21, "height": 4, "items": [
          {"type": "line", "x1": 0, "y1": 0, "x2": 0, "y2": 5}]})"),
       "seção 21, item 1 fica fora da seção (x 0 a 0, y 0 a 5; a seção mede 280 por 4)."},
      {"fonte desconhecida", ComSecoes(R"({"number": 4, "height": 20, "items": [
          {"type": "text", "text": "Total", "x": 0, "y": 0, "width": 50,
           "font": {"family": "Comic Sans"}}]})"),
       "seção 4, item 1: a fonte 'Comic Sans' não é conhecida."},
      {"família desconhecida em fonts",
       ComSecoes(R"({"number": 4, "height": 20})", R"("fonts": {"Sans": "Helvetica"}, )"),
       "'fonts': a família 'Helvetica' da fonte 'Sans' não é conhecida."},
      {"rótulo repetido", ComSecoes(R"({"number": 11, "height": 20, "items": [
          {"type": "label", "name": "pValor", "x": 0, "y": 0, "width": 50}]},
          {"number": 20, "height": 20, "items": [
          {"type": "label", "name": "PVALOR", "x": 0, "y": 0, "width": 50}]})"),
       "o rótulo 'PVALOR' aparece mais de uma vez (seções 11 e 20)."},
      {"rótulo sem nome", ComSecoes(R"({"number": 2, "height": 20, "items": [
          {"type": "label", "x": 0, "y": 0, "width": 50}]})"),
       "seção 2, item 1: falta 'name'."},
      {"tipo desconhecido",
       ComSecoes(R"({"number": 2, "height": 20, "items": [{"type": "imagem"}]})"),
       "seção 2, item 1: tipo 'imagem' desconhecido."},
      {"alinhamento desconhecido", ComSecoes(R"({"number": 2, "height": 20, "items": [
          {"type": "label", "name": "pX", "x": 0, "y": 0, "width": 50, "align": "justify"}]})"),
       "seção 2, item 'pX': alinhamento 'justify' desconhecido."},
      {"seção maior que a página com o cabeçalho",
       ComSecoes(R"({"number": 1, "height": 100}, {"number": 3, "height": 90})"),
       "a seção 3 (altura 90) não cabe numa página com o cabeçalho (área útil 180)."},
      {"número de seção inválido", ComSecoes(R"({"number": 0, "height": 10})"),
       "seção da posição 1: 'number' deve ser um inteiro positivo."},
      {"altura como texto", ComSecoes(R"({"number": 2, "height": "20"})"),
       "seção 2: 'height' deve ser um número."},
  };
  PastaTemporaria pasta;
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Nome);
    const std::string arquivo = pasta.Escrever("ruim.json", c.Json);
    try {
      // The constructor itself must throw: no section is printed here, so an error put off until
      // printing would reach the failure below.
      TkRelatorioMotor r(arquivo, nullptr, {});
      // ADD_FAILURE records the problem without leaving the test, so the remaining cases still
      // run.
      ADD_FAILURE() << "esperava erro";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Layout '" + arquivo + "': " + c.Mensagem);
    }
  }
}

// The report is given a PDF path as well, so the test covers both the message and the absence of
// output when the layout can't be read.
TEST(MotorLayout, ArquivoInexistenteFalhaAntesDeImprimir) {
  PastaTemporaria pasta;
  const std::string arquivo = pasta.Caminho() + "/nao_existe.json";
  const std::string pdf = pasta.Caminho() + "/saida.pdf";
  try {
    TkRelatorioMotor r(arquivo, nullptr, {pdf, nullptr});
    FAIL() << "esperava erro";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Layout '" + arquivo + "': arquivo não encontrado ou sem permissão de leitura.");
  }
  // The folder must be wholly empty, which rules out a temporary file as well as saida.pdf itself.
  EXPECT_TRUE(std::filesystem::is_empty(pasta.Caminho()));
}

// Loads each .json file directly inside the layouts folder, so a new layout is covered without
// editing this test. Subfolders are not searched.
TEST(MotorLayout, LayoutsDoProjetoCarregam) {
  const std::string pasta = std::string(KLIVRO_SOURCE_DIR) + "/layouts";
  int carregados = 0;
  for (const auto& e : std::filesystem::directory_iterator(pasta)) {
    if (e.path().extension() != ".json") continue;
    SCOPED_TRACE(e.path().string());
    EXPECT_NO_THROW(CarregarLayout(e.path().string()));
    ++carregados;
  }
  // Without this count the test would pass on a folder holding no layout at all.
  EXPECT_GE(carregados, 1);
}

TEST(MotorLayout, LivroTemAsSecoesERotulosQueOPluginPreenche) {
  const TkLayout lay = CarregarLayout(std::string(KLIVRO_SOURCE_DIR) + "/layouts/livro_rj.json");
  EXPECT_GT(lay.LarguraPagina, lay.AlturaPagina);  // landscape
  // Sections 12, 19 and 21 are checked for existence only; the others also have labels in the
  // table below.
  for (int s : {1, 8, 9, 10, 11, 12, 13, 14, 19, 20, 21}) {
    SCOPED_TRACE(s);
    EXPECT_NE(lay.Secao(s), nullptr);
  }
  struct Rotulo {
    const char* Nome;
    int Secao;
  };
  // Each label is looked for in the section given beside it, so moving a label to another section
  // fails the test even if the name still exists in the layout.
  const Rotulo kRotulos[] = {
      {"pNomeEmpresa", 1},    {"pEndereco", 1},    {"pMunicipioUF", 1},   {"pInscrFedEmpresa", 1},
      {"pNomeEstab", 1},      {"pInscrFed", 1},    {"pNumInscrEstad", 1}, {"pDataPeriodoIni", 1},
      {"pDataPeriodoFim", 1}, {"pNumLivro", 1},    {"pNumFolha", 1},      {"etiDuasPassagens", 1},
      {"pTipoMovimento", 8},  {"pContaCtb", 9},    {"pCodigoCFOP", 9},    {"pDescrCFOP", 9},
      {"pValorContabil", 9},  {"pBaseCalculo", 9}, {"pValorImposto", 9},  {"pIsentas", 9},
      {"pOutras", 9},         {"pTipoResumo", 10}, {"pTexto", 11},        {"pValor", 11},
      {"pAuxiliar", 11},      {"pTextoM", 11},     {"etiTexto", 13},      {"pTipoOp", 14},
      {"pTipoImposto", 14},   {"pNumero", 20},     {"pData", 20},         {"pValorInf", 20},
  };
  for (const auto& r : kRotulos) {
    SCOPED_TRACE(r.Nome);
    bool achou = false;
    // Once a match is found 'achou' stays true, whatever items follow it.
    for (const auto& it : lay.Secao(r.Secao)->Itens) achou = achou || it.Nome == r.Nome;
    EXPECT_TRUE(achou);
  }
}

// The plug-in prints the book's sections by named constants; the layout names them too, so a
// renumbered or renamed section fails here instead of printing another section.
TEST(MotorLayout, SecoesDoLivroTemOsNumerosQueOPluginUsa) {
  const TkLayout lay = CarregarLayout(std::string(KLIVRO_SOURCE_DIR) + "/layouts/livro_rj.json");
  // First direction: each constant must exist in the layout under the same number and name.
  for (const auto& s : secao::kSecoesDoLivro) {
    SCOPED_TRACE(s.Nome);
    const TkSecaoLayout* sec = lay.Secao(s.Numero);
    // ASSERT rather than EXPECT, because the next check dereferences 'sec'.
    ASSERT_NE(sec, nullptr) << "a seção " << s.Numero << " não existe no layout";
    EXPECT_EQ(sec->Nome, s.Nome);
  }
  // Second direction: a section added to the layout needs a constant too. The first loop can't
  // notice it, since it only visits the constants.
  for (const auto& [numero, sec] : lay.Secoes) {
    bool conhecida = false;
    for (const auto& s : secao::kSecoesDoLivro) conhecida = conhecida || s.Numero == numero;
    EXPECT_TRUE(conhecida) << "seção " << numero << " ('" << sec.Nome
                           << "') sem constante em plugin/book/secoes.h";
  }
}
