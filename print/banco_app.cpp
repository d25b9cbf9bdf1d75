#include "print/banco_app.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/erros.h"
#include "fiscal/banco_postgresql.h"
#include "fiscal/controle_livro.h"
#include "fiscal/estabelecimentos.h"
#include "host/format.h"
#include "print/arquivo_saida.h"
#include "print/caminhos.h"

bool BancoExiste(const std::string& caminho) {
  if (!EhConexaoPostgreSQL(caminho)) return Existe(caminho);
  // A database on a server exists for this tool once it holds tables.
  Banco b(ConectarPostgreSQL(caminho));
  return !b.Conexao().Tabelas().empty();
}

namespace {

// A print killed (or cut off from its server) while concluding left its outputs and the book
// control to be made to agree: done before the command reads or writes anything else.
void TerminarConclusaoPendente(const std::string& caminho, Banco& banco, bool gravacao) {
  try {
    std::string r = RecuperarConclusao(
        DiarioDoBanco(caminho, banco),
        [&](const std::vector<ChaveRegistro>& k) { return LivrosImpressosRegistrados(banco, k); },
        [&](const std::string& m) { return banco.Conexao().SituacaoDaGravacao(m); });
    if (!r.empty()) std::fprintf(stderr, "Aviso: %s\n", r.c_str());
  } catch (const ErroApp& e) {
    // A command that only reads goes on; the next one that may write finishes it.
    if (gravacao) throw;
    std::fprintf(stderr, "Aviso: uma impressão interrompida ainda não foi concluída (%s)\n",
                 e.what());
  }
}

std::unique_ptr<Banco> AbrirSemConcluir(const std::string& caminho, bool gravacao) {
  if (caminho.empty()) throw ErroUso("o caminho do banco (--db) está vazio");
  if (EhConexaoPostgreSQL(caminho)) return Banco::Abrir(caminho, 5000, gravacao);
  if (!Existe(caminho)) {
    std::string motivo = MotivoPastaNaoGravavel(caminho);
    if (motivo.rfind("a pasta", 0) == 0)
      throw ErroApp("banco de dados não encontrado: " + caminho + " (" + motivo +
                    "; confira o caminho em --db)");
    throw ErroApp("banco de dados não encontrado: " + caminho +
                  " (confira o caminho em --db; um banco novo é criado com 'livro-apuracao "
                  "importar-efd' ou 'livro-apuracao demo')");
  }
  if (EhDiretorio(caminho)) throw ErroApp("o banco de dados indicado é uma pasta: " + caminho);
  return Banco::Abrir(caminho, 5000, gravacao);
}

}  // namespace

std::unique_ptr<Banco> AbrirBancoExistente(const std::string& caminho, bool gravacao) {
  auto banco = AbrirSemConcluir(caminho, gravacao);
  TerminarConclusaoPendente(caminho, *banco, gravacao);
  return banco;
}

namespace {

// Why the server will not let this login write the database: a read-only server or session, or
// a right the operation needs that the login lacks (each named); empty when it will. With no
// rights given, INSERT into every table of the schema.
std::string MotivoServidorNaoGravavel(const std::string& conexao,
                                      const std::vector<DireitoNecessario>& direitos) {
  Banco b(ConectarPostgreSQL(conexao));
  auto r = b.Consultar("select current_setting('transaction_read_only'), current_user");
  if (CelulaTexto(r.at(0).at(0)) == "on") return "o servidor só permite leitura";
  const std::string usuario = CelulaTexto(r[0][1]);
  if (direitos.empty()) {
    auto n = b.Consultar(
        "select count(*) from information_schema.tables where table_schema = current_schema() "
        "and not has_table_privilege(quote_ident(table_schema) || '.' || "
        "quote_ident(table_name), 'INSERT')");
    if (int64_t k = CelulaInteiro(n.at(0).at(0)); k > 0)
      return "o usuário " + usuario + " não tem permissão de gravação em " + std::to_string(k) +
             " tabela(s)";
    return {};
  }
  std::string faltam;
  for (const auto& d : direitos) {
    auto t = b.Consultar(
        "select has_table_privilege(quote_ident(current_schema()) || '.' || lower(?), ?)",
        {std::string(d.Tabela), std::string(d.Direito)});
    if (CelulaTexto(t.at(0).at(0)) == "t" || CelulaInteiro(t[0][0]) == 1) continue;
    faltam += std::string(faltam.empty() ? "" : ", ") + d.Direito + " em " + d.Tabela;
  }
  if (faltam.empty()) return {};
  return "o usuário " + usuario + " não tem permissão de " + faltam;
}

}  // namespace

void ConferirIntegridade(const std::string& caminho, Banco& banco) {
  if (EhConexaoPostgreSQL(caminho)) return;  // the server checks its pages as it reads them
  // Once per database and command: a command that prints several books pays it once, and the
  // processes it starts for them (a batch's prints, a parallel print's workers) inherit it.
  static constexpr const char* kConferido = "LIVRO_APURACAO_BANCO_CONFERIDO";
  const std::string chave = Canonico(caminho);
  if (const char* c = std::getenv(kConferido); c && chave == c) return;
  // The full check: the quick one does not compare the indexes with their tables, and a query
  // read through an index that lost entries prints wrong totals without an error.
  auto r = banco.Consultar("pragma integrity_check(1)");
  const std::string resultado = r.empty() || r[0].empty() ? "" : CelulaTexto(r[0][0]);
  if (resultado != "ok")
    throw ErroApp(
        "banco corrompido: " + caminho + " não passou na verificação de integridade (" + resultado +
        "); nada foi gravado. Restaure uma cópia de segurança do banco e imprima de novo");
  ::setenv(kConferido, chave.c_str(), 1);
}

const std::vector<DireitoNecessario> kDireitosImportacaoEFD = {
    {"EMPRESA", "INSERT"},
    {"ESTAB", "INSERT"},
    {"ESTAB", "UPDATE"},
    {"CONTADOR", "INSERT"},
    {"CONTADOR", "UPDATE"},
    {"PARTICIPANTE", "INSERT"},
    {"PARTICIPANTE", "UPDATE"},
    {"PERIODOAPURADOFIS", "INSERT"},
    {"PERIODOAPURADOFIS", "DELETE"},
    {"LCTOFIS", "INSERT"},
    {"LCTOFIS", "DELETE"},
    {"APURACAODECLARADA", "INSERT"},
    {"APURACAODECLARADA", "DELETE"},
    {"APURACAOSTUF", "INSERT"},
    {"APURACAOSTUF", "DELETE"},
    {"APURACAODIFALUF", "INSERT"},
    {"APURACAODIFALUF", "DELETE"},
    {"DEBITOESPECIAL", "INSERT"},
    {"DEBITOESPECIAL", "DELETE"},
    {"ICMSRECOLHER", "INSERT"},
    {"ICMSRECOLHER", "DELETE"},
    {"OBRIGACAOUF", "INSERT"},
    {"OBRIGACAOUF", "DELETE"},
    {"OUTRAOPERACAOICMSRJ", "INSERT"},
    {"OUTRAOPERACAOICMSRJ", "DELETE"},
    {"AUDITORIA", "INSERT"},
};
const std::vector<DireitoNecessario> kDireitosTermos = {
    {"LIVROENCERRADO", "INSERT"}, {"LIVROENCERRADO", "DELETE"}, {"AUDITORIA", "INSERT"}};
const std::vector<DireitoNecessario> kDireitosEncerramento = {{"LIVROENCERRADO", "INSERT"}};
const std::vector<DireitoNecessario> kDireitosNumeracao = {{"NUMERACAOLIVRO", "INSERT"},
                                                           {"NUMERACAOLIVRO", "DELETE"}};

void ConferirBancoGravavel(const std::string& caminho, const std::string& porque,
                           const std::vector<DireitoNecessario>& direitos) {
  std::string motivo = EhConexaoPostgreSQL(caminho) ? MotivoServidorNaoGravavel(caminho, direitos)
                                                    : MotivoBancoNaoGravavel(caminho);
  if (!motivo.empty())
    throw ErroApp("o banco " + caminho + " não pode ser gravado (" + motivo + "); " + porque);
}

void ConferirCriacaoBanco(const std::string& caminho) {
  if (caminho.empty()) throw ErroUso("o caminho do banco (--db) está vazio");
  if (EhConexaoPostgreSQL(caminho)) return;
  if (caminho.back() == '/')
    throw ErroUso("o caminho do banco (--db) é uma pasta: " + caminho + " (informe um arquivo)");
  std::string motivo = MotivoPastaNaoGravavel(caminho);
  if (!motivo.empty()) throw ErroApp("não é possível criar o banco " + caminho + ": " + motivo);
}

void RemoverBanco(const std::string& caminho) {
  if (EhConexaoPostgreSQL(caminho)) return;  // an empty schema on a server opens next time
  for (const char* sufixo : {"", "-wal", "-shm", "-journal"})
    std::remove((caminho + sufixo).c_str());
}

void ConferirSelecao(Banco& banco, const std::string& caminho, int empresa,
                     const std::vector<int>& estabs) {
  const std::string dica =
      " (veja os códigos com 'livro-apuracao estabelecimentos --db " + caminho + "')";
  bool achou = false;
  for (const auto& e : ListarEmpresas(banco)) achou = achou || e.Codigo == empresa;
  if (!achou) throw ErroApp("Empresa não encontrada: " + std::to_string(empresa) + dica);
  if (estabs.empty()) return;
  auto existentes = ListarEstabelecimentos(banco, empresa);
  for (int c : estabs) {
    bool tem = false;
    for (const auto& s : existentes) tem = tem || s.Codigo == c;
    if (!tem)
      throw ErroApp("Estabelecimento " + std::to_string(c) + " não encontrado na empresa " +
                    std::to_string(empresa) + dica);
  }
}

int LerCodigo(const std::string& texto, const std::string& opcao) {
  int32_t v = 0;
  if (!TryStrToInt(texto, v) || v <= 0)
    throw ErroUso("código inválido em " + opcao + ": '" + texto +
                  "' (use um número inteiro positivo)");
  return v;
}

int LerInteiroEntre(const std::string& texto, const std::string& opcao, int min, int max) {
  int32_t v = 0;
  if (!TryStrToInt(texto, v) || v < min || v > max)
    throw ErroUso("valor inválido em " + opcao + ": '" + texto + "' (use de " +
                  std::to_string(min) + " a " + std::to_string(max) + ")");
  return v;
}

std::string LerData(const std::string& texto, const std::string& opcao) {
  int partes[3] = {0, 0, 0};
  int digitos[3] = {0, 0, 0};
  int p = 0;
  bool ok = !texto.empty();
  for (char c : texto) {
    if (c == '/') {
      if (++p > 2) ok = false;
    } else if (c >= '0' && c <= '9' && p <= 2 && digitos[p] < 4) {
      partes[p] = partes[p] * 10 + (c - '0');
      ++digitos[p];
    } else {
      ok = false;
    }
  }
  ok = ok && p == 2 && digitos[0] >= 1 && digitos[0] <= 2 && digitos[1] >= 1 && digitos[1] <= 2 &&
       digitos[2] == 4;
  TDateTime d;
  if (!ok || !TryEncodeDate(partes[2], partes[1], partes[0], d))
    throw ErroUso("data inválida em " + opcao + ": '" + texto + "' (use dd/mm/aaaa)");
  return DateToStr(d);
}
