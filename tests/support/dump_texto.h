// The engine's text dump read back into pages. A page opens with its header line,
// "== Página 2 (nº 2) [termo_abertura_encerramento] ==" (order, sheet number and, for a module's
// page, its layout), followed by one line per printed section, "[9] pCodigoCFOP=5102 | ...".
#pragma once

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace kteste {

struct PaginaDoDump {
  int Ordem = 0;                    // position in the output, from 1
  int Numero = 0;                   // the page number the engine gave it
  std::string Modulo;               // a module page's layout; empty on the main report's pages
  std::vector<std::string> Linhas;  // every line after the header up to the next page
  std::string Texto;                // the page as it stands in the dump, header included
};

// Everything before the first page header (there is none in a dump) is left out; the text after
// the last page (a caller's own lines, such as messages) belongs to the last page.
inline std::vector<PaginaDoDump> PaginasDoDump(const std::string& dump) {
  static const std::string kAbre = "== Página ";
  std::vector<PaginaDoDump> paginas;
  size_t inicio = dump.rfind(kAbre, 0) == 0 ? 0 : dump.find("\n" + kAbre);
  if (inicio != std::string::npos && inicio > 0) ++inicio;
  while (inicio != std::string::npos) {
    size_t proxima = dump.find("\n" + kAbre, inicio);
    if (proxima != std::string::npos) ++proxima;
    PaginaDoDump p;
    p.Texto = dump.substr(inicio, proxima == std::string::npos ? proxima : proxima - inicio);
    const size_t fimCabecalho = p.Texto.find('\n');
    const std::string cabecalho = p.Texto.substr(0, fimCabecalho);
    p.Ordem = std::atoi(cabecalho.c_str() + kAbre.size());
    if (const size_t n = cabecalho.find("(nº "); n != std::string::npos)
      p.Numero = std::atoi(cabecalho.c_str() + n + std::string("(nº ").size());
    if (const size_t m = cabecalho.find(") ["); m != std::string::npos)
      p.Modulo = cabecalho.substr(m + 3, cabecalho.find(']', m) - m - 3);
    for (size_t i = fimCabecalho; i != std::string::npos && i + 1 < p.Texto.size();) {
      const size_t fim = p.Texto.find('\n', i + 1);
      p.Linhas.push_back(p.Texto.substr(i + 1, fim == std::string::npos ? fim : fim - i - 1));
      i = fim;
    }
    paginas.push_back(std::move(p));
    inicio = proxima;
  }
  return paginas;
}

// The section number of a section's line ("[9] ..." gives 9); -1 for any other line.
inline int SecaoDaLinha(const std::string& linha) {
  if (linha.size() < 3 || linha[0] != '[' || !std::isdigit(static_cast<unsigned char>(linha[1])))
    return -1;
  return std::atoi(linha.c_str() + 1);
}

// The value of `campo=` on a section's line, up to the next " | " or the line's end; empty when
// the line has no such field.
inline std::string ValorNaLinha(const std::string& linha, const std::string& campo) {
  const auto i = linha.find(campo + "=");
  if (i == std::string::npos) return {};
  const auto ini = i + campo.size() + 1;
  const auto fim = linha.find(" | ", ini);
  return linha.substr(ini, fim == std::string::npos ? std::string::npos : fim - ini);
}

}  // namespace kteste
