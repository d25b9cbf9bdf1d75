// RFC 3161 time-stamps: the signature value stamped by a time-stamping authority (PAdES B-T),
// the answer verified before it is used, and a stamp read back from a signature.
#pragma once

#include <string>

// Where the stamp is asked and how long its authority is waited for.
struct PedidoCarimbo {
  std::string Url;       // http:// or https://
  int TempoLimite = 30;  // seconds, for connecting and for the answer
};

// Asks the authority for a stamp over the SHA-256 of `dados` (the signature value) with a nonce
// of its own, and verifies the answer: status granted, the imprint and nonce those asked, and the
// token signed by the authority's certificate it carries, whose use is time-stamping. Returns the
// token (a CMS ContentInfo, DER). Raises ErroApp with the cause (no answer in time, HTTP error,
// rejection, another imprint or nonce, a bad signature).
std::string PedirCarimbo(const PedidoCarimbo& pedido, const std::string& dados);

// A stamp as read back from a signature.
struct CarimboConferido {
  bool Valido = false;     // over `dados`, signed by its authority's certificate
  std::string Quando;      // "dd/mm/aaaa hh:mm:ss UTC"
  std::string Autoridade;  // the authority's certificate's subject
  std::string Motivo;      // why it is not valid
};
// Checks the token `token` (DER) over `dados`.
CarimboConferido ConferirCarimbo(const std::string& token, const std::string& dados);
