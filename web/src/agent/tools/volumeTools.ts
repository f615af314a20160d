// The volume tools: listing the volumes with what the user has open, searching
// the shelf, opening a page or the contents in the conversation's window, and
// bringing back, shelving or renaming a volume. Bringing back and shelving act
// at once on the user's wiki, so they wait for the user's yes in the window.
import type { WikiNode } from '../../model/types';
import type { ToolContext, ToolResult } from '../catalogue';
import type { AgentConfirmResult } from '../confirm/agentConfirm';
import { stringArg, stringListArg, textArg, type ToolArgs } from './args';
import { capResponse, localResult } from './results';
import {
  differentWording,
  FILE_SEARCH_HINT,
  findVolumes,
  livePages,
  lookUpTitle,
  pageLine,
  pageRef,
  screenNow,
  screenSentence,
  searchShelf as searchShelfPages,
  shelfMatchesByTitle,
  stillOpening,
  summaries,
  summarize,
  UNCATEGORIZED,
  VOLUME_PAGE_CAP,
  volumeLine,
  volumeLineHead,
  volumeLines,
  volumeName,
  type VolumeEnv,
  type VolumeStoreState,
} from './volumes';

const quoted = (text: string) => `"${text}"`;

/** true, or the string "true" in any case. */
const isTrue = (value: unknown) => value === true || (typeof value === 'string' && value.trim().toLowerCase() === 'true');

// ---- zemro_list_volumes ----

export async function listVolumes(args: ToolArgs, context: ToolContext, env: VolumeEnv): Promise<ToolResult> {
  if (!env.store.getState().hydrated) return stillOpening('ready');
  const screen = await screenNow(env, context.window);
  const state = env.store.getState();
  const facts = { volumes: summaries(state, 5), cap: VOLUME_PAGE_CAP, screen };
  const wanted = stringArg(args, 'volume');
  if (wanted !== undefined && wanted.trim() !== '') {
    const found = findVolumes(state.trees, wanted);
    if (found.length !== 1) {
      const lead = found.length === 0 ? 'No volume' : 'Several volumes';
      return localResult(`${lead} match ${quoted(wanted.trim())}. The volumes:\n${volumeLines(state, 5)}`, facts, true);
    }
    const volume = summarize(state, found[0], Infinity);
    const chapters = volume.topChapters.map((c) => `  ${c.chapter} (${c.pages})`).join('\n');
    const text = `${volumeLineHead(volume)}\nAll chapters:${chapters ? `\n${chapters}` : ''}`;
    return localResult(capResponse(text), { ...facts, volume });
  }
  const text =
    'The user\'s volumes on this computer. New pages and edits only ever go into the current volume; shelved volumes are read-only until the user brings one back (zemro_manage_volume).\n' +
    `${volumeLines(state, 5)}\n\n${screenSentence(screen)}`;
  return localResult(text, facts);
}

// ---- zemro_search_shelf ----

export async function searchShelf(args: ToolArgs, env: VolumeEnv): Promise<ToolResult> {
  if (!env.store.getState().hydrated) return stillOpening('ready');
  const query = textArg(args, 'query');
  if (!query) return localResult('Give a `query`: the concept, title or keywords to look for on the shelf.', { hits: [] }, true);
  const state = env.store.getState();
  const hits = searchShelfPages(state, query, stringListArg(args, 'aka'));
  if (hits.length === 0) {
    const shelved = state.trees.filter((v) => v.id !== state.activeTreeId);
    if (shelved.length === 0) {
      return localResult(`The user has no shelved volumes. (The current volume is searched with zemro_search_wiki.) ${FILE_SEARCH_HINT}`, { hits: [], next: FILE_SEARCH_HINT });
    }
    const lines = summaries(state, 8)
      .filter((v) => !v.active)
      .map(volumeLine)
      .join('\n');
    const text =
      `Nothing in the user's ${shelved.length} shelved volume${shelved.length > 1 ? 's' : ''} matches ${quoted(query)}. ` +
      `${differentWording('zemro_search_shelf')} zemro_search_wiki does not look on the shelf. ${FILE_SEARCH_HINT} The shelved volumes:\n${lines}`;
    return localResult(text, { hits: [], next: FILE_SEARCH_HINT });
  }
  const lines = hits.map((page) => `- ${pageLine(state, page)}${page.summary ? `: ${page.summary}` : ''}`);
  let text = `On the user's shelf (read-only) for ${quoted(query)}:\n${lines.join('\n')}`;
  if (isTrue(args.include_body)) {
    const best = hits.slice(0, 3).map((page) => page.id);
    await env.store.getState().ensureBodies(best);
    const loaded = new Map(env.store.getState().nodes.map((page) => [page.id, page]));
    const bodies = best.map((id) => {
      const page = loaded.get(id) ?? hits.find((hit) => hit.id === id)!;
      return `# ${page.title}  (chapter: ${page.categoryPath || UNCATEGORIZED}, shelved, read-only)\n\n${page.bodyMd ?? ''}`;
    });
    text += `\n\n${bodies.join('\n\n')}`;
  }
  return localResult(capResponse(text), { hits: hits.map((page) => ({ ...pageRef(state, page), summary: page.summary ?? '' })) });
}

// ---- zemro_open_page ----

type Opened = { ok: true; screen: Awaited<ReturnType<typeof screenNow>> } | { ok: false; result: ToolResult };

/** Shows a route in the conversation's window, then reads back what it shows. */
async function showRoute(env: VolumeEnv, context: ToolContext, route: string): Promise<Opened> {
  const status = await env.windows.open(context.window, route);
  const screen = await screenNow(env, context.window);
  if (status.status === 'busy') {
    const text =
      `${screenSentence(screen)} They are in the middle of an edit or a quiz there, and leaving the page would lose it. ` +
      'Nothing was opened. Ask them to finish first, or to open it themselves.';
    return { ok: false, result: localResult(text, { opened: false, busy: true, screen }, true) };
  }
  if (status.status === 'failed') return { ok: false, result: localResult(`Nothing was opened. ${status.why}`, { opened: false, screen }, true) };
  return { ok: true, screen };
}

const FILE_NAME_END = /\.[\p{L}\p{N}]{1,5}$/u;

export async function openPage(args: ToolArgs, context: ToolContext, env: VolumeEnv): Promise<ToolResult> {
  if (!env.store.getState().hydrated) return stillOpening('opened');
  if (isTrue(args.table_of_contents)) {
    const shown = await showRoute(env, context, '/toc');
    if (!shown.ok) return shown.result;
    return localResult('Opened the table of contents of the current volume.', { opened: true, screen: shown.screen });
  }
  const state = env.store.getState();
  const id = textArg(args, 'id');
  const title = textArg(args, 'title');
  let page: WikiNode | undefined = id ? livePages(state).find((p) => p.id === id) : undefined;
  let alsoOnShelf: WikiNode[] = [];
  if (id && !page && !title) return localResult(`No page has the id ${quoted(id)}. Look it up by title instead.`, { opened: false }, true);
  if (!page && !title) return localResult("Give the page's `id` or `title`, or table_of_contents: true.", { opened: false }, true);
  if (page) {
    if (page.treeId === state.activeTreeId) alsoOnShelf = shelfMatchesByTitle(state.nodes, state.activeTreeId, [page.title]).get(page.title) ?? [];
  } else {
    const found = lookUpTitle(state, title!, stringListArg(args, 'aka'), textArg(args, 'category_path'));
    if (found.kind === 'ambiguous') {
      const text =
        `Several pages are titled ${quoted(title!)}:\n${found.pages.map((p) => `- ${pageLine(state, p)}`).join('\n')}\n` +
        'Nothing was opened. Ask the user which one they mean, then call again with its id.';
      return localResult(text, { opened: false, candidates: found.pages.map((p) => pageRef(state, p)) });
    }
    if (found.kind === 'none') {
      const near = found.near.map((p) => pageRef(state, p));
      if (found.near.length === 0 && FILE_NAME_END.test(title!)) {
        const note = `${quoted(title!)} is a file name, not a page title: open it with zemro_open_file (zemro_search_files finds its path).`;
        return localResult(`No page is titled ${quoted(title!)}. ${note}`, { opened: false, near, next: note });
      }
      const text =
        `No page is titled ${quoted(title!)} in any volume.` +
        (found.near.length > 0
          ? ` Closest titles:\n${found.near.map((p) => `- ${pageLine(state, p)}`).join('\n')}\nAsk the user if they mean one of these.`
          : ` Nothing comes close in any volume. ${differentWording('zemro_open_page')}`);
      return localResult(text, { opened: false, near });
    }
    page = found.page;
    alsoOnShelf = found.alsoOnShelf;
  }
  const shown = await showRoute(env, context, `/node/${encodeURIComponent(page.id)}`);
  if (!shown.ok) return shown.result;
  const now = env.store.getState();
  const parts = [`Opened ${quoted(page.title)} [id: ${page.id}] for the user.`];
  if (page.treeId !== now.activeTreeId) {
    const volume = now.trees.find((v) => v.id === page.treeId);
    parts.push(
      `It is in a shelved volume, ${volume ? volumeName(volume, now.activeTreeId) : 'another volume'}: read-only, no quizzes. ` +
        'To change it or quiz on it, the user must first bring that volume back (zemro_manage_volume); ask them before you do.',
    );
  }
  if (alsoOnShelf.length > 0) parts.push(`A page of the same title is also on the shelf: ${alsoOnShelf.map((p) => pageLine(now, p)).join('; ')}.`);
  return localResult(parts.join(' '), {
    opened: true,
    screen: shown.screen,
    page: pageRef(now, page),
    also_on_shelf: alsoOnShelf.map((p) => pageRef(now, p)),
  });
}

// ---- zemro_manage_volume ----

const BUSY =
  "Zemro's window is already asking the user about another volume change. Nothing changed; wait for their answer there.";
const UNAVAILABLE =
  "Zemro's window cannot ask the user right now. Nothing changed. Tell the user they can do it from the table of contents.";
const FAILED =
  'The user confirmed, but Zemro did not make the change. Tell the user it did not work and that they can do it from the table of contents.';

/** The tool's answer for each way the user's confirmation ended. */
function confirmationAnswer(outcome: AgentConfirmResult, question: string, done: () => ToolResult): ToolResult {
  switch (outcome) {
    case 'done':
      return done();
    case 'declined':
      return localResult(`The user said no in Zemro's window. Nothing changed. (Asked: ${question})`, { changed: false, declined: true });
    case 'waiting':
      return localResult(
        "Zemro is asking the user in its window and they have not answered yet. Nothing has changed so far; it happens if they confirm there. " +
          `Tell them to look at the Zemro window. (Asked: ${question}) zemro_list_volumes shows which volume is current.`,
        { changed: false, waiting: true },
      );
    case 'busy':
      return localResult(BUSY, { changed: false }, true);
    case 'unavailable':
      return localResult(UNAVAILABLE, { changed: false }, true);
    default:
      return localResult(FAILED, { changed: false }, true);
  }
}

/** The one volume `volume` names, or the refusal that lists them all. */
function resolveVolume(args: ToolArgs, state: VolumeStoreState) {
  const text = stringArg(args, 'volume')?.trim() ?? '';
  const lines = volumeLines(state, 3);
  if (!text) return { refusal: localResult(`Say which volume: \`volume\` = its id or name. The volumes:\n${lines}`, { changed: false }, true) };
  const found = findVolumes(state.trees, text);
  if (found.length !== 1) {
    const lead = found.length === 0 ? 'No volume' : 'Several volumes';
    return { refusal: localResult(`${lead} match ${quoted(text)}. Use the id. The volumes:\n${lines}`, { changed: false }, true) };
  }
  return { volume: found[0] };
}

export function activateQuestion(state: Pick<VolumeStoreState, 'nodes' | 'trees' | 'activeTreeId'>, volumeId: string): { question: string; warning: string; count: number } {
  const volume = state.trees.find((v) => v.id === volumeId)!;
  const pages = livePages(state);
  const n = pages.filter((p) => p.treeId === volumeId).length;
  const current = state.trees.find((v) => v.id === state.activeTreeId);
  let question = `bringing back ${volumeName(volume, state.activeTreeId)} (${n} pages) as the current volume: its pages get quizzes and show on the graph again, and new notes go into it.`;
  if (current) {
    const held = pages.filter((p) => p.treeId === current.id).length;
    const name = String(current.name ?? '').trim();
    question +=
      held === 0
        ? ' The current volume is empty, so it is removed rather than shelved.'
        : ` The current volume (${held} pages${name ? `, ${quoted(name)}` : ''}) goes to the shelf, with all its pages and review history kept; it can be brought back the same way.`;
  }
  const warning =
    n > VOLUME_PAGE_CAP
      ? ` Warning: it has ${n} pages, over the ${VOLUME_PAGE_CAP}-page limit of a current volume, so no new notes can be saved into it until it is shelved again.`
      : '';
  return { question: question + warning, warning, count: n };
}

export async function manageVolume(args: ToolArgs, env: VolumeEnv): Promise<ToolResult> {
  if (!env.store.getState().hydrated) return stillOpening('changed');
  const action = stringArg(args, 'action')?.trim();
  const state = env.store.getState();

  if (action === 'activate') {
    const { volume, refusal } = resolveVolume(args, state);
    if (!volume) return refusal;
    if (volume.id === state.activeTreeId) {
      return localResult(`${volumeName(volume, state.activeTreeId)} is already the current volume. Nothing to do.`, { changed: false });
    }
    const named = volumeName(volume, state.activeTreeId);
    const { question, warning, count } = activateQuestion(state, volume.id);
    const previousHeld = livePages(state).some((p) => p.treeId === state.activeTreeId);
    const outcome = await env.confirm(
      {
        title: env.t('toc.trees.reloadConfirmTitle'),
        body: env.t('toc.trees.reloadConfirmBody'),
        note: env.t('desktop.agent.confirmReload', { name: String(volume.name ?? '').trim() || String(volume.archivedAt ?? '').slice(0, 10), count }),
        confirmLabel: env.t('toc.trees.reload'),
      },
      async () => {
        await env.store.getState().reloadTree(volume.id);
        return env.store.getState().activeTreeId === volume.id;
      },
    );
    return confirmationAnswer(outcome, question, () =>
      localResult(
        `Done: the user confirmed in Zemro, and ${named} is now the current volume.${previousHeld ? ' The previous one is on the shelf.' : ''}${warning}`,
        { changed: true, volumes: summaries(env.store.getState(), 3) },
      ),
    );
  }

  if (action === 'shelve_current') {
    const current = state.trees.find((v) => v.id === state.activeTreeId);
    if (!current) return localResult('There is no current volume to shelve.', { changed: false }, true);
    const n = livePages(state).filter((p) => p.treeId === current.id).length;
    if (n === 0) return localResult('The current volume is empty, so there is nothing to shelve. Nothing changed.', { changed: false });
    const name = textArg(args, 'name') ?? state.archiveDefaultName();
    const question =
      `shelving the current volume's ${n} pages as ${quoted(name)}: read-only, no more quizzes, off the graph, until it is brought back. ` +
      'A new empty volume becomes the current one and new notes go there.';
    const outcome = await env.confirm(
      {
        title: env.t('toc.trees.archiveConfirmTitle'),
        body: env.t('toc.trees.archiveConfirmBody', { count: n }),
        note: env.t('desktop.agent.confirmShelve', { name, count: n }),
        confirmLabel: env.t('toc.trees.archiveBtn'),
      },
      async () => {
        const fresh = await env.store.getState().archiveActiveTree(name);
        const after = env.store.getState().activeTreeId;
        return fresh !== null && after !== null && after !== current.id;
      },
    );
    return confirmationAnswer(outcome, question, () => {
      const stored = String(env.store.getState().trees.find((v) => v.id === current.id)?.name ?? name);
      return localResult(
        `Done: the user confirmed in Zemro; the current volume is on the shelf as ${quoted(stored)}, and a new empty volume is now current.`,
        { changed: true, volumes: summaries(env.store.getState(), 3) },
      );
    });
  }

  if (action === 'rename') {
    const { volume, refusal } = resolveVolume(args, state);
    if (!volume) return refusal;
    const name = textArg(args, 'name');
    if (!name) return localResult('Give the new name as `name`.', { changed: false }, true);
    await state.renameTree(volume.id, name);
    const which = volume.id === env.store.getState().activeTreeId ? 'the current volume' : 'the volume';
    return localResult(`Renamed ${which} to ${quoted(name)}.`, { changed: true, volume_id: volume.id, name });
  }

  return localResult('Set `action` to "activate", "shelve_current" or "rename".', { changed: false }, true);
}
