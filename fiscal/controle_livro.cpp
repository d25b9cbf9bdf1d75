/*
 * Gives out book and sheet numbers during a print and records them in the book control afterwards.
 * The setters choose a company, establishment and book type; Atual keeps one state for each such
 * key, and PegarLivroFolha advances it by one sheet per call. InserirPeriodoBanco then writes the
 * states with numbered sheets in one transaction, after confirming that the base they started from
 * is still the one in the database. Exportar and Importar carry these states as text from one part
 * of a print to another. For a reprint, FixarPlano must come before the first sheet of its key is
 * numbered.
 */
#include "fiscal/controle_livro.h"
#include "fiscal/auditoria.h"

#include <charconv>
#include <sstream>

#include "fiscal/conferencia_dados.h"
#include "fiscal/livros_impressos.h"
#include "host/format.h"

namespace {

// A book or sheet number read from the book control: present and in range, or an error naming
// the table and column (a book after 2147483647 would wrap around).
int Numero(const TkVariant& v, const char* tabela, const char* coluna) {
  if (VarIsNull(v))
    throw EDatabaseError(std::string("Dado inválido no banco: valor ausente (NULL) em ") + tabela +
                         "." + coluna + ". Corrija o controle de livros.");
  // The range is tested in 64 bits, before the cast: 4294967297 would become 1 as a 32-bit int and
  // look valid.
  int64_t n = CelulaInteiro(v);
  if (n < 0 || n > kMaxNumeroLivro)
    throw EDatabaseError(std::string("Dado inválido no banco: número fora do intervalo em ") +
                         tabela + "." + coluna + ": " + std::to_string(n) + " (use de 0 a " +
                         std::to_string(kMaxNumeroLivro) + ").");
  return static_cast<int>(n);
}

}  // namespace

TkControleLivroBanco::TkControleLivroBanco(Banco& banco) : FBanco(banco) {}

// Like the other key setters, only selects which state is current. Nothing is read from the
// database until Atual needs that state.
void TkControleLivroBanco::SetCodigoEmpresa(int codigo) {
  FCodigoEmpresa = codigo;
}
void TkControleLivroBanco::SetCodigoEstab(int codigo) {
  FCodigoEstab = codigo;
}
void TkControleLivroBanco::SetDataInicial(TDateTime data) {
  // The time of day is dropped, so dates compare as whole days.
  FDataInicial = DateOf(data);
}
void TkControleLivroBanco::SetDataFinal(TDateTime data) {
  FDataFinal = DateOf(data);
}
void TkControleLivroBanco::SetTipoLivro(int tipo) {
  FTipoLivro = tipo;
}

// Finds the state of the current key, creating it and reading its set-up on first use. Later calls
// reuse that set-up, so a change made in NUMERACAOLIVRO meanwhile is not seen by this object.
TkControleLivroBanco::Estado& TkControleLivroBanco::Atual() {
  Chave chave{FCodigoEmpresa, FCodigoEstab, FTipoLivro};
  auto it = FEstados.find(chave);
  if (it == FEstados.end()) {
    it = FEstados.emplace(chave, Estado{}).first;
    LerConfiguracao(it->second);
  }
  return it->second;
}

void TkControleLivroBanco::LerConfiguracao(Estado& e) {
  auto rows = FBanco.Consultar(
      "select LIVROINICIAL, FOLHAINICIAL, FOLHALIMITE, TEXTOFOLHA, IMPRESSAOTODASPAGINAS, "
      "LIVROPORANO from NUMERACAOLIVRO where CODIGOEMPRESA = ? and CODIGOESTAB = ? and TIPOLIVRO = "
      "?",
      {static_cast<int64_t>(FCodigoEmpresa), static_cast<int64_t>(FCodigoEstab),
       static_cast<int64_t>(FTipoLivro)});
  // Without a row the defaults stand and Existe stays false, which makes InserirPeriodoBanco store
  // them as the set-up.
  e.Config = Configuracao{};
  if (rows.empty()) return;
  const auto& r = rows[0];
  e.Config.Existe = true;
  e.Config.LivroInicial = Numero(r[0], "NUMERACAOLIVRO", "LIVROINICIAL");
  e.Config.FolhaInicial = Numero(r[1], "NUMERACAOLIVRO", "FOLHAINICIAL");
  e.Config.FolhaLimite = Numero(r[2], "NUMERACAOLIVRO", "FOLHALIMITE");
  // Checked apart because the mode is read with CelulaInteiro and not through Numero, which
  // refuses NULL by itself.
  if (VarIsNull(r[4]))
    throw EDatabaseError(
        "Dado inválido no banco: valor ausente (NULL) em NUMERACAOLIVRO.IMPRESSAOTODASPAGINAS. "
        "Corrija o controle de livros.");
  e.Config.TextoFolha = CelulaTexto(r[3]);
  e.Config.TodasPaginas = CelulaInteiro(r[4]) == 1;
  // This column may be NULL, which counts as no yearly books.
  e.Config.LivroPorAno = !VarIsNull(r[5]) && CelulaInteiro(r[5]) == 1;
  // Numero accepts 0, but sheets are counted from 1.
  if (e.Config.FolhaInicial < 1) e.Config.FolhaInicial = 1;
  // A limit below the first sheet is raised to it. Otherwise Iniciar would take an empty book,
  // whose sheet stands one before the first, for a full one and skip its number.
  if (e.Config.FolhaLimite < e.Config.PrimeiraFolha())
    e.Config.FolhaLimite = e.Config.PrimeiraFolha();
}

void TkControleLivroBanco::FixarPlano(int empresa, int estab, std::vector<Trecho> trechos) {
  // Replaces any earlier plan of the establishment. PegarLivroFolha copies it when it numbers the
  // first sheet of a key, so a plan set after that has no effect on the state.
  FPlanos[{empresa, estab}] = std::move(trechos);
}

TkControleLivroBanco::Reproducao TkControleLivroBanco::Reproduzido(int empresa, int estab) const {
  auto it = FEstados.find(Chave{empresa, estab, kTipoLivroApuracaoICMS});
  // When no state exists yet, the result still has one pair per entry of the plan, each {0, 0},
  // meaning no sheet printed.
  if (it == FEstados.end()) {
    auto p = FPlanos.find({empresa, estab});
    Reproducao vazio;
    if (p != FPlanos.end()) vazio.PorTrecho.assign(p->second.size(), {0, 0});
    return vazio;
  }
  return it->second.Feito;
}

// Finds where the recorded numbering stands: the last book, its last sheet, whether it is closed,
// and its end date. The descending order puts the highest book first and, within it, its highest
// sheet.
TkControleLivroBanco::Base TkControleLivroBanco::LerBase(Estado& e) {
  const std::vector<TkVariant> k{static_cast<int64_t>(FCodigoEmpresa),
                                 static_cast<int64_t>(FCodigoEstab),
                                 static_cast<int64_t>(FTipoLivro)};
  Base b;
  auto rows = FBanco.Consultar(
      "select NUMLIVRO, FOLHAFINAL, COMTERMOS, DATAFINAL from LIVROIMPRESSO where CODIGOEMPRESA "
      "= ? and CODIGOESTAB = ? and TIPOLIVRO = ? order by NUMLIVRO desc, FOLHAFINAL desc",
      k);
  if (rows.empty()) {
    b.Livro = e.Config.LivroInicial;
    // `Folha` is the last sheet used, so a control with no prints stands one before the first:
    // with PrimeiraFolha() at 2 it is 1, and the next sheet is 2.
    b.Folha = e.Config.PrimeiraFolha() - 1;
  } else {
    b.Livro = Numero(rows[0][0], "LIVROIMPRESSO", "NUMLIVRO");
    b.Folha = Numero(rows[0][1], "LIVROIMPRESSO", "FOLHAFINAL");
    b.Fechado = CelulaInteiro(rows[0][2]) == 1;
    b.Data = DateOf(CelulaData(rows[0][3]));
  }
  // A book closed outside a print (on purpose, or by its terms issued later) is not continued.
  auto fechados = FBanco.Consultar(
      "select max(NUMLIVRO) from LIVROENCERRADO where CODIGOEMPRESA = ? and CODIGOESTAB = ? and "
      "TIPOLIVRO = ?",
      k);
  // max() over no rows still returns one row, holding NULL.
  if (!fechados.empty() && !VarIsNull(fechados[0][0])) {
    const int livro = Numero(fechados[0][0], "LIVROENCERRADO", "NUMLIVRO");
    // A closed book below the last printed one changes nothing, since numbering has already moved
    // past it.
    if (livro >= b.Livro) {
      // The last printed sheet belongs to an earlier book and does not count here. With book 3
      // printed to sheet 40 and book 5 closed, the base is book 5 with no sheets, closed, and
      // Iniciar goes on to book 6.
      if (livro > b.Livro) b.Folha = e.Config.PrimeiraFolha() - 1;
      b.Livro = livro;
      b.Fechado = true;
    }
  }
  return b;
}

namespace {
int Ano(TDateTime d) {
  int a = 0, m = 0, dia = 0;
  DecodeDate(d, a, m, dia);
  return a;
}
}  // namespace

void TkControleLivroBanco::Iniciar(Estado& e, TDateTime dia) {
  const Base b = LerBase(e);
  // The Base fields keep what was read, for InserirPeriodoBanco to compare later; Livro and Folha
  // start equal to them and move with each sheet.
  e.BaseLivro = b.Livro;
  e.BaseFolha = b.Folha;
  e.BaseFechado = b.Fechado;
  e.BaseData = b.Data;
  e.Livro = b.Livro;
  e.Folha = b.Folha;
  e.Iniciado = true;
  // A book without sheets is not left behind at the turn of a year.
  const bool comPaginas = e.Folha >= e.Config.PrimeiraFolha();
  // A zero date means no recorded print to compare with. Only a later year opens a book: after a
  // print ending in December 2023, a day of January 2024 does, and a day of 2022 does not.
  const bool novoAno =
      e.Config.LivroPorAno && comPaginas && b.Data.Value != 0 && Ano(dia) > Ano(b.Data);
  // A book closed by a term, full, or of an earlier fiscal year (one book per year) is not
  // continued.
  if (e.BaseFechado || e.Folha >= e.Config.FolhaLimite || novoAno) {
    // With a limit of 500 and book 3 at sheet 500, this moves to book 4 with its sheet one before
    // the first, which the next increment turns into the first.
    ++e.Livro;
    e.Folha = e.Config.PrimeiraFolha() - 1;
  }
}

std::pair<int, int> TkControleLivroBanco::ProximaFolha(TDateTime dia) {
  // Works on a temporary state with only the set-up copied, so asking does not use up a sheet. The
  // answer comes from what the database has recorded, not from sheets this object has numbered and
  // not yet stored or from a plan.
  Estado e;
  e.Config = Atual().Config;
  Iniciar(e, DateOf(dia));
  return {e.Livro, e.Folha + 1};
}

// Moves the state to the recorded print whose period holds `dia`. If none does, the current entry
// and numbers stay as they are and the caller goes on counting from them.
void TkControleLivroBanco::SeguirPlano(Estado& e, TDateTime dia) {
  auto cobre = [&](int i) {
    const Trecho& t = e.Plano[static_cast<size_t>(i)];
    return DateOf(t.DataInicial) <= dia && dia <= DateOf(t.DataFinal);
  };
  const int n = static_cast<int>(e.Plano.size());
  // The current entry is kept while it still covers the day, so consecutive sheets do not jump
  // back to its first one.
  if (e.TrechoAtual >= 0 && cobre(e.TrechoAtual)) return;
  // A later recorded print first: of two that share a period, the later one took its rest.
  for (int i = e.TrechoAtual + 1; i < n; ++i)
    if (cobre(i)) {
      e.TrechoAtual = i;
      e.Livro = e.Plano[static_cast<size_t>(i)].Livro;
      // One less than the recorded first sheet, because PegarLivroFolha adds one afterwards: an
      // entry starting at sheet 15 sets 14.
      e.Folha = e.Plano[static_cast<size_t>(i)].FolhaInicial - 1;
      return;
    }
  // Earlier entries are tried last, for a print that goes back to a period already passed.
  for (int i = 0; i < e.TrechoAtual; ++i)
    if (cobre(i)) {
      e.TrechoAtual = i;
      e.Livro = e.Plano[static_cast<size_t>(i)].Livro;
      e.Folha = e.Plano[static_cast<size_t>(i)].FolhaInicial - 1;
      return;
    }
}

void TkControleLivroBanco::PegarLivroFolha(int& livro, int& folha, TDateTime data) {
  Estado& e = Atual();
  const TDateTime dia = DateOf(data);
  // The base is read when the first sheet is requested, and the day of that sheet decides whether
  // a new year opens a book.
  if (!e.Iniciado) {
    Iniciar(e, dia);
    if (auto plano = FPlanos.find({FCodigoEmpresa, FCodigoEstab}); plano != FPlanos.end()) {
      e.Plano = plano->second;
      // One pair per entry of the plan: the first and last sheet reproduced, zero while there is
      // none.
      e.Feito.PorTrecho.assign(e.Plano.size(), {0, 0});
    }
  }
  const int antes = e.TrechoAtual;
  if (!e.Plano.empty()) SeguirPlano(e, dia);
  // Entering a recorded print of a reprint's plan starts at its own first sheet.
  const bool entrou = e.TrechoAtual != antes;
  // Compares with the last day numbered in this print; Iniciar has already compared the first day
  // with the recorded prints. It is off under a plan, where the recorded numbers decide the book.
  const bool novoAno = e.Config.LivroPorAno && e.Plano.empty() && e.UltimoDia.Value != 0 &&
                       Ano(dia) > Ano(e.UltimoDia);
  // Skipped on entering a plan entry, whose numbers were just set. If the limit is now 50 and the
  // entry began at sheet 51, Folha is 50 here, and the test would open another book instead of
  // reproducing sheet 51.
  if (!entrou && (e.Folha >= e.Config.FolhaLimite || novoAno)) {
    ++e.Livro;
    e.Folha = e.Config.PrimeiraFolha() - 1;
  }
  // Comes after the limit test, so a book that reaches its limit still uses that sheet and the
  // change falls on the next one.
  ++e.Folha;
  e.UltimoDia = dia;
  // Tested before the sheet is entered in Periodos or Livros, so a number out of range never gets
  // into what will be recorded.
  if (e.Livro > kMaxNumeroLivro || e.Folha > kMaxNumeroLivro)
    throw EDatabaseError("O livro " + std::to_string(e.Livro) + ", folha " +
                         std::to_string(e.Folha) +
                         ", passa do maior número que o controle de "
                         "livros registra (" +
                         std::to_string(kMaxNumeroLivro) + ").");
  if (!e.Plano.empty()) {
    // A sheet counts for its entry only while the book is the recorded one; if the entry overflows
    // into the next book, its sheets go to ForaDoPlano.
    if (e.TrechoAtual >= 0 && e.Livro == e.Plano[static_cast<size_t>(e.TrechoAtual)].Livro) {
      auto& f = e.Feito.PorTrecho[static_cast<size_t>(e.TrechoAtual)];
      // Zero marks an entry with no sheet yet, so the first sheet is set once and the last one on
      // every call.
      if (f.first == 0) f.first = e.Folha;
      f.second = e.Folha;
    } else {
      ++e.Feito.ForaDoPlano;
    }
  }
  // The days numbered, which InserirPeriodoBanco tests against the periods already registered.
  e.Periodos.insert(dia.Value);
  // The first sheet in a book sets its first sheet and start date; later ones only move its last
  // sheet and end date.
  auto [it, novo] = e.Livros.try_emplace(e.Livro);
  LivroUsado& l = it->second;
  if (novo) {
    l.FolhaInicial = e.Folha;
    l.DataInicial = InicioDoPeriodo(dia);
    l.DataFinal = dia;
  }
  l.FolhaFinal = e.Folha;
  if (dia > l.DataFinal) l.DataFinal = dia;
  livro = e.Livro;
  folha = e.Folha;
}

// Start date of the assessed ICMS period that holds `dia`, or `dia` itself when there is none. If
// several periods hold it, the one starting last is used.
TDateTime TkControleLivroBanco::InicioDoPeriodo(TDateTime dia) {
  auto rows = FBanco.Consultar(
      "select P.DATAINICIAL, S.DATAINICIOATIV from PERIODOAPURADOFIS P inner join ESTAB S on "
      "S.CODIGOEMPRESA = P.CODIGOEMPRESA and S.CODIGOESTAB = P.CODIGOESTAB where "
      "P.CODIGOEMPRESA = ? and P.CODIGOESTAB = ? and P.TIPOIMPOSTO = 1 and P.DATAINICIAL <= ? and "
      "P.DATAFINAL >= ? order by P.DATAINICIAL desc",
      {static_cast<int64_t>(FCodigoEmpresa), static_cast<int64_t>(FCodigoEstab), dia, dia});
  if (rows.empty() || VarIsNull(rows[0][0])) return dia;
  TDateTime inicio = DateOf(CelulaData(rows[0][0]));
  const TDateTime ativ = DateOf(CelulaData(rows[0][1]));
  // An establishment opened within the period starts on its own date: for a period from January 1,
  // activity from January 10 and a day of January 31, the result is January 10. An opening after
  // `dia` is ignored, so the start never passes the day.
  if (ativ > inicio && ativ <= dia) inicio = ativ;
  return inicio;
}

bool TkControleLivroBanco::GetImpressaoTodasPaginas() {
  return Atual().Config.TodasPaginas;
}
bool TkControleLivroBanco::GetExisteNumeracaoLivro() {
  return Atual().Config.Existe;
}

int TkControleLivroBanco::FolhaLimite() const {
  // The cast is needed because the first use of a key adds its state and reads the database; an
  // object declared const must not be used this way.
  return const_cast<TkControleLivroBanco*>(this)->Atual().Config.FolhaLimite;
}
std::string TkControleLivroBanco::TextoFolha() const {
  return const_cast<TkControleLivroBanco*>(this)->Atual().Config.TextoFolha;
}

void TkControleLivroBanco::InserirPeriodoBanco(bool comTermos) {
  int empAnt = FCodigoEmpresa, estabAnt = FCodigoEstab, tipoAnt = FTipoLivro;
  // The loop below changes the current key, which LerBase reads. The destructor puts the caller's
  // key back on every way out, errors included.
  struct Restaurar {
    TkControleLivroBanco& c;
    int emp, estab, tipo;
    ~Restaurar() {
      c.FCodigoEmpresa = emp;
      c.FCodigoEstab = estab;
      c.FTipoLivro = tipo;
    }
  } restaurar{*this, empAnt, estabAnt, tipoAnt};

  // One transaction covers the whole loop, and Confirmar is reached only if no state raised an
  // error.
  Banco::Transacao t(FBanco);
  TDateTime hoje = Hoje();
  for (auto& [chave, e] : FEstados) {
    if (!e.Iniciado || e.Livros.empty()) continue;
    FCodigoEmpresa = std::get<0>(chave);
    FCodigoEstab = std::get<1>(chave);
    FTipoLivro = std::get<2>(chave);
    // Done before the checks and LerBase below, since what they read decides whether the rows may
    // be inserted.
    FBanco.Conexao().ReservarLivro(FCodigoEmpresa, FCodigoEstab, FTipoLivro);
    // Checked under the write lock: of two definitive prints of one period, the later fails.
    if (FTipoLivro == kTipoLivroApuracaoICMS)
      for (double d : e.Periodos) {
        TDateTime dia{d};
        if (auto r = RegistroQueCobre(FBanco, FCodigoEmpresa, FCodigoEstab, dia, dia))
          throw EDatabaseError(MensagemPeriodoRegistrado(dia, *r));
      }
    const Base b = LerBase(e);
    // Compares with the base read when numbering began. If this print started after book 3, sheet
    // 40, and another has since recorded up to sheet 45, the numbers given out here are already
    // taken and the print must be repeated.
    if (b.Livro != e.BaseLivro || b.Folha != e.BaseFolha || b.Fechado != e.BaseFechado)
      throw EDatabaseError(
          "Outra impressão registrou folhas deste livro (empresa " +
          std::to_string(FCodigoEmpresa) + ", estabelecimento " + std::to_string(FCodigoEstab) +
          ") depois que esta impressão começou a numerá-lo. Nada foi registrado no controle dos "
          "livros; imprima novamente.");
    const std::vector<TkVariant> k{static_cast<int64_t>(FCodigoEmpresa),
                                   static_cast<int64_t>(FCodigoEstab),
                                   static_cast<int64_t>(FTipoLivro)};
    // Stores the set-up this print was numbered with, so that later prints follow the same one.
    // LIVROPORANO is not listed and takes the column's default.
    if (!e.Config.Existe) {
      auto v = k;
      v.emplace_back(static_cast<int64_t>(e.Config.LivroInicial));
      v.emplace_back(static_cast<int64_t>(e.Config.FolhaInicial));
      v.emplace_back(static_cast<int64_t>(e.Config.FolhaLimite));
      v.emplace_back(std::in_place_type<std::string>, e.Config.TextoFolha);
      v.emplace_back(static_cast<int64_t>(e.Config.TodasPaginas ? 1 : 0));
      FBanco.Executar(
          "insert into NUMERACAOLIVRO (CODIGOEMPRESA, CODIGOESTAB, TIPOLIVRO, LIVROINICIAL, "
          "FOLHAINICIAL, FOLHALIMITE, TEXTOFOLHA, IMPRESSAOTODASPAGINAS) "
          "values (?, ?, ?, ?, ?, ?, ?, ?)",
          v);
    }
    // One row per book used. A print that filled book 3 from sheet 41 to 500 and went on in book 4
    // adds two rows.
    for (const auto& [num, l] : e.Livros) {
      auto v = k;
      v.emplace_back(static_cast<int64_t>(num));
      v.emplace_back(static_cast<int64_t>(l.FolhaInicial));
      // With terms the closing term takes the sheet after the last numbered one.
      v.emplace_back(static_cast<int64_t>(l.FolhaFinal + (comTermos ? 1 : 0)));
      v.emplace_back(l.DataInicial);
      v.emplace_back(l.DataFinal);
      v.emplace_back(static_cast<int64_t>(comTermos ? 1 : 0));
      v.emplace_back(hoje);
      FBanco.Executar(
          "insert into LIVROIMPRESSO (CODIGOEMPRESA, CODIGOESTAB, TIPOLIVRO, NUMLIVRO, "
          "FOLHAINICIAL, FOLHAFINAL, DATAINICIAL, DATAFINAL, COMTERMOS, DATAIMPRESSAO) "
          "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          v);
      // Runs inside the transaction, with the book and first sheet that also identify the row just
      // inserted.
      RegistrarArquivosDoLivro(FBanco, FArquivos, FCodigoEmpresa, FCodigoEstab, FTipoLivro, num,
                               l.FolhaInicial);
      RegistrarAuditoria(FBanco, "registro", FCodigoEmpresa, FCodigoEstab,
                         "livro " + std::to_string(num) + ", folhas " +
                             std::to_string(l.FolhaInicial) + " a " +
                             std::to_string(l.FolhaFinal + (comTermos ? 1 : 0)) + " (" +
                             DateToStr(l.DataInicial) + " a " + DateToStr(l.DataFinal) + ")");
    }
  }
  // The states in memory change only after this point, so a failed attempt leaves them as they
  // were.
  t.Confirmar();
  // What was recorded is now the base: a second call records nothing again.
  for (auto& [chave, e] : FEstados) {
    if (!e.Iniciado || e.Livros.empty()) continue;
    e.Config.Existe = true;
    e.BaseLivro = e.Livro;
    // The highest book used gives the new base, counting the sheet of the closing term: a last
    // sheet of 20 becomes 21 with terms.
    e.BaseFolha = e.Livros.rbegin()->second.FolhaFinal + (comTermos ? 1 : 0);
    e.BaseFechado = comTermos;
    e.Folha = e.BaseFolha;
    // With no books left, the state is passed over by the next recording, by Exportar and by the
    // lists of pending records.
    e.Livros.clear();
    e.Periodos.clear();
  }
}

// One line per book state: the key, set-up, base and current numbers, then each book used.
// Dates are written as the shortest text that reads back as the same double.
std::string TkControleLivroBanco::Exportar() const {
  // The field order is a contract with Importar: change both together. LivroPorAno, the plan and
  // the last day numbered are not written, so an imported state holds what is needed to record its
  // sheets but not those rules for numbering further.
  std::ostringstream o;
  auto data = [&o](TDateTime d) {
    char buf[32];
    // to_chars writes no terminating zero, so the length comes from the pointer it returns. The
    // shortest form of a double fits well within 32 characters.
    auto r = std::to_chars(buf, buf + sizeof buf, d.Value);
    o << ' ' << std::string_view(buf, static_cast<size_t>(r.ptr - buf));
  };
  for (const auto& [chave, e] : FEstados) {
    if (!e.Iniciado || e.Livros.empty()) continue;
    o << std::get<0>(chave) << ' ' << std::get<1>(chave) << ' ' << std::get<2>(chave) << ' '
      << e.Config.Existe << ' ' << e.Config.LivroInicial << ' ' << e.Config.FolhaInicial << ' '
      << e.Config.FolhaLimite << ' ' << e.Config.TodasPaginas << ' ' << e.BaseLivro << ' '
      << e.BaseFolha << ' ' << e.BaseFechado << ' ' << e.Livro << ' ' << e.Folha << ' '
      << e.Livros.size();
    for (const auto& [num, l] : e.Livros) {
      o << ' ' << num << ' ' << l.FolhaInicial << ' ' << l.FolhaFinal;
      data(l.DataInicial);
      data(l.DataFinal);
    }
    // The count goes first, so that Importar knows how many days to read.
    o << ' ' << e.Periodos.size();
    for (double d : e.Periodos) data(TDateTime(d));
    // The sheet word last: its length, then its bytes as they are.
    o << ' ' << e.Config.TextoFolha.size() << ' ' << e.Config.TextoFolha << '\n';
  }
  return o.str();
}

// Reads back the lines Exportar writes and raises EDatabaseError at the first thing that does not
// fit. A state read replaces the one with the same key.
void TkControleLivroBanco::Importar(const std::string& texto) {
  std::istringstream in(texto);
  auto falha = [] {
    throw EDatabaseError("controle de livros de uma parte da impressão ilegível");
  };
  for (;;) {
    int emp, estab, tipo;
    // The only regular way out of the loop: no further number to start a line. The test after the
    // loop tells the end of the text from unreadable content.
    if (!(in >> emp)) break;
    Estado e;
    size_t livros = 0;
    // The counts here and below are capped, so a damaged number cannot start an enormous loop.
    if (!(in >> estab >> tipo >> e.Config.Existe >> e.Config.LivroInicial >>
          e.Config.FolhaInicial >> e.Config.FolhaLimite >> e.Config.TodasPaginas >> e.BaseLivro >>
          e.BaseFolha >> e.BaseFechado >> e.Livro >> e.Folha >> livros) ||
        livros > 1000000)
      falha();
    for (size_t i = 0; i < livros; ++i) {
      int num;
      LivroUsado l;
      if (!(in >> num >> l.FolhaInicial >> l.FolhaFinal >> l.DataInicial.Value >>
            l.DataFinal.Value))
        falha();
      e.Livros[num] = l;
    }
    size_t periodos = 0;
    if (!(in >> periodos) || periodos > 1000000) falha();
    for (size_t i = 0; i < periodos; ++i) {
      double d;
      if (!(in >> d)) falha();
      e.Periodos.insert(d);
    }
    size_t n = 0;
    // Takes exactly one space after the length; any further space belongs to the sheet word.
    if (!(in >> n) || n > 4096 || in.get() != ' ') falha();
    e.Config.TextoFolha.resize(n);
    // Read by length and not with ">>", so spaces inside the word survive: "9 Folha nº" is read
    // back whole, the length counting bytes.
    if (n > 0 && !in.read(e.Config.TextoFolha.data(), static_cast<std::streamsize>(n))) falha();
    if (in.get() != '\n') falha();
    // Marks the base as already read. Otherwise the next sheet would call Iniciar and overwrite
    // the imported numbers.
    e.Iniciado = true;
    FEstados[Chave{emp, estab, tipo}] = std::move(e);
  }
  // Reading a number from "x" fails before the end of the text and is refused here, while an empty
  // text is accepted and adds nothing.
  if (!in.eof()) falha();
}

// The ICMS books numbered but not yet recorded. FolhaFinal is the last numbered sheet, without the
// one a closing term would take.
std::vector<TkControleLivroBanco::Pendente> TkControleLivroBanco::RegistrosPendentes() const {
  std::vector<Pendente> r;
  for (const auto& [chave, e] : FEstados) {
    if (!e.Iniciado || std::get<2>(chave) != kTipoLivroApuracaoICMS) continue;
    for (const auto& [num, l] : e.Livros)
      r.push_back({std::get<0>(chave), std::get<1>(chave), num, l.FolhaInicial, l.FolhaFinal,
                   l.DataInicial, l.DataFinal});
  }
  return r;
}

// Covers every book type, unlike RegistrosPendentes. Each key holds company, establishment, type,
// book and first sheet, in the order LivrosImpressosRegistrados reads them.
std::vector<std::array<int64_t, 5>> TkControleLivroBanco::ChavesPendentes() const {
  std::vector<std::array<int64_t, 5>> r;
  for (const auto& [chave, e] : FEstados) {
    if (!e.Iniciado) continue;
    for (const auto& [num, l] : e.Livros)
      r.push_back(
          {std::get<0>(chave), std::get<1>(chave), std::get<2>(chave), num, l.FolhaInicial});
  }
  return r;
}

bool LivrosImpressosRegistrados(Banco& banco, const std::vector<std::array<int64_t, 5>>& chaves) {
  for (const auto& c : chaves) {
    // A negative type marks terms, and its sign is turned back for the query: {1, 2, -1, 3, 50}
    // looks for type 1, book 3, closing sheet 50. The last number is the closing sheet here and
    // the first sheet for a print.
    if (c[2] < 0) {
      // The terms of a book issued outside a print (see ChaveTermosLivro).
      auto rows = banco.Consultar(
          "select count(*) from LIVROENCERRADO where CODIGOEMPRESA = ? and CODIGOESTAB = ? and "
          "TIPOLIVRO = ? and NUMLIVRO = ? and FOLHAENCERRAMENTO = ? and DATATERMOS is not null",
          {c[0], c[1], -c[2], c[3], c[4]});
      if (CelulaInteiro(rows.at(0).at(0)) == 0) return false;
      continue;
    }
    auto rows = banco.Consultar(
        "select count(*) from LIVROIMPRESSO where CODIGOEMPRESA = ? and CODIGOESTAB = ? and "
        "TIPOLIVRO = ? and NUMLIVRO = ? and FOLHAINICIAL = ?",
        {c[0], c[1], c[2], c[3], c[4]});
    // One key without its record is enough to answer no.
    if (CelulaInteiro(rows.at(0).at(0)) == 0) return false;
  }
  // An empty list answers false, since it shows nothing as recorded.
  return !chaves.empty();
}
