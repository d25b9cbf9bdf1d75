// The output file of a print: written under a temporary name in the target's folder and moved
// to its name only when complete, so that a failed print leaves nothing under the output name.
#pragma once

#include <string>

class ArquivoSaida {
 public:
  // Checks at once that the folder can be written and that an existing destination is a regular
  // file (through a link, the file it names); raises ErroApp with the reason otherwise.
  explicit ArquivoSaida(const std::string& destino);
  ~ArquivoSaida();  // removes the temporary file unless Concluir ran
  ArquivoSaida(const ArquivoSaida&) = delete;
  ArquivoSaida& operator=(const ArquivoSaida&) = delete;

  const std::string& Temporario() const { return FTemporario; }
  const std::string& Destino() const { return FDestino; }
  // Moves the complete file to its name; raises ErroApp when it cannot.
  void Concluir();

 private:
  std::string FDestino;
  std::string FTemporario;
  bool FConcluido = false;
};
