// The office's month before the prints, on the installed tool: a folder of the clients' EFD
// files imported in one command (the repeated ones passed over, the bad ones named), and the
// reconciliation's summary of companies and establishments.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base_e2e.h"
#include "fiscal/banco.h"
#include "host/format.h"

namespace fs = std::filesystem;

namespace {

class EfdDoMes : public kteste::TesteE2E {
 protected:
  EfdDoMes() : TesteE2E("klivro-e2e-efd-mes") {}
};

TEST_F(EfdDoMes, PastaImportaOBomPulaORepetidoENomeiaORecusado) {
  // The month's folder: a good file, the same file again deeper down, a damaged one and a note.
  const std::string pasta = Pasta + "/efd";
  fs::create_directories(pasta + "/maio");
  fs::create_directories(pasta + "/outra/copia");
  fs::copy_file(kteste::kEfdAL, pasta + "/maio/al.txt");
  fs::copy_file(kteste::kEfdAL, pasta + "/outra/copia/al-de-novo.txt");
  {
    std::ifstream sc(kteste::kEfdSC, std::ios::binary);
    std::string inicio(3000, '\0');
    sc.read(inicio.data(), static_cast<std::streamsize>(inicio.size()));
    std::ofstream(pasta + "/cortado.txt", std::ios::binary) << inicio;
  }
  std::ofstream(pasta + "/leia-me.txt") << "arquivos de maio\n";
  const std::string db = NovoBancoVazio("mes.db");
  const std::string csv = Pasta + "/importacao.csv";

  auto r = Rodar({"importar-efd", pasta, "--db", db, "--mensagens", csv});
  EXPECT_EQ(r.Codigo, kSaidaErro) << r.Saida << r.Erros;
  EXPECT_NE(r.Saida.find(pasta + "/maio/al.txt: empresa 1, estabelecimento 1 (novo)"),
            std::string::npos)
      << r.Saida;
  EXPECT_NE(r.Saida.find(pasta + "/outra/copia/al-de-novo.txt: já importado; use --substituir\n"),
            std::string::npos)
      << r.Saida;
  EXPECT_NE(r.Saida.find("1 arquivo(s) importado(s), 1 recusado(s), 1 já importado(s) antes, "
                         "pulado(s)\n  recusado: " +
                         pasta + "/cortado.txt: linha 26: "),
            std::string::npos)
      << r.Saida;
  EXPECT_EQ(r.Saida.find("leia-me"), std::string::npos) << r.Saida;
  const std::string texto = LerArquivo(csv);
  EXPECT_EQ(texto.rfind("\xEF\xBB\xBFtipo;arquivo;texto\r\n", 0), 0u) << texto;
  for (const std::string& linha :
       {"importado;" + pasta + "/maio/al.txt;", "recusado;" + pasta + "/cortado.txt;",
        "já importado;" + pasta + "/outra/copia/"})
    EXPECT_NE(texto.find("\r\n" + linha), std::string::npos) << linha << "\n" << texto;

  // The month's folder again, the damaged file removed: nothing is imported twice, and a file
  // passed over is not an error.
  fs::remove(pasta + "/cortado.txt");
  auto de_novo = Rodar({"importar-efd", pasta, "--db", db});
  EXPECT_EQ(de_novo.Codigo, kSaidaSucesso) << de_novo.Saida << de_novo.Erros;
  EXPECT_NE(de_novo.Saida.find("0 arquivo(s) importado(s), 0 recusado(s), 2 já importado(s) "
                               "antes, pulado(s)\n"),
            std::string::npos)
      << de_novo.Saida;
  EXPECT_EQ(VarToStr(Banco::Abrir(db)->Consultar("select count(*) from PERIODOAPURADOFIS")[0][0]),
            "1");

  auto vazia = Rodar({"importar-efd", Pasta + "/efd/outra/copia/..", "--db", db, "--mensagens",
                      Pasta + "/nao/existe.csv"});
  EXPECT_EQ(vazia.Codigo, kSaidaErro);
  EXPECT_EQ(vazia.Erros.rfind("livro-apuracao: ", 0), 0u) << vazia.Erros;
  EXPECT_NE(vazia.Erros.find(Pasta + "/nao/existe.csv"), std::string::npos) << vazia.Erros;
}

TEST_F(EfdDoMes, ConciliarTerminaComOResumoDasEmpresasEEstabelecimentos) {
  const std::string db = NovoBancoVazio("conc.db");
  auto imp = Rodar({"importar-efd", kteste::kEfdAL, kteste::kEfdSC, "--db", db});
  ASSERT_EQ(imp.Codigo, kSaidaSucesso) << imp.Erros;
  Banco::Abrir(db)->Executar(
      "update APURACAODECLARADA set VALOR = VALOR + 0.01 where CODIGOEMPRESA = 1 and ITEM = 1");
  auto r = Rodar({"conciliar", "--db", db});
  EXPECT_EQ(r.Codigo, kSaidaDivergencia) << r.Saida << r.Erros;
  const std::string tabela =
      "Resumo por estabelecimento:\n"
      "  Empresa Estab Nome                             Períodos Com diferença Sem declarada\n"
      "        1     1 COMERCIAL VERDES CAMPOS LTDA            1             1             0\n"
      "        2     1 LA VIE COMERCIO DE VEICULOS LTDA        1             0             0\n"
      "2 empresa(s): 1 com diferença, 1 sem diferença, 0 sem apuração declarada; 2 "
      "estabelecimento(s): 1 com diferença, 1 sem diferença, 0 sem apuração declarada\n";
  EXPECT_NE(r.Saida.find(tabela), std::string::npos) << r.Saida;
}

TEST_F(EfdDoMes, NoTerminalUmaBarraSobreOsBytesDeTodosOsArquivos) {
  const std::string db = NovoBancoVazio("barra.db");
  auto r = RodarNoTerminal(
      "/usr/bin/env",
      {"COLUMNS=40", I().Executavel, "importar-efd", kteste::kEfdAL, kteste::kEfdSC, "--db", db},
      Diretorio, "\x01 nada a responder", "");
  ASSERT_EQ(r.Codigo, kSaidaSucesso) << r.Saida;
  // The second file's bar starts where the first one's bytes left it and ends at the whole set.
  EXPECT_NE(r.Saida.find("\r\033[Kimportando 1/2: "), std::string::npos) << r.Saida;
  EXPECT_NE(r.Saida.find("\r\033[Kimportando 2/2: 100% ("), std::string::npos) << r.Saida;
  for (size_t p = r.Saida.find("\r\033[Kimportando"); p != std::string::npos;
       p = r.Saida.find("\r\033[Kimportando", p + 1)) {
    const size_t fim = r.Saida.find_first_of("\r\n", p + 4);
    size_t colunas = 0;
    for (size_t i = p + 4; i < fim && i < r.Saida.size(); ++i)
      colunas += (static_cast<unsigned char>(r.Saida[i]) & 0xC0) != 0x80;
    EXPECT_LE(colunas, 39u) << r.Saida.substr(p, fim - p);
  }
}

}  // namespace

namespace {

// Every table of the database, row for row: ids and all (the audit's moments left out), in one
// text to compare.
std::string DespejoDasTabelas(const std::string& destino) {
  auto banco = Banco::Abrir(destino);
  const char* kTabelas =
      EhConexaoPostgreSQL(destino)
          ? "select table_name from information_schema.tables where table_schema = "
            "current_schema() and table_type = 'BASE TABLE'"
          : "select name from sqlite_master where type = 'table' and name not like 'sqlite%'";
  std::vector<std::string> tabelas;
  for (auto& l : banco->Consultar(kTabelas)) tabelas.push_back(UpperCase(VarToStr(l[0])));
  std::sort(tabelas.begin(), tabelas.end());
  std::string r;
  for (const auto& t : tabelas) {
    std::vector<std::string> linhas;
    // The audit's moments are when each import ran: the rest of its rows must match.
    const std::string colunas =
        t == "AUDITORIA" ? "USUARIO, ACAO, CODIGOEMPRESA, CODIGOESTAB, DESCRICAO" : "*";
    for (auto& l : banco->Consultar("select " + colunas + " from " + t)) {
      std::string s;
      for (auto& c : l) s += VarToStr(c) + "|";
      linhas.push_back(s);
    }
    std::sort(linhas.begin(), linhas.end());
    r += "== " + t + " (" + std::to_string(linhas.size()) + ")\n";
    for (const auto& s : linhas) r += s + "\n";
  }
  return r;
}

// A real file as another company's: its 0000 with another (valid) CNPJ, and one line replaced.
void CopiarComo(const std::string& origem, const std::string& destino, const std::string& cnpj,
                const std::string& de = "", const std::string& para = "") {
  std::string t = LerArquivo(origem);
  const size_t fim = t.find('\n');
  std::string primeira = t.substr(0, fim);
  // The CNPJ is 0000's seventh field.
  size_t p = 0;
  for (int i = 0; i < 7; ++i) p = primeira.find('|', p) + 1;
  primeira.replace(p, primeira.find('|', p) - p, cnpj);
  t.replace(0, fim, primeira);
  if (!de.empty()) t.replace(t.find(de), de.size(), para);
  std::ofstream(destino, std::ios::binary) << t;
}

}  // namespace

TEST_F(EfdDoMes, LerEmParaleloGravaOMesmoBancoEDizOMesmoQueUmPorVez) {
  // A folder of companies: two new ones, a truncated file and one with a bad amount (refused by
  // the reading and by the import), a repeated one (passed over) and two more companies after.
  const std::string pasta = Pasta + "/efd";
  fs::create_directories(pasta);
  fs::copy_file(kteste::kEfdAL, pasta + "/a-al.txt");
  fs::copy_file(kteste::kEfdSC, pasta + "/b-sc.txt");
  CopiarComo(kteste::kEfdSC, pasta + "/c-cortado.txt", "11144477000167");
  fs::resize_file(pasta + "/c-cortado.txt", fs::file_size(kteste::kEfdSC) / 2);
  CopiarComo(kteste::kEfdSC, pasta + "/d-valor.txt", "98765432000198", "|C190|060|5405|0,00|9,00|",
             "|C190|060|5405|0,0x|9,00|");
  fs::copy_file(kteste::kEfdAL, pasta + "/e-al-de-novo.txt");
  CopiarComo(kteste::kEfdAL, pasta + "/f-al.txt", "11222333000181");
  CopiarComo(kteste::kEfdSC, pasta + "/g-sc.txt", "11144477000167");

  struct Execucao {
    ResultadoProcesso R;
    std::string Csv, Despejo;
  };
  auto importar = [&](const std::string& paralelo) {
    Execucao e;
    const std::string db = NovoBancoVazio("p" + paralelo + ".db");
    const std::string csv = Pasta + "/p" + paralelo + ".csv";
    e.R = Rodar({"importar-efd", pasta, "--db", db, "--mensagens", csv, "--paralelo", paralelo,
                 "--aceitar-cnpj-invalido"});
    e.Csv = LerArquivo(csv);
    e.Despejo = DespejoDasTabelas(db);
    // The two databases' names apart, the outputs are to be the same.
    for (std::string* t : {&e.R.Saida, &e.R.Erros})
      for (size_t p; (p = t->find(db)) != std::string::npos;) t->replace(p, db.size(), "BANCO");
    return e;
  };
  const Execucao um = importar("1"), quatro = importar("4");
  EXPECT_EQ(um.R.Codigo, kSaidaErro) << um.R.Saida << um.R.Erros;
  EXPECT_NE(um.R.Saida.find("4 arquivo(s) importado(s), 2 recusado(s), 1 já importado(s)"),
            std::string::npos)
      << um.R.Saida;
  EXPECT_NE(um.R.Erros.find(pasta + "/c-cortado.txt: linha "), std::string::npos) << um.R.Erros;
  EXPECT_NE(um.R.Erros.find(pasta + "/d-valor.txt: linha "), std::string::npos) << um.R.Erros;
  EXPECT_EQ(quatro.R.Codigo, um.R.Codigo);
  EXPECT_EQ(quatro.R.Saida, um.R.Saida);
  EXPECT_EQ(quatro.R.Erros, um.R.Erros);
  EXPECT_EQ(quatro.Csv, um.Csv);
  EXPECT_NE(um.Despejo.find("== LCTOFIS ("), std::string::npos);
  EXPECT_EQ(quatro.Despejo, um.Despejo);

  auto zero = Rodar({"importar-efd", pasta, "--db", Pasta + "/z.db", "--paralelo", "0"});
  EXPECT_EQ(zero.Codigo, kSaidaUso) << zero.Erros;
  EXPECT_NE(zero.Erros.find("--paralelo"), std::string::npos) << zero.Erros;
}
