// Small layouts written to a scratch folder, a text-dump engine over them and an event log.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/relatorio.h"
#include "tests/support/temporarios.h"

namespace motor_teste {

// Page 300 x 200 with 10-point margins: 180 points of content height. Header (section 1) 30;
// section 2 is 20 high, so a page holds the header and seven of them.
inline const char* kLayoutPequeno = R"({
  "name": "Pequeno",
  "page": {"size": {"width": 300, "height": 200},
           "margins": {"top": 10, "bottom": 10, "left": 10, "right": 10}},
  "sections": [
    {"number": 1, "height": 30, "items": [
      {"type": "label", "name": "pTitulo", "x": 0, "y": 0, "width": 200},
      {"type": "text", "name": "etiPagina", "text": "Pág. @PageNo", "x": 200, "y": 0, "width": 80,
       "align": "right"}]},
    {"number": 2, "height": 20, "items": [
      {"type": "label", "name": "pLinha", "x": 0, "y": 0, "width": 280},
      {"type": "line", "x1": 0, "y1": 19, "x2": 280, "y2": 19}]},
    {"number": 3, "height": 50, "items": [
      {"type": "label", "name": "pBloco", "x": 0, "y": 0, "width": 100},
      {"type": "box", "x": 0, "y": 0, "width": 280, "height": 50}]},
    {"number": 4, "height": 10, "items": [
      {"type": "label", "name": "pNota", "x": 0, "y": 0, "width": 280, "height": 10}]}
  ]
})";

// A report over a layout text with its dump captured in a string.
struct MotorDeTeste {
  explicit MotorDeTeste(const std::string& layoutJson = kLayoutPequeno,
                        const std::string& pdf = {}) {
    const std::string caminho = Pasta.Escrever("relatorio.json", layoutJson);
    Relatorio = std::make_unique<TkRelatorioMotor>(caminho, nullptr, TkSaidaRelatorio{pdf, &Dump});
  }
  std::string Texto() const { return Dump.str(); }
  TkRelatorioMotor& R() { return *Relatorio; }

  PastaTemporaria Pasta{"kengine"};
  std::ostringstream Dump;
  std::unique_ptr<TkRelatorioMotor> Relatorio;
};

// Records the report's events as short texts ("antes 2", "depois 2", "fim pagina 1").
struct Registro {
  std::vector<std::string> Eventos;
  void Ligar(TkrwReport& r) {
    r.OnBeforeSection.Set(
        nullptr, [this](TObject*, int s) { Eventos.push_back("antes " + std::to_string(s)); });
    r.OnAfterSection.Set(
        nullptr, [this](TObject*, int s) { Eventos.push_back("depois " + std::to_string(s)); });
    r.OnAfterPage.Set(nullptr, [this](TObject*) { Eventos.push_back("fim pagina"); });
  }
  std::string Juntos() const {
    std::string r;
    for (const auto& e : Eventos) r += (r.empty() ? "" : ", ") + e;
    return r;
  }
};

// Counts the blocks of a text dump.
inline int PaginasNoDump(const std::string& dump) {
  int n = 0;
  for (size_t p = dump.find("== Página "); p != std::string::npos;
       p = dump.find("== Página ", p + 1))
    ++n;
  return n;
}

}  // namespace motor_teste
