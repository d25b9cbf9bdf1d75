/*
 * Prints the opening or closing term of a fiscal book as a report module, in a plain or a graphic
 * layout that share the same printing code. CriarModuloTermo builds the module; ImprimirModulo
 * then reads its parameters, has LerDados query the company, establishment and accountant, and
 * prints the sections in order from paragraph to closing. Text reaches the page by setting a
 * report parameter and then printing the section that shows it, so each value must be set before
 * its section. Long values go through Caber or AjustarIdentificacao, which cut them to fit and
 * warn of the cut.
 */
#include "fiscal/termos.h"

#include <memory>
#include <vector>

#include "fiscal/seed.h"
#include "host/format.h"
#include "host/services.h"

namespace {

// The two values pTermo may hold; ImprimirModulo raises on anything else, including a missing or
// non-numeric parameter, which reads as 0.
constexpr int kTermoAbertura = 1;
constexpr int kTermoEncerramento = 2;

// Query datasets are the host's: DestruirSQL releases them however the term ends.
struct ConsultaNoEscopo {
  // Holds one dataset for the length of a block: assign it once, since a second assignment would
  // lose the first dataset without releasing it.
  TkClientDataSet* ds = nullptr;
  ~ConsultaNoEscopo() { DestruirSQL(ds); }
};

// Opens a read-only, forward-only query on the services' own database with no row limit. `valores`
// must follow the order in which the `:Name` marks stand in the text, because binding is by
// position.
TkClientDataSet* Consultar(const std::string& sql, const std::vector<TkVariant>& valores) {
  return ExecutarSQL(sql, valores, true, true, -1, "", nullptr, true);
}

// Trimming makes a column of blanks count as empty, which the empty() tests in LerDados and
// PalavraFolha rely on.
std::string Texto(TkClientDataSet* ds, const char* campo) {
  return Trim(ds->FieldByName(campo)->AsString());
}

// What a term identifies, read from the company, the establishment and the accountant.
struct DadosTermo {
  // All fields are ready to print: trimmed, masked where a mask applies, and empty when the
  // database has nothing. The accountant's three stay empty unless the accountant signs.
  std::string NomeEmpresa, NomeEstab, InscrFederal, RotuloInscrFederal, InscrEstad;
  std::string Endereco, Cep, Municipio, Estado, NomeSocio, CpfSocio;
  std::string NomeContador, CrcContador, CpfContador;
};

// Skipping empty parts keeps separators from dangling: "Rua A", "" and "Centro" joined by " - "
// give "Rua A - Centro".
std::string JuntarNaoVazios(const std::vector<std::string>& partes, const std::string& sep) {
  std::string r;
  for (const auto& p : partes) {
    if (p.empty()) continue;
    if (!r.empty()) r += sep;
    r += p;
  }
  return r;
}

// Eight characters get the hyphen, so "20040002" becomes "20040-002"; any other length, such as a
// code already hyphenated, passes unchanged.
std::string FormatarCep(const std::string& cep) {
  if (cep.size() == 8) return cep.substr(0, 5) + "-" + cep.substr(5);
  return cep;
}

// Raises EDatabaseError when the establishment, or an accountant who must sign, has no row.
// ImprimirModulo calls it before printing its first section, so such a failure leaves no
// half-printed term.
DadosTermo LerDados(int empresa, int estab, bool assinCont, int codigoCont) {
  DadosTermo d;
  ConsultaNoEscopo q;
  q.ds = Consultar(
      "select E.NOMEEMPRESA, E.NOMESOCIO, E.CPFSOCIO, S.NOMEESTAB, S.TIPOINSCR, S.INSCRFEDERAL, "
      "S.INSCRESTAD, S.SIGLAESTADO, S.MUNICIPIO, S.CODIGOMUNICIPIO, S.ENDERECO, S.NUMERO, "
      "S.COMPLEMENTO, S.BAIRRO, "
      "S.CEP from EMPRESA E inner join ESTAB S on S.CODIGOEMPRESA = E.CODIGOEMPRESA "
      "where S.CODIGOEMPRESA = :CodigoEmpresa and S.CODIGOESTAB = :CodigoEstab",
      {int64_t{empresa}, int64_t{estab}});
  if (q.ds == nullptr || q.ds->IsEmpty()) {
    throw EDatabaseError("Termo de abertura/encerramento: estabelecimento " + IntToStr(estab) +
                         " da empresa " + IntToStr(empresa) + " não encontrado.");
  }
  d.NomeEmpresa = Texto(q.ds, "NOMEEMPRESA");
  d.NomeEstab = Texto(q.ds, "NOMEESTAB");
  const int tipo = q.ds->FieldByName("TIPOINSCR")->AsInteger();
  // TIPOINSCR 2 is CPF, 3 is CEI and any other value, null included if it reads as 0, falls to
  // CNPJ. The label below repeats the same choice, so a new type must be added to both.
  const auto tipoInscr = tipo == 2   ? TkTipoInscrFederal::tifCPF
                         : tipo == 3 ? TkTipoInscrFederal::tifCEI
                                     : TkTipoInscrFederal::tifCNPJ;
  d.RotuloInscrFederal = tipo == 2 ? "CPF" : tipo == 3 ? "CEI" : "CNPJ";
  d.InscrFederal = FormatarInscrFederal(tipoInscr, Texto(q.ds, "INSCRFEDERAL"), empresa, true);
  const std::string ie = Texto(q.ds, "INSCRESTAD");
  // An empty registration is kept empty here; its line still prints, with the label alone.
  d.InscrEstad = ie.empty() ? std::string() : FormatarInscricaoEstadual(ie);
  d.Estado = Texto(q.ds, "SIGLAESTADO");
  d.Municipio = Texto(q.ds, "MUNICIPIO");
  // Without a name the IBGE code gives it (establishments imported before names were kept).
  if (d.Municipio.empty()) {
    // The null test keeps an absent code from being looked up as a number. A code outside the
    // table also leaves the name empty, and the place-and-date line then carries the date alone.
    TField* codigo = q.ds->FieldByName("CODIGOMUNICIPIO");
    if (!codigo->IsNull()) d.Municipio = NomeMunicipioIBGE(codigo->AsInteger());
  }
  // Written as the book's page header writes it; the CEP has a line of its own, never wrapped
  // apart from its number.
  const std::string rua = JuntarNaoVazios({Texto(q.ds, "ENDERECO"), Texto(q.ds, "NUMERO")}, ", ");
  d.Endereco = JuntarNaoVazios({rua, Texto(q.ds, "COMPLEMENTO"), Texto(q.ds, "BAIRRO")}, " - ");
  d.Cep = FormatarCep(Texto(q.ds, "CEP"));
  d.NomeSocio = Texto(q.ds, "NOMESOCIO");
  const std::string cpf = Texto(q.ds, "CPFSOCIO");
  // Left empty rather than masked, so that the signature line can drop the whole "CPF ..." part.
  d.CpfSocio =
      cpf.empty() ? cpf : FormatarInscrFederal(TkTipoInscrFederal::tifCPF, cpf, empresa, true);

  if (assinCont) {
    // The second query lives in this inner block and is released at its end, while the
    // establishment's dataset stays open until the function returns.
    ConsultaNoEscopo c;
    c.ds = Consultar(
        "select NOMECONTADOR, CRCCONTADOR, CPFCONTADOR from CONTADOR "
        "where CODIGOCONTADOR = :CodigoContador",
        {int64_t{codigoCont}});
    if (c.ds == nullptr || c.ds->IsEmpty()) {
      throw EDatabaseError("Termo de abertura/encerramento: contador " + IntToStr(codigoCont) +
                           " não encontrado.");
    }
    d.NomeContador = Texto(c.ds, "NOMECONTADOR");
    d.CrcContador = Texto(c.ds, "CRCCONTADOR");
    const std::string cpfc = Texto(c.ds, "CPFCONTADOR");
    d.CpfContador =
        cpfc.empty() ? cpfc : FormatarInscrFederal(TkTipoInscrFederal::tifCPF, cpfc, empresa, true);
  }
  return d;
}

// The word the book's pages print before their sheet number, as its numbering set-up says.
std::string PalavraFolha(int empresa, int estab, int tipoLivro) {
  ConsultaNoEscopo q;
  q.ds = Consultar(
      "select TEXTOFOLHA from NUMERACAOLIVRO where CODIGOEMPRESA = :CodigoEmpresa and "
      "CODIGOESTAB = :CodigoEstab and TIPOLIVRO = :TipoLivro",
      {int64_t{empresa}, int64_t{estab}, int64_t{tipoLivro}});
  // No numbering row and a blank TEXTOFOLHA are treated alike: both give "Folha".
  const std::string texto = q.ds == nullptr || q.ds->IsEmpty() ? "" : Texto(q.ds, "TEXTOFOLHA");
  return texto.empty() ? "Folha" : texto;
}

// A book recorded before sheet 1 was kept for its opening term has a page on sheet 1.
bool PaginaNaFolha1(int empresa, int estab, int tipoLivro, int livro) {
  // Cancelled records (ANULADO other than 0) don't count, so a book whose sheet 1 was cancelled
  // still gives that number to its opening term.
  ConsultaNoEscopo q;
  q.ds = Consultar(
      "select FOLHAINICIAL from LIVROIMPRESSO where CODIGOEMPRESA = :CodigoEmpresa and "
      "CODIGOESTAB = :CodigoEstab and TIPOLIVRO = :TipoLivro and NUMLIVRO = :NumLivro and "
      "FOLHAINICIAL <= 1 and ANULADO = 0",
      {int64_t{empresa}, int64_t{estab}, int64_t{tipoLivro}, int64_t{livro}});
  return q.ds != nullptr && !q.ds->IsEmpty();
}

std::string NomeLivro(int tipoLivro) {
  if (tipoLivro == 6) return "LIVRO REGISTRO DE APURAÇÃO DO ICMS";
  return "LIVRO FISCAL";
}

class TkTermoAbertEncer : public TkDMReport {
 public:
  // The flag decides only the module name and the layout name; printing takes the same path for
  // both.
  explicit TkTermoAbertEncer(bool grafico) : FGrafico(grafico) {
    SetName(grafico ? kClasseTermoAbertEncerGrafico : kClasseTermoAbertEncer);
  }

  std::string NomeLayout() const override {
    return FGrafico ? "termo_abertura_encerramento_grafico" : "termo_abertura_encerramento";
  }

  void ImprimirModulo(TkrwReport& relatorio) override {
    TkpqPowerParam& p = GetParams();
    const int termo = StrToIntDef(Trim(p.GetValues("pTermo")), 0);
    if (termo != kTermoAbertura && termo != kTermoEncerramento) {
      throw Exception("Termo de abertura/encerramento: tipo de termo inválido: '" +
                      p.GetValues("pTermo") + "'.");
    }
    const int tipoLivro = StrToIntDef(Trim(p.GetValues("pTipoLivro")), 0);
    const int numLivro = StrToIntDef(Trim(p.GetValues("pNumeroLivro")), 0);
    const int folhas = StrToIntDef(Trim(p.GetValues("pNumeroFolha")), 0);
    // Only the value 1 asks for a signature. Without it the accountant's code is never looked up,
    // so pCodigoCont may then be missing.
    const bool assinCont = StrToIntDef(Trim(p.GetValues("pAssinCont")), 0) == 1;
    const bool assinSocio = StrToIntDef(Trim(p.GetValues("pAssinSocio")), 0) == 1;
    const int codigoCont = StrToIntDef(Trim(p.GetValues("pCodigoCont")), 0);
    const std::string dataIni = Trim(p.GetValues("pDataInicial"));
    const std::string dataFim = Trim(p.GetValues("pDataFinal"));
    const int empresa = StrToIntDef(Trim(p.GetValues("pCodigoEmpresa")), 0);
    const int estab = StrToIntDef(Trim(p.GetValues("pCodigoEstab")), 0);
    const DadosTermo d = LerDados(empresa, estab, assinCont, codigoCont);

    TkpqPowerParam& r = relatorio.GetParams();
    const bool abertura = termo == kTermoAbertura;
    r.SetValues("pTituloLivro", NomeLivro(tipoLivro));
    // The same model name as the book's pages print.
    r.SetValues("pModeloLivro", tipoLivro == 6 ? "MODELO P9" : "");
    r.SetValues("pTituloTermo", abertura ? "TERMO DE ABERTURA" : "TERMO DE ENCERRAMENTO");
    // The opening term is the book's first sheet and the closing term its last, so a term's
    // sheet number can be checked against the count it states.
    // No two sheets of a book bear one number: an opening term whose sheet 1 a page already
    // took goes without a sheet number.
    const bool semFolha =
        abertura && numLivro > 0 && PaginaNaFolha1(empresa, estab, tipoLivro, numLivro);
    const std::string livro = "Livro: " + FormatFloat("0000", numLivro);
    // Book 12 with 48 sheets gives "Livro: 0012   Folha: 0001" on the opening term and "Livro:
    // 0012   Folha: 0048" on the closing one. Only the word for the sheet may be cut; both numbers
    // stay whole.
    if (semFolha)
      r.SetValues("pFolhaTermo", livro);
    else
      r.SetValues("pFolhaTermo", Caber(relatorio, "pFolhaTermo", "o texto da folha",
                                       PalavraFolha(empresa, estab, tipoLivro), livro + "   ",
                                       ": " + FormatFloat("0000", abertura ? 1 : folhas)));
    // The warning goes out only when IsDrawNormal answers true, the same condition AvisarCorte
    // uses.
    if (semFolha && relatorio.IsDrawNormal())
      relatorio.MsgMensagem(TkTipoMensagem::tmAviso,
                            "Livro " + IntToStr(numLivro) + " do estabelecimento " +
                                IntToStr(estab) +
                                ": a folha 1 é uma página, registrada antes de a folha 1 ficar "
                                "com o termo de abertura; o termo de abertura sai sem número de "
                                "folha.");

    const std::string qtde = IntToStr(folhas);
    TStringList paragrafo;
    // One sheet reads "1 folha numerada", 48 read "48 folhas numeradas ... de 1 a 48". The verb is
    // future in the opening term and past in the closing one.
    paragrafo.Add("Contém este livro " + qtde +
                  (folhas == 1 ? " folha numerada" : " folhas numeradas") +
                  " eletronicamente, de 1 a " + qtde + ", e " + (abertura ? "servirá" : "serviu") +
                  " para o lançamento das operações próprias do estabelecimento do contribuinte "
                  "abaixo identificado, no período de " +
                  dataIni + " a " + dataFim + ":");
    // WrapText rewrites the list in place, broken to the width of the label; the loop below then
    // prints one section per resulting line.
    relatorio.WrapText(paragrafo, relatorio.LabelByName("pLinhaTermo"), true, true);
    for (const auto& linha : paragrafo.Lines()) {
      r.SetValues("pLinhaTermo", linha);
      relatorio.RepPrintSection(kSecaoTermoParagrafo);
    }
    relatorio.RepPrintSection(kSecaoTermoEspaco);

    // Printed in this order. Each label ends in a colon, which AjustarIdentificacao strips when it
    // names the field in a warning.
    const std::vector<std::pair<std::string, std::string>> identificacao = {
        {"Nome empresarial:", d.NomeEmpresa},
        {"Estabelecimento:", d.NomeEstab},
        {"Endereço:", d.Endereco},
        {"CEP:", d.Cep},
        {"Município:", d.Municipio},
        {"Estado:", d.Estado},
        {"Inscrição estadual:", d.InscrEstad},
        {d.RotuloInscrFederal + ":", d.InscrFederal},
        {"Número de ordem do livro:", IntToStr(numLivro)},
        {"Período:", dataIni + " a " + dataFim},
    };
    // Must equal the number of ImprimirAssinatura calls further down, because the page-fit test
    // reserves room for that many signature sections.
    const int assinaturas = (assinSocio ? 1 : 0) + (assinCont ? 1 : 0);
    // Called after the paragraph and its space are printed, since the fit test lists only the
    // sections still to come.
    const auto linhas = AjustarIdentificacao(relatorio, identificacao, assinaturas);
    for (size_t v = 0; v < identificacao.size(); ++v)
      for (size_t i = 0; i < linhas[v].size(); ++i) {
        // Continuation lines need the label cleared explicitly, or the parameter would keep the
        // text of the first line and repeat it.
        r.SetValues("pRotulo", i == 0 ? identificacao[v].first : "");
        r.SetValues("pValor", linhas[v][i]);
        relatorio.RepPrintSection(kSecaoTermoIdentificacao);
      }
    relatorio.RepPrintSection(kSecaoTermoEspaco);

    // The opening term is dated at the start of the period it serves, the closing one at its end.
    const std::string data = abertura ? dataIni : dataFim;
    // The municipality is the part that may be cut, never the date. With no municipality the date
    // stands alone, without a leading comma.
    r.SetValues("pLocalData", d.Municipio.empty() ? data
                                                  : Caber(relatorio, "pLocalData", "o município",
                                                          d.Municipio, "", ", " + data));
    relatorio.RepPrintSection(kSecaoTermoLocalData);

    // The partner signs before the accountant. Missing document numbers drop out of the
    // qualification together with their "CPF" or "CRC" prefix.
    if (assinSocio) {
      ImprimirAssinatura(relatorio, d.NomeSocio,
                         JuntarNaoVazios({"Sócio / representante legal",
                                          d.CpfSocio.empty() ? "" : "CPF " + d.CpfSocio},
                                         " - "));
    }
    if (assinCont) {
      ImprimirAssinatura(
          relatorio, d.NomeContador,
          JuntarNaoVazios({"Contador", d.CrcContador.empty() ? "" : "CRC " + d.CrcContador,
                           d.CpfContador.empty() ? "" : "CPF " + d.CpfContador},
                          " - "));
    }
    relatorio.RepPrintSection(kSecaoTermoFecho);
  }

 private:
  // At most this many lines for a value of the identification (a long address, a name).
  static constexpr int kLinhasPorValor = 3;

  // Quotes both the full value and what was printed, so the user can tell which data to shorten.
  static void AvisarCorte(TkrwReport& relatorio, const std::string& oque,
                          const std::string& original, const std::string& impresso) {
    if (relatorio.IsDrawNormal())
      relatorio.MsgMensagem(TkTipoMensagem::tmAviso, "Termo: " + oque + " \"" + original +
                                                         "\" não cabe no termo e sai cortado: \"" +
                                                         impresso + "\".");
  }

  // One line of a label: `texto` cut to fit between `prefixo` and `sufixo`, which stay whole.
  static std::string Caber(TkrwReport& relatorio, const char* rotulo, const std::string& oque,
                           const std::string& texto, const std::string& prefixo = "",
                           const std::string& sufixo = "") {
    // Nothing to cut, so the fixed parts are returned without measuring and without a warning.
    if (texto.empty()) return prefixo + sufixo;
    bool cortado = false;
    // The 1 limits the result to a single line, which already includes prefix and suffix;
    // `cortado` comes back through the reference.
    const auto linhas = AjustarAoRotulo(relatorio, relatorio.LabelByName(rotulo), texto, 1, cortado,
                                        prefixo, sufixo);
    const std::string linha = linhas.empty() ? prefixo + sufixo : linhas[0];
    if (cortado) AvisarCorte(relatorio, oque, texto, linha);
    return linha;
  }

  // The identification's values wrapped to kLinhasPorValor lines at most, then the longest made
  // shorter until the rest of the term stands on the same page: a term is one sheet.
  static std::vector<std::vector<std::string>> AjustarIdentificacao(
      TkrwReport& relatorio, const std::vector<std::pair<std::string, std::string>>& valores,
      int assinaturas) {
    TkpqLabel* etiqueta = relatorio.LabelByName("pValor");
    std::vector<std::vector<std::string>> linhas(valores.size());
    // Line limit of each value, lowered one step at a time by the loop below and never raised
    // again.
    std::vector<int> maximo(valores.size(), kLinhasPorValor);
    std::vector<bool> cortado(valores.size());
    for (;;) {
      int total = 0;
      size_t maior = 0;
      for (size_t i = 0; i < valores.size(); ++i) {
        // A separate bool is needed because an element of vector<bool> cannot bind to a bool
        // reference.
        bool c = false;
        linhas[i] = AjustarAoRotulo(relatorio, etiqueta, valores[i].second, maximo[i], c);
        // An empty value still takes one blank line, so its label is printed and the count in
        // `total` matches the sections printed.
        if (linhas[i].empty()) linhas[i].emplace_back();
        cortado[i] = c;
        total += static_cast<int>(linhas[i].size());
        // Strictly greater, so among equally long values the first in the list is shortened first.
        if (linhas[i].size() > linhas[maior].size()) maior = i;
      }
      // Stops once everything left fits, or once no value has more than one line, since nothing
      // can then be shortened. With ten values and an address of three lines `total` is 12; if
      // that doesn't fit, the address drops to two lines (11) and then to one (10), where the loop
      // ends whatever the fit.
      if (linhas[maior].size() <= 1 ||
          relatorio.CanPrintSection({{kSecaoTermoIdentificacao, total},
                                     {kSecaoTermoEspaco, 1},
                                     {kSecaoTermoLocalData, 1},
                                     {kSecaoTermoAssinatura, assinaturas},
                                     {kSecaoTermoFecho, 1}}))
        break;
      // One below the present length, not below the old limit, so the next pass really is shorter.
      // The test above guarantees at least 2 lines here, hence a limit of at least 1.
      maximo[maior] = static_cast<int>(linhas[maior].size()) - 1;
    }
    // Warnings wait until the limits are final; inside the loop a value shortened twice would be
    // reported twice, first with a text that isn't printed.
    for (size_t i = 0; i < valores.size(); ++i) {
      if (!cortado[i]) continue;
      std::string oque = valores[i].first;
      if (!oque.empty() && oque.back() == ':') oque.pop_back();
      std::string impresso;
      for (const auto& l : linhas[i]) impresso += (impresso.empty() ? "" : " ") + l;
      AvisarCorte(relatorio, "o campo " + oque, valores[i].second, impresso);
    }
    return linhas;
  }

  // An empty name still prints the section, with a blank name above the qualification, which keeps
  // the number of sections equal to the count reserved for signatures.
  static void ImprimirAssinatura(TkrwReport& relatorio, const std::string& nome,
                                 const std::string& qualificacao) {
    TkpqPowerParam& r = relatorio.GetParams();
    r.SetValues("pNomeAssinatura", Caber(relatorio, "pNomeAssinatura", "o nome", nome));
    r.SetValues("pQualificacaoAssinatura",
                Caber(relatorio, "pQualificacaoAssinatura", "a qualificação", qualificacao));
    relatorio.RepPrintSection(kSecaoTermoAssinatura);
  }

  bool FGrafico;
};

}  // namespace

// Returns a new module that the caller must release, or null for any other name; raising an error
// for an unknown class is left to the caller.
TkDMReport* CriarModuloTermo(const std::string& className) {
  if (SameText(className, kClasseTermoAbertEncer)) return new TkTermoAbertEncer(false);
  if (SameText(className, kClasseTermoAbertEncerGrafico)) return new TkTermoAbertEncer(true);
  return nullptr;
}
