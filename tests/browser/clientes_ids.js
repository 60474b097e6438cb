'use strict';
// Clients that share a name: the report selects tell them apart and send the client's id, and
// the client form's "Salvar" cannot add a client twice.
// Usage: node tests/browser/clientes_ids.js <path to morvelta> (or MORVELTA_BIN).

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const TWIN = 'Loja Gemea';

let app;
let br;
let page;

async function go(p, view) {
  if ((await p.getAttribute('body', 'data-sidebar')) === 'hidden') {
    await p.click((await p.isVisible('#sidebarToggle')) ? '#sidebarToggle' : '#sidebarEdge');
  }
  await p.click(`.nav-btn[data-view="${view}"]`);
  await p.waitForSelector(`#view-${view}.active`);
}

before(async () => {
  app = await h.startProgram();
  br = await h.startBrowser();
  if ((await fetch(app.url + '/static/logo.png')).status !== 200) {
    br.expect = [/\/static\/logo\.png: .*status of 404/];
  }
  page = await br.newPage({ width: 1280, height: 800 });
});

// Everything a test did in the browser, checked once at the end.
after(() => h.finish(br, app));

test('two clients of one name: the selects show platform and account and send the id', async () => {
  for (const body of [
    { nome: TWIN, platform: 'vtex', account: 'lojaum', key: 'k1', token: 't1', avisa_me: '' },
    { nome: TWIN, platform: 'shopify', shop_domain: 'loja-dois.myshopify.com', access_token: 't2', avisa_me: '' },
  ]) {
    assert.equal((await app.api('POST', '/api/clients', body)).status, 200);
  }
  const clients = (await app.api('GET', '/api/clients')).json;
  const twins = clients.filter((c) => c.nome === TWIN).map((c) => c.id);
  assert.equal(twins.length, 2);

  await page.goto(app.url + '/');
  await page.waitForFunction((n) => document.querySelector('#extCliente').options.length === n, clients.length);
  for (const sel of ['extCliente', 'prodCliente', 'monCliente', 'cmpCliente', 'rupCliente']) {
    const opts = await page.$$eval(`#${sel} option`, (o) => o.map((x) => [x.value, x.textContent, x.dataset.id]));
    assert.deepEqual(opts, clients.map((c) => [c.nome,
      c.id === twins[0] ? TWIN + ' (VTEX - lojaum)'
        : c.id === twins[1] ? TWIN + ' (Shopify - loja-dois.myshopify.com)' : c.nome,
      String(c.id)]), sel);
  }

  // The second twin is the one the report runs against.
  await go(page, 'extrair');
  const sent = [];
  await page.route('**/api/extract', (r) => {
    sent.push(r.request().postDataJSON());
    return r.fulfill({ json: { error: 'Recusado no teste' } });
  });
  const index = clients.findIndex((c) => c.id === twins[1]);
  await page.selectOption('#extCliente', { index });
  await page.click('#extRun');
  await page.waitForFunction(() => document.querySelectorAll('.btn:disabled').length === 0);
  await page.unroute('**/api/extract');
  assert.equal(sent.length, 1);
  assert.deepEqual([sent[0].client, sent[0].client_id], [TWIN, twins[1]]);
  assert.deepEqual(br.dialogs, ['Recusado no teste']);
});

test('"Salvar" is disabled while a save is in flight, so a double click adds one client', async () => {
  await go(page, 'clientes');
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  let posts = 0;
  await page.route('**/api/clients', async (r) => {
    if (r.request().method() !== 'POST') return r.continue();
    posts += 1;
    await held;
    return r.continue();
  });
  const before = (await app.api('GET', '/api/clients')).json.length;
  await page.fill('#cliNome', 'Loja Clique Duplo');
  await page.selectOption('#cliPlatform', 'shopify');
  await page.fill('#pf_shop_domain', 'clique.myshopify.com');
  await page.fill('#pf_access_token', 'shpat_x');
  await page.click('#btnSalvar');
  await page.waitForFunction(() => document.querySelector('#btnSalvar').disabled);
  await page.click('#btnSalvar', { force: true });
  await page.dispatchEvent('#btnSalvar', 'click');
  release();
  await page.waitForFunction(() => !document.querySelector('#btnSalvar').disabled);
  await page.waitForFunction(() => document.querySelector('#cliNome').value === '');
  await page.unroute('**/api/clients');
  assert.equal(posts, 1, 'one request');
  assert.equal((await app.api('GET', '/api/clients')).json.length, before + 1, 'one client added');
});
