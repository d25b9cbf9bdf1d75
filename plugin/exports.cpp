// The library's two entry points; everything else stays hidden.
#include "host/export.h"
#include "host/plugin_abi.h"
#include "plugin/class_ref.h"
#include "plugin/kTribORLivroApuracaoICMSRJ.h"

KPLUGIN_API const TkReportClass* KPLUGIN_CALL ClassDll() {
  return FClassDll;
}

KPLUGIN_API void KPLUGIN_CALL Imprimir(int32_t ARep) {
  ImprimirRelatorio(ARep, FClassDll);
}
