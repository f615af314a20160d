import { describe, expect, it } from 'vitest';
import {
  notQueuedMessage,
  pendingNewPages,
  pendingTitleFor,
  pendingVersionFor,
  pendingVersionText,
  refusePendingEdits,
  targetMatchesPage,
} from './pending';

const ingest = (...nodes: object[]) => ({ nodes });
const changeset = (...ops: object[]) => ({ type: 'changeset', ops });
const node = (title: string, body: string, over: object = {}) => ({ title, category_path: 'Ch', summary: '', body_md: body, ...over });
const tf = (n: number) => Array.from({ length: n }, (_, i) => ({ kind: 'truefalse', prompt: `Q${i}?`, answer: 'true' }));

describe('targetMatchesPage', () => {
  const ref = { title: 'Page One', category_path: 'Ch', id: 'n1' };
  it.each([
    ['the id', { id: 'n1' }, 'op', true],
    ['a title up to case and punctuation', { title: 'page-one' }, 'op', true],
    ['a blank title', { title: ' ' }, 'op', false],
    ['another chapter, node mode', { title: 'Page One', category_path: 'Other' }, 'node', false],
    ['another chapter, op mode', { title: 'Page One', category_path: 'Other' }, 'op', false],
    ['no chapter on the target', { title: 'Page One' }, 'node', true],
  ] as const)('%s', (_n, target, mode, expected) => {
    expect(targetMatchesPage(target, ref, mode)).toBe(expected);
  });

  it('accepts another chapter for an op when the title is unique in the wiki', () => {
    expect(targetMatchesPage({ title: 'Page One', category_path: 'Other' }, { ...ref, titleUniqueInWiki: true }, 'op')).toBe(true);
    expect(targetMatchesPage({ title: 'X', category_path: '(uncategorized)' }, { title: 'x', category_path: '' }, 'op')).toBe(true);
  });
});

describe('pendingVersionFor', () => {
  it('shows the newer item’s version and counts the older one', () => {
    const state = pendingVersionFor(
      [ingest(node('Page', 'Newest body')), ingest(node('Page', 'Older body'), node('Other', 'x'))],
      { title: 'Page', category_path: 'Ch' },
      ['2024-05-02T00:00:00.000Z', '2024-05-01T00:00:00.000Z'],
    )!;
    expect(state.draft?.body_md).toBe('Newest body');
    expect(state.olderDrafts).toBe(1);
    expect(state.draftProposedMs).toBe(Date.parse('2024-05-02T00:00:00.000Z'));
    const text = pendingVersionText(state, true, '2024-05-03T00:00:00.000Z');
    expect(text).toContain('(1 older pending version is also waiting; the newest is shown.)');
    expect(text).toContain('This pending version was proposed BEFORE the page above was last changed');
  });

  it('takes the later version within one payload, and a node chapter for a body update without one', () => {
    const state = pendingVersionFor(
      [changeset({ kind: 'update_page', target: { title: 'Page' }, body_md: 'Rewritten' }), ingest(node('Page', 'A', { category_path: 'Real' }), node('Page', 'B', { category_path: 'Real' }))],
      { title: 'Page' },
    )!;
    expect(state.draft).toEqual({ title: 'Page', category_path: 'Real', summary: '', body_md: 'Rewritten' });
    expect(state.olderDrafts).toBe(2);
    const inOnePayload = pendingVersionFor([ingest(node('Page', 'First'), node('Page', 'Second'))], { title: 'Page' })!;
    expect(inOnePayload.draft?.body_md).toBe('Second');
  });

  it('turns other waiting changes into notes', () => {
    const state = pendingVersionFor(
      [
        changeset(
          { kind: 'update_page', target: { title: 'Page' }, summary: 'New summary' },
          { kind: 'edit_quizzes', target: { title: 'Page' }, add: [{}, {}], remove: ['q1'] },
          { kind: 'move', target: { title: 'Page' }, to_category_path: ' Cloud ' },
          { kind: 'move', target: { title: 'Page' } },
          { kind: 'rename', target: { title: 'Page' }, new_title: 'P2', new_category_path: 'C2' },
          { kind: 'rename', target: { title: 'Page' }, new_category_path: 'C3' },
          { kind: 'rename', target: { title: 'Page' } },
          { kind: 'delete', target: { title: 'Page' } },
          { kind: 'merge', from: { title: 'Page' }, into: { title: 'Big' } },
          { kind: 'merge', from: { title: 'Small' }, into: { title: 'Page' } },
          { kind: 'merge', from: { id: 'x' }, into: { title: 'Page' } },
          { kind: 'delete', target: { title: 'Unrelated' } },
        ),
      ],
      { title: 'Page', category_path: 'Ch' },
    )!;
    expect(state.draft).toBeUndefined();
    expect(state.notes).toEqual([
      'summary change',
      'quiz changes (2 added, 1 removed)',
      'move to chapter "Cloud"',
      'reorder within its chapter',
      'rename to "P2" in chapter "C2"',
      'move to chapter "C3"',
      'rename to "Page"',
      'delete this page',
      'merge this page into "Big"',
      'merge "Small" into this page',
      'merge another page into this page',
    ]);
    expect(pendingVersionText(state, true, null)).toBe(
      "PENDING, NOT YET ACCEPTED: the user's Zemro review inbox holds changes to this page that they have not accepted yet.\n" +
        `Other pending changes to this page: ${state.notes.join('; ')}.`,
    );
    expect(pendingVersionFor([ingest(node('Else', 'x'))], { title: 'Page' })).toBeNull();
  });
});

describe('pendingVersionText for a draft-only page', () => {
  it('writes the whole text, 20 quizzes at most', () => {
    const state = pendingVersionFor([ingest(node('Draft page', 'The body.', { category_path: '', quizzes: tf(23) }))], { title: 'draft page' })!;
    const quizLines = tf(20).map((q) => JSON.stringify(q));
    expect(pendingVersionText(state, false)).toBe(
      [
        "No accepted Zemro page matches this title yet, but a draft of it is waiting in the user's Zemro review inbox (NOT YET ACCEPTED). It is the same page, not a new concept:",
        '',
        '# Draft page  (category: (no chapter; leave category_path empty), pending review)',
        'summary: (none)',
        '',
        '----- BEGIN PENDING VERSION -----',
        'The body.',
        '----- END PENDING VERSION -----',
        '',
        'Quizzes in this pending draft (NOT YET ACCEPTED; include them, edited as needed, in the quizzes of your zemro_save_notes call or they are lost):',
        ...quizLines,
        '(3 more pending quizzes are not shown.)',
        '',
        'To change this page, send the complete revised page, including its quizzes, with zemro_save_notes, under this title and category; the user reviews it in the same inbox.',
      ].join('\n'),
    );
  });

  it('is empty without a draft, and names one more quiz in the singular', () => {
    expect(pendingVersionText(null, false)).toBe('');
    expect(pendingVersionText({ olderDrafts: 0, notes: ['delete this page'] }, false)).toBe('');
    const state = pendingVersionFor([ingest(node('P', 'B', { summary: 'S', quizzes: tf(21) }))], { title: 'P' })!;
    const text = pendingVersionText(state, true);
    expect(text).toContain('(1 more pending quiz is not shown.)');
    expect(text).toContain('Newest pending version of this page (summary: S):');
    expect(text).toContain('Quizzes in this pending version (NOT YET ACCEPTED; they are part of the version waiting for review):');
    expect(text.endsWith('so the content waiting for review is kept.')).toBe(true);
  });
});

describe('refusing edits of draft-only pages', () => {
  const payloads = [
    ingest(node('Draft', 'x', { category_path: 'A' }), node('Shared', 'x', { category_path: 'A' })),
    changeset({ kind: 'add_page', node: node('Shared', 'y', { category_path: 'B' }) }, { kind: 'add_page', node: node('draft', 'dup', { category_path: 'a' }) }),
  ];
  const accepted = [{ title: 'Accepted', categoryPath: 'A' }];

  it('lists each pending page once', () => {
    expect(pendingNewPages(payloads)).toEqual([
      { title: 'Draft', category_path: 'A' },
      { title: 'Shared', category_path: 'A' },
      { title: 'Shared', category_path: 'B' },
    ]);
  });

  it('refuses ops that name a pending page and keeps the others', () => {
    const ops = [
      { kind: 'update_page', target: { title: 'Draft' }, body_md: 'x' },
      { kind: 'update_page', target: { id: 'n1', title: 'Draft' }, body_md: 'x' },
      { kind: 'add_page', node: { title: 'Draft', category_path: 'A', body_md: 'x' } },
      { kind: 'delete', target: { title: 'Shared' } },
      { kind: 'delete', target: { title: 'Shared', category_path: 'B' } },
      { kind: 'merge', from: { title: 'Accepted' }, into: { title: 'draft', category_path: 'A' } },
      { kind: 'delete', target: { title: 'Accepted' } },
    ];
    const { kept, refused } = refusePendingEdits(ops, accepted, payloads);
    expect(kept).toEqual([ops[1], ops[3], ops[6]]);
    expect(refused).toEqual([
      { title: 'Draft', category_path: 'A' },
      { title: 'Shared', category_path: 'B' },
    ]);
    expect(refusePendingEdits(ops, accepted, [])).toEqual({ kept: ops, refused: [] });
  });

  it('lets an accepted page with the same title and chapter win', () => {
    const ops = [{ kind: 'delete', target: { title: 'Draft', category_path: 'A' } }];
    expect(refusePendingEdits(ops, [{ title: 'Draft', categoryPath: 'A' }], payloads).kept).toEqual(ops);
    expect(refusePendingEdits([{ kind: 'delete', target: { title: 'Draft' } }], [{ title: 'Draft', categoryPath: 'Z' }], payloads).kept).toHaveLength(1);
  });

  it('names the pending page an op addresses', () => {
    expect(pendingTitleFor({ kind: 'move', target: { title: 'draft' } }, payloads)).toBe('Draft');
    expect(pendingTitleFor({ kind: 'move', target: { title: 'Shared' } }, payloads)).toBeNull();
    expect(pendingTitleFor({ kind: 'merge', from: { title: 'X' }, into: { title: 'shared', category_path: 'b' } }, payloads)).toBe('Shared');
  });

  it('writes the refusal for one page and for several', () => {
    expect(notQueuedMessage([{ title: 'Draft', category_path: 'A' }])).toBe(
      'Not queued: "Draft" (chapter: A) is a draft still waiting in the user\'s Zemro review inbox, not an accepted page, ' +
        'so zemro_suggest_edits cannot change it. To change it, send the complete revised page, including quizzes, with ' +
        'zemro_save_notes under the same title and chapter; that replaces the waiting draft, so start from its NEWEST text: ' +
        'what this chat last sent for it, or, if that text is not in this chat, read it first with zemro_read_page (it shows ' +
        'the waiting draft and its quizzes). A page rebuilt from memory loses the earlier changes still waiting for review. ' +
        'Do not call zemro_suggest_edits again for this page.',
    );
    expect(
      notQueuedMessage([
        { title: 'A', category_path: '' },
        { title: 'B', category_path: 'C' },
      ]),
    ).toBe(
      'Not queued: "A" (chapter: none; leave category_path empty), "B" (chapter: C) are drafts still waiting in the user\'s ' +
        'Zemro review inbox, not accepted pages, so zemro_suggest_edits cannot change them. To change them, send the complete ' +
        'revised pages, including quizzes, with zemro_save_notes under the same title and chapter; that replaces the waiting ' +
        'draft, so start from its NEWEST text: what this chat last sent for them, or, if that text is not in this chat, read ' +
        'them first with zemro_read_page (it shows the waiting draft and its quizzes). A page rebuilt from memory loses the ' +
        'earlier changes still waiting for review. Do not call zemro_suggest_edits again for these pages.',
    );
  });
});
