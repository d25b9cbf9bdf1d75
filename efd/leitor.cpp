/*
 * Reads an EFD text file one record at a time and refuses it at the first line, field count or
 * total that does not agree. Each line goes from FBruta (raw bytes) to FTexto (UTF-8) to FCampos
 * (views into FTexto), and is checked and counted before the caller sees it; the closing records
 * then compare those counters with the declared numbers. A LeitorEFD either reads the disk itself
 * or replays blocks that LeituraAntecipada queued from a plain LeitorEFD on another thread, under
 * one mutex and condition variable. LeiturasAntecipadas limits how many files run ahead. A
 * replaying reader must be destroyed before the reading it points at.
 */
#include "efd/leitor.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "fiscal/conferencia_dados.h"
#include "host/format.h"
#include "host/platform.h"

namespace {

// A record may have several rows, and the one with the highest DesdeVersao not above the file's
// version applies. C170 has 37 fields in version 12 and 38 from version 13 on.
struct LayoutCampos {
  const char* Registro;
  int DesdeVersao;  // first layout version (COD_VER) with this count
  int Minimo;
  int Maximo;
};

// Field counts (REG included) of the records this system reads and of the structural ones, by
// the first layout version that has them. Where a later layout is only known within bounds the
// entry gives the bounds.
constexpr LayoutCampos kLayouts[] = {
    {"0000", 1, 15, 15},  {"0001", 1, 2, 2},    {"0005", 1, 10, 10}, {"0100", 1, 14, 14},
    {"0150", 1, 13, 13},  {"0990", 1, 2, 2},    {"B001", 1, 2, 2},   {"B990", 1, 2, 2},
    {"C001", 1, 2, 2},    {"C100", 1, 29, 29},  {"C170", 1, 37, 37}, {"C170", 13, 38, 38},
    {"C190", 1, 12, 12},  {"C195", 1, 3, 3},    {"C197", 1, 8, 8},   {"C400", 1, 5, 5},
    {"C405", 1, 7, 7},    {"C490", 1, 8, 8},    {"C500", 1, 27, 27}, {"C500", 14, 33, 33},
    {"C500", 17, 33, 40}, {"C590", 1, 11, 11},  {"C990", 1, 2, 2},   {"D001", 1, 2, 2},
    {"D100", 1, 23, 25},  {"D100", 11, 25, 25}, {"D190", 1, 9, 9},   {"D195", 1, 3, 3},
    {"D197", 1, 8, 8},    {"D500", 1, 24, 24},  {"D590", 1, 11, 11}, {"D990", 1, 2, 2},
    {"E001", 1, 2, 2},    {"E100", 1, 3, 3},    {"E110", 1, 15, 15}, {"E111", 1, 4, 4},
    {"E116", 1, 9, 10},   {"E116", 5, 10, 10},  {"E200", 1, 4, 4},   {"E210", 1, 15, 15},
    {"E250", 1, 9, 10},   {"E250", 5, 10, 10},  {"E300", 1, 4, 4},   {"E310", 1, 14, 14},
    {"E310", 11, 22, 22}, {"E316", 1, 10, 10},  {"E990", 1, 2, 2},   {"G001", 1, 2, 2},
    {"G990", 1, 2, 2},    {"H001", 1, 2, 2},    {"H990", 1, 2, 2},   {"K001", 1, 2, 2},
    {"K990", 1, 2, 2},    {"1001", 1, 2, 2},    {"1990", 1, 2, 2},   {"9001", 1, 2, 2},
    {"9900", 1, 3, 3},    {"9990", 1, 2, 2},    {"9999", 1, 2, 2},
};

// Counts of an earlier layout that a later one only extended with fields at the end of the
// record: a line of such a count is read from the version given on, its missing trailing fields
// empty (none of them is one the book reads). Records whose layout changed otherwise (E310, 14
// fields up to 010 and 22 from 011) have no entry: each version is read as its own.
struct CamposAnteriores {
  const char* Registro;
  int DesdeVersao;
  // Matched exactly, not as a lower bound: under version 14 a C500 of 27 fields is accepted, one
  // of 28 is refused.
  int Quantidade;
};
constexpr CamposAnteriores kAnteriores[] = {
    {"C170", 13, 37},  // 013 appended VL_ABAT_NT
    {"C500", 14, 27},  // 014 appended the electronic invoice fields, 017 more after them
    {"D100", 11, 23},  // 011 appended COD_MUN_ORIG and COD_MUN_DEST
    {"E116", 5, 9},    // 005 appended MES_REF
    {"E250", 5, 9},    // as E116
};

// Bounds FBruta, so that a file without any LF is refused instead of being gathered whole in
// memory.
constexpr size_t kLinhaMaxima = 64 * 1024;

// Both end days belong to the period. AnoAte alone marks an open end; MesAte and DiaAte are not
// looked at then.
struct VigenciaLeiaute {
  int Versao;
  int AnoDe, MesDe, DiaDe;
  int AnoAte, MesAte, DiaAte;  // 0 while in force
};
#include "efd/leiautes_efd.inc"

// Strict check that decides the encoding of a line in ParaUtf8. Pure ASCII and empty text pass.
bool Utf8Valido(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    int n = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // C0 and C1 could only begin overlong forms and bytes above F4 would exceed U+10FFFF, so none
    // of them is a lead byte. A stray continuation byte (80 to BF) is refused here too.
    if (c >= 0xC2 && c <= 0xDF)
      n = 1;
    else if (c >= 0xE0 && c <= 0xEF)
      n = 2;
    else if (c >= 0xF0 && c <= 0xF4)
      n = 3;
    else
      return false;
    // The last continuation byte sits at i + n, so that index must exist; a sequence cut by the
    // end of the line is invalid and is not read past the view.
    if (i + static_cast<size_t>(n) >= s.size()) return false;
    // The shifted mask keeps the payload of the lead byte: 5 bits for n = 1, 4 for n = 2, 3 for n
    // = 3. For C3 A9 this gives 3, and the loop makes it 3 * 64 + 0x29 = 0xE9 ("é").
    uint32_t cp = c & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
      auto d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Well-formed bits can still be an overlong form (E0 80 80), a value past U+10FFFF (F4 90 80
    // 80) or a surrogate half, none of which is UTF-8.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += static_cast<size_t>(n) + 1;
  }
  return true;
}

std::string Dois(int n) {
  // Twelve bytes hold even the longest int, a sign and ten digits, with the terminator.
  char b[12];
  std::snprintf(b, sizeof b, "%02d", n);
  return b;
}

std::string MontarMensagem(const std::string& arquivo, int linha, const std::string& registro,
                           int campo, const std::string& nome, const std::string& motivo) {
  std::string m = arquivo;
  if (linha > 0) m += ": linha " + std::to_string(linha);
  if (!registro.empty()) m += (linha > 0 ? ", registro " : ": registro ") + registro;
  if (campo > 0) {
    m += ", campo " + Dois(campo);
    if (!nome.empty()) m += " " + nome;
  }
  return m + ": " + motivo;
}

// Digits with an optional decimal comma; the integer part and up to 9 decimals as integers.
bool LerNumero(std::string_view t, bool& negativo, int64_t& inteiro, int64_t& fracao, int& casas) {
  // The sign is reported apart from the digits because "-0,50" has an integer part of 0, which
  // could not carry it.
  negativo = false;
  inteiro = fracao = 0;
  casas = 0;
  if (!t.empty() && t.front() == '-') {
    negativo = true;
    t.remove_prefix(1);
  }
  size_t virgula = t.find(',');
  // Without a comma virgula is npos, and substr then takes the whole text.
  std::string_view ip = t.substr(0, virgula);
  std::string_view fp =
      virgula == std::string_view::npos ? std::string_view{} : t.substr(virgula + 1);
  // Fifteen digits leave room for the caller's multiplication by 100 in an int64_t. Empty text, a
  // lone "-" and ",50" are all refused here.
  if (ip.empty() || ip.size() > 15) return false;
  // A comma must be followed by digits: "12," is refused.
  if (virgula != std::string_view::npos && (fp.empty() || fp.size() > 9)) return false;
  for (char c : ip) {
    if (c < '0' || c > '9') return false;
    inteiro = inteiro * 10 + (c - '0');
  }
  for (char c : fp) {
    if (c < '0' || c > '9') return false;
    fracao = fracao * 10 + (c - '0');
  }
  // The count of decimals keeps the leading zeros that fracao loses: "1,05" and "1,5" both give
  // fracao 5, with casas 2 and 1.
  casas = static_cast<int>(fp.size());
  return true;
}

}  // namespace

// The base class is built first, so MontarMensagem reads the strings before the member
// initialisers move them away.
EArquivoEFD::EArquivoEFD(std::string arquivo, int linha, std::string registro, int campo,
                         std::string nomeCampo, std::string motivo)
    : Exception(MontarMensagem(arquivo, linha, registro, campo, nomeCampo, motivo)),
      FArquivo(std::move(arquivo)),
      FLinha(linha),
      FRegistro(std::move(registro)),
      FCampo(campo),
      FNomeCampo(std::move(nomeCampo)),
      FMotivo(std::move(motivo)) {}

// Keeps the best row so far while scanning the whole table, so the order of rows does not matter.
// On false, `out` is left as it was.
bool TryQuantidadeCampos(std::string_view registro, int versao, QuantidadeCampos& out) {
  const LayoutCampos* achado = nullptr;
  for (const auto& l : kLayouts)
    if (registro == l.Registro && l.DesdeVersao <= versao &&
        (achado == nullptr || l.DesdeVersao > achado->DesdeVersao))
      achado = &l;
  if (achado == nullptr) return false;
  out = {achado->Minimo, achado->Maximo};
  return true;
}

bool TryQuantidadeAnterior(std::string_view registro, int versao, int quantidade) {
  for (const auto& a : kAnteriores)
    if (registro == a.Registro && a.DesdeVersao <= versao && a.Quantidade == quantidade)
      return true;
  return false;
}

// Rows are tried in table order and the first that covers the day wins; versao is untouched when
// none does.
bool TryLeiauteDoPeriodo(TDateTime dataFinal, int& versao) {
  for (const auto& v : kVigencias) {
    if (dataFinal < EncodeDate(v.AnoDe, v.MesDe, v.DiaDe)) continue;
    if (v.AnoAte != 0 && EncodeDate(v.AnoAte, v.MesAte, v.DiaAte) < dataFinal) continue;
    versao = v.Versao;
    return true;
  }
  return false;
}

// The choice is made for the whole line: a single invalid sequence makes every byte from 80 up
// count as ISO-8859-1. The result is valid UTF-8 either way, which ContarDanificados relies on.
std::string ParaUtf8(std::string_view linha) {
  if (Utf8Valido(linha)) return std::string(linha);
  std::string r;
  r.reserve(linha.size() + linha.size() / 8);
  for (char ch : linha) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      r += ch;
    } else {
      // An ISO-8859-1 byte is its own code point, so two bytes are enough: E9 becomes C0 | 3 = C3
      // and 80 | 29 = A9.
      r += static_cast<char>(0xC0 | (c >> 6));
      r += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return r;
}

bool TryValorEFD(std::string_view texto, int64_t& centavos) {
  bool neg;
  int64_t ip, fp;
  int casas;
  if (!LerNumero(texto, neg, ip, fp, casas)) return false;
  int64_t c = ip * 100;
  if (casas <= 2) {
    // One decimal stands for tens of cents: "4,5" gives 400 + 5 * 10 = 450, and "4,05" gives 400 +
    // 5 = 405.
    c += fp * (casas == 0 ? 0 : (casas == 1 ? 10 : 1));
  } else {
    int64_t div = 1;
    for (int i = 2; i < casas; ++i) div *= 10;
    // For "1,005", fp is 5 and div is 10, so (5 + 5) / 10 adds 1 and the result is 101. A carry
    // comes out right as well: "0,999" gives (999 + 5) / 10 = 100 cents.
    c += (fp + div / 2) / div;  // half away from zero, the sign applied after
  }
  centavos = neg ? -c : c;
  return true;
}

bool TryDecimalEFD(std::string_view texto, double& valor) {
  bool neg;
  int64_t ip, fp;
  int casas;
  if (!LerNumero(texto, neg, ip, fp, casas)) return false;
  double div = 1;
  for (int i = 0; i < casas; ++i) div *= 10;
  double v = static_cast<double>(ip) + static_cast<double>(fp) / div;
  valor = neg ? -v : v;
  return true;
}

// The digits are checked before the arithmetic, so that signs and spaces cannot pass as numbers.
// Whether the day exists in its month is left to TryEncodeDate.
bool TryDataEFD(std::string_view texto, TDateTime& data) {
  if (texto.size() != 8) return false;
  for (char c : texto)
    if (c < '0' || c > '9') return false;
  int d = (texto[0] - '0') * 10 + (texto[1] - '0');
  int m = (texto[2] - '0') * 10 + (texto[3] - '0');
  int y = 0;
  for (int i = 4; i < 8; ++i) y = y * 10 + (texto[static_cast<size_t>(i)] - '0');
  if (y < 1900) return false;
  return TryEncodeDate(y, m, d, data);
}

// With a reading ahead, blocks until the other thread has opened the file or failed to. Only a
// failure to open is rethrown here; a refusal found further on waits until Repetir has replayed
// the records before it.
LeitorEFD::LeitorEFD(const std::string& caminho, LeituraAntecipada* antecipada)
    : FArquivo(caminho), FAntecipada(antecipada) {
  if (FAntecipada) {
    std::unique_lock<std::mutex> trava(FAntecipada->FMutex);
    FAntecipada->FMudou.wait(trava, [&] { return FAntecipada->FAberta; });
    if (FAntecipada->FErroAoAbrir) std::rethrow_exception(FAntecipada->FErro);
    FTamanho = FAntecipada->FTamanho;
    return;
  }
  const std::filesystem::path nativo = CaminhoNativo(caminho);
  std::error_code ec;
  const auto estado = std::filesystem::status(nativo, ec);
  if (ec || !std::filesystem::exists(estado))
    throw EArquivoEFD(caminho, 0, "", 0, "", "arquivo não encontrado");
  if (std::filesystem::is_directory(estado))
    throw EArquivoEFD(caminho, 0, "", 0, "", "é uma pasta, não um arquivo");
  const auto tamanho = std::filesystem::file_size(nativo, ec);
  // The size serves only for progress, so failing to obtain it does not refuse the file.
  FTamanho = ec ? 0 : static_cast<int64_t>(tamanho);
  FEntrada.open(nativo, std::ios::binary);
  if (!FEntrada) throw EArquivoEFD(caminho, 0, "", 0, "", "não foi possível abrir o arquivo");
}

// The view points into FTexto and is good only until the next Proximo. The empty answer past the
// last field is what lets records of a shorter earlier layout be read like the current one.
std::string_view LeitorEFD::Texto(int n) const {
  if (n < 1 || n > static_cast<int>(FCampos.size())) return {};
  return FCampos[static_cast<size_t>(n - 1)];
}

void LeitorEFD::Recusar(int n, const char* nome, const std::string& motivo) const {
  // A null name becomes "" because a std::string must not be built from a null pointer.
  throw EArquivoEFD(FArquivo, FLinha, FRegistro, n, nome ? nome : "", motivo);
}

void LeitorEFD::RecusarRegistro(const std::string& motivo) const {
  throw EArquivoEFD(FArquivo, FLinha, FRegistro, 0, "", motivo);
}

int64_t LeitorEFD::Valor(int n, const char* nome, bool obrigatorio) const {
  std::string_view t = Texto(n);
  if (t.empty()) {
    if (obrigatorio) Recusar(n, nome, "valor obrigatório não informado");
    return 0;
  }
  int64_t c = 0;
  if (!TryValorEFD(t, c)) Recusar(n, nome, "número inválido: '" + std::string(t) + "'");
  // TryValorEFD accepts up to 15 integer digits, more than the book holds, so a number that parsed
  // still needs this limit, on both signs.
  if (c > kMaxCentavos || c < -kMaxCentavos)
    Recusar(n, nome,
            "valor fora do intervalo que o livro registra (até 9.999.999.999.999,99): '" +
                std::string(t) + "'");
  return c;
}

double LeitorEFD::Decimal(int n, const char* nome) const {
  std::string_view t = Texto(n);
  if (t.empty()) return 0.0;
  double v = 0;
  if (!TryDecimalEFD(t, v)) Recusar(n, nome, "número inválido: '" + std::string(t) + "'");
  return v;
}

TDateTime LeitorEFD::Data(int n, const char* nome, bool obrigatorio) const {
  std::string_view t = Texto(n);
  if (t.empty()) {
    if (obrigatorio) Recusar(n, nome, "data obrigatória não informada");
    return TDateTime();
  }
  TDateTime d;
  if (!TryDataEFD(t, d))
    Recusar(n, nome, "data inválida: '" + std::string(t) + "' (esperado ddmmaaaa)");
  return d;
}

namespace {
// Lines ended by CR alone (an old Mac editor): the whole file reads as one line.
constexpr const char* kSoCR =
    "as linhas do arquivo terminam só com CR (retorno de carro), sem LF; salve-o com o fim de "
    "linha CR+LF ou LF e importe de novo";
}  // namespace

// Releases a reading thread that may be waiting in Entregar for room nobody would make any more. A
// reader of the disk has no FAntecipada and nothing to release.
LeitorEFD::~LeitorEFD() {
  if (FAntecipada) FAntecipada->Abandonar();
}

// Checks run in a fixed order: split, version, field count, block count, totals. Each uses what
// the one before has set. The totals are checked while 9999 itself is read, so a disagreement
// raises instead of returning that record, and the call after a good 9999 answers false.
bool LeitorEFD::Proximo() {
  if (FFim) return false;
  if (FAntecipada) return Repetir();
  // One line, without its CR LF or LF; a line longer than any record is a file of another kind.
  FBruta.clear();
  // Tells an empty line from the end of the file: a last line without LF is still processed, while
  // no byte at all means the file ended before 9999.
  bool leu = false;
  for (;;) {
    int c = FEntrada.get();
    if (c == std::char_traits<char>::eof()) break;
    leu = true;
    ++FBytes;
    if (c == '\n') break;
    if (FBruta.size() >= kLinhaMaxima) {
      if (FLinha == 0 && FBruta.rfind("|0000|", 0) == 0 && FBruta.find("\r|") != std::string::npos)
        throw EArquivoEFD(FArquivo, 1, "", 0, "", kSoCR);
      if (FLinha == 0)
        throw EArquivoEFD(FArquivo, 1, "", 0, "",
                          "não é um arquivo da EFD ICMS/IPI: a primeira linha não é o registro "
                          "0000");
      throw EArquivoEFD(FArquivo, FLinha + 1, "", 0, "", "linha longa demais para um registro");
    }
    FBruta += static_cast<char>(c);
  }
  if (!leu) {
    if (FLinha == 0)
      throw EArquivoEFD(FArquivo, 0, "", 0, "", "arquivo vazio: não é um arquivo da EFD ICMS/IPI");
    throw EArquivoEFD(FArquivo, FLinha, FRegistro, 0, "",
                      "o arquivo termina sem o registro 9999 (arquivo incompleto)");
  }
  ++FLinha;
  if (!FBruta.empty() && FBruta.back() == '\r') FBruta.pop_back();
  // The byte order mark has to go before Separar, which requires '|' as the first character.
  if (FLinha == 1 && FBruta.compare(0, 3, "\xEF\xBB\xBF") == 0) FBruta.erase(0, 3);
  FTexto = ParaUtf8(FBruta);
  Separar();
  ContarDanificados();
  if (FLinha == 1 && FRegistro != "0000")
    throw EArquivoEFD(FArquivo, 1, "", 0, "",
                      "não é um arquivo da EFD ICMS/IPI: a primeira linha não é o registro 0000");
  if (FLinha > 1 && FRegistro == "0000") RecusarRegistro("registro 0000 repetido");
  if (FRegistro == "0000") {
    QuantidadeCampos q;
    TryQuantidadeCampos("0000", 1, q);
    // Tested before the field count, because a short file with CR line ends also has far more than
    // 15 fields and would otherwise be refused with a misleading reason.
    if (FLinha == 1 && FBruta.find("\r|") != std::string::npos) RecusarRegistro(kSoCR);
    if (QuantidadeDeCampos() != q.Minimo)
      RecusarRegistro("não é um arquivo da EFD ICMS/IPI: o registro 0000 tem " +
                      std::to_string(QuantidadeDeCampos()) + " campos, e não " +
                      std::to_string(q.Minimo));
    std::string_view v = Texto(2);
    int32_t versao = 0;
    if (v.size() != 3 || !TryStrToInt(v, versao) || versao <= 0)
      Recusar(2, "COD_VER", "versão do leiaute inválida: '" + std::string(v) + "'");
    // Set before VerificarCampos, which picks the field counts of this and of the following
    // records by it.
    FVersao = versao;
  }
  VerificarCampos();
  ++FContagem[FRegistro];
  ContarBloco();
  if (FRegistro == "9900") {
    std::string reg(Texto(2));
    int64_t qtd = 0;
    std::string_view t = Texto(3);
    // Counts are parsed as money, in cents, hence the division by 100 below: "12" gives 1200 and
    // then 12. A comma is refused so that "12,5" is not cut down to 12.
    if (t.empty() || t.find(',') != std::string_view::npos || !TryValorEFD(t, qtd))
      Recusar(3, "QTD_REG_BLC", "quantidade inválida: '" + std::string(t) + "'");
    // emplace does not replace an existing entry, so a second 9900 for the same record is noticed
    // here.
    if (!FDeclarados.emplace(reg, std::make_pair(qtd / 100, FLinha)).second)
      Recusar(2, "REG_BLC", "registro " + reg + " totalizado mais de uma vez no 9900");
  }
  if (FRegistro == "9999") {
    // Stops the reading at 9999: later calls return before touching the stream.
    FFim = true;
    VerificarTotais();
  }
  return true;
}

// Fills FCampos with views into FTexto, so it must run again whenever FTexto changes. Empty fields
// are kept to preserve the numbering: "|C190||5|" gives "C190", "" and "5" as fields 1 to 3.
void LeitorEFD::Separar() {
  FCampos.clear();
  FRegistro.clear();
  std::string_view t = FTexto;
  if (t.size() < 2 || t.front() != '|' || t.back() != '|') {
    if (FLinha == 1)
      throw EArquivoEFD(FArquivo, 1, "", 0, "",
                        "não é um arquivo da EFD ICMS/IPI: a primeira linha não é o registro "
                        "0000");
    throw EArquivoEFD(FArquivo, FLinha, "", 0, "",
                      "linha fora do formato de registro (deve começar e terminar com '|')");
  }
  t = t.substr(1, t.size() - 2);
  size_t i = 0;
  for (;;) {
    size_t p = t.find('|', i);
    if (p == std::string_view::npos) {
      FCampos.push_back(t.substr(i));
      break;
    }
    FCampos.push_back(t.substr(i, p - i));
    i = p + 1;
  }
  FRegistro = std::string(FCampos[0]);
  bool valido = FRegistro.size() == 4;
  for (char c : FRegistro)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) valido = false;
  if (!valido) {
    std::string reg = FRegistro;
    // Cleared so that an invalid name is not left behind as the current record.
    FRegistro.clear();
    if (FLinha == 1)
      throw EArquivoEFD(FArquivo, 1, "", 0, "",
                        "não é um arquivo da EFD ICMS/IPI: a primeira linha não é o registro "
                        "0000");
    throw EArquivoEFD(FArquivo, FLinha, "", 0, "", "nome de registro inválido: '" + reg + "'");
  }
}

// A record absent from the table passes unchecked. A count outside the bounds is accepted only as
// an exact earlier layout, and then noted for Avisos; anything else is refused.
void LeitorEFD::VerificarCampos() {
  QuantidadeCampos q;
  if (!TryQuantidadeCampos(FRegistro, FVersao, q)) return;
  int n = QuantidadeDeCampos();
  if (n >= q.Minimo && n <= q.Maximo) return;
  if (TryQuantidadeAnterior(FRegistro, FVersao, n)) {
    auto& t = FTolerados[{FRegistro, n}];
    // The expected count and the first line are stored once per record and field count; later
    // lines only raise Linhas.
    if (t.Linhas++ == 0) {
      t.PrimeiraLinha = FLinha;
      t.Esperado = q;
    }
    return;
  }
  std::string esperado = q.Minimo == q.Maximo
                             ? std::to_string(q.Minimo)
                             : "de " + std::to_string(q.Minimo) + " a " + std::to_string(q.Maximo);
  char versao[16];
  std::snprintf(versao, sizeof versao, "%03d", FVersao);
  RecusarRegistro("quantidade de campos errada: " + std::to_string(n) + " campos, o leiaute " +
                  versao + " espera " + esperado);
}

std::vector<std::string> LeitorEFD::Avisos() const {
  char versao[16];
  std::snprintf(versao, sizeof versao, "%03d", FVersao);
  std::vector<std::string> avisos;
  for (const auto& [chave, t] : FTolerados) {
    std::string esperado =
        t.Esperado.Minimo == t.Esperado.Maximo
            ? std::to_string(t.Esperado.Minimo)
            : "de " + std::to_string(t.Esperado.Minimo) + " a " + std::to_string(t.Esperado.Maximo);
    avisos.push_back(chave.first + ": " + std::to_string(t.Linhas) + " linha" +
                     (t.Linhas == 1 ? "" : "s") + " com " + std::to_string(chave.second) +
                     " campos, o leiaute " + versao + " prevê " + esperado +
                     "; campos ausentes lidos como vazios (primeira na linha " +
                     std::to_string(t.PrimeiraLinha) + ")");
  }
  std::string danificados;
  // The map is ordered by kind and then by record, so the U+FFFD counts come before the double
  // encodings. All of them are joined into one warning.
  for (const auto& [chave, d] : FDanificados) {
    const bool ff = chave.first == 0;
    const std::string n = std::to_string(d.Quantidade);
    danificados +=
        (danificados.empty() ? "" : "; ") +
        (ff ? n + (d.Quantidade == 1 ? " caractere danificado" : " caracteres danificados") +
                  " (U+FFFD) em " + chave.second + ", primeiro na linha "
            : n + (d.Quantidade == 1 ? " sequência" : " sequências") +
                  " de dupla codificação (como \"Ã©\") em " + chave.second +
                  ", primeira na linha ") +
        std::to_string(d.PrimeiraLinha);
  }
  if (!danificados.empty())
    avisos.push_back("texto danificado antes de chegar ao programa: " + danificados +
                     "; o texto é gravado como está");
  return avisos;
}

// U+FFFD stands where a character was lost before the file reached us; U+00C2 or U+00C3 before
// a character of U+0080 to U+00BF is UTF-8 once read as ISO-8859-1 ("é" become "Ã©"), a pair
// that Portuguese text does not hold.
void LeitorEFD::ContarDanificados() {
  const std::string& t = FTexto;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(t[i]); };
  for (size_t i = 0; i < t.size(); ++i) {
    if (byte(i) < 0x80) continue;
    // Kind of damage, used as the first part of the FDanificados key; -1 means this byte starts
    // none.
    int tipo = -1;
    if (byte(i) == 0xEF && i + 2 < t.size() && byte(i + 1) == 0xBF && byte(i + 2) == 0xBD) {
      tipo = 0;
      i += 2;
    } else if (byte(i) == 0xC3 && i + 3 < t.size() &&
               (byte(i + 1) == 0x82 || byte(i + 1) == 0x83) && byte(i + 2) == 0xC2 &&
               byte(i + 3) >= 0x80 && byte(i + 3) <= 0xBF) {
      tipo = 1;
      // Together with the loop's ++i this skips the whole sequence, so that it counts once.
      i += 3;
    }
    if (tipo < 0) continue;
    Danificado& d = FDanificados[{tipo, FRegistro}];
    if (d.Quantidade++ == 0) d.PrimeiraLinha = FLinha;
  }
}

// A block is a run of records with the same first character. E001, E100 and E990 make FLinhasBloco
// 3, since the closing record counts itself, and E990 must declare 3. FBloco starts at 0, which no
// record name begins with, so the first record opens a block.
void LeitorEFD::ContarBloco() {
  char bloco = FRegistro[0];
  if (bloco != FBloco) {
    FBloco = bloco;
    FLinhasBloco = 0;
  }
  ++FLinhasBloco;
  if (FRegistro.compare(1, 3, "990") != 0) return;
  int64_t declarado = 0;
  std::string_view t = Texto(2);
  std::string nome = std::string("QTD_LIN_") + bloco;
  if (t.empty() || t.find(',') != std::string_view::npos || !TryValorEFD(t, declarado))
    Recusar(2, nome.c_str(), "quantidade de linhas inválida: '" + std::string(t) + "'");
  declarado /= 100;
  if (bloco == '9') {
    // Block 9 closes with 9999, which its 9990 counts.
    F9990 = {declarado, FLinha};
    return;
  }
  if (declarado != FLinhasBloco)
    Recusar(2, nome.c_str(),
            "o bloco " + std::string(1, bloco) + " tem " + std::to_string(FLinhasBloco) +
                " linhas e o registro " + FRegistro + " informa " + std::to_string(declarado));
}

// Runs after 9999 has been counted in FContagem and FLinhasBloco, as all three comparisons include
// that line.
void LeitorEFD::VerificarTotais() {
  // 9999: the lines of the file, itself included.
  int64_t qtd = 0;
  std::string_view t = Texto(2);
  if (t.empty() || t.find(',') != std::string_view::npos || !TryValorEFD(t, qtd))
    Recusar(2, "QTD_LIN", "quantidade de linhas inválida: '" + std::string(t) + "'");
  if (qtd / 100 != FLinha)
    Recusar(2, "QTD_LIN",
            "o arquivo tem " + std::to_string(FLinha) +
                " linhas até o registro 9999 e o 9999 "
                "informa " +
                std::to_string(qtd / 100));
  // 9990: the lines of block 9, 9999 included.
  if (F9990.second == 0)
    throw EArquivoEFD(FArquivo, FLinha, FRegistro, 0, "", "falta o registro 9990");
  // The error points at the line of the 9990, kept since ContarBloco, because that is where the
  // wrong number stands.
  if (FBloco != '9' || F9990.first != FLinhasBloco)
    throw EArquivoEFD(FArquivo, F9990.second, "9990", 2, "QTD_LIN_9",
                      "o bloco 9 tem " + std::to_string(FLinhasBloco) +
                          " linhas e o registro 9990 informa " + std::to_string(F9990.first));
  // Every record is totalled once in 9900, and each total agrees with the lines.
  for (const auto& [reg, n] : FContagem) {
    auto d = FDeclarados.find(reg);
    if (d == FDeclarados.end())
      throw EArquivoEFD(FArquivo, FLinha, "9900", 0, "",
                        "o registro " + reg + " não está totalizado no bloco 9 (" +
                            std::to_string(n) + " linhas)");
    if (d->second.first != n)
      throw EArquivoEFD(FArquivo, d->second.second, "9900", 3, "QTD_REG_BLC",
                        "o arquivo tem " + std::to_string(n) + " registros " + reg +
                            " e o 9900 informa " + std::to_string(d->second.first));
  }
  // The reverse direction: a 9900 for a record the file does not have is accepted only when it
  // declares 0.
  for (const auto& [reg, d] : FDeclarados)
    if (d.first != 0 && FContagem.find(reg) == FContagem.end())
      throw EArquivoEFD(
          FArquivo, d.second, "9900", 3, "QTD_REG_BLC",
          "o arquivo não tem registros " + reg + " e o 9900 informa " + std::to_string(d.first));
}

// The next record of the reading ahead, as Proximo would have read it here; its refusal where
// Proximo would have raised it; its counts and warnings at the end.
bool LeitorEFD::Repetir() {
  LeituraAntecipada& a = *FAntecipada;
  // The mutex is taken only when the local block is used up; its records belong to this thread
  // alone.
  if (FProximoDoBloco == FBlocoAntecipado.size()) {
    FBlocoAntecipado.clear();
    FProximoDoBloco = 0;
    std::unique_lock<std::mutex> trava(a.FMutex);
    a.FMudou.wait(trava, [&] { return !a.FBlocos.empty() || a.FTerminada; });
    if (a.FBlocos.empty()) {
      // Reached only when the queue is empty, so every record before the refusal has been replayed
      // already.
      if (a.FErro) std::rethrow_exception(a.FErro);
      FFim = true;
      FContagem = a.FFinal->FContagem;
      FTolerados = a.FFinal->FTolerados;
      FDanificados = a.FFinal->FDanificados;
      return false;
    }
    FBlocoAntecipado = std::move(a.FBlocos.front());
    a.FBlocos.pop_front();
    // Must run before any text is moved out below, since it gives back the same sizes that
    // Entregar added.
    for (const auto& r : FBlocoAntecipado) a.FBytesEsperando -= r.Texto.size();
    // Wakes a reading thread that waits in Entregar for room.
    a.FMudou.notify_all();
  }
  RegistroAntecipado& r = FBlocoAntecipado[FProximoDoBloco++];
  FTexto = std::move(r.Texto);
  FLinha = r.Linha;
  FBytes = r.Bytes;
  FVersao = r.Versao;
  Separar();  // the reading ahead split this very text without a refusal
  return true;
}

LeituraAntecipada::LeituraAntecipada(std::string caminho, size_t limite)
    : FCaminho(std::move(caminho)), FLimite(limite) {}

void LeituraAntecipada::Abandonar() {
  // The flag and the notification are what end a wait in Entregar. Dropping the queue frees its
  // memory at once.
  std::lock_guard<std::mutex> trava(FMutex);
  FAbandonada = true;
  FBlocos.clear();
  FBytesEsperando = 0;
  FMudou.notify_all();
}

void LeituraAntecipada::Entregar(std::vector<RegistroAntecipado>& bloco, size_t bytes) {
  std::unique_lock<std::mutex> trava(FMutex);
  // Tests what already waits, not the new block, so the total may pass FLimite by one block. In
  // return, a block larger than the limit still gets through once less than the limit is waiting.
  FMudou.wait(trava, [&] { return FAbandonada || FBytesEsperando < FLimite; });
  if (!FAbandonada) {
    FBytesEsperando += bytes;
    FBlocos.push_back(std::move(bloco));
    FMudou.notify_all();
  }
  // Leaves the caller an empty vector to fill again, whether the block was queued or dropped after
  // abandonment.
  bloco.clear();
}

// Opens the file, announces that, then delivers blocks, and last publishes the outcome. An
// exception does not leave the thread: it is kept in FErro for the replaying side to rethrow.
void LeituraAntecipada::Ler() {
  {
    std::lock_guard<std::mutex> trava(FMutex);
    if (FAbandonada) return;
  }
  std::unique_ptr<LeitorEFD> leitor;
  try {
    leitor = std::make_unique<LeitorEFD>(FCaminho);
  } catch (...) {
    std::lock_guard<std::mutex> trava(FMutex);
    FErro = std::current_exception();
    // FAberta is set on failure too, as the LeitorEFD constructor waits for it and then looks at
    // FErroAoAbrir.
    FErroAoAbrir = FAberta = FTerminada = true;
    FMudou.notify_all();
    return;
  }
  {
    std::lock_guard<std::mutex> trava(FMutex);
    FTamanho = leitor->Tamanho();
    FAberta = true;
    FMudou.notify_all();
  }
  // Records go over in blocks: one lock per block, not per line.
  constexpr size_t kBytesPorBloco = 256 * 1024;
  std::vector<RegistroAntecipado> bloco;
  size_t bytes = 0;
  std::exception_ptr erro;
  try {
    while (leitor->Proximo()) {
      bytes += leitor->FTexto.size();
      // The text is copied because the reader overwrites FTexto at its next record.
      bloco.push_back({leitor->FTexto, leitor->FLinha, leitor->FBytes, leitor->FVersao});
      if (bytes >= kBytesPorBloco) {
        Entregar(bloco, bytes);
        bytes = 0;
        std::lock_guard<std::mutex> trava(FMutex);
        // Abandonment is looked at only after a block was handed over, so reading may go on for up
        // to about 256 KiB of text.
        if (FAbandonada) break;
      }
    }
  } catch (...) {
    erro = std::current_exception();
  }
  // The rest goes out before FErro and FTerminada are set, so that the records read before a
  // refusal are replayed first.
  if (!bloco.empty()) Entregar(bloco, bytes);
  std::lock_guard<std::mutex> trava(FMutex);
  FErro = erro;
  // Handed over under the lock and before FTerminada is seen, so Repetir can copy the counts while
  // no thread changes them.
  FFinal = std::move(leitor);
  FTerminada = true;
  FMudou.notify_all();
}

LeiturasAntecipadas::LeiturasAntecipadas(const std::vector<std::string>& arquivos, int threads) {
  for (const auto& a : arquivos) FLeituras.push_back(std::make_unique<LeituraAntecipada>(a));
  // At least one thread when there are files, and never more threads than files; an empty list
  // starts none.
  FThreads = std::min(FLeituras.size(), static_cast<size_t>(std::max(threads, 1)));
  for (size_t t = 0; t < FThreads; ++t)
    FLeitores.emplace_back([this] {
      for (;;) {
        size_t i = 0;
        {
          std::unique_lock<std::mutex> trava(FMutex);
          // With 2 threads, files 0 and 1 start at once; file 2 needs 2 < FConcluidas + 2, that
          // is, file 0 concluded.
          FMudou.wait(trava, [&] { return FEncerrando || FProxima < FConcluidas + FThreads; });
          if (FEncerrando || FProxima == FLeituras.size()) return;
          i = FProxima++;
        }
        // Runs without the lock, otherwise the files would be read one after another and Concluir
        // would block meanwhile.
        FLeituras[i]->Ler();
      }
    });
}

void LeiturasAntecipadas::Concluir(size_t i) {
  FLeituras[i]->Abandonar();
  std::lock_guard<std::mutex> trava(FMutex);
  // max keeps the count from going back if files are concluded out of order.
  FConcluidas = std::max(FConcluidas, i + 1);
  FMudou.notify_all();
}

LeiturasAntecipadas::~LeiturasAntecipadas() {
  {
    std::lock_guard<std::mutex> trava(FMutex);
    FEncerrando = true;
    FMudou.notify_all();
  }
  // Has to come before the joins: a thread waiting in Entregar for room is woken only by its own
  // LeituraAntecipada, not by FEncerrando.
  for (auto& l : FLeituras) l->Abandonar();
  for (auto& t : FLeitores) t.join();
}
