import { describe, expect, it, vi } from 'vitest';

import { testNode } from '../../model/testing/node';
import type { Volume, WikiNode } from '../../model/types';
import type { ToolContext, ToolResult } from '../catalogue';
import type { AgentConfirmResult } from '../confirm/agentConfirm';
import type { OpenStatus } from '../windowOps';
import { activateQuestion, listVolumes, manageVolume, openPage, searchShelf } from './volumeTools';
import { findVolumes, shelfMatchesByTitle, shelfScore, STILL_OPENING, type VolumeEnv, type VolumeStoreState } from './volumes';

const CURRENT: Volume = { id: 't_cur', name: 'Physics', status: 'active', createdAt: '2024-01-01T00:00:00.000Z', archivedAt: null };
const SHELF_A: Volume = { id: 't_old1', name: 'Machine learning', status: 'archived', createdAt: '2023-01-01T00:00:00.000Z', archivedAt: '2023-06-01T10:00:00.000Z' };
const SHELF_B: Volume = { id: 't_old2', name: '', status: 'archived', createdAt: '2022-01-01T00:00:00.000Z', archivedAt: '2024-02-03T10:00:00.000Z' };

let counter = 0;
function page(title: string, treeId: string, fields: Partial<WikiNode> = {}): WikiNode {
  counter++;
  return testNode({ id: `n_${String(counter).padStart(4, '0')}_vol`, title, treeId, bodyMd: `Body of ${title}.`, ...fields });
}

const CONTEXT: ToolContext = { source: 'claude', conn: 1, panel: true, window: 'win-2' };

interface Fixture {
  pages: WikiNode[];
  trees?: Volume[];
  active?: string;
  path?: string | null;
  open?: OpenStatus;
  confirm?: AgentConfirmResult;
  hydrated?: boolean;
}

function volumeEnv(fixture: Fixture) {
  const state: VolumeStoreState = {
    hydrated: fixture.hydrated ?? true,
    nodes: fixture.pages,
    trees: fixture.trees ?? [CURRENT, SHELF_A, SHELF_B],
    activeTreeId: fixture.active ?? CURRENT.id,
    ensureBodies: vi.fn(async () => {}),
    reloadTree: vi.fn(async (id: string) => {
      state.activeTreeId = id;
    }),
    archiveActiveTree: vi.fn(async (name?: string) => {
      state.trees = state.trees.map((v) => (v.id === state.activeTreeId ? { ...v, name: name ?? '', status: 'archived' as const } : v));
      state.trees = [...state.trees, { id: 't_new', name: '', status: 'active', createdAt: '', archivedAt: null }];
      state.activeTreeId = 't_new';
      return 't_new';
    }),
    renameTree: vi.fn(async (id: string, name: string) => {
      state.trees = state.trees.map((v) => (v.id === id ? { ...v, name } : v));
    }),
    archiveDefaultName: () => '2024-01-01 → 03-01',
  };
  const opened: string[] = [];
  const asked: Array<{ note: string; change: () => Promise<boolean> }> = [];
  const env: VolumeEnv = {
    store: { getState: () => state },
    windows: {
      path: async () => (fixture.path === undefined ? '/sources' : fixture.path),
      async open(_label, to) {
        opened.push(to);
        return fixture.open ?? { status: 'opened' };
      },
    },
    async confirm(request, change) {
      asked.push({ note: request.note, change });
      const outcome = fixture.confirm ?? 'done';
      if (outcome === 'done' && !(await change())) return 'failed';
      return outcome;
    },
    t: (key, options) => (options ? `${key} ${JSON.stringify(options)}` : key),
  };
  return { env, state, opened, asked };
}

const textOf = (result: ToolResult) => result.content.map((item) => ('text' in item ? item.text : '')).join('');

describe('finding a volume and scoring shelf pages', () => {
  it.each<[string, string, string[]]>([
    ['the exact id', 't_old1', ['t_old1']],
    ['the name by its title key', 'machine-learning', ['t_old1']],
    ['a part of a name', 'learn', ['t_old1']],
    ['a part shared by two names', 'i', ['t_cur', 't_old1']],
    ['blank text', '   ', []],
    ['nothing like it', 'chemistry', []],
  ])('%s', (_name, text, ids) => {
    expect(findVolumes([CURRENT, SHELF_A, SHELF_B], text).map((v) => v.id)).toEqual(ids);
  });

  it.each<[string, Partial<WikiNode>, string[], number]>([
    ['its title key equals a name', { title: 'Back-propagation' }, ['backpropagation'], 1],
    ['an alias equals an other name', { title: 'Backprop', aliases: ['Rückpropagierung'] }, ['x', 'rückpropagierung'], 1],
    ['its title contains a name', { title: 'Gradient descent methods' }, ['gradient descent'], 0.8],
    ['a one-letter name is not contained', { title: 'Xylophone' }, ['y'], 0],
    ['a share of the words in title, chapter and summary', { title: 'Adam', categoryPath: 'Optimizers', summary: 'momentum' }, ['optimizers momentum lr'], 0.4],
    // 15 shared trigrams of 18 and 19; the word share (1 of 2) is lower.
    ['a close title by grams', { title: 'Convolutional network' }, ['convolution networks'], 0.6 * (30 / 37)],
    ['below the floor', { title: 'Entropy' }, ['zebra crossing'], 0],
  ])('shelf score: %s', (_name, fields, names, score) => {
    expect(shelfScore(page(fields.title ?? 'x', SHELF_A.id, fields), names)).toBeCloseTo(score, 6);
  });

  it('a shelf search keeps pages at or above 0.3, best first, never the current volume', async () => {
    const { env } = volumeEnv({
      pages: [
        page('Entropy', CURRENT.id),
        page('Thermodynamic entropy', SHELF_A.id),
        page('Entropy', SHELF_B.id, { summary: 'Disorder' }),
        page('Enthalpy', SHELF_A.id),
      ],
    });
    const result = await searchShelf({ query: 'entropy' }, env);
    const hits = (result.structuredContent!.hits as Array<{ title: string; volume_id: string }>).map((h) => [h.title, h.volume_id]);
    expect(hits).toEqual([
      ['Entropy', SHELF_B.id],
      ['Thermodynamic entropy', SHELF_A.id],
    ]);
    expect(textOf(result)).toBe(
      'On the user\'s shelf (read-only) for "entropy":\n' +
        `- "Entropy" [id: ${hits.length && (result.structuredContent!.hits as Array<{ id: string }>)[0].id}] chapter "(uncategorized)", shelved, the volume shelved on 2024-02-03, read-only: Disorder\n` +
        `- "Thermodynamic entropy" [id: ${(result.structuredContent!.hits as Array<{ id: string }>)[1].id}] chapter "(uncategorized)", shelved, "Machine learning", read-only`,
    );
  });

  it('shelf matches by title: pages outside the current volume by title or alias, once per title', () => {
    const a = page('Attention', SHELF_A.id);
    const b = page('Self-attention', SHELF_B.id, { aliases: ['attention'] });
    const pages = [page('Attention', CURRENT.id), a, b];
    const found = shelfMatchesByTitle(pages, CURRENT.id, ['ATTENTION', '', 'Dropout']);
    expect([...found].map(([title, list]) => [title, list.map((p) => p.id)])).toEqual([
      ['ATTENTION', [a.id, b.id]],
      ['Dropout', []],
    ]);
  });
});

describe('listing the volumes', () => {
  it('lists the current volume first with what is left, shelved ones newest first, and the screen', async () => {
    const pages = [page('Entropy', CURRENT.id, { categoryPath: 'Heat' }), page('Force', CURRENT.id, { categoryPath: 'Mechanics' }), page('Work', CURRENT.id, { categoryPath: 'Mechanics/Energy' })];
    const { env } = volumeEnv({ pages: [...pages, page('Dropout', SHELF_A.id)], path: `/node/${pages[0].id}` });
    const result = await listVolumes({}, CONTEXT, env);
    expect(textOf(result)).toBe(
      "The user's volumes on this computer. New pages and edits only ever go into the current volume; shelved volumes are read-only until the user brings one back (zemro_manage_volume).\n" +
        '- CURRENT "Physics" [id: t_cur] 3 pages, 497 of 500 left. Chapters: Mechanics (2), Heat (1)\n' +
        '- Shelved "unnamed", shelved 2024-02-03 [id: t_old2] 0 pages. Chapters: no pages\n' +
        '- Shelved "Machine learning", shelved 2023-06-01 [id: t_old1] 1 pages. Chapters: (uncategorized) (1)\n\n' +
        `The user has the page "Entropy" [id: ${pages[0].id}] open.`,
    );
    expect(result.structuredContent).toMatchObject({ cap: 500, screen: { view: 'page', page: { id: pages[0].id, read_only: false } } });
  });

  it.each<[string, string | null, object, string]>([
    ['the contents', '/toc', { view: 'table_of_contents' }, 'The user has the table of contents open.'],
    ['a page no longer there', '/node/n_gone', { view: 'other', path: '/node/n_gone' }, 'The user is not on a wiki page.'],
    ['a window that did not answer', null, { view: 'unknown' }, 'The Zemro window this conversation is in did not answer (it may have been closed).'],
  ])('the screen: %s', async (_name, path, screen, sentence) => {
    const { env } = volumeEnv({ pages: [], path });
    const result = await listVolumes({}, CONTEXT, env);
    expect(result.structuredContent!.screen).toMatchObject(screen);
    expect(textOf(result).endsWith(`\n\n${sentence}`)).toBe(true);
  });

  it('one volume lists all its chapters; a name matching none or several is an error', async () => {
    const pages = ['A', 'B', 'C', 'D', 'E', 'F'].map((c) => page(`Page ${c}`, SHELF_A.id, { categoryPath: c }));
    const { env } = volumeEnv({ pages });
    const one = await listVolumes({ volume: 'machine learning' }, CONTEXT, env);
    expect(textOf(one)).toBe(
      '- Shelved "Machine learning", shelved 2023-06-01 [id: t_old1] 6 pages.\nAll chapters:\n  A (1)\n  B (1)\n  C (1)\n  D (1)\n  E (1)\n  F (1)',
    );
    expect((one.structuredContent!.volume as { topChapters: unknown[] }).topChapters).toHaveLength(6);
    const none = await listVolumes({ volume: 'chemistry' }, CONTEXT, env);
    expect(none.isError).toBe(true);
    expect(textOf(none)).toMatch(/^No volume match "chemistry"\. The volumes:\n- CURRENT/);
    expect(textOf(await listVolumes({ volume: 'i' }, CONTEXT, env))).toMatch(/^Several volumes match "i"\./);
  });

  it.each<[string, (env: VolumeEnv) => Promise<ToolResult>, string]>([
    ['list', (env) => listVolumes({}, CONTEXT, env), 'ready'],
    ['search', (env) => searchShelf({ query: 'x' }, env), 'ready'],
    ['open', (env) => openPage({ id: 'x' }, CONTEXT, env), 'opened'],
    ['manage', (env) => manageVolume({ action: 'rename' }, env), 'changed'],
  ])('while the wiki is still opening, %s refuses', async (_name, run, flag) => {
    const result = await run(volumeEnv({ pages: [], hydrated: false }).env);
    expect(result).toEqual({ content: [{ type: 'text', text: STILL_OPENING }], structuredContent: { [flag]: false }, isError: true });
  });
});

describe('searching the shelf', () => {
  it('without shelved volumes, with no hit, and without a query', async () => {
    const only = volumeEnv({ pages: [], trees: [CURRENT] }).env;
    const none = await searchShelf({ query: 'entropy' }, only);
    expect(none.isError).toBeUndefined();
    expect(textOf(none)).toMatch(/^The user has no shelved volumes\. \(The current volume is searched with zemro_search_wiki\.\) If the user means/);
    const { env } = volumeEnv({ pages: [page('Dropout', SHELF_A.id)] });
    const miss = await searchShelf({ query: 'entropy' }, env);
    expect(textOf(miss)).toMatch(/^Nothing in the user's 2 shelved volumes matches "entropy"\. Matching is on wording alone: .* call zemro_search_shelf again with `aka` .* zemro_search_wiki does not look on the shelf\. If the user .* The shelved volumes:\n- Shelved "unnamed".*\n- Shelved "Machine learning".*Chapters: \(uncategorized\) \(1\)$/s);
    expect(miss.structuredContent!.next).toMatch(/zemro_search_files/);
    expect(await searchShelf({ query: '  ' }, env)).toMatchObject({ isError: true, structuredContent: { hits: [] } });
  });

  it('with include_body loads and appends the best three bodies', async () => {
    const pages = ['Entropy one', 'Entropy two', 'Entropy three', 'Entropy four'].map((t) => page(t, SHELF_A.id, { categoryPath: 'Heat' }));
    const { env, state } = volumeEnv({ pages });
    const result = await searchShelf({ query: 'entropy', include_body: 'TRUE' }, env);
    expect(state.ensureBodies).toHaveBeenCalledWith(pages.slice(0, 3).map((p) => p.id));
    expect(textOf(result)).toContain('\n\n# Entropy one  (chapter: Heat, shelved, read-only)\n\nBody of Entropy one.\n\n# Entropy two');
    expect(textOf(result)).not.toContain('Body of Entropy four.');
    expect(textOf(await searchShelf({ query: 'entropy', include_body: 1 }, env))).not.toContain('Body of');
  });
});

describe('opening a page', () => {
  it('opens a page of the current volume by title, naming a namesake on the shelf', async () => {
    const here = page('Entropy', CURRENT.id);
    const old = page('Entropy', SHELF_A.id);
    const { env, opened } = volumeEnv({ pages: [here, old], path: `/node/${here.id}` });
    const result = await openPage({ title: 'entropy' }, CONTEXT, env);
    expect(opened).toEqual([`/node/${here.id}`]);
    expect(textOf(result)).toBe(
      `Opened "Entropy" [id: ${here.id}] for the user. A page of the same title is also on the shelf: "Entropy" [id: ${old.id}] chapter "(uncategorized)", shelved, "Machine learning", read-only.`,
    );
    expect(result.structuredContent).toMatchObject({ opened: true, page: { id: here.id }, also_on_shelf: [{ id: old.id }], screen: { view: 'page' } });
  });

  it('a page only on the shelf opens read-only with how to bring its volume back', async () => {
    const old = page('Dropout', SHELF_B.id);
    const { env } = volumeEnv({ pages: [old] });
    expect(textOf(await openPage({ title: 'Dropout' }, CONTEXT, env))).toBe(
      `Opened "Dropout" [id: ${old.id}] for the user. It is in a shelved volume, the volume shelved on 2024-02-03: read-only, no quizzes. ` +
        'To change it or quiz on it, the user must first bring that volume back (zemro_manage_volume); ask them before you do.',
    );
  });

  it('a title found twice opens nothing and lists both with ids', async () => {
    const a = page('Entropy', CURRENT.id, { categoryPath: 'Heat' });
    const b = page('Entropy', CURRENT.id, { categoryPath: 'Information' });
    const { env, opened } = volumeEnv({ pages: [a, b] });
    const result = await openPage({ title: 'Entropy' }, CONTEXT, env);
    expect(opened).toEqual([]);
    expect(result.isError).toBeUndefined();
    expect(textOf(result)).toBe(
      `Several pages are titled "Entropy":\n- "Entropy" [id: ${a.id}] chapter "Heat", current volume\n- "Entropy" [id: ${b.id}] chapter "Information", current volume\n` +
        'Nothing was opened. Ask the user which one they mean, then call again with its id.',
    );
    // The chapter tells them apart.
    expect((await openPage({ title: 'Entropy', category_path: 'information' }, CONTEXT, env)).structuredContent).toMatchObject({ page: { id: b.id } });
  });

  it.each<[string, Record<string, unknown>, RegExp, boolean]>([
    ['near titles', { title: 'Entropie' }, /^No page is titled "Entropie" in any volume\. Closest titles:\n- "Entropy" .*\nAsk the user if they mean one of these\.$/, false],
    ['nothing near', { title: 'Zebra' }, /^No page is titled "Zebra" in any volume\. Nothing comes close in any volume\. Matching is on wording alone: .*zemro_open_page again/, false],
    ['a file name', { title: 'notes.md' }, /^No page is titled "notes\.md"\. "notes\.md" is a file name, not a page title: open it with zemro_open_file \(zemro_search_files finds its path\)\.$/, false],
    ['an unknown id', { id: 'n_nope' }, /^No page has the id "n_nope"\. Look it up by title instead\.$/, true],
    ['nothing to go on', {}, /^Give the page's `id` or `title`, or table_of_contents: true\.$/, true],
  ])('a miss: %s', async (_name, args, text, isError) => {
    const { env, opened } = volumeEnv({ pages: [page('Entropy', CURRENT.id)] });
    const result = await openPage(args, CONTEXT, env);
    expect(textOf(result)).toMatch(text);
    expect(result.isError === true).toBe(isError);
    expect(opened).toEqual([]);
  });

  it.each<[string, OpenStatus, string, Record<string, unknown>]>([
    ['busy', { status: 'busy' }, 'The user has the table of contents open. They are in the middle of an edit or a quiz there, and leaving the page would lose it. Nothing was opened. Ask them to finish first, or to open it themselves.', { opened: false, busy: true }],
    ['failed', { status: 'failed', why: 'The tour.' }, 'Nothing was opened. The tour.', { opened: false }],
  ])('a window that does not open it: %s', async (_name, open, text, facts) => {
    const { env } = volumeEnv({ pages: [page('Entropy', CURRENT.id)], path: '/toc', open });
    const result = await openPage({ title: 'Entropy' }, CONTEXT, env);
    expect(result.isError).toBe(true);
    expect(textOf(result)).toBe(text);
    expect(result.structuredContent).toMatchObject(facts);
  });

  it('opens the table of contents', async () => {
    const { env, opened } = volumeEnv({ pages: [], path: '/toc' });
    const result = await openPage({ table_of_contents: 'true' }, CONTEXT, env);
    expect(opened).toEqual(['/toc']);
    expect(textOf(result)).toBe('Opened the table of contents of the current volume.');
  });
});

describe('managing volumes', () => {
  it.each<[string, number, number, string]>([
    ['an empty current volume is removed', 0, 3, ' The current volume is empty, so it is removed rather than shelved.'],
    ['a current volume with pages goes to the shelf', 2, 3, ' The current volume (2 pages, "Physics") goes to the shelf, with all its pages and review history kept; it can be brought back the same way.'],
    ['over the page limit', 1, 520, ' Warning: it has 520 pages, over the 500-page limit of a current volume, so no new notes can be saved into it until it is shelved again.'],
  ])('the activate question: %s', (_name, held, shelved, part) => {
    const pages = [...Array.from({ length: held }, (_, i) => page(`Now ${i}`, CURRENT.id)), ...Array.from({ length: shelved }, (_, i) => page(`Old ${i}`, SHELF_A.id))];
    const { state } = volumeEnv({ pages });
    const { question } = activateQuestion(state, SHELF_A.id);
    expect(question.startsWith(`bringing back "Machine learning" (${shelved} pages) as the current volume: its pages get quizzes and show on the graph again, and new notes go into it.`)).toBe(true);
    expect(question).toContain(part);
  });

  it('activating a volume of 520 pages warns in the answer too', async () => {
    const pages = [page('Now', CURRENT.id), ...Array.from({ length: 520 }, (_, i) => page(`Old ${i}`, SHELF_A.id))];
    const { env, state, asked } = volumeEnv({ pages });
    const result = await manageVolume({ action: 'activate', volume: 't_old1' }, env);
    expect(state.activeTreeId).toBe(SHELF_A.id);
    expect(asked[0].note).toBe('desktop.agent.confirmReload {"name":"Machine learning","count":520}');
    expect(textOf(result)).toBe(
      'Done: the user confirmed in Zemro, and "Machine learning" is now the current volume. The previous one is on the shelf. ' +
        'Warning: it has 520 pages, over the 500-page limit of a current volume, so no new notes can be saved into it until it is shelved again.',
    );
    expect(result.structuredContent).toMatchObject({ changed: true });
  });

  it.each<[AgentConfirmResult, RegExp, Record<string, unknown>, boolean]>([
    ['declined', /^The user said no in Zemro's window\. Nothing changed\. \(Asked: bringing back the volume shelved on 2024-02-03 \(0 pages\)/, { changed: false, declined: true }, false],
    ['waiting', /^Zemro is asking the user in its window .*\(Asked: bringing back .*\) zemro_list_volumes shows which volume is current\.$/s, { changed: false, waiting: true }, false],
    ['busy', /^Zemro's window is already asking the user about another volume change\./, { changed: false }, true],
    ['unavailable', /^Zemro's window cannot ask the user right now\. Nothing changed\. Tell the user they can do it from the table of contents\.$/, { changed: false }, true],
    ['failed', /^The user confirmed, but Zemro did not make the change\./, { changed: false }, true],
  ])('the confirmation ended %s', async (outcome, text, facts, isError) => {
    const { env, state } = volumeEnv({ pages: [page('Now', CURRENT.id)], confirm: outcome });
    const result = await manageVolume({ action: 'activate', volume: 't_old2' }, env);
    expect(textOf(result)).toMatch(text);
    expect(result.structuredContent).toEqual(facts);
    expect(result.isError === true).toBe(isError);
    expect(state.activeTreeId).toBe(CURRENT.id);
  });

  it('a change that did not take is failed', async () => {
    const { env, state } = volumeEnv({ pages: [page('Now', CURRENT.id)] });
    state.reloadTree = vi.fn(async () => {});
    expect(textOf(await manageVolume({ action: 'activate', volume: 't_old1' }, env))).toMatch(/^The user confirmed, but Zemro did not make the change/);
  });

  it('shelving the current volume asks with its pages and the name, and answers with the stored name', async () => {
    const { env, state, asked } = volumeEnv({ pages: [page('A', CURRENT.id), page('B', CURRENT.id)] });
    const result = await manageVolume({ action: 'shelve_current', name: '  Spring notes ' }, env);
    expect(state.archiveActiveTree).toHaveBeenCalledWith('Spring notes');
    expect(asked[0].note).toBe('desktop.agent.confirmShelve {"name":"Spring notes","count":2}');
    expect(textOf(result)).toBe('Done: the user confirmed in Zemro; the current volume is on the shelf as "Spring notes", and a new empty volume is now current.');
    const declined = volumeEnv({ pages: [page('A', CURRENT.id)], confirm: 'declined' });
    expect(textOf(await manageVolume({ action: 'shelve_current' }, declined.env))).toBe(
      'The user said no in Zemro\'s window. Nothing changed. (Asked: shelving the current volume\'s 1 pages as "2024-01-01 → 03-01": read-only, no more quizzes, off the graph, until it is brought back. A new empty volume becomes the current one and new notes go there.)',
    );
  });

  it.each<[string, Record<string, unknown>, Partial<Fixture>, string, boolean]>([
    ['already current', { action: 'activate', volume: 'physics' }, {}, '"Physics" (the current volume) is already the current volume. Nothing to do.', false],
    ['no volume named', { action: 'activate' }, {}, 'Say which volume: `volume` = its id or name. The volumes:\n- CURRENT', true],
    ['a name matching several', { action: 'rename', volume: 'i', name: 'X' }, {}, 'Several volumes match "i". Use the id. The volumes:\n', true],
    ['rename without a name', { action: 'rename', volume: 't_old1' }, {}, 'Give the new name as `name`.', true],
    ['shelving an empty volume', { action: 'shelve_current' }, { pages: [] }, 'The current volume is empty, so there is nothing to shelve. Nothing changed.', false],
    ['shelving without a current volume', { action: 'shelve_current' }, { active: 't_none' }, 'There is no current volume to shelve.', true],
    ['another action', { action: 'delete' }, {}, 'Set `action` to "activate", "shelve_current" or "rename".', true],
  ])('nothing changes: %s', async (_name, args, fixture, text, isError) => {
    const { env, asked } = volumeEnv({ pages: [page('Now', CURRENT.id)], ...fixture });
    const result = await manageVolume(args, env);
    expect(textOf(result).startsWith(text)).toBe(true);
    expect(result.isError === true).toBe(isError);
    expect(result.structuredContent).toMatchObject({ changed: false });
    expect(asked).toEqual([]);
  });

  it('renames without asking', async () => {
    const { env, state, asked } = volumeEnv({ pages: [] });
    expect(textOf(await manageVolume({ action: 'rename', volume: 't_cur', name: ' Mechanics ' }, env))).toBe('Renamed the current volume to "Mechanics".');
    expect(await manageVolume({ action: 'rename', volume: 't_old1', name: 'ML' }, env)).toMatchObject({ structuredContent: { changed: true, volume_id: 't_old1', name: 'ML' } });
    expect(state.trees.map((v) => v.name)).toEqual(['Mechanics', 'ML', '']);
    expect(asked).toEqual([]);
  });
});
