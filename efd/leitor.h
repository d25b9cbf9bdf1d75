// Streaming reader of EFD ICMS/IPI text files: one record at a time, text converted to UTF-8,
// the file's structure checked as it goes (field counts by layout version, block and file
// counts). Memory use does not grow with the file.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/system.h"

// A refused file: the message names the file, line, record and field, and the reason.
class EArquivoEFD : public Exception {
 public:
  EArquivoEFD(std::string arquivo, int linha, std::string registro, int campo,
              std::string nomeCampo, std::string motivo);
  const std::string& Arquivo() const { return FArquivo; }
  int Linha() const { return FLinha; }  // 1-based; 0 when the fault is the file as a whole
  const std::string& Registro() const { return FRegistro; }
  int Campo() const { return FCampo; }  // 1-based field number (REG is 01); 0 for none
  const std::string& NomeCampo() const { return FNomeCampo; }
  const std::string& Motivo() const { return FMotivo; }

 private:
  std::string FArquivo;
  int FLinha;
  std::string FRegistro;
  int FCampo;
  std::string FNomeCampo;
  std::string FMotivo;
};

// Number of fields (REG included) that a record has in a layout version; Minimo < Maximo where
// the layout is only known within bounds.
struct QuantidadeCampos {
  int Minimo = 0;
  int Maximo = 0;
};
// Whether the record's field count is known for the version (COD_VER of 0000, e.g. 14 for
// "014"); unknown records are counted but not checked.
bool TryQuantidadeCampos(std::string_view registro, int versao, QuantidadeCampos& out);
// Whether `quantidade` fields, outside the version's count, is an earlier layout's count of a
// record that later versions only extended at its end, and so is read with the missing trailing
// fields empty.
bool TryQuantidadeAnterior(std::string_view registro, int versao, int quantidade);

// The layout version (COD_VER) valid on `dataFinal`, the file's final date (DT_FIN), by the
// authority's table of versions and dates; false for a day no version covers.
bool TryLeiauteDoPeriodo(TDateTime dataFinal, int& versao);

// Text of one line of the file as UTF-8: kept when it already is valid UTF-8, converted from
// ISO-8859-1 otherwise.
std::string ParaUtf8(std::string_view linha);

// Values of EFD fields. Each returns false for a text that is not of its form.
// Money and quantities: digits with an optional decimal comma ("45078,61", "0"), no thousands
// separator; held in cents, rounded half away from zero beyond the second decimal.
bool TryValorEFD(std::string_view texto, int64_t& centavos);
// Rates and other decimals, e.g. "17,00" or "4,5".
bool TryDecimalEFD(std::string_view texto, double& valor);
// Dates ddmmaaaa.
bool TryDataEFD(std::string_view texto, TDateTime& data);

class LeituraAntecipada;
// One record as a reading ahead found it: the line's UTF-8 text and where the file stood.
struct RegistroAntecipado {
  std::string Texto;
  int Linha = 0;
  int64_t Bytes = 0;
  int Versao = 0;
};

class LeitorEFD {
 public:
  // Opens the file; raises EArquivoEFD when it cannot be read. With `antecipada`, the file is
  // not read here: the records come from that reading ahead, in order, with the same lines,
  // bytes, counts, warnings and the same refusal at the same record as reading the file here.
  explicit LeitorEFD(const std::string& caminho, LeituraAntecipada* antecipada = nullptr);
  // A reading ahead left unfinished is abandoned (its thread stops at its next record).
  ~LeitorEFD();
  LeitorEFD(const LeitorEFD&) = delete;
  LeitorEFD& operator=(const LeitorEFD&) = delete;

  // Next record. The first must be 0000; after 9999 the reader checks the file's counts (9900,
  // 9999, the blocks' closing records) and answers false; whatever follows 9999 (the digital
  // signature) is not read. Raises EArquivoEFD for a line that is not a record, a field count
  // its layout does not have, a record after the end, a file that ends before 9999, and counts
  // that disagree.
  bool Proximo();

  // The current record.
  const std::string& Registro() const { return FRegistro; }
  int Linha() const { return FLinha; }
  int Versao() const { return FVersao; }
  // Fields of the record, REG being field 1.
  int QuantidadeDeCampos() const { return static_cast<int>(FCampos.size()); }
  // Field `n` (1-based) as text; empty for a field past the end of the record.
  std::string_view Texto(int n) const;

  // Typed fields; a value that does not parse raises EArquivoEFD naming the field. Empty text
  // is 0 (values) or the zero date (dates) unless `obrigatorio`.
  int64_t Valor(int n, const char* nome, bool obrigatorio = false) const;
  double Decimal(int n, const char* nome) const;
  TDateTime Data(int n, const char* nome, bool obrigatorio = true) const;
  // Raises EArquivoEFD for the current record's field `n` with the reason given.
  [[noreturn]] void Recusar(int n, const char* nome, const std::string& motivo) const;
  [[noreturn]] void RecusarRegistro(const std::string& motivo) const;

  // Bytes read so far and the file's size, for progress.
  int64_t BytesLidos() const { return FBytes; }
  int64_t Tamanho() const { return FTamanho; }
  const std::string& Arquivo() const { return FArquivo; }
  // Records read, by record name (9999 included once read); over a reading ahead, known once
  // Proximo has answered false.
  const std::map<std::string, int64_t>& Contagem() const { return FContagem; }
  // One warning per record and field count read as an earlier layout's (TryQuantidadeAnterior):
  // the record, how many lines, the counts and the first line; then one for the whole file when
  // its text arrived damaged (U+FFFD, or UTF-8 read as ISO-8859-1 before it reached us, such as
  // "Ã©"), with the count per record and the first line of each.
  std::vector<std::string> Avisos() const;

 private:
  friend class LeituraAntecipada;
  bool Repetir();
  void Separar();
  void VerificarCampos();
  void ContarBloco();
  void VerificarTotais();
  void ContarDanificados();

  std::string FArquivo;
  std::ifstream FEntrada;
  int64_t FTamanho = 0;
  int64_t FBytes = 0;
  int FLinha = 0;
  int FVersao = 0;
  bool FFim = false;
  std::string FBruta;
  std::string FTexto;
  std::string FRegistro;
  std::vector<std::string_view> FCampos;
  std::map<std::string, int64_t> FContagem;
  struct Tolerado {
    int64_t Linhas = 0;
    int PrimeiraLinha = 0;
    QuantidadeCampos Esperado;
  };
  std::map<std::pair<std::string, int>, Tolerado> FTolerados;  // (record, field count)
  struct Danificado {
    int64_t Quantidade = 0;
    int PrimeiraLinha = 0;
  };
  // (kind: 0 U+FFFD, 1 double encoding; record) -> count and first line
  std::map<std::pair<int, std::string>, Danificado> FDanificados;
  // 9900 lines: record -> (declared count, line of the 9900)
  std::map<std::string, std::pair<int64_t, int>> FDeclarados;
  char FBloco = 0;
  int64_t FLinhasBloco = 0;
  std::pair<int64_t, int> F9990{0, 0};  // declared lines of block 9, line of the 9990
  LeituraAntecipada* FAntecipada = nullptr;
  size_t FProximoDoBloco = 0;
  std::vector<RegistroAntecipado> FBlocoAntecipado;
};

// One file read on a thread of its own (Ler) ahead of the LeitorEFD that replays it on the
// importing thread. At most `limite` bytes of text wait to be replayed: Ler waits beyond that, so
// memory does not grow with the file.
class LeituraAntecipada {
 public:
  explicit LeituraAntecipada(std::string caminho, size_t limite = 8u << 20);
  // Reads the file to its 9999, to its refusal or until abandoned; on the reading thread.
  void Ler();
  // Nobody replays the rest: Ler stops at its next record. Idempotent.
  void Abandonar();
  const std::string& Arquivo() const { return FCaminho; }

 private:
  friend class LeitorEFD;
  void Entregar(std::vector<RegistroAntecipado>& bloco, size_t bytes);

  const std::string FCaminho;
  const size_t FLimite;
  std::mutex FMutex;
  std::condition_variable FMudou;
  std::deque<std::vector<RegistroAntecipado>> FBlocos;  // waiting, in file order
  size_t FBytesEsperando = 0;
  bool FAberta = false, FTerminada = false, FAbandonada = false, FErroAoAbrir = false;
  int64_t FTamanho = 0;
  std::exception_ptr FErro;
  std::unique_ptr<LeitorEFD> FFinal;  // the reader at its end: counts and warnings
};

// The files of an import read ahead by `threads` threads, taken in the order given, so that the
// file being imported is always being read: file i is started once the files before i-threads
// are done (Concluir), so at most `threads` files wait in memory. The destructor abandons what was
// not replayed and joins the threads.
class LeiturasAntecipadas {
 public:
  LeiturasAntecipadas(const std::vector<std::string>& arquivos, int threads);
  ~LeiturasAntecipadas();
  LeiturasAntecipadas(const LeiturasAntecipadas&) = delete;
  LeiturasAntecipadas& operator=(const LeiturasAntecipadas&) = delete;
  LeituraAntecipada& operator[](size_t i) { return *FLeituras[i]; }
  // File i was imported (or given up): its reading is abandoned and one more file may start.
  void Concluir(size_t i);

 private:
  std::vector<std::unique_ptr<LeituraAntecipada>> FLeituras;
  size_t FThreads = 1;
  std::mutex FMutex;
  std::condition_variable FMudou;
  size_t FProxima = 0;     // the next file a thread takes
  size_t FConcluidas = 0;  // files done by the importer, in order
  bool FEncerrando = false;
  std::vector<std::thread> FLeitores;
};
