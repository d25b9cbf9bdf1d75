// The plug-in's class reference and the print entry, kept out of the exports so that tests
// linking the plug-in's objects reach them directly.
#pragma once

#include <cstdint>

#include "host/plugin_abi.h"

// One print pass on the report whose handle is ARep, through the class reference `classe`.
// Raises "Erro: Endereço: XXXXXXXX nao é de relatório." when the handle denotes no live report,
// and "FClassDll está nil." when `classe` is null.
void ImprimirRelatorio(int32_t ARep, const TkReportClass* classe);
