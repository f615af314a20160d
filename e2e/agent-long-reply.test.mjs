// Long replies in the agent panel, from the real Claude Code in e2e/peers
// against the scripted model endpoint, in the conversation sheet over the
// contents page: 1 MiB of paragraphs streams and shows while a zero-delay
// timer on the page keeps turning, from sending until 10 s after the turn, its
// last paragraph drawn soon after the turn's end; the next small turn takes as
// long as the first one did; a 15 MiB reply shows folded, as plain text,
// without holding the page. "Keeps turning" and "soon" are measured against
// small turns on the same page in the same run, never as a fixed time: the
// fault they catch held the page for most of a minute.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { CLAUDE_READY, conversationOnContents, sendToAgent, waitForTurnEnds, watchedTurn } from './lib/agentPanel.mjs';
import { agentEnvironment, offlineNamespace, scriptedClaude } from './lib/agents.mjs';
import { endAddress, paragraphs } from './lib/longText.mjs';
import { startModelEndpoint, text, userTexts } from './lib/modelEndpoint.mjs';
import { bundledRepository, seedAndReload } from './lib/pageSeed.mjs';
import { assertNear } from './lib/pageWatch.mjs';
import { click, shown, twoFrames } from './lib/ui.mjs';

offlineNamespace();

const MIB = 1_048_576;
const LONG = paragraphs(MIB, 'long');
const HUGE = paragraphs(15 * MIB, 'huge');

describe('long agent replies', () => {
  let app;
  let model;
  const small = {};

  // Streamed as a model writes, only far faster: the long reply in 2 KB pieces 5 ms apart (about 400 KB/s).
  function script(request) {
    const said = userTexts(request).filter((t) => t.trim() !== '' && !t.includes('<system-reminder>')).at(-1) ?? '';
    if (said.includes('write a lot')) return [text(LONG, { delta: 2048, pause: 5 })];
    if (said.includes('write a whole book')) return [text(HUGE, { delta: 32768, pause: 2 })];
    return [text('A short answer.')];
  }

  before(async () => {
    model = await startModelEndpoint(script);
    const env = { ...agentEnvironment({ real: ['claude'] }).env, ...scriptedClaude(model) };
    const { startProgram } = await import('./lib/harness.mjs');
    let code;
    [code, app] = await Promise.all([bundledRepository(), startProgram({ env })]);
    const created = await app.invoke('create_workspace', { name: 'Long replies', inPicked: false });
    assert.ok(created.ok, JSON.stringify(created));
    await seedAndReload(app, code, { storage: { ...CLAUDE_READY, 'zemro.desktop.conversationPinned': '1' } });
    await conversationOnContents(app, { mode: 'all' });
    // The first turn starts Claude; the small turns measured come after it.
    await sendToAgent(app, 'hello');
    await waitForTurnEnds(app, 1, 90000);
    small.first = await watchedTurn(app, 'say something short');
    small.second = await watchedTurn(app, 'say something short once more');
    // The longest the page went without answering while small turns ran.
    small.gap = Math.max(small.first.longest, small.second.longest);
  });

  after(async () => {
    await app?.close();
    await model?.close();
  });

  it('streams 1 MiB of paragraphs while the page keeps answering, its last paragraph drawn soon after the turn end', async () => {
    const watch = await watchedTurn(app, 'write a lot', { shownCss: `a[href="${endAddress('long')}"]` });
    console.log(`# 1 MiB: longest gap ${Math.round(watch.longest)} ms, small turns' ${Math.round(small.gap)} ms; shown ${Math.round(watch.marks.shown - watch.marks.ended)} ms after the end`);
    assertNear(watch.longest, small.gap, { times: 5, margin: 1000, what: 'the page went without answering during 1 MiB' });
    assertNear(watch.marks.shown - watch.marks.ended, small.gap, { times: 5, margin: 1000, what: 'the last paragraph showed after the turn ended' });
    // Drawn as Markdown, not folded.
    assert.equal(await app.exec('return document.querySelector("[data-reply-folded]")'), null);
  });

  it('takes as long for the next small turn as for the first one', async () => {
    const again = await watchedTurn(app, 'say something short again');
    const before = Math.max(small.first.marks.ended, small.second.marks.ended);
    console.log(`# small turn after it: ${Math.round(again.marks.ended)} ms, gap ${Math.round(again.longest)} ms; before: ${Math.round(before)} ms, gap ${Math.round(small.gap)} ms`);
    assertNear(again.marks.ended, before, { times: 2, margin: 2000, what: 'the small turn after the long reply took' });
    assertNear(again.longest, small.gap, { times: 3, margin: 500, what: 'the page went without answering during the small turn after it' });
  });

  it('shows a 15 MiB reply folded as plain text, and "Show all" reads it a piece at a time', async () => {
    const watch = await watchedTurn(app, 'write a whole book', { shownCss: `[data-reply-folded="${HUGE.length}"]` });
    // A line of the agent's is read whole, and its last message repeats the reply in one line of 15 MiB.
    console.log(`# 15 MiB: longest gap ${Math.round(watch.longest)} ms, small turns' ${Math.round(small.gap)} ms`);
    assertNear(watch.longest, small.gap, { times: 10, margin: 3000, what: 'the page went without answering during 15 MiB' });
    const folded = `[data-reply-folded="${HUGE.length}"]`;
    assert.match(await app.exec('return document.querySelector(arguments[0]).textContent', [folded]), /^This reply is [\d,]+ characters long, so it shows as plain text\.Part 0: /);
    await click(app, `${folded} [data-show-all]`);
    await shown(app, `${folded} [data-reply-more]`);
    // The reader stays at the reply's start, and the next piece waits until they reach the end of the first.
    for (let frame = 0; frame < 20; frame += 2) await twoFrames(app);
    const pieces = await app.exec('return document.querySelectorAll(arguments[0]).length', [`${folded} .za-reply-piece`]);
    assert.ok(pieces <= 2, `${pieces} pieces drawn`);
  });
});
