// The licences page of the real program: the licences file served with the
// front end names every dependency of web/package.json whose code the front
// end imports, and the page shows them with the rest folded away.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { ROOT, startProgram } from './lib/harness.mjs';
import { firstScreen, go, shown, skipTour } from './lib/ui.mjs';

const WEB = join(ROOT, 'web');

const packageOf = (spec) => (spec.startsWith('@') ? spec.split('/').slice(0, 2).join('/') : spec.split('/')[0]);
// Value imports, re-exports, lazy imports and side-effect imports of packages (relative paths aside).
const IMPORTS = [
  /^\s*import\s+(?!type\b)[^;]*?\bfrom\s+'([^'.][^']*)'/gm,
  /^\s*export\s+(?!type\b)[^;]*?\bfrom\s+'([^'.][^']*)'/gm,
  /\bimport\('([^'.][^']*)'\)/g,
  /^\s*import\s+'([^'.][^']*)'/gm,
];

/** The packages the front end's sources import for their code (type-only imports, tests and fixtures aside). */
function importedPackages(dir = join(WEB, 'src'), found = new Set()) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) {
      if (name !== 'testing') importedPackages(path, found);
    } else if (/\.tsx?$/.test(name) && !/\.(test|bench)\.tsx?$/.test(name)) {
      const text = readFileSync(path, 'utf8');
      for (const pattern of IMPORTS) for (const [, spec] of text.matchAll(pattern)) found.add(packageOf(spec));
    }
  }
  return found;
}

describe('the licences page', () => {
  let app;
  before(async () => {
    app = await startProgram();
    await firstScreen(app);
    await skipTour(app);
  });
  after(async () => {
    await app?.close();
  });

  it('lists every dependency the front end imports, with the libraries they use folded', async () => {
    const file = await app.execAsync('return fetch("/third-party-licenses.json").then((r) => r.json())');
    const direct = new Set(file.direct.map((entry) => entry.name));
    const dependencies = Object.keys(JSON.parse(readFileSync(join(WEB, 'package.json'), 'utf8')).dependencies);
    const imported = importedPackages();
    const expected = dependencies.filter((name) => imported.has(name));
    assert.ok(expected.length > 10, `found only ${expected.join(', ')}`);
    assert.deepEqual(expected.filter((name) => !direct.has(name)), []);
    assert.ok(file.others.length > 0 && file.texts.some((text) => text.license === 'MIT'));

    await go(app, '/licenses');
    await shown(app, '[data-licenses-direct] [data-license="react"]');
    const shownNames = await app.exec('return [...document.querySelectorAll("[data-licenses-direct] [data-license]")].map((e) => e.dataset.license)');
    assert.deepEqual(shownNames, file.direct.map((entry) => entry.name));
    assert.equal(await app.exec('return document.querySelector("[data-licenses-others]").open'), false);
    assert.equal(
      await app.exec('return document.querySelector("[data-licenses-others] summary").textContent'),
      `And ${file.others.length} more libraries they use`,
    );
  });
});
