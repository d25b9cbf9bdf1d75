// The parameter form of a print, without a window: named fields whose texts become the report
// parameters, and whose enabled state the plug-in decides through DoParamChange.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/report.h"

struct CampoFormulario {
  std::string Nome;   // report parameter name
  std::string Valor;  // text shown by the field's control
};

class FormularioParametros {
 public:
  FormularioParametros(TkpqPowerParam& params, TkrwBaseDll& plugin);

  // Fills every field with its starting text, in order, letting the plug-in react to each one,
  // as a form does when it opens.
  void Abrir(const std::vector<CampoFormulario>& campos);
  // Sets one field as the user would, then runs the plug-in's DoParamChange for it. A field the
  // form holds disabled is refused: ErroUso with `motivo` (or a generic reason) and no change.
  void Aplicar(const std::string& nome, const std::string& valor, const std::string& opcao,
               const std::string& motivo);
  bool Habilitado(const std::string& nome);
  std::string Texto(const std::string& nome);

 private:
  void Definir(const std::string& nome, const std::string& valor);
  TkpqPowerParam& FParams;
  TkrwBaseDll& FPlugin;
};
