// The first connection of an agent, as a new user goes through it: the setup
// stage in the sources view's panel, a Claude sign-in through the card with a
// stand-in Claude that asks for a code, and an OpenCode key through the card
// with the real OpenCode from e2e/peers, after its missing install was shown
// with the guide, and its sign-out from the settings row; the setup waiting
// over a page as one line that covers nothing, and skipped in the sources
// view. Offline; screenshots of the stage and both card forms in both
// themes go to ZEMRO_SHOTS_DIR.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { agentEnvironment, offlineNamespace, PEERS_BIN } from './lib/agents.mjs';
import { invokeOk, startProgram } from './lib/harness.mjs';
import { openedAddress, openedAddresses } from './lib/opener.mjs';
import { pasteReply } from './lib/inbox.mjs';
import { sourcesPageKind } from './lib/sources.mjs';
import { bundledRepository, openPage, samplePage, seedAndReload } from './lib/pageSeed.mjs';
import { centreOf, click, clickButton, fill, firstScreen, go, gone, move, pointer, reloadPage, shown, twoFrames, unreachedControls } from './lib/ui.mjs';

offlineNamespace();

const SHOTS = process.env.ZEMRO_SHOTS_DIR ?? mkdtempSync(join(tmpdir(), 'zemro-agent-setup-shots-'));
mkdirSync(SHOTS, { recursive: true });

/** A program with a workspace open and the tour done, on the sources view; `storage` is set before the reload. */
async function startInWorkspace(env, storage = {}) {
  const app = await startProgram({ env });
  await firstScreen(app);
  await invokeOk(app, 'create_workspace', { name: 'Agent Setup', inPicked: false });
  const entries = { 'zemro.tourDone': '1', ...storage };
  await reloadPage(app, `for (const [k, v] of Object.entries(${JSON.stringify(entries)})) localStorage.setItem(k, v);`);
  await app.waitFor(async () => (await sourcesPageKind(app).catch(() => null)) === 'workspace', { timeout: 30000 });
  return app;
}

/** Screenshots of what is on screen now, in the light and the dark theme. */
async function shootBothThemes(app, name) {
  for (const theme of ['light', 'dark']) {
    await app.exec('document.documentElement.classList.toggle("dark", arguments[0] === "dark"); return true', [theme]);
    // Drawn in the theme's colours before the picture is taken.
    const background = theme === 'dark' ? 'rgb(27, 28, 30)' : 'rgb(245, 247, 250)';
    await app.waitFor(() =>
      app.execAsync(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return getComputedStyle(document.body).backgroundColor === ${JSON.stringify(background)}`),
    );
    const file = join(SHOTS, `${name}-${theme}.png`);
    await app.screenshot(file);
    assert.ok(statSync(file).size > 10_000, file);
  }
  await app.exec('document.documentElement.classList.remove("dark"); return true');
}

const textOf = (app, css) => app.exec('return document.querySelector(arguments[0])?.textContent ?? null', [css]);

describe('the first setup with only a signed-out Claude on the computer', () => {
  let app;
  let home;

  before(async () => {
    const agents = agentEnvironment();
    const bin = agents.env.PATH.split(':')[0];
    // Signs in once it is given "right-code"; asks for the code only after the test let it.
    writeFileSync(
      join(bin, 'claude'),
      `#!/bin/sh
case "$1 $2" in
  "auth status") if [ -f "$HOME/claude-signed-in" ]; then echo '{"loggedIn":true}'; else echo '{"loggedIn":false}'; fi ;;
  "auth login")
    printf 'Opening the browser:\\n\\033[36mhttps://claude.test/oauth/authorize?state=e2e\\033[39m\\n'
    while [ ! -f "$HOME/claude-asks" ]; do sleep 0.1; done
    printf 'Paste code here if prompted > '
    read code
    [ "$code" = right-code ] || exit 1
    touch "$HOME/claude-signed-in" ;;
esac
`,
      { mode: 0o755 },
    );
    app = await startInWorkspace(agents.env);
    home = app.home;
  });

  after(async () => {
    await app?.close();
  });

  it('finds Claude, signs it in with a pasted code and completes the setup without another click', async () => {
    await shown(app, '[data-setup-stage="idle"] .zas-setup-card[data-provider="opencode"]');
    await shootBothThemes(app, 'agent-setup-stage');
    await clickButton(app, 'Set up AI Agent');
    await shown(app, '[data-setup-stage="found"] [data-gate="signin"][data-layout="setup"]', 30000);
    assert.equal(await app.exec('return document.querySelector(".zas-setup-card.is-chosen")?.dataset.provider'), 'claude');
    // The others cannot run (DeepSeek's word follows this machine's Node.js).
    const cards = await app.exec('return [...document.querySelectorAll(".zas-setup-card")].map((c) => [c.dataset.provider, c.dataset.status])');
    assert.deepEqual(cards.map(([id]) => id), ['codex', 'claude', 'deepseek', 'opencode']);
    assert.deepEqual(cards.filter(([, word]) => !['notInstalled', 'oldNode', 'noNode'].includes(word)), [['claude', 'signedOut']]);

    await click(app, '[data-gate-sign-in="claude"]');
    await shown(app, '[data-sign-in-card="claude"] [data-sign-in-code-fallback]');
    await app.waitFor(async () => (await textOf(app, '[data-sign-in-card="claude"]'))?.includes('Open the page again'), { timeout: 30000 });
    await shootBothThemes(app, 'agent-sign-in-browser');
    await clickButton(app, 'Open the page again');
    assert.equal(await openedAddress(app, /claude\.test/), 'https://claude.test/oauth/authorize?state=e2e');

    await click(app, '[data-sign-in-code-fallback]');
    await shown(app, '[data-sign-in-card="claude"] [data-sign-in-input]');
    writeFileSync(join(home, 'claude-asks'), '');
    await fill(app, '[data-sign-in-input]', '  right-code ');
    await clickButton(app, 'Send');
    await shown(app, '[data-sign-in-done="ok"]', 30000);
    assert.equal(await textOf(app, '[data-sign-in-done]'), 'Signed in. You can start a conversation.');
    assert.ok(existsSync(join(home, 'claude-signed-in')));

    // The setup completes by itself once the statuses say Claude is signed in: the stage leaves for the hint.
    await app.waitFor(async () => !(await app.exec('return !!document.querySelector("[data-setup-stage]")')), { timeout: 30000 });
    await shown(app, '[data-connected-hint="claude"]');
    assert.equal(await textOf(app, '[data-connected-hint]'), 'Claude Code is connectedTo use a different AI Agent, switch it in Settings.');
    assert.equal(await app.exec('return localStorage.getItem("zemro.desktop.agentSetupDone")'), '1');
    await clickButton(app, 'Done');
    await app.waitFor(async () => !(await app.exec('return !!document.querySelector("[data-sign-in-card]")')));
    assert.equal(await textOf(app, '[data-connected-hint]'), 'Claude Code is connectedTo use a different AI Agent, switch it in Settings.');
  });
});

describe('the setup waiting for the user, with no agent on the computer', () => {
  let app;
  const FIRST = 'n_0001_rise';
  const sheetShape = () => app.exec('return document.querySelector("[data-conversation-dock] [data-conversation]")?.dataset.conversation ?? null');

  before(async () => {
    app = await startInWorkspace(agentEnvironment().env);
    const code = await bundledRepository();
    // Two pages of one chapter: the first ends in "Start quiz" and the pager to the second, about 250 px
    // above the window's bottom edge (a paragraph takes about 35 px), so the page needs no scrolling.
    const paragraphs = Math.max(4, Math.round(((await app.exec('return innerHeight')) - 250 - 400) / 35));
    const body = Array.from({ length: paragraphs }, (_, i) => `Paragraph ${i + 1} about leavening.`).join('\n\n');
    await seedAndReload(app, code, {
      pages: [samplePage(FIRST, 'Sourdough', body), samplePage('n_0002_ryes', 'Rye', body)],
      quizzes: { [FIRST]: [{ id: `${FIRST}_q0`, nodeId: FIRST, kind: 'truefalse', prompt: 'Starters need flour.', answer: 'true' }] },
    });
  });

  after(async () => {
    await app?.close();
  });

  it('over a page the folded sheet is one line that covers none of its controls, and opens to the stage only while used', async () => {
    await openPage(app, FIRST);
    await shown(app, '[data-conversation-dock] [data-conversation="sheet-folded"] [data-setup-stage]');
    await twoFrames(app);
    // The whole stage (about 420 px) lay over the lower half of the page, "Start quiz" and the pager under it.
    for (const control of ['[data-action="start-quiz"]', '.zp-pager-next']) assert.deepEqual(await unreachedControls(app, { controls: control }), [], `${control} is not covered`);
    assert.equal(await app.exec('const s = document.querySelector("[data-page-scroll]"); return s.scrollHeight <= s.clientHeight'), true, 'a short page needs no scrolling');

    // The pointer passing over the line leaves it folded (the whole stage opened over what lay under the
    // pointer's way); a click of the line opens it, and once the pointer leaves the sheet folds again.
    assert.equal(await sheetShape(), 'sheet-folded');
    const line = await centreOf(app, '[data-setup-line]');
    await pointer(app, [move(line), move({ x: line.x + 4, y: line.y - 2 }), move({ x: line.x + 8, y: line.y })]);
    await twoFrames(app);
    assert.equal(await sheetShape(), 'sheet-folded', 'the pointer alone does not open the setup');
    await click(app, '[data-setup-line]');
    await shown(app, '[data-conversation="sheet-open"] section[data-setup-stage="idle"]');
    // Across the stage and off the sheet, as a hand moves it: the line that was under the pointer is gone.
    const stage = await centreOf(app, 'section[data-setup-stage]');
    await pointer(app, [move(stage), move({ x: stage.x, y: 40 })]);
    await shown(app, '[data-conversation="sheet-folded"] [data-setup-line]');
  });

  it('after the first "Add to wiki", every option of a quiz card on the new page can be pressed wherever the page is scrolled', async () => {
    const paragraphs = Array.from({ length: 30 }, (_, i) => `Paragraph ${i + 1} on proofing dough.`).join('\n\n');
    const mcq = (prompt, options) => ({ kind: 'mcq', prompt, options, answer: options[0] });
    const reply = `\`\`\`json\n${JSON.stringify({
      conversation: { title: 'A chat about proofing', summary: 'Proofing dough.' },
      nodes: [
        {
          title: 'Proofing',
          category_path: 'Baking',
          summary: 'Letting dough rise.',
          body_md: paragraphs,
          quizzes: [mcq('What makes dough rise?', ['Yeast', 'Salt', 'Oil', 'Sugar']), mcq('Where does dough proof best?', ['Somewhere warm', 'The freezer', 'The oven at 250°', 'Outside in frost'])],
        },
      ],
    })}\n\`\`\``;
    await pasteReply(app, reply);
    await click(app, '[data-add-to-wiki]');
    await app.waitFor(() => app.exec('return !location.pathname.startsWith("/ingest")'), { timeout: 20000 });
    await go(app, '/toc');
    const page = await app.waitFor(() => app.exec('return [...document.querySelectorAll(\'a[href^="/node/"]\')].find((a) => a.textContent.includes("Proofing"))?.getAttribute("href")'));
    await openPage(app, page.slice('/node/'.length));
    await shown(app, '[data-conversation-dock] [data-conversation="sheet-folded"] [data-setup-line]');
    await click(app, '[data-action="start-quiz"]');
    await shown(app, '[data-quiz-section] .zq-quiz-option');
    await click(app, '[data-quiz-section] .zq-quiz-pager button:last-of-type');
    await app.waitFor(() => app.exec('return document.querySelector("[data-quiz-section] .zq-quiz-prompt")?.textContent === "Where does dough proof best?"'));

    // Each option in turn brought to the lowest place the page's scrolling area shows, as scrolling by hand
    // may leave it: the element a press at its middle meets is the option (the line lay over the last ones).
    const reached = await app.exec(`const scroller = document.querySelector('[data-page-scroll]');
      return [...document.querySelectorAll('[data-quiz-section] .zq-quiz-option')].map((option) => {
        const shows = scroller.getBoundingClientRect().top + scroller.clientTop + scroller.clientHeight;
        const r = option.getBoundingClientRect();
        scroller.scrollTop += r.bottom - (shows - 2);
        const at = option.getBoundingClientRect();
        const hit = document.elementFromPoint((at.left + at.right) / 2, (at.top + at.bottom) / 2);
        return [option.textContent.trim(), !!hit && option.contains(hit)];
      });`);
    // (The card deals its options in an order of its own.)
    assert.deepEqual(reached.sort(), ['Outside in frost', 'Somewhere warm', 'The freezer', 'The oven at 250°'].map((o) => [o, true]));
    // The page really scrolled under the line: the sheet stayed folded to it all along.
    assert.equal(await sheetShape(), 'sheet-folded');
  });

  it('"Skip for now" in the sources view takes the setup away at once', async () => {
    await go(app, '/sources');
    await shown(app, '[data-sources-main] section[data-setup-stage="idle"]', 30000);
    await clickButton(app, 'Skip for now');
    // The stage went only after leaving the sources view and coming back.
    await gone(app, '[data-setup-stage]', 2000);
    assert.equal(await app.exec('return localStorage.getItem("zemro.desktop.agentSetupSkipped")'), '1');
  });
});

describe('OpenCode: its missing install, then its key, with the real program', () => {
  let app;
  let bin;

  before(async () => {
    const agents = agentEnvironment({ real: ['claude'] });
    bin = agents.env.PATH.split(':')[0];
    app = await startInWorkspace(
      { ...agents.env, ANTHROPIC_API_KEY: undefined },
      { 'zemro.desktop.agentSetupDone': '1', 'zemro.desktop.agentProvider': 'opencode' },
    );
  });

  after(async () => {
    await app?.close();
  });

  it('shows the gate of a missing OpenCode with its install guide', async () => {
    await shown(app, '[data-gate="install"][data-provider="opencode"]', 30000);
    assert.equal(await textOf(app, '[data-gate="install"]'), 'Not installed · Install guide');
    await click(app, '[data-install-guide="opencode"]');
    assert.equal(await openedAddress(app, /install-agent/), 'https://zemro.app/docs/install-agent/#opencode');
  });

  it('looks again when the window comes back after installing, and saves a pasted key', async () => {
    symlinkSync(join(PEERS_BIN, 'opencode'), join(bin, 'opencode'));
    await app.exec('window.dispatchEvent(new Event("focus")); return true');
    await shown(app, '[data-gate="signin"][data-provider="opencode"]', 30000);
    await clickButton(app, 'Sign in to OpenCode');
    await shown(app, '[data-sign-in-card="opencode"] [data-sign-in-input]');
    assert.equal(await app.exec('return document.querySelector("[data-sign-in-input]").type'), 'password');
    await clickButton(app, 'Open the OpenCode console');
    assert.equal(await openedAddress(app, /opencode\.ai/), 'https://opencode.ai/auth');
    await fill(app, '[data-sign-in-input]', 'sk-opencode-e2e-key');
    await shootBothThemes(app, 'agent-sign-in-key');
    await clickButton(app, 'Save');
    await shown(app, '[data-sign-in-done="ok"]', 60000);
    assert.equal(await textOf(app, '[data-sign-in-done]'), 'Signed in. You can start a conversation.');
    const auth = JSON.parse(readFileSync(join(app.home, '.local', 'share', 'opencode', 'auth.json'), 'utf8'));
    assert.equal(auth.opencode.key, 'sk-opencode-e2e-key');
    // The key went to OpenCode alone: not into the page's storage, nor into the opener log.
    assert.equal(await app.exec('return JSON.stringify(localStorage).includes("sk-opencode")'), false);
    assert.ok(!openedAddresses(app).some((line) => line.includes('sk-opencode')));
    await clickButton(app, 'Done');
    await app.waitFor(async () => !(await app.exec('return !!document.querySelector("[data-gate]")')), { timeout: 30000 });
  });

  it('signs OpenCode out from the settings row, after asking, and the row then offers the sign-in', async () => {
    await go(app, '/settings');
    await shown(app, '[data-agent-settings="opencode"]', 30000);
    await clickButton(app, 'Sign out');
    await shown(app, '[data-confirm-dialog]');
    assert.match(await textOf(app, '[data-confirm-dialog]'), /Sign out of OpenCode\?OpenCode is signed out on this whole computer, in a terminal too\./);
    await click(app, '[data-confirm-dialog] .zs-btn-danger');
    await shown(app, '[data-agent-settings] [data-gate="signin"][data-layout="row"]', 60000);
    assert.equal(await textOf(app, '[data-agent-settings] [data-gate]'), 'OpenCode is not signed in.Sign in');
    const auth = join(app.home, '.local', 'share', 'opencode', 'auth.json');
    assert.deepEqual(existsSync(auth) ? JSON.parse(readFileSync(auth, 'utf8')) : {}, {});
  });
});
