// Replays a text dump of the book through PDF writers, with no data and no pagination: what the
// PDF output alone costs per page. Writers: the engine's own (CriarSaidaPdf) and a batched cairo
// writer that issues one path of all a page's rules and one glyph run per face and size a page,
// joining the column rules that continue from one section to the next. Same pages, same glyphs.
//
// Uso: pdf_em_lote DUMP LAYOUT_PRINCIPAL PASTA_LAYOUTS SAIDA_BASE [MAX_PAGINAS]
// (the pages are read whole before the clock starts; MAX_PAGINAS bounds the memory that takes)
// Prints, per writer, pages, seconds, pages per second and the file size; "lote_sem_juntar" is
// the batched writer without joining the column rules (each section's rules kept apart).
#include <cairo-pdf.h>
#include <cairo.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/fontes.h"
#include "engine/layout.h"
#include "engine/saida.h"

namespace {

struct Pagina {
  const TkLayout* Layout = nullptr;
  int Numero = 0;
  bool Modulo = false;
  struct Secao {
    const TkSecaoLayout* S;
    double Y;
    std::map<std::string, std::string> Valores;
  };
  std::vector<Secao> Secoes;
};

std::string Desescapar(const std::string& v) {
  std::string o;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      char c = v[i + 1];
      if (c == 'n' || c == 'r' || c == 't') {
        o += c == 'n' ? '\n' : c == 'r' ? '\r' : '\t';
        ++i;
        continue;
      }
    }
    o += v[i];
  }
  return o;
}

std::vector<Pagina> LerDump(const std::string& caminho, const TkLayout& principal,
                            const std::string& pastaLayouts,
                            std::map<std::string, std::unique_ptr<TkLayout>>& modulos,
                            size_t maximo) {
  std::ifstream in(caminho);
  if (!in) throw Exception("não é possível ler " + caminho);
  std::vector<Pagina> out;
  std::string l;
  double y = 0;
  while (std::getline(in, l)) {
    if (l.rfind("== P", 0) == 0) {
      if (out.size() == maximo) break;
      Pagina p;
      p.Layout = &principal;
      size_t a = l.find('['), n = l.find("nº ");
      if (a != std::string::npos) {
        std::string nome = l.substr(a + 1, l.find(']') - a - 1);
        auto& m = modulos[nome];
        if (!m) m = std::make_unique<TkLayout>(CarregarLayout(pastaLayouts + "/" + nome + ".json"));
        p.Layout = m.get();
        p.Modulo = true;
      }
      p.Numero = std::stoi(l.substr(n + 3));
      out.push_back(std::move(p));
      y = 0;
    } else if (!l.empty() && l[0] == '[' && !out.empty()) {
      size_t f = l.find(']');
      const TkSecaoLayout* s = out.back().Layout->Secao(std::stoi(l.substr(1, f - 1)));
      if (s == nullptr) throw Exception("seção desconhecida no dump: " + l.substr(0, f + 1));
      Pagina::Secao sec{s, y, {}};
      std::string resto = f + 2 <= l.size() ? l.substr(f + 2) : "";
      size_t i = 0;
      while (i < resto.size()) {
        size_t fim = resto.find(" | ", i);
        std::string parte = resto.substr(i, fim == std::string::npos ? std::string::npos : fim - i);
        size_t eq = parte.find('=');
        if (eq != std::string::npos)
          sec.Valores[parte.substr(0, eq)] = Desescapar(parte.substr(eq + 1));
        if (fim == std::string::npos) break;
        i = fim + 3;
      }
      y += s->Altura;
      out.back().Secoes.push_back(std::move(sec));
    }
  }
  return out;
}

// The engine's page objects for a replayed page (texts as the layout's labels show them).
void Montar(const Pagina& p, int ordem, TkPaginaImpressa& imp) {
  imp.Limpar();
  imp.Ordem = ordem;
  imp.Numero = p.Numero;
  imp.Layout = p.Layout;
  imp.Modulo = p.Modulo;
  for (const auto& s : p.Secoes) {
    TkSecaoImpressa& is = imp.NovaSecao();
    is.Secao = s.S;
    is.Y = s.Y;
    for (const auto& it : s.S->Itens) {
      if (!it.EhTexto()) continue;
      if (is.NumTextos == is.Textos.size()) is.Textos.emplace_back();
      TkTextoImpresso& t = is.Textos[is.NumTextos++];
      t.Item = &it;
      if (!it.Nome.empty()) {
        auto v = s.Valores.find(it.Nome);
        t.Texto = v == s.Valores.end() ? std::string() : v->second;
      } else {
        t.Texto = it.Texto;
      }
      t.Largura = it.Largura;
      t.Alinhamento = it.Alinhamento;
      t.Tamanho = it.Fonte.Tamanho;
      t.Estilo = it.Fonte.Estilo;
      t.Face = t.Texto.empty() ? nullptr : &TkFontes::Instancia().Face(it.Fonte.Familia, t.Estilo);
    }
  }
}

// One path per page for the rules (column rules continuing across sections joined into one
// segment) and one glyph run per face and size per page.
class SaidaEmLote : public TkSaidaPaginas {
 public:
  SaidaEmLote(const std::string& caminho, bool juntar) : FCaminho(caminho), FJuntar(juntar) {}
  ~SaidaEmLote() override {
    if (FCr) cairo_destroy(FCr);
    if (FSup) cairo_surface_destroy(FSup);
  }

  void Pagina(const TkPaginaImpressa& p) override {
    const TkLayout& lay = *p.Layout;
    if (!FSup) {
      FSup = cairo_pdf_surface_create(FCaminho.c_str(), lay.LarguraPagina, lay.AlturaPagina);
      FCr = cairo_create(FSup);
      cairo_font_options_t* o = cairo_font_options_create();
      cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
      cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
      cairo_set_font_options(FCr, o);
      cairo_font_options_destroy(o);
    }
    cairo_pdf_surface_set_size(FSup, lay.LarguraPagina, lay.AlturaPagina);
    // Vertical rules keyed by x and thickness: a segment that starts where the last one ended
    // extends it.
    std::map<std::pair<double, double>, std::vector<std::pair<double, double>>> verticais;
    std::map<double, std::vector<std::array<double, 4>>> outras;
    std::map<std::pair<TkFace*, double>, std::vector<cairo_glyph_t>> glifos;
    for (size_t si = 0; si < p.NumSecoes; ++si) {
      const auto& s = p.Secoes[si];
      const double ox = lay.MargemEsq, oy = lay.MargemSup + s.Y;
      for (const auto& it : s.Secao->Itens) {
        if (it.Tipo == TkTipoItem::tiLinha && it.Espessura > 0) {
          if (it.X == it.X2) {
            auto& v = verticais[{ox + it.X, it.Espessura}];
            double y0 = oy + std::min(it.Y, it.Y2), y1 = oy + std::max(it.Y, it.Y2);
            if (FJuntar && !v.empty() && std::fabs(v.back().second - y0) < 0.01)
              v.back().second = y1;
            else
              v.push_back({y0, y1});
          } else {
            outras[it.Espessura].push_back({ox + it.X, oy + it.Y, ox + it.X2, oy + it.Y2});
          }
        } else if (it.Tipo == TkTipoItem::tiCaixa) {
          if (it.Preenchimento >= 0) {
            cairo_set_source_rgb(FCr, it.Preenchimento, it.Preenchimento, it.Preenchimento);
            cairo_rectangle(FCr, ox + it.X, oy + it.Y, it.Largura, it.Altura);
            cairo_fill(FCr);
            cairo_set_source_rgb(FCr, 0, 0, 0);
          }
          if (it.Espessura > 0) {
            const double x0 = ox + it.X, y0 = oy + it.Y, x1 = x0 + it.Largura, y1 = y0 + it.Altura;
            auto& o = outras[it.Espessura];
            o.push_back({x0, y0, x1, y0});
            o.push_back({x1, y0, x1, y1});
            o.push_back({x1, y1, x0, y1});
            o.push_back({x0, y1, x0, y0});
          }
        }
      }
      for (size_t t = 0; t < s.NumTextos; ++t) {
        const TkTextoImpresso& tx = s.Textos[t];
        if (!tx.Item->Visivel || tx.Texto.empty() || tx.Face == nullptr) continue;
        TkFace& f = *tx.Face;
        const double tam = tx.Tamanho, escala = f.Escala(tam);
        const double total = f.Largura(tx.Texto, tam);
        const double esq = ox + tx.Item->X, dir = esq + tx.Largura;
        double x = esq;
        if (total <= tx.Largura) {
          if (tx.Alinhamento == TAlignment::taRightJustify)
            x = dir - total;
          else if (tx.Alinhamento == TAlignment::taCenter)
            x = esq + (tx.Largura - total) / 2;
        }
        const double asc = f.Ascendente(tam), desc = f.Descendente(tam);
        const double base = oy + tx.Item->Y + (tx.Item->Altura - (asc - desc)) / 2 + asc;
        auto& g = glifos[{&f, tam}];
        for (size_t i = 0; i < tx.Texto.size();) {
          char32_t c = ProximoCodigo(tx.Texto, i);
          if (c < 0x20) continue;
          const TkGlifo& gl = f.Glifo(c);
          const double av = gl.Avanco * escala;
          if (x + av > dir + 0.01) break;
          g.push_back(cairo_glyph_t{gl.Indice, x, base});
          x += av;
        }
      }
    }
    cairo_set_source_rgb(FCr, 0, 0, 0);
    std::map<double, bool> espessuras;
    for (auto& [k, v] : verticais) espessuras[k.second] = true;
    for (auto& [e, v] : outras) espessuras[e] = true;
    for (auto& [e, _] : espessuras) {
      for (auto& [k, v] : verticais)
        if (k.second == e)
          for (auto& [y0, y1] : v) {
            cairo_move_to(FCr, k.first, y0);
            cairo_line_to(FCr, k.first, y1);
          }
      for (auto& s : outras[e]) {
        cairo_move_to(FCr, s[0], s[1]);
        cairo_line_to(FCr, s[2], s[3]);
      }
      cairo_set_line_width(FCr, e);
      cairo_stroke(FCr);
    }
    for (auto& [k, g] : glifos) {
      if (g.empty()) continue;
      cairo_set_font_face(FCr, k.first->Cairo());
      cairo_set_font_size(FCr, k.second);
      cairo_show_glyphs(FCr, g.data(), static_cast<int>(g.size()));
    }
    cairo_show_page(FCr);
  }

  void Concluir() override {
    cairo_destroy(FCr);
    FCr = nullptr;
    cairo_surface_finish(FSup);
    cairo_surface_destroy(FSup);
    FSup = nullptr;
  }
  void Abandonar() override {}

 private:
  std::string FCaminho;
  bool FJuntar;
  cairo_surface_t* FSup = nullptr;
  cairo_t* FCr = nullptr;
};

double Medir(TkSaidaPaginas& saida, const std::vector<Pagina>& paginas) {
  auto t0 = std::chrono::steady_clock::now();
  TkPaginaImpressa imp;
  int ordem = 0;
  for (const auto& p : paginas) {
    Montar(p, ++ordem, imp);
    saida.Pagina(imp);
  }
  saida.Concluir();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long long Tamanho(const std::string& f) {
  struct stat st {};
  return ::stat(f.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fputs("Uso: pdf_em_lote DUMP LAYOUT_PRINCIPAL PASTA_LAYOUTS SAIDA_BASE [MAX_PAGINAS]\n",
               stderr);
    return 2;
  }
  try {
    TkLayout principal = CarregarLayout(argv[2]);
    std::map<std::string, std::unique_ptr<TkLayout>> modulos;
    size_t maximo = argc == 6 ? std::stoul(argv[5]) : SIZE_MAX;
    std::vector<Pagina> paginas = LerDump(argv[1], principal, argv[3], modulos, maximo);
    const std::string base = argv[4];
    {
      // Warm the glyph caches so that neither writer pays for the first loads.
      std::ofstream descarte("/dev/null");
      auto nula = CriarSaidaTexto(descarte);
      TkPaginaImpressa imp;
      for (size_t i = 0; i < paginas.size() && i < 200; ++i) {
        Montar(paginas[i], static_cast<int>(i) + 1, imp);
        nula->Pagina(imp);
      }
    }
    {
      std::string f = base + "_motor.pdf";
      auto s = CriarSaidaPdf(f, "replay");
      double t = Medir(*s, paginas);
      std::printf("motor: paginas=%zu segundos=%.3f paginas_por_segundo=%.0f bytes=%lld\n",
                  paginas.size(), t, static_cast<double>(paginas.size()) / t, Tamanho(f));
    }
    for (bool juntar : {false, true}) {
      std::string f = base + (juntar ? "_lote.pdf" : "_lote_sem_juntar.pdf");
      SaidaEmLote s(f, juntar);
      double t = Medir(s, paginas);
      std::printf("%s: paginas=%zu segundos=%.3f paginas_por_segundo=%.0f bytes=%lld\n",
                  juntar ? "lote" : "lote_sem_juntar", paginas.size(), t,
                  static_cast<double>(paginas.size()) / t, Tamanho(f));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pdf_em_lote: %s\n", e.what());
    return 1;
  }
  return 0;
}
