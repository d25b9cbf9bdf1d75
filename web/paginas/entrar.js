// The login page: the access key goes once in the body of a POST; the server answers with the
// session cookie, and the form opens.
'use strict';

document.getElementById('entrar').addEventListener('submit', async (ev) => {
  ev.preventDefault();
  const erro = document.getElementById('erro');
  const botao = document.getElementById('botao-entrar');
  erro.hidden = true;
  botao.disabled = true;
  try {
    const r = await fetch('/api/entrar', {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ chave: document.getElementById('chave').value }),
    });
    if (r.ok) {
      location.replace('/index.html');
      return;
    }
    const corpo = await r.json().catch(() => ({}));
    erro.textContent = corpo.erro || ('Não foi possível entrar (erro ' + r.status + ').');
  } catch (e) {
    erro.textContent = 'O servidor do formulário não respondeu: confira se ele está em execução.';
  }
  erro.hidden = false;
  botao.disabled = false;
  document.getElementById('chave').select();
});
