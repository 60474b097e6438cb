'use strict';
// Browser tests of the Google box of the client form, its searchable pickers, the stock-out
// screen's reading of the shared Google status, and the schedule view. The Google and schedule
// routes are answered by a stand-in (`fakeRoutes`) with the shapes the program serves; clients,
// platforms and the page itself come from the real program in demo mode.
// Usage: node tests/browser/google_agenda.js <path to morvelta>.

// Moments are shown in the browser's zone: fix it so the expected texts are plain literals.
process.env.TZ = 'America/Sao_Paulo';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./harness');

const WIDE = { width: 1280, height: 800 };
const NARROW = { width: 800, height: 600 };
const RED = 'rgb(231, 76, 60)';

let app;
let br;
let demoId;

before(async () => {
  app = await h.startProgram();
  br = await h.startBrowser();
  // Refusals the stand-in answers with 4xx/5xx, and the requests it aborts, are logged by
  // Chromium as failed resources.
  br.expect.push(/\/api\/(google|agendamento|clients\/\d+\/(google|agendamento)).*(status of \d+|ERR_FAILED)/);
  br.expect.push(/\/static\/logo\.png: .*status of 404/);
  demoId = (await app.api('GET', '/api/clients')).json.find((c) => c.nome === 'Loja Demo').id;
});

// Everything a test did in the browser, checked once at the end.
after(() => h.finish(br, app));

// Answers the routes of `table` ({method, path regex, answer}) and records each call as
// {method, path, body}. An answer is a JSON value, {status, json} for another status, {raw}
// for a response of route.fulfill's own options, 'abort' for a request that fails, or a function of ({path, body, m}) giving one of these. Routes the
// table does not name go on to the program. Later entries win over earlier ones.
async function fakeRoutes(p) {
  const f = { calls: [], table: [] };
  f.on = (method, re, answer) => { f.table.unshift({ method, re, answer }); };
  f.of = (method, re) => f.calls.filter((c) => c.method === method && re.test(c.path));
  await p.route('**/api/**', async (route) => {
    const req = route.request();
    const url = new URL(req.url());
    const e = f.table.find((x) => x.method === req.method() && x.re.test(url.pathname));
    if (!e) return route.fallback();
    let body;
    try { body = req.postData() ? JSON.parse(req.postData()) : undefined; } catch { body = req.postData(); }
    f.calls.push({ method: req.method(), path: url.pathname, body });
    const a = typeof e.answer === 'function'
      ? await e.answer({ path: url.pathname, body, m: url.pathname.match(e.re) }) : e.answer;
    if (a === 'abort') return route.abort();
    if (a && typeof a === 'object' && a.raw) return route.fulfill(a.raw);
    if (a && typeof a === 'object' && 'status' in a && 'json' in a) {
      return route.fulfill({ status: a.status, json: a.json });
    }
    return route.fulfill({ json: a });
  });
  return f;
}

const GSTATUS = /^\/api\/google\/status$/;
const AGSTATUS = /^\/api\/agendamento\/status$/;

// A page whose Google and schedule status answer `google` and `agenda` (their defaults: both
// available, no accounts), opened on the program's page.
async function openPage({ google = { disponivel: true, motivo: null, mensagem: null, contas: [] },
  agenda = { disponivel: true, motivo: null, mensagem: null, dev_mode: false },
  viewport = WIDE, init } = {}) {
  const p = await br.newPage(viewport);
  if (init) await p.addInitScript(init);
  const f = await fakeRoutes(p);
  f.on('GET', GSTATUS, google);
  f.on('GET', AGSTATUS, agenda);
  await p.goto(app.url + '/');
  await p.waitForFunction(() => document.querySelectorAll('#cliPlatform option').length === 4);
  return { p, f };
}

async function go(p, view) {
  if ((await p.getAttribute('body', 'data-sidebar')) === 'hidden') {
    await p.click((await p.isVisible('#sidebarToggle')) ? '#sidebarToggle' : '#sidebarEdge');
  }
  await p.click(`.nav-btn[data-view="${view}"]`);
  await p.waitForSelector(`#view-${view}.active`);
}

const text = (p, sel) => p.$eval(sel, (e) => e.textContent);
const texts = (p, sel) => p.$$eval(sel, (es) => es.map((e) => e.textContent));
const color = (p, sel) => p.$eval(sel, (e) => getComputedStyle(e).color);
const untilText = (p, sel, want) => p.waitForFunction(([s, w]) => {
  const e = document.querySelector(s);
  return !!e && e.textContent === w;
}, [sel, want]);

// Saves the window as shown, scrolled so that `sel` (when given) is in view.
async function shoot(p, name, sel) {
  if (sel) await p.$eval(sel, (e) => e.scrollIntoView({ block: 'start' }));
  await h.settled(p);
  await p.screenshot({ path: path.join(h.OUT, name + '.png') });
}

// Opens the demo client in the form and waits until the Google box has drawn `marker`.
async function editDemo(p, marker) {
  await go(p, 'clientes');
  await p.evaluate((id) => editClient(id), demoId);
  await p.waitForSelector('#google-box-body ' + marker);
}

const LINK = { conta_id: 7, email: 'agencia@example.com', status: 'ok', ga4_property_id: '12345',
  ga4_nome: 'Loja GA4', gsc_site_url: 'sc-domain:loja.example' };
const CONTAS = [{ id: 7, email: 'agencia@example.com', status: 'ok', tem_ga: true, tem_gsc: true },
  { id: 9, email: 'antiga@example.com', status: 'expirada', tem_ga: true, tem_gsc: true }];
const NOTICE = 'Ao conectar, o Morvelta abre o navegador para voce autorizar o acesso somente leitura ao '
  + 'Google Analytics e ao Search Console (e ao e-mail da conta, so para identificar qual conta esta '
  + 'conectada). Os dados sao lidos direto do Google para este computador, apenas para montar os '
  + 'relatorios; nada e enviado a servidores da Morvelta. Voce pode revogar o acesso quando quiser '
  + '(botao Desconectar, ou em https://myaccount.google.com/permissions).';
const clientGoogle = () => new RegExp('^/api/clients/' + demoId + '/google$');

// ---------------------------------------------------------------- Google box

test('the Google box stays hidden while Google is unavailable or its status fails', async () => {
  for (const [name, google] of [['no client id', { disponivel: false, motivo: 'sem_config', mensagem: 'x', contas: [] }],
    ['Android host', { disponivel: false, motivo: 'android', mensagem: 'x', contas: [] }],
    ['failed request', 'abort'], ['server failure', { status: 500, json: { error: 'falhou' } }]]) {
    const { p, f } = await openPage({ google });
    await go(p, 'clientes');
    await p.evaluate((id) => editClient(id), demoId);
    await p.waitForFunction(() => document.querySelector('#formTitle').textContent === 'Editar Cliente');
    await h.quiet(p);
    assert.equal(await p.isVisible('#google-box'), false, name);
    assert.equal(f.of('GET', clientGoogle()).length, 0, name + ': no link asked');
    await p.close();
  }
});

test('a new client shows only the note to save first', async () => {
  const { p, f } = await openPage();
  await go(p, 'clientes');
  await p.waitForSelector('#google-box-body .g-nota');
  assert.equal(await text(p, '#google-box .google-box-title'), 'Google (Analytics + Search Console)');
  assert.equal(await text(p, '#google-box-body'),
    'Salve o cliente e clique em Editar para vincular uma conta Google (Analytics + Search Console).');
  assert.equal(await p.$$eval('#google-box-body button', (b) => b.length), 0);
  assert.deepEqual(f.calls.map((c) => c.path).filter((x) => x.startsWith('/api/clients/')), []);
  await shoot(p, 'google-box-novo-cliente', '#google-box');
  await p.close();
});

test('the box without a link: notice, linked accounts and the connect button', async () => {
  for (const c of [
    { name: 'no account', contas: [], options: null, buttons: ['Conectar conta Google'] },
    { name: 'two accounts', contas: CONTAS,
      options: [['7', 'agencia@example.com'], ['9', 'antiga@example.com (expirada)']],
      buttons: ['Escolher propriedades', 'Conectar outra conta Google'] },
  ]) {
    const { p, f } = await openPage({ google: { disponivel: true, motivo: null, mensagem: null, contas: c.contas } });
    f.on('GET', clientGoogle(), { vinculo: null });
    await editDemo(p, '.g-aviso');
    assert.equal(await text(p, '.g-aviso'), NOTICE, c.name);
    assert.equal(await text(p, '.g-aviso b'), 'somente leitura');
    assert.equal(await p.isVisible('#g-conta'), c.options !== null, c.name);
    if (c.options) {
      assert.equal(await text(p, 'label[for="g-conta"]'), 'Usar uma conta Google ja conectada');
      assert.deepEqual(await p.$$eval('#g-conta option', (os) => os.map((o) => [o.value, o.textContent])), c.options);
    }
    assert.deepEqual(await texts(p, '#google-box-body button'), c.buttons, c.name);
    assert.equal(await text(p, '#google-msg'), '');
    if (c.options) await shoot(p, 'google-box-contas', '#google-box');
    await p.close();
  }
});

test('the box with a link: account, property, site and the buttons, also when expired', async () => {
  const cases = [
    { name: 'named property and site', link: LINK,
      lines: 'Conta: agencia@example.comGA4: Loja GA4Search Console: sc-domain:loja.example',
      buttons: ['Alterar', 'Desvincular'] },
    { name: 'property without name, no site', link: { ...LINK, ga4_nome: '', gsc_site_url: '' },
      lines: 'Conta: agencia@example.comGA4: 12345Search Console: nenhum', italics: ['nenhum'],
      buttons: ['Alterar', 'Desvincular'] },
    { name: 'site only', link: { ...LINK, ga4_property_id: '', ga4_nome: '' },
      lines: 'Conta: agencia@example.comGA4: nenhumaSearch Console: sc-domain:loja.example', italics: ['nenhuma'],
      buttons: ['Alterar', 'Desvincular'] },
    { name: 'expired account', link: { ...LINK, status: 'expirada' },
      lines: 'Conta: agencia@example.com (conexao expirada)GA4: Loja GA4Search Console: sc-domain:loja.example',
      buttons: ['Reconectar', 'Alterar', 'Desvincular'], expired: true },
    { name: 'markup in the values', link: { ...LINK, email: '<b>x</b>"@example.com', ga4_nome: 'A & B <i>' },
      lines: 'Conta: <b>x</b>"@example.comGA4: A & B <i>Search Console: sc-domain:loja.example',
      buttons: ['Alterar', 'Desvincular'] },
  ];
  const { p, f } = await openPage();
  for (const c of cases) {
    f.on('GET', clientGoogle(), { vinculo: c.link });
    await editDemo(p, '.g-vinculo');
    assert.equal(await text(p, '.g-vinculo'), c.lines, c.name);
    assert.deepEqual(await texts(p, '.g-vinculo i'), c.italics || [], c.name);
    assert.deepEqual(await texts(p, '#google-box-body button'), c.buttons, c.name);
    if (c.expired) {
      assert.equal(await color(p, '.g-vinculo span'), RED);
      assert.ok(await p.$eval('#google-box-body button', (b) => b.classList.contains('btn-primary')));
      await shoot(p, 'google-box-expirada', '#google-box');
    }
    await p.click('#btnLimpar');
    await p.waitForSelector('#google-box-body .g-nota');
  }
  await p.close();
});

test('unlinking and disconnecting ask first and redraw the box', async () => {
  const { p, f } = await openPage({ google: { disponivel: true, motivo: null, mensagem: null, contas: CONTAS } });
  let linked = LINK;
  f.on('GET', clientGoogle(), () => ({ vinculo: linked }));
  f.on('DELETE', clientGoogle(), () => { linked = null; return { ok: true }; });
  f.on('GET', /^\/api\/google\/contas\/7\/opcoes$/, { ga4: [], gsc: [], erros: {} });
  f.on('POST', /^\/api\/google\/contas\/7\/desconectar$/, () => { linked = null; return { ok: true }; });
  await editDemo(p, '.g-vinculo');

  br.dialogs.length = 0;
  br.answer = () => false;
  await p.click('#google-box-body button:text-is("Desvincular")');
  await h.until(() => br.dialogs.length >= 1, 'the question');
  await h.quiet(p);
  assert.deepEqual(br.dialogs, ['Desvincular a conta Google deste cliente? A conta continua conectada e pode ser usada em outros clientes.']);
  assert.equal(f.of('DELETE', clientGoogle()).length, 0, 'a dismissed question sends nothing');
  br.answer = () => true;
  await p.click('#google-box-body button:text-is("Desvincular")');
  await p.waitForSelector('#google-box-body .g-aviso');
  assert.equal(f.of('DELETE', clientGoogle()).length, 1);

  linked = LINK;
  await p.click('#btnLimpar');
  await editDemo(p, '.g-vinculo');
  await p.click('#google-box-body button:text-is("Alterar")');
  await p.waitForSelector('#g-ga4-q');
  br.dialogs.length = 0;
  await p.click('#google-box-body button:text-is("Desconectar esta conta Google")');
  await p.waitForSelector('#google-box-body .g-aviso');
  assert.deepEqual(br.dialogs, ['Desconectar esta conta Google? O acesso e revogado e TODOS os clientes vinculados a ela perdem o vinculo.']);
  assert.equal(f.of('POST', /\/desconectar$/).length, 1);
  assert.equal(await p.evaluate(() => GSEL.escolhendo), false, 'the picker is closed');
  await p.close();
});

test('connecting: the address to copy, polling until ok, then the picker of the new account', async () => {
  // The page polls every 1.5 s and gives up after 10 minutes: a fake clock runs those.
  const p = await br.newPage(WIDE);
  await p.clock.install();
  const f = await fakeRoutes(p);
  let contas = [];
  f.on('GET', GSTATUS, () => ({ disponivel: true, motivo: null, mensagem: null, contas }));
  f.on('GET', AGSTATUS, { disponivel: false, motivo: 'android', mensagem: 'x', dev_mode: false });
  f.on('GET', clientGoogle(), { vinculo: null });
  f.on('GET', /^\/api\/google\/contas\/11\/opcoes$/, { ga4: [{ id: '1', nome: 'P', conta: '' }], gsc: [], erros: {} });
  await p.goto(app.url + '/');
  await p.waitForFunction(() => document.querySelectorAll('#cliPlatform option').length === 4);
  await editDemo(p, '.g-aviso');

  const AUTH = 'https://accounts.example/o/oauth2/v2/auth?client_id=abc&state=st-1';
  const polls = [{ status: 'pendente', mensagem: '' }, 'abort',
    { status: 'processando', mensagem: '' }, { status: 'ok', mensagem: '', conta_id: 11, email: 'nova@example.com' }];
  f.on('POST', /^\/api\/google\/connect$/, { state: 'st-1', url: AUTH, aberto: false });
  f.on('GET', /^\/api\/google\/connect\/st-1$/, () => polls.shift() ?? { status: 'ok', conta_id: 11 });
  await p.click('#google-box-body button:text-is("Conectar conta Google")');
  await untilText(p, '#google-msg', 'Autorize o acesso na aba do navegador que abriu e volte aqui.'
    + 'O navegador nao abriu sozinho: copie este link e abra manualmente:');
  assert.equal(await p.inputValue('#g-url'), AUTH);
  assert.equal(await p.$eval('#g-url', (i) => i.readOnly), true);
  await p.click('#g-url');
  assert.equal(await p.evaluate(() => {
    const i = document.querySelector('#g-url');
    return i.value.slice(i.selectionStart, i.selectionEnd);
  }), AUTH, 'a click selects the whole address');
  await shoot(p, 'google-box-conectando', '#google-box');
  contas = [{ id: 11, email: 'nova@example.com', status: 'ok', tem_ga: true, tem_gsc: true }];
  const polled = () => f.of('GET', /^\/api\/google\/connect\/st-1$/).length;
  for (let i = 1; i <= 3; i++) {
    await p.clock.runFor(1500);
    await h.until(() => polled() >= i, 'poll ' + i);
    await h.quiet(p); // the page takes the answer
  }
  assert.equal(f.of('GET', /^\/api\/google\/connect\/st-1$/).length, 3, 'a failed poll is only skipped');
  assert.equal(f.of('GET', /\/contas\/11\/opcoes$/).length, 0, 'still waiting');
  await p.clock.runFor(1500);
  await p.waitForSelector('#g-ga4-q');
  assert.equal(await p.evaluate(() => PAGINA.google.contas.map((c) => c.email).join()), 'nova@example.com',
    'the status is loaded again');
  const pollsSoFar = f.of('GET', /^\/api\/google\/connect\/st-1$/).length;
  await p.clock.runFor(6000);
  assert.equal(f.of('GET', /^\/api\/google\/connect\/st-1$/).length, pollsSoFar, 'polling stopped at ok');
  await p.close();
});

test('connecting fails: the request, a refusal, the flow error and the ten-minute limit', async () => {
  const p = await br.newPage(WIDE);
  await p.clock.install();
  const f = await fakeRoutes(p);
  f.on('GET', GSTATUS, { disponivel: true, motivo: null, mensagem: null, contas: [] });
  f.on('GET', AGSTATUS, { disponivel: false, motivo: 'android', mensagem: 'x', dev_mode: false });
  f.on('GET', clientGoogle(), { vinculo: null });
  await p.goto(app.url + '/');
  await p.waitForFunction(() => document.querySelectorAll('#cliPlatform option').length === 4);
  await editDemo(p, '.g-aviso');
  const cases = [
    { name: 'request failed', connect: 'abort', want: 'Erro ao iniciar a conexao.' },
    { name: 'refused', connect: { status: 400, json: { error: 'Google nao configurado <neste> computador.', motivo: 'sem_config' } },
      want: 'Google nao configurado <neste> computador.' },
    { name: 'flow error', connect: { state: 'e1', url: 'u', aberto: true },
      polls: [{ status: 'erro', mensagem: 'Voce cancelou a autorizacao no Google.' }],
      want: 'Voce cancelou a autorizacao no Google.' },
    { name: 'expired without a message', connect: { state: 'e2', url: 'u', aberto: true },
      polls: [{ status: 'expirado', mensagem: '' }], want: 'Nao foi possivel conectar.' },
    { name: 'ten minutes pass', connect: { state: 'e3', url: 'u', aberto: true }, pending: true,
      want: 'Tempo esgotado. Tente conectar de novo.' },
  ];
  for (const c of cases) {
    f.on('POST', /^\/api\/google\/connect$/, c.connect);
    const polls = c.polls ? [...c.polls] : [];
    f.on('GET', /^\/api\/google\/connect\/e\d$/, () => polls.shift() ?? { status: 'pendente', mensagem: '' });
    await p.click('#google-box-body .btn-primary');
    if (c.connect.state) {
      await untilText(p, '#google-msg', 'Autorize o acesso na aba do navegador que abriu e volte aqui.');
      assert.equal(await p.isVisible('#g-url'), false, c.name + ': the browser opened, no address to copy');
      if (c.pending) {
        // a jump fires the due poll once
        await p.clock.fastForward(598000);
        await h.until(() => f.of('GET', new RegExp('^/api/google/connect/' + c.connect.state + '$')).length >= 1,
          c.name + ': the due poll');
        await h.quiet(p);
        assert.equal(await text(p, '#google-msg'), 'Autorize o acesso na aba do navegador que abriu e volte aqui.',
          c.name + ': still waiting before ten minutes');
        await p.clock.fastForward(3000);
      } else {
        await p.clock.runFor(1500);
      }
    }
    await untilText(p, '#google-msg', c.want);
    assert.equal(await color(p, '#google-msg'), RED, c.name);
    const n = f.calls.length;
    await p.clock.runFor(4500);
    assert.equal(f.calls.length, n, c.name + ': nothing polls any more');
  }
  await p.close();
});

// ---------------------------------------------------------------- pickers

// 450 properties named "Propriedade NNN", one of them with id 12345 under "Conta Acentuação",
// and three sites, one of them with São in its name.
const PROPS = Array.from({ length: 450 }, (_, i) => ({
  id: i === 77 ? '12345' : String(500000 + i),
  nome: 'Propriedade ' + String(i).padStart(3, '0'),
  conta: i === 77 ? 'Conta Acentuação' : 'Agencia',
}));
const SITES = [{ site_url: 'https://www.lojasão.example/', permissao: 'siteOwner' },
  { site_url: 'sc-domain:loja.example', permissao: 'siteFullUser' },
  { site_url: 'https://outra.example/', permissao: 'siteRestrictedUser' }];

async function openPicker(opcoes, link = LINK) {
  const { p, f } = await openPage({ google: { disponivel: true, motivo: null, mensagem: null, contas: CONTAS } });
  let linked = link;
  f.on('GET', clientGoogle(), () => ({ vinculo: linked }));
  f.on('GET', /^\/api\/google\/contas\/(7|9)\/opcoes$/, opcoes);
  f.on('PUT', clientGoogle(), ({ body }) => {
    if (body.gsc_site_url === 'https://outra.example/') return { status: 400, json: { error: 'Conta Google nao encontrada.', motivo: 'conta_inexistente' } };
    linked = { ...body, email: 'agencia@example.com', status: 'ok' };
    return { ok: true };
  });
  await editDemo(p, linked ? '.g-vinculo' : '.g-aviso');
  await p.click(linked ? '#google-box-body button:text-is("Alterar")' : '#google-box-body button:text-is("Escolher propriedades")');
  await p.waitForSelector('#g-ga4-q');
  return { p, f };
}

const drawn = (p, id) => p.$$eval(`#${id}-list .gcombo-it`, (its) => its.map((i) => i.firstChild.textContent));
const info = (p, id) => p.$$eval(`#${id}-list .gcombo-info`, (e) => e.map((x) => x.textContent));
const activeIndex = (p, id) => p.$$eval(`#${id}-list .gcombo-it`, (its) => its.findIndex((i) => i.classList.contains('ativo')));

test('the picker: texts, preselection from the link, and the per-list errors', async () => {
  const { p } = await openPicker({ ga4: PROPS.slice(70, 80), gsc: SITES, erros: { gsc: 'O Google recusou a consulta (HTTP 403).' } });
  assert.equal(await text(p, '#google-box-body .g-nota'), 'Escolha a propriedade e o site desta loja (pode deixar um deles em branco).');
  assert.deepEqual(await texts(p, '#google-box-body label'), ['Propriedade do Google Analytics (GA4)', 'Site do Search Console']);
  assert.deepEqual(await p.$$eval('.gcombo input[type=text]', (is) => is.map((i) => i.placeholder)),
    ['Nenhuma (digite para buscar por nome, ID ou conta)', 'Nenhum (digite para buscar pelo site)']);
  assert.deepEqual(await p.$$eval('.gcombo input[type=text]', (is) => is.map((i) => [i.autocomplete, i.spellcheck])),
    [['off', false], ['off', false]]);
  assert.deepEqual(await texts(p, '.g-erro-lista'), ['O Google recusou a consulta (HTTP 403).']);
  assert.deepEqual(await texts(p, '#google-box-body button'), ['Salvar vinculo', 'Cancelar', 'Desconectar esta conta Google']);
  // the link uses this account: its property and site are chosen
  assert.deepEqual([await p.inputValue('#g-ga4'), await p.inputValue('#g-ga4-q')], ['12345', 'Propriedade 077 (12345)']);
  assert.deepEqual([await p.inputValue('#g-gsc'), await p.inputValue('#g-gsc-q')], ['sc-domain:loja.example', 'sc-domain:loja.example']);
  await p.click('#g-gsc-q');
  assert.deepEqual(await p.$$eval('#g-gsc-list .gcombo-it', (its) => its.map((i) => [i.firstChild.textContent,
    i.querySelector('.s') ? i.querySelector('.s').textContent : null, i.className])), [
    ['Nenhum', null, 'gcombo-it'],
    ['https://www.lojasão.example/', 'Prefixo de URL', 'gcombo-it'],
    ['sc-domain:loja.example', 'Propriedade de domínio', 'gcombo-it ativo sel'],
    ['https://outra.example/', 'Prefixo de URL', 'gcombo-it'],
  ]);
  assert.equal(await p.$eval('#g-gsc-list .gcombo-it i', (e) => e.textContent), 'Nenhum', 'the empty option in italics');
  await shoot(p, 'google-picker-sites', '#google-box');
  await p.keyboard.press('Escape');
  await p.close();

  // the picker of another account than the link's (as after connecting a new one): nothing
  // is preselected
  const other = await openPicker({ ga4: PROPS.slice(70, 80), gsc: SITES, erros: {} }, { ...LINK, conta_id: 9 });
  assert.equal(await other.p.inputValue('#g-ga4'), '12345', 'the linked account 9 preselects');
  await other.p.evaluate(() => googleEscolher(7));
  await other.p.waitForFunction(() => GSEL.contaId === 7 && !!document.querySelector('#g-ga4-q'));
  assert.deepEqual([await other.p.inputValue('#g-ga4'), await other.p.inputValue('#g-ga4-q'),
    await other.p.inputValue('#g-gsc')], ['', '', '']);
  await other.p.close();
});

test('picker search ignores accents and case, and finds ids and accounts', async () => {
  const { p } = await openPicker({ ga4: PROPS, gsc: SITES, erros: {} });
  const cases = [
    ['g-gsc', 'sao', ['https://www.lojasão.example/'], []],
    ['g-gsc', 'SÃO', ['https://www.lojasão.example/'], []],
    ['g-gsc', 'domínio', ['sc-domain:loja.example'], []],
    ['g-ga4', '12345', ['Propriedade 077'], []],
    ['g-ga4', 'acentuacao', ['Propriedade 077'], []],
    ['g-ga4', 'nenhuma', [], ['Nenhum resultado para "nenhuma"']],
    ['g-gsc', '  zzz  ', [], ['Nenhum resultado para "zzz"']],
  ];
  for (const [id, typed, want, lines] of cases) {
    await p.fill(`#${id}-q`, typed);
    assert.deepEqual([await drawn(p, id), await info(p, id)], [want, lines], `${id} ${typed}`);
    if (want.length) assert.equal(await activeIndex(p, id), 0, 'a search highlights the first');
    await p.keyboard.press('Escape');
  }
  await p.close();
});

test('a picker with 450 matches draws 300, arrows wrap, Enter and a click choose', async () => {
  const { p } = await openPicker({ ga4: PROPS, gsc: SITES, erros: {} }, null);
  assert.deepEqual([await p.inputValue('#g-ga4'), await p.inputValue('#g-ga4-q')], ['', ''], 'nothing chosen');
  await p.click('#g-ga4-q');
  assert.equal((await drawn(p, 'g-ga4')).length, 300);
  assert.deepEqual(await info(p, 'g-ga4'), ['Mostrando 300 de 451. Digite mais para refinar.'], 'all options and the empty one');
  assert.equal(await activeIndex(p, 'g-ga4'), 0, 'the chosen (empty) option is highlighted');
  await p.keyboard.type('propriedade');
  const items = await drawn(p, 'g-ga4');
  assert.deepEqual([items.length, items[0], items[299]], [300, 'Propriedade 000', 'Propriedade 299']);
  assert.deepEqual(await info(p, 'g-ga4'), ['Mostrando 300 de 450. Digite mais para refinar.']);
  await shoot(p, 'google-picker-450', '#google-box');
  await p.keyboard.press('ArrowUp');
  assert.equal(await activeIndex(p, 'g-ga4'), 299, 'up on the first wraps to the 300th');
  assert.ok(await p.$eval('#g-ga4-list', (l) => {
    const a = l.querySelector('.ativo').getBoundingClientRect();
    const box = l.getBoundingClientRect();
    return a.top >= box.top && a.bottom <= box.bottom;
  }), 'the highlighted item is scrolled into view');
  await p.keyboard.press('ArrowDown');
  assert.equal(await activeIndex(p, 'g-ga4'), 0, 'down on the 300th wraps to the first');
  await p.keyboard.press('ArrowDown');
  await p.keyboard.press('ArrowDown');
  await p.keyboard.press('Enter');
  assert.deepEqual([await p.inputValue('#g-ga4'), await p.inputValue('#g-ga4-q')], ['500002', 'Propriedade 002 (500002)']);
  assert.equal(await p.$eval('#g-ga4-wrap', (w) => w.classList.contains('aberto')), false, 'Enter closes the list');

  // typing and leaving without choosing brings the chosen label back: by Escape, by blur
  for (const leave of ['Escape', 'blur']) {
    await p.click('#g-ga4-q');
    await p.keyboard.type('xyz');
    if (leave === 'Escape') await p.keyboard.press('Escape');
    else await p.click('#google-box-body .g-nota');
    assert.deepEqual([await p.inputValue('#g-ga4'), await p.inputValue('#g-ga4-q')], ['500002', 'Propriedade 002 (500002)'], leave);
    assert.equal(await p.$eval('#g-ga4-wrap', (w) => w.classList.contains('aberto')), false, leave);
  }
  // arrow down on a closed list opens it with every option, the chosen one highlighted
  await p.focus('#g-ga4-q');
  await p.keyboard.press('Escape');
  await p.keyboard.press('ArrowDown');
  assert.equal(await p.$eval('#g-ga4-wrap', (w) => w.classList.contains('aberto')), true);
  assert.equal(await activeIndex(p, 'g-ga4'), 3);
  await p.keyboard.press('Escape');

  // a mouse press on an item chooses it
  await p.click('#g-gsc-q');
  await p.click('#g-gsc-list .gcombo-it:nth-child(3)');
  assert.deepEqual([await p.inputValue('#g-gsc'), await p.inputValue('#g-gsc-q')], ['sc-domain:loja.example', 'sc-domain:loja.example']);
  assert.equal(await p.$eval('#g-gsc-wrap', (w) => w.classList.contains('aberto')), false);
  // choosing the empty option clears the field
  await p.click('#g-gsc-q');
  await p.click('#g-gsc-list .gcombo-it:nth-child(1)');
  assert.deepEqual([await p.inputValue('#g-gsc'), await p.inputValue('#g-gsc-q')], ['', '']);
  await p.close();
});

test('saving the link sends the choice; a refusal keeps the picker, Cancelar and Voltar redraw', async () => {
  const { p, f } = await openPicker({ ga4: PROPS.slice(0, 5), gsc: SITES, erros: {} }, null);
  // a refusal: alerted, the picker stays
  await p.click('#g-gsc-q');
  await p.click('#g-gsc-list .gcombo-it:nth-child(4)');
  br.dialogs.length = 0;
  await p.click('#google-box-body button:text-is("Salvar vinculo")');
  await h.until(() => br.dialogs.length >= 1, 'the alert');
  assert.deepEqual(br.dialogs, ['Conta Google nao encontrada.']);
  assert.equal(await p.isVisible('#g-ga4-q'), true, 'the picker stays open');
  // a property and a site
  await p.fill('#g-ga4-q', '001');
  await p.keyboard.press('Enter');
  await p.click('#g-gsc-q');
  await p.click('#g-gsc-list .gcombo-it:nth-child(3)');
  await p.click('#google-box-body button:text-is("Salvar vinculo")');
  await p.waitForSelector('.g-vinculo');
  assert.deepEqual(f.of('PUT', clientGoogle()).map((c) => c.body), [
    { conta_id: 7, ga4_property_id: '', ga4_nome: '', gsc_site_url: 'https://outra.example/' },
    { conta_id: 7, ga4_property_id: '500001', ga4_nome: 'Propriedade 001', gsc_site_url: 'sc-domain:loja.example' },
  ]);
  assert.equal(await text(p, '.g-vinculo'), 'Conta: agencia@example.comGA4: Propriedade 001Search Console: sc-domain:loja.example');
  assert.equal(await p.evaluate(() => GSEL.escolhendo), false);

  // Cancelar closes the picker
  await p.click('#google-box-body button:text-is("Alterar")');
  await p.waitForSelector('#g-ga4-q');
  await p.click('#google-box-body button:text-is("Cancelar")');
  await p.waitForSelector('.g-vinculo');

  // the options fail: the error in red and Voltar
  for (const [answer, want] of [['abort', 'Erro ao consultar o Google.'],
    [{ status: 401, json: { error: 'A conexao com o Google expirou ou foi revogada. Reconecte a conta na tela Clientes (editar o cliente).', motivo: 'reconectar' } },
      'A conexao com o Google expirou ou foi revogada. Reconecte a conta na tela Clientes (editar o cliente).']]) {
    f.on('GET', /^\/api\/google\/contas\/7\/opcoes$/, answer);
    await p.click('#google-box-body button:text-is("Alterar")');
    await untilText(p, '.g-erro', want);
    assert.equal(await color(p, '.g-erro'), RED);
    assert.equal(await p.evaluate(() => GSEL.escolhendo), false, 'the picker counts as closed');
    await p.click('#google-box-body button:text-is("Voltar")');
    await p.waitForSelector('.g-vinculo');
  }
  await p.close();
});

test('a redraw keeps the picker open for its account; opening a client or clearing closes it', async () => {
  const { p, f } = await openPicker({ ga4: PROPS.slice(0, 5), gsc: SITES, erros: {} });
  await p.evaluate(() => googleRenderBox());
  await p.waitForSelector('#g-ga4-q');
  assert.equal(f.of('GET', /\/contas\/7\/opcoes$/).length, 2, 'drawn again for the same account');
  await go(p, 'extrair');
  await go(p, 'clientes');
  await p.waitForSelector('#g-ga4-q');
  await p.evaluate((id) => editClient(id), demoId);
  await p.waitForSelector('.g-vinculo');
  await p.click('#google-box-body button:text-is("Alterar")');
  await p.waitForSelector('#g-ga4-q');
  await p.click('#btnLimpar');
  await p.waitForSelector('#google-box-body .g-nota');
  assert.equal(await p.evaluate(() => GSEL.escolhendo), false);
  await p.close();
});

// ---------------------------------------------------------------- stock-out screen

test('the stock-out screen reads the shared Google status: choices, hint, or nothing', async () => {
  for (const c of [
    { name: 'available, linked', google: { disponivel: true, contas: CONTAS }, link: { vinculo: LINK },
      gsc: 'Usar dados do Google (sc-domain:loja.example)', ga: 'Usar dados do Google (Loja GA4)', hint: null },
    { name: 'available, not linked', google: { disponivel: true, contas: [] }, link: { vinculo: null },
      gsc: null, ga: null, hint: 'Dica: conecte a conta Google deste cliente para buscar o Search Console e o GA direto, sem arquivos. Conectar agora' },
    { name: 'available, link request fails', google: { disponivel: true, contas: [] }, link: 'abort',
      gsc: null, ga: null, hint: 'Dica: conecte a conta Google deste cliente para buscar o Search Console e o GA direto, sem arquivos. Conectar agora' },
    { name: 'status fails', google: 'abort', link: { vinculo: LINK }, gsc: null, ga: null, hint: null, noLinkAsked: true },
    { name: 'unavailable', google: { disponivel: false, motivo: 'sem_config', mensagem: 'x', contas: [] },
      link: { vinculo: LINK }, gsc: null, ga: null, hint: null, noLinkAsked: true },
  ]) {
    const { p, f } = await openPage({ google: c.google });
    f.on('GET', clientGoogle(), c.link);
    await go(p, 'ruptura');
    await p.waitForFunction(() => document.querySelector('#rupCliente').value === 'Loja Demo');
    await h.quiet(p);
    for (const [src, want] of [['Gsc', c.gsc], ['Ga', c.ga]]) {
      assert.equal(await p.isVisible(`#rup${src}Google`), want !== null, `${c.name}: ${src}`);
      if (want) assert.equal(await text(p, `#rup${src}Alvo`), want, c.name);
      assert.equal(await p.isVisible(`#rup${src}Area`), want === null, `${c.name}: ${src} file area`);
    }
    assert.equal(await p.isVisible('#rupHint'), c.hint !== null, c.name + ': hint');
    if (c.hint) assert.equal(await text(p, '#rupHint'), c.hint, c.name);
    if (c.noLinkAsked) assert.equal(f.of('GET', clientGoogle()).length, 0, c.name + ': no link asked');
    if (c.name === 'available, linked') await shoot(p, 'ruptura-google');
    await p.close();
  }
});

// ---------------------------------------------------------------- schedule view

const CLIENTS = [
  { id: 3, nome: 'Café & Cia <b>', platform: 'vtex', avisa_me: '' },
  { id: 5, nome: 'Loja Norte', platform: 'vtex', avisa_me: 'sim' },
];
const agRoute = (cid, rest = '') => new RegExp('^/api/clients/' + cid + '/agendamento' + rest + '$');
const SEMANAL = { cliente_id: 5, tipo: 'semanal', horario: '08:30', data: '', dias_semana: 'MON,WED,FRI',
  pasta_destino: '/home/u/Agendamentos/Loja Norte', task_name: 'Morvelta\\Estoque - 5',
  criado_em: '2026-09-01T10:00:00-03:00', proxima_execucao: '2026-09-14T08:30:00-03:00' };

// The schedule view over a stand-in that keeps one schedule per client in `store`.
async function openAgenda({ clients = CLIENTS, store = {}, runs = [], agenda, init, viewport } = {}) {
  const { p, f } = await openPage({ agenda, init, viewport });
  f.on('GET', /^\/api\/clients$/, clients);
  f.on('GET', /^\/api\/clients\/(\d+)\/agendamento$/, ({ m }) => ({
    agendamento: store[m[1]] ?? null,
    pasta_sugerida: '/home/u/Agendamentos/' + (clients.find((c) => String(c.id) === m[1])?.nome ?? ''),
  }));
  f.on('PUT', /^\/api\/clients\/(\d+)\/agendamento$/, ({ m, body }) => {
    if (body.tipo === 'unico' && body.data < '2026-01-01') {
      return { status: 400, json: { error: 'Escolha uma data/hora no futuro.', motivo: 'data_no_passado' } };
    }
    const dias = body.tipo === 'semanal' ? body.dias_semana.join(',') : '';
    store[m[1]] = { ...SEMANAL, cliente_id: Number(m[1]), tipo: body.tipo, horario: body.horario,
      data: body.tipo === 'unico' ? body.data : '', dias_semana: dias, pasta_destino: body.pasta_destino };
    return { agendamento: store[m[1]] };
  });
  f.on('DELETE', /^\/api\/clients\/(\d+)\/agendamento$/, ({ m }) => { delete store[m[1]]; return { ok: true }; });
  f.on('GET', /^\/api\/agendamentos$/, () => Object.values(store).map((s) => ({ ...s,
    cliente_nome: clients.find((c) => c.id === s.cliente_id)?.nome })));
  f.on('GET', /^\/api\/agendamentos\/execucoes$/, runs);
  await go(p, 'agendamentos');
  await p.waitForFunction(() => !document.querySelector('#ag-page-log').textContent.startsWith('Carregando'));
  return { p, f, store };
}

test('the side bar button follows the schedule status', async () => {
  for (const [name, agenda, shown] of [
    ['available', { disponivel: true, motivo: null, mensagem: null, dev_mode: false }, true],
    ['Android host', { disponivel: false, motivo: 'android', mensagem: 'Agendamento de estoque ainda nao esta disponivel no Android.', dev_mode: false }, false],
    ['failed request', 'abort', false],
  ]) {
    const { p } = await openPage({ agenda });
    await h.quiet(p);
    assert.equal(await p.isVisible('#nav-agendamentos'), shown, name);
    if (shown) assert.equal(await text(p, '#nav-agendamentos'), '\u{1F4C5}\u00a0 Agendamentos');
    // the view itself draws nothing where schedules are unavailable
    await p.evaluate(() => nav('agendamentos'));
    await h.quiet(p);
    assert.equal(await p.isVisible('#agendamento-box-body'), shown, name + ': the view');
    await p.close();
  }
});

test('the schedule view: titles, client select by id, empty list and log, the new form', async () => {
  const { p, f } = await openAgenda();
  assert.equal(await text(p, '#view-agendamentos .view-sub'), 'Extracao automatica de estoque com historico de evolucao ao longo do tempo');
  assert.deepEqual(await texts(p, '#view-agendamentos .card-title'),
    ['Configurar Agendamento', 'Clientes com agendamento ativo', 'Ultimas execucoes']);
  assert.deepEqual(await p.$$eval('#ag-client option', (os) => os.map((o) => [o.value, o.textContent])),
    [['3', 'Café & Cia <b>'], ['5', 'Loja Norte']]);
  assert.equal(await text(p, '#ag-page-list'), 'Nenhum cliente com agendamento ativo ainda. Escolha um cliente acima pra configurar.');
  assert.equal(await text(p, '#ag-page-log'), 'Nenhuma execucao registrada ainda.');
  // a new schedule: daily at 09:00, no date, the suggested folder
  assert.deepEqual(await p.$$eval('#ag-tipo option', (os) => os.map((o) => [o.value, o.textContent])),
    [['diario', 'Todo dia'], ['semanal', 'Dias especificos da semana'], ['unico', 'Uma data especifica']]);
  assert.deepEqual([await p.inputValue('#ag-tipo'), await p.inputValue('#ag-horario'), await p.inputValue('#ag-data'),
    await p.inputValue('#ag-pasta')], ['diario', '09:00', '', '/home/u/Agendamentos/Café & Cia <b>']);
  assert.equal(await text(p, '#ag-salvar'), 'Ativar agendamento');
  assert.equal(await p.isVisible('#agendamento-box-body button:text-is("Cancelar edicao")'), false);
  assert.equal(await p.isVisible('#ag-btn-pasta'), false, 'no folder picker outside the window');
  assert.equal(await text(p, '#agendamento-box-body .tip'), 'Onde o Excel de cada extracao agendada e salvo. Pasta padrao criada automaticamente; pode trocar por qualquer pasta que o Windows deixe gravar.');
  assert.deepEqual(await p.$$eval('.ag-dia', (cs) => cs.map((c) => [c.value, c.parentElement.textContent.trim()])),
    [['MON', 'Seg'], ['TUE', 'Ter'], ['WED', 'Qua'], ['THU', 'Qui'], ['FRI', 'Sex'], ['SAT', 'Sáb'], ['SUN', 'Dom']]);
  // each type shows its own fields
  for (const [tipo, data, dias] of [['diario', false, false], ['semanal', false, true], ['unico', true, false]]) {
    await p.selectOption('#ag-tipo', tipo);
    assert.deepEqual([await p.isVisible('#ag-data-field'), await p.isVisible('#ag-dias-field')], [data, dias], tipo);
  }
  await shoot(p, 'agendamentos-novo-1280x800');
  // changing the client redraws the box for it
  await p.selectOption('#ag-client', '5');
  await p.waitForFunction(() => document.querySelector('#ag-pasta')?.value === '/home/u/Agendamentos/Loja Norte');
  assert.ok(f.of('GET', agRoute(5)).length >= 1);
  await p.close();

  const none = await openAgenda({ clients: [] });
  assert.deepEqual(await none.p.$$eval('#ag-client option', (os) => os.map((o) => [o.value, o.textContent])),
    [['', 'Nenhum cliente cadastrado']]);
  assert.equal(await text(none.p, '#agendamento-box-body'), 'Nenhum cliente cadastrado ainda -- cadastre um em Clientes.');
  await none.p.close();
});

test('saving: weekly without a day sends nothing; each type sends its fields and shows its summary', async () => {
  const { p, f, store } = await openAgenda();
  await p.selectOption('#ag-tipo', 'semanal');
  await p.click('#ag-salvar');
  await untilText(p, '#ag-msg', 'Escolha pelo menos 1 dia da semana.');
  assert.equal(await color(p, '#ag-msg'), RED);
  assert.equal(f.of('PUT', agRoute(3)).length, 0, 'no request');

  const cases = [
    { tipo: 'semanal', horario: '08:30', days: ['FRI', 'MON', 'WED'],
      body: { tipo: 'semanal', horario: '08:30', data: '', pasta_destino: '/tmp/agenda', dias_semana: ['MON', 'WED', 'FRI'] },
      summary: 'Semanalmente: segunda, quarta e sexta às 08:30' },
    { tipo: 'semanal', horario: '07:05', days: ['SAT'],
      body: { tipo: 'semanal', horario: '07:05', data: '', pasta_destino: '/tmp/agenda', dias_semana: ['SAT'] },
      summary: 'Semanalmente: sábado às 07:05' },
    { tipo: 'diario', horario: '23:59', days: [],
      body: { tipo: 'diario', horario: '23:59', data: '', pasta_destino: '/tmp/agenda', dias_semana: [] },
      summary: 'Todo dia às 23:59' },
    { tipo: 'unico', horario: '07:00', data: '2026-09-12', days: [],
      body: { tipo: 'unico', horario: '07:00', data: '2026-09-12', pasta_destino: '/tmp/agenda', dias_semana: [] },
      summary: 'Uma vez em 12/09/2026 às 07:00' },
  ];
  for (const c of cases) {
    if (store[3]) {
      await p.click('#agendamento-box-body button:text-is("Editar")');
      await p.waitForSelector('#ag-tipo');
      await p.$$eval('.ag-dia', (cs) => cs.forEach((x) => { x.checked = false; }));
    }
    await p.selectOption('#ag-tipo', c.tipo);
    await p.fill('#ag-horario', c.horario);
    if (c.data) await p.fill('#ag-data', c.data);
    for (const d of c.days) await p.check(`.ag-dia[value="${d}"]`);
    await p.fill('#ag-pasta', '/tmp/agenda');
    const before = f.of('PUT', agRoute(3)).length;
    await p.click('#ag-salvar');
    await p.waitForSelector('.ag-resumo');
    const puts = f.of('PUT', agRoute(3));
    assert.equal(puts.length, before + 1);
    assert.deepEqual(puts.at(-1).body, c.body, c.summary);
    assert.equal(await text(p, '.ag-resumo'), c.summary + 'Proxima execucao: 14/09/2026, 08:30 (horario de Brasilia)Pasta: /tmp/agenda');
    assert.equal(await text(p, '.ag-resumo b'), '14/09/2026, 08:30');
    await untilText(p, '#ag-page-list .client-account', c.summary + ' | Proxima: 14/09/2026, 08:30 (horario de Brasilia)');
  }
  assert.deepEqual(await texts(p, '#agendamento-box-body button'), ['Testar agora', 'Verificar no Windows', 'Abrir pasta',
    'Ver Historico de Estoque', 'Editar', 'Cancelar']);
  await p.close();
});

test('editing fills the form; refusals and failed requests show their errors; cancel edit', async () => {
  const store = { 5: SEMANAL };
  const { p, f } = await openAgenda({ store });
  await p.selectOption('#ag-client', '5');
  await p.waitForSelector('.ag-resumo');
  await p.click('#agendamento-box-body button:text-is("Editar")');
  await p.waitForSelector('#ag-tipo');
  assert.deepEqual([await p.inputValue('#ag-tipo'), await p.inputValue('#ag-horario'), await p.inputValue('#ag-pasta')],
    ['semanal', '08:30', '/home/u/Agendamentos/Loja Norte']);
  assert.deepEqual(await p.$$eval('.ag-dia:checked', (cs) => cs.map((c) => c.value)), ['MON', 'WED', 'FRI']);
  assert.deepEqual([await p.isVisible('#ag-dias-field'), await p.isVisible('#ag-data-field')], [true, false]);
  assert.equal(await text(p, '#ag-salvar'), 'Salvar alteracoes');
  await shoot(p, 'agendamentos-editar-1280x800');

  await p.selectOption('#ag-tipo', 'unico');
  await p.fill('#ag-data', '2025-01-01');
  await p.click('#ag-salvar');
  await untilText(p, '#ag-msg', 'Escolha uma data/hora no futuro.');
  assert.equal(await color(p, '#ag-msg'), RED);
  f.on('PUT', agRoute(5), 'abort');
  await p.click('#ag-salvar');
  await untilText(p, '#ag-msg', 'Erro ao salvar.');
  assert.equal(await p.isVisible('#ag-tipo'), true, 'still editing');

  await p.click('#agendamento-box-body button:text-is("Cancelar edicao")');
  await p.waitForSelector('.ag-resumo');
  assert.equal(await text(p, '.ag-resumo'), 'Semanalmente: segunda, quarta e sexta às 08:30Proxima execucao: 14/09/2026, 08:30 (horario de Brasilia)Pasta: /home/u/Agendamentos/Loja Norte');
  // edit mode ends when the client changes
  await p.click('#agendamento-box-body button:text-is("Editar")');
  await p.waitForSelector('#ag-tipo');
  await p.selectOption('#ag-client', '3');
  await p.waitForSelector('#ag-salvar:has-text("Ativar agendamento")');
  await p.selectOption('#ag-client', '5');
  await p.waitForSelector('.ag-resumo');
  await p.close();
});

test('a past one-time schedule, the dev notice and the formatting of moments', async () => {
  const store = { 5: { ...SEMANAL, tipo: 'unico', data: '2026-09-12', horario: '07:00', dias_semana: '', proxima_execucao: null } };
  const { p } = await openAgenda({ store, agenda: { disponivel: true, motivo: null, mensagem: null, dev_mode: true } });
  await p.selectOption('#ag-client', '5');
  await p.waitForSelector('.ag-resumo');
  assert.equal(await text(p, '.ag-resumo'), 'Uma vez em 12/09/2026 às 07:00Proxima execucao: ja passou / nao roda maisPasta: /home/u/Agendamentos/Loja Norte');
  assert.equal(await p.$$eval('.ag-resumo b', (b) => b.length), 0);
  assert.equal(await text(p, '#ag-page-list .client-account'), 'Uma vez em 12/09/2026 às 07:00 | Proxima: ja passou / nao roda mais');
  assert.match(await text(p, '.ag-dev'), /desenvolvimento/);
  assert.equal(await color(p, '.ag-dev'), 'rgb(232, 163, 61)');
  const shown = await p.evaluate(() => [
    agendamentoFormatarDataHora('2026-09-12T09:00:00-03:00'), agendamentoFormatarDataHora('2026-09-12T12:00:00+00:00'),
    // Sao Paulo kept daylight saving in 2018 (UTC-2): the page still shows Brasilia's UTC-3
    agendamentoFormatarDataHora('2018-12-01T12:00:00+00:00'),
    agendamentoFormatarDataHora('amanha'), agendamentoFormatarDataHora(''),
    agendamentoFormatarData('2026-09-12'), agendamentoFormatarData('12/09/2026'), agendamentoFormatarData(''),
    agendamentoDiasPorExtenso(''), agendamentoDiasPorExtenso('SUN'), agendamentoDiasPorExtenso('TUE,XYZ,THU'),
    agendamentoDiasPorExtenso('MON,TUE,WED,THU,FRI,SAT,SUN')]);
  assert.deepEqual(shown, ['12/09/2026, 09:00', '12/09/2026, 09:00', '01/12/2018, 09:00', 'amanha', '', '12/09/2026', '12/09/2026', '',
    '', 'domingo', 'terça e quinta', 'segunda, terça, quarta, quinta, sexta, sábado e domingo']);
  await p.close();
});

test('the box buttons: Testar agora, Verificar no Windows, Abrir pasta, the history and Cancelar', async () => {
  const store = { 5: SEMANAL };
  const { p, f } = await openAgenda({ store });
  await p.selectOption('#ag-client', '5');
  await p.waitForSelector('.ag-resumo');
  const cases = [
    { button: 'Testar agora', route: ['POST', agRoute(5, '/testar')], answer: { ok: true },
      out: '#ag-msg', want: 'Disparado. Aguardando o fim da execucao; o resultado aparece em "Ultimas execucoes".',
      red: false },
    { button: 'Testar agora', route: ['POST', agRoute(5, '/testar')],
      answer: { status: 400, json: { error: 'Nao foi possivel disparar a tarefa (acesso negado).', motivo: 'schtasks_falhou' } },
      out: '#ag-msg', want: 'Nao foi possivel disparar a tarefa (acesso negado).', red: true },
    { button: 'Abrir pasta', route: ['POST', agRoute(5, '/abrir-pasta')], answer: { ok: true },
      out: '#ag-msg', want: 'Pasta aberta.', red: false },
    { button: 'Abrir pasta', route: ['POST', agRoute(5, '/abrir-pasta')],
      answer: { status: 400, json: { error: 'A pasta configurada nao existe mais no disco.', motivo: 'pasta_nao_encontrada' } },
      out: '#ag-msg', want: 'A pasta configurada nao existe mais no disco.', red: true },
    { button: 'Verificar no Windows', route: ['GET', agRoute(5, '/verificar')],
      answer: { real: { proxima_execucao_windows: '14/09/2026 08:30:00', status_windows: 'Pronto' } },
      out: '#ag-verificar-out', want: 'Segundo o Windows: proxima execucao 14/09/2026 08:30:00, status Pronto.', bold: ['14/09/2026 08:30:00', 'Pronto'] },
    { button: 'Verificar no Windows', route: ['GET', agRoute(5, '/verificar')], answer: { real: null },
      out: '#ag-verificar-out', red: true,
      want: 'A tarefa nao foi encontrada no Windows (pode ter sido apagada por fora do Morvelta). Edite e salve de novo pra recriar.' },
  ];
  for (const c of cases) {
    let release;
    const held = new Promise((r) => { release = r; });
    f.on(c.route[0], c.route[1], async () => { await held; return c.answer; });
    await p.click(`#agendamento-box-body button:text-is("${c.button}")`);
    const waiting = { 'Testar agora': 'Disparando...', 'Abrir pasta': 'Abrindo a pasta...',
      'Verificar no Windows': 'Consultando o Agendador de Tarefas do Windows...' }[c.button];
    await untilText(p, c.out, waiting);
    release();
    await untilText(p, c.out, c.want);
    assert.equal(await color(p, c.out) === RED, !!c.red, c.button + ' colour');
    if (c.bold) assert.deepEqual(await texts(p, c.out + ' b'), c.bold);
  }
  assert.ok(f.of('GET', /^\/api\/agendamentos$/).length >= 3, 'Testar refreshes the list');

  // the history goes through the download routine: here the browser downloads it
  f.on('GET', agRoute(5, '/historico\\.xlsx'), { raw: { status: 200, body: 'PK',
    headers: { 'Content-Type': 'application/octet-stream', 'Content-Disposition': 'attachment; filename="Historico.xlsx"' } } });
  const [download] = await Promise.all([p.waitForEvent('download'), p.click('#agendamento-box-body button:text-is("Ver Historico de Estoque")')]);
  assert.equal(download.suggestedFilename(), 'Historico.xlsx');
  assert.equal(f.of('GET', agRoute(5, '/historico\\.xlsx')).length, 1);

  br.dialogs.length = 0;
  br.answer = () => false;
  await p.click('#agendamento-box-body button:text-is("Cancelar")');
  await h.until(() => br.dialogs.length >= 1, 'the question');
  await h.quiet(p);
  assert.deepEqual(br.dialogs, ['Cancelar este agendamento? A tarefa e removida do Agendador de Tarefas do Windows.']);
  assert.equal(f.of('DELETE', agRoute(5)).length, 0);
  br.answer = () => true;
  await p.click('#agendamento-box-body button:text-is("Cancelar")');
  await p.waitForSelector('#ag-salvar:has-text("Ativar agendamento")');
  assert.equal(f.of('DELETE', agRoute(5)).length, 1);
  await untilText(p, '#ag-page-list', 'Nenhum cliente com agendamento ativo ainda. Escolha um cliente acima pra configurar.');
  await p.close();
});

test('the list and the run log, with their Testar, Verificar and Cancelar buttons', async () => {
  const store = { 3: { ...SEMANAL, cliente_id: 3, tipo: 'diario', dias_semana: '', horario: '06:00' }, 5: SEMANAL };
  const runs = [
    { id: 9, cliente_id: 5, cliente_nome: 'Loja Norte', executado_em: '2026-09-12T09:00:04-03:00', status: 'ok',
      mensagem: '1200 SKUs lidos, 14 alterados.', skus_processados: 1200, skus_alterados: 14 },
    { id: 8, cliente_id: 3, cliente_nome: 'Café & Cia <b>', executado_em: '2026-09-11T12:00:00+00:00', status: 'erro',
      mensagem: 'Falha <ao> ler o estoque.', skus_processados: 0, skus_alterados: 0 },
  ];
  const { p, f } = await openAgenda({ store, runs });
  await p.waitForSelector('#ag-page-list .client-card');
  assert.deepEqual(await p.$$eval('#ag-page-list .client-card', (cs) => cs.map((c) => [
    c.querySelector('.client-name').textContent, c.querySelector('.client-account').textContent,
    Array.from(c.querySelectorAll('button')).map((b) => b.textContent)])), [
    ['Café & Cia <b>', 'Todo dia às 06:00 | Proxima: 14/09/2026, 08:30 (horario de Brasilia)', ['Testar', 'Verificar', 'Cancelar']],
    ['Loja Norte', 'Semanalmente: segunda, quarta e sexta às 08:30 | Proxima: 14/09/2026, 08:30 (horario de Brasilia)', ['Testar', 'Verificar', 'Cancelar']],
  ]);
  assert.deepEqual(await texts(p, '#ag-page-log .ag-run'), [
    'Loja Norte - 12/09/2026, 09:00 - ok - 1200 SKUs lidos, 14 alterados.',
    'Café & Cia <b> - 11/09/2026, 09:00 - erro - Falha <ao> ler o estoque.',
  ]);
  assert.deepEqual(await p.$$eval('#ag-page-log .ag-run span', (s) => s.map((x) => getComputedStyle(x).color)),
    [await p.evaluate(() => {
      const probe = document.createElement('span');
      probe.style.color = 'var(--green)';
      document.body.append(probe);
      const c = getComputedStyle(probe).color;
      probe.remove();
      return c;
    }), RED]);
  await shoot(p, 'agendamentos-lista-1280x800');

  const card = (n) => `#ag-page-list .client-card:nth-child(${n})`;
  // Testar
  const testar = [{ ok: true }, { status: 400, json: { error: 'Este cliente nao tem agendamento configurado.', motivo: 'sem_agendamento' } }];
  f.on('POST', agRoute(5, '/testar'), () => testar.shift());
  for (const want of ['Disparado. Confira "Ultimas execucoes" em alguns segundos.', 'Este cliente nao tem agendamento configurado.']) {
    br.dialogs.length = 0;
    await p.click(`${card(2)} button:text-is("Testar")`);
    await h.until(() => br.dialogs.length >= 1, 'the alert');
    assert.deepEqual(br.dialogs, [want]);
  }
  // Verificar: "..." on the button while waiting
  let release;
  const answers = [{ real: { proxima_execucao_windows: '15/09/2026 06:00:00', status_windows: 'Pronto' } }, { real: null }];
  f.on('GET', agRoute(3, '/verificar'), async () => { await new Promise((r) => { release = r; }); return answers.shift(); });
  for (const want of ['Segundo o Windows: proxima execucao 15/09/2026 06:00:00, status Pronto',
    'Tarefa nao encontrada no Windows (edite e salve de novo pra recriar).']) {
    br.dialogs.length = 0;
    await p.click(`${card(1)} button:text-is("Verificar")`);
    await p.waitForFunction((sel) => {
      const b = document.querySelectorAll(sel + ' button')[1];
      return b.textContent === '...' && b.disabled;
    }, card(1));
    await h.until(() => release, 'the request');
    release();
    release = null;
    await p.waitForFunction((sel) => document.querySelectorAll(sel + ' button')[1].textContent === 'Verificar', card(1));
    await h.until(() => br.dialogs.length >= 1, 'the alert');
    assert.deepEqual(br.dialogs, [want]);
    assert.equal(await p.$eval(card(1) + ' button:nth-child(2)', (b) => b.disabled), false);
  }
  // Cancelar of the client shown in the box redraws it
  await p.selectOption('#ag-client', '5');
  await p.waitForSelector('.ag-resumo');
  br.dialogs.length = 0;
  await p.click(`${card(2)} button:text-is("Cancelar")`);
  await p.waitForSelector('#ag-salvar:has-text("Ativar agendamento")');
  assert.deepEqual(br.dialogs, ['Cancelar este agendamento?']);
  assert.deepEqual(f.of('DELETE', /agendamento$/).map((c) => c.path), ['/api/clients/5/agendamento']);
  await p.waitForFunction(() => document.querySelectorAll('#ag-page-list .client-card').length === 1);
  await p.close();
});

test('"Testar agora" shows the run in "Ultimas execucoes" when it ends, and says how it ended', async () => {
  const store = { 5: SEMANAL };
  const runs = [{ id: 4, cliente_id: 5, cliente_nome: 'Loja Norte', executado_em: '2026-09-12T09:00:04-03:00',
    status: 'ok', mensagem: 'a de ontem' }];
  const { p, f } = await openAgenda({ store, runs });
  await p.evaluate(() => { AG_ESPERA.intervaloMs = 20; });
  await p.selectOption('#ag-client', '5');
  await p.waitForSelector('.ag-resumo');
  const logged = () => texts(p, '#ag-page-log .ag-run');
  const looks = () => f.of('GET', /^\/api\/agendamentos\/execucoes$/).length;
  f.on('POST', agRoute(5, '/testar'), { ok: true });

  // the run ends in error after a few looks: the log shows it, the message says so in red
  await p.click('#agendamento-box-body button:text-is("Testar agora")');
  await untilText(p, '#ag-msg', 'Disparado. Aguardando o fim da execucao; o resultado aparece em "Ultimas execucoes".');
  const before = looks();
  await h.until(() => looks() >= before + 3, 'three looks at the log');
  assert.equal((await logged()).length, 1, 'no new run yet');
  runs.unshift({ id: 5, cliente_id: 5, cliente_nome: 'Loja Norte', executado_em: '2026-09-12T09:05:00-03:00',
    status: 'erro', mensagem: 'Falha na extracao: HTTP 503' });
  await untilText(p, '#ag-msg', 'Execucao terminada (erro): Falha na extracao: HTTP 503');
  assert.equal(await color(p, '#ag-msg'), RED);
  assert.equal((await logged())[0], 'Loja Norte - 12/09/2026, 09:05 - erro - Falha na extracao: HTTP 503');
  const settled = looks();
  await h.pageTimers(p, 200);
  assert.equal(looks(), settled, 'the watching ends with the run');
  await shoot(p, 'agendamentos-testar-fim-1280x800', '#ag-page-log');
  await p.setViewportSize({ width: 390, height: 844 });
  await p.evaluate(() => setSidebar(false)); // opened wide, seen on a phone
  await shoot(p, 'agendamentos-testar-fim-390x844', '#ag-msg');
  await p.setViewportSize(WIDE);

  // no run within the limit: it says so and stops looking
  await p.evaluate(() => { AG_ESPERA.limiteMs = 300; });
  await p.click('#agendamento-box-body button:text-is("Testar agora")');
  await untilText(p, '#ag-msg', 'A execucao ainda nao terminou; confira "Ultimas execucoes" daqui a pouco.');
  const stopped = looks();
  await h.pageTimers(p, 200);
  assert.equal(looks(), stopped, 'no looking after the limit');
  await p.evaluate(() => { AG_ESPERA.limiteMs = 60000; });

  // a refused start waits for nothing
  f.on('POST', agRoute(5, '/testar'), { status: 400, json: { error: 'Nao foi possivel disparar a tarefa (x).', motivo: 'schtasks_falhou' } });
  await p.click('#agendamento-box-body button:text-is("Testar agora")');
  await untilText(p, '#ag-msg', 'Nao foi possivel disparar a tarefa (x).');
  const refused = looks();
  await h.pageTimers(p, 200);
  assert.equal(looks(), refused, 'nothing to watch');

  // the list's "Testar" also brings the run into the log when it ends
  f.on('POST', agRoute(5, '/testar'), { ok: true });
  br.dialogs.length = 0;
  await p.click('#ag-page-list .client-card button:text-is("Testar")');
  await h.until(() => br.dialogs.length >= 1, 'the alert');
  assert.deepEqual(br.dialogs, ['Disparado. Confira "Ultimas execucoes" em alguns segundos.']);
  runs.unshift({ id: 6, cliente_id: 5, cliente_nome: 'Loja Norte', executado_em: '2026-09-12T09:10:00-03:00',
    status: 'ok', mensagem: '1200 SKUs, 3 com mudanca de quantidade.' });
  await p.waitForFunction(() => document.querySelectorAll('#ag-page-log .ag-run').length === 3);
  assert.equal((await logged())[0], 'Loja Norte - 12/09/2026, 09:10 - ok - 1200 SKUs, 3 com mudanca de quantidade.');
  await p.close();
});

test('the texts name the scheduler the status names: Windows, or the system scheduler on Linux', async () => {
  const cases = [
    { agendador: undefined, verificar: 'Verificar no Windows', consultando: 'Consultando o Agendador de Tarefas do Windows...',
      achou: 'Segundo o Windows: proxima execucao 14/09/2026 08:30:00, status Pronto.',
      naoAchou: 'A tarefa nao foi encontrada no Windows (pode ter sido apagada por fora do Morvelta). Edite e salve de novo pra recriar.',
      alertas: ['Segundo o Windows: proxima execucao 14/09/2026 08:30:00, status Pronto',
        'Tarefa nao encontrada no Windows (edite e salve de novo pra recriar).'],
      cancelar: 'Cancelar este agendamento? A tarefa e removida do Agendador de Tarefas do Windows.',
      dica: 'pode trocar por qualquer pasta que o Windows deixe gravar.' },
    { agendador: 'cron', verificar: 'Verificar no agendador', consultando: 'Consultando o agendador do sistema (cron)...',
      achou: 'Segundo o agendador: proxima execucao 14/09/2026 08:30:00, status Pronto.',
      naoAchou: 'A tarefa nao foi encontrada no agendador do sistema (pode ter sido apagada por fora do Morvelta). '
        + 'Edite e salve de novo pra recriar.',
      alertas: ['Segundo o agendador: proxima execucao 14/09/2026 08:30:00, status Pronto',
        'Tarefa nao encontrada no agendador do sistema (edite e salve de novo pra recriar).'],
      cancelar: 'Cancelar este agendamento? A tarefa e removida do agendador do sistema (cron).',
      dica: 'pode trocar por qualquer pasta que o sistema deixe gravar.' },
  ];
  for (const c of cases) {
    const name = String(c.agendador);
    const { p, f } = await openAgenda({ store: { 5: SEMANAL },
      agenda: { disponivel: true, motivo: null, mensagem: null, dev_mode: false, agendador: c.agendador } });
    await p.selectOption('#ag-client', '5');
    await p.waitForSelector('.ag-resumo');
    assert.deepEqual(await texts(p, '#agendamento-box-body button'), ['Testar agora', c.verificar, 'Abrir pasta',
      'Ver Historico de Estoque', 'Editar', 'Cancelar'], name);
    const answers = [{ real: { proxima_execucao_windows: '14/09/2026 08:30:00', status_windows: 'Pronto' } }, { real: null }];
    let release;
    f.on('GET', agRoute(5, '/verificar'), async () => { await new Promise((r) => { release = r; }); return answers.shift(); });
    for (const want of [c.achou, c.naoAchou]) {
      await p.click(`#agendamento-box-body button:text-is("${c.verificar}")`);
      await untilText(p, '#ag-verificar-out', c.consultando);
      await h.until(() => release, 'the request');
      release();
      release = null;
      await untilText(p, '#ag-verificar-out', want);
    }
    answers.push(...[{ real: { proxima_execucao_windows: '14/09/2026 08:30:00', status_windows: 'Pronto' } }, { real: null }]);
    f.on('GET', agRoute(5, '/verificar'), () => answers.shift());
    br.dialogs.length = 0;
    for (let i = 0; i < 2; i++) {
      await p.click('#ag-page-list .client-card button:text-is("Verificar")');
      await h.until(() => br.dialogs.length > i, 'alert ' + (i + 1));
    }
    assert.deepEqual(br.dialogs, c.alertas, name);
    br.dialogs.length = 0;
    br.answer = () => false;
    await p.click('#agendamento-box-body button:text-is("Cancelar")');
    await h.until(() => br.dialogs.length >= 1, 'the question');
    br.answer = () => true;
    assert.deepEqual(br.dialogs, [c.cancelar], name);
    await p.click('#agendamento-box-body button:text-is("Editar")');
    await p.waitForSelector('#ag-tipo');
    assert.ok((await text(p, '#agendamento-box-body .tip')).endsWith(c.dica), name);
    if (c.agendador) {
      await shoot(p, 'agendamentos-cron-1280x800');
      await p.setViewportSize({ width: 390, height: 844 });
      await p.evaluate(() => setSidebar(false)); // opened wide, seen on a phone
      await shoot(p, 'agendamentos-cron-390x844', '#agendamento-box-body .tip');
    }
    await p.close();
  }
});

test('in the window the folder picker fills the field and the history goes through the bridge', async () => {
  const init = () => {
    window.__pastas = [];
    window.__baixados = [];
    const answers = [{ ok: true, pasta: '/home/u/Escolhida' }, { ok: false, cancelado: true }];
    window.morveltaJanela = {
      salvar_excel: async (url) => { window.__baixados.push(url); return { ok: true }; },
      escolher_pasta: async (p) => { window.__pastas.push(p); return answers.shift(); },
    };
  };
  const { p, store } = await openAgenda({ init });
  assert.equal(await p.isVisible('#ag-btn-pasta'), true);
  await p.click('#ag-btn-pasta');
  await p.waitForFunction(() => document.querySelector('#ag-pasta').value === '/home/u/Escolhida');
  await p.click('#ag-btn-pasta');
  await p.waitForFunction(() => window.__pastas.length === 2);
  await h.quiet(p);
  assert.equal(await p.inputValue('#ag-pasta'), '/home/u/Escolhida', 'a cancelled picker changes nothing');
  assert.deepEqual(await p.evaluate(() => window.__pastas), ['/home/u/Agendamentos/Café & Cia <b>', '/home/u/Escolhida']);
  assert.equal(await text(p, '#ag-msg'), '');
  await p.click('#ag-salvar');
  await p.waitForSelector('.ag-resumo');
  assert.equal(store[3].pasta_destino, '/home/u/Escolhida');
  await p.click('#agendamento-box-body button:text-is("Ver Historico de Estoque")');
  await p.waitForFunction(() => window.__baixados.length === 1);
  assert.deepEqual(await p.evaluate(() => window.__baixados), ['/api/clients/3/agendamento/historico.xlsx']);
  await p.close();
});

test('the schedule view and the Google box at 800 and 390 px', async () => {
  const store = { 5: SEMANAL };
  for (const [vp, name] of [[NARROW, '800x600'], [{ width: 390, height: 844 }, '390x844']]) {
    const { p } = await openAgenda({ store, viewport: vp, runs: [{ id: 1, cliente_id: 5, cliente_nome: 'Loja Norte',
      executado_em: '2026-09-12T09:00:04-03:00', status: 'ok', mensagem: '1200 SKUs lidos, 14 alterados.' }] });
    await p.selectOption('#ag-client', '5');
    await p.waitForSelector('.ag-resumo');
    const overflow = await p.$eval('#content', (c) => c.scrollWidth > c.clientWidth);
    assert.equal(overflow, false, name + ': nothing wider than the window');
    await shoot(p, 'agendamentos-' + name);
    await p.click('#agendamento-box-body button:text-is("Editar")');
    await p.waitForSelector('#ag-tipo');
    await p.selectOption('#ag-tipo', 'semanal');
    await shoot(p, 'agendamentos-form-' + name);
    await p.close();
  }
  const { p, f } = await openPage({ viewport: { width: 390, height: 844 },
    google: { disponivel: true, motivo: null, mensagem: null, contas: CONTAS } });
  f.on('GET', clientGoogle(), { vinculo: LINK });
  f.on('GET', /^\/api\/google\/contas\/7\/opcoes$/, { ga4: PROPS, gsc: SITES, erros: {} });
  await editDemo(p, '.g-vinculo');
  await p.click('#google-box-body button:text-is("Alterar")');
  await p.waitForSelector('#g-ga4-q');
  await p.click('#g-ga4-q');
  await p.keyboard.type('propr');
  const box = await p.$eval('#g-ga4-list', (l) => {
    const r = l.getBoundingClientRect();
    return { left: r.left, right: r.right, height: r.height };
  });
  assert.ok(box.left >= 0 && box.right <= 390 && box.height <= 280, JSON.stringify(box));
  await shoot(p, 'google-picker-390x844', '#google-box');
  await p.close();
});

// ---------------------------------------------------------------- against the program

// A small Google on loopback for the program to talk to: the authorization endpoint sends the
// browser straight back with a code (the user allowed access), the token endpoint checks the
// PKCE verifier against the challenge and issues tokens, and the account summaries, the sites
// and the revocation endpoint answer. `seen` records what the program sent.
async function fakeGoogle() {
  const http = require('node:http');
  const crypto = require('node:crypto');
  const b64url = (buf) => Buffer.from(buf).toString('base64url');
  const seen = { auth: [], token: [], revoked: [], bearer: [] };
  const pending = {};
  const SCOPES = 'openid https://www.googleapis.com/auth/userinfo.email '
    + 'https://www.googleapis.com/auth/analytics.readonly https://www.googleapis.com/auth/webmasters.readonly';
  const idToken = b64url('{"alg":"none"}') + '.' + b64url(JSON.stringify({ email: 'agencia@example.com' })) + '.x';
  const server = http.createServer((req, res) => {
    const u = new URL(req.url, 'http://127.0.0.1');
    const json = (status, body) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    let raw = '';
    req.on('data', (d) => { raw += d; });
    req.on('end', () => {
      if (req.method === 'GET' && u.pathname === '/o/oauth2/v2/auth') {
        const q = Object.fromEntries(u.searchParams);
        seen.auth.push(q);
        pending.code = 'codigo-' + seen.auth.length;
        pending.challenge = q.code_challenge;
        const back = new URL(q.redirect_uri);
        back.searchParams.set('state', q.state);
        back.searchParams.set('code', pending.code);
        back.searchParams.set('scope', q.scope);
        res.writeHead(302, { Location: back.href });
        return res.end();
      }
      if (req.method === 'POST' && u.pathname === '/token') {
        const f = Object.fromEntries(new URLSearchParams(raw));
        seen.token.push(f);
        if (f.grant_type === 'authorization_code') {
          const s256 = b64url(crypto.createHash('sha256').update(f.code_verifier || '').digest());
          if (f.code !== pending.code || s256 !== pending.challenge) return json(400, { error: 'invalid_grant' });
          pending.code = null;
          return json(200, { access_token: 'acesso-1', expires_in: 3600, refresh_token: 'renovacao-1',
            scope: SCOPES, id_token: idToken, token_type: 'Bearer' });
        }
        return json(200, { access_token: 'acesso-2', expires_in: 3600, scope: SCOPES, token_type: 'Bearer' });
      }
      if (req.method === 'POST' && u.pathname === '/revoke') {
        seen.revoked.push(Object.fromEntries(new URLSearchParams(raw)).token);
        return json(200, {});
      }
      seen.bearer.push(req.headers.authorization);
      if (req.method === 'GET' && u.pathname === '/v1beta/accountSummaries') {
        return json(200, { accountSummaries: [{ account: 'accounts/1', displayName: 'Agência Norte',
          propertySummaries: [{ property: 'properties/12345', displayName: 'Loja Demo GA4' },
            { property: 'properties/777', displayName: 'Blog' }] }] });
      }
      if (req.method === 'GET' && u.pathname === '/webmasters/v3/sites') {
        return json(200, { siteEntry: [{ siteUrl: 'https://www.lojasão.example/', permissionLevel: 'siteOwner' },
          { siteUrl: 'sc-domain:loja.example', permissionLevel: 'siteFullUser' }] });
      }
      return json(404, { error: { code: 404, message: 'nao existe' } });
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: 'http://127.0.0.1:' + server.address().port, seen, close: () => server.close() };
}

test('against the program: connect in the browser, choose property and site, use them, disconnect', async (t) => {
  const served = await app.api('GET', '/api/google/status').then((r) => r.status !== 404, () => false);
  if (!served) {
    t.skip('this build serves no Google routes');
    return;
  }
  const google = await fakeGoogle();
  // The program opens the default browser through xdg-open: here it refuses, so the page shows
  // the address to copy, which this test opens itself.
  const fs = require('node:fs');
  const os = require('node:os');
  const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'morvelta-xdg-'));
  fs.writeFileSync(path.join(bin, 'xdg-open'), '#!/bin/sh\nexit 3\n', { mode: 0o755 });
  const prog = await h.startProgram({ env: { MORVELTA_GOOGLE_CLIENT_ID: 'cliente-teste',
    MORVELTA_GOOGLE_CLIENT_SECRET: '', MORVELTA_GOOGLE_BASE_URL: google.url, PATH: bin + ':' + process.env.PATH } });
  const p = await br.newPage(WIDE);
  try {
    const id = (await prog.api('GET', '/api/clients')).json.find((c) => c.nome === 'Loja Demo').id;
    await p.goto(prog.url + '/');
    await p.waitForFunction(() => document.querySelectorAll('#cliPlatform option').length === 4);
    await go(p, 'clientes');
    await p.evaluate((i) => editClient(i), id);
    await p.waitForSelector('#google-box-body .g-aviso');
    await p.click('#google-box-body button:text-is("Conectar conta Google")');
    await p.waitForSelector('#g-url');
    const auth = new URL(await p.inputValue('#g-url'));
    assert.equal(auth.origin + auth.pathname, google.url + '/o/oauth2/v2/auth');
    assert.equal(auth.searchParams.get('redirect_uri'), prog.url + '/api/google/callback');

    // the user allows access in a browser tab; the program's callback page says so
    const tab = await br.newPage(WIDE);
    await tab.goto(auth.href);
    assert.equal(await tab.textContent('h2'), 'Conectado ao Google');
    await tab.close();

    // the poll sees it and opens the picker of the new account
    await p.waitForSelector('#g-ga4-q', { timeout: 15000 });
    await p.fill('#g-gsc-q', 'sao');
    await p.keyboard.press('Enter');
    await p.fill('#g-ga4-q', 'norte');
    assert.deepEqual(await texts(p, '#g-ga4-list .gcombo-it'),
      ['BlogID 777 · Agência Norte', 'Loja Demo GA4ID 12345 · Agência Norte'], 'ordered by name, found by account');
    await p.fill('#g-ga4-q', '12345');
    await p.keyboard.press('Enter');
    assert.deepEqual([await p.inputValue('#g-ga4-q'), await p.inputValue('#g-gsc-q')],
      ['Loja Demo GA4 (12345)', 'https://www.lojasão.example/']);
    await p.click('#google-box-body button:text-is("Salvar vinculo")');
    await p.waitForSelector('.g-vinculo');
    assert.equal(await text(p, '.g-vinculo'),
      'Conta: agencia@example.comGA4: Loja Demo GA4Search Console: https://www.lojasão.example/');
    assert.deepEqual((await prog.api('GET', `/api/clients/${id}/google`)).json.vinculo, {
      conta_id: 1, email: 'agencia@example.com', status: 'ok', ga4_property_id: '12345', ga4_nome: 'Loja Demo GA4',
      gsc_site_url: 'https://www.lojasão.example/' });
    assert.ok(google.seen.bearer.every((a) => a === 'Bearer acesso-1'), 'the listings used the issued token');

    // the stock-out screen offers both Google sources for this client
    await go(p, 'ruptura');
    await p.waitForSelector('#rupGscGoogle:visible');
    assert.deepEqual([await text(p, '#rupGscAlvo'), await text(p, '#rupGaAlvo')],
      ['Usar dados do Google (https://www.lojasão.example/)', 'Usar dados do Google (Loja Demo GA4)']);
    assert.deepEqual([await p.isVisible('#rupGscArea'), await p.isVisible('#rupGaArea'), await p.isVisible('#rupHint')],
      [false, false, false]);

    // disconnecting revokes the refresh token and removes the link
    await go(p, 'clientes');
    await p.evaluate((i) => editClient(i), id);
    await p.click('#google-box-body button:text-is("Alterar")');
    await p.waitForSelector('#g-ga4-q');
    await p.click('#google-box-body button:text-is("Desconectar esta conta Google")');
    await p.waitForSelector('#google-box-body .g-aviso');
    assert.deepEqual(google.seen.revoked, ['renovacao-1']);
    assert.equal((await prog.api('GET', `/api/clients/${id}/google`)).json.vinculo, null);
    assert.deepEqual(await texts(p, '#google-box-body button'), ['Conectar conta Google'], 'no account is left');
  } finally {
    await p.close();
    prog.stop();
    google.close();
    fs.rmSync(bin, { recursive: true, force: true });
  }
});

test('against the program: a weekly schedule saved, checked with the scheduler, fired and cancelled', async (t) => {
  const served = await app.api('GET', '/api/agendamento/status').then((r) => r.status !== 404, () => false);
  if (!served) {
    t.skip('this build serves no schedule routes');
    return;
  }
  // The Linux scheduler layer speaks to crontab(1); this stand-in keeps the table in a file,
  // with a line of another program that must stay untouched.
  const fs = require('node:fs');
  const os = require('node:os');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'morvelta-cron-'));
  const table = path.join(dir, 'table');
  const OTHER = '15 3 * * * /usr/bin/backup --full # backup noturno\n';
  fs.writeFileSync(table, OTHER);
  fs.writeFileSync(path.join(dir, 'crontab'), '#!/bin/sh\nf="$(dirname "$0")/table"\ncase "$1" in\n'
    + '  -l) [ -f "$f" ] || { echo "no crontab" >&2; exit 1; }; cat "$f" ;;\n  -) cat > "$f" ;;\n'
    + '  *) exit 2 ;;\nesac\n', { mode: 0o755 });
  const prog = await h.startProgram({ env: { MORVELTA_CRONTAB: path.join(dir, 'crontab') } });
  const p = await br.newPage(WIDE);
  const pasta = path.join(dir, 'Snapshots');
  try {
    const id = (await prog.api('GET', '/api/clients')).json.find((c) => c.nome === 'Loja Demo').id;
    await p.goto(prog.url + '/');
    await p.waitForSelector('#nav-agendamentos', { state: 'visible' });
    await go(p, 'agendamentos');
    await p.waitForSelector('#ag-salvar');
    assert.match(await p.inputValue('#ag-pasta'), /Agendamentos[\\/]Loja Demo$/, 'the suggested folder');
    // On Linux the tasks live in the user's crontab: the texts name the system's scheduler.
    assert.equal(await text(p, '#agendamento-box-body .tip'), 'Onde o Excel de cada extracao agendada e salvo. Pasta padrao criada '
      + 'automaticamente; pode trocar por qualquer pasta que o sistema deixe gravar.');
    await p.selectOption('#ag-tipo', 'semanal');
    await p.fill('#ag-horario', '08:30');
    for (const d of ['MON', 'WED', 'FRI']) await p.check(`.ag-dia[value="${d}"]`);
    await p.fill('#ag-pasta', pasta);
    await p.click('#ag-salvar');
    await p.waitForSelector('.ag-resumo');
    assert.match(await text(p, '.ag-resumo'),
      /^Semanalmente: segunda, quarta e sexta às 08:30Proxima execucao: \d\d\/\d\d\/\d{4}, 08:30 \(horario de Brasilia\)Pasta: /);
    assert.ok(fs.existsSync(pasta), 'the folder is created');
    const cron = fs.readFileSync(table, 'utf8');
    assert.ok(cron.startsWith(OTHER), 'the other line stays');
    assert.match(cron, /30 8 \* \* 1,3,5 .*--agendado/);
    await untilText(p, '#ag-page-list .client-name', 'Loja Demo');

    await p.click('#agendamento-box-body button:text-is("Verificar no agendador")');
    await p.waitForFunction(() => document.querySelector('#ag-verificar-out').textContent
      .startsWith('Segundo o agendador: proxima execucao '));

    // a line removed by hand: the task is not found
    fs.writeFileSync(table, OTHER);
    await p.click('#agendamento-box-body button:text-is("Verificar no agendador")');
    await untilText(p, '#ag-verificar-out', 'A tarefa nao foi encontrada no agendador do sistema (pode ter sido '
      + 'apagada por fora do Morvelta). Edite e salve de novo pra recriar.');
    assert.equal(await color(p, '#ag-verificar-out'), RED);

    // saved again, fired now: the headless run records itself in the log, and the screen shows
    // it when the run ends, without being left and opened again
    await p.click('#agendamento-box-body button:text-is("Editar")');
    await p.click('#ag-salvar');
    await p.waitForSelector('.ag-resumo');
    await p.click('#agendamento-box-body button:text-is("Testar agora")');
    await p.waitForFunction(() => document.querySelector('#ag-msg').textContent.startsWith('Execucao terminada (ok): '),
      null, { timeout: 60000 });
    const runs = (await prog.api('GET', '/api/agendamentos/execucoes')).json;
    assert.deepEqual([runs.length, runs[0].status], [1, 'ok'], 'one run logged: ' + JSON.stringify(runs));
    assert.equal(await text(p, '#ag-msg'), 'Execucao terminada (ok): ' + runs[0].mensagem);
    assert.ok(fs.readdirSync(pasta).some((f) => f.endsWith('.xlsx')), 'the snapshot workbook is in the folder');
    await p.waitForSelector('#ag-page-log .ag-run');
    assert.match(await text(p, '#ag-page-log .ag-run'), /^Loja Demo - \d\d\/\d\d\/\d{4}, \d\d:\d\d - ok - /);
    assert.equal(await p.isVisible('#view-agendamentos'), true, 'the same screen all along');
    const [download] = await Promise.all([p.waitForEvent('download'),
      p.click('#agendamento-box-body button:text-is("Ver Historico de Estoque")')]);
    const hist = path.join(dir, download.suggestedFilename());
    await download.saveAs(hist);
    assert.equal(fs.readFileSync(hist).subarray(0, 2).toString(), 'PK', 'the history workbook');
    await shoot(p, 'agendamentos-programa-1280x800', '#ag-page-list');

    br.dialogs.length = 0;
    await p.click('#agendamento-box-body button:text-is("Cancelar")');
    await p.waitForSelector('#ag-salvar');
    assert.deepEqual(br.dialogs, ['Cancelar este agendamento? A tarefa e removida do agendador do sistema (cron).']);
    assert.equal(fs.readFileSync(table, 'utf8'), OTHER, 'the task line is gone, the other stays');
    assert.equal((await prog.api('GET', `/api/clients/${id}/agendamento`)).json.agendamento, null);
  } finally {
    await p.close();
    prog.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('in the demo: consent on the simulated Google, link the client, and analyse the stock-out from Google', async (t) => {
  const fs = require('node:fs');
  const os = require('node:os');
  const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'morvelta-xdg-'));
  fs.writeFileSync(path.join(bin, 'xdg-open'), '#!/bin/sh\nexit 3\n', { mode: 0o755 });
  const prog = await h.startProgram({ env: { MORVELTA_GOOGLE_CLIENT_ID: '', PATH: bin + ':' + process.env.PATH } });
  const p = await br.newPage(WIDE);
  try {
    const status = await prog.api('GET', '/api/google/status').then((r) => r.json, () => ({}));
    if (status.disponivel !== true) {
      t.skip('this build has no simulated Google in the demo');
      return;
    }
    const id = (await prog.api('GET', '/api/clients')).json.find((c) => c.nome === 'Loja Demo').id;
    await p.goto(prog.url + '/');
    await p.waitForFunction(() => document.querySelectorAll('#cliPlatform option').length === 4);
    await go(p, 'clientes');
    await p.evaluate((i) => editClient(i), id);
    await p.click('#google-box-body button:text-is("Conectar conta Google")');
    await p.waitForSelector('#g-url');
    const tab = await br.newPage(WIDE);
    await tab.goto(await p.inputValue('#g-url'));
    await tab.click('#permitir');
    await tab.waitForSelector('h2');
    assert.equal(await tab.textContent('h2'), 'Conectado ao Google');
    await tab.close();

    await p.waitForSelector('#g-ga4-q', { timeout: 15000 });
    await p.fill('#g-ga4-q', 'ga4');
    await p.keyboard.press('Enter');
    await p.focus('#g-gsc-q');
    await p.keyboard.press('ArrowDown');
    await p.keyboard.press('Enter');
    assert.notEqual(await p.inputValue('#g-ga4'), '', 'a property is chosen');
    assert.notEqual(await p.inputValue('#g-gsc'), '', 'a site is chosen');
    await p.click('#google-box-body button:text-is("Salvar vinculo")');
    await p.waitForSelector('.g-vinculo');
    const v = (await prog.api('GET', `/api/clients/${id}/google`)).json.vinculo;
    assert.equal(await text(p, '.g-vinculo'),
      `Conta: ${v.email}GA4: ${v.ga4_nome || v.ga4_property_id}Search Console: ${v.gsc_site_url}`);
    await shoot(p, 'google-box-demo-vinculado', '#google-box');

    await go(p, 'ruptura');
    await p.waitForSelector('#rupGscGoogle:visible');
    assert.deepEqual([await p.isChecked('#rupGscUsar'), await p.isChecked('#rupGaUsar'),
      await p.isVisible('#rupGscArea'), await p.isVisible('#rupGaArea')], [true, true, false, false]);
    await p.click('#rupRun');
    await p.waitForSelector('#rupDl', { state: 'visible', timeout: 90000 });
    assert.equal(await text(p, '#rupStatus'), 'Concluido!');
    const labels = await texts(p, '#rupResult .stat-label');
    assert.deepEqual(labels.slice(0, 4), ['Produtos em risco', 'Categorias em risco', 'Catalogo sem estoque',
      'Cliques em itens de risco']);
    const job = (await prog.api('GET', '/api/job/' + await p.evaluate(() => rupturaJobId))).json;
    assert.ok(job.resultado.resumo.produtos_no_relatorio > 0, 'Google demand meets the demo stock');
    await shoot(p, 'ruptura-demo-google', '#rupResult');
  } finally {
    await p.close();
    prog.stop();
    fs.rmSync(bin, { recursive: true, force: true });
  }
});
