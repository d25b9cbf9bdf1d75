/*
 * Records which files a definitive print left and finds the prints again from a file's digest.
 * RegistrarArquivosDoLivro writes one LIVROARQUIVO row per file that concerns the establishment;
 * the two lookups share Consultar, which joins those rows to LIVROIMPRESSO, so an answer carries
 * the book's present state, annulment included. Opening or committing a transaction is left to the
 * caller.
 */
#include "fiscal/arquivos_livro.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "host/platform_arquivo.h"

namespace {

std::string AgoraUtc() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  const std::tm tm = HoraUtc(t);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return b;
}

// Ends at "where" so that Consultar can add the column to search. The column order is a contract
// with the positions read there.
constexpr const char* kConsulta =
    "select L.CODIGOEMPRESA, L.CODIGOESTAB, L.NUMLIVRO, L.FOLHAINICIAL, L.FOLHAFINAL, "
    "L.DATAINICIAL, L.DATAFINAL, L.COMTERMOS, L.DATAIMPRESSAO, L.ANULADO, L.MOTIVOANULACAO, "
    "L.DATAANULACAO, A.NOMEARQUIVO, A.TAMANHO, A.RESUMO, A.DATAREGISTRO from LIVROARQUIVO A "
    "join LIVROIMPRESSO L on L.CODIGOEMPRESA = A.CODIGOEMPRESA and L.CODIGOESTAB = "
    "A.CODIGOESTAB and L.TIPOLIVRO = A.TIPOLIVRO and L.NUMLIVRO = A.NUMLIVRO and "
    "L.FOLHAINICIAL = A.FOLHAINICIAL where ";

// `onde` becomes part of the SQL text and must be a column name fixed in the code; only `valor` is
// bound. One digest can bring several rows, such as one for each establishment sharing the file.
std::vector<RegistroDoArquivo> Consultar(Banco& banco, const std::string& onde,
                                         const std::string& valor) {
  auto linhas = banco.Consultar(std::string(kConsulta) + onde +
                                    " = ? order by L.CODIGOEMPRESA, L.CODIGOESTAB, L.NUMLIVRO, "
                                    "L.FOLHAINICIAL, A.DATAREGISTRO",
                                {TkVariant(std::in_place_type<std::string>, valor)});
  std::vector<RegistroDoArquivo> r;
  for (const auto& l : linhas) {
    RegistroDoArquivo a;
    a.Livro.Empresa = static_cast<int>(CelulaInteiro(l[0]));
    a.Livro.Estab = static_cast<int>(CelulaInteiro(l[1]));
    a.Livro.Livro = static_cast<int>(CelulaInteiro(l[2]));
    a.Livro.FolhaInicial = static_cast<int>(CelulaInteiro(l[3]));
    a.Livro.FolhaFinal = static_cast<int>(CelulaInteiro(l[4]));
    a.Livro.DataInicial = CelulaData(l[5]);
    a.Livro.DataFinal = CelulaData(l[6]);
    a.Livro.ComTermos = CelulaInteiro(l[7]) == 1;
    a.Livro.DataImpressao = CelulaData(l[8]);
    a.Livro.Anulado = CelulaInteiro(l[9]) == 1;
    a.Livro.MotivoAnulacao = CelulaTexto(l[10]);
    a.Livro.DataAnulacao = CelulaData(l[11]);
    a.Nome = CelulaTexto(l[12]);
    a.Tamanho = CelulaInteiro(l[13]);
    a.Resumo = CelulaTexto(l[14]);
    a.DataRegistro = CelulaTexto(l[15]);
    r.push_back(std::move(a));
  }
  return r;
}

}  // namespace

void RegistrarArquivosDoLivro(Banco& banco, const std::vector<ArquivoDoLivro>& arquivos,
                              int empresa, int estab, int tipoLivro, int livro, int folhaInicial) {
  // Taken once, so all the rows of this call bear the same time.
  const std::string agora = AgoraUtc();
  for (const auto& a : arquivos) {
    // An empty list starts as true and holds for any establishment; with {1, 3} and establishment
    // 2 it stays false and the file is skipped.
    bool contem = a.Estabs.empty();
    for (int e : a.Estabs) contem = contem || e == estab;
    if (!contem) continue;
    std::vector<TkVariant> v{static_cast<int64_t>(empresa), static_cast<int64_t>(estab),
                             static_cast<int64_t>(tipoLivro), static_cast<int64_t>(livro),
                             static_cast<int64_t>(folhaInicial)};
    v.emplace_back(std::in_place_type<std::string>, a.Resumo);
    // No identifier is stored as NULL rather than as empty text, so a search by identity, which
    // compares with "=", can never match a file that has none.
    if (a.Identidade.empty())
      v.emplace_back();
    else
      v.emplace_back(std::in_place_type<std::string>, a.Identidade);
    v.emplace_back(std::in_place_type<std::string>, a.Nome);
    v.emplace_back(a.Tamanho);
    v.emplace_back(std::in_place_type<std::string>, agora);
    banco.Executar(
        "insert into LIVROARQUIVO (CODIGOEMPRESA, CODIGOESTAB, TIPOLIVRO, NUMLIVRO, "
        "FOLHAINICIAL, RESUMO, IDENTIDADE, NOMEARQUIVO, TAMANHO, DATAREGISTRO) values (?, ?, ?, "
        "?, ?, ?, ?, ?, ?, ?)",
        v);
  }
}

std::vector<RegistroDoArquivo> RegistrosPorResumo(Banco& banco, const std::string& resumo) {
  return Consultar(banco, "A.RESUMO", resumo);
}

std::vector<RegistroDoArquivo> RegistrosPorIdentidade(Banco& banco, const std::string& identidade) {
  return Consultar(banco, "A.IDENTIDADE", identidade);
}
