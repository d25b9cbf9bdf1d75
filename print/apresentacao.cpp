/*
 * Gathers what a book's PDF shows about itself from the print request, the company table and the
 * establishment dataset, with the title text built by the helpers.
 */
#include "print/apresentacao.h"

#include "host/format.h"

std::string NomeDaEmpresa(Banco& banco, int empresa) {
  auto rows = banco.Consultar("select NOMEEMPRESA from EMPRESA where CODIGOEMPRESA = ?",
                              {static_cast<int64_t>(empresa)});
  // An unknown company code gives an empty name, which TituloDoLivro then leaves out.
  return rows.empty() ? std::string() : Trim(CelulaTexto(rows[0][0]));
}

std::string TituloDoLivro(const std::string& empresa, const std::string& estabelecimentos,
                          const std::string& inicio, const std::string& fim) {
  std::string t = "Livro Registro de Apuração do ICMS";
  // An empty part is skipped with its separator; the period always appears, since " a " remains
  // even between blank dates.
  for (const std::string& parte : {empresa, Trim(estabelecimentos), inicio + " a " + fim})
    if (!parte.empty()) t += " - " + parte;
  return t;
}

TkApresentacao ApresentacaoDoLivro(const PedidoImpressao& p, Banco& banco,
                                   TkClientDataSet& estabs) {
  TkApresentacao a;
  const std::string empresa = NomeDaEmpresa(banco, p.Empresa);
  std::string quem;
  // Zero rows also take the count branch, giving "0 estabelecimentos".
  if (estabs.RecordCount() == 1) {
    // This moves the caller's own dataset cursor.
    estabs.First();
    quem = Trim(estabs.FieldByName("NomeEstab")->AsString());
  } else {
    quem = std::to_string(estabs.RecordCount()) + " estabelecimentos";
  }
  a.Titulo = TituloDoLivro(empresa, quem, p.Inicio, p.Fim);
  // The page header names the establishment, the book and the period of every page.
  a.Marcadores = {"{pNomeEstab} - {pInscrFed}", "{pNumLivro}",
                  "Período {pDataPeriodoIni} a {pDataPeriodoFim}"};
  if (p.Rascunho) a.MarcaDagua = kMarcaRascunho;
  // Zero counts as set; only a negative ParteFd leaves Parte false.
  a.Parte = p.ParteFd >= 0;
  return a;
}
