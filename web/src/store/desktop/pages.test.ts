import { execFileSync } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { WikiNode } from '../../model/types';
import { InvalidRecordIdError, isPageName, PageUnreadableError, type ChangeNotice } from './platform';
import type { DesktopRepository } from './repository';
import type { IndexScope } from '../repository';
import { nodeFromRow } from './rows';
import { bodyHash, frontMatterWriter } from '../pageFile';
import { contractPage } from '../testing/repositoryContract';
import { disposeTemplate, nodeRepositoryFs, openTestVault, type TestVault } from '../testing/nodeVault';
import { BodyNotLoadedError, isBodyUnloaded, unloadedCopy, withBody } from '../bodyMark';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });

const A = 'n_0001_aaaa';
const B = 'n_0002_bbbb';
const T1 = '2024-05-02T08:00:00.000Z';

let vault: TestVault;
let repo: DesktopRepository;
let notices: ChangeNotice[];
let outside: string[][];

function watch(repository: DesktopRepository): DesktopRepository {
  repository.onWrite = (notice) => notices.push(notice);
  repository.onOutsideEdits = (ids) => outside.push(ids);
  return repository;
}

beforeEach(async () => {
  vault = await openTestVault();
  notices = [];
  outside = [];
  repo = watch(vault.repository());
});

afterEach(() => {
  vault.dispose();
  vi.restoreAllMocks();
});

afterAll(() => disposeTemplate());

function fileOf(id: string, volume = 't_0001'): string {
  return vault.file(volume, `${id}.md`);
}

function fileText(id: string, volume = 't_0001'): string {
  return readFileSync(fileOf(id, volume), 'utf8');
}

function row(id: string): Record<string, unknown> | undefined {
  return vault.db.query<Record<string, unknown>>(`SELECT * FROM nodes WHERE id = '${id}'`)[0];
}

/** Every file below the temporary folder that holds the vault, relative to it. */
function filesBelow(dir: string, prefix = ''): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? filesBelow(join(dir, entry.name), `${prefix}${entry.name}/`) : [`${prefix}${entry.name}`],
  );
}

/** Stored, then handed out again by a fresh window's index and bodies: what the store holds after a start. */
async function storedAndLoaded(page: WikiNode): Promise<WikiNode> {
  await repo.upsertNode(page);
  repo = watch(vault.repository({ pageLoad: 'lagain' }));
  const index = await repo.loadNodeIndex();
  const bodies = await repo.loadBodies([page.id]);
  return withBody(index.find((node) => node.id === page.id)!, bodies.get(page.id)!);
}

describe('opening', () => {
  it('makes the roots, the default volume and the instance string', async () => {
    await repo.db();
    expect(existsSync(vault.wikiRoot) && existsSync(vault.sourcesRoot)).toBe(true);
    expect(vault.db.query('SELECT id, name, status FROM trees')).toEqual([{ id: 't_0001', name: '', status: 'active' }]);
    expect(repo.instance).toBe('123456789|main|ltest');
    // A later opening with an active volume adds none; one without brings t_0001 back as the active default.
    vault.db.query("UPDATE trees SET status = 'archived', name = 'Old'; INSERT INTO trees (id, status, created_at) VALUES ('t_0002_abcd', 'archived', 'x')");
    await vault.repository({ pageLoad: 'l2' }).db();
    expect(vault.db.query("SELECT id, status FROM trees WHERE status = 'active'")).toEqual([{ id: 't_0001', status: 'active' }]);
  });

  it('keeps a failed opening for the life of the object', async () => {
    let opens = 0;
    const failing = vault.repository();
    (failing as unknown as { platform: { openDatabase: () => Promise<never> } }).platform.openDatabase = async () => {
      opens++;
      throw new Error('no database');
    };
    await expect(failing.loadTrees()).rejects.toThrow('no database');
    await expect(failing.upsertNode(contractPage(A))).rejects.toThrow('no database');
    expect(opens).toBe(1);
  });
});

describe('page files and bodies', () => {
  it('writes the row and the page file, and loads bodies on demand in batches', async () => {
    const a = contractPage(A, { bodyMd: 'Alpha body' });
    const b = contractPage(B, { treeId: 't_0002_abcd', bodyMd: '' });
    await repo.upsertNode(a);
    await repo.upsertNode(b);
    expect(fileText(A)).toBe(frontMatterWriter(a));
    expect(fileText(B, 't_0002_abcd')).toBe(frontMatterWriter(b));
    expect(row(A)).toMatchObject({ md_path: `t_0001/${A}.md`, tree_id: 't_0001' });
    expect(vault.db.query(`SELECT tree_id, stat <> '' AS stamped, body_hash FROM page_stat WHERE id = '${A}'`)).toEqual([
      { tree_id: 't_0001', stamped: 1, body_hash: bodyHash('Alpha body') },
    ]);
    expect(notices).toEqual([{ nodes: [A] }, { nodes: [B] }]);

    const fresh = vault.repository({ pageLoad: 'l2' });
    const index = await fresh.loadNodeIndex();
    expect(index.map((n) => [n.id, n.bodyMd, isBodyUnloaded(n)])).toEqual([
      [A, '', true],
      [B, '', true],
    ]);
    expect([...fresh.unloaded]).toEqual([A, B]);
    vault.reads.length = 0;
    const bodies = await fresh.loadBodies([A, B, 'n_9999_none']);
    expect(bodies).toEqual(new Map([[A, 'Alpha body'], [B, '']]));
    expect(vault.reads).toEqual([[['t_0001', A], ['t_0002_abcd', B]]]);
    expect([...fresh.unloaded]).toEqual([]);
    expect(fresh.baseBody.get(A)).toBe(bodyHash('Alpha body'));
  });

  it.each([
    ['plain fields', {}],
    ['text that needs escaping', { title: 'Quote " and \\ back\nslash', summary: 'Line one\nline two\t«Ω» 漢字 😀', aliases: ['a "b"'] }],
    ['every optional field set', { sourceRef: 'chat', sortOrder: 0, deletedAt: T1, firstViewedAt: T1, lastImportedAt: T1, lastReviewedAt: T1, prevBodyMd: 'Old body' }],
    ['numbers off the defaults', { R: 0.4375, S: 12.5, D: 1e-7, viewCount: 31, locked: true, sortOrder: 2 ** 52, links: [B], sourceIds: ['s_1'] }],
  ] as [string, Partial<WikiNode>][])('the index reads %s as the whole row does', async (_name, fields) => {
    await repo.upsertNode(contractPage(A, { ...fields, bodyMd: 'Body' }));
    const fresh = vault.repository({ pageLoad: 'l3' });
    const [indexed] = await fresh.loadNodeIndex();
    const [whole] = (await fresh.nodeRows()).map((r) => nodeFromRow(r));
    expect(indexed).toEqual(unloadedCopy(whole));
    expect(isBodyUnloaded(indexed)).toBe(true);
    expect(indexed).toMatchObject(fields);
  });

  it('splits the index by volume exactly, a page without a volume counting as the default one', async () => {
    await repo.upsertNode(contractPage(A, { bodyMd: 'Body' }));
    await repo.upsertNode(contractPage(B, { treeId: 't_0002_abcd', bodyMd: 'Body' }));
    await vault.db.execute(`UPDATE nodes SET tree_id = '' WHERE id = $1`, [A]);
    const ids = async (scope?: IndexScope) => (await repo.loadNodeIndex(scope)).map((n) => n.id);
    expect(await ids()).toEqual([A, B]);
    expect(await ids({ only: ['t_0001'] })).toEqual([A]);
    expect(await ids({ except: ['t_0001'] })).toEqual([B]);
    expect(await ids({ only: ['t_0002_abcd', 't_0001'] })).toEqual([A, B]);
    expect(await ids({ except: [] })).toEqual([A, B]);
    expect(await ids({ only: [] })).toEqual([]);
  });

  it.each([
    ['a row kept under a negative rowid', async () => void (await vault.db.execute('UPDATE nodes SET rowid = -7 WHERE id = $1', [B])), undefined],
    [
      'a page written anew under another rowid between the reads of its parts',
      undefined,
      // The page the first part read moves to a rowid a later part reads.
      async (ids: string[]) => void (await vault.db.execute('UPDATE nodes SET rowid = rowid + 4001 WHERE id = $1', [ids[0]])),
    ],
  ] as [string, (() => Promise<void>) | undefined, ((ids: string[]) => Promise<void>) | undefined][])(
    'the index holds every page once, %s',
    async (_name, before, betweenParts) => {
      const all = [A, B, 'n_0003_cccc', 'n_0004_dddd', 'n_0005_eeee', 'n_0006_ffff'];
      for (const id of all) await repo.upsertNode(contractPage(id, { bodyMd: 'Body' }));
      await before?.();
      const read = vault.db.selectLists.bind(vault.db);
      let first: Promise<unknown> | null = null;
      vi.spyOn(vault.db, 'selectLists').mockImplementation((sql, values) => {
        if (first) return first.then(() => read(sql, values));
        const answer = read(sql, values).then(async (lists) => {
          await betweenParts?.(lists.rows.map((row) => String(row[0])));
          return lists;
        });
        first = answer;
        return answer;
      });
      const fresh = vault.repository({ pageLoad: 'l5' });
      expect((await fresh.loadNodeIndex()).map((n) => n.id)).toEqual(all);
      expect((await fresh.loadNodeIndex({ except: ['t_0002_abcd'] })).map((n) => n.id)).toEqual(all);
    },
  );

  it('the index reads stored lists that are empty, missing or not lists as empty lists, as the whole row does', async () => {
    await repo.upsertNode(contractPage(A, { tags: ['kept'], bodyMd: 'Body' }));
    await vault.db.execute(`UPDATE nodes SET links = '[]', aliases = 'not json', source_ids = '', tree_id = '' WHERE id = $1`, [A]);
    await repo.upsertNode(contractPage(B, { bodyMd: 'Body' }));
    await vault.db.execute(`UPDATE nodes SET tags = '{"a":1}', links = '"text"', aliases = '[1', source_ids = 7 WHERE id = $1`, [B]);
    const fresh = vault.repository({ pageLoad: 'l4' });
    const index = await fresh.loadNodeIndex();
    expect(index).toEqual((await fresh.nodeRows()).map((r) => unloadedCopy(nodeFromRow(r))));
    expect(index.map((n) => [n.tags, n.links, n.aliases, n.sourceIds, n.treeId])).toEqual([
      [['kept'], [], [], [], 't_0001'],
      [[], [], [], [], 't_0001'],
    ]);
  });

  it('rewrites the header of an unloaded page from disk, and leaves the file alone when the header is the same', async () => {
    const loaded = await storedAndLoaded(contractPage(A, { bodyMd: 'Kept body' }));
    repo = watch(vault.repository({ pageLoad: 'l3' }));
    const [marked] = await repo.loadNodeIndex();

    await repo.upsertNode({ ...marked, title: 'New title' });
    expect(fileText(A)).toBe(frontMatterWriter({ ...loaded, title: 'New title', bodyMd: 'Kept body' }));

    const writes = vi.spyOn(nodeRepositoryFs, 'writeTextFile');
    await repo.upsertNode({ ...marked, title: 'New title', viewCount: 7 });
    expect(writes).not.toHaveBeenCalled();
    expect(row(A)).toMatchObject({ view_count: 7, title: 'New title' });
    expect(fileText(A)).toContain('Kept body');
  });

  it('refuses a blind body and an unreadable file, writing nothing', async () => {
    await repo.upsertNode(contractPage(A, { bodyMd: 'On disk' }));
    repo = vault.repository({ pageLoad: 'l2' });
    const [marked] = await repo.loadNodeIndex();
    await expect(repo.upsertNode({ ...marked, bodyMd: 'blind' })).rejects.toBeInstanceOf(BodyNotLoadedError);

    // A folder where the file should be: the host answers null, as for a file held by another program.
    rmSync(fileOf(A));
    mkdirSync(fileOf(A));
    const before = row(A);
    const error = await repo.upsertNode({ ...unloadedCopy(marked), title: 'Changed' }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(PageUnreadableError);
    expect(error).toMatchObject({
      name: 'PageUnreadableError',
      message: `Page ${A} could not be read from disk; nothing was written. Close any program holding it and try again`,
    });
    expect(row(A)).toEqual(before);
    await expect(repo.loadNodes()).rejects.toBeInstanceOf(PageUnreadableError);
    expect(await repo.loadBodies([A])).toEqual(new Map());
    expect(repo.unloaded.has(A)).toBe(true);
  });

  it('writes a page that changed volume into its new folder and leaves the old file', async () => {
    const loaded = await storedAndLoaded(contractPage(A, { bodyMd: 'Moving' }));
    await repo.upsertNode({ ...loaded, treeId: 't_0002_abcd' });
    expect(fileText(A, 't_0002_abcd')).toContain('Moving');
    expect(existsSync(fileOf(A))).toBe(true);
    expect(row(A)).toMatchObject({ tree_id: 't_0002_abcd', md_path: `t_0002_abcd/${A}.md` });
  });

  it('reloads named rows and the records of named pages, each sorted by id', async () => {
    for (const id of [B, A]) {
      await repo.upsertNode(contractPage(id));
      await repo.replaceNodeQuizzes(id, [2, 1].map((n) => ({ id: `${id}_q${n}`, nodeId: id, kind: 'truefalse' as const, prompt: 'p', answer: 'true' })));
      await repo.upsertTranslation({ id: `${id}:de`, nodeId: id, lang: 'de', summary: '', bodyMd: 'b', createdAt: T1, updatedAt: T1 });
      await repo.upsertAnnotation({ id: `an_${id}`, nodeId: id, lang: 'de', quote: 'q', prefix: '', suffix: '', note: '', color: 'sand', createdAt: T1, updatedAt: T1 });
    }
    const fresh = vault.repository({ pageLoad: 'l2' });
    const rows = await fresh.loadRowsById({ nodes: [B, A, 'n_none'], quizNodes: [B], translations: [`${A}:de`], annotations: [`an_${B}`, `an_${A}`] });
    expect(rows.nodes.map((n) => [n.id, isBodyUnloaded(n)])).toEqual([
      [A, true],
      [B, true],
    ]);
    expect([...fresh.unloaded].sort()).toEqual([A, B]);
    expect(rows.quizzes.map((x) => x.id)).toEqual([`${B}_q1`, `${B}_q2`]);
    expect(rows.translations.map((x) => x.id)).toEqual([`${A}:de`]);
    expect(rows.annotations.map((x) => [x.id, x.lang, x.color])).toEqual([
      [`an_${A}`, 'de', 'sand'],
      [`an_${B}`, 'de', 'sand'],
    ]);
    const records = await fresh.loadNodeRecords([A]);
    expect([records.quizzes.map((x) => x.id), records.translations.length, records.annotations.length]).toEqual([[`${A}_q1`, `${A}_q2`], 1, 1]);
    expect(await fresh.loadNodeRecords([])).toEqual({ quizzes: [], translations: [], annotations: [] });
  });

  it('counts writes per page and waits for running ones', async () => {
    const first = repo.upsertNode(contractPage(A));
    const second = repo.upsertNode(contractPage(A, { title: 'Again' }));
    expect(repo.writeMark(A)).toBe(2);
    expect(repo.writing(A)).toBe(true);
    expect(repo.writing(B)).toBe(false);
    await repo.idle();
    await Promise.all([first, second]);
    expect(repo.writing(A)).toBe(false);
    expect(repo.writeMark(A)).toBe(2);
    await expect(repo.upsertNode(contractPage(B, { id: '..' }))).rejects.toBeInstanceOf(InvalidRecordIdError);
    expect(repo.writing('..')).toBe(false);
    expect(notices).toEqual([{ nodes: [A] }, { nodes: [A] }]);
  });
});

describe('ids that would leave the volume folder', () => {
  const bad = ['../x', '..', '.', '', 'a/b', 'a\\b', 'c:d', 'nul\0l', 'x'.repeat(256), 'é'.repeat(128)];

  it('follows the host rule for names', () => {
    for (const id of bad) expect(isPageName(id)).toBe(false);
    for (const id of ['n_0001_aaaa', '.hidden', 'with space', 'x'.repeat(255), `${'é'.repeat(127)}x`]) expect(isPageName(id)).toBe(true);
  });

  it('refuses pages and volumes with such ids and touches no file', async () => {
    await repo.db();
    const before = filesBelow(vault.dir);
    for (const id of bad) {
      await expect(repo.upsertNode(contractPage(id)), id).rejects.toBeInstanceOf(InvalidRecordIdError);
      await expect(repo.upsertNode(contractPage(A, { treeId: id === '' ? '..' : id })), id).rejects.toBeInstanceOf(InvalidRecordIdError);
      await expect(repo.upsertTree({ id, name: '', status: 'archived', createdAt: T1, archivedAt: T1 }), id).rejects.toBeInstanceOf(
        InvalidRecordIdError,
      );
    }
    await expect(repo.upsertNode(contractPage('../x'))).rejects.toThrow(
      'Refusing to write page "../x": a page id must be 1 to 255 bytes long, not "." or "..", and hold no "/", "\\", ":" or NUL',
    );
    expect(vault.db.query('SELECT id FROM nodes')).toEqual([]);
    expect(vault.db.query('SELECT id FROM trees')).toEqual([{ id: 't_0001' }]);
    expect(filesBelow(vault.dir)).toEqual(before);
    expect(notices).toEqual([]);
  });

  it('still deletes the rows of such a page, without touching a file', async () => {
    // Where "t_0001/../x.md" would lead.
    await repo.db();
    writeFileSync(join(vault.wikiRoot, 'x.md'), 'not a page');
    vault.db.query(`INSERT INTO nodes (id, title, category_path, md_path, created_at, updated_at) VALUES ('../x', 't', 'c', 'p', '${T1}', '${T1}')`);
    vault.db.query(`INSERT INTO quiz (id, node_id, kind, prompt, answer, created_at) VALUES ('q', '../x', 'truefalse', 'p', 'true', '${T1}')`);
    await repo.deleteNode('../x');
    expect(vault.db.query('SELECT id FROM nodes UNION ALL SELECT id FROM quiz')).toEqual([]);
    expect(readFileSync(join(vault.wikiRoot, 'x.md'), 'utf8')).toBe('not a page');
  });
});

describe('outside edits on save', () => {
  it('keeps text that another program appended when the window did not change the body', async () => {
    const loaded = await storedAndLoaded(contractPage(A, { bodyMd: 'Line one' }));
    appendFileSync(fileOf(A), 'Added elsewhere\n');
    const rowBefore = String(row(A)!.updated_at);

    await repo.upsertNode({ ...loaded, title: 'Renamed in the app' });
    const text = fileText(A);
    expect(text).toContain('title: Renamed in the app');
    expect(text.endsWith('\nLine one\nAdded elsewhere\n')).toBe(true);
    expect(outside).toEqual([[A]]);
    expect(Date.parse(String(row(A)!.updated_at))).toBeGreaterThan(Date.parse(rowBefore));
    expect(readdirSync(vault.file('t_0001'))).toEqual([`${A}.md`]);
    // The window's base stays at what it loaded: the store reloads the adopted body.
    expect(repo.baseBody.get(A)).toBe(bodyHash('Line one'));
    expect((await repo.loadBodies([A])).get(A)).toBe('Line one\nAdded elsewhere');
  });

  it('keeps one conflict copy of the outside text when both sides changed the body', async () => {
    const loaded = await storedAndLoaded(contractPage(A, { bodyMd: 'Original' }));
    const outsideText = fileText(A).replace('Original', 'Changed by another editor');
    writeFileSync(fileOf(A), outsideText);

    await repo.upsertNode({ ...loaded, bodyMd: 'Changed in the app', updatedAt: T1 });
    const names = readdirSync(vault.file('t_0001')).sort();
    expect(names).toHaveLength(2);
    const copy = names.find((name) => name !== `${A}.md`)!;
    expect(copy).toMatch(new RegExp(`^${A}\\.conflict-\\d{8}-\\d{6}\\.md$`));
    expect(readFileSync(vault.file('t_0001', copy), 'utf8')).toBe(outsideText);
    expect(fileText(A)).toContain('Changed in the app');
    expect(outside).toEqual([]);
    expect(repo.baseBody.get(A)).toBe(bodyHash('Changed in the app'));

    // The next save has nothing new to keep.
    await repo.upsertNode({ ...loaded, bodyMd: 'Changed again' });
    expect(readdirSync(vault.file('t_0001'))).toHaveLength(2);
  });

  // `cp -p` and `rsync -t` keep the size and the modification time: the stamp the
  // repository recorded still matches, only the text tells the edit.
  it.each([
    { side: 'only the other program changed the body', appBody: null, adopted: true },
    { side: 'both changed the body', appBody: 'Changed in the app', adopted: false },
  ])('notices an outside edit that keeps size and modification time when $side', async ({ appBody, adopted }) => {
    const loaded = await storedAndLoaded(contractPage(A, { bodyMd: 'Original text' }));
    const stampBefore = statSync(fileOf(A), { bigint: true });
    const outsideText = fileText(A).replace('Original text', 'Outside edit!');
    expect(outsideText.length).toBe(fileText(A).length);
    writeFileSync(fileOf(A), outsideText);
    execFileSync('touch', ['-m', '-d', `@${stampBefore.mtimeNs / 1_000_000_000n}.${String(stampBefore.mtimeNs % 1_000_000_000n).padStart(9, '0')}`, fileOf(A)]);
    const stampAfter = statSync(fileOf(A), { bigint: true });
    expect([stampAfter.mtimeNs, stampAfter.size]).toEqual([stampBefore.mtimeNs, stampBefore.size]);

    await repo.upsertNode(appBody === null ? { ...loaded, title: 'Renamed in the app' } : { ...loaded, bodyMd: appBody, updatedAt: T1 });
    const names = readdirSync(vault.file('t_0001')).sort();
    if (adopted) {
      expect(fileText(A)).toContain('Outside edit!');
      expect(fileText(A)).toContain('title: Renamed in the app');
      expect(outside).toEqual([[A]]);
      expect(names).toEqual([`${A}.md`]);
    } else {
      expect(fileText(A)).toContain('Changed in the app');
      expect(names).toHaveLength(2);
      const copy = names.find((name) => name !== `${A}.md`)!;
      expect(readFileSync(vault.file('t_0001', copy), 'utf8')).toBe(outsideText);
    }
  });

  it('writes a new page, and a page whose file another window wrote last, without a conflict', async () => {
    mkdirSync(vault.file('t_0001'), { recursive: true });
    writeFileSync(fileOf(A), 'a file nobody recorded');
    await repo.upsertNode(contractPage(A, { bodyMd: 'New page' }));
    expect(fileText(A)).toContain('New page');
    expect(readdirSync(vault.file('t_0001'))).toEqual([`${A}.md`]);

    // Window two writes the body; window one, which loaded it before, saves only a title change.
    const loaded = await storedAndLoaded(contractPage(B, { bodyMd: 'First' }));
    const other = vault.repository({ label: 'win-1', pageLoad: 'lw' });
    await other.loadBodies([B]);
    await other.upsertNode({ ...loaded, bodyMd: 'From window two', updatedAt: T1 });
    await repo.upsertNode({ ...loaded, title: 'Title from window one' });
    expect(fileText(B)).toContain('From window two');
    expect(fileText(B)).toContain('title: Title from window one');
    expect(readdirSync(vault.file('t_0001')).sort()).toEqual([`${A}.md`, `${B}.md`]);
  });
});

describe('deleting a page', () => {
  async function pageWithEverything(id: string): Promise<void> {
    await repo.upsertNode(contractPage(id));
    await repo.replaceNodeQuizzes(id, [{ id: `${id}_q1`, nodeId: id, kind: 'truefalse', prompt: 'p', answer: 'true' }]);
    await repo.appendReviewLog({ nodeId: id, quizId: `${id}_q1`, reviewedAt: T1, correct: true });
    await repo.addNodeVersion({ id: `${id}_v1`, nodeId: id, title: 't', summary: '', bodyMd: 'b', createdAt: T1 });
    await repo.upsertTranslation({ id: `${id}:de`, nodeId: id, lang: 'de', summary: '', bodyMd: 'b', createdAt: T1, updatedAt: T1 });
    await repo.upsertAnnotation({ id: `an_${id}`, nodeId: id, lang: null, quote: 'q', prefix: '', suffix: '', note: '', color: null, createdAt: T1, updatedAt: T1 });
  }

  const counts = () =>
    vault.db.query<Record<string, number>>(
      `SELECT (SELECT count(*) FROM nodes) AS nodes, (SELECT count(*) FROM quiz) AS quiz, (SELECT count(*) FROM review_log) AS review,
       (SELECT count(*) FROM node_versions) AS versions, (SELECT count(*) FROM node_translations) AS translations,
       (SELECT count(*) FROM annotations) AS annotations, (SELECT count(*) FROM edges) AS edges, (SELECT count(*) FROM pending_links) AS pending`,
    )[0];

  it('removes its rows, links and file, and announces it', async () => {
    await pageWithEverything(A);
    await pageWithEverything(B);
    vault.db.query(`INSERT INTO edges (src_id, dst_id) VALUES ('${A}', '${B}'), ('${B}', '${A}'); INSERT INTO pending_links VALUES ('${A}', 'Later'), ('${B}', 'Later')`);
    notices.length = 0;
    await repo.deleteNode(A);
    expect(counts()).toEqual({ nodes: 1, quiz: 1, review: 1, versions: 1, translations: 1, annotations: 1, edges: 0, pending: 1 });
    expect(existsSync(fileOf(A))).toBe(false);
    expect(existsSync(fileOf(B))).toBe(true);
    expect(notices).toEqual([{ reviewLog: [A] }, { nodes: [A] }]);
  });

  it('changes nothing when a statement fails half-way', async () => {
    await pageWithEverything(A);
    vault.db.query("CREATE TRIGGER fail_delete BEFORE DELETE ON nodes BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    const before = counts();
    await expect(repo.deleteNode(A)).rejects.toThrow('injected failure');
    expect(counts()).toEqual(before);
    expect(existsSync(fileOf(A))).toBe(true);
    // The connection is usable again: no transaction was left open.
    vault.db.query('DROP TRIGGER fail_delete');
    await repo.deleteNode(A);
    expect(counts().nodes).toBe(0);
  });
});

describe('looking for outside edits', () => {
  it('reads no file when nothing changed, and only re-stamps a file whose body is the same', async () => {
    await repo.upsertNode(contractPage(A, { bodyMd: 'Same' }));
    await repo.upsertNode(contractPage(B, { treeId: 't_0002_abcd' }));
    vault.reads.length = 0;
    expect(await repo.markExternalEdits('t_0001')).toBe(0);
    expect(await repo.markExternalEdits()).toBe(0);
    expect(vault.reads).toEqual([]);

    const seq = () => vault.db.query<{ value: number }>("SELECT value FROM sync_meta WHERE key = 'seq'")[0].value;
    const text = fileText(A);
    const stampBefore = vault.db.query<{ stat: string }>(`SELECT stat FROM page_stat WHERE id = '${A}'`)[0].stat;
    writeFileSync(fileOf(A), text.replace('title:', 'title:  '));
    const seqBefore = seq();
    expect(await repo.markExternalEdits('t_0001')).toBe(1);
    expect(outside).toEqual([]);
    const after = vault.db.query<{ stat: string; updated_at: string }>(`SELECT stat, updated_at FROM page_stat WHERE id = '${A}'`)[0];
    expect(after.stat).not.toBe(stampBefore);
    expect(after.updated_at).toBe(row(A)!.updated_at);
    expect(seq()).toBe(seqBefore + 1);
    expect(await repo.markExternalEdits('t_0001')).toBe(0);
  });

  it('finds a body changed outside, dates the page and marks it for the sync', async () => {
    await repo.upsertNode(contractPage(A, { bodyMd: 'Before' }));
    await repo.upsertNode(contractPage(B, { bodyMd: 'Untouched' }));
    appendFileSync(fileOf(A), 'After\n');
    const before = String(row(A)!.updated_at);

    expect(await repo.markExternalEdits()).toBe(1);
    expect(outside).toEqual([[A]]);
    const updated = String(row(A)!.updated_at);
    expect(Date.parse(updated)).toBeGreaterThan(Date.parse(before));
    expect(vault.db.query(`SELECT body_hash, updated_at FROM page_stat WHERE id = '${A}'`)).toEqual([
      { body_hash: bodyHash('Before\nAfter'), updated_at: updated },
    ]);
    const marks = vault.db.query<{ kind: string; tree_id: string; node_id: string }>(
      "SELECT kind, tree_id, node_id FROM sync_mark WHERE seq = (SELECT max(seq) FROM sync_mark) ORDER BY kind",
    );
    expect(marks).toContainEqual({ kind: 'n', tree_id: 't_0001', node_id: A });
    expect(marks).not.toContainEqual(expect.objectContaining({ node_id: B }));

    // A missing file is stamped empty and not counted as an edit.
    outside.length = 0;
    rmSync(fileOf(B));
    expect(await repo.markExternalEdits()).toBe(1);
    expect(vault.db.query(`SELECT stat, body_hash FROM page_stat WHERE id = '${B}'`)).toEqual([{ stat: '', body_hash: null }]);
    expect(outside).toEqual([]);
  });

  it('runs the checks of one window one after another', async () => {
    await repo.upsertNode(contractPage(A));
    const order: string[] = [];
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const statPages = repo.statPages;
    let calls = 0;
    (repo as unknown as { statPages: typeof statPages }).statPages = async (pages) => {
      const n = ++calls;
      order.push(`start ${n}`);
      if (n === 1) await gate;
      order.push(`end ${n}`);
      return statPages(pages);
    };
    const first = repo.markExternalEdits();
    const second = repo.markExternalEdits();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(order).toEqual(['start 1']);
    release();
    await Promise.all([first, second]);
    expect(order).toEqual(['start 1', 'end 1', 'start 2', 'end 2']);
  });
});

describe('a committed restore that still has files to move', () => {
  it('reads and writes the temp file until it is moved', async () => {
    await repo.upsertNode(contractPage(A, { bodyMd: 'Old live text' }));
    const temp = vault.file('t_0001', `.${A}.md.r1.restore-tmp`);
    writeFileSync(temp, frontMatterWriter(contractPage(A, { bodyMd: 'Restored text' })));
    vault.db.query(
      `INSERT INTO restore_run VALUES ('r1', 'committed', '${T1}', '', '', '[]', '[]');
       INSERT INTO restore_step (run_id, kind, src, dst, page_id) VALUES ('r1', 'move', '${temp}', '${fileOf(A)}', '${A}');`,
    );
    expect(await repo.loadBodies([A])).toEqual(new Map([[A, 'Restored text']]));

    const page = (await repo.loadNodes())[0];
    expect(page.bodyMd).toBe('Restored text');
    await repo.upsertNode({ ...page, bodyMd: 'Edited after the restore' });
    expect(readFileSync(temp, 'utf8')).toContain('Edited after the restore');
    expect(fileText(A)).toContain('Old live text');

    // The move happened meanwhile: the live file is read again.
    renameSync(temp, fileOf(A));
    expect(await repo.loadBodies([A])).toEqual(new Map([[A, 'Edited after the restore']]));

    // A deletion turns the pending move into a removal of the temp file and owes the live file's removal.
    await repo.deleteNode(A);
    expect(vault.db.query('SELECT kind, src, dst FROM restore_step ORDER BY rowid')).toEqual([
      { kind: 'remove', src: temp, dst: null },
      { kind: 'remove', src: fileOf(A), dst: null },
    ]);
  });
});
