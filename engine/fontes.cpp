/*
 * Resolves a family name and style to a font file, opens it with FreeType and measures UTF-8 text
 * with it. TkFontes::Face is the way in: on a cache miss it finds the family in a fixed table,
 * searches the font folders for the file and keeps a TkFace for later calls. Each TkFace then
 * fills its own glyph cache as characters are asked for. Neither the registry nor the glyph caches
 * take a lock, so one registry and its faces must serve one thread at a time.
 */
#include "engine/fontes.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <cairo-ft.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>

#include "host/platform.h"
#include "host/platform_arquivo.h"

namespace {

struct TkFamilia {
  const char* Nome;
  const char* Arquivos[4];  // regular, bold, italic, bold italic
};

// The position of each file is the variant number computed in TkFontes::Face (bold adds 1, italic
// adds 2), so a new family must list its four files in this same order.
constexpr TkFamilia kFamilias[] = {
    {"DejaVu Sans",
     {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
      "DejaVuSans-BoldOblique.ttf"}},
    {"DejaVu Sans Condensed",
     {"DejaVuSansCondensed.ttf", "DejaVuSansCondensed-Bold.ttf", "DejaVuSansCondensed-Oblique.ttf",
      "DejaVuSansCondensed-BoldOblique.ttf"}},
    {"DejaVu Sans Mono",
     {"DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf", "DejaVuSansMono-Oblique.ttf",
      "DejaVuSansMono-BoldOblique.ttf"}},
    {"DejaVu Serif",
     {"DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf", "DejaVuSerif-Italic.ttf",
      "DejaVuSerif-BoldItalic.ttf"}},
    {"DejaVu Serif Condensed",
     {"DejaVuSerifCondensed.ttf", "DejaVuSerifCondensed-Bold.ttf",
      "DejaVuSerifCondensed-Italic.ttf", "DejaVuSerifCondensed-BoldItalic.ttf"}},
    {"Liberation Sans",
     {"LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf", "LiberationSans-Italic.ttf",
      "LiberationSans-BoldItalic.ttf"}},
    {"Liberation Serif",
     {"LiberationSerif-Regular.ttf", "LiberationSerif-Bold.ttf", "LiberationSerif-Italic.ttf",
      "LiberationSerif-BoldItalic.ttf"}},
    {"Liberation Mono",
     {"LiberationMono-Regular.ttf", "LiberationMono-Bold.ttf", "LiberationMono-Italic.ttf",
      "LiberationMono-BoldItalic.ttf"}},
};

// The match is exact, including case. The pointer goes into the constant table and stays valid for
// the whole process.
const TkFamilia* ProcurarFamilia(std::string_view nome) {
  for (const auto& f : kFamilias)
    if (nome == f.Nome) return &f;
  return nullptr;
}

// Folders are tried in order and the first one whose file opens for reading wins, so KLIVRO_FONTES
// overrides the system folders. A file that exists but cannot be read is passed over like a
// missing one. Returns an empty string when no folder has it.
std::string ProcurarArquivo(const char* arquivo) {
  std::vector<std::string> pastas;
  if (const char* extra = std::getenv("KLIVRO_FONTES"); extra != nullptr && *extra != '\0')
    pastas.emplace_back(extra);
#if defined(_WIN32)
  // Windows has none of these families: the program ships them in the folder beside it.
  pastas.push_back(
      CaminhoUtf8(CaminhoNativo(CaminhoDoExecutavel()).parent_path() / CaminhoNativo("fontes")));
#else
  pastas.insert(pastas.end(),
                {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/liberation2",
                 "/usr/share/fonts/truetype/liberation", "/usr/share/fonts/dejavu",
                 "/usr/share/fonts/liberation"});
#endif
  for (const auto& p : pastas) {
    std::string caminho = p + "/" + arquivo;
    TkArquivoSistema a;
    if (a.Abrir(caminho, TkArquivoSistema::Modo::Ler) == 0) return caminho;
  }
  return {};
}

// FreeType opens files with the C library, which on Windows reads names in the ANSI code page:
// there the font is read through the system's wide calls and kept in memory for the face.
FT_Error AbrirFace(FT_Library lib, const std::string& caminho, FT_Face* face) {
#if defined(_WIN32)
  static std::mutex trava;
  // FreeType does not copy a memory font, so the bytes must outlive the face. Adding at the end of
  // a deque leaves the earlier strings where they are, which a vector would not guarantee.
  static std::deque<std::string> dados;  // faces live as long as the process
  TkArquivoSistema a;
  uint64_t tamanho = 0;
  if (a.Abrir(caminho, TkArquivoSistema::Modo::Ler) != 0 || a.Tamanho(tamanho) != 0)
    return FT_Err_Cannot_Open_Resource;
  std::string b(static_cast<size_t>(tamanho), '\0');
  size_t lidos = 0;
  if (a.LerEm(0, b.data(), b.size(), lidos) != 0 || lidos != b.size())
    return FT_Err_Cannot_Open_Resource;
  // The deque is shared by both registries, which may load fonts on different threads. The file is
  // read before the lock is taken.
  std::lock_guard<std::mutex> guarda(trava);
  const std::string& guardado = dados.emplace_back(std::move(b));
  return FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(guardado.data()),
                            static_cast<FT_Long>(guardado.size()), 0, face);
#else
  return FT_New_Face(lib, caminho.c_str(), 0, face);
#endif
}

}  // namespace

// The lead byte gives the number of continuation bytes, and each of those adds six bits: C3 A7
// gives 3, then (3 << 6) | 0x27 = 0xE7, 'ç'. `i` must be inside `s` on entry, since the first byte
// is read unchecked; the call always advances it by at least one, so callers' loops end.
char32_t ProximoCodigo(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80) return b;
  int extra = 0;
  char32_t c = 0;
  if ((b & 0xE0) == 0xC0) {
    extra = 1;
    c = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2;
    c = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3;
    c = b & 0x07;
  } else {
    return 0xFFFD;
  }
  for (int k = 0; k < extra; ++k) {
    // The byte that breaks a sequence is not consumed, so the next call starts on it: C3 41 gives
    // U+FFFD and then 'A'.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return c;
}

TkFace::TkFace(FT_Face face, std::string familia, std::string arquivo)
    : FFace(face), FFamilia(std::move(familia)), FArquivo(std::move(arquivo)) {
  // A face that is not scalable can report zero units per em; 1000 keeps the divisions by
  // FUnidades valid.
  FUnidades = face->units_per_EM > 0 ? face->units_per_EM : 1000;
  FAscendente = face->ascender;
  FDescendente = face->descender;
}

// Without scaling, the advance comes in font units, so one cached value serves every size. A
// character the font lacks gets index 0, the missing-glyph shape, and that shape's advance; if
// loading fails the advance stays 0.
TkGlifo TkFace::Carregar(char32_t c) {
  TkGlifo g;
  g.Indice = FT_Get_Char_Index(FFace, c);
  if (FT_Load_Glyph(FFace, g.Indice, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0)
    g.Avanco = static_cast<int32_t>(FFace->glyph->advance.x);
  return g;
}

// Codes below 0x250 use a flat array with a flag for each entry already read; the others go to the
// hash map. References stay valid as the cache grows, because inserting into an unordered_map does
// not move its elements.
const TkGlifo& TkFace::Glifo(char32_t c) {
  if (c < FLatinos.size()) {
    if (!FLatinosLidos[c]) {
      FLatinos[c] = Carregar(c);
      FLatinosLidos[c] = true;
    }
    return FLatinos[c];
  }
  auto it = FOutros.find(c);
  if (it == FOutros.end()) it = FOutros.emplace(c, Carregar(c)).first;
  return it->second;
}

// Advances are added as integers and scaled once at the end, so rounding does not build up along
// the text. Three glyphs of 1024 units in a 2048-unit em at 10 points give 3072 * 10 / 2048 = 15
// points.
double TkFace::Largura(std::string_view texto, double tamanho) {
  int64_t total = 0;
  for (size_t i = 0; i < texto.size();) {
    char32_t c = ProximoCodigo(texto, i);
    if (c < 0x20) continue;
    total += Glifo(c).Avanco;
  }
  return static_cast<double>(total) * tamanho / FUnidades;
}

cairo_font_face_t* TkFace::Cairo() {
  // Hinting is off here as it is in Carregar, so the drawn glyphs agree with the measured
  // advances.
  if (FCairo == nullptr) FCairo = cairo_ft_font_face_create_for_ft_face(FFace, FT_LOAD_NO_HINTING);
  return FCairo;
}

TkFontes::TkFontes() {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0)
    throw Exception("Não foi possível iniciar a biblioteca de fontes.");
  FBiblioteca = lib;
}

TkFontes& TkFontes::Instancia() {
  static TkFontes* instancia = new TkFontes();
  return *instancia;
}

TkFontes& TkFontes::InstanciaVisualizacao() {
  static TkFontes* instancia = new TkFontes();
  return *instancia;
}

bool TkFontes::FamiliaConhecida(std::string_view familia) {
  return ProcurarFamilia(familia) != nullptr;
}

TkFace& TkFontes::Face(const std::string& familia, TFontStyles estilo) {
  int variante = (estilo.Contains(TFontStyle::fsBold) ? 1 : 0) +
                 (estilo.Contains(TFontStyle::fsItalic) ? 2 : 0);
  // The variant is part of the key, so each style of a family is cached apart: bold italic DejaVu
  // Sans is "DejaVu Sans#3".
  std::string chave = familia + '#' + std::to_string(variante);
  auto it = FFaces.find(chave);
  if (it != FFaces.end()) return *it->second;
  const TkFamilia* f = ProcurarFamilia(familia);
  if (f == nullptr) throw Exception("A fonte '" + familia + "' não é conhecida.");
  std::string caminho = ProcurarArquivo(f->Arquivos[variante]);
  if (caminho.empty())
    throw Exception("O arquivo da fonte '" + familia + "' (" + f->Arquivos[variante] +
                    ") não foi encontrado.");
  FT_Face face = nullptr;
  if (AbrirFace(static_cast<FT_Library>(FBiblioteca), caminho, &face) != 0)
    throw Exception("Não foi possível abrir a fonte '" + caminho + "'.");
  // The entry is made only after the face has opened, so a failed load leaves no null pointer for
  // the next lookup to dereference. The unique_ptr keeps the returned TkFace at the same address
  // when the map grows.
  auto& slot = FFaces[chave];
  slot = std::make_unique<TkFace>(face, familia, caminho);
  return *slot;
}
