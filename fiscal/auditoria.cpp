/*
 * Writes and lists the audit trail of the book control. RegistrarAuditoria stamps a row with the
 * time and the user found by UsuarioDaAuditoria, and neither opens nor commits a transaction, so
 * the row shares the fate of the caller's change. ListarAuditoria depends on the stamp's fixed
 * width, because it sorts the time as text.
 */
#include "fiscal/auditoria.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "host/platform.h"
#include "host/platform_arquivo.h"

namespace {

// With milliseconds: the rows of one second keep their order.
std::string AgoraUtc() {
  const auto agora = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(agora);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(agora.time_since_epoch()).count() %
      1000;
  const std::tm tm = HoraUtc(t);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S", &tm);
  char r[40];
  // Three padded digits keep text order equal to time order: 7 ms gives ".007Z", which sorts
  // before ".120Z"; unpadded, "7" would come after "120".
  std::snprintf(r, sizeof r, "%s.%03dZ", b, static_cast<int>(ms));
  return r;
}

TkVariant Texto(const std::string& s) {
  return TkVariant(std::in_place_type<std::string>, s);
}

}  // namespace

std::string UsuarioDaAuditoria(Banco& banco) {
  // A connection with free types is a database file, which has no users of its own, so the
  // system's user stands in; a server is asked for its role.
  if (banco.Conexao().TiposLivres()) {
    const std::string sistema = UsuarioDoSistema();
    return sistema.empty() ? "local" : "local (" + sistema + ")";
  }
  const auto linhas = banco.Consultar("select current_user");
  return linhas.empty() ? std::string() : CelulaTexto(linhas[0][0]);
}

void RegistrarAuditoria(Banco& banco, const std::string& acao, int empresa, int estab,
                        const std::string& descricao) {
  banco.Executar(
      "insert into AUDITORIA (MOMENTO, USUARIO, ACAO, CODIGOEMPRESA, CODIGOESTAB, DESCRICAO) "
      "values (?, ?, ?, ?, ?, ?)",
      {Texto(AgoraUtc()), Texto(UsuarioDaAuditoria(banco)), Texto(acao),
       TkVariant(static_cast<int64_t>(empresa)), TkVariant(static_cast<int64_t>(estab)),
       Texto(descricao)});
}

std::vector<RegistroAuditoria> ListarAuditoria(Banco& banco, int empresa, int estab, int limite) {
  std::vector<RegistroAuditoria> r;
  // Establishment 0 marks changes made to the company as a whole, and these appear in the list of
  // any of its establishments.
  for (const auto& l : banco.Consultar(
           "select MOMENTO, USUARIO, ACAO, CODIGOEMPRESA, CODIGOESTAB, DESCRICAO from AUDITORIA "
           "where CODIGOEMPRESA = ? and (CODIGOESTAB = ? or CODIGOESTAB = 0) "
           "order by MOMENTO desc limit ?",
           {TkVariant(static_cast<int64_t>(empresa)), TkVariant(static_cast<int64_t>(estab)),
            TkVariant(static_cast<int64_t>(limite))})) {
    RegistroAuditoria a;
    a.Momento = CelulaTexto(l[0]);
    a.Usuario = CelulaTexto(l[1]);
    a.Acao = CelulaTexto(l[2]);
    a.Empresa = static_cast<int>(CelulaInteiro(l[3]));
    a.Estab = static_cast<int>(CelulaInteiro(l[4]));
    a.Descricao = CelulaTexto(l[5]);
    r.push_back(std::move(a));
  }
  return r;
}
