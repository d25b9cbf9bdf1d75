// Long options of a subcommand: "--nome valor", "--nome=valor" and flags.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

struct OpcaoDef {
  std::string Nome;  // without the leading "--"
  bool ComValor = false;
  bool Repetivel = false;
};

class Argumentos {
 public:
  // Reads argv[inicio..argc). Raises ErroUso for an unknown option (suggesting the nearest one),
  // a missing value, a flag given a value, a non-repeatable option given twice or a stray
  // argument. A name typed with accents ("--saída") is the option without them.
  Argumentos(int argc, char** argv, int inicio, const std::vector<OpcaoDef>& defs);

  bool Tem(std::string_view nome) const;
  // The value of an option given once; `padrao` when absent.
  std::string Valor(std::string_view nome, const std::string& padrao = "") const;
  // Every value of a repeatable option, in the order given.
  std::vector<std::string> Valores(std::string_view nome) const;
  // Raises ErroUso naming the option when it is absent.
  std::string Obrigatorio(std::string_view nome) const;
  bool PediuAjuda() const { return FAjuda; }

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> FValores;
  bool FAjuda = false;
};

// The name among `nomes` nearest to `digitado` (a slip of one or two letters, or a prefix), or
// empty when none is near enough to suggest.
std::string NomeMaisProximo(std::string_view digitado, const std::vector<std::string>& nomes);
// Lower case with the Portuguese accents folded ("saída" -> "saida").
std::string SemAcentos(std::string_view s);

// Splits "1,2, 3" into its non-empty items, blanks trimmed.
std::vector<std::string> SepararLista(std::string_view texto);
