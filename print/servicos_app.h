// The fiscal services as the command-line host runs them: questions on the terminal, message
// boxes on stderr, and the book-control update held back until the print's output is complete.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fiscal/controle_livro.h"
#include "fiscal/servicos_fiscais.h"
#include "print/terminal.h"

class ServicosApp : public TkServicosFiscais {
 public:
  ServicosApp(Banco& banco, PoliticaResposta politica);
  ~ServicosApp() override;

  TkDMControleLivro* CriarControleLivro() override;
  // Once the user has declined, the same question in a later pass gets the same answer unasked.
  int kMessageDlg(const std::string& texto, TMsgDlgType tipo,
                  const std::vector<std::string>& botoes, int ajuda, int padrao,
                  int cancelar) override;
  void ShowMessage(const std::string& texto) override;

  // A host with a window of its own (the browser form) asks its questions and shows its message
  // boxes there instead of on the terminal; `perguntar` gives the index of the button chosen.
  using Pergunta = std::function<int(const std::string& texto,
                                     const std::vector<std::string>& botoes, int cancelar)>;
  void UsarJanela(Pergunta perguntar, std::function<void(const std::string&)> mostrar) {
    FPerguntar = std::move(perguntar);
    FMostrar = std::move(mostrar);
  }

  // Whether any question was answered with anything but its first button ("Sim").
  bool Recusou() const { return FRecusou; }
  // Runs the book-control updates the print asked for, in order. Called only after the print
  // ended without error and its output is written.
  void GravarControleLivro();
  bool TemControlePendente() const { return !FPendentes.empty(); }
  // A worker of a parallel print: its pending updates as text, with whether they close books
  // with terms; the parent takes every worker's into one update, recorded once.
  std::string ExportarControle(bool& comTermos) const;
  void ImportarControle(const std::vector<std::string>& textos, bool comTermos);
  // The files of the print, recorded by GravarControleLivro beside the rows each holds.
  void FixarArquivos(std::vector<ArquivoDoLivro> arquivos) { FArquivos = std::move(arquivos); }
  // What GravarControleLivro records, one line per establishment: "Registrado: estab. 1, livro 1,
  // folhas 43 a 58, 01/2026 a 02/2026" (a closing term's sheet included).
  std::vector<std::string> ResumoDoRegistro() const;
  // Keys of the book-control rows GravarControleLivro inserts.
  std::vector<std::array<int64_t, 5>> ChavesPendentes() const;

  // A reprint: every book-control module of the print numbers the establishment as the recorded
  // prints `plano` were (see TkControleLivroBanco::FixarPlano).
  void NumerarComo(int empresa, int estab, std::vector<TkControleLivroBanco::Trecho> plano);
  // What the last book-control module created (the drawn pass of the print) numbered for the
  // plan's recorded prints.
  TkControleLivroBanco::Reproducao Reproduzido(int empresa, int estab) const;

 private:
  friend class ControleLivroAdiado;
  struct Pendente {
    std::shared_ptr<TkDMControleLivro> Modulo;
    bool ComTermos;
  };
  PoliticaResposta FPolitica;
  std::vector<Pendente> FPendentes;
  std::vector<ArquivoDoLivro> FArquivos;
  struct Plano {
    int Empresa, Estab;
    std::vector<TkControleLivroBanco::Trecho> Trechos;
  };
  std::vector<Plano> FPlanos;
  std::shared_ptr<TkDMControleLivro> FUltimoControle;
  std::map<std::string, int> FRecusadas;  // question -> answer given
  std::set<std::string> FAvisados;        // message boxes already shown in this print
  bool FRecusou = false;
  Pergunta FPerguntar;
  std::function<void(const std::string&)> FMostrar;
};
