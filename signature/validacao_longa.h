// What a verifier needs years later (PAdES B-LT): the signer's chain and the revocation data of
// each certificate in it, fetched from the addresses the certificates name, verified, and read
// back from a document security store without any network.
#pragma once

#include <openssl/types.h>

#include <string>
#include <vector>

class Signatario;

// Certificates, OCSP answers and CRLs, each as DER.
struct DadosValidacao {
  std::vector<std::string> Certificados, Ocsps, Crls;
};

// For each certificate of the signer's chain but its root: an OCSP answer from its AIA address
// (nonce, status and responder's signature checked), else the CRL of its distribution point
// (issuer's signature checked). Raises ErroApp when a certificate is revoked or its status
// unknown, when its issuer is not in the chain, when it names no address, or when an address
// does not answer within `tempoLimite` seconds.
DadosValidacao ColherValidacao(const Signatario& signatario, int tempoLimite);

// The signer's status as the data alone say, with no network: a good OCSP answer for it, signed
// by its issuer or a responder the issuer delegated, or a CRL of its issuer that does not list it.
struct ValidacaoConferida {
  bool Valida = false;
  std::string Fonte;   // "resposta OCSP de dd/mm/aaaa hh:mm:ss UTC" or "LCR de ..."
  std::string Motivo;  // why not
};
ValidacaoConferida ConferirValidacao(X509* signatario, const DadosValidacao& dados);
