/*
 * Writes pass through Definir, which stores the text and then runs the plug-in, so whether Aplicar
 * accepts a field can depend on those set before it.
 */
#include "print/formulario.h"

#include "base/erros.h"

FormularioParametros::FormularioParametros(TkpqPowerParam& params, TkrwBaseDll& plugin)
    : FParams(params), FPlugin(plugin) {}

void FormularioParametros::Definir(const std::string& nome, const std::string& valor) {
  // Parameter and control both take the text first, so the plug-in's reaction starts from matching
  // values.
  FParams.SetValues(nome, valor);
  FParams.EdFindFieldControl(nome)->SetAsString(valor);
  FPlugin.DoParamChange(nullptr, &FParams.Param(nome));
}

void FormularioParametros::Abrir(const std::vector<CampoFormulario>& campos) {
  // Habilitado is not consulted: a field disabled by an earlier one's reaction still gets its
  // starting text.
  for (const auto& c : campos) Definir(c.Nome, c.Valor);
}

void FormularioParametros::Aplicar(const std::string& nome, const std::string& valor,
                                   const std::string& opcao, const std::string& motivo) {
  // Tested at call time, so a field that another one enables must be applied after it.
  if (!Habilitado(nome))
    throw ErroUso(
        "a opção " + opcao + " não pode ser usada aqui: " +
        (motivo.empty() ? "o campo " + nome + " está desabilitado no formulário" : motivo));
  Definir(nome, valor);
}

bool FormularioParametros::Habilitado(const std::string& nome) {
  return FParams.EdFindFieldControl(nome)->Enabled();
}

std::string FormularioParametros::Texto(const std::string& nome) {
  return FParams.EdFindFieldControl(nome)->GetAsString();
}
