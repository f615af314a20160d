// Workspace search in the real program: the page's call answers the hits of a small
// workspace, best first, with their titles, snippets and stamps as stat sees them,
// and "noWorkspace" once the workspace is closed.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { invokeErr, invokeOk, startProgram } from './lib/harness.mjs';

describe('workspace search in the program', () => {
  let app;
  let ws;
  const ok = (name, args) => invokeOk(app, name, args);
  const err = (name, args) => invokeErr(app, name, args);

  before(async () => {
    app = await startProgram();
    const created = await ok('create_workspace', { name: 'Search', inPicked: false });
    ws = created.workspacePath;
    mkdirSync(join(ws, 'notes'), { recursive: true });
    mkdirSync(join(ws, 'conversations'), { recursive: true });
    writeFileSync(join(ws, 'alpha.md'), '# Alpha plan\nThe alpha team.\nMore alpha.\n');
    writeFileSync(join(ws, 'notes', 'Beta.md'), '---\ntitle: x\n---\n\n## Beta notes\nalpha once, café\n');
    writeFileSync(join(ws, 'Alpha budget.xlsx'), 'alpha alpha');
    writeFileSync(join(ws, 'conversations', 'alpha.md'), 'alpha');
    execFileSync('touch', ['-d', '2024-05-01T10:00:00.123Z', join(ws, 'notes', 'Beta.md')]);
  });

  after(async () => {
    await app?.close();
  });

  it('answers the hits of a small workspace from the page', async () => {
    const stamp = (path) => {
      const st = statSync(join(ws, path), { bigint: true });
      return { modified: Number(st.mtimeNs / 1_000_000n), size: Number(st.size) };
    };
    const hits = await ok('search_workspace', { terms: [' ALPHA ', 'alpha', 'CAFÉ'] });
    assert.deepEqual(hits, [
      { path: 'alpha.md', title: 'Alpha plan', ...stamp('alpha.md'), score: 19, matched: ['alpha'],
        snippet: '# Alpha plan The alpha team. More alpha.' },
      { path: 'Alpha budget.xlsx', title: '', ...stamp('Alpha budget.xlsx'), score: 10, matched: ['alpha'], snippet: '' },
      { path: 'notes/Beta.md', title: 'Beta notes', ...stamp('notes/Beta.md'), score: 2, matched: ['alpha', 'café'],
        snippet: '--- title: x --- ## Beta notes alpha once, café' },
    ]);
    assert.equal(hits[2].modified, Date.parse('2024-05-01T10:00:00.123Z'));
    assert.deepEqual((await ok('search_workspace', { terms: ['alpha'], limit: 0 })).map((h) => h.path), ['alpha.md']);
    assert.deepEqual(await ok('search_workspace', { terms: ['  '], limit: null }), []);
    assert.match(await err('search_workspace', { limit: 3 }), /terms/);
  });

  it('answers noWorkspace once the workspace is closed', async () => {
    await ok('close_workspace', {});
    assert.equal(await err('search_workspace', { terms: ['alpha'] }), 'noWorkspace');
  });
});
