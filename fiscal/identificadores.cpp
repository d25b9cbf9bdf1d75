/*
 * Checks identifiers by arithmetic alone, with no database access. The CNPJ and CPF tests share
 * DigitoMod11 and differ in length, weights and permitted characters. The state registration rules
 * sit in MotivoInscricaoEstadual, and InscricaoEstadualValida merely asks whether it returned no
 * reason, so verdict and message cannot disagree.
 */
#include "fiscal/identificadores.h"

namespace {

bool Digito(char c) {
  return c >= '0' && c <= '9';
}
bool SoDigitos(std::string_view s) {
  for (char c : s)
    if (!Digito(c)) return false;
  return !s.empty();
}

// The mod-11 check digit of `s` with `pesos` (one per character): 0 for a remainder below 2,
// else 11 minus the remainder.
int DigitoMod11(std::string_view s, const int* pesos) {
  int soma = 0;
  // A letter is valued by the same subtraction: 'A' gives 65 - 48 = 17.
  for (size_t i = 0; i < s.size(); ++i) soma += (s[i] - '0') * pesos[i];
  int r = soma % 11;
  return r < 2 ? 0 : 11 - r;
}

}  // namespace

bool CNPJValido(std::string_view cnpj, bool alfanumerico) {
  // The length test must come first, since substr(12) throws on a shorter text.
  if (cnpj.size() != 14 || !SoDigitos(cnpj.substr(12))) return false;
  for (char c : cnpj.substr(0, 12))
    if (!Digito(c) && !(alfanumerico && c >= 'A' && c <= 'Z')) return false;
  static const int k1[] = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  // One weight longer than k1 because the second digit also covers the first check digit.
  static const int k2[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  return DigitoMod11(cnpj.substr(0, 12), k1) == cnpj[12] - '0' &&
         DigitoMod11(cnpj.substr(0, 13), k2) == cnpj[13] - '0';
}

bool CPFValido(std::string_view cpf) {
  if (cpf.size() != 11 || !SoDigitos(cpf)) return false;
  static const int k1[] = {10, 9, 8, 7, 6, 5, 4, 3, 2};
  static const int k2[] = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2};
  return DigitoMod11(cpf.substr(0, 9), k1) == cpf[9] - '0' &&
         DigitoMod11(cpf.substr(0, 10), k2) == cpf[10] - '0';
}

std::string MotivoInscricaoEstadual(std::string_view ie, std::string_view uf) {
  if (ie.empty()) return "não informada";
  if (!SoDigitos(ie)) return "só pode ter dígitos";
  if (uf == "RJ") {
    if (ie.size() != 8) return "a do RJ tem 8 dígitos";
    static const int k[] = {2, 7, 6, 5, 4, 3, 2};
    int soma = 0;
    // For 1234567 the sum is 2+14+18+20+20+18+14 = 106, remainder 7, so the eighth digit must be
    // 4.
    for (size_t i = 0; i < 7; ++i) soma += (ie[i] - '0') * k[i];
    int r = soma % 11;
    if ((r <= 1 ? 0 : 11 - r) != ie[7] - '0') return "dígito verificador errado";
    return "";
  }
  if (ie.size() < 2 || ie.size() > 14) return "deve ter de 2 a 14 dígitos";
  return "";
}

bool InscricaoEstadualValida(std::string_view ie, std::string_view uf) {
  return MotivoInscricaoEstadual(ie, uf).empty();
}
