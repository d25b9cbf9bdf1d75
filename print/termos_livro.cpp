#include "print/termos_livro.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "base/erros.h"
#include "engine/relatorio.h"
#include "fiscal/controle_livro.h"
#include "fiscal/termos.h"
#include "host/format.h"
#include "host/services.h"
#include "print/arquivo_saida.h"
#include "print/assinatura_livro.h"
#include "print/banco_app.h"
#include "print/caminhos.h"
#include "print/impressao.h"
#include "print/livros_definitivos.h"
#include "print/servicos_app.h"

namespace {

// The page layout of the book: the terms are modules run inside it, with layouts of their own.
constexpr const char* kLayoutLivro = "livro_rj.json";
constexpr int kTermoAbertura = 1;
constexpr int kTermoEncerramento = 2;

std::string QualLivro(int livro, int estab) {
  return "o livro " + std::to_string(livro) + " do estabelecimento " + std::to_string(estab);
}

// What the control holds for the book; raises ErroApp for a book it has no prints of.
SituacaoLivro LerLivroDosTermos(Banco& banco, const PedidoImpressao& p, int livro) {
  const int estab = p.Estabs.front();
  auto s = LerSituacaoLivro(banco, p.Empresa, estab, livro);
  const std::string veja = " (veja 'livro-apuracao livros --db " + p.Db + " --empresa " +
                           std::to_string(p.Empresa) + " --estab " + std::to_string(estab) + "')";
  if (!s) throw ErroApp(QualLivro(livro, estab) + " não está no controle dos livros" + veja);
  if (!s->TemImpressoes)
    throw ErroApp(QualLivro(livro, estab) +
                  " não tem impressões registradas no controle dos livros" + veja);
  return *s;
}

// Which terms are printed, with the book's sheet count: those the book lacks, or both again.
ResultadoTermos EscolherTermos(const SituacaoLivro& s) {
  ResultadoTermos r;
  r.Livro = s;
  r.Registrado = !(s.AberturaEmitida && s.EncerramentoEmitido);
  r.Abertura = !r.Registrado || !s.AberturaEmitida;
  r.Encerramento = !r.Registrado || !s.EncerramentoEmitido;
  // The closing term takes the sheet after the last one recorded, unless it has one already.
  r.Folhas =
      s.EncerramentoEmitido && s.FolhaEncerramento > 0 ? s.FolhaEncerramento : s.UltimaFolha + 1;
  return r;
}

void AtribuirTermo(TkDMReport& modulo, const PedidoImpressao& p, const ResultadoTermos& r,
                   int tipo) {
  TkpqPowerParam& t = modulo.GetParams();
  t.SetValues("pTermo", IntToStr(tipo));
  t.SetValues("pTipoLivro", IntToStr(kTipoLivroApuracaoICMS));
  t.SetValues("pNumeroLivro", IntToStr(r.Livro.Livro));
  t.SetValues("pNumeroFolha", IntToStr(r.Folhas));
  // The whole book: from the first day of its first recorded print to the last of its last.
  t.SetValues("pDataInicial", DateToStr(r.Livro.DataInicial));
  t.SetValues("pDataFinal", DateToStr(r.Livro.DataFinal));
  t.SetValues("pAssinCont", p.AssinaturaContador ? "1" : "0");
  t.SetValues("pCodigoCont", p.CodigoContador ? IntToStr(*p.CodigoContador) : "");
  t.SetValues("pAssinSocio", p.AssinaturaSocio ? "1" : "0");
  t.SetValues("pCodigoEmpresa", IntToStr(p.Empresa));
  t.SetValues("pCodigoEstab", IntToStr(p.Estabs.front()));
}

// The terms run on the engine into the outputs (still under their temporary names).
void ImprimirTermos(const PedidoImpressao& p, SaidasImpressao& saidas, ResultadoTermos& r,
                    AssinaturaLivro* assinatura) {
  TkRelatorioMotor relatorio(p.Layouts + "/" + kLayoutLivro, nullptr, saidas.Destinos());
  relatorio.SetDiretorioLayouts(p.Layouts);
  if (saidas.TemArquivo() && !p.Texto) relatorio.SetPdfNoLugar(p.Saida);
  if (assinatura)
    relatorio.OnPagina = [assinatura](const TkPaginaImpressa& pagina) {
      assinatura->Pagina(pagina);
    };
  std::unique_ptr<TkDMReport> modulo(
      CriarModuloTermo(p.Modelo == 1 ? kClasseTermoAbertEncerGrafico : kClasseTermoAbertEncer));
  relatorio.CarregarLayoutModulo(modulo->NomeLayout());
  relatorio.Executar([&] {
    for (int tipo : {kTermoAbertura, kTermoEncerramento}) {
      if ((tipo == kTermoAbertura && !r.Abertura) ||
          (tipo == kTermoEncerramento && !r.Encerramento))
        continue;
      AtribuirTermo(*modulo, p, r, tipo);
      relatorio.RepInterno(modulo.get());
    }
  });
  r.Paginas = relatorio.Paginas();
  r.Mensagens = MensagensDoRelatorio(relatorio);
}

// Signs the file, then gives it its name together with the record of the terms (when they were
// issued now), as a print's book is concluded.
void ConcluirTermos(const PedidoImpressao& p, Banco& banco, SaidasImpressao& saidas,
                    const ResultadoTermos& r, AssinaturaLivro* assinatura) {
  saidas.FecharTexto();
  ConclusaoPedida conclusao;
  conclusao.Saidas = saidas.Completas(r.Paginas);
  if (assinatura) {
    assinatura->Assinar(saidas.Destinos().CaminhoPdf);
    conclusao.Saidas.front()->Sincronizar();
    saidas.Reler(r.Paginas);
  }
  if (r.Registrado) {
    const SituacaoLivro& s = r.Livro;
    // An opening term whose sheet 1 a page already took is issued without a sheet number.
    const int folhaAbertura = r.Abertura && !s.PaginaNaFolha1 ? 1 : 0;
    conclusao.Gravar = [&banco, &r, folhaAbertura] {
      RegistrarTermosLivro(banco, r.Livro, folhaAbertura, r.Folhas);
    };
    conclusao.Chaves = {
        ChaveTermosLivro(s.Empresa, s.Estab, kTipoLivroApuracaoICMS, s.Livro, r.Folhas)};
    conclusao.Diario = DiarioDoBanco(p.Db, banco);
    conclusao.Registrado = [&banco](const std::vector<ChaveRegistro>& k) {
      return LivrosImpressosRegistrados(banco, k);
    };
    conclusao.BancoDoRegistro = &banco;
    conclusao.Situacao = [&banco](const std::string& m) {
      return banco.Conexao().SituacaoDaGravacao(m);
    };
    if (!saidas.TemArquivo()) {
      // Text on standard output has no name to stand under: it is complete once flushed.
      conclusao.Gravar();
      conclusao.Gravar = nullptr;
    }
  }
  const bool definitivo = static_cast<bool>(conclusao.Gravar);
  ConcluirSaidas(conclusao);
  if (definitivo) AnotarLivrosDefinitivos(conclusao.Diario, saidas.DestinosDoLivro());
}

}  // namespace

ResultadoTermos EmitirTermosDoLivro(const PedidoImpressao& p, int livro) {
  ResultadoTermos r;
  {
    auto leitura = AbrirBancoExistente(p.Db, false);
    ConferirSelecao(*leitura, p.Db, p.Empresa, p.Estabs);
    r = EscolherTermos(LerLivroDosTermos(*leitura, p, livro));
  }
  if (r.Registrado && (EhConexaoPostgreSQL(p.Db) || (Existe(p.Db) && !EhDiretorio(p.Db))))
    ConferirBancoGravavel(p.Db, "os termos emitidos são gravados no controle dos livros",
                          kDireitosTermos);
  // Opening it finishes what a print killed while concluding left (AbrirBancoExistente); read
  // again: what a recovered conclusion recorded counts.
  auto banco = AbrirBancoExistente(p.Db, r.Registrado);
  r = EscolherTermos(LerLivroDosTermos(*banco, p, livro));
  std::unique_ptr<AssinaturaLivro> assinatura;
  if (!p.Assinatura.Certificado.empty())
    assinatura = std::make_unique<AssinaturaLivro>(p.Assinatura, *banco, p.Empresa, p.Estabs,
                                                   p.CodigoContador);
  if (!p.Saida.empty())
    ConferirSubstituicao(DiarioDoBanco(p.Db, *banco), p.Saida, p.SubstituirArquivos);
  ServicosApp servicos(*banco, PoliticaResposta{false, false});
  ServicosNoEscopo instalados(&servicos);
  SaidasImpressao saidas(p);
  try {
    ImprimirTermos(p, saidas, r, assinatura.get());
    ConcluirTermos(p, *banco, saidas, r, assinatura.get());
  } catch (const EDatabaseError& e) {
    throw ErroApp(e.what());
  }
  return r;
}
