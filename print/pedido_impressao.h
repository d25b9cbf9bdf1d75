// What a print asks for (the request the front ends fill), and the parameter form filled from it
// field by field with the plug-in's reactions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "print/assinatura_livro.h"
#include "print/formulario.h"

struct PedidoImpressao {
  std::string Db;
  int Empresa = 0;
  std::vector<int> Estabs;  // empty: every establishment of the company
  std::string Inicio, Fim;
  std::string Estado;  // empty: the establishments' state
  int Modelo = 0;
  int Movimento = 1;
  bool Termos = false;
  bool AtualizarControle = false;
  bool AssinaturaContador = false;
  std::optional<int> CodigoContador;
  bool AssinaturaSocio = false;
  bool Sim = false;
  bool Rascunho = false;  // a draft: marked on every page, never recorded
  bool Texto = false;
  std::string Saida;
  std::string SaidaPorEstabelecimento;  // folder of one PDF per establishment, instead of Saida
  std::string Plugin;
  std::string Layouts;
  std::string Mensagens;
  // An existing recorded definitive book or signed PDF may be replaced (otherwise refused).
  bool SubstituirArquivos = false;
  PedidoAssinatura Assinatura;
  bool CsvVirgula = false;  // the messages' CSV in the older comma form
  int Paralelo = 0;         // workers; 0: one per core, at most one per establishment
  int ParteFd = -1;     // a worker of a parallel print: the pipe to the parent (internal option)
  std::string Leitura;  // a worker's snapshot, exported by the parent (internal option)
  // A worker of a signed parallel print: it follows its pages for the signature block's place
  // and reports it with its result (internal option).
  bool LocalAssinatura = false;
};

// Raises ErroUso, naming the option the form refuses and why.
// The request's own combinations, before anything is opened: the accountant's signature in the
// terms without a code, a draft asked to record. Raises ErroUso; every front end and batch asks
// this of each request.
void ConferirCombinacoes(const PedidoImpressao& p);

void PreencherFormulario(FormularioParametros& form, const PedidoImpressao& p,
                         const std::string& estado);
