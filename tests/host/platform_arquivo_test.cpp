// Files through the platform seam, the same on POSIX and on Windows (the suite runs under Wine
// too): what the book's outputs rely on to be written whole or not at all.
#include "host/platform_arquivo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "host/platform.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;

class Pasta {
 public:
  Pasta() : FCaminho(CriarPastaTemporaria("klivro-arquivos-ação")) {}
  ~Pasta() {
    std::error_code ec;
    fs::remove_all(CaminhoNativo(FCaminho), ec);
  }
  const std::string& Caminho() const { return FCaminho; }
  std::string Ler(const std::string& nome) const {
    std::ifstream in(CaminhoNativo(FCaminho + "/" + nome), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Gravar(const std::string& nome, const std::string& conteudo) const {
    std::ofstream(CaminhoNativo(FCaminho + "/" + nome), std::ios::binary) << conteudo;
  }
  std::set<std::string> Nomes() const {
    std::set<std::string> n;
    for (const auto& e : fs::directory_iterator(CaminhoNativo(FCaminho)))
      n.insert(CaminhoUtf8(e.path().filename()));
    return n;
  }

 private:
  std::string FCaminho;
};

// The way an output is made: a unique temporary beside the target, written, synced, closed and
// renamed over the previous file, with accented names on both sides.
TEST(PlataformaArquivos, TemporarioUnicoSubstituiOArquivoAnterior) {
  Pasta p;
  p.Gravar("Livro São João.pdf", "anterior");
  const std::string prefixo = p.Caminho() + "/Livro São João.pdf.";
  TkArquivoSistema a, b;
  std::string nomeA, nomeB;
  ASSERT_EQ(a.CriarUnico(prefixo, nomeA), 0);
  ASSERT_EQ(b.CriarUnico(prefixo, nomeB), 0);
  EXPECT_NE(nomeA, nomeB);
  EXPECT_EQ(nomeA.rfind(prefixo, 0), 0u) << nomeA;
  EXPECT_EQ(nomeA.size(), prefixo.size() + 6) << nomeA;

  ASSERT_EQ(a.Escrever("novo ", 5), 0);
  ASSERT_EQ(a.Escrever("livro", 5), 0);
  uint64_t tamanho = 0;
  ASSERT_EQ(a.Tamanho(tamanho), 0);
  EXPECT_EQ(tamanho, 10u);
  EXPECT_EQ(a.Sincronizar(), 0);
  EXPECT_EQ(a.Fechar(), 0);
  EXPECT_FALSE(a.Aberto());
  EXPECT_EQ(a.Fechar(), EBADF);
  ASSERT_EQ(SubstituirArquivo(nomeA, p.Caminho() + "/Livro São João.pdf"), 0);
  EXPECT_EQ(p.Ler("Livro São João.pdf"), "novo livro");

  ASSERT_EQ(b.Fechar(), 0);
  EXPECT_EQ(RemoverArquivo(nomeB), 0);
  EXPECT_EQ(p.Nomes(), std::set<std::string>{"Livro São João.pdf"});
}

// Positional reads and writes leave the sequential position alone (Windows moves a handle's own
// position on every read and write: the seam must not).
TEST(PlataformaArquivos, PosicionaisNaoMexemNaSequencia) {
  Pasta p;
  TkArquivoSistema a;
  std::string nome;
  ASSERT_EQ(a.CriarUnico(p.Caminho() + "/f", nome), 0);
  ASSERT_EQ(a.Escrever("abc", 3), 0);
  char b[8] = {};
  size_t lidos = 0;
  ASSERT_EQ(a.LerEm(1, b, 2, lidos), 0);
  EXPECT_EQ(std::string(b, lidos), "bc");
  ASSERT_EQ(a.EscreverEm(0, "X", 1), 0);
  ASSERT_EQ(a.Escrever("def", 3), 0);
  // Past the end a read comes back short, without an error.
  ASSERT_EQ(a.LerEm(4, b, sizeof b, lidos), 0);
  EXPECT_EQ(std::string(b, lidos), "ef");
  ASSERT_EQ(a.Fechar(), 0);
  EXPECT_EQ(p.Ler(nome.substr(p.Caminho().size() + 1)), "Xbcdef");

  // An existing file opened for writing starts empty; for reading, it reads.
  ASSERT_EQ(a.Abrir(nome, TkArquivoSistema::Modo::Escrever), 0);
  ASSERT_EQ(a.Escrever("z", 1), 0);
  ASSERT_EQ(a.Fechar(), 0);
  ASSERT_EQ(a.Abrir(nome, TkArquivoSistema::Modo::Ler), 0);
  ASSERT_EQ(a.LerEm(0, b, sizeof b, lidos), 0);
  EXPECT_EQ(std::string(b, lidos), "z");
}

// A nameless temporary reads back what was written and leaves nothing in the folder.
TEST(PlataformaArquivos, AnonimoNaoDeixaNada) {
  Pasta p;
  {
    TkArquivoSistema a;
    ASSERT_EQ(a.CriarAnonimo(p.Caminho()), 0);
    ASSERT_EQ(a.EscreverEm(0, "página", std::strlen("página")), 0);
    char b[16] = {};
    size_t lidos = 0;
    ASSERT_EQ(a.LerEm(0, b, sizeof b, lidos), 0);
    EXPECT_EQ(std::string(b, lidos), "página");
  }
  EXPECT_TRUE(p.Nomes().empty());
}

// The error numbers the user's texts are chosen by, from either system.
TEST(PlataformaArquivos, ErrosNumerosPosix) {
  Pasta p;
  p.Gravar("existe.txt", "x");
  fs::create_directory(CaminhoNativo(p.Caminho() + "/pasta"));
  const std::string falta = p.Caminho() + "/não existe/arquivo";
  struct Caso {
    const char* Nome;
    int Esperado;
    int Obtido;
  };
  TkArquivoSistema a;
  std::string nome;
  const Caso kCasos[] = {
      {"abrir para ler um arquivo que não existe", ENOENT,
       a.Abrir(p.Caminho() + "/nada.txt", TkArquivoSistema::Modo::Ler)},
      {"abrir para gravar uma pasta", EISDIR,
       a.Abrir(p.Caminho() + "/pasta", TkArquivoSistema::Modo::Escrever)},
      {"criar numa pasta que não existe", ENOENT, a.CriarUnico(falta, nome)},
      {"anônimo numa pasta que não existe", ENOENT, a.CriarAnonimo(p.Caminho() + "/não existe")},
      {"renomear o que não existe", ENOENT,
       SubstituirArquivo(p.Caminho() + "/nada.txt", p.Caminho() + "/existe.txt")},
      {"remover o que não existe", ENOENT, RemoverArquivo(p.Caminho() + "/nada.txt")},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Nome);
    EXPECT_EQ(c.Obtido, c.Esperado) << std::strerror(c.Obtido);
  }
  EXPECT_FALSE(a.Aberto());
  EXPECT_EQ(p.Ler("existe.txt"), "x");
}

#if defined(_WIN32)
// A viewer holding the previous book open (without letting it be deleted) stops the rename:
// EBUSY, the old file whole, the new one still under its temporary name; closed, it goes through.
TEST(PlataformaArquivos, AlvoAbertoEmOutroProgramaRecusa) {
  Pasta p;
  p.Gravar("livro.pdf", "anterior");
  p.Gravar("novo.tmp", "novo");
  const std::filesystem::path alvo = CaminhoNativo(p.Caminho() + "/livro.pdf");
  HANDLE visualizador = ::CreateFileW(alvo.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(visualizador, INVALID_HANDLE_VALUE);
  EXPECT_EQ(SubstituirArquivo(p.Caminho() + "/novo.tmp", p.Caminho() + "/livro.pdf"), EBUSY);
  ::CloseHandle(visualizador);
  EXPECT_EQ(p.Ler("livro.pdf"), "anterior");
  EXPECT_EQ(p.Ler("novo.tmp"), "novo");
  ASSERT_EQ(SubstituirArquivo(p.Caminho() + "/novo.tmp", p.Caminho() + "/livro.pdf"), 0);
  EXPECT_EQ(p.Ler("livro.pdf"), "novo");
}
#endif

// What a journal of outputs relies on: which file a name leads to (the same across a rename and
// a second name, another for a copy), a second name kept for the previous file, and one holder
// of the journal's lock at a time.
TEST(PlataformaArquivos, IdentidadeLinkETrava) {
  Pasta p;
  p.Gravar("livro.pdf", "anterior");
  p.Gravar("copia.pdf", "anterior");
  const std::string livro = p.Caminho() + "/livro.pdf";
  TkIdentidadeArquivo a, b, c;
  ASSERT_EQ(IdentidadeArquivo(livro, a), 0);
  ASSERT_EQ(IdentidadeArquivo(p.Caminho() + "/copia.pdf", b), 0);
  EXPECT_FALSE(a == b);
  ASSERT_EQ(CriarLink(livro, p.Caminho() + "/guardado.pdf"), 0);
  ASSERT_EQ(IdentidadeArquivo(p.Caminho() + "/guardado.pdf", c), 0);
  EXPECT_TRUE(a == c);
  EXPECT_EQ(CriarLink(livro, p.Caminho() + "/copia.pdf"), EEXIST);
  ASSERT_EQ(SubstituirArquivo(livro, p.Caminho() + "/renomeado.pdf"), 0);
  ASSERT_EQ(IdentidadeArquivo(p.Caminho() + "/renomeado.pdf", c), 0);
  EXPECT_TRUE(a == c);
  EXPECT_EQ(IdentidadeArquivo(livro, c), ENOENT);

  const std::string diario = p.Caminho() + "/banco.db-conclusao";
  TkArquivoSistema um, outro;
  ASSERT_EQ(um.AbrirOuCriar(diario), 0);
  ASSERT_EQ(um.Identidade(b), 0);
  ASSERT_EQ(IdentidadeArquivo(diario, c), 0);
  EXPECT_TRUE(b == c);
  ASSERT_EQ(um.Escrever("klivro-conclusao 1\nfim\n", 23), 0);
  ASSERT_EQ(um.Travar(true), 0);
  ASSERT_EQ(outro.AbrirOuCriar(diario), 0);
  EXPECT_EQ(outro.Travar(false), EWOULDBLOCK);
  ASSERT_EQ(um.Truncar(0), 0);
  uint64_t tamanho = 1;
  ASSERT_EQ(outro.Tamanho(tamanho), 0);
  EXPECT_EQ(tamanho, 0u);
  ASSERT_EQ(um.Fechar(), 0);
  EXPECT_EQ(outro.Travar(false), 0);
}

TEST(PlataformaArquivos, BytesAleatoriosEHoras) {
  unsigned char a[32] = {}, b[32] = {};
  ASSERT_TRUE(BytesAleatorios(a, sizeof a));
  ASSERT_TRUE(BytesAleatorios(b, sizeof b));
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  // 2026-03-31 23:59:59 UTC.
  const std::tm t = HoraUtc(1775001599);
  EXPECT_EQ(t.tm_year + 1900, 2026);
  EXPECT_EQ(t.tm_mon + 1, 3);
  EXPECT_EQ(t.tm_mday, 31);
  EXPECT_EQ(t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec, 86399);
}

}  // namespace
