#include "print/plugin_carregado.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "base/erros.h"

PluginCarregado::PluginCarregado(const std::string& caminho) : FCaminho(caminho) {
  struct stat st {};
  if (::stat(caminho.c_str(), &st) != 0)
    throw ErroApp("plug-in não encontrado: " + caminho + " (informe o caminho com --plugin)");
  if (!S_ISREG(st.st_mode)) throw ErroApp("o plug-in não é um arquivo: " + caminho);
  // A bare name would make dlopen search the system's library path instead of this file.
  std::string arquivo = caminho.find('/') == std::string::npos ? "./" + caminho : caminho;
  ::dlerror();
  FHandle = ::dlopen(arquivo.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (FHandle == nullptr) {
    const char* e = ::dlerror();
    throw ErroApp("não foi possível carregar o plug-in " + caminho + ": " +
                  (e != nullptr ? e : "erro desconhecido"));
  }
  auto classDll = reinterpret_cast<TkClassDllFn>(::dlsym(FHandle, kClassDllSymbol));
  void* imprimir = ::dlsym(FHandle, kImprimirSymbol);
  if (classDll == nullptr || imprimir == nullptr) {
    ::dlclose(FHandle);
    FHandle = nullptr;
    throw ErroApp(caminho + " não é um plug-in de relatório (faltam as funções ClassDll e " +
                  "Imprimir)");
  }
  FClasse = classDll();
  if (FClasse == nullptr || FClasse->Create == nullptr) {
    ::dlclose(FHandle);
    FHandle = nullptr;
    throw ErroApp("o plug-in " + caminho + " não informou sua classe de relatório");
  }
  if (FClasse->AbiVersion != kPluginAbiVersion) {
    int v = FClasse->AbiVersion;
    ::dlclose(FHandle);
    FHandle = nullptr;
    throw ErroApp("o plug-in " + caminho + " usa a interface de plug-in versão " +
                  std::to_string(v) + "; este programa usa a versão " +
                  std::to_string(kPluginAbiVersion));
  }
}

// The library stays loaded for the life of the process: objects made by its code (an exception
// in flight, a vtable behind a host object) may outlive the last call into it.
PluginCarregado::~PluginCarregado() = default;

std::unique_ptr<TkrwBaseDll> PluginCarregado::Criar(TkrwReport& rep) const {
  std::unique_ptr<TkrwBaseDll> obj(FClasse->Create(&rep));
  if (!obj) throw ErroApp("o plug-in " + FCaminho + " não criou o relatório");
  std::string versao = obj->Versao();
  if (versao != kVersaoPluginEsperada)
    throw ErroApp("o plug-in " + FCaminho + " é da versão " + versao + "; este programa requer " +
                  kVersaoPluginEsperada);
  return obj;
}
