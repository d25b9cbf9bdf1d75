/*
 * Loads one EFD file into the book's database within a single transaction. ImportarEFD runs an
 * Importador, which hands each record to its handler; record 0000 must come first, because it
 * fixes the period, the establishment and the statements the others use. Document headers and
 * E-block heads leave state behind, such as FDoc or the open period, which the records beneath
 * them check and read. Amounts that need the assessed periods, namely document adjustments and
 * special debits, are gathered in memory and written at the end of the file. The functions at the
 * bottom hold the classification rules for exempt amounts, adjustment ranges and states.
 */
#include "efd/importacao.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

#include "fiscal/auditoria.h"
#include "fiscal/conferencia_dados.h"
#include "fiscal/identificadores.h"
#include "fiscal/seed.h"
#include "host/format.h"

namespace {

// Amounts travel through the import as whole cents and are converted when bound to a statement, so
// the sums made on the way do not round.
TkVariant Dinheiro(int64_t centavos) {
  return DeCentavos(centavos);
}
TkVariant Inteiro(int64_t v) {
  return v;
}
TkVariant Texto(std::string_view s) {
  return std::string(s);
}
// An empty field is stored as NULL, not as an empty string. The search for the establishment
// relies on this when it wraps INSCRESTAD in COALESCE before comparing it with an empty
// registration.
TkVariant TextoOuNulo(std::string_view s) {
  if (s.empty()) return {};
  return std::string(s);
}

// An empty string is not a number here, so callers need no separate test for a field left blank.
bool SoDigitos(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Accepts EX, the mark for abroad, besides the states of the table. Callers that need a Brazilian
// state, such as Registro0000 and AbrirUF, exclude EX themselves.
bool UFValida(std::string_view uf) {
  if (uf == "EX") return true;
  for (const auto& e : TabelaEstados())
    if (uf == e.Sigla) return true;
  return false;
}

// Documents of these situations carry no values: cancelled, denied, number unused.
bool SituacaoSemValores(std::string_view s) {
  return s == "02" || s == "03" || s == "04" || s == "05";
}
// Extemporaneous documents: outside the period's assessment of outputs (EFD special debits).
bool SituacaoExtemporanea(std::string_view s) {
  return s == "01" || s == "07";
}

// The document an analytic or adjustment record belongs to.
struct Documento {
  std::string Tipo;  // C100, C500, D100, D500, C405; empty when none is open
  // The lines under the document produce no entries. Tipo is still filled, so those lines pass the
  // group check and are skipped instead of being refused.
  bool Ignorar = false;
  bool Saida = false;
  std::string CodigoPart;
  std::string UFPart;
  // Stays false also when the participant is known but has no state; the analytic line then
  // derives the state from the CFOP.
  bool TemUFPart = false;
  std::string NumeroDoc;
  std::string Situacao;
  TDateTime Data;
  // An extemporaneous output: its ICMS is a special debit, listed as the part FDebitos[Parte].
  bool Extemporaneo = false;
  // An index and not a pointer, since FDebitos grows while the file is read and may move its
  // elements; -1 means the document has no part.
  int Parte = -1;
};

// A part of the special debits (E110 DEB_ESP). Adjustments are dated in the period they belong
// to; documents by their date, brought into the file's period.
struct ParteDebitoEspecial {
  // The record the part comes from. GravarDebitosEspeciais tells documents from adjustments by it:
  // C100 or D500 end in 00, while E111, C197 and D197 do not.
  std::string Registro;
  std::string Codigo;
  std::string Descricao;
  TDateTime Data;
  bool DoPeriodo = false;  // Data is the first day of its E100 (E111)
  int64_t Centavos = 0;
};

// Running total of one key of FAjustesDoc. The zero default lets operator[] open a new key and add
// to it at once.
struct AjusteDocumento {
  int64_t Centavos = 0;
};

// One object imports one file: the fields gather state from record to record and are not reset at
// the end, so Executar is meant to run once per object.
class Importador {
 public:
  Importador(Banco& banco, const std::string& caminho, const OpcoesImportacaoEFD& opcoes)
      : FBanco(banco), FLeitor(caminho, opcoes.Leitura), FOpcoes(opcoes) {
    FResultado.Arquivo = caminho;
  }

  // Everything is written between the opening of the transaction and Confirmar, including the
  // audit entry. An exception from a refused record leaves the function before Confirmar is
  // reached.
  ResultadoImportacaoEFD Executar() {
    Banco::Transacao transacao(FBanco);
    // Progress is reported at the first record that ends past 1 MiB, then whenever at least
    // another 1 MiB has been read since the last report. A report at byte 1,050,000 sets the next
    // one at 2,098,576, not at a multiple of 1 MiB.
    int64_t proximoAviso = 1 << 20;
    while (FLeitor.Proximo()) {
      Tratar();
      if (FOpcoes.Progresso && FLeitor.BytesLidos() >= proximoAviso) {
        FOpcoes.Progresso(FLeitor.BytesLidos(), FLeitor.Tamanho());
        proximoAviso = FLeitor.BytesLidos() + (1 << 20);
      }
    }
    // Has to run before Confirmar: it still refuses files without an assessed period and writes
    // the adjustments and special debits held in memory.
    Encerrar();
    RegistrarAuditoria(
        FBanco, "importação", FResultado.CodigoEmpresa, 0,
        "EFD de " + DateToStr(FResultado.DataInicial) + " a " + DateToStr(FResultado.DataFinal));
    transacao.Confirmar();
    // Closes the progress at the full size, since the last report inside the loop may have stopped
    // up to 1 MiB short of it.
    if (FOpcoes.Progresso) FOpcoes.Progresso(FLeitor.Tamanho(), FLeitor.Tamanho());
    FResultado.Linhas = FLeitor.Linha();
    return FResultado;
  }

 private:
  // --- records ---------------------------------------------------------------------------

  void Tratar() {
    // Dispatch by record name. State is cleared before the handler runs, so a head such as E200
    // first wipes the previous group and then opens its own.
    const std::string& r = FLeitor.Registro();
    // A new group head closes the document or assessment group before it.
    if (r.size() == 4 && r.compare(2, 2, "00") == 0) {
      // Clearing all of this at any head ending in 00 is what makes a stray record fail: an E111
      // after an E200 finds FEmPeriodo false, and an E250 after an E200 without its E210 finds
      // FUFSTObrig empty.
      FDoc = Documento{};
      FEmPeriodo = false;
      FUFST.clear();
      FUFDifal.clear();
      FUFSTObrig.clear();
      FUFDifalObrig.clear();
    }
    // A change of block closes the document as well, for blocks whose first record does not end in
    // 00. FBlocoAtual starts at 0, so the first record counts as a change, which does no harm.
    if (r[0] != FBlocoAtual) {
      FBlocoAtual = r[0];
      FDoc = Documento{};
    }
    if (r == "0000") return Registro0000();
    if (r == "0005") return Registro0005();
    if (r == "0100") return Registro0100();
    if (r == "0150") return Registro0150();
    // The numbers are field positions in the order of AbrirDocumento's parameters. For C100 the
    // operation is field 2, the participant 4, the situation 6, the number 8, the document date 10
    // and the entry or output date 11.
    if (r == "C100") return AbrirDocumento("C100", 2, 4, 6, 8, 10, 11);
    if (r == "C500") return AbrirDocumento("C500", 2, 4, 6, 10, 11, 12);
    if (r == "D100") return AbrirDocumento("D100", 2, 4, 6, 9, 11, 12);
    if (r == "D500") return AbrirDocumento("D500", 2, 4, 6, 9, 10, 11);
    if (r == "C405") return RegistroC405();
    // C190 and C590 carry the ST base, the ST value and the base reduction in fields 8, 9 and 10.
    // D190 and D590 have no ST and differ in where the reduction stands; C490 has neither, so its
    // positions are 0 and are not read.
    if (r == "C190") return Analitico("C100", true, 8, 9, 10, true);
    if (r == "C590") return Analitico("C500", true, 8, 9, 10, true);
    if (r == "D190") return Analitico("D100", false, 0, 0, 8, true);
    if (r == "D590") return Analitico("D500", false, 0, 0, 10, true);
    if (r == "C490") return Analitico("C405", false, 0, 0, 0, false);
    if (r == "C197") return AjusteDoc("C100");
    if (r == "D197") return AjusteDoc("D100");
    if (r == "E100") return RegistroE100();
    if (r == "E110") return RegistroE110();
    if (r == "E111") return RegistroE111();
    if (r == "E116") return RegistroE116();
    if (r == "E200") return AbrirUF(FUFST, FSTIni, FSTFim);
    if (r == "E210") return RegistroE210();
    if (r == "E300") return AbrirUF(FUFDifal, FDifalIni, FDifalFim);
    if (r == "E310") return RegistroE310();
    if (r == "E250") return ObrigacaoUF(FUFSTObrig, FSTIni, 1);
    if (r == "E316") return ObrigacaoUF(FUFDifalObrig, FDifalIni, 2);
    // Only names listed in kNaoLidos are counted, for a warning at the end. Any other record
    // without a handler is passed over silently.
    if (kNaoLidos.count(r) != 0) ++FNaoLidos[r];
  }

  // A text field no longer than the column it goes to (the layout's own length): a longer one
  // would spill over the book's headers and terms, or be refused by a server's typed column.
  // Returns the field as it stands (the caller trims it where it did).
  std::string TextoAte(int n, const char* nome, int maximo) {
    std::string t(FLeitor.Texto(n));
    // Measured in characters after trimming, not in bytes: an accented letter takes two bytes in
    // UTF-8 but counts as one, and padding spaces do not make a field too long.
    if (const int tamanho = Utf8Length(Trim(t)); tamanho > maximo)
      FLeitor.Recusar(n, nome,
                      "texto de " + std::to_string(tamanho) + " caracteres; o campo admite até " +
                          std::to_string(maximo));
    return t;
  }

  // The order of the steps matters. The CNPJ check needs FIni, the layout check FFim, and the
  // state registration FUF; the establishment must be found before its period can be looked up and
  // replaced.
  void Registro0000() {
    auto& L = FLeitor;
    FIni = L.Data(4, "DT_INI");
    FFim = L.Data(5, "DT_FIN");
    // Besides being wrong in itself, an inverted period would break DataNoPeriodo, as std::clamp
    // requires its lower bound not to exceed the upper one.
    if (FFim < FIni) L.Recusar(5, "DT_FIN", "data final anterior à inicial");
    FNome = Trim(TextoAte(6, "NOME", 100));
    if (FNome.empty()) L.Recusar(6, "NOME", "nome não informado");
    std::string cnpj(L.Texto(7)), cpf(L.Texto(8));
    // When both numbers are filled in, the CNPJ decides. FTipoInscr 1 stands for a CNPJ and 2 for
    // a CPF, in the ESTAB and EMPRESA rows as well.
    if (!cnpj.empty()) {
      ConferirCNPJ(cnpj);
      FTipoInscr = 1;
      FInscr = cnpj;
    } else if (!cpf.empty()) {
      if (!CPFValido(cpf))
        L.Recusar(8, "CPF", "CPF inválido: '" + cpf + "' (caracteres ou dígitos verificadores)");
      FTipoInscr = 2;
      FInscr = cpf;
    } else {
      L.Recusar(7, "CNPJ", "nem CNPJ nem CPF informado");
    }
    FUF = std::string(L.Texto(9));
    if (!UFValida(FUF) || FUF == "EX") L.Recusar(9, "UF", "UF inválida: '" + FUF + "'");
    if (FUF != "RJ") Avisar("o arquivo é de " + FUF + "; este livro é o modelo do RJ");
    ConferirLeiaute();
    FIE = std::string(L.Texto(10));
    if (!FIE.empty() && !InscricaoEstadualValida(FIE, FUF))
      L.Recusar(
          10, "IE",
          "inscrição estadual inválida: '" + FIE + "' (" + MotivoInscricaoEstadual(FIE, FUF) + ")");
    int32_t mun = 0;
    // A field that is not a number leaves the code NULL and mun at 0. ResolverMunicipio therefore
    // tests FCodMun for NULL before it looks up the number.
    FCodMun = TryStrToInt(L.Texto(11), mun) ? TkVariant(int64_t{mun}) : TkVariant();
    ResolverMunicipio(mun);
    FResultado.DataInicial = FIni;
    FResultado.DataFinal = FFim;
    LocalizarEstabelecimento();
    // The next entry number is read here, before SubstituirPeriodo deletes anything, so the
    // numbers of replaced entries are not used again by this import.
    PrepararComandos();
    SubstituirPeriodo();
  }

  // A warning about the 0000 record, naming it and its line.
  void Avisar(const std::string& texto) {
    FResultado.Avisos.push_back("registro 0000, linha " + std::to_string(FLeitor.Linha()) + ": " +
                                texto);
  }

  // Letters in the CNPJ's root and order are valid from July 2026 on. A CNPJ of the right form
  // whose check digits fail is imported only when asked.
  void ConferirCNPJ(const std::string& cnpj) {
    const bool alfanumerico = !(FIni < EncodeDate(2026, 7, 1));
    if (CNPJValido(cnpj, alfanumerico)) return;
    // The size is tested first because substr(12) would throw on a shorter string and the loop
    // reads twelve characters. The last two characters, the check digits, must be numeric even
    // when letters are allowed before them.
    bool forma = cnpj.size() == 14 && SoDigitos(std::string_view(cnpj).substr(12));
    for (size_t i = 0; forma && i < 12; ++i)
      forma =
          (cnpj[i] >= '0' && cnpj[i] <= '9') || (alfanumerico && cnpj[i] >= 'A' && cnpj[i] <= 'Z');
    // A wrong form is refused whatever the options say; AceitarCNPJInvalido covers only the check
    // digits tested below.
    if (!forma) FLeitor.Recusar(7, "CNPJ", "CNPJ inválido: '" + cnpj + "' (caracteres ou tamanho)");
    if (!FOpcoes.AceitarCNPJInvalido)
      FLeitor.Recusar(7, "CNPJ",
                      "CNPJ inválido: '" + cnpj +
                          "' (dígitos verificadores); para importar assim mesmo (uma cópia "
                          "anonimizada, por exemplo), use --aceitar-cnpj-invalido");
    Avisar("CNPJ '" + cnpj +
           "' com dígitos verificadores inválidos, importado como está (--aceitar-cnpj-invalido)");
  }

  // The authority's rule: the version declared must be valid on the file's final date. The file
  // is still read by the version it declares.
  void ConferirLeiaute() {
    char declarada[16], mes[16];
    std::snprintf(declarada, sizeof declarada, "%03d", FLeitor.Versao());
    int ano = 0, m = 0, dia = 0;
    DecodeDate(FFim, ano, m, dia);
    std::snprintf(mes, sizeof mes, "%02d/%04d", m, ano);
    int devida = 0;
    // No layout for the period and a layout other than the declared one both end in a warning,
    // never in a refusal. Versions are printed with three digits, so 9 appears as 009.
    if (!TryLeiauteDoPeriodo(FFim, devida)) {
      Avisar(std::string("o arquivo declara o leiaute ") + declarada +
             ", mas nenhum leiaute vale "
             "para o período " +
             mes);
      return;
    }
    if (devida == FLeitor.Versao()) return;
    char pedida[16];
    std::snprintf(pedida, sizeof pedida, "%03d", devida);
    Avisar(std::string("o arquivo declara o leiaute ") + declarada + ", mas o período " + mes +
           " pede o " + pedida);
  }

  // The municipality's name from the IBGE table; an unknown code or one of another state is
  // loaded as it stands, with a warning.
  void ResolverMunicipio(int32_t codigo) {
    const std::string texto(FLeitor.Texto(11));
    MunicipioIBGE m{};
    if (VarIsNull(FCodMun) || !TryMunicipioIBGE(codigo, m)) {
      FResultado.Avisos.push_back("registro 0000: o código de município '" + texto +
                                  "' (COD_MUN) não consta da tabela do IBGE; o estabelecimento "
                                  "fica sem o nome do município");
      return;
    }
    // The name is kept even when the municipality belongs to another state: that case only adds a
    // warning. For an unknown code FMunicipio stays empty and is stored as NULL.
    FMunicipio = m.Nome;
    if (FUF != m.UF)
      FResultado.Avisos.push_back("registro 0000: o município " + texto + " (" + m.Nome + "/" +
                                  m.UF + ") não é da UF do arquivo (" + FUF + ")");
  }

  // A CNPJ identifies an establishment alone. Under a CPF the state registration must match too,
  // so one person with two registrations has two establishments. If several rows match, the one
  // with the lowest company and establishment codes is taken.
  void LocalizarEstabelecimento() {
    auto linhas = FBanco.Consultar(
        "SELECT CODIGOEMPRESA, CODIGOESTAB, DATAINICIOATIV FROM ESTAB WHERE TIPOINSCR = ? AND "
        "INSCRFEDERAL = ? AND (TIPOINSCR = 1 OR COALESCE(INSCRESTAD, '') = ?) ORDER BY "
        "CODIGOEMPRESA, "
        "CODIGOESTAB",
        {Inteiro(FTipoInscr), Texto(FInscr), Texto(FIE)});
    if (!linhas.empty()) {
      FEmpresa = static_cast<int>(CelulaInteiro(linhas[0][0]));
      FEstab = static_cast<int>(CelulaInteiro(linhas[0][1]));
      TDateTime inicio = CelulaData(linhas[0][2]);
      auto ultimo = FBanco.Consultar(
          "SELECT MAX(DATAINICIAL) FROM PERIODOAPURADOFIS WHERE CODIGOEMPRESA = ? AND "
          "CODIGOESTAB = ? AND TIPOIMPOSTO = 1",
          {Inteiro(FEmpresa), Inteiro(FEstab)});
      // True when no ICMS period starting later than this file is stored. With March loaded,
      // importing February gives false, while importing March again gives true. It decides whether
      // this file may overwrite register data of the establishment, participants and accountant.
      FMaisRecente = VarIsNull(ultimo[0][0]) || !(FIni < CelulaData(ultimo[0][0]));
      // Independent of FMaisRecente: an older file moves the start of activity back, so that it
      // never lies after the earliest imported period.
      if (FIni < inicio)
        FBanco.Executar(
            "UPDATE ESTAB SET DATAINICIOATIV = ? WHERE CODIGOEMPRESA = ? AND CODIGOESTAB = ?",
            {FIni, Inteiro(FEmpresa), Inteiro(FEstab)});
      if (FMaisRecente)
        FBanco.Executar(
            "UPDATE ESTAB SET NOMEESTAB = ?, INSCRESTAD = ?, SIGLAESTADO = ?, MUNICIPIO = ?, "
            "CODIGOMUNICIPIO = ? WHERE CODIGOEMPRESA = ? AND CODIGOESTAB = ?",
            {Texto(FNome), TextoOuNulo(FIE), Texto(FUF), TextoOuNulo(FMunicipio), FCodMun,
             Inteiro(FEmpresa), Inteiro(FEstab)});
    } else {
      FEmpresa = LocalizarEmpresa();
      auto max = FBanco.Consultar(
          "SELECT COALESCE(MAX(CODIGOESTAB), 0) FROM ESTAB WHERE CODIGOEMPRESA = ?",
          {Inteiro(FEmpresa)});
      // Numbered within the company, so its first establishment is 1. That leaves 0 free as the
      // mark ExigirEstab tests for a record that comes before 0000.
      FEstab = static_cast<int>(CelulaInteiro(max[0][0])) + 1;
      FBanco.Executar(
          "INSERT INTO ESTAB (CODIGOEMPRESA, CODIGOESTAB, NOMEESTAB, TIPOINSCR, INSCRFEDERAL, "
          "INSCRESTAD, SIGLAESTADO, MUNICIPIO, CODIGOMUNICIPIO, DATAINICIOATIV) VALUES (?, ?, ?, "
          "?, ?, ?, ?, ?, ?, ?)",
          {Inteiro(FEmpresa), Inteiro(FEstab), Texto(FNome), Inteiro(FTipoInscr), Texto(FInscr),
           TextoOuNulo(FIE), Texto(FUF), TextoOuNulo(FMunicipio), FCodMun, FIni});
      FResultado.EstabNovo = true;
      // A new establishment has no later data to protect, so the rest of the file may write its
      // registers freely.
      FMaisRecente = true;
    }
    FResultado.CodigoEmpresa = FEmpresa;
    FResultado.CodigoEstab = FEstab;
  }

  // Finds the company by the first eight characters of the CNPJ, which its establishments share,
  // or by the whole CPF. If nothing matches, a company is created with the highest code plus one
  // and takes the establishment's name.
  int LocalizarEmpresa() {
    std::vector<std::vector<TkVariant>> achadas;
    if (FTipoInscr == 1) {
      // The root compared as text, never as a pattern.
      std::string raiz = FInscr.substr(0, 8);
      achadas = FBanco.Consultar(
          "SELECT CODIGOEMPRESA FROM EMPRESA WHERE TIPOINSCR = 1 AND SUBSTR(INSCRFEDERAL, 1, 8) = "
          "? ORDER BY CODIGOEMPRESA",
          {raiz});
      // Second attempt, through the establishments: it finds a company whose own row does not
      // carry this root but which already has an establishment that does.
      if (achadas.empty())
        achadas = FBanco.Consultar(
            "SELECT CODIGOEMPRESA FROM ESTAB WHERE TIPOINSCR = 1 AND SUBSTR(INSCRFEDERAL, 1, 8) = "
            "? ORDER BY CODIGOEMPRESA",
            {raiz});
    } else {
      achadas = FBanco.Consultar(
          "SELECT CODIGOEMPRESA FROM EMPRESA WHERE TIPOINSCR = 2 AND INSCRFEDERAL = ? ORDER BY "
          "CODIGOEMPRESA",
          {FInscr});
    }
    if (!achadas.empty()) return static_cast<int>(CelulaInteiro(achadas[0][0]));
    auto max = FBanco.Consultar("SELECT COALESCE(MAX(CODIGOEMPRESA), 0) FROM EMPRESA");
    int codigo = static_cast<int>(CelulaInteiro(max[0][0])) + 1;
    FBanco.Executar(
        "INSERT INTO EMPRESA (CODIGOEMPRESA, NOMEEMPRESA, TIPOINSCR, INSCRFEDERAL) VALUES (?, ?, "
        "?, ?)",
        {Inteiro(codigo), Texto(FNome), Inteiro(FTipoInscr), Texto(FInscr)});
    return codigo;
  }

  // A period already holding data is replaced whole, and only when asked.
  void SubstituirPeriodo() {
    // The key is bound twice below, because the query has eight placeholders. Either an assessed
    // period or a single entry in the range is enough for the period to count as holding data.
    std::vector<TkVariant> chave{Inteiro(FEmpresa), Inteiro(FEstab), FIni, FFim};
    auto existe = FBanco.Consultar(
        "SELECT (SELECT COUNT(*) FROM PERIODOAPURADOFIS WHERE CODIGOEMPRESA = ? AND CODIGOESTAB "
        "= ? AND TIPOIMPOSTO = 1 AND DATAINICIAL BETWEEN ? AND ?) + (SELECT COUNT(*) FROM "
        "LCTOFIS WHERE CODIGOEMPRESA = ? AND CODIGOESTAB = ? AND DATALCTOFIS BETWEEN ? AND ?)",
        {chave[0], chave[1], chave[2], chave[3], chave[0], chave[1], chave[2], chave[3]});
    // Codes given to the company's adjustments so far, kept before the period's rows go. Each
    // company numbers its own: the book reads one company's codes, and an office's other
    // companies never use up a range.
    for (auto& l : FBanco.Consultar(
             "SELECT CODIGOAJUSTE, MIN(CODIGOOPERACAOFIS) FROM OUTRAOPERACAOICMSRJ WHERE "
             "CODIGOEMPRESA = ? AND CODIGOAJUSTE IS NOT NULL GROUP BY CODIGOAJUSTE",
             {chave[0]}))
      FCodigosAjuste[CelulaTexto(l[0])] = static_cast<int>(CelulaInteiro(l[1]));
    for (auto& l : FBanco.Consultar(
             "SELECT DISTINCT CODIGOOPERACAOFIS FROM OUTRAOPERACAOICMSRJ WHERE CODIGOEMPRESA = ?",
             {chave[0]}))
      FCodigosUsados.insert(static_cast<int>(CelulaInteiro(l[0])));
    // This exit comes after the codes have been read: CodigoOperacao needs them also when nothing
    // is replaced, or an adjustment known from another month would get a second code.
    if (CelulaInteiro(existe[0][0]) == 0) return;
    if (!FOpcoes.Substituir)
      throw EArquivoJaImportado(FLeitor.Arquivo(), FLeitor.Linha(), "0000", 0, "",
                                "o estabelecimento " + std::to_string(FEstab) + " da empresa " +
                                    std::to_string(FEmpresa) + " já tem dados de " +
                                    DateToStr(FIni) + " a " + DateToStr(FFim) +
                                    "; use --substituir para substituí-los");
    // Each statement takes the same four values in the same order, so one key serves them all. A
    // new table that the import fills per period belongs in this list too, or replacing a period
    // would leave its old rows beside the new ones. Participants and accountants are not tied to a
    // period and stay.
    const char* kApagar[] = {
        "DELETE FROM LCTOFIS WHERE CODIGOEMPRESA = ? AND CODIGOESTAB = ? AND DATALCTOFIS BETWEEN "
        "? AND ?",
        "DELETE FROM OUTRAOPERACAOICMSRJ WHERE CODIGOEMPRESA = ? AND CODIGOESTAB = ? AND "
        "DATALCTOFIS BETWEEN ? AND ?",
        "DELETE FROM ICMSRECOLHER WHERE CODIGOEMPRESA = ? AND CODIGOESTAB = ? AND DATAINICIAL "
        "BETWEEN ? AND ?",
        "DELETE FROM APURACAOSTUF WHERE CODIGOEMPRESA = ? AND CODIGOESTAB = ? AND DATAINICIAL "
        "BETWEEN ? AND ?",
        "DELETE FROM APURACAODIFALUF WHERE CODIGOEMPRESA = ? AND CODIGOESTAB = ? AND DATAINICIAL "
        "BETWEEN ? AND ?",
        "DELETE FROM OBRIGACAOUF WHERE CODIGOEMPRESA = ? AND CODIGOESTAB = ? AND DATAINICIAL "
        "BETWEEN ? AND ?",
        "DELETE FROM DEBITOESPECIAL WHERE CODIGOEMPRESA = ? AND CODIGOESTAB = ? AND DATAINICIAL "
        "BETWEEN ? AND ?",
        "DELETE FROM APURACAODECLARADA WHERE CODIGOEMPRESA = ? AND CODIGOESTAB = ? AND "
        "DATAINICIAL BETWEEN ? AND ?",
        "DELETE FROM PERIODOAPURADOFIS WHERE CODIGOEMPRESA = ? AND CODIGOESTAB = ? AND "
        "TIPOIMPOSTO = 1 AND DATAINICIAL BETWEEN ? AND ?",
    };
    for (const char* sql : kApagar) FBanco.Executar(sql, chave);
    FResultado.Substituido = true;
  }

  // Statements that run once per line or participant are prepared a single time. The entry number
  // is then counted in memory from the table's highest, over all companies, instead of being
  // queried for every insert.
  void PrepararComandos() {
    auto& c = FBanco.Conexao();
    FInsLcto = c.Preparar(
        "INSERT INTO LCTOFIS (CODIGOLCTOFIS, CODIGOEMPRESA, CODIGOESTAB, DATALCTOFIS, ORIGEM, "
        "CODIGOCFOP, SIGLAESTADO, CODIGOPART, NUMERODOC, CSTICMS, ALIQICMS, VALORCONTABIL, "
        "BASEICMS, VALORICMS, ISENTASICMS, OUTRASICMS, BASEST, VALORST, VALORDIFAL, VALORFCP) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    FUFPart = c.Preparar(
        "SELECT SIGLAESTADO FROM PARTICIPANTE WHERE CODIGOEMPRESA = ? AND CODIGOESTAB = ? AND "
        "CODIGOPART = ?");
    // Takes the data first and the key last, whereas FInsPart takes the key first. Registro0150
    // joins its two vectors in the matching order for each.
    FAtuPart = c.Preparar(
        "UPDATE PARTICIPANTE SET NOMEPART = ?, INSCRFEDERAL = ?, INSCRESTAD = ?, SIGLAESTADO = "
        "?, CODIGOPAIS = ? WHERE CODIGOEMPRESA = ? AND CODIGOESTAB = ? AND CODIGOPART = ?");
    FInsPart = c.Preparar(
        "INSERT INTO PARTICIPANTE (CODIGOEMPRESA, CODIGOESTAB, CODIGOPART, NOMEPART, "
        "INSCRFEDERAL, INSCRESTAD, SIGLAESTADO, CODIGOPAIS) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    auto max = FBanco.Consultar("SELECT COALESCE(MAX(CODIGOLCTOFIS), 0) FROM LCTOFIS");
    FProximoLcto = CelulaInteiro(max[0][0]) + 1;
  }

  void ExigirEstab() const {
    if (FEstab == 0) FLeitor.RecusarRegistro("registro antes do 0000");
  }

  void Registro0005() {
    // An address from an older file must not overwrite the one of a later period.
    if (!FMaisRecente) return;
    FBanco.Executar(
        "UPDATE ESTAB SET CEP = ?, ENDERECO = ?, NUMERO = ?, COMPLEMENTO = ?, BAIRRO = ? WHERE "
        "CODIGOEMPRESA = ? AND CODIGOESTAB = ?",
        {TextoOuNulo(TextoAte(3, "CEP", 8)), TextoOuNulo(TextoAte(4, "END", 100)),
         TextoOuNulo(TextoAte(5, "NUM", 10)), TextoOuNulo(TextoAte(6, "COMPL", 60)),
         TextoOuNulo(TextoAte(7, "BAIRRO", 60)), Inteiro(FEmpresa), Inteiro(FEstab)});
  }

  // The accountant is looked up within the company, by CPF when there is one and by name
  // otherwise, so that each month's file does not add the same person again.
  void Registro0100() {
    auto& L = FLeitor;
    std::string nome = Trim(TextoAte(2, "NOME", 100));
    if (nome.empty()) L.Recusar(2, "NOME", "nome do contabilista não informado");
    std::string cpf(L.Texto(3)), crc(L.Texto(4));
    auto achado = cpf.empty()
                      ? FBanco.Consultar(
                            "SELECT CODIGOCONTADOR FROM CONTADOR WHERE CODIGOEMPRESA = ? AND "
                            "NOMECONTADOR = ? ORDER BY CODIGOCONTADOR",
                            {Inteiro(FEmpresa), nome})
                      : FBanco.Consultar(
                            "SELECT CODIGOCONTADOR FROM CONTADOR WHERE CODIGOEMPRESA = ? AND "
                            "CPFCONTADOR = ? ORDER BY CODIGOCONTADOR",
                            {Inteiro(FEmpresa), cpf});
    if (!achado.empty()) {
      // The row is left as it is when a later period has already been imported. The CPF is not
      // rewritten in either case.
      if (FMaisRecente)
        FBanco.Executar(
            "UPDATE CONTADOR SET NOMECONTADOR = ?, CRCCONTADOR = ? WHERE CODIGOCONTADOR = ?",
            {nome, TextoOuNulo(crc), achado[0][0]});
      return;
    }
    // The highest code is taken over all companies, because the update above finds the row by
    // CODIGOCONTADOR alone.
    auto max = FBanco.Consultar("SELECT COALESCE(MAX(CODIGOCONTADOR), 0) FROM CONTADOR");
    FBanco.Executar(
        "INSERT INTO CONTADOR (CODIGOCONTADOR, NOMECONTADOR, CPFCONTADOR, CRCCONTADOR, "
        "CODIGOEMPRESA) VALUES (?, ?, ?, ?, ?)",
        {Inteiro(CelulaInteiro(max[0][0]) + 1), nome, TextoOuNulo(cpf), TextoOuNulo(crc),
         Inteiro(FEmpresa)});
  }

  void Registro0150() {
    auto& L = FLeitor;
    std::string cod(L.Texto(2));
    if (cod.empty()) L.Recusar(2, "COD_PART", "código do participante não informado");
    if (Utf8Length(cod) > 60)
      L.Recusar(2, "COD_PART",
                "código de mais de 60 caracteres: '" + Utf8Copy(cod, 0, 60) + "...'");
    std::string nome = Trim(TextoAte(3, "NOME", 100));
    std::string_view pais = L.Texto(4);
    std::string uf;
    // A blank country counts as Brazil, like 1058 with or without its leading zero; the state then
    // comes from the municipality code. Any other country makes the participant EX, whatever
    // municipality is given.
    if (!pais.empty() && pais != "1058" && pais != "01058") {
      uf = "EX";
    } else {
      uf = UFDoMunicipio(L.Texto(8));
    }
    std::string_view inscr = !L.Texto(5).empty() ? L.Texto(5) : L.Texto(6);
    // A participant's wrong identifier is the counterpart's mistake: kept, and reported.
    std::string invalido;
    // The tests form a chain, so one participant yields at most one warning, for the first wrong
    // identifier in the order CNPJ, CPF, state registration. The registration of a participant
    // abroad is not checked.
    if (!L.Texto(5).empty() && !CNPJValido(L.Texto(5), !(FIni < EncodeDate(2026, 7, 1))))
      invalido = "CNPJ '" + std::string(L.Texto(5)) + "'";
    else if (!L.Texto(6).empty() && !CPFValido(L.Texto(6)))
      invalido = "CPF '" + std::string(L.Texto(6)) + "'";
    else if (!L.Texto(7).empty() && uf != "EX" && !InscricaoEstadualValida(L.Texto(7), uf))
      invalido = "inscrição estadual '" + std::string(L.Texto(7)) + "' (" +
                 MotivoInscricaoEstadual(L.Texto(7), uf) + ")";
    if (!invalido.empty())
      FResultado.Avisos.push_back("registro 0150, linha " + std::to_string(L.Linha()) +
                                  ": participante " + cod + " com " + invalido + " inválido");
    std::vector<TkVariant> dados{Texto(nome), TextoOuNulo(inscr), TextoOuNulo(L.Texto(7)),
                                 TextoOuNulo(uf), TextoOuNulo(pais)};
    std::vector<TkVariant> chave{Inteiro(FEmpresa), Inteiro(FEstab), cod};
    // The newest file updates first and goes on to insert only if no row was changed. An older
    // file skips the update and thus adds missing participants without touching known ones.
    if (FMaisRecente) {
      std::vector<TkVariant> v = dados;
      v.insert(v.end(), chave.begin(), chave.end());
      FAtuPart->Vincular(v);
      if (FAtuPart->Executar() > 0) {
        ++FResultado.Participantes;
        return;
      }
    }
    FUFPart->Vincular(chave);
    // The participant exists and this file may not change it, so it is not counted either.
    if (FUFPart->Proxima()) return;
    std::vector<TkVariant> v = chave;
    v.insert(v.end(), dados.begin(), dados.end());
    FInsPart->Vincular(v);
    FInsPart->Executar();
    ++FResultado.Participantes;
  }

  // Document header: positions of IND_OPER, COD_PART, COD_SIT, NUM_DOC, DT_DOC and the entry,
  // output or service date.
  void AbrirDocumento(const char* tipo, int pOper, int pPart, int pSit, int pNum, int pDoc,
                      int pES) {
    ExigirEstab();
    auto& L = FLeitor;
    // Starts from an empty document, so nothing of the previous one, such as its state or its part
    // index, can reach the lines of this one.
    FDoc = Documento{};
    FDoc.Tipo = tipo;
    std::string_view oper = L.Texto(pOper);
    if (oper != "0" && oper != "1")
      L.Recusar(pOper, "IND_OPER", "indicador de operação inválido: '" + std::string(oper) + "'");
    FDoc.Saida = oper == "1";
    FDoc.Situacao = std::string(L.Texto(pSit));
    // Leaves before the participant, number and dates are read: nothing uses them, since the lines
    // below the document will be skipped.
    if (SituacaoSemValores(FDoc.Situacao)) {
      FDoc.Ignorar = true;
      return;
    }
    // Applies to outputs only; an extemporaneous input is posted like any other. Ignorar keeps the
    // output's lines out of the entries, while Extemporaneo and Parte let their ICMS and
    // special-debit adjustments still be collected.
    if (FDoc.Saida && SituacaoExtemporanea(FDoc.Situacao)) {
      FDoc.Ignorar = true;
      FDoc.Extemporaneo = true;
      ++FExtemporaneos;
    }
    FDoc.CodigoPart = std::string(L.Texto(pPart));
    FDoc.NumeroDoc = std::string(L.Texto(pNum));
    TDateTime doc = L.Data(pDoc, "DT_DOC", true);
    TDateTime es = L.Data(pES, std::string_view(tipo)[0] == 'D' ? "DT_A_P" : "DT_E_S", false);
    // The entry, output or service date wins when present. A purchase issued on 28 January and
    // received on 3 February is dated 3 February.
    FDoc.Data = es.Value != 0 ? es : doc;
    if (FDoc.Extemporaneo) {
      // The index is taken before push_back, when the size equals the place the new part will
      // have. Its amount starts at zero and grows with the analytic lines that follow.
      FDoc.Parte = static_cast<int>(FDebitos.size());
      FDebitos.push_back(
          {tipo, "nº " + FDoc.NumeroDoc,
           "saída extemporânea de " + DateToStr(doc) + " (COD_SIT " + FDoc.Situacao + ")",
           DataNoPeriodo(FDoc.Data), false, 0});
    }
    // The state is looked up once per document and then used by all its lines. It comes from the
    // stored participant, so the 0150 records must have been handled by now.
    if (!FDoc.CodigoPart.empty()) {
      FUFPart->Vincular({Inteiro(FEmpresa), Inteiro(FEstab), FDoc.CodigoPart});
      if (FUFPart->Proxima()) {
        FDoc.UFPart = CelulaTexto(FUFPart->Valor(0));
        FDoc.TemUFPart = !FDoc.UFPart.empty();
      }
    }
  }

  // C405 does not end in 00, so Tratar does not clear the document before it and the reset happens
  // here. It is an output without a participant, so its lines derive the state from the CFOP.
  void RegistroC405() {
    ExigirEstab();
    FDoc = Documento{};
    FDoc.Tipo = "C405";
    FDoc.Saida = true;
    FDoc.NumeroDoc = std::string(FLeitor.Texto(4));
    FDoc.Data = FLeitor.Data(2, "DT_DOC");
  }

  void ExigirDocumento(const char* pai) const {
    if (FDoc.Tipo != pai)
      FLeitor.RecusarRegistro(std::string("registro fora do seu grupo: deve seguir um ") + pai);
  }

  // Entries are posted inside the file's period, where the assessment takes them.
  TDateTime DataNoPeriodo(TDateTime d) const { return std::clamp(d, FIni, FFim); }

  // Analytic line: CST 2, CFOP 3, ALIQ 4, VL_OPR 5, VL_BC_ICMS 6, VL_ICMS 7; positions of the
  // ST base and value and of the base reduction (0 when the record has none).
  void Analitico(const char* pai, bool temST, int pBaseST, int pST, int pRed, bool temRed) {
    ExigirDocumento(pai);
    auto& L = FLeitor;
    // Comes before the Ignorar test, because an extemporaneous document is ignored for entries but
    // the ICMS of each of its lines still adds to its part.
    if (FDoc.Parte >= 0) {
      int64_t& soma = FDebitos[static_cast<size_t>(FDoc.Parte)].Centavos;
      soma = SomarLimitado(soma, L.Valor(7, "VL_ICMS"), 7, "VL_ICMS");
    }
    if (FDoc.Ignorar) return;
    std::string cst(L.Texto(2));
    if (cst.size() != 3 || !SoDigitos(cst)) L.Recusar(2, "CST_ICMS", "CST inválido: '" + cst + "'");
    std::string cfop(L.Texto(3));
    if (cfop.size() != 4 || !SoDigitos(cfop)) L.Recusar(3, "CFOP", "CFOP inválido: '" + cfop + "'");
    char c0 = cfop[0];
    bool saida;
    // The side of the entry is taken from the first digit of the CFOP, 1 to 3 for inputs and 5 to
    // 7 for outputs, not from the document's IND_OPER.
    if (c0 >= '1' && c0 <= '3')
      saida = false;
    else if (c0 >= '5' && c0 <= '7')
      saida = true;
    else
      L.Recusar(3, "CFOP", "CFOP inválido: '" + cfop + "'");
    ConferirCFOP(cfop);
    double aliq = L.Decimal(4, "ALIQ_ICMS");
    int64_t opr = L.Valor(5, "VL_OPR");
    int64_t bc = L.Valor(6, "VL_BC_ICMS");
    int64_t icms = L.Valor(7, "VL_ICMS");
    int64_t bcst = temST ? L.Valor(pBaseST, "VL_BC_ICMS_ST") : 0;
    int64_t st = temST ? L.Valor(pST, "VL_ICMS_ST") : 0;
    int64_t red = temRed ? L.Valor(pRed, "VL_RED_BC") : 0;
    IsentasOutras io = DerivarIsentasOutras(cst, opr, bc, red, temRed);
    // Without the counterpart's state: abroad, the own state, or unknown for another state.
    std::string uf = FDoc.TemUFPart             ? FDoc.UFPart
                     : (c0 == '3' || c0 == '7') ? "EX"
                     : (c0 == '1' || c0 == '5') ? FUF
                                                : "";
    // The date is brought into the file's period, so a document dated 30 January in a February
    // file is posted on 1 February. ORIGEM is A for inputs and B for outputs. DIFAL and FCP are
    // stored as zero, as none is read from these records.
    FInsLcto->Vincular({Inteiro(FProximoLcto++),
                        Inteiro(FEmpresa),
                        Inteiro(FEstab),
                        DataNoPeriodo(FDoc.Data),
                        std::string(saida ? "B" : "A"),
                        cfop,
                        TextoOuNulo(uf),
                        TextoOuNulo(FDoc.CodigoPart),
                        TextoOuNulo(FDoc.NumeroDoc),
                        cst,
                        aliq,
                        Dinheiro(opr),
                        Dinheiro(bc),
                        Dinheiro(icms),
                        Dinheiro(io.Isentas),
                        Dinheiro(io.Outras),
                        Dinheiro(bcst),
                        Dinheiro(st),
                        Dinheiro(0),
                        Dinheiro(0)});
    FInsLcto->Executar();
    ++FResultado.Lancamentos;
  }

  // A code missing from the database's CFOP table prints without a description: said once.
  void ConferirCFOP(const std::string& cfop) {
    // The answer for each code is remembered, so the table is queried once per distinct CFOP
    // however many lines use it. The lines with an unknown code are still counted one by one for
    // the final warning.
    auto it = FCfopConhecido.find(cfop);
    if (it == FCfopConhecido.end()) {
      if (!FCfopExiste)
        FCfopExiste = FBanco.Conexao().Preparar("SELECT 1 FROM CFOP WHERE CODIGOCFOP = ?");
      FCfopExiste->Vincular({cfop});
      it = FCfopConhecido.emplace(cfop, FCfopExiste->Proxima()).first;
    }
    if (!it->second) ++FCfopDesconhecido[cfop];
  }

  // C197/D197: REG, COD_AJ, DESCR_COMPL_AJ, COD_ITEM, VL_BC_ICMS, ALIQ_ICMS, VL_ICMS, VL_OUTROS.
  void AjusteDoc(const char* pai) {
    ExigirDocumento(pai);
    // An extemporaneous output is let through although it is ignored, since its adjustments may be
    // special debits.
    if (FDoc.Ignorar && !FDoc.Extemporaneo) return;
    auto& L = FLeitor;
    std::string cod(L.Texto(2));
    FaixaAjuste f;
    if (cod.size() != 10) L.Recusar(2, "COD_AJ", "código de ajuste inválido: '" + cod + "'");
    int64_t valor = L.Valor(7, "VL_ICMS");
    // Third character 7: a special debit, paid outside the assessment (E110 DEB_ESP).
    if (cod[2] == '7') {
      FDebitos.push_back(
          {L.Registro(), cod, Trim(L.Texto(3)), DataNoPeriodo(FDoc.Data), false, valor});
      return;
    }
    if (FDoc.Ignorar) return;
    // A code without a range does not touch the summary of own ICMS. It is only counted, and the
    // count is reported at the end.
    if (!TryFaixaAjuste(cod, true, f)) {
      ++FAjustesForaDoLivro;
      return;
    }
    // The sum is held in memory because the E100 records, which set the assessed periods, come
    // after the documents. Equal code, description and date share one total until Encerrar assigns
    // them to a period.
    auto chave = std::make_tuple(cod, Trim(L.Texto(3)), DataNoPeriodo(FDoc.Data).Value);
    int64_t& soma = FAjustesDoc[chave].Centavos;
    if (__builtin_add_overflow(soma, valor, &soma) || soma > kMaxCentavos || soma < -kMaxCentavos)
      L.Recusar(7, "VL_ICMS",
                "a soma dos ajustes " + cod +
                    " passa do que o livro registra (até 9.999.999.999.999,99)");
  }

  void RegistroE100() {
    ExigirEstab();
    // Checks the previous E100 before the fields below are overwritten; afterwards a missing E110
    // could no longer be noticed.
    FecharPeriodo();
    auto& L = FLeitor;
    TDateTime ini = L.Data(2, "DT_INI"), fim = L.Data(3, "DT_FIN");
    if (fim < ini) L.Recusar(3, "DT_FIN", "data final anterior à inicial");
    if (ini < FIni || FFim < fim)
      L.Recusar(2, "DT_INI", "período de apuração fora do período do arquivo");
    // Both ends of a period belong to it, so two periods are apart only if one ends before the
    // other begins. Days 1 to 15 and 16 to 31 pass; 1 to 15 and 15 to 31 are refused. Gaps between
    // periods are accepted.
    for (const auto& p : FPeriodos)
      if (!(fim < p.first || p.second < ini))
        L.Recusar(2, "DT_INI", "período de apuração sobreposto a outro do arquivo");
    FPeriodos.emplace_back(ini, fim);
    FPerIni = ini;
    FPerFim = fim;
    FEmPeriodo = true;
    FTemE110 = false;
    FLinhaE100 = L.Linha();
  }

  void FecharPeriodo() {
    // Uses FLinhaE100 rather than FEmPeriodo, which a later head such as E200 has already cleared.
    // It runs at each new E100 and once more at the end of the file, and the error points to the
    // line of the incomplete E100.
    if (FLinhaE100 != 0 && !FTemE110)
      throw EArquivoEFD(FLeitor.Arquivo(), FLinhaE100, "E100", 0, "",
                        "período de apuração sem o registro E110");
  }

  void ExigirPeriodo() const {
    if (!FEmPeriodo) FLeitor.RecusarRegistro("registro fora do seu grupo: deve seguir um E100");
  }

  void RegistroE110() {
    ExigirPeriodo();
    // A second E110 would insert the same period and its fifteen declared items again.
    if (FTemE110) FLeitor.RecusarRegistro("registro E110 repetido no período");
    FTemE110 = true;
    static const char* const kNomes[] = {
        "",
        "",
        "VL_TOT_DEBITOS",
        "VL_AJ_DEBITOS",
        "VL_TOT_AJ_DEBITOS",
        "VL_ESTORNOS_CRED",
        "VL_TOT_CREDITOS",
        "VL_AJ_CREDITOS",
        "VL_TOT_AJ_CREDITOS",
        "VL_ESTORNOS_DEB",
        "VL_SLD_CREDOR_ANT",
        "VL_SLD_APURADO",
        "VL_TOT_DED",
        "VL_ICMS_RECOLHER",
        "VL_SLD_CREDOR_TRANSPORTAR",
        "DEB_ESP",
    };
    // Indexed by field number, so places 0 and 1 stay unused and f[i] can be read against the
    // names above.
    int64_t f[16] = {};
    for (int i = 2; i <= 15; ++i) f[i] = FLeitor.Valor(i, kNomes[i], true);
    int64_t item[16] = {};
    // Maps the declared fields to the items of the book's summary. With debits of 1,000.00,
    // adjustments of 50.00 and 20.00 and reversals of 30.00, items 1 to 3 are 1,000.00, 70.00 and
    // 30.00, and item 4 is 1,100.00. Items 5 to 8 do the same for credits.
    item[1] = f[2];
    item[2] = f[3] + f[4];
    item[3] = f[5];
    item[4] = item[1] + item[2] + item[3];
    item[5] = f[6];
    item[6] = f[7] + f[8];
    item[7] = f[9];
    item[8] = item[5] + item[6] + item[7];
    item[9] = f[10];
    // Total credits plus the credit balance brought forward. From item 11 on the values are copied
    // as declared, not worked out from the items above, so that a later comparison sees what the
    // file really states.
    item[10] = item[8] + item[9];
    item[11] = f[11];
    item[12] = f[12];
    item[13] = f[13];
    item[14] = f[14];
    item[15] = f[15];
    // Kept with its line number so that GravarDebitosEspeciais can compare it with the detailed
    // parts once the whole file has been read.
    FDebitoDeclarado[FPerIni.Value] = {f[15], FLeitor.Linha()};
    FBanco.Executar(
        "INSERT INTO PERIODOAPURADOFIS (CODIGOEMPRESA, CODIGOESTAB, TIPOIMPOSTO, DATAINICIAL, "
        "DATAFINAL, SALDOCREDORANTERIOR) VALUES (?, ?, 1, ?, ?, ?)",
        {Inteiro(FEmpresa), Inteiro(FEstab), FPerIni, FPerFim, Dinheiro(f[10])});
    auto ins = FBanco.Conexao().Preparar(
        "INSERT INTO APURACAODECLARADA (CODIGOEMPRESA, CODIGOESTAB, DATAINICIAL, ITEM, VALOR) "
        "VALUES (?, ?, ?, ?, ?)");
    for (int i = 1; i <= 15; ++i) {
      ins->Vincular({Inteiro(FEmpresa), Inteiro(FEstab), FPerIni, Inteiro(i), Dinheiro(item[i])});
      ins->Executar();
    }
    ++FResultado.Periodos;
  }

  // Operation code of an adjustment code: the one it already has, else the first free code of
  // its range.
  int CodigoOperacao(const std::string& codigo, const FaixaAjuste& f) {
    // The code a company already uses for an adjustment is kept, so it stays the same from month
    // to month. One that lies outside the range is not reused, and the adjustment gets a new code.
    auto it = FCodigosAjuste.find(codigo);
    if (it != FCodigosAjuste.end() && it->second >= f.Inicio && it->second <= f.Fim)
      return it->second;
    // Takes the lowest code the company has not used in any period. In 31000 to 31099, with 31000
    // and 31001 taken, the result is 31002. Recording it in both containers keeps the next
    // adjustment from getting it and gives this one the same code again.
    for (int c = f.Inicio; c <= f.Fim; ++c) {
      if (FCodigosUsados.count(c) != 0) continue;
      FCodigosUsados.insert(c);
      FCodigosAjuste[codigo] = c;
      return c;
    }
    FLeitor.RecusarRegistro("não há código de operação livre na faixa " + std::to_string(f.Inicio) +
                            "-" + std::to_string(f.Fim) + " para o ajuste " + codigo);
  }

  void InserirOutraOperacao(const std::string& codigo, const std::string& descricao,
                            const FaixaAjuste& f, TDateTime data, int64_t centavos) {
    // Prepared at the first adjustment, so a file without any runs neither the preparation nor the
    // query. From then on the number is counted in memory.
    if (!FInsOutra) {
      FInsOutra = FBanco.Conexao().Preparar(
          "INSERT INTO OUTRAOPERACAOICMSRJ (CODIGOOUTRAOPERACAO, CODIGOEMPRESA, CODIGOESTAB, "
          "DATALCTOFIS, CODIGOOPERACAOFIS, VALOROUTRAOPERACAOFIS, OBSERVOUTRAOPERACAOFIS, "
          "CODIGOAJUSTE) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
      auto max =
          FBanco.Consultar("SELECT COALESCE(MAX(CODIGOOUTRAOPERACAO), 0) FROM OUTRAOPERACAOICMSRJ");
      FProximaOutra = CelulaInteiro(max[0][0]) + 1;
    }
    std::string obs = descricao.empty() ? codigo : codigo + " - " + descricao;
    // Cut by characters, so that an accented letter is not split. The adjustment code stands at
    // the front and also has its own column, so cutting loses only the end of the description.
    if (Utf8Length(obs) > 500) obs = Utf8Copy(obs, 0, 500);
    FInsOutra->Vincular({Inteiro(FProximaOutra++), Inteiro(FEmpresa), Inteiro(FEstab), data,
                         Inteiro(CodigoOperacao(codigo, f)), Dinheiro(centavos), obs, codigo});
    FInsOutra->Executar();
    ++FResultado.OutrasOperacoes;
  }

  // E111: REG, COD_AJ_APUR, DESCR_COMPL_AJ, VL_AJ_APUR.
  void RegistroE111() {
    ExigirPeriodo();
    if (!FTemE110) FLeitor.RecusarRegistro("registro fora do seu grupo: deve seguir um E110");
    auto& L = FLeitor;
    std::string cod(L.Texto(2));
    // The length is tested first, as the checks here and below read the third and fourth
    // characters.
    if (cod.size() != 8 || cod[3] < '0' || cod[3] > '9')
      L.Recusar(2, "COD_AJ_APUR", "código de ajuste inválido: '" + cod + "'");
    int64_t valor = L.Valor(4, "VL_AJ_APUR", true);
    FaixaAjuste f;
    if (!TryFaixaAjuste(cod, false, f)) {
      // Reached when the code has no range. A fourth character above 5 is refused; RJ050001, with
      // 0 and 5, becomes a special debit; RJ120001, whose third character is not 0, is only
      // counted as outside the book.
      if (cod[3] > '5') L.Recusar(2, "COD_AJ_APUR", "natureza do ajuste inválida: '" + cod + "'");
      // Nature 5 of ICMS itself: a special debit, listed under the summary with the others.
      if (cod[2] == '0' && cod[3] == '5') {
        FDebitos.push_back({"E111", cod, Trim(L.Texto(3)), FPerIni, true, valor});
        return;
      }
      ++FAjustesForaDoLivro;
      return;
    }
    // Written at once, unlike the document adjustments, because the period it belongs to is
    // already open. It is dated on the period's first day, which lies in the range that
    // SubstituirPeriodo deletes.
    InserirOutraOperacao(cod, Trim(L.Texto(3)), f, FPerIni, valor);
  }

  // E116: REG, COD_OR, VL_OR, DT_VCTO, COD_REC, NUM_PROC, IND_PROC, PROC, TXT_COMPL, MES_REF.
  void RegistroE116() {
    ExigirPeriodo();
    auto& L = FLeitor;
    std::string cod(L.Texto(2));
    if (cod.empty()) L.Recusar(2, "COD_OR", "código da obrigação não informado");
    int64_t valor = L.Valor(3, "VL_OR", true);
    TDateTime venc = L.Data(4, "DT_VCTO");
    // Zero means the highest number has not been read yet. It is read at the first E116 and
    // counted in memory afterwards.
    if (FProximaObrig == 0) {
      auto max = FBanco.Consultar("SELECT COALESCE(MAX(CODIGOICMSRECOLHER), 0) FROM ICMSRECOLHER");
      FProximaObrig = CelulaInteiro(max[0][0]) + 1;
    }
    FBanco.Executar(
        "INSERT INTO ICMSRECOLHER (CODIGOICMSRECOLHER, CODIGOEMPRESA, CODIGOESTAB, DATAINICIAL, "
        "CODIGOIMPOSTO, CODIGOOBRIGACAO, DATAVENCIMENTO, VALOR) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {Inteiro(FProximaObrig++), Inteiro(FEmpresa), Inteiro(FEstab), FPerIni,
         std::string(L.Texto(5)), cod, venc, Dinheiro(valor)});
    ++FResultado.Obrigacoes;
  }

  // E250 (under E210) and E316 (under E310): REG, COD_OR, VL_OR, DT_VCTO, COD_REC, NUM_PROC,
  // IND_PROC, PROC, TXT_COMPL, MES_REF; the state's obligations of `tipo` 1 (ST) or 2 (DIFAL/FCP).
  void ObrigacaoUF(const std::string& uf, TDateTime inicio, int tipo) {
    // Callers pass the state left by E210 or E310, not the one left by E200 or E300, so an
    // obligation is accepted only after the state's assessment was read.
    if (uf.empty())
      FLeitor.RecusarRegistro(std::string("registro fora do seu grupo: deve seguir um ") +
                              (tipo == 1 ? "E210" : "E310"));
    auto& L = FLeitor;
    std::string cod(L.Texto(2));
    if (cod.empty()) L.Recusar(2, "COD_OR", "código da obrigação não informado");
    int64_t valor = L.Valor(3, "VL_OR", true);
    TDateTime venc = L.Data(4, "DT_VCTO");
    // Numbered per state and type over the whole file, starting at 1. Two periods of one state
    // therefore continue the same sequence instead of both starting at 1.
    int& seq = FSequenciaObrig[{uf, tipo}];
    FBanco.Executar(
        "INSERT INTO OBRIGACAOUF (CODIGOEMPRESA, CODIGOESTAB, DATAINICIAL, SIGLAESTADO, TIPO, "
        "SEQUENCIA, CODIGOOBRIGACAO, CODIGORECEITA, DATAVENCIMENTO, VALOR) VALUES (?, ?, ?, ?, ?, "
        "?, ?, ?, ?, ?)",
        {Inteiro(FEmpresa), Inteiro(FEstab), inicio, uf, Inteiro(tipo), Inteiro(++seq), cod,
         TextoOuNulo(L.Texto(5)), venc, Dinheiro(valor)});
    ++FResultado.ObrigacoesUF;
  }

  // E200/E300: REG, UF, DT_INI, DT_FIN.
  void AbrirUF(std::string& uf, TDateTime& ini, TDateTime& fim) {
    // Fills the fields passed by reference, those of ST for E200 and those of DIFAL for E300. They
    // wait there until the E210 or E310 takes them.
    ExigirEstab();
    auto& L = FLeitor;
    uf = std::string(L.Texto(2));
    if (!UFValida(uf) || uf == "EX") L.Recusar(2, "UF", "UF inválida: '" + uf + "'");
    ini = L.Data(3, "DT_INI");
    fim = L.Data(4, "DT_FIN");
    if (fim < ini) L.Recusar(4, "DT_FIN", "data final anterior à inicial");
    if (ini < FIni || FFim < fim)
      L.Recusar(3, "DT_INI", "período de apuração fora do período do arquivo");
  }

  int IndicadorMovimento() const {
    std::string_view t = FLeitor.Texto(2);
    if (t != "0" && t != "1")
      FLeitor.Recusar(2, "IND_MOV", "indicador de movimento inválido: '" + std::string(t) + "'");
    return t == "1" ? 1 : 0;
  }

  void RegistroE210() {
    if (FUFST.empty()) FLeitor.RecusarRegistro("registro fora do seu grupo: deve seguir um E200");
    static const char* const kNomes[] = {"",
                                         "",
                                         "",
                                         "VL_SLD_CRED_ANT_ST",
                                         "VL_DEVOL_ST",
                                         "VL_RESSARC_ST",
                                         "VL_OUT_CRED_ST",
                                         "VL_AJ_CREDITOS_ST",
                                         "VL_RETENCAO_ST",
                                         "VL_OUT_DEB_ST",
                                         "VL_AJ_DEBITOS_ST",
                                         "VL_SLD_DEV_ANT_ST",
                                         "VL_DEDUCOES_ST",
                                         "VL_ICMS_RECOL_ST",
                                         "VL_SLD_CRED_ST_TRANSPORTAR",
                                         "DEB_ESP_ST"};
    // The order must follow the column list of the INSERT: six key and header values, then fields
    // 3 to 15 in the order of the record, nineteen in all.
    std::vector<TkVariant> v{
        Inteiro(FEmpresa), Inteiro(FEstab), FSTIni, FSTFim, FUFST, Inteiro(IndicadorMovimento())};
    for (int i = 3; i <= 15; ++i) v.push_back(Dinheiro(FLeitor.Valor(i, kNomes[i], true)));
    FBanco.Executar(
        "INSERT INTO APURACAOSTUF (CODIGOEMPRESA, CODIGOESTAB, DATAINICIAL, DATAFINAL, "
        "SIGLAESTADO, INDMOV, SLDCREDANT, DEVOL, RESSARC, OUTCRED, AJCRED, RETENCAO, OUTDEB, "
        "AJDEB, SLDDEVANT, DEDUCOES, ICMSRECOL, SLDCREDTRANSP, DEBESP) VALUES (?, ?, ?, ?, ?, ?, "
        "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        v);
    // Passes the state on to the obligations that may follow and empties the pending one, so a
    // second E210 under the same E200 is refused.
    FUFSTObrig = FUFST;
    FUFST.clear();
    ++FResultado.ApuracoesST;
  }

  void RegistroE310() {
    if (FUFDifal.empty())
      FLeitor.RecusarRegistro("registro fora do seu grupo: deve seguir um E300");
    auto& L = FLeitor;
    std::vector<TkVariant> v{Inteiro(FEmpresa), Inteiro(FEstab), FDifalIni,
                             FDifalFim,         FUFDifal,        Inteiro(IndicadorMovimento())};
    auto val = [&](int i, const char* nome) { return Dinheiro(L.Valor(i, nome, true)); };
    // The form of the record is told by its number of fields, not by the declared version. In the
    // longer form fields 3 to 12 are DIFAL and 13 to 22 FCP, the same order as the columns.
    if (L.QuantidadeDeCampos() >= 22) {
      static const char* const kNomes[] = {"",
                                           "",
                                           "",
                                           "VL_SLD_CRED_ANT_DIFAL",
                                           "VL_TOT_DEBITOS_DIFAL",
                                           "VL_OUT_DEB_DIFAL",
                                           "VL_TOT_CREDITOS_DIFAL",
                                           "VL_OUT_CRED_DIFAL",
                                           "VL_SLD_DEV_ANT_DIFAL",
                                           "VL_DEDUCOES_DIFAL",
                                           "VL_RECOL_DIFAL",
                                           "VL_SLD_CRED_TRANSPORTAR_DIFAL",
                                           "DEB_ESP_DIFAL",
                                           "VL_SLD_CRED_ANT_FCP",
                                           "VL_TOT_DEB_FCP",
                                           "VL_OUT_DEB_FCP",
                                           "VL_TOT_CRED_FCP",
                                           "VL_OUT_CRED_FCP",
                                           "VL_SLD_DEV_ANT_FCP",
                                           "VL_DEDUCOES_FCP",
                                           "VL_RECOL_FCP",
                                           "VL_SLD_CRED_TRANSPORTAR_FCP",
                                           "DEB_ESP_FCP"};
      for (int i = 3; i <= 22; ++i) v.push_back(val(i, kNomes[i]));
    } else {
      // 2016 layout: DIFAL and FCP assessed together; only the FCP debits and credits apart.
      v.push_back(val(3, "VL_SLD_CRED_ANT_DIFAL"));
      v.push_back(val(4, "VL_TOT_DEBITOS_DIFAL"));
      v.push_back(val(5, "VL_OUT_DEB_DIFAL"));
      v.push_back(val(7, "VL_TOT_CREDITOS_DIFAL"));
      v.push_back(val(9, "VL_OUT_CRED_DIFAL"));
      v.push_back(val(10, "VL_SLD_DEV_ANT_DIFAL"));
      v.push_back(val(11, "VL_DEDUCOES_DIFAL"));
      v.push_back(val(12, "VL_RECOL"));
      v.push_back(val(13, "VL_SLD_CRED_TRANSPORTAR"));
      v.push_back(val(14, "DEB_ESP_DIFAL"));
      // FCP figures this form does not declare are stored as NULL, which keeps them apart from a
      // declared zero. With the two declared ones they make up the ten FCP values the INSERT
      // expects.
      v.push_back({});
      v.push_back(val(6, "VL_TOT_DEB_FCP"));
      v.push_back({});
      v.push_back(val(8, "VL_TOT_CRED_FCP"));
      for (int i = 0; i < 6; ++i) v.push_back({});
    }
    FBanco.Executar(
        "INSERT INTO APURACAODIFALUF (CODIGOEMPRESA, CODIGOESTAB, DATAINICIAL, DATAFINAL, "
        "SIGLAESTADO, INDMOV, DIFALSLDCREDANT, DIFALTOTDEB, DIFALOUTDEB, DIFALTOTCRED, "
        "DIFALOUTCRED, DIFALSLDDEVANT, DIFALDEDUCOES, DIFALRECOL, DIFALSLDCREDTRANSP, "
        "DIFALDEBESP, FCPSLDCREDANT, FCPTOTDEB, FCPOUTDEB, FCPTOTCRED, FCPOUTCRED, FCPSLDDEVANT, "
        "FCPDEDUCOES, FCPRECOL, FCPSLDCREDTRANSP, FCPDEBESP) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        v);
    FUFDifalObrig = FUFDifal;
    FUFDifal.clear();
    ++FResultado.ApuracoesDifal;
  }

  // --- end of file -----------------------------------------------------------------------

  void Encerrar() {
    // The last period has no following E100 to check it, so its E110 is required here.
    FecharPeriodo();
    // Also protects the code below and GravarDebitosEspeciais, both of which call front() on the
    // list of periods.
    if (FPeriodos.empty())
      throw EArquivoEFD(FLeitor.Arquivo(), FLeitor.Linha(), "E100", 0, "",
                        "o arquivo não tem período de apuração do ICMS (registro E100)");
    // Puts the earliest period at the front, where dates that fall in no period are sent, whatever
    // order the file gives them in.
    std::sort(FPeriodos.begin(), FPeriodos.end());
    // Document adjustments go to the assessed period of their date, or to the first one.
    std::map<std::tuple<std::string, std::string, double>, int64_t> porPeriodo;
    for (const auto& [chave, a] : FAjustesDoc) {
      TDateTime d(std::get<2>(chave));
      // Default for a date in a gap: with periods of 1 to 10 and 21 to 31, an adjustment of the
      // 15th goes to the first one.
      TDateTime inicio = FPeriodos.front().first;
      for (const auto& p : FPeriodos)
        if (!(d < p.first) && !(p.second < d)) inicio = p.first;
      // Several dates of one period now meet under the same key, so the limit is checked again
      // although each date's sum had already passed it.
      int64_t& soma = porPeriodo[{std::get<0>(chave), std::get<1>(chave), inicio.Value}];
      if (__builtin_add_overflow(soma, a.Centavos, &soma) || soma > kMaxCentavos ||
          soma < -kMaxCentavos)
        throw EArquivoEFD(FLeitor.Arquivo(), FLeitor.Linha(), "E100", 0, "",
                          "a soma dos ajustes " + std::get<0>(chave) +
                              " do período passa do que o livro registra (até "
                              "9.999.999.999.999,99)");
    }
    for (const auto& [chave, centavos] : porPeriodo) {
      FaixaAjuste f;
      // The result needs no test: AjusteDoc stored only codes for which the same call, also with
      // true, had found a range.
      TryFaixaAjuste(std::get<0>(chave), true, f);
      InserirOutraOperacao(std::get<0>(chave), std::get<1>(chave), f, TDateTime(std::get<2>(chave)),
                           centavos);
    }
    GravarDebitosEspeciais();
    // The reader's own warnings are moved into the result after the import's, so FLeitor's list is
    // not to be used after this.
    for (auto& a : FLeitor.Avisos()) FResultado.Avisos.push_back(std::move(a));
    for (const auto& [reg, n] : FNaoLidos)
      FResultado.Avisos.push_back("registros " + reg + " não importados (" + std::to_string(n) +
                                  "): o livro não terá seus valores");
    for (const auto& [cfop, n] : FCfopDesconhecido)
      FResultado.Avisos.push_back("CFOP " + cfop + " não consta da tabela de CFOP (" +
                                  std::to_string(n) +
                                  " registro(s) analítico(s)); o livro o imprimirá sem descrição");
    if (FExtemporaneos > 0)
      FResultado.Avisos.push_back(
          std::to_string(FExtemporaneos) +
          " documento(s) de saída extemporâneo(s) (COD_SIT 01/07) fora das saídas do período, "
          "listados nos débitos especiais");
    if (FAjustesForaDoLivro > 0)
      FResultado.Avisos.push_back(std::to_string(FAjustesForaDoLivro) +
                                  " ajuste(s) sem reflexo no resumo do ICMS próprio não "
                                  "importado(s) como outras operações");
  }

  // A sum of amounts within what the book holds; beyond it the file is refused at field `n`.
  int64_t SomarLimitado(int64_t soma, int64_t valor, int n, const char* nome) const {
    // The addition itself is checked before the limit, since a sum past 64 bits would be undefined
    // in plain C++ and could not be compared afterwards.
    if (__builtin_add_overflow(soma, valor, &soma) || soma > kMaxCentavos || soma < -kMaxCentavos)
      FLeitor.Recusar(n, nome, "a soma passa do que o livro registra (até 9.999.999.999.999,99)");
    return soma;
  }

  // The parts of each period's special debits, in the file's order: an adjustment code with the
  // same description once per period (its amounts summed), each extemporaneous document on its
  // own. Parts that do not add up to the declared DEB_ESP leave the difference to be shown.
  void GravarDebitosEspeciais() {
    std::vector<std::pair<double, ParteDebitoEspecial>> partes;
    // (period, record, code, description) of an adjustment -> its place in `partes`
    std::map<std::tuple<double, std::string, std::string, std::string>, size_t> ajustes;
    for (auto& d : FDebitos) {
      const bool documento = d.Registro.compare(2, 2, "00") == 0;
      // Only documents are dropped at zero; an adjustment declared with a zero amount is still
      // listed.
      if (documento && d.Centavos == 0) continue;  // a document with no ICMS adds nothing
      TDateTime inicio = FPeriodos.front().first;
      // An E111 already carries the first day of its own period. Other parts are placed by their
      // date, falling back to the earliest period when it lies in none.
      if (d.DoPeriodo) {
        inicio = d.Data;
      } else {
        for (const auto& p : FPeriodos)
          if (!(d.Data < p.first) && !(p.second < d.Data)) inicio = p.first;
      }
      if (!documento) {
        // Stores the place the part will get if it is new, as it is appended right after. Two E111
        // with the same code and description, of 100.00 and 50.00, become one part of 150.00. The
        // record name is in the key, so an E111 and a C197 are never merged.
        auto [it, novo] =
            ajustes.try_emplace({inicio.Value, d.Registro, d.Codigo, d.Descricao}, partes.size());
        if (!novo) {
          int64_t& soma = partes[it->second].second.Centavos;
          soma = SomarLimitado(soma, d.Centavos, 0, "");
          continue;
        }
      }
      partes.emplace_back(inicio.Value, d);
    }
    std::map<double, int64_t> somas;
    std::map<double, int> sequencias;
    // Stays null when there are no parts; the loop that uses it does not run then.
    std::unique_ptr<TkComando> inserir;
    if (!partes.empty())
      inserir = FBanco.Conexao().Preparar(
          "INSERT INTO DEBITOESPECIAL (CODIGOEMPRESA, CODIGOESTAB, DATAINICIAL, SEQUENCIA, "
          "REGISTRO, CODIGO, DESCRICAO, VALOR) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (const auto& [inicio, p] : partes) {
      somas[inicio] = SomarLimitado(somas[inicio], p.Centavos, 0, "");
      std::string descricao = p.Descricao;
      if (Utf8Length(descricao) > 500) descricao = Utf8Copy(descricao, 0, 500);
      inserir->Vincular({Inteiro(FEmpresa), Inteiro(FEstab), TDateTime(inicio),
                         Inteiro(++sequencias[inicio]), p.Registro, Utf8Copy(p.Codigo, 0, 60),
                         TextoOuNulo(descricao), Dinheiro(p.Centavos)});
      inserir->Executar();
    }
    for (const auto& [inicio, declarado] : FDebitoDeclarado) {
      // A period without parts reads as zero here, so it passes if its DEB_ESP is zero. With parts
      // of 150.00 and 200.00 declared, the warning shows a difference of 50.00; it is negative
      // when the parts exceed the declared amount.
      const int64_t detalhado = somas[inicio];
      if (detalhado == declarado.first) continue;
      auto dinheiro = [](int64_t c) { return FormatFloat("#,##0.00", DeCentavos(c)); };
      FResultado.Avisos.push_back(
          "registro E110, linha " + std::to_string(declarado.second) +
          ": os débitos especiais "
          "detalhados no arquivo (E111 de natureza 5, ajustes de documento de débito especial e "
          "saídas extemporâneas) somam " +
          dinheiro(detalhado) + " e o DEB_ESP declarado é " + dinheiro(declarado.first) +
          "; a diferença de " + dinheiro(declarado.first - detalhado) +
          " sai no livro numa linha própria");
    }
  }

  // Analytic records the assessment counts that this import does not read.
  static inline const std::set<std::string> kNaoLidos = {
      "C320", "C390", "C690", "C790", "C850", "C890", "D300", "D390", "D410",
      "D690", "D696", "D730", "D760", "C597", "C857", "C897", "D737"};

  // Held by reference: the database must outlive the import.
  Banco& FBanco;
  LeitorEFD FLeitor;
  OpcoesImportacaoEFD FOpcoes;
  ResultadoImportacaoEFD FResultado;

  TDateTime FIni, FFim;
  std::string FNome, FInscr, FUF, FIE;
  int FTipoInscr = 1;
  TkVariant FCodMun;
  std::string FMunicipio;
  int FEmpresa = 0, FEstab = 0;
  // Set by LocalizarEstabelecimento; the handlers of 0005, 0100 and 0150 consult it before
  // changing stored register data.
  bool FMaisRecente = true;
  char FBlocoAtual = 0;

  Documento FDoc;
  std::unique_ptr<TkComando> FInsLcto, FUFPart, FAtuPart, FInsPart, FInsOutra;
  int64_t FProximoLcto = 1, FProximaOutra = 1, FProximaObrig = 0;

  // FEmPeriodo ends at the next group head, while FTemE110 keeps its value until the next E100 so
  // that FecharPeriodo can still test it.
  bool FEmPeriodo = false, FTemE110 = false;
  int FLinhaE100 = 0;
  TDateTime FPerIni, FPerFim;
  // First and last day of each E100, both inclusive and without overlap, in file order until
  // Encerrar sorts them.
  std::vector<std::pair<TDateTime, TDateTime>> FPeriodos;
  // State of an E200 or E300 still waiting for its E210 or E310; empty when none is open.
  std::string FUFST, FUFDifal;
  // State of the E210/E310 just read, whose obligations (E250/E316) may follow.
  std::string FUFSTObrig, FUFDifalObrig;
  std::map<std::pair<std::string, int>, int> FSequenciaObrig;
  TDateTime FSTIni, FSTFim, FDifalIni, FDifalFim;

  std::map<std::string, int> FCodigosAjuste;
  std::set<int> FCodigosUsados;
  // Keyed by code, description and date, so the entries made from it come in code order and not in
  // the order of the file.
  std::map<std::tuple<std::string, std::string, double>, AjusteDocumento> FAjustesDoc;
  std::map<std::string, int64_t> FNaoLidos;
  std::unique_ptr<TkComando> FCfopExiste;
  std::map<std::string, bool> FCfopConhecido;
  std::map<std::string, int64_t> FCfopDesconhecido;
  int FExtemporaneos = 0;
  int FAjustesForaDoLivro = 0;
  std::vector<ParteDebitoEspecial> FDebitos;
  // Period start -> declared DEB_ESP and the line of its E110.
  std::map<double, std::pair<int64_t, int>> FDebitoDeclarado;
};

}  // namespace

// One line for the operator. The state obligations are named only when there are some; the
// warnings are left to the caller.
std::string ResultadoImportacaoEFD::Resumo() const {
  return Arquivo + ": empresa " + std::to_string(CodigoEmpresa) + ", estabelecimento " +
         std::to_string(CodigoEstab) + (EstabNovo ? " (novo)" : "") + ", " +
         DateToStr(DataInicial) + " a " + DateToStr(DataFinal) +
         (Substituido ? " (substituído)" : "") + ": " + std::to_string(Lancamentos) +
         " lançamentos, " + std::to_string(Participantes) + " participantes, " +
         std::to_string(Periodos) + " período(s) de apuração, " + std::to_string(OutrasOperacoes) +
         " outras operações, " + std::to_string(Obrigacoes) + " obrigações a recolher, " +
         std::to_string(ApuracoesST) + " apurações de ST, " + std::to_string(ApuracoesDifal) +
         " apurações de DIFAL/FCP" +
         (ObrigacoesUF > 0 ? ", " + std::to_string(ObrigacoesUF) + " obrigações de ST e DIFAL/FCP"
                           : std::string()) +
         " (" + std::to_string(Linhas) + " linhas)";
}

ResultadoImportacaoEFD ImportarEFD(Banco& banco, const std::string& caminho,
                                   const OpcoesImportacaoEFD& opcoes) {
  Importador imp(banco, caminho, opcoes);
  return imp.Executar();
}

// Splits what the operation's value exceeds the ICMS base by into exempt and other amounts. When
// the base equals or exceeds the value there is nothing to split and the result is returned as
// created.
IsentasOutras DerivarIsentasOutras(std::string_view cst, int64_t valorOperacao, int64_t baseICMS,
                                   int64_t reducaoBase, bool temReducaoBase) {
  IsentasOutras r;
  int64_t resto = valorOperacao - baseICMS;
  if (resto <= 0) return r;
  // The first digit of a three-digit CST is the origin of the goods, so only the last two, the
  // taxation, are compared: 020 and 120 are treated alike.
  std::string_view trib = cst.size() >= 2 ? cst.substr(cst.size() - 2) : cst;
  if (trib == "30" || trib == "40" || trib == "41") {
    r.Isentas = resto;
  } else if (trib == "20" || trib == "70") {
    // For a value of 100.00, a base of 60.00 and a reduction of 30.00, the rest of 40.00 gives
    // 30.00 exempt and 10.00 other. The clamp keeps a reduction above 40.00 from making the other
    // part negative. Without a reduction field the whole rest is exempt.
    r.Isentas = temReducaoBase ? std::clamp<int64_t>(reducaoBase, 0, resto) : resto;
    r.Outras = resto - r.Isentas;
  } else {
    r.Outras = resto;
  }
  return r;
}

// Gives the range of operation codes for an adjustment, or false with `faixa` untouched when it
// has no place in the summary. `documento` selects between the ten-character codes of C197 and
// D197 and the eight-character ones of E111.
bool TryFaixaAjuste(std::string_view codigo, bool documento, FaixaAjuste& faixa) {
  auto definir = [&](int inicio, int fim) {
    faixa = {inicio, fim};
    return true;
  };
  if (!documento) {
    // Only codes with 0 as third character have a range; the fourth then picks it. RJ020001 gives
    // 31200 to 31299. The last range holds fifty codes, the others a hundred.
    if (codigo.size() != 8 || codigo[2] != '0') return false;
    switch (codigo[3]) {
      case '0':
        return definir(31000, 31099);
      case '1':
        return definir(31100, 31199);
      case '2':
        return definir(31200, 31299);
      case '3':
        return definir(31300, 31399);
      case '4':
        return definir(31400, 31449);
      default:
        return false;
    }
  }
  if (codigo.size() != 10) return false;
  char reflexo = codigo[2], tipo = codigo[3];
  // Shares its range with nature 4 of E111, so both kinds of adjustment draw from the same fifty
  // codes.
  if (reflexo == '6' && tipo == '0') return definir(31400, 31449);
  if (!(tipo == '0' || (tipo >= '3' && tipo <= '8'))) return false;
  // Third characters 3 to 5 fall in the same range as nature 0 of E111, and 0 to 2 in that of
  // nature 2. A 7 finds no range; AjusteDoc has dealt with it as a special debit before calling.
  if (reflexo >= '3' && reflexo <= '5') return definir(31000, 31099);
  if (reflexo >= '0' && reflexo <= '2') return definir(31200, 31299);
  return false;
}

std::string UFDoMunicipio(std::string_view codigoMunicipio) {
  // The first two of the seven digits are the state's IBGE code: 3304557 gives 33, hence RJ. A
  // malformed code or an unknown state gives an empty string, which the participant's record
  // stores as NULL.
  if (codigoMunicipio.size() != 7 || !SoDigitos(codigoMunicipio)) return {};
  int uf = (codigoMunicipio[0] - '0') * 10 + (codigoMunicipio[1] - '0');
  for (const auto& e : TabelaEstados())
    if (e.CodigoIBGE == uf) return e.Sigla;
  return {};
}
