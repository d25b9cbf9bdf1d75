/*
 * Writes printed pages as plain text to a stream the caller owns and must keep alive, a heading
 * for each page and one line per section, straight away as each page arrives, with nothing
 * buffered here.
 */
#include <ostream>

#include "engine/saida.h"

namespace {

class TkSaidaTexto : public TkSaidaPaginas {
 public:
  TkSaidaTexto(std::ostream& o, std::string marca) : FOut(o), FMarca(std::move(marca)) {}

  void Pagina(const TkPaginaImpressa& p) override {
    FOut << "== Página " << p.Ordem << " (nº " << p.Numero << ")";
    if (p.Modulo) FOut << " [" << p.Layout->Base << "]";
    FOut << " ==\n";
    if (!FMarca.empty()) FOut << "[marca] " << FMarca << '\n';
    for (size_t s = 0; s < p.NumSecoes; ++s) {
      const auto& sec = p.Secoes[s];
      FOut << '[' << sec.Secao->Numero << ']';
      bool primeiro = true;
      for (size_t t = 0; t < sec.NumTextos; ++t) {
        const auto& tx = sec.Textos[t];
        // A skipped text leaves primeiro as it is, so the first one written follows a space and
        // the later ones a bar: [3] A=1 | B=2.
        if (!tx.Item->Visivel || tx.Item->Nome.empty() || tx.Texto.empty()) continue;
        FOut << (primeiro ? " " : " | ") << tx.Item->Nome << '=';
        Escrever(tx.Texto);
        primeiro = false;
      }
      FOut << '\n';
    }
  }

  void Concluir() override { FOut.flush(); }
  // Pages already written stay in the stream: abandoning takes nothing back.
  void Abandonar() override { FOut.flush(); }

 private:
  // Line breaks inside a value would split the block's lines: they are shown escaped.
  void Escrever(const std::string& s) {
    for (char c : s) {
      if (c == '\n')
        FOut << "\\n";
      else if (c == '\r')
        FOut << "\\r";
      else if (c == '\t')
        FOut << "\\t";
      else
        FOut << c;
    }
  }
  std::ostream& FOut;
  std::string FMarca;
};

}  // namespace

std::unique_ptr<TkSaidaPaginas> CriarSaidaTexto(std::ostream& destino,
                                                const std::string& marcaDagua) {
  return std::make_unique<TkSaidaTexto>(destino, marcaDagua);
}
