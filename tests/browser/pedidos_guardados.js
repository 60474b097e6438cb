'use strict';
// The order details kept on this computer, as a user meets them: every report screen offers
// "Ler tudo de novo da plataforma" for one run; the client form shows what is kept for the
// client and empties it.
// Usage: node tests/browser/pedidos_guardados.js <path to morvelta> (or MORVELTA_BIN).

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./harness');

const DEMO = 'Loja Demo';

let app;
let br;
let page;
let demoId;

async function go(p, view) {
  if ((await p.getAttribute('body', 'data-sidebar')) === 'hidden') {
    await p.click((await p.isVisible('#sidebarToggle')) ? '#sidebarToggle' : '#sidebarEdge');
  }
  await p.click(`.nav-btn[data-view="${view}"]`);
  await p.waitForSelector(`#view-${view}.active`);
}

// Opens the demo client in the client form and waits for its kept details' line.
async function editDemo(p) {
  await go(p, 'clientes');
  await p.click(`#clientList .client-row[data-id="${demoId}"] [data-action="editClient"]`);
  await p.waitForSelector('#guardados-box', { state: 'visible' });
  await h.quiet(p);
  return p.$eval('#guardadosTexto', (e) => e.textContent);
}

// Runs the extraction of the current month without stock and returns the body it posted.
async function extract(p, lerTudo) {
  await go(p, 'extrair');
  await p.selectOption('#extStock', '0');
  if (lerTudo) await p.check('#extLerTudo');
  const posted = p.waitForRequest((r) => r.url().endsWith('/api/extract') && r.method() === 'POST');
  await p.click('#extRun');
  const body = (await posted).postDataJSON();
  await p.waitForSelector('#extDl', { state: 'visible', timeout: 90000 });
  return body;
}

before(async () => {
  app = await h.startProgram();
  br = await h.startBrowser();
  if ((await fetch(app.url + '/static/logo.png')).status !== 200) {
    br.expect = [/\/static\/logo\.png: .*status of 404/];
  }
  page = await br.newPage({ width: 1280, height: 800 });
  await page.goto(app.url + '/');
  await page.waitForFunction(() => document.querySelector('#extCliente').options.length > 0);
  const clients = (await app.api('GET', '/api/clients')).json;
  demoId = clients.find((c) => c.nome === DEMO).id;
});

after(() => h.finish(br, app));

test('every report screen has the box, unticked; a ticked box is sent once and unticks', async () => {
  for (const v of ['ext', 'prod', 'mon', 'cmp']) {
    const label = await page.$eval(`#${v}LerTudo`, (e) => [e.closest('label').textContent.trim(), e.checked]);
    assert.deepEqual(label, ['Ler tudo de novo da plataforma', false], v);
  }
  assert.equal(await editDemo(page), 'Nenhum pedido guardado.');

  const first = await extract(page, false);
  assert.equal(first.ler_tudo, false);
  const kept = (await app.api('GET', `/api/clients/${demoId}/pedidos-guardados`)).json;
  assert.ok(kept.pedidos > 0, 'the first report keeps its details');

  const bypass = await extract(page, true);
  assert.equal(bypass.ler_tudo, true);
  assert.equal(await page.isChecked('#extLerTudo'), false, 'the box holds for one run');
  const again = await extract(page, false);
  assert.equal(again.ler_tudo, false);
});

test('the client form shows what is kept and "Esvaziar" empties it', async () => {
  const kept = (await app.api('GET', `/api/clients/${demoId}/pedidos-guardados`)).json;
  assert.ok(kept.pedidos > 0);
  const shown = await editDemo(page);
  assert.match(shown, new RegExp('^' + h.intBr(kept.pedidos) + ' pedidos? \\(\\d+(,\\d)? [KM]B\\)$'));
  await page.$eval('#guardados-box', (e) => e.scrollIntoView({ block: 'center' }));
  await h.settled(page);
  await page.screenshot({ path: path.join(h.OUT, 'pedidos-guardados-cliente.png') });

  br.dialogs.length = 0;
  await page.click('#btnEsvaziarGuardados');
  await page.waitForFunction(() => document.querySelector('#guardadosTexto').textContent === 'Nenhum pedido guardado.');
  assert.equal(br.dialogs.length, 1);
  assert.match(br.dialogs[0], /^Esvaziar os pedidos guardados deste cliente\?/);
  assert.equal((await app.api('GET', `/api/clients/${demoId}/pedidos-guardados`)).json.pedidos, 0);

  // A new client's form shows no box.
  await page.click('#btnLimpar');
  assert.equal(await page.isVisible('#guardados-box'), false);
});
