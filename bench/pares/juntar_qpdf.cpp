// Built as C++17 (bench/CMakeLists.txt): the library's headers do not compile as C++20 with clang.
#include "bench/pares/juntar_qpdf.h"

// The new-style API only; the old pointer type is not used here.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace fs = std::filesystem;

void JuntarComQpdf(const std::vector<std::string>& partes, const std::vector<int>& paginas,
                   const std::string& destino) {
  std::vector<std::string> comPaginas;
  for (size_t i = 0; i < partes.size(); ++i)
    if (paginas[i] > 0) comPaginas.push_back(partes[i]);
  if (comPaginas.empty()) {
    // No page anywhere: the first part (the engine's blank document) is the result.
    fs::copy_file(partes.at(0), destino, fs::copy_options::overwrite_existing);
    return;
  }
  try {
    QPDF saida;
    saida.emptyPDF();
    QPDFPageDocumentHelper paginasSaida(saida);
    std::vector<std::unique_ptr<QPDF>> entradas;
    for (const auto& parte : comPaginas) {
      auto q = std::make_unique<QPDF>();
      q->processFile(parte.c_str());
      for (auto& pagina : QPDFPageDocumentHelper(*q).getAllPages())
        paginasSaida.addPage(pagina, false);
      entradas.push_back(std::move(q));
    }
    QPDFObjectHandle info = entradas.front()->getTrailer().getKey("/Info");
    if (info.isDictionary()) saida.getTrailer().replaceKey("/Info", saida.copyForeignObject(info));
    QPDFWriter w(saida, destino.c_str());
    // The parts' streams are copied as they are, already compressed: no decoding again.
    w.setDecodeLevel(qpdf_dl_none);
    w.setCompressStreams(false);
    w.setObjectStreamMode(qpdf_o_disable);
    w.write();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("não foi possível juntar as partes em um PDF: ") +
                             e.what());
  }
}
