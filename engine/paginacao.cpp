/*
 * Lays a report's sections down the page and ends the page when the next one does not fit.
 * Printing a section opens a page if needed, fires the owner's events around it and copies the
 * resolved label texts into the document's shared page, which goes to the outputs when it ends.
 * The counting pass takes the same steps and events but fills and emits nothing. Page counters
 * belong to the document, which module reports share with their caller; position and labels belong
 * to each report.
 */
#include "engine/paginacao.h"

#include <cctype>

#include "engine/fontes.h"
#include "host/modules.h"

namespace {

// Slack for sums of doubles: a section ending at 801.8905 still fits a usable height of 801.89.
constexpr double kFolga = 0.001;

std::string Maiusculas(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

bool EhBranco(char32_t c) {
  return c == ' ' || c == '\t';
}

std::string Aparar(std::string s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

}  // namespace

// ---- document ----

void TkDocumentoMotor::IniciarPassagem() {
  Paginas = 0;
  PageNo = 0;
  PageNoProximo = 1;
  Pagina.Limpar();
}

// Paginas counts pages opened and PageNo is the number shown; they part once SetPageNo is used. If
// the third page is renumbered 10, the next has Ordem 4 and Numero 11.
int TkDocumentoMotor::AbrirPagina() {
  ++Paginas;
  PageNo = PageNoProximo;
  PageNoProximo = PageNo + 1;
  Pagina.Limpar();
  Pagina.Ordem = Paginas;
  Pagina.Numero = PageNo;
  return PageNo;
}

// With a page open, 5 makes this page 5 and the next one 6. With none open, only the next page
// takes n and PageNo keeps the last page's number.
void TkDocumentoMotor::SetPageNo(int n, bool paginaAberta) {
  if (paginaAberta) {
    PageNo = n;
    Pagina.Numero = n;
    PageNoProximo = n + 1;
  } else {
    PageNoProximo = n;
  }
}

void TkDocumentoMotor::Emitir() {
  Pagina.Numero = PageNo;
  for (auto& s : Saidas) s->Pagina(Pagina);
  if (AoEmitir) AoEmitir(Pagina);
}

std::shared_ptr<TkLayout> TkDocumentoMotor::LayoutModulo(const std::string& nome) {
  // A module names a layout, never a path: nothing outside the layouts folder is read.
  if (nome.empty() || nome.find('/') != std::string::npos || nome.find('\\') != std::string::npos ||
      nome[0] == '.')
    throw Exception("Nome de layout de módulo inválido: '" + nome + "'.");
  // A failed load throws before the insert, so a later call tries the file again. The map also
  // keeps the layout alive after the module's report is gone.
  auto it = FModulos.find(nome);
  if (it != FModulos.end()) return it->second;
  auto lay = std::make_shared<TkLayout>(CarregarLayout(DirLayouts + "/" + nome + ".json"));
  FModulos.emplace(nome, lay);
  return lay;
}

// ---- one report ----

TkRelatorioBase::TkRelatorioBase(TkDocumentoMotor& doc, std::shared_ptr<TkLayout> layout,
                                 TkrwReport& dono, TkpqPowerParam& params, bool modulo,
                                 std::function<void()> depoisPagina)
    : FDoc(doc),
      FLayout(std::move(layout)),
      FDono(dono),
      FParams(params),
      FModulo(modulo),
      FDepoisPagina(std::move(depoisPagina)) {
  // FRotulos takes the text items in section and item order. Colocar walks a section the same way
  // from its first index, so both loops must skip the same items.
  for (const auto& [n, sec] : FLayout->Secoes) {
    FInicioSecao[&sec] = FRotulos.size();
    for (const auto& it : sec.Itens) {
      if (!it.EhTexto()) continue;
      auto l = std::make_unique<TkpqLabel>(it.Nome);
      l->SetText(it.Texto);
      l->SetAlignment(it.Alinhamento);
      l->SetFontStyle(it.Fonte.Estilo);
      l->SetFontSize(it.Fonte.Tamanho);
      l->SetFontName(it.Fonte.Apelido);
      l->SetWidth(it.Largura);
      if (!it.Nome.empty()) FPorNome[Maiusculas(it.Nome)] = FRotulos.size();
      FRotulos.push_back({&it, std::move(l), nullptr});
    }
  }
}

// Drops the page position without emitting an open page. Label texts, wrapped texts and the cuts
// already told carry over.
void TkRelatorioBase::Reiniciar() {
  FAberta = false;
  FFimPagina = false;
  FAbrindo = false;
  FY = FYInicio = 0;
}

const TkSecaoLayout& TkRelatorioBase::Secao(int n) const {
  const TkSecaoLayout* s = FLayout->Secao(n);
  if (s == nullptr)
    throw Exception("A seção " + std::to_string(n) + " não existe no layout '" + FLayout->Arquivo +
                    "'.");
  return *s;
}

// The pointer stays good as long as the report lives: each label has its own allocation and the
// list does not change after construction.
TkpqLabel* TkRelatorioBase::Rotulo(std::string_view nome) {
  auto it = FPorNome.find(Maiusculas(nome));
  if (it == FPorNome.end())
    throw Exception("O rótulo '" + std::string(nome) + "' não existe no layout '" +
                    FLayout->Arquivo + "'.");
  return FRotulos[it->second].Label.get();
}

bool TkRelatorioBase::MostraTotalPaginas() const {
  for (const auto& r : FRotulos)
    if (r.Label->Text().find("@PageCount") != std::string::npos) return true;
  return false;
}

// The page is marked open before the header's events fire, so sections printed from them land on
// it instead of opening another. Without a section 1 the content starts at 0.
void TkRelatorioBase::AbrirPagina() {
  FAberta = true;
  FFimPagina = false;
  FY = 0;
  FDoc.AbrirPagina();
  FDoc.Pagina.Layout = FLayout.get();
  FDoc.Pagina.Modulo = FModulo;
  if (const TkSecaoLayout* cab = FLayout->Secao(1)) {
    // What the header's events print belongs to the opening: it never breaks the page.
    FAbrindo = true;
    try {
      FDono.OnBeforeSection(&FDono, 1);
      if (FAberta) {
        Colocar(*cab);
        FDono.OnAfterSection(&FDono, 1);
      }
    } catch (...) {
      // Left set, this would make every later section count as part of the opening and never break
      // the page.
      FAbrindo = false;
      throw;
    }
    FAbrindo = false;
  }
  // With a header of 60, FYInicio becomes 60, and GarantirLugar treats a page still at 60 as
  // empty.
  FYInicio = FY;
}

// With a usable height of 801.89, a section of 30 at FY 780 would reach 810: the page ends, and
// the loop opens the next one and checks again.
void TkRelatorioBase::GarantirLugar(const TkSecaoLayout& s) {
  for (;;) {
    if (!FAberta) {
      AbrirPagina();
      continue;
    }
    // A page that holds only its opening takes the section anyway: a new page would not help.
    if (FAbrindo || FY + s.Altura <= FLayout->AlturaUtil() + kFolga || FY <= FYInicio + kFolga)
      return;
    TerminarPagina();
  }
}

void TkRelatorioBase::Imprimir(int n) {
  const TkSecaoLayout& s = Secao(n);
  // Opening a page already prints section 1 with its events; going on would print the header
  // twice.
  if (n == 1 && !FAberta) {
    AbrirPagina();
    return;
  }
  GarantirLugar(s);
  FDono.OnBeforeSection(&FDono, n);
  GarantirLugar(s);  // the handler may have printed or ended the page
  Colocar(s);
  FDono.OnAfterSection(&FDono, n);
}

// FY moves on in both passes, while the texts are filled only when drawing, so the count can break
// pages where the output does.
void TkRelatorioBase::Colocar(const TkSecaoLayout& s) {
  if (FDoc.Desenhar) {
    TkSecaoImpressa& imp = FDoc.Pagina.NovaSecao();
    imp.Secao = &s;
    imp.Y = FY;
    size_t indice = FInicioSecao.at(&s);
    for (const auto& it : s.Itens) {
      if (!it.EhTexto()) continue;
      TkRotulo& r = FRotulos[indice++];
      if (imp.NumTextos == imp.Textos.size()) imp.Textos.emplace_back();
      TkTextoImpresso& t = imp.Textos[imp.NumTextos++];
      const TkpqLabel& l = *r.Label;
      t.Item = &it;
      t.Texto = Resolver(r);
      t.Largura = l.Width();
      t.Alinhamento = l.Alignment();
      t.Tamanho = l.FontSize() > 0 ? l.FontSize() : it.Fonte.Tamanho;
      t.Estilo = l.FontStyle();
      t.Face = it.Visivel && !t.Texto.empty() ? &FaceDe(l) : nullptr;
      // Only page headers are shortened; elsewhere a text wider than its label goes to the page as
      // it is.
      if (s.Numero == 1 && t.Face != nullptr &&
          t.Face->Largura(t.Texto, t.Tamanho) > t.Largura + kFolga)
        AjustarCabecalho(s, r, t);
    }
  }
  FY += s.Altura;
}

// A page header's line holds one line of text: a longer name is cut at its box with a mark, and
// the messages say so once per text, with the caption printed before the box.
void TkRelatorioBase::AjustarCabecalho(const TkSecaoLayout& s, TkRotulo& r, TkTextoImpresso& t) {
  const std::string original = t.Texto;
  bool cortado = false;
  const std::vector<std::string> linhas =
      AjustarAoRotulo(FDono, r.Label.get(), original, 1, cortado);
  if (!cortado || linhas.empty()) return;
  t.Texto = linhas[0];
  // The key joins item name and full text: a header repeated on 200 pages warns once, but a new
  // text in the same label warns again.
  if (!FCortesAvisados.insert(r.Item->Nome + '\n' + original).second) return;
  // The caption is the nearest fixed text on the same Y whose box ends by the label's start. With
  // captions at X 20 and 200 and the label at 260, the one at 200 is used.
  const TkItemLayout* legenda = nullptr;
  for (const auto& it : s.Itens)
    if (it.Tipo == TkTipoItem::tiTexto && !it.Texto.empty() && it.Y == r.Item->Y &&
        it.X + it.Largura <= r.Item->X + kFolga && (legenda == nullptr || it.X > legenda->X))
      legenda = &it;
  std::string campo = legenda != nullptr ? Aparar(legenda->Texto) : std::string();
  if (!campo.empty() && campo.back() == ':') campo.pop_back();
  FDono.MsgMensagem(TkTipoMensagem::tmAviso,
                    "Cabeçalho das páginas: " + (campo.empty() ? "o texto" : campo) + " \"" +
                        original + "\" não cabe no espaço do cabeçalho e sai cortado: \"" +
                        t.Texto + "\".");
}

bool TkRelatorioBase::Cabe(int n) {
  return Cabe(std::vector<TkSecaoVezes>{{n, 1}});
}

// Only asks; it neither prints nor ends a page. With no page open it counts just section 1's
// height, not what the header's events may print. Entries with Vezes of zero or less are skipped
// before their section is looked up.
bool TkRelatorioBase::Cabe(const std::vector<TkSecaoVezes>& lista) {
  double h = 0;
  for (const auto& sv : lista)
    if (sv.Vezes > 0) h += Secao(sv.Secao).Altura * sv.Vezes;
  double usado = FY;
  if (!FAberta) usado = FLayout->Secao(1) ? FLayout->Secao(1)->Altura : 0;
  return usado + h <= FLayout->AlturaUtil() + kFolga;
}

// True ends the page at once, and the flag stays set until another page opens or Reiniciar runs.
// False only clears the flag.
void TkRelatorioBase::SetFimPagina(bool v) {
  FFimPagina = v;
  if (v) TerminarPagina();
}

void TkRelatorioBase::TerminarPagina() {
  if (!FAberta) return;
  // Cleared first, so a handler that ends the page again returns at once instead of emitting it
  // twice.
  FAberta = false;
  if (FDoc.Desenhar) FDoc.Emitir();
  FDoc.Pagina.Limpar();
  FDono.OnAfterPage(&FDono);
  if (FDepoisPagina) FDepoisPagina();
}

std::string TkRelatorioBase::ValorParam(const std::string& nome) {
  TkpqParamItem* p = FParams.FindParam(nome);
  return p ? p->AsString() : std::string();
}

// The label's own text wins over its parameter, and only that text is expanded: a parameter value
// holding "{X}" prints as it stands. A parameter not found gives an empty text and is looked up
// again next time.
std::string TkRelatorioBase::Resolver(TkRotulo& r) {
  const std::string& t = r.Label->Text();
  if (!t.empty()) return Expandir(t);
  if (r.Param == nullptr) r.Param = FParams.FindParam(r.Item->Param);
  return r.Param ? r.Param->AsString() : std::string();
}

// Goes once from left to right and does not rescan inserted values. On page 3 of 12,
// "@PageNo/@PageCount" gives "3/12"; while the total is unknown it gives "3/".
std::string TkRelatorioBase::Expandir(const std::string& texto) {
  if (texto.find_first_of("@{") == std::string::npos) return texto;
  std::string r;
  r.reserve(texto.size() + 8);
  for (size_t i = 0; i < texto.size();) {
    if (texto.compare(i, 10, "@PageCount") == 0) {
      if (FDoc.TotalPaginas >= 0) r += std::to_string(FDoc.TotalPaginas);
      i += 10;
    } else if (texto.compare(i, 7, "@PageNo") == 0) {
      r += std::to_string(FDoc.PageNo);
      i += 7;
    } else if (texto[i] == '{') {
      size_t j = i + 1;
      while (j < texto.size() &&
             (std::isalnum(static_cast<unsigned char>(texto[j])) || texto[j] == '_'))
        ++j;
      // Only a closed, non-empty name is a parameter; "{}" and "{a b}" keep their braces.
      if (j < texto.size() && texto[j] == '}' && j > i + 1) {
        r += ValorParam(texto.substr(i + 1, j - i - 1));
        i = j + 1;
      } else {
        r += texto[i++];
      }
    } else {
      r += texto[i++];
    }
  }
  return r;
}

TkFace& TkRelatorioBase::FaceDe(const TkpqLabel& l) {
  std::string fam = FLayout->Familia(l.FontName());
  if (fam.empty()) fam = FLayout->FontePadrao.Familia;
  return TkFontes::Instancia().Face(fam, l.FontStyle());
}

void TkRelatorioBase::Quebrar(TStringList& linhas, TkpqLabel* rotulo, bool quebraPalavra,
                              bool aparar) {
  if (rotulo == nullptr) throw Exception("WrapText: rótulo não informado.");
  const double largura = rotulo->Width();
  const double tamanho = rotulo->FontSize() > 0 ? rotulo->FontSize() : 8;
  TkFace& face = FaceDe(*rotulo);
  // The same descriptions are wrapped in every period of every establishment, and again by the
  // counting pass: the result of a text for a face, size and width is kept (a bounded set).
  std::string chave;
  // The key must hold whatever can change the result. It is built before wrapping, which replaces
  // the lines it is made from.
  chave.reserve(64);
  const void* pFace = &face;
  chave.append(reinterpret_cast<const char*>(&pFace), sizeof pFace);
  chave.append(reinterpret_cast<const char*>(&largura), sizeof largura);
  chave.append(reinterpret_cast<const char*>(&tamanho), sizeof tamanho);
  chave += quebraPalavra ? '1' : '0';
  chave += aparar ? '1' : '0';
  for (const std::string& l : linhas.Lines()) {
    chave += '\n';
    chave += l;
  }
  if (auto it = FQuebras.find(chave); it != FQuebras.end()) {
    linhas.Lines() = it->second;
    return;
  }
  QuebrarLinhas(linhas, face, largura, tamanho, quebraPalavra, aparar);
  if (FQuebras.size() >= kMaximoQuebras) FQuebras.clear();
  FQuebras.emplace(std::move(chave), linhas.Lines());
}

void TkRelatorioBase::QuebrarLinhas(TStringList& linhas, TkFace& face, double largura,
                                    double tamanho, bool quebraPalavra, bool aparar) {
  const double escala = face.Escala(tamanho);
  std::vector<std::string> saida;
  for (const std::string& original : linhas.Lines()) {
    const std::string linha = aparar ? Aparar(original) : original;
    if (largura <= 0 || face.Largura(linha, tamanho) <= largura + kFolga) {
      saida.push_back(linha);
      continue;
    }
    // Greedy fill: break at the last blank that fits, or inside a word wider than the label.
    size_t inicio = 0;
    while (inicio < linha.size()) {
      double w = 0;
      size_t i = inicio, ultimoBranco = std::string::npos, corte = std::string::npos;
      while (i < linha.size()) {
        size_t antes = i;
        char32_t c = ProximoCodigo(linha, i);
        if (c < 0x20) continue;
        const double a = face.Glifo(c).Avanco * escala;
        if (EhBranco(c)) ultimoBranco = antes;
        // Asking for antes > inicio leaves at least one character on each line, even when a single
        // glyph is wider than the label; without it the loop would not advance.
        if (w + a > largura + kFolga && antes > inicio) {
          corte = antes;
          break;
        }
        w += a;
      }
      if (corte == std::string::npos) {
        saida.push_back(linha.substr(inicio));
        break;
      }
      // With glyphs 10 wide and a label of 50, "abc defgh" overflows at "e". With quebraPalavra
      // the cut moves back to the blank, which is dropped, giving "abc" and "defgh"; without it
      // the lines are "abc d" and "efgh".
      size_t fim = corte, proximo = corte;
      if (quebraPalavra) {
        if (linha[corte] == ' ' || linha[corte] == '\t') {
          fim = corte;
          proximo = corte + 1;
        } else if (ultimoBranco != std::string::npos && ultimoBranco > inicio) {
          fim = ultimoBranco;
          proximo = ultimoBranco + 1;
        }
      }
      std::string parte = linha.substr(inicio, fim - inicio);
      if (aparar) parte = Aparar(parte);
      saida.push_back(std::move(parte));
      inicio = proximo;
      if (aparar)
        while (inicio < linha.size() && (linha[inicio] == ' ' || linha[inicio] == '\t')) ++inicio;
    }
  }
  linhas.Lines() = std::move(saida);
}

// ---- module reports ----

TkRelatorioInterno::TkRelatorioInterno(TkDocumentoMotor& doc, std::shared_ptr<TkLayout> layout,
                                       TkDMReport& modulo, TkrwReport& principal)
    : FDoc(doc),
      FModulo(modulo),
      FPrincipal(principal),
      FBase(doc, std::move(layout), *this, modulo.GetParams(), true,
            [&principal] { principal.OnAfterPage(&principal); }) {}

TkpqPowerParam& TkRelatorioInterno::GetParams() {
  return FModulo.GetParams();
}

// Asks about the module's own page: a number set before the module prints goes to its first page,
// not to the caller's last one.
void TkRelatorioInterno::SetPageNo(int pageNo) {
  FDoc.SetPageNo(pageNo, FBase.PaginaAberta());
}

void TkRelatorioInterno::MsgMensagem(TkTipoMensagem tipo, const std::string& texto) {
  FPrincipal.MsgMensagem(tipo, texto);
}

void TkRelatorioInterno::CSLShowProgress(int posicao, int total) {
  FPrincipal.CSLShowProgress(posicao, total);
}

bool TkRelatorioInterno::IsDrawNormal() const {
  return FDoc.Desenhar;
}

// Hands on the main report rather than itself, so a module run inside a module still sends its
// messages and page events there.
void TkRelatorioInterno::RepInterno(TkDMReport* modulo) {
  ExecutarModulo(FDoc, FBase, FPrincipal, modulo);
}

void ExecutarModulo(TkDocumentoMotor& doc, TkRelatorioBase& atual, TkrwReport& principal,
                    TkDMReport* modulo) {
  if (modulo == nullptr) throw Exception("RepInterno: módulo de relatório não informado.");
  // Loaded before the caller's page is ended, so a bad name or file leaves that page open.
  auto layout = doc.LayoutModulo(modulo->NomeLayout());
  atual.TerminarPagina();
  TkRelatorioInterno interno(doc, layout, *modulo, principal);
  modulo->ImprimirModulo(interno);
  // Destroying interno does not emit its open page, and the next page opened would wipe it.
  interno.Base().TerminarPagina();
}
