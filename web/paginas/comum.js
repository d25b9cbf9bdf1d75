// Calls to the local server. The access key travels in a cookie the server set when the page
// was first opened with it; nothing here leaves this machine.
'use strict';

async function api(caminho, opcoes = {}) {
  const r = await fetch(caminho, Object.assign({ credentials: 'same-origin' }, opcoes));
  let corpo = null;
  const tipo = r.headers.get('Content-Type') || '';
  if (tipo.startsWith('application/json')) corpo = await r.json();
  else corpo = { erro: await r.text() };
  if (!r.ok) {
    const e = new Error((corpo && corpo.erro) || ('Erro ' + r.status));
    e.corpo = corpo;
    e.status = r.status;
    throw e;
  }
  return corpo;
}

function postJson(caminho, dados) {
  return api(caminho, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(dados),
  });
}

function mostrarErroGeral(texto) {
  const e = document.getElementById('erro-geral');
  e.textContent = texto || '';
  e.hidden = !texto;
}

const kTiposMensagem = { aviso: 'Aviso', erro: 'Erro', cancelamento: 'Cancelamento' };

// Each message once; with `nomeEstab` the table has the establishment and periods columns.
function preencherMensagens(tabela, mensagens, nomeEstab) {
  const corpo = tabela.querySelector('tbody');
  corpo.replaceChildren();
  for (const m of mensagens) {
    const tr = document.createElement('tr');
    tr.className = 'msg-' + m.tipo;
    const celulas = [kTiposMensagem[m.tipo] || m.tipo];
    if (nomeEstab) celulas.push(m.estab ? nomeEstab(m.estab) : '', (m.periodos || []).join(', '));
    celulas.push(m.texto);
    for (const t of celulas) {
      const td = document.createElement('td');
      td.textContent = t;
      tr.append(td);
    }
    corpo.append(tr);
  }
  tabela.hidden = mensagens.length === 0;
}

// Polls a job until it ends; `aoMudar` gets every state.
async function acompanhar(id, aoMudar) {
  for (;;) {
    const e = await api('/api/trabalhos/' + id);
    await aoMudar(e);
    if (e.situacao !== 'rodando' && e.situacao !== 'pergunta') return e;
    await new Promise((ok) => setTimeout(ok, 250));
  }
}

// "Sair" ends the session on the server (the cookie is dropped) and goes to the login page.
document.addEventListener('DOMContentLoaded', () => {
  const sair = document.getElementById('sair');
  if (!sair) return;
  sair.addEventListener('click', async (ev) => {
    ev.preventDefault();
    try {
      await postJson('/api/sair', {});
    } finally {
      location.replace('/entrar.html');
    }
  });
});
