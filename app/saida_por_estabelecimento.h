// --saida-por-estabelecimento: the book of each establishment in a PDF of its own, all of them
// under temporary names until the whole print is complete, then moved to their names together.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/arquivo_saida.h"
#include "engine/relatorio.h"
#include "host/dataset.h"

class SaidasPorEstabelecimento {
 public:
  // Raises ErroApp when the folder does not exist or cannot be written.
  SaidasPorEstabelecimento(std::string pasta, int empresa, const std::string& inicio,
                           const std::string& fim);

  // "livro-EMPRESA-ESTAB-AAAAMMDD-AAAAMMDD.pdf" in the folder.
  std::string NomeArquivo(int estab) const;
  // The parts are the establishments: the dataset's row when a page is finished is the
  // establishment the page belongs to. `titulo` gives a file's title from its establishment name.
  TkDivisaoPdf Divisao(TkClientDataSet& estabs,
                       std::function<std::string(const std::string&)> titulo);
  // Moves every file to its name; when one cannot be moved, those already moved are removed
  // again, so that either all of the print's files stand or none, and ErroApp is raised.
  void Concluir();
  const std::vector<std::string>& Arquivos() const { return FNomes; }
  const std::string& Pasta() const { return FPasta; }

 private:
  std::string FPasta, FSufixo;
  int FEmpresa;
  std::vector<std::unique_ptr<ArquivoSaida>> FArquivos;
  std::vector<std::string> FNomes;
};
