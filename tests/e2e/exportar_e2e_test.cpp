// `exportar` on the installed tool: the workbook and the CSV read back by Python (openpyxl and the
// csv module) and checked figure by figure against the text dump of the same book.
#include <filesystem>
#include <string>
#include <vector>

#include "base_e2e.h"

namespace fs = std::filesystem;

namespace {

// The oracle: the figures of the dump (argv[1]) as tuples, and the same tuples from the workbook
// (argv[2]) and the CSV (argv[3]); prints "ok N" or what differs. Every amount of the workbook
// must be a number cell, and every row carries its establishment and period.
const char* const kConferir = R"PY(
import csv, re, sys
from decimal import Decimal
import openpyxl

def dec(texto):
    return Decimal(texto.replace('.', '').replace(',', '.'))

def campos(linha):
    corpo = linha.split('] ', 1)[1] if '] ' in linha else ''
    r = {}
    for parte in corpo.split(' | '):
        if '=' in parte:
            k, v = parte.split('=', 1)
            r[k] = v
    return r

esperado = {'cfop': [], 'resumo': [], 'st': [], 'difal_fcp': [], 'recolher': []}
modulo, cab, bloco, cfop = False, {}, '', None
for linha in open(sys.argv[1], encoding='utf-8'):
    linha = linha.rstrip('\n')
    if linha.startswith('== Página'):
        modulo = re.search(r'\) \[', linha) is not None
        continue
    if modulo or not linha.startswith('['):
        continue
    secao, c = linha[1:linha.index(']')], campos(linha)
    if secao == '1':
        cab = c
    chave = (cab.get('pInscrFed'), cab.get('pDataPeriodoIni'), cab.get('pDataPeriodoFim'))
    if secao == '9':
        cfop = c.get('pCodigoCFOP', cfop)
        if 'pValorContabil' in c:
            esperado['cfop'].append(chave + (cfop,) + tuple(dec(c[k]) for k in (
                'pValorContabil', 'pBaseCalculo', 'pValorImposto', 'pIsentas', 'pOutras')))
    elif secao == '10':
        bloco = c.get('pTipoResumo', '')
    elif secao == '11' and 'pValor' in c and c['pValor'] != 'Valor':
        t = c.get('pTexto', '')
        if bloco.startswith('OBRIGAÇÕES A RECOLHER'):
            m = re.match(r'Obrigação (\S+) - Receita (\S+) - Vencimento (\S+)', t)
            esperado['recolher'].append(chave + (m.group(2), m.group(1), m.group(3),
                                                 dec(c['pValor'])))
        elif 'SUBSTITUIÇÃO' in bloco or 'DIFAL' in bloco:
            tabela = 'st' if 'SUBSTITUIÇÃO' in bloco else 'difal_fcp'
            esperado[tabela].append(chave + (t[:2], dec(c['pValor'])))
        elif re.match(r'\d{3} - ', t):
            esperado['resumo'].append(chave + (t[:3], dec(c['pValor'])))
    elif secao == '20':
        esperado['recolher'].append(chave + (c['pNumero'], c['pObrigacao'], c['pData'],
                                             dec(c['pValorInf'])))

def tuplas(tabela, linhas, numero):
    r = []
    for l in linhas:
        assert l['estabelecimento'] not in (None, '') and l['inicio'] and l['fim'], (tabela, l)
        chave = (l['cnpj'], l['inicio'], l['fim'])
        if tabela == 'cfop':
            r.append(chave + (l['cfop'],) + tuple(numero(l[k]) for k in (
                'valor_contabil', 'base_calculo', 'valor_imposto', 'isentas_nao_tributadas',
                'outras')))
        elif tabela == 'resumo':
            if l['linha'] == 'item' and l['valor'] not in (None, ''):
                r.append(chave + (l['item'], numero(l['valor'])))
        elif tabela in ('st', 'difal_fcp'):
            r.append(chave + (l['item'], numero(l['valor'])))
        else:
            r.append(chave + (l['codigo_receita'], l['obrigacao'], l['vencimento'],
                              numero(l['valor'])))
    return r

def do_livro(v):
    assert isinstance(v, (int, float)) and not isinstance(v, bool), repr(v)
    return Decimal('%.2f' % v)

livro = openpyxl.load_workbook(sys.argv[2], read_only=True)
assert livro.sheetnames == list(esperado), livro.sheetnames
obtido_xlsx = {}
for nome in livro.sheetnames:
    linhas = list(livro[nome].iter_rows(values_only=True))
    cab = linhas[0]
    obtido_xlsx[nome] = tuplas(nome, [dict(zip(cab, l)) for l in linhas[1:]], do_livro)

obtido_csv = {k: [] for k in esperado}
with open(sys.argv[3], encoding='utf-8-sig', newline='') as f:
    linhas = list(csv.DictReader(f, delimiter=';'))
for nome in esperado:
    obtido_csv[nome] = tuplas(nome, [l for l in linhas if l['tabela'] == nome], dec)

total = 0
for nome, linhas in esperado.items():
    assert linhas, 'o livro não tem ' + nome
    total += len(linhas)
    for origem, obtido in (('xlsx', obtido_xlsx), ('csv', obtido_csv)):
        if sorted(obtido[nome]) != sorted(linhas):
            falta = sorted(set(linhas) - set(obtido[nome]))[:3]
            sobra = sorted(set(obtido[nome]) - set(linhas))[:3]
            print(origem, nome, len(obtido[nome]), 'de', len(linhas), 'faltam', falta,
                  'sobram', sobra)
            sys.exit(1)
print('ok', total)
)PY";

// Unlike the office's fixture, this one creates no database: each test asks for its own and checks
// HasFailure before using it.
class Exportar : public kteste::TesteE2E {
 protected:
  Exportar() : TesteE2E("klivro-e2e-exportar") {}
};

// The text dump of the book serves as the reference, and both exports must carry the same figures.
// All three runs work on one database that nothing changes in between, so a difference can only
// come from the way the figures are written out.
TEST_F(Exportar, PlanilhaECsvTemAsFigurasDoDumpDoLivro) {
  const std::string db = NovoBancoDemo();
  ASSERT_FALSE(HasFailure());
  // Shared by the three runs: a different establishment or period in one of them would make the
  // comparison meaningless.
  const std::vector<std::string> selecao = {"--db",    db,          "--empresa", "1",
                                            "--estab", "1,2",       "--inicio",  "01/01/2026",
                                            "--fim",   "31/03/2026"};
  // The command has to come first, then the common selection, then what is particular to the run.
  auto args = [&](const std::string& comando, std::vector<std::string> extra) {
    std::vector<std::string> a = {comando};
    a.insert(a.end(), selecao.begin(), selecao.end());
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  const std::string dump = Pasta + "/livro.txt", xlsx = Pasta + "/livro.xlsx",
                    csv = Pasta + "/livro.csv";
  auto texto = Rodar(args("imprimir", {"--formato", "texto", "--saida", dump}));
  // Fatal, because without the dump there is nothing to compare the exports with.
  ASSERT_EQ(texto.Codigo, kSaidaSucesso) << texto.Erros;
  auto planilha = Rodar(args("exportar", {"--saida", xlsx}));
  ASSERT_EQ(planilha.Codigo, kSaidaSucesso) << planilha.Erros;
  // The text ends at the colon; the summary the tool prints after the path is not pinned.
  EXPECT_NE(planilha.Saida.find("Figuras do livro gravadas em " + xlsx + ": "), std::string::npos)
      << planilha.Saida;
  auto tabelas = Rodar(args("exportar", {"--saida", csv}));
  ASSERT_EQ(tabelas.Codigo, kSaidaSucesso) << tabelas.Erros;
  // The three bytes are the UTF-8 byte order mark. The script reads the file as utf-8-sig, which
  // drops it; read as plain UTF-8, the first column would not be called "tabela" and the lookup by
  // that name would fail. The "t" after \xBF is no hexadecimal digit, so the escape ends where it
  // should.
  EXPECT_EQ(LerArquivo(csv).rfind("\xEF\xBB\xBFtabela;estabelecimento;cnpj;inicio;fim;", 0), 0u);

  // With -c the paths arrive as argv[1] to argv[3], in this order. The script skips the dump's
  // module pages, keys each figure by CNPJ and period, and compares sorted lists, so row order is
  // free but a duplicate or missing row counts. "1.234,56" in the dump or CSV becomes 1234.56, and
  // a workbook number is rounded to two decimals before it is compared. The interpreter must be
  // able to import openpyxl.
  auto conferido = RodarProcesso("/usr/bin/python3", {"-c", kConferir, dump, xlsx, csv}, Pasta);
  // Differences are printed on stdout and a failed assertion goes to stderr, both with a non-zero
  // exit, so the two streams are shown.
  EXPECT_EQ(conferido.Codigo, 0) << conferido.Saida << conferido.Erros;
  // The total after "ok" is not fixed, but it cannot be zero: the script insists that each of its
  // five tables has rows in the dump.
  EXPECT_EQ(conferido.Saida.rfind("ok ", 0), 0u) << conferido.Saida << conferido.Erros;
}

// The refusals are of different kinds, some visible in the command line and others only after
// looking at the disk or the database; in each the output path must stay empty.
TEST_F(Exportar, PedidoRuimRecusadoSemDeixarArquivo) {
  const std::string db = NovoBancoDemo();
  ASSERT_FALSE(HasFailure());
  // Saida is kept apart from Extra because it is used twice: as the --saida argument and for the
  // check that no file was left there.
  struct Caso {
    const char* Nome;
    std::vector<std::string> Extra;
    std::string Saida;
    int Codigo;
    std::string Erro;
  };
  // An extension the tool does not write is a usage error, while a missing folder, a state without
  // establishments and an unknown company end in kSaidaErro. For the missing folder only the
  // program's name is expected, so the rest of that message is free.
  const Caso kCasos[] = {
      {"extensão",
       {},
       Pasta + "/livro.ods",
       kSaidaUso,
       "livro-apuracao: --saida deve terminar em .xlsx (planilha) ou .csv"},
      {"pasta inexistente", {}, Pasta + "/nao/livro.xlsx", kSaidaErro, "livro-apuracao: "},
      {"estado sem estabelecimento",
       {"--estado", "MG"},
       Pasta + "/livro.xlsx",
       kSaidaErro,
       "livro-apuracao: a empresa 1 não tem estabelecimento de MG"},
      {"empresa desconhecida",
       {"--empresa", "9"},
       Pasta + "/livro.xlsx",
       kSaidaErro,
       "livro-apuracao: Empresa não encontrada: 9"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Nome);
    std::vector<std::string> a = {"exportar", "--db",       db,        "--inicio", "01/01/2026",
                                  "--fim",    "31/03/2026", "--saida", c.Saida};
    // Company 1 is added only when the case does not name its own; otherwise the case with company
    // 9 would pass --empresa twice and its result would depend on which one the tool keeps.
    bool empresa = false;
    for (const auto& e : c.Extra) empresa = empresa || e == "--empresa";
    if (!empresa) a.insert(a.end(), {"--empresa", "1"});
    a.insert(a.end(), c.Extra.begin(), c.Extra.end());
    auto r = Rodar(a);
    EXPECT_EQ(r.Codigo, c.Codigo) << r.Erros;
    // A prefix test: the message must open stderr, with no warning before it.
    EXPECT_EQ(r.Erros.rfind(c.Erro, 0), 0u) << r.Erros;
    EXPECT_FALSE(fs::exists(c.Saida));
  }
  // Looks for leftovers under the temporary name as well, since the check on the final path would
  // miss them. It runs after the loop, so a remnant from any of the cases is caught, though the
  // trace no longer tells which.
  for (const auto& nome : ListarPasta(Pasta))
    EXPECT_EQ(nome.rfind(".klivro-saida-", 0), std::string::npos) << nome;
}

}  // namespace
