#include "fiscal/migracao.h"

#include <string>

#include "fiscal/conferencia_dados.h"
#include "fiscal/seed.h"

namespace {

// Version 2: the CFOP table as the official table gives it (codes and texts of version 1 were
// derived from other codes), and the state obligations of the ST and DIFAL/FCP assessments.
// Split codes (more than four characters) are the user's and stay.
void ParaVersao2(Banco& banco) {
  banco.Conexao().ExecutarScript(
      "CREATE TABLE OBRIGACAOUF (CODIGOEMPRESA INTEGER NOT NULL, CODIGOESTAB INTEGER NOT NULL, "
      "DATAINICIAL DATE NOT NULL, SIGLAESTADO CHAR(2) NOT NULL, TIPO INTEGER NOT NULL, "
      "SEQUENCIA INTEGER NOT NULL, CODIGOOBRIGACAO VARCHAR(10) NOT NULL, CODIGORECEITA "
      "VARCHAR(60), DATAVENCIMENTO DATE NOT NULL, VALOR NUMERIC(15,2) NOT NULL, PRIMARY KEY "
      "(CODIGOEMPRESA, CODIGOESTAB, DATAINICIAL, SIGLAESTADO, TIPO, SEQUENCIA))");
  banco.Executar("DELETE FROM CFOP WHERE LENGTH(CODIGOCFOP) = 4");
  CarregarCFOP(banco);
}

// Version 3: a recorded print can be annulled (its sheets stay spent, its periods are freed).
void ParaVersao3(Banco& banco) {
  banco.Executar("ALTER TABLE LIVROIMPRESSO ADD COLUMN ANULADO INTEGER DEFAULT 0 NOT NULL");
  banco.Executar("ALTER TABLE LIVROIMPRESSO ADD COLUMN MOTIVOANULACAO VARCHAR(200)");
  banco.Executar("ALTER TABLE LIVROIMPRESSO ADD COLUMN DATAANULACAO DATE");
}

// Version 4: the payable's revenue code in its own column and the obligation code beside it.
// Earlier imports wrote the obligation code (COD_OR) where the revenue code belongs and the
// revenue code (COD_REC) as its variation; their periods are the ones with declared figures,
// which only the import writes. Rows of other periods are the user's and stay as they are.
void ParaVersao4(Banco& banco) {
  banco.Executar("ALTER TABLE ICMSRECOLHER ADD COLUMN CODIGOOBRIGACAO VARCHAR(10)");
  banco.Executar(
      "UPDATE ICMSRECOLHER SET CODIGOOBRIGACAO = CODIGOIMPOSTO, CODIGOIMPOSTO = "
      "COALESCE(VARIACAOIMPOSTO, ''), VARIACAOIMPOSTO = NULL WHERE EXISTS (SELECT 1 FROM "
      "APURACAODECLARADA D WHERE D.CODIGOEMPRESA = ICMSRECOLHER.CODIGOEMPRESA AND "
      "D.CODIGOESTAB = ICMSRECOLHER.CODIGOESTAB AND D.DATAINICIAL = ICMSRECOLHER.DATAINICIAL)");
}

// Version 5: the index of the entries out of place, so that the check before a print reads none
// (the statement as the schema gives it; one of that name but of another making is replaced).
void RecriarIndice(Banco& banco, const std::string& esquema, const std::string& nome) {
  banco.Executar("DROP INDEX IF EXISTS " + nome);
  banco.Executar(DeclaracaoDoIndice(esquema, nome));
}

void ParaVersao5(Banco& banco) {
  RecriarIndice(banco, EsquemaSQL(), kIndiceInvalidos);
}

// Version 6: books closed outside a print (on purpose or by their terms issued later), and the
// numbering's choice of a new book per fiscal year.
void ParaVersao6(Banco& banco) {
  banco.Executar("ALTER TABLE NUMERACAOLIVRO ADD COLUMN LIVROPORANO INTEGER DEFAULT 0 NOT NULL");
  banco.Conexao().ExecutarScript(
      "CREATE TABLE LIVROENCERRADO (CODIGOEMPRESA INTEGER NOT NULL, CODIGOESTAB INTEGER NOT NULL, "
      "TIPOLIVRO INTEGER NOT NULL, NUMLIVRO INTEGER NOT NULL, DATAENCERRAMENTO DATE NOT NULL, "
      "FOLHAABERTURA INTEGER, FOLHAENCERRAMENTO INTEGER, DATATERMOS DATE, PRIMARY KEY "
      "(CODIGOEMPRESA, CODIGOESTAB, TIPOLIVRO, NUMLIVRO))");
}

// Version 7: the parts of the special debits, which imports from now on write. A period imported
// before has its declared figure as one part that says so, rather than as a difference that its
// file may not have: importing the file again details it.
void ParaVersao7(Banco& banco) {
  banco.Conexao().ExecutarScript(
      "CREATE TABLE DEBITOESPECIAL (CODIGOEMPRESA INTEGER NOT NULL, CODIGOESTAB INTEGER NOT "
      "NULL, DATAINICIAL DATE NOT NULL, SEQUENCIA INTEGER NOT NULL, REGISTRO VARCHAR(4) NOT "
      "NULL, CODIGO VARCHAR(60) NOT NULL, DESCRICAO VARCHAR(500), VALOR NUMERIC(15,2) NOT NULL, "
      "PRIMARY KEY (CODIGOEMPRESA, CODIGOESTAB, DATAINICIAL, SEQUENCIA))");
  banco.Executar(
      "INSERT INTO DEBITOESPECIAL (CODIGOEMPRESA, CODIGOESTAB, DATAINICIAL, SEQUENCIA, REGISTRO, "
      "CODIGO, DESCRICAO, VALOR) SELECT CODIGOEMPRESA, CODIGOESTAB, DATAINICIAL, 1, 'E110', "
      "'DEB_ESP', 'não detalhado: período importado antes do detalhamento (importe o arquivo de "
      "novo com --substituir para detalhá-lo)', VALOR FROM APURACAODECLARADA WHERE ITEM = 15 AND "
      "VALOR <> 0");
}

// Version 8: the digests of the files each recorded print left, so that a file can be checked
// against the book control. Prints recorded before have none: their files are not provable.
void ParaVersao8(Banco& banco) {
  const std::string esquema = EsquemaSQL();
  const std::string ultimo = "ON LIVROARQUIVO (IDENTIDADE);";
  const size_t inicio = esquema.find("CREATE TABLE LIVROARQUIVO");
  const size_t fim = esquema.find(ultimo, inicio);
  if (inicio == std::string::npos || fim == std::string::npos)
    throw EDatabaseError("O esquema deste programa não declara a tabela LIVROARQUIVO.");
  banco.Conexao().ExecutarScript(esquema.substr(inicio, fim + ultimo.size() - inicio));
}

// Version 9: the indexes of the entries neither input nor output and, in a file, of the entries
// whose date is not in the schema's form, so that the check before a print reads none of them.
void ParaVersao9(Banco& banco) {
  RecriarIndice(banco, EsquemaSQL(), "LCTOFIS_ORIGEM_INVALIDA");
  if (banco.Conexao().TiposLivres())
    RecriarIndice(banco, EsquemaSoDoArquivo(), "LCTOFIS_DATA_INVALIDA");
}

// Version 10: the audit of the book control's changes.
void ParaVersao10(Banco& banco) {
  const std::string esquema = EsquemaSQL();
  const std::string ultimo = "ON AUDITORIA (CODIGOEMPRESA, CODIGOESTAB, MOMENTO);";
  const size_t inicio = esquema.find("CREATE TABLE AUDITORIA");
  const size_t fim = esquema.find(ultimo, inicio);
  if (inicio == std::string::npos || fim == std::string::npos)
    throw EDatabaseError("O esquema deste programa não declara a tabela AUDITORIA.");
  banco.Conexao().ExecutarScript(esquema.substr(inicio, fim + ultimo.size() - inicio));
}

}  // namespace

void MigrarEsquema(Banco& banco, int versao) {
  const std::string nome = banco.Conexao().Nome();
  if (banco.Conexao().SomenteLeitura())
    throw EDatabaseError("O banco de dados " + nome + " está na versão " + std::to_string(versao) +
                         " do esquema e precisa ser atualizado para a "
                         "versão " +
                         std::to_string(kVersaoEsquema) +
                         ", mas não pode ser gravado (somente leitura). Abra-o uma vez com "
                         "permissão de gravação.");
  Banco::Transacao t(banco);
  // Read again under the write lock: another program may have migrated it first.
  auto linhas = banco.Consultar("SELECT VERSAO FROM VERSAOESQUEMA");
  int atual = linhas.size() == 1 ? static_cast<int>(CelulaInteiro(linhas[0][0])) : versao;
  if (atual >= kVersaoEsquema) return;
  if (atual < 2) ParaVersao2(banco);
  if (atual < 3) ParaVersao3(banco);
  if (atual < 4) ParaVersao4(banco);
  if (atual < 5) ParaVersao5(banco);
  if (atual < 6) ParaVersao6(banco);
  if (atual < 7) ParaVersao7(banco);
  if (atual < 8) ParaVersao8(banco);
  if (atual < 9) ParaVersao9(banco);
  if (atual < 10) ParaVersao10(banco);
  banco.Executar("UPDATE VERSAOESQUEMA SET VERSAO = ?", {static_cast<int64_t>(kVersaoEsquema)});
  t.Confirmar();
}
