'use strict';
// Browser tests of daily use: jobs that outlive a reload, a program that goes away during a
// job, the connection test of the client form, the coverage line of the order reports, error
// colours, the page on a phone and by keyboard, and a page load without a missing file.
// Usage: node tests/browser/uso_diario.js <path to morvelta>; screenshots go to
// MORVELTA_BROWSER_OUT.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./harness');

const WIDE = { width: 1280, height: 800 };
const PHONE = { width: 390, height: 844 };
const SEM_CONEXAO = 'Sem conexao com o Morvelta...';

let app;      // the program in demo mode
let br;       // the browser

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

const text = (p, sel) => p.$eval(sel, (e) => e.textContent);
const visible = (p, sel) => p.isVisible(sel);
// An element's text colour in sRGB channels, painted on a canvas by the browser (which reports
// computed OKLCH colours as written).
const colorOf = (p, sel) => p.$eval(sel, (e) => {
  const ctx = document.createElement('canvas').getContext('2d');
  ctx.fillStyle = getComputedStyle(e).color;
  ctx.fillRect(0, 0, 1, 1);
  return Array.from(ctx.getImageData(0, 0, 1, 1).data);
});

// Channels within 2 of the expected sRGB colour (alpha 1).
function assertColor(got, [l, c, hue], what) {
  const want = h.oklchToRgb(l, c, hue);
  const close = got.slice(0, 3).every((v, i) => Math.abs(v - want[i]) <= 2) && got[3] === 255;
  assert.ok(close, `${what}: ${JSON.stringify(got)} is not ${JSON.stringify(want)}`);
}
const GREEN = [0.72, 0.16, 156];
const RED = [0.75, 0.18, 22];
const AMBER = [0.75, 0.15, 85];
const DIM = [0.63, 0.018, 282];

async function shoot(p, name, sel) {
  if (sel) await p.$eval(sel, (e) => e.scrollIntoView({ block: 'center' }));
  await h.settled(p); // bars and charts finish their animations
  await p.screenshot({ path: path.join(h.OUT, name + '.png') });
}

// Stands in for a start route and its job's status route; resolves to the bodies started.
async function fixtureJob(p, url, id, job) {
  const starts = [];
  await p.route('**' + url, (r) => {
    starts.push(r.request().postData());
    return r.fulfill({ json: { job_id: id } });
  });
  await p.route('**/api/job/' + id, typeof job === 'function' ? job : (r) => r.fulfill({ json: job }));
  return starts;
}

// The list GET "/api/jobs" answers: one entry per job, newest first, without results.
function jobEntry(id, tipo, record, extra = {}) {
  return {
    id, tipo, client: 'Loja Demo', df: '', dt: '', status: record.status, progress: record.progress,
    msg: record.msg, inicio: '2026-12-21T04:00:00-03:00', ...extra,
  };
}

before(async () => {
  app = await h.startProgram();
  br = await h.startBrowser();
});

// Everything a test did in the browser, checked once at the end.
after(() => h.finish(br, app));

// ---------------------------------------------------------------- jobs that outlive the tab

test('a reload during a job shows it again, goes on polling, draws the result and downloads', async () => {
  const slow = await h.startProgram({ env: { MORVELTA_DEMO_LATENCY: '0.05' } });
  const p = await br.newPage(WIDE);
  try {
    // A second client of the same store, chosen for the job: the reload must show it again.
    const [demo] = await (await p.request.get(slow.url + '/api/clients')).json();
    const saved = await p.request.post(slow.url + '/api/clients', {
      data: { nome: 'Loja Demo 2', platform: 'vtex', avisa_me: '', account: demo.account,
        key: demo.key, token: demo.token },
    });
    assert.equal(saved.status(), 200);
    await openPage(p, slow);
    await go(p, 'produtos');
    await p.waitForFunction(() => document.querySelector('#prodCliente').options.length === 2);
    await p.selectOption('#prodCliente', { label: 'Loja Demo 2' });
    const t = new Date();
    const df = h.isoLocal(new Date(t.getFullYear(), t.getMonth() - 3, 1));
    await p.fill('#prodDf', df);
    await p.click('#prodRun');
    await p.waitForFunction(() => prodJobId !== null);
    const id = await p.evaluate(() => prodJobId);
    assert.equal(JSON.parse(await p.evaluate(() => sessionStorage.getItem('morvelta.job.prod'))).id, id);

    await p.reload();
    // Back on the view of the running job, with its dates, its bar and its stop button.
    await p.waitForSelector('#view-produtos.active');
    await p.waitForSelector('#prodStop', { state: 'visible' });
    assert.equal(await p.$eval('#prodRun', (b) => b.disabled), true);
    assert.equal(await p.$eval('#prodDf', (i) => i.value), df, 'the dates of the job');
    await p.waitForFunction(() => document.querySelector('#prodCliente').options.length === 2);
    assert.equal(await p.$eval('#prodCliente', (s) => s.selectedOptions[0].textContent), 'Loja Demo 2',
      'the client of the job');
    assert.equal(await p.evaluate(() => prodJobId), id);
    await shoot(p, 'retomado-1280x800', '#prodStatus');

    await p.waitForSelector('#prodDl', { state: 'visible', timeout: 90000 });
    assert.equal(await text(p, '#prodStatus'), 'Concluido!');
    assert.equal(await visible(p, '#prodStop'), false);
    assert.equal(await p.$$eval('#prodResult .stat-card', (c) => c.length), 4, 'the result is drawn');
    assert.equal(await text(p, '#prodResult .periodo-line'), `${h.dmy(df)}  a  ${h.dmy(h.isoLocal(t))}`);
    assert.equal(await p.evaluate(() => sessionStorage.getItem('morvelta.job.prod')), null,
      'a finished job is forgotten');
    const [download] = await Promise.all([p.waitForEvent('download'), p.click('#prodDl')]);
    assert.match(download.suggestedFilename(), /^Loja_Demo_2_Produtos_Usuario_.*\.xlsx$/);
  } finally {
    await p.close();
    slow.stop();
  }
});

test('a kept job the program no longer knows is dropped; one of another kind is not taken', async () => {
  const p = await br.newPage(WIDE);
  try {
    await p.route('**/api/jobs', (r) => r.fulfill({ json: [
      jobEntry('job-de-outro-tipo', 'monitor', { status: 'running', progress: 0.5, msg: 'Lendo pedidos 2/4' }),
    ] }));
    let polled = 0;
    await p.route('**/api/job/**', (r) => { polled += 1; return r.fulfill({ json: { status: 'running' } }); });
    await openPage(p);
    await p.evaluate(() => {
      sessionStorage.setItem('morvelta.job.ext', JSON.stringify({ id: 'job-antigo', ctx: {} }));
      sessionStorage.setItem('morvelta.job.cmp', JSON.stringify({ id: 'job-de-outro-tipo', ctx: {} }));
    });
    await p.reload();
    await p.waitForFunction(() => document.querySelector('#extCliente').options.length > 0);
    await p.waitForFunction(() => sessionStorage.length === 0);
    await h.pageTimers(p, 1200);
    assert.equal(polled, 0, 'nothing polled');
    for (const v of ['ext', 'cmp']) {
      assert.equal(await text(p, `#${v}Status`), 'Aguardando...');
      assert.equal(await p.$eval(`#${v}Run`, (b) => b.disabled), false);
    }
    assert.equal(await p.getAttribute('#view-extrair', 'class'), 'view active', 'the usual first view');
  } finally {
    await p.close();
  }
});

test('the program stopped during a job: the poll stops with the Portuguese message and a stopped bar', async () => {
  const doomed = await h.startProgram({ env: { MORVELTA_DEMO_LATENCY: '0.3' } });
  const p = await br.newPage(WIDE);
  const expected = br.expect;
  br.expect = [/ERR_CONNECTION_REFUSED|Failed to load resource/];
  try {
    await openPage(p, doomed);
    const t = new Date();
    await p.fill('#extDf', h.isoLocal(new Date(t.getFullYear(), t.getMonth() - 3, 1)));
    await p.click('#extRun');
    await p.waitForFunction(() => parseFloat(document.querySelector('#extBar').style.width) > 0,
      null, { timeout: 30000 });
    doomed.stop();
    await p.waitForFunction((m) => document.querySelector('#extStatus').textContent === m, SEM_CONEXAO,
      { timeout: 5000 });
    const bar = await p.$eval('#extBar', (b) => ({ width: parseFloat(b.style.width),
      stopped: b.classList.contains('parado'), transition: getComputedStyle(b).transitionDuration }));
    assert.ok(bar.width > 0, 'the bar stays where it was');
    assert.deepEqual([bar.stopped, bar.transition], [true, '0s'], 'and is marked stopped');
    assertColor(await colorOf(p, '#extStatus'), RED, 'the message in the error colour');
    await shoot(p, 'sem-conexao-1280x800', '#extStatus');
    assert.equal(await p.$eval('#extRun', (b) => b.disabled), false);
    assert.equal(await visible(p, '#extStop'), false);

    // A request that cannot reach the program alerts the same words, never the browser's.
    br.dialogs.length = 0;
    await p.click('#extRun');
    await p.waitForFunction(() => !document.querySelector('#extRun').disabled);
    assert.deepEqual(br.dialogs, [SEM_CONEXAO]);
    assert.equal(await text(p, '#extStatus'), SEM_CONEXAO);
    assert.doesNotMatch(await p.textContent('body'), /Failed to fetch/);
  } finally {
    // the page closes first: a late request of a stopped program stays expected
    await p.close();
    br.expect = expected;
    doomed.stop();
  }
});

test('status lines: errors and refusals in the error colour, progress and success as before', async () => {
  const p = await br.newPage(WIDE);
  const expected = br.expect;
  br.expect = [/status of 4\d\d/];
  try {
    await openPage(p);
    await go(p, 'monitor');
    await p.fill('#monSkus', '123');
    const cases = [
      { name: 'job failed', job: { status: 'error', progress: 0.3, msg: 'HTTP 401 da plataforma' },
        status: 'Erro: HTTP 401 da plataforma', color: RED },
      { name: 'unknown job', reply: (r) => r.fulfill({ status: 404, json: { error: 'nao encontrado' } }),
        status: 'Erro: nao encontrado', color: RED },
      { name: 'refused start', refuse: 'Cliente nao encontrado', status: 'Cliente nao encontrado', color: RED },
      { name: 'done', job: { status: 'done', progress: 1, msg: 'Concluido!' }, status: 'Concluido!', color: DIM },
      { name: 'cancelled', job: { status: 'cancelled', progress: 0, msg: 'Parando...' },
        status: 'Operacao cancelada.', color: DIM },
    ];
    for (const c of cases) {
      if (c.refuse) {
        await p.route('**/api/monitor-product', (r) => r.fulfill({ status: 400, json: { error: c.refuse } }));
      } else {
        await fixtureJob(p, '/api/monitor-product', 'fixture-cor', c.reply || c.job);
      }
      br.dialogs.length = 0;
      await p.click('#monRun');
      await p.waitForFunction((s) => document.querySelector('#monStatus').textContent === s, c.status,
        { timeout: 5000 });
      assertColor(await colorOf(p, '#monStatus'), c.color, c.name);
      assert.deepEqual(br.dialogs, c.refuse ? [c.refuse] : [], c.name + ': alerts');
      await p.unrouteAll();
      await p.waitForFunction(() => !document.querySelector('#monRun').disabled);
    }
  } finally {
    // the page closes first: a late request of a stopped program stays expected
    await p.close();
    br.expect = expected;
  }
});

// ---------------------------------------------------------------- connection test

test('"Testar conexao" sends the form as saving would and shows the answer green or red', async () => {
  const p = await br.newPage(WIDE);
  try {
    const sent = [];
    await p.route('**/api/clients/test', (r) => {
      const body = r.request().postDataJSON();
      sent.push(body);
      const certo = Object.values(body).includes('token-certo');
      return r.fulfill({ json: certo
        ? { ok: true, message: 'Conexao OK: 1.234 pedidos visiveis', account_label: 'minhaloja' }
        : { ok: false, message: 'Token recusado pela plataforma (HTTP 401)', account_label: '' } });
    });
    let saved = 0;
    await p.route('**/api/clients', (r) => {
      if (r.request().method() === 'POST') saved += 1;
      return r.continue();
    });
    await openPage(p);
    await go(p, 'clientes');
    const platform = await p.$eval('#cliPlatform', (s) => s.options[0].value);
    await p.fill('#cliNome', '  Loja Teste ');
    br.dialogs.length = 0;
    await p.click('#btnTestar');
    await h.until(() => br.dialogs.length >= 1, 'the alert');
    await h.quiet(p);
    assert.deepEqual([br.dialogs, sent.length], [['Preencha todos os campos'], 0], 'checked before sending');

    const keys = await p.$$eval('#platformFields input', (is) => is.map((i) => i.dataset.key));
    for (const [answer, token, color] of [['Conexao OK: 1.234 pedidos visiveis', 'token-certo', GREEN],
      ['Token recusado pela plataforma (HTTP 401)', 'token-errado', RED]]) {
      for (const k of keys) await p.fill(`#pf_${k}`, ' ' + token + ' ');
      await p.click('#btnTestar');
      await p.waitForFunction((m) => document.querySelector('#cliTesteMsg').textContent === m, answer);
      assertColor(await colorOf(p, '#cliTesteMsg'), color, answer);
      const want = { nome: 'Loja Teste', avisa_me: '', platform };
      for (const k of keys) want[k] = token;
      assert.deepEqual(sent.at(-1), want, 'the body of saving, trimmed');
    }
    assert.equal(saved, 0, 'nothing saved');
    await p.unroute('**/api/clients/test');
    await p.route('**/api/clients/test', (r) => r.abort('connectionrefused'));
    br.expect = [/ERR_CONNECTION_REFUSED/];
    await p.click('#btnTestar');
    await p.waitForFunction((m) => document.querySelector('#cliTesteMsg').textContent === m, SEM_CONEXAO);
    assertColor(await colorOf(p, '#cliTesteMsg'), RED, 'unreachable');
    br.expect = [];
    await p.click('#btnLimpar');
    assert.equal(await text(p, '#cliTesteMsg'), '', 'a cleared form forgets the answer');
  } finally {
    // the page closes first: a late request of a stopped program stays expected
    await p.close();
    br.expect = [];
  }
});

test('"Testar conexao" against the demo store: green with its credentials, red with a wrong token', async () => {
  const p = await br.newPage(WIDE);
  try {
    await openPage(p);
    await go(p, 'clientes');
    await p.click('#clientList .client-row >> text=Editar');
    await p.waitForFunction(() => document.querySelector('#formTitle').textContent === 'Editar Cliente');
    const tokenField = await p.$eval('#platformFields input[type="password"]', (i) => '#' + i.id);
    for (const [token, ok, color] of [[null, true, GREEN], ['token-errado', false, RED]]) {
      if (token) await p.fill(tokenField, token);
      const body = await p.evaluate(() => clientFormBody());
      const direct = (await app.api('POST', '/api/clients/test', body)).json;
      assert.equal(direct.ok, ok, 'the program itself answers ' + ok);
      await p.click('#btnTestar');
      await p.waitForFunction((m) => document.querySelector('#cliTesteMsg').textContent === m, direct.message);
      assertColor(await colorOf(p, '#cliTesteMsg'), color, direct.message);
    }
    await p.screenshot({ path: path.join(h.OUT, 'testar-conexao-1280x800.png') });
    await p.click('#btnLimpar');
  } finally {
    await p.close();
  }
});

// Scrolls the content so that `sel` ends just above the bottom edge of the window, as a user
// who scrolled only until the button showed.
async function atTheBottomEdge(p, sel) {
  await p.$eval(sel, (e) => {
    const c = document.querySelector('#content');
    c.scrollTop += e.getBoundingClientRect().bottom - innerHeight + 4;
  });
}

const inView = (p, sel) => p.$eval(sel, (e) => {
  const r = e.getBoundingClientRect();
  return { top: r.top, bottom: r.bottom, height: innerHeight, ok: r.height > 0 && r.top >= 0 && r.bottom <= innerHeight };
});

test('"Testar conexao" shows its answer where the user is looking, on a laptop and on a phone', async () => {
  const LONG = 'Token recusado pela plataforma (HTTP 401): confira a API Key e o API Token da loja, '
    + 'e se o usuario da chave tem permissao de leitura de pedidos e de catalogo.';
  for (const vp of [{ width: 1366, height: 768 }, PHONE]) {
    const name = vp.width + 'x' + vp.height;
    const p = await br.newPage(vp);
    try {
      let release;
      await p.route('**/api/clients/test', async (r) => {
        await new Promise((res) => { release = res; });
        return r.fulfill({ json: { ok: false, message: LONG, account_label: '' } });
      });
      await openPage(p);
      await go(p, 'clientes');
      await p.click('#clientList .client-row >> text=Editar');
      await p.waitForFunction(() => document.querySelector('#formTitle').textContent === 'Editar Cliente');
      // the Google box above the buttons is drawn last
      await p.waitForSelector('#google-box-body button');
      await atTheBottomEdge(p, '#btnTestar');
      assert.ok((await inView(p, '#btnTestar')).ok, name + ': the button shows');
      await p.click('#btnTestar', { noWaitAfter: true });
      await p.waitForFunction(() => document.querySelector('#cliTesteMsg').textContent === 'Testando conexao...');
      assert.ok((await inView(p, '#cliTesteMsg')).ok, name + ': the wait shows');
      await h.until(() => release, 'the test request');
      release();
      await p.waitForFunction((m) => document.querySelector('#cliTesteMsg').textContent === m, LONG);
      const where = await inView(p, '#cliTesteMsg');
      assert.ok(where.ok, name + ': the answer is in view ' + JSON.stringify(where));
      assert.ok((await inView(p, '#btnTestar')).ok, name + ': and so is the button');
      assertColor(await colorOf(p, '#cliTesteMsg'), RED, name);
      await h.settled(p);
      await p.screenshot({ path: path.join(h.OUT, 'testar-conexao-resposta-' + name + '.png') });

      // the real answer of the demo store, in green, in view as well
      await p.unroute('**/api/clients/test');
      await atTheBottomEdge(p, '#btnTestar');
      await p.click('#btnTestar');
      await p.waitForFunction(() => document.querySelector('#cliTesteMsg').classList.contains('teste-ok'));
      assert.ok((await inView(p, '#cliTesteMsg')).ok, name + ': the demo store answer');
    } finally {
      await p.close();
    }
  }
});

// ---------------------------------------------------------------- the program gone

test('the program gone: the client list keeps what it showed and says the program is unreachable', async () => {
  const doomed = await h.startProgram();
  const p = await br.newPage(WIDE);
  const expected = br.expect;
  br.expect = [/ERR_CONNECTION_REFUSED|Failed to load resource/];
  try {
    await openPage(p, doomed);
    // a server error is told apart from a program that does not answer
    await p.route('**/api/clients', (r) => r.fulfill({ status: 500, body: 'Internal Server Error' }));
    await go(p, 'clientes');
    await p.waitForFunction(() => !document.querySelector('#clientListAviso').hidden);
    assert.equal(await text(p, '#clientListAviso'), 'Nao foi possivel carregar os clientes (HTTP 500).');
    await p.unroute('**/api/clients');
    await go(p, 'extrair');
    await go(p, 'clientes');
    await p.waitForSelector('#clientList .client-row');
    await p.waitForFunction(() => document.querySelector('#clientListAviso').hidden);

    doomed.stop();
    await go(p, 'extrair');
    await go(p, 'clientes');
    await p.waitForFunction(() => !document.querySelector('#clientListAviso').hidden);
    assert.equal(await text(p, '#clientListAviso'),
      'Sem conexao com o Morvelta: a lista abaixo e a da ultima vez que ele respondeu.');
    assertColor(await colorOf(p, '#clientListAviso'), RED, 'the notice');
    assert.deepEqual(await p.$$eval('#clientList .client-name', (es) => es.map((e) => e.textContent)), ['Loja Demo'],
      'the list as it was');
    assert.equal(await text(p, '#clientCount'), '1');
    await shoot(p, 'clientes-sem-conexao-1280x800');
    // deleting needs the program: the alert, and the list stays
    br.dialogs.length = 0;
    await p.click('#clientList .client-row button:text-is("X")');
    await p.waitForFunction(() => document.querySelectorAll('#clientList .client-row').length === 1);
    await h.until(() => br.dialogs.length >= 2, 'the question and the alert');
    assert.deepEqual(br.dialogs, ['Excluir este cliente?', SEM_CONEXAO]);
    assert.equal(await p.$$eval('#clientList .client-row', (rs) => rs.length), 1);
  } finally {
    // the page closes first: a late request of a stopped program stays expected
    await p.close();
    br.expect = expected;
    doomed.stop();
  }

  // a list that never loaded says so rather than standing empty
  const gone = await h.startProgram();
  const q = await br.newPage(PHONE);
  br.expect = [/ERR_CONNECTION_REFUSED|Failed to load resource/];
  try {
    await openPage(q, gone);
    gone.stop();
    await go(q, 'clientes');
    await q.waitForFunction(() => !document.querySelector('#clientListAviso').hidden);
    assert.equal(await text(q, '#clientListAviso'), 'Sem conexao com o Morvelta: nao foi possivel carregar os clientes.');
    await shoot(q, 'clientes-sem-conexao-390x844', '#clientListAviso');
  } finally {
    // the page closes first: a late request of a stopped program stays expected
    await q.close();
    br.expect = expected;
    gone.stop();
  }
});

// ---------------------------------------------------------------- coverage line

test('a real extraction shows all of its orders read, in green', async () => {
  const p = await br.newPage(WIDE);
  try {
    await openPage(p);
    await p.selectOption('#extStock', '0');
    const t = new Date();
    await p.fill('#extDf', h.isoLocal(new Date(t.getFullYear(), t.getMonth() - 1, 1)));
    await p.click('#extRun');
    await p.waitForSelector('#extDl', { state: 'visible', timeout: 60000 });
    const job = (await app.api('GET', '/api/job/' + (await p.evaluate(() => extractJobId)))).json;
    const n = job.orders.length;
    assert.ok(n > 0, 'the demo store has orders this month');
    assert.deepEqual([job.cobertura.lidos, job.cobertura.total_plataforma], [n, n]);
    assert.equal(await text(p, '#extResult .cobertura'),
      `${h.intBr(n)} de ${h.intBr(n)} pedidos lidos (total informado pela plataforma)`);
    assertColor(await colorOf(p, '#extResult .cobertura'), GREEN, 'full read');
  } finally {
    await p.close();
  }
});

const FULL = { total_plataforma: 1800, lidos: 1800, janelas_divididas: 2, falhas_detalhes: 0,
  falhas_emails: 0, falhas_estoque: 0 };
const GAPS = { total_plataforma: 1800, lidos: 1790, janelas_divididas: 0, falhas_detalhes: 3,
  falhas_emails: 1, falhas_estoque: 2 };
const FULL_TEXT = '1.800 de 1.800 pedidos lidos (total informado pela plataforma)';
const GAPS_TEXT = '1.790 de 1.800 pedidos lidos (total informado pela plataforma): faltam 10 pedidos, '
  + '3 detalhes de pedido nao lidos, 1 e-mail nao lido, 2 leituras de estoque com falha';

test('the coverage line under the cards of each order report', async () => {
  const p = await br.newPage(WIDE);
  try {
    await openPage(p);
    const done = { status: 'done', progress: 1, msg: 'Concluido!', orders: [], stock: [], details: {} };
    const cases = [
      { view: 'extrair', v: 'ext', url: '/api/extract', job: { ...done, cobertura: FULL },
        lines: [[FULL_TEXT, GREEN]] },
      { view: 'produtos', v: 'prod', url: '/api/products-by-user', job: { ...done, cobertura: GAPS },
        lines: [[GAPS_TEXT, AMBER]] },
      { view: 'monitor', v: 'mon', url: '/api/monitor-product', job: { ...done, cobertura: {
        total_plataforma: 1, lidos: 0, falhas_detalhes: 1, falhas_emails: 0, falhas_estoque: 0 } },
      lines: [['0 de 1 pedidos lidos (total informado pela plataforma): falta 1 pedido, 1 detalhe de pedido nao lido',
        AMBER]] },
      { view: 'comparar', v: 'cmp', url: '/api/compare',
        job: { ...done, a: { orders: [], cobertura: FULL }, b: { orders: [], cobertura: GAPS }, serie_a: [], serie_b: [] },
        lines: [['Periodo A: ' + FULL_TEXT, GREEN], ['Periodo B: ' + GAPS_TEXT, AMBER]] },
      // the platform's count could not be read: the report is there, its total unknown
      { view: 'extrair', v: 'ext', url: '/api/extract', job: { ...done, cobertura: { ...FULL, total_plataforma: null } },
        lines: [['1.800 pedidos lidos (a plataforma nao informou o total do periodo; nao da para conferir se faltou algum)',
          AMBER]] },
      // an answer without the record draws no line
      { view: 'extrair', v: 'ext', url: '/api/extract', job: done, lines: [] },
    ];
    for (const c of cases) {
      await go(p, c.view);
      if (c.v === 'mon') await p.fill('#monSkus', '123');
      await fixtureJob(p, c.url, 'fixture-cob', c.job);
      await p.click(`#${c.v}Run`);
      await p.waitForSelector(`#${c.v}Dl`, { state: 'visible' });
      const got = await p.$$eval(`#${c.v}Result .cobertura`, (ls) => ls.map((l) => l.textContent));
      assert.deepEqual(got, c.lines.map(([t]) => t), c.view);
      for (const [i, [, color]] of c.lines.entries()) {
        assertColor(await colorOf(p, `#${c.v}Result .cobertura >> nth=${i}`), color, c.view + ' colour');
      }
      if (c.lines.length) {
        // under the cards, above the charts
        const order = await p.$eval(`#${c.v}Result .cobertura`, (l) => [
          !!(l.previousElementSibling && l.previousElementSibling.matches('.stat-grid, .cmp-grid, .cobertura')),
          !!(l.nextElementSibling && l.nextElementSibling.matches('.chart-row, .periodo-line, .cobertura'))]);
        assert.deepEqual(order, [true, true], c.view + ' placement');
      }
      if (c.v === 'ext' && c.lines.length) await shoot(p, 'cobertura-1280x800', '#extResult');
      await p.unrouteAll();
    }
  } finally {
    await p.close();
  }
});

// ---------------------------------------------------------------- phone and keyboard

test('at 390 px: money is never cut, and the menu button covers nothing', async () => {
  const p = await br.newPage(PHONE);
  try {
    await openPage(p);
    // Large amounts: revenue R$ 12.345.678,90 and a short one in the other views.
    const orders = [{ orderId: 'a', status: 'invoiced', totalValue: 1234567890 }];
    await fixtureJob(p, '/api/extract', 'fixture-phone', {
      status: 'done', progress: 1, msg: 'Concluido!', orders, stock: [], cobertura: GAPS });
    await p.click('#extRun');
    await p.waitForSelector('#extDl', { state: 'visible' });
    await fixtureJob(p, '/api/monitor-product', 'fixture-phone-mon', {
      status: 'done', progress: 1, msg: 'Concluido!', total_compras: 12345, total_usuarios: 9876, rec_capt: 98765.43 });
    await go(p, 'monitor');
    await p.fill('#monSkus', '1');
    await p.click('#monRun');
    await p.waitForSelector('#monDl', { state: 'visible' });
    for (const view of ['extrair', 'monitor']) {
      await go(p, view);
      // Each word of each figure on one line, and the figure inside its card.
      const values = await p.$$eval(`#view-${view} .stat-value`, (vs) => vs.map((v) => {
        const words = [];
        const node = v.firstChild;
        let at = 0;
        for (const w of node.textContent.split(' ')) {
          const r = document.createRange();
          r.setStart(node, at);
          r.setEnd(node, at + w.length);
          const lines = new Set(Array.from(r.getClientRects()).map((x) => Math.round(x.top)));
          words.push(lines.size);
          at += w.length + 1;
        }
        const card = v.parentElement.getBoundingClientRect();
        const box = v.getBoundingClientRect();
        return { text: v.textContent, words, inside: box.right <= card.right + 0.5 && v.scrollWidth <= v.clientWidth };
      }));
      for (const v of values) {
        assert.ok(v.words.every((n) => n === 1), `${view}: "${v.text}" is broken inside a word`);
        assert.ok(v.inside, `${view}: "${v.text}" overflows its card`);
      }
      assert.ok(values.some((v) => v.text === 'R$ 12.345.678,90' || v.text === 'R$ 98.765,43'), view);
      const wide = await p.$eval('#content', (c) => c.scrollWidth <= c.clientWidth);
      assert.ok(wide, view + ': no sideways scrolling');
      await shoot(p, `${view}-390x844`, `#${view === 'extrair' ? 'ext' : 'mon'}Result`);
    }

    // The scrolling area starts below the toggle: nothing passes under it.
    await p.$eval('#content', (c) => { c.scrollTop = 300; });
    const [toggle, content] = await Promise.all(['#sidebarToggle', '#content'].map(
      (s) => p.$eval(s, (e) => e.getBoundingClientRect().toJSON())));
    assert.ok(content.top >= toggle.bottom, `content starts at ${content.top}, toggle ends at ${toggle.bottom}`);
    const title = await p.$eval('#view-monitor .view-title', (t) => {
      t.scrollIntoView({ block: 'start' });
      return t.getBoundingClientRect().toJSON();
    });
    assert.ok(title.top >= toggle.bottom, 'the title shows below the toggle');
  } finally {
    await p.close();
  }
});

test('a closed menu is out of the Tab order; an open one is in it', async () => {
  for (const [viewport, close] of [[PHONE, null], [WIDE, '#sidebarEdge']]) {
    const p = await br.newPage(viewport);
    try {
      await openPage(p);
      if (close) await p.click(close);
      assert.equal(await p.getAttribute('body', 'data-sidebar'), 'hidden');
      await p.focus('body');
      const reached = [];
      for (let i = 0; i < 30; i += 1) {
        await p.keyboard.press('Tab');
        reached.push(await p.evaluate(() => (document.activeElement.closest('#sidebar') ? 'menu'
          : document.activeElement.id || document.activeElement.tagName)));
      }
      assert.ok(!reached.includes('menu'), `${viewport.width} px: Tab reached the closed menu`);
      assert.ok(reached.some((r) => r === 'extCliente'), 'Tab reaches the view');
      await p.click(close || '#sidebarToggle');
      await p.focus('.nav-btn[data-view="clientes"]');
      assert.equal(await p.evaluate(() => document.activeElement.dataset.view), 'clientes', 'open: reachable');
    } finally {
      await p.close();
    }
  }
});

test('Enter in a report form starts it', async () => {
  const p = await br.newPage(WIDE);
  try {
    // the reloads between the cases find the fixture's job kept; the program knows none
    await p.route('**/api/jobs', (r) => r.fulfill({ json: [] }));
    await openPage(p);
    const job = { status: 'running', progress: 0.1, msg: 'Lendo pedidos 1/4' };
    const cases = [
      { view: 'extrair', v: 'ext', url: '/api/extract', field: '#extDt' },
      { view: 'produtos', v: 'prod', url: '/api/products-by-user', field: '#prodCliente' },
      { view: 'monitor', v: 'mon', url: '/api/monitor-product', field: '#monSkus', type: '123' },
      { view: 'comparar', v: 'cmp', url: '/api/compare', field: '#cmpDfa' },
    ];
    for (const c of cases) {
      await go(p, c.view);
      await p.waitForFunction((v) => document.querySelector(`#${v}Cliente`).value === 'Loja Demo', c.v);
      const starts = await fixtureJob(p, c.url, 'fixture-enter', job);
      if (c.type) await p.fill(c.field, c.type);
      await p.focus(c.field);
      await p.keyboard.press('Enter');
      await p.waitForSelector(`#${c.v}Stop`, { state: 'visible' });
      await p.keyboard.press('Enter');
      await h.quiet(p);
      assert.equal(starts.length, 1, c.view + ': started once; Enter does nothing while it runs');
      // The page leaves before the fixture does: a poll of its running job never reaches the
      // program, which knows no such job (a loaded machine can fire one in between).
      await p.goto('about:blank');
      await p.unroute('**' + c.url);
      await p.unroute('**/api/job/fixture-enter');
      await openPage(p);
    }
    // The stock-out view checks its files first: Enter reaches that check.
    await go(p, 'ruptura');
    br.dialogs.length = 0;
    await p.focus('#rupDf');
    await p.keyboard.press('Enter');
    await h.until(() => br.dialogs.length >= 1, 'the alert');
    assert.deepEqual(br.dialogs, ['Selecione o cliente e os dois arquivos (ou use os dados do Google conectado)']);
  } finally {
    await p.close();
  }
});

test('the "i" help tips open by keyboard and by touch', async () => {
  const p = await br.newPage(PHONE);
  try {
    await openPage(p);
    await go(p, 'monitor');
    await p.mouse.move(1, PHONE.height - 1); // the pointer off every badge: no hover
    const tip = '#view-monitor .help >> nth=0';
    const shown = () => p.isVisible(`${tip} >> .help-text`);
    assert.equal(await shown(), false);
    // keyboard: Tab from the field before it lands on the badge and shows the tip
    await p.focus('#monCliente');
    await p.keyboard.press('Tab');
    assert.equal(await p.evaluate(() => document.activeElement.classList.contains('help')), true);
    assert.equal(await shown(), true, 'focus by Tab shows it');
    await p.keyboard.press('Escape');
    await p.keyboard.press('Enter');
    assert.equal(await shown(), true, 'Enter opens it');
    await p.keyboard.press('Enter');
    await p.keyboard.press('Tab');
    assert.equal(await shown(), false, 'Enter closes it, and it goes with the focus');

    // touch: a real tap through the browser's touch input, not a mouse
    const cdp = await p.context().newCDPSession(p);
    // resolves once the click the tap makes has run through the page's own handlers
    const tap = async (x, y) => {
      await p.evaluate(() => {
        window.__tocou = new Promise((r) => {
          document.addEventListener('click', () => setTimeout(r, 0), { once: true, capture: true });
        });
      });
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      await p.evaluate(() => window.__tocou);
    };
    const box = await p.$eval(tip, (e) => e.getBoundingClientRect().toJSON());
    await tap(box.x + box.width / 2, box.y + box.height / 2);
    assert.equal(await shown(), true, 'a tap opens it');
    const [left, right] = await p.$eval(`#view-monitor .help .help-text`,
      (t) => [t.getBoundingClientRect().left, t.getBoundingClientRect().right]);
    assert.ok(left >= 0 && right <= PHONE.width, `the tip lies within the screen: ${left}..${right}`);
    assert.notEqual(await p.evaluate(() => document.activeElement.id), 'monSkus', 'the label did not take the tap');
    await p.screenshot({ path: path.join(h.OUT, 'ajuda-390x844.png') });
    await tap(200, 800);
    assert.equal(await shown(), false, 'a tap elsewhere closes it');
  } finally {
    await p.close();
  }
});

test('"Editar" brings the client form into view with the cursor in its first field', async () => {
  const p = await br.newPage(PHONE);
  try {
    const real = (await app.api('GET', '/api/clients')).json;
    const many = [...Array.from({ length: 12 }, (_, i) => ({ ...real[0], id: 1000 + i, nome: 'Loja ' + i })), ...real];
    await p.route('**/api/clients', (r) => (r.request().method() === 'GET' ? r.fulfill({ json: many }) : r.continue()));
    await openPage(p);
    await go(p, 'clientes');
    await p.waitForSelector('#clientList .client-row');
    const last = `.client-row[data-id="${real[0].id}"] >> text=Editar`;
    await p.$eval(`.client-row[data-id="${real[0].id}"]`, (e) => e.scrollIntoView({ block: 'end' }));
    const before = await p.$eval('#cliNome', (i) => i.getBoundingClientRect().top);
    assert.ok(before < 0, 'the form is scrolled away');
    await p.click(last);
    await p.waitForFunction(() => document.querySelector('#formTitle').textContent === 'Editar Cliente');
    await p.waitForFunction(() => document.activeElement.id === 'cliNome');
    const form = await p.$eval('#formTitle', (t) => t.closest('.card').getBoundingClientRect().top);
    assert.ok(form >= 0 && form < PHONE.height / 2, `the form's top at ${form}`);
    assert.equal(await p.$eval('#cliNome', (i) => i.value), real[0].nome);
    await shoot(p, 'clientes-editar-390x844');
  } finally {
    await p.close();
  }
});

// ---------------------------------------------------------------- the whole page

test('no request of the page ends in a missing file: every response under 400', async () => {
  const p = await br.newPage(WIDE);
  const bad = [];
  p.on('response', (r) => { if (r.status() >= 400) bad.push(r.status() + ' ' + r.url()); });
  p.on('requestfailed', (r) => bad.push('failed ' + r.url()));
  try {
    await openPage(p);
    const views = await p.$$eval('.nav-btn', (bs) => bs.filter((b) => !b.hidden).map((b) => b.dataset.view));
    for (const view of views) {
      await go(p, view);
      await p.waitForLoadState('networkidle');
    }
    assert.ok(await p.$eval('#logoImg', (i) => i.complete && i.naturalWidth > 0), 'the logo is shown');
    assert.deepEqual(bad, []);
    await p.setViewportSize(PHONE);
    await go(p, 'extrair');
    await shoot(p, 'extrair-vazio-390x844');
  } finally {
    await p.close();
  }
});
