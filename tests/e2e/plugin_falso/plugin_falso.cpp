// A report plug-in that differs from the real one only where the host must refuse it: its ABI
// version or its version text (chosen at compile time).
#include "host/export.h"
#include "host/plugin_abi.h"

namespace {
class TkRelatorioFalso : public TkrwBaseDll {
 public:
  using TkrwBaseDll::TkrwBaseDll;
  std::string Versao() override { return KFALSO_VERSAO; }
};

TkrwBaseDll* CriarFalso(TkrwReport* rep) {
  return new TkRelatorioFalso(rep);
}
const TkReportClass kClasseFalsa{KFALSO_ABI, "TkRelatorioFalso", CriarFalso};
}  // namespace

KPLUGIN_API const TkReportClass* ClassDll() {
  return &kClasseFalsa;
}
KPLUGIN_API void Imprimir(int32_t) {}
