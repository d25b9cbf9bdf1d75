// The book control in the browser form: the books and the recorded prints of a company's
// establishments, their numbering set-up, and the annulment of a recorded print, through the
// same fiscal functions the command line's `livros` and `numeracao` use.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

class Banco;

// {"estabs": [{codigo, nome, uf, numeracao: {...}, padrao, livros: [...], impressos: [...]}]}.
nlohmann::json LivrosDaEmpresa(Banco& banco, int empresa);
// Annuls the recorded print {empresa, estab, livro, folha, motivo}; raises ErroUso without a
// reason and EDatabaseError as AnularLivroImpresso does. Gives the row as annulled.
nlohmann::json AnularImpressao(const std::string& db, const nlohmann::json& pedido);
// Replaces the set-up {empresa, estab, livroInicial, folhaInicial, folhaLimite, textoFolha,
// todasPaginas, livroPorAno}; raises ErroUso with MotivoNumeracaoInvalida's reason.
nlohmann::json GravarNumeracao(const std::string& db, const nlohmann::json& pedido);
