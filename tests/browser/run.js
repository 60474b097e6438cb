'use strict';
// Browser tests of Morvelta's page against the real program in demo mode.
// Usage: node tests/browser/run.js <path to morvelta> (or MORVELTA_BIN); screenshots go to
// MORVELTA_BROWSER_OUT.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

const WIDE = { width: 1280, height: 800 };
const NARROW = { width: 800, height: 600 };
const QUOTED = 'Loja "Aspas" <b>negrito</b>';

let app;      // the program in demo mode
let br;       // the browser
let page;     // the main page, 1280 x 800

async function openPage(p, a = app) {
  await p.goto(a.url + '/');
  await p.waitForFunction(() => document.querySelectorAll('#cliPlatform option').length === 4);
  await p.waitForFunction(() => document.querySelector('#extCliente').options.length > 0);
}

async function go(p, view) {
  if ((await p.getAttribute('body', 'data-sidebar')) === 'hidden') {
    await p.click((await p.isVisible('#sidebarToggle')) ? '#sidebarToggle' : '#sidebarEdge');
  }
  await p.click(`.nav-btn[data-view="${view}"]`);
  await p.waitForSelector(`#view-${view}.active`);
}

// Saves the view as shown; with `result`, also a second picture scrolled to the result area.
async function shoot(p, name, result) {
  await p.evaluate(() => { document.querySelector('#content').scrollTop = 0; });
  await h.settled(p); // bars and charts finish their animations
  await p.screenshot({ path: path.join(h.OUT, name + '.png') });
  if (result) {
    await p.$eval(result, (e) => e.scrollIntoView({ block: 'end' }));
    await h.settled(p);
    await p.screenshot({ path: path.join(h.OUT, name + '-resultado.png') });
    await p.evaluate(() => { document.querySelector('#content').scrollTop = 0; });
  }
}

const text = (p, sel) => p.$eval(sel, (e) => e.textContent);
const texts = (p, sel) => p.$$eval(sel, (es) => es.map((e) => e.textContent));
const visible = (p, sel) => p.isVisible(sel);

async function waitDone(p, v) {
  await p.waitForSelector(`#${v}Dl`, { state: 'visible', timeout: 90000 });
  assert.equal(await text(p, `#${v}Status`), 'Concluido!');
  assert.equal(await visible(p, `#${v}Stop`), false);
  assert.equal(await p.$eval(`#${v}Run`, (b) => b.disabled), false);
}

async function cards(p, v) {
  return p.$$eval(`#${v}Result .stat-card`, (cs) => cs.map((c) => [
    c.querySelector('.stat-label').textContent, c.querySelector('.stat-value').textContent,
    c.classList.contains('accent')]));
}

async function chartsOf(p) {
  return p.evaluate(() => Object.fromEntries(Object.entries(CHARTS).map(([k, c]) => [k, {
    type: c.config.type,
    labels: c.data.labels,
    data: c.data.datasets.map((d) => d.data),
  }])));
}

// The colours of a chart and of its tooltip, as [r, g, b, alpha] numbers.
async function chartColors(p, name) {
  return p.evaluate((n) => {
    const rgba = (s) => String(s).match(/[\d.]+/g).map(Number);
    const c = CHARTS[n];
    const tip = c.options.plugins.tooltip;
    return { data: c.data.datasets[0].backgroundColor.map(rgba),
      tooltip: [tip.backgroundColor, tip.titleColor, tip.bodyColor, tip.borderColor].map(rgba) };
  }, name);
}

// Channels within 2 of the expected sRGB colour, alpha within 0.01.
function assertColor(got, [l, c, hue, alpha = 1], what) {
  const want = [...h.oklchToRgb(l, c, hue), alpha];
  const close = got.length === 4 && got.every((v, i) => Math.abs(v - want[i]) <= (i < 3 ? 2 : 0.01));
  assert.ok(close, `${what}: ${JSON.stringify(got)} is not ${JSON.stringify(want)}`);
}

// Stands in for a report's start route and its job: the start answers job `id`, the job's
// status route answers `job` (a record, or a route handler of its own). Resolves to what the
// start route received, each request passed through `read`.
async function fixtureJob(p, url, id, job, read = (req) => req) {
  const starts = [];
  await p.route('**' + url, async (r) => {
    starts.push(await read(r.request()));
    return r.fulfill({ json: { job_id: id } });
  });
  await p.route('**/api/job/' + id, typeof job === 'function' ? job : (r) => r.fulfill({ json: job }));
  return starts;
}

// The program's record of the job a view started last, found by the page's name for its id
// (`extractJobId`, ...).
async function latestJob(p, idName, program = app) {
  const id = await p.evaluate((n) => window[n], idName);
  return (await program.api('GET', '/api/job/' + id)).json;
}

function today() { return new Date(); }
function firstOfMonth() { const t = today(); return new Date(t.getFullYear(), t.getMonth(), 1); }

let logoServed;

before(async () => {
  app = await h.startProgram();
  logoServed = (await fetch(app.url + '/static/logo.png')).status === 200;
  br = await h.startBrowser();
  // Without a logo file the page falls back to the text logo; Chromium logs the missing file.
  if (!logoServed) br.expect = [/\/static\/logo\.png: .*status of 404/];
  // A build without the Google or schedule routes answers their status routes 404, which the
  // page takes as "not available"; that answer stands in for the 404 so Chromium logs nothing.
  await br.ctx.route(/\/api\/(google|agendamento)\/status$/, async (r) => {
    const resp = await r.fetch();
    if (resp.status() !== 404) return r.fulfill({ response: resp });
    return r.fulfill({ json: { disponivel: false, motivo: null, mensagem: null, contas: [], dev_mode: false } });
  });
  page = await br.newPage(WIDE);
});

// Everything a test did in the browser, checked once at the end.
after(() => h.finish(br, app));

test('the page opens on Extrair Pedidos with the demo client and the default dates', async () => {
  await openPage(page);
  assert.equal(await page.title(), 'Morvelta');
  assert.ok(await page.$eval('#view-extrair', (v) => v.classList.contains('active')));
  assert.deepEqual(await texts(page, '.nav-btn.active'), ['\u{1F4CA}\u00a0 Extrair Pedidos']);
  // the schedules' button shows where the program says schedules are available
  const agenda = await app.api('GET', '/api/agendamento/status').then((r) => r.json.disponivel === true, () => false);
  await page.waitForFunction((a) => document.querySelector('#nav-agendamentos').hidden === !a, agenda);
  assert.deepEqual(await page.$$eval('.nav-btn', (bs) => bs.filter((b) => b.offsetParent !== null)
    .map((b) => b.textContent)), [
    '\u{1F3E2}\u00a0 Clientes', '\u{1F4CA}\u00a0 Extrair Pedidos', '\u{1F4E6}\u00a0 Compras por Cliente',
    '\u{1F50D}\u00a0 Vendas de um Produto', '\u{1F4C8}\u00a0 Comparar Periodos',
    '\u{1F4C9}\u00a0 Ruptura de Estoque', '\u{1F5C2}\u00a0 Relatorio em Lote', ...(agenda ? ['\u{1F4C5}\u00a0 Agendamentos'] : [])]);
  assert.deepEqual(await texts(page, '.nav-section'), ['Relatorios', 'Conta']);
  assert.equal(await page.getAttribute('body', 'data-sidebar'), 'visible');
  assert.equal(await text(page, '#clientCount'), '1');
  assert.deepEqual(await page.$$eval('#extCliente option', (o) => o.map((x) => x.value)), ['Loja Demo']);
  assert.equal(await page.isVisible('#logoImg'), logoServed, 'logo image');
  assert.equal(await page.isVisible('#logoText'), !logoServed, 'text logo');
  // hidden on this view, and until their routes exist
  for (const sel of ['#google-box', '#updateBanner']) {
    assert.equal(await page.isVisible(sel), false, sel);
  }

  const t = today();
  const first = h.isoLocal(firstOfMonth());
  const prevFirst = h.isoLocal(new Date(t.getFullYear(), t.getMonth() - 1, 1));
  const prevLast = h.isoLocal(new Date(t.getFullYear(), t.getMonth(), 0));
  const values = await page.evaluate(() => Object.fromEntries(
    Array.from(document.querySelectorAll('input[type=date]')).map((i) => [i.id, i.value])));
  assert.deepEqual(values, {
    extDf: first, extDt: h.isoLocal(t), prodDf: first, prodDt: h.isoLocal(t),
    monDf: first, monDt: h.isoLocal(t),
    cmpDfa: prevFirst, cmpDta: prevLast, cmpDfb: first, cmpDtb: h.isoLocal(t),
    loteDf: first, loteDt: h.isoLocal(t),
    loteDfa: prevFirst, loteDta: prevLast, loteDfb: first, loteDtb: h.isoLocal(t),
    rupDf: '', rupDt: '',
  });
  assert.equal(await text(page, '#extStatus'), 'Aguardando...');
});

test('a help badge shows its text, 260 px wide, while the pointer rests on it', async () => {
  await go(page, 'monitor');
  const tip = '#view-monitor .help >> nth=0';
  assert.equal(await page.isVisible(`${tip} >> .help-text`), false);
  await page.hover(tip);
  assert.equal(await page.isVisible(`${tip} >> .help-text`), true);
  assert.equal(await page.$eval('#view-monitor .help .help-text', (e) => e.getBoundingClientRect().width), 260);
  assert.equal(await page.$eval('#view-monitor .help .help-text', (e) => e.textContent),
    'ID do produto/variação (SKU) na plataforma da loja. Separe por vírgula para monitorar mais de 1. Ex: 12345, 67890');
  await page.mouse.move(5, 790);
  assert.equal(await page.isVisible(`${tip} >> .help-text`), false);
  await go(page, 'extrair');
});

test('clients of every platform are registered, edited and deleted', async (t) => {
  await go(page, 'clientes');
  await page.waitForSelector('#clientList .client-row');
  const demo = (await app.api('GET', '/api/clients')).json.find((c) => c.nome === 'Loja Demo');
  const posts = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/api/clients') && r.method() === 'POST') posts.push(r.postDataJSON());
  });

  async function fill(nome, platform, fields, avisa) {
    await page.fill('#cliNome', nome);
    await page.selectOption('#cliPlatform', platform);
    for (const [k, v] of Object.entries(fields)) await page.fill(`#pf_${k}`, v);
    await page.selectOption('#cliAvisa', avisa);
  }
  async function save() {
    const before = (await app.api('GET', '/api/clients')).json.length;
    await page.click('#btnSalvar');
    return before;
  }
  async function rows() {
    return page.$$eval('#clientList .client-row', (rs) => rs.map((r) => [
      r.querySelector('.client-name').textContent,
      r.querySelector('.client-platform').textContent,
      r.querySelector('.client-avisa').textContent]));
  }

  await t.test('the form follows the catalogue', async () => {
    assert.deepEqual(await page.$$eval('#cliPlatform option', (o) => o.map((x) => [x.value, x.textContent])),
      [['vtex', 'VTEX'], ['shopify', 'Shopify'], ['woocommerce', 'WooCommerce'], ['magento', 'Magento']]);
    assert.deepEqual(await page.$$eval('#platformFields input', (i) => i.map((x) => [x.dataset.key, x.type])),
      [['account', 'text'], ['key', 'text'], ['token', 'password']]);
    await page.selectOption('#cliPlatform', 'woocommerce');
    assert.deepEqual(await texts(page, '#platformFields label'), ['URL da loja', 'Consumer Key', 'Consumer Secret']);
    assert.deepEqual(await page.$$eval('#cliAvisa option', (o) => o.map((x) => [x.value, x.textContent])),
      [['', 'Nao sei'], ['sim', 'Sim'], ['nao', 'Nao']]);
  });

  await t.test('an empty field is refused before anything is sent', async () => {
    await page.click('#btnLimpar');
    await fill('Loja Incompleta', 'shopify', { shop_domain: 'x.myshopify.com' }, '');
    br.dialogs.length = 0;
    await page.click('#btnSalvar');
    await h.until(() => br.dialogs.length >= 1, 'the alert');
    await h.quiet(page);
    assert.deepEqual(br.dialogs, ['Preencha todos os campos']);
    assert.equal(posts.length, 0);
    await page.click('#btnLimpar');
    assert.equal(await page.inputValue('#cliNome'), '');
    assert.equal(await page.inputValue('#cliPlatform'), 'vtex');
  });

  await t.test('one client per platform, texts shown literally', async () => {
    const entries = [
      [QUOTED, 'vtex', { account: demo.account, key: demo.key, token: demo.token }, ''],
      ['Loja Shopify', 'shopify', { shop_domain: 'minha-loja.myshopify.com', access_token: 'shpat_abc' }, 'sim'],
      ['  Loja Woo  ', 'woocommerce', { site_url: 'https://loja-woo.example', consumer_key: '  ck_123  ',
        consumer_secret: 'cs_456' }, 'nao'],
      ['Loja Magento', 'magento', { base_url: 'https://magento.example', access_token: 'tok_789' }, ''],
    ];
    for (const [nome, platform, fields, avisa] of entries) {
      await fill(nome, platform, fields, avisa);
      const n = await save();
      await page.waitForFunction((k) => document.querySelectorAll('#clientList .client-row').length === k, n + 1);
      assert.equal(await page.inputValue('#cliNome'), '', 'form cleared after saving');
    }
    assert.deepEqual(await rows(), [
      ['Loja Demo', 'VTEX - lojademo', 'Avisa-me: nao informado'],
      [QUOTED, 'VTEX - lojademo', 'Avisa-me: nao informado'],
      ['Loja Shopify', 'Shopify - minha-loja.myshopify.com', 'Avisa-me: Sim'],
      ['Loja Woo', 'WooCommerce - https://loja-woo.example', 'Avisa-me: Nao'],
      ['Loja Magento', 'Magento - https://magento.example', 'Avisa-me: nao informado'],
    ]);
    assert.equal(await page.$$eval('#clientList b', (b) => b.length), 0, 'no markup from a name');
    assert.equal(await text(page, '#clientCount'), '5');
    const woo = (await app.api('GET', '/api/clients')).json.find((c) => c.platform === 'woocommerce');
    assert.equal(woo.nome, 'Loja Woo');
    assert.equal(woo.consumer_key, 'ck_123');
    assert.deepEqual(posts[2], { nome: 'Loja Woo', avisa_me: 'nao', platform: 'woocommerce',
      site_url: 'https://loja-woo.example', consumer_key: 'ck_123', consumer_secret: 'cs_456' });
    await shoot(page, 'clientes-1280x800');
  });

  await t.test('editing fills the form and saves in place, also across platforms', async () => {
    const woo = (await app.api('GET', '/api/clients')).json.find((c) => c.platform === 'woocommerce');
    await page.click(`.client-row[data-id="${woo.id}"] >> text=Editar`);
    await page.waitForFunction(() => document.querySelector('#formTitle').textContent === 'Editar Cliente');
    assert.equal(await page.inputValue('#cliNome'), 'Loja Woo');
    assert.equal(await page.inputValue('#cliPlatform'), 'woocommerce');
    assert.equal(await page.inputValue('#cliAvisa'), 'nao');
    assert.equal(await page.inputValue('#pf_consumer_secret'), 'cs_456');
    await page.fill('#cliNome', 'Loja Woo Editada');
    await page.selectOption('#cliAvisa', 'sim');
    await page.click('#btnSalvar');
    await page.waitForFunction(() => document.querySelector('#formTitle').textContent === 'Novo Cliente');
    await page.waitForSelector('text=Loja Woo Editada');
    let list = (await app.api('GET', '/api/clients')).json;
    assert.equal(list.length, 5);
    assert.deepEqual(list.find((c) => c.id === woo.id).nome, 'Loja Woo Editada');

    const mag = list.find((c) => c.platform === 'magento');
    await page.click(`.client-row[data-id="${mag.id}"] >> text=Editar`);
    await page.waitForFunction(() => document.querySelector('#pf_base_url')?.value === 'https://magento.example');
    await page.selectOption('#cliPlatform', 'shopify');
    assert.equal(await page.inputValue('#pf_shop_domain'), '', 'fields of the new platform start empty');
    await page.fill('#pf_shop_domain', 'migrada.myshopify.com');
    await page.fill('#pf_access_token', 'shpat_new');
    await page.click('#btnSalvar');
    await page.waitForSelector('text=Shopify - migrada.myshopify.com');
    list = (await app.api('GET', '/api/clients')).json;
    const moved = list.find((c) => c.id === mag.id);
    assert.equal(moved.platform, 'shopify');
    assert.equal(moved.base_url, undefined);
  });

  await t.test('deleting asks first', async () => {
    const shop = (await app.api('GET', '/api/clients')).json.find((c) => c.nome === 'Loja Shopify');
    br.dialogs.length = 0;
    br.answer = () => false;
    await page.click(`.client-row[data-id="${shop.id}"] >> text=X`);
    await h.until(() => br.dialogs.length >= 1, 'the question');
    await h.quiet(page);
    assert.deepEqual(br.dialogs, ['Excluir este cliente?']);
    assert.equal((await app.api('GET', '/api/clients')).json.length, 5);
    br.answer = () => true;
    await page.click(`.client-row[data-id="${shop.id}"] >> text=X`);
    await page.waitForFunction(() => document.querySelectorAll('#clientList .client-row').length === 4);
    assert.equal(await text(page, '#clientCount'), '4');
    assert.equal((await app.api('GET', '/api/clients')).json.some((c) => c.id === shop.id), false);
  });

  await t.test('the report selects carry every name intact', async () => {
    await go(page, 'extrair');
    await page.waitForFunction(() => document.querySelector('#extCliente').options.length === 4);
    const opts = await page.$$eval('#extCliente option', (o) => o.map((x) => [x.value, x.textContent]));
    assert.deepEqual(opts.map((o) => o[0]), ['Loja Demo', QUOTED, 'Loja Woo Editada', 'Loja Magento']);
    for (const [v, txt] of opts) assert.equal(v, txt);
    assert.equal(await page.inputValue('#extCliente'), 'Loja Demo');
  });

  await t.test('a client whose platform has no catalogue entry lists with its key', async () => {
    await page.route('**/api/clients', (r) => r.fulfill({ json: [
      { id: 90, nome: 'Loja Antiga', avisa_me: 'talvez', platform: 'nuvemshop' },
      { id: 91, nome: 'Sem plataforma', avisa_me: '', platform: null },
      { id: 92, nome: 'Chave de objeto', avisa_me: 'sim', platform: 'constructor' },
    ] }));
    await go(page, 'clientes');
    await page.waitForSelector('text=Loja Antiga');
    assert.deepEqual(await rows(), [
      ['Loja Antiga', 'nuvemshop', 'Avisa-me: nao informado'],
      ['Sem plataforma', '', 'Avisa-me: nao informado'],
      ['Chave de objeto', 'constructor', 'Avisa-me: Sim'],
    ]);
    await page.unroute('**/api/clients');
    await go(page, 'clientes');
    await page.waitForSelector('text=Loja Demo');
  });
});

// ---------------------------------------------------------------- order reports

test('Extrair Pedidos with stock: cards, both doughnuts, period line and the workbook', async () => {
  await go(page, 'extrair');
  await page.selectOption('#extStock', '1');
  await page.click('#extRun');
  await waitDone(page, 'ext');
  const job = await latestJob(page, 'extractJobId');
  const inv = job.orders.filter((o) => o.status === 'invoiced');
  const comEstoque = job.stock.filter((s) => s.qtd > 0 && s.qtd < 99999 && !s.kit_unverified).length;
  const semEstoque = job.stock.filter((s) => s.qtd === 0 && !s.kit_unverified).length;
  assert.ok(job.orders.length > 0 && job.stock.length > 0, 'the demo store has orders and stock');
  assert.deepEqual(await cards(page, 'ext'), [
    ['Pedidos no periodo', h.intBr(job.orders.length), false],
    ['Faturados', h.intBr(inv.length), false],
    ['Faturamento', h.brl(inv.reduce((s, o) => s + o.totalValue, 0) / 100), true],
    ['SKUs com estoque', h.intBr(comEstoque), false],
  ]);
  assert.deepEqual(await texts(page, '#extResult .chart-title'), ['PEDIDOS POR STATUS', 'ESTOQUE DOS SKUS ENCONTRADOS']);
  const charts = await chartsOf(page);
  assert.deepEqual(charts.extPedidos, { type: 'doughnut', labels: ['Faturados', 'Outros'],
    data: [[inv.length, job.orders.length - inv.length]] });
  assert.deepEqual(charts.extEstoque.data[0].slice(0, 2), [comEstoque, semEstoque]);
  const df = await page.inputValue('#extDf');
  const dt = await page.inputValue('#extDt');
  assert.equal(await text(page, '#extResult .periodo-line'), `${h.dmy(df)}  a  ${h.dmy(dt)}`);
  await shoot(page, 'extrair-1280x800', '#extResult');

  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#extDl')]);
  const name = download.suggestedFilename();
  assert.match(name, /^Loja_Demo_VTEX_\d\d[A-Z][a-z]{2}\d{4}_a_\d\d[A-Z][a-z]{2}\d{4}\.xlsx$/);
  const saved = path.join(h.OUT, name);
  await download.saveAs(saved);
  assert.equal(fs.readFileSync(saved).subarray(0, 2).toString(), 'PK', 'an xlsx (zip) file');
  assert.ok(page.url().startsWith(app.url), 'the page stays after the download');
});

test('Extrair Pedidos without stock shows the period card and no stock chart', async () => {
  await page.selectOption('#extStock', '0');
  await page.click('#extRun');
  assert.equal(await visible(page, '#extDl'), false, 'download hidden while running');
  await waitDone(page, 'ext');
  const c = await cards(page, 'ext');
  const df = await page.inputValue('#extDf');
  const dt = await page.inputValue('#extDt');
  assert.deepEqual(c[3], ['Periodo', `${h.dmy(df)} a ${h.dmy(dt)}`, false]);
  const sizes = await page.$$eval('#extResult .stat-value', (vs) => vs.map((v) => [v.textContent.length > 12,
    getComputedStyle(v).fontSize]));
  assert.deepEqual(sizes.map(([long, px]) => px === (long ? '17px' : '22px')), [true, true, true, true],
    'values of up to 12 characters in 22 px, longer ones in 17 px: ' + JSON.stringify(sizes));
  assert.equal(sizes[3][0], true, 'the period card is a long value');
  assert.deepEqual(await texts(page, '#extResult .chart-title'), ['PEDIDOS POR STATUS']);
  assert.equal((await chartsOf(page)).extEstoque, undefined);
});

test('Compras por Cliente: buyers, approved and captured sums and the bar chart', async () => {
  await go(page, 'produtos');
  await page.click('#prodRun');
  await waitDone(page, 'prod');
  const job = await latestJob(page, 'prodJobId');
  const buyers = new Set();
  let ap = 0; let cp = 0; let apSum = 0; let cpSum = 0;
  for (const o of job.orders) {
    const d = job.details[o.orderId] || {};
    buyers.add(`${d.user_id || ''}|${d.email || ''}`);
    if (d.aprovado) { ap++; apSum += o.totalValue / 100; }
    if (d.capturado) { cp++; cpSum += o.totalValue / 100; }
  }
  assert.deepEqual(await cards(page, 'prod'), [
    ['Usuarios unicos', h.intBr(buyers.size), false], ['Pedidos', h.intBr(job.orders.length), false],
    ['Aprovadas', h.brl(apSum), false], ['Capturadas', h.brl(cpSum), true],
  ]);
  assert.deepEqual(await texts(page, '#prodResult .chart-title'), ['TRANSACOES: APROVADAS VS CAPTURADAS']);
  assert.deepEqual((await chartsOf(page)).prodChart,
    { type: 'bar', labels: ['Aprovadas', 'Capturadas'], data: [[ap, cp]] });
  const df = await page.inputValue('#prodDf');
  assert.match(await text(page, '#prodResult .periodo-line'), new RegExp('^' + h.dmy(df).replace(/\//g, '\\/') + '  a  '));
  await shoot(page, 'produtos-1280x800', '#prodResult');

  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#prodDl')]);
  assert.match(download.suggestedFilename(), /^Loja_Demo_Produtos_Usuario_.*\.xlsx$/);
});

test('Vendas de um Produto: checks, the codes sent, cards and chart', async () => {
  const prod = await latestJob(page, 'prodJobId');
  const skus = [...new Set(Object.values(prod.details).flatMap((d) => d.items.map((i) => i.sku_id)))];
  assert.ok(skus.length >= 2);
  await go(page, 'monitor');
  br.dialogs.length = 0;
  await page.fill('#monSkus', ' , ');
  await page.fill('#monEans', '');
  await page.click('#monRun');
  await h.until(() => br.dialogs.length >= 1, 'the alert');
  assert.deepEqual(br.dialogs, ['Selecione cliente, periodo e informe ao menos um SKU ou EAN']);
  assert.equal(await page.$eval('#monRun', (b) => b.disabled), false);

  await page.fill('#monSkus', `${skus[0]}, , ${skus[1]}`);
  const [req] = await Promise.all([
    page.waitForRequest((r) => r.url().endsWith('/api/monitor-product')),
    page.click('#monRun'),
  ]);
  const body = req.postDataJSON();
  assert.deepEqual([body.client, body.skus, body.eans], ['Loja Demo', [skus[0], skus[1]], []]);
  await waitDone(page, 'mon');
  const job = await latestJob(page, 'monitorJobId');
  assert.ok(job.total_compras > 0, 'the chosen SKUs were sold');
  assert.deepEqual(await cards(page, 'mon'), [
    ['Compras do produto', h.intBr(job.total_compras), false],
    ['Usuarios unicos', h.intBr(job.total_usuarios), false],
    ['Receita capturada', h.brl(job.rec_capt), true],
  ]);
  assert.deepEqual((await chartsOf(page)).monChart, { type: 'bar', labels: ['Compras', 'Usuarios unicos'],
    data: [[job.total_compras, job.total_usuarios]] });
  await shoot(page, 'monitor-1280x800', '#monResult');
});

test('Comparar Periodos: line chart, legend and the four comparison cards', async () => {
  await go(page, 'comparar');
  await page.click('#cmpRun');
  await waitDone(page, 'cmp');
  const job = await latestJob(page, 'compareJobId');
  const fig = (p) => {
    const inv = p.orders.filter((o) => o.status === 'invoiced');
    const rev = inv.reduce((s, o) => s + o.totalValue, 0) / 100;
    return { n: p.orders.length, rev, ticket: inv.length ? rev / inv.length : 0,
      canc: p.orders.filter((o) => o.status === 'canceled').length };
  };
  const change = (a, b) => {
    if (a === 0) return 'N/A';
    const pct = ((b - a) / a) * 100;
    return (pct >= 0 ? '▲ ' : '▼ ') + Math.abs(pct).toFixed(1).replace('.', ',') + '%';
  };
  const A = fig(job.a);
  const B = fig(job.b);
  const got = await page.$$eval('#cmpResult .cmp-card', (cs) => cs.map((c) => [
    c.querySelector('.cmp-label').textContent, c.querySelector('.cmp-value').textContent,
    c.querySelector('.badge').textContent, c.querySelector('.cmp-base').textContent]));
  assert.deepEqual(got, [
    ['PEDIDOS', h.intBr(B.n), change(A.n, B.n), h.intBr(A.n) + ' no periodo A'],
    ['FATURAMENTO', h.brl(B.rev), change(A.rev, B.rev), h.brl(A.rev) + ' no periodo A'],
    ['TICKET MEDIO', h.brl(B.ticket), change(A.ticket, B.ticket), h.brl(A.ticket) + ' no periodo A'],
    ['CANCELADOS', h.intBr(B.canc), change(A.canc, B.canc), h.intBr(A.canc) + ' no periodo A'],
  ]);
  const chart = (await chartsOf(page)).cmpChart;
  const days = Math.max(job.serie_a.length, job.serie_b.length);
  assert.equal(chart.type, 'line');
  assert.equal(chart.labels.length, days);
  assert.deepEqual([chart.labels[0], chart.labels[days - 1]], ['Dia 1', 'Dia ' + days]);
  assert.deepEqual(chart.data, [job.serie_a.map((d) => d.faturado), job.serie_b.map((d) => d.faturado)]);
  const v = (id) => page.inputValue(id);
  assert.deepEqual(await texts(page, '#cmpResult .cmp-legend > div'), [
    `Periodo A · ${h.dmy(await v('#cmpDfa'))} a ${h.dmy(await v('#cmpDta'))}`,
    `Periodo B · ${h.dmy(await v('#cmpDfb'))} a ${h.dmy(await v('#cmpDtb'))}`,
  ]);
  assert.equal(await text(page, '#cmpResult .periodo-line'),
    `${h.dmy(await v('#cmpDfb'))}  a  ${h.dmy(await v('#cmpDtb'))}`);
  await shoot(page, 'comparar-1280x800', '#cmpResult');

  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#cmpDl')]);
  assert.equal(download.suggestedFilename(), 'Loja_Demo_Comparativo.xlsx');
});

test('every view at 800 x 600, with the results of the reports above', async () => {
  await page.setViewportSize(NARROW);
  try {
    for (const [view, result] of [['clientes', null], ['extrair', '#extResult'],
      ['produtos', '#prodResult'], ['monitor', '#monResult'], ['comparar', '#cmpResult']]) {
      await go(page, view);
      assert.equal(await page.getAttribute('body', 'data-sidebar'), 'hidden');
      await shoot(page, `${view}-800x600`, result);
    }
    // the period card of the last extraction is over 12 characters long: 14 px on narrow screens
    await go(page, 'extrair');
    assert.equal(await page.$eval('#extResult .stat-value.long', (e) => getComputedStyle(e).fontSize), '14px');
  } finally {
    await page.setViewportSize(WIDE);
  }
});

test('comparison badges: a fall is red, a zero base reads N/A in green', async () => {
  const order = (status, cents) => ({ orderId: 'x', status, totalValue: cents });
  const a = { orders: Array.from({ length: 200 }, () => order('payment-pending', 1000)), utms: {} };
  const b = { orders: [...Array.from({ length: 140 }, () => order('invoiced', 10000)),
    ...Array.from({ length: 10 }, () => order('canceled', 500))], utms: {} };
  await fixtureJob(page, '/api/compare', 'fixture-cmp', {
    status: 'done', progress: 1, msg: 'Concluido!', a, b,
    serie_a: [{ data: '2025-01-01', pedidos: 200, faturado: 0 }],
    serie_b: [{ data: '2025-02-01', pedidos: 100, faturado: 7000 }, { data: '2025-02-02', pedidos: 50, faturado: 7000 }],
  });
  await go(page, 'comparar');
  await page.click('#cmpRun');
  await waitDone(page, 'cmp');
  const badges = await page.$$eval('#cmpResult .badge', (bs) => bs.map((b) => [b.textContent,
    b.classList.contains('up') ? 'up' : 'down', getComputedStyle(b).color]));
  const green = await page.evaluate(() => getComputedStyle(document.querySelector('.period-b')).color);
  assert.deepEqual(badges.map((x) => x.slice(0, 2)), [
    ['▼ 25,0%', 'down'], ['N/A', 'up'], ['N/A', 'up'], ['N/A', 'up']]);
  assert.equal(badges[1][2], green, 'N/A painted green');
  assert.notEqual(badges[0][2], green, 'a fall is not green');
  assert.deepEqual((await chartsOf(page)).cmpChart.labels, ['Dia 1', 'Dia 2']);
  // the legend row: a dim dot for period A, an accent dot for period B
  const dots = await page.evaluate(() => ['.dot-a', '.dot-b', '#cmpStatus', '.period-a'].map((s) => {
    const st = getComputedStyle(document.querySelector(s));
    return s.startsWith('.dot') ? st.backgroundColor : st.color;
  }));
  assert.deepEqual([dots[0], dots[1]], [dots[2], dots[3]]);
  await page.unroute('**/api/compare');
  await page.unroute('**/api/job/fixture-cmp');
});

test('stock figures skip unlimited items and count unverified kits and unread stock apart', async () => {
  await fixtureJob(page, '/api/extract', 'fixture-ext', {
    status: 'done', progress: 1, msg: 'Concluido!',
    orders: [
      { orderId: '1', status: 'invoiced', totalValue: 123456789 },
      { orderId: '2', status: 'canceled', totalValue: 5000 },
    ],
    stock: [
      { sku_id: 'a', qtd: 5, kit_unverified: false }, { sku_id: 'b', qtd: 0, kit_unverified: false },
      { sku_id: 'c', qtd: 99999, kit_unverified: false }, { sku_id: 'd', qtd: 3, kit_unverified: true },
      { sku_id: 'e', qtd: 0, kit_unverified: true },
      { sku_id: 'f', qtd: 0, kit_unverified: false, estoque_nao_lido: true },
    ],
  });
  await go(page, 'extrair');
  await page.selectOption('#extStock', '1');
  await page.click('#extRun');
  await waitDone(page, 'ext');
  assert.deepEqual(await cards(page, 'ext'), [
    ['Pedidos no periodo', '2', false], ['Faturados', '1', false],
    ['Faturamento', 'R$ 1.234.567,89', true], ['SKUs com estoque', '1', false],
  ]);
  assert.ok(await page.$eval('#extResult .stat-card.accent .stat-value', (e) => e.classList.contains('long')),
    'a value over 12 characters uses the smaller size');
  const chart = (await chartsOf(page)).extEstoque;
  assert.deepEqual(chart.labels, ['Com estoque', 'Sem estoque', 'Kits nao verificados',
    'Estoque nao lido']);
  assert.deepEqual(chart.data, [[1, 1, 2, 1]], 'a stock not read is no stock-out');
  // the charts paint the style sheet's palette
  const stock = await chartColors(page, 'extEstoque');
  const status = await chartColors(page, 'extPedidos');
  const tokens = [
    [stock.data[0], [0.72, 0.16, 156], 'green'], [stock.data[1], [0.75, 0.18, 22], 'red'],
    [stock.data[2], [0.75, 0.15, 85], 'amber'], [status.data[0], [0.6, 0.19, 272], 'accent'],
    [status.data[1], [0.5, 0.02, 282], 'grey'], [stock.tooltip[0], [0.238, 0.013, 274], 'tooltip card2'],
    [stock.tooltip[1], [0.97, 0.006, 286], 'tooltip title'], [stock.tooltip[2], [0.87, 0.01, 286], 'tooltip body'],
  ];
  for (const [got, want, what] of tokens) assertColor(got, want, what);
  assert.deepEqual(stock.tooltip[3].slice(0, 3), [255, 255, 255], 'tooltip border is white');
  assert.ok(Math.abs(stock.tooltip[3][3] - 0.12) <= 0.01, 'tooltip border at 12 %');
  await page.unroute('**/api/extract');
  await page.unroute('**/api/job/fixture-ext');
});

test('polling shows the running job progress and message, then its result', async () => {
  let ticks = 0;
  await fixtureJob(page, '/api/products-by-user', 'fixture-poll', (r) => {
    ticks += 1;
    return r.fulfill({ json: ticks <= 2
      ? { status: 'running', progress: 0.25, msg: 'Lendo pedidos 1/4' }
      : { status: 'done', progress: 1, msg: 'Concluido!', orders: [], details: {} } });
  });
  try {
    await go(page, 'produtos');
    await page.click('#prodRun');
    await page.waitForFunction(() => document.querySelector('#prodStatus').textContent === 'Lendo pedidos 1/4');
    assert.equal(await page.$eval('#prodBar', (b) => b.style.width), '25%');
    assert.deepEqual([await visible(page, '#prodStop'), await visible(page, '#prodDl')], [true, false]);
    assert.equal(await page.$eval('#prodRun', (b) => b.disabled), true);
    await waitDone(page, 'prod');
    assert.equal(await page.$eval('#prodBar', (b) => b.style.width), '100%');
    assert.deepEqual(await cards(page, 'prod'), [['Usuarios unicos', '0', false], ['Pedidos', '0', false],
      ['Aprovadas', 'R$ 0,00', false], ['Capturadas', 'R$ 0,00', true]]);
    const asked = ticks;
    await h.pageTimers(page, 1300);
    assert.equal(ticks, asked, 'polling stops once the job is done');
  } finally {
    await page.unroute('**/api/products-by-user');
    await page.unroute('**/api/job/fixture-poll');
  }
});

test('a status route that answers an error ends the polling and shows it', async () => {
  const cases = [
    { name: 'unknown job', reply: (r) => r.fulfill({ status: 404, json: { error: 'nao encontrado' } }),
      status: 'Erro: nao encontrado' },
    { name: 'plain 500', reply: (r) => r.fulfill({ status: 500, contentType: 'text/plain', body: 'falhou' }),
      status: 'Erro: HTTP 500' },
    // the program unreachable: the page's own words, the bar stopped where it was
    { name: 'server gone', reply: (r) => r.abort('connectionrefused'), status: 'Sem conexao com o Morvelta...',
      bar: '50%' },
  ];
  await go(page, 'monitor');
  await page.fill('#monSkus', '123');
  const expected = br.expect;
  br.expect = [/fixture-lost|ERR_CONNECTION_REFUSED/];
  try {
    for (const c of cases) {
      let ticks = 0;
      await fixtureJob(page, '/api/monitor-product', 'fixture-lost', (r) => {
        ticks += 1;
        return ticks === 1
          ? r.fulfill({ json: { status: 'running', progress: 0.5, msg: 'Lendo pedidos 2/4' } })
          : c.reply(r);
      });
      await page.click('#monRun');
      await page.waitForFunction(() => document.querySelector('#monStatus').textContent === 'Lendo pedidos 2/4');
      await page.waitForFunction(() => document.querySelector('#monStatus').textContent !== 'Lendo pedidos 2/4',
        null, { timeout: 5000 });
      const status = await text(page, '#monStatus');
      if (c.status instanceof RegExp) assert.match(status, c.status, c.name);
      else assert.equal(status, c.status, c.name);
      assert.equal(await page.$eval('#monRun', (b) => b.disabled), false, c.name + ': run enabled');
      assert.deepEqual([await visible(page, '#monStop'), await visible(page, '#monDl')], [false, false], c.name);
      assert.equal(await page.$eval('#monBar', (b) => b.style.width), c.bar ?? '0%', c.name + ': bar');
      const asked = ticks;
      await h.pageTimers(page, 1300);
      assert.equal(ticks, asked, c.name + ': polling stopped');
      await page.unroute('**/api/monitor-product');
      await page.unroute('**/api/job/fixture-lost');
    }
  } finally {
    br.expect = expected;
    await page.unrouteAll();
    await page.fill('#monSkus', '');
  }
});

test('refusals of deleting a client and of stopping a job are shown', async () => {
  const expected = br.expect;
  br.expect = [/\/api\/(clients\/\d+|job\/fixture-stop\/cancel): .*status of 404/];
  try {
    await go(page, 'clientes');
    await page.waitForSelector('#clientList .client-row');
    const id = await page.$eval('#clientList .client-row', (r) => r.dataset.id);
    const rowsBefore = await page.$$eval('#clientList .client-row', (rs) => rs.length);
    await page.route(`**/api/clients/${id}`, (r) => (r.request().method() === 'DELETE'
      ? r.fulfill({ status: 404, json: { error: 'nao encontrado' } }) : r.continue()));
    br.dialogs.length = 0;
    await page.click(`.client-row[data-id="${id}"] .btn-red`);
    await h.until(() => br.dialogs.length >= 2, 'the question and the refusal');
    await h.quiet(page);
    assert.deepEqual(br.dialogs, ['Excluir este cliente?', 'nao encontrado']);
    assert.equal(await page.$$eval('#clientList .client-row', (rs) => rs.length), rowsBefore);
    await page.unroute(`**/api/clients/${id}`);

    let done = false;
    await fixtureJob(page, '/api/products-by-user', 'fixture-stop', (r) => r.fulfill({ json: done
      ? { status: 'done', progress: 1, msg: 'Concluido!', orders: [], details: {} }
      : { status: 'running', progress: 0.3, msg: 'Lendo pedidos 1/4' } }));
    await page.route('**/api/job/fixture-stop/cancel',
      (r) => r.fulfill({ status: 404, json: { error: 'nao encontrado' } }));
    await go(page, 'produtos');
    await page.click('#prodRun');
    await page.waitForFunction(() => prodJobId === 'fixture-stop');
    br.dialogs.length = 0;
    await page.click('#prodStop');
    await page.waitForFunction(() => !document.querySelector('#prodStop').disabled);
    assert.deepEqual(br.dialogs, ['Parar esta operacao em andamento?', 'nao encontrado']);
    assert.equal(await visible(page, '#prodStop'), true, 'the job still runs: stop stays offered');
    done = true;
    await waitDone(page, 'prod');
  } finally {
    br.expect = expected;
    await page.unrouteAll();
  }
});

test('inside the native window downloads go through the bridge', async () => {
  // The window offers `window.morveltaJanela`; here a stand-in records the calls and answers
  // each of the result records the window can give.
  await go(page, 'comparar');
  await page.evaluate(() => {
    window.__calls = [];
    window.__answers = [{ ok: true }, { ok: false, cancelado: true },
      { ok: false, error: 'HTTP 404: nao disponivel' }, { ok: false }];
    window.morveltaJanela = {
      salvar_excel: async (url) => { window.__calls.push(url); return window.__answers.shift(); },
      escolher_pasta: async () => ({ ok: false, cancelado: true }),
    };
  });
  let downloads = 0;
  const count = () => { downloads += 1; };
  page.on('download', count);
  br.dialogs.length = 0;
  for (let i = 0; i < 4; i++) {
    await page.click('#cmpDl');
    await page.waitForFunction((n) => window.__calls.length === n, i + 1);
    // the stand-in answers at once: one turn of the page's loop and its answer is taken in
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  }
  page.off('download', count);
  const id = await page.evaluate(() => compareJobId);
  assert.deepEqual(await page.evaluate(() => window.__calls), Array(4).fill('/api/download/compare/' + id));
  assert.deepEqual(br.dialogs, ['Erro ao salvar o arquivo: HTTP 404: nao disponivel',
    'Erro ao salvar o arquivo: desconhecido'], 'saved and cancelled show nothing');
  assert.equal(downloads, 0, 'the browser itself downloads nothing');
  assert.ok(page.url().startsWith(app.url));
  await page.evaluate(() => { delete window.morveltaJanela; });
});

test('in the Android host the download buttons stay hidden', async () => {
  await go(page, 'monitor');
  await fixtureJob(page, '/api/monitor-product', 'fixture-mon',
    { status: 'done', progress: 1, msg: 'Concluido!', orders: [], details: {} });
  await page.evaluate(() => { ATUALIZACAO.plataforma = 'android'; });
  try {
    await page.fill('#monSkus', '123');
    await page.click('#monRun');
    await page.waitForSelector('#monResult .stat-card');
    assert.equal(await text(page, '#monStatus'), 'Concluido!');
    assert.equal(await page.$eval('#monRun', (b) => b.disabled), false);
    assert.equal(await visible(page, '#monDl'), false);
    assert.deepEqual(await cards(page, 'mon'), [['Compras do produto', '0', false],
      ['Usuarios unicos', '0', false], ['Receita capturada', 'R$ 0,00', true]]);
  } finally {
    await page.evaluate(() => { ATUALIZACAO.plataforma = 'windows'; });
    await page.unroute('**/api/monitor-product');
    await page.unroute('**/api/job/fixture-mon');
  }
});

test('a report of the client with markup in its name runs normally', async () => {
  // Opening the view draws the select again from the client list, back at its first client:
  // the choice is made once that drawing replaced the options shown before.
  const shown = await page.$('#extCliente option');
  await go(page, 'extrair');
  if (shown) await page.waitForFunction((o) => !o.isConnected, shown);
  await page.waitForFunction(() => document.querySelector('#extCliente').options.length > 1);
  await page.selectOption('#extCliente', QUOTED);
  await page.selectOption('#extStock', '0');
  const [req] = await Promise.all([
    page.waitForRequest((r) => r.url().endsWith('/api/extract')),
    page.click('#extRun'),
  ]);
  assert.equal(req.postDataJSON().client, QUOTED);
  await waitDone(page, 'ext');
  assert.equal((await cards(page, 'ext')).length, 4);
});

test('a failing job shows its error and no download', async () => {
  await app.api('POST', '/api/clients', { nome: 'Loja Chave Errada', platform: 'vtex', avisa_me: '',
    account: 'lojademo', key: 'vtexappkey-errada', token: 'errado' });
  await go(page, 'produtos');
  await page.waitForFunction(() => Array.from(document.querySelector('#prodCliente').options)
    .some((o) => o.value === 'Loja Chave Errada'));
  await page.selectOption('#prodCliente', 'Loja Chave Errada');
  await page.click('#prodRun');
  await page.waitForFunction(() => document.querySelector('#prodStatus').textContent.startsWith('Erro: '),
    null, { timeout: 60000 });
  // the refusal says what to do, never a bare status or the platform's answer
  assert.equal(await text(page, '#prodStatus'), 'Erro: A VTEX recusou a API Key ou o API Token '
    + '(HTTP 401). Confira as credenciais do cliente em Clientes e tente de novo.');
  assert.equal(await visible(page, '#prodDl'), false);
  assert.equal(await visible(page, '#prodStop'), false);
  assert.equal(await page.$eval('#prodRun', (b) => b.disabled), false);
  assert.equal(await page.$eval('#prodResult', (e) => e.innerHTML), '');
});

test('each report screen checks its inputs, posts its keys and takes a refusal back', async () => {
  const demoId = (await app.api('GET', '/api/clients')).json.find((c) => c.nome === 'Loja Demo').id;
  const dates = () => page.evaluate(() => Object.fromEntries(
    Array.from(document.querySelectorAll('input[type=date]')).map((i) => [i.id, i.value])));
  const cases = [
    { view: 'extrair', v: 'ext', url: '/api/extract', clear: '#extDt', alert: 'Selecione cliente e periodo',
      prepare: () => page.selectOption('#extStock', '0'),
      body: (d) => ({ client: 'Loja Demo', client_id: demoId, df: d.extDf, dt: d.extDt, stock: false, ler_tudo: false }) },
    { view: 'produtos', v: 'prod', url: '/api/products-by-user', clear: '#prodDf',
      alert: 'Selecione cliente e periodo', body: (d) => ({ client: 'Loja Demo', client_id: demoId, df: d.prodDf, dt: d.prodDt, ler_tudo: false }) },
    { view: 'comparar', v: 'cmp', url: '/api/compare', clear: '#cmpDtb', alert: 'Preencha todos os campos',
      body: (d) => ({ client: 'Loja Demo', client_id: demoId, dfa: d.cmpDfa, dta: d.cmpDta, dfb: d.cmpDfb, dtb: d.cmpDtb, ler_tudo: false }) },
    { view: 'monitor', v: 'mon', url: '/api/monitor-product', clear: '#monDf',
      alert: 'Selecione cliente, periodo e informe ao menos um SKU ou EAN',
      prepare: async () => { await page.fill('#monSkus', ' 123 '); await page.fill('#monEans', '789 ,, 456,'); },
      body: (d) => ({ client: 'Loja Demo', client_id: demoId, df: d.monDf, dt: d.monDt, skus: ['123'], eans: ['789', '456'], ler_tudo: false }) },
  ];
  for (const c of cases) {
    await go(page, c.view);
    await page.waitForFunction((v) => document.querySelector(`#${v}Cliente`).options.length > 1, c.v);
    await page.selectOption(`#${c.v}Cliente`, 'Loja Demo');
    if (c.prepare) await c.prepare();
    const sent = [];
    await page.route('**' + c.url, (r) => {
      sent.push(r.request().postDataJSON());
      return r.fulfill({ json: { error: 'Recusado no teste' } });
    });
    try {
      const kept = await dates();
      await page.fill(c.clear, '');
      br.dialogs.length = 0;
      await page.click(`#${c.v}Run`);
      await h.until(() => br.dialogs.length >= 1, c.view + ': the alert');
      await h.quiet(page);
      assert.deepEqual([br.dialogs, sent.length], [[c.alert], 0], c.view + ': checked before sending');

      await page.fill(c.clear, kept[c.clear.slice(1)]);
      await page.click(`#${c.v}Run`);
      await page.waitForFunction(() => document.querySelectorAll('.btn:disabled').length === 0);
      await h.until(() => br.dialogs.length >= 2, c.view + ': the refusal');
      assert.deepEqual(sent, [c.body(kept)], c.view + ': the request');
      assert.deepEqual(br.dialogs, [c.alert, 'Recusado no teste'], c.view + ': the refusal is alerted');
      assert.deepEqual([await visible(page, `#${c.v}Stop`), await visible(page, `#${c.v}Dl`)], [false, false],
        c.view + ': stop and download hidden');
      assert.equal(await page.$eval(`#${c.v}Result`, (e) => e.innerHTML), '', c.view + ': result emptied');
    } finally {
      await page.unroute('**' + c.url);
    }
  }
  await page.fill('#monSkus', '');
  await page.fill('#monEans', '');
});

// ---------------------------------------------------------------- Ruptura de Estoque

const RUP_SEM_ARQUIVOS = 'Selecione o cliente e os dois arquivos (ou use os dados do Google conectado)';
const GSC_FILE = { name: 'Desempenho-Paginas.xlsx', mimeType: 'application/octet-stream',
  buffer: Buffer.from('PK\x03\x04 planilha de teste') };
const GA_FILE = { name: 'GA Aquisicao.csv', mimeType: 'text/csv', buffer: Buffer.from('Pagina,Sessoes\n/p,1\n') };

// The multipart form the page posted, read by the fetch API's own parser: text fields as
// strings, files as [name, size].
async function formOf(req) {
  const fd = await new Response(req.postDataBuffer(),
    { headers: { 'content-type': req.headers()['content-type'] } }).formData();
  const out = {};
  for (const [k, v] of fd.entries()) out[k] = typeof v === 'string' ? v : [v.name, v.size];
  return out;
}

// Runs the stock-out screen against a stand-in start route and job: resolves to the forms sent.
function rupturaFixture(p, job) { return fixtureJob(p, '/api/ruptura', 'fixture-rup', job, formOf); }

test('Ruptura de Estoque: texts, inputs, file areas and no Google choice while Google is unavailable', async () => {
  // The demo links a simulated Google; here the program says Google is not configured.
  const GSTATUS = '**/api/google/status';
  await page.route(GSTATUS, (r) => r.fulfill({ json: { disponivel: false, motivo: 'sem_config',
    mensagem: 'Google nao configurado', contas: [] } }));
  await go(page, 'ruptura');
  await page.waitForFunction(() => document.querySelector('#rupCliente').options.length > 0);
  assert.equal(await text(page, '#view-ruptura .view-title'), 'Ruptura de Estoque');
  assert.equal(await text(page, '#view-ruptura .view-sub'),
    'Produtos e paginas sem estoque (ou baixo) que ainda recebem busca e trafego — venda e SEO em risco.');
  assert.equal(await text(page, '#rupAbout .card-title'), 'O que e isto');
  const about = await texts(page, '#rupAbout > p');
  assert.equal(about.length, 4);
  assert.match(about[0], /^Ruptura de estoque e quando um produto fica sem unidades disponiveis/);
  assert.match(about[3], /por todos os motivos \(pagamento negado, cancelamento, falta de estoque\.\.\.\), e quanto dele foi por falta de estoque\.$/);
  const opt = await page.$eval('#rupCliente option', (o) => [o.value, o.dataset.id]);
  const demo = (await app.api('GET', '/api/clients')).json.find((c) => c.nome === 'Loja Demo');
  assert.deepEqual(opt, ['Loja Demo', String(demo.id)], 'the option carries the client id');
  assert.deepEqual([await page.inputValue('#rupDf'), await page.inputValue('#rupDt')], ['', '']);
  assert.deepEqual(await texts(page, '#view-ruptura .limite-row .btn'), ['Padrao (ate 5 un.)', 'Personalizado']);
  assert.equal(await visible(page, '#rupLimite'), false);
  assert.deepEqual(await page.$eval('#rupLimite', (i) => [i.value, i.min, i.placeholder]),
    ['5', '0', 'Quantidade maxima']);
  assert.deepEqual(await page.$$eval('#view-ruptura input[type=file]', (fs) => fs.map((f) => f.accept)),
    ['.xlsx,.xls,.csv', '.xlsx,.xls,.csv']);
  assert.deepEqual(await texts(page, '.file-area .tpl-link'),
    Array(2).fill('⬇\u00a0 Baixar modelo padrao com instrucoes'));
  for (const sel of ['#rupGscGoogle', '#rupGaGoogle', '#rupHint', '#rupStop', '#rupDl', '#rupPptx']) {
    assert.equal(await visible(page, sel), false, sel);
  }
  for (const sel of ['#rupGscArea', '#rupGaArea', '#rupDemo']) assert.equal(await visible(page, sel), true, sel);
  assert.deepEqual(await texts(page, '#view-ruptura .btn-lg'), ['▶ Analisar Ruptura de Estoque', '■ Parar',
    '⬇ Baixar Excel', '⬇ Baixar Apresentacao']);
  assert.equal(await text(page, '#rupStatus'), 'Aguardando...');

  await page.click('#rupLimCustom');
  assert.equal(await visible(page, '#rupLimite'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'rupLimite', 'the cursor goes to it');
  assert.deepEqual(await page.$$eval('.limite-row .btn', (bs) => bs.map((b) => b.classList.contains('btn-primary'))),
    [false, true]);
  await page.fill('#rupLimite', '9');
  await page.click('#rupLimPadrao');
  assert.equal(await visible(page, '#rupLimite'), false);
  assert.equal(await page.inputValue('#rupLimite'), '5', 'Padrao puts 5 back');
  assert.deepEqual(await page.$$eval('.limite-row .btn', (bs) => bs.map((b) => b.classList.contains('btn-primary'))),
    [true, false]);
  await shoot(page, 'ruptura-1280x800');
  await page.unroute(GSTATUS);
});

test('Ruptura: the page checks the files, posts the form and alerts a refusal', async () => {
  await go(page, 'ruptura');
  await page.waitForFunction(() => document.querySelector('#rupCliente').value === 'Loja Demo');
  const forms = [];
  await page.route('**/api/ruptura', async (r) => {
    forms.push(await formOf(r.request()));
    return r.fulfill({ status: 400,
      json: { error: 'Envie os arquivos do Search Console e do GA (ou use os dados do Google conectado)' } });
  });
  const expected = br.expect;
  br.expect = [/\/api\/ruptura: .*status of 400/];
  try {
    br.dialogs.length = 0;
    await page.setInputFiles('#rupGscFile', GSC_FILE);
    await page.click('#rupRun');
    await h.until(() => br.dialogs.length >= 1, 'the alert');
    await h.quiet(page);
    assert.deepEqual([br.dialogs, forms.length], [[RUP_SEM_ARQUIVOS], 0], 'one file missing: nothing sent');

    await page.setInputFiles('#rupGaFile', GA_FILE);
    const demoId = (await app.api('GET', '/api/clients')).json.find((c) => c.nome === 'Loja Demo').id;
    const base = { client: 'Loja Demo', client_id: String(demoId), gsc: [GSC_FILE.name, GSC_FILE.buffer.length],
      ga: [GA_FILE.name, GA_FILE.buffer.length] };
    const cases = [
      { name: 'custom and empty', prepare: async () => { await page.click('#rupLimCustom'); await page.fill('#rupLimite', ''); },
        form: { ...base, limite: '0' } },
      { name: 'custom 12', prepare: () => page.fill('#rupLimite', '12'), form: { ...base, limite: '12' } },
      { name: 'default with an orders period', prepare: async () => {
        await page.click('#rupLimPadrao'); await page.fill('#rupDf', '2025-03-01'); await page.fill('#rupDt', '2025-03-31');
      }, form: { ...base, limite: '5', df: '2025-03-01', dt: '2025-03-31' } },
      { name: 'only the first day', prepare: () => page.fill('#rupDt', ''), form: { ...base, limite: '5', df: '2025-03-01' } },
    ];
    for (const c of cases) {
      await c.prepare();
      forms.length = 0;
      br.dialogs.length = 0;
      await page.click('#rupRun');
      await page.waitForFunction(() => !document.querySelector('#rupRun').disabled);
      await h.until(() => br.dialogs.length >= 1, c.name + ': the alert');
      assert.deepEqual(forms, [c.form], c.name + ': the form');
      assert.deepEqual(br.dialogs,
        ['Envie os arquivos do Search Console e do GA (ou use os dados do Google conectado)'], c.name);
      assert.deepEqual([await visible(page, '#rupStop'), await visible(page, '#rupDl'), await visible(page, '#rupPptx')],
        [false, false, false], c.name + ': ready for another try');
    }
  } finally {
    br.expect = expected;
    await page.unroute('**/api/ruptura');
    await page.fill('#rupDf', '');
  }
});

test('Ruptura: cards, doughnuts and the last line from the summary, with and without orders', async () => {
  const resumoBase = { produtos_no_relatorio: 1234, categorias_no_relatorio: 7, pct_catalogo_sem_estoque: 0.1234,
    pct_cliques_pdp_risco: 0.5, catalogo_total_produtos: 200, catalogo_sem_estoque: 30, catalogo_avisame_ativo: 41 };
  const cases = [
    { name: 'with orders, notify-me on', limite: '5',
      resumo: { ...resumoBase, avisa_me_status: 'sim', tem_dados_financeiros: true, pedidos_perdidos: 9,
        valor_perdido: 1234.5, pct_perdidos_falta_estoque: 0.25, pct_valor_perdido_falta_estoque: 0.101 },
      cards: [['Produtos em risco', '1.234', false], ['Categorias em risco', '7', false],
        ['Catalogo sem estoque', '12,3%', false], ['Cliques em itens de risco', '50,0%', false],
        ['Avisa-me ativo (sem estoque)', '41', false], ['Pedidos perdidos', '9', false],
        ['Valor perdido (todos os motivos)', 'R$ 1.234,50', true]],
      sub: ['10,1% por falta de estoque'],
      charts: { rupCatalogo: [['Com estoque', 'Sem estoque'], [170, 30]],
        rupPedidos: [['Falta de estoque', 'Outros motivos'], [2, 7]] } },
    { name: 'no orders, notify-me unknown, missing numbers', limite: '0',
      resumo: { avisa_me_status: '', tem_dados_financeiros: false, catalogo_sem_estoque: 4, catalogo_total_produtos: 3 },
      cards: [['Produtos em risco', '0', false], ['Categorias em risco', '0', false],
        ['Catalogo sem estoque', '0,0%', false], ['Cliques em itens de risco', '0,0%', false]],
      sub: [],
      charts: { rupCatalogo: [['Com estoque', 'Sem estoque'], [0, 4]] } },
  ];
  await go(page, 'ruptura');
  await page.waitForFunction(() => document.querySelector('#rupCliente').value === 'Loja Demo');
  await page.setInputFiles('#rupGscFile', GSC_FILE);
  await page.setInputFiles('#rupGaFile', GA_FILE);
  try {
    for (const c of cases) {
      await rupturaFixture(page, { status: 'done', progress: 1, msg: 'Concluido!', resultado: { resumo: c.resumo } });
      await page.click('#rupLimCustom');
      await page.fill('#rupLimite', c.limite);
      await page.click('#rupRun');
      await waitDone(page, 'rup');
      assert.equal(await visible(page, '#rupPptx'), true, c.name);
      assert.deepEqual(await cards(page, 'rup'), c.cards, c.name);
      assert.deepEqual(await texts(page, '#rupResult .stat-sub'), c.sub, c.name + ': the stock-out share');
      const charts = await chartsOf(page);
      const drawn = Object.fromEntries(Object.keys(charts).filter((k) => k.startsWith('rup'))
        .map((k) => [k, [charts[k].labels, charts[k].data[0]]]));
      assert.deepEqual(drawn, c.charts, c.name + ': charts');
      assert.deepEqual(await texts(page, '#rupResult .chart-title'), Object.keys(c.charts).map((k) =>
        (k === 'rupCatalogo' ? 'CATALOGO: COM VS SEM ESTOQUE' : 'PEDIDOS PERDIDOS POR MOTIVO')), c.name);
      assert.equal(await text(page, '#rupResult .periodo-line'),
        `Limite de estoque baixo: ate ${c.limite} unidade(s)  |  Detalhes completos no Excel`, c.name);
      await page.unrouteAll();
    }
    const colors = await chartColors(page, 'rupCatalogo');
    assertColor(colors.data[0], [0.72, 0.16, 156], 'Com estoque green');
    assertColor(colors.data[1], [0.75, 0.18, 22], 'Sem estoque red');
    await page.setViewportSize(NARROW);
    await page.evaluate(() => setSidebar(false));
    await shoot(page, 'ruptura-800x600', '#rupResult');
  } finally {
    await page.setViewportSize(WIDE);
    await page.evaluate(() => setSidebar(true));
    await page.unrouteAll();
    await page.click('#rupLimPadrao');
  }
});

test('Ruptura: a failed job shows its error, no result and no download', async () => {
  await go(page, 'ruptura');
  await rupturaFixture(page, { status: 'error', progress: 0, msg: 'Arquivo "x.xlsx" nao e uma planilha xlsx' });
  try {
    await page.click('#rupRun');
    await page.waitForFunction(() => document.querySelector('#rupStatus').textContent.startsWith('Erro: '));
    assert.equal(await text(page, '#rupStatus'), 'Erro: Arquivo "x.xlsx" nao e uma planilha xlsx');
    assert.equal(await page.$eval('#rupResult', (e) => e.innerHTML), '');
    assert.deepEqual([await visible(page, '#rupDl'), await visible(page, '#rupPptx')], [false, false]);
  } finally {
    await page.unrouteAll();
  }
});

test('Ruptura: both downloads and the templates go through the window bridge; Android hides them', async () => {
  await go(page, 'ruptura');
  await rupturaFixture(page, { status: 'done', progress: 1, msg: 'Concluido!', resultado: { resumo: {} } });
  try {
    await page.click('#rupRun');
    await waitDone(page, 'rup');
    await page.evaluate(() => {
      window.__calls = [];
      window.morveltaJanela = { salvar_excel: async (url) => { window.__calls.push(url); return { ok: true }; } };
    });
    for (const sel of ['#rupDl', '#rupPptx', '#rupGscModelo', '#rupGaModelo', '#rupDemoGsc', '#rupDemoGa']) {
      await page.click(sel);
    }
    await page.waitForFunction(() => window.__calls.length === 6);
    assert.deepEqual(await page.evaluate(() => window.__calls), [
      '/api/download/ruptura/fixture-rup', '/api/ruptura/pptx/fixture-rup',
      '/api/template/search-console', '/api/template/analytics',
      '/api/demo/search-console.xlsx', '/api/demo/ga.csv']);
    assert.ok(page.url().startsWith(app.url) && !page.url().includes('#'), 'the links do not navigate');

    await page.evaluate(() => { ATUALIZACAO.plataforma = 'android'; });
    await page.click('#rupRun');
    await page.waitForFunction(() => document.querySelector('#rupResult .stat-card'));
    assert.deepEqual([await visible(page, '#rupDl'), await visible(page, '#rupPptx')], [false, false]);
  } finally {
    await page.evaluate(() => { ATUALIZACAO.plataforma = 'windows'; delete window.morveltaJanela; });
    await page.unrouteAll();
  }
});

test('Ruptura: the Google choices follow the client link once Google is available', async () => {
  const demoId = (await app.api('GET', '/api/clients')).json.find((c) => c.nome === 'Loja Demo').id;
  const link = { conta_id: 3, email: 'loja@example.com', status: 'ok', gsc_site_url: 'sc-domain:loja.example',
    ga4_property_id: '12345', ga4_nome: 'Loja GA4' };
  const cases = [
    { name: 'site and property', vinculo: link,
      gsc: 'Usar dados do Google (sc-domain:loja.example)', ga: 'Usar dados do Google (Loja GA4)', hint: null,
      form: { client: 'Loja Demo', client_id: String(demoId), limite: '5', gsc_fonte: 'google', ga_fonte: 'google' } },
    { name: 'site only', vinculo: { ...link, ga4_property_id: '', ga4_nome: '' },
      gsc: 'Usar dados do Google (sc-domain:loja.example)', ga: null, hint: null, needsGaFile: true,
      form: { client: 'Loja Demo', client_id: String(demoId), limite: '5', gsc_fonte: 'google', ga: [GA_FILE.name, GA_FILE.buffer.length] } },
    { name: 'property without a name', vinculo: { ...link, gsc_site_url: '', ga4_nome: '' },
      gsc: null, ga: 'Usar dados do Google (12345)', hint: null },
    { name: 'expired', vinculo: { ...link, status: 'expirado' }, gsc: null, ga: null,
      hint: ['A conexao Google deste cliente expirou. Reconectar', 'Reconectar'] },
    { name: 'no link', vinculo: null, gsc: null, ga: null,
      hint: ['Dica: conecte a conta Google deste cliente para buscar o Search Console e o GA direto, sem arquivos. Conectar agora',
        'Conectar agora'] },
  ];
  await go(page, 'ruptura');
  await page.setInputFiles('#rupGscFile', []);
  await page.setInputFiles('#rupGaFile', []);
  await page.evaluate(() => {
    window.__googleCarregarStatus = window.googleCarregarStatus;
    window.googleCarregarStatus = async () => { PAGINA.google = { disponivel: true, contas: [] }; };
  });
  try {
    for (const c of cases) {
      await page.route(`**/api/clients/${demoId}/google`, (r) => r.fulfill({ json: { vinculo: c.vinculo } }));
      const forms = await rupturaFixture(page, { status: 'running', progress: 0.01,
        msg: 'Buscando dados do Search Console no Google...' });
      await page.evaluate(() => rupCarregarVinculo());
      for (const [src, want] of [['Gsc', c.gsc], ['Ga', c.ga]]) {
        assert.equal(await visible(page, `#rup${src}Google`), want !== null, `${c.name}: ${src} choice`);
        if (want) assert.equal(await text(page, `#rup${src}Alvo`), want, c.name);
        assert.equal(await visible(page, `#rup${src}Area`), want === null, `${c.name}: ${src} file area`);
      }
      assert.equal(await visible(page, '#rupHint'), c.hint !== null, c.name + ': hint');
      if (c.hint) assert.deepEqual([await text(page, '#rupHint'), await text(page, '#rupHint a')], c.hint, c.name);
      if (c.form) {
        br.dialogs.length = 0;
        if (c.needsGaFile) {
          await page.click('#rupRun');
          await h.until(() => br.dialogs.length >= 1, c.name + ': the alert');
          await h.quiet(page);
          assert.deepEqual([br.dialogs, forms.length], [[RUP_SEM_ARQUIVOS], 0], c.name + ': the GA file is required');
          await page.setInputFiles('#rupGaFile', GA_FILE);
        }
        await page.click('#rupRun');
        await page.waitForFunction(() => document.querySelector('#rupStatus').textContent
          === 'Buscando dados do Search Console no Google...');
        assert.deepEqual(forms, [c.form], c.name + ': the form');
        await page.unroute('**/api/job/fixture-rup');
        await page.route('**/api/job/fixture-rup', (r) => r.fulfill({ json: { status: 'cancelled', progress: 0,
          msg: 'Cancelado pelo usuario' } }));
        await page.waitForFunction(() => document.querySelector('#rupStatus').textContent === 'Operacao cancelada.');
        await page.setInputFiles('#rupGaFile', []);
      }
      await page.unrouteAll();
    }
    // an unticked choice brings its file area back; the tick survives a change of client
    await page.route(`**/api/clients/${demoId}/google`, (r) => r.fulfill({ json: { vinculo: link } }));
    await page.evaluate(() => rupCarregarVinculo());
    await page.uncheck('#rupGaUsar');
    assert.deepEqual([await visible(page, '#rupGaArea'), await visible(page, '#rupGscArea')], [true, false]);
    await page.evaluate(() => rupCarregarVinculo());
    assert.equal(await page.isChecked('#rupGaUsar'), false);
    // "Reconectar" opens the client in the form, where the Google box is
    await page.unrouteAll();
    await page.route(`**/api/clients/${demoId}/google`,
      (r) => r.fulfill({ json: { vinculo: { ...link, status: 'expirado' } } }));
    await page.evaluate(() => rupCarregarVinculo());
    await page.click('#rupHint a');
    await page.waitForFunction(() => document.querySelector('#formTitle').textContent === 'Editar Cliente');
    assert.ok(await page.$eval('#view-clientes', (v) => v.classList.contains('active')));
    assert.equal(await page.inputValue('#cliNome'), 'Loja Demo');
    await page.click('#btnLimpar');
  } finally {
    await page.evaluate(() => {
      window.googleCarregarStatus = window.__googleCarregarStatus;
      PAGINA.google = { disponivel: false, contas: [] };
      document.querySelector('#rupGaUsar').checked = true;
    });
    await page.unrouteAll();
    await page.evaluate(() => rupCarregarVinculo());
  }
});

// Needs the program's stock-out routes (start, status with `resultado`, workbook, templates
// and the demo exports).
test('Ruptura against the program: demo exports in, analysis, workbook and templates out', async (t) => {
  const served = (await fetch(app.url + '/api/template/search-console')).status !== 404;
  if (!served) {
    t.skip('this build serves no stock-out routes');
    return;
  }
  await go(page, 'ruptura');
  await page.waitForFunction(() => document.querySelector('#rupCliente').value === 'Loja Demo');
  assert.equal(await visible(page, '#rupDemo'), true, 'the demo exports are offered');
  const saved = {};
  for (const [sel, pattern] of [['#rupDemoGsc', /\.xlsx$/], ['#rupDemoGa', /\.csv$/],
    ['#rupGscModelo', /^Modelo_Search_Console_Morvelta\.xlsx$/], ['#rupGaModelo', /^Modelo_GA_Morvelta\.xlsx$/]]) {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click(sel)]);
    assert.match(download.suggestedFilename(), pattern, sel);
    saved[sel] = path.join(h.OUT, download.suggestedFilename());
    await download.saveAs(saved[sel]);
  }
  assert.equal(fs.readFileSync(saved['#rupGscModelo']).subarray(0, 2).toString(), 'PK');
  await page.setInputFiles('#rupGscFile', saved['#rupDemoGsc']);
  await page.setInputFiles('#rupGaFile', saved['#rupDemoGa']);
  await page.fill('#rupDf', h.isoLocal(firstOfMonth()));
  await page.fill('#rupDt', h.isoLocal(today()));
  await page.click('#rupRun');
  await waitDone(page, 'rup');
  const job = await latestJob(page, 'rupturaJobId');
  const r = job.resultado.resumo;
  assert.ok(r.catalogo_total_produtos > 0 && r.produtos_no_relatorio > 0, 'the demo catalogue has products at risk');
  const pct = (f) => (f * 100).toFixed(1).replace('.', ',') + '%';
  const want = [['Produtos em risco', h.intBr(r.produtos_no_relatorio), false],
    ['Categorias em risco', h.intBr(r.categorias_no_relatorio), false],
    ['Catalogo sem estoque', pct(r.pct_catalogo_sem_estoque), false],
    ['Cliques em itens de risco', pct(r.pct_cliques_pdp_risco), false]];
  if (r.avisa_me_status === 'sim') want.push(['Avisa-me ativo (sem estoque)', h.intBr(r.catalogo_avisame_ativo), false]);
  if (r.tem_dados_financeiros) {
    want.push(['Pedidos perdidos', h.intBr(r.pedidos_perdidos), false],
      ['Valor perdido (todos os motivos)', h.brl(r.valor_perdido), true]);
  }
  // the demo client starts with 45 days of stock history: the sales lost on the days out of stock
  const vp = job.resultado.vendas_perdidas;
  assert.equal(vp.estado, 'calculado', vp.aviso);
  assert.ok(vp.total_estimado > 0);
  want.push(['Vendas perdidas (estimadas)', h.brl(vp.total_estimado), true]);
  assert.deepEqual(await cards(page, 'rup'), want);
  const info = await texts(page, '#rupInfo li');
  assert.ok(info.includes('Reposicao: ' + job.resultado.reposicao.frase), JSON.stringify(info));
  assert.match(info[info.length - 1], /^Estoque lido em \d\d\/\d\d\/\d{4} \d\d:\d\d \(horario de Brasilia\)  \|  Trafego: /);
  assert.deepEqual((await chartsOf(page)).rupCatalogo.data,
    [[r.catalogo_total_produtos - r.catalogo_sem_estoque, r.catalogo_sem_estoque]]);
  await shoot(page, 'ruptura-demo-1280x800', '#rupResult');

  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#rupDl')]);
  assert.match(download.suggestedFilename(), /^Loja_Demo_Ruptura_Estoque_\d\d[A-Z][a-z]{2}\d{4}\.xlsx$/);
  const file = path.join(h.OUT, download.suggestedFilename());
  await download.saveAs(file);
  assert.equal(fs.readFileSync(file).subarray(0, 2).toString(), 'PK', 'an xlsx (zip) file');
  await page.fill('#rupDf', '');
  await page.fill('#rupDt', '');
});

// What the readers could not read is told under the cards: the English demo exports (GA4's
// "(not set)" landing page among the pages) and a GA file with no known column. A Search
// Console file without pages is refused at the start with the server's message.
test('Ruptura: the readers\' warnings under the cards, a file without pages refused', async (t) => {
  const served = (await fetch(app.url + '/api/demo/ga-en.csv')).status !== 404;
  if (!served) {
    t.skip('this build serves no English demo exports');
    return;
  }
  await go(page, 'ruptura');
  await page.waitForFunction(() => document.querySelector('#rupCliente').value === 'Loja Demo');
  const saved = {};
  for (const sel of ['#rupDemoGscEn', '#rupDemoGaEn']) {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click(sel)]);
    saved[sel] = path.join(h.OUT, download.suggestedFilename());
    await download.saveAs(saved[sel]);
  }
  const runWith = async (gsc, ga) => {
    await page.setInputFiles('#rupGscFile', gsc);
    await page.setInputFiles('#rupGaFile', ga);
    await page.click('#rupRun');
    await waitDone(page, 'rup');
    return (await latestJob(page, 'rupturaJobId')).resultado;
  };

  let res = await runWith(saved['#rupDemoGscEn'], saved['#rupDemoGaEn']);
  assert.equal(res.avisos.length, 1, JSON.stringify(res.avisos));
  assert.match(res.avisos[0], /^1 linha do arquivo do GA Demo_GA_en\.csv sem pagina/);
  assert.deepEqual(await texts(page, '#rupAvisos li'), res.avisos);
  // right under the cards, before the charts
  assert.equal(await page.$eval('#rupAvisos', (e) => e.previousElementSibling.className), 'stat-grid');
  await shoot(page, 'ruptura-avisos-1280x800', '#rupAvisos');

  const vazio = path.join(h.OUT, 'relatorio-sem-colunas.csv');
  fs.writeFileSync(vazio, 'Data,Eventos\n20240101,5\n');
  res = await runWith(saved['#rupDemoGscEn'], vazio);
  assert.deepEqual(await texts(page, '#rupAvisos li'), res.avisos);
  assert.match(res.avisos[0], /^Nada foi lido do arquivo do GA relatorio-sem-colunas\.csv: .*colunas encontradas: Data, Eventos/);

  // a run without warnings shows no list
  const saida = await Promise.all([page.waitForEvent('download'), page.click('#rupDemoGa')]);
  const gaPt = path.join(h.OUT, saida[0].suggestedFilename());
  await saida[0].saveAs(gaPt);
  res = await runWith(saved['#rupDemoGscEn'], gaPt);
  assert.deepEqual(res.avisos, []);
  assert.equal(await page.$('#rupAvisos'), null);

  const consultas = path.join(h.OUT, 'Consultas.csv');
  fs.writeFileSync(consultas, 'Consultas principais,Cliques,Impressões,CTR,Posição\ncamiseta,10,100,0.1,3\n');
  await page.setInputFiles('#rupGscFile', consultas);
  await page.setInputFiles('#rupGaFile', gaPt);
  br.dialogs.length = 0;
  const antes = br.expect;
  const esperados = br.expectedErrors.length;
  br.expect = [...antes, /\/api\/ruptura: Failed to load resource: .* 400/];
  await page.click('#rupRun');
  const esperado = 'O arquivo Consultas.csv nao tem a coluna de paginas (colunas encontradas: Consultas '
    + 'principais, Cliques, Impressoes, CTR, Posicao). Exporte a aba Paginas do Search Console.';
  await page.waitForFunction(() => document.querySelector('#rupRun').disabled === false);
  assert.deepEqual(br.dialogs, [esperado]);
  assert.equal(await text(page, '#rupStatus'), esperado);
  br.expect = antes;
  assert.equal(br.expectedErrors.length - esperados, 1, 'the refusal, logged once by Chromium');
  await shoot(page, 'ruptura-recusa-1280x800', '#rupStatus');
});

// ---------------------------------------------------------------- sidebar and narrow windows

test('wide window: the edge button collapses and restores the sidebar', async () => {
  await go(page, 'extrair');
  assert.equal(await visible(page, '#sidebarToggle'), false);
  assert.equal(await visible(page, '#sidebarEdge'), true);
  assert.equal(await page.$eval('#content', (c) => getComputedStyle(c).marginLeft), '220px');
  await page.click('#sidebarEdge');
  assert.equal(await page.getAttribute('body', 'data-sidebar'), 'hidden');
  await h.settled(page);
  assert.equal(await page.$eval('#content', (c) => getComputedStyle(c).marginLeft), '0px');
  assert.ok((await page.$eval('#sidebar', (s) => s.getBoundingClientRect().right)) <= 0);
  await page.click('#sidebarEdge');
  assert.equal(await page.getAttribute('body', 'data-sidebar'), 'visible');
});

test('an 800 px window starts with the sidebar hidden; the toggle and backdrop work', async () => {
  const p = await br.newPage(NARROW);
  await openPage(p);
  assert.equal(await p.getAttribute('body', 'data-sidebar'), 'hidden');
  assert.equal(await visible(p, '#sidebarToggle'), true);
  assert.equal(await text(p, '#sidebarToggle'), '☰');
  assert.equal(await visible(p, '#sidebarEdge'), false);
  assert.equal(await p.$eval('#content', (c) => getComputedStyle(c).marginLeft), '0px');
  

  await p.click('#sidebarToggle');
  assert.equal(await p.getAttribute('body', 'data-sidebar'), 'visible');
  assert.equal(await visible(p, '#sidebarBackdrop'), true);
  await h.settled(p);
  assert.equal(await p.$eval('#sidebar', (s) => s.getBoundingClientRect().width), 260);
  assert.equal(await p.$eval('#sidebarToggle', (s) => s.getBoundingClientRect().left), 234);
  await shoot(p, 'sidebar-aberta-800x600');
  await p.click(`.nav-btn[data-view="clientes"]`);
  assert.equal(await p.getAttribute('body', 'data-sidebar'), 'hidden', 'choosing a view hides it');
  assert.equal(await visible(p, '#sidebarBackdrop'), false);
  await p.waitForSelector('#clientList .client-row');

  await p.click('#sidebarToggle');
  await p.click('#sidebarBackdrop', { position: { x: 700, y: 300 } });
  assert.equal(await p.getAttribute('body', 'data-sidebar'), 'hidden', 'the backdrop closes it');

  await p.close();
});

test('at 600 px and below grids become one column and rows stack', async () => {
  const p = await br.newPage({ width: 560, height: 700 });
  await openPage(p);
  await go(p, 'clientes');
  const cols = await p.$eval('#view-clientes .grid2', (g) => getComputedStyle(g).gridTemplateColumns.split(' ').length);
  assert.equal(cols, 1);
  await go(p, 'extrair');
  assert.equal(await p.$eval('#view-extrair .row', (r) => getComputedStyle(r).flexDirection), 'column');
  assert.equal(await p.$eval('#content', (c) => getComputedStyle(c).paddingLeft), '16px');
  assert.equal(await p.$eval('#view-extrair .view-title', (t) => getComputedStyle(t).fontSize), '19px');
  await p.close();
});

// ---------------------------------------------------------------- other program instances

test('stopping a running job ends it cancelled', async () => {
  const slow = await h.startProgram({ env: { MORVELTA_DEMO_LATENCY: '0.3' } });
  try {
    const p = await br.newPage(WIDE);
    await openPage(p, slow);
    const t = today();
    await p.fill('#extDf', h.isoLocal(new Date(t.getFullYear(), t.getMonth() - 3, 1)));
    await p.click('#extRun');
    await p.waitForSelector('#extStop', { state: 'visible' });
    await p.waitForFunction(() => extractJobId !== null);
    br.dialogs.length = 0;
    await p.click('#extStop');
    assert.deepEqual(br.dialogs, ['Parar esta operacao em andamento?']);
    assert.equal(await text(p, '#extStatus'), 'Parando...');
    assert.equal(await p.$eval('#extStop', (b) => b.disabled), true);
    await p.waitForFunction(() => document.querySelector('#extStatus').textContent === 'Operacao cancelada.',
      null, { timeout: 30000 });
    assert.equal(await visible(p, '#extStop'), false);
    assert.equal(await visible(p, '#extDl'), false);
    assert.equal(await p.$eval('#extRun', (b) => b.disabled), false);
    assert.equal(await p.$eval('#extBar', (b) => b.style.width), '0%');
    assert.equal((await latestJob(p, 'extractJobId', slow)).status, 'cancelled');
    await p.close();
  } finally {
    slow.stop();
  }
});

test('with no clients every select says so and a start gets the server refusal', async () => {
  const empty = await h.startProgram({ demo: false });
  try {
    const p = await br.newPage(WIDE);
    await p.goto(empty.url + '/');
    await p.waitForFunction(() => document.querySelector('#extCliente').options.length === 1);
    for (const sel of ['#extCliente', '#prodCliente', '#monCliente', '#cmpCliente', '#rupCliente']) {
      assert.deepEqual(await p.$$eval(sel + ' option', (o) => o.map((x) => x.textContent)), ['Nenhum cliente']);
    }
    assert.equal(await text(p, '#clientCount'), '0');
    assert.equal(await visible(p, '#rupDemo'), false, 'no demo exports without the demo client');
    br.dialogs.length = 0;
    br.expectedErrors.length = 0;
    const expected = br.expect;
    br.expect = [/\/api\/extract: .*status of 400/];
    await p.click('#extRun');
    await p.waitForFunction(() => !document.querySelector('#extRun').disabled);
    await h.until(() => br.dialogs.length >= 1 && br.expectedErrors.length >= 1, 'the alert and the logged refusal');
    br.expect = expected;
    assert.deepEqual(br.dialogs, ['Cliente nao encontrado']);
    assert.equal(br.expectedErrors.length, 1, 'the refusal itself, logged by Chromium');
    assert.equal(await visible(p, '#extStop'), false);
    await go(p, 'clientes');
    await p.waitForSelector('text=Nenhum cliente cadastrado ainda.');
    await p.close();
  } finally {
    empty.stop();
  }
});
