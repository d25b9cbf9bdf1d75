// The platform seam: libraries, module paths, temporary folders and UTF-8 file names, the same
// on POSIX and on Windows (where the suite runs under Wine).
#include "host/platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/system.h"

namespace {

namespace fs = std::filesystem;

std::string NomeDoArquivo(const std::string& caminho) {
  return CaminhoUtf8(CaminhoNativo(caminho).filename());
}

TEST(Plataforma, LibraryThatCannotBeOpenedSaysWhy) {
  TkBiblioteca lib("nao-existe/biblioteca-inexistente.so");
  EXPECT_FALSE(lib.Carregada());
  EXPECT_FALSE(lib.Erro().empty());
  EXPECT_EQ(lib.Simbolo("ClassDll"), nullptr);
}

TEST(Plataforma, ProgramAndModulePaths) {
  const std::string exe = CaminhoDoExecutavel();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(CaminhoNativo(exe).is_absolute()) << exe;
  EXPECT_EQ(CaminhoNativo(exe).stem(), "test_host") << exe;
  // Code of the runtime lives in the runtime library, not in the program.
  const std::string runtime = CaminhoDoModulo(reinterpret_cast<const void*>(&CaminhoDoExecutavel));
  EXPECT_NE(NomeDoArquivo(runtime).find("khost"), std::string::npos) << runtime;
  EXPECT_TRUE(fs::exists(CaminhoNativo(runtime))) << runtime;
  // Code of the program is found in the program's own file, not under its invocation name.
  EXPECT_EQ(CaminhoDoModulo(reinterpret_cast<const void*>(&NomeDoArquivo)), exe);
}

// Non-ASCII names go through the wide-character API on Windows and come back as the same UTF-8.
TEST(Plataforma, TemporaryFoldersAndUtf8Names) {
  const std::string a = CriarPastaTemporaria("klivro-ação");
  const std::string b = CriarPastaTemporaria("klivro-ação");
  EXPECT_NE(a, b);
  ASSERT_TRUE(fs::is_directory(CaminhoNativo(a))) << a;
  EXPECT_TRUE(fs::is_empty(CaminhoNativo(a)));
  EXPECT_EQ(NomeDoArquivo(a).rfind("klivro-ação-", 0), 0u) << a;

  const std::string arquivo = a + "/Apuração São João.txt";
  std::ofstream(CaminhoNativo(arquivo), std::ios::binary) << "conteúdo";
  std::ifstream in(CaminhoNativo(arquivo), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "conteúdo");
  in.close();
  std::string listado;
  for (const auto& e : fs::directory_iterator(CaminhoNativo(a)))
    listado = CaminhoUtf8(e.path().filename());
  EXPECT_EQ(listado, "Apuração São João.txt");

  for (const std::string& p : {a, b}) fs::remove_all(CaminhoNativo(p));
  EXPECT_FALSE(fs::exists(CaminhoNativo(a)));
}

}  // namespace
