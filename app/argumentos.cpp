/*
 * Parses a subcommand's command line against its option table and hands the values out by name.
 * The constructor checks names, missing values and repeats, raising ErroUso at the first
 * violation; the accessors then read the map it filled. SepararLista works apart from the class
 * and splits one value into its comma-separated items.
 */
#include "app/argumentos.h"

#include "app/codigos_saida.h"

namespace {
const OpcaoDef* Procurar(const std::vector<OpcaoDef>& defs, std::string_view nome) {
  for (const auto& d : defs)
    if (d.Nome == nome) return &d;
  return nullptr;
}
}  // namespace

Argumentos::Argumentos(int argc, char** argv, int inicio, const std::vector<OpcaoDef>& defs) {
  for (int i = inicio; i < argc; ++i) {
    std::string_view arg = argv[i];
    // A help request does not end the parse, so a bad argument after it still raises.
    if (arg == "-h" || arg == "--ajuda" || arg == "--help") {
      FAjuda = true;
      continue;
    }
    if (arg.size() < 3 || arg.substr(0, 2) != "--")
      throw ErroUso("argumento inesperado: '" + std::string(arg) + "'");
    std::string_view corpo = arg.substr(2);
    std::string_view nome = corpo;
    bool temIgual = false;
    std::string valor;
    // Only the first '=' splits: --saida=a=b.pdf gives the value a=b.pdf, and --saida= gives an
    // empty value that counts as present.
    if (auto eq = corpo.find('='); eq != std::string_view::npos) {
      nome = corpo.substr(0, eq);
      valor = std::string(corpo.substr(eq + 1));
      temIgual = true;
    }
    const OpcaoDef* def = Procurar(defs, nome);
    if (def == nullptr) throw ErroUso("opção desconhecida: --" + std::string(nome));
    if (def->ComValor) {
      if (!temIgual) {
        if (i + 1 >= argc) throw ErroUso("a opção --" + def->Nome + " exige um valor");
        // The next argument is taken whatever it looks like: --db --sim stores "--sim" as the
        // value of db.
        valor = argv[++i];
      }
    } else if (temIgual) {
      throw ErroUso("a opção --" + def->Nome + " não aceita valor");
    }
    // Indexing creates the entry, for flags too; their empty value is what makes Tem return true.
    auto& lista = FValores[def->Nome];
    if (!lista.empty() && !def->Repetivel)
      throw ErroUso("a opção --" + def->Nome + " foi informada mais de uma vez");
    lista.push_back(std::move(valor));
  }
}

bool Argumentos::Tem(std::string_view nome) const {
  return FValores.find(nome) != FValores.end();
}

std::string Argumentos::Valor(std::string_view nome, const std::string& padrao) const {
  auto it = FValores.find(nome);
  // A stored list has at least one value, so back() is valid here.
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
  // The <= is harmless at the end: for "1," the last pass has i = 2, an empty item, which is
  // dropped.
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
