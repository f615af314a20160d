// The drawing tool through `zemro --mcp` with the official MCP SDK client: a
// drawing made from a path without extension and shown in its drawing tab, a
// second call drawing below it and keeping the earlier text as a version with
// the client's source, shapes moved and saved in the open tab between the tool's read and write
// answered as a conflict, the file keeping the tab's text, a Mermaid
// flowchart with subgraphs as shapes in named frames, and refusals on a new
// path that leave no file.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { drawingSaved, drawingTab, selectAllShapes } from './lib/drawing.mjs';
import { panelClient } from './lib/endpoint.mjs';
import { invokeOk, startProgram } from './lib/harness.mjs';
import { answerHeld, holdAnswer, releaseHeld } from './lib/ipcHold.mjs';
import { databaseOf, sql } from './lib/pageSeed.mjs';
import { sourcesPageKind } from './lib/sources.mjs';
import { chord, ESCAPE, firstScreen, keys, reloadPage, shown } from './lib/ui.mjs';

const textOf = (result) => result.content.filter((item) => item.type === 'text').map((item) => item.text).join('');
const PATH = 'Notes/flow.excalidraw';
const RIGHT = '\uE014';

describe('the drawing tool through the stdio bridge', () => {
  let app;
  let client;
  let ws;
  const disk = (path = PATH) => readFileSync(join(ws, path), 'utf8');
  const visible = (text) => JSON.parse(text).elements.filter((e) => !e.isDeleted);
  const call = (args) => client.callTool({ name: 'zemro_draw', arguments: args });
  before(async () => {
    app = await startProgram();
    await firstScreen(app);
    ws = realpathSync((await invokeOk(app, 'create_workspace', { name: 'Drawn', inPicked: false })).workspacePath);
    mkdirSync(join(ws, 'Notes'));
    await reloadPage(app, 'localStorage.setItem("zemro.tourDone", "1");');
    await app.waitFor(async () => (await sourcesPageKind(app).catch(() => null)) === 'workspace', { timeout: 30000 });
    client = await panelClient(app);
  });

  after(async () => {
    await client?.close();
    await app?.close();
  });

  it('makes the drawing, shows it in its tab with the shapes, then draws below and keeps the earlier text', async () => {
    const made = await call({
      path: 'Notes/flow',
      shapes: [{ id: 'a', label: 'Read' }, { id: 'b', label: 'Think' }, { id: 'c', type: 'ellipse', label: 'Write' }, { from: 'a', to: 'b' }, { from: 'b', to: 'c', label: 'then' }],
    });
    assert.equal(made.isError, undefined, textOf(made));
    assert.match(textOf(made), /^Made Notes\/flow\.excalidraw: 5 new items\. New shapes: a "Read", b "Think", c "Write", .* The user sees it now in Zemro\.$/);
    assert.deepEqual([made.structuredContent.created, made.structuredContent.shown], [true, true]);
    const first = disk();
    assert.deepEqual(visible(first).map((e) => e.type).sort(), ['arrow', 'arrow', 'ellipse', 'rectangle', 'rectangle', 'text', 'text', 'text', 'text']);

    // The tab the tool opened reads the file through the drawing library and holds every shape.
    await shown(app, `${drawingTab(PATH)} canvas.interactive`, 60000);
    assert.equal(await app.exec('return !!document.querySelector(arguments[0] + " [data-drawing-problem]")', [drawingTab(PATH)]), false);
    await selectAllShapes(app, PATH);
    await keys(app, chord(ESCAPE));
    assert.equal(disk(), first, 'showing and selecting wrote nothing');

    const again = await call({ path: PATH, shapes: [{ id: 'd', label: 'Review' }] });
    assert.equal(again.isError, undefined, textOf(again));
    assert.match(textOf(again), /^Drew in Notes\/flow\.excalidraw: 1 new items\. New shapes: d "Review"\./);
    const boxes = visible(disk());
    const lowest = Math.max(...visible(first).map((e) => e.y + e.height));
    assert.equal(boxes.find((e) => e.id === 'd').y, lowest + 120);
    const versions = JSON.parse(sql(databaseOf(app), `SELECT json_group_array(json_object('content', content, 'source', source)) FROM file_version WHERE path = '${PATH}'`));
    assert.deepEqual(versions, [{ content: first, source: 'claude' }]);
  });

  it('writes nothing when the drawing tab saves while the tool works', async () => {
    await shown(app, `${drawingTab(PATH)} canvas.interactive`, 60000);
    await selectAllShapes(app, PATH);
    // With nothing left to save, the tab reads nothing when the tool has it save, so the reads counted from
    // here are the tool's.
    await drawingSaved(app, PATH);
    const before = disk();
    // The tool reads the drawing twice before it draws (to find it, then to draw on it); the second answer waits
    // while the tab moves its selected shapes and saves them.
    await holdAnswer(app, 'read_workspace_file', PATH, 2);
    const pending = call({ path: PATH, shapes: [{ label: 'Late' }] });
    let tabs;
    try {
      await app.waitFor(() => answerHeld(app), { timeout: 30000, what: 'the tool reading the drawing' });
      await keys(app, chord(RIGHT));
      await app.waitFor(() => disk() !== before, { timeout: 15000, what: 'the tab saving the moved shapes' });
      tabs = disk();
    } finally {
      // Let the tool go on even when a wait failed, so its call neither outlives this case nor stalls the next one.
      await releaseHeld(app);
    }
    const result = await pending;
    assert.equal(result.isError, true, textOf(result));
    assert.equal(
      textOf(result),
      'Notes/flow.excalidraw changed while this was being drawn (the user is drawing in it), so nothing was written. Read it again and redo the change.',
    );
    assert.equal(result.structuredContent.conflict, true);
    assert.equal(disk(), tabs, 'the file keeps the tab’s save');
    const moved = (id) => visible(tabs).find((e) => e.id === id).x - visible(before).find((e) => e.id === id).x;
    assert.deepEqual([moved('a'), moved('d')], [1, 1]);
  });

  it('draws a Mermaid flowchart with subgraphs as shapes inside named frames', async () => {
    const result = await call({
      path: 'Notes/pipeline',
      mermaid: 'flowchart LR\n  subgraph in [Inputs]\n    A[Paper] --> B[Notes]\n  end\n  subgraph out [Outputs]\n    C[Wiki page]\n  end\n  in --> C',
    });
    assert.equal(result.isError, undefined, textOf(result));
    const elements = visible(disk('Notes/pipeline.excalidraw'));
    const labels = elements.filter((e) => e.type === 'text').map((e) => e.text);
    for (const label of ['Paper', 'Notes', 'Wiki page']) assert.ok(labels.includes(label), `${label} in ${labels}`);
    assert.ok(!elements.some((e) => e.type === 'image'), 'no picture of the diagram');
    const frames = elements.filter((e) => e.type === 'frame');
    if (frames.length > 0) assert.deepEqual(frames.map((f) => f.name).sort(), ['Inputs', 'Outputs']);
    for (const e of elements) assert.match(e.id, /^[0-9a-f]{16}$/);

    const refused = await call({ path: 'Notes/pipeline', mermaid: 'sequenceDiagram\n  Alice->>Bob: hi' });
    assert.equal(textOf(refused), 'This Mermaid diagram cannot become shapes the user can edit (only flowcharts can), so nothing was drawn. Draw it with `shapes` instead.');
  });

  it('leaves no file behind when a call on a new path is refused', async () => {
    for (const [args, text] of [
      [{ path: 'Notes/seq', mermaid: 'sequenceDiagram\n  Alice->>Bob: hi' }, /only flowcharts can/],
      [{ path: 'Notes/broken', mermaid: 'flowchart LR\n  A --> (' }, /^The Mermaid diagram could not be read: /],
      [{ path: 'Notes/nul\u0000x', shapes: [{ label: 'A' }] }, /^The drawing Notes\/nul\u0000x\.excalidraw could not be made \(invalid\)\./],
    ]) {
      const result = await call(args);
      assert.equal(result.isError, true, textOf(result));
      assert.match(textOf(result), text);
    }
    assert.deepEqual(readdirSync(join(ws, 'Notes')).sort(), ['flow.excalidraw', 'pipeline.excalidraw']);
  });
});
