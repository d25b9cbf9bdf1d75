// The check of the entries before a print, answered from the index of invalid entries when the
// database holds it as declared, and by reading the entries otherwise: the same refusals both ways.
#include "fiscal/conferencia_dados.h"

#include <string>

#include "fiscal/conferencia_valores.h"
#include "tests/fiscal/fixture.h"

namespace kfiscal_test {
namespace {

std::string SemEspacos(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\n') out += c;
  return out;
}

std::string ErroDaConferencia(Banco& b, const std::vector<int>& estabs = {}) {
  try {
    // Both checks, in the print's order.
    ConferirDadosDoLivro(b, 1, estabs, EncodeDate(2026, 1, 1), EncodeDate(2026, 1, 31));
    ConferirValoresDoLivro(b, 1, estabs, EncodeDate(2026, 1, 1), EncodeDate(2026, 1, 31));
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "";
}

class ConferenciaDados : public BancoFiscalTeste {};

// The statement of fiscal/schema.sql is the one the check compares, and a new file holds the
// indexes as declared: a schema edited alone would leave every print reading all its entries.
TEST_F(ConferenciaDados, EsquemaDeclaraOIndiceQueAConferenciaUsa) {
  EXPECT_NE(SemEspacos(EsquemaSQL()).find(SemEspacos(IndiceDeLancamentosInvalidos()) + ";"),
            std::string::npos);
  if (!kteste::EmPostgreSQL()) {
    EXPECT_TRUE(LancamentosConferidosPeloIndice(*banco));
    EXPECT_TRUE(IndiceComoDeclarado(*banco, "LCTOFIS_ORIGEM_INVALIDA",
                                    DeclaracaoDoIndice(EsquemaSQL(), "LCTOFIS_ORIGEM_INVALIDA")));
    EXPECT_TRUE(
        IndiceComoDeclarado(*banco, "LCTOFIS_DATA_INVALIDA",
                            DeclaracaoDoIndice(EsquemaSoDoArquivo(), "LCTOFIS_DATA_INVALIDA")));
  }
}

// A database of a version before the indexes gets them when a command that writes opens it.
TEST_F(ConferenciaDados, BancoDaVersaoAnteriorGanhaOIndice) {
  KLIVRO_SO_SQLITE();
  for (const char* i : {"LCTOFIS_INVALIDO", "LCTOFIS_ORIGEM_INVALIDA", "LCTOFIS_DATA_INVALIDA"})
    banco->Executar(std::string("drop index ") + i);
  // Version 4, the one before the index (later versions' tables dropped as well).
  banco->Executar("drop table LIVROENCERRADO");
  banco->Executar("alter table NUMERACAOLIVRO drop column LIVROPORANO");
  banco->Executar("drop table DEBITOESPECIAL");
  banco->Executar("drop table LIVROARQUIVO");
  banco->Executar("drop table AUDITORIA");
  banco->Executar("update VERSAOESQUEMA set VERSAO = 4");
  EXPECT_FALSE(LancamentosConferidosPeloIndice(*banco));
  banco.reset();
  banco = Banco::Abrir(arq.Destino());
  EXPECT_EQ(CelulaInteiro(banco->Consultar("select VERSAO from VERSAOESQUEMA")[0][0]),
            kVersaoEsquema);
  EXPECT_TRUE(LancamentosConferidosPeloIndice(*banco));
  EXPECT_TRUE(IndiceComoDeclarado(*banco, "LCTOFIS_ORIGEM_INVALIDA",
                                  DeclaracaoDoIndice(EsquemaSQL(), "LCTOFIS_ORIGEM_INVALIDA")));
  EXPECT_TRUE(
      IndiceComoDeclarado(*banco, "LCTOFIS_DATA_INVALIDA",
                          DeclaracaoDoIndice(EsquemaSoDoArquivo(), "LCTOFIS_DATA_INVALIDA")));
}

// Every entry out of place is refused with its table, row and column whether the indexes of such
// entries stand as declared, are missing, or are ones of those names made otherwise (which the
// check must not trust).
TEST_F(ConferenciaDados, LancamentoInvalidoRecusadoComESemOIndice) {
  KLIVRO_SO_SQLITE();
  // A table as another program may have made it (no NOT NULL), with or without the index.
  const std::string semRestricoes =
      "create table X as select * from LCTOFIS; drop table LCTOFIS; alter table X rename to "
      "LCTOFIS; ";
  struct Caso {
    const char* nome;
    std::string sql;
    std::string erro;
  } kCasos[] = {
      {"texto num valor", "update LCTOFIS set BASEICMS = 'abc' where CODIGOLCTOFIS = 2",
       "valor que não é um número em LCTOFIS.BASEICMS (CODIGOLCTOFIS = 2): 'abc'"},
      {"valor de 1e17", "update LCTOFIS set VALORFCP = 1e17 where CODIGOLCTOFIS = 2",
       "valor fora do intervalo (o limite é ±9.999.999.999.999,99) em LCTOFIS.VALORFCP "
       "(CODIGOLCTOFIS = 2)"},
      {"valor negativo infinito", "update LCTOFIS set VALORICMS = -1e999 where CODIGOLCTOFIS = 2",
       "valor fora do intervalo (o limite é ±9.999.999.999.999,99) em LCTOFIS.VALORICMS"},
      {"blob num valor", "update LCTOFIS set VALORST = x'41' where CODIGOLCTOFIS = 2",
       "valor que não é um número em LCTOFIS.VALORST (CODIGOLCTOFIS = 2)"},
      {"CFOP nulo", semRestricoes + "update LCTOFIS set CODIGOCFOP = null where CODIGOLCTOFIS = 2",
       "valor ausente (NULL) em LCTOFIS.CODIGOCFOP (CODIGOLCTOFIS = 2)"},
      {"origem desconhecida", "update LCTOFIS set ORIGEM = 'C' where CODIGOLCTOFIS = 2",
       "origem desconhecida (use A, entrada, ou B, saída) em LCTOFIS.ORIGEM (CODIGOLCTOFIS = 2)"},
      {"data fora da forma", "update LCTOFIS set DATALCTOFIS = '2026-1-6' where CODIGOLCTOFIS = 2",
       "data que não está na forma do banco (aaaa-mm-dd) em LCTOFIS.DATALCTOFIS (CODIGOLCTOFIS = "
       "2): '2026-1-6'"},
      {"data como número", "update LCTOFIS set DATALCTOFIS = 20260106 where CODIGOLCTOFIS = 2",
       "data que não está na forma do banco (aaaa-mm-dd) em LCTOFIS.DATALCTOFIS (CODIGOLCTOFIS = "
       "2): 20260106"},
  };
  // The three indexes of entries out of place, each with the schema that declares it.
  const std::pair<const char*, std::string> kIndices[] = {
      {kIndiceInvalidos, IndiceDeLancamentosInvalidos()},
      {"LCTOFIS_ORIGEM_INVALIDA", DeclaracaoDoIndice(EsquemaSQL(), "LCTOFIS_ORIGEM_INVALIDA")},
      {"LCTOFIS_DATA_INVALIDA", DeclaracaoDoIndice(EsquemaSoDoArquivo(), "LCTOFIS_DATA_INVALIDA")},
  };
  enum class Indice { Declarado, Ausente, Alheio };
  for (Indice indice : {Indice::Declarado, Indice::Ausente, Indice::Alheio}) {
    for (const auto& c : kCasos) {
      SCOPED_TRACE(std::string(c.nome) + ", índice " + std::to_string(static_cast<int>(indice)));
      kteste::BancoTemporario arquivo;
      auto b = CriarBancoBase(arquivo.Destino());
      InserirLcto(*b, 1, EncodeDate(2026, 1, 5), "A", "1102", "1.1", 100, 100, 18, 0, 0);
      InserirLcto(*b, 1, EncodeDate(2026, 1, 6), "A", "1102", "1.1", 100, 100, 18, 0, 0);
      b->Conexao().ExecutarScript(c.sql);
      for (const auto& [nome, declaracao] : kIndices) {
        b->Executar(std::string("drop index if exists ") + nome);
        if (indice == Indice::Declarado) b->Executar(declaracao);
        if (indice == Indice::Alheio)
          b->Executar(std::string("create index ") + nome + " on LCTOFIS (CODIGOEMPRESA) where 0");
        EXPECT_EQ(IndiceComoDeclarado(*b, nome, declaracao), indice == Indice::Declarado) << nome;
      }
      const std::string erro = ErroDaConferencia(*b);
      EXPECT_NE(erro.find("Dado inválido no banco: " + c.erro), std::string::npos) << erro;
      // Another establishment, or the entry moved out of the period: nothing refused.
      EXPECT_EQ(ErroDaConferencia(*b, {2}), "");
      b->Executar("update LCTOFIS set DATALCTOFIS = '2026-02-01' where CODIGOLCTOFIS = 2");
      EXPECT_EQ(ErroDaConferencia(*b), "");
    }
  }
}

}  // namespace
}  // namespace kfiscal_test
