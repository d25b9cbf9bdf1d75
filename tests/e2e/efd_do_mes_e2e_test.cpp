// The office's month before the prints, on the installed tool: a folder of the clients' EFD
// files imported in one command (the repeated ones passed over, the bad ones named), and the
// reconciliation's summary of companies and establishments.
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
