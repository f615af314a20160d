// Long agent replies in the real program: the real Claude Code from e2e/peers,
// against the scripted model endpoint, answers a small reply, then one long
// reply of 300-character paragraphs, then a small one again, in the
// conversation sheet over the contents page. For each turn: how long it took
// (sending to the turn-end line), when the reply showed whole (its last
// paragraph, which links to a marker, drawn; a folded reply showing its whole
// length), and the longest time the page did not answer (e2e/lib/pageWatch)
// from sending until 10 s after the turn ended.
// Each long size gets a program of its own, so a page that stops answering
// costs only its own row.
//   xvfb-run -a -s "-screen 0 1920x1080x24" node web/bench/longReply.mjs
// ZEMRO_BINARY picks the executable (default build/zemro); ZEMRO_BEFORE names
// an earlier build measured the same way after it. SIZES lists the long replies
// in MiB (default "0.25,1,4,15"); DELTA the characters per streamed piece
// (default 2048) and PAUSE the milliseconds between two (default 5, about
// 400 KB/s, far faster than a model writes; 0 sends the reply in one burst);
// CAP_S how long a turn may take before it counts as not shown (default 150). Run as root it runs inside a network namespace with only
// loopback, as the agent suites do.
// HELD lists MiB of earlier replies (for example "0,10,50") to measure small
// turns after instead: the chat is given that much in replies of 5 MiB (saved
// whole in its own row, as every build reads it), then three small turns are
// sent and the third one's time and longest block reported (the first may
// write the chat anew).
import { realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { CLAUDE_READY, conversationOnContents, watchedTurn } from '../../e2e/lib/agentPanel.mjs';
import { agentEnvironment, offlineNamespace, scriptedClaude } from '../../e2e/lib/agents.mjs';
import { BINARY, startProgram } from '../../e2e/lib/harness.mjs';
import { endAddress, paragraphs } from '../../e2e/lib/longText.mjs';
import { startModelEndpoint, text, userTexts } from '../../e2e/lib/modelEndpoint.mjs';
import { bundledRepository, databaseOf, seedAndReload, sql } from '../../e2e/lib/pageSeed.mjs';
import { stopPageWatch } from '../../e2e/lib/pageWatch.mjs';
import { reloadPage } from '../../e2e/lib/ui.mjs';

offlineNamespace();

const MIB = 1_048_576;
const SIZES = (process.env.SIZES ?? '0.25,1,4,15').split(',').map(Number);
const DELTA = Number(process.env.DELTA ?? 2048);
const PAUSE = Number(process.env.PAUSE ?? 5);
const CAP_S = Number(process.env.CAP_S ?? 150);
const SMALL = 'A short answer of one line.';

// Each turn by what the user said last: "long <characters> <marker>" or "small <marker>".
function script(request) {
  const said = userTexts(request).filter((t) => t.trim() !== '' && !t.includes('<system-reminder>')).at(-1) ?? '';
  const long = /long (\d+) (END-\w+)/.exec(said);
  if (long) return [text(paragraphs(Number(long[1]), long[2]), { delta: DELTA, pause: PAUSE })];
  const small = /small (END-\w+)/.exec(said);
  return [text(`${SMALL} See [the end](${endAddress(small ? small[1] : 'END')}).`)];
}

/**
 * One turn: sends `message` (watchedTurn) and answers {turn, shown, blocked} in ms, from sending until 10 s
 * after the turn ended and the reply showed whole (null: not within the cap), or {lost} when the page stopped
 * answering.
 */
async function turn(app, message, marker, chars) {
  const shownCss = `a[href="${endAddress(marker)}"], [data-reply-folded="${chars}"]`;
  let w;
  try {
    w = await watchedTurn(app, message, { shownCss, timeout: CAP_S * 1000 + 12000 });
  } catch (error) {
    // Past the cap: the watch as it stands then; a page that stopped answering has none.
    w = await stopPageWatch(app).catch(() => null);
    if (!w) return { turn: null, shown: null, blocked: null, lost: String(error.message ?? error) };
  }
  return { turn: w.marks.ended ?? null, shown: w.marks.shown ?? null, blocked: w.longest };
}

const code = await bundledRepository();
const model = await startModelEndpoint(script);
const env = { ...agentEnvironment({ real: ['claude'] }).env, ...scriptedClaude(model) };
const builds = [{ name: BINARY, binary: BINARY }, ...(process.env.ZEMRO_BEFORE ? [{ name: `before (${process.env.ZEMRO_BEFORE})`, binary: process.env.ZEMRO_BEFORE }] : [])];

const s = (ms) => (ms === null || ms === undefined ? `> ${CAP_S} s` : `${(ms / 1000).toFixed(2)} s`);
const msOf = (ms) => (ms === null || ms === undefined ? 'n/a' : `${Math.round(ms)} ms`);

/** A chat of the workspace holding `mib` MiB of replies of 5 MiB, written into the program's database. */
function heldChat(app, workspace, mib) {
  const items = [];
  for (let k = 0; k * 5 < mib; k++) {
    items.push({ id: `u-held-${k}`, kind: 'user', text: 'write a lot' });
    items.push({ id: `a-held-${k}`, kind: 'assistant', text: paragraphs(Math.min(5, mib - k * 5) * MIB, `held-${k}`) });
  }
  const file = join(app.home, 'held-chat.json');
  writeFileSync(file, JSON.stringify(items));
  const now = new Date().toISOString();
  sql(databaseOf(app), `INSERT INTO agent_chat (id, workspace, title, provider, items, created_at, updated_at) VALUES ('chat_held', '${workspace.replace(/'/g, "''")}', 'Held', 'claude', CAST(readfile('${file}') AS TEXT), '${now}', '${now}')`);
}

/** A program of `binary` with a workspace and the conversation sheet over its contents page; `beforeSheet` runs before the sheet opens. */
async function benchProgram(binary, beforeSheet = async () => {}) {
  const app = await startProgram({ binary, env });
  try {
    const created = await app.invoke('create_workspace', { name: 'Bench', inPicked: false });
    if (!created.ok) throw new Error(JSON.stringify(created));
    await seedAndReload(app, code, { storage: CLAUDE_READY });
    await beforeSheet(app, realpathSync(created.ok.workspacePath));
    await conversationOnContents(app, { mode: 'all' });
    return app;
  } catch (error) {
    await app.close().catch(() => {});
    throw error;
  }
}

const HELD = process.env.HELD ? process.env.HELD.split(',').map(Number) : null;
if (HELD) {
  for (const build of builds) {
    console.log(build.name);
    console.log(`${'held'.padEnd(10)}${'small turn'.padEnd(13)}longest block`);
    for (const mib of HELD) {
      let app;
      try {
        app = await benchProgram(build.binary, async (started, workspace) => {
          if (mib > 0) heldChat(started, workspace, mib);
          await reloadPage(started, 'localStorage.setItem("zemro.tourDone", "1");');
        });
        let last;
        for (let k = 0; k < 3; k++) last = await turn(app, `small END-h${mib}-${k}`, `END-h${mib}-${k}`, -1);
        console.log(`${`${mib} MiB`.padEnd(10)}${s(last.turn).padEnd(13)}${msOf(last.blocked)}`);
      } catch (error) {
        console.log(`${`${mib} MiB`.padEnd(10)}failed: ${String(error.message ?? error).slice(0, 80)}`);
      } finally {
        await app?.close().catch(() => {});
      }
    }
  }
  await model.close();
  process.exit(0);
}

let n = 0;
for (const build of builds) {
  build.rows = [];
  for (const size of SIZES) {
    const chars = Math.round(size * MIB);
    let app;
    try {
      app = await benchProgram(build.binary);
      const first = await turn(app, `small END-s${++n}`, `END-s${n}`, -1);
      // The long reply's exact length, as the page counts it.
      const reply = paragraphs(chars, `END-l${++n}`);
      const long = await turn(app, `long ${chars} END-l${n}`, `END-l${n}`, reply.length);
      const again = long.lost ? { lost: long.lost } : await turn(app, `small END-s${++n}`, `END-s${n}`, -1);
      build.rows.push({ size, first, long, again });
    } catch (error) {
      build.rows.push({ size, error: String(error.message ?? error) });
    } finally {
      await app?.close().catch(() => {});
    }
  }
}
await model.close();

for (const { name, rows } of builds) {
  console.log(name);
  console.log(`${'reply'.padEnd(10)}${'turn'.padEnd(11)}${'shown'.padEnd(11)}${'longest block'.padEnd(15)}${'small before'.padEnd(27)}small after`);
  for (const row of rows) {
    if (row.error) {
      console.log(`${`${row.size} MiB`.padEnd(10)}failed: ${row.error}`);
      continue;
    }
    const small = (t) => (t.lost ? `lost: ${t.lost.slice(0, 40)}` : `${s(t.turn)} / ${msOf(t.blocked)}`);
    console.log(
      `${`${row.size} MiB`.padEnd(10)}${s(row.long.turn).padEnd(11)}${s(row.long.shown).padEnd(11)}${msOf(row.long.blocked).padEnd(15)}${small(row.first).padEnd(27)}${small(row.again)}${row.long.lost ? `  (page lost: ${row.long.lost.slice(0, 60)})` : ''}`,
    );
  }
}
console.log(`turn: sending to the turn-end line; shown: sending to the last paragraph drawn (or the folded reply at its whole length);`);
console.log(`longest block: the longest gap of a zero-delay timer from sending until 10 s after both; small: turn / longest block. Streamed in pieces of ${DELTA} characters ${PAUSE} ms apart.`);
console.log(`Long replies of ${SIZES.join(', ')} MiB; ${join('web', 'bench', 'longReply.mjs')}`);
