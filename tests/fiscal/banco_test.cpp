#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "fiscal/seed.h"
#include "tests/fiscal/fixture.h"

using namespace kfiscal_test;

namespace {

std::string MensagemAoAbrir(const std::string& caminho, int esperaMs = 50) {
  try {
    Banco::Abrir(caminho, esperaMs);
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "(abriu)";
}

}  // namespace

TEST(Banco, CriarGravaEsquemaDadosIniciaisEVersao) {
  kteste::BancoTemporario arq;
  Banco::Criar(arq.Destino());
  auto b = Banco::Abrir(arq.Destino());
  auto versao = b->Consultar("select VERSAO from VERSAOESQUEMA");
  ASSERT_EQ(versao.size(), 1u);
  EXPECT_EQ(CelulaInteiro(versao[0][0]), kVersaoEsquema);

  auto ufs = b->Consultar("select count(*) from ESTADO where ESTADOBRASIL = '1'");
  EXPECT_EQ(CelulaInteiro(ufs[0][0]), 27);
  auto rj = b->Consultar("select NOMEESTADO from ESTADO where SIGLAESTADO = 'RJ'");
  EXPECT_EQ(CelulaTexto(rj.at(0)[0]), "Rio de Janeiro");
  auto ex = b->Consultar("select ESTADOBRASIL from ESTADO where SIGLAESTADO = 'EX'");
  EXPECT_EQ(CelulaTexto(ex.at(0)[0]), "0");

  // Every first digit of the table is present and codes are unique.
  for (const char* prefixo : {"1", "2", "3", "5", "6", "7"}) {
    SCOPED_TRACE(prefixo);
    auto n = b->Consultar("select count(*) from CFOP where CODIGOCFOP like ?",
                          {T(std::string(prefixo) + "%")});
    EXPECT_GT(CelulaInteiro(n[0][0]), 15);
  }
  auto c5102 = b->Consultar("select DESCRCFOP from CFOP where CODIGOCFOP = '5102'");
  EXPECT_EQ(CelulaTexto(c5102.at(0)[0]), "Venda de mercadoria adquirida ou recebida de terceiros");
  auto c7501 = b->Consultar("select DESCRCFOP from CFOP where CODIGOCFOP = '7501'");
  EXPECT_EQ(CelulaTexto(c7501.at(0)[0]),
            "Exportação de mercadorias recebidas com fim específico de exportação");
  auto total = b->Consultar("select count(*) from CFOP");
  EXPECT_EQ(static_cast<size_t>(CelulaInteiro(total[0][0])), TabelaCFOP().size());
}

TEST(Banco, CriarRecusaArquivoExistente) {
  KLIVRO_SO_SQLITE();
  ArquivoTemporario arq;
  { std::ofstream(arq.Caminho()) << "x"; }
  try {
    Banco::Criar(arq.Caminho());
    FAIL() << "criou sobre um arquivo existente";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "O arquivo já existe: " + arq.Caminho());
  }
  std::ifstream in(arq.Caminho());
  std::string conteudo;
  in >> conteudo;
  EXPECT_EQ(conteudo, "x");
}

TEST(Banco, ErrosAoAbrirTemUmaMensagemClara) {
  KLIVRO_SO_SQLITE();
  ArquivoTemporario faltando, texto, alheio, versao;
  { std::ofstream(texto.Caminho()) << "isto não é um banco de dados, apenas texto\n"; }
  {
    sqlite3* db = nullptr;
    sqlite3_open(alheio.Caminho().c_str(), &db);
    sqlite3_exec(db, "create table CLIENTE (ID integer)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  {
    auto b = Banco::Criar(versao.Caminho());
    b->Executar("update VERSAOESQUEMA set VERSAO = " + std::to_string(kVersaoEsquema + 1));
  }
  struct Caso {
    const std::string* Caminho;
    std::string Esperado;
  };
  const Caso kCasos[] = {
      {&faltando.Caminho(), "Banco de dados não encontrado: " + faltando.Caminho()},
      {&texto.Caminho(),
       "O arquivo não é um banco de dados do livro de apuração: " + texto.Caminho()},
      {&alheio.Caminho(),
       "O arquivo não é um banco de dados do livro de apuração: " + alheio.Caminho()},
      {&versao.Caminho(), "O banco de dados " + versao.Caminho() + " está na versão " +
                              std::to_string(kVersaoEsquema + 1) +
                              " do esquema; esta versão do programa usa a versão " +
                              std::to_string(kVersaoEsquema) + "."},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(*c.Caminho);
    EXPECT_EQ(MensagemAoAbrir(*c.Caminho), c.Esperado);
  }
}

TEST(Banco, BancoBloqueadoPorOutroProgramaDizQueEstaBloqueado) {
  KLIVRO_SO_SQLITE();
  ArquivoTemporario arq;
  Banco::Criar(arq.Caminho());
  sqlite3* outro = nullptr;
  ASSERT_EQ(sqlite3_open(arq.Caminho().c_str(), &outro), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(outro, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  std::string msg = MensagemAoAbrir(arq.Caminho());
  sqlite3_exec(outro, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(outro);
  EXPECT_EQ(msg, "O banco de dados está bloqueado por outro programa: " + arq.Caminho() +
                     ". Tente novamente quando ele terminar.");
}

TEST(Banco, LeituraVeOMesmoInstantaneoEnquantoOutroProgramaGrava) {
  kteste::BancoTemporario arq;
  CriarBancoBase(arq.Destino());
  auto b = Banco::Abrir(arq.Destino());
  auto outro = Banco::Abrir(arq.Destino());
  auto contar = [&] { return CelulaInteiro(b->Consultar("select count(*) from ESTAB")[0][0]); };
  b->IniciarLeitura();
  EXPECT_EQ(contar(), 2);
  outro->Executar(
      "insert into ESTAB (CODIGOEMPRESA, CODIGOESTAB, NOMEESTAB, TIPOINSCR, INSCRFEDERAL, "
      "SIGLAESTADO, DATAINICIOATIV) values (1, 3, 'Nova', 1, '11222333000343', 'RJ', "
      "'2026-01-01')");
  EXPECT_EQ(contar(), 2) << "a segunda passagem veria dados diferentes da primeira";
  b->EncerrarLeitura();
  EXPECT_EQ(contar(), 3);
}

TEST(Banco, TransacaoNaoConfirmadaDesfazTudo) {
  kteste::BancoTemporario arq;
  auto b = CriarBancoBase(arq.Destino());
  try {
    Banco::Transacao t(*b);
    b->Executar("delete from ESTAB where CODIGOESTAB = 2");
    throw Exception("falha no meio");
  } catch (const Exception&) {
  }
  EXPECT_EQ(CelulaInteiro(b->Consultar("select count(*) from ESTAB")[0][0]), 2);
}

TEST(Banco, DataForaDoCalendarioNoBancoERecusadaAoLer) {
  EXPECT_EQ(CelulaData(T("2026-02-28")), EncodeDate(2026, 2, 28));
  for (const char* s : {"2026-02-30", "2026-13-01", "31/12/2026", "ontem"}) {
    SCOPED_TRACE(s);
    try {
      CelulaData(T(s));
      ADD_FAILURE() << "aceitou";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), std::string("Data inválida no banco de dados: '") + s + "'");
    }
  }
}
