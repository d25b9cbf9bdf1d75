#include "engine/pdf_juncao.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <istream>
#include <limits>
#include <sstream>
#include <utility>

#include "engine/pdf_leitor.h"
#include "host/platform_arquivo.h"
#include "host/report.h"

namespace {
constexpr uint64_t kAusente = std::numeric_limits<uint64_t>::max();
}  // namespace

// A part as the join reads it: where each object stands and ends, and the index its writer left.
struct TkParteJuncao {
  size_t N = 0;                                    // object numbers 0 .. N-1
  std::vector<uint64_t> Offsets;                   // by number; kAusente: not in use
  std::vector<uint64_t> Fins;                      // where each object's bytes end
  std::vector<std::pair<uint64_t, size_t>> Ordem;  // (offset, number) in file order
  int64_t Raiz = 0, Info = -1, Indice = 0;
  int Paginas = -1;
  std::vector<bool> NoDaArvore;
  std::vector<int64_t> PaginasParte;
  std::vector<TkMarcador> Marcadores;

  bool EmUso(int64_t k) const {
    return k > 0 && static_cast<size_t>(k) < N && Offsets[static_cast<size_t>(k)] != kAusente;
  }
};

namespace {

[[noreturn]] void Ilegivel(const std::string& motivo) {
  throw TkPdfIlegivel(motivo);
}

// Characters that may border a number in a dictionary. Letters and '.' are left out, so the digits
// in "/F12" or after the point in "1.5" are not taken for the start of an object number.
bool Delimitador(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '[' || c == ']' || c == '<' ||
         c == '>' || c == '/' || c == '(' || c == ')';
}

// The part's one cross-reference section: every object's offset, and its extent up to the next
// object written (the last up to the table), so streams are copied without being parsed.
void LerTabela(TkLeitorPdf& l, TkParteJuncao& p) {
  const TkDicionarioPdf& t = l.Trailer();
  const std::string* tamanho = ValorPdf(t, "Size");
  const int64_t n = tamanho == nullptr ? -1 : InteiroPdf(*tamanho);
  if (n < 1 || ValorPdf(t, "Prev") != nullptr) Ilegivel("tabela de referências inválida");
  p.N = static_cast<size_t>(n);
  p.Offsets.assign(p.N, kAusente);
  const uint64_t xref = l.UltimaXref();
  l.Entradas([&](int64_t k, uint64_t o, int) {
    if (k <= 0 || static_cast<size_t>(k) >= p.N || o >= xref)
      Ilegivel("tabela de referências inválida");
    p.Offsets[static_cast<size_t>(k)] = o;
  });
  p.Raiz = l.Raiz().Num;
  if (!p.EmUso(p.Raiz)) Ilegivel("sem catálogo");
  if (const std::string* info = ValorPdf(t, "Info")) {
    auto r = ComoRefPdf(*info);
    p.Info = r ? r->Num : -1;
  }
  for (size_t k = 1; k < p.N; ++k)
    if (p.Offsets[k] != kAusente) p.Ordem.emplace_back(p.Offsets[k], k);
  std::sort(p.Ordem.begin(), p.Ordem.end());
  p.Fins.assign(p.N, 0);
  for (size_t i = 0; i < p.Ordem.size(); ++i)
    p.Fins[p.Ordem[i].second] = i + 1 < p.Ordem.size() ? p.Ordem[i + 1].first : xref;
}

// Object `k`'s body, between "k 0 obj\n" and "\nendobj\n", read into `b`.
std::string_view Corpo(TkLeitorPdf& l, const TkParteJuncao& p, size_t k, std::string& b) {
  l.Ler(p.Offsets[k], p.Fins[k], b);
  const std::string cabeca = std::to_string(k) + " 0 obj\n";
  static constexpr std::string_view kFim = "\nendobj\n";
  if (b.rfind(cabeca, 0) != 0 || b.size() < cabeca.size() + kFim.size() ||
      b.compare(b.size() - kFim.size(), kFim.size(), kFim) != 0)
    Ilegivel("objeto " + std::to_string(k) + " ilegível");
  return std::string_view(b).substr(cabeca.size(), b.size() - cabeca.size() - kFim.size());
}

// One line of the index: "paginas N", "n NODE", "p PAGE" or "m PARENT PAGE HEXTEXT".
void LerLinhaIndice(const std::string& tipo, std::istream& in, TkParteJuncao& p) {
  auto objeto = [&] {
    int64_t o = 0;
    in >> o;
    if (!in || o <= 0 || static_cast<size_t>(o) >= p.N) Ilegivel("índice ilegível");
    return o;
  };
  if (tipo == "paginas") {
    in >> p.Paginas;
  } else if (tipo == "n") {
    p.NoDaArvore[static_cast<size_t>(objeto())] = true;
  } else if (tipo == "p") {
    p.PaginasParte.push_back(objeto());
  } else if (tipo == "m") {
    TkMarcador m;
    std::string hex;
    in >> m.Pai >> m.Pagina >> hex;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      m.Texto += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    p.Marcadores.push_back(std::move(m));
  } else {
    Ilegivel("índice ilegível");
  }
  if (!in) Ilegivel("índice ilegível");
}

// The index stream the catalog's /KParte names: page count, page-tree nodes, pages, bookmarks.
void LerIndice(TkLeitorPdf& l, TkParteJuncao& p) {
  const TkDicionarioPdf catalogo = l.Dicionario({p.Raiz, 0});
  const std::string* kparte = ValorPdf(catalogo, "KParte");
  auto r = kparte == nullptr ? std::nullopt : ComoRefPdf(*kparte);
  if (!r || !p.EmUso(r->Num)) Ilegivel("não é uma parte de impressão paralela");
  p.Indice = r->Num;
  std::string b;
  std::string_view idx = Corpo(l, p, static_cast<size_t>(p.Indice), b);
  const size_t ini = idx.find("stream\n"), fim = idx.rfind("\nendstream");
  if (ini == std::string_view::npos || fim == std::string_view::npos || fim < ini + 7)
    Ilegivel("índice ilegível");
  idx = idx.substr(ini + 7, fim - ini - 7);
  p.NoDaArvore.assign(p.N, false);
  std::istringstream in{std::string(idx)};
  for (std::string tipo; in >> tipo;) LerLinhaIndice(tipo, in, p);
  if (p.Paginas < 0) Ilegivel("índice ilegível");
}

// The dictionary part of a body (`c` up to `fimDic`) with every reference "k 0 R" replaced by
// the join's number of `k`; the part's page-tree nodes (kNo) by the node `folha` of the object's
// place in the book.
constexpr int kNo = -1;
void RenumerarDicionario(std::string_view c, size_t fimDic, const std::vector<int>& novo, int folha,
                         std::string& dic) {
  dic.clear();
  for (size_t i = 0; i < fimDic;) {
    if (c[i] >= '0' && c[i] <= '9' && (i == 0 || Delimitador(c[i - 1]))) {
      size_t j = i;
      while (j < fimDic && c[j] >= '0' && c[j] <= '9') ++j;
      if (c.compare(j, 4, " 0 R") == 0 && (j + 4 >= fimDic || Delimitador(c[j + 4]))) {
        size_t ref = 0;
        std::from_chars(c.data() + i, c.data() + j, ref);
        if (ref >= novo.size() || novo[ref] == 0 || (novo[ref] == kNo && folha == 0))
          Ilegivel("referência inválida");
        AnexarInteiro(dic, novo[ref] == kNo ? folha : novo[ref]);
      } else {
        dic.append(c.data() + i, j - i);
      }
      i = j;
      continue;
    }
    dic += c[i++];
  }
}

}  // namespace

std::string InformacaoPdf(std::string_view titulo) {
  std::string t = "<< /Title ";
  AnexarTextoPdf(t, titulo);
  t += " /Creator (livro-apuracao) /Producer (livro-apuracao) /CreationDate (D:";
  std::time_t agora = std::time(nullptr);
  const std::tm tm = HoraUtc(agora);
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
  try {
    TkLeitorPdf leitor(caminho);
    TkParteJuncao parte;
    LerTabela(leitor, parte);
    LerIndice(leitor, parte);
    if (parte.Paginas == 0 && !vazia) return;
    if (static_cast<int>(parte.PaginasParte.size()) != std::max(parte.Paginas, 1))
      Ilegivel("índice ilegível");
    std::vector<int> folhaDe;
    const std::vector<int> novo = Renumerar(parte, folhaDe);
    CopiarObjetos(leitor, parte, novo, folhaDe);
  } catch (const TkPdfIlegivel& e) {
    throw Exception("Não foi possível ler a parte do livro '" + caminho + "': " + e.what() + ".");
  }
}

// New numbers for every object but those the join writes anew (catalog, information, index);
// the part's page-tree nodes (kNo) give way to the join's, each page hanging from the node of
// its place in the book (`folhaDe`). The part's pages and bookmarks join the book's.
std::vector<int> TkJuncaoPdf::Renumerar(const TkParteJuncao& parte, std::vector<int>& folhaDe) {
  std::vector<int> novo(parte.N, 0);
  for (size_t k = 1; k < parte.N; ++k) {
    const auto kk = static_cast<int64_t>(k);
    if (!parte.EmUso(kk) || kk == parte.Raiz || kk == parte.Info || kk == parte.Indice) continue;
    novo[k] = parte.NoDaArvore[k] ? kNo : FEscritor->Reservar();
  }
  folhaDe.assign(parte.N, 0);
  const int base = static_cast<int>(FPaginas.size()), pais = static_cast<int>(FMarcadores.size());
  for (int64_t pg : parte.PaginasParte) {
    const auto k = static_cast<size_t>(pg);
    if (novo[k] <= 0) Ilegivel("índice ilegível");
    if (FPaginas.size() % kRamosPaginas == 0) FFolhas.push_back(FEscritor->Reservar());
    folhaDe[k] = FFolhas.back();
    FPaginas.push_back(novo[k]);
  }
  for (TkMarcador m : parte.Marcadores) {
    if (m.Pai >= 0) m.Pai += pais;
    m.Pagina += base;
    FMarcadores.push_back(std::move(m));
  }
  return novo;
}

// The part's objects in file order under their new numbers; only a dictionary has references,
// a stream's bytes follow it as they are.
void TkJuncaoPdf::CopiarObjetos(TkLeitorPdf& leitor, const TkParteJuncao& parte,
                                const std::vector<int>& novo, const std::vector<int>& folhaDe) {
  std::string b, dic;
  TkEscritorPdf& e = *FEscritor;
  for (const auto& [offset, k] : parte.Ordem) {
    if (novo[k] <= 0) continue;
    const std::string_view c = Corpo(leitor, parte, k, b);
    size_t fimDic = c.find(">>\nstream\n");
    fimDic = fimDic == std::string_view::npos ? c.size() : fimDic + 2;
    RenumerarDicionario(c, fimDic, novo, folhaDe[k], dic);
    e.Iniciar(novo[k]);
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
