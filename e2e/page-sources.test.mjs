// The page's sources panel in the real program: traces made in the open
// workspace are followed over the host (the stored agent chat is found, a file
// that is still in the workspace can be followed and a vanished one is marked
// gone; the stored chat opens in the agent panel over the page), and a trace
// of another workspace shows as away.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startProgram } from './lib/harness.mjs';
import { bundledRepository, click, openPage, samplePage, seedAndReload } from './lib/pageSeed.mjs';

const P = 'n_0001_srcs';
const SALT = '00112233445566778899aabbccddeeff';
const keyOf = (folder) => createHash('sha256').update(`${SALT}\n${folder}`).digest('hex').slice(0, 32);
const AWAY = 'Opens only in Zemro on the computer and in the workspace it was saved from';

describe('page sources panel in the program', () => {
  let app;

  before(async () => {
    let code;
    [code, app] = await Promise.all([bundledRepository(), startProgram()]);
    const created = await app.invoke('create_workspace', { name: 'Research', inPicked: false });
    assert.ok(created.ok, JSON.stringify(created));
    const here = keyOf(created.ok.workspacePath);
    mkdirSync(join(created.ok.workspacePath, 'papers'));
    writeFileSync(join(created.ok.workspacePath, 'papers', 'found.md'), 'still here');
    const at = '2024-04-01T08:00:00.000Z';
    await seedAndReload(app, code, {
      pages: [samplePage(P, 'Traced page', 'Written by an agent.', { sourceIds: ['s_0001', 's_0002', 's_gone'] })],
      sources: [
        { id: 's_0001', importedAt: at, updatedAt: at, title: 'Here', summaryMd: '', trace: { chatId: 'chat-here', workspaceKey: here, files: [{ path: 'papers/mars.pdf', pages: [12, 3] }, { path: 'papers/found.md' }] } },
        { id: 's_0002', importedAt: at, updatedAt: at, title: 'Elsewhere', summaryMd: '', trace: { chatId: 'chat-far', workspaceKey: keyOf('/somewhere/else'), files: [{ path: 'a.md' }] } },
      ],
      storage: { 'zemro.desktop.traceSalt': SALT },
    });
    const stored = await app.execAsync(
      `${code}
       await new ZemroRepository.DesktopRepository().putAgentChat({ id: 'chat-here', workspace: arguments[0], title: 'Mars', items: [] });
       return true;`,
      [created.ok.workspacePath],
    );
    assert.equal(stored, true, JSON.stringify(stored));
  });

  after(async () => {
    await app?.close();
  });

  const entry = (id) =>
    app.exec(
      `const li = document.querySelector('[data-source="' + arguments[0] + '"]');
       if (!li) return null;
       const chat = li.querySelector('[data-trace-chat]');
       return {
         chat: chat ? { tag: chat.tagName, title: chat.getAttribute('title') } : null,
         files: Array.from(li.querySelectorAll('[data-trace-file]'), (f) => ({ tag: f.tagName, text: f.textContent, title: f.getAttribute('title') })),
         message: li.querySelector('.zs-trace-message')?.textContent ?? null,
       };`,
      [id],
    );

  it('follows the open workspace’s trace to the files still there; another workspace’s is away', async () => {
    await openPage(app, P);
    await click(app, '.zs-trace-pill');
    await app.waitFor(async () => (await entry('s_0001'))?.chat?.tag === 'BUTTON', { timeout: 15000 });
    const here = await entry('s_0001');
    assert.deepEqual(here.files, [
      { tag: 'SPAN', text: 'mars.pdf p. 3, 12', title: 'papers/mars.pdf\nNo longer in this workspace' },
      { tag: 'BUTTON', text: 'found.md', title: 'papers/found.md' },
    ]);
    assert.equal(here.message, null);
    assert.deepEqual(await entry('s_0002'), {
      chat: { tag: 'SPAN', title: AWAY },
      files: [{ tag: 'SPAN', text: 'a.md', title: `a.md\n${AWAY}` }],
      message: null,
    });

    // The chat opens in the agent panel over the page, which comes out; the popover closes.
    await click(app, '[data-source="s_0001"] button[data-trace-chat]');
    await app.waitFor(() => app.exec('return !document.querySelector(".zs-trace-popover") && !!document.querySelector("[data-conversation=sheet-open]")'), { timeout: 15000 });
  });
});
