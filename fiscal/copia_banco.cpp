/*
 * Copies every table of the schema except VERSAOESQUEMA from an open database into a newly created
 * one, using batches of parameterised inserts. CopiarBanco does all its writing inside the
 * callback it gives Banco::Criar, so a failure in any table leaves through that callback as an
 * exception. For each table, CopiarTabela streams the rows across, and the counts on both sides
 * must then agree before the table is listed and reported.
 */
#include "fiscal/copia_banco.h"

#include <algorithm>

namespace {

// Rows per insert statement: few round trips to a server, well under its limit of values.
constexpr size_t kLinhasPorComando = 200;

// Values are bound by position, row after row in the order of `colunas`: two columns and three
// rows end in values (?, ?), (?, ?), (?, ?).
std::string Insercao(const std::string& tabela, const std::vector<std::string>& colunas,
                     size_t linhas) {
  std::string sql = "insert into " + tabela + " (";
  std::string marcas = "(";
  for (size_t i = 0; i < colunas.size(); ++i) {
    sql += (i ? ", " : "") + colunas[i];
    marcas += i ? ", ?" : "?";
  }
  marcas += ")";
  sql += ") values ";
  for (size_t l = 0; l < linhas; ++l) sql += (l ? ", " : "") + marcas;
  return sql;
}

int64_t Contar(Banco& b, const std::string& tabela) {
  return CelulaInteiro(b.Consultar("select count(*) from " + tabela).at(0).at(0));
}

void CopiarTabela(Banco& origem, Banco& destino, const std::string& tabela) {
  auto leitura = origem.Conexao().Preparar("select * from " + tabela);
  leitura->Vincular({});
  // Naming the columns from the result keeps each value with its column even if the two databases
  // order them differently.
  std::vector<std::string> colunas;
  for (int i = 0; i < leitura->Colunas(); ++i) colunas.push_back(leitura->NomeColuna(i));
  // Prepared once for full batches: 450 rows run it twice and leave 50 for the shorter statement
  // after the loop.
  auto cheio = destino.Conexao().Preparar(Insercao(tabela, colunas, kLinhasPorComando));
  std::vector<TkVariant> valores;
  size_t linhas = 0;
  auto gravar = [&](TkComando& cmd) {
    cmd.Vincular(valores);
    cmd.Executar();
    valores.clear();
    linhas = 0;
  };
  while (leitura->Proxima()) {
    for (int i = 0; i < static_cast<int>(colunas.size()); ++i) valores.push_back(leitura->Valor(i));
    if (++linhas == kLinhasPorComando) gravar(*cheio);
  }
  // An empty table, or a row count that is a multiple of 200, leaves nothing here; Insercao with 0
  // rows would not be valid SQL.
  if (linhas > 0) gravar(*destino.Conexao().Preparar(Insercao(tabela, colunas, linhas)));
}

}  // namespace

std::vector<TabelaCopiada> CopiarBanco(Banco& origem, const std::string& destino,
                                       const std::function<void(const TabelaCopiada&)>& progresso) {
  std::vector<TabelaCopiada> feitas;
  LeituraNoEscopo instantaneo(origem);  // one state of the origin, even while others write
  auto copia = Banco::Criar(destino, [&](Banco& b) {
    for (const auto& tabela : TabelasDoEsquema()) {
      if (tabela == "VERSAOESQUEMA") continue;  // the new database's own, of the same version
      try {
        CopiarTabela(origem, b, tabela);
        TabelaCopiada t{tabela, Contar(origem, tabela)};
        int64_t copiadas = Contar(b, tabela);
        if (copiadas != t.Linhas)
          throw EDatabaseError(std::to_string(copiadas) + " linha(s) copiada(s) de " +
                               std::to_string(t.Linhas));
        feitas.push_back(t);
        if (progresso) progresso(t);
      } catch (const EDatabaseError& e) {
        throw EDatabaseError("Falha ao copiar a tabela " + tabela + ": " + e.Message() +
                             ". Nada foi gravado em " + destino + ".");
      }
    }
    // The planner's statistics of the new rows, with them: without them the first prints after a
    // copy chose slower plans.
    try {
      b.Conexao().ExecutarScript("ANALYZE");
    } catch (const EDatabaseError& e) {
      throw EDatabaseError("Falha ao atualizar as estatísticas de " + destino + ": " + e.Message() +
                           ". Nada foi gravado em " + destino + ".");
    }
  });
  return feitas;
}
