'use strict';
// The pieces the browser tests share: the real program on a free port with a temporary data
// folder, Debian's Chromium through playwright-core with a fresh profile, and the watchers that
// fail a run on any request that leaves 127.0.0.1 or any error in the browser console.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const BIN = process.env.MORVELTA_BIN || process.argv[2];
const OUT = process.env.MORVELTA_BROWSER_OUT || path.join(os.tmpdir(), 'morvelta-browser');
const CHROMIUM = process.env.MORVELTA_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_FLAGS = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

fs.mkdirSync(OUT, { recursive: true });

const tempDirs = [];
function tempDir(prefix) {
  const d = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  tempDirs.push(d);
  return d;
}

// Starts the program; resolves once its banner names the address it answers on.
async function startProgram({ demo = true, env = {} } = {}) {
  if (!BIN || !fs.existsSync(BIN)) throw new Error('morvelta executable not found: ' + BIN);
  const dataDir = tempDir('morvelta-data-');
  const args = ['--no-browser', '--port', '0', '--data-dir', dataDir];
  if (demo) args.unshift('--demo');
  // The update check goes to a closed loopback port unless a test names its own manifest:
  // tests never reach the product site.
  const proc = spawn(BIN, args, {
    env: {
      ...process.env,
      ASAN_OPTIONS: 'detect_leaks=0',
      MORVELTA_UPDATE_URL: 'http://127.0.0.1:9/version.json',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  // How the program ended, for the tests that let it end on its own.
  const exited = new Promise((resolve) => {
    proc.once('exit', (code, signal) => resolve({ code, signal }));
  });
  let out = '';
  let err = '';
  proc.stderr.on('data', (d) => { err += d; });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('program did not start:\n' + out + err)), 30000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /Acesse: (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    proc.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error('program exited with ' + code + ':\n' + out + err));
    });
  });
  return {
    url,
    dataDir,
    exited,
    stderr: () => err,
    async api(method, p, body) {
      const r = await fetch(url + p, {
        method,
        headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return { status: r.status, json: await r.json() };
    },
    stop() {
      proc.removeAllListeners('exit');
      proc.kill('SIGKILL');
    },
  };
}

// One browser with a fresh profile. Every page opened in it is watched: requests outside
// 127.0.0.1 are aborted and recorded, console errors and uncaught page errors recorded, and
// dialogs answered by `answer` (accept unless it returns false) and recorded.
async function startBrowser() {
  const profile = tempDir('morvelta-chromium-');
  const ctx = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 1280, height: 800 },
    acceptDownloads: true,
    locale: 'pt-BR',
  });
  const b = {
    ctx,
    outside: [],
    consoleErrors: [],
    // Console errors a test expects (a refusal the page reports, which Chromium also logs as a
    // failed resource): matching messages land in `expectedErrors` instead.
    expect: [],
    expectedErrors: [],
    dialogs: [],
    answer: () => true,
    watch(page) {
      page.on('console', (m) => {
        if (m.type() !== 'error') return;
        const where = m.location().url || page.url();
        const line = where + ': ' + m.text();
        if (b.expect.some((re) => re.test(line))) b.expectedErrors.push(line);
        else b.consoleErrors.push(line);
      });
      page.on('pageerror', (e) => b.consoleErrors.push(page.url() + ': ' + String(e)));
      page.on('dialog', async (d) => {
        b.dialogs.push(d.message());
        if (b.answer(d) === false) await d.dismiss();
        else await d.accept();
      });
      return page;
    },
    async newPage(viewport) {
      const page = b.watch(await ctx.newPage());
      if (viewport) await page.setViewportSize(viewport);
      return page;
    },
    async close() { await ctx.close(); },
  };
  // Every page counts its requests and their JSON bodies still in flight, so a test can wait
  // until the page has taken in every answer it asked for (`quiet`).
  await ctx.addInitScript(() => {
    let open = 0;
    const track = (promise) => {
      open += 1;
      const done = () => { open -= 1; };
      promise.then(done, done);
      return promise;
    };
    const fetch0 = window.fetch;
    window.fetch = function fetch(...args) { return track(fetch0.apply(this, args)); };
    const json0 = Response.prototype.json;
    Response.prototype.json = function json() { return track(json0.call(this)); };
    Object.defineProperty(window, '__mvEmAberto', { get: () => open });
  });
  await ctx.route('**/*', (route) => {
    const u = new URL(route.request().url());
    if (u.hostname === '127.0.0.1' || u.protocol === 'data:' || u.protocol === 'blob:') {
      return route.continue();
    }
    b.outside.push(u.href);
    return route.abort();
  });
  for (const p of ctx.pages()) b.watch(p);
  return b;
}

// Resolves once `cond()`, checked in this process (a fixture's counter, the dialogs seen), holds.
async function until(cond, what = 'the condition', ms = 30000) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setImmediate(r));
  }
}

// Resolves once the page has every answer it asked for in hand and has drawn it: no request
// and no JSON body in flight, then one turn of its event loop (a message, which a fake clock
// leaves alone) for what it does with them.
async function quiet(p) {
  await p.waitForFunction(() => window.__mvEmAberto === 0);
  await p.evaluate(() => new Promise((r) => {
    const c = new MessageChannel();
    c.port1.onmessage = () => r();
    c.port2.postMessage(0);
  }));
  await p.waitForFunction(() => window.__mvEmAberto === 0);
}

// Resolves once the page's own timers due within `ms` have fired and what they asked for is in
// hand: the page runs its timers in the order they are due, so a poll it would make in that span
// comes first however loaded the machine is. For checks that nothing more happens.
async function pageTimers(p, ms) {
  await p.evaluate((t) => new Promise((r) => setTimeout(r, t)), ms);
  await quiet(p);
}

// Resolves once the page stands still: no style transition running (bars, the sidebar) and no
// chart in its entry animation. Before a screenshot.
async function settled(p) {
  await p.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running')
    && (typeof Chart === 'undefined'
      || Object.values(Chart.instances).every((c) => !Chart.animator.running(c))));
}

function cleanup() {
  for (const d of tempDirs) fs.rmSync(d, { recursive: true, force: true });
}

// The end of a test file: closes the browser, stops the programs, removes the temporary
// folders, then fails on anything the browser did that no test expected.
async function finish(br, ...programs) {
  if (br) await br.close();
  for (const p of programs) if (p) p.stop();
  cleanup();
  const assert = require('node:assert/strict');
  assert.deepEqual(br ? br.outside : [], [], 'requests that left 127.0.0.1');
  assert.deepEqual(br ? br.consoleErrors : [], [], 'errors in the browser console');
}

// Independent formatters for the expected texts (Intl, not the page's own helpers).
const money = new Intl.NumberFormat('pt-BR', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
function brl(v) { return 'R$ ' + money.format(v); }
function intBr(v) { return new Intl.NumberFormat('pt-BR').format(v); }
function dmy(iso) {
  const [y, m, d] = iso.split('-');
  return d + '/' + m + '/' + y;
}
function isoLocal(d) {
  return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-'
    + String(d.getDate()).padStart(2, '0');
}

// An OKLCH colour in sRGB channels 0-255 (Björn Ottosson's published matrices), clipped to the
// gamut: what the page's palette should paint, worked out apart from the browser.
function oklchToRgb(l, c, h) {
  const a = c * Math.cos((h * Math.PI) / 180);
  const b = c * Math.sin((h * Math.PI) / 180);
  const l3 = (l + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m3 = (l - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s3 = (l - 0.0894841775 * a - 1.291485548 * b) ** 3;
  return [
    4.0767416621 * l3 - 3.3077115913 * m3 + 0.2309699292 * s3,
    -1.2684380046 * l3 + 2.6097574011 * m3 - 0.3413193965 * s3,
    -0.0041960863 * l3 - 0.7034186147 * m3 + 1.707614701 * s3,
  ].map((x) => {
    const v = x <= 0.0031308 ? 12.92 * x : 1.055 * x ** (1 / 2.4) - 0.055;
    return Math.round(Math.min(1, Math.max(0, v)) * 255);
  });
}

module.exports = { BIN, OUT, startProgram, startBrowser, cleanup, finish, until, quiet, pageTimers, settled, brl, intBr, dmy, isoLocal, oklchToRgb };
