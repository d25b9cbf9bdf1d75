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

function iniciarServidor(db, pastaSaida) {
  return new Promise((ok, falha) => {
    const p = spawn(kFerramenta, ['servir', '--db', db, '--porta', '0', '--pasta-saida', pastaSaida],
      { stdio: ['ignore', 'pipe', 'pipe'] });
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
    // An accountant the database does not have: the print is refused before it starts.
    await digitar(a.pagina, '#pCodigoCont', '999');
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
