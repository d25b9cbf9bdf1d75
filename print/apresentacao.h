// How the book's PDF presents itself: its title, its bookmarks and, for a draft, the mark across
// every page.
#pragma once

#include <string>

#include "engine/relatorio.h"
#include "fiscal/banco.h"
#include "host/dataset.h"
#include "print/pedido_impressao.h"

inline constexpr const char* kMarcaRascunho = "Sem valor fiscal - conferência";

// Title "Livro Registro de Apuração do ICMS - <company> - <establishment, or how many> -
// <first day> a <last day>", bookmarks per establishment, book and period from the page header.
TkApresentacao ApresentacaoDoLivro(const PedidoImpressao& p, Banco& banco, TkClientDataSet& estabs);
std::string NomeDaEmpresa(Banco& banco, int empresa);
std::string TituloDoLivro(const std::string& empresa, const std::string& estabelecimentos,
                          const std::string& inicio, const std::string& fim);
