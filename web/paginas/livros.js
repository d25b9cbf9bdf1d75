// The book control: what the definitive prints recorded, annulments with their reason, the terms
// of a book and the numbering set-up. Every rule is the server's; the page shows its answers.
'use strict';

const $ = (id) => document.getElementById(id);
const estado = { dados: null, anular: null };

function el(tag, props = {}, ...filhos) {
  const e = document.createElement(tag);
  Object.assign(e, props);
  e.append(...filhos);
  return e;
}

function linha(celulas) {
  const tr = el('tr');
  for (const c of celulas) tr.append(c instanceof Node ? el('td', {}, c) : el('td', { textContent: c }));
  return tr;
}

function tabela(legenda, cabecalho, linhas) {
  const t = el('table');
  t.append(el('caption', { textContent: legenda }));
  const h = el('tr');
  for (const c of cabecalho) h.append(el('th', { scope: 'col', textContent: c }));
  t.append(el('thead', {}, h));
  const corpo = el('tbody');
  for (const l of linhas) corpo.append(l);
  t.append(corpo);
  return t;
}

function folhas(a, b) {
  return a === b ? String(a) : a + ' a ' + b;
}

function situacaoDoLivro(l) {
  if (l.encerrado) return 'Encerrado' + (l.encerramento ? ' (termos emitidos)' : '') + (l.encerradoEm ? ' em ' + l.encerradoEm : '');
  return 'Aberto: última folha ' + l.ultimaFolha;
}

function avisar(texto) {
  const a = $('aviso-geral');
  a.textContent = texto || '';
  a.hidden = !texto;
}

function secaoDoEstab(e) {
  const s = el('section', { className: 'estab-livros', id: 'estab-' + e.codigo });
  s.dataset.busca = normalizar(e.codigo + ' ' + e.nome + ' ' + e.uf);
  s.append(el('h2', { textContent: e.codigo + ' \u2014 ' + e.nome + ' (' + e.uf + ')' }));

  const livros = e.livros.map((l) => {
    const termos = el('button', { type: 'button', textContent: l.encerramento ? 'Reimprimir os termos' : 'Emitir os termos' });
    termos.dataset.livro = l.livro;
    termos.disabled = !l.temImpressoes;
    termos.addEventListener('click', () => emitirTermos(e.codigo, l.livro));
    const reimprimir = el('button', { type: 'button', textContent: 'Reimprimir o livro' });
    reimprimir.dataset.reimprimir = l.livro;
    reimprimir.disabled = !l.temImpressoes;
    reimprimir.addEventListener('click', () => reimprimirLivro(e.codigo, l.livro));
    return linha([String(l.livro), situacaoDoLivro(l), l.inicio ? l.inicio + ' a ' + l.fim : '',
      (l.abertura ? 'abertura' : '') + (l.abertura && l.encerramento ? ' e ' : '') + (l.encerramento ? 'encerramento' : ''),
      el('span', { className: 'acoes-livro' }, termos, ' ', reimprimir)]);
  });
  s.append(livros.length ? tabela('Livros', ['Livro', 'Situação', 'Período', 'Termos emitidos', ''], livros)
    : el('p', { textContent: 'Nenhum livro gravado no controle para este estabelecimento.' }));

  const impressos = e.impressos.map((r) => {
    let acao = '';
    if (!r.anulado) {
      const anular = el('button', { type: 'button', textContent: 'Anular' });
      anular.addEventListener('click', () => pedirAnulacao(e, r));
      const reimprimir = el('button', { type: 'button', textContent: 'Reimprimir' });
      reimprimir.dataset.reimprimir = r.livro;
      reimprimir.addEventListener('click', () => reimprimirLivro(e.codigo, r.livro, r.folhaInicial, r.folhaFinal));
      acao = el('span', { className: 'acoes-livro' }, reimprimir, ' ', anular);
    }
    const tr = linha([String(r.livro), folhas(r.folhaInicial, r.folhaFinal), r.inicio + ' a ' + r.fim,
      r.impressoEm, r.comTermos ? 'sim' : 'não',
      r.anulado ? 'Anulada em ' + r.anuladoEm + ': ' + r.motivo : 'Válida', acao]);
    if (r.anulado) tr.className = 'anulado';
    return tr;
  });
  if (impressos.length)
    s.append(tabela('Impressões definitivas', ['Livro', 'Folhas', 'Período', 'Impresso em', 'Com termos', 'Situação', ''], impressos));

  // Who changed this establishment's book control (and imported its company's files), newest first.
  const auditoria = (e.auditoria || []).map((a) => linha([
    new Date(a.momento).toLocaleString('pt-BR'), a.usuario, a.acao, a.descricao]));
  if (auditoria.length) {
    const dobra = el('details', { className: 'auditoria' });
    dobra.append(el('summary', { textContent: 'Quem alterou (' + auditoria.length + ')' }),
      tabela('Quem alterou', ['Quando', 'Usuário', 'Ação', 'O quê'], auditoria));
    s.append(dobra);
  }

  s.append(formNumeracao(e));
  return s;
}

function formNumeracao(e) {
  const n = e.numeracao;
  const f = el('form', { className: 'numeracao', noValidate: true });
  const id = (c) => 'num-' + e.codigo + '-' + c;
  const campo = (c, rotulo, valor) => el('div', { className: 'campo' },
    el('label', { htmlFor: id(c), textContent: rotulo }),
    el('input', { id: id(c), name: c, type: 'text', inputMode: c === 'textoFolha' ? 'text' : 'numeric', value: String(valor), size: 8 }));
  const marca = (c, rotulo, valor) => el('label', { className: 'opcao' },
    el('input', { id: id(c), name: c, type: 'checkbox', checked: valor }), ' ' + rotulo);
  // Folded: an office with many establishments reads the books first.
  const dobra = el('details', { className: 'numeracao' });
  dobra.append(el('summary', { textContent: 'Numeração: livro ' + n.livroInicial + ', folhas ' + n.folhaInicial +
    ' a ' + n.folhaLimite + (e.padrao ? ' (padrão, ainda não gravada)' : '') }));
  const fs = el('fieldset');
  fs.append(el('legend', { textContent: 'Numeração' + (e.padrao ? ' (padrão, ainda não gravada)' : '') }),
    el('div', { className: 'linha' }, campo('livroInicial', 'Livro inicial', n.livroInicial),
      campo('folhaInicial', 'Folha inicial', n.folhaInicial),
      campo('folhaLimite', 'Última folha de cada livro', n.folhaLimite),
      campo('textoFolha', 'Palavra da folha', n.textoFolha)),
    marca('todasPaginas', 'Numerar todas as páginas (sem isto, um número por folha)', n.todasPaginas),
    marca('livroPorAno', 'Cada ano começa um livro novo', n.livroPorAno));
  const erro = el('p', { className: 'erro-campo', id: id('erro'), role: 'alert' });
  const gravar = el('button', { type: 'submit', textContent: 'Gravar a numeração' });
  fs.append(erro, el('div', { className: 'acoes' }, gravar));
  f.append(fs);
  dobra.append(f);
  f.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    erro.textContent = '';
    const v = (c) => f.elements[c];
    try {
      await postJson('/api/numeracao', { empresa: Number($('empresa').value), estab: e.codigo,
        livroInicial: v('livroInicial').value.trim(), folhaInicial: v('folhaInicial').value.trim(),
        folhaLimite: v('folhaLimite').value.trim(), textoFolha: v('textoFolha').value,
        todasPaginas: v('todasPaginas').checked, livroPorAno: v('livroPorAno').checked });
      await carregar();
      avisar('Numeração do estabelecimento ' + e.codigo + ' gravada.');
    } catch (x) {
      erro.textContent = x.message;
    }
  });
  return dobra;
}

function filtrar() {
  const palavras = normalizar($('busca-estab').value).split(/\s+/).filter(Boolean);
  for (const s of document.querySelectorAll('#estabs > section'))
    s.hidden = !palavras.every((p) => s.dataset.busca.includes(p));
}

function normalizar(t) {
  return t.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

function pedirAnulacao(e, r) {
  estado.anular = { empresa: Number($('empresa').value), estab: e.codigo, livro: r.livro, folha: r.folhaInicial };
  $('anular-texto').textContent = 'Livro ' + r.livro + ', folhas ' + folhas(r.folhaInicial, r.folhaFinal) +
    ', de ' + r.inicio + ' a ' + r.fim + ', estabelecimento ' + e.codigo + ' \u2014 ' + e.nome +
    '. As folhas anuladas não voltam a ser usadas; o período poderá ser impresso de novo.';
  $('anular-motivo').value = '';
  $('erro-anular').textContent = '';
  $('dialogo-anular').showModal();
  $('anular-motivo').focus();
}

async function confirmarAnulacao() {
  try {
    const r = await postJson('/api/livros/anular', Object.assign({ motivo: $('anular-motivo').value }, estado.anular));
    $('dialogo-anular').close();
    await carregar();
    avisar('Anulada a impressão do livro ' + r.livro + ', folhas ' + folhas(r.folhaInicial, r.folhaFinal) + '.');
  } catch (x) {
    $('erro-anular').textContent = x.message;
  }
}

// A job of the book control (terms or a reprint) followed to its end, with its PDF's link.
async function rodarTrabalho(caminho, dados, titulo, texto, idLink, rotuloLink) {
  mostrarErroGeral('');
  avisar('');
  let id;
  try {
    id = (await postJson(caminho, dados)).id;
  } catch (x) {
    return mostrarErroGeral(x.message);
  }
  for (const b of document.querySelectorAll('button[data-livro], button[data-reimprimir]')) b.disabled = true;
  $('andamento').hidden = false;
  $('andamento-titulo').textContent = titulo;
  $('andamento-texto').textContent = texto;
  $('andamento-avisos').hidden = true;
  try {
    const fim = await acompanhar(id, (e) => {
      if (e.situacao === 'rodando' && e.fracao > 0)
        $('andamento-texto').textContent = texto + ' ' + Math.round(e.fracao * 100) + '%';
    });
    await carregar();
    if (fim.situacao === 'concluido') {
      $('andamento-texto').replaceChildren(fim.texto + ' ',
        el('a', { id: idLink, href: '/api/trabalhos/' + id + '/livro.pdf', download: '', textContent: rotuloLink }));
      const avisos = fim.mensagens.filter((m) => m.tipo === 'aviso' || m.tipo === 'erro');
      $('andamento-avisos').replaceChildren(...avisos.map((m) => el('li', { textContent: m.texto })));
      $('andamento-avisos').hidden = avisos.length === 0;
    } else {
      $('andamento').hidden = true;
      mostrarErroGeral(fim.texto);
    }
  } catch (x) {
    $('andamento').hidden = true;
    mostrarErroGeral(x.message);
  }
}

function emitirTermos(estab, livro) {
  return rodarTrabalho('/api/livros/termos', { empresa: Number($('empresa').value), estab, livro },
    'Termos do livro', 'Imprimindo os termos do livro ' + livro + '\u2026', 'baixar-termos', 'Baixar os termos (PDF)');
}

// The whole book or, with its sheets, one recorded print, with its original numbers.
function reimprimirLivro(estab, livro, folhaInicial, folhaFinal) {
  const dados = { empresa: Number($('empresa').value), estab, livro };
  let texto = 'Reimprimindo o livro ' + livro;
  if (folhaInicial) {
    Object.assign(dados, { folhaInicial, folhaFinal });
    texto += ', folhas ' + folhas(folhaInicial, folhaFinal);
  }
  return rodarTrabalho('/api/livros/reimprimir', dados, 'Reimpressão do livro', texto + '\u2026',
    'baixar-reimpressao', 'Baixar a reimpressão (PDF)');
}

async function carregar() {
  const emp = $('empresa').value;
  if (!emp) return;
  const r = await api('/api/livros?empresa=' + encodeURIComponent(emp));
  $('estabs').replaceChildren(...r.estabs.map(secaoDoEstab));
  $('busca-bloco').hidden = r.estabs.length <= 6;
  filtrar();
}

async function iniciar() {
  try {
    estado.dados = await api('/api/dados');
    $('banco').textContent = estado.dados.banco;
    for (const e of estado.dados.empresas)
      $('empresa').append(el('option', { value: e.codigo, textContent: e.codigo + ' \u2014 ' + e.nome }));
    if (estado.dados.empresas.length === 0)
      mostrarErroGeral('O banco não tem empresas: importe um arquivo da EFD em "Importar EFD".');
    await carregar();
    document.body.dataset.pronto = '1';
  } catch (x) {
    mostrarErroGeral(x.message);
  }
}

document.addEventListener('DOMContentLoaded', () => {
  $('empresa').addEventListener('change', () => carregar().catch((x) => mostrarErroGeral(x.message)));
  $('anular-confirmar').addEventListener('click', confirmarAnulacao);
  $('busca-estab').addEventListener('input', filtrar);
  $('anular-cancelar').addEventListener('click', () => $('dialogo-anular').close());
  iniciar();
});
