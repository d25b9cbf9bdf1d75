// Replays a text dump of the book through the engine's PDF writer (CriarSaidaPdf), with no data
// and no pagination: what the PDF output alone costs per page.
//
// Uso: pdf_em_lote DUMP LAYOUT_PRINCIPAL PASTA_LAYOUTS SAIDA_BASE [MAX_PAGINAS]
// (the pages are read whole before the clock starts; MAX_PAGINAS bounds the memory that takes)
// Prints pages, seconds, pages per second and the file size.
#include <sys/stat.h>
#include <time.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/pares/saida_pdf_cairo.h"
#include "engine/fontes.h"
#include "engine/layout.h"
#include "engine/saida.h"

namespace {

// Parses a dump into a list of pages held in memory, then feeds that same list to one PDF writer
// after another and prints what each cost. LerDump turns the text into Pagina records, Montar
// rebuilds a printable page from each record, and Medir times the loop through to the writer's
// Concluir. The records only point at layouts, so the main layout and the map of module layouts
// must outlive them. A text output to /dev/null runs before the timed passes.
struct Pagina {
  const TkLayout* Layout = nullptr;
  int Numero = 0;
  bool Modulo = false;
  struct Secao {
    const TkSecaoLayout* S;
    double Y;
    // Keyed by the layout item's Nome; Montar looks the texts up here.
    std::map<std::string, std::string> Valores;
  };
  std::vector<Secao> Secoes;
};

// Turns the two characters \n, \r or \t back into one control character. A backslash before
// anything else, or at the end of the value, is kept as it is.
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

// Pages in dump order, at most `maximo` of them. `modulos` belongs to the caller and owns the
// module layouts the pages point at. Each is held by unique_ptr, so its address stays the same as
// the map grows.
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
      // Checked at the header of the next page, so the last page kept already has all its
      // sections.
      if (out.size() == maximo) break;
      Pagina p;
      p.Layout = &principal;
      size_t a = l.find('['), n = l.find("nº ");
      if (a != std::string::npos) {
        std::string nome = l.substr(a + 1, l.find(']') - a - 1);
        auto& m = modulos[nome];
        // A module's JSON is loaded on its first page only; later pages with the same name share
        // the layout.
        if (!m) m = std::make_unique<TkLayout>(CarregarLayout(pastaLayouts + "/" + nome + ".json"));
        p.Layout = m.get();
        p.Modulo = true;
      }
      // In UTF-8 "nº " takes four bytes, so n + 3 lands on the space, which stoi skips.
      p.Numero = std::stoi(l.substr(n + 3));
      out.push_back(std::move(p));
      y = 0;
    } else if (!l.empty() && l[0] == '[' && !out.empty()) {
      size_t f = l.find(']');
      const TkSecaoLayout* s = out.back().Layout->Secao(std::stoi(l.substr(1, f - 1)));
      if (s == nullptr) throw Exception("seção desconhecida no dump: " + l.substr(0, f + 1));
      Pagina::Secao sec{s, y, {}};
      // For "[12] A=x | B=y", f is 3: the section id is "12" and the rest, from position 5, is
      // "A=x | B=y".
      std::string resto = f + 2 <= l.size() ? l.substr(f + 2) : "";
      size_t i = 0;
      while (i < resto.size()) {
        size_t fim = resto.find(" | ", i);
        std::string parte = resto.substr(i, fim == std::string::npos ? std::string::npos : fim - i);
        size_t eq = parte.find('=');
        // Split at the first '=', so a value may itself contain '='. A piece without one is
        // skipped.
        if (eq != std::string::npos)
          sec.Valores[parte.substr(0, eq)] = Desescapar(parte.substr(eq + 1));
        if (fim == std::string::npos) break;
        i = fim + 3;
      }
      // Sections stack downwards: heights of 20 and 12 put the first three at 0, 20 and 32.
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
      // Textos may hold more entries than NumTextos counts; a slot already there is reused, and
      // the vector grows only when all are taken.
      if (is.NumTextos == is.Textos.size()) is.Textos.emplace_back();
      TkTextoImpresso& t = is.Textos[is.NumTextos++];
      t.Item = &it;
      if (!it.Nome.empty()) {
        auto v = s.Valores.find(it.Nome);
        // A named item with no value in the dump prints as empty text, not as the layout's own
        // text.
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

// Counts the calling thread only; work a writer did on another thread would not appear here.
double CpuSegundos() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Wall seconds of the replay; `cpu` receives the thread's CPU seconds (the figure that holds on
// a machine others load).
double Medir(TkSaidaPaginas& saida, const std::vector<Pagina>& paginas, double& cpu) {
  auto t0 = std::chrono::steady_clock::now();
  const double c0 = CpuSegundos();
  TkPaginaImpressa imp;
  int ordem = 0;
  for (const auto& p : paginas) {
    Montar(p, ++ordem, imp);
    saida.Pagina(imp);
  }
  // Inside the timed span, so the cost of finishing the file counts as well as that of the pages.
  saida.Concluir();
  cpu = CpuSegundos() - c0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Size in bytes, or -1 when stat fails.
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
    // Declared after `principal` and `modulos`, so it is destroyed before the layouts it points
    // into.
    std::vector<Pagina> paginas = LerDump(argv[1], principal, argv[3], modulos, maximo);
    const std::string base = argv[4];
    {
      // Warm the glyph caches so that the measure does not include the first loads.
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
      // `cpu` is declared first because Medir fills it. The file size is read afterwards, once
      // Concluir has run.
      double cpu = 0, t = Medir(*s, paginas, cpu);
      std::printf(
          "motor: paginas=%zu segundos=%.3f paginas_por_segundo=%.0f bytes=%lld cpu=%.3f "
          "paginas_por_segundo_cpu=%.0f\n",
          paginas.size(), t, static_cast<double>(paginas.size()) / t, Tamanho(f), cpu,
          static_cast<double>(paginas.size()) / cpu);
    }
    {
      // Being set is enough, even to an empty value.
      if (std::getenv("KLIVRO_SO_INTERNO") != nullptr) return 0;  // measuring our writer alone
      // The cairo writer on the same pages, for comparison.
      std::string f = base + "_cairo.pdf";
      TkApresentacao a;
      a.Titulo = "replay";
      auto s = CriarSaidaPdfCairo(f, a);
      double cpu = 0, t = Medir(*s, paginas, cpu);
      std::printf(
          "cairo: paginas=%zu segundos=%.3f paginas_por_segundo=%.0f bytes=%lld cpu=%.3f "
          "paginas_por_segundo_cpu=%.0f\n",
          paginas.size(), t, static_cast<double>(paginas.size()) / t, Tamanho(f), cpu,
          static_cast<double>(paginas.size()) / cpu);
    }
  } catch (const std::exception& e) {
    // A MAX_PAGINAS or a page number that is not a number also ends here, through the exception of
    // stoul or stoi.
    std::fprintf(stderr, "pdf_em_lote: %s\n", e.what());
    return 1;
  }
  return 0;
}
