/*
 * Turns a subcommand's argument list into validated option values and supplies the text helpers
 * that this needs. The constructor walks the arguments once, looks up each name in the caller's
 * definitions, applies that definition's rules, and files the value under the defined name. A name
 * that matches nothing goes to the suggestion path, which folds accents and compares edit
 * distances. The query methods afterwards only read the filled map, so a bad command line raises
 * ErroUso during construction, except for a missing required option, which is raised when it is
 * asked for.
 */
#include "base/argumentos.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "base/erros.h"

namespace {
// Tries the name exactly as typed over the whole list before folding it, so an exact match wins.
// The pointer returned points into `defs` and holds only while that vector is unchanged.
const OpcaoDef* Procurar(const std::vector<OpcaoDef>& defs, std::string_view nome) {
  for (const auto& d : defs)
    if (d.Nome == nome) return &d;
  std::string simples = SemAcentos(nome);
  for (const auto& d : defs)
    if (d.Nome == simples) return &d;
  return nullptr;
}

// Edit distance counting a swap of two neighbours as one edit.
size_t Distancia(std::string_view a, std::string_view b) {
  // d[i][j] is the cost of turning the first i letters of `a` into the first j of `b`; row and
  // column 0 are pure deletions and insertions.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t custo = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + custo});
      // Two crossed neighbours cost one edit over the state before both: "daods" against "dados"
      // gives 1, where substitutions alone would give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}
}  // namespace

std::string SemAcentos(std::string_view s) {
  // Two-byte UTF-8 letters of Portuguese, lower and upper case, and their plain letter.
  static const std::pair<const char*, char> kLetras[] = {
      {"á", 'a'}, {"à", 'a'}, {"â", 'a'}, {"ã", 'a'}, {"é", 'e'}, {"ê", 'e'}, {"í", 'i'},
      {"ó", 'o'}, {"ô", 'o'}, {"õ", 'o'}, {"ú", 'u'}, {"ü", 'u'}, {"ç", 'c'}, {"Á", 'a'},
      {"À", 'a'}, {"Â", 'a'}, {"Ã", 'a'}, {"É", 'e'}, {"Ê", 'e'}, {"Í", 'i'}, {"Ó", 'o'},
      {"Ô", 'o'}, {"Õ", 'o'}, {"Ú", 'u'}, {"Ç", 'c'}};
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    bool trocou = false;
    for (const auto& [letra, simples] : kLetras)
      if (s.substr(i, 2) == letra) {
        out += simples;
        // The letter takes two bytes, so its second byte is skipped here and the loop's own
        // increment skips the first.
        ++i;
        trocou = true;
        break;
      }
    if (!trocou) out += static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
  }
  return out;
}

std::string NomeMaisProximo(std::string_view digitado, const std::vector<std::string>& nomes) {
  std::string d = SemAcentos(digitado);
  // Without this, an empty name would lie within the limit of any option of one letter.
  if (d.empty()) return {};
  std::string melhor;
  size_t menor = std::string::npos;
  for (const auto& n : nomes) {
    size_t dist = Distancia(d, n);
    // A name cut short ("--atualizar") points at the option it begins.
    if (n.size() > d.size() && n.compare(0, d.size(), d) == 0 && d.size() >= 3) dist = 1;
    // The strict comparison keeps the earlier name when two are equally near.
    if (dist < menor) {
      menor = dist;
      melhor = n;
    }
  }
  // Short names allow one edit only, since two would turn a name of four letters or fewer into an
  // almost unrelated one.
  size_t limite = d.size() <= 4 ? 1 : 2;
  return menor <= limite ? melhor : std::string();
}

Argumentos::Argumentos(int argc, char** argv, int inicio, const std::vector<OpcaoDef>& defs) {
  for (int i = inicio; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--ajuda" || arg == "--help") {
      FAjuda = true;
      continue;
    }
    // The size test also rejects a bare "--", which has no name.
    if (arg.size() < 3 || arg.substr(0, 2) != "--")
      throw ErroUso("argumento inesperado: '" + std::string(arg) + "'");
    std::string_view corpo = arg.substr(2);
    std::string_view nome = corpo;
    bool temIgual = false;
    std::string valor;
    // Only the first '=' splits, so "--filtro=a=b" carries the value "a=b"; "--filtro=" gives an
    // empty value and still counts as given.
    if (auto eq = corpo.find('='); eq != std::string_view::npos) {
      nome = corpo.substr(0, eq);
      valor = std::string(corpo.substr(eq + 1));
      temIgual = true;
    }
    const OpcaoDef* def = Procurar(defs, nome);
    if (def == nullptr) {
      std::vector<std::string> nomes;
      for (const auto& d : defs) nomes.push_back(d.Nome);
      nomes.emplace_back("ajuda");
      std::string perto = NomeMaisProximo(nome, nomes);
      throw ErroUso("opção desconhecida: --" + std::string(nome) +
                    (perto.empty() ? std::string() : "; você quis dizer --" + perto + "?"));
    }
    if (def->ComValor) {
      if (!temIgual) {
        if (i + 1 >= argc) throw ErroUso("a opção --" + def->Nome + " exige um valor");
        // The next argument is taken as the value whatever it looks like, even when it begins with
        // "--".
        valor = argv[++i];
      }
    } else if (temIgual) {
      throw ErroUso("a opção --" + def->Nome + " não aceita valor");
    }
    // Keyed by the defined name, so accented and plain spellings share one list and count together
    // as a repetition.
    auto& lista = FValores[def->Nome];
    if (!lista.empty() && !def->Repetivel)
      throw ErroUso("a opção --" + def->Nome + " foi informada mais de uma vez");
    // A flag stores an empty string; that entry is what Tem finds.
    lista.push_back(std::move(valor));
  }
}

bool Argumentos::Tem(std::string_view nome) const {
  return FValores.find(nome) != FValores.end();
}

std::string Argumentos::Valor(std::string_view nome, const std::string& padrao) const {
  auto it = FValores.find(nome);
  return it == FValores.end() ? padrao : it->second.back();
}

std::vector<std::string> Argumentos::Valores(std::string_view nome) const {
  auto it = FValores.find(nome);
  return it == FValores.end() ? std::vector<std::string>{} : it->second;
}

std::string Argumentos::Obrigatorio(std::string_view nome) const {
  if (!Tem(nome)) throw ErroUso("falta a opção --" + std::string(nome));
  return Valor(nome);
}

std::vector<std::string> SepararLista(std::string_view texto) {
  std::vector<std::string> itens;
  size_t i = 0;
  // The bound is inclusive so that the last item is handled when no comma follows it; `fim + 1`
  // then passes the end and stops the loop.
  while (i <= texto.size()) {
    size_t fim = texto.find(',', i);
    if (fim == std::string_view::npos) fim = texto.size();
    std::string_view item = texto.substr(i, fim - i);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) itens.emplace_back(item);
    i = fim + 1;
  }
  return itens;
}
