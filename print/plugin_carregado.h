// The report plug-in library, loaded through host/platform.h and checked before any report
// object is built.
#pragma once

#include <memory>
#include <string>

#include "host/platform.h"
#include "host/plugin_abi.h"

inline constexpr const char* kVersaoPluginEsperada = "[versao: 1.1.99.0]";

class PluginCarregado {
 public:
  // Loads the library and checks its class reference. Raises ErroApp with one line naming the
  // file when it is missing, not loadable, lacks the exports or speaks another ABI version.
  explicit PluginCarregado(const std::string& caminho);
  ~PluginCarregado();  // a library that passed the checks stays loaded
  PluginCarregado(const PluginCarregado&) = delete;
  PluginCarregado& operator=(const PluginCarregado&) = delete;

  // A report object on `rep`, checked to report the expected version; raises ErroApp otherwise.
  std::unique_ptr<TkrwBaseDll> Criar(TkrwReport& rep) const;
  const std::string& Caminho() const { return FCaminho; }

 private:
  std::string FCaminho;
  std::unique_ptr<TkBiblioteca> FBiblioteca;
  const TkReportClass* FClasse = nullptr;
};
