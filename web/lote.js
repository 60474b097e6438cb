'use strict';
// The "Relatorio em Lote" screen: one order report over many clients in one job. The user picks
// the report kind, its period(s) and the clients (all ticked at first, searchable); the job's
// status carries one row per client, drawn while it runs; the downloads are the zip of every
// client's workbook with the summary, and the summary alone. A running batch is kept in the
// tab's session storage, so a reload finds it again.

// The screen's state: `clientes`, the registered clients as last loaded; `marcados`, the ids
// ticked (a Set; null until the first load, when every client is ticked); `jobId`, the latest
// batch; `timer`, the poll of a running batch.
const LOTE = {
  clientes: [],
  marcados: null,
  jobId: null,
  timer: null,
};

const LOTE_STORAGE = 'morvelta.job.lote';

// The Portuguese word of a client row's status.
const LOTE_SITUACAO = {
  waiting: 'Aguardando',
  running: 'Lendo',
  done: 'Concluido',
  error: 'Erro',
  cancelled: 'Cancelado',
};

// ---------------------------------------------------------------- the form

function loteTipoMudou() {
  const tipo = $('loteTipo').value;
  $('lotePeriodo').hidden = tipo === 'compare';
  $('lotePeriodos').hidden = tipo !== 'compare';
  $('loteProdutos').hidden = tipo !== 'monitor';
  $('loteStockBox').hidden = tipo !== 'extract';
}

async function loteAbrir() {
  loteTipoMudou();
  const clients = await api('GET', '/api/clients');
  if (!Array.isArray(clients)) {
    $('loteClientes').innerHTML = '<div class="empty-msg">' + esc(clients.error ?? 'Erro') + '</div>';
    return;
  }
  LOTE.clientes = clients;
  if (LOTE.marcados === null) {
    LOTE.marcados = new Set(clients.map((c) => c.id));
  } else {
    // A client added since the last look is ticked too; a deleted one leaves the set.
    const known = new Set(clients.map((c) => c.id));
    for (const id of [...LOTE.marcados]) if (!known.has(id)) LOTE.marcados.delete(id);
  }
  loteDesenharClientes();
}

function loteDesenharClientes() {
  const box = $('loteClientes');
  if (LOTE.clientes.length === 0) {
    box.innerHTML = '<div class="empty-msg">Nenhum cliente cadastrado.</div>';
    loteContar();
    return;
  }
  const busca = $('loteBusca').value.trim().toLowerCase();
  const linhas = [];
  for (const c of LOTE.clientes) {
    const plataforma = typeof platformDisplay === 'function' ? platformDisplay(c) : String(c.platform ?? '');
    const visivel = !busca || (c.nome + ' ' + plataforma).toLowerCase().includes(busca);
    linhas.push('<label class="lote-cliente" data-id="' + esc(c.id) + '"' + (visivel ? '' : ' hidden') + '>'
      + '<input type="checkbox" data-change="loteMarcar" data-arg="' + esc(c.id) + '"'
      + (LOTE.marcados.has(c.id) ? ' checked' : '') + '>'
      + '<span class="lote-cliente-texto"><span class="lote-cliente-nome">' + esc(c.nome) + '</span>'
      + '<span class="client-platform">' + esc(plataforma) + '</span></span></label>');
  }
  box.innerHTML = linhas.join('');
  loteContar();
}

function loteContar() {
  const n = LOTE.marcados ? LOTE.marcados.size : 0;
  $('loteContagem').textContent = n + ' de ' + LOTE.clientes.length + ' clientes';
}

function loteFiltrar() {
  const busca = $('loteBusca').value.trim().toLowerCase();
  document.querySelectorAll('#loteClientes .lote-cliente').forEach((el) => {
    el.hidden = busca !== '' && !el.textContent.toLowerCase().includes(busca);
  });
}

function loteMarcar(el) {
  const id = Number(el.dataset.arg);
  if (el.checked) LOTE.marcados.add(id); else LOTE.marcados.delete(id);
  loteContar();
}

// Ticks (`sim` "1") or unticks every client the search shows.
function loteMarcarTodos(sim) {
  document.querySelectorAll('#loteClientes .lote-cliente').forEach((el) => {
    if (el.hidden) return;
    const box = el.querySelector('input');
    box.checked = sim === '1';
    loteMarcar(box);
  });
}

function loteCodigos(id) {
  return $(id).value.split(/[\n,;]/).map((s) => s.trim()).filter((s) => s);
}

// The request body, or null once what is missing was said.
function loteCorpo() {
  const tipo = $('loteTipo').value;
  const ids = LOTE.clientes.map((c) => c.id).filter((id) => LOTE.marcados && LOTE.marcados.has(id));
  if (ids.length === 0) {
    setStatus($('loteStatus'), 'Escolha ao menos um cliente para o lote', 'erro');
    return null;
  }
  const body = { tipo, clientes: ids.length === LOTE.clientes.length ? 'todos' : ids };
  if (tipo === 'compare') {
    Object.assign(body, { dfa: $('loteDfa').value, dta: $('loteDta').value, dfb: $('loteDfb').value, dtb: $('loteDtb').value });
  } else {
    Object.assign(body, { df: $('loteDf').value, dt: $('loteDt').value });
  }
  if (tipo === 'extract') body.stock = $('loteStock').value === '1';
  body.ler_tudo = $('loteLerTudo').checked;
  if (tipo === 'monitor') {
    body.skus = loteCodigos('loteSkus');
    body.eans = loteCodigos('loteEans');
  }
  return body;
}

// ---------------------------------------------------------------- the job

function loteRodando(sim) {
  $('loteRun').disabled = sim;
  $('loteStop').style.display = sim ? '' : 'none';
  $('loteStop').disabled = false;
  if (sim) {
    $('loteDl').style.display = 'none';
    $('loteDlResumo').style.display = 'none';
  }
}

async function loteIniciar() {
  const body = loteCorpo();
  if (!body) return;
  loteRodando(true);
  $('loteLinhas').innerHTML = '';
  $('loteBar').style.width = '0%';
  setStatus($('loteStatus'), 'Iniciando...');
  const ans = await api('POST', '/api/lote', body);
  if (ans.error || !ans.job_id) {
    setStatus($('loteStatus'), String(ans.error ?? 'HTTP'), 'erro');
    loteRodando(false);
    return;
  }
  // "Ler tudo de novo da plataforma" holds for the batch it started only.
  $('loteLerTudo').checked = false;
  loteSeguir(ans.job_id, body);
}

// Follows batch `id` once a second until it ends; the session storage knows of it meanwhile.
function loteSeguir(id, body) {
  LOTE.jobId = id;
  try {
    sessionStorage.setItem(LOTE_STORAGE, JSON.stringify({ id, body }));
  } catch (e) { /* storage off: followed, only not across a reload */ }
  clearInterval(LOTE.timer);
  const tick = async () => {
    const j = await api('GET', '/api/job/' + encodeURIComponent(id));
    if (LOTE.jobId !== id) return;
    if (j.semConexao) {
      loteFim();
      setStatus($('loteStatus'), SEM_CONEXAO, 'erro');
      return;
    }
    if (typeof j.status !== 'string') {
      loteFim();
      setStatus($('loteStatus'), 'Erro: ' + String(j.error ?? 'HTTP'), 'erro');
      return;
    }
    loteDesenharLinhas(j.clientes);
    $('loteBar').style.width = num(j.progress) * 100 + '%';
    if (j.status === 'running') {
      setStatus($('loteStatus'), String(j.msg ?? ''));
      return;
    }
    loteFim();
    if (j.status === 'done') {
      setStatus($('loteStatus'), 'Concluido! ' + loteResumoTexto(j.clientes), 'ok');
      $('loteDl').style.display = dlDisplay();
      $('loteDlResumo').style.display = dlDisplay();
    } else if (j.status === 'error') {
      setStatus($('loteStatus'), 'Erro: ' + String(j.msg ?? ''), 'erro');
    } else {
      setStatus($('loteStatus'), 'Operacao cancelada.');
    }
  };
  LOTE.timer = setInterval(tick, 1000);
  tick();
}

function loteFim() {
  clearInterval(LOTE.timer);
  LOTE.timer = null;
  loteRodando(false);
  try {
    sessionStorage.removeItem(LOTE_STORAGE);
  } catch (e) { /* nothing kept */ }
}

function loteResumoTexto(clientes) {
  const rows = Array.isArray(clientes) ? clientes : [];
  const feitos = rows.filter((c) => c.status === 'done').length;
  const erros = rows.filter((c) => c.status === 'error').length;
  return feitos + ' de ' + rows.length + ' clientes concluidos' + (erros ? ', ' + erros + ' com erro' : '') + '.';
}

function loteDesenharLinhas(clientes) {
  const rows = Array.isArray(clientes) ? clientes : [];
  $('loteLinhas').innerHTML = rows.map((c) => {
    const pct = Math.round(num(c.progress) * 100);
    return '<div class="lote-linha lote-' + esc(c.status) + '" data-id="' + esc(c.id) + '">'
      + '<span class="lote-linha-nome">' + esc(c.nome) + '</span>'
      + '<span class="lote-linha-situacao">' + esc(LOTE_SITUACAO[c.status] ?? c.status) + '</span>'
      + '<span class="lote-linha-barra"><span style="width:' + pct + '%"></span></span>'
      + '<span class="lote-linha-msg">' + esc(c.msg) + '</span></div>';
  }).join('');
}

async function loteParar() {
  if (!LOTE.jobId) return;
  if (!confirm('Parar o lote em andamento? Todos os clientes param.')) return;
  $('loteStop').disabled = true;
  setStatus($('loteStatus'), 'Parando...');
  const ans = await api('POST', '/api/job/' + encodeURIComponent(LOTE.jobId) + '/cancel');
  if (ans.error) {
    setStatus($('loteStatus'), String(ans.error), 'erro');
    $('loteStop').disabled = false;
  }
}

function loteBaixar(sufixo) {
  if (LOTE.jobId) baixarArquivo('/api/download/lote/' + encodeURIComponent(LOTE.jobId) + (sufixo || ''));
}

// After a reload: the batch this tab left running, if the program still knows it, is shown
// again with its form and followed; the page opens on this screen.
async function loteRetomar() {
  let kept = null;
  try {
    kept = JSON.parse(sessionStorage.getItem(LOTE_STORAGE) || 'null');
  } catch (e) { kept = null; }
  if (!kept || typeof kept.id !== 'string') return;
  const j = await api('GET', '/api/job/' + encodeURIComponent(kept.id));
  if (typeof j.status !== 'string') {
    sessionStorage.removeItem(LOTE_STORAGE);
    return;
  }
  const b = kept.body || {};
  if (typeof b.tipo === 'string') $('loteTipo').value = b.tipo;
  for (const [key, id] of [['df', 'loteDf'], ['dt', 'loteDt'], ['dfa', 'loteDfa'], ['dta', 'loteDta'],
    ['dfb', 'loteDfb'], ['dtb', 'loteDtb']]) {
    if (typeof b[key] === 'string') $(id).value = b[key];
  }
  if (Array.isArray(b.clientes)) LOTE.marcados = new Set(b.clientes.map(Number));
  nav('lote');
  loteRodando(true);
  loteSeguir(kept.id, b);
}

function lotePreparar() {
  $('loteBusca').addEventListener('input', loteFiltrar);
}

const LOTE_ACTIONS = {
  loteTipoMudou: () => loteTipoMudou(),
  loteMarcar: (el) => loteMarcar(el),
  loteMarcarTodos: (el) => loteMarcarTodos(el.dataset.arg),
  loteIniciar: () => loteIniciar(),
  loteParar: () => loteParar(),
  loteBaixar: (el) => loteBaixar(el.dataset.arg),
};
