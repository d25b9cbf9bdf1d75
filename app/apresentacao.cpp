/*
 * Builds the presentation data of one print: a title joined from the book's fixed name, the
 * company, the establishment and the period, plus the page markers and the draft watermark. The
 * company name comes from the database, the establishment from the caller's data set.
 */
#include "app/apresentacao.h"

#include "host/format.h"

TkApresentacao ApresentacaoDoLivro(const PedidoImpressao& p, Banco& banco,
                                   TkClientDataSet& estabs) {
  TkApresentacao a;
  std::string empresa;
  auto rows = banco.Consultar("select NOMEEMPRESA from EMPRESA where CODIGOEMPRESA = ?",
                              {static_cast<int64_t>(p.Empresa)});
  if (!rows.empty()) empresa = Trim(CelulaTexto(rows[0][0]));
  std::string quem;
  if (estabs.RecordCount() == 1) {
    estabs.First();
    quem = Trim(estabs.FieldByName("NomeEstab")->AsString());
  } else {
    quem = std::to_string(estabs.RecordCount()) + " estabelecimentos";
  }
  a.Titulo = "Livro Registro de Apuração do ICMS";
  // Empty parts are skipped, so a company code without a row leaves no stray " - " in the title.
  for (const std::string& parte : {empresa, quem, p.Inicio + " a " + p.Fim})
    if (!parte.empty()) a.Titulo += " - " + parte;
  // The page header names the establishment, the book and the period of every page.
  a.Marcadores = {"{pNomeEstab} - {pInscrFed}", "{pNumLivro}",
                  "Período {pDataPeriodoIni} a {pDataPeriodoFim}"};
  if (p.Rascunho) a.MarcaDagua = kMarcaRascunho;
  return a;
}
