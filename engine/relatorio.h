// The report engine: a TkrwReport over a JSON page layout (layouts/README.md) that paginates the
// sections a print routine asks for and streams the finished pages to a PDF and/or a text dump.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/modules.h"
#include "host/report.h"

class TkSaidaPaginas;
// How a print presents itself beyond its pages.
struct TkApresentacao {
  std::string Titulo;  // the PDF's title; empty: the layout's name
  // One pattern per level of the PDF's bookmarks, "{label}" standing for that label's text in the
  // page header. A level whose labels are all empty on a page keeps its entry; when a level's text
  // changes, an entry begins there (on the term pages just before it, when there are any), and
  // the levels below it begin again.
  std::vector<std::string> Marcadores;
  // Written across every page (and noted on every page of the text dump); empty: none.
  std::string MarcaDagua;
  // A part of a parallel print, joined later: our writer adds the index the join copies by
  // (TkJuncaoPdf) and leaves the outline to the join.
  bool Parte = false;
};

// One PDF per part of the print instead of one for all: `Parte` names, when a page is finished,
// the part it belongs to (the host reads it from its own state, e.g. the dataset's row); each new
// part gets a PDF of its own at `Caminho(part)` (a temporary name the host later renames), with
// `Titulo(part)` as its title. Every file is complete when Executar returns (its writes checked,
// fsynced); on an error none is. With `Nome`, `Caminho(part)` is a file the host reserved: the PDF
// is written straight into it, and messages speak of `Nome(part)`.
struct TkDivisaoPdf {
  std::function<std::string()> Parte;
  std::function<std::string(const std::string&)> Caminho;
  std::function<std::string(const std::string&)> Titulo;
  std::function<std::string(const std::string&)> Nome;
};

// Where the drawn pages go: a PDF file, a text dump, both or neither (counting only).
struct TkSaidaRelatorio {
  // Written under a temporary name in the same folder and renamed when complete; empty: no PDF.
  std::string CaminhoPdf;
  // One block per page, written as each page is finished; null: no dump.
  std::ostream* Texto = nullptr;
  // A further receiver of the pages, not owned (the preview's page store); null: none.
  TkSaidaPaginas* Outra = nullptr;
};

// One entry of the report's message list.
struct TkMensagemRelatorio {
  TkTipoMensagem Tipo;
  std::string Texto;
};

class TkDocumentoMotor;
class TkRelatorioBase;
struct TkPaginaImpressa;

// The report's parameter set; tells its owner of every value set by name (the print routine's
// RepParam), so that a host can follow the print (a period starting, an establishment's header).
class TkParametrosMotor : public TkpqPowerParam {
 public:
  std::function<void(std::string_view, const std::string&)> OnDefinido;
  void SetValues(std::string_view name, const std::string& text) override {
    TkpqPowerParam::SetValues(name, text);
    if (OnDefinido) OnDefinido(name, text);
  }
};

class TkRelatorioMotor : public TkrwReport {
 public:
  // Loads and checks the layout at once (raises Exception naming the file and the item).
  // `dataSet` (may be null) is not owned.
  TkRelatorioMotor(const std::string& caminhoLayout, TkClientDataSet* dataSet,
                   TkSaidaRelatorio saida);
  ~TkRelatorioMotor() override;
  TkRelatorioMotor(const TkRelatorioMotor&) = delete;
  TkRelatorioMotor& operator=(const TkRelatorioMotor&) = delete;

  // Fires OnBeforeReport, then runs `passe` once, or twice when a label of the layout shows
  // "@PageCount" (first pass counts pages and draws nothing), ends the open page after each pass
  // and completes the outputs. On an error the outputs are abandoned (no partial PDF is left
  // under its final name) and the error is raised again.
  void Executar(const std::function<void()>& passe);
  // Title, bookmarks and mark of the outputs of the next Executar.
  void SetApresentacao(TkApresentacao a) { FApresentacao = std::move(a); }
  // Splits the PDF of the next Executar in parts (instead of CaminhoPdf).
  void SetDivisaoPdf(TkDivisaoPdf d) { FDivisao = std::move(d); }
  // The PDF path is a file the caller reserved and renames itself: the PDF is written straight
  // into it, and messages speak of `nome`.
  void SetPdfNoLugar(std::string nome) { FNomePdf = std::move(nome); }

  // Pages of the last pass run (module pages included).
  int Paginas() const;
  // Whether the last Executar ran two passes.
  bool DuasPassagens() const;

  // Folder where report modules' layouts are found as NomeLayout() + ".json"; defaults to the
  // folder of the main layout.
  void SetDiretorioLayouts(std::string dir);
  const std::string& DiretorioLayouts() const;
  // Loads and checks a module's layout ahead of the print (raises as the constructor does), so
  // that a bad terms layout fails before anything prints; RepInterno reuses it.
  void CarregarLayoutModulo(const std::string& nomeLayout);

  // The message list: every message posted in any pass, in order, and the configured columns.
  const std::vector<TkMensagemRelatorio>& Mensagens() const;
  const std::vector<std::string>& ColunasMensagens() const;

  // Called by CSLShowProgress(posicao, total) and for every posted message, when set.
  std::function<void(int, int)> OnProgresso;
  std::function<void(const TkMensagemRelatorio&)> OnMensagem;
  // Called for every page drawn (never in a counting pass), once the outputs have it; the page
  // object is reused afterwards.
  std::function<void(const TkPaginaImpressa&)> OnPagina;
  // Called after every parameter value set by name, when set.
  std::function<void(std::string_view, const std::string&)>& OnParametro() {
    return FParams.OnDefinido;
  }

  // TkrwReport
  TkpqPowerParam& GetParams() override;
  TkClientDataSet* DataSet() override;
  void RepPrintSection(int section) override;
  bool CanPrintSection(int section) override;
  bool CanPrintSection(const std::vector<TkSecaoVezes>& list) override;
  bool CSLIsPageEnd() const override;
  void SetCSLIsPageEnd(bool value) override;
  void SetPageNo(int pageNo) override;
  TkpqLabel* LabelByName(std::string_view name) override;
  void WrapText(TStringList& lines, TkpqLabel* label, bool wordBreak, bool trim) override;
  void MsgConfigurar(const std::vector<std::string>& colunas) override;
  void MsgMensagem(TkTipoMensagem tipo, const std::string& texto) override;
  void CSLShowProgress(int posicao, int total) override;
  bool IsDrawNormal() const override;
  void RepInterno(TkDMReport* modulo) override;

 private:
  std::unique_ptr<TkDocumentoMotor> FDoc;
  std::unique_ptr<TkRelatorioBase> FBase;
  TkParametrosMotor FParams;
  TkClientDataSet* FDataSet;
  TkSaidaRelatorio FSaida;
  TkApresentacao FApresentacao;
  TkDivisaoPdf FDivisao;
  std::string FNomePdf;
  std::vector<TkMensagemRelatorio> FMensagens;
  std::vector<std::string> FColunas;
  bool FDuasPassagens = false;
};
