#include "print/pedido_impressao.h"

#include <set>
#include <string>

#include "base/erros.h"
#include "host/format.h"
#include "host/system.h"
#include "print/banco_app.h"
#include "print/caminhos.h"

// The parameter form filled as the user would, field by field, with the plug-in's reactions.
void PreencherFormulario(FormularioParametros& form, const PedidoImpressao& p,
                         const std::string& estado) {
  form.Abrir({
      {"pEstado", estado},
      {"pDataInicial", p.Inicio},
      {"pDataFinal", p.Fim},
      {"ReportFor", std::to_string(p.Modelo)},
      // A worker's share of a selection is still a selection of several establishments.
      {"pCodigoEstab",
       p.Estabs.size() == 1 && p.ParteFd < 0 ? std::to_string(p.Estabs[0]) : std::string()},
      {"pAtualizarControleLivro", p.AtualizarControle ? "1" : "0"},
      {"pImprimirTermos", "0"},
      {"pImprimirMovimento", std::to_string(p.Movimento)},
      {"pAssinCont", "0"},
      {"pCodigoCont", ""},
      {"pAssinSocio", "0"},
  });
  if (p.Termos) form.Aplicar("pImprimirTermos", "1", "--termos", "");
  if (p.AssinaturaContador)
    form.Aplicar("pAssinCont", "1", "--assinatura-contador",
                 "a assinatura do contador só é impressa nos termos; use também --termos");
  if (p.CodigoContador)
    form.Aplicar("pCodigoCont", std::to_string(*p.CodigoContador), "--codigo-contador",
                 p.Termos ? "o código do contador só vale com a assinatura do contador; use "
                            "também --assinatura-contador"
                          : "o código do contador só vale nos termos, com a assinatura do "
                            "contador; use também --termos e --assinatura-contador");
  if (p.AssinaturaSocio)
    form.Aplicar("pAssinSocio", "1", "--assinatura-socio",
                 "a assinatura do sócio só é impressa nos termos; use também --termos");
}

void ConferirCombinacoes(const PedidoImpressao& p) {
  // Without a code the terms would fail half-way through the print; without terms the form
  // refuses the signature itself, with its own reason.
  if (p.AssinaturaContador && p.Termos && !p.CodigoContador)
    throw ErroUso(
        "--assinatura-contador exige o contador que assina: informe --codigo-contador N "
        "(veja os códigos com 'livro-apuracao contadores --db " +
        p.Db + "')");
  if (p.Rascunho && p.AtualizarControle)
    throw ErroUso(
        "--rascunho imprime um livro sem valor fiscal, que não é gravado no controle de livros; "
        "retire --atualizar-controle ou --rascunho");
}
