// The book's form: every change goes to the server, where the plug-in's own form rules decide
// which fields are open; the page only shows the answer.
'use strict';

const kUFs = ['AC', 'AL', 'AM', 'AP', 'BA', 'CE', 'DF', 'ES', 'GO', 'MA', 'MG', 'MS', 'MT', 'PA',
  'PB', 'PE', 'PI', 'PR', 'RJ', 'RN', 'RO', 'RR', 'RS', 'SC', 'SE', 'SP', 'TO'];

const estado = { formulario: null, dados: null, trabalho: null, visualizacao: null, pagina: 1,
  total: 0, terminada: false, ocupado: false, datasDoUsuario: false, busca: null };

// Fields restored after a reload, in the order a form fills them. The definitive print is not
// among them: recording books is chosen anew each time.
const kLembrados = ['pEstado', 'pDataInicial', 'pDataFinal', 'ReportFor', 'pImprimirMovimento',
  'pImprimirTermos', 'pAssinCont', 'pCodigoCont', 'pAssinSocio'];

const $ = (id) => document.getElementById(id);

function campos() {
  return Array.from(document.querySelectorAll('[data-campo]'));
}

function valorDoControle(el) {
  if (el.type === 'checkbox') return el.checked ? '1' : '0';
  return el.value.trim();
}

// Shows the form as the server holds it: values, open and closed fields, and why.
function aplicarCampos(lista, exceto) {
  for (const c of lista) {
    const el = $(c.nome);
    if (!el) continue;
    const manter = c.nome === exceto;  // a refused text stays for the user to correct
    if (manter) { /* as typed */ } else if (el.type === 'checkbox') el.checked = c.valor === '1';
    else if (document.activeElement !== el || el.tagName === 'SELECT') el.value = c.valor;
    el.disabled = !c.habilitado;
    const bloco = el.closest('.campo, .campo-marca');
    if (bloco) {
      bloco.classList.toggle('desabilitado', !c.habilitado);
      bloco.title = c.habilitado ? '' : c.motivo;
    }
    const motivo = $('motivo-' + c.nome);
    if (motivo) motivo.textContent = c.habilitado ? '' : c.motivo;
  }
}

function erroDoCampo(nome, texto) {
  const e = $('erro-' + nome);
  if (e) e.textContent = texto || '';
  const el = $(nome);
  if (el) el.setAttribute('aria-invalid', texto ? 'true' : 'false');
}

const kData = /^\d{1,2}\/\d{1,2}\/\d{4}$/;

// Changes go to the server one after the other, in the order made; only the answer to the last
// one is shown, so that a quick second click is not undone by the answer to the first.
let fila = Promise.resolve();
let pendentes = 0;

function marcarPendentes(delta) {
  pendentes += delta;
  document.body.dataset.pendentes = String(pendentes);
}

function alterar(el) {
  const nome = el.dataset.campo;
  const valor = valorDoControle(el);
  if ((nome === 'pDataInicial' || nome === 'pDataFinal') && valor !== '' && !kData.test(valor)) {
    erroDoCampo(nome, 'Use a data no formato dd/mm/aaaa, por exemplo 01/01/2026.');
    return fila;
  }
  marcarPendentes(1);
  fila = fila.then(async () => {
    try {
      const r = await postJson('/api/formulario/' + estado.formulario + '/campo', { nome, valor });
      erroDoCampo(nome, '');
      if (pendentes === 1) aplicarCampos(r.campos);
      lembrar();
    } catch (e) {
      if (e.corpo && e.corpo.campos && pendentes === 1) aplicarCampos(e.corpo.campos, nome);
      if ($('erro-' + nome)) erroDoCampo(nome, e.message);
      else mostrarErroGeral(e.message);
    } finally {
      marcarPendentes(-1);
    }
  });
  return fila;
}

function empresaEscolhida() {
  return estado.dados.empresas.find((e) => String(e.codigo) === $('empresa').value);
}

// `marcados`: the codes to check (a restored choice); the list is searched by every word.
function preencherEstabs(marcados = []) {
  const emp = empresaEscolhida();
  const lista = $('lista-estabs');
  lista.replaceChildren();
  const estabs = emp ? emp.estabs : [];
  for (const s of estabs) {
    const l = document.createElement('label');
    l.className = 'opcao';
    const cb = document.createElement('input');
    cb.type = 'checkbox';
    cb.value = s.codigo;
    cb.className = 'estab';
    cb.id = 'estab-' + s.codigo;
    cb.disabled = $('todos').checked;
    cb.checked = marcados.includes(s.codigo);
    cb.addEventListener('change', lembrar);
    const texto = s.codigo + ' \u2014 ' + s.nome + ' (' + s.uf + ', IE ' + s.inscrEstad +
      (s.municipio ? ', ' + s.municipio : '') + ')' + (s.ativo ? '' : ' \u2014 encerrado');
    l.dataset.busca = normalizar(texto);
    l.append(cb, ' ' + texto);
    lista.append(l);
  }
  $('busca-estabs-bloco').hidden = estabs.length <= 6;
  $('busca-estab').value = '';
  filtrarEstabs();
  preencherContadores();
}

function normalizar(t) {
  return t.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

function filtrarEstabs() {
  const palavras = normalizar($('busca-estab').value).split(/\s+/).filter(Boolean);
  const itens = Array.from($('lista-estabs').children);
  let vistos = 0;
  for (const l of itens) {
    const ok = palavras.every((p) => l.dataset.busca.includes(p));
    l.hidden = !ok;
    if (ok) ++vistos;
  }
  $('estabs-contagem').textContent = palavras.length ?
    vistos + ' de ' + itens.length + ' estabelecimento(s)' : itens.length + ' estabelecimento(s)';
}

// The accountants of the company (or of none), by name; the form keeps the code.
function preencherContadores() {
  const emp = empresaEscolhida();
  const sel = $('pCodigoCont');
  const atual = sel.value;
  while (sel.options.length > 1) sel.remove(1);
  for (const c of emp ? emp.contadores : []) {
    const o = document.createElement('option');
    o.value = String(c.codigo);
    o.textContent = c.nome + (c.crc ? ' (CRC ' + c.crc + ')' : '') + ' \u2014 código ' + c.codigo;
    sel.append(o);
  }
  if (sel.options.length === 1) sel.options[0].textContent = 'Nenhum contador cadastrado';
  else sel.options[0].textContent = 'Escolha o contador que assina';
  // The company has one partner who signs; the page names them.
  $('nome-socio').textContent = emp && emp.socio ? ': ' + emp.socio : ' (nenhum sócio cadastrado na empresa)';
  sel.value = Array.from(sel.options).some((o) => o.value === atual) ? atual : '';
}

// ---- the last choices, per database, in this browser ----

function chaveLembrada() {
  return 'livro-apuracao:escolhas:' + estado.dados.banco;
}

function lembrar() {
  if (!estado.formulario) return;
  const campos = {};
  for (const nome of kLembrados) campos[nome] = valorDoControle($(nome));
  const s = selecao();
  try {
    localStorage.setItem(chaveLembrada(), JSON.stringify({ empresa: s.empresa, todos: s.todos,
      estabs: s.estabs, rascunho: s.rascunho, campos, datasDoUsuario: estado.datasDoUsuario }));
  } catch (e) { /* a browser without storage simply does not remember */ }
}

function lidoDaMemoria() {
  try {
    return JSON.parse(localStorage.getItem(chaveLembrada()) || 'null');
  } catch (e) {
    return null;
  }
}

function mudarCampo(nome, valor) {
  const el = $(nome);
  if (el.type === 'checkbox') el.checked = valor === '1';
  else el.value = valor;
  return alterar(el);
}

// The dates of the company's last month imported, unless the user typed others.
async function datasPadrao() {
  const emp = empresaEscolhida();
  if (estado.datasDoUsuario || !emp || !emp.ultimoMes) return;
  await mudarCampo('pDataInicial', emp.ultimoMes.inicio);
  await mudarCampo('pDataFinal', emp.ultimoMes.fim);
}

async function restaurar() {
  const m = lidoDaMemoria();
  const emp = $('empresa');
  if (m && Array.from(emp.options).some((o) => o.value === String(m.empresa))) emp.value = String(m.empresa);
  if (m) $('todos').checked = m.todos !== false;
  if (m) $('rascunho').checked = !!m.rascunho;
  preencherEstabs(m && !m.todos ? m.estabs || [] : []);
  if (m && m.campos) {
    estado.datasDoUsuario = !!m.datasDoUsuario;
    for (const nome of kLembrados) {
      const v = m.campos[nome];
      if (v === undefined || v === valorDoControle($(nome)) || $(nome).disabled) continue;
      await mudarCampo(nome, v);
    }
  }
  await datasPadrao();
}

async function iniciar() {
  try {
    estado.dados = await api('/api/dados');
    $('banco').textContent = estado.dados.banco;
    const emp = $('empresa');
    for (const e of estado.dados.empresas) {
      const o = document.createElement('option');
      o.value = e.codigo;
      o.textContent = e.codigo + ' \u2014 ' + e.nome;
      emp.append(o);
    }
    if (estado.dados.empresas.length === 0)
      mostrarErroGeral('O banco não tem empresas: importe um arquivo da EFD em "Importar EFD".');
    const uf = $('pEstado');
    for (const u of kUFs) {
      const o = document.createElement('option');
      o.value = u;
      o.textContent = u;
      uf.append(o);
    }
    const f = await postJson('/api/formulario', {});
    estado.formulario = f.id;
    aplicarCampos(f.campos);
    marcarPendentes(0);
    await restaurar();
    await fila;
    lembrar();
    document.body.dataset.pronto = '1';
  } catch (e) {
    mostrarErroGeral(e.message);
  }
}

function selecao() {
  const todos = $('todos').checked;
  const estabs = Array.from(document.querySelectorAll('.estab:checked')).map((c) => Number(c.value));
  return { empresa: Number($('empresa').value), todos, estabs, rascunho: $('rascunho').checked };
}

function ocupar(sim) {
  estado.ocupado = sim;
  $('visualizar').disabled = sim;
  $('imprimir').disabled = sim;
}

async function confirmar(pergunta) {
  const d = $('confirmacao');
  $('confirmacao-texto').textContent = pergunta.texto;
  const caixa = $('confirmacao-botoes');
  caixa.replaceChildren();
  return new Promise((ok) => {
    let respondido = false;
    const responder = (i) => {
      if (respondido) return;
      respondido = true;
      d.close();
      ok(i);
    };
    pergunta.botoes.forEach((b, i) => {
      const bt = document.createElement('button');
      bt.type = 'button';
      bt.textContent = b;
      bt.addEventListener('click', () => responder(i));
      caixa.append(bt);
    });
    // Escape closes the dialog: the answer of a closed dialog, "Não".
    d.addEventListener('cancel', () => responder(pergunta.botoes.indexOf('Não')), { once: true });
    d.showModal();
    caixa.lastChild.focus();
  });
}

async function rodar(visualizar) {
  await fila;
  mostrarErroGeral('');
  const invalido = Array.from(document.querySelectorAll('.erro-campo')).find((e) => e.textContent);
  if (invalido) {
    mostrarErroGeral('Corrija o campo marcado: ' + invalido.textContent);
    return;
  }
  const pedido = Object.assign({ formulario: estado.formulario, visualizar }, selecao());
  if (!pedido.todos && pedido.estabs.length === 0) {
    mostrarErroGeral('Escolha ao menos um estabelecimento, ou marque "Todos os estabelecimentos".');
    return;
  }
  pedido.umPorEstabelecimento = $('umPorEstabelecimento').checked;
  const certificado = $('certificado').files[0];
  let id;
  try {
    if (certificado && !visualizar) {
      // The certificate and its password go once, with this request, and leave the page.
      const dados = new FormData();
      dados.append('pedido', JSON.stringify(pedido));
      dados.append('certificado', certificado, certificado.name);
      dados.append('senha', $('senha').value);
      $('senha').value = '';
      id = (await api('/api/trabalhos', { method: 'POST', body: dados })).id;
    } else {
      id = (await postJson('/api/trabalhos', pedido)).id;
    }
  } catch (e) {
    mostrarErroGeral(e.message);
    return;
  }
  ocupar(true);
  estado.trabalho = id;
  $('resultado').hidden = true;
  mostrarAndamento({ etapa: 'Conferindo o pedido', decorrido: 0, fracao: 0, restante: null });
  $('andamento').hidden = false;
  $('andamento-titulo').textContent = visualizar ? 'Visualização' : 'Impressão';
  $('cancelar').disabled = false;
  if (visualizar) abrirVisualizacao(id);
  let perguntando = false;
  try {
    const fim = await acompanhar(id, async (e) => {
      mostrarAndamento(e);
      if (visualizar) atualizarVisualizacao(e);
      if (e.situacao === 'pergunta' && !perguntando) {
        perguntando = true;
        const botao = await confirmar(e.pergunta);
        try {
          await postJson('/api/trabalhos/' + id + '/resposta', { botao });
        } finally {
          perguntando = false;
        }
      }
    });
    mostrarResultado(fim);
  } catch (e) {
    mostrarErroGeral(e.message);
  } finally {
    ocupar(false);
    $('andamento').hidden = true;
  }
}

function relogio(s) {
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return (h ? h + ':' + String(m).padStart(2, '0') : String(m).padStart(2, '0')) + ':' + ss;
}

// One bar over every pass; where the print is (establishment and period), time spent and left.
function mostrarAndamento(e) {
  const barra = $('barra');
  barra.max = 1000;
  barra.value = Math.round(1000 * (e.fracao || 0));
  let texto = e.etapa || 'Preparando';
  const p = e.periodos;
  if (p && p.total > 0) {
    if (p.passagens > 1) texto += ' (passagem ' + p.passagem + ' de ' + p.passagens + ')';
    texto += ': ' + p.feitos + ' de ' + p.total + ' período(s)';
    if (p.estab) {
      const s = nomeEstab(p.estab);
      texto += ' \u2014 estab. ' + s + (p.periodo ? ', ' + p.periodo : '');
    }
  } else if (e.total > 0) {
    texto += ': ' + e.feitos + ' de ' + e.total;
  } else {
    texto += '\u2026';
  }
  if (e.paginasImpressas) texto += ' \u2014 ' + e.paginasImpressas + ' página(s)';
  $('andamento-texto').textContent = texto;
  $('andamento-tempo').textContent = 'Decorrido ' + relogio(e.decorrido || 0) +
    (e.restante !== null && e.restante !== undefined ? ', falta cerca de ' + relogio(e.restante) :
      ', calculando o tempo restante');
}

function nomeEstab(codigo) {
  const emp = empresaEscolhida();
  const s = emp && emp.estabs.find((x) => x.codigo === codigo);
  return s ? codigo + ' \u2014 ' + s.nome : 'Estabelecimento ' + codigo;
}

function preencherRegistrados(lista) {
  const tabela = $('registrados');
  const corpo = tabela.querySelector('tbody');
  corpo.replaceChildren();
  for (const r of lista || []) {
    const tr = document.createElement('tr');
    for (const t of [nomeEstab(r.estab), String(r.livro),
      r.folhaInicial === r.folhaFinal ? String(r.folhaInicial) : r.folhaInicial + ' a ' + r.folhaFinal,
      r.inicio + ' a ' + r.fim]) {
      const td = document.createElement('td');
      td.textContent = t;
      tr.append(td);
    }
    corpo.append(tr);
  }
  tabela.hidden = !lista || lista.length === 0;
}

function mostrarResultado(e) {
  $('resultado').hidden = false;
  const t = $('resultado-texto');
  t.textContent = e.texto;
  t.className = 'situacao-' + e.situacao;
  const pdf = $('baixar-pdf');
  pdf.hidden = !e.pdf;
  pdf.href = '/api/trabalhos/' + e.id + '/livro.pdf';
  const csv = $('baixar-csv');
  csv.hidden = false;
  csv.href = '/api/trabalhos/' + e.id + '/mensagens.csv';
  preencherMensagens($('mensagens'), e.mensagens, nomeEstab);
  preencherRegistrados(e.resultado && e.resultado.registrados);
  const lista = $('arquivos-livro');
  lista.replaceChildren();
  const arquivos = (e.resultado && e.resultado.arquivos) || [];
  arquivos.forEach((a, i) => {
    const link = document.createElement('a');
    link.href = '/api/trabalhos/' + e.id + '/arquivos/' + i + '.pdf';
    link.download = a.nome;
    link.textContent = a.nome + (a.estab ? ' \u2014 ' + nomeEstab(a.estab) : '');
    const li = document.createElement('li');
    li.append(link);
    lista.append(li);
  });
  lista.hidden = arquivos.length === 0;
  if (e.tipo === 'visualizacao') atualizarVisualizacao(e);
}

// ---- preview: one page image at a time, asked for only when shown ----

function abrirVisualizacao(id) {
  estado.visualizacao = id;
  estado.pagina = 1;
  estado.total = 0;
  estado.terminada = false;
  $('visualizacao').hidden = false;
  $('pagina-imagem').removeAttribute('src');
  $('camada-texto').replaceChildren();
  estado.busca = null;
  $('busca-resultado').textContent = '';
}

function atualizarVisualizacao(e) {
  if (e.id !== estado.visualizacao) return;
  const antes = estado.total;
  estado.total = e.paginasImpressas;
  estado.terminada = e.situacao !== 'rodando' && e.situacao !== 'pergunta';
  $('pag-total').textContent = estado.total + (estado.terminada ? '' : ' até agora');
  if (antes === 0 && estado.total > 0) {
    mostrarPagina(1);
    $('visualizacao').scrollIntoView({ block: 'start' });
  }
  if (estado.terminada && estado.total === 0) $('pag-total').textContent = '0';
}

const kPassosZoom = [0.5, 0.75, 1, 1.25, 1.5, 2, 3];

// Points to screen pixels: the chosen size, or what fits the width (or the whole page) of the
// area the page is shown in.
function zoomDe(largura, altura) {
  const z = $('zoom').value;
  const area = $('area-pagina').clientWidth - 4;
  if (z === 'largura') return Math.max(0.2, area / largura);
  if (z === 'pagina') {
    const alto = window.innerHeight - $('visualizacao').querySelector('.navegacao').offsetHeight - 16;
    return Math.max(0.2, Math.min(area / largura, alto / altura));
  }
  return Number(z);
}

function passoZoom(delta) {
  const atual = estado.zoomAtual || 1;
  let alvo;
  if (delta > 0) alvo = kPassosZoom.find((p) => p > atual + 0.01) || kPassosZoom[kPassosZoom.length - 1];
  else alvo = [...kPassosZoom].reverse().find((p) => p < atual - 0.01) || kPassosZoom[0];
  $('zoom').value = String(alvo);
  mostrarPagina(estado.pagina);
}

async function mostrarPagina(n) {
  if (!estado.visualizacao || estado.total === 0) return;
  n = Math.max(1, Math.min(n, estado.total));
  estado.pagina = n;
  $('pag-numero').value = n;
  $('camada-texto').dataset.pagina = '';
  const base = '/api/trabalhos/' + estado.visualizacao + '/paginas/' + n;
  const img = $('pagina-imagem');
  img.alt = 'Página ' + n + ' do livro';
  try {
    const t = await api(base + '/texto');
    if (n !== estado.pagina) return;
    const zoom = zoomDe(t.largura, t.altura);
    estado.zoomAtual = zoom;
    // Drawn at the screen's density, shown at the size chosen.
    const escala = Math.max(0.5, Math.min(4, zoom * (window.devicePixelRatio || 1)));
    img.src = base + '.png?escala=' + escala.toFixed(3);
    img.style.width = (t.largura * zoom) + 'px';
    img.style.height = (t.altura * zoom) + 'px';
    const camada = $('camada-texto');
    camada.style.width = img.style.width;
    camada.style.height = img.style.height;
    camada.replaceChildren();
    const termo = estado.busca ? normalizar(estado.busca.texto) : '';
    for (const [x, y, l, a, tam, texto] of t.trechos) {
      const s = document.createElement('span');
      s.textContent = texto;
      s.style.left = (x * zoom) + 'px';
      s.style.top = (y * zoom) + 'px';
      s.style.width = (l * zoom) + 'px';
      s.style.height = (a * zoom) + 'px';
      s.style.fontSize = (tam * zoom) + 'px';
      s.style.lineHeight = (a * zoom) + 'px';
      if (termo && normalizar(texto).includes(termo)) s.className = 'achado';
      camada.append(s);
    }
    camada.dataset.pagina = n;
    const primeiro = camada.querySelector('.achado');
    if (primeiro) {
      primeiro.classList.add('atual');
      primeiro.scrollIntoView({ block: 'center', inline: 'nearest' });
    }
  } catch (e) {
    mostrarErroGeral(e.message);
  }
}

// ---- search over the whole book's text ----

async function buscar() {
  const texto = $('busca-texto').value.trim();
  estado.busca = null;
  $('busca-anterior').disabled = true;
  $('busca-proxima').disabled = true;
  if (!texto || !estado.visualizacao) {
    $('busca-resultado').textContent = '';
    return mostrarPagina(estado.pagina);
  }
  $('busca-resultado').textContent = 'Buscando\u2026';
  try {
    const r = await api('/api/trabalhos/' + estado.visualizacao + '/busca?texto=' +
      encodeURIComponent(texto));
    estado.busca = { texto, paginas: r.paginas.map((p) => p.ordem) };
    const n = r.paginas.reduce((a, p) => a + p.ocorrencias, 0);
    $('busca-resultado').textContent = n === 0 ? 'Nada encontrado no livro.' :
      n + ' ocorrência(s) em ' + r.paginas.length + ' página(s)' + (r.completo ? '' : ' (até agora)');
    $('busca-anterior').disabled = $('busca-proxima').disabled = r.paginas.length === 0;
    const proxima = estado.busca.paginas.find((p) => p >= estado.pagina) || estado.busca.paginas[0];
    mostrarPagina(proxima || estado.pagina);
  } catch (e) {
    $('busca-resultado').textContent = e.message;
  }
}

function irParaOcorrencia(delta) {
  if (!estado.busca || estado.busca.paginas.length === 0) return;
  const ps = estado.busca.paginas;
  let alvo;
  if (delta > 0) alvo = ps.find((p) => p > estado.pagina) || ps[0];
  else alvo = [...ps].reverse().find((p) => p < estado.pagina) || ps[ps.length - 1];
  mostrarPagina(alvo);
}

function navegar(delta) {
  mostrarPagina(estado.pagina + delta);
}

document.addEventListener('DOMContentLoaded', () => {
  for (const el of campos()) {
    el.addEventListener('change', () => {
      if (el.id === 'pDataInicial' || el.id === 'pDataFinal') estado.datasDoUsuario = el.value.trim() !== '';
      alterar(el);
    });
  }
  $('empresa').addEventListener('change', async () => {
    preencherEstabs();
    await datasPadrao();
    lembrar();
  });
  $('todos').addEventListener('change', () => {
    for (const c of document.querySelectorAll('.estab')) c.disabled = $('todos').checked;
    lembrar();
  });
  $('busca-estab').addEventListener('input', filtrarEstabs);
  $('rascunho').addEventListener('change', lembrar);
  $('visualizar').addEventListener('click', () => rodar(true));
  $('imprimir').addEventListener('click', () => rodar(false));
  $('cancelar').addEventListener('click', async () => {
    $('cancelar').disabled = true;
    try {
      await postJson('/api/trabalhos/' + estado.trabalho + '/cancelar', {});
    } catch (e) {
      mostrarErroGeral(e.message);
    }
  });
  $('pag-primeira').addEventListener('click', () => mostrarPagina(1));
  $('pag-anterior').addEventListener('click', () => navegar(-1));
  $('pag-proxima').addEventListener('click', () => navegar(1));
  $('pag-ultima').addEventListener('click', () => mostrarPagina(estado.total));
  $('pag-numero').addEventListener('change', () => mostrarPagina(Number($('pag-numero').value) || 1));
  $('zoom').addEventListener('change', () => mostrarPagina(estado.pagina));
  $('zoom-mais').addEventListener('click', () => passoZoom(1));
  $('zoom-menos').addEventListener('click', () => passoZoom(-1));
  $('busca-livro').addEventListener('submit', (ev) => {
    ev.preventDefault();
    buscar();
  });
  $('busca-anterior').addEventListener('click', () => irParaOcorrencia(-1));
  $('busca-proxima').addEventListener('click', () => irParaOcorrencia(1));
  let redimensionar = null;
  window.addEventListener('resize', () => {
    clearTimeout(redimensionar);
    redimensionar = setTimeout(() => {
      if ($('zoom').value === 'largura' || $('zoom').value === 'pagina') mostrarPagina(estado.pagina);
    }, 150);
  });
  $('pagina').addEventListener('keydown', (ev) => {
    const teclas = { ArrowRight: 1, ArrowDown: 1, PageDown: 1, ArrowLeft: -1, ArrowUp: -1, PageUp: -1 };
    if (ev.key in teclas) {
      ev.preventDefault();
      navegar(teclas[ev.key]);
    } else if (ev.key === 'Home') {
      ev.preventDefault();
      mostrarPagina(1);
    } else if (ev.key === 'End') {
      ev.preventDefault();
      mostrarPagina(estado.total);
    }
  });
  iniciar();
});
