/*
 * Turns the named texts of each printed page header into a bookmark tree and writes that tree as a
 * PDF outline. Pages must arrive in print order, since a level opens an entry by comparing its
 * text with the one kept from earlier pages. The entries refer to parents by index, and the writer
 * turns those indexes into linked PDF objects.
 */
#include "engine/marcadores.h"

#include <algorithm>

namespace {

// Replaces each {name} with its value. A result in which no placeholder got a value comes back
// empty, so fixed text alone never makes a bookmark: "Book {N}" without N gives "", not "Book ". A
// '{' with no '}' after it is kept as text.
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
    // Each term page overwrites the previous one: after terms numbered 5 and 6, an entry beginning
    // on page 7 points at 6.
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
    // Once an outer level changes, the inner ones open again even with the same text. Going from
    // A/X to A/Y adds only Y; going on to B/Y adds both B and a new Y beneath it.
    if (!mudou && (texto.empty() || texto == FAtuais[n])) continue;
    if (texto.empty()) continue;
    // An entry that begins right after terms opens on the last of them, the opening term.
    const int destino = FUltimoTermo == 0 ? numero : FUltimoTermo;
    FTodos.push_back({n == 0 ? -1 : FAbertos[n - 1], texto, destino});
    FAbertos[n] = static_cast<int>(FTodos.size() - 1);
    FAtuais[n] = texto;
    mudou = true;
  }
  // Cleared even when the page added no entry, so a later entry cannot point back at these terms.
  FUltimoTermo = 0;
  return FTodos.size() - antes;
}

int EscreverContorno(TkEscritorPdf& e, const std::vector<TkMarcador>& todos,
                     const std::vector<int>& paginas) {
  if (todos.empty()) return 0;
  const int raiz = e.Reservar();
  std::vector<int> obj(todos.size());
  // All object numbers are reserved before anything is written, because an entry refers to
  // siblings and children that come after it.
  for (auto& o : obj) o = e.Reservar();
  // Children of each entry (and of the root, last), in order.
  std::vector<std::vector<size_t>> filhos(todos.size() + 1);
  for (size_t i = 0; i < todos.size(); ++i)
    filhos[todos[i].Pai < 0 ? todos.size() : static_cast<size_t>(todos[i].Pai)].push_back(i);
  auto ref = [](std::string& t, const char* chave, int n) {
    t += chave;
    AnexarInteiro(t, n);
    t += " 0 R";
  };
  std::string t;
  for (size_t i = 0; i < todos.size(); ++i) {
    const TkMarcador& m = todos[i];
    const auto& irmaos = filhos[m.Pai < 0 ? todos.size() : static_cast<size_t>(m.Pai)];
    const size_t pos =
        static_cast<size_t>(std::find(irmaos.begin(), irmaos.end(), i) - irmaos.begin());
    t = "<< /Title ";
    AnexarTextoPdf(t, m.Texto);
    ref(t, " /Parent ", m.Pai < 0 ? raiz : obj[static_cast<size_t>(m.Pai)]);
    if (pos > 0) ref(t, " /Prev ", obj[irmaos[pos - 1]]);
    if (pos + 1 < irmaos.size()) ref(t, " /Next ", obj[irmaos[pos + 1]]);
    if (!filhos[i].empty()) {
      ref(t, " /First ", obj[filhos[i].front()]);
      ref(t, " /Last ", obj[filhos[i].back()]);
      // A negative count marks the entry as closed; its size is the number of direct children, as
      // those are closed too.
      t += " /Count -";
      AnexarInteiro(t, static_cast<int64_t>(filhos[i].size()));
    }
    // Pages count from 1 and the vector from 0, so page 3 reads paginas[2]; a page of 0 falls back
    // to the first. The vector needs an object for the highest page used.
    ref(t, " /Dest [", paginas[static_cast<size_t>(std::max(1, m.Pagina) - 1)]);
    t += " /XYZ null null null] >>";
    e.Iniciar(obj[i]);
    e << t;
    e.Terminar();
  }
  const auto& topo = filhos[todos.size()];
  t = "<< /Type /Outlines";
  ref(t, " /First ", obj[topo.front()]);
  ref(t, " /Last ", obj[topo.back()]);
  t += " /Count ";
  AnexarInteiro(t, static_cast<int64_t>(topo.size()));
  t += " >>";
  e.Iniciar(raiz);
  e << t;
  e.Terminar();
  return raiz;
}
