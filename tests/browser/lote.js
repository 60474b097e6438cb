'use strict';
// The "Relatorio em Lote" screen against the demo program: the clients ticked and searched, a
// batch with one client that fails, its per-client rows and downloads, a reload mid-batch, and
// the stop.
// Usage: node tests/browser/lote.js <path to morvelta> (or MORVELTA_BIN).

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./harness');

const WIDE = { width: 1280, height: 900 };

let br;

async function go(p, view) {
  if ((await p.getAttribute('body', 'data-sidebar')) === 'hidden') {
    await p.click((await p.isVisible('#sidebarToggle')) ? '#sidebarToggle' : '#sidebarEdge');
  }
  await p.click(`.nav-btn[data-view="${view}"]`);
  await p.waitForSelector(`#view-${view}.active`);
}

const text = (p, sel) => p.$eval(sel, (e) => e.textContent);

// The rows of the batch as drawn: [name, situation, message] each.
const linhas = (p) => p.$$eval('#loteLinhas .lote-linha', (rows) => rows.map((r) => [
  r.querySelector('.lote-linha-nome').textContent,
  r.querySelector('.lote-linha-situacao').textContent,
  r.querySelector('.lote-linha-msg').textContent,
]));

// A program in demo mode with a second client of the demo store and one whose key the store
// refuses; `env` slows the store where a test needs a batch to be watched.
async function programa(env = {}) {
  const app = await h.startProgram({ env });
  const [demo] = (await app.api('GET', '/api/clients')).json;
  for (const body of [
    { nome: 'Loja Demo Filial', platform: 'vtex', account: demo.account, key: demo.key, token: demo.token, avisa_me: '' },
    { nome: 'Loja Sem Acesso', platform: 'vtex', account: demo.account, key: 'chave-errada', token: 'x', avisa_me: '' },
  ]) {
    assert.equal((await app.api('POST', '/api/clients', body)).status, 200);
  }
  return app;
}

async function abrir(p, app) {
  await p.goto(app.url + '/');
  await p.waitForFunction(() => document.querySelector('#extCliente').options.length === 3);
  await go(p, 'lote');
  await p.waitForFunction(() => document.querySelectorAll('#loteClientes .lote-cliente').length === 3);
}

before(async () => {
  br = await h.startBrowser();
});

after(() => h.finish(br));

test('a batch over every client: all ticked, the search, the rows, the failing client and the downloads', async () => {
  const app = await programa();
  const p = await br.newPage(WIDE);
  try {
    await abrir(p, app);
    assert.deepEqual(await p.$$eval('#loteClientes input', (b) => b.map((x) => x.checked)), [true, true, true],
      'every client is ticked at first');
    assert.equal(await text(p, '#loteContagem'), '3 de 3 clientes');

    // The search hides the others; "Desmarcar todos" then unticks only what it shows.
    await p.fill('#loteBusca', 'sem acesso');
    await p.waitForFunction(() => [...document.querySelectorAll('#loteClientes .lote-cliente')]
      .filter((e) => !e.hidden).length === 1);
    await p.click('[data-action="loteMarcarTodos"][data-arg="0"]');
    assert.equal(await text(p, '#loteContagem'), '2 de 3 clientes');
    await p.click('[data-action="loteMarcarTodos"][data-arg="1"]');
    await p.fill('#loteBusca', '');
    await p.waitForFunction(() => [...document.querySelectorAll('#loteClientes .lote-cliente')]
      .every((e) => !e.hidden));

    // The kind decides the fields.
    await p.selectOption('#loteTipo', 'compare');
    assert.equal(await p.isVisible('#lotePeriodos'), true);
    assert.equal(await p.isVisible('#lotePeriodo'), false);
    await p.selectOption('#loteTipo', 'extract');
    assert.equal(await p.isVisible('#loteStockBox'), true);

    const sent = [];
    p.on('request', (r) => { if (r.url().endsWith('/api/lote')) sent.push(JSON.parse(r.postData())); });
    await p.check('#loteLerTudo');
    await p.click('#loteRun');
    await p.waitForSelector('#loteDl', { state: 'visible', timeout: 120000 });
    assert.equal(sent.length, 1);
    assert.equal(sent[0].tipo, 'extract');
    assert.equal(sent[0].clientes, 'todos', 'every client ticked sends "todos"');
    assert.equal(sent[0].stock, true);
    assert.equal(sent[0].ler_tudo, true, 'the box reads every detail again for this batch');
    assert.equal(await p.isChecked('#loteLerTudo'), false, 'and holds for that batch only');

    const rows = await linhas(p);
    assert.deepEqual(rows.map((r) => r.slice(0, 2)), [
      ['Loja Demo', 'Concluido'], ['Loja Demo Filial', 'Concluido'], ['Loja Sem Acesso', 'Erro']]);
    assert.match(rows[2][2], /recusou a API Key.*HTTP 401/);
    assert.equal(await text(p, '#loteStatus'), 'Concluido! 2 de 3 clientes concluidos, 1 com erro.');
    assert.equal(await p.isVisible('#loteStop'), false);
    assert.equal(await p.$eval('#loteRun', (b) => b.disabled), false);
    await h.settled(p);
    await p.screenshot({ path: path.join(h.OUT, 'lote-1280x900.png'), fullPage: true });

    const [zip] = await Promise.all([p.waitForEvent('download'), p.click('#loteDl')]);
    assert.match(zip.suggestedFilename(), /^Lote_Pedidos_\d\d[A-Z][a-z]{2}\d{4}_a_\d\d[A-Z][a-z]{2}\d{4}\.zip$/);
    const [resumo] = await Promise.all([p.waitForEvent('download'), p.click('#loteDlResumo')]);
    assert.equal(resumo.suggestedFilename(), 'Resumo_do_Lote.xlsx');
    await zip.saveAs(path.join(h.OUT, 'lote.zip'));
    await resumo.saveAs(path.join(h.OUT, 'Resumo_do_Lote.xlsx'));

    // A batch of one client sends its id.
    await p.click('[data-action="loteMarcarTodos"][data-arg="0"]');
    await p.check('#loteClientes .lote-cliente[data-id] input >> nth=1');
    await p.click('#loteRun');
    await p.waitForSelector('#loteDl', { state: 'visible', timeout: 120000 });
    const clients = (await app.api('GET', '/api/clients')).json;
    assert.deepEqual(sent[1].clientes, [clients[1].id]);
    assert.deepEqual((await linhas(p)).map((r) => r[0]), ['Loja Demo Filial']);
  } finally {
    await p.close();
    app.stop();
  }
});

test('a reload mid-batch shows it again and follows it; the stop ends every client', async () => {
  // Slow enough that three months of the demo store's orders, for three clients one after the
  // other (they share its host), outlast the reload and the stop by far.
  const app = await programa({ MORVELTA_DEMO_LATENCY: '0.3' });
  const p = await br.newPage(WIDE);
  try {
    await abrir(p, app);
    await p.selectOption('#loteTipo', 'products-by-user');
    const t = new Date();
    await p.fill('#loteDf', h.isoLocal(new Date(t.getFullYear(), t.getMonth() - 3, 1)));
    await p.click('#loteRun');
    await p.waitForFunction(() => document.querySelectorAll('#loteLinhas .lote-linha.lote-running').length > 0);
    const kept = JSON.parse(await p.evaluate(() => sessionStorage.getItem('morvelta.job.lote')));
    assert.equal(kept.body.tipo, 'products-by-user');

    await p.reload();
    await p.waitForSelector('#view-lote.active');
    await p.waitForSelector('#loteStop', { state: 'visible' });
    assert.equal(await p.$eval('#loteTipo', (s) => s.value), 'products-by-user', 'the kind of the batch');
    await p.waitForFunction(() => document.querySelectorAll('#loteLinhas .lote-linha').length === 3);
    assert.equal(await p.evaluate(() => LOTE.jobId), kept.id);

    br.answer = () => true; // the stop's confirmation
    await p.click('#loteStop');
    await p.waitForFunction(() => document.querySelector('#loteStatus').textContent === 'Operacao cancelada.',
      null, { timeout: 30000 });
    const rows = await linhas(p);
    assert.ok(rows.every((r) => r[1] !== 'Lendo' && r[1] !== 'Aguardando'), JSON.stringify(rows));
    assert.ok(rows.some((r) => r[1] === 'Cancelado'), JSON.stringify(rows));
    assert.equal(await p.isVisible('#loteDl'), false, 'a stopped batch has nothing to download');
    assert.equal(await p.evaluate(() => sessionStorage.getItem('morvelta.job.lote')), null);
    const job = (await app.api('GET', '/api/job/' + kept.id)).json;
    assert.equal(job.status, 'cancelled');
  } finally {
    await p.close();
    app.stop();
  }
});
