// Spell checking in the real program: the page's calls reach the Enchant worker
// and flag what Debian's hunspell flags on real English prose, alone and with
// German beside it; many checks at once neither hold up other commands nor lose
// an answer.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';

import { invokeErr, invokeOk, startProgram } from './lib/harness.mjs';

const PROSE = '/usr/share/common-licenses/GPL-3';

/** The words `hunspell -l` flags; tokens with digits are words to it but never to our splitter. */
function hunspellFlags(dicts) {
  const out = execFileSync('hunspell', ['-i', 'UTF-8', '-l', '-d', dicts], { input: readFileSync(PROSE) });
  return out.toString().split('\n').filter((w) => w !== '' && !/[0-9]/.test(w));
}

describe('spell checking in the program', () => {
  let app;
  const text = readFileSync(PROSE, 'utf8');
  const words = (ranges) => ranges.map((r) => text.slice(r.start, r.start + r.length));

  before(async () => {
    app = await startProgram();
  });

  after(async () => {
    await app?.close();
  });

  for (const [languages, dicts] of [
    [['en-US'], 'en_US'],
    [['en', 'de'], 'en_US,de_DE'],
  ]) {
    it(`flags what hunspell -d ${dicts} flags`, async () => {
      const ranges = await invokeOk(app, 'spell_check', { text, languages });
      assert.deepEqual(words(ranges), hunspellFlags(dicts));
    });
  }

  it('suggests for a misspelling, nothing for a correct word, and skips texts above 300,000 bytes', async () => {
    const offered = await invokeOk(app, 'spell_suggest', { word: 'hte', languages: ['en-US'] });
    assert.ok(offered.includes('the') && offered.length <= 6, JSON.stringify(offered));
    assert.deepEqual(await invokeOk(app, 'spell_suggest', { word: 'house', languages: ['en'] }), []);
    // Only the language that rejects the word offers replacements.
    const german = await invokeOk(app, 'spell_suggest', { word: 'house', languages: ['en-US', 'de-DE'] });
    assert.deepEqual(german, await invokeOk(app, 'spell_suggest', { word: 'house', languages: ['de-DE'] }));
    assert.deepEqual(await invokeOk(app, 'spell_check', { text: 'hte '.repeat(75_000) + 'x', languages: ['en-US'] }), []);
    assert.equal((await invokeOk(app, 'spell_check', { text: 'hte '.repeat(75_000), languages: ['en-US'] })).length, 75_000);
    assert.match(String(await invokeErr(app, 'spell_check', { text: 'a' })), /languages/);
  });

  it('answers every one of many checks at once, while other commands still answer', async () => {
    const got = await app.execAsync(
      `const ipc = window.__ZEMRO_IPC__;
       const order = [];
       const checks = Array.from({ length: 48 }, (_, i) =>
         ipc.invoke('spell_check', { text: arguments[0], languages: ['en-US'] }).then((r) => { order.push('check'); return r.length; }));
       const other = ipc.invoke('agent_logout', { provider: 'none' }).catch(() => { order.push('other'); });
       const counts = await Promise.all(checks);
       await other;
       return { counts, order };`,
      [text],
    );
    assert.equal(new Set(got.counts).size, 1);
    assert.ok(got.counts[0] > 0);
    // The other command, sent last, did not queue behind the checks on the pool's
    // threads: waiting checks would hold every thread until most were done.
    assert.ok(got.order.indexOf('other') < 24, JSON.stringify(got.order));
  });
});
