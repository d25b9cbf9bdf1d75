/*
 * Gives each establishment's part of a divided PDF its own reserved output file and checks the set
 * before any file gets its final name. Divisao supplies the callbacks that create the files as
 * parts begin, Assinar signs them under their temporary names, and Completas reads them back and
 * hands them on for the commit. The file, name and establishment lists grow together, so one index
 * means the same part in all three.
 */
#include "print/saida_por_estabelecimento.h"

#include <cstdio>

#include "base/erros.h"
#include "engine/saida.h"
#include "print/assinatura_livro.h"
#include "print/caminhos.h"

namespace {

// dd/mm/aaaa as aaaammdd.
std::string DataCompacta(const std::string& data) {
  // "05/02/2026" becomes "20260205"; text of another length is passed through unchanged.
  if (data.size() != 10) return data;
  return data.substr(6, 4) + data.substr(3, 2) + data.substr(0, 2);
}

}  // namespace

std::string NomeArquivoPorEstabelecimento(const std::string& pasta, int empresa, int estab,
                                          const std::string& inicio, const std::string& fim,
                                          bool rascunho) {
  return pasta + "/livro-" + std::to_string(empresa) + "-" + std::to_string(estab) + "-" +
         DataCompacta(inicio) + "-" + DataCompacta(fim) + (rascunho ? "-rascunho" : "") + ".pdf";
}

SaidasPorEstabelecimento::SaidasPorEstabelecimento(std::string pasta, int empresa,
                                                   const std::string& inicio,
                                                   const std::string& fim, bool rascunho)
    : FPasta(std::move(pasta)),
      FSufixo("-" + DataCompacta(inicio) + "-" + DataCompacta(fim) + (rascunho ? "-rascunho" : "") +
              ".pdf"),
      FEmpresa(empresa) {
  // Checked before the probe, so that a missing folder gets its own message.
  if (!EhDiretorio(FPasta))
    throw ErroApp("pasta de --saida-por-estabelecimento não encontrada: " + FPasta);
  // A probe under a temporary name tells at once whether the folder can be written.
  ArquivoSaida sonda(FPasta + "/.livro-apuracao-teste");
}

std::string SaidasPorEstabelecimento::NomeArquivo(int estab) const {
  return FPasta + "/livro-" + std::to_string(FEmpresa) + "-" + std::to_string(estab) + FSufixo;
}

TkDivisaoPdf SaidasPorEstabelecimento::Divisao(
    TkClientDataSet& estabs, std::function<std::string(const std::string&)> titulo) {
  // The callbacks hold pointers to the dataset and to this object, so both must outlive the
  // returned value.
  TkDivisaoPdf d;
  TkClientDataSet* ds = &estabs;
  d.Parte = [ds] { return ds->FieldByName("CodigoEstab")->AsString(); };
  // Calling this has an effect: it reserves a new file and adds to the three lists, so a second
  // call for the same part would list it twice. The part must be a number, as std::stoi throws
  // otherwise.
  d.Caminho = [this](const std::string& parte) {
    FArquivos.push_back(std::make_unique<ArquivoSaida>(NomeArquivo(std::stoi(parte))));
    FNomes.push_back(FArquivos.back()->Destino());
    FEstabs.push_back(std::stoi(parte));
    return FArquivos.back()->Temporario();
  };
  // Written straight into the reserved file; messages name the file the user will see.
  d.Nome = [this](const std::string& parte) { return NomeArquivo(std::stoi(parte)); };
  // The title comes from the dataset's current row, not from the part passed in.
  d.Titulo = [ds, titulo](const std::string&) {
    return titulo(ds->FieldByName("NomeEstab")->AsString());
  };
  return d;
}

void SaidasPorEstabelecimento::Assinar(AssinaturaLivro& assinatura) {
  try {
    for (size_t i = 0; i < FArquivos.size(); ++i)
      assinatura.Assinar(FArquivos[i]->Temporario(), FNomes[i]);
  } catch (const ErroApp& e) {
    // The text is extended because one failed signature holds back the whole set, including files
    // already signed.
    throw ErroApp(std::string(e.what()) + "; nenhum dos arquivos do livro foi gravado");
  }
}

std::vector<ArquivoSaida*> SaidasPorEstabelecimento::Completas(int paginas) {
  std::vector<ArquivoSaida*> r;
  int lidas = 0;
  for (const auto& a : FArquivos) {
    a->Sincronizar();
    // Read back as a reader would: a file cut short anywhere has no trailer or page tree.
    const int n = ContarPaginasPdf(a->Temporario());
    if (n <= 0)
      throw ErroApp(
          "o PDF gravado em " + a->Nome() +
          " não pôde ser lido de volta inteiro; nenhum dos arquivos do livro foi gravado");
    lidas += n;
    // The pointers are borrowed: FArquivos keeps ownership, so this object must outlive their use.
    r.push_back(a.get());
  }
  // Catches pages lost between files that each read back well; a count of 0 or less skips the
  // comparison.
  if (paginas > 0 && lidas != paginas)
    throw ErroApp("os PDFs gravados em " + FPasta + " têm " + std::to_string(lidas) +
                  " páginas, e não as " + std::to_string(paginas) +
                  " do livro; nenhum dos arquivos do livro foi gravado");
  return r;
}
