// WrapText: lines that fit the label's printed width, measured with the label's own font.
#include <gtest/gtest.h>

#include "engine/fontes.h"
#include "motor_fixture.h"

using namespace motor_teste;

namespace {

const std::string kLivro = std::string(KLIVRO_SOURCE_DIR) + "/layouts/livro_rj.json";

double Largura(const TkpqLabel& l, const std::string& s) {
  std::string fam = l.FontName() == "Mono" ? "DejaVu Sans Mono" : "DejaVu Sans";
  return TkFontes::Instancia().Face(fam, l.FontStyle()).Largura(s, l.FontSize());
}

size_t Caracteres(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string Juntar(const TStringList& l) {
  std::string r;
  for (const auto& s : l.Lines()) r += (r.empty() ? "" : " ") + s;
  return r;
}

}  // namespace

TEST(MotorWrapText, DescricoesLongasDoLivroQuebramNosBrancos) {
  TkRelatorioMotor r(kLivro, nullptr, {});
  TkpqLabel* l = r.LabelByName("pDescrCFOP");
  const std::string kDescricoes[] = {
      "Compra para industrialização ou produção rural de mercadoria recebida anteriormente "
      "em consignação mercantil ou industrial",
      "Outra entrada de mercadoria ou prestação de serviço não especificada",
      "Entrada de mercadoria recebida para depósito em depósito fechado ou armazém geral",
      "Devolução de venda de produção do estabelecimento destinada à Zona Franca de Manaus ou "
      "Áreas de Livre Comércio",
      "Aquisição de serviço de transporte por estabelecimento de produtor rural",
  };
  for (const auto& d : kDescricoes) {
    SCOPED_TRACE(d);
    TStringList linhas;
    linhas.SetText(d);
    r.WrapText(linhas, l, true, true);
    ASSERT_GE(linhas.Count(), 2);
    for (const auto& s : linhas.Lines()) {
      EXPECT_LE(Largura(*l, s), l->Width() + 0.001) << s;
      EXPECT_FALSE(s.empty());
      EXPECT_NE(s.front(), ' ');
      EXPECT_NE(s.back(), ' ');
    }
    EXPECT_EQ(Juntar(linhas), d);  // broken only at blanks, nothing lost
    // Each line is as full as it can be: the next word would not have fitted.
    for (int i = 0; i + 1 < linhas.Count(); ++i) {
      const std::string proxima = linhas[i + 1].substr(0, linhas[i + 1].find(' '));
      EXPECT_GT(Largura(*l, linhas[i] + " " + proxima), l->Width());
    }
    // The book's column takes roughly 37 to 45 characters of a typical description.
    EXPECT_GE(Caracteres(linhas[0]), 33u);
    EXPECT_LE(Caracteres(linhas[0]), 48u);
  }
}

TEST(MotorWrapText, PalavraMaiorQueALarguraEQuebradaAForca) {
  TkRelatorioMotor r(kLivro, nullptr, {});
  TkpqLabel* l = r.LabelByName("pDescrCFOP");
  const std::string palavra =
      "Anticonstitucionalissimamente-inconstitucionalíssimo-desproporcionalmente-"
      "excepcionalíssimo";
  TStringList linhas;
  linhas.SetText("Ver " + palavra + " fim");
  r.WrapText(linhas, l, true, true);
  ASSERT_GE(linhas.Count(), 3);
  EXPECT_EQ(linhas[0], "Ver");
  std::string remontada;
  for (int i = 1; i < linhas.Count(); ++i) {
    EXPECT_LE(Largura(*l, linhas[i]), l->Width() + 0.001);
    remontada += linhas[i];
  }
  EXPECT_EQ(remontada, palavra + " fim");  // pieces of the word cut at characters, accents whole
}

TEST(MotorWrapText, QuebrasDeLinhaCurtasEFonteDoRotulo) {
  TkRelatorioMotor r(kLivro, nullptr, {});
  TkpqLabel* l = r.LabelByName("pDescrCFOP");
  {
    TStringList linhas;
    linhas.SetText("Primeira parte\r\n  Segunda parte  \r\nTerceira");
    r.WrapText(linhas, l, true, true);
    EXPECT_EQ(linhas.Lines(),
              (std::vector<std::string>{"Primeira parte", "Segunda parte", "Terceira"}));
  }
  // The same text measured with the label's bold face needs at least as many lines, and every
  // line fits the bold widths.
  const std::string texto =
      "Transferência de mercadoria adquirida ou recebida de terceiros para comercialização em "
      "outro estabelecimento da mesma empresa";
  TStringList normal, negrito;
  normal.SetText(texto);
  negrito.SetText(texto);
  r.WrapText(normal, l, true, true);
  l->SetFontStyle({TFontStyle::fsBold});
  r.WrapText(negrito, l, true, true);
  EXPECT_GE(negrito.Count(), normal.Count());
  for (const auto& s : negrito.Lines()) EXPECT_LE(Largura(*l, s), l->Width() + 0.001) << s;
  bool algumaNormalNaoCabeEmNegrito = false;
  for (const auto& s : normal.Lines())
    algumaNormalNaoCabeEmNegrito = algumaNormalNaoCabeEmNegrito || Largura(*l, s) > l->Width();
  EXPECT_TRUE(algumaNormalNaoCabeEmNegrito);
  // Without word breaks and trimming the text is cut at the width only, every character kept.
  TStringList corte;
  corte.SetText(texto);
  r.WrapText(corte, l, false, false);
  std::string junto;
  for (const auto& s : corte.Lines()) {
    EXPECT_LE(Largura(*l, s), l->Width() + 0.001) << s;
    junto += s;
  }
  EXPECT_EQ(junto, texto);
  EXPECT_GE(corte.Count(), 2);
  // A wider label takes the whole text on one line.
  l->SetFontStyle({});
  l->SetWidth(2000);
  TStringList uma;
  uma.SetText(texto);
  r.WrapText(uma, l, true, true);
  EXPECT_EQ(uma.Lines(), std::vector<std::string>{texto});
}

// A text wrapped before is wrapped again for whatever changed since: the label's width, its
// size, the trimming; the same request gives the same lines.
TEST(MotorWrapText, MesmoTextoComOutraLarguraTamanhoOuAparoQuebraDeNovo) {
  TkRelatorioMotor r(kLivro, nullptr, {});
  TkpqLabel* l = r.LabelByName("pDescrCFOP");
  const double largura = l->Width();
  const double tamanho = l->FontSize();
  const std::string texto =
      "  Compra para comercialização de mercadoria recebida anteriormente em consignação  ";
  auto quebrar = [&](bool aparar) {
    TStringList linhas;
    linhas.SetText(texto);
    r.WrapText(linhas, l, true, aparar);
    return linhas.Lines();
  };
  const auto antes = quebrar(true);
  l->SetWidth(largura / 2);
  const auto estreita = quebrar(true);
  EXPECT_GT(estreita.size(), antes.size());
  l->SetWidth(largura);
  l->SetFontSize(tamanho * 2);
  EXPECT_GT(quebrar(true).size(), antes.size());
  l->SetFontSize(tamanho);
  EXPECT_EQ(quebrar(true), antes);
  const auto semAparar = quebrar(false);
  ASSERT_FALSE(semAparar.empty());
  EXPECT_EQ(semAparar.front().rfind("  ", 0), 0u);
  EXPECT_EQ(quebrar(true), antes);
}
