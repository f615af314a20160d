// The contract every Repository fulfils, as one suite that each implementation
// runs against itself. Records are compared in their canonical forms, so that
// an implementation may leave out what the canonical form leaves out.

import { describe, expect, it } from 'vitest';
import { canonicalAnnotation, canonicalNode, canonicalQuiz, canonicalSource, canonicalTranslation, canonicalVolume } from '../../model/records';
import type {
  ActionLogEntry,
  Annotation,
  DailyStat,
  InternalizedEvent,
  NodeVersion,
  Quiz,
  Source,
  Translation,
  Volume,
  WikiNode,
} from '../../model/types';
import type { Repository } from '../repository';
import { testNode } from '../../model/testing/node';
import { BodyNotLoadedError, isBodyUnloaded, unloadedCopy } from '../bodyMark';

export interface ContractSubject {
  repository: Repository;
  dispose?: () => Promise<void> | void;
}

const T0 = '2024-05-01T08:00:00.000Z';

export const contractPage = (id: string, overrides: Partial<WikiNode> = {}): WikiNode =>
  testNode({
    id,
    title: `Page ${id}`,
    categoryPath: 'Cloud/Basics',
    summary: 'A summary.',
    tags: ['cloud'],
    lastVerifiedAt: null,
    prevBodyMd: null,
    createdAt: T0,
    updatedAt: T0,
    bodyMd: `# ${id}\n\nBody of ${id}.`,
    ...overrides,
  });

function quiz(nodeId: string, n: number): Quiz {
  return { id: `${nodeId}_q${n}`, nodeId, kind: 'truefalse', prompt: `Claim ${n}`, answer: n % 2 ? 'true' : 'false' };
}

function translation(nodeId: string, lang: string): Translation {
  return { id: `${nodeId}:${lang}`, nodeId, lang, summary: 's', bodyMd: 'b', createdAt: T0, updatedAt: T0 };
}

function annotation(id: string, nodeId: string): Annotation {
  return { id, nodeId, lang: null, quote: 'q', prefix: '', suffix: '', note: 'n', color: 'sage', createdAt: T0, updatedAt: T0 };
}

function version(nodeId: string, minute: number): NodeVersion {
  const createdAt = new Date(Date.parse(T0) + minute * 60_000).toISOString();
  return { id: `${nodeId}_v${Date.parse(createdAt)}`, nodeId, title: `t${minute}`, summary: '', bodyMd: `v${minute}`, createdAt };
}

function byId<T extends { id: string }>(list: T[], id: string): T | undefined {
  return list.find((item) => item.id === id);
}

function ids(list: { id: string }[]): string[] {
  return list.map((item) => item.id).sort();
}

const A = 'n_0001_aaaa';
const B = 'n_0002_bbbb';

/** Runs the contract against fresh, empty repositories made by `create`. */
export function describeRepositoryContract(name: string, create: () => Promise<ContractSubject> | ContractSubject): void {
  async function withRepository(body: (repository: Repository) => Promise<void>): Promise<void> {
    const subject = await create();
    try {
      await body(subject.repository);
    } finally {
      await subject.dispose?.();
    }
  }

  describe(`Repository contract: ${name}`, () => {
    it('stores pages with their bodies, live and trashed, and hands out copies', () =>
      withRepository(async (repo) => {
        const a = contractPage(A, { aliases: ['Old A'], sourceRef: 'chat', sortOrder: 3 });
        const b = contractPage(B, { deletedAt: '2024-05-02T00:00:00.000Z', bodyMd: '' });
        await repo.upsertNode(a);
        await repo.upsertNode(b);
        const loaded = await repo.loadNodes();
        expect(ids(loaded)).toEqual([A, B]);
        expect(canonicalNode(byId(loaded, A)!)).toEqual(canonicalNode(a));
        expect(canonicalNode(byId(loaded, B)!)).toEqual(canonicalNode(b));
        expect(loaded.some(isBodyUnloaded)).toBe(false);

        byId(loaded, A)!.title = 'changed in memory';
        byId(loaded, A)!.tags.push('changed');
        expect(canonicalNode(byId(await repo.loadNodes(), A)!)).toEqual(canonicalNode(a));

        const renamed = { ...a, title: 'Renamed', bodyMd: 'New body', updatedAt: '2024-05-03T00:00:00.000Z' };
        await repo.upsertNode(renamed);
        const again = await repo.loadNodes();
        expect(again).toHaveLength(2);
        expect(canonicalNode(byId(again, A)!)).toEqual(canonicalNode(renamed));
      }));

    it('keeps the stored body for an unloaded page and refuses a blind body', () =>
      withRepository(async (repo) => {
        const a = contractPage(A, { bodyMd: 'The real body' });
        await repo.upsertNode(a);
        const marked = unloadedCopy(a);
        await repo.upsertNode({ ...marked, title: 'Only the title changed' });
        const [kept] = await repo.loadNodes();
        expect(kept.title).toBe('Only the title changed');
        expect(kept.bodyMd).toBe('The real body');
        expect(isBodyUnloaded(kept)).toBe(false);

        const blind = { ...marked, title: 'Blind', bodyMd: 'would replace it' };
        const refused = await repo.upsertNode(blind).then(
          () => null,
          (error: unknown) => error,
        );
        expect(refused).toBeInstanceOf(BodyNotLoadedError);
        expect(refused).toMatchObject({
          name: 'BodyNotLoadedError',
          message: `Refusing to write page ${A}: its body was never loaded, so the new body would replace it blind`,
        });
        const [after] = await repo.loadNodes();
        expect(after.title).toBe('Only the title changed');
        expect(after.bodyMd).toBe('The real body');
      }));

    it('deletes a page with everything that hangs on it, and nothing else', () =>
      withRepository(async (repo) => {
        for (const id of [A, B]) {
          await repo.upsertNode(contractPage(id));
          await repo.replaceNodeQuizzes(id, [quiz(id, 1), quiz(id, 2)]);
          await repo.appendReviewLog({ nodeId: id, quizId: `${id}_q1`, reviewedAt: T0, correct: true });
          await repo.addNodeVersion(version(id, 1));
          await repo.upsertTranslation(translation(id, 'de'));
          await repo.upsertAnnotation(annotation(`an_${id}`, id));
        }
        await repo.deleteNode(A);
        expect(ids(await repo.loadNodes())).toEqual([B]);
        expect(ids(await repo.loadQuizzes())).toEqual([`${B}_q1`, `${B}_q2`]);
        expect((await repo.loadReviewLog()).map((e) => e.nodeId)).toEqual([B]);
        expect(await repo.listNodeVersions(A)).toEqual([]);
        expect(await repo.listNodeVersions(B)).toHaveLength(1);
        expect(ids(await repo.loadTranslations())).toEqual([`${B}:de`]);
        expect(ids(await repo.loadAnnotations())).toEqual([`an_${B}`]);
      }));

    it('replaces sources and volumes by id and deletes them', () =>
      withRepository(async (repo) => {
        const source: Source = { id: 's_0001_aaaa', importedAt: T0, title: 'Chat', summaryMd: 'About clouds', updatedAt: T0 };
        await repo.upsertSource(source);
        const changed = { ...source, summaryMd: 'About networks', updatedAt: '2024-05-02T00:00:00.000Z' };
        await repo.upsertSource(changed);
        const sources = await repo.loadSources();
        expect(sources.map(canonicalSource)).toEqual([canonicalSource(changed)]);
        await repo.deleteSource(source.id);
        expect(await repo.loadSources()).toEqual([]);

        const shelf: Volume = {
          id: 't_0007_abcd',
          name: 'Shelved',
          status: 'archived',
          createdAt: T0,
          archivedAt: T0,
          updatedAt: T0,
          emptyCategories: ['Empty'],
          categoryOrder: { Cloud: 2 },
        };
        await repo.upsertTree(shelf);
        await repo.upsertTree({ ...shelf, name: 'Renamed' });
        const stored = byId(await repo.loadTrees(), shelf.id);
        expect(stored && canonicalVolume(stored)).toEqual(canonicalVolume({ ...shelf, name: 'Renamed' }));
        await repo.deleteTree(shelf.id);
        expect(byId(await repo.loadTrees(), shelf.id)).toBeUndefined();
      }));

    it("makes a page's quizzes exactly the given list", () =>
      withRepository(async (repo) => {
        await repo.upsertNode(contractPage(A));
        await repo.upsertNode(contractPage(B));
        await repo.replaceNodeQuizzes(A, [quiz(A, 1), quiz(A, 2), quiz(A, 3)]);
        await repo.replaceNodeQuizzes(B, [quiz(B, 1)]);
        const mcq: Quiz = { id: `${A}_q4`, nodeId: A, kind: 'mcq', prompt: 'Pick', answer: 'x', options: ['x', 'y', 'z'], explanation: 'Because.' };
        await repo.replaceNodeQuizzes(A, [quiz(A, 2), mcq]);
        const quizzes = await repo.loadQuizzes();
        expect(ids(quizzes)).toEqual([`${A}_q2`, `${A}_q4`, `${B}_q1`]);
        expect(canonicalQuiz(byId(quizzes, mcq.id)!)).toEqual(canonicalQuiz(mcq));
        await repo.replaceNodeQuizzes(A, []);
        expect(ids(await repo.loadQuizzes())).toEqual([`${B}_q1`]);
      }));

    it('keeps the review log in append order and deletes by quiz and by page', () =>
      withRepository(async (repo) => {
        await repo.upsertNode(contractPage(A));
        await repo.upsertNode(contractPage(B));
        const entries = [
          { nodeId: B, quizId: `${B}_q1`, reviewedAt: '2024-05-03T00:00:00.000Z', correct: false },
          { nodeId: A, quizId: `${A}_q1`, reviewedAt: '2024-05-01T00:00:00.000Z', correct: true },
          { nodeId: A, quizId: `${A}_q2`, reviewedAt: '2024-05-02T00:00:00.000Z', correct: true },
          { nodeId: B, quizId: `${B}_q1`, reviewedAt: '2024-05-04T00:00:00.000Z', correct: true },
          { nodeId: A, quizId: '', reviewedAt: '2024-05-05T00:00:00.000Z', correct: false },
        ];
        for (const entry of entries) await repo.appendReviewLog(entry);
        expect(await repo.loadReviewLog()).toEqual(entries);
        await repo.deleteReviewLogForQuiz(`${B}_q1`);
        expect(await repo.loadReviewLog()).toEqual([entries[1], entries[2], entries[4]]);
        await repo.deleteReviewLogForNode(A);
        expect(await repo.loadReviewLog()).toEqual([]);
      }));

    it('keeps tombstones by kind and id', () =>
      withRepository(async (repo) => {
        await repo.putTombstone({ kind: 'node', id: 'x', deletedAt: T0 });
        await repo.putTombstone({ kind: 'source', id: 'x', deletedAt: T0 });
        await repo.putTombstone({ kind: 'node', id: 'x', deletedAt: '2024-06-01T00:00:00.000Z' });
        await repo.putTombstone({ kind: 'tree', id: 'y', deletedAt: T0 });
        const sorted = async () => (await repo.loadTombstones()).sort((a, b) => `${a.kind}${a.id}`.localeCompare(`${b.kind}${b.id}`));
        expect(await sorted()).toEqual([
          { kind: 'node', id: 'x', deletedAt: '2024-06-01T00:00:00.000Z' },
          { kind: 'source', id: 'x', deletedAt: T0 },
          { kind: 'tree', id: 'y', deletedAt: T0 },
        ]);
        await repo.deleteTombstones([]);
        await repo.deleteTombstones([{ kind: 'node', id: 'x' }, { kind: 'tree', id: 'nope' }]);
        expect((await sorted()).map((t) => `${t.kind}:${t.id}`)).toEqual(['source:x', 'tree:y']);
        await repo.clearTombstones();
        expect(await repo.loadTombstones()).toEqual([]);
      }));

    it('keeps daily stats and internalized events by id', () =>
      withRepository(async (repo) => {
        await repo.upsertNode(contractPage(A));
        const stat: DailyStat = { id: '2024-05-01|t_0001', date: '2024-05-01', treeId: 't_0001', totalPages: 3, internalizedPages: 1, meanIntervalDays: 2.5, updatedAt: T0 };
        await repo.upsertDailyStat(stat);
        await repo.upsertDailyStat({ ...stat, internalizedPages: 2, checkedIn: true });
        expect(await repo.loadDailyStats()).toEqual([{ ...stat, internalizedPages: 2, checkedIn: true }]);

        const event = (kind: 'entered' | 'left', at: string): InternalizedEvent => ({ id: `${A}|${kind}|${at}`, nodeId: A, treeId: 't_0001', at, kind });
        const first = event('entered', T0);
        const second = event('left', '2024-05-02T00:00:00.000Z');
        await repo.putInternalizedEvents([first, second]);
        await repo.putInternalizedEvents([first]);
        await repo.putInternalizedEvents([]);
        expect(ids(await repo.loadInternalizedEvents())).toEqual(ids([first, second]));
        await repo.deleteInternalizedEvents([first.id]);
        expect(await repo.loadInternalizedEvents()).toEqual([second]);
        await repo.clearInternalizeHistory();
        expect(await repo.loadDailyStats()).toEqual([]);
        expect(await repo.loadInternalizedEvents()).toEqual([]);
      }));

    it('keeps the ten newest versions of each page, newest first', () =>
      withRepository(async (repo) => {
        await repo.upsertNode(contractPage(A));
        await repo.upsertNode(contractPage(B));
        // Added out of order: the newest are decided by their time, not by arrival.
        const minutes = [5, 1, 12, 3, 9, 2, 11, 7, 4, 10, 6, 8];
        for (const minute of minutes) await repo.addNodeVersion(version(A, minute));
        await repo.addNodeVersion({ ...version(B, 1), source: 'agent', intent: 'tidy' });
        const listed = await repo.listNodeVersions(A);
        expect(listed.map((v) => v.bodyMd)).toEqual(['v12', 'v11', 'v10', 'v9', 'v8', 'v7', 'v6', 'v5', 'v4', 'v3']);
        expect(listed[0]).toMatchObject(version(A, 12));
        expect(await repo.listNodeVersions(B)).toEqual([expect.objectContaining({ ...version(B, 1), source: 'agent', intent: 'tidy' })]);
        await repo.deleteNodeVersionsForNode(A);
        expect(await repo.listNodeVersions(A)).toEqual([]);
        expect(await repo.listNodeVersions(B)).toHaveLength(1);
      }));

    it('lists the action log of a volume, newest first', () =>
      withRepository(async (repo) => {
        const entry = (id: string, volumeId: string, at: number): ActionLogEntry => ({
          id,
          volumeId,
          at,
          source: 'manual',
          envelopeType: 'ingest',
          kind: 'accept',
          inverses: [{ kind: 'add_page', targetId: A }],
        });
        await repo.putActionLog(entry('e1', 't_0001', 1000));
        await repo.putActionLog(entry('e2', 't_0001', 3000));
        await repo.putActionLog(entry('e3', 't_0002', 2000));
        await repo.putActionLog({ ...entry('e1', 't_0001', 2000), kind: 'discard', intent: 'again' });
        const listed = await repo.listActionLog('t_0001');
        expect(listed.map((e) => e.id)).toEqual(['e2', 'e1']);
        expect(listed[1]).toMatchObject({ at: 2000, kind: 'discard', intent: 'again', inverses: [{ kind: 'add_page', targetId: A }] });
        await repo.deleteActionLog('e1');
        expect((await repo.listActionLog('t_0001')).map((e) => e.id)).toEqual(['e2']);
        expect((await repo.listActionLog('t_0002')).map((e) => e.id)).toEqual(['e3']);
        expect(await repo.listActionLog('t_0009')).toEqual([]);
      }));

    it('replaces translations and annotations by id and deletes them', () =>
      withRepository(async (repo) => {
        await repo.upsertNode(contractPage(A));
        const de = translation(A, 'de');
        await repo.upsertTranslation(de);
        await repo.upsertTranslation({ ...de, bodyMd: 'neu' });
        await repo.upsertTranslation(translation(A, 'zh'));
        const translations = await repo.loadTranslations();
        expect(ids(translations)).toEqual([`${A}:de`, `${A}:zh`]);
        expect(canonicalTranslation(byId(translations, de.id)!)).toEqual(canonicalTranslation({ ...de, bodyMd: 'neu' }));
        await repo.deleteTranslation(de.id);
        expect(ids(await repo.loadTranslations())).toEqual([`${A}:zh`]);

        const note = annotation('an_1', A);
        await repo.upsertAnnotation(note);
        await repo.upsertAnnotation({ ...note, note: 'edited', lang: 'de' });
        const annotations = await repo.loadAnnotations();
        expect(annotations.map(canonicalAnnotation)).toEqual([canonicalAnnotation({ ...note, note: 'edited', lang: 'de' })]);
        await repo.deleteAnnotation(note.id);
        expect(await repo.loadAnnotations()).toEqual([]);
      }));
  });
}
