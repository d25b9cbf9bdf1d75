/*
 * Signs the PDF of a printed book with a certificate file or a token's key and builds the sentence
 * that tells the user so. The constructor opens the certificate and compares its document with
 * those in the database; a mismatch only prints a warning. Pagina then gathers, per output file,
 * where the visible block can go, Assinar reads that to sign a finished file and records the
 * result, and Resumo words the record. Pages must be reported before their file is signed, as
 * Assinar takes the place gathered so far.
 */
#include "print/assinatura_livro.h"

#include <cstdio>
#include <ctime>
#include <set>

#include "base/erros.h"
#include "engine/saida.h"
#include "fiscal/banco.h"

namespace {
// Lets a punctuated number and a bare one compare equal: "12.345.678/0001-90" becomes
// "12345678000190". A cell that does not hold text gives an empty string.
std::string Digitos(const TkVariant& v) {
  std::string r;
  if (const auto* s = std::get_if<std::string>(&v))
    for (char c : *s)
      if (c >= '0' && c <= '9') r += c;
  return r;
}

// A length other than 14 is laid out as a CPF: "12345678901" gives "CPF 123.456.789-01". The text
// needs at least nine characters, or substr throws std::out_of_range.
std::string Formatado(const std::string& d) {
  if (d.size() == 14)
    return "CNPJ " + d.substr(0, 2) + "." + d.substr(2, 3) + "." + d.substr(5, 3) + "/" +
           d.substr(8, 4) + "-" + d.substr(12);
  return "CPF " + d.substr(0, 3) + "." + d.substr(3, 3) + "." + d.substr(6, 3) + "-" + d.substr(9);
}

// Why the certificate may not be the right one; empty when its document is the company's (any
// establishment with the same CNPJ root), its partner's or the accountant's.
std::string AvisoDocumento(Banco& banco, int empresa, const std::vector<int>& estabs,
                           std::optional<int> contador, const Signatario& c) {
  const std::string& doc = c.Documento();
  if (doc.empty())
    return "o certificado de " + c.Titular() +
           " não traz CNPJ nem CPF no titular; não foi possível conferir se é da empresa ou do "
           "contador";
  std::set<std::string> cnpjs, cpfs;
  // An empty selection stands for the whole company, so the filter below applies only when
  // something was chosen.
  std::set<int> escolhidos(estabs.begin(), estabs.end());
  for (auto& l :
       banco.Consultar("select CODIGOESTAB, INSCRFEDERAL from ESTAB where CODIGOEMPRESA = ?",
                       {int64_t{empresa}})) {
    const auto* cod = std::get_if<int64_t>(&l[0]);
    if (!escolhidos.empty() && (cod == nullptr || !escolhidos.count(static_cast<int>(*cod))))
      continue;
    // Fourteen digits are kept as their first eight, the root that branches share; other lengths
    // go whole to cpfs. An empty one there matches nothing, because doc is not empty at this
    // point.
    std::string d = Digitos(l[1]);
    (d.size() == 14 ? cnpjs : cpfs).insert(d.size() == 14 ? d.substr(0, 8) : d);
  }
  for (auto& l :
       banco.Consultar("select CPFSOCIO from EMPRESA where CODIGOEMPRESA = ?", {int64_t{empresa}}))
    cpfs.insert(Digitos(l[0]));
  // With no accountant chosen, the document of any accountant in the table is accepted.
  for (auto& l : contador ? banco.Consultar("select CPFCONTADOR from CONTADOR where "
                                            "CODIGOCONTADOR = ?",
                                            {int64_t{*contador}})
                          : banco.Consultar("select CPFCONTADOR from CONTADOR"))
    cpfs.insert(Digitos(l[0]));
  if (doc.size() == 14) {
    // A certificate of 12345678000271 passes for an establishment 12345678000190, since both begin
    // with 12345678.
    if (cnpjs.count(doc.substr(0, 8))) return {};
    return "o certificado é do " + Formatado(doc) +
           ", que não é de nenhum estabelecimento escolhido da empresa " + std::to_string(empresa);
  }
  if (cpfs.count(doc)) return {};
  return "o certificado é do " + Formatado(doc) + ", que não é o do sócio da empresa " +
         std::to_string(empresa) + " nem o " +
         (contador ? "do contador escolhido" : "de um contador");
}
}  // namespace

AssinaturaLivro::AssinaturaLivro(const PedidoAssinatura& pedido, Banco& banco, int empresa,
                                 const std::vector<int>& estabs, std::optional<int> contador)
    : FPedido(pedido) {
  // The copy keeps no password: only the certificate opened below needs it.
  if (FPedido.Senha) {
    // Wiped before the reset, which by itself would release the characters without overwriting
    // them. The caller's request still holds its own copy, so the code below reads pedido, not
    // FPedido.
    ApagarSenha(*FPedido.Senha);
    FPedido.Senha.reset();
  }
  if (EhUriPkcs11(pedido.Certificado)) {
    // The form's PIN, typed in its page, comes as the request's secret.
    FCertificado = std::make_unique<TokenPkcs11>(
        pedido.Certificado, pedido.ModuloPkcs11, pedido.ArquivoPin, std::time(nullptr),
        pedido.Senha ? &*pedido.Senha : nullptr, pedido.CertificadoToken);
    std::string aviso = AvisoDocumento(banco, empresa, estabs, contador, *FCertificado);
    if (!aviso.empty()) std::fprintf(stderr, "Aviso: %s\n", aviso.c_str());
    return;
  }
  std::string senha =
      pedido.Senha ? *pedido.Senha : LerSenhaCertificado(pedido.ArquivoSenha, pedido.Certificado);
  try {
    FCertificado = std::make_unique<CertificadoA1>(pedido.Certificado, senha, std::time(nullptr));
  } catch (...) {
    // The local copy is wiped on failure too, and the same exception goes on to the caller.
    ApagarSenha(senha);
    throw;
  }
  ApagarSenha(senha);
  // The database is consulted after the wipe, so a query that throws leaves no password in this
  // local.
  std::string aviso = AvisoDocumento(banco, empresa, estabs, contador, *FCertificado);
  if (!aviso.empty()) std::fprintf(stderr, "Aviso: %s\n", aviso.c_str());
}

// The first page of each file fixes Antes: if a second file starts at page 11 of the print, Antes
// is 10 and that page counts as page 1 of its file.
void AssinaturaLivro::Pagina(const TkPaginaImpressa& pagina, const std::string& arquivo) {
  // Only the drawing pass reports pages, and a file's pages come in one run.
  if (FArquivos.empty() || FArquivos.back().Nome != arquivo)
    FArquivos.push_back({arquivo, pagina.Ordem - 1, {}});
  FArquivos.back().Local.Pagina(pagina, FArquivos.back().Antes);
}

void AssinaturaLivro::Assinar(const std::string& caminho, const std::string& arquivo) {
  // Stays at its default when the signature is invisible or no entry has this name. FixarLocal
  // leaves a single entry with an empty name, so the fixed place is used only when arquivo is
  // empty.
  LocalAssinatura local;
  if (!FPedido.Invisivel)
    for (const auto& a : FArquivos)
      if (a.Nome == arquivo) local = FTemLocalFixo ? FLocalFixo : a.Local.Local();
  try {
    AssinarPdf(caminho, *FCertificado, local, std::time(nullptr),
               FPedido.Carimbo.Url.empty() ? nullptr : &FPedido.Carimbo);
    // B-LT: the revocation data fetched after signing, so that they speak of the signed moment.
    if (FPedido.ValidacaoLonga)
      AcrescentarValidacaoLonga(caminho,
                                ColherValidacao(*FCertificado, FPedido.Carimbo.TempoLimite));
  } catch (const ErroApp& e) {
    // The print's single file has no name to add, so its error passes unchanged.
    if (arquivo.empty()) throw;
    throw ErroApp(arquivo + ": " + e.what());
  }
  // Recorded only once the signature and the validation data, if asked for, are both in the file;
  // a failure above leaves no entry for Resumo to count.
  FAssinados.emplace_back(arquivo, local);
}

std::string AssinaturaLivro::Resumo() const {
  std::string quem = FCertificado->Titular();
  // Shorter documents are left out, which also keeps Formatado within its minimum length.
  if (FCertificado->Documento().size() >= 11)
    quem += " (" + Formatado(FCertificado->Documento()) + ")";
  std::string r = "Assinado digitalmente por " + quem;
  if (!FPedido.Carimbo.Url.empty()) r += ", com carimbo de tempo";
  if (FPedido.ValidacaoLonga) r += " e validação de longo prazo";
  // A single unnamed file gets its page directly, with no count or file name; a page of zero reads
  // as an invisible signature.
  if (FAssinados.size() == 1 && FAssinados[0].first.empty()) {
    const int pagina = FAssinados[0].second.Pagina;
    return r + (pagina > 0 ? "; assinatura visível na página " + std::to_string(pagina)
                           : "; assinatura invisível");
  }
  r +=
      " em " + std::to_string(FAssinados.size()) + " arquivo" + (FAssinados.size() == 1 ? "" : "s");
  if (FPedido.Invisivel) return r + "; assinatura invisível";
  r += "; assinatura visível";
  const char* sep = " ";
  for (const auto& [nome, local] : FAssinados) {
    // Just the part after the last '/' is shown: "/tmp/a/livro.pdf" on page 12 reads "na página 12
    // de livro.pdf".
    const size_t barra = nome.rfind('/');
    r += sep + std::string("na página ") + std::to_string(local.Pagina) + " de " +
         (barra == std::string::npos ? nome : nome.substr(barra + 1));
    sep = ", ";
  }
  return r;
}
