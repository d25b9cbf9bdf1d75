// Pagination shared by the main report and the module reports run inside it: the document state
// (pass, page counters, outputs) and one report's layout, labels, page position and events.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/layout.h"
#include "engine/saida.h"

class TkFace;

class TkDocumentoMotor {
 public:
  bool Desenhar = true;   // false in the counting pass
  int Paginas = 0;        // pages opened in this pass
  int TotalPaginas = -1;  // page count of the counting pass; -1 unknown
  int PageNo = 0;         // number of the open (or last) page
  int PageNoProximo = 1;  // number the next page opens with
  std::string DirLayouts;
  std::vector<std::unique_ptr<TkSaidaPaginas>> Saidas;
  std::function<void(const TkPaginaImpressa&)> AoEmitir;  // after the outputs got the page
  TkPaginaImpressa Pagina;

  void IniciarPassagem();
  int AbrirPagina();  // returns the new page's number
  void SetPageNo(int n, bool paginaAberta);
  void Emitir();
  // The layout of a report module (loaded once, then reused).
  std::shared_ptr<TkLayout> LayoutModulo(const std::string& nome);

 private:
  std::map<std::string, std::shared_ptr<TkLayout>> FModulos;
};

class TkRelatorioBase {
 public:
  // `dono` is the report whose events fire and which is the events' Sender; `depoisPagina` runs
  // after dono's OnAfterPage for every page (module reports pass the main report's there).
  TkRelatorioBase(TkDocumentoMotor& doc, std::shared_ptr<TkLayout> layout, TkrwReport& dono,
                  TkpqPowerParam& params, bool modulo, std::function<void()> depoisPagina = {});

  const TkLayout& Layout() const { return *FLayout; }
  void Reiniciar();
  void Imprimir(int secao);
  bool Cabe(int secao);
  bool Cabe(const std::vector<TkSecaoVezes>& lista);
  bool FimPagina() const { return FFimPagina; }
  void SetFimPagina(bool v);
  bool PaginaAberta() const { return FAberta; }
  // Ends the open page, if any: emits it and fires OnAfterPage.
  void TerminarPagina();
  TkpqLabel* Rotulo(std::string_view nome);
  void Quebrar(TStringList& linhas, TkpqLabel* rotulo, bool quebraPalavra, bool aparar);
  // True when a label's text asks for the page count.
  bool MostraTotalPaginas() const;

 private:
  struct TkRotulo {
    const TkItemLayout* Item;
    std::unique_ptr<TkpqLabel> Label;
    TkpqParamItem* Param = nullptr;  // cached once found; items live as long as their set
  };
  const TkSecaoLayout& Secao(int n) const;
  void AbrirPagina();
  void GarantirLugar(const TkSecaoLayout& s);
  void Colocar(const TkSecaoLayout& s);
  void AjustarCabecalho(const TkSecaoLayout& s, TkRotulo& r, TkTextoImpresso& t);
  std::string Resolver(TkRotulo& r);
  std::string Expandir(const std::string& texto);
  std::string ValorParam(const std::string& nome);
  TkFace& FaceDe(const TkpqLabel& l);
  void QuebrarLinhas(TStringList& linhas, TkFace& face, double largura, double tamanho,
                     bool quebraPalavra, bool aparar);

  TkDocumentoMotor& FDoc;
  std::shared_ptr<TkLayout> FLayout;
  TkrwReport& FDono;
  TkpqPowerParam& FParams;
  bool FModulo;
  std::function<void()> FDepoisPagina;
  std::vector<TkRotulo> FRotulos;                       // one per text item, in layout order
  std::map<const TkSecaoLayout*, size_t> FInicioSecao;  // section -> its first FRotulos entry
  std::map<std::string, size_t> FPorNome;               // upper-case name -> FRotulos
  bool FAberta = false;
  bool FFimPagina = false;
  bool FAbrindo = false;  // printing the header of a page being opened
  double FY = 0;          // used height of the open page's content area
  double FYInicio = 0;    // height taken by the page opening (header and what it printed)
  static constexpr size_t kMaximoQuebras = 4096;
  std::unordered_map<std::string, std::vector<std::string>> FQuebras;  // wrapped texts
  std::set<std::string> FCortesAvisados;  // header texts cut, already told
};

// A report module's report: the module's layout and parameters, pages inside the main report.
class TkRelatorioInterno : public TkrwReport {
 public:
  TkRelatorioInterno(TkDocumentoMotor& doc, std::shared_ptr<TkLayout> layout, TkDMReport& modulo,
                     TkrwReport& principal);
  TkRelatorioBase& Base() { return FBase; }

  TkpqPowerParam& GetParams() override;
  TkClientDataSet* DataSet() override { return nullptr; }
  void RepPrintSection(int section) override { FBase.Imprimir(section); }
  bool CanPrintSection(int section) override { return FBase.Cabe(section); }
  bool CanPrintSection(const std::vector<TkSecaoVezes>& list) override { return FBase.Cabe(list); }
  bool CSLIsPageEnd() const override { return FBase.FimPagina(); }
  void SetCSLIsPageEnd(bool value) override { FBase.SetFimPagina(value); }
  void SetPageNo(int pageNo) override;
  TkpqLabel* LabelByName(std::string_view name) override { return FBase.Rotulo(name); }
  void WrapText(TStringList& lines, TkpqLabel* label, bool wordBreak, bool trim) override {
    FBase.Quebrar(lines, label, wordBreak, trim);
  }
  void MsgConfigurar(const std::vector<std::string>&) override {}
  void MsgMensagem(TkTipoMensagem tipo, const std::string& texto) override;
  void CSLShowProgress(int posicao, int total) override;
  bool IsDrawNormal() const override;
  void RepInterno(TkDMReport* modulo) override;

 private:
  TkDocumentoMotor& FDoc;
  TkDMReport& FModulo;
  TkrwReport& FPrincipal;
  TkRelatorioBase FBase;
};

// Runs a module's pages: ends `atual`'s open page, prints the module on pages of its own and
// ends its last page before returning.
void ExecutarModulo(TkDocumentoMotor& doc, TkRelatorioBase& atual, TkrwReport& principal,
                    TkDMReport* modulo);
