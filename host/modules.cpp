/*
 * Builds two module classes; TkDMPowerParam starts with FParams closed and raises an Exception for
 * every property lookup.
 */
#include "host/modules.h"

TkDMPowerParam::TkDMPowerParam() {
  FParams.SetClosed(true);
}
TkDMPowerParam::~TkDMPowerParam() = default;

TObject* TkDMPowerParam::GetPropertyValue(std::string_view name) {
  throw Exception("Propriedade '" + std::string(name) + "' não existe em " + Name());
}

TkDMReport::TkDMReport() = default;
TkDMReport::~TkDMReport() = default;
