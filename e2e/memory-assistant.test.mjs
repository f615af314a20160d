// The home page's memory assistant in the real program: its panel stays above
// the globe's page labels.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { startProgram } from './lib/harness.mjs';
import { bundledRepository, samplePage, seedAndReload } from './lib/pageSeed.mjs';
import { click, go, shown } from './lib/ui.mjs';

const titles = ['Cells', 'Genes', 'Proteins', 'Enzymes', 'Osmosis', 'Meiosis'];
const pages = titles.map((title, i) => samplePage(`n_000${i + 1}_page`, title, `${title} matter.`));

describe('memory assistant on the home page', () => {
  let app;

  before(async () => {
    let code;
    [code, app] = await Promise.all([bundledRepository(), startProgram()]);
    await seedAndReload(app, code, { pages });
    await go(app, '/');
    await shown(app, '[data-globe-chip]', 60000);
  });

  after(async () => {
    await app?.close();
  });

  it('draws its open panel above the page labels of the globe', async () => {
    await click(app, '.zm-capsule');
    await shown(app, '.zm-panel [data-assistant-row="read"]');
    // A label moved over the panel's middle, keeping the depth order the globe gave it.
    const hit = await app.exec(
      `const panel = document.querySelector('.zm-panel').getBoundingClientRect();
       const chips = [...document.querySelectorAll('[data-globe-chip]')];
       const top = chips.reduce((a, b) => (Number(b.style.zIndex) > Number(a.style.zIndex) ? b : a));
       const probe = top.cloneNode(true);
       probe.dataset.probe = '1';
       const r = top.getBoundingClientRect();
       const x = panel.left + panel.width / 2, y = panel.top + panel.height / 2;
       probe.style.transform = 'translate(' + (x - r.left - r.width / 2) + 'px,' + (y - r.top - r.height / 2) + 'px) ' + top.style.transform;
       top.parentElement.appendChild(probe);
       const at = document.elementFromPoint(x, y);
       const covered = !!at?.closest('[data-probe]');
       probe.remove();
       return covered ? 'label' : at?.closest('.zm-panel') ? 'panel' : String(at?.className);`,
    );
    assert.equal(hit, 'panel');
  });
});
