/*
 * Reads the assessed periods of each establishment in a print's dataset, then decides from them
 * whether the print may go on. The list from the first function is the input of the second, which
 * stops the print by throwing and only warns on stderr about options that have no effect or look
 * odd. Both walk the same dataset cursor and leave it on the first record.
 */
#include "print/periodos_impressao.h"

#include <cstdio>
#include <set>
#include <string>

#include "base/erros.h"
#include "host/format.h"

// An establishment without periods still gets its entry, with an empty list; the check below needs
// it to name every establishment searched.
std::vector<PeriodosEstab> LerPeriodosDaImpressao(Banco& banco, const PedidoImpressao& p,
                                                  TkClientDataSet& estabs) {
  std::vector<PeriodosEstab> out;
  TDateTime inicio = StrToDate(p.Inicio), fim = StrToDate(p.Fim);
  // Looked up once: the field object gives the value of whichever record the cursor is on.
  TField* codigo = estabs.FieldByName("CodigoEstab");
  for (estabs.First(); !estabs.Eof(); estabs.Next()) {
    int estab = codigo->AsInteger();
    out.push_back({estab, PeriodosApurados(banco, p.Empresa, estab, inicio, fim)});
  }
  // Rewound because the loop leaves the cursor past the last record, where a later reader would
  // find nothing.
  estabs.First();
  return out;
}

void ConferirPeriodosEFormulario(Banco& banco, const PedidoImpressao& p, TkClientDataSet& estabs,
                                 const std::vector<PeriodosEstab>& periodos) {
  // The code is looked up only when the accountant's signature is asked for too; the database is
  // not queried otherwise.
  if (p.AssinaturaContador && p.CodigoContador && !ExisteContador(banco, *p.CodigoContador))
    throw ErroUso("contador " + std::to_string(*p.CodigoContador) +
                  " não cadastrado em --codigo-contador (veja os códigos com 'livro-apuracao "
                  "contadores --db " +
                  p.Db + "')");

  TDateTime inicio = StrToDate(p.Inicio), fim = StrToDate(p.Fim);
  // A reversed range is the plug-in's to refuse, with its own message. A worker's share of a
  // parallel print may have no period: the parent checked the whole selection.
  if (inicio <= fim && p.ParteFd < 0) {
    // One establishment with a period is enough: if 1 has none and 2 has one, the print goes on
    // for both.
    bool algum = false;
    for (const auto& e : periodos) algum = algum || !e.Periodos.empty();
    if (!algum) {
      std::string lista;
      // The separator goes before each number but the first, giving "1, 2".
      for (const auto& e : periodos) lista += (lista.empty() ? "" : ", ") + std::to_string(e.Estab);
      throw ErroApp("nenhum período de apuração do ICMS começa entre " + p.Inicio + " e " + p.Fim +
                    " no" + (periodos.size() == 1 ? " estabelecimento " : "s estabelecimentos ") +
                    lista + " da empresa " + std::to_string(p.Empresa) +
                    "; nada foi impresso (confira o intervalo, ou importe a EFD do período com "
                    "'livro-apuracao importar-efd')");
    }
  }

  // One recorded period refuses the whole print, and the first found, in dataset order, is the one
  // named. Unlike the test above, this also runs in a worker, on its own share.
  if (p.AtualizarControle)
    for (const auto& e : periodos)
      for (const auto& per : e.Periodos)
        if (auto r = RegistroQueCobre(banco, p.Empresa, e.Estab, per.Inicial, per.Final))
          throw ErroApp(MensagemPeriodoRegistrado(per.Inicial, *r) +
                        " Nada foi impresso nem registrado; veja 'livro-apuracao livros --db " +
                        p.Db + "' (para reimprimir: 'livro-apuracao reimprimir'; para refazer: " +
                        "'livro-apuracao livros --anular')");

  if (p.Sim && !p.AtualizarControle)
    std::fputs(
        "Aviso: --sim não tem efeito sem --atualizar-controle (só a impressão definitiva "
        "pergunta algo)\n",
        stderr);
  // Establishments of several states need --estado; one state overridden is worth a word (from
  // the parent of a parallel print, which knows the whole selection).
  if (!p.Estado.empty() && p.ParteFd < 0) {
    // A set, so three establishments of SP count as one state; with --estado RJ that gives the
    // warning, while SP and RJ together give none. Trimming keeps padded values from counting as
    // different states.
    std::set<std::string> ufs;
    TField* uf = estabs.FieldByName("SiglaEstado");
    for (estabs.First(); !estabs.Eof(); estabs.Next()) ufs.insert(Trim(uf->AsString()));
    estabs.First();
    if (ufs.size() == 1 && !ufs.begin()->empty() && *ufs.begin() != p.Estado)
      std::fprintf(stderr,
                   "Aviso: --estado %s difere do estado dos estabelecimentos escolhidos (%s); o "
                   "livro sai como de %s\n",
                   p.Estado.c_str(), ufs.begin()->c_str(), p.Estado.c_str());
  }
}
