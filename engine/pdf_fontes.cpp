/*
 * Embeds the faces a print used, once its pages are known. While pages are written, each face gets
 * an index and an object number, and its Codigos records, by glyph id, the first character each
 * glyph showed. Escrever then derives the subset, its name tag, the widths and the ToUnicode map
 * from that same record, so they agree on which glyphs exist. It must run after the last glyph is
 * recorded and before the writer's Concluir, which lists the offsets of the objects written here.
 */
#include "engine/pdf_fontes.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-subset.h>
#include <hb.h>

#include <cmath>
#include <memory>

#include "engine/fontes.h"
#include "host/report.h"

namespace {

// One deleter overloaded for the three HarfBuzz types, so that TkHb releases any of them, also
// when an exception is thrown halfway.
struct TkLiberaHb {
  void operator()(hb_blob_t* b) const { hb_blob_destroy(b); }
  void operator()(hb_face_t* f) const { hb_face_destroy(f); }
  void operator()(hb_subset_input_t* i) const { hb_subset_input_destroy(i); }
};
template <class T>
using TkHb = std::unique_ptr<T, TkLiberaHb>;

// The subset of `glifos` of the face in `arquivo`, every glyph at its own id; what the PDF does
// not read (layout tables, hinting, names) is left out.
std::string Subconjunto(const std::string& arquivo, const std::vector<char32_t>& usados) {
  TkHb<hb_blob_t> blob(hb_blob_create_from_file_or_fail(arquivo.c_str()));
  if (!blob) throw Exception("Não foi possível ler a fonte '" + arquivo + "'.");
  TkHb<hb_face_t> face(hb_face_create(blob.get(), 0));
  TkHb<hb_subset_input_t> entrada(hb_subset_input_create_or_fail());
  if (!entrada) throw Exception("Sem memória para embutir a fonte '" + arquivo + "'.");
  // This set and `fora` below belong to `entrada` and must not be destroyed separately.
  hb_set_t* glifos = hb_subset_input_glyph_set(entrada.get());
  // Glyph 0 is the one shown for a missing character; it is kept even when no page recorded it.
  hb_set_add(glifos, 0);
  for (size_t g = 0; g < usados.size(); ++g)
    if (usados[g] != 0) hb_set_add(glifos, static_cast<hb_codepoint_t>(g));
  hb_set_t* fora = hb_subset_input_set(entrada.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (hb_tag_t t :
       {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
        HB_TAG('k', 'e', 'r', 'n'), HB_TAG('n', 'a', 'm', 'e'), HB_TAG('M', 'A', 'T', 'H')})
    hb_set_add(fora, t);
  // Without retained ids HarfBuzz would renumber the glyphs from 0, and pages already written
  // would show the wrong ones.
  hb_subset_input_set_flags(entrada.get(),
                            HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
  TkHb<hb_face_t> sub(hb_subset_or_fail(face.get(), entrada.get()));
  if (!sub) throw Exception("Não foi possível embutir a fonte '" + arquivo + "'.");
  TkHb<hb_blob_t> dados(hb_face_reference_blob(sub.get()));
  unsigned n = 0;
  const char* d = hb_blob_get_data(dados.get(), &n);
  // HarfBuzz signals failure here with an empty blob, not a null one.
  if (n == 0) throw Exception("Não foi possível embutir a fonte '" + arquivo + "'.");
  return std::string(d, n);
}

// The six capital letters that name a subset, from the glyphs it holds.
std::string Etiqueta(const std::vector<char32_t>& usados, const std::string& nome) {
  // Name and glyph ids are mixed into one number, so the same face with the same glyphs gives the
  // same tag. Its base-26 digits, lowest first, become the letters: a final h of 27 would give
  // "BBAAAA".
  uint64_t h = 1469598103934665603ull;
  auto mistura = [&](uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  for (char c : nome) mistura(static_cast<unsigned char>(c));
  for (size_t g = 0; g < usados.size(); ++g)
    if (usados[g] != 0) mistura(g);
  std::string r(6, 'A');
  for (char& c : r) {
    c = static_cast<char>('A' + h % 26);
    h /= 26;
  }
  return r;
}

// Writes only the low 16 bits, which is why Utf16 splits larger characters into two units before
// calling it.
void Hex4(std::string& s, uint32_t v) {
  static const char* kHex = "0123456789ABCDEF";
  for (int d = 12; d >= 0; d -= 4) s += kHex[(v >> d) & 0xF];
}

void Utf16(std::string& s, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    Hex4(s, 0xD800 + (c >> 10));
    Hex4(s, 0xDC00 + (c & 0x3FF));
  } else {
    Hex4(s, c);
  }
}

}  // namespace

// Faces are told apart by pointer, and the bare pointer is kept, so each face must live until
// Escrever is done. The number is reserved at once so that pages can refer to the font before it
// is written.
int TkFontesPdf::Fonte(TkFace* face, TkEscritorPdf& e) {
  for (size_t i = 0; i < FFontes.size(); ++i)
    if (FFontes[i].Face == face) return static_cast<int>(i);
  FFontes.push_back({face, e.Reservar(), {}});
  return static_cast<int>(FFontes.size() - 1);
}

// Meant to run once: a second call would open the same Type 0 object numbers again.
void TkFontesPdf::Escrever(TkEscritorPdf& e) {
  for (const auto& f : FFontes) EscreverFonte(e, f);
}

namespace {

// Writes `texto` as the whole of object `n`.
void EscreverObjeto(TkEscritorPdf& e, int n, const std::string& texto) {
  e.Iniciar(n);
  e << texto;
  e.Terminar();
}

void DescritorDaFonte(std::string& texto, const TkFace& face, FT_Face ft, const std::string& nome,
                      int arquivo) {
  // Brings font units to thousandths of the em: with 2048 units, an ascender of 1854 is written as
  // 905.
  const double mil = 1000.0 / face.Unidades();
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
  const auto* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(ft, FT_SFNT_POST));
  // The angle is 16.16 fixed point, so -786432 means -12 degrees; a face without the table counts
  // as upright.
  const double italico = post != nullptr ? post->italicAngle / 65536.0 : 0.0;
  const bool negrito = (ft->style_flags & FT_STYLE_FLAG_BOLD) != 0;
  // Bits are added for fixed width (1) and italic (64): a fixed-width italic face gets 32 + 1 + 64
  // = 97.
  int bandeiras = 32;  // non-symbolic
  if (FT_IS_FIXED_WIDTH(ft)) bandeiras |= 1;
  if (italico != 0) bandeiras |= 64;
  texto.clear();
  texto += "<< /Type /FontDescriptor /FontName /" + nome + " /Flags ";
  AnexarInteiro(texto, bandeiras);
  texto += " /FontBBox [";
  for (long v : {ft->bbox.xMin, ft->bbox.yMin, ft->bbox.xMax, ft->bbox.yMax}) {
    texto += ' ';
    AnexarNumero(texto, static_cast<double>(v) * mil, 0);
  }
  texto += " ] /ItalicAngle ";
  AnexarNumero(texto, italico, 2);
  texto += " /Ascent ";
  AnexarNumero(texto, ft->ascender * mil, 0);
  texto += " /Descent ";
  AnexarNumero(texto, ft->descender * mil, 0);
  texto += " /CapHeight ";
  // The capital height exists only from version 2 of the OS/2 table; older or absent tables fall
  // back to the ascender.
  AnexarNumero(texto, (os2 != nullptr && os2->version >= 2 ? os2->sCapHeight : ft->ascender) * mil,
               0);
  texto += negrito ? " /StemV 120" : " /StemV 80";
  texto += " /FontFile2 ";
  AnexarInteiro(texto, arquivo);
  texto += " 0 R >>";
}

// Widths of the glyphs used, in runs of consecutive ids, in whole thousandths of the em cut
// down as cairo's files declare them: a run then advances exactly as it did there, and the text
// a reader lays out from those widths stays where it was.
void FonteCid(std::string& texto, TkFace& face, const std::vector<char32_t>& codigos,
              const std::string& nome, int descritor) {
  const double mil = 1000.0 / face.Unidades();
  texto.clear();
  texto += "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + nome +
           " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
           " /FontDescriptor ";
  AnexarInteiro(texto, descritor);
  texto += " 0 R /CIDToGIDMap /Identity /W [";
  // Each run is written as its first id and a list of widths, and unused ids end it: glyphs 5, 6
  // and 9 give "5 [500 520] 9 [600]" for widths 500, 520 and 600.
  for (size_t g = 0; g < codigos.size();) {
    if (codigos[g] == 0) {
      ++g;
      continue;
    }
    texto += ' ';
    AnexarInteiro(texto, static_cast<int64_t>(g));
    texto += " [";
    for (; g < codigos.size() && codigos[g] != 0; ++g) {
      if (texto.back() != '[') texto += ' ';
      // The advance is looked up by the character recorded for the glyph, not by its id. Cutting
      // down matters: 1366 units of 2048 are 666.99 and give 666, not 667.
      AnexarInteiro(texto, static_cast<int64_t>(std::floor(face.Glifo(codigos[g]).Avanco * mil)));
    }
    texto += ']';
  }
  texto += " ] >>";
}

// The text each glyph id stands for, in blocks of at most 100 entries.
void MapaUnicode(std::string& texto, const std::vector<char32_t>& codigos) {
  texto.clear();
  texto +=
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  // Gathered first because each block must open with its number of entries: 250 glyphs make blocks
  // of 100, 100 and 50.
  std::vector<size_t> usados;
  for (size_t g = 0; g < codigos.size(); ++g)
    if (codigos[g] != 0) usados.push_back(g);
  for (size_t i = 0; i < usados.size(); i += 100) {
    const size_t fim = std::min(usados.size(), i + 100);
    AnexarInteiro(texto, static_cast<int64_t>(fim - i));
    texto += " beginbfchar\n";
    for (size_t k = i; k < fim; ++k) {
      texto += '<';
      // Glyph 36 showing "A" becomes "<0024> <0041>"; the left side is the code the pages use,
      // equal to the glyph id under Identity-H.
      Hex4(texto, static_cast<uint32_t>(usados[k]));
      texto += "> <";
      Utf16(texto, codigos[usados[k]]);
      texto += ">\n";
    }
    texto += "endbfchar\n";
  }
  texto += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

}  // namespace

// The subset as a font file, its descriptor, the CID font with its widths, the ToUnicode map
// and the Type 0 font the pages name, each a numbered object.
void TkFontesPdf::EscreverFonte(TkEscritorPdf& e, const TkFontePdf& f) {
  TkFace& face = *f.Face;
  FT_Face ft = face.Ft();
  const char* ps = FT_Get_Postscript_Name(ft);
  // A face without a PostScript name is written as "Fonte", but its family still enters the tag,
  // which helps to tell such faces apart.
  const std::string nome = Etiqueta(f.Codigos, ps ? ps : face.Familia()) + "+" +
                           (ps ? std::string(ps) : std::string("Fonte"));
  // Made before the four numbers are reserved, so a face that cannot be subset raises before any
  // of its objects is begun.
  const std::string subconjunto = Subconjunto(face.Arquivo(), f.Codigos);

  const int arquivo = e.Reservar(), descritor = e.Reservar(), cid = e.Reservar(),
            unicode = e.Reservar();
  FTexto.clear();
  // The size of the font before compression; Fluxo adds the compressed one as /Length.
  FTexto += "/Length1 ";
  AnexarInteiro(FTexto, static_cast<int64_t>(subconjunto.size()));
  e.Fluxo(arquivo, FTexto, subconjunto);

  DescritorDaFonte(FTexto, face, ft, nome, arquivo);
  EscreverObjeto(e, descritor, FTexto);
  FonteCid(FTexto, face, f.Codigos, nome, descritor);
  EscreverObjeto(e, cid, FTexto);
  MapaUnicode(FTexto, f.Codigos);
  e.Fluxo(unicode, "", FTexto);

  FTexto.clear();
  FTexto += "<< /Type /Font /Subtype /Type0 /BaseFont /" + nome +
            " /Encoding /Identity-H /DescendantFonts [";
  AnexarInteiro(FTexto, cid);
  FTexto += " 0 R] /ToUnicode ";
  AnexarInteiro(FTexto, unicode);
  FTexto += " 0 R >>";
  // Fills the number reserved in Fonte, the one Objeto() gives to the pages, which completes the
  // references they already hold.
  EscreverObjeto(e, f.Objeto, FTexto);
}
