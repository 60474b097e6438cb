'use strict';
// Morvelta's page: navigation, the client screen, job polling, downloads, result cards and
// charts, and the order report screens. Everything talks to the program through its JSON API.

// ---------------------------------------------------------------- page state

const PLATFORMS = {};          // platform key -> catalogue entry, in catalogue order
let _updatePlataforma = 'windows';
let extractJobId = null;
let prodJobId = null;
let compareJobId = null;
let monitorJobId = null;
const CHARTS = {};             // chart name -> Chart instance

const NARROW_PX = 820;
const UNLIMITED_QTY = 99999;

// ---------------------------------------------------------------- small helpers

function $(id) { return document.getElementById(id); }

// Every text from the user, a store or the server goes through here before it joins markup.
function esc(value) {
  return String(value ?? '').replace(/[&<>"']/g, (c) => ({
    '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
  })[c]);
}

// Calls the local API and always resolves to an object: the JSON answer, or {error} when the
// answer is not JSON (the server's generic 500) or the request did not reach the server.
async function api(method, url, body) {
  const opt = { method, headers: {} };
  if (body !== undefined) {
    opt.headers['Content-Type'] = 'application/json';
    opt.body = JSON.stringify(body);
  }
  let resp;
  try {
    resp = await fetch(url, opt);
  } catch (e) {
    return { error: String(e && e.message ? e.message : e) };
  }
  try {
    return await resp.json();
  } catch (e) {
    return { error: 'HTTP ' + resp.status };
  }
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

// Chart.js parses colours itself and knows no OKLCH, so the palette is turned into sRGB once.
function oklch(l, c, h, alpha = 1) {
  const hr = (h * Math.PI) / 180;
  const a = c * Math.cos(hr);
  const b = c * Math.sin(hr);
  const l_ = (l + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m_ = (l - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s_ = (l - 0.0894841775 * a - 1.291485548 * b) ** 3;
  const lin = [
    4.0767416621 * l_ - 3.3077115913 * m_ + 0.2309699292 * s_,
    -1.2684380046 * l_ + 2.6097574011 * m_ - 0.3413193965 * s_,
    -0.0041960863 * l_ - 0.7034186147 * m_ + 1.707614701 * s_,
  ];
  const rgb = lin.map((x) => {
    const v = x <= 0.0031308 ? 12.92 * x : 1.055 * Math.pow(x, 1 / 2.4) - 0.055;
    return Math.round(Math.min(1, Math.max(0, v)) * 255);
  });
  return 'rgba(' + rgb.join(', ') + ', ' + alpha + ')';
}

const COR = {
  fg: oklch(0.97, 0.006, 286),
  card2: oklch(0.238, 0.013, 274),
  accent: oklch(0.6, 0.19, 272),
  brandA: oklch(0.62, 0.23, 305),
  green: oklch(0.72, 0.16, 156),
  red: oklch(0.75, 0.18, 22),
  amber: oklch(0.75, 0.15, 85),
  grey: oklch(0.5, 0.02, 282),
  dim: oklch(0.63, 0.018, 282),
  legend: oklch(0.72, 0.01, 286),
  tooltipBody: oklch(0.87, 0.01, 286),
};
const FONT_TEXT = 'Inter, -apple-system, "Segoe UI", Arial, sans-serif';
const FONT_MONO = '"Geist Mono", ui-monospace, SFMono-Regular, Consolas, monospace';

// ---------------------------------------------------------------- window bridge

// In the native window the program offers `window.morveltaJanela` with `salvar_excel` and
// `escolher_pasta`, each answering a promise of its result record.
function janelaBridge(op) {
  const b = window.morveltaJanela;
  return b && typeof b[op] === 'function' ? b : null;
}

// ---------------------------------------------------------------- navigation and sidebar

function setSidebar(visible) {
  document.body.setAttribute('data-sidebar', visible ? 'visible' : 'hidden');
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
    if (typeof googleRenderBox === 'function') googleRenderBox();
  }
  if (page === 'agendamentos' && typeof loadAgendamentosPage === 'function') {
    loadAgendamentosPage();
  }
  if (isNarrow()) setSidebar(false);
}

// ---------------------------------------------------------------- client screen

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

async function loadClientList() {
  const clients = await api('GET', '/api/clients');
  if (!Array.isArray(clients)) return;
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
      + '<button class="btn btn-ghost btn-sm" type="button" onclick="editClient(' + id + ')">Editar</button>'
      + '<button class="btn btn-red btn-sm" type="button" onclick="deleteClient(' + id + ')">X</button>'
      + '</div></div>';
  }).join('');
}

const REPORT_SELECTS = ['extCliente', 'prodCliente', 'monCliente', 'cmpCliente', 'rupCliente'];

async function loadClientSelects() {
  const clients = await api('GET', '/api/clients');
  if (!Array.isArray(clients)) return;
  for (const id of REPORT_SELECTS) {
    const sel = $(id);
    if (!sel) continue;
    sel.innerHTML = '';
    if (clients.length === 0) {
      // Its value is its text: a start then gets the server's "Cliente nao encontrado".
      sel.appendChild(new Option('Nenhum cliente'));
      continue;
    }
    for (const c of clients) {
      const opt = new Option(c.nome, c.nome);
      if (id === 'rupCliente') opt.dataset.id = String(c.id);
      sel.appendChild(opt);
    }
    sel.selectedIndex = 0;
  }
  if (typeof rupCarregarVinculo === 'function') rupCarregarVinculo();
  setClientCount(clients.length);
}

async function saveClient() {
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
    return;
  }
  const idx = parseInt($('edit-idx').value, 10);
  const ans = idx >= 0
    ? await api('PUT', '/api/clients/' + idx, body)
    : await api('POST', '/api/clients', body);
  if (ans.error) {
    alert(ans.error);
    return;
  }
  clearForm();
  loadClientList();
}

async function editClient(id) {
  const clients = await api('GET', '/api/clients');
  if (!Array.isArray(clients)) return;
  const c = clients.find((x) => Number(x.id) === Number(id));
  if (!c) return;
  $('edit-idx').value = String(c.id);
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
  if (typeof googleResetEscolha === 'function') googleResetEscolha();
  if (typeof googleRenderBox === 'function') googleRenderBox();
}

async function deleteClient(id) {
  if (!confirm('Excluir este cliente?')) return;
  await api('DELETE', '/api/clients/' + Number(id));
  loadClientList();
}

function clearForm() {
  $('edit-idx').value = '-1';
  $('formTitle').textContent = 'Novo Cliente';
  $('cliNome').value = '';
  $('cliAvisa').value = '';
  const sel = $('cliPlatform');
  if (sel.options.length) sel.selectedIndex = 0;
  renderPlatformFields();
  if (typeof googleResetEscolha === 'function') googleResetEscolha();
  if (typeof googleRenderBox === 'function') googleRenderBox();
}

// ---------------------------------------------------------------- jobs

// Polls a job once a second until it is done, failed or cancelled. Ticks do not wait for one
// another; answers that arrive after the job has finished are ignored.
function poll(jobId, bar, status, runBtn, stopBtn, onDone) {
  let finished = false;
  const finish = () => {
    finished = true;
    clearInterval(timer);
    runBtn.disabled = false;
    stopBtn.style.display = 'none';
  };
  const tick = async () => {
    const j = await api('GET', '/api/job/' + encodeURIComponent(jobId));
    if (finished || !j || typeof j.status !== 'string') return;
    bar.style.width = num(j.progress) * 100 + '%';
    status.textContent = j.msg ?? '';
    if (j.status === 'done') {
      finish();
      onDone(j);
    } else if (j.status === 'error') {
      finish();
      status.textContent = 'Erro: ' + (j.msg ?? '');
    } else if (j.status === 'cancelled') {
      finish();
      status.textContent = 'Operacao cancelada.';
    }
  };
  const timer = setInterval(tick, 1000);
}

async function stopJob(jobId, runBtn, stopBtn, status) {
  if (!jobId) return;
  if (!confirm('Parar esta operacao em andamento?')) return;
  stopBtn.disabled = true;
  status.textContent = 'Parando...';
  await api('POST', '/api/job/' + encodeURIComponent(jobId) + '/cancel', {});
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

function dlDisplay() { return _updatePlataforma === 'android' ? 'none' : ''; }

// ---------------------------------------------------------------- result figures

function statCard(label, value, accent) {
  const text = String(value ?? '');
  return '<div class="stat-card' + (accent ? ' accent' : '') + '">'
    + '<div class="stat-label">' + esc(label) + '</div>'
    + '<div class="stat-value' + (text.length > 12 ? ' long' : '') + '">' + esc(text) + '</div>'
    + '</div>';
}

function statGrid(cards) { return '<div class="stat-grid">' + cards.join('') + '</div>'; }

function chartBox(title, canvasId) {
  return '<div class="chart-box"><div class="chart-title">' + esc(title) + '</div>'
    + '<div class="chart-wrap"><canvas id="' + esc(canvasId) + '"></canvas></div></div>';
}

function periodoLine(df, dt) {
  return '<div class="periodo-line">' + esc(fmtDate(df) + '  a  ' + fmtDate(dt)) + '</div>';
}

function chartTheme() {
  return {
    tooltip: {
      backgroundColor: COR.card2,
      borderColor: 'rgba(255, 255, 255, 0.12)',
      borderWidth: 1,
      titleColor: COR.fg,
      titleFont: { family: FONT_TEXT },
      bodyColor: COR.tooltipBody,
      bodyFont: { family: FONT_MONO },
      padding: 10,
      cornerRadius: 8,
    },
    legend: {
      position: 'bottom',
      labels: {
        usePointStyle: true,
        pointStyle: 'circle',
        font: { family: FONT_TEXT, size: 11 },
        color: COR.legend,
        padding: 12,
      },
    },
    xAxis: {
      grid: { display: false },
      border: { color: 'rgba(255, 255, 255, 0.1)' },
      ticks: { color: COR.dim, font: { family: FONT_TEXT, size: 11 } },
    },
    yAxis: {
      grid: { color: 'rgba(255, 255, 255, 0.06)' },
      border: { display: false },
      ticks: { color: COR.dim, font: { family: FONT_MONO, size: 10.5 } },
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

// `title` is kept for the callers' sake; the box above the canvas already shows it.
function renderDoughnut(canvas, name, title, labels, data, colors, format) {
  const f = format || ((v) => v);
  const t = chartTheme();
  return makeChart(canvas, name, {
    type: 'doughnut',
    data: {
      labels,
      datasets: [{ data, backgroundColor: colors, borderWidth: 0, hoverOffset: 4 }],
    },
    options: {
      responsive: true,
      maintainAspectRatio: false,
      cutout: '66%',
      plugins: {
        legend: t.legend,
        tooltip: { ...t.tooltip, callbacks: { label: (ctx) => ctx.label + ': ' + f(ctx.parsed) } },
      },
    },
  });
}

function renderBar(canvas, name, labels, data, colors, format) {
  const f = format || ((v) => v);
  const t = chartTheme();
  return makeChart(canvas, name, {
    type: 'bar',
    data: {
      labels,
      datasets: [{ data, backgroundColor: colors, borderRadius: 7, maxBarThickness: 52 }],
    },
    options: {
      responsive: true,
      maintainAspectRatio: false,
      plugins: {
        legend: { display: false },
        tooltip: { ...t.tooltip, callbacks: { label: (ctx) => String(f(ctx.parsed.y)) } },
      },
      scales: { x: t.xAxis, y: { ...t.yAxis, beginAtZero: true } },
    },
  });
}

// ---------------------------------------------------------------- report screens: common frame

// Runs the start sequence of a report view: checks are done by the caller.
async function startJob(v, url, body, setJobId, onDone) {
  const run = $(v + 'Run');
  const stop = $(v + 'Stop');
  run.disabled = true;
  document.querySelectorAll('#view-' + VIEW_OF[v] + ' .btn-green').forEach((b) => {
    b.style.display = 'none';
  });
  stop.style.display = '';
  stop.disabled = false;
  $(v + 'Result').innerHTML = '';
  $(v + 'Bar').style.width = '0%';
  const ans = await api('POST', url, body);
  if (ans.error || !ans.job_id) {
    alert(String(ans.error ?? 'HTTP'));
    run.disabled = false;
    stop.style.display = 'none';
    return;
  }
  setJobId(ans.job_id);
  poll(ans.job_id, $(v + 'Bar'), $(v + 'Status'), run, stop, (j) => {
    run.disabled = false;
    document.querySelectorAll('#view-' + VIEW_OF[v] + ' .btn-green').forEach((b) => {
      b.style.display = dlDisplay();
    });
    onDone(j);
  });
}

const VIEW_OF = { ext: 'extrair', prod: 'produtos', mon: 'monitor', cmp: 'comparar' };

function downloadFor(route, jobId) {
  if (!jobId) return;
  baixarArquivo(route + encodeURIComponent(jobId));
}

function setDefaultDates() {
  const today = new Date();
  const first = new Date(today.getFullYear(), today.getMonth(), 1);
  const prevFirst = new Date(today.getFullYear(), today.getMonth() - 1, 1);
  const prevLast = new Date(today.getFullYear(), today.getMonth(), 0);
  for (const v of ['ext', 'prod', 'mon']) {
    $(v + 'Df').value = isoDate(first);
    $(v + 'Dt').value = isoDate(today);
  }
  $('cmpDfa').value = isoDate(prevFirst);
  $('cmpDta').value = isoDate(prevLast);
  $('cmpDfb').value = isoDate(first);
  $('cmpDtb').value = isoDate(today);
}

// ---------------------------------------------------------------- Extrair Pedidos

function startExtract() {
  const client = $('extCliente').value;
  const df = $('extDf').value;
  const dt = $('extDt').value;
  if (!client || !df || !dt) {
    alert('Selecione cliente e periodo');
    return;
  }
  const body = { client, df, dt, stock: $('extStock').value === '1' };
  startJob('ext', '/api/extract', body, (id) => { extractJobId = id; },
    (j) => renderExtract(j, df, dt));
}

function renderExtract(j, df, dt) {
  const orders = Array.isArray(j.orders) ? j.orders : [];
  const stock = Array.isArray(j.stock) ? j.stock : [];
  const invoiced = orders.filter((o) => o.status === 'invoiced');
  const revenue = invoiced.reduce((s, o) => s + num(o.totalValue), 0) / 100;
  const comEstoque = stock.filter((s) => num(s.qtd) > 0 && num(s.qtd) < UNLIMITED_QTY
    && !s.kit_unverified).length;
  const semEstoque = stock.filter((s) => num(s.qtd) === 0 && !s.kit_unverified).length;
  const kits = stock.filter((s) => s.kit_unverified).length;
  const cards = [
    statCard('Pedidos no periodo', intBr(orders.length)),
    statCard('Faturados', intBr(invoiced.length)),
    statCard('Faturamento', brl(revenue), true),
    stock.length
      ? statCard('SKUs com estoque', intBr(comEstoque))
      : statCard('Periodo', fmtDate(df) + ' a ' + fmtDate(dt)),
  ];
  let html = statGrid(cards) + '<div class="chart-row">' + chartBox('PEDIDOS POR STATUS', 'extChartStatus');
  if (stock.length) html += chartBox('ESTOQUE DOS SKUS ENCONTRADOS', 'extChartStock');
  html += '</div>' + periodoLine(df, dt);
  $('extResult').innerHTML = html;
  renderDoughnut('extChartStatus', 'extPedidos', 'PEDIDOS POR STATUS', ['Faturados', 'Outros'],
    [invoiced.length, orders.length - invoiced.length], [COR.accent, COR.grey]);
  if (stock.length) {
    const labels = ['Com estoque', 'Sem estoque'];
    const data = [comEstoque, semEstoque];
    const colors = [COR.green, COR.red];
    if (kits > 0) {
      labels.push('Kits nao verificados');
      data.push(kits);
      colors.push(COR.amber);
    }
    renderDoughnut('extChartStock', 'extEstoque', 'ESTOQUE DOS SKUS ENCONTRADOS', labels, data, colors);
  } else {
    destroyChart('extEstoque');
  }
}

function downloadExtract() { downloadFor('/api/download/extract/', extractJobId); }

// ---------------------------------------------------------------- Compras por Cliente

function startProducts() {
  const client = $('prodCliente').value;
  const df = $('prodDf').value;
  const dt = $('prodDt').value;
  if (!client || !df || !dt) {
    alert('Selecione cliente e periodo');
    return;
  }
  startJob('prod', '/api/products-by-user', { client, df, dt }, (id) => { prodJobId = id; },
    (j) => renderProducts(j, df, dt));
}

function renderProducts(j, df, dt) {
  const orders = Array.isArray(j.orders) ? j.orders : [];
  const details = j.details && typeof j.details === 'object' ? j.details : {};
  const buyers = new Set();
  let aprovadas = 0;
  let capturadas = 0;
  let somaAprov = 0;
  let somaCapt = 0;
  for (const o of orders) {
    const d = Object.prototype.hasOwnProperty.call(details, o.orderId) ? details[o.orderId] || {} : {};
    buyers.add((d.user_id ?? '') + '|' + (d.email ?? ''));
    const value = num(o.totalValue) / 100;
    if (d.aprovado) { aprovadas += 1; somaAprov += value; }
    if (d.capturado) { capturadas += 1; somaCapt += value; }
  }
  $('prodResult').innerHTML = statGrid([
    statCard('Usuarios unicos', intBr(buyers.size)),
    statCard('Pedidos', intBr(orders.length)),
    statCard('Aprovadas', brl(somaAprov)),
    statCard('Capturadas', brl(somaCapt), true),
  ]) + '<div class="chart-row">' + chartBox('TRANSACOES: APROVADAS VS CAPTURADAS', 'prodChart')
    + '</div>' + periodoLine(df, dt);
  renderBar('prodChart', 'prodChart', ['Aprovadas', 'Capturadas'], [aprovadas, capturadas],
    [COR.accent, COR.brandA], (v) => v + ' transacoes');
}

function downloadProducts() { downloadFor('/api/download/products/', prodJobId); }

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
  startJob('mon', '/api/monitor-product', { client, df, dt, skus, eans },
    (id) => { monitorJobId = id; }, (j) => renderMonitor(j, df, dt));
}

function renderMonitor(j, df, dt) {
  const compras = num(j.total_compras);
  const usuarios = num(j.total_usuarios);
  $('monResult').innerHTML = statGrid([
    statCard('Compras do produto', intBr(compras)),
    statCard('Usuarios unicos', intBr(usuarios)),
    statCard('Receita capturada', brl(j.rec_capt), true),
  ]) + '<div class="chart-row">' + chartBox('COMPRAS VS USUARIOS UNICOS', 'monChart')
    + '</div>' + periodoLine(df, dt);
  renderBar('monChart', 'monChart', ['Compras', 'Usuarios unicos'], [compras, usuarios],
    [COR.accent, COR.brandA]);
}

function downloadMonitor() { downloadFor('/api/download/monitor/', monitorJobId); }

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
  startJob('cmp', '/api/compare', { client, dfa, dta, dfb, dtb },
    (id) => { compareJobId = id; }, (j) => renderCompare(j, dfa, dta, dfb, dtb));
}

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
    + '</div>' + periodoLine(dfb, dtb);
  const t = chartTheme();
  makeChart('cmpChart', 'cmpChart', {
    type: 'line',
    data: {
      labels,
      datasets: [
        {
          label: 'Periodo A',
          data: serieA.map((d) => num(d.faturado)),
          borderColor: COR.grey,
          backgroundColor: oklch(0.5, 0.02, 282, 0.12),
          borderWidth: 2,
          borderDash: [4, 3],
          fill: true,
          tension: 0.35,
          pointRadius: 0,
        },
        {
          label: 'Periodo B',
          data: serieB.map((d) => num(d.faturado)),
          borderColor: COR.accent,
          backgroundColor: oklch(0.6, 0.19, 272, 0.18),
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

function downloadCompare() { downloadFor('/api/download/compare/', compareJobId); }

// ---------------------------------------------------------------- page load

function iniciarPagina() {
  loadPlatforms();
  if (typeof agendamentoInicializarSidebar === 'function') agendamentoInicializarSidebar();
  if (typeof checarAtualizacao === 'function') checarAtualizacao();
  setSidebar(!isNarrow());
  setDefaultDates();
  nav('extrair');
}

if (typeof Chart !== 'undefined') {
  Chart.defaults.font.family = FONT_TEXT;
  Chart.defaults.color = COR.dim;
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', iniciarPagina);
} else {
  iniciarPagina();
}
