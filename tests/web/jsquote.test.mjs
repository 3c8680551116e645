import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { launch, programText } from './support.mjs';

let browser, page;
before(async () => { browser = await launch(); page = await browser.newPage(); });
after(() => browser?.close());

test('a quoted literal evaluates back to the original text', async () => {
  const texts = ["'", '\\', '\n', "it's a \\'mix\\'\nof 'all'", '', '"double" </script>',
    'ภาษาไทย 日本語 中文 · – 〜', 'line\u2028sep\u2029para', 'tab\tcr\r', 'trailing \\'];
  for (const text of texts) {
    const literal = programText('quote', text);
    assert.equal(await page.evaluate(literal), text, `literal ${literal}`);
  }
});
