/*
 * Loads a report plug-in from a shared library and creates report objects from it. The constructor
 * goes from the file to the library, its two functions, its class and the interface version,
 * throwing ErroApp at the first failure, so an object that exists has a class ready for use.
 * Creation then checks the plug-in's own version on each new object.
 */
#include "print/plugin_carregado.h"

#include <sys/stat.h>

#include "base/erros.h"

PluginCarregado::PluginCarregado(const std::string& caminho) : FCaminho(caminho) {
  struct stat st {};
  if (::stat(caminho.c_str(), &st) != 0)
    throw ErroApp("plug-in não encontrado: " + caminho + " (informe o caminho com --plugin)");
  if (!S_ISREG(st.st_mode)) throw ErroApp("o plug-in não é um arquivo: " + caminho);
  FBiblioteca = std::make_unique<TkBiblioteca>(caminho);
  if (!FBiblioteca->Carregada())
    throw ErroApp("não foi possível carregar o plug-in " + caminho + ": " + FBiblioteca->Erro());
  auto classDll = reinterpret_cast<TkClassDllFn>(FBiblioteca->Simbolo(kClassDllSymbol));
  void* imprimir = FBiblioteca->Simbolo(kImprimirSymbol);
  // `Imprimir` is only tested for presence here; `ClassDll` is called next.
  if (classDll == nullptr || imprimir == nullptr)
    throw ErroApp(caminho + " não é um plug-in de relatório (faltam as funções ClassDll e " +
                  "Imprimir)");
  FClasse = classDll();
  if (FClasse == nullptr || FClasse->Create == nullptr)
    throw ErroApp("o plug-in " + caminho + " não informou sua classe de relatório");
  // Must pass before Create is called: the host and the plug-in share object layouts, and a
  // mismatch would make calls through them undefined.
  if (FClasse->AbiVersion != kPluginAbiVersion)
    throw ErroApp("o plug-in " + caminho + " usa a interface de plug-in versão " +
                  std::to_string(FClasse->AbiVersion) + "; este programa usa a versão " +
                  std::to_string(kPluginAbiVersion));
  // Checked: from here on its objects may outlive this one (an exception in flight, a vtable
  // behind a host object), so the library stays loaded for the life of the process.
  FBiblioteca->ManterCarregada();
}

PluginCarregado::~PluginCarregado() = default;

std::unique_ptr<TkrwBaseDll> PluginCarregado::Criar(TkrwReport& rep) const {
  // Owned at once, so the object is destroyed if the version check below throws.
  std::unique_ptr<TkrwBaseDll> obj(FClasse->Create(&rep));
  if (!obj) throw ErroApp("o plug-in " + FCaminho + " não criou o relatório");
  std::string versao = obj->Versao();
  if (versao != kVersaoPluginEsperada)
    throw ErroApp("o plug-in " + FCaminho + " é da versão " + versao + "; este programa requer " +
                  kVersaoPluginEsperada);
  return obj;
}
