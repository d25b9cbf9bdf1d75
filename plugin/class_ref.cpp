#include "plugin/class_ref.h"

#include <memory>

#include "host/format.h"
#include "host/registry.h"
#include "plugin/kTribORLivroApuracaoICMSRJ.h"

namespace {

TkrwBaseDll* CriarLivroApuracao(TkrwReport* rep) {
  return new TkTribORLivroApuracaoICMSRJ(rep);
}

// Constant-initialised: the reference is in place before any code of the library can run.
constexpr TkReportClass kClasseLivroApuracao{kPluginAbiVersion, "TkTribORLivroApuracaoICMSRJ",
                                             &CriarLivroApuracao};

}  // namespace

const TkReportClass* FClassDll = &kClasseLivroApuracao;

void ImprimirRelatorio(int32_t ARep, const TkReportClass* classe) {
  // The handle is looked up among live reports, never dereferenced as an address.
  auto* rep = dynamic_cast<TkrwReport*>(TkReportHandles::Resolve(ARep));
  if (rep == nullptr)
    throw Exception("Erro: Endereço: " + IntToHex(static_cast<uint32_t>(ARep), 8) +
                    " nao é de relatório.");
  if (classe == nullptr) throw Exception("FClassDll está nil.");
  std::unique_ptr<TkrwBaseDll> livro(classe->Create(rep));
  livro->ImprimirInterno();
}
