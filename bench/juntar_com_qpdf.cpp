// The libqpdf join alone (bench/pares/juntar_qpdf.*), to set beside our join: finished PDFs
// joined in order, with the time and the peak memory it took.
//
// Uso: juntar_com_qpdf DESTINO.pdf PARTE.pdf...
// Prints: pages, seconds, peak RSS in kB (getrusage).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bench/pares/juntar_qpdf.h"
#include "engine/saida.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "uso: juntar_com_qpdf DESTINO.pdf PARTE.pdf...\n");
    return 2;
  }
  std::vector<std::string> partes(argv + 2, argv + argc);
  std::vector<int> paginas;
  for (const auto& p : partes) paginas.push_back(ContarPaginasPdf(p));
  const auto t0 = std::chrono::steady_clock::now();
  try {
    JuntarComQpdf(partes, paginas, argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "juntar_com_qpdf: %s\n", e.what());
    return 1;
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf("%d %.3f %ld\n", ContarPaginasPdf(argv[1]), s, u.ru_maxrss);
  return 0;
}
