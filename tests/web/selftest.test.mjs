// The self-test page as the program serves it (the game site, and a frame of another origin),
// with the program's init script and stand-in bindings: what it reports through qmSelfTest.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launch, programText } from './support.mjs';

const pageText = readFileSync(new URL('../../src/page/selftest.html', import.meta.url), 'utf8');
const initScript = programText('init');
const site = 'https://quillmarsh.com';

// Before the init script, as the program's bindings: qmSelfTest records the page's reports;
// the window functions settle as the bridge does (a wrong call rejects). In a frame they are
// defined but never answered, as the program drops a frame's calls, unless the test says so.
const bindings = (framesAnswered) => {
  const settle = (args) => (args.length ? Promise.reject(new Error('function arguments mismatch')) : Promise.resolve(null));
  const inFrame = window.top !== window;
  window.notes = [];
  window.opened = [];
  for (const name of ['qmFullscreen', 'qmMini', 'qmOpenExternal', 'qmSelfTest']) {
    window[name] = (...args) => {
      if (inFrame) return framesAnswered ? Promise.resolve(null) : new Promise(() => {});
      if (name === 'qmSelfTest') window.notes.push({ name: args[0], outcome: args[1], detail: JSON.parse(args[2]) });
      if (name === 'qmOpenExternal') window.opened.push(args[0]);
      return name === 'qmSelfTest' || name === 'qmOpenExternal' ? Promise.resolve(null) : settle(args);
    };
  }
};

let browser;
async function openPage(framesAnswered = false) {
  const context = await browser.newContext();
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(site + '/selftest/') || url.startsWith('https://selftest.invalid/frame'))
      return route.fulfill({ contentType: 'text/html', body: pageText });
    return route.abort();
  });
  await context.addInitScript(bindings, framesAnswered);
  await context.addInitScript(initScript);
  const page = await context.newPage();
  await page.goto(site + '/selftest/');
  return page;
}
const noteOf = (page, name) => page.waitForFunction((n) => window.notes.find((x) => x.name === n), name).then((h) => h.jsonValue());

before(async () => { browser = await launch(); });
after(() => browser?.close());

test('the first script reports ready, then answered once its call has settled', async () => {
  const page = await openPage();
  const answered = await noteOf(page, 'answered');
  const names = await page.evaluate(() => window.notes.map((n) => n.name));
  assert.deepEqual(names.slice(0, 2), ['ready', 'answered']);
  assert.ok(answered);
  const ready = await noteOf(page, 'ready');
  assert.equal(typeof ready.detail.at, 'number');
});

test('init: the globals and the tag as the program sets them, and both outside addresses to the opener', async () => {
  const page = await openPage();
  await page.evaluate(() => selfTest.init('1.2.0', 'web', 'PelmarApp/1.0 Quillmarsh Windows'));
  const init = await noteOf(page, 'init');
  assert.equal(init.outcome, 'pass', JSON.stringify(init));
  assert.equal(init.detail.qmAppEdition, 'web');
  assert.deepEqual(await page.evaluate(() => window.opened), ['https://example.invalid/link', 'https://example.invalid/open']);
  // A version the program did not set fails the check.
  await page.evaluate(() => { window.notes.length = 0; selfTest.init('9.9.9', 'web', 'PelmarApp/1.0 Quillmarsh Windows'); });
  assert.equal((await noteOf(page, 'init')).outcome, 'fail');
});

test('bridge: calls report their settlement with the size the page sees, a wrong call its rejection', async () => {
  const page = await openPage();
  await page.evaluate(() => { selfTest.call('qmMini'); selfTest.wrong(); });
  const mini = await noteOf(page, 'qmMini');
  assert.equal(mini.outcome, 'pass');
  assert.ok(mini.detail.innerWidth > 0);
  const wrong = await noteOf(page, 'wrong');
  assert.equal(wrong.outcome, 'pass');
  assert.match(wrong.detail.rejected, /arguments mismatch/);
});

for (const [answered, outcome] of [[false, 'pass'], [true, 'fail']]) {
  test(`the frame of another origin ${answered ? 'whose calls are answered fails' : 'that gets no answer passes'}`, async () => {
    const page = await openPage(answered);
    let frame;
    while (!(frame = page.frames().find((f) => f.url().startsWith('https://selftest.invalid/')))) await page.waitForTimeout(50);
    await frame.waitForLoadState();  // the frame's own script has run
    await page.evaluate(() => selfTest.frame('probe'));
    const report = await noteOf(page, 'frame');
    assert.equal(report.outcome, outcome, JSON.stringify(report));
    assert.deepEqual(report.detail.functions, ['qmFullscreen', 'qmMini', 'qmOpenExternal', 'qmSelfTest']);
  });
}

test('features: no print and the same pixel ratio pass', async () => {
  const page = await openPage();
  await page.evaluate(() => selfTest.features());
  assert.equal((await noteOf(page, 'features')).outcome, 'pass');
});
