'use strict';
// The update banner: asked once as the page loads, shown fixed in the bottom right corner when
// a newer version exists; "Atualizar agora" has the program download and start the installer
// (or, in the Android host, opens the new package's address).

let _updateApkUrl = null; // the Android package of the newer version, from the check

const UPDATE_BTN_TEXT = 'Atualizar agora';

// GET the check; a failed request, an answer that is not JSON or no newer version show nothing.
async function checarAtualizacao() {
  let j;
  try {
    const resp = await fetch('/api/update/check');
    if (!resp.ok) return;
    j = await resp.json();
  } catch (e) {
    return;
  }
  if (!j || typeof j !== 'object') return;
  if (typeof j.plataforma === 'string') _updatePlataforma = j.plataforma;
  if (j.disponivel !== true) return;
  _updateApkUrl = j.apk_url || null;
  $('updateTitle').textContent =
    'Versao ' + j.versao_nova + ' disponivel (voce esta na ' + j.versao_atual + ').';
  $('updateNotes').textContent = j.notas || '';
  $('updateApply').textContent = _updatePlataforma === 'android' ? 'Baixar APK' : UPDATE_BTN_TEXT;
  $('updateBanner').hidden = false;
}

// "Lembrar depois": hidden until the page is loaded again.
function adiarAtualizacao() {
  $('updateBanner').hidden = true;
}

function _restaurarBotaoAtualizar(btn) {
  btn.disabled = false;
  btn.textContent = UPDATE_BTN_TEXT;
}

async function aplicarAtualizacao() {
  const btn = $('updateApply');
  if (_updatePlataforma === 'android') {
    // Only a web address is opened: the manifest is outside input.
    if (_updateApkUrl && /^https?:\/\//i.test(_updateApkUrl)) {
      window.open(_updateApkUrl, '_blank', 'noopener');
    } else {
      alert('Link de download do APK nao disponivel no momento.');
    }
    return;
  }
  btn.disabled = true;
  btn.textContent = 'Baixando...';
  let resp;
  try {
    resp = await fetch('/api/update/apply', { method: 'POST' });
  } catch (e) {
    _restaurarBotaoAtualizar(btn);
    alert('Sem conexao pra atualizar agora. Tente novamente mais tarde.');
    return;
  }
  let j = {};
  try {
    j = (await resp.json()) || {};
  } catch (e) {
    j = {};
  }
  if (j.ok === true) {
    btn.textContent = 'Reiniciando...'; // the program ends moments later
    return;
  }
  _restaurarBotaoAtualizar(btn);
  if (j.motivo === 'job_ativo') {
    alert('Espere a extracao em andamento terminar antes de atualizar.');
  } else {
    alert('Nao foi possivel atualizar agora: ' + (j.mensagem || 'erro desconhecido')
      + '. Tente de novo mais tarde ou baixe manualmente pelo site.');
  }
}
