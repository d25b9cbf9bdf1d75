/*
 * Splits one print into a PDF per establishment inside a folder. Divisao supplies the callbacks
 * that name each part, open its temporary file and give its title; Concluir then moves the files
 * to their names once the print is complete.
 */
#include "app/saida_por_estabelecimento.h"

#include <cstdio>

#include "app/caminhos.h"
#include "app/codigos_saida.h"

namespace {

// dd/mm/aaaa as aaaammdd.
std::string DataCompacta(const std::string& data) {
  // 31/01/2024 becomes 20240131, which sorts by date; text of another length is returned as it is.
  if (data.size() != 10) return data;
  return data.substr(6, 4) + data.substr(3, 2) + data.substr(0, 2);
}

}  // namespace

SaidasPorEstabelecimento::SaidasPorEstabelecimento(std::string pasta, int empresa,
                                                   const std::string& inicio,
                                                   const std::string& fim)
    : FPasta(std::move(pasta)),
      FSufixo("-" + DataCompacta(inicio) + "-" + DataCompacta(fim) + ".pdf"),
      FEmpresa(empresa) {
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
  // The callbacks keep pointers to the data set and to this object, so both must outlive the
  // returned value.
  TkDivisaoPdf d;
  TkClientDataSet* ds = &estabs;
  d.Parte = [ds] { return ds->FieldByName("CodigoEstab")->AsString(); };
  d.Caminho = [this](const std::string& parte) {
    // The object stays in FArquivos, because destroying it before Concluir would delete the
    // temporary file.
    FArquivos.push_back(std::make_unique<ArquivoSaida>(NomeArquivo(std::stoi(parte))));
    FNomes.push_back(FArquivos.back()->Destino());
    return FArquivos.back()->Temporario();
  };
  d.Titulo = [ds, titulo](const std::string&) {
    return titulo(ds->FieldByName("NomeEstab")->AsString());
  };
  return d;
}

void SaidasPorEstabelecimento::Concluir() {
  size_t movidos = 0;
  try {
    for (; movidos < FArquivos.size(); ++movidos) FArquivos[movidos]->Concluir();
  } catch (const std::exception& e) {
    // If the third move fails, movidos is 2 and the first two files are removed; the destructors
    // delete the temporaries still waiting.
    for (size_t i = 0; i < movidos; ++i) std::remove(FArquivos[i]->Destino().c_str());
    throw ErroApp(std::string(e.what()) + "; nenhum dos arquivos do livro foi gravado");
  }
}
