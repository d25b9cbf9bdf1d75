// certificados: the certificates the user can sign with, on the tokens the system reaches and in
// a folder of A1 files, each with what --assinar takes to use it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/argumentos.h"
#include "base/erros.h"
#include "cli/comandos.h"
#include "signature/certificado.h"
#include "signature/token_pkcs11.h"

namespace {

const char* const kAjudaCertificados =
    "Uso: livro-apuracao certificados [--modulo-pkcs11 MODULO] [--pasta PASTA]\n"
    "                                 [--senha-arquivo ARQUIVO]\n"
    "\n"
    "Lista os certificados com que o livro pode ser assinado: os dos tokens A3 e cartões\n"
    "conectados (pelo módulo PKCS#11; o PIN não é pedido) e os arquivos A1 (.pfx, .p12) da\n"
    "PASTA. Para cada um: o titular, o CNPJ ou CPF, a validade e o que informar em --assinar.\n"
    "\n"
    "Opções:\n"
    "  --modulo-pkcs11 MODULO   módulo PKCS#11 dos tokens (padrão: o do p11-kit, que alcança\n"
    "                           todos os tokens configurados no sistema)\n"
    "  --pasta PASTA            pasta com certificados A1 (.pfx, .p12)\n"
    "  --senha-arquivo ARQUIVO  senha dos arquivos A1, para ler o titular (sem ela, da\n"
    "                           variável LIVRO_SENHA_CERTIFICADO; sem nenhuma, os arquivos são\n"
    "                           só listados)\n";

// A warning takes the place of the holder and validity lines, but the --assinar value is printed
// in both cases, so an entry whose certificate could not be described still shows how to name it.
void Mostrar(const CertificadoEncontrado& c) {
  std::printf("%s\n", c.Origem.c_str());
  if (!c.Aviso.empty()) {
    std::printf("  %s\n", c.Aviso.c_str());
  } else {
    std::printf("  %s (%s)\n  válido de %s a %s%s\n", c.Titular.c_str(),
                DocumentoFormatado(c.Documento).c_str(), c.ValidoDe.c_str(), c.ValidoAte.c_str(),
                c.PodeAssinar ? "" : "; o uso da chave não permite assinatura");
  }
  std::printf("  --assinar \"%s\"\n", c.Uri.c_str());
}

}  // namespace

int ComandoCertificados(int argc, char** argv) {
  // "senha" is declared, though the help does not list it, so that the test below can refuse it
  // with a message naming the alternatives.
  Argumentos a(
      argc, argv, 1,
      {{"modulo-pkcs11", true}, {"pasta", true}, {"senha-arquivo", true}, {"senha", true}});
  if (a.PediuAjuda()) {
    std::fputs(kAjudaCertificados, stdout);
    return kSaidaSucesso;
  }
  // Arguments can be seen in process listings and shell history, so the password is refused before
  // any token or folder is looked at.
  if (a.Tem("senha"))
    throw ErroUso(std::string("a senha do certificado não é aceita na linha de comando; use "
                              "--senha-arquivo ARQUIVO ou a variável de ambiente ") +
                  kVariavelSenhaCertificado);
  std::vector<CertificadoEncontrado> todos;
  // After the warning the list is simply empty and the run goes on to --pasta, so A1 files can
  // still be listed on a system without tokens.
  try {
    todos = CertificadosDosTokens(a.Valor("modulo-pkcs11"));
  } catch (const ErroApp& e) {
    // Without a module named, a system without p11-kit simply has no tokens to list.
    if (a.Tem("modulo-pkcs11")) throw;
    std::fprintf(stderr, "Aviso: %s\n", e.what());
  }
  if (a.Tem("pasta")) {
    std::string senha;
    // The password is read when the option is given or the variable is set, even to nothing. With
    // neither, LerSenhaCertificado is not called and the files are listed without their holders,
    // as the help says.
    if (a.Tem("senha-arquivo") || std::getenv(kVariavelSenhaCertificado) != nullptr)
      senha = LerSenhaCertificado(a.Valor("senha-arquivo"), a.Valor("pasta"));
    auto arquivos = CertificadosDaPasta(a.Valor("pasta"), senha);
    ApagarSenha(senha);
    todos.insert(todos.end(), arquivos.begin(), arquivos.end());
  }
  // Finding nothing is an answer and not an error: the loop below prints nothing and the exit code
  // stays 0.
  if (todos.empty()) std::puts("Nenhum certificado encontrado.");
  for (const auto& c : todos) Mostrar(c);
  return kSaidaSucesso;
}
