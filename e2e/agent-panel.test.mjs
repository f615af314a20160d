// The agent panel in the real program with a stand-in Claude that plays a
// scripted stream-JSON conversation and records what it was given: a message
// and its Markdown reply on the contents page, a permission request that
// brings a folded sheet out and is answered, the floating card away from the
// panel, a quote sent with one message only, a reply with a byte that is no
// UTF-8, four dropped files of which two are already attached, and the panel's
// place and size after a restart.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { CLAUDE_READY, conversationOnContents, sendToAgent, waitForTurnEnds } from './lib/agentPanel.mjs';
import { agentEnvironment, conversationInput, offlineNamespace, planFakeAgent } from './lib/agents.mjs';
import { startDesktop, trayOf } from './lib/desktop.mjs';
import { dragFiles, programWindowBox } from './lib/fileDrag.mjs';
import { programPid, startProgram } from './lib/harness.mjs';
import { bundledRepository, openPage, samplePage, seedAndReload } from './lib/pageSeed.mjs';
import { click, firstScreen, go, keys, shown, waitForPath } from './lib/ui.mjs';

offlineNamespace();

const PAGE = 'n_0001_cell';
const QUOTED = 'Mitochondria make most of the cell';

const init = { type: 'system', subtype: 'init', session_id: 'scripted-session', cwd: '.', tools: ['Bash', 'Write'] };
const done = { type: 'result', subtype: 'success', is_error: false, result: 'ok' };
const reply = (id, text) => ({ type: 'assistant', message: { id, content: [{ type: 'text', text }] } });
const permission = (id, tool, input, toolUseId) => ({
  type: 'control_request',
  request_id: id,
  request: { subtype: 'can_use_tool', tool_name: tool, input, ...(toolUseId ? { tool_use_id: toolUseId } : {}) },
});

const CONVERSATION = [
  // A plain reply.
  [init, reply('m1', 'Here is **bold news** for you.'), done],
  // A shell command that asks once the test says so.
  [
    init,
    { type: 'assistant', message: { id: 'm2', content: [{ type: 'tool_use', id: 'tu2', name: 'Bash', input: { command: 'ls -la', description: 'List the folder' } }] } },
    { waitForFile: 'go-ask' },
    permission('perm-2', 'Bash', { command: 'ls -la', description: 'List the folder' }, 'tu2'),
    { waitFor: 'control_response' },
    { type: 'user', message: { content: [{ type: 'tool_result', tool_use_id: 'tu2', content: 'ok' }] } },
    done,
  ],
  // A file write asked about without a step before it.
  [init, permission('perm-3', 'Write', { file_path: 'plan.md', content: 'x' }), { waitFor: 'control_response' }, done],
  [init, reply('m4', 'Noted.'), done],
  [init, reply('m5', 'Noted again.'), done],
  // A reply holding the byte 0xE9, which is no UTF-8 on its own.
  [init, { latin1: `${JSON.stringify(reply('m6', 'caf\u00e9 ok'))}\n` }, done],
  [init, reply('m7', 'Still here.'), done],
];

describe('the agent panel', () => {
  let app;
  let agents;
  let desktop;
  let env;
  let workspace;
  let code;
  const textOf = (css) => app.exec('return document.querySelector(arguments[0])?.textContent ?? null', [css]);
  const lines = () => conversationInput(agents.dump);
  const userLines = async () => (await lines()).filter((l) => l.type === 'user').map((l) => JSON.stringify(l));

  before(async () => {
    agents = agentEnvironment({ fakes: ['claude'] });
    // A tray to quit from, as a user quits before the program starts again.
    desktop = await startDesktop();
    env = { ...agents.env, DBUS_SESSION_BUS_ADDRESS: desktop.address };
    [code, app] = await Promise.all([bundledRepository(), startProgram({ env })]);
    const created = await app.invoke('create_workspace', { name: 'Panel', inPicked: false });
    assert.ok(created.ok, JSON.stringify(created));
    workspace = created.ok.workspacePath;
    planFakeAgent(workspace, { conversation: CONVERSATION });
    await seedAndReload(app, code, {
      pages: [samplePage(PAGE, 'The cell', `${QUOTED}'s energy. Ribosomes build proteins.`)],
      storage: CLAUDE_READY,
    });
  });

  after(async () => {
    await app?.close();
    await desktop?.stop();
  });

  it('on the contents page the sheet takes a message and shows it, the Markdown reply and the turn end', async () => {
    await conversationOnContents(app);
    await sendToAgent(app, 'What is new?');
    await waitForTurnEnds(app, 1, 30000);
    assert.equal(await textOf('.za-user'), 'What is new?');
    // The Markdown view loads with the first reply, which reads as plain text until then.
    await shown(app, '.za-assistant strong');
    assert.equal(await textOf('.za-assistant strong'), 'bold news');
    assert.match(await textOf('[data-turn-end]'), /^Done · \d+s$/);
    assert.ok((await userLines())[0].includes('What is new?'));
  });

  it('a permission request brings a folded sheet out, and Allow answers the agent', async () => {
    await sendToAgent(app, 'List the folder');
    await shown(app, '[data-working]');
    await click(app, '[data-control="collapse"]');
    await shown(app, '[data-conversation="capsule"]');
    writeFileSync(join(workspace, 'go-ask'), '');
    await shown(app, '[data-conversation="sheet-open"] [data-approval]', 20000);
    assert.equal(await textOf('.za-approval-title'), 'The AI Agent wants to run a program on this computer');
    await click(app, '[data-approval] [data-answer="allow"]');
    const answer = await app.waitFor(async () => (await lines()).find((l) => l.type === 'control_response' && l.response?.request_id === 'perm-2'), { what: 'the answer' });
    assert.equal(answer.response.response.behavior, 'allow');
    await waitForTurnEnds(app, 2, 20000);
  });

  it('away from the panel the floating card shows, and "Open the conversation" leads to the sources view', async () => {
    await sendToAgent(app, 'Write the plan');
    await shown(app, '[data-conversation] [data-approval]', 20000);
    await go(app, '/ingest');
    await shown(app, '[data-floating-approval] [data-approval]');
    assert.equal(await textOf('[data-floating-approval] .za-approval-title'), 'The AI Agent wants to change a file');
    await click(app, '[data-open-conversation]');
    await waitForPath(app, '/sources');
    await shown(app, '[data-conversation] [data-approval]', 20000);
    assert.equal(await app.exec('return !!document.querySelector("[data-floating-approval]")'), false);
    await click(app, '[data-conversation] [data-answer="deny"]');
    const answer = await app.waitFor(async () => (await lines()).find((l) => l.type === 'control_response' && l.response?.request_id === 'perm-3'), { what: 'the answer' });
    assert.equal(answer.response.response.behavior, 'deny');
  });

  it('a quote from a page travels with the next message only', async () => {
    await openPage(app, PAGE);
    await app.exec(
      `const block = [...document.querySelectorAll('.zp-measure [data-src]')].find((b) => b.textContent.includes(arguments[0]));
       const text = [...block.querySelectorAll('*'), block].flatMap((n) => [...n.childNodes]).find((n) => n.nodeType === 3 && n.textContent.includes(arguments[0]));
       const start = text.textContent.indexOf(arguments[0]);
       const range = document.createRange();
       range.setStart(text, start);
       range.setEnd(text, start + arguments[0].length);
       getSelection().removeAllRanges();
       getSelection().addRange(range);
       document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
       return true;`,
      [QUOTED],
    );
    await click(app, '.zemro-selection-toolbar [data-action="ask"]');
    await shown(app, '[data-chip="quote"]');
    assert.ok((await textOf('[data-chip="quote"]')).includes(QUOTED));
    const before = (await userLines()).length;
    await sendToAgent(app, 'Explain this');
    await app.waitFor(async () => (await userLines()).length === before + 1, { what: 'the quoted message' });
    assert.equal(await app.exec('return document.querySelectorAll("[data-chip=quote]").length'), 0);
    await waitForTurnEnds(app, 4, 20000);
    await sendToAgent(app, 'And then?');
    await app.waitFor(async () => (await userLines()).length === before + 2, { what: 'the next message' });
    const [quoted, next] = (await userLines()).slice(before);
    assert.ok(quoted.includes(QUOTED), quoted);
    assert.ok(!next.includes(QUOTED), next);
  });

  it('shows a reply with a byte that is no UTF-8, ends its turn and takes the next message', async () => {
    await waitForTurnEnds(app, 5, 20000);
    await sendToAgent(app, 'Odd bytes');
    await waitForTurnEnds(app, 6, 20000);
    const replies = () => app.exec('return [...document.querySelectorAll(".za-assistant")].map((e) => e.textContent)');
    assert.equal((await replies()).at(-1), 'caf\ufffd ok');
    await sendToAgent(app, 'Still there?');
    await waitForTurnEnds(app, 7, 20000);
    assert.equal((await replies()).at(-1), 'Still here.');
  });

  it('dropping four files of which two are in Attachments asks once, naming the two', async () => {
    const source = mkdtempSync(join(tmpdir(), 'zemro-panel-drop-'));
    mkdirSync(join(workspace, 'Attachments'), { recursive: true });
    const names = ['alpha.txt', 'beta.txt', 'gamma.txt', 'delta.txt'];
    for (const name of names) writeFileSync(join(source, name), `new ${name}`);
    for (const name of ['beta.txt', 'delta.txt']) writeFileSync(join(workspace, 'Attachments', name), `old ${name}`);
    await go(app, '/sources');
    await shown(app, '[data-conversation="full"] [data-composer-input]', 20000);
    const rect = await app.exec('const r = document.querySelector("[data-conversation=full]").getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2, scale: devicePixelRatio }');
    const box = programWindowBox(app, programPid(app));
    await dragFiles(
      app,
      names.map((n) => join(source, n)),
      { x: box.x + Math.round(rect.x * rect.scale), y: box.y + Math.round(rect.y * rect.scale) },
    );
    await shown(app, '[data-panel-dialog="conflict"]');
    assert.match(await textOf('[data-panel-dialog="conflict"]'), /Attachments already has beta\.txt, delta\.txt\./);
    await click(app, '[data-dialog-button="keepBoth"]');
    await app.waitFor(() => app.exec('return document.querySelectorAll("[data-chip=mention]").length').then((n) => n === 4), { what: 'four attached files' });
    assert.equal(await app.exec('return document.querySelectorAll("[data-panel-dialog]").length'), 0);
    const mentioned = await app.exec('return [...document.querySelectorAll("[data-chip=mention]")].map((c) => c.dataset.chipKey).sort()');
    assert.deepEqual(mentioned, ['Attachments/alpha.txt', 'Attachments/beta (1).txt', 'Attachments/delta (1).txt', 'Attachments/gamma.txt']);
  });

  it('keeps the panel on the side with its width after the program restarts', async () => {
    await conversationOnContents(app);
    await click(app, '[data-composer-input]');
    await click(app, '[data-control="toSide"]');
    await shown(app, '[data-conversation="column"]');
    await click(app, '[data-resize-edge="column"]');
    await keys(app, [
      { type: 'keyDown', value: '\uE012' },
      { type: 'keyUp', value: '\uE012' },
      { type: 'keyDown', value: '\uE012' },
      { type: 'keyUp', value: '\uE012' },
    ]);
    const width = () => app.exec('return document.querySelector("[data-conversation=column]")?.getBoundingClientRect().width ?? null');
    await app.waitFor(async () => (await width()) === 368, { what: 'the wider column' });
    await (await trayOf(desktop)).click('Quit Zemro');
    await app.quitted();
    app = await startProgram({ env, home: app.home });
    await firstScreen(app);
    await go(app, '/toc');
    await shown(app, '[data-conversation="column"]', 30000);
    assert.equal(await width(), 368);
  });
});
