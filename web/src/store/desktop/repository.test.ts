import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { shardIndex } from '../../cloud/shard';
import type { Quiz, Volume } from '../../model/types';
import type { DesktopRepository } from './repository';
import type { ChangeNotice } from './platform';
import type { FileAnnotation, PdfAnnotation } from './rows';
import { PageUnreadableError } from './platform';
import { contractPage, describeRepositoryContract } from '../testing/repositoryContract';
import { disposeTemplate, openTestVault, type TestVault } from '../testing/nodeVault';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });
afterAll(() => disposeTemplate());

describeRepositoryContract('desktop (zemro.db and page files)', async () => {
  const vault = await openTestVault();
  return { repository: vault.repository(), dispose: () => vault.dispose() };
});

const A = 'n_0001_aaaa';
const B = 'n_0002_bbbb';
const T0 = '2024-05-01T08:00:00.000Z';
const T1 = '2024-05-02T08:00:00.000Z';

let vault: TestVault;
let repo: DesktopRepository;
let notices: ChangeNotice[];

beforeEach(async () => {
  vault = await openTestVault();
  repo = vault.repository();
  notices = [];
  repo.onWrite = (notice) => notices.push(notice);
  await repo.db();
});

afterEach(() => vault.dispose());

function q(sql: string): Record<string, unknown>[] {
  return vault.db.query(sql);
}

function quiz(nodeId: string, n: number): Quiz {
  return { id: `${nodeId}_q${n}`, nodeId, kind: 'truefalse', prompt: `Claim ${n}`, answer: 'true' };
}

describe('quizzes', () => {
  it('replaces a page’s quizzes in one transaction: a failure half-way leaves the old ones', async () => {
    await repo.upsertNode(contractPage(A));
    await repo.replaceNodeQuizzes(A, [quiz(A, 1), quiz(A, 2)]);
    // Fails on the first insert, after the delete of the old quizzes already ran.
    q("CREATE TRIGGER fail_quiz BEFORE INSERT ON quiz BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    notices.length = 0;
    await expect(repo.replaceNodeQuizzes(A, [quiz(A, 3)])).rejects.toThrow('injected failure');
    expect(q('SELECT id FROM quiz ORDER BY id')).toEqual([{ id: `${A}_q1` }, { id: `${A}_q2` }]);
    expect(notices).toEqual([]);

    q('DROP TRIGGER fail_quiz');
    await repo.replaceNodeQuizzes(A, [quiz(A, 3)]);
    expect(q('SELECT id FROM quiz')).toEqual([{ id: `${A}_q3` }]);
    expect(notices).toEqual([{ quizzes: [A] }]);
  });

  it('stores many quizzes in batched inserts and reads options and explanations back only when set', async () => {
    await repo.upsertNode(contractPage(A));
    const many: Quiz[] = Array.from({ length: 300 }, (_, i) => ({ ...quiz(A, i), options: i % 2 ? ['a', 'b', 'c'] : [], explanation: i % 3 ? 'why' : '' }));
    await repo.replaceNodeQuizzes(A, many);
    const loaded = await repo.loadQuizzes();
    expect(loaded).toHaveLength(300);
    expect(loaded.find((x) => x.id === `${A}_q1`)).toEqual({ ...quiz(A, 1), options: ['a', 'b', 'c'], explanation: 'why' });
    expect(loaded.find((x) => x.id === `${A}_q0`)).toEqual(quiz(A, 0));
    expect(q(`SELECT options FROM quiz WHERE id = '${A}_q0'`)).toEqual([{ options: '[]' }]);
  });
});

describe('volumes and sources', () => {
  it('reads volumes back with the stored values that pass their checks', async () => {
    const volume: Volume = { id: 't_0002_abcd', name: 'Shelf', status: 'archived', createdAt: T0, archivedAt: T1 };
    await repo.upsertTree(volume);
    expect(notices).toEqual([{ trees: true }]);
    expect(q("SELECT updated_at, empty_categories, category_order, answered_days FROM trees WHERE id = 't_0002_abcd'")).toEqual([
      { updated_at: T0, empty_categories: '[]', category_order: '{}', answered_days: null },
    ]);
    expect((await repo.loadTrees())[1]).toEqual({ ...volume, updatedAt: T0 });

    const answered = { tz: 'Europe/Berlin', n: 3, h: 42, first: 1700000000000, days: { '2024-05-01': 2 } };
    q(`UPDATE trees SET category_order = '{"A":1,"B":"2","C":null}', answered_days = '${JSON.stringify(answered)}',
       empty_categories = '["Empty"]', published_volume_id = '', activated_at = '${T1}', updated_at = NULL WHERE id = 't_0002_abcd'`);
    expect((await repo.loadTrees())[1]).toEqual({
      ...volume,
      updatedAt: T0,
      emptyCategories: ['Empty'],
      categoryOrder: { A: 1 },
      activatedAt: T1,
      answeredDays: answered,
    });
    for (const bad of ['{"tz":"UTC","n":1,"h":0,"days":{"2024-05-01":2}}', '{"tz":"UTC","n":1,"h":0,"days":[]}', 'not json']) {
      q(`UPDATE trees SET answered_days = '${bad}', category_order = 'x' WHERE id = 't_0002_abcd'`);
      const read = (await repo.loadTrees())[1];
      expect(read.answeredDays, bad).toBeUndefined();
      expect(read.categoryOrder).toBeUndefined();
    }
  });

  it('removes a deleted volume’s folder only when it is empty', async () => {
    const shelf = (id: string): Volume => ({ id, name: '', status: 'archived', createdAt: T0, archivedAt: T0 });
    await repo.upsertNode(contractPage(A, { treeId: 't_0002_full' }));
    mkdirSync(join(vault.wikiRoot, 't_0003_empty'));
    for (const id of ['t_0002_full', 't_0003_empty']) await repo.upsertTree(shelf(id));
    await repo.deleteTree('t_0002_full');
    await repo.deleteTree('t_0003_empty');
    expect(existsSync(join(vault.wikiRoot, 't_0002_full', `${A}.md`))).toBe(true);
    expect(existsSync(join(vault.wikiRoot, 't_0003_empty'))).toBe(false);
    expect(q('SELECT id FROM trees')).toEqual([{ id: 't_0001' }]);
    // A folder created again after the deletion is made again on the next write.
    await repo.upsertNode(contractPage(B, { treeId: 't_0003_empty' }));
    expect(existsSync(join(vault.wikiRoot, 't_0003_empty', `${B}.md`))).toBe(true);
  });

  it('keeps a source’s stored summary path and removes its file with the source', async () => {
    const source = { id: 's_0001_aaaa', importedAt: T0, summaryMd: 'About', trace: { chatId: 'c1', files: [{ path: '../../etc' }] } };
    await repo.upsertSource(source);
    expect(q('SELECT summary_md_path, refs, created_at, updated_at, title, trace FROM sources')).toEqual([
      { summary_md_path: '', refs: '[]', created_at: T0, updated_at: T0, title: null, trace: '{"chatId":"c1"}' },
    ]);
    q("UPDATE sources SET summary_md_path = 'summaries/s1.md', refs = '[\"r\"]'");
    await repo.upsertSource({ ...source, title: 'Chat', updatedAt: T1 });
    expect(q('SELECT summary_md_path, refs FROM sources')).toEqual([{ summary_md_path: 'summaries/s1.md', refs: '[]' }]);
    expect(await repo.loadSources()).toEqual([{ id: source.id, importedAt: T0, title: 'Chat', summaryMd: 'About', updatedAt: T1, trace: { chatId: 'c1' } }]);
    expect(notices).toEqual([]);

    mkdirSync(join(vault.sourcesRoot, 'summaries'), { recursive: true });
    writeFileSync(join(vault.sourcesRoot, 'summaries', 's1.md'), 'old summary');
    await repo.deleteSource(source.id);
    expect(existsSync(join(vault.sourcesRoot, 'summaries', 's1.md'))).toBe(false);
    expect(await repo.loadSources()).toEqual([]);
  });
});

describe('review log, translations, annotations and their notices', () => {
  it('reads entries back as written and announces the pages they belong to', async () => {
    await repo.upsertNode(contractPage(A));
    await repo.upsertNode(contractPage(B));
    notices.length = 0;
    await repo.appendReviewLog({ nodeId: A, quizId: `${A}_q1`, reviewedAt: T0, correct: false });
    await repo.appendReviewLog({ nodeId: B, quizId: `${A}_q1`, reviewedAt: T1, correct: true });
    q(`INSERT INTO review_log (node_id, quiz_id, reviewed_at, correct) VALUES ('${A}', NULL, '${T1}', 1)`);
    expect(await repo.loadReviewLog()).toEqual([
      { nodeId: A, quizId: `${A}_q1`, reviewedAt: T0, correct: false },
      { nodeId: B, quizId: `${A}_q1`, reviewedAt: T1, correct: true },
      { nodeId: A, quizId: '', reviewedAt: T1, correct: true },
    ]);
    expect((await repo.loadReviewLogFor([A])).map((e) => e.reviewedAt)).toEqual([T0, T1]);
    await repo.deleteReviewLogForQuiz(`${A}_q1`);
    await repo.deleteReviewLogForQuiz('nothing');
    await repo.deleteReviewLogForNode(A);
    expect(await repo.loadReviewLog()).toEqual([]);
    await repo.upsertTranslation({ id: `${A}:de`, nodeId: A, lang: 'de', summary: '', bodyMd: 'b', createdAt: T0, updatedAt: T0 });
    await repo.deleteTranslation(`${A}:de`);
    await repo.upsertAnnotation({ id: 'an1', nodeId: A, lang: null, quote: 'q', prefix: '', suffix: '', note: '', color: null, createdAt: T0, updatedAt: T0 });
    expect(q('SELECT lang, color FROM annotations')).toEqual([{ lang: null, color: '' }]);
    await repo.deleteAnnotation('an1');
    expect(notices).toEqual([
      { reviewLog: [A] },
      { reviewLog: [B] },
      { reviewLog: [A, B] },
      { reviewLog: [A] },
      { translations: [`${A}:de`] },
      { translations: [`${A}:de`] },
      { annotations: ['an1'] },
      { annotations: ['an1'] },
    ]);
  });
});

describe('versions, history and the action log', () => {
  it('lets the eleventh version of a page remove the oldest, in one transaction with the new one', async () => {
    const version = (minute: number) => ({
      id: `${A}_v${minute}`,
      nodeId: A,
      title: 't',
      summary: '',
      bodyMd: `v${minute}`,
      createdAt: new Date(Date.parse(T0) + minute * 60_000).toISOString(),
    });
    await repo.upsertNode(contractPage(A));
    await repo.upsertNode(contractPage(B));
    for (let minute = 1; minute <= 10; minute++) await repo.addNodeVersion(version(minute));
    await repo.addNodeVersion({ ...version(0), nodeId: B, id: `${B}_v0` });
    await repo.addNodeVersion(version(11));
    expect(q(`SELECT count(*) AS n, min(body_md) AS oldest FROM node_versions WHERE node_id = '${A}'`)).toEqual([{ n: 10, oldest: 'v10' }]);
    expect(q(`SELECT body_md FROM node_versions WHERE node_id = '${A}' AND body_md = 'v1'`)).toEqual([]);
    expect(q(`SELECT count(*) AS n FROM node_versions WHERE node_id = '${B}'`)).toEqual([{ n: 1 }]);

    q("CREATE TRIGGER fail_prune BEFORE DELETE ON node_versions BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    await expect(repo.addNodeVersion(version(12))).rejects.toThrow('injected failure');
    expect(q(`SELECT count(*) AS n FROM node_versions WHERE node_id = '${A}' AND body_md = 'v12'`)).toEqual([{ n: 0 }]);
  });

  it('falls back on bad stored JSON instead of failing the load', async () => {
    await repo.upsertDailyStat({ id: 'd1', date: '2024-05-01', treeId: 't_0001', totalPages: 1, internalizedPages: 0, meanIntervalDays: 0, updatedAt: T0 });
    q("INSERT INTO internalize_history (id, kind, json) VALUES ('d0', 'dailyStat', '{broken')");
    expect((await repo.loadDailyStats()).map((s) => s.id)).toEqual(['d1']);

    await repo.putActionLog({ id: 'e1', volumeId: 't_0001', at: 5, source: 'manual', envelopeType: 'ingest', kind: 'accept', inverses: [], intent: 'tidy' });
    q("UPDATE action_log SET inverses_json = 'bad', item = 'bad', applied = '[{\"nodeId\":\"x\"}]', items = NULL");
    expect(await repo.listActionLog('t_0001')).toEqual([
      { id: 'e1', volumeId: 't_0001', at: 5, source: 'manual', envelopeType: 'ingest', kind: 'accept', inverses: [], intent: 'tidy', applied: [{ nodeId: 'x' }] },
    ]);
  });
});

describe('agent inbox and chats', () => {
  const item = (id: string, createdAt: string) => ({ id, source: 'claude', createdAt, payload: { type: 'ingest', nodes: [] }, status: 'pending' as const });

  it('retires only pending items and announces only real changes', async () => {
    await repo.putAgentInbox(item('i2', T1));
    await repo.putAgentInbox(item('i1', T0));
    q("INSERT INTO agent_inbox (id, source, created_at, payload, status) VALUES ('bad', 'x', '2024', '{no', 'pending')");
    expect((await repo.loadAgentInbox()).map((i) => i.id)).toEqual(['i1', 'i2']);
    // Left out as records, but named for the user, until it is resolved.
    expect(await repo.loadUnreadableAgentInbox()).toEqual([{ id: 'bad', source: 'x', reason: 'payload is not valid JSON' }]);
    notices.length = 0;

    expect(await repo.retirePendingAgentInbox('i1', { type: 'ingest', nodes: [1] })).toBe(true);
    expect(await repo.retirePendingAgentInbox('i2', null)).toBe(true);
    expect(await repo.retirePendingAgentInbox('i2', null)).toBe(false);
    expect(q("SELECT id, status, payload FROM agent_inbox WHERE id <> 'bad' ORDER BY id")).toEqual([
      { id: 'i1', status: 'pending', payload: '{"type":"ingest","nodes":[1]}' },
      { id: 'i2', status: 'superseded', payload: '{"type":"ingest","nodes":[]}' },
    ]);
    await repo.setAgentInboxStatus('i2', 'pending', true);
    await repo.setAgentInboxStatus('i1', 'merged');
    expect(notices).toEqual([{ agentInbox: true }, { agentInbox: true }, { agentInbox: true, agentInboxReopened: ['i2'] }, { agentInbox: true }]);
    await repo.setAgentInboxStatus('bad', 'discarded');
    expect(await repo.loadUnreadableAgentInbox()).toEqual([]);
    // The reopened fact stays with the row through later status changes, for every later reading.
    await repo.setAgentInboxStatus('i2', 'merged');
    await repo.setAgentInboxStatus('i2', 'pending');
    const fresh = vault.repository({ pageLoad: 'lfresh' });
    expect((await fresh.loadAgentInbox()).map((i) => [i.id, i.status, i.reopened === true])).toEqual([
      ['i1', 'merged', false],
      ['i2', 'pending', true],
    ]);
  });

  it('lists a workspace’s chats per provider and keeps the user’s name on later saves', async () => {
    const chat = (id: string, provider: string | null) => ({ id, workspace: '/w', title: `Chat ${id}`, sessionId: 's', provider, items: [{ text: id }] });
    await repo.putAgentChat(chat('c1', null));
    await new Promise((resolve) => setTimeout(resolve, 5));
    await repo.putAgentChat(chat('c2', 'claude'));
    await repo.putAgentChat(chat('c3', 'codex'));
    await repo.putAgentChat({ ...chat('c4', null), workspace: '/other' });
    await repo.renameAgentChat('c1', '  Mine  ');
    await repo.putAgentChat({ ...chat('c1', null), title: 'Retitled', workspace: '/moved' });

    const listed = await repo.listAgentChats('/w');
    expect(listed.map(({ id, title, named }) => ({ id, title, named }))).toEqual([
      { id: 'c1', title: 'Mine', named: true },
      { id: 'c2', title: 'Chat c2', named: undefined },
    ]);
    expect((await repo.listAgentChats('/w', 'codex')).map((c) => c.id)).toEqual(['c3']);
    expect(await repo.loadAgentChat('c1')).toEqual({ sessionId: 's', provider: null, items: [{ text: 'c1' }] });
    expect(q("SELECT workspace, title FROM agent_chat WHERE id = 'c1'")).toEqual([{ workspace: '/w', title: 'Retitled' }]);
    await repo.renameAgentChat('c1', '   ');
    expect((await repo.listAgentChats('/w'))[0]).toMatchObject({ id: 'c1', title: 'Retitled' });
    q("UPDATE agent_chat_item SET item = '{bad' WHERE chat_id = 'c2'");
    expect(await repo.loadAgentChat('c2')).toMatchObject({ items: [] });
    await repo.deleteAgentChat('c2');
    expect(await repo.loadAgentChat('c2')).toBeNull();
  });
});

describe('chat transcripts saved item by item', () => {
  type Item = { id: string; kind: string; text: string };
  const item = (id: string, text: string): Item => ({ id, kind: id[0] === 'u' ? 'user' : 'assistant', text });
  const save = (id: string, items: Item[]) => repo.putAgentChat({ id, workspace: '/w', title: 'T', sessionId: null, provider: 'claude', items });
  /** What `work` sends to the database, in characters of SQL and values. */
  async function sent(work: () => Promise<unknown>): Promise<number> {
    const db = await repo.db();
    const spy = vi.spyOn(db, 'execute');
    try {
      await work();
      return spy.mock.calls.reduce((n, [sql, values]) => n + sql.length + JSON.stringify(values ?? []).length, 0);
    } finally {
      spy.mockRestore();
    }
  }

  it('saves a small turn after long replies with as little as the first small turn, and loads every item in order', async () => {
    let items: Item[] = [item('u0', 'hello'), item('a0', 'Hi.')];
    await save('c1', items);
    // A small turn as the store saves one: at sending, and at its end.
    const smallTurn = async (n: number) => {
      items = [...items, item(`u${n}`, 'say something short')];
      const atSend = await sent(() => save('c1', items));
      items = [...items, item(`a${n}`, 'A short answer.')];
      return atSend + (await sent(() => save('c1', items)));
    };
    const first = await smallTurn(1);
    for (let n = 2; n < 11; n++) {
      items = [...items, item(`u${n}`, 'write a lot'), item(`a${n}`, `${'x'.repeat(100_000)} ${n}`)];
      await save('c1', items);
    }
    const tenth = await smallTurn(11);
    expect(tenth).toBeLessThan(2 * first + 500);

    // A notice dismissed from the middle, an item changed, items past the cap dropped from the start.
    items = [...items.slice(0, 3), ...items.slice(4)];
    items[2] = { ...items[2], text: 'changed' };
    items = items.slice(2);
    await save('c1', items);
    expect(await repo.loadAgentChat('c1')).toMatchObject({ items });
    // Another window (a repository of its own) reads the same, and saving it unchanged writes no item again.
    const other = vault.repository({ pageLoad: 'other' });
    const loaded = (await other.loadAgentChat('c1'))!.items as Item[];
    expect(loaded).toEqual(items);
    const db = await other.db();
    const spy = vi.spyOn(db, 'execute');
    await other.putAgentChat({ id: 'c1', workspace: '/w', title: 'T', sessionId: null, provider: 'claude', items: loaded });
    expect(JSON.stringify(spy.mock.calls).length).toBeLessThan(2000);
    spy.mockRestore();
    await repo.deleteAgentChat('c1');
    expect(q("SELECT COUNT(*) AS n FROM agent_chat_item WHERE chat_id = 'c1'")).toEqual([{ n: 0 }]);
  });

  it('reads a chat saved whole in its own row, and keeps saves of one chat in order', async () => {
    q(
      "INSERT INTO agent_chat (id, workspace, title, items, created_at, updated_at) VALUES ('old', '/w', 'Old', '[{\"id\":\"u0\",\"kind\":\"user\",\"text\":\"hi\"}]', 'x', 'x')",
    );
    const old = (await repo.loadAgentChat('old'))!.items as Item[];
    expect(old).toEqual([item('u0', 'hi')]);
    // Saves not awaited one by one, as the store sends them: the last one stands.
    const later = [...old, item('a0', 'one'), item('u1', 'two')];
    await Promise.all([save('old', [...old, item('a0', 'one')]), save('old', later), save('old', later.slice(0, 2))]);
    expect((await repo.loadAgentChat('old'))!.items).toEqual(later.slice(0, 2));
    expect(q("SELECT items FROM agent_chat WHERE id = 'old'")).toEqual([{ items: '[]' }]);
  });
});

describe('workspace file versions and annotations', () => {
  const annotation = (id: string, path: string, createdAt = T0): FileAnnotation => ({
    id,
    workspace: '/w',
    path,
    quote: 'q',
    prefix: '',
    suffix: '',
    color: 'sage',
    note: '',
    createdAt,
    updatedAt: createdAt,
  });

  it('moves and deletes a folder’s entries by exact prefix', async () => {
    const paths = ['notes', 'notes/a.md', 'notes/sub/b.md', 'notes2.md', 'a_c/x.md', 'abc/x.md', '100%/x.md', '1000/x.md'];
    for (const [i, path] of paths.entries()) {
      await repo.putFileAnnotation(annotation(`a${i}`, path));
      await repo.addFileVersion('/w', { id: `v${i}`, path, content: 'c', source: 'edit', createdAt: T0 }, 5);
    }
    await repo.putFileAnnotation({ ...annotation('other', 'notes/a.md'), workspace: '/elsewhere' });

    await repo.moveFileAnnotations('/w', 'notes', 'archive/notes');
    await repo.moveFileVersions('/w', 'notes', 'archive/notes');
    const moved = ['archive/notes', 'archive/notes/a.md', 'archive/notes/sub/b.md', 'notes2.md', 'a_c/x.md', 'abc/x.md', '100%/x.md', '1000/x.md'];
    expect(await repo.annotatedFiles('/w')).toEqual([...moved].sort());
    expect(q("SELECT path FROM file_version ORDER BY id").map((r) => r.path)).toEqual(moved);
    expect(await repo.annotatedFiles('/elsewhere')).toEqual(['notes/a.md']);

    for (const prefix of ['a_c', '100%']) {
      await repo.deleteFileAnnotations('/w', prefix);
      await repo.deleteFileVersions('/w', prefix);
    }
    const left = ['archive/notes', 'archive/notes/a.md', 'archive/notes/sub/b.md', 'notes2.md', 'abc/x.md', '1000/x.md'];
    expect(await repo.annotatedFiles('/w')).toEqual([...left].sort());
    expect(q("SELECT path FROM file_version ORDER BY id").map((r) => r.path)).toEqual(left);
  });

  it('keeps the newest file versions asked for, newest first', async () => {
    for (let i = 1; i <= 4; i++) {
      await repo.addFileVersion('/w', { id: `v${i}`, path: 'n.md', content: `c${i}`, source: i === 2 ? null : 'edit', createdAt: i < 4 ? `2024-05-0${i}T00:00:00.000Z` : '2024-05-03T00:00:00.000Z' }, 3);
    }
    expect(await repo.listFileVersions('/w', 'n.md')).toEqual([
      { id: 'v4', path: 'n.md', content: 'c4', source: 'edit', createdAt: '2024-05-03T00:00:00.000Z' },
      { id: 'v3', path: 'n.md', content: 'c3', source: 'edit', createdAt: '2024-05-03T00:00:00.000Z' },
      { id: 'v2', path: 'n.md', content: 'c2', source: null, createdAt: '2024-05-02T00:00:00.000Z' },
    ]);
  });

  it('orders PDF annotations, reads unknown colours as powder and fails on rectangles that do not parse', async () => {
    const pdf = (id: string, page: number, createdAt: string): PdfAnnotation => ({
      id,
      fingerprint: 'fp',
      page,
      rects: [[1, 2, 3, 4]],
      quote: 'q',
      color: 'sand',
      note: '',
      path: 'doc.pdf',
      createdAt,
      updatedAt: createdAt,
    });
    await repo.putPdfAnnotation(pdf('p3', 2, T0));
    await repo.putPdfAnnotation(pdf('p2', 1, T1));
    await repo.putPdfAnnotation(pdf('p1', 1, T0));
    q("UPDATE pdf_annotation SET color = 'neon' WHERE id = 'p1'");
    const listed = await repo.listPdfAnnotations('fp');
    expect(listed.map((a) => [a.id, a.page, a.color])).toEqual([
      ['p1', 1, 'powder'],
      ['p2', 1, 'sand'],
      ['p3', 2, 'sand'],
    ]);
    expect(listed[0].rects).toEqual([[1, 2, 3, 4]]);
    q("UPDATE pdf_annotation SET rects = '[[1,2' WHERE id = 'p2'");
    await expect(repo.listPdfAnnotations('fp')).rejects.toThrow();
    await repo.deletePdfAnnotation('p2');
    expect((await repo.listPdfAnnotations('fp')).map((a) => a.id)).toEqual(['p1', 'p3']);
  });
});

describe('sync rows', () => {
  it('hands out marks after a number, and the pushed watermark only rises', async () => {
    const last = Number(q("SELECT value FROM sync_meta WHERE key = 'seq'")[0].value);
    await repo.markSyncPushed(last);
    await repo.markSyncPushed(1);
    expect(await repo.loadSyncMarks(last)).toEqual({ marks: [], pushedThrough: last });
    await repo.markSync([]);
    await repo.markSync([
      { kind: 'n', treeId: 't_0001', nodeId: A },
      { kind: 'g', treeId: '', nodeId: '' },
    ]);
    expect(await repo.loadSyncMarks(last)).toEqual({
      marks: [
        { kind: 'g', treeId: '', nodeId: '', seq: last + 1 },
        { kind: 'n', treeId: 't_0001', nodeId: A, seq: last + 1 },
      ],
      pushedThrough: last,
    });
  });

  it('exports everything, or the wanted shards of a volume with the orphans', async () => {
    const ids = Array.from({ length: 8 }, (_, i) => `n_000${i + 1}_abcd`);
    for (const id of ids) {
      await repo.upsertNode(contractPage(id, { bodyMd: `Body ${id}` }));
      await repo.replaceNodeQuizzes(id, [quiz(id, 1)]);
      await repo.appendReviewLog({ nodeId: id, quizId: `${id}_q1`, reviewedAt: T0, correct: true });
    }
    await repo.upsertNode(contractPage('n_0100_else', { treeId: 't_0002_abcd' }));
    q(`INSERT INTO quiz (id, node_id, kind, prompt, answer, created_at) VALUES ('gone_q1', 'n_gone', 'truefalse', 'p', 'true', '${T0}')`);
    q(`INSERT INTO review_log (node_id, quiz_id, reviewed_at, correct) VALUES ('n_gone', 'gone_q1', '${T0}', 0)`);

    const all = await repo.exportSyncRows({ all: true });
    expect(all.nodes.map((n) => n.id)).toEqual([...ids, 'n_0100_else']);
    expect(all.nodes[0].bodyMd).toBe(`Body ${ids[0]}`);
    expect(all.quizzes).toHaveLength(9);
    expect(all.reviewLog.map((e) => e.key)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9]);

    const shard = shardIndex(ids[0]);
    const wanted = ids.filter((id) => shardIndex(id) === shard);
    const some = await repo.exportSyncRows({ volumes: [['t_0001', [shard]]], orphans: true });
    expect(some.nodes.map((n) => n.id)).toEqual(wanted);
    expect(some.quizzes.map((x) => x.nodeId)).toEqual([...wanted, 'n_gone']);
    expect(some.reviewLog.map((e) => e.nodeId)).toEqual([...wanted, 'n_gone']);
    expect(some.reviewLog.at(-1)).toEqual({ key: 9, nodeId: 'n_gone', quizId: 'gone_q1', reviewedAt: T0, correct: false });
    const noOrphans = await repo.exportSyncRows({ volumes: [['t_0001', [shard]]] });
    expect(noOrphans.quizzes.map((x) => x.nodeId)).toEqual(wanted);

    // A folder where the file should be: unreadable, as a file held by another program.
    rmSync(join(vault.wikiRoot, 't_0001', `${wanted[0]}.md`));
    mkdirSync(join(vault.wikiRoot, 't_0001', `${wanted[0]}.md`));
    await expect(repo.exportSyncRows({ all: true })).rejects.toBeInstanceOf(PageUnreadableError);
  });
});
