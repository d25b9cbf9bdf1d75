// A PDF the tests wrote, read back by independent tools: qpdf --check (structure, cross-reference
// table, streams), pdfinfo (pages, title), pdffonts (every font embedded and subset, with a
// ToUnicode map) and pdftotext (the text extracts without complaint). Pages are compared between
// two files as text laid out by pdftotext -layout and as grey pixels rendered by pdftoppm.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kteste {

struct ResultadoFerramenta {
  int Codigo = -1;  // exit code; 128 + signal when killed; -1 when it could not be started
  std::string Saida;
  std::string Erros;
};

// Runs `programa` (a path, or a name looked up in PATH) with `args`, no shell, stdin /dev/null.
ResultadoFerramenta RodarFerramenta(const std::string& programa,
                                    const std::vector<std::string>& args);

// Runs `comando` through /bin/sh and returns what it wrote to standard output.
std::string SaidaDoComando(const std::string& comando);

struct FontePdf {
  std::string Nome;  // as pdffonts prints it, e.g. "ABCDEF+DejaVuSans-Bold"
  std::string Tipo;  // e.g. "CID TrueType"
  bool Embutida = false;
  bool Subconjunto = false;
  bool Unicode = false;  // has a ToUnicode map
};

struct PdfLido {
  int Paginas = 0;
  std::string Titulo;
  std::vector<FontePdf> Fontes;
  std::string Texto;  // pdftotext in reading order, pages separated by form feeds
};

// Reads `caminho` back with all four tools. Returns "" when every one accepts it; otherwise what
// is wrong, naming the file, the tool and the tool's own words. `lido` receives what was read.
std::string ConferirPdf(const std::string& caminho, PdfLido* lido = nullptr);

// EXPECT_TRUE(PdfConferido(pdf)) in a test: the failure message is ConferirPdf's.
::testing::AssertionResult PdfConferido(const std::string& caminho);

// Every *.pdf directly inside `pasta`, checked; the failure names each bad file.
::testing::AssertionResult PdfsConferidos(const std::string& pasta);

// pdftotext -layout of pages [primeira, ultima] (1-based; 0 means the document's first / last).
// Throws std::runtime_error naming the file and pdftotext's words when it fails.
std::string TextoDiagramado(const std::string& caminho, int primeira = 0, int ultima = 0);

// Compares two texts page by page (pages split at form feeds): "" when equal, otherwise the first
// page and line that differ with both versions of the line.
std::string DiferencaDeTexto(const std::string& esperado, const std::string& obtido);

struct PalavraPosicionada {
  std::string Texto;
  double X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;  // the word's box in points, from the page's top left
};

// The words of pages [primeira, ultima] (1-based; 0 means the document's first / last) with their
// boxes, as pdftotext -bbox finds them, one list per page in the order pdftotext gives them.
// Throws std::runtime_error naming the file and pdftotext's words when it fails, or when a word
// comes without its four coordinates.
std::vector<std::vector<PalavraPosicionada>> PalavrasComPosicao(const std::string& caminho,
                                                                int primeira = 0, int ultima = 0);

// A page's words one per line, text and box, for a failure message.
std::string ListaDePalavras(const std::vector<PalavraPosicionada>& pagina);

// "" when both have as many pages and every page the same words, each word of `esperado`
// matched by one of `obtido` with the same text whose corners are within `tolerancia` points;
// otherwise the first word left unmatched either way, with its page and place.
std::string DiferencaDePosicoes(const std::vector<std::vector<PalavraPosicionada>>& esperado,
                                const std::vector<std::vector<PalavraPosicionada>>& obtido,
                                double tolerancia = 0.5);

struct ImagemCinza {
  int Largura = 0;
  int Altura = 0;
  std::vector<uint8_t> Pixels;  // row by row, 0 black, 255 white
};

// Page `pagina` (1-based) of `caminho` rendered by pdftoppm in grey at `dpi`. Throws
// std::runtime_error naming the file, the page and pdftoppm's words when it fails.
ImagemCinza RenderizarPagina(const std::string& caminho, int pagina, int dpi = 72);

struct ToleranciaPixels {
  int Limiar = 64;              // grey levels by which a pixel must differ to count as different
  double FracaoMaxima = 0.002;  // share of the page's pixels allowed to differ
};

// "" when the two images have the same size and at most `t.FracaoMaxima` of their pixels differ
// by more than `t.Limiar`; otherwise the size mismatch or the share that differs and where.
std::string DiferencaDePixels(const ImagemCinza& esperada, const ImagemCinza& obtida,
                              ToleranciaPixels t = {});

}  // namespace kteste
