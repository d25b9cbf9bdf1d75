/*
 * Rebuilds the book's figures as tables from the sections of its printed pages and writes them as
 * an Excel workbook or a CSV file. Each section's name picks a handler in Rep, which either adds a
 * row or updates the context (establishment, period, movement, block) that later rows copy. Pages
 * must therefore arrive in printed order. An amount becomes a double when its text parses as one
 * and stays text otherwise, and both writers choose the format from that type.
 */
#include "print/exportacao.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "base/erros.h"
#include "host/format.h"
#include "print/arquivo_saida.h"
#include "print/caminhos.h"

namespace {

// The values index ColunasDe, kNomes and Rep::Tabelas, so a new table needs its entry at the same
// position in the first two, before kNumTabelas.
enum Tabela { kCfop, kResumo, kSt, kDifal, kRecolher, kNumTabelas };

// Each list begins with the same four columns because NovaLinha fills positions 0 to 3 by number.
// In the CFOP list "descricao" must also stay at position 7, where LinhaCFOP appends wrapped text.
const std::vector<std::string>& ColunasDe(int t) {
  static const std::vector<std::vector<std::string>> kColunas = {
      {"estabelecimento", "cnpj", "inicio", "fim", "movimento", "conta", "cfop", "descricao",
       "valor_contabil", "base_calculo", "valor_imposto", "isentas_nao_tributadas", "outras"},
      {"estabelecimento", "cnpj", "inicio", "fim", "bloco", "item", "linha", "descricao",
       "detalhamento", "valor"},
      {"estabelecimento", "cnpj", "inicio", "fim", "estado", "item", "descricao", "valor"},
      {"estabelecimento", "cnpj", "inicio", "fim", "estado", "item", "descricao", "valor"},
      {"estabelecimento", "cnpj", "inicio", "fim", "tributo", "codigo_receita", "obrigacao",
       "vencimento", "valor", "descricao"},
  };
  return kColunas[static_cast<size_t>(t)];
}

const char* const kNomes[] = {"cfop", "resumo", "st", "difal_fcp", "recolher"};

// The named, visible, non-empty texts of a printed section, as the text dump lists them.
std::map<std::string, std::string> CamposDe(const TkSecaoImpressa& s) {
  std::map<std::string, std::string> r;
  for (size_t t = 0; t < s.NumTextos; ++t) {
    const auto& tx = s.Textos[t];
    // Leaving out empty texts lets the handlers use count() to ask whether a field was printed. If
    // two items share a name, the later one wins.
    if (!tx.Item->Visivel || tx.Item->Nome.empty() || tx.Texto.empty()) continue;
    r[tx.Item->Nome] = tx.Texto;
  }
  return r;
}

// An amount when the text is one, else the text itself.
CelulaExportada Valor(const std::string& texto) {
  double v = 0;
  if (TryLerValorDoLivro(texto, v)) return v;
  return texto;
}

// With three digits, "001 - Texto" matches and "01 - Texto" does not. The length test comes first
// so that the digits read below exist.
bool ComecaComCodigo(const std::string& s, size_t digitos) {
  if (s.size() < digitos + 3) return false;
  for (size_t i = 0; i < digitos; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return s.compare(digitos, 3, " - ") == 0;
}

}  // namespace

// Takes only amounts with a comma and two decimals: "-1.234,56" gives the digits 123456, then
// -1234.56. On failure `valor` is left as it was.
bool TryLerValorDoLivro(const std::string& texto, double& valor) {
  std::string t = Trim(texto);
  bool negativo = !t.empty() && t[0] == '-';
  if (negativo) t = t.substr(1);
  const size_t virgula = t.find(',');
  if (t.empty() || virgula == std::string::npos || virgula + 3 != t.size()) return false;
  std::string digitos;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9')
      digitos += c;
    else if (c == '.' && i < virgula && (virgula - i) % 4 == 0)
      continue;
    else if (i != virgula)
      return false;
  }
  // Refuses a text with nothing before the comma, such as ",50", which leaves two digits.
  if (digitos.size() < 3) return false;
  // Whole cents first, so that the double is the nearest to the printed amount.
  const long long centavos = std::stoll(digitos);
  valor = static_cast<double>(negativo ? -centavos : centavos) / 100.0;
  return true;
}

// Holds the rows built so far and what the last titles and header said. It outlives a page, so
// rows after a page break still know their movement and block.
struct ColetorTabelasLivro::Rep {
  std::function<int()> Estab;
  std::vector<TabelaExportada> Tabelas;
  std::string Cnpj, Inicio, Fim;
  int CodigoEstab = 0;
  std::string Movimento;
  std::string Bloco;
  int TipoBloco = kResumo;     // which table the summary lines of the block go to
  bool Obrigacoes = false;     // the block lists a state's obligations
  std::string EstadoDoBloco;   // ST and DIFAL/FCP: the state the block is of
  std::string TributoDoBloco;  // obligations: "ICMS ST - RJ", "DIFAL/FCP - SP"
  std::string UltimoItem;
  long LinhaCfop = -1;  // the CFOP row being printed (its description may wrap)

  // Cells start as empty strings, so a column nobody fills exports as blank. Use the returned
  // reference before adding another row to the same table, which may move the rows.
  std::vector<CelulaExportada>& NovaLinha(int t) {
    auto& tab = Tabelas[static_cast<size_t>(t)];
    tab.Linhas.emplace_back(tab.Colunas.size(), std::string());
    auto& l = tab.Linhas.back();
    // A cell holds a double or a text, so the code is stored as a double; the writers recognise
    // this column by name to print it without decimals.
    l[0] = static_cast<double>(CodigoEstab);
    l[1] = Cnpj;
    l[2] = Inicio;
    l[3] = Fim;
    return l;
  }
  // Finds the cell by column name, so handlers do not depend on column order; a name the table
  // does not have changes nothing.
  static void Por(int t, std::vector<CelulaExportada>& l, const std::string& coluna,
                  CelulaExportada v) {
    const auto& c = ColunasDe(t);
    for (size_t i = 0; i < c.size(); ++i)
      if (c[i] == coluna) {
        l[i] = std::move(v);
        return;
      }
  }

  void Cabecalho(std::map<std::string, std::string>& c) {
    // Asked again at each header, because the establishment can change from one page to the next.
    // Without a function the code is 0.
    CodigoEstab = Estab ? Estab() : 0;
    Cnpj = c["pInscrFed"];
    Inicio = c["pDataPeriodoIni"];
    Fim = c["pDataPeriodoFim"];
  }

  void LinhaCFOP(std::map<std::string, std::string>& c) {
    auto& linhas = Tabelas[kCfop].Linhas;
    // A printed code starts a row, and so does a line with no row open. Any other line continues
    // the row at LinhaCfop.
    if (c.count("pCodigoCFOP") || LinhaCfop < 0) {
      auto& l = NovaLinha(kCfop);
      Por(kCfop, l, "movimento", Movimento);
      Por(kCfop, l, "conta", c["pContaCtb"]);
      Por(kCfop, l, "cfop", c["pCodigoCFOP"]);
      Por(kCfop, l, "descricao", c["pDescrCFOP"]);
      LinhaCfop = static_cast<long>(linhas.size()) - 1;
    } else {
      // A description printed over several lines is one description.
      auto& d = std::get<std::string>(linhas[static_cast<size_t>(LinhaCfop)][7]);
      // Position 7 is "descricao" in the CFOP columns.
      d += (d.empty() ? "" : " ") + c["pDescrCFOP"];
    }
    auto& l = linhas[static_cast<size_t>(LinhaCfop)];
    // Both paths reach this point, since amounts may be printed beside any line of a wrapped
    // description. Only printed fields are stored, so a continuation without amounts does not
    // erase those already there.
    for (const auto& [campo, coluna] :
         {std::pair<const char*, const char*>{"pValorContabil", "valor_contabil"},
          {"pBaseCalculo", "base_calculo"},
          {"pValorImposto", "valor_imposto"},
          {"pIsentas", "isentas_nao_tributadas"},
          {"pOutras", "outras"}})
      if (c.count(campo)) Por(kCfop, l, coluna, Valor(c[campo]));
  }

  void TituloResumo(const std::string& titulo) {
    Bloco = titulo;
    // The suffix is cut so that a block carried over to another page keeps one name in the "bloco"
    // column.
    const std::string continua = " (continuação)";
    if (Bloco.size() > continua.size() &&
        Bloco.compare(Bloco.size() - continua.size(), continua.size(), continua) == 0)
      Bloco.resize(Bloco.size() - continua.size());
    Obrigacoes = Bloco.rfind("OBRIGAÇÕES A RECOLHER - ", 0) == 0;
    if (Obrigacoes) {
      // "OBRIGAÇÕES A RECOLHER - ICMS ST - RJ" leaves "ICMS ST - RJ". The early return keeps the
      // old TipoBloco, which has no effect because LinhaResumo tests Obrigacoes first.
      TributoDoBloco = Bloco.substr(std::string("OBRIGAÇÕES A RECOLHER - ").size());
      return;
    }
    // The separator is five characters, a dash with two spaces on each side, so a title ending in
    // "  -  SP" gives "SP". A single-spaced dash is not taken for it.
    const size_t traco = Bloco.find("  -  ");
    EstadoDoBloco = traco == std::string::npos ? "no estado" : Trim(Bloco.substr(traco + 5));
    if (Bloco.find("SUBSTITUIÇÃO TRIBUTÁRIA") != std::string::npos)
      TipoBloco = kSt;
    else if (Bloco.find("DIFAL/FCP") != std::string::npos)
      TipoBloco = kDifal;
    else
      TipoBloco = kResumo;
    // Otherwise a detail printed before the block's first coded line would be filed under the
    // previous block's last item.
    UltimoItem.clear();
  }

  void LinhaResumo(std::map<std::string, std::string>& c) {
    // The reference stays valid while c["pValor"] may insert an entry, because std::map does not
    // move its elements.
    const std::string& texto = c["pTexto"];
    if (texto == "Descrição" && c["pValor"] == "Valor") return;  // the captions
    if (Obrigacoes) return LinhaObrigacao(c);
    if (TipoBloco == kResumo) {
      auto& l = NovaLinha(kResumo);
      Por(kResumo, l, "bloco", Bloco);
      if (ComecaComCodigo(texto, 3)) {
        // In "001 - Texto" the code is characters 0 to 2 and the description starts at 6, after "
        // - ". The code is remembered so that the detail lines below it carry the same item.
        UltimoItem = texto.substr(0, 3);
        Por(kResumo, l, "linha", std::string("item"));
        Por(kResumo, l, "descricao", texto.substr(6));
      } else {
        Por(kResumo, l, "linha", std::string("detalhe"));
        Por(kResumo, l, "descricao", Trim(texto));
      }
      Por(kResumo, l, "item", UltimoItem);
      if (c.count("pAuxiliar")) Por(kResumo, l, "detalhamento", Valor(c["pAuxiliar"]));
      if (c.count("pValor")) Por(kResumo, l, "valor", Valor(c["pValor"]));
      return;
    }
    auto& l = NovaLinha(TipoBloco);
    Por(TipoBloco, l, "estado", EstadoDoBloco);
    // State blocks use two-digit codes, so the description starts at 5. A line without a code gets
    // an empty item here; it does not inherit the one above.
    const bool codigo = ComecaComCodigo(texto, 2);
    Por(TipoBloco, l, "item", codigo ? texto.substr(0, 2) : std::string());
    Por(TipoBloco, l, "descricao", codigo ? texto.substr(5) : Trim(texto));
    if (c.count("pValor")) Por(TipoBloco, l, "valor", Valor(c["pValor"]));
  }

  // "Obrigação 000 - Receita 100099 - Vencimento 09/02/2026" and its amount.
  void LinhaObrigacao(std::map<std::string, std::string>& c) {
    auto& l = NovaLinha(kRecolher);
    const std::string& texto = c["pTexto"];
    Por(kRecolher, l, "tributo", TributoDoBloco);
    Por(kRecolher, l, "descricao", texto);
    // Returns the word after a label, up to the next space or the end: "Receita " finds "100099"
    // in the example above. A missing label gives an empty cell, and the full text remains in
    // "descricao".
    auto parte = [&texto](const std::string& rotulo) {
      const size_t p = texto.find(rotulo);
      if (p == std::string::npos) return std::string();
      const size_t ini = p + rotulo.size(), fim = texto.find(' ', ini);
      return texto.substr(ini, fim == std::string::npos ? std::string::npos : fim - ini);
    };
    Por(kRecolher, l, "obrigacao", parte("Obrigação "));
    Por(kRecolher, l, "codigo_receita", parte("Receita "));
    Por(kRecolher, l, "vencimento", parte("Vencimento "));
    if (c.count("pValor")) Por(kRecolher, l, "valor", Valor(c["pValor"]));
  }

  // This section prints its parts as separate fields, so nothing is parsed out of a text and
  // "descricao" stays empty.
  void LinhaRecolher(std::map<std::string, std::string>& c) {
    auto& l = NovaLinha(kRecolher);
    Por(kRecolher, l, "tributo", std::string("ICMS"));
    Por(kRecolher, l, "codigo_receita", c["pNumero"]);
    Por(kRecolher, l, "obrigacao", c["pObrigacao"]);
    Por(kRecolher, l, "vencimento", c["pData"]);
    Por(kRecolher, l, "valor", Valor(c["pValorInf"]));
  }
};

ColetorTabelasLivro::ColetorTabelasLivro(std::function<int()> estab)
    : FRep(std::make_unique<Rep>()) {
  FRep->Estab = std::move(estab);
  // All tables exist from the start in enum order, so one that receives no rows is still exported
  // to the workbook with its headings.
  for (int t = 0; t < kNumTabelas; ++t) FRep->Tabelas.push_back({kNomes[t], ColunasDe(t), {}});
}

// Defined here because unique_ptr needs the complete Rep to destroy it.
ColetorTabelasLivro::~ColetorTabelasLivro() = default;

const std::vector<TabelaExportada>& ColetorTabelasLivro::Tabelas() const {
  return FRep->Tabelas;
}

void ColetorTabelasLivro::Pagina(const TkPaginaImpressa& pagina) {
  if (pagina.Modulo) return;  // the terms hold no figures
  Rep& r = *FRep;
  for (size_t s = 0; s < pagina.NumSecoes; ++s) {
    const auto& sec = pagina.Secoes[s];
    auto campos = CamposDe(sec);
    const std::string& nome = sec.Secao->Nome;
    // Any other section closes the open CFOP row, so a later line without a code cannot be
    // appended to a description from before it.
    if (nome != "linhaCFOP") r.LinhaCfop = -1;
    if (nome == "cabecalho") {
      r.Cabecalho(campos);
    } else if (nome == "tituloMovimento") {
      // Spaces are dropped before comparing, so a title printed as "E N T R A D A S" is
      // recognised. An unknown title is kept, without its spaces.
      std::string m;
      for (char c : campos["pTipoMovimento"])
        if (c != ' ') m += c;
      r.Movimento = m == "ENTRADAS" ? "entradas" : m == "SAÍDAS" ? "saídas" : m;
    } else if (nome == "linhaCFOP") {
      r.LinhaCFOP(campos);
    } else if (nome == "tituloResumo") {
      r.TituloResumo(campos["pTipoResumo"]);
    } else if (nome == "linhaResumo") {
      r.LinhaResumo(campos);
    } else if (nome == "linhaRecolher") {
      r.LinhaRecolher(campos);
    }
  }
}

void GravarPlanilhaXlsx(const std::vector<TabelaExportada>& tabelas, const std::string& caminho) {
  lxw_workbook_options opcoes = {};
  opcoes.constant_memory = LXW_FALSE;
  lxw_workbook* livro = workbook_new_opt(caminho.c_str(), &opcoes);
  if (!livro) throw ErroApp("não é possível criar a planilha " + caminho);
  lxw_format* negrito = workbook_add_format(livro);
  format_set_bold(negrito);
  lxw_format* dinheiro = workbook_add_format(livro);
  format_set_num_format(dinheiro, "#,##0.00");
  for (const auto& t : tabelas) {
    lxw_worksheet* folha = workbook_add_worksheet(livro, t.Nome.c_str());
    for (size_t c = 0; c < t.Colunas.size(); ++c)
      worksheet_write_string(folha, 0, static_cast<lxw_col_t>(c), t.Colunas[c].c_str(), negrito);
    for (size_t i = 0; i < t.Linhas.size(); ++i) {
      // Row 0 holds the headings, so data row 0 goes to sheet row 1.
      const auto linha = static_cast<lxw_row_t>(i + 1);
      for (size_t c = 0; c < t.Linhas[i].size(); ++c) {
        const auto col = static_cast<lxw_col_t>(c);
        const auto& v = t.Linhas[i][c];
        // Numbers get the money format except the establishment code, and empty texts are not
        // written, leaving the cell blank.
        if (const double* n = std::get_if<double>(&v))
          worksheet_write_number(folha, linha, col, *n,
                                 t.Colunas[c] == "estabelecimento" ? nullptr : dinheiro);
        else if (!std::get<std::string>(v).empty())
          worksheet_write_string(folha, linha, col, std::get<std::string>(v).c_str(), nullptr);
      }
    }
  }
  // The file is written here, so a full disk or a refused path shows up in this result. The call
  // also frees the workbook with its formats and sheets; none may be used afterwards.
  const lxw_error erro = workbook_close(livro);
  if (erro != LXW_NO_ERROR)
    throw ErroApp("não é possível gravar a planilha " + caminho + ": " + lxw_strerror(erro));
}

void GravarTabelasCsv(const std::vector<TabelaExportada>& tabelas, const std::string& caminho) {
  // One CSV holds all the tables: its columns are the union of theirs in order of first
  // appearance, after one naming the table. A row leaves blank the columns its own table lacks,
  // such as "cfop" in an "st" row.
  std::vector<std::string> todas = {"tabela"};
  for (const auto& t : tabelas)
    for (const auto& c : t.Colunas)
      if (std::find(todas.begin(), todas.end(), c) == todas.end()) todas.push_back(c);
  // Descriptions come from the database and the EFD files: a text a spreadsheet would take for
  // a formula (=, +, -, @) is kept as text with a leading '. Amounts are written apart.
  auto campo = [](std::string s) {
    if (!s.empty() && std::strchr("=+-@\t\r", s[0]) != nullptr) s.insert(0, 1, '\'');
    // Only a text with a separator, quote or line break is quoted, with inner quotes doubled:
    // a"b;c becomes "a""b;c". This follows the apostrophe step, so that mark ends up inside the
    // quotes.
    if (s.find_first_of(";\"\r\n") == std::string::npos) return s;
    std::string r = "\"";
    for (char c : s) r += c == '"' ? std::string("\"\"") : std::string(1, c);
    return r + "\"";
  };
  std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
  // The UTF-8 byte order mark lets Excel read the accents correctly.
  f << "\xEF\xBB\xBF";
  for (size_t i = 0; i < todas.size(); ++i) f << (i ? ";" : "") << todas[i];
  f << "\r\n";
  for (const auto& t : tabelas) {
    for (const auto& l : t.Linhas) {
      std::vector<std::string> celulas(todas.size());
      // Marks the cells that skip campo: a negative amount begins with '-' and would otherwise get
      // an apostrophe and turn into text.
      std::vector<bool> numero(todas.size(), false);
      celulas[0] = t.Nome;
      for (size_t c = 0; c < t.Colunas.size(); ++c) {
        // The search cannot fail, since todas was built from these same tables.
        const size_t destino = static_cast<size_t>(
            std::find(todas.begin(), todas.end(), t.Colunas[c]) - todas.begin());
        numero[destino] = std::holds_alternative<double>(l[c]);
        if (const double* n = std::get_if<double>(&l[c]))
          celulas[destino] = t.Colunas[c] == "estabelecimento"
                                 ? std::to_string(static_cast<long long>(*n))
                                 : FormatFloat("0.00", *n);
        else
          celulas[destino] = std::get<std::string>(l[c]);
      }
      for (size_t i = 0; i < celulas.size(); ++i)
        f << (i ? ";" : "") << (numero[i] ? celulas[i] : campo(celulas[i]));
      f << "\r\n";
    }
  }
  // One test covers the whole output: a failed open or write leaves the stream in a failed state,
  // and the flush pushes out what is still buffered before that state is read.
  if (!f.flush())
    throw ErroApp("não é possível gravar " + caminho + ": " + MotivoErro(errno, PastaDe(caminho)));
}
