// Report engine throughput: a landscape report of N pages (default 2000) of 50 rows by 8 cells,
// with "@PageCount" in the header so a counting pass runs first, written to PDF. Prints pages
// per second and peak resident memory. Usage: engine_bench [pages] [output.pdf] [interno|cairo]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "bench/pares/saida_pdf_cairo.h"
#include "engine/relatorio.h"

namespace {

// The item names are the keys main fills through SetValues: pTitulo in section 1, the page header,
// and c1 to c8 in section 2, the row. The eight columns lie side by side, 60 + 40 + 200 + 5 x 100
// = 800 wide, under a header rule of 801.
const char* kLayout = R"({
  "name": "Benchmark",
  "page": {"size": "A4", "orientation": "landscape",
           "margins": {"top": 20, "bottom": 20, "left": 20, "right": 20}},
  "sections": [
    {"number": 1, "height": 50, "items": [
      {"type": "label", "name": "pTitulo", "x": 0, "y": 0, "width": 600,
       "font": {"size": 11, "style": ["bold"]}},
      {"type": "text", "name": "etiPaginas", "text": "Página @PageNo de @PageCount",
       "x": 600, "y": 0, "width": 201, "align": "right"},
      {"type": "line", "x1": 0, "y1": 48, "x2": 801, "y2": 48}]},
    {"number": 2, "height": 10, "items": [
      {"type": "label", "name": "c1", "x": 0, "y": 0, "width": 60},
      {"type": "label", "name": "c2", "x": 60, "y": 0, "width": 40, "align": "center"},
      {"type": "label", "name": "c3", "x": 100, "y": 0, "width": 200},
      {"type": "label", "name": "c4", "x": 300, "y": 0, "width": 100, "align": "right"},
      {"type": "label", "name": "c5", "x": 400, "y": 0, "width": 100, "align": "right"},
      {"type": "label", "name": "c6", "x": 500, "y": 0, "width": 100, "align": "right"},
      {"type": "label", "name": "c7", "x": 600, "y": 0, "width": 100, "align": "right"},
      {"type": "label", "name": "c8", "x": 700, "y": 0, "width": 100, "align": "right"}]}
  ]
})";

long PicoKb() {
  // ru_maxrss is a high-water mark that does not fall again when memory is released; Linux gives
  // it in KiB, hence the division by 1024 where it is printed.
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const int paginas = argc > 1 ? std::atoi(argv[1]) : 2000;
  const std::string pdf = argc > 2 ? argv[2] : "/tmp/engine_bench.pdf";
  const std::string layout = "/tmp/engine_bench_layout.json";
  // The stream is a temporary, closed at the end of this statement, so the layout is fully on disk
  // before the engine is given its path.
  std::ofstream(layout) << kLayout;

  // The default of 2000 pages gives 100000 rows.
  const int linhas = paginas * 50;
  long picoAos500 = 0;
  int passes = 0;
  TkSaidaRelatorio saida{pdf, nullptr};
  // cairo's writer receives the pages as a further output, in place of ours.
  std::unique_ptr<TkSaidaPaginas> cairo;
  if (argc > 3 && std::string(argv[3]) == "cairo") {
    TkApresentacao a;
    a.Titulo = "Registro de Apuração do ICMS - benchmark";
    cairo = CriarSaidaPdfCairo(pdf, a);
    // With our own path cleared, the same file is not written by two outputs. `saida.Outra` only
    // borrows the writer, which `cairo` owns; being declared before `r`, it outlives the engine.
    saida.CaminhoPdf.clear();
    saida.Outra = cairo.get();
  }
  TkRelatorioMotor r(layout, nullptr, saida);
  r.OnAfterPage.Set(nullptr, [&](TObject*) {
    // Compared with the final peak, this sample shows whether memory grows with the number of
    // pages. It stays 0 when fewer than 500 pages are drawn.
    if (r.IsDrawNormal() && r.Paginas() == 500) picoAos500 = PicoKb();
  });
  r.GetParams().SetValues("pTitulo", "Registro de Apuração do ICMS - benchmark");
  const auto inicio = std::chrono::steady_clock::now();
  double segundosContagem = 0;
  // The callback runs once per pass, and its values depend on `i` alone, so the counting pass and
  // the drawing pass see identical rows and break pages alike.
  r.Executar([&] {
    const auto t0 = std::chrono::steady_clock::now();
    auto& p = r.GetParams();
    for (int i = 0; i < linhas; ++i) {
      p.SetValues("c1", "1.1.2." + std::to_string(i % 97));
      p.SetValues("c2", std::to_string(1100 + i % 900));
      p.SetValues("c3", "Compra para comercialização nº " + std::to_string(i));
      for (const char* c : {"c4", "c5", "c6", "c7", "c8"})
        p.SetValues(c, std::to_string(i * 7 % 100000) + ",00");
      r.RepPrintSection(2);
    }
    // Only a first pass that does not draw is timed as counting; if the engine draws at once, the
    // counting time stays 0.
    if (++passes == 1 && !r.IsDrawNormal())
      segundosContagem =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  });
  const double total =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  std::printf("páginas: %d, passagens: %d\n", r.Paginas(), passes);
  std::printf("tempo total: %.2f s (contagem %.2f s, desenho %.2f s)\n", total, segundosContagem,
              total - segundosContagem);
  // For 2000 pages in 4 s, 1 s of it counting, this prints 500 for both passes and 667 for the
  // drawing alone.
  std::printf("páginas/s (duas passagens): %.0f; só o desenho: %.0f\n", r.Paginas() / total,
              r.Paginas() / (total - segundosContagem));
  std::printf("pico de memória: %.1f MB (aos 500 páginas desenhadas: %.1f MB)\n", PicoKb() / 1024.0,
              picoAos500 / 1024.0);
  std::printf("PDF: %s\n", pdf.c_str());
  return 0;
}
