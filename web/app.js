'use strict';
// Morvelta's page: navigation, the client screen, job polling, downloads, result cards and
// charts, the order report screens and the stock-out screen. Everything talks to the program
// through its JSON API.

// ---------------------------------------------------------------- page state

const PLATFORMS = {};          // platform key -> catalogue entry, in catalogue order
const CHARTS = {};             // chart name -> Chart instance
// The page's shared state: `google`, the page-wide Google status (`disponivel`, `contas`, ...),
// loaded by `googleCarregarStatus` (google.js), until then unavailable; `rupVinc`, the
// stock-out screen's client's Google link, or null (`rupVincPedido` counts its loads);
// `palette`, the colours read from the style sheet once; `platformsLoaded`, the loading of the
// platform catalogue.
const PAGINA = {
  google: { disponivel: false, contas: [] },
  rupVinc: null,
  rupVincPedido: 0,
  palette: null,
  platformsLoaded: Promise.resolve(),
};

const NARROW_PX = 820;
const DEMO_CLIENT = 'Loja Demo';
const UNLIMITED_QTY = 99999;
const SEM_CONEXAO = 'Sem conexao com o Morvelta...';

// ---------------------------------------------------------------- small helpers

function $(id) { return document.getElementById(id); }

// Every text from the user, a store or the server goes through here before it joins markup.
function esc(value) {
  return String(value ?? '').replace(/[&<>"']/g, (c) => ({
    '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
  })[c]);
}

// Calls the local API and always resolves to an object: the JSON answer, or {error, falhou}
// when the answer is not JSON or the request did not reach the server (`falhou` tells a failed
// request from a refusal the server explained). A FormData body goes as a multipart form, any
// other body as JSON.
async function api(method, url, body) {
  const opt = { method, headers: {} };
  if (body instanceof FormData) {
    opt.body = body;
  } else if (body !== undefined) {
    opt.headers['Content-Type'] = 'application/json';
    opt.body = JSON.stringify(body);
  }
  let resp;
  try {
    resp = await fetch(url, opt);
  } catch (e) {
    // The browser's own words for a request that never reached the program ("Failed to
    // fetch") are English and say nothing useful: the page says it in its own. `falhou` marks
    // a request that got no answer at all.
    return { error: SEM_CONEXAO, semConexao: true, falhou: true };
  }
  try {
    return await resp.json();
  } catch (e) {
    return { error: 'HTTP ' + resp.status, falhou: true };
  }
}

// Every status line of the page takes its text and colour here: `kind` "erro" paints it in the
// error colour, "aviso" in the brighter red of the Google box's and the schedule view's messages,
// "ok" in the success colour, anything else keeps the line's plain look. The colours are the
// style sheet's.
function setStatus(el, text, kind) {
  el.textContent = text;
  el.classList.toggle('status-erro', kind === 'erro');
  el.classList.toggle('status-aviso', kind === 'aviso');
  el.classList.toggle('status-ok', kind === 'ok');
}

function isNarrow() { return window.innerWidth <= NARROW_PX; }

function num(v) {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

// "R$ " and the amount with two decimals, "." between thousands and "," before the decimals.
function brl(value) {
  const n = num(value);
  const [int, dec] = Math.abs(n).toFixed(2).split('.');
  const grouped = int.replace(/\B(?=(\d{3})+(?!\d))/g, '.');
  return 'R$ ' + (n <= -0.005 ? '-' : '') + grouped + ',' + dec;
}

function intBr(value) {
  return String(Math.round(num(value))).replace(/\B(?=(\d{3})+(?!\d))/g, '.');
}

// "YYYY-MM-DD" shown as day/month/year.
function fmtDate(iso) { return String(iso ?? '').split('-').reverse().join('/'); }

function isoDate(d) {
  const p = (n) => String(n).padStart(2, '0');
  return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate());
}

// The palette lives in the style sheet's variables; the charts read it from there. Chart.js
// parses no OKLCH, so each colour is painted on a one-pixel canvas and read back as sRGB.

function cssVar(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

function paletteColor(name, alpha = 1) {
  const ctx = paletteColor.ctx
    || (paletteColor.ctx = document.createElement('canvas').getContext('2d', { willReadFrequently: true }));
  ctx.clearRect(0, 0, 1, 1);
  ctx.fillStyle = '#000';
  ctx.fillStyle = cssVar(name);
  ctx.fillRect(0, 0, 1, 1);
  const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
  return 'rgba(' + r + ', ' + g + ', ' + b + ', ' + Math.round((a / 255) * alpha * 1000) / 1000 + ')';
}

function palette() {
  if (PAGINA.palette) return PAGINA.palette;
  const names = {
    fg: '--fg', card2: '--card2', accent: '--accent', brandA: '--brand-a', green: '--green',
    red: '--red', amber: '--amber', grey: '--grey', dim: '--dim', legend: '--legend',
    tooltipBody: '--fg-soft', tooltipBorder: '--tooltip-border', border: '--border', grid: '--grid',
  };
  PAGINA.palette = Object.fromEntries(Object.entries(names).map(([k, v]) => [k, paletteColor(v)]));
  PAGINA.palette.fontText = cssVar('--font');
  PAGINA.palette.fontMono = cssVar('--mono');
  return PAGINA.palette;
}

// ---------------------------------------------------------------- window bridge

// In the native window the program offers `window.morveltaJanela` with `salvar_excel` and
// `escolher_pasta`, each answering a promise of its result record.
function janelaBridge(op) {
  const b = window.morveltaJanela;
  return b && typeof b[op] === 'function' ? b : null;
}

// ---------------------------------------------------------------- navigation and sidebar

// A hidden sidebar is inert: its buttons leave the Tab order along with the screen.
function setSidebar(visible) {
  document.body.setAttribute('data-sidebar', visible ? 'visible' : 'hidden');
  $('sidebar').inert = !visible;
}

function toggleSidebar() {
  setSidebar(document.body.getAttribute('data-sidebar') !== 'visible');
}

function nav(page) {
  document.querySelectorAll('.view').forEach((v) => {
    v.classList.toggle('active', v.id === 'view-' + page);
  });
  document.querySelectorAll('.nav-btn').forEach((b) => {
    b.classList.toggle('active', b.dataset.view === page);
  });
  if (['extrair', 'comparar', 'produtos', 'monitor', 'ruptura'].includes(page)) {
    loadClientSelects();
  }
  if (page === 'clientes') {
    loadClientList();
    googleRenderBox();
  }
  if (page === 'agendamentos') loadAgendamentosPage();
  if (page === 'lote') loteAbrir();
  if (isNarrow()) setSidebar(false);
}

// ---------------------------------------------------------------- client screen

// The catalogue's first load: the client selects wait for it, since a shared name is told apart
// by its platform's label and account field.

async function loadPlatforms() {
  const list = await api('GET', '/api/platforms');
  if (!Array.isArray(list)) return;
  for (const k of Object.keys(PLATFORMS)) delete PLATFORMS[k];
  const sel = $('cliPlatform');
  sel.innerHTML = '';
  for (const p of list) {
    PLATFORMS[p.id] = p;
    sel.appendChild(new Option(p.label, p.id));
  }
  renderPlatformFields();
}

// The catalogue entry of a platform key; a key that is no platform (also "constructor" and
// the like, which a plain object would answer from its prototype) has none.
function platformEntry(key) {
  return Object.prototype.hasOwnProperty.call(PLATFORMS, key) ? PLATFORMS[key] : undefined;
}

function renderPlatformFields() {
  const entry = platformEntry($('cliPlatform').value);
  const box = $('platformFields');
  if (!entry) {
    box.innerHTML = '';
    return;
  }
  box.innerHTML = (entry.fields || []).map((f) => {
    return '<div class="field"><label for="pf_' + esc(f.key) + '">' + esc(f.label) + '</label>'
      + '<input type="' + esc(f.type || 'text') + '" id="pf_' + esc(f.key) + '" data-key="' + esc(f.key) + '"'
      + ' placeholder="' + esc(f.placeholder) + '" autocomplete="off"></div>';
  }).join('');
}

function platformFieldInput(key) {
  return Array.from($('platformFields').querySelectorAll('input'))
    .find((i) => i.dataset.key === key);
}

function platformDisplay(client) {
  const entry = platformEntry(client.platform);
  if (!entry) return client.platform ? String(client.platform) : '';
  const fields = entry.fields || [];
  const shown = fields.find((f) => f.display) || fields[0];
  const value = shown && client[shown.key] != null ? String(client[shown.key]) : '';
  return entry.label + ' - ' + value;
}

function avisaText(v) {
  if (v === 'sim') return 'Sim';
  if (v === 'nao') return 'Nao';
  return 'nao informado';
}

function setClientCount(n) { $('clientCount').textContent = String(n); }

// Above the client list: why it may be out of date, or nothing.
function setClientListAviso(text) {
  const el = $('clientListAviso');
  setStatus(el, text, 'erro');
  el.hidden = !text;
}

async function loadClientList() {
  const clients = await api('GET', '/api/clients');
  if (!Array.isArray(clients)) {
    // The list keeps what it showed (an empty list would read as clients lost) and says why
    // it may be out of date.
    const drawn = $('clientList').childElementCount > 0;
    let why;
    if (clients.semConexao) {
      why = drawn ? 'Sem conexao com o Morvelta: a lista abaixo e a da ultima vez que ele respondeu.'
        : 'Sem conexao com o Morvelta: nao foi possivel carregar os clientes.';
    } else {
      why = 'Nao foi possivel carregar os clientes (' + String(clients.error ?? 'erro') + ')'
        + (drawn ? ': a lista abaixo e a da ultima vez que deu certo.' : '.');
    }
    setClientListAviso(why);
    return;
  }
  setClientListAviso('');
  setClientCount(clients.length);
  const box = $('clientList');
  if (clients.length === 0) {
    box.innerHTML = '<div class="empty">Nenhum cliente cadastrado ainda.</div>';
    return;
  }
  box.innerHTML = clients.map((c) => {
    const id = Number(c.id);
    return '<div class="client-row" data-id="' + id + '">'
      + '<div class="client-info">'
      + '<div class="client-name">' + esc(c.nome) + '</div>'
      + '<div class="client-platform">' + esc(platformDisplay(c)) + '</div>'
      + '<div class="client-avisa">Avisa-me: ' + esc(avisaText(c.avisa_me)) + '</div>'
      + '</div>'
      + '<div class="client-actions">'
      + '<button class="btn btn-ghost btn-sm" type="button" data-action="editClient" data-arg="' + id + '">Editar</button>'
      + '<button class="btn btn-red btn-sm" type="button" data-action="deleteClient" data-arg="' + id + '">X</button>'
      + '</div></div>';
  }).join('');
}

const REPORT_SELECTS = ['extCliente', 'prodCliente', 'monCliente', 'cmpCliente', 'rupCliente'];

// The client of a job picked up after a reload, by select: its id, chosen whenever the select is
// drawn while that job runs (the selects and the job list load side by side, and the selects are
// drawn again as views open).
const CLIENTE_RETOMADO = {};

// Chooses the option of client `clientId` in `sel`; false when it has none.
function escolherClienteNoSelect(sel, clientId) {
  const i = Array.from(sel.options).findIndex((o) => o.dataset.id === String(clientId));
  if (i >= 0) sel.selectedIndex = i;
  return i >= 0;
}

async function loadClientSelects() {
  const clients = await api('GET', '/api/clients');
  if (!Array.isArray(clients)) return;
  await PAGINA.platformsLoaded;
  for (const id of REPORT_SELECTS) {
    const sel = $(id);
    if (!sel) continue;
    // Drawn again while the user may have chosen already: the choice stays.
    const escolhido = sel.selectedOptions[0] && sel.selectedOptions[0].dataset.id;
    sel.innerHTML = '';
    if (clients.length === 0) {
      // Its value is its text: a start then gets the server's "Cliente nao encontrado".
      sel.appendChild(new Option('Nenhum cliente'));
      continue;
    }
    // Names are not unique: each option carries its client's id, and a shared name shows the
    // platform and account beside it.
    const count = new Map();
    for (const c of clients) count.set(c.nome, (count.get(c.nome) || 0) + 1);
    for (const c of clients) {
      const text = count.get(c.nome) > 1 ? c.nome + ' (' + platformDisplay(c) + ')' : c.nome;
      const opt = new Option(text, c.nome);
      opt.dataset.id = String(c.id);
      sel.appendChild(opt);
    }
    sel.selectedIndex = 0;
    if (escolhido != null) escolherClienteNoSelect(sel, escolhido);
    if (CLIENTE_RETOMADO[id] != null) escolherClienteNoSelect(sel, CLIENTE_RETOMADO[id]);
  }
  // The demo store's client comes with sample exports for the stock-out screen.
  $('rupDemo').hidden = !clients.some((c) => c.nome === DEMO_CLIENT);
  rupCarregarVinculo();
  setClientCount(clients.length);
}

// The client form as the client routes take it; null once "Preencha todos os campos" is alerted.
function clientFormBody() {
  const platform = $('cliPlatform').value;
  const entry = platformEntry(platform);
  const body = {
    nome: $('cliNome').value.trim(),
    avisa_me: $('cliAvisa').value,
    platform,
  };
  let missing = !body.nome || !entry;
  if (entry) {
    for (const f of entry.fields || []) {
      const input = platformFieldInput(f.key);
      body[f.key] = input ? input.value.trim() : '';
      if (!body[f.key]) missing = true;
    }
  }
  if (missing) {
    alert('Preencha todos os campos');
    return null;
  }
  return body;
}

async function saveClient() {
  const button = $('btnSalvar');
  if (button.disabled) return; // a save is in flight: a second click would add the client twice
  const body = clientFormBody();
  if (!body) return;
  const idx = parseInt($('edit-idx').value, 10);
  button.disabled = true;
  let ans;
  try {
    ans = idx >= 0
      ? await api('PUT', '/api/clients/' + idx, body)
      : await api('POST', '/api/clients', body);
  } finally {
    button.disabled = false;
  }
  if (ans.error) {
    alert(ans.error);
    return;
  }
  clearForm();
  loadClientList();
}

// The answer of the last connection test, beside its button; `ok` paints it green, else red.
function setTesteResultado(text, ok) {
  const el = $('cliTesteMsg');
  el.textContent = text;
  el.classList.toggle('teste-ok', ok === true);
  el.classList.toggle('teste-erro', ok === false);
  // The button sits at the end of a long form, often at the bottom edge of the window: the
  // answer, which may wrap below it, is brought into view.
  if (text) el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

// Tries the form's credentials against the store, saving nothing: the same body as "Salvar".
async function testClient() {
  const body = clientFormBody();
  if (!body) return;
  const btn = $('btnTestar');
  btn.disabled = true;
  setTesteResultado('Testando conexao...');
  const ans = await api('POST', '/api/clients/test', body);
  btn.disabled = false;
  if (typeof ans.ok !== 'boolean') {
    setTesteResultado(String(ans.error ?? 'HTTP'), false);
    return;
  }
  setTesteResultado(String(ans.message ?? ''), ans.ok);
}

async function editClient(id) {
  const clients = await api('GET', '/api/clients');
  if (!Array.isArray(clients)) return;
  const c = clients.find((x) => Number(x.id) === Number(id));
  if (!c) return;
  $('edit-idx').value = String(c.id);
  setTesteResultado('');
  $('formTitle').textContent = 'Editar Cliente';
  $('cliNome').value = c.nome ?? '';
  $('cliAvisa').value = c.avisa_me || '';
  $('cliPlatform').value = c.platform ?? '';
  renderPlatformFields();
  const entry = platformEntry(c.platform);
  if (entry) {
    for (const f of entry.fields || []) {
      const input = platformFieldInput(f.key);
      if (input) input.value = c[f.key] ?? '';
    }
  }
  googleResetEscolha();
  googleRenderBox();
  guardadosMostrar(Number(c.id));
  // On a phone the form sits above a long list: bring it up and put the cursor in it.
  $('formTitle').closest('.card').scrollIntoView({ block: 'start' });
  $('cliNome').focus({ preventScroll: true });
}

// The size of a number of bytes as people read it: "850 KB", "2,1 MB".
function tamanhoBr(bytes) {
  const n = num(bytes);
  if (n < 1024 * 1024) return Math.max(1, Math.round(n / 1024)) + ' KB';
  return (n / (1024 * 1024)).toFixed(1).replace('.', ',') + ' MB';
}

// The kept order details of the client being edited: how many and how much, or why not known.
async function guardadosMostrar(id) {
  const box = $('guardados-box');
  box.hidden = !(id >= 0);
  if (box.hidden) return;
  box.dataset.id = String(id);
  const texto = $('guardadosTexto');
  const ans = await api('GET', '/api/clients/' + Number(id) + '/pedidos-guardados');
  if (box.dataset.id !== String(id)) return; // another client was opened meanwhile
  if (ans.error || ans.semConexao) {
    setStatus(texto, 'Nao foi possivel ler os pedidos guardados (' + String(ans.error ?? 'sem conexao') + ')', 'erro');
  } else if (ans.aviso) {
    setStatus(texto, String(ans.aviso), 'erro');
  } else if (num(ans.pedidos) === 0) {
    setStatus(texto, 'Nenhum pedido guardado.');
  } else {
    setStatus(texto, contagem(num(ans.pedidos), 'pedido', 'pedidos') + ' (' + tamanhoBr(ans.bytes) + ')');
  }
}

async function esvaziarGuardados() {
  const id = Number($('guardados-box').dataset.id);
  if (!(id >= 0)) return;
  if (!confirm('Esvaziar os pedidos guardados deste cliente? O proximo relatorio le todos os pedidos de novo da plataforma.')) return;
  const ans = await api('DELETE', '/api/clients/' + id + '/pedidos-guardados');
  if (ans.error) alert(ans.error);
  guardadosMostrar(id);
}

async function deleteClient(id) {
  if (!confirm('Excluir este cliente?')) return;
  const ans = await api('DELETE', '/api/clients/' + Number(id));
  if (ans.error) alert(ans.error);
  loadClientList();
}

function clearForm() {
  $('edit-idx').value = '-1';
  setTesteResultado('');
  $('formTitle').textContent = 'Novo Cliente';
  $('cliNome').value = '';
  $('cliAvisa').value = '';
  const sel = $('cliPlatform');
  if (sel.options.length) sel.selectedIndex = 0;
  renderPlatformFields();
  googleResetEscolha();
  googleRenderBox();
  guardadosMostrar(-1);
}

// ---------------------------------------------------------------- jobs

// Polls a job once a second until it is done, failed or cancelled, or until the status route
// itself answers an error (an unknown job): that ends the polling too, shown like a failed job.
// A program that cannot be reached at all ends it as well, with the bar left where it was and
// marked stopped, so that it never looks as if the job were still moving. Ticks do not wait for
// one another; answers that arrive after the polling has ended are ignored. `onEnd`, when
// given, hears of every end, whatever its kind.
function poll(jobId, bar, status, runBtn, stopBtn, onDone, onEnd) {
  let finished = false;
  bar.classList.remove('parado');
  const finish = () => {
    finished = true;
    clearInterval(timer);
    runBtn.disabled = false;
    stopBtn.style.display = 'none';
    if (onEnd) onEnd();
  };
  const tick = async () => {
    const j = await api('GET', '/api/job/' + encodeURIComponent(jobId));
    if (finished) return;
    if (j && j.semConexao) {
      finish();
      bar.classList.add('parado');
      setStatus(status, SEM_CONEXAO, 'erro');
      return;
    }
    if (!j || typeof j.status !== 'string') {
      finish();
      bar.style.width = '0%';
      setStatus(status, 'Erro: ' + String(j?.error ?? 'HTTP'), 'erro');
      return;
    }
    bar.style.width = num(j.progress) * 100 + '%';
    setStatus(status, j.msg ?? '');
    if (j.status === 'done') {
      finish();
      onDone(j);
    } else if (j.status === 'error') {
      finish();
      setStatus(status, 'Erro: ' + (j.msg ?? ''), 'erro');
    } else if (j.status === 'cancelled') {
      finish();
      setStatus(status, 'Operacao cancelada.');
    }
  };
  const timer = setInterval(tick, 1000);
}

async function stopJob(jobId, runBtn, stopBtn, status) {
  if (!jobId) return;
  if (!confirm('Parar esta operacao em andamento?')) return;
  stopBtn.disabled = true;
  setStatus(status, 'Parando...');
  const ans = await api('POST', '/api/job/' + encodeURIComponent(jobId) + '/cancel');
  if (ans.error) {
    alert(ans.error);
    stopBtn.disabled = false;
  }
}

async function baixarArquivo(url) {
  const bridge = janelaBridge('salvar_excel');
  if (bridge) {
    let r;
    try {
      r = await bridge.salvar_excel(url);
    } catch (e) {
      r = { ok: false, error: String(e && e.message ? e.message : e) };
    }
    if (r && r.ok === false && !r.cancelado) {
      alert('Erro ao salvar o arquivo: ' + (r.error || 'desconhecido'));
    }
    return;
  }
  window.location.href = url;
}

function dlDisplay() { return ATUALIZACAO.plataforma === 'android' ? 'none' : ''; }

// ---------------------------------------------------------------- result figures

// A figure's card; `sub`, when given, is a short line under the figure that qualifies it.
function statCard(label, value, accent, sub) {
  const text = String(value ?? '');
  return '<div class="stat-card' + (accent ? ' accent' : '') + '">'
    + '<div class="stat-label">' + esc(label) + '</div>'
    + '<div class="stat-value' + (text.length > 12 ? ' long' : '') + '">' + esc(text) + '</div>'
    + (sub ? '<div class="stat-sub">' + esc(sub) + '</div>' : '')
    + '</div>';
}

function statGrid(cards) { return '<div class="stat-grid">' + cards.join('') + '</div>'; }

function chartBox(title, canvasId) {
  return '<div class="chart-box"><div class="chart-title">' + esc(title) + '</div>'
    + '<div class="chart-wrap"><canvas id="' + esc(canvasId) + '"></canvas></div></div>';
}

// The green line under a result's figures.
function resultLine(text) { return '<div class="periodo-line">' + esc(text) + '</div>'; }

function periodoLine(df, dt) { return resultLine(fmtDate(df) + '  a  ' + fmtDate(dt)); }

// "1 e-mail" / "2 e-mails": a count with its word in the singular or the plural.
function contagem(n, singular, plural) { return intBr(n) + ' ' + (n === 1 ? singular : plural); }

// How much of the period an order report read, from the job's `cobertura`: the orders read
// against the total the platform reported (null when its count could not be read), and the
// reads that failed. Nothing when the answer has no such record. `rotulo` names the period in
// the comparison ("Periodo A: ").
function coberturaLine(c, rotulo = '') {
  if (!c || typeof c !== 'object') return '';
  const semTotal = c.total_plataforma === null;
  const total = num(c.total_plataforma);
  const lidos = num(c.lidos);
  const falta = [];
  if (!semTotal && lidos < total) {
    const n = total - lidos;
    falta.push((n === 1 ? 'falta ' : 'faltam ') + contagem(n, 'pedido', 'pedidos'));
  }
  const falhas = [
    [num(c.falhas_detalhes), 'detalhe de pedido nao lido', 'detalhes de pedido nao lidos'],
    [num(c.falhas_emails), 'e-mail nao lido', 'e-mails nao lidos'],
    [num(c.falhas_estoque), 'leitura de estoque com falha', 'leituras de estoque com falha'],
  ];
  for (const [n, um, varios] of falhas) {
    if (n > 0) falta.push(contagem(n, um, varios));
  }
  let text = semTotal
    ? rotulo + contagem(lidos, 'pedido lido', 'pedidos lidos') + ' (a plataforma nao informou o total do periodo; nao da para conferir se faltou algum)'
    : rotulo + intBr(lidos) + ' de ' + intBr(total) + ' pedidos lidos (total informado pela plataforma)';
  if (falta.length) text += ': ' + falta.join(', ');
  return '<div class="cobertura ' + (falta.length || semTotal ? 'cobertura-falta' : 'cobertura-ok') + '">'
    + esc(text) + '</div>';
}

function chartTheme() {
  const c = palette();
  return {
    tooltip: {
      backgroundColor: c.card2,
      borderColor: c.tooltipBorder,
      borderWidth: 1,
      titleColor: c.fg,
      titleFont: { family: c.fontText },
      bodyColor: c.tooltipBody,
      bodyFont: { family: c.fontMono },
      padding: 10,
      cornerRadius: 8,
    },
    legend: {
      position: 'bottom',
      labels: {
        usePointStyle: true,
        pointStyle: 'circle',
        font: { family: c.fontText, size: 11 },
        color: c.legend,
        padding: 12,
      },
    },
    xAxis: {
      grid: { display: false },
      border: { color: c.border },
      ticks: { color: c.dim, font: { family: c.fontText, size: 11 } },
    },
    yAxis: {
      grid: { color: c.grid },
      border: { display: false },
      ticks: { color: c.dim, font: { family: c.fontMono, size: 10.5 } },
    },
  };
}

function destroyChart(name) {
  if (CHARTS[name]) {
    CHARTS[name].destroy();
    delete CHARTS[name];
  }
}

function makeChart(canvas, name, config) {
  destroyChart(name);
  const el = typeof canvas === 'string' ? $(canvas) : canvas;
  if (!el || typeof Chart === 'undefined') return null;
  CHARTS[name] = new Chart(el, config);
  return CHARTS[name];
}

// A chart of one data set, responsive, filling its box.
function oneSetChart(canvas, name, type, labels, dataset, options) {
  return makeChart(canvas, name, {
    type,
    data: { labels, datasets: [dataset] },
    options: { responsive: true, maintainAspectRatio: false, ...options },
  });
}

// `title` is kept for the callers' sake; the box above the canvas already shows it.
function renderDoughnut(canvas, name, title, labels, data, colors, format) {
  const f = format || ((v) => v);
  const t = chartTheme();
  return oneSetChart(canvas, name, 'doughnut', labels,
    { data, backgroundColor: colors, borderWidth: 0, hoverOffset: 4 }, {
      cutout: '66%',
      plugins: {
        legend: t.legend,
        tooltip: { ...t.tooltip, callbacks: { label: (ctx) => ctx.label + ': ' + f(ctx.parsed) } },
      },
    });
}

function renderBar(canvas, name, labels, data, colors, format) {
  const f = format || ((v) => v);
  const t = chartTheme();
  return oneSetChart(canvas, name, 'bar', labels,
    { data, backgroundColor: colors, borderRadius: 7, maxBarThickness: 52 }, {
      plugins: {
        legend: { display: false },
        tooltip: { ...t.tooltip, callbacks: { label: (ctx) => String(f(ctx.parsed.y)) } },
      },
      scales: { x: t.xAxis, y: { ...t.yAxis, beginAtZero: true } },
    });
}

// ---------------------------------------------------------------- report screens: common frame

// The frame every report view shares, found by the prefix of its element ids: the run button
// (prefix + "Run"), the stop button ("Stop"), the status line ("Status"), the bar ("Bar"), the
// result area ("Result") and the download buttons (the view's "btn-green" buttons). It keeps
// the id of the view's latest job: the one place that id lives. While a job runs, the tab's
// session storage keeps its id with what its result needs to be drawn (`ctx`), so that a reload
// finds it again (`retomarJobs`). `render(j, ctx)` draws a finished job; each view sets it.
class ReportFrame {
  constructor(prefix, view, tipo) {
    this.prefix = prefix;
    this.view = view;
    this.tipo = tipo;
    this.jobId = null;
    this.render = () => {};
  }

  part(name) { return $(this.prefix + name); }

  get storageKey() { return 'morvelta.job.' + this.prefix; }

  showDownloads(display) {
    document.querySelectorAll('#view-' + this.view + ' .btn-green').forEach((b) => {
      b.style.display = display;
    });
  }

  // The look of a running job: run button off, stop button on, downloads hidden.
  running() {
    this.part('Run').disabled = true;
    this.showDownloads('none');
    const stop = this.part('Stop');
    stop.style.display = '';
    stop.disabled = false;
  }

  // The start sequence, once the view's own checks have passed. `body` is a JSON object or a
  // FormData; `ctx` is what `render` needs besides the job's answer (the dates sent, ...).
  async start(url, body, ctx) {
    this.running();
    this.part('Result').innerHTML = '';
    this.part('Bar').style.width = '0%';
    this.part('Bar').classList.remove('parado');
    setStatus(this.part('Status'), this.part('Status').textContent);
    // The client chosen, so a reload can show it again with the job.
    const chosen = this.part('Cliente') && this.part('Cliente').selectedOptions[0];
    if (chosen && chosen.dataset.id) ctx = { ...ctx, clienteId: chosen.dataset.id };
    const ans = await api('POST', url, body);
    if (ans.error || !ans.job_id) {
      const msg = String(ans.error ?? 'HTTP');
      setStatus(this.part('Status'), msg, 'erro');
      alert(msg);
      this.part('Run').disabled = false;
      this.part('Stop').style.display = 'none';
      return;
    }
    // "Ler tudo de novo da plataforma" holds for the run it started only.
    const lerTudo = this.part('LerTudo');
    if (lerTudo) lerTudo.checked = false;
    this.follow(ans.job_id, ctx);
  }

  // Follows job `id` to its end and draws it; the session storage knows of it meanwhile.
  follow(id, ctx) {
    this.jobId = id;
    try {
      sessionStorage.setItem(this.storageKey, JSON.stringify({ id, ctx }));
    } catch (e) { /* storage off: the job is followed, only not across a reload */ }
    poll(id, this.part('Bar'), this.part('Status'), this.part('Run'), this.part('Stop'), (j) => {
      this.showDownloads(dlDisplay());
      this.render(j, ctx);
    }, () => this.forget(id));
  }

  forget(id) {
    delete CLIENTE_RETOMADO[this.prefix + 'Cliente'];
    try {
      const kept = JSON.parse(sessionStorage.getItem(this.storageKey) || 'null');
      if (kept && kept.id === id) sessionStorage.removeItem(this.storageKey);
    } catch (e) {
      sessionStorage.removeItem(this.storageKey);
    }
  }

  // The job this tab left running here before a reload: {id, ctx}, or null.
  kept() {
    try {
      const k = JSON.parse(sessionStorage.getItem(this.storageKey) || 'null');
      return k && typeof k.id === 'string' && k.id ? k : null;
    } catch (e) {
      return null;
    }
  }

  // Shows a job of the program's list (GET "/api/jobs") as it stands and goes on polling it.
  resume(listed, ctx) {
    this.running();
    this.part('Result').innerHTML = '';
    this.part('Bar').style.width = num(listed.progress) * 100 + '%';
    setStatus(this.part('Status'), String(listed.msg ?? ''));
    for (const [id, value] of Object.entries((ctx && ctx.inputs) || {})) {
      const input = $(id);
      if (input && typeof value === 'string') input.value = value;
    }
    const sel = this.part('Cliente');
    if (sel && ctx && ctx.clienteId != null) {
      CLIENTE_RETOMADO[sel.id] = ctx.clienteId;
      escolherClienteNoSelect(sel, ctx.clienteId);
    }
    this.follow(listed.id, ctx);
  }

  stop() { stopJob(this.jobId, this.part('Run'), this.part('Stop'), this.part('Status')); }

  // Downloads `route` + the latest job's id; nothing while no job has started.
  download(route) {
    if (this.jobId) baixarArquivo(route + encodeURIComponent(this.jobId));
  }
}

const FRAMES = {
  ext: new ReportFrame('ext', 'extrair', 'extract'),
  prod: new ReportFrame('prod', 'produtos', 'products'),
  mon: new ReportFrame('mon', 'monitor', 'monitor'),
  cmp: new ReportFrame('cmp', 'comparar', 'compare'),
  rup: new ReportFrame('rup', 'ruptura', 'ruptura'),
};

// After a reload: each view whose job this tab left running shows it again, if the program
// still knows it (a program started anew knows none of the jobs of its last run), and the page
// opens on the view of the newest of them.
async function retomarJobs() {
  const kept = Object.values(FRAMES).map((f) => [f, f.kept()]).filter(([, k]) => k);
  if (kept.length === 0) return;
  const list = await api('GET', '/api/jobs');
  if (!Array.isArray(list)) return;
  let newest = null;
  for (const [frame, k] of kept) {
    const listed = list.find((j) => j && j.id === k.id && j.tipo === frame.tipo);
    if (!listed) {
      frame.forget(k.id);
      continue;
    }
    frame.resume(listed, k.ctx);
    if (!newest || String(listed.inicio ?? '') > String(newest[1].inicio ?? '')) newest = [frame, listed];
  }
  if (newest) nav(newest[0].view);
}

// Each view's latest job under the name the rest of the page knows it by, read from its frame.
for (const [name, key] of [['extractJobId', 'ext'], ['prodJobId', 'prod'], ['monitorJobId', 'mon'],
  ['compareJobId', 'cmp'], ['rupturaJobId', 'rup']]) {
  Object.defineProperty(window, name, { get: () => FRAMES[key].jobId });
}

function setDefaultDates() {
  const today = new Date();
  const first = new Date(today.getFullYear(), today.getMonth(), 1);
  const prevFirst = new Date(today.getFullYear(), today.getMonth() - 1, 1);
  const prevLast = new Date(today.getFullYear(), today.getMonth(), 0);
  for (const v of ['ext', 'prod', 'mon', 'lote']) {
    $(v + 'Df').value = isoDate(first);
    $(v + 'Dt').value = isoDate(today);
  }
  for (const v of ['cmp', 'lote']) {
    $(v + 'Dfa').value = isoDate(prevFirst);
    $(v + 'Dta').value = isoDate(prevLast);
    $(v + 'Dfb').value = isoDate(first);
    $(v + 'Dtb').value = isoDate(today);
  }
}

// The client chosen in select `id`: its name, and its id, which the server prefers (names are
// not unique).
function clienteEscolhido(id) {
  const sel = $(id);
  const opt = sel.selectedOptions[0];
  const chosen = { client: sel.value };
  if (opt && opt.dataset.id) chosen.client_id = Number(opt.dataset.id);
  return chosen;
}

// What a view with one period keeps of its job: the dates, to draw the period line, and the
// same dates for its inputs after a reload.
function periodoCtx(v, { df, dt }) {
  return { df, dt, inputs: { [v + 'Df']: df, [v + 'Dt']: dt } };
}

// The client and period of a view with one period, or null once the missing value is alerted.
function clienteEPeriodo(v) {
  const sel = { ...clienteEscolhido(v + 'Cliente'), df: $(v + 'Df').value, dt: $(v + 'Dt').value };
  if (!sel.client || !sel.df || !sel.dt) {
    alert('Selecione cliente e periodo');
    return null;
  }
  return sel;
}

// `body` with the view's "Ler tudo de novo da plataforma": every order detail read from the
// platform in this run, none taken from the details kept on this computer.
function comLerTudo(v, body) {
  const box = $(v + 'LerTudo');
  return { ...body, ler_tudo: Boolean(box && box.checked) };
}

// ---------------------------------------------------------------- Extrair Pedidos

function startExtract() {
  const sel = clienteEPeriodo('ext');
  if (!sel) return;
  const body = comLerTudo('ext', { ...sel, stock: $('extStock').value === '1' });
  FRAMES.ext.start('/api/extract', body, periodoCtx('ext', sel));
}

FRAMES.ext.render = (j, ctx) => renderExtract(j, ctx.df, ctx.dt);

function renderExtract(j, df, dt) {
  const orders = Array.isArray(j.orders) ? j.orders : [];
  const stock = Array.isArray(j.stock) ? j.stock : [];
  const invoiced = orders.filter((o) => o.status === 'invoiced');
  const revenue = invoiced.reduce((s, o) => s + num(o.totalValue), 0) / 100;
  const comEstoque = stock.filter((s) => num(s.qtd) > 0 && num(s.qtd) < UNLIMITED_QTY
    && !s.kit_unverified && !s.estoque_nao_lido).length;
  // a unit whose stock the platform did not serve is no unit without stock
  const naoLidos = stock.filter((s) => s.estoque_nao_lido).length;
  const semEstoque = stock.filter((s) => num(s.qtd) === 0 && !s.kit_unverified
    && !s.estoque_nao_lido).length;
  const kits = stock.filter((s) => s.kit_unverified && !s.estoque_nao_lido).length;
  const cards = [
    statCard('Pedidos no periodo', intBr(orders.length)),
    statCard('Faturados', intBr(invoiced.length)),
    statCard('Faturamento', brl(revenue), true),
    stock.length
      ? statCard('SKUs com estoque', intBr(comEstoque))
      : statCard('Periodo', fmtDate(df) + ' a ' + fmtDate(dt)),
  ];
  let html = statGrid(cards) + coberturaLine(j.cobertura)
    + '<div class="chart-row">' + chartBox('PEDIDOS POR STATUS', 'extChartStatus');
  if (stock.length) html += chartBox('ESTOQUE DOS SKUS ENCONTRADOS', 'extChartStock');
  html += '</div>' + periodoLine(df, dt);
  $('extResult').innerHTML = html;
  renderDoughnut('extChartStatus', 'extPedidos', 'PEDIDOS POR STATUS', ['Faturados', 'Outros'],
    [invoiced.length, orders.length - invoiced.length], [palette().accent, palette().grey]);
  if (stock.length) {
    const labels = ['Com estoque', 'Sem estoque'];
    const data = [comEstoque, semEstoque];
    const colors = [palette().green, palette().red];
    if (kits > 0) {
      labels.push('Kits nao verificados');
      data.push(kits);
      colors.push(palette().amber);
    }
    if (naoLidos > 0) {
      labels.push('Estoque nao lido');
      data.push(naoLidos);
      colors.push(palette().grey);
    }
    renderDoughnut('extChartStock', 'extEstoque', 'ESTOQUE DOS SKUS ENCONTRADOS', labels, data, colors);
  } else {
    destroyChart('extEstoque');
  }
}

function downloadExtract() { FRAMES.ext.download('/api/download/extract/'); }

// ---------------------------------------------------------------- Compras por Cliente

function startProducts() {
  const sel = clienteEPeriodo('prod');
  if (!sel) return;
  FRAMES.prod.start('/api/products-by-user', comLerTudo('prod', sel), periodoCtx('prod', sel));
}

FRAMES.prod.render = (j, ctx) => renderProducts(j, ctx.df, ctx.dt);

function renderProducts(j, df, dt) {
  const orders = Array.isArray(j.orders) ? j.orders : [];
  const details = j.details && typeof j.details === 'object' ? j.details : {};
  const buyers = new Set();
  let aprovadas = 0;
  let capturadas = 0;
  // Sums in whole cents, converted once: reais summed as floats drift by a cent.
  let somaAprov = 0;
  let somaCapt = 0;
  for (const o of orders) {
    const d = Object.prototype.hasOwnProperty.call(details, o.orderId) ? details[o.orderId] || {} : {};
    buyers.add((d.user_id ?? '') + '|' + (d.email ?? ''));
    const cents = Math.round(num(o.totalValue));
    if (d.aprovado) { aprovadas += 1; somaAprov += cents; }
    if (d.capturado) { capturadas += 1; somaCapt += cents; }
  }
  somaAprov /= 100;
  somaCapt /= 100;
  $('prodResult').innerHTML = statGrid([
    statCard('Usuarios unicos', intBr(buyers.size)),
    statCard('Pedidos', intBr(orders.length)),
    statCard('Aprovadas', brl(somaAprov)),
    statCard('Capturadas', brl(somaCapt), true),
  ]) + coberturaLine(j.cobertura) + '<div class="chart-row">' + chartBox('TRANSACOES: APROVADAS VS CAPTURADAS', 'prodChart')
    + '</div>' + periodoLine(df, dt);
  renderBar('prodChart', 'prodChart', ['Aprovadas', 'Capturadas'], [aprovadas, capturadas],
    [palette().accent, palette().brandA], (v) => v + ' transacoes');
}

function downloadProducts() { FRAMES.prod.download('/api/download/products/'); }

// ---------------------------------------------------------------- Vendas de um Produto

function splitCodes(text) {
  return String(text).split(',').map((s) => s.trim()).filter((s) => s !== '');
}

function startMonitor() {
  const client = $('monCliente').value;
  const df = $('monDf').value;
  const dt = $('monDt').value;
  const skus = splitCodes($('monSkus').value);
  const eans = splitCodes($('monEans').value);
  if (!client || !df || !dt || (skus.length === 0 && eans.length === 0)) {
    alert('Selecione cliente, periodo e informe ao menos um SKU ou EAN');
    return;
  }
  FRAMES.mon.start('/api/monitor-product',
    comLerTudo('mon', { ...clienteEscolhido('monCliente'), df, dt, skus, eans }),
    periodoCtx('mon', { df, dt }));
}

FRAMES.mon.render = (j, ctx) => renderMonitor(j, ctx.df, ctx.dt);

function renderMonitor(j, df, dt) {
  const compras = num(j.total_compras);
  const usuarios = num(j.total_usuarios);
  $('monResult').innerHTML = statGrid([
    statCard('Compras do produto', intBr(compras)),
    statCard('Usuarios unicos', intBr(usuarios)),
    statCard('Receita capturada', brl(j.rec_capt), true),
  ]) + coberturaLine(j.cobertura) + '<div class="chart-row">' + chartBox('COMPRAS VS USUARIOS UNICOS', 'monChart')
    + '</div>' + periodoLine(df, dt);
  renderBar('monChart', 'monChart', ['Compras', 'Usuarios unicos'], [compras, usuarios],
    [palette().accent, palette().brandA]);
}

function downloadMonitor() { FRAMES.mon.download('/api/download/monitor/'); }

// ---------------------------------------------------------------- Comparar Periodos

function startCompare() {
  const client = $('cmpCliente').value;
  const dfa = $('cmpDfa').value;
  const dta = $('cmpDta').value;
  const dfb = $('cmpDfb').value;
  const dtb = $('cmpDtb').value;
  if (!client || !dfa || !dta || !dfb || !dtb) {
    alert('Preencha todos os campos');
    return;
  }
  FRAMES.cmp.start('/api/compare', comLerTudo('cmp', { ...clienteEscolhido('cmpCliente'), dfa, dta, dfb, dtb }), {
    dfa, dta, dfb, dtb, inputs: { cmpDfa: dfa, cmpDta: dta, cmpDfb: dfb, cmpDtb: dtb },
  });

}

FRAMES.cmp.render = (j, c) => renderCompare(j, c.dfa, c.dta, c.dfb, c.dtb);

function periodFigures(p) {
  const orders = p && Array.isArray(p.orders) ? p.orders : [];
  const invoiced = orders.filter((o) => o.status === 'invoiced');
  const revenue = invoiced.reduce((s, o) => s + num(o.totalValue), 0) / 100;
  return {
    pedidos: orders.length,
    faturados: invoiced.length,
    cancelados: orders.filter((o) => o.status === 'canceled').length,
    faturamento: revenue,
    ticket: invoiced.length ? revenue / invoiced.length : 0,
  };
}

// The change from base `a` to `b`: {text, up}. A zero base has no ratio and reads "N/A".
function variacao(a, b) {
  if (num(a) === 0) return { text: 'N/A', up: true };
  const p = ((num(b) - num(a)) / num(a)) * 100;
  const up = p >= 0;
  return { text: (up ? '▲ ' : '▼ ') + Math.abs(p).toFixed(1).replace('.', ',') + '%', up };
}

function cmpCard(label, valueB, change, baseLine) {
  const text = String(valueB);
  return '<div class="cmp-card"><div class="cmp-head">'
    + '<span class="cmp-label">' + esc(label) + '</span>'
    + '<span class="badge ' + (change.up ? 'up' : 'down') + '">' + esc(change.text) + '</span></div>'
    + '<div class="cmp-value' + (text.length > 12 ? ' long' : '') + '">' + esc(text) + '</div>'
    + '<div class="cmp-base">' + esc(baseLine) + '</div></div>';
}

function renderCompare(j, dfa, dta, dfb, dtb) {
  const A = periodFigures(j.a);
  const B = periodFigures(j.b);
  const serieA = Array.isArray(j.serie_a) ? j.serie_a : [];
  const serieB = Array.isArray(j.serie_b) ? j.serie_b : [];
  const dias = Math.max(serieA.length, serieB.length);
  const labels = Array.from({ length: dias }, (_, i) => 'Dia ' + (i + 1));
  const periodA = fmtDate(dfa) + ' a ' + fmtDate(dta);
  const periodB = fmtDate(dfb) + ' a ' + fmtDate(dtb);
  $('cmpResult').innerHTML = '<div class="chart-box">'
    + '<div class="chart-title">FATURAMENTO DIARIO</div>'
    + '<div class="chart-wrap"><canvas id="cmpChart"></canvas></div>'
    + '<div class="cmp-legend">'
    + '<div><i class="dot dot-a"></i>Periodo A · <span>' + esc(periodA) + '</span></div>'
    + '<div><i class="dot dot-b"></i>Periodo B · <span>' + esc(periodB) + '</span></div>'
    + '</div></div>'
    + '<div class="cmp-grid">'
    + cmpCard('PEDIDOS', intBr(B.pedidos), variacao(A.pedidos, B.pedidos),
      intBr(A.pedidos) + ' no periodo A')
    + cmpCard('FATURAMENTO', brl(B.faturamento), variacao(A.faturamento, B.faturamento),
      brl(A.faturamento) + ' no periodo A')
    + cmpCard('TICKET MEDIO', brl(B.ticket), variacao(A.ticket, B.ticket),
      brl(A.ticket) + ' no periodo A')
    + cmpCard('CANCELADOS', intBr(B.cancelados), variacao(A.cancelados, B.cancelados),
      intBr(A.cancelados) + ' no periodo A')
    + '</div>' + coberturaLine(j.a && j.a.cobertura, 'Periodo A: ')
    + coberturaLine(j.b && j.b.cobertura, 'Periodo B: ') + periodoLine(dfb, dtb);
  const t = chartTheme();
  makeChart('cmpChart', 'cmpChart', {
    type: 'line',
    data: {
      labels,
      datasets: [
        {
          label: 'Periodo A',
          data: serieA.map((d) => num(d.faturado)),
          borderColor: palette().grey,
          backgroundColor: paletteColor('--grey', 0.12),
          borderWidth: 2,
          borderDash: [4, 3],
          fill: true,
          tension: 0.35,
          pointRadius: 0,
        },
        {
          label: 'Periodo B',
          data: serieB.map((d) => num(d.faturado)),
          borderColor: palette().accent,
          backgroundColor: paletteColor('--accent', 0.18),
          borderWidth: 2.5,
          fill: true,
          tension: 0.35,
          pointRadius: 0,
        },
      ],
    },
    options: {
      responsive: true,
      maintainAspectRatio: false,
      interaction: { mode: 'index', intersect: false },
      plugins: {
        legend: { display: false },
        tooltip: {
          ...t.tooltip,
          mode: 'index',
          intersect: false,
          callbacks: { label: (ctx) => ctx.dataset.label + ': ' + brl(ctx.parsed.y) },
        },
      },
      scales: {
        x: { ...t.xAxis, ticks: { ...t.xAxis.ticks, maxTicksLimit: 8, autoSkip: true } },
        y: { ...t.yAxis, beginAtZero: true },
      },
    },
  });
}

function downloadCompare() { FRAMES.cmp.download('/api/download/compare/'); }

// ---------------------------------------------------------------- Ruptura de Estoque

const LIMITE_PADRAO = 5;

// The two demand sources: the ids of their elements and what their Google choice names.
const RUP_FONTES = {
  gsc: { prefix: 'rupGsc', temGoogle: (v) => !!v.gsc_site_url, alvo: (v) => v.gsc_site_url },
  ga: { prefix: 'rupGa', temGoogle: (v) => !!v.ga4_property_id, alvo: (v) => v.ga4_nome || v.ga4_property_id },
};

function setLimiteRuptura(mode) {
  const custom = mode === 'custom';
  $('rupLimPadrao').className = 'btn ' + (custom ? 'btn-ghost' : 'btn-primary');
  $('rupLimCustom').className = 'btn ' + (custom ? 'btn-primary' : 'btn-ghost');
  const input = $('rupLimite');
  input.hidden = !custom;
  if (custom) {
    input.focus();
  } else {
    input.value = String(LIMITE_PADRAO);
  }
}

function rupClienteId() {
  const opt = $('rupCliente').selectedOptions[0];
  return opt && opt.dataset.id ? opt.dataset.id : '';
}

async function rupCarregarVinculo() {
  // Only the last load counts: a slower answer of an earlier one (for another client, or from
  // before the link changed) is dropped.
  const pedido = ++PAGINA.rupVincPedido;
  PAGINA.rupVinc = null;
  const id = rupClienteId();
  await googleCarregarStatus();
  if (pedido !== PAGINA.rupVincPedido) return;
  if (PAGINA.google.disponivel && id) {
    const ans = await api('GET', '/api/clients/' + encodeURIComponent(id) + '/google');
    if (pedido !== PAGINA.rupVincPedido || rupClienteId() !== id) return;
    PAGINA.rupVinc = !ans.error && ans.vinculo ? ans.vinculo : null;
  }
  rupAtualizarFontes();
}

function rupFonteGoogle(source) {
  const v = PAGINA.rupVinc;
  return !!v && v.status === 'ok' && RUP_FONTES[source].temGoogle(v);
}

function rupUsaGoogle(source) {
  return rupFonteGoogle(source) && $(RUP_FONTES[source].prefix + 'Usar').checked;
}

function rupAtualizarFontes() {
  for (const [source, f] of Object.entries(RUP_FONTES)) {
    const offer = rupFonteGoogle(source);
    $(f.prefix + 'Google').hidden = !offer;
    if (offer) $(f.prefix + 'Alvo').textContent = 'Usar dados do Google (' + f.alvo(PAGINA.rupVinc) + ')';
    $(f.prefix + 'Area').hidden = offer && $(f.prefix + 'Usar').checked;
  }
  const hint = $('rupHint');
  hint.textContent = '';
  let texto = '';
  let link = '';
  if (PAGINA.google.disponivel && !PAGINA.rupVinc) {
    texto = 'Dica: conecte a conta Google deste cliente para buscar o Search Console e o GA direto, sem arquivos. ';
    link = 'Conectar agora';
  } else if (PAGINA.google.disponivel && PAGINA.rupVinc.status !== 'ok') {
    texto = 'A conexao Google deste cliente expirou. ';
    link = 'Reconectar';
  }
  if (texto) {
    const a = document.createElement('a');
    a.href = '#';
    a.textContent = link;
    a.dataset.action = 'rupIrParaGoogle';
    hint.append(texto, a);
  }
  hint.hidden = !texto;
}

function rupIrParaGoogle() {
  const id = rupClienteId();
  if (!id) return;
  nav('clientes');
  editClient(Number(id));
}

function startRuptura() {
  const client = $('rupCliente').value;
  const fontes = {};
  for (const [source, f] of Object.entries(RUP_FONTES)) {
    fontes[source] = rupUsaGoogle(source) ? 'google' : $(f.prefix + 'File').files[0];
  }
  if (!client || !fontes.gsc || !fontes.ga) {
    alert('Selecione o cliente e os dois arquivos (ou use os dados do Google conectado)');
    return;
  }
  const lido = parseInt($('rupLimite').value, 10);
  const limite = Number.isNaN(lido) ? 0 : lido;
  const form = new FormData();
  form.append('client', client);
  if (rupClienteId()) form.append('client_id', rupClienteId());
  form.append('limite', String(limite));
  for (const [source, fonte] of Object.entries(fontes)) {
    if (fonte === 'google') form.append(source + '_fonte', 'google');
    else form.append(source, fonte, fonte.name);
  }
  for (const [key, id] of [['df', 'rupDf'], ['dt', 'rupDt']]) {
    const value = $(id).value;
    if (value) form.append(key, value);
  }
  FRAMES.rup.start('/api/ruptura', form, { limite });
}

FRAMES.rup.render = (j, ctx) => renderRuptura(j, num(ctx.limite));

// A fraction as a percentage with one decimal, in the Brazilian form: 0.101 -> "10,1%".
function pct1(fraction) { return (num(fraction) * 100).toFixed(1).replace('.', ',') + '%'; }

function renderRuptura(j, limite) {
  const r = (j.resultado && j.resultado.resumo) || {};
  const financeiro = r.tem_dados_financeiros === true;
  const cards = [
    statCard('Produtos em risco', intBr(r.produtos_no_relatorio)),
    statCard('Categorias em risco', intBr(r.categorias_no_relatorio)),
    statCard('Catalogo sem estoque', pct1(r.pct_catalogo_sem_estoque)),
    statCard('Cliques em itens de risco', pct1(r.pct_cliques_pdp_risco)),
  ];
  if (r.avisa_me_status === 'sim') {
    cards.push(statCard('Avisa-me ativo (sem estoque)', intBr(r.catalogo_avisame_ativo)));
  }
  if (financeiro) {
    cards.push(statCard('Pedidos perdidos', intBr(r.pedidos_perdidos)));
    // the lost value counts every loss reason; the share lost to stock-outs stands under it
    cards.push(statCard('Valor perdido (todos os motivos)', brl(r.valor_perdido), true,
      pct1(r.pct_valor_perdido_falta_estoque) + ' por falta de estoque'));
  }
  const vp = (j.resultado && j.resultado.vendas_perdidas) || {};
  if (typeof vp.total_estimado === 'number') {
    cards.push(statCard('Vendas perdidas (estimadas)', brl(vp.total_estimado), true));
  }
  // What the readers could not read stands right under the cards, before any figure is trusted.
  const avisos = Array.isArray(j.resultado && j.resultado.avisos) ? j.resultado.avisos : [];
  let html = statGrid(cards);
  if (avisos.length) {
    html += '<ul class="rup-avisos" id="rupAvisos">'
      + avisos.map((a) => '<li>' + esc(a) + '</li>').join('') + '</ul>';
  }
  html += rupOrigemHtml(j.resultado || {});
  html += '<div class="chart-row">'
    + chartBox('CATALOGO: COM VS SEM ESTOQUE', 'rupChartCatalogo');
  if (financeiro) html += chartBox('PEDIDOS PERDIDOS POR MOTIVO', 'rupChartPedidos');
  html += '</div>'
    + resultLine('Limite de estoque baixo: ate ' + intBr(limite) + ' unidade(s)  |  Detalhes completos no Excel');
  $('rupResult').innerHTML = html;
  const c = palette();
  const semEstoque = num(r.catalogo_sem_estoque);
  renderDoughnut('rupChartCatalogo', 'rupCatalogo', 'CATALOGO: COM VS SEM ESTOQUE',
    ['Com estoque', 'Sem estoque'],
    [Math.max(0, num(r.catalogo_total_produtos) - semEstoque), semEstoque], [c.green, c.red]);
  if (financeiro) {
    const perdidos = num(r.pedidos_perdidos);
    const falta = Math.round(perdidos * num(r.pct_perdidos_falta_estoque));
    renderDoughnut('rupChartPedidos', 'rupPedidos', 'PEDIDOS PERDIDOS POR MOTIVO',
      ['Falta de estoque', 'Outros motivos'], [falta, Math.max(0, perdidos - falta)], [c.red, c.grey]);
  } else {
    destroyChart('rupPedidos');
  }
}

// "2025-01-11T12:30:00-03:00" (written in Brasilia time) as "11/01/2025 12:30".
function momentoBr(iso) {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(String(iso || ''));
  return m ? m[3] + '/' + m[2] + '/' + m[1] + ' ' + m[4] + ':' + m[5] : String(iso || '');
}

// Under the cards: the periods' warning, what the stock history gave (or how to get it), the
// restock headline and where the numbers came from. Nothing for a result without them.
function rupOrigemHtml(res) {
  const o = res.origem || {};
  const vp = res.vendas_perdidas || {};
  const rep = res.reposicao || {};
  const itens = [];
  if (o.aviso_periodos) itens.push('<li class="rup-alerta">' + esc(o.aviso_periodos) + '</li>');
  if (vp.aviso) itens.push('<li>' + esc(vp.aviso) + '</li>');
  if (rep.frase) itens.push('<li>' + esc('Reposicao: ' + rep.frase) + '</li>');
  if (o.estoque_lido_em) {
    const fonte = (f) => (f === 'google' ? 'Google' : 'arquivo');
    itens.push('<li>' + esc('Estoque lido em ' + momentoBr(o.estoque_lido_em)
      + ' (horario de Brasilia)  |  Trafego: ' + (o.periodo_trafego || 'periodo nao identificado')
      + ' (Search Console: ' + fonte(o.fonte_busca) + ', GA: ' + fonte(o.fonte_ga) + ')') + '</li>');
  }
  return itens.length ? '<ul class="rup-info" id="rupInfo">' + itens.join('') + '</ul>' : '';
}

function downloadRuptura() { FRAMES.rup.download('/api/download/ruptura/'); }

function downloadRupturaPptx() { FRAMES.rup.download('/api/ruptura/pptx/'); }

// ---------------------------------------------------------------- keyboard and touch

// The "i" badges: reachable by Tab, and opened by Enter or Space, by a tap or a click (a tap
// gives no hover), closed by Escape, another tap or a tap elsewhere. Inside a label a click
// would move the cursor to the label's field and close the tip at once, so it goes no further.
function prepararAjudas(root = document) {
  root.querySelectorAll('.help').forEach((h) => {
    h.tabIndex = 0;
    h.setAttribute('role', 'button');
    h.setAttribute('aria-label', 'Ajuda');
    const texto = h.querySelector('.help-text');
    if (texto) texto.setAttribute('role', 'tooltip');
  });
  if (prepararAjudas.pronto) return;
  prepararAjudas.pronto = true;
  const fecharOutras = (aberta) => {
    document.querySelectorAll('.help.open').forEach((h) => { if (h !== aberta) h.classList.remove('open'); });
  };
  document.addEventListener('click', (e) => {
    const h = e.target.closest('.help');
    fecharOutras(h);
    if (!h) return;
    e.preventDefault();
    h.classList.toggle('open');
    encaixarAjuda(h);
  });
  for (const ev of ['mouseover', 'focusin']) {
    document.addEventListener(ev, (e) => {
      const h = e.target.closest && e.target.closest('.help');
      if (h) encaixarAjuda(h);
    });
  }
  document.addEventListener('keydown', (e) => {
    const h = e.target.closest && e.target.closest('.help');
    if (e.key === 'Escape') {
      fecharOutras(null);
      return;
    }
    if (h && (e.key === 'Enter' || e.key === ' ')) {
      e.preventDefault();
      fecharOutras(h);
      h.classList.toggle('open');
      encaixarAjuda(h);
    }
  });
}

// A tip is centred over its badge; near a side of a narrow window it moves in to stay whole.
function encaixarAjuda(h) {
  const tip = h.querySelector('.help-text');
  if (!tip) return;
  tip.style.transform = '';
  const r = tip.getBoundingClientRect();
  if (r.width === 0) return;
  const margem = 8;
  let desvio = 0;
  if (r.left < margem) desvio = margem - r.left;
  else if (r.right > window.innerWidth - margem) desvio = window.innerWidth - margem - r.right;
  if (desvio) tip.style.transform = 'translateX(' + Math.round(desvio) + 'px)';
}

// Enter in a field of a report view starts that view's report, as its run button would
// (nothing while it runs: the button is disabled then). A file field keeps its own Enter.
function prepararEnter() {
  for (const frame of Object.values(FRAMES)) {
    $('view-' + frame.view).addEventListener('keydown', (e) => {
      const t = e.target;
      if (e.key !== 'Enter' || e.isComposing) return;
      if (!(t instanceof HTMLInputElement || t instanceof HTMLSelectElement) || t.type === 'file') return;
      e.preventDefault();
      const run = frame.part('Run');
      if (!run.disabled) run.click();
    });
  }
}

// ---------------------------------------------------------------- page actions

// What a click on an element with `data-action` does, and what a change of a field with
// `data-change` does: the page's own markup and the rows and boxes the scripts draw name their
// handler here instead of carrying code. `data-arg` is the handler's argument, as text; the
// element itself comes second. A link's own navigation never happens.
const ACTIONS = {
  toggleSidebar: () => toggleSidebar(),
  nav: (el) => nav(el.dataset.view),
  aplicarAtualizacao: () => aplicarAtualizacao(),
  adiarAtualizacao: () => adiarAtualizacao(),
  renderPlatformFields: () => renderPlatformFields(),
  saveClient: () => saveClient(),
  clearForm: () => clearForm(),
  testClient: () => testClient(),
  editClient: (el) => editClient(Number(el.dataset.arg)),
  deleteClient: (el) => deleteClient(Number(el.dataset.arg)),
  esvaziarGuardados: () => esvaziarGuardados(),
  stop: (el) => FRAMES[el.dataset.frame].stop(),
  startExtract: () => startExtract(),
  downloadExtract: () => downloadExtract(),
  startProducts: () => startProducts(),
  downloadProducts: () => downloadProducts(),
  startMonitor: () => startMonitor(),
  downloadMonitor: () => downloadMonitor(),
  startCompare: () => startCompare(),
  downloadCompare: () => downloadCompare(),
  startRuptura: () => startRuptura(),
  downloadRuptura: () => downloadRuptura(),
  downloadRupturaPptx: () => downloadRupturaPptx(),
  baixarArquivo: (el) => baixarArquivo(el.dataset.arg),
  setLimiteRuptura: (el) => setLimiteRuptura(el.dataset.arg),
  rupCarregarVinculo: () => rupCarregarVinculo(),
  rupAtualizarFontes: () => rupAtualizarFontes(),
  rupIrParaGoogle: () => rupIrParaGoogle(),
  agendamentoPageClienteMudou: () => agendamentoPageClienteMudou(),
  ...GOOGLE_ACTIONS,
  ...AGENDAMENTO_ACTIONS,
  ...LOTE_ACTIONS,
};

function prepararAcoes() {
  document.addEventListener('click', (e) => {
    const el = e.target.closest && e.target.closest('[data-action]');
    if (!el || !Object.hasOwn(ACTIONS, el.dataset.action)) return;
    if (el instanceof HTMLAnchorElement) e.preventDefault();
    ACTIONS[el.dataset.action](el, e);
  });
  document.addEventListener('change', (e) => {
    const el = e.target;
    if (el instanceof Element && el.dataset.change && Object.hasOwn(ACTIONS, el.dataset.change)) {
      ACTIONS[el.dataset.change](el, e);
    }
  });
  // Without the logo picture the sidebar shows the name in text; the picture may have failed
  // before this script ran.
  const logo = $('logoImg');
  const semLogo = () => {
    logo.hidden = true;
    $('logoText').hidden = false;
  };
  logo.addEventListener('error', semLogo);
  if (logo.complete && logo.naturalWidth === 0) semLogo();
}

// ---------------------------------------------------------------- page load

function iniciarPagina() {
  if (typeof Chart !== 'undefined') {
    Chart.defaults.font.family = palette().fontText;
    Chart.defaults.color = palette().dim;
  }
  PAGINA.platformsLoaded = loadPlatforms();
  agendamentoInicializarSidebar();
  if (typeof checarAtualizacao === 'function') checarAtualizacao();
  setSidebar(!isNarrow());
  setDefaultDates();
  prepararAcoes();
  prepararAjudas();
  prepararEnter();
  lotePreparar();
  nav('extrair');
  retomarJobs().then(() => loteRetomar());
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', iniciarPagina);
} else {
  iniciarPagina();
}
