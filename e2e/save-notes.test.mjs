// Saving notes and translations through `zemro --mcp` with the official MCP SDK
// client: saves land as pending agent_inbox rows (read with sqlite3), a repeat
// is answered "already queued", a changed version replaces the waiting one and
// keeps its quizzes (also under a mistyped title), a title a number apart or in
// another chapter is a card of its own, a workspace drawing becomes an inline
// SVG and a linked PNG queues nothing. Last, Claude Code resolves and saves a page whose SVG figure
// holds a script; the Ingest page lists the message, adds it to the wiki, and
// the page shows the figure without running the script.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { runClaude } from './lib/claudeCode.mjs';
import { readEndpoint } from './lib/endpoint.mjs';
import { BINARY, invokeOk, startProgram } from './lib/harness.mjs';
import { startModelEndpoint, text, toolUse } from './lib/modelEndpoint.mjs';
import { bundledRepository, databaseOf, samplePage, seedAndReload, sql } from './lib/pageSeed.mjs';
import { click, go, shown } from './lib/ui.mjs';
import { Client, StdioClientTransport } from './peers/mcp.mjs';

const textOf = (result) => result.content.map((item) => item.text).join('');

const rectangle = {
  id: 'r1', type: 'rectangle', x: 10.123, y: 20, width: 120, height: 60, angle: 0, strokeColor: '#1e1e1e', backgroundColor: 'transparent',
  fillStyle: 'solid', strokeWidth: 2, strokeStyle: 'solid', roughness: 0, opacity: 100, groupIds: [], frameId: null, roundness: null,
  seed: 1, version: 1, versionNonce: 1, isDeleted: false, boundElements: null, updated: 1, link: null, locked: false,
};
const DRAWING = JSON.stringify({ type: 'excalidraw', version: 2, source: 'test', elements: [rectangle], appState: { viewBackgroundColor: '#ffffff' }, files: {} });
const SCRIPTED_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 20" onload="localStorage.setItem(\'svgRan\', \'onload\')">' +
  '<script>localStorage.setItem("svgRan", "script"); top.postMessage("svg-ran", "*");</script><rect width="40" height="20" fill="#4a8"/></svg>';

const draft = (title, extra = {}) => ({ title, category_path: 'Machine learning', summary: `About ${title}`, body_md: `${title} explained.`, ...extra });
const pendingRows = (db) => sql(db, "SELECT id FROM agent_inbox WHERE status = 'pending' ORDER BY created_at, id").split('\n').filter(Boolean);
const payloadOf = (db, id) => JSON.parse(sql(db, `SELECT payload FROM agent_inbox WHERE id = '${id}'`));

describe('saving notes and translations through the stdio bridge', () => {
  let app;
  let client;
  let db;
  let endpointFile;

  before(async () => {
    const code = await bundledRepository();
    app = await startProgram();
    const created = await invokeOk(app, 'create_workspace', { name: 'Notes ws', inPicked: false });
    mkdirSync(join(created.workspacePath, 'Notes'), { recursive: true });
    writeFileSync(join(created.workspacePath, 'Notes', 'fig.excalidraw'), DRAWING);
    writeFileSync(join(created.workspacePath, 'Notes', 'descent.svg'), `<?xml version="1.0"?>\n${SCRIPTED_SVG}`);
    writeFileSync(join(created.workspacePath, 'Notes', 'shot.png'), Buffer.from('89504e470d0a1a0a', 'hex'));
    await seedAndReload(app, code, {
      pages: [
        samplePage('n_0001_attn', 'Attention', 'Attention weighs the inputs.', { categoryPath: 'Machine learning' }),
        samplePage('n_0002_shrt', 'Short 2', 'The second short list.', { categoryPath: 'Lists' }),
        samplePage('n_0003_shrt', 'Short 3', 'The third short list.', { categoryPath: 'Lists' }),
      ],
      storage: { 'zemro.starterInbox': 'consumed' },
    });
    db = databaseOf(app);
    ({ file: endpointFile } = await readEndpoint(app));
    client = new Client({ name: 'claude-code', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: BINARY, args: ['--mcp', endpointFile, '--panel', 'main'] }));
  });

  after(async () => {
    await client?.close();
    await app?.close();
  });

  it('queues two drafts as one pending row, answers "already queued" for the same call, and replaces a changed version', async () => {
    const quizzes = [
      { kind: 'truefalse', prompt: 'Layer norm rescales activations?', answer: true },
      { kind: 'truefalse', prompt: 'Layer norm needs a batch?', answer: false },
    ];
    const args = { nodes: [draft('Layer norm', { quizzes }), draft('Batch norm')], conversation: { title: 'Norms chat', summary: 'Normalisation' } };
    const saved = await client.callTool({ name: 'zemro_save_notes', arguments: args });
    assert.equal(saved.isError, undefined, textOf(saved));
    assert.match(textOf(saved), /^\*\*Saved to your Zemro inbox · 2 pages\*\*\n\nNew pages \(2\)\n- Layer norm {2}· {2}Machine learning\n- Batch norm {2}· {2}Machine learning\n\nOpen the Ingest inbox in the Zemro app on this computer to confirm each\./);
    assert.deepEqual(saved.structuredContent.placement.map((p) => p.title), ['Layer norm', 'Batch norm']);
    const [first] = pendingRows(db);
    assert.equal(pendingRows(db).length, 1);
    assert.equal(sql(db, `SELECT source FROM agent_inbox WHERE id = '${first}'`), 'claude');
    const stored = payloadOf(db, first);
    assert.deepEqual(stored.nodes.map((n) => n.title), ['Layer norm', 'Batch norm']);
    assert.deepEqual(stored.conversation, { title: 'Norms chat', summary: 'Normalisation' });

    const again = await client.callTool({ name: 'zemro_save_notes', arguments: args });
    assert.match(textOf(again), /^This content is already queued for your review in Zemro/);
    assert.deepEqual(again.structuredContent, { saved: true, savedCount: 2, remaining: 0 });
    assert.equal(pendingRows(db).length, 1);

    const changed = draft('Layer norm', { body_md: 'Layer norm rescales each sample on its own.', quizzes: [{ kind: 'truefalse', prompt: 'Does layer norm rescale activations?', answer: true }] });
    const replaced = await client.callTool({ name: 'zemro_save_notes', arguments: { nodes: [changed] } });
    assert.match(textOf(replaced), /\n\nThe earlier pending version of "Layer norm" in the review inbox was replaced by this save, so the user reviews one card per page\.$/);
    const rows = pendingRows(db);
    assert.equal(rows.length, 2);
    assert.deepEqual(payloadOf(db, first).nodes.map((n) => n.title), ['Batch norm']);
    const newer = payloadOf(db, rows.find((id) => id !== first));
    assert.deepEqual(newer.nodes[0].quizzes.map((q) => q.prompt), ['Does layer norm rescale activations?', 'Layer norm needs a batch?']);
  });

  it('keeps one card per page: a title a number apart, a close title in another chapter, and a mistyped re-save that keeps the quizzes', async () => {
    const quiz = (prompt) => ({ kind: 'truefalse', prompt, answer: true });
    const save = async (nodes) => {
      const result = await client.callTool({ name: 'zemro_save_notes', arguments: { nodes } });
      assert.equal(result.isError, undefined, textOf(result));
      return result;
    };
    const cards = (title, chapter) =>
      pendingRows(db)
        .flatMap((id) => payloadOf(db, id).nodes ?? [])
        .filter((n) => n.title === title && n.category_path === chapter)
        .map((n) => [n.body_md, (n.quizzes ?? []).map((q) => q.prompt)]);

    await save([draft('Windows 10', { category_path: 'Systems', body_md: 'Windows 10 came in 2015.', quizzes: [quiz('Windows 10 came in 2015?')] })]);
    await save([draft('Windows 11', { category_path: 'Systems', body_md: 'Windows 11 came in 2021.' })]);
    assert.deepEqual(cards('Windows 10', 'Systems'), [['Windows 10 came in 2015.', ['Windows 10 came in 2015?']]]);
    assert.deepEqual(cards('Windows 11', 'Systems'), [['Windows 11 came in 2021.', []]]);

    const short = await save([draft('Short 32', { category_path: 'Lists', body_md: 'A list of thirty-two.' })]);
    assert.deepEqual(short.structuredContent.placement, [{ kind: 'new', title: 'Short 32', path: ['Lists'] }]);
    assert.deepEqual(cards('Short 32', 'Lists'), [['A list of thirty-two.', []]]);

    await save([draft('Backpropagation', { quizzes: [quiz('Backpropagation uses the chain rule?')] })]);
    const typo = await save([draft('Backpropagaton', { body_md: 'Backpropagation sends the error back layer by layer.' })]);
    assert.match(textOf(typo), /\n\nThe earlier pending version of "Backpropagation" in the review inbox was replaced by this save/);
    assert.deepEqual(cards('Backpropagation', 'Machine learning'), [['Backpropagation sends the error back layer by layer.', ['Backpropagation uses the chain rule?']]]);

    const elsewhere = await save([draft('Backpropagaton', { category_path: 'Biology', body_md: 'A signal running back along a neuron.' })]);
    assert.deepEqual(elsewhere.structuredContent.placement, [{ kind: 'new', title: 'Backpropagaton', path: ['Biology'] }]);
    assert.doesNotMatch(textOf(elsewhere), /earlier pending version/);
    assert.equal(cards('Backpropagation', 'Machine learning').length, 1);
  });

  it('stores a linked workspace drawing as an svg fence, and queues nothing for a linked PNG', async () => {
    const before = pendingRows(db).length;
    const drawn = await client.callTool({
      name: 'zemro_save_notes',
      arguments: { nodes: [draft('Attention map', { body_md: 'The map:\n\n![Attention](Notes/fig.excalidraw)\n\nRead it left to right.' })] },
    });
    assert.equal(drawn.isError, undefined, textOf(drawn));
    const id = pendingRows(db).at(-1);
    const body = payloadOf(db, id).nodes[0].body_md;
    assert.match(body, /^The map:\n\n```svg\n<svg[^>]*><title>Attention<\/title>/);
    assert.match(body, /<\/svg>\n```\n\nRead it left to right\.$/);
    assert.doesNotMatch(body, /svg-source:excalidraw|<metadata|\d\.\d\d/);
    assert.doesNotMatch(body, /<style[^>]*>\s*<\/style>|<defs[^>]*>\s*<\/defs>|>\s+</);
    assert.match(body, /<rect rx="8"/);

    const png = await client.callTool({ name: 'zemro_save_notes', arguments: { nodes: [draft('Screenshot', { body_md: 'See ![shot](Notes/shot.png).' })] } });
    assert.equal(png.isError, true);
    assert.match(textOf(png), /^Nothing was saved\. "Screenshot": The page links the image file Notes\/shot\.png of this computer\./);
    assert.equal(png.structuredContent.saved, false);
    const outside = await client.callTool({ name: 'zemro_save_notes', arguments: { nodes: [draft('Out', { body_md: '![x](Notes/%2e%2e/%2e%2e/fig.svg)' })] } });
    assert.match(textOf(outside), /is not in the workspace\./);
    assert.equal(pendingRows(db).length, before + 1);
  });

  it('queues a translation once and refuses an unknown language', async () => {
    const args = { page: 'attention', lang: 'Deutsch', body_md: 'Aufmerksamkeit gewichtet die Eingaben.' };
    const queued = await client.callTool({ name: 'zemro_translate_page', arguments: args });
    assert.equal(textOf(queued), 'Queued the de translation of "Attention" for review in Zemro. The page is unchanged until the user accepts it in their Zemro inbox; tell them it is waiting there.');
    assert.equal(sql(db, "SELECT COUNT(*) FROM agent_inbox WHERE payload LIKE '%\"type\":\"translation\"%'"), '1');
    const again = await client.callTool({ name: 'zemro_translate_page', arguments: args });
    assert.match(textOf(again), /^This de translation of "Attention" is already waiting/);
    const unknown = await client.callTool({ name: 'zemro_translate_page', arguments: { ...args, lang: 'Klingonish' } });
    assert.equal(unknown.isError, true);
  });

  it('takes a save of Claude Code that the Ingest page adds to the wiki, its figure shown without running its script', async () => {
    const RESOLVE = 'mcp__zemro__zemro_resolve_pages';
    const SAVE = 'mcp__zemro__zemro_save_notes';
    const page = draft('Gradient descent', { body_md: 'Step against the gradient.\n\n![Descent](Notes/descent.svg)' });
    const model = await startModelEndpoint((request) => {
      const used = (request.messages ?? []).flatMap((m) => (Array.isArray(m.content) ? m.content : [])).filter((b) => b.type === 'tool_use');
      if (!(request.tools ?? []).some((tool) => tool.name === SAVE)) return [text('Notes.')];
      if (used.length === 0) return [toolUse(RESOLVE, { drafts: [{ title: 'Gradient descent' }] })];
      if (used.at(-1).name === RESOLVE) return [toolUse(SAVE, { nodes: [page] })];
      return [text('Saved to your inbox.')];
    });
    try {
      const bridge = await app.invoke('agent_mcp_bridge');
      assert.ok(bridge.ok, JSON.stringify(bridge));
      const run = await runClaude({
        prompt: 'Save what we learned.',
        model,
        mcpServers: { zemro: { command: bridge.ok.command, args: bridge.ok.args } },
        allowedTools: [RESOLVE, SAVE],
      });
      assert.equal(run.code, 0, run.lines.slice(-3).join('\n'));
    } finally {
      await model.close();
    }
    const id = sql(db, "SELECT id FROM agent_inbox WHERE status = 'pending' AND payload LIKE '%Gradient descent%'");
    assert.ok(id, 'no pending row holds the saved page');
    assert.match(payloadOf(db, id).nodes[0].body_md, /```svg\n<svg[^>]*><title>Descent<\/title><script>/);

    await app.exec('window.__svgMessages = []; addEventListener("message", (e) => window.__svgMessages.push(String(e.data))); localStorage.removeItem("svgRan");');
    await go(app, '/ingest');
    await shown(app, `[data-inbox-item="${id}"]`);
    await click(app, `[data-inbox-item="${id}"]`);
    await shown(app, '[data-candidate="Gradient descent"]');
    await click(app, '[data-add-to-wiki]');
    await app.waitFor(() => sql(db, `SELECT status FROM agent_inbox WHERE id = '${id}'`) === 'merged', { timeout: 20000 });
    const node = sql(db, "SELECT id FROM nodes WHERE title = 'Gradient descent'");
    assert.ok(node);

    await go(app, `/node/${node}`);
    await shown(app, 'img.svg-figure:not([data-svg-pending])');
    const seen = await app.exec(
      'return { ran: localStorage.getItem("svgRan"), messages: window.__svgMessages, scripts: document.querySelectorAll("svg script").length, alt: document.querySelector("img.svg-figure").alt }',
    );
    assert.deepEqual(seen, { ran: null, messages: [], scripts: 0, alt: 'Descent' });
  });
});
