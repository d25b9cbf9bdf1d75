// --saida-por-estabelecimento: the book of each establishment in a PDF of its own, all of them
// under temporary names until the whole print is complete, then given their names together with
// the book-control commit (ConcluirSaidas: all or none).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/relatorio.h"
#include "host/dataset.h"
#include "print/arquivo_saida.h"

class AssinaturaLivro;

// The file of establishment `estab` in `pasta`, as SaidasPorEstabelecimento names it.
std::string NomeArquivoPorEstabelecimento(const std::string& pasta, int empresa, int estab,
                                          const std::string& inicio, const std::string& fim,
                                          bool rascunho);

class SaidasPorEstabelecimento {
 public:
  // Raises ErroApp when the folder does not exist or cannot be written. A draft's files end in
  // "-rascunho".
  SaidasPorEstabelecimento(std::string pasta, int empresa, const std::string& inicio,
                           const std::string& fim, bool rascunho = false);

  // "livro-EMPRESA-ESTAB-AAAAMMDD-AAAAMMDD.pdf" in the folder ("...-rascunho.pdf" for a draft).
  std::string NomeArquivo(int estab) const;
  // The parts are the establishments: the dataset's row when a page is finished is the
  // establishment the page belongs to. `titulo` gives a file's title from its establishment name.
  TkDivisaoPdf Divisao(TkClientDataSet& estabs,
                       std::function<std::string(const std::string&)> titulo);
  // Every file synced and read back (their pages together counted against `paginas`), ready for
  // ConcluirSaidas, which gives them their names all or none; raises ErroApp when one is not
  // complete.
  std::vector<ArquivoSaida*> Completas(int paginas);
  // Signs every complete file under its temporary name, each verified after its write; raises
  // ErroApp naming the file whose signature failed (then no file may be given its name). Then
  // Completas syncs and reads them back again.
  void Assinar(AssinaturaLivro& assinatura);
  const std::vector<std::string>& Arquivos() const { return FNomes; }
  // The files in the order of Arquivos, and the establishment each holds.
  const std::vector<std::unique_ptr<ArquivoSaida>>& Saidas() const { return FArquivos; }
  const std::vector<int>& Estabelecimentos() const { return FEstabs; }
  const std::string& Pasta() const { return FPasta; }

 private:
  std::string FPasta, FSufixo;
  int FEmpresa;
  std::vector<std::unique_ptr<ArquivoSaida>> FArquivos;
  std::vector<std::string> FNomes;
  std::vector<int> FEstabs;
};
