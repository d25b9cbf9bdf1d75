/*
 * Shows the report's messages to the user, as a list on a C stream or as a CSV file, with the same
 * names for the kinds in both.
 */
#include "app/mensagens.h"

#include <fstream>

#include "app/codigos_saida.h"

std::string NomeTipoMensagem(TkTipoMensagem tipo) {
  switch (tipo) {
    case TkTipoMensagem::tmInformacao:
      return "cancelamento";
    case TkTipoMensagem::tmAviso:
      return "aviso";
    case TkTipoMensagem::tmErro:
      return "erro";
  }
  // Reached only by a value outside the enumerators above.
  return "aviso";
}

void ImprimirMensagens(const std::vector<MensagemRelatorio>& msgs, std::FILE* saida) {
  if (msgs.empty()) return;
  std::fprintf(saida, "Mensagens (%zu):\n", msgs.size());
  for (const auto& m : msgs)
    std::fprintf(saida, "  [%s] %s\n", NomeTipoMensagem(m.Tipo).c_str(), m.Texto.c_str());
}

namespace {
std::string CampoCSV(const std::string& s) {
  // Quotes are added only where the text needs them, and inner ones are doubled: a,"b" becomes
  // "a,""b""".
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}
}  // namespace

void GravarMensagensCSV(const std::vector<MensagemRelatorio>& msgs, const std::string& caminho,
                        const std::string& nome) {
  const std::string& exibido = nome.empty() ? caminho : nome;
  // Truncates, so a second call for the same path replaces the earlier rows.
  std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
  if (!f) throw ErroApp("não foi possível gravar as mensagens em " + exibido);
  f << "tipo,texto\r\n";
  for (const auto& m : msgs) f << NomeTipoMensagem(m.Tipo) << ',' << CampoCSV(m.Texto) << "\r\n";
  // Closed before the test, so that a failure while flushing is also reported.
  f.close();
  if (!f) throw ErroApp("não foi possível gravar as mensagens em " + exibido);
}
