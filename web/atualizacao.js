'use strict';
// The update banner: asked once as the page loads, shown fixed in the bottom right corner when
// a newer version exists; "Atualizar agora" has the program download and start the installer
// (or, in the Android host, opens the new package's address).

// The update check's state: the host the program runs in ("windows", "linux", "android"...,
// which the download buttons also follow), the Android package of the newer version, the newer
// version the banner offers and the version running when the banner was drawn.
const ATUALIZACAO = { plataforma: 'windows', apkUrl: null, versaoNova: null, versaoAtual: null };

const UPDATE_BTN_TEXT = 'Atualizar agora';

// After a started update the page asks the program for its version every `intervaloMs` until
// another version answers (the installer restarted it), for at most `limiteMs`.
const ESPERA_NOVA_VERSAO = { intervaloMs: 2000, limiteMs: 5 * 60 * 1000 };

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
  if (typeof j.plataforma === 'string') ATUALIZACAO.plataforma = j.plataforma;
  if (j.disponivel !== true) return;
  // Put off with "Lembrar depois" since the program started: not offered again until it
  // restarts.
  if (j.adiada === true) return;
  ATUALIZACAO.apkUrl = j.apk_url || null;
  ATUALIZACAO.versaoNova = typeof j.versao_nova === 'string' ? j.versao_nova : null;
  ATUALIZACAO.versaoAtual = typeof j.versao_atual === 'string' ? j.versao_atual : null;
  $('updateTitle').textContent =
    'Versao ' + j.versao_nova + ' disponivel (voce esta na ' + j.versao_atual + ').';
  $('updateNotes').textContent = j.notas || '';
  $('updateApply').textContent = ATUALIZACAO.plataforma === 'android' ? 'Baixar APK' : UPDATE_BTN_TEXT;
  $('updateBanner').hidden = false;
}

// "Lembrar depois": hidden, and the program remembers this version until it restarts, so a
// reload or another tab does not offer it again. A failed request only costs the memory.
function adiarAtualizacao() {
  $('updateBanner').hidden = true;
  if (ATUALIZACAO.versaoNova) api('POST', '/api/update/postpone', { versao: ATUALIZACAO.versaoNova });
}

// The version the program answers, or null when it does not answer (it is restarting).
async function _versaoDoPrograma() {
  try {
    const opt = { cache: 'no-store' };
    if (typeof AbortSignal.timeout === 'function') opt.signal = AbortSignal.timeout(5000);
    const resp = await fetch('/api/version', opt);
    if (!resp.ok) return null;
    const j = await resp.json();
    return j && typeof j.versao === 'string' ? j.versao : null;
  } catch (e) {
    return null;
  }
}

// After "Reiniciando...": the program ends, the installer replaces it and starts it again.
// The page waits for a program that answers with another version than `antiga` and reloads
// itself on it; when none comes within the limit it says so: the old version back (the
// button works again) or no program at all.
async function _aguardarNovaVersao(btn, antiga) {
  const notas = $('updateNotes');
  setStatus(notas, 'Aguardando o Morvelta voltar na versao nova... a pagina recarrega sozinha.');
  const fim = Date.now() + ESPERA_NOVA_VERSAO.limiteMs;
  let ultima = null;
  while (Date.now() < fim) {
    await new Promise((r) => setTimeout(r, ESPERA_NOVA_VERSAO.intervaloMs));
    ultima = await _versaoDoPrograma();
    if (antiga === null) antiga = ultima;
    else if (ultima !== null && ultima !== antiga) {
      location.reload();
      return;
    }
  }
  if (ultima !== null) {
    setStatus(notas, 'A atualizacao nao foi concluida: o Morvelta continua na versao ' + ultima
      + '. Tente de novo ou baixe a versao nova pelo site.');
    _restaurarBotaoAtualizar(btn);
  } else {
    btn.textContent = 'Sem resposta';
    setStatus(notas, 'O Morvelta nao voltou depois da atualizacao. Abra o Morvelta de novo; '
      + 'se ele nao abrir, baixe a versao nova pelo site.');
  }
}

function _restaurarBotaoAtualizar(btn) {
  btn.disabled = false;
  btn.textContent = UPDATE_BTN_TEXT;
}

async function aplicarAtualizacao() {
  const btn = $('updateApply');
  if (ATUALIZACAO.plataforma === 'android') {
    // Only a web address is opened: the manifest is outside input.
    if (ATUALIZACAO.apkUrl && /^https?:\/\//i.test(ATUALIZACAO.apkUrl)) {
      window.open(ATUALIZACAO.apkUrl, '_blank', 'noopener');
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
    _aguardarNovaVersao(btn, ATUALIZACAO.versaoAtual);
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
