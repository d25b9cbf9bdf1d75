// Signing a print's PDF: the options, the checks before printing (certificate, password, whose
// document it is) and the signature of the complete temporary file before it gets its name.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "signature/assinatura_pdf.h"
#include "signature/carimbo_tempo.h"
#include "signature/certificado.h"
#include "signature/token_pkcs11.h"

class Banco;

struct PedidoAssinatura {
  std::string Certificado;  // empty: no signature; a PKCS#11 URI ("pkcs11:..."): a token's key
  std::string ArquivoSenha;
  std::string ModuloPkcs11;  // empty: p11-kit's proxy
  std::string ArquivoPin;
  std::string CertificadoToken;  // the certificate's file, for a token that holds only the key
  PedidoCarimbo Carimbo;         // Url empty: no time-stamp
  bool ValidacaoLonga = false;   // the chain and its revocation data added in a DSS (B-LT)
  bool Invisivel = false;
  // The certificate's password, or the token's PIN, as a front end with a window of its own
  // asked it (the browser form), instead of ArquivoSenha or ArquivoPin; wiped once the
  // certificate is open, never written anywhere.
  std::optional<std::string> Senha;
};

class AssinaturaLivro {
 public:
  // Reads the password and opens and checks the certificate (ErroApp / ErroUso on refusal);
  // warns on stderr when the certificate's CNPJ or CPF is neither one of the establishments'
  // (same CNPJ root), the company partner's nor an accountant's (`contador` when given).
  AssinaturaLivro(const PedidoAssinatura& pedido, Banco& banco, int empresa,
                  const std::vector<int>& estabs, std::optional<int> contador);

  // Every page drawn, so the visible block finds its page. A print that writes several files
  // names the file the page went to (`arquivo`, its final name): each file's block is placed on
  // that file's own last closing term or last page, counted within the file.
  void Pagina(const TkPaginaImpressa& pagina, const std::string& arquivo = {});
  // Signs and verifies the complete PDF at `caminho`, the temporary of the file named `arquivo`
  // in Pagina (empty: the print's one file). Raises ErroApp; several files' errors name the file.
  void Assinar(const std::string& caminho, const std::string& arquivo = {});
  // The block's place in the print's one file when no page was followed here (the parts of a
  // parallel print followed their own).
  void FixarLocal(const LocalAssinatura& local) {
    FArquivos.clear();
    FArquivos.push_back({{}, 0, {}});
    FLocalFixo = local;
    FTemLocalFixo = true;
  }
  bool Invisivel() const { return FPedido.Invisivel; }
  // One line for the user once the book stands under its name (its files, when several).
  std::string Resumo() const;

 private:
  struct Arquivo {
    std::string Nome;
    int Antes = 0;  // pages of the print that went to earlier files
    EscolhaLocalAssinatura Local;
  };
  PedidoAssinatura FPedido;
  std::unique_ptr<Signatario> FCertificado;
  std::vector<Arquivo> FArquivos;
  // What was signed, in order: the file's name and where its block went.
  std::vector<std::pair<std::string, LocalAssinatura>> FAssinados;
  LocalAssinatura FLocalFixo;
  bool FTemLocalFixo = false;
};
