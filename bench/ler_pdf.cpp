// The read-back check alone (ContarPaginasPdf, what a print runs before the book is recorded) on
// a finished PDF: its pages, its time and the peak memory of this process, which the check must
// keep flat whatever the size of the book.
//
// Uso: ler_pdf ARQUIVO.pdf
// Prints: pages, seconds, peak RSS in kB (getrusage).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "engine/saida.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "uso: ler_pdf ARQUIVO.pdf\n");
    return 2;
  }
  const auto t0 = std::chrono::steady_clock::now();
  const int paginas = ContarPaginasPdf(argv[1]);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf("%d %.4f %ld\n", paginas, s, u.ru_maxrss);
  if (paginas < 0) {
    std::fprintf(stderr, "ler_pdf: %s não é um PDF inteiro\n", argv[1]);
    return 1;
  }
  return 0;
}
