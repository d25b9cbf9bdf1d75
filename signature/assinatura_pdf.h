// The book's PDF signed where it is made: a PAdES baseline B-B signature (detached CMS with
// SHA-256 and signing-certificate-v2, the claimed signing time in the signature's M entry)
// appended as an incremental update, so the engine's bytes stay as they are and are covered.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "signature/carimbo_tempo.h"
#include "signature/validacao_longa.h"

class Signatario;
struct TkPaginaImpressa;

// Where the visible block goes: a page of the file (from 1) and its rectangle in points from the
// page's bottom-left corner, and the font family its text is set in (the page layout's default,
// embedded as the pages' own fonts are). Pagina 0: an invisible signature.
struct LocalAssinatura {
  int Pagina = 0;
  double X = 0, Y = 0, Largura = 0, Altura = 0;
  std::string Familia;
};

// Follows the pages as the engine draws them and settles the block's place: the last closing
// term of the file (below its text when there is room), else the file's last page.
class EscolhaLocalAssinatura {
 public:
  // `antes`: pages of the print that are not in this file (they came before it).
  void Pagina(const TkPaginaImpressa& pagina, int antes = 0);
  // Pagina 0 when no page was drawn.
  LocalAssinatura Local() const;
  // Whether a closing term was drawn, and the place on the last page drawn: a print split among
  // workers takes the place from the last part with a closing term, else from its last part.
  bool TemTermo() const { return FUltimoTermo.Pagina > 0; }
  LocalAssinatura Ultima() const { return FUltima; }

 private:
  LocalAssinatura FUltima, FUltimoTermo;
};

// Signs the complete PDF at `caminho` in place, then reads the file back and verifies the
// signature over the whole file. `agora` is the claimed signing time. Raises ErroApp with the
// cause; on failure the file may be left half-signed and must be discarded by the caller.
// With `carimbo`, the signature is stamped by that time-stamping authority (PAdES B-T), the
// answer verified before it is embedded.
void AssinarPdf(const std::string& caminho, const Signatario& certificado,
                const LocalAssinatura& local, std::time_t agora,
                const PedidoCarimbo* carimbo = nullptr);

// One signature of a PDF as a reader checks it.
struct AssinaturaConferida {
  bool Valida = false;        // the CMS verifies and its digest is that of the bytes it covers
  bool CobreArquivo = false;  // its byte range reaches the file's end: nothing was added after it
  bool CadeiaConfiavel = false;  // the signer chains to a root this machine trusts
  std::string Titular, Documento;
  std::string Quando;       // the claimed signing time, "dd/mm/aaaa hh:mm:ss UTC"
  std::string Motivo;       // why it is not valid (empty when it is)
  bool TemCarimbo = false;  // a time-stamp (B-T) over its value, checked in Carimbo
  CarimboConferido Carimbo;
  // Not covering the file, but followed only by updates that add a document security store.
  bool SoDssDepois = false;
  // B-LT: the file's document security store and the signer's status it proves offline.
  bool TemDss = false;
  int DssCertificados = 0, DssOcsps = 0, DssCrls = 0;
  ValidacaoConferida Validacao;
};
// The signatures of the PDF at `caminho`, in the order of its form's fields (none: unsigned).
// Raises TkPdfIlegivel when the file cannot be read as a PDF.
std::vector<AssinaturaConferida> ConferirAssinaturasPdf(const std::string& caminho);

// PAdES B-LT: appends to the signed file at `caminho` a second incremental update with a
// document security store (the catalog's /DSS) holding `dados`. Raises ErroApp.
void AcrescentarValidacaoLonga(const std::string& caminho, const DadosValidacao& dados);

// SHA-256 of the whole file, in lowercase hex, read in pieces; raises ErroApp with the cause.
std::string ResumoArquivo(const std::string& caminho);
// SHA-256, in lowercase hex, of what identifies the PDF whatever is altered in it or appended to
// it: the first element of its trailer's /ID (new for every print), else its information
// dictionary (title and creation instant); empty when the file cannot be read as a PDF or has
// neither.
std::string IdentidadePdf(const std::string& caminho);
