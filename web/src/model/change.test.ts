import { describe, expect, it } from 'vitest';
import {
  activationTime,
  activeVolumeAt,
  applySupersedePlan,
  describeOps,
  fitNodesToLimit,
  InboxPayloadError,
  isFromEarlierVolume,
  itemTitle,
  moveInverse,
  payloadBytes,
  pendingBody,
  pendingEditsByPage,
  pendingFieldChanges,
  pendingQuizChanges,
  placeInChapter,
  planSupersede,
  prepareIngestReview,
  previewStructure,
  relativeTime,
  resolveTarget,
  targetOutsideActiveVolume,
  validateInboxPayload,
  type ChangeEnvelope,
  type InboxItem,
} from './change';
import type { Quiz, Volume, WikiNode } from './types';
import { testNode } from './testing/node';

const page = (id: string, title: string, categoryPath = '', over: Partial<WikiNode> = {}): WikiNode =>
  testNode({ id, title, categoryPath, ...over });

const item = (id: string, createdAt: string, payload: unknown): InboxItem => ({
  id,
  source: 'agent',
  createdAt,
  payload: payload as ChangeEnvelope,
});

const codeOf = (run: () => unknown): [string, string] | null => {
  try {
    run();
    return null;
  } catch (e) {
    expect(e).toBeInstanceOf(InboxPayloadError);
    expect((e as Error).name).toBe('InboxPayloadError');
    return [(e as InboxPayloadError).code, (e as Error).message];
  }
};

describe('validateInboxPayload', () => {
  it('refuses what is not an ingest payload', () => {
    expect(codeOf(() => validateInboxPayload([]))).toEqual(['not_object', 'payload must be an object']);
    expect(codeOf(() => validateInboxPayload('x'))).toEqual(['not_object', 'payload must be an object']);
    expect(codeOf(() => validateInboxPayload({ nodes: {} }))).toEqual(['no_nodes', 'payload.nodes must be an array']);
  });

  it('cleans nodes and keeps only the conversation texts that say something', () => {
    const out = validateInboxPayload({
      nodes: [
        {
          title: 'T',
          body_md: 'Text  with  spaces [oaicite:1].\n\\`\\`\\`js\ncode\n\\`\\`\\`',
          summary: 'Short  summary [ref: 1, 2] .',
          category_path: ' A / B / C ',
          extra: 1,
        },
        'not an object',
      ],
      conversation: { title: 'Chat', date: '', summary: 7 },
      other: true,
    });
    expect(out).toEqual({
      nodes: [
        {
          title: 'T',
          body_md: 'Text  with  spaces.\n```js\ncode\n```',
          summary: 'Short summary.',
          category_path: 'A/B',
          extra: 1,
        },
        'not an object',
      ],
      conversation: { title: 'Chat' },
    });
    expect(validateInboxPayload({ nodes: [], conversation: { date: '' } })).toEqual({ nodes: [] });
  });

  it('counts the size in UTF-8 bytes: 262,144 pass, 262,145 fail', () => {
    const base = payloadBytes({ nodes: [{ body_md: '' }] });
    // A three-byte character sits at the very edge.
    const body = (extra: number) => 'a'.repeat(262_144 - base - 3 + extra) + '\u4e2d';
    expect(payloadBytes({ nodes: [{ body_md: body(0) }] })).toBe(262_144);
    expect(validateInboxPayload({ nodes: [{ body_md: body(0) }] }).nodes).toHaveLength(1);
    expect(body(1).length).toBeLessThan(262_144);
    expect(codeOf(() => validateInboxPayload({ nodes: [{ body_md: body(1) }] }))).toEqual([
      'too_large',
      'payload exceeds 256KB',
    ]);
  });
});

describe('fitNodesToLimit', () => {
  const node = (bytes: number) => ({ body_md: 'x'.repeat(bytes) });
  it.each([
    ['none', [], { title: 'c' }, { count: 0, conversation: { title: 'c' } }],
    ['three of 100,000 bytes fit two to a payload', [node(100_000), node(100_000), node(100_000)], { title: 'c' }, { count: 2, conversation: { title: 'c' } }],
    ['the first alone fits without the conversation', [node(262_000)], { summary: 'y'.repeat(1_000) }, { count: 1, conversation: undefined }],
  ])('%s', (_n, nodes, conversation, expected) => {
    expect(fitNodesToLimit(nodes, conversation)).toEqual(expected);
  });

  it('fails for a single page over the limit', () => {
    expect(codeOf(() => fitNodesToLimit([node(300_000)], undefined))).toEqual([
      'too_large',
      'a single page exceeds 256KB and cannot be saved on its own',
    ]);
  });

  it('fills exactly up to the limit', () => {
    const nodes = [node(10), node(10), node(10)];
    const exact = payloadBytes({ nodes: nodes.slice(0, 2) });
    expect(fitNodesToLimit(nodes, undefined, exact).count).toBe(2);
    expect(fitNodesToLimit(nodes, undefined, exact - 1).count).toBe(1);
  });
});

describe('prepareIngestReview', () => {
  it('reads candidates, a conversation given as text, and a valid trace', () => {
    const r = prepareIngestReview({
      nodes: [{ title: 'A', body_md: 'x' }, { body_md: 'no title' }],
      conversation: '```json\n{"conversation": {"title": "From text", "summary": "S"}}\n```',
      trace: { chatId: 'c1' },
    });
    expect(r.candidates.map((c) => c.title)).toEqual(['A']);
    expect(r.conversation).toEqual({ title: 'From text', summary: 'S', trace: { chatId: 'c1' } });
    const onlyTrace = prepareIngestReview({ nodes: [], trace: { chatId: 'c2', workspaceKey: 'w' } });
    expect(onlyTrace.conversation).toEqual({ summary: '', trace: { chatId: 'c2', workspaceKey: 'w' } });
    expect(prepareIngestReview({ nodes: [], trace: { workspaceKey: 'w' } }).conversation).toBeNull();
  });
});

describe('resolveTarget', () => {
  const pages = [
    page('n1', 'Vectors', 'Math/Linear'),
    page('n2', 'Loose', ''),
    page('n3', 'Twice', 'A'),
    page('n4', 'Twice', 'B'),
  ];
  it.each([
    ['by id', { id: 'n2' }, 'n2'],
    ['an unknown id without title', { id: 'zz' }, null],
    ['an unknown id falls back to the title', { id: 'zz', title: 'vectors' }, 'n1'],
    ['a title found once in another chapter', { title: 'Vectors', category_path: 'Elsewhere' }, 'n1'],
    ['a title twice in other chapters', { title: 'Twice', category_path: 'C' }, null],
    ['a title twice, chapter given', { title: 'twice', category_path: ' b ' }, 'n4'],
    ['a title twice, no chapter: the first', { title: 'Twice' }, 'n3'],
    ['"(Uncategorized)" means no chapter', { title: 'Loose', category_path: '(UNCATEGORIZED)' }, 'n2'],
    ['no title', { category_path: 'A' }, null],
    ['not an object', 'n1', null],
  ])('%s', (_n, target, expected) => {
    expect(resolveTarget(pages, target)).toBe(expected);
  });
});

describe('placeInChapter', () => {
  const siblings = [
    { id: 'a', title: 'First' },
    { id: 'b', title: 'Second' },
    { id: 'c', title: 'Third' },
  ];
  it.each([
    ['slot 1 lands first', { slot: 1 }, { position: 'start', slot: 1, beforeTitle: 'First', anchorMissing: false }],
    ['slot 2 after the first', { slot: 2 }, { position: { after: 'a' }, slot: 2, afterTitle: 'First', beforeTitle: 'Second' }],
    ['slot 2.5 rounds half up', { slot: 2.5 }, { position: { after: 'b' }, slot: 3 }],
    ['a slot beyond the chapter at the end', { slot: 40 }, { position: 'end', slot: 4, afterTitle: 'Third' }],
    ['a slot that is no number at the end', { slot: 'x' as unknown as number }, { position: 'end', slot: 4 }],
    ['before a title', { before: 'second' }, { position: { after: 'a' }, slot: 2 }],
    ['after the last', { after: 'Third' }, { position: 'end', slot: 4 }],
    ['after a missing title', { after: 'Nope' }, { position: 'end', slot: 4, anchorMissing: true }],
    ['no position', undefined, { position: 'end', slot: 4, total: 4 }],
  ])('%s', (_n, position, expected) => {
    expect(placeInChapter(siblings, position)).toMatchObject(expected);
  });
});

describe('previewStructure', () => {
  it('moves, merges, deletes and renames on a copy', () => {
    const pages = [
      page('a', 'A', 'Cloud', { sortOrder: 1_000_000 }),
      page('b', 'B', 'Cloud', { sortOrder: 2_000_000 }),
      page('c', 'C', 'Other', { sortOrder: 1_000_000 }),
      page('d', 'D', 'Other', { sortOrder: 2_000_000 }),
    ];
    const out = previewStructure(pages, [
      { kind: 'move', target: { id: 'c' }, to_category_path: 'Cloud/x/y', position: { slot: 1 } },
      { kind: 'move', target: { title: 'D' }, to_category_path: 'Cloud/x', position: { after: 'C' } },
      { kind: 'merge', from: { id: 'a' }, into: { id: 'b' } },
      { kind: 'merge', from: { id: 'b' }, into: { id: 'b' } },
      { kind: 'rename', target: { id: 'b' }, new_title: 'B2', new_category_path: 'N/M/O' },
      { kind: 'delete', target: { title: 'missing' } },
      { kind: 'update_page', target: { id: 'b' }, body_md: 'ignored' },
    ]);
    expect(out.map((p) => [p.id, p.title, p.categoryPath, p.sortOrder])).toEqual([
      ['b', 'B2', 'N/M', 2_000_000],
      ['c', 'C', 'Cloud/x', 1_000_000],
      ['d', 'D', 'Cloud/x', 2_000_000],
    ]);
    expect(pages[2].categoryPath).toBe('Other');
    expect(moveInverse(pages[0])).toEqual({ kind: 'move', targetId: 'a', before: { categoryPath: 'Cloud', sortOrder: 1_000_000 } });
    expect(moveInverse(page('z', 'Z', 'Q'))).toEqual({ kind: 'move', targetId: 'z', before: { categoryPath: 'Q' } });
  });
});

describe('pending edits of a page', () => {
  const pages = [page('p1', 'Page one', 'Ch', { summary: 'Old', tags: ['x'], links: [] })];
  const quiz = (id: string, prompt: string): Quiz => ({ id, nodeId: 'p1', kind: 'truefalse', prompt, answer: 'true' });

  it('collects content ops in message order and ignores changesets with structural ops', () => {
    const items = [
      item('i2', '2024-01-02', { type: 'changeset', ops: [{ kind: 'update_page', target: { id: 'p1' }, body_md: 'Two' }] }),
      item('i1', '2024-01-01', {
        type: 'changeset',
        ops: [
          { kind: 'update_page', target: { title: 'page one' }, body_md: 'One', summary: 'New' },
          { kind: 'edit_quizzes', target: { id: 'p1' }, add: [{ prompt: 'Q?', answer: true }] },
        ],
      }),
      item('i3', '2024-01-03', {
        type: 'changeset',
        ops: [
          { kind: 'update_page', target: { id: 'p1' }, body_md: 'Three' },
          { kind: 'move', target: { id: 'p1' }, to_category_path: 'X' },
        ],
      }),
      item('i4', '2024-01-04', { type: 'changeset', ops: [{ kind: 'update_page', target: { id: 'gone', title: 'Page one' }, summary: 'S' }] }),
      item('i5', '2024-01-05', { nodes: [] }),
    ];
    const byPage = pendingEditsByPage(items, pages);
    const entries = byPage.get('p1')!;
    expect(entries.map((e) => [e.itemId, e.opIndex])).toEqual([
      ['i1', 0],
      ['i1', 1],
      ['i2', 0],
    ]);
    expect(pendingBody(entries, 'Current')).toBe('Two');
    expect(pendingBody([], 'Current')).toBe('Current');
    expect(pendingFieldChanges(entries, pages[0])).toEqual([{ field: 'summary', before: 'Old', after: 'New' }]);
  });

  it('reports quiz changes by content, so removing a quiz and adding it again is no change', () => {
    const quizzes = [quiz('p1_q0', 'Sky is blue?'), quiz('p1_q1', 'Grass is red?')];
    const entry = (op: object) => ({ itemId: 'i', opIndex: 0, createdAt: '', op: { kind: 'edit_quizzes', target: { id: 'p1' }, ...op } as never });
    expect(pendingQuizChanges([entry({ remove: ['p1_q1'], add: [{ prompt: 'Grass is red?', answer: 'true' }] })], 'p1', quizzes)).toEqual({
      added: [],
      removed: [],
    });
    const replaced = pendingQuizChanges([entry({ replace: [{ prompt: 'New?', answer: 'false' }] })], 'p1', quizzes);
    expect(replaced.added.map((q) => [q.id, q.prompt])).toEqual([['p1_q0', 'New?']]);
    expect(replaced.removed.map((q) => q.id)).toEqual(['p1_q0', 'p1_q1']);
    const added = pendingQuizChanges([entry({ remove: ['p1_q1'], add: [{ prompt: 'Other?', answer: 'true' }] })], 'p1', quizzes);
    expect(added.added.map((q) => q.id)).toEqual(['p1_q2']);
    expect(pendingQuizChanges([], 'p1', quizzes)).toEqual({ added: [], removed: [] });
  });

  it('lists tags, links and the verified mark', () => {
    const entries = [
      { itemId: 'i', opIndex: 0, createdAt: '', op: { kind: 'update_page' as const, target: {}, tags: ['x', 'y'], links: [], verified: true } },
    ];
    expect(pendingFieldChanges(entries, pages[0])).toEqual([
      { field: 'tags', before: 'x', after: 'x, y' },
      { field: 'verified', before: null, after: null },
    ]);
  });
});

describe('newest wins', () => {
  const pages = [page('p1', 'Page', 'Ch'), page('p2', 'Other', 'Ch')];
  const summaryOf = (id: string, at: string, summary: string) =>
    item(id, at, { type: 'changeset', ops: [{ kind: 'update_page', target: { id: 'p1' }, summary }] });

  it('supersedes an older item whose only field a newer item sets', () => {
    const items = [summaryOf('old', '2024-01-01', 'A'), summaryOf('new', '2024-01-02', 'B')];
    const plan = planSupersede(items, pages);
    expect(plan).toEqual({ supersede: [{ id: 'old', by: 'new' }], rewrite: [] });
    expect(applySupersedePlan(items, plan).map((i) => i.id)).toEqual(['new']);
  });

  it('rewrites an older item down to the fields nobody newer sets', () => {
    const older = item('old', '2024-01-01', {
      type: 'changeset',
      intent: 'keep me',
      ops: [
        { kind: 'update_page', target: { id: 'p1' }, summary: 'A', body_md: 'Body' },
        { kind: 'update_page', target: { id: 'p2' }, summary: 'Z' },
        { kind: 'edit_quizzes', target: { id: 'p1' }, add: [] },
      ],
    });
    const items = [older, summaryOf('new', '2024-01-02', 'B')];
    const plan = planSupersede(items, pages);
    expect(plan.supersede).toEqual([]);
    expect(plan.rewrite).toEqual([
      {
        id: 'old',
        payload: {
          type: 'changeset',
          intent: 'keep me',
          ops: [
            { kind: 'update_page', target: { id: 'p1' }, body_md: 'Body' },
            { kind: 'update_page', target: { id: 'p2' }, summary: 'Z' },
            { kind: 'edit_quizzes', target: { id: 'p1' }, add: [] },
          ],
        },
      },
    ]);
    const applied = applySupersedePlan(items, plan);
    expect(applied[0].payload).toBe(plan.rewrite[0].payload);
    expect(applied[0].originalPayload).toBe(older.payload);
  });

  it('leaves protected items and changesets with structural ops alone', () => {
    const moving = item('mv', '2024-01-01', {
      type: 'changeset',
      ops: [
        { kind: 'update_page', target: { id: 'p1' }, summary: 'A' },
        { kind: 'move', target: { id: 'p1' } },
      ],
    });
    const newer = summaryOf('new', '2024-01-03', 'B');
    expect(planSupersede([moving, newer], pages)).toEqual({ supersede: [], rewrite: [] });
    expect(planSupersede([summaryOf('old', '2024-01-01', 'A'), newer], pages, ['old'])).toEqual({ supersede: [], rewrite: [] });
  });
});

describe('describeOps', () => {
  const pages = [page('a', 'Alpha', 'Cloud/Storage'), page('b', 'Beta', 'Cloud'), page('x', 'X', 'Misc')];

  it('writes the undo-log sentence', () => {
    expect(
      describeOps(
        [
          { kind: 'move', target: { id: 'a' }, to_category_path: 'Cloud/Storage' },
          { kind: 'move', target: { id: 'b' }, to_category_path: 'Cloud/Storage' },
          { kind: 'delete', target: { id: 'x' } },
        ],
        pages,
      ),
    ).toBe('Moved 2 pages into Storage, deleted X.');
  });

  it('names every kind in its order', () => {
    expect(
      describeOps(
        [
          { kind: 'edit_quizzes', target: { id: 'a' }, add: [{}, {}] },
          { kind: 'edit_quizzes', target: { title: 'Loose' }, replace: [{}] },
          { kind: 'update_page', target: { id: 'b' }, summary: 's' },
          { kind: 'update_page', target: { id: 'a' }, body_md: 'b' },
          { kind: 'add_page', node: { title: 'New' } },
          { kind: 'add_page', node: { title: ' ' } },
          { kind: 'rename', target: { id: 'a' }, new_title: 'Alpha 2' },
          { kind: 'rename', target: { id: 'zz' } },
          { kind: 'rename', target: {} },
          { kind: 'merge', from: { id: 'x' }, into: { id: 'b' } },
          { kind: 'move', target: { id: 'b' } },
          { kind: 'move', target: { id: 'x' }, to_category_path: '' },
        ],
        pages,
      ),
    ).toBe(
      'Moved 1 page into Cloud, moved 1 page, merged X into Beta, renamed Alpha to Alpha 2, zz, and a page, ' +
        'added New and a page, rewrote Alpha, updated Beta, added 3 quizzes to Alpha and Loose.',
    );
    expect(describeOps([{ kind: 'edit_quizzes', target: { id: 'a' }, remove: ['a_q0'] }], pages)).toBe('Updated quizzes on Alpha.');
    expect(describeOps([], pages)).toBe('');
  });
});

describe('item labels and times', () => {
  it.each([
    [{ type: 'import', title: ' Vol ', volumeId: 'v', versionId: '1' }, 'Vol'],
    [{ type: 'translation', title: 'Page', lang: 'de', body_md: 'x' }, 'Page'],
    [{ type: 'changeset', ops: [], intent: '  ' }, 'INTENT'],
    [{ type: 'changeset', ops: [], intent: ' Tidy ' }, 'Tidy'],
    [{ nodes: [{ title: ' First ' }], conversation: { title: ' ' } }, 'First'],
    [{ nodes: [{ title: 'First' }], conversation: { title: 'Chat' } }, 'Chat'],
    [{ nodes: [] }, 'TITLE'],
    [{ type: 'weird' }, 'TITLE'],
  ])('%j is labelled %s', (payload, label) => {
    expect(itemTitle(item('i', '', payload), 'TITLE', 'INTENT')).toBe(label);
  });

  it('writes relative times and nothing for an invalid one', () => {
    const now = Date.parse('2024-05-01T12:00:00Z');
    expect(relativeTime('2024-05-01T11:57:00Z', 'en', now)).toBe('3 minutes ago');
    expect(relativeTime('2024-04-29T12:00:00Z', 'en', now)).toBe('2 days ago');
    expect(relativeTime('2024-05-01T11:59:30Z', 'en', now)).toBe('30 seconds ago');
    expect(relativeTime('garbage', 'en', now)).toBe('');
  });
});

describe('items from an earlier volume', () => {
  const v1: Volume = { id: 't1', name: 'One', status: 'archived', createdAt: '2024-01-01T00:00:00Z', archivedAt: '2024-03-01T00:00:00Z' };
  const v2: Volume = { id: 't2', name: 'Two', status: 'active', createdAt: '2024-02-01T00:00:00Z', archivedAt: null };
  const volumes = [v1, v2];

  it('takes the latest shelving after creation as the activation time', () => {
    expect(activationTime(v2, volumes)).toBe('2024-03-01T00:00:00Z');
    expect(activationTime({ ...v2, activatedAt: '2024-02-15T00:00:00Z' }, volumes)).toBe('2024-02-15T00:00:00Z');
    expect(activationTime(v1, volumes)).toBe('2024-01-01T00:00:00Z');
    expect(activationTime(undefined, volumes)).toBeNull();
  });

  it('marks items made before the active volume started, never the starter item', () => {
    expect(isFromEarlierVolume(item('i', '2024-02-10T00:00:00Z', {}), volumes, 't2')).toBe(true);
    expect(isFromEarlierVolume(item('i', '2024-03-02T00:00:00Z', {}), volumes, 't2')).toBe(false);
    expect(isFromEarlierVolume(item('local_starter', '2024-02-10T00:00:00Z', {}), volumes, 't2')).toBe(false);
    expect(isFromEarlierVolume(item('i', '', {}), volumes, 't2')).toBe(false);
  });

  it('finds the shelved volume current at a time', () => {
    expect(activeVolumeAt('2024-02-10T00:00:00Z', volumes)?.id).toBe('t1');
    expect(activeVolumeAt('2024-02-10T00:00:00Z', volumes, 't1')).toBeNull();
    expect(activeVolumeAt('2024-04-01T00:00:00Z', volumes)).toBeNull();
  });

  it('tells whether a target lies outside the active volume', () => {
    const pages = [page('a', 'A', '', { treeId: 't2' }), page('b', 'B', '', { treeId: 't1' }), page('c', 'C', '', { treeId: 't2', deletedAt: 'x' })];
    expect(targetOutsideActiveVolume({ title: 'A' }, pages, 't2', true)).toBe(false);
    expect(targetOutsideActiveVolume({ id: 'a' }, pages, 't2', true)).toBe(false);
    expect(targetOutsideActiveVolume({ id: 'b' }, pages, 't2', false)).toBe(true);
    expect(targetOutsideActiveVolume({ id: 'c' }, pages, 't2', false)).toBe(true);
    expect(targetOutsideActiveVolume({ id: 'zz' }, pages, 't2', true)).toBe(true);
  });
});
