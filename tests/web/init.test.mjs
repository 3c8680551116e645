// The init script exactly as the program builds it, in documents on the game site.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { launch, programText } from './support.mjs';

const initScript = programText('init');
const tag = 'PelmarApp/1.0 Quillmarsh Windows';
const start = 'https://quillmarsh.com/play/';

// Runs before the init script, as the bindings do: the three native functions and the original
// window.open become recorders, and every navigation of this window is recorded and cancelled.
const recorders = () => {
  window.calls = [];
  for (const name of ['qmOpenExternal', 'qmFullscreen', 'qmMini'])
    window[name] = (...args) => { window.calls.push([name, ...args]); return Promise.resolve(null); };
  window.open = function (...args) { window.calls.push(['wo', this === window, ...args]); return 'from wo'; };
  window.navigations = [];
  navigation.addEventListener('navigate', (e) => { window.navigations.push(e.destination.url); e.preventDefault(); });
};

let browser, context, page;
async function gameContext(options = {}) {
  const ctx = await browser.newContext(options);
  await ctx.route('**/*', (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><body></body>' }));
  await ctx.addInitScript(recorders);
  await ctx.addInitScript(initScript);
  return ctx;
}

before(async () => {
  browser = await launch();
  context = await gameContext();
  page = await context.newPage();
  page.on('popup', (p) => p.close());  // pop-ups left to the browser
  await page.goto(start);
});
after(() => browser?.close());

// Clicks an HTML or SVG link (or an element inside it) in a document of this page, the top one
// unless told, and reports what the document and its bindings saw.
function clickLink(link, where = page) {
  return where.evaluate(({ href, target, inner, svg }) => {
    window.calls.length = 0;
    window.navigations.length = 0;
    const ns = 'http://www.w3.org/2000/svg';
    const a = svg ? document.createElementNS(ns, 'a') : document.createElement('a');
    a.setAttribute('href', href);
    if (target !== undefined) a.setAttribute('target', target);
    a.append(svg ? document.createElementNS(ns, 'text') : document.createElement('span'));
    const holder = svg ? document.createElementNS(ns, 'svg') : document.body;
    holder.append(a);
    if (svg) document.body.append(holder);
    let seen = null;
    const probe = (e) => { seen = { prevented: e.defaultPrevented }; };
    window.addEventListener('click', probe);
    (inner ? a.firstChild : a).dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    window.removeEventListener('click', probe);
    (svg ? holder : a).remove();
    let abs = href;  // what the browser follows; an address it cannot resolve stays as it is
    try { abs = new URL(href, document.baseURI).href; } catch (e) {}
    return { calls: window.calls, navigations: window.navigations, seen, abs };
  }, link);
}

test('links: away from the game site to the user browser, all else stays in the window', async () => {
  // outside: opened by qmOpenExternal and stopped; here: the init script navigates this window;
  // browser: left alone for the browser to follow.
  const cases = [
    ['https://quillmarsh.com/shop', 'browser'],
    ['HTTPS://QuillMarsh.COM/Shop', 'browser'],
    ['https://www.quillmarsh.com', 'browser'],
    ['http://WWW.quillmarsh.com/a?b#c', 'browser'],
    ['https://quillmarsh.com:443/', 'browser'],
    ['/news', 'browser'],
    ['../up', 'browser', { inner: true }],
    ['https://quillmarsh.com:8443/', 'outside'],
    ['http://quillmarsh.com:80x/', 'browser'],  // the parser rejects it: not external
    ['https://forum.quillmarsh.com/', 'outside'],
    ['https://www.www.quillmarsh.com/', 'outside'],
    ['https://quillmarsh.com.evil.test/', 'outside'],
    ['https://quillmarshgame.com/', 'outside'],
    ['https://example.org/a b', 'outside', { inner: true }],
    ['HTTP://example.org/', 'outside'],
    ['mailto:help@quillmarsh.com', 'browser'],
    ['tel:+15550100', 'browser'],
    ['javascript:void 0', 'browser'],
    ['data:text/plain,hi', 'browser'],
    ['ftp://example.org/', 'browser'],
    ['https://quillmarsh.com/wiki', 'here', { target: '_blank' }],
    ['/wiki', 'here', { target: '_blank' }],
    ['https://quillmarsh.com/wiki', 'browser', { target: '_BLANK' }],
    ['https://quillmarsh.com/wiki', 'browser', { target: '_self' }],
    ['https://example.org/', 'outside', { target: '_blank' }],
    ['https://example.org/svg', 'outside', { svg: true }],
    ['https://example.org/svg', 'outside', { svg: true, target: '_blank', inner: true }],
    ['https://quillmarsh.com/svg', 'browser', { svg: true }],
    ['/svg', 'here', { svg: true, target: '_blank' }],
  ];
  for (const [href, want, extra] of cases) {
    const got = await clickLink({ href, ...extra });
    const label = `${href} ${JSON.stringify(extra ?? {})}`;
    if (want === 'outside') {
      assert.deepEqual(got.calls, [['qmOpenExternal', got.abs]], label);
      assert.equal(got.seen, null, `${label}: propagation stopped`);
      assert.deepEqual(got.navigations, [], label);
    } else {
      assert.deepEqual(got.calls, [], label);
      assert.deepEqual(got.seen, { prevented: want === 'here' }, label);
      if (want === 'here') assert.deepEqual(got.navigations, [got.abs], label);
    }
  }
});

test('window.open: external addresses outside, others in this window, none to the original', async () => {
  const cases = [
    [['/news', 'w', 'popup'], null, [], ['https://quillmarsh.com/news']],
    [['https://example.org/x'], null, [['qmOpenExternal', 'https://example.org/x']], []],
    [['https://forum.quillmarsh.com/'], null, [['qmOpenExternal', 'https://forum.quillmarsh.com/']], []],
    [['mailto:help@quillmarsh.com'], null, [], ['mailto:help@quillmarsh.com']],
    [[], 'from wo', [['wo', true]], []],
    [['', 'name'], 'from wo', [['wo', true, '', 'name']], []],
    [[null, 'name', 'width=1'], 'from wo', [['wo', true, null, 'name', 'width=1']], []],
  ];
  for (const [args, result, calls, navigations] of cases) {
    const got = await page.evaluate((args) => {
      window.calls.length = 0;
      window.navigations.length = 0;
      const result = window.open(...args);
      return { result, calls: window.calls, navigations: window.navigations };
    }, args);
    assert.deepEqual(got, { result, calls, navigations }, JSON.stringify(args));
  }
  const thrown = await page.evaluate(() => { try { window.open('http://[bad'); } catch (e) { return e.name; } });
  assert.equal(thrown, 'TypeError');
});

// A game page holding a frame of another site: the page and the frame.
async function framedPage() {
  const framed = await context.newPage();
  await framed.goto(start);
  await framed.evaluate(() => new Promise((loaded) => {
    const frame = document.createElement('iframe');
    frame.src = 'https://ads.example/frame';
    frame.onload = loaded;
    document.body.append(frame);
  }));
  return [framed, framed.frames().find((f) => f.url() === 'https://ads.example/frame')];
}

test('frames: links and window.open keep their default; only the top document routes them', async () => {
  const [framed, frame] = await framedPage();
  for (const [href, extra] of [['https://example.org/', {}], ['https://quillmarsh.com/wiki', { target: '_blank' }],
    ['https://example.org/svg', { svg: true }]]) {
    const got = await clickLink({ href, ...extra }, frame);
    assert.deepEqual([got.calls, got.seen], [[], { prevented: false }], `${href} ${JSON.stringify(extra)}`);
  }
  const opened = await frame.evaluate(() => {
    window.calls.length = 0;
    return [window.open('https://example.org/x'), window.calls];
  });
  assert.deepEqual(opened, ['from wo', [['wo', true, 'https://example.org/x']]]);
  await framed.close();
});

// Presses keys with the real keyboard; reports the bindings' calls and the keydowns that got
// past the init script, with whether their default was prevented.
async function keys(steps) {
  await page.evaluate(() => {
    window.calls.length = 0;
    window.passed = 0;
    window.onkeydown = () => window.passed++;
  });
  for (const [how, key] of steps) await page.keyboard[how](key);
  return page.evaluate(() => ({ calls: window.calls.map((c) => c[0]), passed: window.passed }));
}

test('shortcuts: F11 and Alt+Enter toggle fullscreen once per press, Ctrl+Shift+M on every keydown', async () => {
  const press = (k) => [['press', k]];
  const hold = (mods, key, n) => [...mods.map((m) => ['down', m]), ...Array(n).fill(['down', key]),
    ['up', key], ...mods.map((m) => ['up', m])];
  const cases = [
    [press('F11'), ['qmFullscreen'], 0],
    [press('Control+F11'), ['qmFullscreen'], 1],  // the Control keydown itself passes
    [press('Shift+F11'), ['qmFullscreen'], 1],
    [press('Alt+Enter'), ['qmFullscreen'], 1],
    [press('Alt+NumpadEnter'), ['qmFullscreen'], 1],
    [hold([], 'F11', 3), ['qmFullscreen'], 0],
    [hold(['Alt'], 'Enter', 3), ['qmFullscreen'], 1],
    [press('Control+Shift+KeyM'), ['qmMini'], 2],
    [press('Control+Shift+m'), ['qmMini'], 2],
    [hold(['Control', 'Shift'], 'KeyM', 3), ['qmMini', 'qmMini', 'qmMini'], 2],
    [press('Control+Alt+Enter'), [], 3],
    [press('Alt+Shift+Enter'), [], 3],
    [press('Control+Enter'), [], 2],
    [press('Enter'), [], 1],
    [press('Control+Alt+Shift+KeyM'), [], 4],
    [press('Control+KeyM'), [], 2],
    [press('Shift+KeyM'), [], 2],
  ];
  for (const [steps, calls, passed] of cases) {
    assert.deepEqual(await keys(steps), { calls, passed }, JSON.stringify(steps));
  }
  // The mini-window shortcut goes by key position, whatever the layout makes of it.
  const byPosition = await page.evaluate(() => {
    window.calls.length = 0;
    const send = (key, code) => document.body.dispatchEvent(new KeyboardEvent('keydown',
      { key, code, ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));
    return [send('Ь', 'KeyM'), send('M', 'Semicolon'), window.calls.map((c) => c[0])];
  });
  assert.deepEqual(byPosition, [false, true, ['qmMini']]);
});

test('globals: version, edition and qmAppMini; the locals stay private', async () => {
  const got = await page.evaluate(() => {
    window.calls.length = 0;
    const result = window.qmAppMini(1, 2);
    const before = window.calls.slice();
    window.qmMini = (...args) => window.calls.push(['late qmMini', ...args]);  // looked up at each call
    window.qmAppMini();
    return {
      ver: window.qmAppVer, edition: window.qmAppEdition, result, before, after: window.calls.slice(1),
      locals: ['tag', 'ua', 'own', 'ext', 'wo'].filter((n) => n in window),
    };
  });
  assert.deepEqual(got, { ver: '1.2.0', edition: 'web', result: undefined, before: [['qmMini']],
    after: [['late qmMini']], locals: [] });
});

test('user agent: the tag is added only when the agent lacks "PelmarApp"', async () => {
  const plain = await (await browser.newPage()).evaluate(() => navigator.userAgent);
  const cases = [
    [undefined, `${plain} ${tag}`],
    ['Mozilla/5.0 Test', `Mozilla/5.0 Test ${tag}`],
    ['Mozilla/5.0 pelmarapp/1.0', `Mozilla/5.0 pelmarapp/1.0 ${tag}`],
    [`Mozilla/5.0 Edg/142.0.0.0 ${tag}`, `Mozilla/5.0 Edg/142.0.0.0 ${tag}`],
    ['PelmarApp', 'PelmarApp'],
    ['x PelmarAppy z', 'x PelmarAppy z'],
  ];
  for (const [userAgent, want] of cases) {
    const ctx = await gameContext({ userAgent });
    const p = await ctx.newPage();
    await p.goto(start);
    assert.equal(await p.evaluate(() => navigator.userAgent), want, String(userAgent));
    await ctx.close();
  }
});

test('window events: the program\'s scripts become qmresume and qmvisibility on window, nothing more', async () => {
  const events = { resumed: programText('event', 'resumed'), hidden: programText('event', 'hidden'),
    shown: programText('event', 'shown') };
  const got = await page.evaluate((scripts) => {
    const seen = [];
    const record = (e) => seen.push([e.type, e.detail === undefined ? null : e.detail, e.cancelable, e.target === window]);
    window.addEventListener('qmresume', record);
    window.addEventListener('qmvisibility', record);
    for (const which of ['hidden', 'resumed', 'shown']) (0, eval)(scripts[which]);
    window.removeEventListener('qmresume', record);
    window.removeEventListener('qmvisibility', record);
    return { seen, visibility: document.visibilityState, listed: Object.keys(window).includes('_qmWindowEvent') };
  }, events);
  assert.deepEqual(got, {
    seen: [['qmvisibility', { hidden: true }, false, true], ['qmresume', null, false, true],
      ['qmvisibility', { hidden: false }, false, true]],
    visibility: 'visible', listed: false,
  });

  // A frame has no part in it, and a document without the init script ignores the scripts.
  const [framed, frame] = await framedPage();
  assert.equal(await frame.evaluate(() => typeof window._qmWindowEvent), 'undefined');
  await framed.close();
  const bare = await browser.newPage();
  assert.equal(await bare.evaluate((s) => { (0, eval)(s); return 'ran'; }, events.resumed), 'ran');
  await bare.close();
});
