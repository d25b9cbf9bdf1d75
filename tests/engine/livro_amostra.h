// A book printed on the book's layout the way the plug-in drives it: page header parameters,
// headings repeated after each page header, wrapped CFOP descriptions kept together, totals in
// bold, the summary, the tax payable and a per-state table.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/report.h"

namespace motor_teste {

// The first character of Codigo decides which subtotal a row belongs to, and a long Descricao
// makes the row take several printed lines.
struct LinhaCfop {
  const char* Codigo;
  const char* Descricao;
  double Valor;
};

// Rows must stay grouped by the first digit of the code, since a subtotal is printed wherever that
// digit changes. Here the four rows starting with 1 add up to 162.311,18, the two with 2 to
// 101.120,45, and the one with 3 stands alone at 45.000,00.
inline const LinhaCfop kEntradas[] = {
    {"1102", "Compra para comercialização", 152340.75},
    {"1253", "Compra de energia elétrica por estabelecimento comercial", 8230.10},
    {"1556", "Compra de material para uso ou consumo", 1200.00},
    {"1949",
     "Outra entrada de mercadoria ou prestação de serviço não especificada, inclusive "
     "devolução simbólica de mercadoria remetida para armazém-geral ou depósito fechado",
     540.33},
    {"2102", "Compra para comercialização", 98000.00},
    {"2353", "Aquisição de serviço de transporte por estabelecimento comercial", 3120.45},
    {"3102", "Compra para comercialização (importação do exterior)", 45000.00},
};

// Same grouping rule, with first digits 5, 6 and 7. The long descriptions are there to be wrapped
// over several lines.
inline const LinhaCfop kSaidas[] = {
    {"5102", "Venda de mercadoria adquirida ou recebida de terceiros", 310500.00},
    {"5405",
     "Venda de mercadoria adquirida ou recebida de terceiros em operação com mercadoria "
     "sujeita ao regime de substituição tributária, na condição de contribuinte substituído",
     22000.90},
    {"5929",
     "Lançamento efetuado em decorrência de emissão de documento fiscal relativo a operação "
     "ou prestação também registrada em equipamento Emissor de Cupom Fiscal - ECF",
     1500.00},
    {"6102", "Venda de mercadoria adquirida ou recebida de terceiros", 75000.00},
    {"6108", "Venda de mercadoria adquirida ou recebida de terceiros, destinada a não contribuinte",
     12000.00},
    {"7102", "Venda de mercadoria adquirida ou recebida de terceiros (exportação)", 9000.00},
};

inline std::string Dinheiro(double v) {
  // #,##0.00 with Brazilian separators, enough for the sample.
  char buf[64];
  // The absolute value is formatted and the sign put back at the end, so the minus is not counted
  // as a digit when grouping.
  std::snprintf(buf, sizeof buf, "%.2f", v < 0 ? -v : v);
  std::string s = buf;
  std::string inteiro = s.substr(0, s.find('.')), dec = s.substr(s.find('.') + 1);
  std::string r;
  for (size_t i = 0; i < inteiro.size(); ++i) {
    // A dot goes in where the digits left are a multiple of three: for 152340.75 the integer part
    // has six digits, so it comes before the fourth and the result is "152.340,75".
    if (i > 0 && (inteiro.size() - i) % 3 == 0) r += '.';
    r += inteiro[i];
  }
  return (v < 0 ? "-" : "") + r + "," + dec;
}

// Holds the report by reference and hands it handlers that capture 'this', so both objects must
// stay alive and in place while the report prints. Call Ligar before Imprimir: without it the
// folio is never advanced and no headings follow the page header.
class AmostraLivro {
 public:
  explicit AmostraLivro(TkrwReport& r) : R(r) {}

  void Ligar() {
    // Runs before the page header is drawn, so the folio set here appears on that same page. Zeros
    // pad it to four digits up to 999: 7 gives "0007" and 42 gives "0042".
    R.OnBeforeSection.Set(nullptr, [this](TObject*, int s) {
      if (s != 1) return;
      ++Folha;
      R.SetPageNo(Folha);
      P("pNumLivro", "Livro: 0001");
      P("pNumFolha", "Folha: " +
                         std::string(Folha < 10    ? "000"
                                     : Folha < 100 ? "00"
                                                   : "0") +
                         std::to_string(Folha));
    });
    R.OnAfterSection.Set(nullptr, [this](TObject*, int s) {
      // The sections printed below raise this event again with their own numbers; this test makes
      // those nested calls return at once.
      if (s != 1) return;
      // TipoCabecalho selects the headings repeated under the page header: 1 gives sections 8 and
      // 14, 7 gives section 19. The other values used, 0 and 8, repeat nothing.
      if (TipoCabecalho == 1) {
        R.RepPrintSection(8);
        R.RepPrintSection(14);
      } else if (TipoCabecalho == 7) {
        R.RepPrintSection(19);
      }
    });
  }

  void Imprimir(int periodos) {
    // Restarting at zero makes the first page folio 1 again when the same sample is printed a
    // second time.
    Folha = 0;
    P("pNomeEmpresa", "Comércio de Alimentos São João Ltda.");
    P("pEndereco", "Rua da Conceição, 105 - Centro");
    P("pMunicipioUF", "Niterói - RJ");
    P("pInscrFedEmpresa", "11.222.333/0001-81");
    P("pNomeEstab", "Loja Icaraí");
    P("pInscrFed", "11.222.333/0002-62");
    P("pNumInscrEstad", "06.540.48-1");
    for (int p = 1; p <= periodos; ++p) {
      const std::string mes = (p < 10 ? "0" : "") + std::to_string(p);
      P("pDataPeriodoIni", "01/" + mes + "/2024");
      P("pDataPeriodoFim", "28/" + mes + "/2024");
      Movimento("E N T R A D A S", "Crédito", "Creditado", kEntradas, "Total Geral Entradas");
      Movimento("S A Í D A S", "Débito", "Debitado", kSaidas, "Total Geral Saídas");
      FimPagina();
      Resumo();
      Recolher();
      FimPagina();
    }
  }

  int Folha = 0;
  int TipoCabecalho = 0;
  int Repeticoes = 1;  // the CFOP lines repeated, to make tables run over pages

 private:
  void P(const char* n, const std::string& v) { R.GetParams().SetValues(n, v); }
  void FimPagina() {
    // The flag stays set from the end of one page until the next opens, so the check avoids asking
    // twice.
    if (!R.CSLIsPageEnd()) R.SetCSLIsPageEnd(true);
  }

  // N is deduced from the table. The heading type and its parameters must be set before the first
  // Linha, because that print opens the new page and its header handler reads them.
  template <size_t N>
  void Movimento(const char* titulo, const char* op, const char* imposto,
                 const LinhaCfop (&linhas)[N], const char* total) {
    TipoCabecalho = 1;
    P("pTipoOp", op);
    P("pTipoImposto", imposto);
    P("pTipoMovimento", titulo);
    FimPagina();
    double geral = 0, grupo = 0;
    // 'grupo' restarts after each subtotal, while 'geral' keeps adding over the repetitions, so
    // the final total grows with Repeticoes.
    for (int rep = 0; rep < Repeticoes; ++rep)
      for (size_t i = 0; i < N; ++i) {
        Linha(linhas[i].Codigo, linhas[i].Descricao, linhas[i].Valor, "1.1.2.01", {});
        grupo += linhas[i].Valor;
        geral += linhas[i].Valor;
        // The end-of-table test comes first, so linhas[i + 1] is never read past the last row.
        // After 1949 the next code is 2102, the digit changes and the subtotal is printed.
        if (i + 1 == N || linhas[i + 1].Codigo[0] != linhas[i].Codigo[0]) {
          const char c = linhas[i].Codigo[0];
          Linha("***",
                c == '1' || c == '5'   ? "Total No Estado"
                : c == '2' || c == '6' ? "Total Outro Estado"
                                       : "Total Exterior",
                grupo, "", {TFontStyle::fsBold});
          grupo = 0;
        }
      }
    Linha("***", total, geral, "", {TFontStyle::fsBold});
    R.RepPrintSection(21);
  }

  void Linha(const char* codigo, const std::string& descr, double v, const char* conta,
             TFontStyles estilo) {
    TStringList l;
    l.SetText(descr);
    // size() counts bytes, so in UTF-8 an accented letter counts as two towards the 38. WrapText
    // leaves the pieces in 'l', and each becomes one print of section 9.
    if (l.Text().size() > 38) R.WrapText(l, R.LabelByName("pDescrCFOP"), true, true);
    for (int i = 0; i < l.Count(); ++i) {
      // Asked only before the first piece, for all of them together: if three are needed and two
      // fit, the page ends first and the description is not split.
      if (i == 0 && !R.CanPrintSection(std::vector<TkSecaoVezes>{{9, l.Count()}}) &&
          !R.CSLIsPageEnd())
        R.SetCSLIsPageEnd(true);
      if (i == 0) {
        P("pContaCtb", conta);
        P("pCodigoCFOP", codigo);
      }
      P("pDescrCFOP", l[i]);
      // Amounts go on the last piece, while account and code go on the first; a description of one
      // line gets both. For v = 1200 the amounts are 1.200,00, 1.080,00, 194,40, 60,00 and 60,00.
      if (i == l.Count() - 1) {
        const char* nomes[] = {"pValorContabil", "pBaseCalculo", "pValorImposto", "pIsentas",
                               "pOutras"};
        const double valores[] = {v, v * 0.9, v * 0.162, v * 0.05, v * 0.05};
        for (int k = 0; k < 5; ++k) P(nomes[k], Dinheiro(valores[k]));
      }
      // A style stays on the label, so it is set on each print; otherwise the bold of a total
      // would carry over to the next ordinary row.
      for (const char* n :
           {"pDescrCFOP", "pValorContabil", "pBaseCalculo", "pValorImposto", "pIsentas", "pOutras"})
        R.LabelByName(n)->SetFontStyle(estilo);
      R.RepPrintSection(9);
      // Parameters keep their values until set again, so account and code would repeat on the
      // continuation lines.
      if (i == 0)
        for (const char* n : {"pContaCtb", "pCodigoCFOP", "pDescrCFOP", "pValorContabil",
                              "pBaseCalculo", "pValorImposto", "pIsentas", "pOutras"})
          P(n, "");
    }
    // Clears what the last piece set. Otherwise the first line of a following wrapped entry would
    // show this row's amounts.
    for (const char* n : {"pContaCtb", "pCodigoCFOP", "pDescrCFOP", "pValorContabil",
                          "pBaseCalculo", "pValorImposto", "pIsentas", "pOutras"})
      P(n, "");
  }

  void Resumo() {
    P("pTipoMovimento", "");
    // Set before the first print, which opens the page after the movements, so that page gets no
    // movement headings.
    TipoCabecalho = 0;
    P("pTipoResumo", "DÉBITO DO IMPOSTO");
    P("pTexto", "Descrição");
    P("pValor", "Valor");
    R.RepPrintSection(10);
    R.RepPrintSection(11);
    R.RepPrintSection(12);
    TipoCabecalho = 8;
    const char* itens[] = {"001 - Por saídas/prestações com débito do imposto",
                           "002 - Outros débitos", "003 - Estorno de créditos", "004 - Subtotal"};
    double v = 77430.16;
    for (const char* t : itens) {
      P("pTexto", t);
      P("pValor", Dinheiro(v));
      P("pAuxiliar", "");
      R.RepPrintSection(11);
      // Only varies the amounts: 77.430,16, 25.810,05, 8.603,35 and 2.867,78. The "Subtotal" row
      // is not a sum.
      v /= 3;
    }
    P("pTexto", "    Ajuste conforme Resolução SEFAZ nº 720/2014 - crédito presumido de ICMS");
    P("pValor", "");
    P("pAuxiliar", Dinheiro(1234.5));
    R.RepPrintSection(11);
    R.RepPrintSection(12);
  }

  void Recolher() {
    // Keeps the heading with at least its first row: if sections 19 and 20 don't both fit, section
    // 21 is printed and the page ends.
    if (!R.CanPrintSection(std::vector<TkSecaoVezes>{{19, 1}, {20, 1}})) {
      R.RepPrintSection(21);
      R.SetCSLIsPageEnd(true);
    }
    R.RepPrintSection(19);
    // Changed only after section 19 is printed. Set earlier, a page opened by that print would get
    // the heading twice, once from the handler and once from the call.
    TipoCabecalho = 7;
    for (int i = 0; i < 3; ++i) {
      P("pNumero", "0213 - " + std::to_string(i));
      P("pData", "10/0" + std::to_string(i + 2) + "/2024");
      P("pValorInf", Dinheiro(1000.0 * (i + 1)));
      R.RepPrintSection(20);
    }
    // Back to 0 before the per-state table, so a page break there does not repeat section 19.
    TipoCabecalho = 0;
    P("pTipoResumo", "ICMS - SUBSTITUIÇÃO TRIBUTÁRIA OUTROS ESTADOS  -  SÃO PAULO");
    R.RepPrintSection(10);
    P("pTextoM", "não deve aparecer");
    P("pTexto", "01 - Saldo devedor de ICMS-ST (retenção nas saídas para o Estado)");
    P("pValor", Dinheiro(530.2));
    R.RepPrintSection(11);
    R.RepPrintSection(21);
    P("pTexto", "");
    R.RepPrintSection(13);
    R.LabelByName("etiTexto")->SetAlignment(TAlignment::taCenter);
    P("pTexto", "P E R Í O D O    S E M    M O V I M E N T O");
    R.RepPrintSection(13);
    // The alignment stays on the label, so it is put back before the next period prints section 13
    // again.
    R.LabelByName("etiTexto")->SetAlignment(TAlignment::taLeftJustify);
  }

  TkrwReport& R;
};

}  // namespace motor_teste
