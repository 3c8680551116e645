// The boot page exactly as the program builds it, with the network routed and the clock held.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { launch, programText } from './support.mjs';

const startUrl = 'https://start.test/play/';
const startTime = Date.parse('2025-01-02T03:04:05Z');
const probeUrl = /^https:\/\/quillmarsh\.com\/favicon-32\.png\?boot=(\d+)$/;
const texts = {
  en: ['Starting Quillmarsh…', 'Cannot reach Quillmarsh',
    'Check your internet connection · we will retry when you are back online', 'Try again'],
  th: ['กำลังเปิด Quillmarsh…', 'เชื่อมต่อ Quillmarsh ไม่ได้',
    'ตรวจอินเทอร์เน็ตแล้วลองอีกครั้ง · จะลองใหม่เองเมื่อเน็ตกลับมา', 'ลองอีกครั้ง'],
  ja: ['Quillmarsh を起動中…', 'Quillmarsh に接続できません',
    'インターネット接続を確認してください · 接続が戻ると自動で再試行します', '再試行'],
  zh: ['正在启动 Quillmarsh…', '无法连接 Quillmarsh', '请检查网络连接 · 网络恢复后会自动重试', '重试'],
};

let browser;
before(async () => { browser = await launch(); });
after(() => browser?.close());

// Records each probe as the page script starts it, so counts are exact at every moment.
const fetchSpy = () => {
  const fetch = window.fetch;
  window.probes = [];
  window.fetch = (url, options) => { window.probes.push(options); return fetch(url, options); };
};

// Opens the boot page for `url` after one earlier page, so the history shows what the hand-over
// leaves behind. Probe n is answered by answer(n, address): a status, 'fail', or 'hang'. A probe
// the page aborts may never reach the route, so n counts only the probes that did.
async function bootPage({ url = startUrl, locale = 'en-US', answer = () => 200, offline = false, init } = {}) {
  const context = await browser.newContext({ locale, viewport: { width: 960, height: 540 } });
  const requests = [];
  await context.route(probeUrl, (route) => {
    requests.push(route.request());
    const a = answer(requests.length, route.request().url());
    if (a === 'fail') route.abort('internetdisconnected');
    else if (a !== 'hang') route.fulfill({ status: a, contentType: 'image/png', body: 'png' });
  });
  await context.route(/^https:\/\/(start|other)\.test\//, (route) => route.fulfill({ contentType: 'text/html', body: 'game' }));
  const html = programText('boot', url);
  await context.route('https://boot.test/**', (route) => route.fulfill({
    contentType: 'text/html', body: route.request().url().endsWith('/boot') ? html : 'before' }));
  await context.addInitScript(fetchSpy);
  if (init) await context.addInitScript(...init);
  const page = await context.newPage();
  await page.clock.install({ time: startTime - 1000 });
  await page.clock.pauseAt(startTime);
  await page.goto('https://boot.test/before');
  const historyBefore = await page.evaluate(() => history.length);
  if (offline) await context.setOffline(true);
  await page.goto('https://boot.test/boot', { waitUntil: 'domcontentloaded' });
  const probeCount = () => page.evaluate(() => window.probes.length);
  return { page, context, requests, probeCount, historyBefore };
}

// What the player sees.
function state(page) {
  return page.evaluate(() => {
    const shown = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';
    return { lang: document.documentElement.lang, body: document.body.className,
      line: document.getElementById('t').textContent,
      hint: shown('off') && document.getElementById('off').textContent,
      button: shown('b') && document.getElementById('b').textContent };
  });
}
const probing = (lang = 'en') => ({ lang, body: 'on', line: texts[lang][0], hint: false, button: false });
const offlineState = (lang = 'en') => ({ lang, body: 'off', line: texts[lang][1], hint: texts[lang][2],
  button: texts[lang][3] });

async function until(page, predicate, arg) {
  await page.waitForFunction(predicate, arg, { polling: 20, timeout: 5000 });
}
const isOffline = (page) => until(page, () => document.body.className === 'off');

test('document: structure, embedded image, styles of the two states', async () => {
  const { page, context } = await bootPage({ answer: () => 'hang' });
  const { mode, cache } = await page.evaluate(() => window.probes[0]);
  assert.deepEqual({ mode, cache }, { mode: 'no-cors', cache: 'no-store' });
  const got = await page.evaluate(async () => {
    const img = document.querySelector('main > img');
    await img.decode();
    return {
      doctype: document.doctype.name,
      head: [...document.head.children].map((e) => e.outerHTML.startsWith('<style') ? 'style' : e.outerHTML),
      body: [...document.body.children].map((e) => e.tagName),
      main: [...document.querySelector('main').children].map((e) => e.outerHTML.replace(/src="[^"]*"/, 'src')),
      image: [img.src.slice(0, 22), img.naturalWidth, img.naturalHeight],
      background: getComputedStyle(document.body).backgroundColor,
      pulse: getComputedStyle(img).animationName,
    };
  });
  assert.deepEqual(got, {
    doctype: 'html',
    head: ['<meta charset="utf-8">', '<title>Quillmarsh</title>', 'style'],
    body: ['MAIN', 'SCRIPT'],
    main: ['<img src alt="">', '<strong id="t" role="status">Starting Quillmarsh…</strong>',
      '<small id="off">Check your internet connection · we will retry when you are back online</small>',
      '<button id="b" type="button">Try again</button>'],
    image: ['data:image/png;base64,', 256, 256],
    background: 'rgb(29, 42, 58)',
    pulse: 'p',
  });
  assert.deepEqual(await state(page), probing());
  if (process.env.QM_BOOT_SHOTS) await page.screenshot({ path: `${process.env.QM_BOOT_SHOTS}/boot-probing.png`, animations: 'disabled' });
  await page.clock.runFor(10000);
  await isOffline(page);
  assert.deepEqual(await page.evaluate(() => [window.probes[0].signal.aborted,
    getComputedStyle(document.querySelector('img')).animationName]), [true, 'none']);
  if (process.env.QM_BOOT_SHOTS) await page.screenshot({ path: `${process.env.QM_BOOT_SHOTS}/boot-offline.png` });
  await context.close();
});

test('any answer hands over to the start address, replacing the boot page in the history', async () => {
  for (const status of [200, 404, 500]) {
    const { page, context, requests, historyBefore } = await bootPage({ answer: () => status });
    await page.waitForURL(startUrl);
    // Cross-origin and without CORS headers: only a "no-cors" request gets an answer at all.
    assert.deepEqual(requests.map((r) => [r.method(), probeUrl.exec(r.url())?.[1]]), [['GET', String(startTime)]]);
    assert.equal(await page.evaluate(() => history.length), historyBefore + 1, `status ${status}: no entry left`);
    await page.goBack();
    assert.equal(page.url(), 'https://boot.test/before');
    await context.close();
  }
});

test('start addresses are embedded as they are, whatever they hold', async () => {
  for (const url of ["https://start.test/it's", 'https://start.test/a\\b', 'https://start.test/line\nfeed?q=1',
    'https://other.test/x',
    // Markup that would end or hide the page's script if it stood there as it is.
    'https://start.test/</script><script>window.injected=1</script>',
    'https://start.test/</SCRIPT ><SCRIPT>window.injected=1</SCRIPT>',
    'https://start.test/?q=<!--<script>', 'https://start.test/\\<!--<script>window.injected=1</script>']) {
    const { page, context, requests } = await bootPage({ url, answer: (n) => (n === 1 ? 'fail' : 200) });
    await isOffline(page);
    assert.deepEqual(await page.evaluate(() => [U, typeof injected]), [url, 'undefined']);
    await page.click('#b');
    await page.waitForURL(new URL(url).href);
    assert.equal(requests.length, 2);
    assert.match(requests[1].url(), probeUrl, 'the probe asks the game site whatever the start address');
    await context.close();
  }
});

test('failure and a 10 s hang go offline; retry after 15 s with a fresh query', async () => {
  for (const first of ['fail', 'hang']) {
    const { page, context, probeCount } = await bootPage({ answer: (n) => (n === 1 ? first : 'hang') });
    if (first === 'hang') {
      await page.clock.runFor(9999);
      assert.deepEqual(await state(page), probing(), 'still probing just before 10 s');
      await page.clock.runFor(1);
    }
    await isOffline(page);
    assert.deepEqual(await state(page), offlineState(), first);
    await page.clock.runFor(14999);
    assert.equal(await probeCount(), 1, `${first}: no retry before 15 s`);
    await page.clock.runFor(1);
    assert.equal(await probeCount(), 2, `${first}: retry at 15 s`);
    assert.deepEqual(await state(page), probing());
    await context.close();
  }
});

test('button and "online" start a probe at once; triggers during a probe are dropped', async () => {
  // Answered by when each probe started (its query): under load, probe 4 can be aborted at 50 s
  // before its request reaches the route, and counting would then give probe 5 its answer.
  const answers = { 0: 'fail', 5: 'fail', 20: 'hang', 40: 'hang', 50: 204 };
  const second = (address) => (Number(probeUrl.exec(address)[1]) - startTime) / 1000;
  const { page, context, probeCount } = await bootPage({ answer: (n, address) => answers[second(address)] });
  const started = [];
  page.on('request', (r) => { if (probeUrl.test(r.url())) started.push(second(r.url())); });
  const at = async (ms, count, what) => {
    await page.clock.runFor(ms);
    assert.equal(await probeCount(), count, what);
  };
  await isOffline(page);                          // t = 0: retry due at 15 s
  await at(5000, 1, 'no probe before the button');
  await page.click('#b');                         // t = 5: probe 2 fails, retry now due at 20 s
  await isOffline(page);
  await at(10000, 2, 'the earlier retry timer was cancelled');
  await at(5000, 3, 'retry at 20 s');             // probe 3 hangs until 30 s
  assert.deepEqual(await state(page), probing());
  await page.evaluate(() => { document.getElementById('b').click(); dispatchEvent(new Event('online')); });
  await at(9999, 3, 'button and "online" during a probe are dropped');
  await page.clock.runFor(1);
  await isOffline(page);                          // t = 30: retry due at 45 s
  await at(10000, 3, 'offline until a trigger');
  await page.evaluate(() => dispatchEvent(new Event('online')));
  await at(0, 4, '"online" starts a probe at once'); // t = 40: probe 4 hangs until 50
  await at(5000, 4, 'the retry timer firing during a probe is dropped');
  await page.clock.runFor(5000);
  await isOffline(page);                          // t = 50
  await page.click('#b');
  await page.waitForURL(startUrl);
  assert.deepEqual(started, [5, 20, 40, 50], 'a fresh query each probe (the first went out at 0 s)');
  await context.close();
});

test('offline at start: no request until the browser is back online', async () => {
  const { page, context, requests, probeCount } = await bootPage({ offline: true });
  assert.deepEqual(await state(page), offlineState());
  await page.click('#b');
  assert.deepEqual(await state(page), offlineState());
  assert.equal(await probeCount(), 0);
  await context.setOffline(false);
  await page.waitForURL(startUrl);
  assert.equal(requests.length, 1);
  await context.close();
});

// axe-core, the accessibility rules engine, runs inside the page as a script of its own.
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

test('assistive technology: no serious or critical axe finding in either state, in every language', async () => {
  const found = {};
  for (const [locale, lang] of [['en-US', 'en'], ['th-TH', 'th'], ['ja-JP', 'ja'], ['zh-CN', 'zh']]) {
    for (const offline of [false, true]) {
      const { page, context } = await bootPage({ locale, answer: () => 'hang' });
      if (offline) {
        await page.clock.runFor(10000);
        await isOffline(page);
      }
      // axe waits on timers of its own, so the held clock runs again; a probe takes 10 s to give up.
      await page.clock.resume();
      await page.addScriptTag({ content: axeSource });
      const where = `${locale} ${offline ? 'offline' : 'probing'}`;
      found[where] = await page.evaluate(async () => (await axe.run(document)).violations
        .filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`));
      assert.deepEqual(await state(page), offline ? offlineState(lang) : probing(lang), `${where}: still that state`);
      await context.close();
    }
  }
  assert.deepEqual(found, Object.fromEntries(Object.keys(found).map((where) => [where, []])));
});

test('texts follow the browser language', async () => {
  const language = (value) => [(value) => Object.defineProperty(Navigator.prototype, 'language', { get: () => value }), value];
  const cases = [['ja-JP', 'ja'], ['zh-TW', 'zh'], ['th', 'th'], ['fr-FR', 'en'], ['en-GB', 'en'],
    ['TH-th', 'th', language('TH-th')], ['empty', 'en', language('')], ['missing', 'en', language(undefined)]];
  for (const [locale, lang, init] of cases) {
    const { page, context } = await bootPage({ locale: init ? 'en-US' : locale, answer: () => 'hang', init });
    assert.deepEqual(await state(page), probing(lang), locale);
    await page.clock.runFor(10000);
    await isOffline(page);
    assert.deepEqual(await state(page), offlineState(lang), locale);
    await context.close();
  }
});
