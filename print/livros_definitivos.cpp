#include "print/livros_definitivos.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/erros.h"
#include "print/caminhos.h"

namespace {

// The list of definitive books, one absolute path a line, beside the database's journal and
// named as it is, with "definitivos" for its "conclusao" (never taken for a journal).
std::string ListaDefinitivos(const std::string& diario) {
  const size_t barra = diario.find_last_of('/');
  const size_t inicio = barra == std::string::npos ? 0 : barra + 1;
  const size_t p = diario.rfind("conclusao");
  if (p == std::string::npos || p < inicio) return diario + "-definitivos";
  return diario.substr(0, p) + "definitivos" + diario.substr(p + 9);
}

std::set<std::string> LerDefinitivos(const std::string& diario) {
  std::set<std::string> out;
  std::ifstream in(ListaDefinitivos(diario));
  for (std::string linha; std::getline(in, linha);)
    if (!linha.empty()) out.insert(linha);
  return out;
}

// A signed PDF holds a signature dictionary with its /ByteRange; an incremental update puts it
// near the end, so the file's head and tail are read, not the whole book.
bool TemAssinatura(const std::string& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  if (!in) return false;
  constexpr std::streamoff kTrecho = 1 << 20;
  auto contem = [&in](std::streamoff de, std::streamoff n) {
    std::string bloco(static_cast<size_t>(n), '\0');
    in.clear();
    in.seekg(de);
    in.read(bloco.data(), n);
    bloco.resize(static_cast<size_t>(in.gcount()));
    return bloco.find("/ByteRange") != std::string::npos;
  };
  in.seekg(0, std::ios::end);
  const std::streamoff tamanho = in.tellg();
  if (tamanho <= 0) return false;
  if (tamanho <= 2 * kTrecho) return contem(0, tamanho);
  return contem(tamanho - kTrecho, kTrecho) || contem(0, kTrecho);
}

}  // namespace

std::string MotivoArquivoProtegido(const std::string& diario, const std::string& destino) {
  // Only a regular file can be a book: a device or a pipe is refused by the outputs themselves,
  // and opening one here could block.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(destino, ec)) return {};
  if (LerDefinitivos(diario).count(Canonico(destino)) != 0)
    return "é um livro definitivo registrado no controle dos livros";
  if (TemAssinatura(destino)) return "é um PDF assinado";
  return {};
}

void ConferirSubstituicao(const std::string& diario, const std::string& destino, bool substituir) {
  if (substituir) return;
  const std::string motivo = MotivoArquivoProtegido(diario, destino);
  if (!motivo.empty())
    throw ErroApp("o arquivo " + destino + " " + motivo +
                  " e não é substituído; escolha outro nome, ou use --substituir-arquivos para "
                  "substituí-lo");
}

void AnotarLivrosDefinitivos(const std::string& diario, const std::vector<std::string>& destinos) {
  if (destinos.empty()) return;
  std::set<std::string> ja = LerDefinitivos(diario);
  std::FILE* f = std::fopen(ListaDefinitivos(diario).c_str(), "a");
  bool ok = f != nullptr;
  for (const auto& d : destinos) {
    const std::string c = Canonico(d);
    if (ok && ja.insert(c).second) ok = std::fprintf(f, "%s\n", c.c_str()) > 0;
  }
  if (f != nullptr) ok = std::fclose(f) == 0 && ok;
  if (!ok)
    std::fprintf(stderr,
                 "Aviso: não foi possível anotar em %s os livros definitivos gravados; um "
                 "rascunho com o mesmo nome não será recusado.\n",
                 ListaDefinitivos(diario).c_str());
}
