// The default PDF output: each page's batches written as one content stream the moment the page
// is finished, the fonts subset at the end, the outline and the document's information.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/arquivo_pdf.h"
#include "engine/desenho.h"
#include "engine/fontes.h"
#include "engine/marcadores.h"
#include "engine/pdf_escritor.h"
#include "engine/pdf_fontes.h"
#include "engine/pdf_juncao.h"
#include "engine/saida.h"

namespace {

// Chosen by measurement on 20,000 pages of the book (bench/README.md): with the repeated rules
// written once as forms, level 1 writes about 20% faster than 3 and its files are still smaller
// than level 3's were without the forms; past 3 files barely shrink.
constexpr int kNivelDeflate = 1;

class TkSaidaPdfInterna : public TkSaidaPaginas {
 public:
  TkSaidaPdfInterna(const std::string& caminho, TkApresentacao apresentacao,
                    const std::string& nomeNoLugar)
      : FArquivo(caminho, nomeNoLugar),
        FApresentacao(std::move(apresentacao)),
        FMarcadores(FApresentacao.Marcadores) {
    FEscritor = std::make_unique<TkEscritorPdf>(FArquivo, kNivelDeflate);
    FCatalogo = FEscritor->Reservar();
    FArvore = FEscritor->Reservar();
    FRecursos = FEscritor->Reservar();
    FConteudo.reserve(1 << 16);
  }

  ~TkSaidaPdfInterna() override { Abandonar(); }

  void Pagina(const TkPaginaImpressa& p) override {
    if (!FEscritor) FArquivo.Falhar("o arquivo já foi fechado");
    const TkLayout& lay = *p.Layout;
    FAltura = lay.AlturaPagina;
    FLotes.Montar(p);
    FConteudo.clear();
    DesenharGrafico(lay.LarguraPagina, lay.AlturaPagina);
    DesenharTexto();
    if (!FApresentacao.MarcaDagua.empty()) Marca(lay);
    FMarcadores.Pagina(p, static_cast<int>(FPaginas.size()) + 1);
    EscreverPagina(lay.LarguraPagina, lay.AlturaPagina);
  }

  void Concluir() override {
    if (!FEscritor) FArquivo.Falhar("o arquivo já foi fechado");
    const bool semPaginas = FPaginas.empty();
    if (semPaginas) {
      FConteudo.clear();
      EscreverPagina(595.28, 841.89);
    }
    TkEscritorPdf& e = *FEscritor;
    FFontes.Escrever(e);
    std::string t;
    if (FEstado > 0) {
      e.Iniciar(FEstado);
      e << "<< /Type /ExtGState /ca 0.25 /CA 0.25 >>";
      e.Terminar();
    }
    t = "<< /Font <<";
    for (size_t i = 0; i < FFontes.Quantas(); ++i) {
      t += " /F";
      AnexarInteiro(t, static_cast<int64_t>(i));
      t += ' ';
      AnexarInteiro(t, FFontes.Objeto(static_cast<int>(i)));
      t += " 0 R";
    }
    t += " >>";
    if (FEstado > 0) {
      t += " /ExtGState << /GS0 ";
      AnexarInteiro(t, FEstado);
      t += " 0 R >>";
    }
    if (!FNomesFormas.empty()) {
      t += " /XObject <<";
      for (int n : FNomesFormas) {
        t += " /G";
        AnexarInteiro(t, n);
        t += ' ';
        AnexarInteiro(t, n);
        t += " 0 R";
      }
      t += " >>";
    }
    t += " >>";
    e.Iniciar(FRecursos);
    e << t;
    e.Terminar();

    const int arvore = EscreverArvorePaginas(e, FPaginas, FFolhas, &FNos);
    const int contorno =
        FApresentacao.Parte ? 0 : EscreverContorno(e, FMarcadores.Todos(), FPaginas);
    const int indice = FApresentacao.Parte ? IndiceDaParte(semPaginas) : 0;
    e.Iniciar(FCatalogo);
    e << "<< /Type /Catalog /Pages " << static_cast<int64_t>(arvore) << " 0 R";
    if (indice > 0) e << " /KParte " << static_cast<int64_t>(indice) << " 0 R";
    if (contorno > 0)
      e << " /Outlines " << static_cast<int64_t>(contorno) << " 0 R /PageMode /UseOutlines";
    e << " >>";
    e.Terminar();

    const int info = e.Reservar();
    t = InformacaoPdf(FApresentacao.Titulo);
    e.Iniciar(info);
    e << t;
    e.Terminar();
    e.Concluir(FCatalogo, info);
    FEscritor.reset();
    FArquivo.Concluir();
  }

  void Abandonar() override {
    FEscritor.reset();
    FArquivo.Abandonar();
  }

 private:
  // What the join needs beside the objects (TkJuncaoPdf): one line each for the real page count,
  // the nodes of the page tree, every page object and every bookmark (parent, page, text's UTF-8
  // in hex).
  int IndiceDaParte(bool semPaginas) {
    std::string t = "paginas ";
    AnexarInteiro(t, semPaginas ? 0 : static_cast<int64_t>(FPaginas.size()));
    t += '\n';
    for (int no : FNos) {
      t += "n ";
      AnexarInteiro(t, no);
      t += '\n';
    }
    for (int pagina : FPaginas) {
      t += "p ";
      AnexarInteiro(t, pagina);
      t += '\n';
    }
    static const char* kHex = "0123456789abcdef";
    for (const TkMarcador& m : FMarcadores.Todos()) {
      t += "m ";
      AnexarInteiro(t, m.Pai);
      t += ' ';
      AnexarInteiro(t, m.Pagina);
      t += ' ';
      for (unsigned char c : m.Texto) {
        t += kHex[c >> 4];
        t += kHex[c & 0xF];
      }
      t += '\n';
    }
    const int n = FEscritor->Reservar();
    FEscritor->Fluxo(n, "", t, false);
    return n;
  }

  // PDF's y grows upwards from the bottom of the page.
  double Y(double y) const { return FAltura - y; }

  void Num(double v, int casas = 2) {
    AnexarNumero(FConteudo, v, casas);
    FConteudo += ' ';
  }

  // The page's fills and rules: drawn where the page's own content begins, or, when an earlier
  // page drew exactly the same (a layout's frames and rules repeat page after page), placed as
  // the form that holds them, written once for the document.
  void DesenharGrafico(double largura, double altura) {
    FGrafico.clear();
    AnexarNumero(FGrafico, largura);
    FGrafico += ' ';
    AnexarNumero(FGrafico, altura);
    FGrafico += '\n';
    const size_t cabecalho = FGrafico.size();  // the page's size: a form's box
    DesenharLinhas();
    if (FGrafico.size() == cabecalho) return;
    const std::string_view desenho = std::string_view(FGrafico).substr(cabecalho);
    auto it = FFormas.find(FGrafico);
    if (it == FFormas.end()) {
      // First seen: drawn on the page, and remembered while there is room.
      if (FFormas.size() < kMaximoFormas) FFormas.emplace(FGrafico, 0);
      FConteudo.append(desenho);
      return;
    }
    if (it->second == 0) {
      it->second = FEscritor->Reservar();
      std::string entradas = "/Type /XObject /Subtype /Form /BBox [0 0 ";
      AnexarNumero(entradas, largura);
      entradas += ' ';
      AnexarNumero(entradas, altura);
      entradas += "] /Resources << >>";
      FEscritor->Fluxo(it->second, entradas, desenho);
      FNomesFormas.push_back(it->second);
    }
    FConteudo += "/G";
    AnexarInteiro(FConteudo, it->second);
    FConteudo += " Do\n";
  }

  void NumG(double v, int casas = 2) {
    AnexarNumero(FGrafico, v, casas);
    FGrafico += ' ';
  }

  void DesenharLinhas() {
    const TkLotesPagina& l = FLotes;
    for (const auto& f : l.Preenchimentos) {
      NumG(f.Cinza, 3);
      FGrafico += "g ";
      NumG(f.X);
      NumG(Y(f.Y + f.A));
      NumG(f.L);
      NumG(f.A);
      FGrafico += "re f\n";
    }
    if (!l.Preenchimentos.empty()) FGrafico += "0 g\n";
    for (const auto& t : l.Tracos) {
      NumG(t.Espessura, 3);
      FGrafico += "w\n";
      for (size_t i = t.InicioCaixas; i < t.FimCaixas; ++i) {
        const auto& c = l.Caixas[i];
        NumG(c.X);
        NumG(Y(c.Y + c.A));
        NumG(c.L);
        NumG(c.A);
        FGrafico += "re\n";
      }
      for (size_t i = t.InicioSegmentos; i < t.FimSegmentos; ++i) {
        const auto& g = l.Segmentos[i];
        NumG(g.X0);
        NumG(Y(g.Y0));
        FGrafico += "m ";
        NumG(g.X1);
        NumG(Y(g.Y1));
        FGrafico += "l\n";
      }
      FGrafico += "S\n";
    }
  }

  void DesenharTexto() {
    const TkLotesPagina& l = FLotes;
    for (const auto& lote : l.Lotes) {
      if (lote.Glifos.empty()) continue;
      const int fonte = FFontes.Fonte(lote.Face, *FEscritor);
      FConteudo += "BT\n/F";
      AnexarInteiro(FConteudo, fonte);
      FConteudo += ' ';
      Num(lote.Tamanho, 3);
      FConteudo += "Tf\n";
      // Td moves from the previous run's start; kept in thousandths so that no error builds up.
      int64_t px = 0, py = 0;
      for (size_t c = 0; c < lote.Corridas.size(); ++c) {
        const size_t inicio = lote.Corridas[c];
        const size_t fim = c + 1 < lote.Corridas.size() ? lote.Corridas[c + 1] : lote.Glifos.size();
        const int64_t qx = std::llround(lote.Glifos[inicio].x * 1000);
        const int64_t qy = std::llround(Y(lote.Glifos[inicio].y) * 1000);
        Num(static_cast<double>(qx - px) / 1000, 3);
        Num(static_cast<double>(qy - py) / 1000, 3);
        px = qx;
        py = qy;
        FConteudo += "Td (";
        for (size_t g = inicio; g < fim; ++g) {
          const auto id = static_cast<uint32_t>(lote.Glifos[g].index);
          FFontes.Usar(fonte, id, lote.Codigos[g]);
          Byte(static_cast<unsigned char>(id >> 8));
          Byte(static_cast<unsigned char>(id & 0xFF));
        }
        FConteudo += ") Tj\n";
      }
      FConteudo += "ET\n";
    }
  }

  // A byte of a literal string: the delimiters escaped, and CR, which a reader would take as LF.
  void Byte(unsigned char b) {
    if (b == '(' || b == ')' || b == '\\') {
      FConteudo += '\\';
    } else if (b == '\r') {
      FConteudo += "\\r";
      return;
    }
    FConteudo += static_cast<char>(b);
  }

  // The mark across the page, light enough to read the book through it (as the cairo output).
  void Marca(const TkLayout& lay) {
    TkFace& f = TkFontes::Instancia().Face(lay.FontePadrao.Familia, {TFontStyle::fsBold});
    const std::string& texto = FApresentacao.MarcaDagua;
    const double largura = lay.LarguraPagina, altura = lay.AlturaPagina;
    const double diagonal = std::sqrt(largura * largura + altura * altura);
    const double tamanho = 0.6 * diagonal / std::max(1.0, f.Largura(texto, 1));
    const double angulo = std::atan2(altura, largura), c = std::cos(angulo), s = std::sin(angulo);
    const double px = -f.Largura(texto, tamanho) / 2, py = -tamanho * 0.35;
    if (FEstado == 0) FEstado = FEscritor->Reservar();
    const int fonte = FFontes.Fonte(&f, *FEscritor);
    FConteudo += "q /GS0 gs 0.55 g BT /F";
    AnexarInteiro(FConteudo, fonte);
    FConteudo += ' ';
    Num(tamanho, 3);
    FConteudo += "Tf ";
    Num(c, 4);
    Num(s, 4);
    Num(-s, 4);
    Num(c, 4);
    Num(largura / 2 + c * px - s * py);
    Num(altura / 2 + s * px + c * py);
    FConteudo += "Tm (";
    for (size_t i = 0; i < texto.size();) {
      const char32_t cp = ProximoCodigo(texto, i);
      if (cp < 0x20) continue;
      const uint32_t id = f.Glifo(cp).Indice;
      FFontes.Usar(fonte, id, cp);
      Byte(static_cast<unsigned char>(id >> 8));
      Byte(static_cast<unsigned char>(id & 0xFF));
    }
    FConteudo += ") Tj ET Q\n";
  }

  void EscreverPagina(double largura, double altura) {
    TkEscritorPdf& e = *FEscritor;
    const int conteudo = e.Reservar(), pagina = e.Reservar();
    // Pages hang in groups of kRamosPaginas from nodes numbered as each group opens (the first is
    // the object reserved at the start), so that the page needs no later change.
    if (FPaginas.size() % kRamosPaginas == 0)
      FFolhas.push_back(FPaginas.empty() ? FArvore : e.Reservar());
    e.Fluxo(conteudo, "", FConteudo);
    std::string& t = FDicionario;
    t = "<< /Type /Page /Parent ";
    AnexarInteiro(t, FFolhas.back());
    t += " 0 R /MediaBox [0 0 ";
    AnexarNumero(t, largura);
    t += ' ';
    AnexarNumero(t, altura);
    t += "] /Contents ";
    AnexarInteiro(t, conteudo);
    t += " 0 R /Resources ";
    AnexarInteiro(t, FRecursos);
    t += " 0 R >>";
    e.Iniciar(pagina);
    e << t;
    e.Terminar();
    FPaginas.push_back(pagina);
  }

  TkArquivoPdf FArquivo;
  TkApresentacao FApresentacao;
  TkMarcadores FMarcadores;
  std::unique_ptr<TkEscritorPdf> FEscritor;
  TkFontesPdf FFontes;
  TkLotesPagina FLotes;
  std::string FConteudo;  // the page's content stream, reused
  std::string FGrafico;   // the page's size and its fills and rules, reused
  // Fills and rules seen on a page (with the page's size), and the form that holds them once a
  // second page drew the same (0 until then); a bounded number, the first ones seen.
  static constexpr size_t kMaximoFormas = 64;
  std::unordered_map<std::string, int> FFormas;
  std::vector<int> FNomesFormas;  // the forms written, each named /G<its object number>
  std::string FDicionario;        // the page's dictionary, reused
  std::vector<int> FPaginas;      // object number of each page written
  std::vector<int> FFolhas;       // the page-tree node of each group of kRamosPaginas pages
  std::vector<int> FNos;          // every node of the page tree, once written
  int FCatalogo = 0, FArvore = 0, FRecursos = 0;
  int FEstado = 0;  // the mark's graphics state; 0: no mark drawn
  double FAltura = 0;
};

}  // namespace

std::unique_ptr<TkSaidaPaginas> CriarSaidaPdfInterna(const std::string& caminho,
                                                     const TkApresentacao& apresentacao,
                                                     const std::string& nomeNoLugar) {
  return std::make_unique<TkSaidaPdfInterna>(caminho, apresentacao, nomeNoLugar);
}
