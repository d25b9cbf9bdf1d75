/*
 * Turns the messages a report posted into what a user reads, on a stream or in a CSV file. For the
 * stream, repeated messages are first gathered into groups that collect their periods; the CSV
 * skips the grouping and keeps a row per message, in list order. Both take the kind's name from
 * the same function.
 */
#include "print/mensagens.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <tuple>

#include "base/erros.h"
#include "print/arquivo_saida.h"
#include "print/terminal.h"

std::string NomeTipoMensagem(TkTipoMensagem tipo) {
  switch (tipo) {
    case TkTipoMensagem::tmInformacao:
      return "cancelamento";
    case TkTipoMensagem::tmAviso:
      return "aviso";
    case TkTipoMensagem::tmErro:
      return "erro";
  }
  // Reached only by a value outside the three kinds, which is then shown as a warning.
  return "aviso";
}

std::vector<GrupoMensagens> AgruparMensagens(const std::vector<MensagemRelatorio>& msgs) {
  // The same warning of every period of an establishment is read once, with its periods.
  std::vector<GrupoMensagens> grupos;
  // Maps kind, establishment and text to a position in `grupos`; a position stays valid when the
  // vector grows, where a pointer to an element might not.
  std::map<std::tuple<int, int, std::string>, size_t> indice;
  for (const auto& m : msgs) {
    auto chave = std::make_tuple(static_cast<int>(m.Tipo), m.Estab, m.Texto);
    // The size before the push is the index the new group will get; for a key already there,
    // try_emplace leaves its index alone.
    auto [it, novo] = indice.try_emplace(chave, grupos.size());
    if (novo) grupos.push_back({m.Tipo, m.Texto, m.Estab, {}});
    auto& periodos = grupos[it->second].Periodos;
    // Compares with the last period only: posts in 01/2026, 01/2026 and 02/2026 leave two entries.
    if (!m.Periodo.empty() && (periodos.empty() || periodos.back() != m.Periodo))
      periodos.push_back(m.Periodo);
  }
  return grupos;
}

void ImprimirMensagens(const std::vector<MensagemRelatorio>& msgs, std::FILE* saida) {
  if (msgs.empty()) return;
  const std::vector<GrupoMensagens> grupos = AgruparMensagens(msgs);
  // Counts groups, not messages: one warning posted in three periods of an establishment counts as
  // 1.
  std::fprintf(saida, "Mensagens (%zu):\n", grupos.size());
  for (const auto& g : grupos) {
    std::string contexto;
    if (g.Estab) {
      contexto = "estab. " + std::to_string(g.Estab);
      for (const auto& p : g.Periodos) contexto += ", " + p;
      contexto += ": ";
    }
    std::fprintf(saida, "  [%s] %s%s\n", NomeTipoMensagem(g.Tipo).c_str(), contexto.c_str(),
                 SemControles(g.Texto).c_str());
  }
}

namespace {
std::string CampoCSV(const std::string& s, char separador) {
  // The text a;b goes out bare when the separator is ',' and quoted when it is ';'.
  if (s.find_first_of(std::string("\"\r\n") + separador) == std::string::npos) return s;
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
                        const std::string& nome, bool virgula) {
  const std::string& exibido = nome.empty() ? caminho : nome;
  // The cause of a failed write (a full disk), as the other outputs give it.
  auto falhar = [&] {
    // Read first, since building the strings below may change errno.
    const int e = errno;
    const auto barra = caminho.find_last_of('/');
    throw ErroApp("não foi possível gravar as mensagens em " + exibido +
                  (e != 0
                       ? ": " + MotivoErro(e, barra == std::string::npos ? std::string(".")
                                                                         : caminho.substr(0, barra))
                       : std::string()));
  };
  // Cleared so that a failure that sets no errno is reported without a cause, not with a stale
  // one.
  errno = 0;
  std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
  if (!f) falhar();
  if (virgula) {
    f << "tipo,texto\r\n";
    for (const auto& m : msgs)
      f << NomeTipoMensagem(m.Tipo) << ',' << CampoCSV(m.Texto, ',') << "\r\n";
  } else {
    f << "\xEF\xBB\xBFtipo;estabelecimento;periodo;texto\r\n";
    for (const auto& m : msgs)
      f << NomeTipoMensagem(m.Tipo) << ';' << (m.Estab ? std::to_string(m.Estab) : "") << ';'
        << CampoCSV(m.Periodo, ';') << ';' << CampoCSV(m.Texto, ';') << "\r\n";
  }
  // Buffered text may reach the disk only at the close, so the test comes after it; the stream
  // keeps its error state, so this test also covers the writes above.
  f.close();
  if (!f) falhar();
}

std::string CampoCsv(std::string s) {
  // The apostrophe goes in before the quoting test, so it ends up inside the quotes: =A1;2 becomes
  // "'=A1;2".
  if (!s.empty() && std::strchr("=+-@\t\r", s[0]) != nullptr) s.insert(0, 1, '\'');
  if (s.find_first_of(";\"\r\n") == std::string::npos) return s;
  std::string r = "\"";
  for (char c : s) r += c == '"' ? std::string("\"\"") : std::string(1, c);
  return r + "\"";
}
