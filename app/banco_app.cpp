/*
 * Checks a database path and a numeric code typed by the user before they are used, turning bad
 * input into a one-line error.
 */
#include "app/banco_app.h"

#include "app/caminhos.h"
#include "app/codigos_saida.h"
#include "host/format.h"

std::unique_ptr<Banco> AbrirBancoExistente(const std::string& caminho) {
  if (caminho.empty()) throw ErroUso("o caminho do banco (--db) está vazio");
  // Tested before opening, so a mistyped path ends in a message that shows how to create a
  // database.
  if (!Existe(caminho))
    throw ErroApp("banco de dados não encontrado: " + caminho +
                  " (crie um com 'livro-apuracao demo --db " + caminho + "')");
  if (EhDiretorio(caminho)) throw ErroApp("o banco de dados indicado é uma pasta: " + caminho);
  return Banco::Abrir(caminho);
}

int LerCodigo(const std::string& texto, const std::string& opcao) {
  int32_t v = 0;
  // Zero and negative numbers are refused like text that is no number.
  if (!TryStrToInt(texto, v) || v <= 0)
    throw ErroUso("código inválido em " + opcao + ": '" + texto +
                  "' (use um número inteiro positivo)");
  return v;
}
