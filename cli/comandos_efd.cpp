/*
 * Loads EFD files into the fiscal database and compares the stored assessments with the declared
 * figures, with one subcommand for each task. An import parts file names from options, builds a
 * request whose folders are already searched, and hands it to an object that opens or creates the
 * database, imports the files in order and gives the exit code. Those steps share the connection,
 * the counters and the list of outcomes, so they must run in that order. Threads may read files
 * ahead, but rows are written one file at a time. The comparison prints each period, then a
 * summary by establishment, and signals a difference through its exit code.
 */
#include "cli/comandos_efd.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/argumentos.h"
#include "base/erros.h"
#include "efd/conciliacao.h"
#include "efd/importacao.h"
#include "host/format.h"
#include "print/arquivo_saida.h"
#include "print/banco_app.h"
#include "print/caminhos.h"
#include "print/mensagens.h"
#include "print/terminal.h"

namespace {

// `conciliar` found a line that differs: the work was done, the figures disagree.

const char kAjudaImportarEFD[] =
    "Uso: livro-apuracao importar-efd ARQUIVO|PASTA... --db BANCO [--substituir]\n"
    "                                 [--aceitar-cnpj-invalido] [--mensagens ARQUIVO.csv]\n"
    "                                 [--paralelo N]\n"
    "\n"
    "Importa arquivos da EFD ICMS/IPI (texto como transmitido, ISO-8859-1 ou UTF-8) para o\n"
    "banco: empresa, estabelecimento, contabilista, participantes, lançamentos fiscais por\n"
    "CFOP (C190, C590, D190, D590, C490), período de apuração do ICMS com os valores\n"
    "declarados (E100/E110), ajustes como outras operações (E111, C197, D197), obrigações a\n"
    "recolher (E116), ST por UF (E200/E210) e DIFAL/FCP por UF (E300/E310).\n"
    "\n"
    "Cada arquivo é gravado numa transação: um arquivo recusado (estrutura, contagens,\n"
    "datas ou números inválidos) não grava nada, e a mensagem diz a linha, o registro e o\n"
    "campo. O banco é criado quando não existe. Uma pasta é lida com as subpastas: os\n"
    "arquivos que começam pelo registro 0000 são importados, em ordem de nome. Um arquivo\n"
    "cujo período o estabelecimento já tem no banco é pulado (\"já importado\") e não conta\n"
    "como erro. Ao fim, um resumo: importados, pulados e recusados com o motivo.\n"
    "\n"
    "Opções:\n"
    "  --db BANCO      banco de dados fiscal\n"
    "  --substituir    substitui os dados que o estabelecimento já tem no período do\n"
    "                  arquivo (sem esta opção o arquivo é recusado)\n"
    "  --aceitar-cnpj-invalido\n"
    "                  importa, com um aviso, um arquivo cujo CNPJ (registro 0000) tem\n"
    "                  dígitos verificadores errados, como uma cópia anonimizada\n"
    "  --mensagens ARQUIVO.csv\n"
    "                  grava o desfecho de cada arquivo (tipo;arquivo;texto, com BOM)\n"
    "  --paralelo N    lê e confere até N arquivos ao mesmo tempo (padrão: um por núcleo);\n"
    "                  a gravação no banco continua um arquivo por vez, na ordem, e o\n"
    "                  resultado é o mesmo de --paralelo 1\n"
    "\n"
    "Códigos de saída: 0 todos importados; 1 algum arquivo recusado ou erro no banco;\n"
    "2 erro de uso.\n";

const char kAjudaConciliar[] =
    "Uso: livro-apuracao conciliar --db BANCO [--empresa N] [--estab N[,N...]]\n"
    "                              [--inicio dd/mm/aaaa --fim dd/mm/aaaa]\n"
    "\n"
    "Para cada período de apuração do ICMS, mostra o resumo que o livro imprime (itens 001\n"
    "a 014) ao lado dos valores declarados na EFD (E110), os débitos especiais detalhados ao\n"
    "lado do DEB_ESP declarado, e os saldos de ST (E210) e de DIFAL/FCP (E310) por UF\n"
    "recalculados a partir dos seus componentes, com a diferença.\n"
    "\n"
    "Opções:\n"
    "  --db BANCO            banco de dados fiscal\n"
    "  --empresa N           só a empresa N (padrão: todas)\n"
    "  --estab N[,N...]      só estes estabelecimentos (exige --empresa)\n"
    "  --inicio dd/mm/aaaa   períodos que começam nesta data ou depois\n"
    "  --fim dd/mm/aaaa      períodos que começam nesta data ou antes\n"
    "\n"
    "Códigos de saída: 0 nenhuma diferença; 4 alguma linha difere em um centavo ou mais;\n"
    "1 erro; 2 erro de uso.\n";

// Positional file names apart from the options, which Argumentos reads.
void SepararArquivos(int argc, char** argv, std::vector<std::string>& arquivos,
                     std::vector<char*>& opcoes) {
  // The subcommand's name goes first because Argumentos is told to start at index 1. For
  // "importar-efd a.txt --db b.db pasta" the options become importar-efd, --db, b.db and the files
  // a.txt, pasta.
  opcoes.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // These are the options that carry a value, and the list must agree with the table in
    // ComandoImportarEFD: one missing here would have its value taken for a file to import. As the
    // last word of the line, such an option has no value to take along and goes through the next
    // branch alone, for Argumentos to judge.
    if ((a == "--db" || a == "--mensagens" || a == "--paralelo") && i + 1 < argc) {
      opcoes.push_back(argv[i]);
      opcoes.push_back(argv[++i]);
    } else if (a.rfind("-", 0) == 0 && a.size() > 1) {
      // Unknown options are passed on too, so that Argumentos sees them. A lone "-" is one
      // character long and counts as a file name.
      opcoes.push_back(argv[i]);
    } else {
      arquivos.push_back(a);
    }
  }
}

// An absent option gives a date whose Value is 0, which ComandoConciliar reads as no limit on that
// side.
TDateTime LerDataOpcional(const Argumentos& args, const char* opcao) {
  if (!args.Tem(opcao)) return TDateTime();
  return StrToDate(LerData(args.Valor(opcao), "--" + std::string(opcao)));
}

// Amounts are held as whole centavos, so differences are exact; 123456 is turned into 1234.56 only
// to be shown.
std::string Dinheiro(int64_t c) {
  return FormatFloat("#,##0.00", DeCentavos(c));
}

// Pads by characters, not bytes, which printf's own width would count: "Períodos" has 8 characters
// but 9 bytes in UTF-8 and would shift its column by one. A longer text is returned whole, so a
// figure never loses digits.
std::string AlinharDireita(const std::string& s, int largura) {
  int n = Utf8Length(s);
  return n >= largura ? s : std::string(static_cast<size_t>(largura - n), ' ') + s;
}
// Unlike its right-aligned counterpart, this cuts a text that is too long, so a long name or
// description cannot push the figures after it out of their columns.
std::string AlinharEsquerda(const std::string& s, int largura) {
  int n = Utf8Length(s);
  return n >= largura ? Utf8Copy(s, 0, largura)
                      : s + std::string(static_cast<size_t>(largura - n), ' ');
}

}  // namespace

namespace {

// The files of the command line, each folder searched recursively for EFD files (those that
// begin with the 0000 record), in name order; a named file is taken as it is.
std::vector<std::string> ArquivosDaImportacao(const std::vector<std::string>& nomes) {
  std::vector<std::string> r;
  for (const auto& n : nomes) {
    std::error_code erro;
    // The error code overload does not throw, and a name that does not exist is simply not a
    // folder, so it stays in the list and is dealt with when its turn to be imported comes.
    if (!std::filesystem::is_directory(n, erro)) {
      r.push_back(n);
      continue;
    }
    std::vector<std::string> achados;
    for (std::filesystem::recursive_directory_iterator it(n, erro), fim; !erro && it != fim;
         it.increment(erro)) {
      if (!it->is_regular_file(erro)) continue;
      std::ifstream f(it->path(), std::ios::binary);
      // Nine bytes are just enough for the longest accepted beginning: three of the byte-order
      // mark and six of "|0000|". The view is cut to what was really read, so a shorter file is
      // compared without the padding zeros.
      char inicio[9] = {};
      f.read(inicio, sizeof inicio);
      const std::string_view v(inicio, static_cast<size_t>(f.gcount()));
      if (v.rfind("|0000|", 0) == 0 || v.rfind("\xEF\xBB\xBF|0000|", 0) == 0)
        achados.push_back(it->path().string());
    }
    // A folder that cannot be walked to its end stops the command before anything is imported,
    // instead of importing only the part that was found.
    if (erro) throw ErroApp("não é possível ler a pasta " + n + ": " + erro.message());
    // The directory iterator gives no fixed order, so the paths are sorted to make runs
    // repeatable. Each folder is sorted by itself, and the names of the command line keep their
    // own order: with "b a", the files of b come before those of a.
    std::sort(achados.begin(), achados.end());
    r.insert(r.end(), achados.begin(), achados.end());
  }
  return r;
}

// What became of one file, for the summary and the CSV.
struct DesfechoArquivo {
  // One file can have several rows: an imported file is followed by one "aviso" row for each of
  // its warnings. Concluir picks the refusals by comparing Tipo, so the word written by Recusado
  // and the one tested there must stay the same.
  std::string Arquivo;
  std::string Tipo;  // "importado", "já importado", "recusado", "aviso"
  std::string Texto;
};

// The CSV as a print's messages: byte-order mark, ';', written whole under a temporary name.
void GravarDesfechosCSV(const std::string& caminho, const std::vector<DesfechoArquivo>& ds) {
  // The inner block closes the stream before Sincronizar and ConcluirSaidas handle the temporary
  // file, so all the text has left the stream by then. The flush is tested because a full disk may
  // show only at that point, and the exception then leaves before the file gets its final name.
  ArquivoSaida csv(caminho);
  {
    std::ofstream f(csv.Temporario(), std::ios::binary | std::ios::trunc);
    f << "\xEF\xBB\xBFtipo;arquivo;texto\r\n";
    // Tipo is written bare because it is one of a few fixed words; the path and the text may hold
    // a semicolon or quotes and go through CampoCsv.
    for (const auto& d : ds)
      f << d.Tipo << ';' << CampoCsv(d.Arquivo) << ';' << CampoCsv(d.Texto) << "\r\n";
    if (!f.flush())
      throw ErroApp("não é possível gravar " + caminho + ": " +
                    MotivoErro(errno, PastaDe(csv.Destino())));
  }
  csv.Sincronizar();
  ConcluirSaidas({{&csv}, {}, {}, {}, {}});
}

// From 10 MiB up the size is shown in MiB, below that in KiB, and the shifts drop the fraction:
// 10485760 bytes give "10 MiB", 10485759 give "10239 KiB", and 1500 give "1 KiB".
std::string Tamanho(int64_t bytes) {
  char b[32];
  if (bytes >= 10 * 1024 * 1024)
    std::snprintf(b, sizeof b, "%lld MiB", static_cast<long long>(bytes >> 20));
  else
    std::snprintf(b, sizeof b, "%lld KiB", static_cast<long long>(bytes >> 10));
  return b;
}

}  // namespace

namespace {

// What `importar-efd` was asked.
struct PedidoImportacao {
  std::string Banco;
  std::vector<std::string> Arquivos;  // folders already searched
  // Empty means that no CSV was asked for.
  std::string Mensagens;
  bool Substituir = false;
  bool AceitarCNPJInvalido = false;
  int Paralelo = 1;
};

// Checks run from cheap to costly: the options first, then the place of the CSV, and the search of
// the folders last. An error at any of them leaves the database untouched, since it is opened
// later.
PedidoImportacao LerPedidoImportacao(const Argumentos& args,
                                     const std::vector<std::string>& nomes) {
  PedidoImportacao p;
  p.Banco = args.Obrigatorio("db");
  if (nomes.empty()) throw ErroUso("informe ao menos um arquivo ou pasta da EFD");
  p.Mensagens = args.Valor("mensagens");
  // An empty path given on purpose must be refused here, because further on an empty Mensagens is
  // read as the option being absent.
  if (args.Tem("mensagens") && p.Mensagens.empty()) throw ErroUso("--mensagens com caminho vazio");
  // hardware_concurrency may return 0 when the number of cores is unknown, so the default is
  // raised to at least 1.
  p.Paralelo = args.Tem("paralelo")
                   ? LerInteiroEntre(args.Valor("paralelo"), "--paralelo", 1, 256)
                   : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  p.Substituir = args.Tem("substituir");
  p.AceitarCNPJInvalido = args.Tem("aceitar-cnpj-invalido");
  // A wrong folder for the CSV is known before anything is imported.
  if (!p.Mensagens.empty()) ArquivoSaida sonda(p.Mensagens);
  p.Arquivos = ArquivosDaImportacao(nomes);
  // A file named directly is always kept, so the list can be empty only when every name was a
  // folder without EFD files.
  if (p.Arquivos.empty())
    throw ErroApp("nenhum arquivo da EFD (que comece pelo registro 0000) nas pastas indicadas");
  return p;
}

// The size serves the progress bar alone, so a file that cannot be measured counts as 0 and does
// not stop the run.
int64_t TamanhoDoArquivo(const std::string& arquivo) {
  std::error_code erro;
  const auto n = std::filesystem::file_size(arquivo, erro);
  return erro ? 0 : static_cast<int64_t>(n);
}

// The files imported one at a time in their order, each in its own transaction, while up to
// `Paralelo` of them are read and checked ahead; one bar over the bytes of the whole set.
class ImportacaoDoMes {
 public:
  explicit ImportacaoDoMes(PedidoImportacao pedido) : FPedido(std::move(pedido)) {
    for (const auto& a : FPedido.Arquivos) FTotal += TamanhoDoArquivo(a);
  }

  // Must be called before ImportarTodos, which uses the connection without testing it. An existing
  // database is checked for writing before it is opened, except when the path is a folder, which
  // goes straight to AbrirBancoExistente. A missing one is created and FCriado remembers it, so
  // that ImportarTodos can take it away again.
  void AbrirBanco() {
    const std::string& caminho = FPedido.Banco;
    if (BancoExiste(caminho)) {
      if (!EhDiretorio(caminho))
        ConferirBancoGravavel(caminho, "a importação grava nele os dados da EFD",
                              kDireitosImportacaoEFD);
      FBanco = AbrirBancoExistente(caminho, true);
    } else {
      ConferirCriacaoBanco(caminho);
      FBanco = Banco::Criar(caminho);
      FCriado = true;
    }
  }

  void ImportarTodos() {
    // With one file at a time FLeituras stays null, Opcoes hands over no reading made ahead, and
    // no thread is started.
    if (FPedido.Paralelo > 1)
      FLeituras = std::make_unique<LeiturasAntecipadas>(FPedido.Arquivos, FPedido.Paralelo);
    for (size_t i = 0; i < FPedido.Arquivos.size(); ++i) {
      // The order inside the loop matters: the import uses the reading in slot i, so the slot may
      // be released only after ImportarUm has returned. The size is then added whether the file
      // was imported, skipped or refused, so that the bar reaches the end in each case.
      ImportarUm(i);
      if (FLeituras) FLeituras->Concluir(i);  // a thread goes on to a further file
      FAntes += TamanhoDoArquivo(FPedido.Arquivos[i]);
    }
    FLeituras.reset();
    // A database made for files that were all refused would only be an empty file to trip over.
    if (FCriado && !FIncerto && FImportados == 0 && FPulados == 0) {
      // The connection is dropped before the database is removed. A file with an unknown outcome
      // prevents the removal, since its rows may be stored.
      FBanco.reset();
      RemoverBanco(FPedido.Banco);
    }
  }

  // The summary of several files, the CSV; the exit code.
  int Concluir() const {
    // A single file has already had its outcome printed, so the count would add nothing.
    if (FPedido.Arquivos.size() > 1) {
      std::printf("%d arquivo(s) importado(s), %d recusado(s)", FImportados, FRecusados);
      if (FPulados) std::printf(", %d já importado(s) antes, pulado(s)", FPulados);
      std::printf("\n");
      for (const auto& d : FDesfechos)
        if (d.Tipo == "recusado") std::printf("  recusado: %s\n", d.Texto.c_str());
    }
    // The CSV is written even when files were refused, as it carries their reasons. By now the
    // imports are in the database, so a failure to write it undoes none of them.
    if (!FPedido.Mensagens.empty()) GravarDesfechosCSV(FPedido.Mensagens, FDesfechos);
    // Skipped files do not count as errors: one imported and two skipped give success, while a
    // single refusal among many imports gives the error code.
    return FRecusados == 0 ? kSaidaSucesso : kSaidaErro;
  }

 private:
  OpcoesImportacaoEFD Opcoes(size_t i) {
    OpcoesImportacaoEFD op;
    op.Substituir = FPedido.Substituir;
    op.AceitarCNPJInvalido = FPedido.AceitarCNPJInvalido;
    // This points into FLeituras, which therefore has to live until the import of file i is over;
    // ImportarTodos resets it only after the loop.
    if (FLeituras) op.Leitura = &(*FLeituras)[i];
    // The callback is set only when the bar can be drawn. It captures i by value because it
    // outlives this call and runs while the file is being imported.
    if (FBarra.Ativa())
      op.Progresso = [this, i](int64_t lidos, int64_t) {
        const int64_t feito = FAntes + lidos;
        // Multiplying before dividing keeps the integer percentage from falling to 0. With 30 MiB
        // of earlier files, 15 MiB read of this one and 60 MiB in all, it gives 75. A total of 0,
        // as when all the files are empty, shows 100 instead of dividing by zero.
        const int pct = FTotal > 0 ? static_cast<int>(feito * 100 / FTotal) : 100;
        FBarra.Desenhar("importando " + std::to_string(i + 1) + "/" +
                        std::to_string(FPedido.Arquivos.size()) + ": " + std::to_string(pct) +
                        "% (" + Tamanho(feito) + " de " + Tamanho(FTotal) + ") " +
                        FPedido.Arquivos[i]);
      };
    return op;
  }

  void Importado(const std::string& arquivo, const ResultadoImportacaoEFD& r) {
    // A new database is announced with the first file that gets in, not when it is created,
    // because it is removed again if none does.
    if (FCriado && !FAnunciado) std::printf("Banco criado: %s\n", FPedido.Banco.c_str());
    FAnunciado = true;
    ++FImportados;
    std::printf("%s\n", SemControles(r.Resumo()).c_str());
    FDesfechos.push_back({arquivo, "importado", r.Resumo()});
    for (const auto& a : r.Avisos) {
      std::printf("  aviso: %s\n", SemControles(a).c_str());
      FDesfechos.push_back({arquivo, "aviso", a});
    }
  }

  // Takes two texts: linha is the full sentence for standard error, while texto goes to the
  // summary and to the CSV.
  void Recusado(const std::string& arquivo, const std::string& linha, const std::string& texto) {
    std::fprintf(stderr, "livro-apuracao: %s\n", linha.c_str());
    ++FRecusados;
    FDesfechos.push_back({arquivo, "recusado", texto});
  }

  // Imports one file and turns the failures known here into an outcome, so that one bad file does
  // not stop the others. An exception of another type leaves the loop and ends the run, with the
  // files already imported kept.
  void ImportarUm(size_t i) {
    const std::string& arquivo = FPedido.Arquivos[i];
    // Handlers are tried from top to bottom, so one for a derived type must stay above the one for
    // its base. Each path ends the bar before it prints, which keeps the messages off the line
    // being redrawn.
    try {
      ResultadoImportacaoEFD r = ImportarEFD(*FBanco, arquivo, Opcoes(i));
      FBarra.Encerrar();
      Importado(arquivo, r);
    } catch (const EArquivoJaImportado& e) {
      // The office's folder of the month holds last month's files too: they are passed over.
      FBarra.Encerrar();
      ++FPulados;
      std::printf("%s: já importado; use --substituir\n", arquivo.c_str());
      FDesfechos.push_back({arquivo, "já importado", e.Motivo()});
    } catch (const EArquivoEFD& e) {
      FBarra.Encerrar();
      Recusado(arquivo, std::string("arquivo recusado, nada gravado: ") + e.what(), e.what());
    } catch (const EDesfechoDesconhecido& e) {
      // Neither "nada gravado" nor imported: only the server can tell.
      FBarra.Encerrar();
      // The file counts as refused for the exit code, but the mark keeps a newly created database
      // from being removed.
      FIncerto = true;
      Recusado(arquivo, arquivo + ": " + e.what(), e.what());
    } catch (const EDatabaseError& e) {
      FBarra.Encerrar();
      Recusado(arquivo, arquivo + ": nada gravado: " + e.what(),
               std::string("nada gravado: ") + e.what());
    }
  }

  // Declared first and const because FLeituras is built from its list of files: members are
  // destroyed in reverse order, so the readings go before the list, and the list cannot change
  // under them.
  const PedidoImportacao FPedido;
  std::unique_ptr<Banco> FBanco;
  bool FCriado = false;
  std::unique_ptr<LeiturasAntecipadas> FLeituras;
  BarraProgresso FBarra{stderr};
  // FTotal is the size in bytes of the whole set and FAntes that of the files already dealt with;
  // the bar adds to FAntes the bytes read of the current file.
  int64_t FTotal = 0, FAntes = 0;
  // A file handled by ImportarUm raises exactly one of these three counters, so after a full run
  // their sum is the number of files.
  int FRecusados = 0, FImportados = 0, FPulados = 0;
  bool FAnunciado = false;
  bool FIncerto = false;  // a file whose rows may stand on the server
  std::vector<DesfechoArquivo> FDesfechos;
};

}  // namespace

int ComandoImportarEFD(int argc, char** argv) {
  std::vector<std::string> nomes;
  std::vector<char*> opcoes;
  SepararArquivos(argc, argv, nomes, opcoes);
  // Argumentos gets the filtered list instead of argv, since the file names were taken out of it.
  Argumentos args(static_cast<int>(opcoes.size()), opcoes.data(), 1,
                  {{"db", true},
                   {"substituir", false},
                   {"aceitar-cnpj-invalido", false},
                   {"mensagens", true},
                   {"paralelo", true}});
  // Asked before the request is read, so help needs neither --db nor a file.
  if (args.PediuAjuda()) {
    std::fputs(kAjudaImportarEFD, stdout);
    return kSaidaSucesso;
  }
  // From here the three steps depend on each other: the connection opened by the first is used by
  // the second, and the counters filled by the second decide the exit code returned by the third.
  ImportacaoDoMes importacao(LerPedidoImportacao(args, nomes));
  importacao.AbrirBanco();
  importacao.ImportarTodos();
  return importacao.Concluir();
}

namespace {

// The office's view of the run: one line per establishment (its periods, those that differ, those
// without a declared assessment), then how many companies and establishments differ.
void ImprimirResumoConciliacao(const std::vector<PeriodoConciliado>& periodos) {
  struct Contagem {
    std::string Nome;
    int Periodos = 0, Divergentes = 0, SemDeclarado = 0;
  };
  // The pair as key groups the periods whatever order they come in and lists them by company, then
  // by establishment.
  std::map<std::pair<int, int>, Contagem> estabs;
  for (const auto& p : periodos) {
    Contagem& c = estabs[{p.CodigoEmpresa, p.CodigoEstab}];
    c.Nome = p.NomeEstab;
    ++c.Periodos;
    // A period without declared figures is counted apart and never asked whether it differs, as
    // there is nothing to compare it with.
    if (!p.TemDeclarado)
      ++c.SemDeclarado;
    else if (p.Diverge())
      ++c.Divergentes;
  }
  std::puts("Resumo por estabelecimento:");
  std::printf("  %s %s %s %s %s %s\n", AlinharDireita("Empresa", 7).c_str(),
              AlinharDireita("Estab", 5).c_str(), AlinharEsquerda("Nome", 32).c_str(),
              AlinharDireita("Períodos", 8).c_str(), AlinharDireita("Com diferença", 13).c_str(),
              AlinharDireita("Sem declarada", 13).c_str());
  // A unit differs when one of its periods does; it is without differences when one of its
  // periods was compared and none differs; otherwise nothing of it was declared to compare.
  enum Desfecho { kDiverge, kConfere, kSemDeclarada };
  // The order of the outcomes carries meaning: std::min below keeps the one listed first, so a
  // difference wins over an agreement, and an agreement over nothing declared.
  std::map<int, Desfecho> empresas;
  int porEstab[3] = {0, 0, 0};
  for (const auto& [chave, c] : estabs) {
    std::printf("  %s %s %s %s %s %s\n", AlinharDireita(std::to_string(chave.first), 7).c_str(),
                AlinharDireita(std::to_string(chave.second), 5).c_str(),
                AlinharEsquerda(c.Nome, 32).c_str(),
                AlinharDireita(std::to_string(c.Periodos), 8).c_str(),
                AlinharDireita(std::to_string(c.Divergentes), 13).c_str(),
                AlinharDireita(std::to_string(c.SemDeclarado), 13).c_str());
    // With 3 periods, 1 of them undeclared and none differing, 1 < 3 gives kConfere; with all 3
    // undeclared it gives kSemDeclarada. A single differing period is enough for kDiverge,
    // whatever the others are.
    const Desfecho d = c.Divergentes                 ? kDiverge
                       : c.SemDeclarado < c.Periodos ? kConfere
                                                     : kSemDeclarada;
    ++porEstab[d];
    // The first establishment sets the company's outcome and the later ones can only move it
    // forward in the order of the enum: kConfere followed by kDiverge ends as kDiverge, and
    // kSemDeclarada followed by kConfere ends as kConfere.
    auto [it, nova] = empresas.emplace(chave.first, d);
    if (!nova) it->second = std::min(it->second, d);
  }
  int porEmpresa[3] = {0, 0, 0};
  for (const auto& [codigo, d] : empresas) ++porEmpresa[d];
  std::printf(
      "%zu empresa(s): %d com diferença, %d sem diferença, %d sem apuração declarada; %zu "
      "estabelecimento(s): %d com diferença, %d sem diferença, %d sem apuração declarada\n",
      empresas.size(), porEmpresa[kDiverge], porEmpresa[kConfere], porEmpresa[kSemDeclarada],
      estabs.size(), porEstab[kDiverge], porEstab[kConfere], porEstab[kSemDeclarada]);
}

}  // namespace

int ComandoConciliar(int argc, char** argv) {
  // The extra true on estab goes with its reading through Valores, which returns a list of values.
  Argumentos args(
      argc, argv, 1,
      {{"db", true}, {"empresa", true}, {"estab", true, true}, {"inicio", true}, {"fim", true}});
  if (args.PediuAjuda()) {
    std::fputs(kAjudaConciliar, stdout);
    return kSaidaSucesso;
  }
  std::string caminhoBanco = args.Obrigatorio("db");
  // 0 stands for all companies.
  int empresa = args.Tem("empresa") ? LerCodigo(args.Valor("empresa"), "--empresa") : 0;
  std::vector<int> estabs;
  // Each value may itself be a list, so "1,2" and "5" are joined into 1, 2, 5.
  for (const auto& v : args.Valores("estab"))
    for (const auto& item : SepararLista(v)) estabs.push_back(LerCodigo(item, "--estab"));
  // An establishment's code means something only within its company, as the pair used as key in
  // the summary shows.
  if (!estabs.empty() && empresa == 0) throw ErroUso("--estab exige --empresa");
  TDateTime inicio = LerDataOpcional(args, "inicio"), fim = LerDataOpcional(args, "fim");
  // The dates are compared only when both were given; an absent one has the value 0 and would
  // otherwise make a lone --inicio look later than the end.
  if (inicio.Value != 0 && fim.Value != 0 && fim < inicio)
    throw ErroUso("a data final é anterior à inicial");
  auto banco = AbrirBancoExistente(caminhoBanco, false);
  // Without a company there is no selection to check, and ConciliarApuracoes gets 0 and an empty
  // list.
  if (empresa != 0) ConferirSelecao(*banco, caminhoBanco, empresa, estabs);
  auto periodos = ConciliarApuracoes(*banco, empresa, estabs, inicio, fim);
  // An empty selection is reported but counts as success, not as a difference.
  if (periodos.empty()) {
    std::puts("Nenhum período de apuração do ICMS na seleção.");
    return kSaidaSucesso;
  }
  int divergentes = 0, semDeclarado = 0;
  for (const auto& p : periodos) {
    std::printf("Empresa %d, estabelecimento %d - %s: apuração de %s a %s\n", p.CodigoEmpresa,
                p.CodigoEstab, p.NomeEstab.c_str(), DateToStr(p.DataInicial).c_str(),
                DateToStr(p.DataFinal).c_str());
    // With nothing declared there are no two columns to show, so the period gets one line and is
    // left out of the count of differences.
    if (!p.TemDeclarado) {
      std::puts("  sem apuração declarada (período não importado da EFD)\n");
      ++semDeclarado;
      continue;
    }
    std::printf("  %s %s %s %s %s\n", AlinharEsquerda("Grupo", 9).c_str(),
                AlinharEsquerda("Item", 4).c_str(), AlinharEsquerda("Descrição", 50).c_str(),
                AlinharDireita("Livro", 16).c_str(), AlinharDireita("Declarado", 16).c_str());
    for (const auto& l : p.Linhas) {
      char item[8];
      std::snprintf(item, sizeof item, "%03d", l.Item);
      // The difference is shown only on lines where it is not zero, so the ones that disagree
      // stand out.
      std::string dif = l.Diferenca() == 0 ? "" : "  diferença " + Dinheiro(l.Diferenca());
      std::printf("  %s %s %s %s %s%s\n", AlinharEsquerda(l.Grupo, 9).c_str(),
                  AlinharEsquerda(item, 4).c_str(), AlinharEsquerda(l.Descricao, 50).c_str(),
                  AlinharDireita(Dinheiro(l.Calculado), 16).c_str(),
                  AlinharDireita(Dinheiro(l.Declarado), 16).c_str(), dif.c_str());
    }
    if (p.Diverge()) {
      ++divergentes;
      std::puts("  DIVERGENTE\n");
    } else {
      std::puts("  sem diferenças\n");
    }
  }
  ImprimirResumoConciliacao(periodos);
  std::printf("%zu período(s): %d com diferença, %d sem apuração declarada\n", periodos.size(),
              divergentes, semDeclarado);
  // Only differing periods change the exit code, and it is not the one for errors, so a script can
  // tell figures that disagree from a run that failed. Periods without a declared assessment alone
  // still give success.
  return divergentes == 0 ? kSaidaSucesso : kSaidaDivergencia;
}
