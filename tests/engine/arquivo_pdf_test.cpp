// The file a PDF output writes: renamed over the previous file only when whole, and on Windows
// refused, with the previous file intact, while another program holds the previous one open.
#include "engine/arquivo_pdf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "host/platform.h"
#include "host/report.h"
#include "tests/support/temporarios.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace {

std::string Conteudo(const std::string& caminho) {
  std::ifstream in(CaminhoNativo(caminho), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> Nomes(const std::string& pasta) {
  std::set<std::string> n;
  for (const auto& e : std::filesystem::directory_iterator(CaminhoNativo(pasta)))
    n.insert(CaminhoUtf8(e.path().filename()));
  return n;
}

TEST(ArquivoPdf, ConcluidoSubstituiOAnteriorEAbandonadoNaoDeixaNada) {
  PastaTemporaria pasta("klivro-arquivo-pdf");
  const std::string alvo = pasta.Escrever("Livro São João.pdf", "anterior");
  {
    TkArquivoPdf a(alvo);
    a.Escrever("%PDF novo", 9);
    EXPECT_EQ(Conteudo(alvo), "anterior");  // nothing under the name until complete
    a.Concluir();
  }
  EXPECT_EQ(Conteudo(alvo), "%PDF novo");
  {
    TkArquivoPdf a(alvo);
    a.Escrever("%PDF pela metade", 16);
  }  // abandoned
  EXPECT_EQ(Conteudo(alvo), "%PDF novo");
  EXPECT_EQ(Nomes(pasta.Caminho()), std::set<std::string>{"Livro São João.pdf"});
}

#if defined(_WIN32)
// A PDF viewer showing the previous book keeps it open without letting it be replaced.
TEST(ArquivoPdf, AlvoAbertoNoVisualizadorPedeParaFecharENaoMexeNoAnterior) {
  PastaTemporaria pasta("klivro-arquivo-pdf");
  const std::string alvo = pasta.Escrever("livro.pdf", "anterior");
  HANDLE visualizador = ::CreateFileW(CaminhoNativo(alvo).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(visualizador, INVALID_HANDLE_VALUE);
  std::string erro;
  try {
    TkArquivoPdf a(alvo);
    a.Escrever("%PDF novo", 9);
    a.Concluir();
  } catch (const Exception& e) {
    erro = e.Message();
  }
  ::CloseHandle(visualizador);
  EXPECT_EQ(erro, "Não foi possível gravar o PDF '" + alvo +
                      "': o arquivo está aberto em outro programa; feche o arquivo e tente de "
                      "novo.");
  EXPECT_EQ(Conteudo(alvo), "anterior");
  EXPECT_EQ(Nomes(pasta.Caminho()), std::set<std::string>{"livro.pdf"});
}
#endif

}  // namespace
