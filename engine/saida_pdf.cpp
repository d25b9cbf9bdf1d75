// The PDF outputs: one file, or one file per part of the pages (TkDivisaoPdf), each written by
// our writer (saida_pdf_interna.cpp).
#include <utility>

#include "engine/saida.h"

namespace {

class TkSaidaPdfDividida : public TkSaidaPaginas {
 public:
  TkSaidaPdfDividida(TkDivisaoPdf d, TkApresentacao a)
      : FDivisao(std::move(d)), FApresentacao(std::move(a)) {}

  void Pagina(const TkPaginaImpressa& p) override {
    const std::string parte = FDivisao.Parte();
    if (FPartes.empty() || parte != FAtual) {
      // A part met again (pages out of order) would overwrite its file: refused.
      for (const auto& [nome, saida] : FPartes)
        if (nome == parte) throw Exception("Parte do PDF repetida: '" + parte + "'.");
      TkApresentacao a = FApresentacao;
      if (FDivisao.Titulo) a.Titulo = FDivisao.Titulo(parte);
      // Each part is written and synced as a single PDF is; in the host's file when it names it.
      const std::string nome = FDivisao.Nome ? FDivisao.Nome(parte) : std::string();
      FPartes.emplace_back(parte, CriarSaidaPdf(FDivisao.Caminho(parte), a, nome));
      FAtual = parte;
    }
    FPartes.back().second->Pagina(p);
  }
  void Concluir() override {
    for (auto& [nome, saida] : FPartes) saida->Concluir();
  }
  void Abandonar() override {
    for (auto& [nome, saida] : FPartes) saida->Abandonar();
  }

 private:
  TkDivisaoPdf FDivisao;
  TkApresentacao FApresentacao;
  std::string FAtual;
  std::vector<std::pair<std::string, std::unique_ptr<TkSaidaPaginas>>> FPartes;
};

}  // namespace

std::unique_ptr<TkSaidaPaginas> CriarSaidaPdfDividida(TkDivisaoPdf divisao,
                                                      TkApresentacao apresentacao) {
  return std::make_unique<TkSaidaPdfDividida>(std::move(divisao), std::move(apresentacao));
}

std::unique_ptr<TkSaidaPaginas> CriarSaidaPdf(const std::string& caminho,
                                              const TkApresentacao& apresentacao,
                                              const std::string& nomeNoLugar) {
  return CriarSaidaPdfInterna(caminho, apresentacao, nomeNoLugar);
}

std::unique_ptr<TkSaidaPaginas> CriarSaidaPdf(const std::string& caminho,
                                              const std::string& titulo) {
  TkApresentacao a;
  a.Titulo = titulo;
  return CriarSaidaPdf(caminho, a, {});
}
