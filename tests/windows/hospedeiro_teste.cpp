// A Windows host in miniature: loads the plug-in DLL by its full path with LoadLibraryExW and
// LOAD_WITH_ALTERED_SEARCH_PATH (so the DLL's own folder is searched for its dependencies), finds
// the two exports with GetProcAddress, checks the class reference and calls Imprimir with a zero
// and a forged handle, receiving each refusal as the runtime's Exception, as any host does.
// Exit code 0 when everything answered as expected; each finding is printed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/platform.h"
#include "host/plugin_abi.h"
#include "host/system.h"

namespace {

int gFalhas = 0;

// An export as the function type it has; void(*)() is the type-erased form GCC lets through.
template <class Fn>
Fn Exportacao(HMODULE m, const char* nome) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(m, nome)));
}

void Conferir(bool ok, const std::string& oQue) {
  std::printf("%s: %s\n", ok ? "ok" : "FALHA", oQue.c_str());
  if (!ok) ++gFalhas;
}

// The text of the error that Imprimir(arg) raised, or "(nenhum erro)".
std::string ErroDeImprimir(TkImprimirFn imprimir, int32_t arg) {
  try {
    imprimir(arg);
  } catch (const Exception& e) {
    return e.Message();
  } catch (...) {
    return "(erro de outro tipo)";
  }
  return "(nenhum erro)";
}

}  // namespace

int main() {
  const std::filesystem::path pasta = CaminhoNativo(CaminhoDoExecutavel()).parent_path();
  const std::filesystem::path dll = pasta / L"kTribORLivroApuracaoICMSRJ.dll";
  HMODULE m = ::LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  Conferir(m != nullptr, "LoadLibraryExW(" + CaminhoUtf8(dll) + ")");
  if (m == nullptr) return 1;

  auto classDll = Exportacao<TkClassDllFn>(m, kClassDllSymbol);
  auto imprimir = Exportacao<TkImprimirFn>(m, kImprimirSymbol);
  Conferir(classDll != nullptr && imprimir != nullptr, "GetProcAddress(ClassDll, Imprimir)");
  if (classDll == nullptr || imprimir == nullptr) return 1;

  const TkReportClass* classe = classDll();
  Conferir(classe != nullptr && classe->AbiVersion == kPluginAbiVersion &&
               std::string(classe->ClassName) == "TkTribORLivroApuracaoICMSRJ",
           "ClassDll: classe TkTribORLivroApuracaoICMSRJ, interface versão " +
               std::to_string(classe != nullptr ? classe->AbiVersion : -1));
  Conferir(classDll() == classe, "ClassDll devolve sempre a mesma referência");
  // The module that holds the class reference is the DLL itself, not this program.
  Conferir(CaminhoDoModulo(classe) == CaminhoUtf8(dll),
           "a classe mora em " + CaminhoDoModulo(classe));

  struct Caso {
    int32_t arg;
    const char* esperado;
  };
  const Caso kCases[] = {
      {0, "Erro: Endereço: 00000000 nao é de relatório."},
      {0x12345678, "Erro: Endereço: 12345678 nao é de relatório."},
      {-2, "Erro: Endereço: FFFFFFFE nao é de relatório."},
  };
  for (const auto& c : kCases) {
    const std::string recebido = ErroDeImprimir(imprimir, c.arg);
    Conferir(recebido == c.esperado, "Imprimir(" + std::to_string(c.arg) + "): " + recebido);
  }
  ::FreeLibrary(m);
  std::printf("%s\n",
              gFalhas == 0 ? "hospedeiro de teste: tudo certo" : "hospedeiro de teste: falhou");
  return gFalhas == 0 ? 0 : 1;
}
