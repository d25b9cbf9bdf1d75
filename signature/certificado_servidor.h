// The office server's TLS certificate, checked before the server listens: the PEM files the
// HTTP library loads are read here first, so a wrong pair fails with its reason.
#pragma once

#include <string>

// Empty when `certificado` (PEM, the server's certificate first, then its chain) and `chave`
// (PEM private key, not encrypted) can be read, belong together and the certificate is within
// its validity today; otherwise why not, in Portuguese, naming the file at fault.
std::string MotivoCertificadoServidorInvalido(const std::string& certificado,
                                              const std::string& chave);
