// The host's page-side scripts in a real page: window.external, the bound functions over the
// shared registry, and the settlement scripts the host sends back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, programText } from './support.mjs';

let browser;
const scripts = [programText('external'), ...['qmOpenExternal', 'qmFullscreen', 'qmMini'].map((n) => programText('binding', n))];

before(async () => { browser = await launch(); });
after(() => browser?.close());

// A new document with the host's scripts, in their order; posted texts are recorded where the
// runtime would carry them to the host.
async function newPage() {
  const page = await browser.newPage();
  await page.addInitScript(() => {
    window.posted = [];
    window.chrome = { webview: { postMessage: (s) => window.posted.push(s) } };
  });
  for (const s of scripts) await page.addInitScript(s);
  await page.goto('about:blank');
  return page;
}

test('calls post exact call messages, numbered across all bound functions', async () => {
  const page = await newPage();
  const posted = await page.evaluate(() => {
    qmOpenExternal('https://example.com/a b');
    qmMini();
    qmFullscreen(undefined, () => 1, 'x');
    window.external.invoke('raw text');
    return window.posted;
  });
  assert.deepEqual(posted, [
    '{"id":1,"method":"qmOpenExternal","params":["https://example.com/a b"]}',
    '{"id":2,"method":"qmMini","params":[]}',
    '{"id":3,"method":"qmFullscreen","params":[null,null,"x"]}',
    'raw text',
  ]);
  assert.equal(await page.evaluate(() => window._rpc.nextSeq), 4);
});

test('a settlement script resolves or rejects exactly its own promise', async () => {
  const resolveTwo = programText('settle', '2', 'ok', 'null');
  const rejectOne = programText('settle', '1', 'err', 'function arguments mismatch');
  const page = await newPage();
  const outcome = await page.evaluate(async ([resolveTwo, rejectOne]) => {
    const seen = [];
    const one = qmMini(1).then((v) => seen.push(['one resolved', v]), (e) => seen.push(['one rejected', String(e)]));
    const two = qmOpenExternal(null).then((v) => seen.push(['two resolved', v]), (e) => seen.push(['two rejected', e]));
    (0, eval)(resolveTwo);
    (0, eval)(rejectOne);
    await Promise.all([one, two]);
    return { seen, left: [typeof window._rpc[1], typeof window._rpc[2]] };
  }, [resolveTwo, rejectOne]);
  assert.deepEqual(outcome.seen, [['two resolved', null], ['one rejected', 'function arguments mismatch']]);
  assert.deepEqual(outcome.left, ['undefined', 'undefined']);
});

test('an argument JSON.stringify cannot write throws at once and stays unsettled', async () => {
  const page = await newPage();
  const result = await page.evaluate(() => {
    const cyclic = {};
    cyclic.self = cyclic;
    let thrown = null;
    try {
      qmOpenExternal(cyclic);
    } catch (e) {
      thrown = e.constructor.name;
    }
    return { thrown, posted: window.posted.length, pending: typeof window._rpc[1], next: window._rpc.nextSeq };
  });
  assert.deepEqual(result, { thrown: 'TypeError', posted: 0, pending: 'object', next: 2 });
});

test('a lone surrogate in an argument still makes a call the host takes and settles', async () => {
  const page = await newPage();
  const posted = await page.evaluate(() => {
    window.outcome = qmOpenExternal('https://example.com/\ud800').then((v) => ['resolved', v], (e) => ['rejected', e]);
    return window.posted[0];
  });
  assert.equal(posted, '{"id":1,"method":"qmOpenExternal","params":["https://example.com/\\ud800"]}');
  const answer = programText('call', posted);
  assert.notEqual(answer, '', 'the host dropped the call');
  assert.deepEqual(await page.evaluate((answer) => { (0, eval)(answer); return window.outcome; }, answer), ['resolved', null]);
});

test('frames get neither the native functions nor the window.external replacement', async () => {
  const page = await newPage();
  await page.route(/^https:\/\/(top|frame)\.test\//, (route) => route.fulfill({ contentType: 'text/html',
    body: route.request().url().startsWith('https://top.test/') ? '<iframe src="https://frame.test/"></iframe>' : '' }));
  await page.goto('https://top.test/');
  const seen = (where) => where.evaluate(() => ['qmOpenExternal', 'qmFullscreen', 'qmMini', '_rpc']
    .map((n) => typeof window[n]).concat(typeof window.external.invoke));
  assert.deepEqual(await seen(page), ['function', 'function', 'function', 'object', 'function']);
  const frame = page.frames().find((f) => f.url() === 'https://frame.test/');
  assert.deepEqual(await seen(frame), ['undefined', 'undefined', 'undefined', 'undefined', 'undefined']);
});
