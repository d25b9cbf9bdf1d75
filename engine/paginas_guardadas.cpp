/*
 * Stores printed pages as byte records in a temporary file and reads them back one at a time to
 * draw them as PNG images, even while more are being added. Pagina writes the fields and Ler takes
 * them back in the same order and types, so the two must change together. Layouts and font
 * families stay in memory lists, and the records hold their indexes. FMutex guards those lists and
 * the page offsets; gDesenho covers the drawing.
 */
#include "engine/paginas_guardadas.h"

#include <cstring>

#include "engine/fontes.h"

namespace {

// Drawing uses the viewing registry of faces, which is not shared with printing; this turns
// its users, across every store, into one at a time.
std::mutex gDesenho;

// Writes the machine's raw bytes with no type mark, so a value put as int32_t must be taken as
// int32_t.
template <typename T>
void Por(std::vector<char>& b, T v) {
  // Grown then copied into: GCC 12 at -O3 misreads an insert of a value's bytes as overflowing.
  const size_t n = b.size();
  b.resize(n + sizeof v);
  std::memcpy(b.data() + n, &v, sizeof v);
}
// A four-byte length, then the bytes: "abc" takes 7.
void PorTexto(std::vector<char>& b, const std::string& s) {
  Por(b, static_cast<uint32_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

// Holds a reference, so the buffer must outlive the reader. Each read first checks what is left,
// so a short record raises instead of reading past the end.
class TkLeitor {
 public:
  explicit TkLeitor(const std::vector<char>& b) : FB(b) {}
  template <typename T>
  T Tirar() {
    if (FPos + sizeof(T) > FB.size()) throw Exception("Página guardada incompleta.");
    T v;
    std::memcpy(&v, FB.data() + FPos, sizeof v);
    FPos += sizeof v;
    return v;
  }
  std::string Texto() {
    auto n = Tirar<uint32_t>();
    if (FPos + n > FB.size()) throw Exception("Página guardada incompleta.");
    std::string s(FB.data() + FPos, n);
    FPos += n;
    return s;
  }

 private:
  const std::vector<char>& FB;
  size_t FPos = 0;
};

// Cairo may deliver the PNG in several pieces, so each one is appended.
cairo_status_t Acrescentar(void* destino, const unsigned char* dados, unsigned int n) {
  static_cast<std::string*>(destino)->append(reinterpret_cast<const char*>(dados), n);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

TkPaginasGuardadas::TkPaginasGuardadas(const std::string& pasta) {
  if (const int e = FArquivo.CriarAnonimo(pasta); e != 0)
    throw Exception("Não foi possível criar o arquivo temporário das páginas em '" + pasta +
                    "': " + std::strerror(e) + ".");
  // There is always one offset more than pages: records of 100 and 150 bytes leave 0, 100 and 250,
  // so page 2 runs from 100 to 250.
  FInicio.push_back(0);
}

TkPaginasGuardadas::~TkPaginasGuardadas() = default;

void TkPaginasGuardadas::Pagina(const TkPaginaImpressa& p) {
  uint32_t layout;
  {
    std::lock_guard<std::mutex> trava(FMutex);
    auto it = FIndiceLayout.find(p.Layout);
    if (it == FIndiceLayout.end()) {
      // A copy, so reading does not depend on the printing's own layout. The source's address is
      // the key, so it must stay alive and unchanged while its pages arrive.
      FLayouts.push_back(*p.Layout);
      it = FIndiceLayout.emplace(p.Layout, static_cast<uint32_t>(FLayouts.size() - 1)).first;
    }
    layout = it->second;
  }
  // Filled outside the lock, so only one thread at a time may add pages to a store.
  FBuffer.clear();
  Por(FBuffer, p.Ordem);
  Por(FBuffer, p.Numero);
  Por(FBuffer, layout);
  Por(FBuffer, p.Modulo);
  Por(FBuffer, static_cast<uint32_t>(p.NumSecoes));
  for (size_t s = 0; s < p.NumSecoes; ++s) {
    const auto& sec = p.Secoes[s];
    // Sections by number and items by position: the same in the copy of the layout.
    Por(FBuffer, sec.Secao->Numero);
    Por(FBuffer, sec.Y);
    Por(FBuffer, static_cast<uint32_t>(sec.NumTextos));
    for (size_t t = 0; t < sec.NumTextos; ++t) {
      const auto& tx = sec.Textos[t];
      Por(FBuffer, static_cast<uint32_t>(tx.Item - sec.Secao->Itens.data()));
      PorTexto(FBuffer, tx.Texto);
      Por(FBuffer, tx.Largura);
      Por(FBuffer, static_cast<int32_t>(tx.Alinhamento));
      Por(FBuffer, tx.Tamanho);
      Por(FBuffer, tx.Estilo.Bits);
      // -1 stands for a null face. Otherwise it is the position where the family was first listed,
      // which stays valid because the list only grows.
      int32_t familia = -1;
      if (tx.Face != nullptr) {
        std::lock_guard<std::mutex> trava(FMutex);
        for (size_t i = 0; i < FFamilias.size() && familia < 0; ++i)
          if (FFamilias[i] == tx.Face->Familia()) familia = static_cast<int32_t>(i);
        if (familia < 0) {
          familia = static_cast<int32_t>(FFamilias.size());
          FFamilias.push_back(tx.Face->Familia());
        }
      }
      Por(FBuffer, familia);
    }
  }
  std::lock_guard<std::mutex> trava(FMutex);
  const uint64_t inicio = FInicio.back();
  if (const int e = FArquivo.EscreverEm(inicio, FBuffer.data(), FBuffer.size()); e != 0)
    throw Exception(std::string("Não foi possível guardar a página para visualização: ") +
                    std::strerror(e) + ".");
  // Added only once the write succeeds: readers see whole pages, and after a failure the next page
  // is written at the same offset.
  FInicio.push_back(inicio + FBuffer.size());
}

void TkPaginasGuardadas::Concluir() {
  std::lock_guard<std::mutex> trava(FMutex);
  FTerminada = true;
}

// Sets the same flag as Concluir, so Terminada does not tell them apart; pages already stored can
// still be read.
void TkPaginasGuardadas::Abandonar() {
  std::lock_guard<std::mutex> trava(FMutex);
  FTerminada = true;
}

int TkPaginasGuardadas::Quantidade() const {
  std::lock_guard<std::mutex> trava(FMutex);
  return static_cast<int>(FInicio.size()) - 1;
}

bool TkPaginasGuardadas::Terminada() const {
  std::lock_guard<std::mutex> trava(FMutex);
  return FTerminada;
}

// Does not check ordem, which must be from 1 to Quantidade().
void TkPaginasGuardadas::Ler(int ordem, TkPaginaImpressa& p, std::vector<std::string>& familias) {
  std::vector<char> b;
  {
    std::lock_guard<std::mutex> trava(FMutex);
    const uint64_t inicio = FInicio[static_cast<size_t>(ordem - 1)];
    b.resize(FInicio[static_cast<size_t>(ordem)] - inicio);
    size_t lidos = 0;
    const int e = FArquivo.LerEm(inicio, b.data(), b.size(), lidos);
    if (e != 0 || lidos < b.size())
      throw Exception(std::string("Não foi possível ler a página guardada: ") +
                      (e == 0 ? "arquivo incompleto" : std::strerror(e)) + ".");
    // Copied under the lock because printing may add families meanwhile. The copy covers this
    // page, whose families were listed before its offset was.
    familias = FFamilias;
  }
  TkLeitor l(b);
  p.Ordem = l.Tirar<int>();
  p.Numero = l.Tirar<int>();
  const auto layout = l.Tirar<uint32_t>();
  {
    std::lock_guard<std::mutex> trava(FMutex);
    if (layout >= FLayouts.size()) throw Exception("Página guardada incompleta.");
    p.Layout = &FLayouts[layout];  // a deque's elements stay where they are as it grows
  }
  p.Modulo = l.Tirar<bool>();
  p.Limpar();
  const auto secoes = l.Tirar<uint32_t>();
  TkFontes& fontes = TkFontes::InstanciaVisualizacao();
  for (uint32_t s = 0; s < secoes; ++s) {
    TkSecaoImpressa& sec = p.NovaSecao();
    sec.Secao = p.Layout->Secao(l.Tirar<int>());
    if (sec.Secao == nullptr) throw Exception("Página guardada incompleta.");
    sec.Y = l.Tirar<double>();
    const auto textos = l.Tirar<uint32_t>();
    sec.Textos.resize(textos);
    sec.NumTextos = textos;
    for (uint32_t t = 0; t < textos; ++t) {
      TkTextoImpresso& tx = sec.Textos[t];
      const auto item = l.Tirar<uint32_t>();
      if (item >= sec.Secao->Itens.size()) throw Exception("Página guardada incompleta.");
      tx.Item = &sec.Secao->Itens[item];
      tx.Texto = l.Texto();
      tx.Largura = l.Tirar<double>();
      tx.Alinhamento = static_cast<TAlignment>(l.Tirar<int32_t>());
      tx.Tamanho = l.Tirar<double>();
      tx.Estilo.Bits = l.Tirar<uint8_t>();
      const auto familia = l.Tirar<int32_t>();
      tx.Face = familia >= 0 && static_cast<size_t>(familia) < familias.size()
                    ? &fontes.Face(familias[static_cast<size_t>(familia)], tx.Estilo)
                    : nullptr;
    }
  }
}

bool TkPaginasGuardadas::TryImagem(int ordem, double escala, TkImagem& imagem) {
  // Stored pages are not removed, so the answer still holds after Quantidade releases its lock.
  if (ordem < 1 || ordem > Quantidade()) return false;
  // Taken before Ler locks FMutex; code that took the two in the opposite order could deadlock.
  std::lock_guard<std::mutex> desenho(gDesenho);
  TkPaginaImpressa p;
  std::vector<std::string> familias;
  Ler(ordem, p, familias);
  const TkLayout& lay = *p.Layout;
  // Rounds to the nearest pixel: 595.28 points at scale 2 make 1190.56, so 1191.
  const int w = static_cast<int>(lay.LarguraPagina * escala + 0.5);
  const int h = static_cast<int>(lay.AlturaPagina * escala + 0.5);
  cairo_surface_t* sup = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(sup);
  cairo_font_options_t* opcoes = cairo_font_options_create();
  // Keeps glyph advances from being rounded to whole pixels, so line widths keep their proportion
  // at any scale.
  cairo_font_options_set_hint_metrics(opcoes, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, opcoes);
  cairo_font_options_destroy(opcoes);
  // A new RGB24 surface is black, so the paper has to be painted first.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_scale(cr, escala, escala);
  imagem.Trechos.clear();
  TkDesenhoPagina desenho_;
  desenho_.Desenhar(cr, p, &imagem.Trechos);
  cairo_destroy(cr);
  imagem.Png.clear();
  cairo_status_t st = cairo_surface_write_to_png_stream(sup, Acrescentar, &imagem.Png);
  if (st == CAIRO_STATUS_SUCCESS) st = cairo_surface_status(sup);
  // Released before the status is tested, so the throw below does not leak it.
  cairo_surface_destroy(sup);
  if (st != CAIRO_STATUS_SUCCESS)
    throw Exception(std::string("Não foi possível desenhar a página: ") +
                    cairo_status_to_string(st) + ".");
  imagem.LarguraPontos = lay.LarguraPagina;
  imagem.AlturaPontos = lay.AlturaPagina;
  imagem.Numero = p.Numero;
  return true;
}
