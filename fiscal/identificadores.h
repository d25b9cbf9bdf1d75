// Check digits of the federal and state identifiers the EFD carries.
#pragma once

#include <string>
#include <string_view>

// 14 characters and both mod-11 check digits. With `alfanumerico` (files from July 2026) the
// first 12 may also be letters A-Z, each valued as its code minus 48; the check digits are
// always digits.
bool CNPJValido(std::string_view cnpj, bool alfanumerico);
// 11 digits and both mod-11 check digits.
bool CPFValido(std::string_view cpf);
// A state registration: for RJ 8 digits with its check digit; for another state (whose rule this
// program does not hold) 2 to 14 digits. Empty is not valid.
bool InscricaoEstadualValida(std::string_view ie, std::string_view uf);
// Why `ie` is not valid for `uf`, in the user's words ("dígito verificador errado").
std::string MotivoInscricaoEstadual(std::string_view ie, std::string_view uf);
