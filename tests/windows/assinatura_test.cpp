// The signature as the Windows program uses it: an A1 file signs a book's PDF, which then
// verifies over the whole file; an old file's legacy encryption opens (that provider is built
// into the program, there is no module beside it); a token, which this build cannot reach, is
// refused with what to do instead.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/erros.h"
#include "engine/pdf_escritor.h"
#include "signature/assinatura_pdf.h"
#include "signature/certificado.h"
#include "signature/token_pkcs11.h"
#include "tests/support/temporarios.h"

namespace {

const std::string kPasta = KLIVRO_BINARY_DIR "/tests/windows/certificados";

class Arquivo : public TkDestinoPdf {
 public:
  explicit Arquivo(const std::string& caminho) : FSaida(caminho, std::ios::binary) {}
  void Escrever(const char* dados, size_t n) override {
    FSaida.write(dados, static_cast<std::streamsize>(n));
  }

 private:
  std::ofstream FSaida;
};

// A one-page PDF with a line of text, as the engine writes its files.
void PdfDeUmaPagina(const std::string& caminho) {
  Arquivo destino(caminho);
  TkEscritorPdf e(destino);
  const int catalogo = e.Reservar(), paginas = e.Reservar(), pagina = e.Reservar(),
            conteudo = e.Reservar(), fonte = e.Reservar();
  e.Iniciar(fonte);
  e << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  e.Terminar();
  e.Fluxo(conteudo, "", "BT /F1 12 Tf 72 720 Td (Livro de apuracao) Tj ET");
  e.Iniciar(pagina);
  e << "<< /Type /Page /Parent " << static_cast<int64_t>(paginas)
    << " 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 " << static_cast<int64_t>(fonte)
    << " 0 R >> >> /Contents " << static_cast<int64_t>(conteudo) << " 0 R >>";
  e.Terminar();
  e.Iniciar(paginas);
  e << "<< /Type /Pages /Kids [" << static_cast<int64_t>(pagina) << " 0 R] /Count 1 >>";
  e.Terminar();
  e.Iniciar(catalogo);
  e << "<< /Type /Catalog /Pages " << static_cast<int64_t>(paginas) << " 0 R >>";
  e.Terminar();
  e.Concluir(catalogo, 0);
}

std::string Senha() {
  return LerSenhaCertificado(kPasta + "/senha.txt", kPasta + "/atual.pfx");
}

}  // namespace

TEST(AssinaturaWindows, ArquivoA1AssinaOPdfInteiroAtualOuLegado) {
  PastaTemporaria pasta("klivro-assinatura");
  for (const char* nome : {"atual", "legado"}) {
    SCOPED_TRACE(nome);
    const std::string pdf = pasta.Caminho() + "/" + nome + ".pdf";
    PdfDeUmaPagina(pdf);
    CertificadoA1 a1(kPasta + "/" + nome + ".pfx", Senha(), std::time(nullptr));
    AssinarPdf(pdf, a1, LocalAssinatura{}, std::time(nullptr));
    const auto conferidas = ConferirAssinaturasPdf(pdf);
    ASSERT_EQ(conferidas.size(), 1u);
    EXPECT_TRUE(conferidas[0].Valida) << conferidas[0].Motivo;
    EXPECT_TRUE(conferidas[0].CobreArquivo);
    EXPECT_EQ(conferidas[0].Titular, "EMPRESA TESTE LTDA");
    EXPECT_EQ(conferidas[0].Documento, "11222333000181");
  }
}

TEST(AssinaturaWindows, TokenRecusadoComOQueFazer) {
  const std::string kSemTokens =
      "esta versão do programa não assina com token ou cartão (PKCS#11); "
      "use um certificado A1 (arquivo .pfx ou .p12) em --assinar";
  try {
    TokenPkcs11 t("pkcs11:token=Empresa;object=assinatura", "", "", std::time(nullptr));
    FAIL() << "esperava a recusa";
  } catch (const ErroUso& e) {
    EXPECT_EQ(e.what(), kSemTokens);
  }
  try {
    CertificadosDosTokens("");
    FAIL() << "esperava a recusa";
  } catch (const ErroApp& e) {
    EXPECT_EQ(e.what(), kSemTokens);
  }
  // A URI's own mistake is still told first: the PIN never goes on the command line.
  EXPECT_THROW(TokenPkcs11("pkcs11:token=Empresa;pin-value=1234", "", "", std::time(nullptr)),
               ErroUso);
}
