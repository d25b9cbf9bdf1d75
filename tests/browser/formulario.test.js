// The browser form of `livro-apuracao servir`, driven in Debian's chromium (headless) through
// playwright-core. Run by ctest (tests/CMakeLists.txt) with LIVRO_APURACAO naming the tool.
'use strict';

const { test, before, after, describe } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const kFerramenta = process.env.LIVRO_APURACAO;
const kShared = process.env.KLIVRO_SHARED || path.join(__dirname, '..', '..', '..', 'shared');
const kCapturas = process.env.KLIVRO_CAPTURAS; // folder for the README's screenshots, when set

function acharChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const nome of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', 'command -v ' + nome]).toString().trim();
    } catch (e) { /* next */ }
  }
  throw new Error('chromium não encontrado (instale o pacote chromium ou defina CHROMIUM)');
}

const pasta = fs.mkdtempSync(path.join(os.tmpdir(), 'livro-navegador-'));
const banco = path.join(pasta, 'demo.db');
const saidas = path.join(pasta, 'livros');
let servidor, endereco, token, base, navegador;

function iniciarServidor(db, pastaSaida, env = process.env) {
  return new Promise((ok, falha) => {
    const p = spawn(kFerramenta, ['servir', '--db', db, '--porta', '0', '--pasta-saida', pastaSaida],
      { stdio: ['ignore', 'pipe', 'pipe'], env });
    let saida = '';
    let erros = '';
    p.stdout.on('data', (d) => {
      saida += d;
      const m = saida.match(/(http:\/\/127\.0\.0\.1:\d+)\/\?token=([0-9a-f]+)/);
      if (m) ok({ processo: p, endereco: m[0], base: m[1], token: m[2], erros: () => erros });
    });
    p.stderr.on('data', (d) => { erros += d; });
    p.on('exit', (c) => falha(new Error('servir terminou (' + c + '): ' + erros)));
  });
}

function sql(db, consulta) {
  return execFileSync('sqlite3', [db, consulta]).toString().trim();
}

// A raw request, so that headers a browser would not let a page forge can be sent.
function pedir(url, { metodo = 'GET', cabecalhos = {}, corpo } = {}) {
  return new Promise((ok, falha) => {
    const r = http.request(url, { method: metodo, headers: cabecalhos }, (res) => {
      let d = '';
      res.on('data', (c) => { d += c; });
      res.on('end', () => ok({ status: res.statusCode, corpo: d, cabecalhos: res.headers }));
    });
    r.on('error', falha);
    if (corpo) r.write(corpo);
    r.end();
  });
}

// Pages of a PDF as text, one entry per page.
function paginasPdf(arquivo) {
  return execFileSync('pdftotext', ['-layout', arquivo, '-']).toString().split('\f')
    .filter((p, i, a) => i < a.length - 1 || p.trim() !== '');
}

// A downloaded PDF read back as the C++ suites read theirs: qpdf --check clean, every font an
// embedded subset with a ToUnicode map (pdffonts' emb, sub and uni columns).
function conferirPdf(arquivo) {
  const check = spawnSync('qpdf', ['--check', arquivo], { encoding: 'utf8' });
  assert.equal(check.status, 0, `${arquivo}: qpdf --check recusou o PDF:\n${check.stdout}${check.stderr}`);
  const fontes = execFileSync('pdffonts', [arquivo]).toString().split('\n').slice(2)
    .filter((l) => l.trim() !== '');
  for (const l of fontes) {
    assert.match(l, /\syes\s+yes\s+yes\s+\d+\s+\d+\s*$/, `${arquivo}: fonte não embutida em subconjunto: ${l}`);
  }
}

async function abrirFormulario() {
  const contexto = await navegador.newContext({ acceptDownloads: true, viewport: { width: 1200, height: 900 } });
  const pagina = await contexto.newPage();
  await pagina.goto(endereco);
  await pagina.waitForSelector('body[data-pronto="1"]');
  return { contexto, pagina };
}

// Polls a condition in the page (the page's own policy forbids the evaluated strings that
// waitForFunction relies on).
async function esperar(pagina, condicao, arg) {
  const limite = Date.now() + 20000;
  for (;;) {
    if (await pagina.evaluate(condicao, arg)) return;
    if (Date.now() > limite) throw new Error('condição não atingida: ' + condicao.toString());
    await new Promise((ok) => setTimeout(ok, 50));
  }
}

// The form has applied every change sent to the server.
const aplicado = (pagina) => pagina.waitForSelector('body[data-pendentes="0"]');

async function digitar(pagina, seletor, texto) {
  await pagina.fill(seletor, texto);
  await pagina.press(seletor, 'Tab');
  await aplicado(pagina);
}

async function preencherPeriodo(pagina, inicio, fim) {
  await digitar(pagina, '#pDataInicial', inicio);
  await digitar(pagina, '#pDataFinal', fim);
}

async function marcar(pagina, seletor, valor) {
  await pagina.setChecked(seletor, valor);
  await aplicado(pagina);
}

before(async () => {
  assert.ok(kFerramenta, 'defina LIVRO_APURACAO com o executável');
  execFileSync(kFerramenta, ['demo', '--db', banco]);
  fs.mkdirSync(saidas);
  servidor = await iniciarServidor(banco, saidas);
  ({ endereco, base, token } = servidor);
  navegador = await chromium.launch({
    executablePath: acharChromium(),
    headless: true,
    // Playwright passes --no-sandbox itself unless the sandbox is asked for; root cannot have it.
    chromiumSandbox: process.getuid() !== 0,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
});

// Ctrl-C stops the server cleanly: exit code 0 (a sanitizer's report would make it fail).
function encerrar(s) {
  return new Promise((ok) => {
    s.processo.removeAllListeners('exit');
    s.processo.on('exit', (codigo, sinal) => ok({ codigo, sinal }));
    s.processo.kill('SIGINT');
  });
}

after(async () => {
  if (navegador) await navegador.close();
  if (servidor) {
    const fim = await encerrar(servidor);
    assert.deepEqual(fim, { codigo: 0, sinal: null }, servidor.erros());
    assert.match(servidor.erros(), /Servidor encerrado\./);
  }
  fs.rmSync(pasta, { recursive: true, force: true });
});

describe('acesso', () => {
  test('sem a chave, com chave errada, de outro Host ou de outra Origin: recusado', async () => {
    const casos = [
      { nome: 'sem chave', url: base + '/api/dados' },
      { nome: 'sem chave, página', url: base + '/index.html' },
      { nome: 'chave errada', url: base + '/?token=' + '0'.repeat(32) },
      { nome: 'Host estranho (rebinding)', url: base + '/api/dados',
        cabecalhos: { Host: 'exemplo.com:80', 'X-Livro-Token': token } },
      { nome: 'Origin estranha', url: base + '/api/formulario', metodo: 'POST', corpo: '{}',
        cabecalhos: { Origin: 'http://exemplo.com', 'X-Livro-Token': token,
          'Content-Type': 'application/json' } },
    ];
    for (const c of casos) {
      const r = await pedir(c.url, { metodo: c.metodo, cabecalhos: c.cabecalhos, corpo: c.corpo });
      assert.equal(r.status, 403, c.nome);
      assert.doesNotMatch(r.corpo, /Comercial Fluminense/, c.nome);
    }
    const semChave = await pedir(base + '/api/dados');
    assert.match(semChave.corpo, /Acesso recusado: abra o endereço com a chave de acesso/);
    const certo = await pedir(base + '/api/dados', { cabecalhos: { 'X-Livro-Token': token } });
    assert.equal(certo.status, 200);
    assert.match(certo.corpo, /Comercial Fluminense/);
  });

  test('a chave do endereço vira cookie e sai da barra de endereços', async () => {
    const { contexto, pagina } = await abrirFormulario();
    assert.doesNotMatch(pagina.url(), /token=/);
    assert.equal(await pagina.textContent('#banco'), banco);
    await contexto.close();
  });
});

describe('formulário', () => {
  test('campos habilitados e desabilitados pelas regras do plug-in', async () => {
    const { contexto, pagina } = await abrirFormulario();
    // Each step is what the user changes; then the fields it must leave open (true) or closed.
    const kCasos = [
      { passo: 'formulário aberto', muda: null,
        espera: { pAssinCont: false, pAssinSocio: false, pCodigoCont: false } },
      { passo: 'termos marcados', muda: ['#pImprimirTermos', true],
        espera: { pAssinCont: true, pAssinSocio: true, pCodigoCont: false } },
      { passo: 'assinatura do contador marcada', muda: ['#pAssinCont', true],
        espera: { pAssinCont: true, pAssinSocio: true, pCodigoCont: true } },
      { passo: 'assinatura do sócio não muda o código', muda: ['#pAssinSocio', true],
        espera: { pAssinCont: true, pAssinSocio: true, pCodigoCont: true } },
      { passo: 'assinatura do contador desmarcada', muda: ['#pAssinCont', false],
        espera: { pAssinCont: true, pAssinSocio: true, pCodigoCont: false } },
      { passo: 'contador de novo', muda: ['#pAssinCont', true],
        espera: { pAssinCont: true, pAssinSocio: true, pCodigoCont: true } },
      { passo: 'termos desmarcados fecham os três', muda: ['#pImprimirTermos', false],
        espera: { pAssinCont: false, pAssinSocio: false, pCodigoCont: false } },
      { passo: 'termos de novo: o código segue a assinatura guardada', muda: ['#pImprimirTermos', true],
        espera: { pAssinCont: true, pAssinSocio: true, pCodigoCont: true } },
    ];
    for (const c of kCasos) {
      if (c.muda) await marcar(pagina, c.muda[0], c.muda[1]);
      for (const [campo, aberto] of Object.entries(c.espera))
        assert.equal(await pagina.isEnabled('#' + campo), aberto, c.passo + ': ' + campo);
    }
    await marcar(pagina, '#pImprimirTermos', false);
    // The reason for a closed field is on hover and beside it.
    const motivo = await pagina.getAttribute('[data-para="pAssinCont"]', 'title');
    assert.match(motivo, /só é impressa nos termos/);
    assert.match(await pagina.textContent('#motivo-pCodigoCont'), /só vale nos termos/);
    await marcar(pagina, '#pImprimirTermos', true);
    await marcar(pagina, '#pAssinCont', false);
    assert.match(await pagina.getAttribute('[data-para="pCodigoCont"]', 'title'),
      /só vale com a assinatura do contador/);
    await contexto.close();
  });

  test('datas fora de dd/mm/aaaa ou do calendário: mensagem no campo', async () => {
    const { contexto, pagina } = await abrirFormulario();
    const kCasos = [
      ['1/1/26', /dd\/mm\/aaaa/],
      ['31/02/2026', /Data inicial.*31\/02\/2026/],
      ['ontem', /dd\/mm\/aaaa/],
    ];
    for (const [texto, erro] of kCasos) {
      await digitar(pagina, '#pDataInicial', texto);
      await esperar(pagina, () => document.querySelector('#erro-pDataInicial').textContent !== '');
      assert.match(await pagina.textContent('#erro-pDataInicial'), erro, texto);
      assert.equal(await pagina.getAttribute('#pDataInicial', 'aria-invalid'), 'true', texto);
      await digitar(pagina, '#pDataInicial', '');
      await esperar(pagina, () => document.querySelector('#erro-pDataInicial').textContent === '');
    }
    await contexto.close();
  });
});

describe('visualizar e imprimir', () => {
  test('visualização do livro de demonstração: página 1 e o total de páginas', async () => {
    const texto = execFileSync(kFerramenta, ['imprimir', '--db', banco, '--empresa', '1', '--todos',
      '--estado', 'RJ', '--inicio', '01/01/2026', '--fim', '31/03/2026', '--termos', '--formato', 'texto'],
    { stdio: ['ignore', 'pipe', 'ignore'] }).toString();
    const total = (texto.match(/^== Página /gm) || []).length;
    assert.ok(total > 10);
    const livros = sql(banco, 'select count(*) from LIVROIMPRESSO');
    const { contexto, pagina } = await abrirFormulario();
    await preencherPeriodo(pagina, '01/01/2026', '31/03/2026');
    await pagina.selectOption('#pEstado', 'RJ');
    await marcar(pagina, '#pImprimirTermos', true);
    await pagina.click('#visualizar');
    await esperar(pagina, (n) => document.querySelector('#pag-total').textContent === String(n), total);
    await esperar(pagina, () => {
      const i = document.querySelector('#pagina-imagem');
      return i.complete && i.naturalWidth > 0 && document.querySelector('#camada-texto').dataset.pagina === '1';
    });
    assert.match(await pagina.textContent('#camada-texto'), /TERMO DE ABERTURA/);
    // By keyboard: the next page, and its text layer selectable.
    await pagina.focus('#pagina');
    await pagina.keyboard.press('PageDown');
    await pagina.waitForSelector('#camada-texto[data-pagina="2"]');
    assert.equal(await pagina.inputValue('#pag-numero'), '2');
    assert.match(await pagina.textContent('#camada-texto'), /REGISTRO DE APURAÇÃO DO ICMS/);
    if (kCapturas) {
      await pagina.selectOption('#zoom', '1');
      await pagina.waitForSelector('#camada-texto[data-pagina="2"] span');
      await esperar(pagina, () => document.querySelector('#pagina-imagem').complete);
      await pagina.locator('#visualizacao').screenshot({ path: path.join(kCapturas, 'visualizacao.png') });
    }
    await pagina.keyboard.press('End');
    await pagina.waitForSelector(`#camada-texto[data-pagina="${total}"]`);
    assert.match(await pagina.textContent('#camada-texto'), /TERMO DE ENCERRAMENTO/);
    assert.equal(sql(banco, 'select count(*) from LIVROIMPRESSO'), livros);
    await contexto.close();
  });

  test('impressão definitiva: Não não grava nada; Sim grava e o PDF baixado é o da linha de comando', async () => {
    const livrosAntes = sql(banco, 'select count(*) from LIVROIMPRESSO');
    const cli = path.join(pasta, 'cli.pdf');
    execFileSync(kFerramenta, ['imprimir', '--db', banco, '--empresa', '1', '--estab', '1',
      '--inicio', '01/01/2026', '--fim', '31/03/2026', '--termos', '--saida', cli],
    { stdio: 'ignore' });
    const { contexto, pagina } = await abrirFormulario();
    await pagina.uncheck('#todos');
    await pagina.check('#estab-1');
    await preencherPeriodo(pagina, '01/01/2026', '31/03/2026');
    await marcar(pagina, '#pImprimirTermos', true);
    await marcar(pagina, '#pAtualizarControleLivro', true);
    if (kCapturas) await pagina.locator('#formulario').screenshot({ path: path.join(kCapturas, 'formulario.png') });

    for (const resposta of ['Não', 'Sim']) {
      await pagina.click('#imprimir');
      await pagina.waitForSelector('#confirmacao[open]');
      assert.equal(await pagina.textContent('#confirmacao-texto'),
        'Deseja realmente atualizar a numeração dos livros e páginas no controle dos livros?');
      const botoes = await pagina.$$eval('#confirmacao-botoes button', (b) => b.map((x) => x.textContent));
      assert.deepEqual(botoes, ['Sim', 'Não']);
      await pagina.click(`#confirmacao-botoes button:text-is("${resposta}")`);
      await pagina.waitForSelector(resposta === 'Sim' ? '#resultado-texto.situacao-concluido'
        : '#resultado-texto.situacao-cancelado');
      await pagina.waitForSelector('#imprimir:enabled');
      if (resposta === 'Não') {
        assert.match(await pagina.textContent('#resultado-texto'), /cancelada; nada foi gravado/);
        assert.match(await pagina.textContent('#mensagens'), /A impressão foi cancelada pelo usuário\./);
        assert.equal(await pagina.isVisible('#baixar-pdf'), false);
        assert.equal(sql(banco, 'select count(*) from LIVROIMPRESSO'), livrosAntes);
        assert.deepEqual(fs.readdirSync(saidas), []);
      }
    }
    assert.match(await pagina.textContent('#resultado-texto'), /gravados no controle de livros/);
    assert.notEqual(sql(banco, 'select count(*) from LIVROIMPRESSO'), livrosAntes);
    const [baixado] = await Promise.all([pagina.waitForEvent('download'), pagina.click('#baixar-pdf')]);
    const arquivo = path.join(pasta, 'baixado.pdf');
    await baixado.saveAs(arquivo);
    conferirPdf(arquivo);
    const web = paginasPdf(arquivo);
    const linha = paginasPdf(cli);
    assert.equal(web.length, linha.length);
    for (let i = 0; i < web.length; ++i) assert.equal(web[i], linha[i], 'página ' + (i + 1));
    const [csv] = await Promise.all([pagina.waitForEvent('download'), pagina.click('#baixar-csv')]);
    const csvArq = path.join(pasta, 'mensagens.csv');
    await csv.saveAs(csvArq);
    assert.match(fs.readFileSync(csvArq, 'utf8'), /^\uFEFFtipo;estabelecimento;periodo;texto\r?\n/);
    await contexto.close();
  });

  test('falhas na página: a impressão que falha e duas abas ao mesmo tempo; o servidor segue', async () => {
    const a = await abrirFormulario();
    const b = await abrirFormulario();
    const livros = sql(banco, 'select count(*) from LIVROIMPRESSO');
    for (const { pagina } of [a, b]) {
      await preencherPeriodo(pagina, '01/01/2026', '31/03/2026');
      await pagina.selectOption('#pEstado', 'RJ');
      await marcar(pagina, '#pImprimirTermos', true);
    }
    await marcar(a.pagina, '#pAssinCont', true);
    // An accountant the database does not have (sent past the page's list): the print is
    // refused before it starts.
    await a.pagina.evaluate((f) => fetch('/api/formulario/' + f + '/campo', { method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ nome: 'pCodigoCont', valor: '999' }) }), await a.pagina.evaluate(() => estado.formulario));
    await a.pagina.click('#imprimir');
    await a.pagina.waitForSelector('#resultado-texto.situacao-erro');
    assert.match(await a.pagina.textContent('#resultado-texto'), /contador 999 não cadastrado.*Nada foi gravado/i);
    await a.pagina.waitForSelector('#imprimir:enabled');

    // The quarter recorded above is annulled, so that it may be printed definitively again.
    const folha = sql(banco, "select FOLHAINICIAL from LIVROIMPRESSO where CODIGOESTAB = 1 and " +
      "ANULADO = 0 and DATAINICIAL = '2026-01-01'");
    execFileSync(kFerramenta, ['livros', '--db', banco, '--anular', '--empresa', '1', '--estab', '1',
      '--livro', '1', '--folha', folha, '--motivo', 'teste do navegador'], { stdio: 'ignore' });
    // Tab A holds a definitive print at its question; tab B is told to wait.
    await marcar(a.pagina, '#pAtualizarControleLivro', true);
    await marcar(a.pagina, '#pAssinCont', false);
    await a.pagina.click('#imprimir');
    await a.pagina.waitForSelector('#confirmacao[open]');
    await b.pagina.click('#imprimir');
    await b.pagina.waitForSelector('#erro-geral:not([hidden])');
    assert.match(await b.pagina.textContent('#erro-geral'), /Já há uma impressão em andamento/);
    // Escape closes the dialog: the answer "Não", nothing recorded.
    await a.pagina.keyboard.press('Escape');
    await a.pagina.waitForSelector('#resultado-texto.situacao-cancelado');
    assert.match(await a.pagina.textContent('#resultado-texto'), /nada foi gravado/);
    assert.equal(sql(banco, 'select count(*) from LIVROIMPRESSO'), livros);
    // The server is still there for tab B.
    await a.pagina.waitForSelector('#imprimir:enabled');
    await b.pagina.click('#visualizar');
    await b.pagina.waitForSelector('#resultado-texto:is(.situacao-concluido, .situacao-erro)');
    assert.match(await b.pagina.textContent('#resultado-texto'), /Visualização pronta: \d+ páginas/);
    await a.contexto.close();
    await b.contexto.close();
  });
});

// A desk's day on a database of its own: the demo plus enough branches to need the list's search.
describe('o dia a dia no formulário', () => {
  const db = path.join(pasta, 'escritorio.db');
  const livros = path.join(pasta, 'livros-escritorio');
  const temporaria = path.join(pasta, 'tmp-escritorio');  // the server's own temporary files
  let srv;
  before(async () => {
    execFileSync(kFerramenta, ['demo', '--db', db]);
    fs.mkdirSync(livros);
    let copias = '';
    for (let i = 11; i <= 18; ++i) {
      copias += `insert into ESTAB select CODIGOEMPRESA, ${i}, 'Loja Shopping ${i}', TIPOINSCR, ` +
        `INSCRFEDERAL, '9900${i}', SIGLAESTADO, MUNICIPIO, CODIGOMUNICIPIO, ENDERECO, NUMERO, ` +
        `COMPLEMENTO, BAIRRO, CEP, DATAINICIOATIV, DATAENCERATIV from ESTAB where CODIGOESTAB = 1;`;
    }
    sql(db, copias);
    fs.mkdirSync(temporaria);
    srv = await iniciarServidor(db, livros, Object.assign({}, process.env, { TMPDIR: temporaria }));
  });
  after(async () => { if (srv) await encerrar(srv); });

  async function abrir(contexto) {
    const pagina = await contexto.newPage();
    await pagina.goto(srv.endereco);
    await pagina.waitForSelector('body[data-pronto="1"]');
    return pagina;
  }
  const novoContexto = () => navegador.newContext({ acceptDownloads: true, viewport: { width: 1280, height: 900 } });

  test('padrões do banco: último mês importado, contadores da lista, "Todos" com o estado do livro', async () => {
    const contexto = await novoContexto();
    const pagina = await abrir(contexto);
    assert.equal(await pagina.inputValue('#pDataInicial'), '01/03/2026');
    assert.equal(await pagina.inputValue('#pDataFinal'), '31/03/2026');
    const contadores = await pagina.$$eval('#pCodigoCont option', (o) => o.map((x) => x.textContent));
    assert.ok(contadores.some((t) => /Carlos Alberto Pereira.*código 1/.test(t)), contadores.join('|'));
    // The partner who signs is the company's one, named beside the box.
    const socio = sql(db, 'select NOMESOCIO from EMPRESA where CODIGOEMPRESA = 1');
    assert.ok(socio);
    assert.equal(await pagina.textContent('#nome-socio'), ': ' + socio);
    // The search narrows the long list by any word, accents aside.
    await pagina.fill('#busca-estab', 'sao paulo');
    const vistos = await pagina.$$eval('#lista-estabs label:not([hidden])', (l) => l.map((x) => x.textContent));
    assert.deepEqual(vistos.map((t) => t.trim().split(' ')[0]), ['3']);
    assert.match(await pagina.textContent('#estabs-contagem'), /1 de 11/);
    // "Todos" with the state left to the establishments: the RJ book, the SP branch named as left out.
    await marcar(pagina, '#pImprimirTermos', true);
    await pagina.click('#visualizar');
    await pagina.waitForSelector('#resultado-texto.situacao-concluido');
    const msgs = await pagina.textContent('#mensagens');
    assert.match(msgs, /ficaram de fora: 3 — Filial São Paulo \(SP\)/);
    assert.doesNotMatch(msgs, /Estabelecimento 3 - Filial São Paulo : Não foi efetuada/);
    await contexto.close();
  });

  test('as últimas escolhas voltam depois de recarregar; a impressão definitiva não', async () => {
    const contexto = await novoContexto();
    let pagina = await abrir(contexto);
    await pagina.uncheck('#todos');
    await pagina.check('#estab-1');
    await pagina.check('#estab-12');
    await preencherPeriodo(pagina, '01/01/2026', '28/02/2026');
    await pagina.selectOption('#ReportFor', '2');
    await aplicado(pagina);
    await marcar(pagina, '#pImprimirTermos', true);
    await marcar(pagina, '#pAssinCont', true);
    await pagina.selectOption('#pCodigoCont', '1');
    await aplicado(pagina);
    await marcar(pagina, '#pAtualizarControleLivro', true);
    await pagina.reload();
    await pagina.waitForSelector('body[data-pronto="1"]');
    const kEsperado = { pDataInicial: '01/01/2026', pDataFinal: '28/02/2026', ReportFor: '2', pCodigoCont: '1' };
    for (const [campo, valor] of Object.entries(kEsperado))
      assert.equal(await pagina.inputValue('#' + campo), valor, campo);
    for (const [caixa, marcada] of [['#todos', false], ['#estab-1', true], ['#estab-12', true],
      ['#estab-2', false], ['#pImprimirTermos', true], ['#pAssinCont', true],
      ['#pAtualizarControleLivro', false]])
      assert.equal(await pagina.isChecked(caixa), marcada, caixa);
    // What the page shows is what the server's form holds: the preview prints model 2's book.
    await pagina.click('#visualizar');
    await pagina.waitForSelector('#resultado-texto.situacao-concluido');
    // Another page of the same browser starts from the same choices.
    pagina = await abrir(contexto);
    assert.equal(await pagina.inputValue('#pDataFinal'), '28/02/2026');
    await contexto.close();
  });

  test('mensagens uma vez, com estabelecimento e períodos; andamento sem recuos e com o tempo', async () => {
    const contexto = await novoContexto();
    const pagina = await abrir(contexto);
    await preencherPeriodo(pagina, '01/01/2026', '31/03/2026');
    await marcar(pagina, '#pImprimirTermos', true);
    // Every state of the progress the page shows, as shown.
    await pagina.evaluate(() => {
      window.andamentos = [];
      new MutationObserver(() => window.andamentos.push({ texto: document.querySelector('#andamento-texto').textContent,
        tempo: document.querySelector('#andamento-tempo').textContent, barra: document.querySelector('#barra').value }))
        .observe(document.querySelector('#andamento'), { subtree: true, childList: true, characterData: true });
    });
    await pagina.click('#visualizar');
    await pagina.waitForSelector('#resultado-texto.situacao-concluido');
    const andamentos = await pagina.evaluate(() => window.andamentos);
    assert.ok(andamentos.length > 0);
    for (let i = 0; i < andamentos.length; ++i) {
      assert.doesNotMatch(andamentos[i].texto, /\b0 de 0\b/);
      assert.match(andamentos[i].tempo, /^Decorrido \d\d:\d\d/);
      if (i) assert.ok(andamentos[i].barra >= andamentos[i - 1].barra, JSON.stringify(andamentos));
    }
    const linhas = await pagina.$$eval('#mensagens tbody tr', (t) => t.map((r) =>
      Array.from(r.cells).map((c) => c.textContent)));
    const numeracao = linhas.filter((l) => /implantação da numeração/.test(l[3]));
    assert.equal(numeracao.length, 1, JSON.stringify(linhas));
    assert.deepEqual(numeracao[0].slice(0, 3), ['Aviso', '2 — Filial Niterói', '01/2026, 02/2026']);
    assert.equal(new Set(linhas.map((l) => l.join('|'))).size, linhas.length, 'mensagem repetida');
    await contexto.close();
  });

  test('os textos nas palavras da página: sem opções da linha de comando nem caminhos temporários', async () => {
    const contexto = await novoContexto();
    const pagina = await abrir(contexto);
    const kLinhaDeComando = /--[a-z]|livro-apuracao |\/tmp\//;
    const falhar = async (espera) => {
      await pagina.click('#imprimir');
      await pagina.waitForSelector('#erro-geral:not([hidden]), #resultado-texto.situacao-erro');
      const texto = (await pagina.isVisible('#erro-geral')) ? await pagina.textContent('#erro-geral')
        : await pagina.textContent('#resultado-texto');
      assert.match(texto, espera);
      assert.doesNotMatch(texto, kLinhaDeComando);
      await pagina.waitForSelector('#imprimir:enabled');
      await pagina.evaluate(() => { document.querySelector('#resultado').hidden = true; mostrarErroGeral(''); });
    };
    // The accountant's signature without an accountant: refused up front, as the command line does.
    await marcar(pagina, '#pImprimirTermos', true);
    await marcar(pagina, '#pAssinCont', true);
    await falhar(/exige o contador que assina: escolha-o em "Contador"/);
    await marcar(pagina, '#pAssinCont', false);
    // A range with no assessment: the way out is the page's import.
    await preencherPeriodo(pagina, '01/01/2020', '31/01/2020');
    await falhar(/importe a EFD do período em "Importar EFD"/);
    // A period already recorded: nothing printed, what the control holds named.
    await preencherPeriodo(pagina, '01/03/2026', '31/03/2026');
    await pagina.uncheck('#todos');
    await pagina.check('#estab-1');
    await marcar(pagina, '#pAtualizarControleLivro', true);
    await pagina.click('#imprimir');
    await pagina.waitForSelector('#confirmacao[open]');
    await pagina.click('#confirmacao-botoes button:text-is("Sim")');
    await pagina.waitForSelector('#resultado-texto.situacao-concluido');
    // After a definitive print, the books and sheets recorded.
    const [folhaI, folhaF] = sql(db, 'select FOLHAINICIAL, FOLHAFINAL from LIVROIMPRESSO where ' +
      "CODIGOESTAB = 1 and DATAINICIAL = '2026-03-01'").split('|');
    const registro = await pagina.$$eval('#registrados tbody tr', (t) => t.map((r) =>
      Array.from(r.cells).map((c) => c.textContent)));
    assert.deepEqual(registro, [['1 — Matriz - Centro', '1', folhaI + ' a ' + folhaF, '01/03/2026 a 31/03/2026']]);
    assert.match(await pagina.textContent('#resultado-texto'), /^Livro gravado: livro-apuracao-empresa1-estab1-/);
    await falhar(/já consta do livro 1.*Nada foi impresso nem registrado/);
    await contexto.close();

    // An import of a file already imported: the page's box and the user's file name.
    const imp = await navegador.newContext();
    const p2 = await imp.newPage();
    await p2.goto(srv.base + '/importar.html?token=' + srv.token);
    await p2.waitForSelector('body[data-pronto="1"]');
    const efd = path.join(kShared, 'efd', 'al-2024-05-perfil-a.txt');
    for (let vez = 0; vez < 2; ++vez) {
      await p2.setInputFiles('#arquivos', efd);
      await p2.click('#importar');
      await p2.waitForSelector('#resultado:not([hidden])');
      await p2.waitForSelector('#importar:enabled');
    }
    const recusa = await p2.textContent('#arquivos-resultado');
    assert.match(recusa, /marque "Substituir um período já importado" para substituí-los/);
    assert.match(recusa, /al-2024-05-perfil-a\.txt/);
    assert.doesNotMatch(recusa, kLinhaDeComando);
    await imp.close();
  });

  test('rascunho: a marca em cada página, nada gravado; com a impressão definitiva, recusado', async () => {
    const contexto = await novoContexto();
    const pagina = await abrir(contexto);
    const livros = sql(db, 'select count(*) from LIVROIMPRESSO');
    await pagina.uncheck('#todos');
    await pagina.check('#estab-1');
    await preencherPeriodo(pagina, '01/01/2026', '31/01/2026');
    await pagina.check('#rascunho');
    await marcar(pagina, '#pAtualizarControleLivro', true);
    await pagina.click('#imprimir');
    await pagina.waitForSelector('#resultado-texto.situacao-erro');
    assert.match(await pagina.textContent('#resultado-texto'), /desmarque "Impressão definitiva" ou "Rascunho"/);
    await pagina.waitForSelector('#imprimir:enabled');
    await marcar(pagina, '#pAtualizarControleLivro', false);
    await pagina.click('#imprimir');
    await pagina.waitForSelector('#resultado-texto.situacao-concluido');
    assert.match(await pagina.textContent('#resultado-texto'), /-rascunho\.pdf/);
    const [baixado] = await Promise.all([pagina.waitForEvent('download'), pagina.click('#baixar-pdf')]);
    const arquivo = path.join(pasta, 'rascunho.pdf');
    await baixado.saveAs(arquivo);
    conferirPdf(arquivo);
    // The mark runs across the page: read in the PDF's own order, as the layout drops it.
    const paginas = execFileSync('pdftotext', ['-raw', arquivo, '-']).toString().split('\f').slice(0, -1);
    assert.equal(paginas.length, paginasPdf(arquivo).length);
    for (let i = 0; i < paginas.length; ++i)
      assert.match(paginas[i], /valor fiscal - conferência/, 'página ' + (i + 1));
    assert.equal(sql(db, 'select count(*) from LIVROIMPRESSO'), livros);
    await contexto.close();
  });

  test('reimpressão pela página: as folhas registradas, os avisos da reimpressão, nada gravado', async () => {
    const contexto = await novoContexto();
    const pagina = await contexto.newPage();
    await pagina.goto(srv.base + '/livros.html?token=' + srv.token);
    await pagina.waitForSelector('body[data-pronto="1"]');
    const registros = sql(db, 'select count(*) from LIVROIMPRESSO');
    // The March print recorded above, with its terms: its sheets up to the closing term's.
    const [folhaI, folhaF] = sql(db, 'select FOLHAINICIAL, FOLHAFINAL from LIVROIMPRESSO where ' +
      "CODIGOESTAB = 1 and DATAINICIAL = '2026-03-01'").split('|').map(Number);
    const marco = Array.from({ length: folhaF - folhaI + 1 }, (_, i) => folhaI + i);
    const casos = [
      { caso: 'a impressão de março', botao: '#estab-1 tr:has-text("01/03/2026 a 31/03/2026") button:text-is("Reimprimir")',
        avisos: [], semAvisos: /não há dados/ },
      // The demo's first recorded print has no data: its sheets are named, never given to other
      // pages; January and February, in no recorded print, are said to be outside them.
      { caso: 'o livro todo', botao: '#estab-1 button:text-is("Reimprimir o livro")',
        avisos: [/não há dados de 07\/2025 a 12\/2025: folhas 2 a 42 não reimpressas/,
          /página\(s\) de períodos que nenhuma impressão registrada do livro cobre/], cli: true },
    ];
    let anterior = null;
    for (const c of casos) {
      await pagina.click(c.botao);
      // The link of this job, not the one before's.
      await esperar(pagina, (h) => {
        const a = document.querySelector('#baixar-reimpressao');
        return a !== null && a.getAttribute('href') !== h;
      }, anterior);
      anterior = await pagina.getAttribute('#baixar-reimpressao', 'href');
      assert.match(await pagina.textContent('#andamento-texto'),
        /^Livro 1 do estabelecimento 1 reimpresso: livro-apuracao-empresa1-estab1-livro1-reimpressao(-\d+)?\.pdf .*nada foi gravado/, c.caso);
      const avisos = await pagina.textContent('#andamento-avisos');
      for (const a of c.avisos) assert.match(avisos, a, c.caso);
      if (c.semAvisos) assert.doesNotMatch(avisos, c.semAvisos, c.caso);
      const [baixado] = await Promise.all([pagina.waitForEvent('download'), pagina.click('#baixar-reimpressao')]);
      const arquivo = path.join(pasta, 'reimpressao.pdf');
      await baixado.saveAs(arquivo);
      conferirPdf(arquivo);
      const folhas = paginasPdf(arquivo).map((t) => Number((t.match(/Folha: (\d+)/) || [])[1]));
      assert.deepEqual(folhas.filter((f) => f >= folhaI), marco, c.caso);
      if (c.cli) {
        // The command line's reprint of the same book: the same pages.
        const cli = path.join(pasta, 'reimpressao-cli.pdf');
        execFileSync(kFerramenta, ['reimprimir', '--db', db, '--empresa', '1', '--estab', '1', '--livro', '1',
          '--saida', cli], { stdio: 'ignore' });
        assert.deepEqual(paginasPdf(arquivo), paginasPdf(cli));
      }
    }
    // A recorded print whose periods have no data any more: the page's reason, nothing written.
    const arquivos = fs.readdirSync(livros).length;
    await pagina.click('#estab-1 tr:has-text("01/07/2025 a 31/12/2025") button:text-is("Reimprimir")');
    await pagina.waitForSelector('#erro-geral:not([hidden])');
    const erro = await pagina.textContent('#erro-geral');
    assert.match(erro, /^Nenhum período de apuração do ICMS começa entre 01\/07\/2025 e 31\/12\/2025/);
    assert.match(erro, /importe a EFD do período em "Importar EFD"\)\. Nada foi gravado\.$/);
    assert.doesNotMatch(erro, /--[a-z]|livro-apuracao |\/tmp\//);
    assert.equal(fs.readdirSync(livros).length, arquivos);
    assert.equal(sql(db, 'select count(*) from LIVROIMPRESSO'), registros);
    if (kCapturas) await pagina.screenshot({ path: path.join(kCapturas, 'reimpressao.png'), fullPage: true });
    await contexto.close();
  });

  test('livros impressos: anulação com motivo, numeração e termos do livro', async () => {
    const contexto = await novoContexto();
    const pagina = await contexto.newPage();
    await pagina.goto(srv.base + '/livros.html?token=' + srv.token);
    await pagina.waitForSelector('body[data-pronto="1"]');
    // The March print recorded above: annulled only with a reason, which the control keeps.
    const marco = pagina.locator('#estab-1 > table tr', { hasText: '01/03/2026 a 31/03/2026' });
    await marco.locator('button:text-is("Anular")').click();
    await pagina.waitForSelector('#dialogo-anular[open]');
    await pagina.click('#anular-confirmar');
    await esperar(pagina, () => document.querySelector('#erro-anular').textContent !== '');
    assert.match(await pagina.textContent('#erro-anular'), /Informe o motivo da anulação/);
    assert.equal(sql(db, "select ANULADO from LIVROIMPRESSO where CODIGOESTAB = 1 and DATAINICIAL = '2026-03-01'"), '0');
    await pagina.fill('#anular-motivo', 'valores de março retificados');
    await pagina.click('#anular-confirmar');
    await pagina.waitForSelector('#aviso-geral:not([hidden])');
    assert.equal(sql(db, "select ANULADO || '|' || MOTIVOANULACAO from LIVROIMPRESSO where CODIGOESTAB = 1 and " +
      "DATAINICIAL = '2026-03-01'"), '1|valores de março retificados');
    assert.match(await marco.textContent(), /Anulada em \d\d\/\d\d\/\d{4}: valores de março retificados/);
    assert.equal(await marco.locator('button').count(), 0);
    // Who annulled it, and who recorded it before, newest first: on a file, "local (user)".
    const quem = pagina.locator('#estab-1 details.auditoria');
    await quem.locator('summary').click();
    const acoes = await quem.locator('tbody tr').allTextContents();
    assert.match(acoes[0], /^.+local \(.+\)anulaçãolivro 1, folhas \d+ a \d+: valores de março retificados$/);
    assert.ok(acoes.slice(1).some((a) => /local \(.+\)registrolivro 1, folhas \d+ a \d+ \(01\/03\/2026 a 31\/03\/2026\)/.test(a)), acoes.join('\n'));

    // Numbering: the control's own reasons for a set-up it refuses; a good one is recorded.
    const num = (c) => `#num-2-${c}`;
    await pagina.fill('#busca-estab', 'niteroi');
    assert.deepEqual(await pagina.$$eval('#estabs > section:not([hidden])', (s) => s.map((x) => x.id)), ['estab-2']);
    await pagina.click('#estab-2 summary');
    await pagina.fill(num('folhaInicial'), '10');
    await pagina.fill(num('folhaLimite'), '5');
    await pagina.click('#estab-2 button:text-is("Gravar a numeração")');
    await esperar(pagina, () => document.querySelector('#num-2-erro').textContent !== '');
    assert.doesNotMatch(await pagina.textContent('#num-2-erro'), /--/);
    assert.equal(sql(db, 'select count(*) from NUMERACAOLIVRO where CODIGOESTAB = 2'), '0');
    await pagina.fill(num('folhaInicial'), '2');
    await pagina.fill(num('folhaLimite'), '200');
    await pagina.fill(num('textoFolha'), 'Fl.');
    await pagina.click('#estab-2 button:text-is("Gravar a numeração")');
    await pagina.waitForSelector('#aviso-geral:text("Numeração do estabelecimento 2 gravada.")');
    assert.equal(sql(db, 'select FOLHAINICIAL, FOLHALIMITE, TEXTOFOLHA from NUMERACAOLIVRO where CODIGOESTAB = 2'),
      '2|200|Fl.');
    assert.match(await pagina.textContent('#estab-2 summary'), /^Numeração: livro 1, folhas 2 a 200$/);
    await pagina.fill('#busca-estab', '');

    // The terms of book 1: downloaded whole, the book closed in the control.
    await pagina.click('#estab-1 button[data-livro="1"]');
    await pagina.waitForSelector('#baixar-termos');
    assert.match(await pagina.textContent('#andamento-texto'), /termos de abertura e de encerramento do livro 1 .* próxima impressão definitiva abre o livro 2/);
    const [baixado] = await Promise.all([pagina.waitForEvent('download'), pagina.click('#baixar-termos')]);
    const arquivo = path.join(pasta, 'termos.pdf');
    await baixado.saveAs(arquivo);
    conferirPdf(arquivo);
    const texto = paginasPdf(arquivo).join('\n');
    assert.match(texto, /TERMO DE ABERTURA/);
    assert.match(texto, /TERMO DE ENCERRAMENTO/);
    assert.equal(sql(db, 'select count(*) from LIVROENCERRADO where CODIGOESTAB = 1 and NUMLIVRO = 1'), '1');
    assert.match(await pagina.textContent('#estab-1 table'), /Encerrado \(termos emitidos\)/);
    if (kCapturas) await pagina.screenshot({ path: path.join(kCapturas, 'livros.png'), fullPage: true });
    await contexto.close();
  });

  test('assinatura A1 com o .pfx escolhido na página, e um PDF por estabelecimento', async () => {
    // A test CA and an A1 file of the demo company, made here.
    const pki = path.join(pasta, 'pki');
    fs.mkdirSync(pki);
    const kSenha = 'senha da página 123';
    execFileSync('sh', ['-c', `set -e
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 30 -subj "/C=BR/O=ICP-Brasil/CN=AC de Teste" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -utf8 -newkey rsa:2048 -nodes -keyout a1.key -out a1.csr -subj "/C=BR/O=ICP-Brasil/CN=COMERCIAL FLUMINENSE DE UTILIDADES LTDA:11222333000181" 2>/dev/null
printf 'basicConstraints=CA:FALSE\\nkeyUsage=critical,digitalSignature,nonRepudiation\\n' > a1.ext
openssl x509 -req -in a1.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 10 -extfile a1.ext -out a1.crt 2>/dev/null
openssl pkcs12 -export -inkey a1.key -in a1.crt -certfile ca.crt -out a1.pfx -passout env:SENHA`],
    { cwd: pki, env: Object.assign({}, process.env, { SENHA: kSenha }) });
    const contexto = await novoContexto();
    const pagina = await abrir(contexto);
    await preencherPeriodo(pagina, '01/01/2026', '31/01/2026');
    await pagina.check('#umPorEstabelecimento');
    await pagina.setInputFiles('#certificado', path.join(pki, 'a1.pfx'));
    const kCasos = [
      { senha: 'errada', espera: /senha/i, situacao: 'erro' },
      { senha: kSenha, espera: /Livros gravados na pasta livros-empresa1-01012026-31012026: \d+ arquivo\(s\)/, situacao: 'concluido' },
    ];
    for (const c of kCasos) {
      await pagina.fill('#senha', c.senha);
      await pagina.click('#imprimir');
      await pagina.waitForSelector('#resultado-texto.situacao-' + c.situacao);
      await pagina.waitForSelector('#imprimir:enabled');
      assert.match(await pagina.textContent('#resultado-texto'), c.espera, c.senha);
      // Sent once: the field is empty again, and the password is nowhere the server wrote.
      assert.equal(await pagina.inputValue('#senha'), '');
      assert.doesNotMatch(srv.erros(), /senha da página|errada/);
      assert.deepEqual(fs.readdirSync(temporaria).flatMap((d) => fs.readdirSync(path.join(temporaria, d)))
        .filter((f) => /certificado/.test(f)), [], 'o certificado enviado ficou no servidor');
      if (c.situacao === 'erro') assert.deepEqual(fs.readdirSync(livros).filter((f) => /^livros-/.test(f)), []);
    }
    const links = await pagina.$$eval('#arquivos-livro a', (a) => a.map((x) => x.textContent));
    const pastaLivros = path.join(livros, 'livros-empresa1-01012026-31012026');
    assert.equal(links.length, fs.readdirSync(pastaLivros).length);
    assert.ok(links.length > 1);
    assert.match(links[0], /— 1 — Matriz - Centro$/);
    const [baixado] = await Promise.all([pagina.waitForEvent('download'), pagina.click('#arquivos-livro a >> nth=0')]);
    const arquivo = path.join(pasta, 'estab1-assinado.pdf');
    await baixado.saveAs(arquivo);
    conferirPdf(arquivo);
    assert.match(execFileSync('pdfsig', [arquivo]).toString(), /Signature is Valid\./);
    assert.match(paginasPdf(arquivo).join('\n'), /Matriz - Centro/);
    assert.doesNotMatch(paginasPdf(arquivo).join('\n'), /Filial Niterói/);
    await contexto.close();
  });

  test('conciliação dos períodos já no banco, como a da linha de comando', async () => {
    // The company the real EFD file imported above created.
    const empresa = sql(db, 'select min(CODIGOEMPRESA) from EMPRESA where CODIGOEMPRESA <> 1');
    const cli = execFileSync(kFerramenta, ['conciliar', '--db', db, '--empresa', empresa]).toString();
    const periodosCli = [...cli.matchAll(/estabelecimento (\d+) - (.*): apuração de (\S+) a (\S+)/g)]
      .map((m) => `Estabelecimento ${m[1]} — ${m[2]}: ${m[3]} a ${m[4]}`);
    assert.ok(periodosCli.length > 0, cli);
    const contexto = await novoContexto();
    const pagina = await contexto.newPage();
    await pagina.goto(srv.base + '/importar.html?token=' + srv.token);
    await pagina.waitForSelector('body[data-pronto="1"]');
    await pagina.selectOption('#conc-empresa', empresa);
    await pagina.fill('#conc-inicio', '31/12/2024');
    await pagina.fill('#conc-fim', '01/01/2024');
    await pagina.click('#conciliar');
    await esperar(pagina, () => document.querySelector('#erro-conciliar').textContent !== '');
    assert.match(await pagina.textContent('#erro-conciliar'), /A data final é anterior à inicial/);
    await pagina.fill('#conc-inicio', '');
    await pagina.fill('#conc-fim', '');
    await pagina.click('#conciliar');
    await pagina.waitForSelector('#resultado:not([hidden]) #conciliacao table');
    const legendas = await pagina.$$eval('#conciliacao caption', (c) => c.map((x) => x.textContent));
    assert.deepEqual(legendas.map((l) => l.replace(/ — (DIVERGENTE|sem diferenças|sem apuração declarada)$/, '')),
      periodosCli);
    const conta = (re) => legendas.filter((l) => re.test(l)).length;
    assert.equal(await pagina.textContent('#resultado-texto'), `${periodosCli.length} período(s): ` +
      `${conta(/ — DIVERGENTE$/)} com diferenças, ${conta(/ — sem diferenças$/)} sem diferenças, ` +
      `${conta(/ — sem apuração declarada$/)} sem apuração declarada na EFD.`);
    await contexto.close();
  });

  test('visualização: ajustada à largura numa página deitada a 1280 px, página sempre à vista, busca no livro todo', async () => {
    const contexto = await novoContexto();
    const pagina = await abrir(contexto);
    await preencherPeriodo(pagina, '01/01/2026', '31/03/2026');
    await marcar(pagina, '#pImprimirTermos', true);
    await pagina.click('#visualizar');
    await pagina.waitForSelector('#resultado-texto.situacao-concluido');
    assert.equal(await pagina.inputValue('#zoom'), 'largura');
    // The search finds what is on other pages than the one shown, and goes there: the closing
    // terms of both RJ establishments' books.
    const paginaAchada = () => pagina.$eval('#camada-texto', (c) => c.dataset.pagina);
    await pagina.fill('#busca-texto', 'termo de encerramento');
    await pagina.click('#buscar');
    await pagina.waitForSelector('#camada-texto[data-pagina]:not([data-pagina=""]):not([data-pagina="1"]) span.achado');
    assert.match(await pagina.textContent('#busca-resultado'), /^2 ocorrência\(s\) em 2 página\(s\)$/);
    const primeira = await paginaAchada();
    await pagina.click('#busca-proxima');
    await pagina.waitForSelector(`#camada-texto:not([data-pagina="${primeira}"]):not([data-pagina=""]) span.achado`);
    assert.match(await pagina.textContent('#camada-texto'), /TERMO DE ENCERRAMENTO/);
    await pagina.click('#busca-anterior');
    await pagina.waitForSelector(`#camada-texto[data-pagina="${primeira}"] span.achado`);
    // A landscape page: the first with the assessment's balances.
    await pagina.fill('#busca-texto', 'saldo credor');
    await pagina.click('#pag-primeira');
    await pagina.waitForSelector('#camada-texto[data-pagina="1"]');
    await pagina.click('#buscar');
    await pagina.waitForSelector('#camada-texto:not([data-pagina="1"]):not([data-pagina=""]) span.achado.atual');
    const deitada = await paginaAchada();
    // A landscape page fits the width: its screenshot is no wider than the area, and fills it.
    await esperar(pagina, () => document.querySelector('#pagina-imagem').complete);
    const foto = path.join(pasta, 'deitada.png');
    await pagina.locator('#pagina').screenshot({ path: foto });
    const png = fs.readFileSync(foto);
    const [largura, altura] = [png.readUInt32BE(16), png.readUInt32BE(20)];
    const area = await pagina.evaluate(() => document.querySelector('#area-pagina').clientWidth);
    assert.ok(largura <= area && largura >= area * 0.95, `página de ${largura} px numa área de ${area} px`);
    assert.ok(largura > altura, 'página deitada');
    if (kCapturas) await pagina.locator('#visualizacao').screenshot({ path: path.join(kCapturas, 'visualizacao.png') });
    // At the foot of the page, the page number and count are still on screen.
    await pagina.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    const barra = await pagina.evaluate(() => {
      const r = document.querySelector('#pag-total').getBoundingClientRect();
      return { topo: r.top, fundo: r.bottom, alto: window.innerHeight };
    });
    assert.ok(barra.topo >= 0 && barra.fundo <= barra.alto, JSON.stringify(barra));
    // Zoom steps from the fitted size.
    await pagina.click('#zoom-mais');
    assert.match(await pagina.inputValue('#zoom'), /^\d/);
    await pagina.waitForSelector(`#camada-texto[data-pagina="${deitada}"]`);
    const maior = await pagina.evaluate(() => document.querySelector('#pagina-imagem').getBoundingClientRect().width);
    assert.ok(maior > largura, `${maior} > ${largura}`);
    await contexto.close();
  });
});

describe('importar EFD', () => {
  test('um arquivo real: contagens, conciliação; o mesmo de novo é recusado sem substituir', async () => {
    const efd = path.join(kShared, 'efd', 'al-2024-05-perfil-a.txt');
    assert.ok(fs.existsSync(efd), efd);
    const novo = path.join(pasta, 'importado.db');
    const outro = await iniciarServidor(novo, saidas);
    try {
      const contexto = await navegador.newContext();
      const pagina = await contexto.newPage();
      await pagina.goto(outro.base + '/importar.html?token=' + outro.token);
      await pagina.waitForSelector('body[data-pronto="1"]');
      for (const caso of ['primeira', 'repetida']) {
        await pagina.setInputFiles('#arquivos', efd);
        await pagina.click('#importar');
        await pagina.waitForSelector('#resultado:not([hidden])');
        await pagina.waitForSelector('#importar:enabled');
        const resultado = await pagina.textContent('#arquivos-resultado');
        if (caso === 'primeira') {
          assert.match(await pagina.textContent('#resultado-texto'), /1 arquivo\(s\) importado\(s\), 0 recusado/);
          assert.match(resultado, /al-2024-05-perfil-a\.txt — importado/);
          assert.match(resultado, /\d+ lançamentos/);
          assert.match(await pagina.textContent('#conciliacao'), /01\/05\/2024 a 31\/05\/2024/);
        } else {
          assert.match(await pagina.textContent('#resultado-texto'), /0 arquivo\(s\) importado\(s\), 1 recusado/);
          assert.match(resultado, /recusado, nada gravado/);
        }
      }
      await contexto.close();
    } finally {
      await encerrar(outro);
    }
  });
});

describe('servidor do escritório', () => {
  // A server on 127.0.0.2 over TLS, with a certificate of a CA made here.
  function iniciarComTls(db, pastaCert) {
    execFileSync('sh', ['-c',
      'openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=CA de teste" && ' +
      'openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj "/CN=127.0.0.2" && ' +
      'printf "subjectAltName=IP:127.0.0.2\\n" > ext.cnf && ' +
      'openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 1 -extfile ext.cnf'],
    { cwd: pastaCert, stdio: 'ignore' });
    return new Promise((ok, falha) => {
      const p = spawn(kFerramenta, ['servir', '--db', db, '--porta', '0', '--pasta-saida', saidas,
        '--endereco', '127.0.0.2', '--certificado', path.join(pastaCert, 'srv.pem'),
        '--chave', path.join(pastaCert, 'srv.key')], { stdio: ['ignore', 'pipe', 'pipe'] });
      let saida = '';
      let erros = '';
      p.stdout.on('data', (d) => {
        saida += d;
        const m = saida.match(/(https:\/\/127\.0\.0\.2:\d+)\/\n.*: ([0-9a-f]{32})\n/);
        if (m) ok({ processo: p, base: m[1], chave: m[2], erros: () => erros });
      });
      p.stderr.on('data', (d) => { erros += d; });
      p.on('exit', (c) => falha(new Error('servir terminou (' + c + '): ' + erros)));
    });
  }

  test('a página de entrada pede a chave, recusa a errada e abre o formulário com a certa', async () => {
    const pastaCert = fs.mkdtempSync(path.join(pasta, 'tls-'));
    const srv = await iniciarComTls(banco, pastaCert);
    try {
      const contexto = await navegador.newContext({ ignoreHTTPSErrors: true,
        viewport: { width: 1280, height: 700 } });
      const pagina = await contexto.newPage();
      await pagina.goto(srv.base + '/');
      assert.equal(new URL(pagina.url()).pathname, '/entrar.html');
      if (kCapturas) await pagina.screenshot({ path: path.join(kCapturas, 'entrar.png') });
      await pagina.fill('#chave', '0'.repeat(32));
      await pagina.click('#botao-entrar');
      await pagina.waitForSelector('#erro:not([hidden])');
      assert.match(await pagina.textContent('#erro'), /Chave de acesso errada/);
      await pagina.fill('#chave', srv.chave);
      await pagina.click('#botao-entrar');
      await pagina.waitForSelector('body[data-pronto="1"]');
      assert.equal(new URL(pagina.url()).pathname, '/index.html');
      assert.equal(await pagina.textContent('#banco'), banco);
      const [cookie] = await contexto.cookies();
      assert.deepEqual([cookie.secure, cookie.httpOnly, cookie.sameSite], [true, true, 'Strict']);
      // "Sair" ends the session: back at the login page, the form closed again.
      await pagina.click('#sair');
      await pagina.waitForURL(/\/entrar\.html$/);
      assert.deepEqual(await contexto.cookies(), []);
      const depois = await pagina.goto(srv.base + '/index.html');
      assert.equal(depois.status(), 403);
      await contexto.close();
    } finally {
      await encerrar(srv);
    }
  });
});

describe('lote de empresas', () => {
  const db = path.join(pasta, 'lote.db');
  const livros = path.join(pasta, 'livros-lote');
  let srv;
  before(async () => {
    execFileSync(kFerramenta, ['demo', '--db', db]);
    // A second company, of another state than the book's.
    execFileSync(kFerramenta, ['importar-efd', '--db', db, path.join(kShared, 'efd', 'al-2024-05-perfil-a.txt')],
      { stdio: 'ignore' });
    fs.mkdirSync(livros);
    srv = await iniciarServidor(db, livros);
  });
  after(async () => { if (srv) await encerrar(srv); });

  test('duas empresas: cada livro à parte, a falha de um sem parar os outros, o resumo; de novo, só o que falta', async () => {
    const contexto = await navegador.newContext({ viewport: { width: 1280, height: 900 } });
    const pagina = await contexto.newPage();
    await pagina.goto(srv.base + '/lote.html?token=' + srv.token);
    await pagina.waitForSelector('body[data-pronto="1"]');
    const outra = sql(db, 'select CODIGOEMPRESA from EMPRESA where CODIGOEMPRESA <> 1');
    const resumo = () => pagina.$$eval('#resumo tbody tr', (t) => t.map((r) => Array.from(r.cells).map((c) => c.textContent)));
    // The demo's Niterói branch has no March: its book fails with the reason, the others print.
    const semMarco = /^nenhum período de apuração do ICMS começa entre 01\/03\/2026 e 31\/03\/2026 no estabelecimento 2 .*importe a EFD do período em "Importar EFD"/;
    const vezes = [
      { pergunta: 2, texto: /^Lote: 1 livro\(s\) impresso\(s\), 0 já impresso\(s\) antes, 1 com falha; na pasta lote-01032026-31032026/,
        matriz: 'impresso' },
      // The book control is the batch's memory: the recorded book is not printed twice.
      { pergunta: 1, texto: /^Lote: 0 livro\(s\) impresso\(s\), 1 já impresso\(s\) antes, 1 com falha/, matriz: 'já impresso' },
    ];
    for (const v of vezes) {
      await pagina.check('#empresa-1');
      await pagina.check('#empresa-' + outra);
      await pagina.fill('#inicio', '01/03/2026');
      await pagina.fill('#fim', '31/03/2026');
      await pagina.check('#definitivo');
      await pagina.click('#imprimir-lote');
      await pagina.waitForSelector('#confirmacao[open]');
      assert.match(await pagina.textContent('#confirmacao-texto'),
        new RegExp('registrar no controle de livros ' + v.pergunta + ' livro\\(s\\) definitivo\\(s\\) de 01/03/2026 a 31/03/2026'));
      await pagina.click('#confirmacao-botoes button:text-is("Sim")');
      await pagina.waitForSelector('#resultado:not([hidden])');
      await pagina.waitForSelector('#imprimir-lote:enabled');
      assert.match(await pagina.textContent('#resultado-texto'), v.texto);
      const linhas = await resumo();
      assert.deepEqual(linhas.map((l) => [l[0].split(' ')[0], l[1].replace(/ — .*\((\w\w)\)$/, ' $1'), l[2]]), [
        ['1', '1 RJ', v.matriz], ['1', '2 RJ', 'falhou'], ['1', '3 SP', 'fora do estado'], [outra, '1 AL', 'fora do estado']]);
      assert.match(linhas[1][6], semMarco);
      assert.equal(linhas[1][5], '', 'um livro que falhou não tem arquivo');
      assert.match(linhas[0][3], /^livro 1, folhas \d+ a \d+$/);
      const arquivo = path.join(livros, 'lote-01032026-31032026', linhas[0][5]);
      conferirPdf(arquivo);
      assert.equal(paginasPdf(arquivo).length, Number(linhas[0][4]));
      assert.equal(sql(db, "select count(*) from LIVROIMPRESSO where DATAINICIAL = '2026-03-01'"), '1');
    }
    assert.ok(fs.existsSync(path.join(livros, 'lote-01032026-31032026', 'resumo.csv')));
    if (kCapturas) await pagina.screenshot({ path: path.join(kCapturas, 'lote.png'), fullPage: true });
    await contexto.close();
  });
});
