// conferir: whether a file is a book the control recorded, unchanged, and whose signature it
// carries; one command answers an auditor years later.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/argumentos.h"
#include "base/erros.h"
#include "cli/comandos.h"
#include "engine/pdf_leitor.h"
#include "fiscal/arquivos_livro.h"
#include "host/format.h"
#include "print/banco_app.h"
#include "signature/assinatura_pdf.h"
#include "signature/certificado.h"

namespace {

const char* const kAjudaConferir =
    "Uso: livro-apuracao conferir ARQUIVO --db BANCO\n"
    "\n"
    "Diz se ARQUIVO (o PDF ou o texto de um livro) é um livro registrado no controle dos livros\n"
    "do banco, sem alterações: qual livro, folhas, períodos e quando foi registrado. Um PDF que\n"
    "se apresenta como um livro registrado mas cujo conteúdo não é o registrado é dado como\n"
    "alterado. As assinaturas do PDF são conferidas também: se são válidas, de quem são e se\n"
    "cobrem o arquivo inteiro.\n"
    "\n"
    "Opções:\n"
    "  --db BANCO   banco de dados fiscal com o controle dos livros\n"
    "\n"
    "Códigos de saída: 0 livro registrado, sem alterações; 4 livro alterado, ou nenhum livro\n"
    "registrado com este conteúdo; 1 erro (arquivo ilegível, banco de dados). Uma cadeia de\n"
    "certificação que este computador não reconhece é informada, mas não muda o código.\n";

// "2027-01-03T00:30:00Z" as "03/01/2027 00:30:00 UTC".
std::string Quando(const std::string& iso) {
  // Date, "T" and time take 19 characters. A shorter text is shown as recorded, which also keeps
  // substr from throwing when its start lies past the end.
  if (iso.size() < 19) return iso;
  // In the example, positions 8, 5 and 0 give "03", "01" and "2027", and position 11 gives
  // "00:30:00"; the "T" and what follows the seconds are dropped. No time zone is converted: the
  // text is taken to be in UTC already.
  return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4) + " " +
         iso.substr(11, 8) + " UTC";
}

// One file can match several records, for instance one per establishment or period, and all are
// listed. An annulled printing is marked as such but still counts as registered: the exit code
// does not depend on it.
void ListarRegistros(const std::vector<RegistroDoArquivo>& registros) {
  for (const auto& r : registros) {
    const LivroImpresso& l = r.Livro;
    std::printf("  Empresa %d, estabelecimento %d: livro %d, folhas %d a %d, período %s a %s%s\n",
                l.Empresa, l.Estab, l.Livro, l.FolhaInicial, l.FolhaFinal,
                DateToStr(l.DataInicial).c_str(), DateToStr(l.DataFinal).c_str(),
                l.ComTermos ? ", com termos" : "");
    std::printf("    registrado em %s como %s\n", Quando(r.DataRegistro).c_str(), r.Nome.c_str());
    if (l.Anulado)
      std::printf("    impressão ANULADA em %s%s\n", DateToStr(l.DataAnulacao).c_str(),
                  l.MotivoAnulacao.empty() ? "" : (": " + l.MotivoAnulacao).c_str());
  }
}

// Reports and returns nothing, so neither an invalid signature nor an unknown chain changes the
// exit code. A file that cannot be read as a PDF gets a line of its own instead of an error, which
// would hide the result already found for it.
void MostrarAssinaturas(const std::string& arquivo) {
  std::vector<AssinaturaConferida> assinaturas;
  try {
    assinaturas = ConferirAssinaturasPdf(arquivo);
  } catch (const TkPdfIlegivel& e) {
    std::printf("Assinatura: o arquivo não pôde ser lido como PDF (%s)\n", e.what());
    return;
  }
  if (assinaturas.empty()) std::puts("Assinatura: o arquivo não está assinado");
  for (const auto& a : assinaturas) {
    // For an invalid signature the reason alone is shown; the holder, time stamp and coverage
    // lines are skipped, as they would lend weight to data that did not verify.
    if (!a.Valida) {
      std::printf("Assinatura: INVÁLIDA (%s)\n", a.Motivo.c_str());
      continue;
    }
    std::string quem = a.Titular;
    if (!a.Documento.empty()) quem += " (" + DocumentoFormatado(a.Documento) + ")";
    std::printf("Assinatura: válida, de %s, em %s\n", quem.c_str(), a.Quando.c_str());
    if (!a.TemCarimbo)
      std::puts("  sem carimbo de tempo: a hora é a declarada pelo signatário");
    else if (a.Carimbo.Valido)
      std::printf("  carimbo de tempo de %s, por %s\n", a.Carimbo.Quando.c_str(),
                  a.Carimbo.Autoridade.c_str());
    else
      std::printf("  carimbo de tempo INVÁLIDO (%s)\n", a.Carimbo.Motivo.c_str());
    // The strings built inside the conditional are temporaries, but they live until the whole
    // printf call ends, so their c_str() pointers hold while it prints.
    if (a.TemDss)
      std::printf(
          "  validação de longo prazo: %d certificado(s), %d resposta(s) OCSP, %d LCR(s); %s\n",
          a.DssCertificados, a.DssOcsps, a.DssCrls,
          a.Validacao.Valida
              ? ("o signatário não estava revogado (" + a.Validacao.Fonte + ")").c_str()
              : ("NÃO comprova a situação do signatário: " + a.Validacao.Motivo).c_str());
    // Validation data appended after signing also leaves the signature short of the end of the
    // file, so that case is tested first and is not reported as an alteration. A signature
    // covering the whole file prints neither line.
    if (!a.CobreArquivo && a.SoDssDepois)
      std::puts("  depois da assinatura, só o repositório de validação foi acrescentado");
    else if (!a.CobreArquivo)
      std::puts("  o arquivo foi alterado depois da assinatura: ela não cobre o arquivo inteiro");
    if (!a.CadeiaConfiavel)
      std::puts(
          "  a cadeia do certificado não leva a uma autoridade raiz reconhecida por este "
          "computador");
  }
}

}  // namespace

int ComandoConferir(int argc, char** argv) {
  // The file comes first, before the options.
  std::string arquivo;
  // Index where option parsing starts. With "conferir livro.pdf --db x" the file is argv[1] and
  // options start at 2; with "conferir --ajuda" they start at 1 and the file stays empty, which is
  // why help is handled before the empty-file check.
  int inicio = 1;
  if (argc > 1 && std::strncmp(argv[1], "--", 2) != 0) {
    arquivo = argv[1];
    inicio = 2;
  }
  Argumentos a(argc, argv, inicio, {{"db", true}});
  if (a.PediuAjuda()) {
    std::fputs(kAjudaConferir, stdout);
    return kSaidaSucesso;
  }
  if (arquivo.empty())
    throw ErroUso("informe o arquivo a conferir (livro-apuracao conferir ARQUIVO)");
  const std::string db = a.Obrigatorio("db");
  const std::string resumo = ResumoArquivo(arquivo);
  auto banco = AbrirBancoExistente(db, false);
  std::printf("Arquivo: %s\nSHA-256: %s\n", arquivo.c_str(), resumo.c_str());
  int codigo = kSaidaSucesso;
  // The digest is looked up first because a match settles that the content is the recorded one.
  // The identity the PDF carries is tried after that fails, so a match there means a registered
  // book with other content. An empty identity skips the query. The list declared in the first
  // condition stays in scope for the second, which fills it again.
  if (auto registros = RegistrosPorResumo(*banco, resumo); !registros.empty()) {
    std::puts("Resultado: livro registrado, sem alterações");
    ListarRegistros(registros);
  } else if (const std::string identidade = IdentidadePdf(arquivo);
             !identidade.empty() &&
             !(registros = RegistrosPorIdentidade(*banco, identidade)).empty()) {
    std::puts(
        "Resultado: livro ALTERADO: o arquivo se apresenta como o livro registrado abaixo, mas "
        "o seu conteúdo não é o registrado");
    ListarRegistros(registros);
    // front() is valid because this branch is entered with a non-empty list; the recorded digest
    // can be compared with the one printed at the top.
    std::printf("  SHA-256 registrado: %s\n", registros.front().Resumo.c_str());
    codigo = kSaidaDivergencia;
  } else {
    std::puts(
        "Resultado: nenhum livro registrado no controle dos livros deste banco tem este "
        "conteúdo");
    codigo = kSaidaDivergencia;
  }
  // Runs after all three results, since an unregistered or altered file may still carry signatures
  // worth showing.
  MostrarAssinaturas(arquivo);
  return codigo;
}
