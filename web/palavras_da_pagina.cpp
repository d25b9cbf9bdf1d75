/*
 * Rewords messages written for the command line so that they make sense in the browser form. File
 * paths are first exchanged for the names the caller pairs with them, then an ordered list of
 * patterns turns options into the labels of the page and drops pointers to commands. Text that
 * nothing matches passes through unchanged.
 */
#include "web/palavras_da_pagina.h"

#include <regex>

namespace {

// De is searched for and Para takes its place; an empty Para deletes the match. Para is read as a
// regex_replace format, where a dollar sign has a special meaning.
struct Troca {
  std::regex De;
  const char* Para;
};

// Whole phrases first, then the options left, then the commands left.
const std::vector<Troca>& Trocas() {
  // Built on the first call and kept, since compiling the patterns is costly. Order matters: if
  // the bare --estado came first, "informe o estado do livro com --estado" would no longer match
  // its whole phrase and would keep the command line's verb.
  static const std::vector<Troca> kTrocas = [] {
    const auto r = [](const char* e) { return std::regex(e, std::regex::ECMAScript); };
    return std::vector<Troca>{
        {r(R"( \(veja os códigos com 'livro-apuracao [a-z]+ --db [^']*'\))"), ""},
        {r(R"(--assinatura-contador exige o contador que assina: informe --codigo-contador N)"),
         "a assinatura do contador exige o contador que assina: escolha-o em \"Contador\""},
        {r(R"(não cadastrado em --codigo-contador)"),
         "não cadastrado (escolha-o na lista \"Contador\")"},
        {r(R"(informe o estado do livro com --estado)"), "escolha o estado em \"Estado do livro\""},
        {r(R"(importe a EFD do período com 'livro-apuracao importar-efd')"),
         "importe a EFD do período em \"Importar EFD\""},
        {r(R"( Nada foi impresso nem registrado; veja 'livro-apuracao livros --db [^']*' \(para )"
           R"(reimprimir: 'livro-apuracao reimprimir'; para refazer: 'livro-apuracao livros )"
           R"(--anular'\))"),
         " Nada foi impresso nem registrado: o período já tem livro gravado (para refazê-lo, "
         "anule antes o livro gravado)."},
        {r(R"(; use --substituir para substituí-los)"),
         "; marque \"Substituir um período já importado\" para substituí-los"},
        {r(R"(, use --aceitar-cnpj-invalido)"), ", marque \"Aceitar CNPJ com dígitos inválidos\""},
        {r(R"( \(--aceitar-cnpj-invalido\))"), ""},
        {r(R"(--atualizar-controle precisa gravar)"), "a impressão definitiva precisa gravar"},
        {r(R"(^--rascunho imprime)"), "o rascunho imprime"},
        {r(R"(retire --atualizar-controle ou --rascunho)"),
         "desmarque \"Impressão definitiva\" ou \"Rascunho\""},
        {r(R"( \(confira o caminho em --db; um banco novo é criado com 'livro-apuracao )"
           R"(importar-efd' ou 'livro-apuracao demo'\))"),
         " (importe um arquivo da EFD em \"Importar EFD\" para criá-lo)"},
        {r(R"(; confira o caminho em --db\))"), ")"},
        {r(R"(--estado)"), "\"Estado do livro\""},
        {r(R"(--codigo-contador)"), "\"Contador\""},
        {r(R"(--assinatura-contador)"), "\"Assinatura do contador\""},
        {r(R"(--assinatura-socio)"), "\"Assinatura do sócio\""},
        {r(R"(--termos)"), "\"Imprimir termos de abertura e de encerramento\""},
        {r(R"(--modelo)"), "\"Modelo de impressão\""},
        {r(R"(--movimento)"), "\"Movimento\""},
        {r(R"(--substituir)"), "\"Substituir um período já importado\""},
        // What is left points at a command the page does not have: the pointer goes, the fact
        // stays.
        {r(R"( \((veja|use|informe)[^()]*'livro-apuracao [^']*'[^()]*\))"), ""},
        {r(R"(; (veja|use) '?livro-apuracao [^;)]*)"), ""},
    };
  }();
  return kTrocas;
}

}  // namespace

// Works on its own copy of the text. Pairs apply in the order given, so a path that is the
// beginning of another must come after it, or the longer one is cut.
std::string NasPalavrasDaPagina(std::string texto,
                                const std::vector<std::pair<std::string, std::string>>& arquivos) {
  for (const auto& [caminho, nome] : arquivos) {
    // An empty path would be found at every position and the loop below would never end.
    if (caminho.empty()) continue;
    // The search resumes after the inserted name, so a name that contains its own path, such as
    // "novo a.txt" for "a.txt", is not replaced again.
    for (size_t i = texto.find(caminho); i != std::string::npos;
         i = texto.find(caminho, i + nome.size()))
      texto.replace(i, caminho.size(), nome);
  }
  // Runs after the paths, because a path containing an option's text would be altered here and
  // then no longer found. Each pattern sees the result of the ones before it.
  for (const auto& t : Trocas()) texto = std::regex_replace(texto, t.De, t.Para);
  return texto;
}
