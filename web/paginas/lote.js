// The batch of several companies: every rule and check is the server's; the page sends the
// choice, answers the one confirmation and shows the batch's summary.
'use strict';

const $ = (id) => document.getElementById(id);
let trabalho = null;

function el(tag, props = {}, ...filhos) {
  const e = document.createElement(tag);
  Object.assign(e, props);
  e.append(...filhos);
  return e;
}

function responder(e) {
  const d = $('confirmacao');
  if (e.situacao !== 'pergunta') {
    if (d.open) d.close();
    return;
  }
  if (d.open) return;
  $('confirmacao-texto').textContent = e.pergunta.texto;
  $('confirmacao-botoes').replaceChildren(...e.pergunta.botoes.map((b, i) => {
    const botao = el('button', { type: 'button', textContent: b, className: i === 0 ? 'principal' : '' });
    botao.addEventListener('click', () => {
      d.close();
      postJson('/api/trabalhos/' + e.id + '/resposta', { botao: i }).catch((x) => mostrarErroGeral(x.message));
    });
    return botao;
  }));
  d.showModal();
}

function mostrarResumo(fim) {
  $('resultado').hidden = false;
  $('resultado-texto').textContent = fim.texto;
  $('resultado-texto').className = 'situacao-' + fim.situacao;
  const linhas = (fim.resultado && fim.resultado.lote) || [];
  $('resumo').querySelector('tbody').replaceChildren(...linhas.map((l) => {
    const tr = el('tr', { className: 'lote-' + l.situacao.replace(/\s+/g, '-').normalize('NFD').replace(/[\u0300-\u036f]/g, '') });
    for (const t of [l.empresa + ' \u2014 ' + l.nomeEmpresa, l.estab + ' \u2014 ' + l.nomeEstab + ' (' + (l.uf || '?') + ')',
      l.situacao, l.folhas, l.paginas ? String(l.paginas) : '', l.arquivo, l.motivo])
      tr.append(el('td', { textContent: t }));
    return tr;
  }));
}

async function imprimir(ev) {
  ev.preventDefault();
  mostrarErroGeral('');
  $('resultado').hidden = true;
  const empresas = Array.from(document.querySelectorAll('#empresas input:checked')).map((c) => Number(c.value));
  try {
    trabalho = (await postJson('/api/lote', { empresas, inicio: $('inicio').value, fim: $('fim').value,
      definitivo: $('definitivo').checked, rascunho: $('rascunho').checked })).id;
  } catch (x) {
    return mostrarErroGeral(x.message);
  }
  $('imprimir-lote').disabled = true;
  $('andamento').hidden = false;
  $('barra').value = 0;
  $('andamento-texto').textContent = 'Conferindo as empresas\u2026';
  try {
    const fim = await acompanhar(trabalho, (e) => {
      responder(e);
      $('barra').value = e.fracao || 0;
      $('andamento-texto').textContent = e.etapa + (e.total ? ': ' + e.feitos + ' de ' + e.total + ' livro(s)' : '') +
        ' \u2014 ' + e.decorrido + ' s';
    });
    $('andamento').hidden = true;
    mostrarResumo(fim);
  } catch (x) {
    $('andamento').hidden = true;
    mostrarErroGeral(x.message);
  }
  $('imprimir-lote').disabled = false;
  trabalho = null;
}

async function iniciar() {
  try {
    const dados = await api('/api/dados');
    $('banco').textContent = dados.banco;
    $('empresas').replaceChildren(...dados.empresas.map((e) => el('label', { className: 'opcao' },
      el('input', { type: 'checkbox', value: String(e.codigo), id: 'empresa-' + e.codigo }), ' ' + e.codigo + ' \u2014 ' + e.nome)));
    if (dados.empresas.length === 0)
      mostrarErroGeral('O banco não tem empresas: importe um arquivo da EFD em "Importar EFD".');
    document.body.dataset.pronto = '1';
  } catch (x) {
    mostrarErroGeral(x.message);
  }
}

document.addEventListener('DOMContentLoaded', () => {
  $('form-lote').addEventListener('submit', imprimir);
  $('cancelar').addEventListener('click', () => {
    if (trabalho) postJson('/api/trabalhos/' + trabalho + '/cancelar', {}).catch((x) => mostrarErroGeral(x.message));
  });
  iniciar();
});
