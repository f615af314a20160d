import { describe, expect, it, vi } from 'vitest';
import { editReceipt, LAST_SLOT, normalizeOp, normalizeOps, normalizePayload, summarizeOp } from './editOps';
import type { FigureFiles } from './figures';
import { suggestEdits } from './suggestEdits';
import { CONTEXT, page, textOf, toolEnv, type FakeInbox, type WikiFixture } from './testing/toolEnv';
import type { ChangesetOp } from '../../model/change';

const noFiles: FigureFiles = {
  read: async () => {
    throw 'notFound';
  },
  workspaceFolder: async () => null,
  drawingToSvg: async () => ({ problem: 'notDrawing' }),
};

const quiz = (prompt: string) => ({ kind: 'truefalse', prompt, answer: true });

describe('normalising one op', () => {
  it.each<[string, unknown, unknown]>([
    ['trash in capitals with a page title', { action: 'TRASH', page: 'Entropy' }, { kind: 'delete', target: { title: 'Entropy' } }],
    [
      'a position of after, a colon and a curly-quoted title',
      { kind: 'move', target: { title: 'A' }, position: 'after: \u201cEntropy\u201d' },
      { kind: 'move', target: { title: 'A' }, position: { after: 'Entropy' } },
    ],
    ['"top"', { kind: 'move', target: 'A', position: 'top' }, { kind: 'move', target: { title: 'A' }, position: { slot: 1 } }],
    ['"3.6"', { op: 'move_page', title: 'A', slot: '3.6' }, { kind: 'move', target: { title: 'A' }, position: { slot: 4 } }],
    ['"bottom"', { kind: 'relocate', page: 'A', at: 'bottom' }, { kind: 'move', target: { title: 'A' }, position: { slot: LAST_SLOT } }],
    ['"before - \'B\'"', { kind: 'move', page: 'A', place: "before - 'B'" }, { kind: 'move', target: { title: 'A' }, position: { before: 'B' } }],
    ['a bare title as position', { kind: 'move', page: 'A', position: '"B"' }, { kind: 'move', target: { title: 'A' }, position: { after: 'B' } }],
    ['a position object', { kind: 'move', page: 'A', position: { ordinal: 2.4 } }, { kind: 'move', target: { title: 'A' }, position: { slot: 2 } }],
    ['an after key', { kind: 'move', page: 'A', after: '  B ' }, { kind: 'move', target: { title: 'A' }, position: { after: 'B' } }],
    [
      'a destination under an object',
      { type: 'moveto', target: { id: 'n1' }, destination: { category_path: 'Physics' } },
      { kind: 'move', target: { id: 'n1' }, to_category_path: 'Physics' },
    ],
    ['a whole chapter to move', { kind: 'move', target: { category_path: 'Old' }, to: 'New' }, { kind: 'move', target: { category_path: 'Old' }, to_category_path: 'New' }],
    ['a retitle', { kind: 'retitle', target: 'A', new_title: 'B' }, { kind: 'rename', target: { title: 'A' }, new_title: 'B' }],
    ['verified true alone', { kind: 'revise', target: 'A', verified: true }, { kind: 'update_page', target: { title: 'A' }, verified: true }],
    [
      'quizzes under questions',
      { kind: 'add_quiz', target: 'A', add: [], questions: [quiz('Q?')] },
      { kind: 'edit_quizzes', target: { title: 'A' }, add: [quiz('Q?')] },
    ],
    [
      'a page from the op itself',
      { kind: 'new_page', heading: ' New ', body_md: 'Text', category_path: 'X', from: 'Old' },
      { kind: 'add_page', node: { title: 'New', body_md: 'Text', category_path: 'X' }, from: { title: 'Old' } },
    ],
    ['a merge', { kind: 'mergepages', from: 'A', into: { title: 'B', category_path: 'X' } }, { kind: 'merge', from: { title: 'A' }, into: { title: 'B', category_path: 'X' } }],
  ])('reads %s', (_name, op, expected) => {
    expect(normalizeOp(op)).toEqual(expected);
  });

  it.each<[string, unknown]>([
    ['not an object', 'delete A'],
    ['an unknown kind', { kind: 'frobnicate', target: 'A' }],
    ['a move with neither destination nor position', { kind: 'move', target: 'A', position: '  ' }],
    ['an update with only verified false', { kind: 'update_page', target: 'A', verified: false }],
    ['an update of a whole chapter', { kind: 'update_page', target: { category_path: 'X' }, body_md: 'B' }],
    ['a rename with blank names', { kind: 'rename', target: 'A', new_title: ' ' }],
    ['quiz edits without a usable quiz', { kind: 'edit_quizzes', target: 'A', add: [{ prompt: 'no answer' }] }],
    ['a merge without its other end', { kind: 'merge', from: 'A' }],
    ['a page with a blank body', { kind: 'add_page', node: { title: 'T', body_md: ' ' } }],
    ['a delete without a page', { kind: 'delete', target: { category_path: '' } }],
  ])('drops %s', (_name, op) => {
    expect(normalizeOp(op)).toBeUndefined();
  });

  it('reads only lists, and a normalised op again to itself', () => {
    expect(normalizeOps({ kind: 'delete', target: 'A' })).toEqual([]);
    const once = normalizeOps([{ action: 'move_to', page: 'A', position: 'last', to: 'X' }, { kind: 'add_page', name: 'N', body_md: 'B' }]);
    expect(normalizeOps(once)).toEqual(once);
  });
});

describe('normalising a payload', () => {
  it('refuses what is not an object and a changeset over the limit', () => {
    expect(() => normalizePayload([])).toThrow('payload must be an object');
    const big = { kind: 'update_page', target: 'A', body_md: 'x'.repeat(262_144) };
    expect(() => normalizePayload({ type: 'changeset', ops: [big] })).toThrow('changeset exceeds 256KB');
  });

  it('keeps a changeset its intent, source and report, and an ingest payload its report', () => {
    expect(normalizePayload({ type: 'changeset', ops: [{ action: 'trash', page: 'A' }, 7], intent: ' ', source: 'claude', report: '' })).toEqual({
      type: 'changeset',
      ops: [{ kind: 'delete', target: { title: 'A' } }],
      source: 'claude',
      report: '',
    });
    expect(normalizePayload({ nodes: [{ title: 'T', category_path: 'A/B/C' }], report: 'r' })).toEqual({ nodes: [{ title: 'T', category_path: 'A/B' }], report: 'r' });
    expect(() => normalizePayload({ type: 'translation', title: 'T', lang: '', body_md: 'B' })).toThrow('translation requires a lang');
  });
});

describe('the receipt', () => {
  it('groups one op of each kind', () => {
    const ops = normalizeOps([
      { kind: 'add_page', node: { title: 'Fresh', body_md: 'B' } },
      { kind: 'update_page', target: 'Entropy', summary: 'S' },
      { kind: 'edit_quizzes', target: 'Entropy', add: [quiz('A?'), quiz('B?')] },
      { kind: 'move', target: 'Attention', to_category_path: 'ML' },
      { kind: 'rename', target: { id: 'n_9' }, new_category_path: ' Physics ' },
      { kind: 'merge', from: 'Old', into: 'New' },
      { kind: 'delete', target: 'Gone' },
    ]);
    expect(editReceipt(ops.map(summarizeOp), 'Open it.', 'Show it.')).toBe(
      [
        '**Queued for your review in Zemro · 7 changes**',
        '',
        'New pages (1)',
        '- Fresh',
        '',
        'Updated (1)',
        '- Entropy',
        '',
        'Quizzes (1)',
        '- Entropy  ·  +2',
        '',
        'Moved (1)',
        '- Attention  ·  ML',
        '',
        'Renamed (1)',
        '- n_9  ·  Physics',
        '',
        'Merged (1)',
        '- Old  ·  New',
        '',
        'Deleted (1)',
        '- Gone',
        '',
        'Open it.',
        '',
        'Show it.',
      ].join('\n'),
    );
  });
});

// ---- The tool ----

const wiki = (extra: WikiFixture = {}): WikiFixture => ({
  pages: [
    page('Entropy', { categoryPath: 'Physics' }),
    page('Enthalpy', { categoryPath: 'Physics/Thermo' }),
    page('Attention', { categoryPath: 'Machine Learning' }),
  ],
  ...extra,
});

async function suggest(args: Record<string, unknown>, fixture: WikiFixture = wiki()) {
  const env = toolEnv(fixture);
  const result = await suggestEdits(args, CONTEXT, env, noFiles);
  const inbox = env.inbox() as FakeInbox;
  return { result, text: textOf(result), inbox, facts: result.structuredContent as Record<string, unknown> };
}

const lastOps = (inbox: FakeInbox) => (inbox.rows.at(-1)?.payload as { ops: ChangesetOp[] }).ops;

describe('suggesting edits', () => {
  it('queues nothing for ops that are all unusable', async () => {
    const { text, facts, inbox } = await suggest({ ops: [{ kind: 'nope' }, 'x'] });
    expect(text).toMatch(/^No valid changes to review — nothing to queue\./);
    expect(facts).toEqual({ nothing: true });
    expect(inbox.rows).toHaveLength(0);
  });

  it('queues a changeset with the call source and intent, and tells the agent to open the page when it is all one page', async () => {
    const { text, facts, inbox } = await suggest({
      intent: 'Tidy',
      ops: [
        { kind: 'update_page', target: { title: 'entropy', category_path: 'physics' }, summary: 'New summary', verified: true },
        { kind: 'edit_quizzes', target: 'Entropy', quizzes: [quiz('Is entropy a state function?')] },
      ],
    });
    expect(inbox.rows).toHaveLength(1);
    expect(inbox.rows[0]).toMatchObject({ source: 'claude', payload: { type: 'changeset', intent: 'Tidy' } });
    expect(lastOps(inbox).map((op) => op.kind)).toEqual(['update_page', 'edit_quizzes']);
    expect(text).toContain('Open the page "Entropy" in the Zemro app on this computer and accept it there.');
    expect(text).not.toContain('Ingest inbox');
    expect(facts).toMatchObject({ queued: true, intent: 'Tidy', rows: [{ kind: 'update', title: 'entropy' }, { kind: 'quiz', title: 'Entropy', detail: '+1' }] });
  });

  it('moves the pages of a large chapter, at most 200 of them, and says so', async () => {
    const pages = Array.from({ length: 250 }, (_, i) => page(`Page ${i}`, { categoryPath: 'Big' }));
    const { text, facts, inbox } = await suggest({ ops: [{ kind: 'move', target: { category_path: 'big' }, to_category_path: 'Archive' }] }, { pages });
    const ops = lastOps(inbox);
    expect(ops).toHaveLength(200);
    expect(ops[0]).toEqual({ kind: 'move', target: { title: 'Page 0', category_path: 'Big' }, to_category_path: 'Archive' });
    expect(text).toContain('The chapter "big" holds 250 pages; only the first 200 were included. Ask again for the rest.');
    expect(facts.chapter_notes).toHaveLength(1);
  });

  it('renames a chapter with its subchapters, cutting paths to two levels', async () => {
    const { text, inbox } = await suggest({ ops: [{ kind: 'rename', target: { category_path: 'Physics' }, new_category_path: 'Science/Physical' }] });
    expect(lastOps(inbox)).toEqual([
      { kind: 'move', target: { title: 'Entropy', category_path: 'Physics' }, to_category_path: 'Science/Physical' },
      { kind: 'move', target: { title: 'Enthalpy', category_path: 'Physics/Thermo' }, to_category_path: 'Science/Physical' },
    ]);
    expect(text).toContain(
      'Zemro\'s chapters go at most 2 levels deep, so 1 page(s) were filed at the shortened path under "Science/Physical" rather than the deeper one requested.',
    );
  });

  it.each([
    [
      'a chapter delete',
      { kind: 'delete', target: { category_path: 'Physics' } },
      'Did NOT delete the chapter "Physics": deleting a whole chapter at once is not supported.',
    ],
    ['a chapter move without destination', { kind: 'move', target: { category_path: 'Physics' }, to: ' ', position: 1 }, 'Skipped a chapter change on "Physics": no destination category was given.'],
    ['a missing chapter', { kind: 'move', target: { category_path: 'Nowhere' }, to: 'X' }, 'No chapter "Nowhere" was found in the wiki, so nothing was moved.'],
    ['a chapter already in place', { kind: 'move', target: { category_path: 'Physics' }, to: 'physics' }, 'The chapter "Physics" is already at "physics" — nothing to move.'],
  ])('queues nothing for %s, with its note', async (_name, op, note) => {
    const { text, facts, inbox } = await suggest({ ops: [op] });
    expect(inbox.rows).toHaveLength(0);
    expect(text).toContain(note);
    expect(facts).toMatchObject({ nothing: true, chapter_notes: [expect.stringContaining(note)] });
  });

  it('refuses edits of a page that only waits as a draft, and queues nothing', async () => {
    const waiting = { nodes: [{ title: 'Gibbs energy', category_path: 'Physics', body_md: 'Draft.' }] };
    const { text, facts, inbox } = await suggest({ ops: [{ kind: 'rename', target: 'gibbs energy', new_title: 'Gibbs free energy' }] }, wiki({ inbox: [waiting] }));
    expect(inbox.rows).toHaveLength(1);
    expect(text).toMatch(/^Not queued: "Gibbs energy" \(chapter: Physics\) is a draft still waiting in the user's Zemro review inbox/);
    expect(facts.nothing).toBe(true);
  });

  it('folds an update of an accepted page into its waiting version, which leaves the old item', async () => {
    const waiting = {
      nodes: [
        { title: 'Entropy', category_path: 'Physics', body_md: 'Waiting text.', quizzes: [quiz('Old?')] },
        { title: 'Other', category_path: 'Physics', body_md: 'Other text.' },
      ],
    };
    const { text, facts, inbox } = await suggest(
      {
        ops: [
          { kind: 'update_page', target: 'Entropy', body_md: 'Better text.' },
          { kind: 'edit_quizzes', target: 'Entropy', add: [quiz(' old? '), quiz('New?')] },
          { kind: 'move', target: 'Attention', to: 'AI' },
        ],
      },
      wiki({ inbox: [waiting] }),
    );
    const [old, absorbed, changeset] = inbox.rows;
    expect(old.payload).toEqual({ nodes: [waiting.nodes[1]] });
    expect(absorbed.payload).toEqual({ nodes: [{ ...waiting.nodes[0], body_md: 'Better text.', quizzes: [quiz('Old?'), quiz('New?')] }] });
    expect((changeset.payload as { ops: unknown[] }).ops).toEqual([{ kind: 'move', target: { title: 'Attention' }, to_category_path: 'AI' }]);
    expect(text).toContain('- Entropy  ·  applied to the version waiting for review (one card)');
    expect(text).toContain('Open the Ingest inbox');
    expect(facts.rows).toEqual([
      { kind: 'update', title: 'Entropy', detail: 'applied to the version waiting for review (one card)' },
      { kind: 'move', title: 'Attention', detail: 'AI' },
    ]);
  });

  it('supersedes a waiting item whose only draft was folded, and notes an edit the waiting version already has', async () => {
    const entropy = { title: 'Entropy', category_path: 'Physics', body_md: 'Same.' };
    const attention = { title: 'Attention', category_path: 'Machine Learning', body_md: 'Old.' };
    const { text, facts, inbox } = await suggest(
      {
        ops: [
          { kind: 'update_page', target: 'Entropy', body_md: 'Same.' },
          { kind: 'update_page', target: 'Attention', body_md: 'New.' },
        ],
      },
      wiki({ inbox: [{ nodes: [entropy] }, { nodes: [attention], conversation: { title: 'Chat' } }] }),
    );
    expect(inbox.rows.map((row) => row.status)).toEqual(['pending', 'superseded', 'pending']);
    expect(inbox.rows[2].payload).toEqual({ nodes: [{ ...attention, body_md: 'New.' }], conversation: { title: 'Chat' } });
    expect(text).toContain('"Entropy": the version waiting for review already says this; nothing new was queued.');
    expect(facts).toMatchObject({ queued: true, rows: [{ kind: 'update', title: 'Attention' }] });
  });

  it('keeps the inbox instruction beside folded rows and adds the one page to open as the other change', async () => {
    const waiting = { nodes: [{ title: 'Entropy', category_path: 'Physics', body_md: 'Old.' }] };
    const { text } = await suggest(
      {
        ops: [
          { kind: 'update_page', target: 'Entropy', body_md: 'New.' },
          { kind: 'update_page', target: { id: 'n_none', title: 'Attention' }, verified: true },
          { kind: 'update_page', target: 'Attention', summary: 'Weights.', verified: true },
        ],
      },
      wiki({ inbox: [waiting] }),
    );
    expect(text).toContain('Open the Ingest inbox');
    expect(text).not.toContain('The other change:');

    const one = await suggest(
      { ops: [{ kind: 'update_page', target: 'Entropy', body_md: 'New.' }, { kind: 'update_page', target: 'Attention', summary: 'Weights.', verified: true }] },
      wiki({ inbox: [waiting] }),
    );
    expect(one.text).toMatch(/\n\nOpen the Ingest inbox .*\n\nShow the list above .*\n\nThe other change: Open the page "Attention" in the Zemro app on this computer and accept it there\.$/s);
  });

  it('answers that the same ops are already waiting', async () => {
    const args = { intent: 'Move', ops: [{ kind: 'move', target: 'Entropy', to: 'Science' }] };
    const env = toolEnv(wiki());
    await suggestEdits(args, CONTEXT, env, noFiles);
    const again = await suggestEdits(args, CONTEXT, env, noFiles);
    expect(textOf(again)).toBe("These changes are already waiting in the user's Zemro inbox. Nothing new was queued; tell the user they are there.");
    expect(again.structuredContent).toEqual({ queued: true, already_queued: true, op_count: 1 });
    expect((env.inbox() as FakeInbox).rows).toHaveLength(1);
  });

  it('refuses a body with a bitmap and queues nothing', async () => {
    const png = `data:image/png;base64,${'iVBORw0KGgo'.padEnd(120, 'A')}`;
    const { result, inbox } = await suggest({ ops: [{ kind: 'update_page', target: 'Entropy', body_md: `![x](${png})` }] });
    expect(result.isError).toBe(true);
    expect(textOf(result)).toMatch(/^Nothing was queued\. "Entropy": The page carries a picture/);
    expect(inbox.rows).toHaveLength(0);
  });

  it('reports rows it folded when the changeset cannot be stored', async () => {
    const env = toolEnv(wiki({ inbox: [{ nodes: [{ title: 'Entropy', category_path: 'Physics', body_md: 'Old.' }] }] }));
    const inbox = env.inbox() as FakeInbox;
    const add = inbox.add.bind(inbox);
    inbox.add = async (payload, source, retire) => {
      if ((payload as { type?: string }).type === 'changeset') throw new Error('disk full');
      return add(payload, source, retire);
    };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const result = await suggestEdits({ ops: [{ kind: 'update_page', target: 'Entropy', body_md: 'New.' }, { kind: 'delete', target: 'Attention' }] }, CONTEXT, env, noFiles);
    expect(result.isError).toBe(true);
    expect(textOf(result)).toMatch(/The other changes in this call:\nNot queued: they could not be stored\. Try them again\.$/);
    expect(result.structuredContent).toMatchObject({ queued: false, rows: [{ kind: 'update', title: 'Entropy' }] });
    expect(warn).toHaveBeenCalledWith('[zemro_suggest_edits] changeset write failed', expect.any(Error));
    warn.mockRestore();
  });
});
