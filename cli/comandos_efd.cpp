#include "cli/comandos_efd.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/argumentos.h"
#include "base/erros.h"
#include "efd/conciliacao.h"
#include "efd/importacao.h"
#include "host/format.h"
#include "print/banco_app.h"
#include "print/caminhos.h"
#include "print/terminal.h"

namespace {

// `conciliar` found a line that differs: the work was done, the figures disagree.

const char kAjudaImportarEFD[] =
    "Uso: livro-apuracao importar-efd ARQUIVO... --db BANCO [--substituir]\n"
    "                                 [--aceitar-cnpj-invalido]\n"
    "\n"
    "Importa arquivos da EFD ICMS/IPI (texto como transmitido, ISO-8859-1 ou UTF-8) para o\n"
    "banco: empresa, estabelecimento, contabilista, participantes, lançamentos fiscais por\n"
    "CFOP (C190, C590, D190, D590, C490), período de apuração do ICMS com os valores\n"
    "declarados (E100/E110), ajustes como outras operações (E111, C197, D197), obrigações a\n"
    "recolher (E116), ST por UF (E200/E210) e DIFAL/FCP por UF (E300/E310).\n"
    "\n"
    "Cada arquivo é gravado numa transação: um arquivo recusado (estrutura, contagens,\n"
    "datas ou números inválidos) não grava nada, e a mensagem diz a linha, o registro e o\n"
    "campo. O banco é criado quando não existe.\n"
    "\n"
    "Opções:\n"
    "  --db BANCO      banco de dados fiscal\n"
    "  --substituir    substitui os dados que o estabelecimento já tem no período do\n"
    "                  arquivo (sem esta opção o arquivo é recusado)\n"
    "  --aceitar-cnpj-invalido\n"
    "                  importa, com um aviso, um arquivo cujo CNPJ (registro 0000) tem\n"
    "                  dígitos verificadores errados, como uma cópia anonimizada\n"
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
  opcoes.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--db" && i + 1 < argc) {
      opcoes.push_back(argv[i]);
      opcoes.push_back(argv[++i]);
    } else if (a.rfind("-", 0) == 0 && a.size() > 1) {
      opcoes.push_back(argv[i]);
    } else {
      arquivos.push_back(a);
    }
  }
}

TDateTime LerDataOpcional(const Argumentos& args, const char* opcao) {
  if (!args.Tem(opcao)) return TDateTime();
  return StrToDate(LerData(args.Valor(opcao), "--" + std::string(opcao)));
}

std::string Dinheiro(int64_t c) {
  return FormatFloat("#,##0.00", DeCentavos(c));
}

std::string AlinharDireita(const std::string& s, int largura) {
  int n = Utf8Length(s);
  return n >= largura ? s : std::string(static_cast<size_t>(largura - n), ' ') + s;
}
std::string AlinharEsquerda(const std::string& s, int largura) {
  int n = Utf8Length(s);
  return n >= largura ? Utf8Copy(s, 0, largura)
                      : s + std::string(static_cast<size_t>(largura - n), ' ');
}

}  // namespace

int ComandoImportarEFD(int argc, char** argv) {
  std::vector<std::string> arquivos;
  std::vector<char*> opcoes;
  SepararArquivos(argc, argv, arquivos, opcoes);
  Argumentos args(static_cast<int>(opcoes.size()), opcoes.data(), 1,
                  {{"db", true}, {"substituir", false}, {"aceitar-cnpj-invalido", false}});
  if (args.PediuAjuda()) {
    std::fputs(kAjudaImportarEFD, stdout);
    return kSaidaSucesso;
  }
  std::string caminhoBanco = args.Obrigatorio("db");
  if (arquivos.empty()) throw ErroUso("informe ao menos um arquivo da EFD");
  std::unique_ptr<Banco> banco;
  bool criado = false;
  if (BancoExiste(caminhoBanco)) {
    if (!EhDiretorio(caminhoBanco))
      ConferirBancoGravavel(caminhoBanco, "a importação grava nele os dados da EFD");
    banco = AbrirBancoExistente(caminhoBanco, true);
  } else {
    ConferirCriacaoBanco(caminhoBanco);
    banco = Banco::Criar(caminhoBanco);
    criado = true;
  }
  bool terminal = EhTerminal(stderr);
  int recusados = 0;
  bool anunciado = false;
  bool incerto = false;  // a file whose rows may stand on the server
  for (const auto& arquivo : arquivos) {
    OpcoesImportacaoEFD op;
    op.Substituir = args.Tem("substituir");
    op.AceitarCNPJInvalido = args.Tem("aceitar-cnpj-invalido");
    bool desenhou = false;
    if (terminal)
      op.Progresso = [&](int64_t lidos, int64_t total) {
        int pct = total > 0 ? static_cast<int>(lidos * 100 / total) : 100;
        std::fprintf(stderr, "\r\033[Kimportando %s: %d%% (%lld de %lld KiB)", arquivo.c_str(), pct,
                     static_cast<long long>(lidos / 1024), static_cast<long long>(total / 1024));
        std::fflush(stderr);
        desenhou = true;
      };
    auto limpar = [&] {
      if (desenhou) std::fputs("\r\033[K", stderr);
      desenhou = false;
    };
    try {
      ResultadoImportacaoEFD r = ImportarEFD(*banco, arquivo, op);
      limpar();
      if (criado && !anunciado) std::printf("Banco criado: %s\n", caminhoBanco.c_str());
      anunciado = true;
      std::printf("%s\n", r.Resumo().c_str());
      for (const auto& a : r.Avisos) std::printf("  aviso: %s\n", a.c_str());
    } catch (const EArquivoEFD& e) {
      limpar();
      std::fprintf(stderr, "livro-apuracao: arquivo recusado, nada gravado: %s\n", e.what());
      ++recusados;
    } catch (const EDesfechoDesconhecido& e) {
      // Neither "nada gravado" nor imported: only the server can tell.
      limpar();
      std::fprintf(stderr, "livro-apuracao: %s: %s\n", arquivo.c_str(), e.what());
      ++recusados;
      incerto = true;
    } catch (const EDatabaseError& e) {
      limpar();
      std::fprintf(stderr, "livro-apuracao: %s: nada gravado: %s\n", arquivo.c_str(), e.what());
      ++recusados;
    }
  }
  // A database made for files that were all refused would only be an empty file to trip over.
  if (criado && !incerto && recusados == static_cast<int>(arquivos.size())) {
    banco.reset();
    RemoverBanco(caminhoBanco);
  }
  if (arquivos.size() > 1)
    std::printf("%zu arquivo(s) importado(s), %d recusado(s)\n", arquivos.size() - recusados,
                recusados);
  return recusados == 0 ? kSaidaSucesso : kSaidaErro;
}

int ComandoConciliar(int argc, char** argv) {
  Argumentos args(
      argc, argv, 1,
      {{"db", true}, {"empresa", true}, {"estab", true, true}, {"inicio", true}, {"fim", true}});
  if (args.PediuAjuda()) {
    std::fputs(kAjudaConciliar, stdout);
    return kSaidaSucesso;
  }
  std::string caminhoBanco = args.Obrigatorio("db");
  int empresa = args.Tem("empresa") ? LerCodigo(args.Valor("empresa"), "--empresa") : 0;
  std::vector<int> estabs;
  for (const auto& v : args.Valores("estab"))
    for (const auto& item : SepararLista(v)) estabs.push_back(LerCodigo(item, "--estab"));
  if (!estabs.empty() && empresa == 0) throw ErroUso("--estab exige --empresa");
  TDateTime inicio = LerDataOpcional(args, "inicio"), fim = LerDataOpcional(args, "fim");
  if (inicio.Value != 0 && fim.Value != 0 && fim < inicio)
    throw ErroUso("a data final é anterior à inicial");
  auto banco = AbrirBancoExistente(caminhoBanco, false);
  if (empresa != 0) ConferirSelecao(*banco, caminhoBanco, empresa, estabs);
  auto periodos = ConciliarApuracoes(*banco, empresa, estabs, inicio, fim);
  if (periodos.empty()) {
    std::puts("Nenhum período de apuração do ICMS na seleção.");
    return kSaidaSucesso;
  }
  int divergentes = 0, semDeclarado = 0;
  for (const auto& p : periodos) {
    std::printf("Empresa %d, estabelecimento %d - %s: apuração de %s a %s\n", p.CodigoEmpresa,
                p.CodigoEstab, p.NomeEstab.c_str(), DateToStr(p.DataInicial).c_str(),
                DateToStr(p.DataFinal).c_str());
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
  std::printf("%zu período(s): %d com diferença, %d sem apuração declarada\n", periodos.size(),
              divergentes, semDeclarado);
  return divergentes == 0 ? kSaidaSucesso : kSaidaDivergencia;
}
