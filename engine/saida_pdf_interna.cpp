// The default PDF output: each page's batches written as one content stream the moment the page
// is finished, the fonts subset at the end, the outline and the document's information.
#include <algorithm>
#include <cmath>
#include <ctime>

#include "engine/arquivo_pdf.h"
#include "engine/desenho.h"
#include "engine/fontes.h"
#include "engine/marcadores.h"
#include "engine/pdf_escritor.h"
#include "engine/pdf_fontes.h"
#include "engine/saida.h"

namespace {

// Chosen by measurement on 20,000 pages of the book (bench/README.md): level 3 writes about 12%
// faster than 6 for files 3% larger, still 5% smaller than cairo's; past 6 files barely shrink.
constexpr int kNivelDeflate = 3;
// Children of a node of the page tree: readers find page n in a few steps of a large book.
constexpr size_t kRamos = 64;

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
    Desenhar();
    if (!FApresentacao.MarcaDagua.empty()) Marca(lay);
    FMarcadores.Pagina(p, static_cast<int>(FPaginas.size()) + 1);
    EscreverPagina(lay.LarguraPagina, lay.AlturaPagina);
  }

  void Concluir() override {
    if (!FEscritor) FArquivo.Falhar("o arquivo já foi fechado");
    if (FPaginas.empty()) {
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
    t += " >>";
    e.Iniciar(FRecursos);
    e << t;
    e.Terminar();

    const int arvore = Arvore();
    const int contorno = Contorno();
    e.Iniciar(FCatalogo);
    e << "<< /Type /Catalog /Pages " << static_cast<int64_t>(arvore) << " 0 R";
    if (contorno > 0)
      e << " /Outlines " << static_cast<int64_t>(contorno) << " 0 R /PageMode /UseOutlines";
    e << " >>";
    e.Terminar();

    const int info = e.Reservar();
    t = "<< /Title ";
    AnexarTextoPdf(t, FApresentacao.Titulo);
    t += " /Creator (livro-apuracao) /Producer (livro-apuracao) /CreationDate (D:";
    std::time_t agora = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&agora, &tm);
    char data[32];
    std::strftime(data, sizeof data, "%Y%m%d%H%M%SZ", &tm);
    t += data;
    t += ") >>";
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
  // PDF's y grows upwards from the bottom of the page.
  double Y(double y) const { return FAltura - y; }

  void Num(double v, int casas = 2) {
    AnexarNumero(FConteudo, v, casas);
    FConteudo += ' ';
  }

  void Desenhar() {
    const TkLotesPagina& l = FLotes;
    for (const auto& f : l.Preenchimentos) {
      Num(f.Cinza, 3);
      FConteudo += "g ";
      Num(f.X);
      Num(Y(f.Y + f.A));
      Num(f.L);
      Num(f.A);
      FConteudo += "re f\n";
    }
    if (!l.Preenchimentos.empty()) FConteudo += "0 g\n";
    for (const auto& t : l.Tracos) {
      Num(t.Espessura, 3);
      FConteudo += "w\n";
      for (size_t i = t.InicioCaixas; i < t.FimCaixas; ++i) {
        const auto& c = l.Caixas[i];
        Num(c.X);
        Num(Y(c.Y + c.A));
        Num(c.L);
        Num(c.A);
        FConteudo += "re\n";
      }
      for (size_t i = t.InicioSegmentos; i < t.FimSegmentos; ++i) {
        const auto& g = l.Segmentos[i];
        Num(g.X0);
        Num(Y(g.Y0));
        FConteudo += "m ";
        Num(g.X1);
        Num(Y(g.Y1));
        FConteudo += "l\n";
      }
      FConteudo += "S\n";
    }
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
    // Pages hang in groups of kRamos from nodes numbered as each group opens (the first is the
    // object reserved at the start), so that the page needs no later change.
    if (FPaginas.size() % kRamos == 0) FFolhas.push_back(FPaginas.empty() ? FArvore : e.Reservar());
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

  // The page tree, balanced: the groups of pages, then nodes of up to kRamos nodes each level up
  // to one root (with up to kRamos pages the group's node is the root). Returns the root.
  int Arvore() {
    TkEscritorPdf& e = *FEscritor;
    struct TkNo {
      int Objeto;
      int64_t Paginas;
    };
    std::vector<TkNo> nivel;
    for (size_t i = 0; i < FFolhas.size(); ++i)
      nivel.push_back(
          {FFolhas[i], static_cast<int64_t>(std::min(FPaginas.size() - i * kRamos, kRamos))});
    std::vector<std::vector<TkNo>> niveis{nivel};
    std::vector<std::vector<int>> paisPorNivel;
    while (niveis.back().size() > 1) {
      const auto& baixo = niveis.back();
      std::vector<TkNo> cima;
      std::vector<int> p(baixo.size());
      for (size_t i = 0; i < baixo.size(); ++i) {
        if (i % kRamos == 0) cima.push_back({e.Reservar(), 0});
        cima.back().Paginas += baixo[i].Paginas;
        p[i] = cima.back().Objeto;
      }
      paisPorNivel.push_back(std::move(p));
      niveis.push_back(std::move(cima));
    }
    paisPorNivel.push_back(std::vector<int>(1, 0));
    std::string t;
    auto no = [&](int objeto, int pai, int64_t paginas, auto&& filho, size_t n) {
      t = "<< /Type /Pages";
      if (pai > 0) {
        t += " /Parent ";
        AnexarInteiro(t, pai);
        t += " 0 R";
      }
      t += " /Count ";
      AnexarInteiro(t, paginas);
      t += " /Kids [";
      for (size_t k = 0; k < n; ++k) {
        t += ' ';
        AnexarInteiro(t, filho(k));
        t += " 0 R";
      }
      t += " ] >>";
      e.Iniciar(objeto);
      e << t;
      e.Terminar();
    };
    for (size_t i = 0; i < niveis[0].size(); ++i) {
      const size_t inicio = i * kRamos;
      no(
          niveis[0][i].Objeto, paisPorNivel[0][i], niveis[0][i].Paginas,
          [&](size_t k) { return FPaginas[inicio + k]; },
          static_cast<size_t>(niveis[0][i].Paginas));
    }
    for (size_t n = 1; n < niveis.size(); ++n)
      for (size_t i = 0; i < niveis[n].size(); ++i) {
        const size_t inicio = i * kRamos;
        const size_t filhos = std::min(niveis[n - 1].size() - inicio, kRamos);
        no(
            niveis[n][i].Objeto, paisPorNivel[n][i], niveis[n][i].Paginas,
            [&](size_t k) { return niveis[n - 1][inicio + k].Objeto; }, filhos);
      }
    return niveis.back()[0].Objeto;
  }

  // The outline's objects (entries closed, as the cairo output leaves them); 0 when none.
  int Contorno() {
    const auto& todos = FMarcadores.Todos();
    if (todos.empty()) return 0;
    TkEscritorPdf& e = *FEscritor;
    const int raiz = e.Reservar();
    std::vector<int> obj(todos.size());
    for (auto& o : obj) o = e.Reservar();
    // Children of each entry (and of the root, last), in order.
    std::vector<std::vector<size_t>> filhos(todos.size() + 1);
    for (size_t i = 0; i < todos.size(); ++i)
      filhos[todos[i].Pai < 0 ? todos.size() : static_cast<size_t>(todos[i].Pai)].push_back(i);
    auto ref = [](std::string& t, const char* chave, int n) {
      t += chave;
      AnexarInteiro(t, n);
      t += " 0 R";
    };
    std::string t;
    for (size_t i = 0; i < todos.size(); ++i) {
      const TkMarcador& m = todos[i];
      const auto& irmaos = filhos[m.Pai < 0 ? todos.size() : static_cast<size_t>(m.Pai)];
      const size_t pos =
          static_cast<size_t>(std::find(irmaos.begin(), irmaos.end(), i) - irmaos.begin());
      t = "<< /Title ";
      AnexarTextoPdf(t, m.Texto);
      ref(t, " /Parent ", m.Pai < 0 ? raiz : obj[static_cast<size_t>(m.Pai)]);
      if (pos > 0) ref(t, " /Prev ", obj[irmaos[pos - 1]]);
      if (pos + 1 < irmaos.size()) ref(t, " /Next ", obj[irmaos[pos + 1]]);
      if (!filhos[i].empty()) {
        ref(t, " /First ", obj[filhos[i].front()]);
        ref(t, " /Last ", obj[filhos[i].back()]);
        t += " /Count -";
        AnexarInteiro(t, static_cast<int64_t>(filhos[i].size()));
      }
      ref(t, " /Dest [", FPaginas[static_cast<size_t>(std::max(1, m.Pagina) - 1)]);
      t += " /XYZ null null null] >>";
      e.Iniciar(obj[i]);
      e << t;
      e.Terminar();
    }
    const auto& topo = filhos[todos.size()];
    t = "<< /Type /Outlines";
    ref(t, " /First ", obj[topo.front()]);
    ref(t, " /Last ", obj[topo.back()]);
    t += " /Count ";
    AnexarInteiro(t, static_cast<int64_t>(topo.size()));
    t += " >>";
    e.Iniciar(raiz);
    e << t;
    e.Terminar();
    return raiz;
  }

  TkArquivoPdf FArquivo;
  TkApresentacao FApresentacao;
  TkMarcadores FMarcadores;
  std::unique_ptr<TkEscritorPdf> FEscritor;
  TkFontesPdf FFontes;
  TkLotesPagina FLotes;
  std::string FConteudo;      // the page's content stream, reused
  std::string FDicionario;    // the page's dictionary, reused
  std::vector<int> FPaginas;  // object number of each page written
  std::vector<int> FFolhas;   // the page-tree node of each group of kRamos pages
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
