'use strict';
// Browser tests of the update banner: the check and apply answers mocked in the browser, and
// once the whole path against the real program and a release site on loopback.
// Usage: node tests/browser/atualizacao.js <path to morvelta> (or MORVELTA_BIN).

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');
const h = require('./harness');

let app; // the program, without the demo store
let br;
let baseExpect = []; // console errors every page may log (a missing logo file)

const NEWER = {
  disponivel: true, plataforma: 'linux', versao_atual: '1.4.0', versao_nova: '1.5.0',
  installer_url: 'http://127.0.0.1:9/setup', apk_url: null, sha256: 'ab',
  notas: 'Relatorios <b>mais rapidos</b>',
};
const NONE = {
  disponivel: false, plataforma: 'linux', versao_atual: '1.4.0', versao_nova: null,
  installer_url: null, apk_url: null, sha256: null, notas: null,
};

const fulfilJson = (json, status = 200) => (r) => r.fulfill({ status, json });

// A page whose check answers `check` (a route handler); `apply` handles the apply route and
// counts its calls.
async function openWith(check, apply) {
  const p = await br.newPage();
  const calls = { apply: 0 };
  await p.route('**/api/update/check', check);
  await p.route('**/api/update/apply', async (r) => {
    calls.apply += 1;
    if (apply) return apply(r);
    return r.abort();
  });
  const checked = new Promise((resolve) => {
    const done = (req) => { if (req.url().endsWith('/api/update/check')) resolve(); };
    p.on('requestfinished', done);
    p.on('requestfailed', done);
  });
  await p.goto(app.url + '/');
  await checked;
  await p.waitForFunction(() => typeof ATUALIZACAO === 'object' && typeof ATUALIZACAO.plataforma === 'string');
  p.calls = calls;
  return p;
}

const bannerShown = (p) => p.isVisible('#updateBanner');
const text = (p, sel) => p.$eval(sel, (e) => e.textContent);

// Settles the page's pending work so that a banner or an alert that would come has come.
async function settle(p) {
  await p.evaluate(() => new Promise((r) => setTimeout(r, 150)));
}

before(async () => {
  app = await h.startProgram({ demo: false });
  br = await h.startBrowser();
  // Without a logo file the page falls back to the text logo; Chromium logs the missing file.
  if ((await fetch(app.url + '/static/logo.png')).status !== 200) {
    baseExpect = [/\/static\/logo\.png: .*status of 404/];
  }
  br.expect = baseExpect;
});

after(() => h.finish(br, app));

test('a newer version shows the banner, fixed bottom right, with its texts', async () => {
  const p = await openWith(fulfilJson(NEWER));
  await p.waitForSelector('#updateBanner', { state: 'visible' });
  assert.equal(await text(p, '#updateTitle'), 'Versao 1.5.0 disponivel (voce esta na 1.4.0).');
  assert.equal(await text(p, '#updateNotes'), 'Relatorios <b>mais rapidos</b>', 'notes shown as text');
  assert.equal(await text(p, '#updateApply'), 'Atualizar agora');
  assert.equal(await text(p, '#updateLater'), 'Lembrar depois');
  const box = await p.$eval('#updateBanner', (e) => {
    const s = getComputedStyle(e);
    const r = e.getBoundingClientRect();
    const btns = [...e.querySelectorAll('button')].map((b) => b.getBoundingClientRect());
    return { position: s.position, right: innerWidth - r.right, bottom: innerHeight - r.bottom,
      width: r.width, maxWidth: s.maxWidth, padding: s.padding, zIndex: Number(s.zIndex),
      gap: btns[1].left - btns[0].right, sameRow: btns[0].top === btns[1].top,
      title: [getComputedStyle(e.querySelector('.update-title')).fontSize,
        getComputedStyle(e.querySelector('.update-title')).fontWeight],
      notes: getComputedStyle(e.querySelector('.update-notes')).fontSize };
  });
  assert.equal(box.position, 'fixed');
  assert.equal(box.right, 20);
  assert.equal(box.bottom, 20);
  assert.equal(box.maxWidth, '320px');
  assert.ok(box.width <= 320);
  assert.equal(box.padding, '16px');
  assert.ok(box.zIndex >= 100, 'above the sidebar and the content');
  assert.equal(box.gap, 8);
  assert.ok(box.sameRow);
  assert.deepEqual(box.title, ['13px', '700']);
  assert.equal(box.notes, '12px');
  await p.screenshot({ path: path.join(h.OUT, 'atualizacao-banner.png') });
  await p.close();
});

// A page on `url` once its update check has been answered.
async function openChecked(url, viewport) {
  const p = await br.newPage(viewport);
  await loadChecked(p, () => p.goto(url + '/'));
  return p;
}
async function loadChecked(p, load) {
  const checked = p.waitForResponse((r) => r.url().endsWith('/api/update/check'));
  await load();
  await checked;
  await settle(p);
}

test('"Lembrar depois" puts that version off until the program restarts', async () => {
  const site = await releaseSite('#!/bin/sh\n');
  const env = { MORVELTA_UPDATE_URL: `http://127.0.0.1:${site.address().port}/version.json` };
  let prog = await h.startProgram({ demo: false, env });
  try {
    const p = await openChecked(prog.url);
    assert.equal(await bannerShown(p), true);
    const adiar = p.waitForRequest((r) => r.url().endsWith('/api/update/postpone'));
    await p.click('#updateLater');
    assert.equal(await bannerShown(p), false);
    assert.deepEqual((await adiar).postDataJSON(), { versao: '1.5.0' });
    await settle(p);
    // a reload and another tab of the same program: not offered again
    await loadChecked(p, () => p.reload());
    assert.equal(await bannerShown(p), false, 'after a reload');
    const other = await openChecked(prog.url);
    assert.equal(await bannerShown(other), false, 'in another tab');
    await other.close();
    // a newer version than the one put off is offered
    site.version = '1.6.0';
    await loadChecked(p, () => p.reload());
    assert.equal(await text(p, '#updateTitle'), 'Versao 1.6.0 disponivel (voce esta na 1.4.0).');
    await p.close();

    // the program restarted: the version put off is offered again
    site.version = '1.5.0';
    prog.stop();
    prog = await h.startProgram({ demo: false, env });
    const q = await openChecked(prog.url);
    assert.equal(await text(q, '#updateTitle'), 'Versao 1.5.0 disponivel (voce esta na 1.4.0).');
    assert.equal(await bannerShown(q), true, 'after a restart');
    await q.close();
  } finally {
    prog.stop();
    site.close();
  }
});

test('on a phone the banner never covers the main button of a screen', async () => {
  const buttons = { clientes: '#btnSalvar', extrair: '#extRun', produtos: '#prodRun', monitor: '#monRun',
    comparar: '#cmpRun', ruptura: '#rupRun' };
  for (const vp of [{ width: 390, height: 844 }, { width: 844, height: 390 }]) {
    const name = vp.width + 'x' + vp.height;
    const p = await br.newPage(vp);
    await p.route('**/api/update/check', fulfilJson(NEWER));
    await p.goto(app.url + '/');
    await p.waitForSelector('#updateBanner', { state: 'visible' });
    for (const [view, sel] of Object.entries(buttons)) {
      await p.evaluate((v) => nav(v), view);
      for (const block of ['end', 'center', 'start']) {
        const hit = await p.$eval(sel, (b, blk) => {
          b.scrollIntoView({ block: blk });
          const r = b.getBoundingClientRect();
          const x = r.left + r.width / 2;
          const y = Math.min(Math.max(r.top + r.height / 2, 1), innerHeight - 1);
          const at = document.elementFromPoint(x, y);
          const banner = document.querySelector('#updateBanner').getBoundingClientRect();
          const overlap = !(banner.bottom <= r.top || banner.top >= r.bottom || banner.right <= r.left
            || banner.left >= r.right);
          return { onButton: !!at && b.contains(at), overlap };
        }, block);
        assert.deepEqual(hit, { onButton: true, overlap: false }, `${name} ${view} ${block}`);
      }
    }
    await p.evaluate(() => nav('extrair'));
    await p.$eval('#content', (c) => { c.scrollTop = 0; });
    await h.settled(p);
    await p.screenshot({ path: path.join(h.OUT, 'atualizacao-banner-' + name + '.png') });
    // the wide window keeps it fixed in the bottom right corner
    await p.setViewportSize({ width: 1366, height: 768 });
    assert.equal(await p.$eval('#updateBanner', (e) => getComputedStyle(e).position), 'fixed', name);
    await p.close();
  }
});

test('no update, or a failed check, shows no banner and no message', async () => {
  const cases = [
    ['no update', fulfilJson(NONE)],
    ['server failure', (r) => r.fulfill({ status: 500, body: 'Internal Server Error' })],
    ['not JSON', (r) => r.fulfill({ status: 200, body: '<html>' })],
    ['no connection', (r) => r.abort()],
  ];
  for (const [what, handler] of cases) {
    br.dialogs.length = 0;
    br.expect = [...baseExpect, /api\/update\/check/];
    const p = await openWith(handler);
    await settle(p);
    assert.equal(await bannerShown(p), false, what);
    assert.deepEqual(br.dialogs, [], what);
    await p.close();
  }
  br.expect = baseExpect;
});

test('apply failures restore the button and alert the reason', async () => {
  const cases = [
    ['job running', fulfilJson({ ok: false, motivo: 'job_ativo', mensagem: 'outro texto' }, 409),
      'Espere a extracao em andamento terminar antes de atualizar.'],
    ['digest mismatch', fulfilJson({ ok: false, motivo: 'erro', mensagem: 'Hash errado' }, 500),
      'Nao foi possivel atualizar agora: Hash errado. Tente de novo mais tarde ou baixe manualmente pelo site.'],
    ['no update any more', fulfilJson({ ok: false, motivo: 'sem_atualizacao',
      mensagem: 'Nenhuma atualizacao disponivel no momento.' }, 404),
    'Nao foi possivel atualizar agora: Nenhuma atualizacao disponivel no momento.. Tente de novo mais tarde ou baixe manualmente pelo site.'],
    ['an answer that is not JSON', (r) => r.fulfill({ status: 500, body: 'Internal Server Error' }),
      'Nao foi possivel atualizar agora: erro desconhecido. Tente de novo mais tarde ou baixe manualmente pelo site.'],
    ['no connection', (r) => r.abort(),
      'Sem conexao pra atualizar agora. Tente novamente mais tarde.'],
  ];
  br.expect = [...baseExpect, /api\/update\/apply/];
  for (const [what, handler, alertText] of cases) {
    let answer;
    const answered = new Promise((res) => { answer = res; });
    const p = await openWith(fulfilJson(NEWER), async (r) => { await answered; return handler(r); });
    await p.waitForSelector('#updateBanner', { state: 'visible' });
    br.dialogs.length = 0;
    await p.click('#updateApply');
    await p.waitForFunction(() => document.querySelector('#updateApply').textContent === 'Baixando...');
    assert.equal(await p.$eval('#updateApply', (b) => b.disabled), true, what);
    answer();
    await p.waitForFunction(() => !document.querySelector('#updateApply').disabled);
    assert.equal(await text(p, '#updateApply'), 'Atualizar agora', what);
    assert.deepEqual(br.dialogs, [alertText], what);
    assert.equal(p.calls.apply, 1, what);
    assert.equal(await bannerShown(p), true, what);
    await p.close();
  }
  br.expect = baseExpect;
});

test('a started update says "Reiniciando..." and keeps the button disabled', async () => {
  const p = await openWith(fulfilJson(NEWER), fulfilJson({ ok: true }));
  await p.waitForSelector('#updateBanner', { state: 'visible' });
  br.dialogs.length = 0;
  await p.click('#updateApply');
  await p.waitForFunction(() => document.querySelector('#updateApply').textContent === 'Reiniciando...');
  assert.equal(await p.$eval('#updateApply', (b) => b.disabled), true);
  assert.equal(await text(p, '#updateNotes'), 'Aguardando o Morvelta voltar na versao nova... a pagina recarrega sozinha.');
  await settle(p);
  assert.deepEqual(br.dialogs, []);
  await p.close();
});

test('after a started update the page waits for the new version and reloads, or says it did not come', async () => {
  br.expect = [...baseExpect, /api\/version/];
  const cases = [
    // the old program answers a moment, goes away, and the new version answers: reload
    { name: 'new version', answers: ['1.4.0', 'abort', 'abort', '1.5.0'], reload: true },
    // the installer failed and the old program came back
    { name: 'old version back', answers: ['1.4.0', 'abort', '1.4.0'],
      notes: 'A atualizacao nao foi concluida: o Morvelta continua na versao 1.4.0. Tente de novo ou baixe a '
        + 'versao nova pelo site.', button: ['Atualizar agora', false] },
    // nothing answers any more
    { name: 'never back', answers: ['1.4.0', 'abort'],
      notes: 'O Morvelta nao voltou depois da atualizacao. Abra o Morvelta de novo; se ele nao abrir, baixe a '
        + 'versao nova pelo site.', button: ['Sem resposta', true] },
  ];
  for (const c of cases) {
    const p = await openWith(fulfilJson(NEWER), fulfilJson({ ok: true }));
    await p.waitForSelector('#updateBanner', { state: 'visible' });
    const asked = [];
    const answers = [...c.answers];
    await p.route('**/api/version', (r) => {
      const a = answers.length > 1 ? answers.shift() : answers[0];
      asked.push(a);
      return a === 'abort' ? r.abort('connectionrefused') : r.fulfill({ json: { versao: a } });
    });
    await p.evaluate((reload) => {
      window.__antes = true;
      ESPERA_NOVA_VERSAO.intervaloMs = 20;
      ESPERA_NOVA_VERSAO.limiteMs = reload ? 60000 : 400;
    }, !!c.reload);
    await p.click('#updateApply');
    if (c.reload) {
      await p.waitForFunction(() => window.__antes === undefined && document.readyState === 'complete');
      assert.deepEqual(asked, c.answers, c.name + ': asked until the new version answered');
    } else {
      await p.waitForFunction((n) => document.querySelector('#updateNotes').textContent === n, c.notes);
      assert.deepEqual([await text(p, '#updateApply'), await p.$eval('#updateApply', (b) => b.disabled)], c.button,
        c.name);
      assert.equal(await p.evaluate(() => window.__antes), true, c.name + ': no reload');
      const n = asked.length;
      await settle(p);
      assert.equal(asked.length, n, c.name + ': no more asking after the limit');
      await p.screenshot({ path: path.join(h.OUT, 'atualizacao-' + c.name.replace(/ /g, '-') + '.png') });
      await p.setViewportSize({ width: 390, height: 844 });
      await p.evaluate(() => setSidebar(false)); // opened wide, seen on a phone
      await h.settled(p); // the sidebar slides away
      await p.screenshot({ path: path.join(h.OUT, 'atualizacao-' + c.name.replace(/ /g, '-') + '-390x844.png') });
    }
    await p.close();
  }
  br.expect = baseExpect;
});

test('in the Android host the button reads "Baixar APK" and opens the package', async () => {
  const apk = app.url + '/static/morvelta-1.5.0.apk';
  const android = { ...NEWER, plataforma: 'android', apk_url: apk, installer_url: null };
  const p = await openWith(fulfilJson(android));
  await p.waitForSelector('#updateBanner', { state: 'visible' });
  assert.equal(await text(p, '#updateApply'), 'Baixar APK');
  const opened = br.ctx.waitForEvent('page');
  await p.click('#updateApply');
  const tab = await opened;
  await tab.waitForURL(apk, { waitUntil: 'commit' });
  await tab.close();
  assert.equal(p.calls.apply, 0, 'the apply route is not called');
  await p.close();

  for (const apkUrl of [null, 'javascript:alert(1)']) {
    const q = await openWith(fulfilJson({ ...android, apk_url: apkUrl }));
    await q.waitForSelector('#updateBanner', { state: 'visible' });
    br.dialogs.length = 0;
    await q.click('#updateApply');
    await settle(q);
    assert.deepEqual(br.dialogs, ['Link de download do APK nao disponivel no momento.'], String(apkUrl));
    assert.equal(q.calls.apply, 0);
    await q.close();
  }
});

// The release site of the maker on loopback: the manifest and an installer script that writes
// the arguments it was started with.
// The manifest offers `version` ("1.5.0" unless set).
function releaseSite(installer) {
  const server = http.createServer((req, res) => {
    if (req.url === '/version.json') {
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify({
        version: server.version || '1.5.0',
        installer_url: `http://127.0.0.1:${server.address().port}/setup`,
        sha256: crypto.createHash('sha256').update(installer).digest('hex').toUpperCase(),
        notes: 'Notas da versao',
      }));
    } else if (req.url === '/setup') {
      res.setHeader('Content-Type', 'application/octet-stream');
      res.end(installer);
    } else {
      res.statusCode = 404;
      res.end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function waitForFile(file, ms) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    if (fs.existsSync(file) && fs.readFileSync(file, 'utf8').endsWith('\n')) return fs.readFileSync(file, 'utf8');
    await new Promise((r) => setTimeout(r, 50));
  }
  return null;
}

test('the real update: the installer runs with /SILENT and the program ends with code 0', async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'morvelta-update-'));
  const out = path.join(work, 'args.txt');
  const site = await releaseSite(`#!/bin/sh\nprintf '%s\\n' "$@" > '${out}'\n`);
  const prog = await h.startProgram({
    demo: false,
    env: {
      MORVELTA_UPDATE_URL: `http://127.0.0.1:${site.address().port}/version.json`,
      TMPDIR: work,
    },
  });
  // once the program has ended, the page's questions for its version find nobody
  br.expect = [...baseExpect, /api\/version/];
  try {
    const p = await br.newPage();
    await p.goto(prog.url + '/');
    await p.waitForSelector('#updateBanner', { state: 'visible' });
    assert.equal(await text(p, '#updateTitle'), 'Versao 1.5.0 disponivel (voce esta na 1.4.0).');
    assert.equal(await text(p, '#updateNotes'), 'Notas da versao');
    await p.click('#updateApply');
    await p.waitForFunction(() => document.querySelector('#updateApply').textContent === 'Reiniciando...',
      null, { timeout: 30000 });
    const answeredAt = Date.now();
    const asking = p.waitForRequest((r) => r.url().endsWith('/api/version'));
    assert.equal(await waitForFile(out, 20000), '/SILENT\n');
    const end = await Promise.race([prog.exited,
      new Promise((r) => setTimeout(() => r('still running'), 20000))]);
    assert.deepEqual(end, { code: 0, signal: null });
    assert.ok(Date.now() - answeredAt >= 1000, 'the program waited for the answer to reach the page');
    assert.ok(fs.existsSync(path.join(work, 'MorveltaSetup_update')), 'the installer stays behind');
    // the page waits for the program to come back in another version
    await asking;
    assert.equal(await text(p, '#updateNotes'), 'Aguardando o Morvelta voltar na versao nova... a pagina recarrega sozinha.');
    await p.close();
  } finally {
    br.expect = baseExpect;
    prog.stop();
    site.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
});
