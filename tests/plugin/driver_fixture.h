// A report of selected establishments on the recording host, with the four providers, the book
// control and the terms modules faked and every query answered from the periods a test sets.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/format.h"
#include "host/services.h"
#include "plugin/kTribORLivroApuracaoICMSRJ.h"
#include "tests/support/recording_host.h"

inline TDateTime D(int y, int m, int d) {
  return EncodeDate(y, m, d);
}

class Driver : public ::testing::Test {
 protected:
  Driver() {
    services.RegistrarModulosPadrao();
    services.Sql = [this](const std::string& sql, const std::vector<TkVariant>& v) {
      return Responder(sql, v);
    };
    report.Params().Preset("pEstado", "RJ");
    report.Params().Preset("pDataInicial", "01/01/2026");
    report.Params().Preset("pDataFinal", "31/03/2026");
  }

  RecordingServices::SqlResult Responder(const std::string& sql, const std::vector<TkVariant>& v) {
    using F = TFieldType;
    RecordingServices::SqlResult r;
    if (sql.find("PERIODOAPURADOFIS") != std::string::npos) {
      r.columns = {{"DATAINICIAL", F::ftDate}, {"DATAFINAL", F::ftDate}};
      const int estab = static_cast<int>(std::get<int64_t>(v.at(1)));
      const TDateTime de = std::get<TDateTime>(v.at(3));
      // The periods starting in the range, or the one covering the range's first day.
      const bool anterior = sql.find("DATAFINAL >= :DataInicial") != std::string::npos;
      for (const auto& [ini, fim] : periodos[estab]) {
        const bool entra = anterior ? ini < de && !(fim < de)
                                    : !(ini < de) && !(std::get<TDateTime>(v.at(4)) < ini);
        if (entra) r.rows.push_back({ini, fim});
      }
    } else if (sql.find("OUTRAOPERACAOICMSRJ") != std::string::npos) {
      r.columns = {{"CODIGOOPERACAOFIS", F::ftFloat},
                   {"VALOROUTRAOPERACAOFIS", F::ftFloat},
                   {"OBSERVOUTRAOPERACAOFIS", F::ftString, 200}};
      r.index = "CODIGOOPERACAOFIS";
    } else if (sql.find("ESTADO") != std::string::npos) {
      r.columns = {{"SIGLAESTADO", F::ftString, 2}, {"NOMEESTADO", F::ftString, 50}};
    }
    return r;
  }

  void Estabs(const std::vector<EstabRow>& rows) { PreencherEstabelecimentos(estab, rows); }
  void Param(std::string_view name, const std::string& value) {
    report.Params().Preset(name, value);
  }
  std::unique_ptr<TkTribORLivroApuracaoICMSRJ> Livro() {
    return std::make_unique<TkTribORLivroApuracaoICMSRJ>(&report);
  }
  // One pass on a fresh object, as the print entry does it.
  void Imprimir() {
    auto livro = Livro();
    livro->ImprimirInterno();
  }
  std::string Falha(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(sem erro)";
  }
  bool Anexado() const {
    return report.OnBeforeReport.Assigned() || report.OnBeforeSection.Assigned() ||
           report.OnAfterSection.Assigned() || report.OnAfterPage.Assigned();
  }

  RecordingLog log;
  RecordingServices services{log};
  ServicosNoEscopo escopo{&services};
  TkClientDataSet estab;
  RecordingReport report{log, &estab};
  std::map<int, std::vector<std::pair<TDateTime, TDateTime>>> periodos;  // by establishment code
};
