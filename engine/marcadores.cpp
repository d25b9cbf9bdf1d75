#include "engine/marcadores.h"

namespace {

std::string Preencher(const std::string& modelo,
                      const std::vector<std::pair<std::string, std::string>>& valores) {
  std::string r;
  bool algum = false;
  for (size_t i = 0; i < modelo.size();) {
    const size_t fim = modelo[i] == '{' ? modelo.find('}', i) : std::string::npos;
    if (fim == std::string::npos) {
      r += modelo[i++];
      continue;
    }
    const std::string nome = modelo.substr(i + 1, fim - i - 1);
    for (const auto& [n, v] : valores)
      if (n == nome && !v.empty()) {
        r += v;
        algum = true;
      }
    i = fim + 1;
  }
  return algum ? r : std::string();
}

}  // namespace

size_t TkMarcadores::Pagina(const TkPaginaImpressa& p, int numero) {
  if (FNiveis.empty()) return 0;
  if (p.Modulo) {
    FUltimoTermo = numero;
    return 0;
  }
  std::vector<std::pair<std::string, std::string>> valores;
  for (size_t s = 0; s < p.NumSecoes; ++s) {
    const TkSecaoImpressa& sec = p.Secoes[s];
    if (sec.Secao->Numero != 1) continue;
    for (size_t t = 0; t < sec.NumTextos; ++t)
      if (!sec.Textos[t].Item->Nome.empty())
        valores.emplace_back(sec.Textos[t].Item->Nome, sec.Textos[t].Texto);
  }
  FAtuais.resize(FNiveis.size());
  FAbertos.resize(FNiveis.size(), -1);
  const size_t antes = FTodos.size();
  bool mudou = false;
  for (size_t n = 0; n < FNiveis.size(); ++n) {
    const std::string texto = Preencher(FNiveis[n], valores);
    if (!mudou && (texto.empty() || texto == FAtuais[n])) continue;
    if (texto.empty()) continue;
    // An entry that begins right after terms opens on the last of them, the opening term.
    const int destino = FUltimoTermo == 0 ? numero : FUltimoTermo;
    FTodos.push_back({n == 0 ? -1 : FAbertos[n - 1], texto, destino});
    FAbertos[n] = static_cast<int>(FTodos.size() - 1);
    FAtuais[n] = texto;
    mudou = true;
  }
  FUltimoTermo = 0;
  return FTodos.size() - antes;
}
