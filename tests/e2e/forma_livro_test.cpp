// The book's form as an accountant checks it before signing, on every print of the demo and of
// the real EFD files: with and without terms, both movement modes and a small sheet limit. Every
// page's tables end with their bottom rule, no rule follows another, no page holds only headings,
// every opening term has its closing term, and each term's count is its book's sheets.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <poppler-document.h>
#include <poppler-page.h>
#include <poppler-toc.h>

#include <memory>

#include "base_e2e.h"
#include "poppler_lido.h"
#include "sql_direto.h"

namespace fs = std::filesystem;

namespace {

using kteste::kEfdAL;
using kteste::kEfdSC;
using kteste::ValorNaLinha;

// A dump's page as the form's checks see it: a term or not, and its sections' lines.
struct Pagina {
  int Ordem = 0;
  bool Termo = false;
  std::vector<int> Secoes;
  std::vector<std::string> Linhas;
};

std::vector<Pagina> Paginas(const std::string& dump) {
  std::vector<Pagina> out;
  for (const kteste::PaginaDoDump& d : kteste::PaginasDoDump(dump)) {
    Pagina& p = out.emplace_back();
    p.Ordem = d.Ordem;
    p.Termo = d.Modulo.rfind("termo_abertura_encerramento", 0) == 0;
    for (const std::string& linha : d.Linhas) {
      const int secao = kteste::SecaoDaLinha(linha);
      if (secao < 0) continue;
      p.Secoes.push_back(secao);
      p.Linhas.push_back(linha);
    }
  }
  return out;
}

int NumeroApos(const std::string& texto, const std::string& marca) {
  const auto i = texto.find(marca);
  return i == std::string::npos ? -1 : std::stoi(texto.substr(i + marca.size()));
}

bool Linha(int s) {
  return s == 9 || s == 11 || s == 14 || s == 19 || s == 20;
}

// What an accountant would refuse to sign, one line per fault.
std::vector<std::string> Falhas(const std::string& dump) {
  std::vector<std::string> falhas;
  auto falha = [&](const Pagina& p, const std::string& o) {
    falhas.push_back("página " + std::to_string(p.Ordem) + ": " + o);
  };
  bool aberto = false;
  int qtde = 0, ultimaFolha = 0;
  for (const Pagina& p : Paginas(dump)) {
    if (p.Termo) {
      const bool abertura = p.Linhas[0].find("TERMO DE ABERTURA") != std::string::npos;
      const int folha = NumeroApos(ValorNaLinha(p.Linhas[0], "pFolhaTermo"), "Folha: ");
      int contagem = -1;
      for (const std::string& l : p.Linhas)
        if (contagem < 0) contagem = NumeroApos(l, "Contém este livro ");
      if (abertura) {
        if (aberto) falha(p, "livro aberto sem o encerramento do anterior");
        if (folha != 1) falha(p, "termo de abertura fora da folha 1");
        aberto = true;
        qtde = contagem;
      } else {
        if (!aberto) falha(p, "encerramento sem abertura");
        if (contagem != qtde) falha(p, "encerramento e abertura contam folhas diferentes");
        if (folha != contagem || folha != ultimaFolha + 1)
          falha(p, "encerramento na folha " + std::to_string(folha) + ", contagem " +
                       std::to_string(contagem) + ", última folha " + std::to_string(ultimaFolha));
        aberto = false;
      }
      continue;
    }
    const int folha =
        NumeroApos(ValorNaLinha(p.Linhas.empty() ? "" : p.Linhas[0], "pNumFolha"), ": ");
    if (folha > 0) ultimaFolha = folha;
    int ultimaLinha = -1, ultimoFecho = -1;
    bool titulos = false, conteudo = false;
    for (size_t i = 1; i < p.Secoes.size(); ++i) {
      const int s = p.Secoes[i];
      if (Linha(s)) ultimaLinha = static_cast<int>(i);
      if (s == 12 || s == 21) ultimoFecho = static_cast<int>(i);
      if (s == 21 && p.Secoes[i - 1] == 21) falha(p, "dois fechos seguidos");
      titulos = titulos || s == 14 || s == 19;
      conteudo = conteudo || s == 9 || s == 20 || s == 11 || s == 13;
    }
    if (ultimaLinha > ultimoFecho) falha(p, "quadro sem o fecho");
    if (titulos && !conteudo) falha(p, "página só com títulos");
  }
  return falhas;
}

class FormaLivro : public kteste::TesteE2E {
 protected:
  FormaLivro() : TesteE2E("klivro-forma") {}
  // Every combination of terms and movement mode of one print; `base` ends before those options.
  void ConferirImpressoes(const std::vector<std::string>& base) {
    for (bool termos : {false, true}) {
      for (const char* movimento : {"1", "2"}) {
        std::vector<std::string> a = base;
        a.insert(a.end(), {"--movimento", movimento, "--formato", "texto"});
        if (termos) a.push_back("--termos");
        SCOPED_TRACE(std::string("termos ") + (termos ? "sim" : "não") + ", movimento " +
                     movimento);
        const ResultadoProcesso r = Rodar(a);
        ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
        ASSERT_NE(r.Saida.find("== Página "), std::string::npos);
        // The terms' checks below see the terms: a reader that missed them would find no fault.
        const std::vector<Pagina> paginas = Paginas(r.Saida);
        EXPECT_EQ(
            std::any_of(paginas.begin(), paginas.end(), [](const Pagina& p) { return p.Termo; }),
            termos);
        EXPECT_EQ(Falhas(r.Saida), std::vector<std::string>{});
      }
    }
  }
};

}  // namespace

TEST_F(FormaLivro, OFiscalDoDemoComESemLimiteDeFolhas) {
  const std::string db = NovoArquivoDemo();
  ASSERT_FALSE(HasFailure());
  // December is assessed for Niterói without any entry: a period without movement.
  Sql(db,
      "insert into PERIODOAPURADOFIS (CODIGOEMPRESA, CODIGOESTAB, TIPOIMPOSTO, DATAINICIAL, "
      "DATAFINAL) values (1, 2, 1, '2025-12-01', '2025-12-31')");
  const std::vector<std::string> base = {"imprimir",   "--db",     db,           "--empresa",
                                         "1",          "--inicio", "01/12/2025", "--fim",
                                         "31/03/2026", "--todos",  "--estado",   "RJ"};
  {
    SCOPED_TRACE("implantação do demo");
    ConferirImpressoes(base);
  }
  // Small books: the matrix's book fills on its 7th sheet, Niterói's every 3 pages, one number
  // per sheet there.
  Sql(db, "update NUMERACAOLIVRO set FOLHALIMITE = 49 where CODIGOESTAB = 1");
  Sql(db,
      "insert into NUMERACAOLIVRO (CODIGOEMPRESA, CODIGOESTAB, TIPOLIVRO, LIVROINICIAL, "
      "FOLHAINICIAL, FOLHALIMITE, TEXTOFOLHA, IMPRESSAOTODASPAGINAS) values (1, 2, 6, 1, 1, 4, "
      "'Folha', 0)");
  SCOPED_TRACE("livros pequenos");
  ConferirImpressoes(base);
}

// A company name as long as its column and a sheet word of 20 wide letters: every header keeps
// its sheet number, the name is cut at its box, and the messages say each cut once.
TEST_F(FormaLivro, CabecalhoCortaTextoLongoEGuardaONumeroDaFolha) {
  const std::string db = NovoArquivoDemo();
  ASSERT_FALSE(HasFailure());
  Sql(db,
      "update EMPRESA set NOMEEMPRESA = 'COMERCIAL ' || replace(hex(zeroblob(45)), '0', 'W'); "
      "update NUMERACAOLIVRO set TEXTOFOLHA = 'WWWWWWWWWWWWWWWWWWWW' where CODIGOESTAB = 1");
  const ResultadoProcesso r =
      Rodar({"imprimir", "--db", db, "--empresa", "1", "--estab", "1", "--inicio", "01/01/2026",
             "--fim", "31/01/2026", "--formato", "texto"});
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  int cabecalhos = 0;
  std::istringstream linhas(r.Saida);
  for (std::string l; std::getline(linhas, l);) {
    if (l.rfind("[1] pNumLivro=", 0) != 0) continue;
    ++cabecalhos;
    SCOPED_TRACE(l);
    const size_t folha = l.find("pNumFolha=WWWW");
    ASSERT_NE(folha, std::string::npos);
    const std::string numero = l.substr(l.find(" | ", folha) - 9, 9);  // "…: NNNN"
    EXPECT_EQ(numero.substr(0, 5), "…: ");
    EXPECT_NE(l.find("W… | pInscrFedEmpresa="), std::string::npos);
  }
  EXPECT_GT(cabecalhos, 1);
  for (const char* aviso :
       {"O texto da folha \"WWWWWWWWWWWWWWWWWWWW\" não cabe ao lado do número da folha",
        "Cabeçalho das páginas: Empresa \"COMERCIAL WWWW"}) {
    const size_t i = r.Erros.find(aviso);
    EXPECT_NE(i, std::string::npos) << aviso << "\n" << r.Erros;
    EXPECT_EQ(r.Erros.find(aviso, i + 1), std::string::npos) << aviso << "\n" << r.Erros;
  }
}

TEST_F(FormaLivro, OsArquivosReaisDaEFD) {
  const std::string db = Pasta + "/efd.db";
  const ResultadoProcesso imp = Rodar({"importar-efd", kEfdAL, kEfdSC, "--db", db});
  ASSERT_EQ(imp.Codigo, kSaidaSucesso) << imp.Erros;
  struct Arquivo {
    const char* Empresa;
    const char* Inicio;
    const char* Fim;
    const char* Estado;  // each file's book is of its own state
  };
  for (const Arquivo& a : {Arquivo{"1", "01/05/2024", "31/05/2024", "AL"},
                           Arquivo{"2", "01/04/2020", "30/04/2020", "SC"}}) {
    SCOPED_TRACE(std::string("empresa ") + a.Empresa);
    const std::vector<std::string> base = {"imprimir", "--db",    db,         "--empresa",
                                           a.Empresa,  "--todos", "--estado", a.Estado,
                                           "--inicio", a.Inicio,  "--fim",    a.Fim};
    ConferirImpressoes(base);
    Sql(db, std::string("insert into NUMERACAOLIVRO (CODIGOEMPRESA, CODIGOESTAB, TIPOLIVRO, "
                        "LIVROINICIAL, FOLHAINICIAL, FOLHALIMITE, TEXTOFOLHA, "
                        "IMPRESSAOTODASPAGINAS) select CODIGOEMPRESA, CODIGOESTAB, 6, 1, 2, 3, "
                        "'Folha', 1 from ESTAB where CODIGOEMPRESA = ") +
                a.Empresa);
    SCOPED_TRACE("livros de duas folhas");
    ConferirImpressoes(base);
  }
}

// Sixty establishments in one PDF are found by their bookmarks: establishment, book, period; the
// document's title names the company, the selection and the range.
TEST_F(FormaLivro, PdfComMarcadoresETitulo) {
  const std::string db = NovoArquivoDemo();
  ASSERT_FALSE(HasFailure());
  // Niterói's books hold 8 pages: January fills the first, February opens the second.
  Sql(db,
      "insert into NUMERACAOLIVRO (CODIGOEMPRESA, CODIGOESTAB, TIPOLIVRO, LIVROINICIAL, "
      "FOLHAINICIAL, FOLHALIMITE, TEXTOFOLHA, IMPRESSAOTODASPAGINAS) values (1, 2, 6, 1, 1, 9, "
      "'Folha', 1)");
  const std::string pdf = Pasta + "/livro.pdf";
  const ResultadoProcesso r =
      Rodar({"imprimir", "--db", db, "--empresa", "1", "--estab", "1,2,3", "--estado", "RJ",
             "--inicio", "01/01/2026", "--fim", "31/03/2026", "--termos", "--saida", pdf});
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf));
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(Utf8(doc->get_title()),
            "Livro Registro de Apuração do ICMS - Comercial Fluminense de Utilidades Ltda - 3 "
            "estabelecimentos - 01/01/2026 a 31/03/2026");
  std::unique_ptr<poppler::toc> toc(doc->create_toc());
  ASSERT_NE(toc, nullptr);
  std::vector<std::string> marcadores;
  LerMarcadores(toc->root(), 0, marcadores);
  EXPECT_EQ(marcadores, (std::vector<std::string>{
                            "Matriz - Centro - 11.222.333/0001-81",
                            "  Livro: 0001",
                            "    Período 01/01/2026 a 31/01/2026",
                            "    Período 01/02/2026 a 28/02/2026",
                            "    Período 01/03/2026 a 31/03/2026",
                            "Filial Niterói - 11.222.333/0002-62",
                            "  Livro: 0001",
                            "    Período 01/01/2026 a 31/01/2026",
                            "  Livro: 0002",
                            "    Período 01/02/2026 a 20/02/2026",
                        }));

  // Without terms the establishments could be printed apart and joined: the default print of a
  // PDF keeps to one process, so the bookmarks and title are there too.
  const std::string sem = Pasta + "/sem_termos.pdf";
  const ResultadoProcesso r2 =
      Rodar({"imprimir", "--db", db, "--empresa", "1", "--estab", "1,2,3", "--estado", "RJ",
             "--inicio", "01/01/2026", "--fim", "31/03/2026", "--saida", sem});
  ASSERT_EQ(r2.Codigo, kSaidaSucesso) << r2.Erros;
  std::unique_ptr<poppler::document> doc2(poppler::document::load_from_file(sem));
  ASSERT_NE(doc2, nullptr);
  EXPECT_EQ(Utf8(doc2->get_title()), Utf8(doc->get_title()));
  std::unique_ptr<poppler::toc> toc2(doc2->create_toc());
  ASSERT_NE(toc2, nullptr);
  std::vector<std::string> marcadores2;
  LerMarcadores(toc2->root(), 0, marcadores2);
  for (const char* e :
       {"Matriz - Centro - 11.222.333/0001-81", "Filial Niterói - 11.222.333/0002-62"})
    EXPECT_NE(std::find(marcadores2.begin(), marcadores2.end(), e), marcadores2.end()) << e;
}

// A draft for checking: the mark on every page, in the PDF and in the text; never recorded.
TEST_F(FormaLivro, RascunhoMarcadoEmCadaPaginaENuncaGravado) {
  const std::vector<std::string> base = {"imprimir",   "--db",    I().Banco,    "--empresa",
                                         "1",          "--estab", "1",          "--inicio",
                                         "01/01/2026", "--fim",   "31/01/2026", "--rascunho"};
  std::vector<std::string> a = base;
  a.insert(a.end(), {"--formato", "texto"});
  const ResultadoProcesso texto = Rodar(a);
  ASSERT_EQ(texto.Codigo, kSaidaSucesso) << texto.Erros;
  const std::vector<Pagina> paginas = Paginas(texto.Saida);
  ASSERT_GT(paginas.size(), 1u);
  size_t marcas = 0;
  for (size_t p = texto.Saida.find("\n[marca] Sem valor fiscal - conferência\n");
       p != std::string::npos;
       p = texto.Saida.find("\n[marca] Sem valor fiscal - conferência\n", p + 1))
    ++marcas;
  EXPECT_EQ(marcas, paginas.size());

  const std::string pdf = Pasta + "/rascunho.pdf";
  a = base;
  a.insert(a.end(), {"--saida", pdf});
  ASSERT_EQ(Rodar(a).Codigo, kSaidaSucesso);
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf));
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(static_cast<size_t>(doc->pages()), paginas.size());
  for (int i = 0; i < doc->pages(); ++i) {
    std::unique_ptr<poppler::page> pagina(doc->create_page(i));
    EXPECT_NE(Utf8(pagina->text(poppler::rectf(), poppler::page::raw_order_layout))
                  .find("valor fiscal - conferência"),
              std::string::npos)
        << "página " << i;
  }

  a = base;
  a.insert(a.end(), {"--saida", pdf + "2", "--atualizar-controle", "--sim"});
  const ResultadoProcesso recusa = Rodar(a);
  EXPECT_EQ(recusa.Codigo, kSaidaUso);
  EXPECT_EQ(recusa.Erros,
            "livro-apuracao: --rascunho imprime um livro sem valor fiscal, que não é gravado no "
            "controle de livros; retire --atualizar-controle ou --rascunho (veja 'livro-apuracao "
            "imprimir --ajuda')\n");
  EXPECT_FALSE(fs::exists(pdf + "2"));
}

// One PDF per establishment: every establishment's book, with its own terms, in a file of its
// own; all of them appear and the book control is recorded, or none appears and nothing is.
TEST_F(FormaLivro, UmPdfPorEstabelecimentoTodosOuNenhum) {
  const std::string db = NovoArquivoDemo();
  ASSERT_FALSE(HasFailure());
  const std::string pasta = Pasta + "/livros";
  fs::create_directory(pasta);
  const std::string nome2 = pasta + "/livro-1-2-20260101-20260331.pdf";
  auto imprimir = [&] {
    return Rodar({"imprimir", "--db", db, "--empresa", "1", "--todos", "--estado", "RJ", "--inicio",
                  "01/01/2026", "--fim", "31/03/2026", "--termos", "--atualizar-controle", "--sim",
                  "--saida-por-estabelecimento", pasta});
  };
  auto livrosGravados = [&] { return ContarNoArquivo(db, "select count(*) from LIVROIMPRESSO"); };
  const int64_t antes = livrosGravados();

  // Niterói's name taken by a folder: the print fails, no file appears, nothing is recorded.
  fs::create_directory(nome2);
  const ResultadoProcesso falha = imprimir();
  EXPECT_EQ(falha.Codigo, kSaidaErro);
  EXPECT_NE(falha.Erros.find(nome2 + ": é uma pasta"), std::string::npos) << falha.Erros;
  EXPECT_EQ(ListarPasta(pasta), std::vector<std::string>{"livro-1-2-20260101-20260331.pdf"});
  EXPECT_EQ(livrosGravados(), antes);
  fs::remove(nome2);

  const ResultadoProcesso r = imprimir();
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  EXPECT_EQ(ListarPasta(pasta), (std::vector<std::string>{"livro-1-1-20260101-20260331.pdf",
                                                          "livro-1-2-20260101-20260331.pdf"}));
  EXPECT_EQ(livrosGravados(), antes + 2);
  for (const auto& [arquivo, estab] :
       {std::pair<std::string, std::string>{"livro-1-1-20260101-20260331.pdf", "Matriz - Centro"},
        {"livro-1-2-20260101-20260331.pdf", "Filial Niterói"}}) {
    SCOPED_TRACE(arquivo);
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_file(pasta + "/" + arquivo));
    ASSERT_NE(doc, nullptr);
    EXPECT_NE(Utf8(doc->get_title()).find(" - " + estab + " - 01/01/2026 a 31/03/2026"),
              std::string::npos);
    std::unique_ptr<poppler::page> primeira(doc->create_page(0));
    std::unique_ptr<poppler::page> ultima(doc->create_page(doc->pages() - 1));
    const std::string abertura =
        Utf8(primeira->text(poppler::rectf(), poppler::page::raw_order_layout));
    EXPECT_NE(abertura.find("TERMO DE ABERTURA"), std::string::npos);
    EXPECT_NE(abertura.find(estab), std::string::npos);
    EXPECT_NE(Utf8(ultima->text(poppler::rectf(), poppler::page::raw_order_layout))
                  .find("TERMO DE ENCERRAMENTO"),
              std::string::npos);
  }
}
