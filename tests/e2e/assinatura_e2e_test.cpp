// The installed livro-apuracao signing the demo book with certificates this suite makes with the
// openssl tool: the signature checked by poppler's pdfsig and by OpenSSL on the extracted CMS,
// tampering detected, and every refused certificate or password with its message and no file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base_e2e.h"
#include "sql_direto.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* kSenha = "segredo forte";

// A test CA and PKCS#12 files signed by it, made once per process.
struct Pki {
  std::string Pasta, Erro;
  std::string Ca() const { return Pasta + "/ca.crt"; }
  std::string Pfx(const std::string& nome) const { return Pasta + "/" + nome + ".pfx"; }
  std::string Senha() const { return Pasta + "/senha.txt"; }
  std::string Nss() const { return "sql:" + Pasta + "/nss"; }
};

struct PkiTemporaria {
  PastaTemporaria Pasta{"klivro-e2e-pki"};
  Pki P;
  PkiTemporaria() { P = Criar(Pasta.Caminho()); }
  static Pki Criar(const std::string& pasta) {
    Pki p;
    p.Pasta = pasta;
    // signer FILE SUBJECT-CN DAYS KEY-USAGE KEY-OPTIONS: key, certificate by the CA, PKCS#12
    // with the chain. RSA as real A1 files; P-256 where the key type does not matter (faster).
    const std::string script = R"(set -e
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 30 \
  -subj "/C=BR/O=ICP-Brasil/OU=Teste/CN=AC de Teste" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
signer() {
  openssl req -utf8 -newkey $5 -nodes -keyout "$1.key" -out "$1.csr" \
    -subj "/C=BR/O=ICP-Brasil/CN=$2"
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,%s\n' "$4" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days "$3" \
    -extfile "$1.ext" -out "$1.crt"
  openssl pkcs12 -export -inkey "$1.key" -in "$1.crt" -certfile ca.crt -out "$1.pfx" \
    -passout file:senha.txt
}
ec="ec -pkeyopt ec_paramgen_curve:P-256"
fluminense="COMERCIAL FLUMINENSE DE UTILIDADES LTDA:11222333000181"
signer empresa "$fluminense" 10 digitalSignature,nonRepudiation rsa:2048
# The same certificate exported as older A1 files are: RC2-40 and 3DES.
openssl pkcs12 -export -legacy -inkey empresa.key -in empresa.crt -certfile ca.crt \
  -out legado.pfx -passout file:senha.txt
signer vencido "$fluminense" -1 digitalSignature "$ec"
signer cifragem "$fluminense" 10 keyEncipherment "$ec"
signer outra "OUTRA EMPRESA LTDA:99888777000166" 10 digitalSignature "$ec"
signer contador "CARLOS ALBERTO PEREIRA:12345678909" 10 nonRepudiation "$ec"
signer estranho "FULANO DE TAL:11144477735" 10 digitalSignature "$ec"
signer joao "João da Conceição:12345678909" 10 nonRepudiation "$ec"
# As long as a common name may be, in wide capitals: far wider than an average letter.
signer longo "JOÃO DA CONCEIÇÃO WANDERLEY MAGALHÃES DE ALBUQUERQUE:12345678909" 10 \
  nonRepudiation "$ec"
mkdir nss
certutil -N -d sql:nss --empty-password
certutil -A -d sql:nss -n "AC de Teste" -t "CT,C,C" -i ca.crt
)";
    std::ofstream(p.Pasta + "/senha.txt") << kSenha << "\n";
    auto r = RodarProcesso("/bin/sh", {"-c", script}, p.Pasta);
    if (r.Codigo != 0) p.Erro = "certificados de teste não criados: " + r.Erros;
    return p;
  }
};

const Pki& PkiDeTeste() {
  static const PkiTemporaria pki;
  return pki.P;
}

int64_t LivrosImpressos(const std::string& banco) {
  return ContarNoArquivo(banco, "select count(*) from LIVROIMPRESSO");
}

bool Contem(const std::string& texto, const std::string& parte) {
  return texto.find(parte) != std::string::npos;
}

class Assinatura : public kteste::TesteE2E {
 protected:
  Assinatura() : TesteE2E("klivro-e2e-assinatura") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TesteE2E::SetUp());
    ASSERT_TRUE(P().Erro.empty()) << P().Erro;
    Diretorio = Pasta;
    Banco = NovoArquivoDemo();
    ASSERT_FALSE(HasFailure());
  }
  static const Pki& P() { return PkiDeTeste(); }

  std::vector<std::string> Args(const std::string& saida, std::vector<std::string> extra) const {
    std::vector<std::string> a = {"imprimir", "--db",       Banco,      "--empresa",
                                  "1",        "--todos",    "--estado", "RJ",
                                  "--inicio", "01/01/2026", "--fim",    "31/03/2026"};
    if (!saida.empty()) a.insert(a.end(), {"--saida", saida});
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  ResultadoProcesso Imprimir(const std::string& saida, std::vector<std::string> extra) const {
    return Rodar(Args(saida, std::move(extra)));
  }
  static ResultadoProcesso Ferramenta(const std::vector<std::string>& args) {
    return RodarProcesso("/usr/bin/env", args, "/");
  }
  // Text of one page of a PDF as poppler extracts it, annotation appearances included.
  static std::string TextoDaPagina(const std::string& pdf, int pagina) {
    std::string n = std::to_string(pagina);
    return Ferramenta({"pdftotext", "-f", n, "-l", n, "-layout", pdf, "-"}).Saida;
  }
  static int Paginas(const std::string& pdf) {
    std::string info = Ferramenta({"pdfinfo", pdf}).Saida;
    auto p = info.find("Pages:");
    return p == std::string::npos ? -1 : std::atoi(info.c_str() + p + 6);
  }
  std::string Banco;
};

// The demo book with terms signed with a CNPJ certificate: pdfsig finds one PAdES signature over
// the whole file (its chain trusted once the test CA is known), OpenSSL verifies the CMS taken
// out of the file, the block stands on the closing term, and the book control is recorded.
TEST_F(Assinatura, LivroDemoAssinadoConfereNoPdfsigENoOpenSsl) {
  const std::string pdf = Pasta + "/livro.pdf";
  const int64_t antes = LivrosImpressos(Banco);
  auto r = Imprimir(pdf, {"--termos", "--atualizar-controle", "--sim", "--assinar",
                          P().Pfx("empresa"), "--senha-arquivo", P().Senha()});
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  EXPECT_TRUE(Contem(r.Saida,
                     "Assinado digitalmente por COMERCIAL FLUMINENSE DE UTILIDADES LTDA (CNPJ "
                     "11.222.333/0001-81); assinatura visível na página"))
      << r.Saida;
  EXPECT_FALSE(Contem(r.Erros, "Aviso: o certificado")) << r.Erros;
  EXPECT_GT(LivrosImpressos(Banco), antes);

  auto sig = Ferramenta({"pdfsig", pdf});
  EXPECT_EQ(sig.Codigo, 0) << sig.Saida << sig.Erros;
  for (const char* s : {"Signature #1:", "Signer Certificate Common Name: COMERCIAL FLUMINENSE",
                        "Signing Hash Algorithm: SHA-256", "Signature Type: ETSI.CAdES.detached",
                        "Total document signed", "Signature Validation: Signature is Valid."})
    EXPECT_TRUE(Contem(sig.Saida, s)) << s << "\n" << sig.Saida;
  EXPECT_FALSE(Contem(sig.Saida, "Signature #2")) << sig.Saida;
  auto confiavel = Ferramenta({"pdfsig", "-nssdir", P().Nss(), pdf});
  EXPECT_TRUE(Contem(confiavel.Saida, "Certificate Validation: Certificate is Trusted."))
      << confiavel.Saida << confiavel.Erros;

  // The CMS out of the file, checked against exactly the bytes its byte range names.
  std::string d = LerArquivo(pdf);
  auto br = d.rfind("/ByteRange [");
  ASSERT_NE(br, std::string::npos);
  long long a = 0, b = 0, c = 0, n = 0;
  ASSERT_EQ(std::sscanf(d.c_str() + br, "/ByteRange [%lld %lld %lld %lld]", &a, &b, &c, &n), 4);
  ASSERT_EQ(a, 0);
  ASSERT_EQ(static_cast<size_t>(c + n), d.size());
  std::string hex = d.substr(static_cast<size_t>(b) + 1, static_cast<size_t>(c - b - 2));
  std::string der;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    der += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  while (!der.empty() && der.back() == '\0') der.pop_back();
  std::ofstream(Pasta + "/assinatura.der", std::ios::binary) << der;
  std::ofstream(Pasta + "/coberto.bin", std::ios::binary)
      << d.substr(0, static_cast<size_t>(b)) << d.substr(static_cast<size_t>(c));
  auto cms = Ferramenta({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                         Pasta + "/assinatura.der", "-content", Pasta + "/coberto.bin", "-CAfile",
                         P().Ca(), "-purpose", "any", "-out", "/dev/null"});
  EXPECT_EQ(cms.Codigo, 0) << cms.Erros;
  EXPECT_TRUE(Contem(cms.Erros, "Verification successful")) << cms.Erros;
  auto estrutura = Ferramenta({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in",
                               Pasta + "/assinatura.der"})
                       .Saida;
  // PAdES B-B: signing-certificate-v2 signed, the time in /M and not as a signed attribute.
  EXPECT_TRUE(Contem(estrutura, "signingCertificateV2")) << estrutura;
  EXPECT_TRUE(Contem(estrutura, "messageDigest"));
  EXPECT_FALSE(Contem(estrutura, "signingTime"));
  EXPECT_TRUE(Contem(estrutura, "CN=AC de Teste")) << "a cadeia do arquivo vai na assinatura";
  EXPECT_TRUE(Contem(d, "/SubFilter /ETSI.CAdES.detached"));
  EXPECT_TRUE(Contem(d, "/M (D:"));

  // The visible block is on the last page, the closing term.
  int paginas = Paginas(pdf);
  std::string ultima = TextoDaPagina(pdf, paginas);
  EXPECT_TRUE(Contem(ultima, "TERMO DE ENCERRAMENTO")) << ultima;
  EXPECT_TRUE(Contem(ultima, "Assinado digitalmente por")) << ultima;
  EXPECT_TRUE(Contem(ultima, "CNPJ 11.222.333/0001-81")) << ultima;
  for (int p = 1; p < paginas; ++p)
    EXPECT_FALSE(Contem(TextoDaPagina(pdf, p), "Assinado digitalmente")) << "página " << p;

  // One byte changed afterwards in the engine's part of the file: the signature no longer holds.
  auto pos = d.find("/Creator (livro-apuracao)");
  ASSERT_NE(pos, std::string::npos);
  d[pos + 10] = 'L';
  std::ofstream(pdf, std::ios::binary | std::ios::trunc) << d;
  auto alterado = Ferramenta({"pdfsig", pdf});
  EXPECT_TRUE(Contem(alterado.Saida, "Signature Validation: Signature is Invalid.") ||
              Contem(alterado.Saida, "Digest Mismatch"))
      << alterado.Saida;
  EXPECT_FALSE(Contem(alterado.Saida, "Signature is Valid.")) << alterado.Saida;
}

// One PDF per establishment, each signed: every file carries its own valid signature over the
// whole file and its own block, on that file's closing term (or its last page, below the text),
// and the book control is recorded once all of them stand. A certificate refused before printing
// leaves the folder empty and records nothing.
TEST_F(Assinatura, UmPdfPorEstabelecimentoCadaArquivoAssinado) {
  const std::vector<std::string> kDefinitivos = {"livro-1-1-20260101-20260331.pdf",
                                                 "livro-1-2-20260101-20260331.pdf"};
  // A draft's files are named as drafts.
  const std::vector<std::string> kRascunhos = {"livro-1-1-20260101-20260331-rascunho.pdf",
                                               "livro-1-2-20260101-20260331-rascunho.pdf"};
  auto imprimir = [&](const std::string& pasta, std::vector<std::string> extra) {
    fs::create_directories(pasta);
    extra.insert(extra.begin(), {"--saida-por-estabelecimento", pasta});
    return Rodar(Args("", extra));
  };
  // The head office without state lines: its last page (the assessment) is fuller than the
  // branch's (one state's lines), so a block placed by the other file's page would cover text.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Banco.c_str(), &db), SQLITE_OK);
  const int sql = sqlite3_exec(db,
                               "delete from APURACAOSTUF where CODIGOESTAB = 1; "
                               "delete from APURACAODIFALUF where CODIGOESTAB = 1;",
                               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_EQ(sql, SQLITE_OK);
  const int64_t antes = LivrosImpressos(Banco);

  // Refused before anything prints: nothing in the folder, nothing recorded.
  const std::string errada = Pasta + "/errada.txt";
  std::ofstream(errada) << "outra senha\n";
  for (const auto& [extra, mensagem] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--assinar", P().Pfx("empresa"), "--senha-arquivo", errada},
            "senha incorreta para o certificado"},
           {{"--assinar", P().Pfx("vencido"), "--senha-arquivo", P().Senha()}, ") venceu em "}}) {
    SCOPED_TRACE(mensagem);
    std::vector<std::string> e = {"--termos", "--atualizar-controle", "--sim"};
    e.insert(e.end(), extra.begin(), extra.end());
    auto r = imprimir(Pasta + "/recusa", e);
    EXPECT_EQ(r.Codigo, kSaidaErro) << r.Erros;
    EXPECT_TRUE(Contem(r.Erros, mensagem)) << r.Erros;
    EXPECT_TRUE(ListarPasta(Pasta + "/recusa").empty());
    EXPECT_EQ(LivrosImpressos(Banco), antes);
  }

  struct Caso {
    const char* pasta;
    std::vector<std::string> extra;
    bool visivel;
    std::vector<std::string> ultimaPagina;  // what each file's last page shows
    int64_t livrosGravados;
  };
  const std::vector<std::string> kTermos = {"TERMO DE ENCERRAMENTO", "TERMO DE ENCERRAMENTO"};
  const std::vector<Caso> kCasos = {
      {"termos", {"--termos", "--atualizar-controle", "--sim"}, true, kTermos, 2},
      {"sem-termos", {}, true, {"DÉBITO DO IMPOSTO", "OUTROS ESTADOS - São Paulo"}, 0},
      {"invisivel", {"--termos", "--assinatura-invisivel"}, false, kTermos, 0},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.pasta);
    const std::string pasta = Pasta + "/" + c.pasta;
    std::vector<std::string> extra = c.extra;
    extra.insert(extra.end(), {"--assinar", P().Pfx("empresa"), "--senha-arquivo", P().Senha()});
    const int64_t gravados = LivrosImpressos(Banco);
    auto r = imprimir(pasta, extra);
    ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
    const auto& arquivos = c.livrosGravados > 0 ? kDefinitivos : kRascunhos;
    ASSERT_EQ(ListarPasta(pasta), arquivos);
    EXPECT_EQ(LivrosImpressos(Banco), gravados + c.livrosGravados);
    std::string resumo =
        "Assinado digitalmente por COMERCIAL FLUMINENSE DE UTILIDADES LTDA (CNPJ "
        "11.222.333/0001-81) em 2 arquivos; assinatura ";
    if (c.visivel) {
      resumo += "visível";
      const char* sep = " ";
      for (const auto& a : arquivos) {
        resumo +=
            sep + std::string("na página ") + std::to_string(Paginas(pasta + "/" + a)) + " de " + a;
        sep = ", ";
      }
    } else {
      resumo += "invisível";
    }
    EXPECT_TRUE(Contem(r.Saida, resumo + "\n")) << r.Saida << "\nesperado: " << resumo;

    for (size_t i = 0; i < arquivos.size(); ++i) {
      const std::string& a = arquivos[i];
      SCOPED_TRACE(a);
      const std::string pdf = pasta + "/" + a;
      auto sig = Ferramenta({"pdfsig", "-nssdir", P().Nss(), pdf});
      EXPECT_EQ(sig.Codigo, 0) << sig.Saida << sig.Erros;
      for (const char* s : {"Signature #1:", "Signature Type: ETSI.CAdES.detached",
                            "Total document signed", "Signature Validation: Signature is Valid.",
                            "Certificate Validation: Certificate is Trusted."})
        EXPECT_TRUE(Contem(sig.Saida, s)) << s << "\n" << sig.Saida;
      EXPECT_FALSE(Contem(sig.Saida, "Signature #2")) << sig.Saida;

      const int paginas = Paginas(pdf);
      ASSERT_GT(paginas, 1);
      EXPECT_TRUE(Contem(TextoDaPagina(pdf, paginas), c.ultimaPagina[i]));
      for (int p = 1; p < paginas; ++p)
        EXPECT_FALSE(Contem(TextoDaPagina(pdf, p), "Assinado digitalmente")) << "página " << p;
      // The block stands below every line of the page it is on, its own file's page.
      const auto caixas = kteste::PalavrasComPosicao(pdf, paginas, paginas);
      ASSERT_EQ(caixas.size(), 1u);
      double topoBloco = -1, baseTexto = 0;
      for (const kteste::PalavraPosicionada& w : caixas[0]) {
        if (topoBloco < 0 && w.Texto == "Assinado") topoBloco = w.Y0;
        if (topoBloco < 0) baseTexto = std::max(baseTexto, w.Y1);
      }
      EXPECT_EQ(topoBloco >= 0, c.visivel) << kteste::ListaDePalavras(caixas[0]);
      if (c.visivel) {
        EXPECT_GT(topoBloco, baseTexto);
      }
    }
  }
}

// The block is set in the pages' own family, embedded as a subset with its ToUnicode map like
// every other font of the file: pdffonts lists no font that is not, the signer's accented name
// extracts as it stands, and a name as long as a certificate allows, in wide capitals, shrinks
// until every word of the block lies inside the block's rectangle. One PDF and one per
// establishment alike.
TEST_F(Assinatura, BlocoNaFonteDoLivroEmbutidaComTextoExtraivel) {
  struct Caso {
    const char* certificado;
    const char* nome;  // the name as the block shows it
    bool porEstabelecimento;
  };
  const Caso kCasos[] = {
      {"joao", "João da Conceição", false},
      {"longo", "JOÃO DA CONCEIÇÃO WANDERLEY MAGALHÃES DE ALBUQUERQUE", true},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.certificado);
    const std::string destino = Pasta + "/" + c.certificado;
    std::vector<std::string> pdfs;
    std::vector<std::string> extra = {"--assinar", P().Pfx(c.certificado), "--senha-arquivo",
                                      P().Senha()};
    ResultadoProcesso r;
    if (c.porEstabelecimento) {
      fs::create_directories(destino);
      extra.insert(extra.begin(), {"--saida-por-estabelecimento", destino});
      r = Imprimir("", extra);
      for (const auto& a : ListarPasta(destino)) pdfs.push_back(destino + "/" + a);
      EXPECT_EQ(pdfs.size(), 2u);
    } else {
      r = Imprimir(destino + ".pdf", extra);
      pdfs.push_back(destino + ".pdf");
    }
    ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
    for (const auto& pdf : pdfs) {
      SCOPED_TRACE(pdf);
      EXPECT_TRUE(Contem(Ferramenta({"pdfsig", pdf}).Saida, "Signature is Valid."));
      kteste::PdfLido lido;
      ASSERT_EQ(kteste::ConferirPdf(pdf, &lido), "");
      // The pages' regular and bold faces, and nothing else: the block adds no family.
      int regular = 0, negrito = 0;
      for (const auto& f : lido.Fontes) {
        EXPECT_NE(f.Tipo, "Type 1") << f.Nome;
        EXPECT_TRUE(f.Embutida && f.Subconjunto && f.Unicode) << f.Nome;
        (f.Nome.find("Bold") != std::string::npos ? negrito : regular) += 1;
      }
      EXPECT_GE(regular, 1);
      EXPECT_GE(negrito, 1);

      const int paginas = Paginas(pdf);
      const std::string texto = TextoDaPagina(pdf, paginas);
      EXPECT_TRUE(Contem(texto, c.nome)) << texto;
      EXPECT_TRUE(Contem(texto, "CPF 123.456.789-09")) << texto;

      // The widget's rectangle (the update's last one) against the words from "Assinado" on.
      const std::string d = LerArquivo(pdf);
      const auto pr = d.rfind("/Rect [");
      ASSERT_NE(pr, std::string::npos);
      double rx0 = 0, ry0 = 0, rx1 = 0, ry1 = 0;
      ASSERT_EQ(std::sscanf(d.c_str() + pr, "/Rect [%lf %lf %lf %lf]", &rx0, &ry0, &rx1, &ry1), 4);
      const auto caixas = kteste::PalavrasComPosicao(pdf, paginas, paginas);
      ASSERT_EQ(caixas.size(), 1u);
      bool noBloco = false;
      int palavras = 0;
      for (const kteste::PalavraPosicionada& w : caixas[0]) {
        noBloco = noBloco || w.Texto == "Assinado";
        if (!noBloco) continue;
        ++palavras;
        EXPECT_GE(w.X0, rx0) << w.Texto;
        EXPECT_LE(w.X1, rx1) << w.Texto;
      }
      EXPECT_GE(palavras, 8) << kteste::ListaDePalavras(caixas[0]);
    }
  }
}

// A disk that fills while the files are being signed, at each step where the signatures are
// written and synced: the print fails with the file and the cause, the earlier files of those
// names stay as they were and nothing is recorded. Once the disk has room, all are signed.
TEST_F(Assinatura, DiscoCheioAoAssinarUmDosArquivosNaoDeixaNenhum) {
  const std::vector<std::string> kArquivos = {"livro-1-1-20260101-20260331.pdf",
                                              "livro-1-2-20260101-20260331.pdf"};
  const std::string kAnterior = "livro anterior, que deve ficar";
  const std::string pasta = Pasta + "/livros";
  fs::create_directories(pasta);
  for (const auto& a : kArquivos) std::ofstream(pasta + "/" + a) << kAnterior;
  const int64_t antes = LivrosImpressos(Banco);
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> falhasAoAssinar;
  // The n-th sync of the print's temporary files fails, and every later one: the engine's, the
  // read-back's, then each signature's. The run with no sync left to fail ends the loop.
  int n = 1;
  for (;; ++n) {
    SCOPED_TRACE("sincronização " + std::to_string(n));
    ASSERT_LT(n, 40) << "a falha injetada nunca deixou de acontecer";
    std::vector<std::string> a = {"KLIVRO_FALHA=fsync:.klivro-saida-:ENOSPC:" + std::to_string(n),
                                  std::string("LD_PRELOAD=") + KLIVRO_FALHAS_LIB,
                                  std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                      (asan ? ":" : "") + "verify_asan_link_order=0",
                                  I().Executavel};
    for (auto& x :
         Args("", {"--termos", "--atualizar-controle", "--sim", "--saida-por-estabelecimento",
                   pasta, "--assinar", P().Pfx("empresa"), "--senha-arquivo", P().Senha()}))
      a.push_back(x);
    auto r = RodarProcesso("/usr/bin/env", a, Pasta);
    if (r.Codigo == kSaidaSucesso) break;
    EXPECT_EQ(r.Codigo, kSaidaErro) << r.Erros;
    EXPECT_TRUE(Contem(r.Erros, "disco cheio")) << r.Erros;
    for (const auto& arq : kArquivos)
      if (Contem(r.Erros, pasta + "/" + arq +
                              ": não foi possível assinar o livro: disco cheio; nenhum dos "
                              "arquivos do livro foi gravado"))
        falhasAoAssinar.push_back(arq);
    EXPECT_EQ(ListarPasta(pasta), kArquivos);
    for (const auto& arq : kArquivos) EXPECT_EQ(LerArquivo(pasta + "/" + arq), kAnterior) << arq;
    EXPECT_EQ(LivrosImpressos(Banco), antes);
  }
  EXPECT_EQ(falhasAoAssinar, kArquivos) << "cada arquivo falhou uma vez na sua assinatura";
  EXPECT_EQ(LivrosImpressos(Banco), antes + 2);
  for (const auto& arq : kArquivos)
    EXPECT_TRUE(Contem(Ferramenta({"pdfsig", pasta + "/" + arq}).Saida, "Signature is Valid."))
        << arq;
}

// The other ways in: the old RC2-40/3DES export, the password from the environment and typed on
// a terminal without echo, a book without terms (block on its last page), an invisible
// signature, the accountant's e-CPF, and certificates of another CNPJ or CPF (signed, with a
// warning).
// A recorded book reprinted with its original numbering is signed the same way, and the
// reprint records nothing.
TEST_F(Assinatura, ReimpressaoAssinadaConfereNoPdfsig) {
  auto r = Imprimir(Pasta + "/livro.pdf", {"--termos", "--atualizar-controle", "--sim"});
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  const int64_t gravados = LivrosImpressos(Banco);
  const std::string pdf = Pasta + "/reimpresso.pdf";
  auto re = Rodar({"reimprimir", "--db", Banco, "--empresa", "1", "--estab", "1", "--livro", "1",
                   "--folhas", "43-67", "--saida", pdf, "--assinar", P().Pfx("empresa"),
                   "--senha-arquivo", P().Senha()});
  ASSERT_EQ(re.Codigo, kSaidaSucesso) << re.Erros;
  EXPECT_TRUE(Contem(re.Saida, "Assinado digitalmente por COMERCIAL FLUMINENSE")) << re.Saida;
  EXPECT_EQ(LivrosImpressos(Banco), gravados);
  auto sig = Ferramenta({"pdfsig", pdf});
  EXPECT_EQ(sig.Codigo, 0) << sig.Saida << sig.Erros;
  for (const char* s : {"Signature Type: ETSI.CAdES.detached", "Total document signed",
                        "Signature Validation: Signature is Valid."})
    EXPECT_TRUE(Contem(sig.Saida, s)) << s << "\n" << sig.Saida;
}

TEST_F(Assinatura, CertificadoLegadoSenhaDoAmbienteOuDoTerminalEVariantesDoBloco) {
  struct Caso {
    const char* nome;
    std::vector<std::string> extra;
    bool visivel;
    const char* aviso;  // expected on stderr, or null
  };
  const std::vector<Caso> kCasos = {
      {"legado.pdf", {"--termos", "--assinar", P().Pfx("legado")}, true, nullptr},
      {"sem-termos.pdf", {"--assinar", P().Pfx("empresa")}, true, nullptr},
      {"invisivel.pdf",
       {"--termos", "--assinar", P().Pfx("empresa"), "--assinatura-invisivel"},
       false,
       nullptr},
      {"outra.pdf",
       {"--assinar", P().Pfx("outra")},
       true,
       "Aviso: o certificado é do CNPJ 99.888.777/0001-66, que não é de nenhum estabelecimento "
       "escolhido da empresa 1"},
      {"contador.pdf", {"--assinar", P().Pfx("contador")}, true, nullptr},
      {"estranho.pdf",
       {"--assinar", P().Pfx("estranho")},
       true,
       "Aviso: o certificado é do CPF 111.444.777-35, que não é o do sócio da empresa 1 nem o de "
       "um contador"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nome);
    const std::string pdf = Pasta + "/" + c.nome;
    std::vector<std::string> args = {std::string("LIVRO_SENHA_CERTIFICADO=") + kSenha,
                                     I().Executavel};
    for (auto& a : Args(pdf, c.extra)) args.push_back(a);
    auto r = RodarProcesso("/usr/bin/env", args, Pasta);
    ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
    if (c.aviso) {
      EXPECT_TRUE(Contem(r.Erros, c.aviso)) << r.Erros;
    } else {
      EXPECT_FALSE(Contem(r.Erros, "Aviso: o certificado")) << r.Erros;
    }
    EXPECT_TRUE(
        Contem(r.Saida, c.visivel ? "assinatura visível na página" : "assinatura invisível"))
        << r.Saida;
    auto sig = Ferramenta({"pdfsig", pdf});
    EXPECT_TRUE(Contem(sig.Saida, "Signature is Valid.")) << sig.Saida;
    EXPECT_TRUE(Contem(sig.Saida, "Total document signed")) << sig.Saida;
    int paginas = Paginas(pdf);
    EXPECT_EQ(Contem(TextoDaPagina(pdf, paginas), "Assinado digitalmente por"), c.visivel);
  }

  // Typed at the prompt: the tool asks, the password is not echoed, the book is signed.
  const std::string pdf = Pasta + "/terminal.pdf";
  auto t = RodarNoTerminal(I().Executavel, Args(pdf, {"--assinar", P().Pfx("empresa")}), Pasta,
                           "Senha do certificado", kSenha);
  EXPECT_EQ(t.Codigo, kSaidaSucesso) << t.Saida;
  EXPECT_FALSE(Contem(t.Saida, kSenha)) << t.Saida;
  EXPECT_TRUE(Contem(Ferramenta({"pdfsig", pdf}).Saida, "Signature is Valid."));

  // Ctrl-C at the prompt cancels before anything is printed.
  const std::string cancelado = Pasta + "/cancelado.pdf";
  auto c = RodarNoTerminal(I().Executavel, Args(cancelado, {"--assinar", P().Pfx("empresa")}),
                           Pasta, "Senha do certificado", "\x03");
  EXPECT_EQ(c.Codigo, kSaidaCancelada) << c.Saida;
  EXPECT_TRUE(Contem(c.Saida, "senha do certificado não informada; nada foi gravado")) << c.Saida;
  EXPECT_FALSE(fs::exists(cancelado));
}

// Every certificate or password that cannot sign is refused before printing: its message, its
// exit code, no file of any name left and nothing recorded.
TEST_F(Assinatura, RecusasAntesDeImprimirSemArquivoNemControle) {
  const std::string errada = Pasta + "/errada.txt";
  std::ofstream(errada) << "outra senha\n";
  {
    // The company's certificate with one byte changed in its middle.
    std::string pfx = LerArquivo(P().Pfx("empresa"));
    pfx[pfx.size() / 2] = static_cast<char>(pfx[pfx.size() / 2] ^ 0x01);
    std::ofstream(Pasta + "/danificado.pfx", std::ios::binary) << pfx;
  }
  struct Caso {
    std::vector<std::string> extra;
    int codigo;
    std::string mensagem;
  };
  const std::string vencido = P().Pfx("vencido");
  const int64_t antes = LivrosImpressos(Banco);
  const std::vector<Caso> kCasos = {
      {{"--assinar", P().Pfx("empresa"), "--senha-arquivo", errada},
       kSaidaErro,
       "senha incorreta para o certificado " + P().Pfx("empresa")},
      {{"--assinar", P().Pfx("legado"), "--senha-arquivo", errada},
       kSaidaErro,
       "senha incorreta para o certificado"},
      {{"--assinar", vencido, "--senha-arquivo", P().Senha()},
       kSaidaErro,
       "o certificado de COMERCIAL FLUMINENSE DE UTILIDADES LTDA (" + vencido + ") venceu em "},
      {{"--assinar", P().Pfx("cifragem"), "--senha-arquivo", P().Senha()},
       kSaidaErro,
       "não permite assinatura digital"},
      {{"--assinar", P().Ca(), "--senha-arquivo", P().Senha()},
       kSaidaErro,
       "não é um certificado PKCS#12 (.pfx ou .p12)"},
      {{"--assinar", Pasta + "/nao-existe.pfx", "--senha-arquivo", P().Senha()},
       kSaidaErro,
       "não é possível abrir o certificado " + Pasta + "/nao-existe.pfx: arquivo não encontrado"},
      {{"--assinar", P().Pfx("empresa"), "--senha-arquivo", Pasta + "/sem-senha.txt"},
       kSaidaErro,
       "não é possível ler o arquivo de senha " + Pasta + "/sem-senha.txt: arquivo não encontrado"},
      {{"--assinar", Pasta + "/danificado.pfx", "--senha-arquivo", P().Senha()},
       kSaidaErro,
       "senha incorreta para o certificado " + Pasta +
           "/danificado.pfx, ou o arquivo está danificado"},
      {{"--assinar", P().Pfx("empresa"), "--senha-arquivo", Pasta},
       kSaidaErro,
       "não é possível ler o arquivo de senha " + Pasta + ": é uma pasta, não um arquivo"},
      {{"--assinar", P().Pfx("empresa")},
       kSaidaUso,
       "informe a senha do certificado com --senha-arquivo ARQUIVO ou na variável de ambiente "
       "LIVRO_SENHA_CERTIFICADO"},
      {{"--assinar", P().Pfx("empresa"), "--senha", "segredo-na-linha"},
       kSaidaUso,
       "a senha do certificado não é aceita na linha de comando"},
      {{"--senha-arquivo", P().Senha()},
       kSaidaUso,
       "--senha-arquivo só vale com --assinar CERTIFICADO"},
      {{"--assinatura-invisivel"}, kSaidaUso, "--assinatura-invisivel só vale com --assinar"},
      {{"--assinar", P().Pfx("empresa"), "--senha-arquivo", P().Senha(), "--formato", "texto"},
       kSaidaUso,
       "--assinar só vale para o livro em PDF"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.mensagem);
    std::vector<std::string> extra = {"--termos", "--atualizar-controle", "--sim"};
    extra.insert(extra.end(), c.extra.begin(), c.extra.end());
    fs::create_directories(Pasta + "/saida");
    auto r = Imprimir(Pasta + "/saida/livro.pdf", extra);
    EXPECT_EQ(r.Codigo, c.codigo) << r.Erros;
    EXPECT_EQ(r.Erros.rfind("livro-apuracao: ", 0), 0u) << r.Erros;
    EXPECT_TRUE(Contem(r.Erros, c.mensagem)) << r.Erros;
    EXPECT_FALSE(Contem(r.Erros + r.Saida, "segredo")) << "a senha não aparece em mensagem";
    EXPECT_TRUE(ListarPasta(Pasta + "/saida").empty());
    EXPECT_EQ(LivrosImpressos(Banco), antes);
  }
  auto ajuda = Rodar({"imprimir", "--ajuda"});
  for (const char* s : {"--assinar CERTIFICADO", "--senha-arquivo ARQUIVO",
                        "--assinatura-invisivel", "LIVRO_SENHA_CERTIFICADO"})
    EXPECT_TRUE(Contem(ajuda.Saida, s)) << s;
}
// The certificate's password leaves no copy in the process once the certificate is open: the
// signed print stopped just before it names its book, its memory holds the password nowhere.
TEST_F(Assinatura, SenhaNaoFicaNaMemoriaDoProcesso) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's quarantine keeps every freed block as it was, which the libraries' own frees
  // (OpenSSL's key derivations among them) count on being reused: what this measures is the
  // release build's memory.
  GTEST_SKIP() << "a quarentena do AddressSanitizer guarda a memória liberada como estava";
#endif
  // A long password, as a freed buffer keeps all but its first bytes: its tail is looked for.
  const std::string senha =
      "uma frase longa como senha do certificado A1 da empresa, 2026-Q1-7f3a9c";
  // Its tail as typed and in UTF-16 of either byte order, the form a PKCS#12 file's keys are
  // derived from.
  const std::string cauda = senha.substr(senha.size() - 40);
  std::string be, le;
  for (char c : cauda) {
    be += std::string{'\0', c};
    le += std::string{c, '\0'};
  }
  const std::pair<const char*, std::string> kFormas[] = {
      {"como digitada", cauda}, {"em UTF-16BE", be}, {"em UTF-16LE", le}};
  std::ofstream(Pasta + "/longa.txt") << senha << "\n";
  ASSERT_EQ(Ferramenta({"openssl", "pkcs12", "-export", "-inkey", P().Pasta + "/empresa.key", "-in",
                        P().Pasta + "/empresa.crt", "-certfile", P().Ca(), "-out",
                        Pasta + "/longa.pfx", "-passout", "file:" + Pasta + "/longa.txt"})
                .Codigo,
            0);
  // From a file, and from the environment, whose block the process keeps for its whole life.
  for (const bool ambiente : {false, true}) {
    SCOPED_TRACE(ambiente ? "senha na variável de ambiente" : "senha num arquivo");
    const std::string pdf = Pasta + (ambiente ? "/livro-ambiente.pdf" : "/livro.pdf");
    std::vector<std::string> args = ambiente ? Args(pdf, {"--assinar", Pasta + "/longa.pfx"})
                                             : Args(pdf, {"--assinar", Pasta + "/longa.pfx",
                                                          "--senha-arquivo", Pasta + "/longa.txt"});
    args.insert(args.begin(), I().Executavel);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (ambiente) ::setenv("LIVRO_SENHA_CERTIFICADO", senha.c_str(), 1);
      ::setenv("KLIVRO_FALHA", "write:.klivro-saida-:parar", 1);
      ::setenv("LD_PRELOAD", KLIVRO_FALHAS_LIB, 1);
      const char* asan = std::getenv("ASAN_OPTIONS");
      ::setenv(
          "ASAN_OPTIONS",
          (std::string(asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0").c_str(),
          1);
      if (::chdir(Pasta.c_str()) != 0) ::_exit(127);
      int nulo = ::open("/dev/null", O_RDWR);
      ::dup2(nulo, 0);
      ::dup2(nulo, 1);
      ::dup2(nulo, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(st)) << "o processo terminou antes de dar nome ao livro";
    // Every readable mapping of the stopped process, searched for the password's bytes.
    std::ifstream mapas("/proc/" + std::to_string(pid) + "/maps");
    std::ifstream mem("/proc/" + std::to_string(pid) + "/mem", std::ios::binary);
    std::string linha, achada;
    size_t lidas = 0;
    while (std::getline(mapas, linha)) {
      unsigned long inicio = 0, fim = 0;
      char perm[5] = {};
      if (std::sscanf(linha.c_str(), "%lx-%lx %4s", &inicio, &fim, perm) != 3 || perm[0] != 'r' ||
          linha.find("[vvar]") != std::string::npos)
        continue;
      // A sanitizer's shadow is terabytes of mapped zeros, never the program's own data.
      if (fim - inicio > (1ul << 32)) continue;
      // Read a mebibyte at a time, each piece overlapping the last by the password's length.
      std::string bloco;
      for (unsigned long pos = inicio; pos < fim && achada.empty();) {
        const unsigned long n = std::min(fim - pos, 1ul << 20);
        const size_t antes = bloco.size() < be.size() ? bloco.size() : be.size() - 1;
        bloco.erase(0, bloco.size() - antes);
        bloco.resize(antes + n);
        mem.clear();
        mem.seekg(static_cast<std::streamoff>(pos));
        if (!mem.read(bloco.data() + antes, static_cast<std::streamsize>(n))) break;
        lidas += n;
        for (const auto& [forma, bytes] : kFormas)
          if (achada.empty() && bloco.find(bytes) != std::string::npos)
            achada = std::string(forma) + " em " + linha;
        pos += n;
      }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
    EXPECT_GT(lidas, 0u);
    EXPECT_EQ(achada, "") << "a senha está na memória do processo";
  }
}

// conferir checks the signature of the book it finds recorded: valid, whose, when, and an
// untrusted chain only reported; the same book with one signed byte changed is altered, and its
// signature no longer verifies.
TEST_F(Assinatura, ConferirMostraAAssinaturaDoLivroRegistrado) {
  const std::string pdf = Pasta + "/livro.pdf";
  auto r = Imprimir(pdf, {"--termos", "--atualizar-controle", "--sim", "--assinar",
                          P().Pfx("empresa"), "--senha-arquivo", P().Senha()});
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Erros;
  r = Rodar({"conferir", pdf, "--db", Banco});
  EXPECT_EQ(r.Codigo, kSaidaSucesso) << r.Saida << r.Erros;
  for (const char* t : {"Resultado: livro registrado, sem alterações",
                        "Assinatura: válida, de COMERCIAL FLUMINENSE DE UTILIDADES LTDA (CNPJ "
                        "11.222.333/0001-81), em ",
                        "a cadeia do certificado não leva a uma autoridade raiz reconhecida"})
    EXPECT_TRUE(Contem(r.Saida, t)) << t << "\n" << r.Saida;
  EXPECT_FALSE(Contem(r.Saida, "não cobre o arquivo inteiro")) << r.Saida;

  std::string b = LerArquivo(pdf);
  const size_t p = b.find("stream\n", b.find("/Length")) + 17;
  b[p] = static_cast<char>(b[p] ^ 0x01);
  const std::string alterado = Pasta + "/alterado.pdf";
  std::ofstream(alterado, std::ios::binary) << b;
  r = Rodar({"conferir", alterado, "--db", Banco});
  EXPECT_EQ(r.Codigo, kSaidaDivergencia) << r.Saida << r.Erros;
  EXPECT_TRUE(Contem(r.Saida, "Resultado: livro ALTERADO")) << r.Saida;
  EXPECT_TRUE(Contem(r.Saida, "Assinatura: INVÁLIDA (a assinatura não confere com o arquivo)"))
      << r.Saida;
}

// A book printed by workers and signed by the parent is the one process's signed book page for
// page: the same text on every page (the block's time aside) and the block on the same page, the
// last closing term's or, without terms, the last page.
TEST_F(Assinatura, ParaleloAssinadoIgualAUmProcesso) {
  for (const bool termos : {true, false}) {
    SCOPED_TRACE(termos ? "com termos" : "sem termos");
    std::vector<std::string> extra = {"--atualizar-controle", "--sim",           "--assinar",
                                      P().Pfx("empresa"),     "--senha-arquivo", P().Senha()};
    if (termos) extra.push_back("--termos");
    const std::string umBanco = NovoArquivoDemo("um.db"), nBanco = NovoArquivoDemo("n.db");
    ASSERT_FALSE(HasFailure());
    auto args = [&](const std::string& banco, const std::string& pdf, const char* n) {
      std::vector<std::string> a = Args(pdf, extra);
      a[2] = banco;
      a.insert(a.end(), {"--paralelo", n});
      return a;
    };
    const std::string sufixo = termos ? "-termos.pdf" : ".pdf";
    const std::string um = Pasta + "/um" + sufixo, n = Pasta + "/n" + sufixo;
    auto r1 = Rodar(args(umBanco, um, "1"));
    ASSERT_EQ(r1.Codigo, kSaidaSucesso) << r1.Erros;
    auto rn = Rodar(args(nBanco, n, "4"));
    ASSERT_EQ(rn.Codigo, kSaidaSucesso) << rn.Erros;
    const size_t p = r1.Saida.find("assinatura visível na página ");
    ASSERT_NE(p, std::string::npos) << r1.Saida;
    const std::string pagina = r1.Saida.substr(p, r1.Saida.find('\n', p) - p);
    EXPECT_TRUE(Contem(rn.Saida, pagina)) << pagina << "\n" << rn.Saida;
    const std::string sig = Ferramenta({"pdfsig", n}).Saida;
    EXPECT_TRUE(Contem(sig, "Signature is Valid.")) << sig;
    EXPECT_TRUE(Contem(sig, "Total document signed")) << sig;
    ASSERT_EQ(Paginas(n), Paginas(um));
    auto semHora = [](std::string t) {
      std::string r;
      size_t i = 0;
      while (i < t.size()) {
        size_t f = t.find('\n', i);
        if (f == std::string::npos) f = t.size();
        const std::string linha = t.substr(i, f - i);
        if (!Contem(linha, "(UTC")) r += linha + "\n";
        i = f + 1;
      }
      return r;
    };
    for (int k = 1; k <= Paginas(um); ++k) {
      SCOPED_TRACE("página " + std::to_string(k));
      EXPECT_EQ(semHora(TextoDaPagina(n, k)), semHora(TextoDaPagina(um, k)));
    }
    EXPECT_EQ(Rodar({"conferir", n, "--db", nBanco}).Codigo, kSaidaSucesso);
    fs::remove(umBanco);
    fs::remove(nBanco);
  }
}
}  // namespace
