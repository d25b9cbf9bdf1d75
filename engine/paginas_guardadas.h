// The pages of a print kept for viewing: each finished page is written compactly to an unnamed
// temporary file as it is printed, so that any page can be drawn again as an image on demand,
// while the print goes on or after it, whatever the size of the book.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/desenho.h"
#include "engine/saida.h"
#include "host/platform_arquivo.h"

// The store keeps its own copies of the layouts the pages use, so it outlives the report.
class TkPaginasGuardadas : public TkSaidaPaginas {
 public:
  // Opens the temporary file in `pasta`; raises Exception when it cannot.
  explicit TkPaginasGuardadas(const std::string& pasta);
  ~TkPaginasGuardadas() override;
  TkPaginasGuardadas(const TkPaginasGuardadas&) = delete;
  TkPaginasGuardadas& operator=(const TkPaginasGuardadas&) = delete;

  void Pagina(const TkPaginaImpressa& pagina) override;
  void Concluir() override;
  void Abandonar() override;

  // Pages kept so far, and whether the print has ended (Concluir or Abandonar).
  int Quantidade() const;
  bool Terminada() const;

  struct TkImagem {
    std::string Png;
    double LarguraPontos = 0, AlturaPontos = 0;
    int Numero = 0;  // what the page's "@PageNo" showed
    std::vector<TkTrechoDesenhado> Trechos;
  };
  // Page `ordem` (from 1) drawn at `escala` pixels per point on white; false when there is no
  // such page yet. Raises Exception when the file cannot be read or the image made.
  bool TryImagem(int ordem, double escala, TkImagem& imagem);

 private:
  void Ler(int ordem, TkPaginaImpressa& p, std::vector<std::string>& textos);
  TkArquivoSistema FArquivo;
  mutable std::mutex FMutex;
  std::vector<uint64_t> FInicio;  // offset of each page, plus the end of the last
  std::vector<std::string> FFamilias;
  std::deque<TkLayout> FLayouts;                      // copies, in order of first use
  std::map<const TkLayout*, uint32_t> FIndiceLayout;  // the report's layout -> its copy
  std::vector<char> FBuffer;
  bool FTerminada = false;
};
