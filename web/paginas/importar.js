// The EFD import: the files go to the server, which imports them one at a time (each whole or
// not at all) and reconciles the periods imported.
'use strict';

const $ = (id) => document.getElementById(id);
let trabalho = null;

function elemento(tag, texto, classe) {
  const e = document.createElement(tag);
  if (texto !== undefined) e.textContent = texto;
  if (classe) e.className = classe;
  return e;
}

const kContagens = [['linhas', 'linhas'], ['participantes', 'participantes'],
  ['lancamentos', 'lançamentos'], ['periodos', 'períodos de apuração'],
  ['outrasOperacoes', 'outras operações'], ['obrigacoes', 'obrigações a recolher'],
  ['apuracoesST', 'apurações de ST'], ['apuracoesDifal', 'apurações de DIFAL/FCP']];

function mostrarArquivos(lista) {
  const caixa = $('arquivos-resultado');
  caixa.replaceChildren();
  for (const a of lista) {
    const bloco = elemento('div', undefined, 'arquivo ' + (a.importado ? 'importado' : 'recusado'));
    bloco.append(elemento('h3', a.arquivo + (a.importado ? ' \u2014 importado' : ' \u2014 recusado')));
    if (a.importado) {
      bloco.append(elemento('p', a.resumo));
      const ul = elemento('ul', undefined, 'contagens');
      for (const [k, nome] of kContagens) ul.append(elemento('li', a.contagens[k] + ' ' + nome));
      bloco.append(ul);
      if (a.avisos.length) {
        const av = elemento('ul', undefined, 'avisos');
        for (const t of a.avisos) av.append(elemento('li', 'Aviso: ' + t));
        bloco.append(av);
      }
    } else {
      bloco.append(elemento('p', a.erro, 'erro'));
    }
    caixa.append(bloco);
  }
}

function mostrarConciliacao(periodos) {
  const caixa = $('conciliacao');
  caixa.replaceChildren();
  if (!periodos || periodos.length === 0) {
    caixa.append(elemento('p', 'Nenhum período de apuração importado.'));
    return;
  }
  for (const p of periodos) {
    const t = elemento('table', undefined, 'conciliacao');
    // Nothing declared: the caption says so, a table of no lines would say nothing more.
    if (p.linhas.length === 0) t.classList.add('vazia');
    t.append(elemento('caption', 'Estabelecimento ' + p.estab + ' \u2014 ' + p.nome + ': ' + p.inicio +
      ' a ' + p.fim + (p.temDeclarado ? (p.diverge ? ' \u2014 DIVERGENTE' : ' \u2014 sem diferenças')
        : ' \u2014 sem apuração declarada')));
    const cab = elemento('tr');
    for (const h of ['Grupo', 'Item', 'Descrição', 'Livro', 'Declarado', 'Diferença']) {
      const th = elemento('th', h);
      th.scope = 'col';
      cab.append(th);
    }
    const thead = elemento('thead');
    thead.append(cab);
    t.append(thead);
    const corpo = elemento('tbody');
    for (const l of p.linhas) {
      const tr = elemento('tr', undefined, l.diferenca ? 'diverge' : '');
      tr.append(elemento('td', l.grupo), elemento('td', String(l.item).padStart(3, '0')),
        elemento('td', l.descricao), elemento('td', l.livro, 'valor'),
        elemento('td', l.declarado, 'valor'), elemento('td', l.diferenca, 'valor'));
      corpo.append(tr);
    }
    t.append(corpo);
    caixa.append(t);
  }
}

async function importar(ev) {
  ev.preventDefault();
  mostrarErroGeral('');
  const arquivos = $('arquivos').files;
  if (arquivos.length === 0) {
    mostrarErroGeral('Escolha ao menos um arquivo da EFD.');
    return;
  }
  const dados = new FormData();
  for (const f of arquivos) dados.append('arquivos', f, f.name);
  dados.append('substituir', $('substituir').checked ? '1' : '0');
  dados.append('aceitarCnpj', $('aceitarCnpj').checked ? '1' : '0');
  $('importar').disabled = true;
  $('resultado').hidden = true;
  try {
    trabalho = (await api('/api/importacoes', { method: 'POST', body: dados })).id;
    $('andamento').hidden = false;
    $('cancelar').disabled = false;
    const fim = await acompanhar(trabalho, (e) => {
      $('barra').max = Math.max(1, e.total);
      $('barra').value = Math.min(e.feitos, e.total);
      const pct = e.total > 0 ? Math.floor((e.feitos * 100) / e.total) : 0;
      $('andamento-texto').textContent = (e.etapa || 'Preparando') + ': ' + pct + '%';
    });
    $('resultado').hidden = false;
    $('resultado-texto').textContent = fim.texto;
    $('resultado-texto').className = 'situacao-' + fim.situacao;
    mostrarArquivos((fim.resultado && fim.resultado.arquivos) || []);
    mostrarConciliacao(fim.resultado && fim.resultado.conciliacao);
  } catch (e) {
    mostrarErroGeral(e.message);
  } finally {
    $('importar').disabled = false;
    $('andamento').hidden = true;
  }
}

// The periods already in the database, reconciled without importing anything.
async function conciliar(ev) {
  ev.preventDefault();
  mostrarErroGeral('');
  $('erro-conciliar').textContent = '';
  $('conciliar').disabled = true;
  try {
    const r = await postJson('/api/conciliacao', { empresa: Number($('conc-empresa').value),
      inicio: $('conc-inicio').value, fim: $('conc-fim').value });
    const periodos = r.conciliacao;
    const divergentes = periodos.filter((p) => p.diverge).length;
    const semDeclarado = periodos.filter((p) => !p.temDeclarado).length;
    $('resultado').hidden = false;
    $('resultado-texto').textContent = periodos.length === 0 ? 'Nenhum período de apuração do ICMS na seleção.'
      : periodos.length + ' período(s): ' + divergentes + ' com diferenças, ' +
        (periodos.length - divergentes - semDeclarado) + ' sem diferenças, ' + semDeclarado +
        ' sem apuração declarada na EFD.';
    $('resultado-texto').className = 'situacao-' + (divergentes ? 'erro' : 'concluido');
    $('arquivos-resultado').replaceChildren();
    mostrarConciliacao(periodos);
  } catch (e) {
    $('erro-conciliar').textContent = e.message;
  } finally {
    $('conciliar').disabled = false;
  }
}

async function carregarEmpresas() {
  try {
    const dados = await api('/api/dados');
    for (const e of dados.empresas) {
      const o = document.createElement('option');
      o.value = e.codigo;
      o.textContent = e.codigo + ' \u2014 ' + e.nome;
      $('conc-empresa').append(o);
    }
    $('form-conciliar').hidden = dados.empresas.length === 0;
  } catch (e) {
    // A database still to be created by the first import has nothing to reconcile.
    $('form-conciliar').hidden = true;
  }
}

document.addEventListener('DOMContentLoaded', async () => {
  $('form-importar').addEventListener('submit', importar);
  $('form-conciliar').addEventListener('submit', conciliar);
  $('cancelar').addEventListener('click', () => {
    $('cancelar').disabled = true;
    postJson('/api/trabalhos/' + trabalho + '/cancelar', {}).catch((e) => mostrarErroGeral(e.message));
  });
  // The largest file the server takes, as it was started (--limite-envio).
  api('/api/envio').then((e) => {
    $('limite-envio').textContent = 'Cada arquivo pode ter até ' + e.texto + '.';
  }).catch(() => {});
  await carregarEmpresas();
  document.body.dataset.pronto = '1';
});
