#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/desenho.h"
#include "engine/fontes.h"
#include "engine/saida.h"

namespace {

// The system's error texts are English; the user reads Portuguese.
std::string TextoErro(int e) {
  switch (e) {
    case ENOENT:
      return "a pasta não existe";
    case EACCES:
    case EPERM:
      return "sem permissão de escrita";
    case ENOSPC:
    case EDQUOT:
      return "disco cheio";
    case EROFS:
      return "o disco é somente leitura";
    case EISDIR:
      return "o caminho é uma pasta";
    case EIO:
      return "erro de entrada e saída no disco";
    default:
      return std::strerror(e);
  }
}

class TkSaidaPdf : public TkSaidaPaginas {
 public:
  TkSaidaPdf(std::string caminho, TkApresentacao apresentacao, std::string nome)
      : FCaminho(std::move(caminho)),
        FApresentacao(std::move(apresentacao)),
        FNome(std::move(nome)) {
    if (FNome.empty()) {
      // The engine's own temporary beside the target, renamed when complete.
      FNome = FCaminho;
      std::string modelo = FCaminho + ".XXXXXX";
      std::vector<char> nomeTemp(modelo.begin(), modelo.end());
      nomeTemp.push_back('\0');
      FFd = mkstemp(nomeTemp.data());
      if (FFd < 0)
        throw Exception("Não foi possível criar o arquivo PDF '" + FNome +
                        "': " + TextoErro(errno) + ".");
      FTemporario = nomeTemp.data();
    } else {
      // A file the caller reserved and names itself once complete.
      FFd = ::open(FCaminho.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (FFd < 0)
        throw Exception("Não foi possível criar o arquivo PDF '" + FNome +
                        "': " + TextoErro(errno) + ".");
    }
  }

  ~TkSaidaPdf() override { Abandonar(); }

  void Pagina(const TkPaginaImpressa& p) override {
    const TkLayout& lay = *p.Layout;
    if (FSuperficie == nullptr) Abrir(lay.LarguraPagina, lay.AlturaPagina);
    cairo_pdf_surface_set_size(FSuperficie, lay.LarguraPagina, lay.AlturaPagina);
    FDesenho.Desenhar(FCr, p);
    if (!FApresentacao.MarcaDagua.empty()) DesenharMarca(lay);
    Marcar(p, ++FPaginas);
    cairo_show_page(FCr);
    if (cairo_status(FCr) != CAIRO_STATUS_SUCCESS) Falhar(cairo_status(FCr));
    if (FErroEscrita != 0) Falhar(CAIRO_STATUS_WRITE_ERROR);
  }

  // Every write is checked, and the file reaches the disk (fsync) before it counts as complete.
  void Concluir() override {
    if (FSuperficie == nullptr) Abrir(595.28, 841.89);
    cairo_destroy(FCr);
    FCr = nullptr;
    cairo_surface_finish(FSuperficie);
    cairo_status_t st = cairo_surface_status(FSuperficie);
    cairo_surface_destroy(FSuperficie);
    FSuperficie = nullptr;
    if (st != CAIRO_STATUS_SUCCESS || FErroEscrita != 0) Falhar(st);
    if (::fsync(FFd) != 0) FErroEscrita = errno;
    if (::close(FFd) != 0 && FErroEscrita == 0) FErroEscrita = errno;
    FFd = -1;
    if (FErroEscrita != 0) Falhar(CAIRO_STATUS_WRITE_ERROR);
    if (!FTemporario.empty()) {
      if (std::rename(FTemporario.c_str(), FCaminho.c_str()) != 0) {
        const std::string erro = TextoErro(errno);
        Abandonar();
        throw Exception("Não foi possível gravar o PDF '" + FNome + "': " + erro + ".");
      }
      FTemporario.clear();
    }
  }

  void Abandonar() override {
    if (FCr != nullptr) cairo_destroy(FCr);
    FCr = nullptr;
    if (FSuperficie != nullptr) cairo_surface_destroy(FSuperficie);
    FSuperficie = nullptr;
    if (FOpcoes != nullptr) cairo_font_options_destroy(FOpcoes);
    FOpcoes = nullptr;
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
    if (!FTemporario.empty()) std::remove(FTemporario.c_str());
    FTemporario.clear();
  }

 private:
  [[noreturn]] void Falhar(cairo_status_t st) {
    const std::string motivo =
        FErroEscrita != 0 ? TextoErro(FErroEscrita) : cairo_status_to_string(st);
    Abandonar();
    throw Exception("Não foi possível gravar o PDF '" + FNome + "': " + motivo + ".");
  }

  // cairo's writer: a short or failed write is kept (errno) and reported by Pagina and Concluir;
  // later writes are dropped. cairo is never handed the error itself: finishing a document with
  // outlines whose stream failed crashes inside it.
  static cairo_status_t Escrever(void* self, const unsigned char* dados, unsigned int n) {
    auto* s = static_cast<TkSaidaPdf*>(self);
    if (s->FErroEscrita != 0) return CAIRO_STATUS_SUCCESS;
    while (n > 0) {
      ssize_t w = ::write(s->FFd, dados, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        s->FErroEscrita = w < 0 ? errno : ENOSPC;
        return CAIRO_STATUS_SUCCESS;
      }
      dados += w;
      n -= static_cast<unsigned int>(w);
    }
    return CAIRO_STATUS_SUCCESS;
  }

  void Abrir(double w, double h) {
    FSuperficie = cairo_pdf_surface_create_for_stream(&TkSaidaPdf::Escrever, this, w, h);
    if (cairo_surface_status(FSuperficie) != CAIRO_STATUS_SUCCESS)
      Falhar(cairo_surface_status(FSuperficie));
    cairo_pdf_surface_set_metadata(FSuperficie, CAIRO_PDF_METADATA_TITLE,
                                   FApresentacao.Titulo.c_str());
    cairo_pdf_surface_set_metadata(FSuperficie, CAIRO_PDF_METADATA_CREATOR, "livro-apuracao");
    FCr = cairo_create(FSuperficie);
    FOpcoes = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(FOpcoes, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(FOpcoes, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(FCr, FOpcoes);
  }

  // The mark across the page, light enough to read the book through it.
  void DesenharMarca(const TkLayout& lay) {
    TkFace& f = TkFontes::Instancia().Face(lay.FontePadrao.Familia, {TFontStyle::fsBold});
    const double largura = lay.LarguraPagina, altura = lay.AlturaPagina;
    const double diagonal = std::sqrt(largura * largura + altura * altura);
    const double tamanho = 0.6 * diagonal / std::max(1.0, f.Largura(FApresentacao.MarcaDagua, 1));
    cairo_save(FCr);
    cairo_translate(FCr, largura / 2, altura / 2);
    cairo_rotate(FCr, -std::atan2(altura, largura));
    cairo_set_font_face(FCr, f.Cairo());
    cairo_set_font_size(FCr, tamanho);
    cairo_set_source_rgba(FCr, 0.55, 0.55, 0.55, 0.25);
    cairo_move_to(FCr, -f.Largura(FApresentacao.MarcaDagua, tamanho) / 2, tamanho * 0.35);
    cairo_show_text(FCr, FApresentacao.MarcaDagua.c_str());
    cairo_restore(FCr);
  }

  static std::string Preencher(const std::string& modelo,
                               const std::vector<std::pair<std::string, std::string>>& valores) {
    std::string r;
    bool algum = false;
    for (size_t i = 0; i < modelo.size();) {
      const size_t fim = modelo[i] == '{' ? modelo.find('}', i) : std::string::npos;
      if (fim == std::string::npos) {
        r += modelo[i++];
        continue;
      }
      const std::string nome = modelo.substr(i + 1, fim - i - 1);
      for (const auto& [n, v] : valores)
        if (n == nome && !v.empty()) {
          r += v;
          algum = true;
        }
      i = fim + 1;
    }
    return algum ? r : std::string();
  }

  // Bookmarks from the page headers; term pages carry none and lend their first page to the
  // entry that begins right after them.
  void Marcar(const TkPaginaImpressa& p, int numero) {
    const auto& niveis = FApresentacao.Marcadores;
    if (niveis.empty()) return;
    if (p.Modulo) {
      FUltimoTermo = numero;
      return;
    }
    std::vector<std::pair<std::string, std::string>> valores;
    for (size_t s = 0; s < p.NumSecoes; ++s) {
      const TkSecaoImpressa& sec = p.Secoes[s];
      if (sec.Secao->Numero != 1) continue;
      for (size_t t = 0; t < sec.NumTextos; ++t)
        if (!sec.Textos[t].Item->Nome.empty())
          valores.emplace_back(sec.Textos[t].Item->Nome, sec.Textos[t].Texto);
    }
    FAtuais.resize(niveis.size());
    FIds.resize(niveis.size(), CAIRO_PDF_OUTLINE_ROOT);
    bool mudou = false;
    for (size_t n = 0; n < niveis.size(); ++n) {
      const std::string texto = Preencher(niveis[n], valores);
      if (!mudou && (texto.empty() || texto == FAtuais[n])) continue;
      if (texto.empty()) continue;
      // An entry that begins right after terms opens on the last of them, the opening term.
      const int destino = FUltimoTermo == 0 ? numero : FUltimoTermo;
      const std::string link = "page=" + std::to_string(destino);
      FIds[n] = cairo_pdf_surface_add_outline(
          FSuperficie, n == 0 ? CAIRO_PDF_OUTLINE_ROOT : FIds[n - 1], texto.c_str(), link.c_str(),
          static_cast<cairo_pdf_outline_flags_t>(0));
      FAtuais[n] = texto;
      mudou = true;
    }
    FUltimoTermo = 0;
  }

  std::string FCaminho;
  TkApresentacao FApresentacao;
  int FPaginas = 0;
  int FUltimoTermo = 0;              // last term page since the last page of the book
  std::vector<std::string> FAtuais;  // text of the open entry of each level
  std::vector<int> FIds;
  std::string FNome;  // the name messages give
  std::string FTemporario;
  int FFd = -1;
  int FErroEscrita = 0;
  cairo_surface_t* FSuperficie = nullptr;
  cairo_t* FCr = nullptr;
  cairo_font_options_t* FOpcoes = nullptr;
  TkDesenhoPagina FDesenho;
};

}  // namespace

namespace {

class TkSaidaPdfDividida : public TkSaidaPaginas {
 public:
  TkSaidaPdfDividida(TkDivisaoPdf d, TkApresentacao a)
      : FDivisao(std::move(d)), FApresentacao(std::move(a)) {}

  void Pagina(const TkPaginaImpressa& p) override {
    const std::string parte = FDivisao.Parte();
    if (FPartes.empty() || parte != FAtual) {
      // A part met again (pages out of order) would overwrite its file: refused.
      for (const auto& [nome, saida] : FPartes)
        if (nome == parte) throw Exception("Parte do PDF repetida: '" + parte + "'.");
      TkApresentacao a = FApresentacao;
      if (FDivisao.Titulo) a.Titulo = FDivisao.Titulo(parte);
      // Each part is written and synced as a single PDF is; in the host's file when it names it.
      const std::string nome = FDivisao.Nome ? FDivisao.Nome(parte) : std::string();
      FPartes.emplace_back(parte, std::make_unique<TkSaidaPdf>(FDivisao.Caminho(parte), a, nome));
      FAtual = parte;
    }
    FPartes.back().second->Pagina(p);
  }
  void Concluir() override {
    for (auto& [nome, saida] : FPartes) saida->Concluir();
  }
  void Abandonar() override {
    for (auto& [nome, saida] : FPartes) saida->Abandonar();
  }

 private:
  TkDivisaoPdf FDivisao;
  TkApresentacao FApresentacao;
  std::string FAtual;
  std::vector<std::pair<std::string, std::unique_ptr<TkSaidaPdf>>> FPartes;
};

}  // namespace

std::unique_ptr<TkSaidaPaginas> CriarSaidaPdfDividida(TkDivisaoPdf divisao,
                                                      TkApresentacao apresentacao) {
  return std::make_unique<TkSaidaPdfDividida>(std::move(divisao), std::move(apresentacao));
}

std::unique_ptr<TkSaidaPaginas> CriarSaidaPdf(const std::string& caminho,
                                              const TkApresentacao& apresentacao,
                                              const std::string& nomeNoLugar) {
  return std::make_unique<TkSaidaPdf>(caminho, apresentacao, nomeNoLugar);
}

std::unique_ptr<TkSaidaPaginas> CriarSaidaPdf(const std::string& caminho,
                                              const std::string& titulo) {
  TkApresentacao a;
  a.Titulo = titulo;
  return CriarSaidaPdf(caminho, a);
}
