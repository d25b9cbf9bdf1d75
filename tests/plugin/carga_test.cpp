// The plug-in library loaded by path as a host loads it, from wherever it was installed: a
// folder and a file name outside ASCII reach the system's loader intact.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/platform.h"
#include "host/plugin_abi.h"
#include "tests/support/temporarios.h"

namespace {

namespace fs = std::filesystem;

template <class Fn>
Fn Funcao(const TkBiblioteca& lib, const char* nome) {
  return reinterpret_cast<Fn>(lib.Simbolo(nome));
}

TEST(CargaDoPlugin, LoadsFromANonAsciiPathAndKnowsItsOwnFile) {
  PluginDoLivro instalado;
  ASSERT_TRUE(instalado.Carregado()) << instalado.Erro();
  const std::string original = CaminhoDoModulo(instalado.Simbolo(kClassDllSymbol));
  ASSERT_TRUE(fs::is_regular_file(CaminhoNativo(original))) << original;
  EXPECT_NE(original, CaminhoDoExecutavel());

  PastaTemporaria pasta("klivro-instalação");
  const std::string copia =
      pasta.Caminho() + "/Apuração ICMS" + CaminhoUtf8(CaminhoNativo(original).extension());
  fs::copy_file(CaminhoNativo(original), CaminhoNativo(copia));

  TkBiblioteca lib(copia);
  ASSERT_TRUE(lib.Carregada()) << copia << ": " << lib.Erro();
  auto classDll = Funcao<TkClassDllFn>(lib, kClassDllSymbol);
  ASSERT_NE(classDll, nullptr);
  ASSERT_NE(Funcao<TkImprimirFn>(lib, kImprimirSymbol), nullptr);
  ASSERT_NE(classDll(), nullptr);
  EXPECT_STREQ(classDll()->ClassName, "TkTribORLivroApuracaoICMSRJ");
  EXPECT_EQ(classDll()->AbiVersion, kPluginAbiVersion);

  // The copy answers for itself: its module is the copied file, found again from UTF-8.
  const std::string proprio = CaminhoDoModulo(reinterpret_cast<const void*>(classDll()));
  std::error_code ec;
  EXPECT_TRUE(fs::equivalent(CaminhoNativo(proprio), CaminhoNativo(copia), ec)) << proprio;
  EXPECT_FALSE(ec) << ec.message();
}

TEST(CargaDoPlugin, FileThatIsNoLibraryIsRefusedWithTheSystemsReason) {
  PastaTemporaria pasta;
  const std::string falso = pasta.Escrever("falso.dll", "isto não é uma biblioteca");
  TkBiblioteca lib(falso);
  EXPECT_FALSE(lib.Carregada());
  EXPECT_FALSE(lib.Erro().empty());
  EXPECT_EQ(lib.Simbolo(kClassDllSymbol), nullptr);
}

}  // namespace
