/*
 * Joins finished PDF parts by copying their objects under new numbers. Each part is read through
 * TkLeitura at known offsets: the file's tail leads to the cross-reference table, the table to the
 * catalog and the catalog to the index, and only then does Copiar reserve numbers and write. Page
 * objects, group nodes and bookmarks pile up in FPaginas, FFolhas and FMarcadores over successive
 * Acrescentar calls, so the order of calls is the order of pages. Concluir comes last, as the
 * tree, outline and catalog need those lists whole.
 */
#include "engine/pdf_juncao.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <limits>
#include <sstream>
#include <utility>

#include "engine/arquivo_pdf.h"
#include "host/report.h"

namespace {

// A part's file, read at given places.
class TkLeitura {
 public:
  explicit TkLeitura(const std::string& caminho) : FCaminho(caminho) {
    FFd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
    if (FFd < 0) Falhar(TextoErroArquivo(errno));
    const off_t fim = ::lseek(FFd, 0, SEEK_END);
    if (fim < 0) Falhar(TextoErroArquivo(errno));
    FTamanho = static_cast<uint64_t>(fim);
  }
  ~TkLeitura() { ::close(FFd); }
  TkLeitura(const TkLeitura&) = delete;
  TkLeitura& operator=(const TkLeitura&) = delete;

  uint64_t Tamanho() const { return FTamanho; }
  // Replaces `s` with the bytes from `de` up to, not including, `ate`. pread may return fewer
  // bytes than asked, hence the loop; a zero return means the file is now shorter than when its
  // size was taken.
  void Ler(uint64_t de, uint64_t ate, std::string& s) {
    if (ate < de || ate > FTamanho) Falhar("estrutura inválida");
    s.resize(ate - de);
    size_t lidos = 0;
    while (lidos < s.size()) {
      const ssize_t r =
          ::pread(FFd, s.data() + lidos, s.size() - lidos, static_cast<off_t>(de + lidos));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) Falhar(r < 0 ? TextoErroArquivo(errno) : "fim inesperado");
      lidos += static_cast<size_t>(r);
    }
  }
  [[noreturn]] void Falhar(const std::string& motivo) const {
    throw Exception("Não foi possível ler a parte do livro '" + FCaminho + "': " + motivo + ".");
  }

 private:
  std::string FCaminho;
  int FFd = -1;
  uint64_t FTamanho = 0;
};

// Characters that may border a number in a dictionary. Letters and '.' are left out, so the digits
// in "/F12" or after the point in "1.5" are not taken for the start of an object number.
bool Delimitador(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '[' || c == ']' || c == '<' ||
         c == '>' || c == '/' || c == '(' || c == ')';
}

// The number after `chave` in `s` ("/Root 5 0 R" gives 5); -1 when absent.
int64_t NumeroApos(std::string_view s, std::string_view chave) {
  const size_t p = s.find(chave);
  if (p == std::string_view::npos) return -1;
  size_t i = p + chave.size();
  while (i < s.size() && s[i] == ' ') ++i;
  int64_t v = -1;
  // from_chars does not skip blanks itself, and leaves `v` alone when no digits follow.
  auto r = std::from_chars(s.data() + i, s.data() + s.size(), v);
  return r.ec == std::errc() ? v : -1;
}

}  // namespace

std::string InformacaoPdf(std::string_view titulo) {
  std::string t = "<< /Title ";
  AnexarTextoPdf(t, titulo);
  t += " /Creator (livro-apuracao) /Producer (livro-apuracao) /CreationDate (D:";
  // The date is taken in UTC because the text ends in Z; local time here would state a wrong
  // instant.
  std::time_t agora = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&agora, &tm);
  char data[32];
  std::strftime(data, sizeof data, "%Y%m%d%H%M%SZ", &tm);
  t += data;
  t += ") >>";
  return t;
}

// Numbers all levels from the groups up before writing any node, since a node names both its
// parent and its children. For 5000 pages: 79 groups (the last with 8 pages), then 2 nodes
// counting 4096 and 904 pages, then the root.
int EscreverArvorePaginas(TkEscritorPdf& e, const std::vector<int>& paginas,
                          const std::vector<int>& folhas, std::vector<int>* nos) {
  struct TkNo {
    int Objeto;
    int64_t Paginas;
  };
  std::vector<TkNo> nivel;
  // Needs at least one group, and exactly one per started 64 pages: the subtraction is unsigned
  // and would wrap with a group too many.
  for (size_t i = 0; i < folhas.size(); ++i)
    nivel.push_back({folhas[i], static_cast<int64_t>(
                                    std::min(paginas.size() - i * kRamosPaginas, kRamosPaginas))});
  std::vector<std::vector<TkNo>> niveis{nivel};
  std::vector<std::vector<int>> paisPorNivel;
  while (niveis.back().size() > 1) {
    // A reference into `niveis`, so the new level is pushed only after its last use.
    const auto& baixo = niveis.back();
    std::vector<TkNo> cima;
    std::vector<int> p(baixo.size());
    for (size_t i = 0; i < baixo.size(); ++i) {
      if (i % kRamosPaginas == 0) cima.push_back({e.Reservar(), 0});
      cima.back().Paginas += baixo[i].Paginas;
      p[i] = cima.back().Objeto;
    }
    paisPorNivel.push_back(std::move(p));
    niveis.push_back(std::move(cima));
  }
  // The root's level: 0 is no usable object number and makes `no` omit /Parent.
  paisPorNivel.push_back(std::vector<int>(1, 0));
  std::string t;
  auto no = [&](int objeto, int pai, int64_t quantas, auto&& filho, size_t n) {
    t = "<< /Type /Pages";
    if (pai > 0) {
      t += " /Parent ";
      AnexarInteiro(t, pai);
      t += " 0 R";
    }
    // /Count is the number of pages below the node at any depth, not the number of its /Kids.
    t += " /Count ";
    AnexarInteiro(t, quantas);
    t += " /Kids [";
    for (size_t k = 0; k < n; ++k) {
      t += ' ';
      AnexarInteiro(t, filho(k));
      t += " 0 R";
    }
    t += " ] >>";
    if (nos) nos->push_back(objeto);
    e.Iniciar(objeto);
    e << t;
    e.Terminar();
  };
  for (size_t i = 0; i < niveis[0].size(); ++i) {
    const size_t inicio = i * kRamosPaginas;
    no(
        niveis[0][i].Objeto, paisPorNivel[0][i], niveis[0][i].Paginas,
        [&](size_t k) { return paginas[inicio + k]; }, static_cast<size_t>(niveis[0][i].Paginas));
  }
  for (size_t n = 1; n < niveis.size(); ++n)
    for (size_t i = 0; i < niveis[n].size(); ++i) {
      const size_t inicio = i * kRamosPaginas;
      const size_t filhos = std::min(niveis[n - 1].size() - inicio, kRamosPaginas);
      no(
          niveis[n][i].Objeto, paisPorNivel[n][i], niveis[n][i].Paginas,
          [&](size_t k) { return niveis[n - 1][inicio + k].Objeto; }, filhos);
    }
  return niveis.back()[0].Objeto;
}

// The parts' streams were deflated already: the level only matters for the join's own objects.
TkJuncaoPdf::TkJuncaoPdf(TkDestinoPdf& destino)
    : FEscritor(std::make_unique<TkEscritorPdf>(destino, 1)) {}

TkJuncaoPdf::~TkJuncaoPdf() = default;

void TkJuncaoPdf::Acrescentar(const std::string& caminho) {
  // Kept even when the part has no pages, for Concluir may have to open it again.
  if (FPrimeira.empty()) FPrimeira = caminho;
  Copiar(caminho, false);
}

void TkJuncaoPdf::Copiar(const std::string& caminho, bool vazia) {
  TkLeitura parte(caminho);
  std::string s;
  // The trailer's cross-reference table: every object's offset.
  const uint64_t tamanho = parte.Tamanho();
  // The table's offset stands in the last few bytes of the file, so a short tail is enough to find
  // it.
  parte.Ler(tamanho > 64 ? tamanho - 64 : 0, tamanho, s);
  const size_t sx = s.rfind("startxref\n");
  if (sx == std::string::npos) parte.Falhar("sem tabela de referências");
  uint64_t xref = 0;
  {
    const char* i = s.data() + sx + 10;
    if (std::from_chars(i, s.data() + s.size(), xref).ec != std::errc() || xref >= tamanho)
      parte.Falhar("tabela de referências inválida");
  }
  parte.Ler(xref, tamanho, s);
  int64_t quantos = -1;
  // With position 0, rfind tests only the start: the table must be a single section counted from
  // object 0.
  if (s.rfind("xref\n0 ", 0) != 0) parte.Falhar("tabela de referências inválida");
  {
    const char* i = s.data() + 7;
    auto r = std::from_chars(i, s.data() + s.size(), quantos);
    if (r.ec != std::errc() || quantos < 1 || *r.ptr != '\n') parte.Falhar("tabela inválida");
    // With the heading dropped, entry k begins at byte k * 20.
    s.erase(0, static_cast<size_t>(r.ptr + 1 - s.data()));
  }
  const auto n = static_cast<size_t>(quantos);
  if (s.size() < n * 20) parte.Falhar("tabela de referências truncada");
  // The maximum value marks a number without an object: entry 0 and the free entries keep it.
  std::vector<uint64_t> offsets(n, std::numeric_limits<uint64_t>::max());
  for (size_t k = 1; k < n; ++k) {
    const std::string_view linha(s.data() + k * 20, 20);
    // An entry is ten offset digits, a space, five generation digits and a space, which puts the n
    // or f at position 17.
    if (linha[17] != 'n') continue;
    uint64_t o = 0;
    std::from_chars(linha.data(), linha.data() + 10, o);
    if (o >= xref) parte.Falhar("tabela de referências inválida");
    offsets[k] = o;
  }
  const std::string_view trailer(s.data() + n * 20, s.size() - n * 20);
  // `info` may be -1 when the part has none; it then matches no object below.
  const int64_t raiz = NumeroApos(trailer, "/Root"), info = NumeroApos(trailer, "/Info");
  if (raiz <= 0 || static_cast<size_t>(raiz) >= n ||
      offsets[static_cast<size_t>(raiz)] == UINT64_MAX)
    parte.Falhar("sem catálogo");

  // Every object's extent: up to the next one written, the last up to the table.
  std::vector<std::pair<uint64_t, size_t>> ordem;
  for (size_t k = 1; k < n; ++k)
    if (offsets[k] != UINT64_MAX) ordem.emplace_back(offsets[k], k);
  std::sort(ordem.begin(), ordem.end());
  std::vector<uint64_t> fins(n, 0);
  // With objects at 15, 120 and 300 and the table at 500, the ends are 120, 300 and 500.
  for (size_t i = 0; i < ordem.size(); ++i)
    fins[ordem[i].second] = i + 1 < ordem.size() ? ordem[i + 1].first : xref;

  // Gives the object's text between its "obj" and "endobj" lines. The view points into `b` and
  // lasts only until `b` is filled again, which is why the catalog is copied to a string of its
  // own.
  auto corpo = [&](size_t num, std::string& b) -> std::string_view {
    parte.Ler(offsets[num], fins[num], b);
    const std::string cabeca = std::to_string(num) + " 0 obj\n";
    static constexpr std::string_view kFim = "\nendobj\n";
    if (b.rfind(cabeca, 0) != 0 || b.size() < cabeca.size() + kFim.size() ||
        b.compare(b.size() - kFim.size(), kFim.size(), kFim) != 0)
      parte.Falhar("objeto " + std::to_string(num) + " ilegível");
    return std::string_view(b).substr(cabeca.size(), b.size() - cabeca.size() - kFim.size());
  };

  std::string b;
  const std::string catalogo(corpo(static_cast<size_t>(raiz), b));
  const int64_t indice = NumeroApos(catalogo, "/KParte");
  if (indice <= 0 || static_cast<size_t>(indice) >= n ||
      offsets[static_cast<size_t>(indice)] == UINT64_MAX)
    parte.Falhar("não é uma parte de impressão paralela");
  std::string_view idx = corpo(static_cast<size_t>(indice), b);
  {
    const size_t ini = idx.find("stream\n"), fim = idx.rfind("\nendstream");
    if (ini == std::string_view::npos || fim == std::string_view::npos || fim < ini + 7)
      parte.Falhar("índice ilegível");
    // The index is parsed straight from the stream's bytes, so it has to be stored uncompressed.
    idx = idx.substr(ini + 7, fim - ini - 7);
  }
  int paginas = -1;
  std::vector<bool> noDaArvore(n, false);
  std::vector<int64_t> paginasParte;
  std::vector<TkMarcador> marcadores;
  std::istringstream in{std::string(idx)};
  std::string tipo;
  // Records are a word and its fields: "paginas" the page count, "n" a page-tree node, "p" a page
  // object in reading order, "m" a bookmark's parent, page and text in hex.
  while (in >> tipo) {
    if (tipo == "paginas") {
      in >> paginas;
    } else if (tipo == "n") {
      int64_t o = 0;
      in >> o;
      if (o <= 0 || static_cast<size_t>(o) >= n) parte.Falhar("índice ilegível");
      noDaArvore[static_cast<size_t>(o)] = true;
    } else if (tipo == "p") {
      int64_t o = 0;
      in >> o;
      if (o <= 0 || static_cast<size_t>(o) >= n) parte.Falhar("índice ilegível");
      paginasParte.push_back(o);
    } else if (tipo == "m") {
      TkMarcador m;
      std::string hex;
      in >> m.Pai >> m.Pagina >> hex;
      // Two hex digits per byte: "4869" gives "Hi". Hex keeps blanks in the text from splitting
      // the field.
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        m.Texto += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      marcadores.push_back(std::move(m));
    } else {
      parte.Falhar("índice ilegível");
    }
    if (!in) parte.Falhar("índice ilegível");
  }
  if (paginas < 0) parte.Falhar("índice ilegível");
  // Returns before any number is reserved, so an empty part leaves no trace in the output.
  if (paginas == 0 && !vazia) return;
  // A part with zero pages still lists one page object, its blank page, hence the minimum of 1.
  if (static_cast<int>(paginasParte.size()) != std::max(paginas, 1))
    parte.Falhar("índice ilegível");

  // New numbers for every object but those the join writes anew; the part's page-tree nodes
  // (kNo) give way to the join's, each page hanging from the node of its place in the book.
  constexpr int kNo = -1;
  // 0 means the object is not copied, kNo a replaced tree node, and a positive value the new
  // number. All are assigned before copying because references may point forward.
  std::vector<int> novo(n, 0);
  for (size_t k = 1; k < n; ++k) {
    if (offsets[k] == UINT64_MAX) continue;
    const auto kk = static_cast<int64_t>(k);
    if (kk == raiz || kk == info || kk == indice) continue;
    novo[k] = noDaArvore[k] ? kNo : FEscritor->Reservar();
  }
  std::vector<int> folhaDe(n, 0);
  // Taken before this part adds its own: after 50 pages, a bookmark on page 3 moves to 53. Parents
  // shift by the bookmarks already held; a negative parent, meaning none, stays.
  const int base = static_cast<int>(FPaginas.size()), pais = static_cast<int>(FMarcadores.size());
  for (int64_t pg : paginasParte) {
    const auto k = static_cast<size_t>(pg);
    if (novo[k] <= 0) parte.Falhar("índice ilegível");
    // Groups run across parts: after 50 pages, a part of 30 puts 14 in the open group and 16 in a
    // new one.
    if (FPaginas.size() % kRamosPaginas == 0) FFolhas.push_back(FEscritor->Reservar());
    folhaDe[k] = FFolhas.back();
    FPaginas.push_back(novo[k]);
  }
  for (auto& m : marcadores) {
    if (m.Pai >= 0) m.Pai += pais;
    m.Pagina += base;
    FMarcadores.push_back(std::move(m));
  }

  std::string dic;
  TkEscritorPdf& e = *FEscritor;
  // Following `ordem` reads the part from front to back.
  for (const auto& [offset, k] : ordem) {
    if (novo[k] <= 0) continue;
    const std::string_view c = corpo(k, b);
    // Only the dictionary has references; a stream's bytes follow it as they are.
    size_t fimDic = c.find(">>\nstream\n");
    // Keeps the closing ">>" in the scanned piece; an object without a stream is scanned whole.
    fimDic = fimDic == std::string_view::npos ? c.size() : fimDic + 2;
    dic.clear();
    for (size_t i = 0; i < fimDic;) {
      if (c[i] >= '0' && c[i] <= '9' && (i == 0 || Delimitador(c[i - 1]))) {
        size_t j = i;
        while (j < fimDic && c[j] >= '0' && c[j] <= '9') ++j;
        // Only a number followed by " 0 R" is a reference: with novo[7] at 31, "/Font 7 0 R"
        // becomes "/Font 31 0 R", the " 0 R" being copied by the next turns of the loop.
        if (c.compare(j, 4, " 0 R") == 0 && (j + 4 >= fimDic || Delimitador(c[j + 4]))) {
          size_t ref = 0;
          std::from_chars(c.data() + i, c.data() + j, ref);
          // Only a page may point at an old tree node, and is sent to its group's node. A
          // reference to an object left out would dangle, so it stops the join.
          if (ref >= n || novo[ref] == 0 || (novo[ref] == kNo && folhaDe[k] == 0))
            parte.Falhar("referência inválida");
          AnexarInteiro(dic, novo[ref] == kNo ? folhaDe[k] : novo[ref]);
        } else {
          dic.append(c.data() + i, j - i);
        }
        i = j;
        continue;
      }
      dic += c[i++];
    }
    e.Iniciar(novo[k]);
    // Renumbering may lengthen the dictionary but not the stream, so /Length still holds.
    e << dic << c.substr(fimDic);
    e.Terminar();
  }
}

void TkJuncaoPdf::Concluir(const std::string& titulo) {
  if (FPaginas.empty()) {
    if (FPrimeira.empty()) throw Exception("Não há parte alguma do livro a juntar.");
    // Opens the first part a second time, so its file must still exist when Concluir is called.
    Copiar(FPrimeira, true);
  }
  TkEscritorPdf& e = *FEscritor;
  // The copied pages already name the FFolhas numbers as parents; here those nodes get written.
  const int arvore = EscreverArvorePaginas(e, FPaginas, FFolhas);
  const int contorno = EscreverContorno(e, FMarcadores, FPaginas);
  const int catalogo = e.Reservar();
  e.Iniciar(catalogo);
  e << "<< /Type /Catalog /Pages " << static_cast<int64_t>(arvore) << " 0 R";
  if (contorno > 0)
    e << " /Outlines " << static_cast<int64_t>(contorno) << " 0 R /PageMode /UseOutlines";
  e << " >>";
  e.Terminar();
  const int info = e.Reservar();
  e.Iniciar(info);
  e << InformacaoPdf(titulo);
  e.Terminar();
  e.Concluir(catalogo, info);
}
