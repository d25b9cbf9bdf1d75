// Temporary folders and files of the suites, and the plug-in library loaded as a host loads it.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/platform.h"
#include "host/plugin_abi.h"

// A new folder under the system's temporary folder, removed with its contents at the end.
class PastaTemporaria {
 public:
  explicit PastaTemporaria(const std::string& prefixo = "klivro")
      : FCaminho(CriarPastaTemporaria(prefixo)) {}
  ~PastaTemporaria() {
    std::error_code ec;
    std::filesystem::remove_all(CaminhoNativo(FCaminho), ec);
  }
  PastaTemporaria(const PastaTemporaria&) = delete;
  PastaTemporaria& operator=(const PastaTemporaria&) = delete;
  const std::string& Caminho() const { return FCaminho; }
  // Writes a file in the folder and returns its path.
  std::string Escrever(const std::string& nome, const std::string& conteudo) const {
    std::string c = FCaminho + "/" + nome;
    std::ofstream(CaminhoNativo(c), std::ios::binary) << conteudo;
    return c;
  }

 private:
  std::string FCaminho;
};

// A file path unique to the running test (suite and test names, process, counter); the file and
// its database journals are removed before and after.
class ArquivoTemporario {
 public:
  explicit ArquivoTemporario(const std::string& sufixo = ".db",
                             const std::string& prefixo = "klivro") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string nome = info ? std::string(info->test_suite_name()) + "_" + info->name() : "global";
    for (char& c : nome)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    static int contador = 0;
    FCaminho = (std::filesystem::temp_directory_path() /
                (prefixo + "_" + std::to_string(IdDoProcesso()) + "_" + nome + "_" +
                 std::to_string(++contador) + sufixo))
                   .string();
    Remover();
  }
  ~ArquivoTemporario() { Remover(); }
  ArquivoTemporario(const ArquivoTemporario&) = delete;
  ArquivoTemporario& operator=(const ArquivoTemporario&) = delete;
  const std::string& Caminho() const { return FCaminho; }

 private:
  void Remover() {
    for (const char* s : {"", "-wal", "-shm", "-journal"}) std::remove((FCaminho + s).c_str());
  }
  std::string FCaminho;
};

// The built plug-in library, opened as a host opens it; its report class through ClassDll.
class PluginDoLivro {
 public:
  PluginDoLivro() : FLib(KLIVRO_PLUGIN_PATH) {}
  bool Carregado() const { return FLib.Carregada(); }
  const std::string& Erro() const { return FLib.Erro(); }
  void* Simbolo(const char* nome) const { return FLib.Simbolo(nome); }
  // Raises when the library or its class reference is missing.
  const TkReportClass& Classe() const {
    if (!Carregado())
      throw std::runtime_error(std::string(KLIVRO_PLUGIN_PATH) + ": " + FLib.Erro());
    auto classDll = reinterpret_cast<TkClassDllFn>(Simbolo(kClassDllSymbol));
    if (!classDll || !classDll()) throw std::runtime_error("ClassDll ausente");
    return *classDll();
  }
  std::unique_ptr<TkrwBaseDll> Criar(TkrwReport& rep) const {
    return std::unique_ptr<TkrwBaseDll>(Classe().Create(&rep));
  }

 private:
  TkBiblioteca FLib;
};
