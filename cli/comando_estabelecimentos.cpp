/*
 * Lists the companies of a database and, under each, its establishments in aligned columns. The
 * database is opened for reading, and the service built on it formats the registration numbers, so
 * it must not outlive the connection. Text from the data passes through an escaping step before it
 * reaches the terminal.
 */
#include <cstdio>
#include <string>

#include "base/argumentos.h"
#include "base/erros.h"
#include "cli/ajuda.h"
#include "cli/comandos.h"
#include "fiscal/estabelecimentos.h"
#include "fiscal/servicos_fiscais.h"
#include "host/format.h"
#include "print/banco_app.h"
#include "print/terminal.h"

namespace {
// Pads to `largura` characters (not bytes), so that accented names keep the columns aligned.
// Control characters of the data are shown escaped (SemControles).
std::string Coluna(const std::string& texto, int largura) {
  // Escaping comes before measuring because an escaped character takes more room than the
  // original.
  const std::string s = SemControles(texto);
  int n = Utf8Length(s);
  // A short text is filled to largura plus one separating space: "Niterói" has 7 characters, so
  // with 32 it gets 26 spaces. A longer one is not cut; it gets one space and pushes the rest of
  // its row to the right.
  return n >= largura ? s + " " : s + std::string(static_cast<size_t>(largura - n + 1), ' ');
}

// 2 is CPF and 3 is CEI; any other value, zero included, is treated as CNPJ.
TkTipoInscrFederal TipoInscr(int t) {
  return t == 2 ? TkTipoInscrFederal::tifCPF
                : (t == 3 ? TkTipoInscrFederal::tifCEI : TkTipoInscrFederal::tifCNPJ);
}
}  // namespace

int ComandoEstabelecimentos(int argc, char** argv) {
  Argumentos args(argc, argv, 1, {{"db", true}});
  if (args.PediuAjuda()) {
    std::fputs(kAjudaEstabelecimentos, stdout);
    return kSaidaSucesso;
  }
  auto banco = AbrirBancoExistente(args.Obrigatorio("db"), false);
  TkServicosFiscais servicos(*banco);
  auto empresas = ListarEmpresas(*banco);
  if (empresas.empty()) {
    std::puts("O banco não tem empresas cadastradas.");
    return kSaidaSucesso;
  }
  for (const auto& e : empresas) {
    std::printf(
        "Empresa %d - %s  %s\n", e.Codigo, SemControles(e.Nome).c_str(),
        servicos.FormatarInscrFederal(TipoInscr(e.TipoInscr), e.InscrFederal, e.Codigo, true)
            .c_str());
    auto estabs = ListarEstabelecimentos(*banco, e.Codigo);
    if (estabs.empty()) {
      std::puts("  (sem estabelecimentos)");
      continue;
    }
    // The widths here must match those of the rows below, or the headings drift from their
    // columns.
    std::printf("  %s%s%s%s%s%s\n", Coluna("Estab", 6).c_str(), Coluna("Nome", 32).c_str(),
                Coluna("UF", 2).c_str(), Coluna("Inscr. federal", 20).c_str(),
                Coluna("Inscr. estadual", 15).c_str(), "Atividade");
    for (const auto& s : estabs) {
      // The closing date is read just for an inactive establishment; an active one shows its start
      // alone.
      std::string atividade = "desde " + DateToStr(s.DataInicioAtiv);
      if (!s.Ativo) atividade = DateToStr(s.DataInicioAtiv) + " a " + DateToStr(s.DataEncerAtiv);
      std::string federal = servicos.FormatarInscrFederal(TipoInscr(s.TipoInscr), s.InscrFederal,
                                                          s.CodigoEmpresa, true);
      std::printf(
          "  %s%s%s%s%s%s\n", Coluna(std::to_string(s.Codigo), 6).c_str(),
          Coluna(s.Nome, 32).c_str(), Coluna(s.SiglaEstado, 2).c_str(), Coluna(federal, 20).c_str(),
          Coluna(servicos.FormatarInscricaoEstadual(s.InscrEstad), 15).c_str(), atividade.c_str());
    }
  }
  return kSaidaSucesso;
}
