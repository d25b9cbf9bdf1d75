// The book's form: every change goes to the server, where the plug-in's own form rules decide
// which fields are open; the page only shows the answer.
'use strict';

const kUFs = ['AC', 'AL', 'AM', 'AP', 'BA', 'CE', 'DF', 'ES', 'GO', 'MA', 'MG', 'MS', 'MT', 'PA',
  'PB', 'PE', 'PI', 'PR', 'RJ', 'RN', 'RO', 'RR', 'RS', 'SC', 'SE', 'SP', 'TO'];

const estado = { formulario: null, dados: null, trabalho: null, visualizacao: null, pagina: 1,
  total: 0, terminada: false, ocupado: false };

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

function preencherEstabs() {
  const emp = estado.dados.empresas.find((e) => String(e.codigo) === $('empresa').value);
  const lista = $('lista-estabs');
  lista.replaceChildren();
  for (const s of emp ? emp.estabs : []) {
    const l = document.createElement('label');
    l.className = 'opcao';
    const cb = document.createElement('input');
    cb.type = 'checkbox';
    cb.value = s.codigo;
    cb.className = 'estab';
    cb.id = 'estab-' + s.codigo;
    cb.disabled = $('todos').checked;
    l.append(cb, ' ' + s.codigo + ' \u2014 ' + s.nome + ' (' + s.uf + ', IE ' + s.inscrEstad + ')' +
      (s.ativo ? '' : ' \u2014 encerrado'));
    lista.append(l);
  }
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
    preencherEstabs();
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
    document.body.dataset.pronto = '1';
  } catch (e) {
    mostrarErroGeral(e.message);
  }
}

function selecao() {
  const todos = $('todos').checked;
  const estabs = Array.from(document.querySelectorAll('.estab:checked')).map((c) => Number(c.value));
  return { empresa: Number($('empresa').value), todos, estabs };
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
  let id;
  try {
    id = (await postJson('/api/trabalhos', pedido)).id;
  } catch (e) {
    mostrarErroGeral(e.message);
    return;
  }
  ocupar(true);
  estado.trabalho = id;
  $('resultado').hidden = true;
  $('andamento').hidden = false;
  $('andamento-titulo').textContent = visualizar ? 'Visualização' : 'Impressão';
  $('cancelar').disabled = false;
  if (visualizar) abrirVisualizacao(id);
  let perguntando = false;
  try {
    const fim = await acompanhar(id, async (e) => {
      const barra = $('barra');
      barra.max = Math.max(1, e.total);
      barra.value = Math.min(e.feitos, e.total);
      $('andamento-texto').textContent = (e.etapa || 'Preparando') + ': ' + e.feitos + ' de ' +
        e.total + ' estabelecimento(s), ' + e.paginasImpressas + ' página(s).';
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
  preencherMensagens($('mensagens'), e.mensagens);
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

async function mostrarPagina(n) {
  if (!estado.visualizacao || estado.total === 0) return;
  n = Math.max(1, Math.min(n, estado.total));
  estado.pagina = n;
  $('pag-numero').value = n;
  $('camada-texto').dataset.pagina = '';
  const zoom = Number($('zoom').value);
  const base = '/api/trabalhos/' + estado.visualizacao + '/paginas/' + n;
  const img = $('pagina-imagem');
  // Drawn at the screen's density, shown at the chosen size.
  const escala = Math.min(4, zoom * (window.devicePixelRatio || 1));
  img.src = base + '.png?escala=' + escala;
  img.alt = 'Página ' + n + ' do livro';
  try {
    const t = await api(base + '/texto');
    if (n !== estado.pagina) return;
    img.style.width = (t.largura * zoom) + 'px';
    img.style.height = (t.altura * zoom) + 'px';
    const camada = $('camada-texto');
    camada.style.width = img.style.width;
    camada.style.height = img.style.height;
    camada.replaceChildren();
    for (const [x, y, l, a, tam, texto] of t.trechos) {
      const s = document.createElement('span');
      s.textContent = texto;
      s.style.left = (x * zoom) + 'px';
      s.style.top = (y * zoom) + 'px';
      s.style.width = (l * zoom) + 'px';
      s.style.height = (a * zoom) + 'px';
      s.style.fontSize = (tam * zoom) + 'px';
      s.style.lineHeight = (a * zoom) + 'px';
      camada.append(s);
    }
    camada.dataset.pagina = n;
  } catch (e) {
    mostrarErroGeral(e.message);
  }
}

function navegar(delta) {
  mostrarPagina(estado.pagina + delta);
}

document.addEventListener('DOMContentLoaded', () => {
  for (const el of campos()) el.addEventListener('change', () => alterar(el));
  $('empresa').addEventListener('change', preencherEstabs);
  $('todos').addEventListener('change', () => {
    for (const c of document.querySelectorAll('.estab')) c.disabled = $('todos').checked;
  });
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
