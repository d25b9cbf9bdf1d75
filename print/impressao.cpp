#include "print/impressao.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>
#include <utility>

#include "base/erros.h"
#include "efd/conciliacao.h"
#include "engine/saida.h"
#include "fiscal/conferencia_dados.h"
#include "fiscal/conferencia_valores.h"
#include "fiscal/controle_livro.h"
#include "fiscal/estabelecimentos.h"
#include "fiscal/livros_impressos.h"
#include "host/format.h"
#include "print/apresentacao.h"
#include "print/banco_app.h"
#include "print/caminhos.h"
#include "print/formulario.h"
#include "print/livros_definitivos.h"
#include "print/plugin_carregado.h"
#include "print/progresso_impressao.h"
#include "print/terminal.h"
#include "signature/assinatura_pdf.h"

namespace {
// Main layout of the book, inside the layouts folder.
constexpr const char* kLayoutLivro = "livro_rj.json";

// State of the selected establishments, when they share one.
std::string EstadoDosEstabelecimentos(TkClientDataSet& ds) {
  std::set<std::string> ufs;
  TField* f = ds.FieldByName("SiglaEstado");
  TField* codigo = ds.FindField("CodigoEstab");
  for (ds.First(); !ds.Eof(); ds.Next()) {
    ufs.insert(Trim(f->AsString()));
    if (Trim(f->AsString()).empty() && codigo)
      throw ErroApp("o estabelecimento " + codigo->AsString() +
                    " não tem o estado (UF) cadastrado; corrija o cadastro do estabelecimento ou "
                    "informe o estado do livro com --estado");
  }
  ds.First();
  if (ufs.size() == 1 && !ufs.begin()->empty()) return *ufs.begin();
  std::string lista;
  for (const auto& u : ufs) lista += (lista.empty() ? "" : ", ") + (u.empty() ? "?" : u);
  throw ErroUso("os estabelecimentos escolhidos são de estados diferentes (" + lista +
                "); informe o estado do livro com --estado");
}

int Ano(const std::string& data) {
  int a = 0, m = 0, d = 0;
  DecodeDate(StrToDate(data), a, m, d);
  return a;
}

// With one book per fiscal year the book changes at the new year's first page, where a print
// puts no terms: terms inside a print of such a book are printed one year at a time.
void ConferirTermosNoAno(Banco& banco, const PedidoImpressao& p, TkClientDataSet& estabs) {
  if (!p.Termos || Ano(p.Inicio) == Ano(p.Fim)) return;
  TField* codigo = estabs.FieldByName("CodigoEstab");
  for (estabs.First(); !estabs.Eof(); estabs.Next()) {
    const int estab = codigo->AsInteger();
    const auto n = LerNumeracaoLivro(banco, p.Empresa, estab);
    if (n && n->LivroPorAno) {
      estabs.First();
      throw ErroUso("o estabelecimento " + std::to_string(estab) +
                    " tem um livro por ano e o intervalo passa de um ano para o outro: com "
                    "--termos, imprima cada ano separadamente");
    }
  }
  estabs.First();
}

}  // namespace

std::string EstabsDoEstadoDoLivro(PedidoImpressao& p) {
  if (!p.Estabs.empty()) return {};
  auto banco = AbrirBancoExistente(p.Db, false);
  ConferirSelecao(*banco, p.Db, p.Empresa, {});
  const bool padrao = p.Estado.empty();
  if (padrao) p.Estado = "RJ";
  std::string fora;
  std::set<std::string> outros;
  for (const auto& e : ListarEstabelecimentos(*banco, p.Empresa)) {
    const std::string uf = Trim(e.SiglaEstado);
    if (uf == p.Estado) {
      p.Estabs.push_back(e.Codigo);
      continue;
    }
    fora += (fora.empty() ? "" : ", ") + std::to_string(e.Codigo) + " \u2014 " + Trim(e.Nome) +
            " (" + (uf.empty() ? "estado não informado" : uf) + ")";
    if (!uf.empty()) outros.insert(uf);
  }
  std::string dica;
  for (const auto& uf : outros) dica += (dica.empty() ? "" : " ou ") + ("--estado " + uf);
  if (p.Estabs.empty())
    throw ErroUso("nenhum estabelecimento da empresa " + std::to_string(p.Empresa) + " é de " +
                  p.Estado + (padrao ? " (sem --estado, o livro é do RJ)" : "") +
                  (dica.empty() ? "" : "; informe o estado do livro com " + dica));
  if (fora.empty()) return {};
  return "Aviso: o livro de " + p.Estado + " leva só os estabelecimentos de " + p.Estado +
         "; ficaram de fora: " + fora +
         (dica.empty() ? "" : " (para o livro deles, use " + dica + ")");
}

PreparoImpressao ConferirImpressao(const PedidoImpressao& p, bool dados) {
  ConferirCombinacoes(p);
  PreparoImpressao r;
  if (p.AtualizarControle && (EhConexaoPostgreSQL(p.Db) || (Existe(p.Db) && !EhDiretorio(p.Db))))
    ConferirBancoGravavel(p.Db, "--atualizar-controle precisa gravar nele o controle dos livros",
                          {{"LIVROIMPRESSO", "INSERT"},
                           {"NUMERACAOLIVRO", "INSERT"},
                           {"LIVROARQUIVO", "INSERT"},
                           {"AUDITORIA", "INSERT"}});
  // Opening it finishes what a print killed while concluding left (AbrirBancoExistente).
  r.BancoFiscal = AbrirBancoExistente(p.Db, p.AtualizarControle);
  // A definitive print records sheets for what it printed: never from a damaged file. A worker
  // of a parallel print leaves it to its parent.
  if (p.AtualizarControle && p.ParteFd < 0) ConferirIntegridade(p.Db, *r.BancoFiscal);
  ConferirSelecao(*r.BancoFiscal, p.Db, p.Empresa, p.Estabs);
  if (dados) ConferirDadosDaImpressao(p, r);
  if (!p.Assinatura.Certificado.empty())
    r.Assinatura = std::make_unique<AssinaturaLivro>(p.Assinatura, *r.BancoFiscal, p.Empresa,
                                                     p.Estabs, p.CodigoContador);
  r.Estabs.reset(CriarDataSetEstabelecimentos(*r.BancoFiscal, p.Empresa, p.Estabs));
  r.Estado = p.Estado.empty() ? EstadoDosEstabelecimentos(*r.Estabs) : p.Estado;
  ConferirTermosNoAno(*r.BancoFiscal, p, *r.Estabs);
  r.Periodos = LerPeriodosDaImpressao(*r.BancoFiscal, p, *r.Estabs);
  ConferirPeriodosEFormulario(*r.BancoFiscal, p, *r.Estabs, r.Periodos);

  if (!EhDiretorio(p.Layouts))
    throw ErroApp("pasta de layouts não encontrada: " + p.Layouts + " (informe-a com --layouts)");
  r.Layout = p.Layouts + "/" + kLayoutLivro;
  if (!Existe(r.Layout))
    throw ErroApp("layout do livro não encontrado: " + r.Layout +
                  " (informe a pasta com --layouts)");

  // A slip of the keyboard must not replace the database (or its journal) with the book.
  const std::string diario = DiarioDoBanco(p.Db, *r.BancoFiscal);
  for (const auto& [opcao, caminho] :
       {std::pair<const char*, const std::string&>{"--saida", p.Saida},
        {"--mensagens", p.Mensagens}}) {
    if (caminho.empty()) continue;
    for (const char* sufixo : {"", "-wal", "-shm"})
      if (MesmoArquivo(caminho, p.Db + sufixo))
        throw ErroUso(std::string(opcao) + " indica o próprio banco de dados (" + p.Db + sufixo +
                      "); escolha outro arquivo");
    // The journal is removed when a conclusion ends: a book under its name would go with it.
    if (DestinoReal(caminho) == diario)
      throw ErroUso(std::string(opcao) + " indica o diário de conclusão das impressões do banco (" +
                    diario + "); escolha outro arquivo");
  }
  // A recorded definitive book or a signed PDF is replaced only when asked.
  if (!p.Saida.empty()) ConferirSubstituicao(diario, p.Saida, p.SubstituirArquivos);
  if (!p.SaidaPorEstabelecimento.empty()) {
    TField* estab = r.Estabs->FieldByName("CodigoEstab");
    for (r.Estabs->First(); !r.Estabs->Eof(); r.Estabs->Next())
      ConferirSubstituicao(
          diario,
          NomeArquivoPorEstabelecimento(p.SaidaPorEstabelecimento, p.Empresa, estab->AsInteger(),
                                        p.Inicio, p.Fim, !p.AtualizarControle),
          p.SubstituirArquivos);
    r.Estabs->First();
  }
  return r;
}

void ConferirDadosDaImpressao(const PedidoImpressao& p, PreparoImpressao& preparo) {
  ConferirDadosDoLivro(*preparo.BancoFiscal, p.Empresa, p.Estabs, StrToDate(p.Inicio),
                       StrToDate(p.Fim));
  ConferirValoresDoLivro(*preparo.BancoFiscal, p.Empresa, p.Estabs, StrToDate(p.Inicio),
                         StrToDate(p.Fim));
}

SaidasImpressao::SaidasImpressao(const PedidoImpressao& p)
    : FSaida(p.Saida), FTexto(p.Texto), FCsvVirgula(p.CsvVirgula) {
  if (!p.Saida.empty()) FArquivo.emplace(p.Saida);
  // A draft's files never take a definitive book's name.
  if (!p.SaidaPorEstabelecimento.empty())
    FPorEstab = std::make_unique<SaidasPorEstabelecimento>(p.SaidaPorEstabelecimento, p.Empresa,
                                                           p.Inicio, p.Fim, !p.AtualizarControle);
  if (!p.Mensagens.empty()) FCsv.emplace(p.Mensagens);
  // Two spellings of one file (./livro.pdf, a link) would have the CSV replace the book.
  if (FArquivo && FCsv && FArquivo->Destino() == FCsv->Destino())
    throw ErroUso("--saida e --mensagens indicam o mesmo arquivo; use arquivos diferentes");
  if (p.Texto) {
    if (FArquivo) {
      FTextoArquivo.open(FArquivo->Temporario(), std::ios::binary | std::ios::trunc);
      if (!FTextoArquivo)
        throw ErroApp("não é possível gravar em " + p.Saida + ": " +
                      MotivoErro(errno, PastaDe(FArquivo->Destino())));
      FDestinos.Texto = &FTextoArquivo;
    } else {
      FDestinos.Texto = &std::cout;
    }
  } else if (FArquivo) {
    FDestinos.CaminhoPdf = FArquivo->Temporario();
  }  // neither: the pages go only where the caller sends them (Destinos().Outra, a preview)
}

void SaidasImpressao::FecharTexto() {
  if (FTextoArquivo.is_open()) {
    FTextoArquivo.close();
    if (!FTextoArquivo)
      throw ErroApp("não é possível gravar em " + FSaida + ": " +
                    MotivoErro(errno, PastaDe(FArquivo->Destino())) + "; nada foi gravado");
  } else if (FTexto) {
    // A text lost to a failed write (a full disk) is a failed print: nothing may be recorded.
    std::cout.flush();
    if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout))
      throw ErroApp("não foi possível escrever o texto do livro na saída padrão; nada foi gravado");
  }
}

void SaidasImpressao::GravarCSV(const std::vector<MensagemRelatorio>& msgs) {
  if (!FCsv) return;
  GravarMensagensCSV(msgs, FCsv->Temporario(), FCsv->Nome(), FCsvVirgula);
  FCsv->Sincronizar();
}

std::vector<ArquivoSaida*> SaidasImpressao::Completas(int paginas) {
  std::vector<ArquivoSaida*> r;
  if (FArquivo) {
    FArquivo->Sincronizar();
    // Read back as a reader would: a PDF cut short anywhere has no trailer or page tree.
    if (!FTexto) Reler(paginas);
    r.push_back(&*FArquivo);
  }
  if (FPorEstab) {
    const std::vector<ArquivoSaida*> partes = FPorEstab->Completas(paginas);
    r.insert(r.end(), partes.begin(), partes.end());
  }
  if (FCsv) r.push_back(&*FCsv);
  return r;
}

std::vector<std::string> SaidasImpressao::DestinosDoLivro() const {
  std::vector<std::string> r;
  if (FArquivo) r.push_back(FArquivo->Destino());
  if (FPorEstab) r.insert(r.end(), FPorEstab->Arquivos().begin(), FPorEstab->Arquivos().end());
  return r;
}

void SaidasImpressao::Reler(int paginas) {
  int lidas = ContarPaginasPdf(FArquivo->Temporario());
  if (lidas < 0 || (paginas > 0 && lidas != paginas))
    throw ErroApp("o PDF gravado em " + FSaida +
                  " não pôde ser lido de volta inteiro; nada foi gravado");
}

std::vector<ArquivoDoLivro> SaidasImpressao::ArquivosDoLivro() const {
  std::vector<ArquivoDoLivro> r;
  auto arquivo = [&r, this](const ArquivoSaida& a, std::vector<int> estabs) {
    ArquivoDoLivro x;
    x.Resumo = ResumoArquivo(a.Temporario());
    if (!FTexto) x.Identidade = IdentidadePdf(a.Temporario());
    x.Nome = a.Destino();
    std::error_code erro;
    x.Tamanho = static_cast<int64_t>(std::filesystem::file_size(a.Temporario(), erro));
    x.Estabs = std::move(estabs);
    r.push_back(std::move(x));
  };
  if (FArquivo) arquivo(*FArquivo, {});
  if (FPorEstab)
    for (size_t i = 0; i < FPorEstab->Saidas().size(); ++i)
      arquivo(*FPorEstab->Saidas()[i], {FPorEstab->Estabelecimentos()[i]});
  return r;
}

void SaidasImpressao::ConcluirSoMensagens() {
  if (FCsv) ConcluirSaidas({{&*FCsv}, {}, {}, {}, {}});
}

// The error itself is reported by the caller, so a CSV that cannot be written only adds a warning.
void SaidasImpressao::RelatarFalha(std::vector<MensagemRelatorio> msgs, const std::string& erro) {
  ImprimirMensagens(msgs, stderr);
  if (!FCsv) return;
  msgs.push_back({TkTipoMensagem::tmErro, erro});
  try {
    GravarCSV(msgs);
    ConcluirSoMensagens();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Aviso: %s\n", e.what());
  }
}

std::vector<MensagemRelatorio> MensagensDoRelatorio(const TkRelatorioMotor& rel) {
  std::vector<MensagemRelatorio> out;
  bool cancelamento = false;
  for (const auto& m : rel.Mensagens()) {
    // Both passes of a declined two-pass print post the cancellation; the user sees it once.
    if (m.Tipo == TkTipoMensagem::tmInformacao) {
      if (cancelamento) continue;
      cancelamento = true;
    }
    out.push_back({m.Tipo, m.Texto});
  }
  return out;
}

ResultadoImpressao ExecutarImpressao(const PedidoImpressao& p, PreparoImpressao& preparo,
                                     SaidasImpressao& saidas, const AcompanharImpressao& acompanhar,
                                     const std::function<void(const EstadoProgresso&)>& periodos) {
  PluginCarregado plugin(p.Plugin);

  TkRelatorioMotor relatorio(preparo.Layout, preparo.Estabs.get(), saidas.Destinos());
  relatorio.SetDiretorioLayouts(p.Layouts);
  // The bar would be drawn into the text a pager or the terminal is showing on standard output.
  ProgressoImpressao barra(relatorio, *preparo.Estabs, preparo.Periodos, p.Termos ? 2 : 1,
                           saidas.TextoNaSaidaPadrao() ? nullptr : stderr);
  barra.OnEstado = periodos;
  if (EscolhaLocalAssinatura* l = preparo.LocalDaParte.get())
    relatorio.OnPagina = [l](const TkPaginaImpressa& pagina) { l->Pagina(pagina); };
  if (AssinaturaLivro* a = preparo.Assinatura.get()) {
    // With one file per establishment, the page went to the file opened last.
    static const std::string kUmArquivo;
    SaidasPorEstabelecimento* partes = saidas.PorEstabelecimento();
    relatorio.OnPagina = [a, partes](const TkPaginaImpressa& pagina) {
      a->Pagina(pagina, partes ? partes->Arquivos().back() : kUmArquivo);
    };
  }
  TkApresentacao apresentacao = ApresentacaoDoLivro(p, *preparo.BancoFiscal, *preparo.Estabs);
  if (SaidasPorEstabelecimento* partes = saidas.PorEstabelecimento()) {
    const std::string empresa = NomeDaEmpresa(*preparo.BancoFiscal, p.Empresa);
    relatorio.SetDivisaoPdf(partes->Divisao(*preparo.Estabs, [&p, empresa](const std::string& e) {
      return TituloDoLivro(empresa, e, p.Inicio, p.Fim);
    }));
  }
  relatorio.SetApresentacao(std::move(apresentacao));
  if (saidas.TemArquivo() && !p.Texto) relatorio.SetPdfNoLugar(p.Saida);
  InterrupcaoNoEscopo interrupcao;
  relatorio.OnProgresso = [&](int feitos, int total) {
    // The error unwinds the plug-in's pass like any other: outputs abandoned, nothing recorded.
    if (InterrupcaoNoEscopo::Pedida())
      throw ErroCancelado("impressão interrompida pelo usuário; nada foi gravado");
    // The browser form follows the establishments as before; the terminal line, the periods.
    if (acompanhar)
      acompanhar(relatorio.IsDrawNormal() ? "Imprimindo" : "Contando páginas", feitos, total);
    barra.EstabelecimentoConcluido(feitos, total);
  };

  std::unique_ptr<TkrwBaseDll> livro = plugin.Criar(relatorio);
  FormularioParametros form(relatorio.GetParams(), *livro);
  PreencherFormulario(form, p, preparo.Estado);

  std::vector<std::string> divergencias;
  try {
    LeituraNoEscopo snapshot(*preparo.BancoFiscal);
    barra.Iniciar();
    relatorio.Executar([&] { livro->ImprimirInterno(); });
    // Read in the print's snapshot, so the warnings speak of the figures just printed.
    divergencias = DivergenciasApuracao(*preparo.BancoFiscal, p.Empresa, p.Estabs,
                                        StrToDate(p.Inicio), StrToDate(p.Fim));
    snapshot.Encerrar();
  } catch (const std::exception& e) {
    barra.Encerrar();
    saidas.RelatarFalha(barra.Mensagens(), e.what());
    throw;
  }
  livro.reset();
  barra.Encerrar();
  ResultadoImpressao r;
  r.Mensagens = barra.Mensagens();
  r.Divergencias = divergencias.size();
  for (auto& d : divergencias) r.Mensagens.push_back({TkTipoMensagem::tmAviso, std::move(d)});
  r.Paginas = relatorio.Paginas();
  return r;
}

void ConcluirImpressao(const PedidoImpressao& p, Banco& banco, SaidasImpressao& saidas,
                       ServicosApp& servicos, const ResultadoImpressao& r,
                       AssinaturaLivro* assinatura) {
  const auto& msgs = r.Mensagens;
  saidas.FecharTexto();
  try {
    saidas.GravarCSV(msgs);
    ConclusaoPedida conclusao;
    // The book is read back whole before the signature's incremental update and again after
    // it; the signed file reaches the disk before anything is recorded.
    conclusao.Saidas = saidas.Completas(r.Paginas);
    if (assinatura) {
      if (SaidasPorEstabelecimento* partes = saidas.PorEstabelecimento()) {
        partes->Assinar(*assinatura);
        partes->Completas(r.Paginas);
      } else {
        assinatura->Assinar(saidas.Destinos().CaminhoPdf);
        conclusao.Saidas.front()->Sincronizar();
        saidas.Reler(r.Paginas);
      }
    }
    if (servicos.TemControlePendente()) {
      // The digests of the files as they will stand, signed, recorded with their rows.
      servicos.FixarArquivos(saidas.ArquivosDoLivro());
      conclusao.Gravar = [&] { servicos.GravarControleLivro(); };
      conclusao.Chaves = servicos.ChavesPendentes();
      conclusao.Diario = DiarioDoBanco(p.Db, banco);
      conclusao.Registrado = [&](const std::vector<ChaveRegistro>& k) {
        return LivrosImpressosRegistrados(banco, k);
      };
      conclusao.BancoDoRegistro = &banco;
      conclusao.Situacao = [&banco](const std::string& m) {
        return banco.Conexao().SituacaoDaGravacao(m);
      };
      if (!saidas.TemArquivo() && !saidas.PorEstabelecimento()) {
        // Text on standard output has no name to stand under: it is complete once flushed.
        conclusao.Gravar();
        conclusao.Gravar = nullptr;
      }
    }
    const bool definitivo = static_cast<bool>(conclusao.Gravar);
    ConcluirSaidas(conclusao);
    if (definitivo) AnotarLivrosDefinitivos(conclusao.Diario, saidas.DestinosDoLivro());
  } catch (const std::exception& e) {
    saidas.RelatarFalha(msgs, e.what());
    throw;
  }
}
