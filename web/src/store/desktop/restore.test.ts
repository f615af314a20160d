import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DesktopRepository } from './repository';
import type { ChangeNotice, RepositoryFs } from './platform';
import { deadRunGraceMs, type KnowledgeBaseInput } from './restore';
import { PAGE_WRITE_LEASE_MS } from './journal';
import { frontMatterWriter, restoreTempName } from '../pageFile';
import { disposeTemplate, nodeRepositoryFs, openTestVault, type RepositoryOptions, type TestVault } from '../testing/nodeVault';
import {
  ADDED,
  expectedBookkeeping,
  expectedRows,
  expectedTree,
  fileTree,
  GONE,
  KEPT,
  MOVER,
  newBase,
  oldBase,
  restoreBookkeeping,
  storedBase,
} from '../testing/restoreFixture';
import { contractPage } from '../testing/repositoryContract';
import { unloadedCopy } from '../bodyMark';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });
afterAll(() => disposeTemplate());

interface Heard {
  started: number;
  replaced: boolean[];
  pending: string[][];
  notices: ChangeNotice[];
}

let vault: TestVault;
let opened: DesktopRepository[];

beforeEach(async () => {
  vault = await openTestVault();
  opened = [];
});

afterEach(async () => {
  // A run left waiting keeps its retry timer; finish it so that nothing outlives the test.
  for (const repo of opened) if (repo.restores.retrying) await repo.settleRuns();
  vault.dispose();
});

const query = (sql: string) => vault.db.query(sql);

/** A repository as one window makes it, with what it tells the desktop layer collected. */
function windowRepository(options: RepositoryOptions = {}): { repo: DesktopRepository; heard: Heard } {
  const repo = vault.repository(options);
  const heard: Heard = { started: 0, replaced: [], pending: [], notices: [] };
  repo.onRestoreStarted = () => heard.started++;
  repo.onKnowledgeBaseReplaced = (tookOver) => heard.replaced.push(tookOver);
  repo.onRestorePending = (files) => heard.pending.push(files);
  repo.onWrite = (notice) => heard.notices.push(notice);
  opened.push(repo);
  return { repo, heard };
}

/** The file system, with files another program holds open: they can be neither replaced nor removed. */
function holdingFs(held: Set<string>, log: string[] = []): RepositoryFs {
  const busy = (path: string) => Object.assign(new Error(`EBUSY: resource busy or locked, ${path}`), { code: 'EBUSY' });
  return {
    ...nodeRepositoryFs,
    async rename(from, to) {
      if (held.has(to)) throw busy(to);
      log.push(`rename ${from.slice(vault.wikiRoot.length + 1)} -> ${to.slice(vault.wikiRoot.length + 1)}`);
      await nodeRepositoryFs.rename(from, to);
    },
    async remove(path) {
      if (held.has(path)) throw busy(path);
      log.push(`remove ${path.slice(vault.wikiRoot.length + 1)}`);
      await nodeRepositoryFs.remove(path);
    },
  };
}

async function withOldBase(): Promise<void> {
  const { repo } = windowRepository({ pageLoad: 'lsetup' });
  await repo.replaceKnowledgeBase(oldBase());
}

function expectBase(base: KnowledgeBaseInput): void {
  expect(storedBase(query)).toEqual(expectedRows(base));
  expect(fileTree(vault.wikiRoot)).toEqual(expectedTree(base));
  expect(restoreBookkeeping(query)).toEqual(expectedBookkeeping(base));
}

const live = (volume: string, id: string) => vault.file(volume, `${id}.md`);

describe('replacing the knowledge base', () => {
  it('swaps every row and page file: kept pages are moved into place, the rest removed, one "all" mark', async () => {
    await withOldBase();
    expectBase(oldBase());
    // Exported source summaries of an older program: only the one inside the wiki root goes.
    const inside = vault.file('exports', 's.md');
    const outside = join(vault.dir, 'outside.md');
    mkdirSync(join(vault.wikiRoot, 'exports'));
    mkdirSync(join(vault.sourcesRoot, 'notes'), { recursive: true });
    for (const file of [inside, outside, join(vault.sourcesRoot, 'notes', 's.md')]) writeFileSync(file, 'summary');
    query(
      `INSERT INTO sources (id, imported_at, summary_md_path, created_at) VALUES ('s_in', 'x', '${inside}', 'x'), ` +
        `('s_out', 'x', '${outside}', 'x'), ('s_rel', 'x', 'notes/s.md', 'x'), ('s_dots', 'x', '${vault.wikiRoot}/../outside.md', 'x')`,
    );

    const log: string[] = [];
    const { repo, heard } = windowRepository({ fs: holdingFs(new Set(), log) });
    await repo.loadNodeIndex();
    expect(repo.unloaded.has(KEPT)).toBe(true);
    const orphan = { id: 'n_9999_none_q1', nodeId: 'n_9999_none', kind: 'truefalse' as const, prompt: 'p', answer: 'true' };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await repo.replaceKnowledgeBase({ ...newBase(), quizzes: [...newBase().quizzes!, orphan] });
    expect(warn).toHaveBeenCalledWith('[restore] left out 1 records of pages the backup does not hold');
    warn.mockRestore();

    expect(storedBase(query)).toEqual(expectedRows(newBase()));
    expect(restoreBookkeeping(query)).toEqual(expectedBookkeeping(newBase()));
    // The old archived volume's folder is empty now and goes; the exports folder is not a volume's.
    expect(fileTree(vault.wikiRoot)).toEqual({ ...expectedTree(newBase()), 'exports/': '' });
    expect(existsSync(outside) && existsSync(join(vault.sourcesRoot, 'notes', 's.md'))).toBe(true);
    expect(query('SELECT summary_md_path FROM sources')).toEqual([{ summary_md_path: '' }]);

    const moves = log.filter((line) => line.startsWith('rename')).sort();
    expect(moves).toEqual(
      [
        ['t_0001', KEPT],
        ['t_0003', ADDED],
        ['t_0003', MOVER],
      ]
        .map(([volume, id]) => `rename ${volume}/${restoreTempName(id, runIdOf(log))} -> ${volume}/${id}.md`)
        .sort(),
    );
    expect(log.filter((line) => line.startsWith('remove')).sort()).toEqual(
      ['remove exports/s.md', `remove t_0001/${MOVER}.md`, `remove t_0002/${GONE}.md`, 'remove t_0002'].sort(),
    );

    // Every settling and finishing pass reports what waits: nothing here.
    expect(heard).toMatchObject({ started: 1, replaced: [false], notices: [] });
    expect(heard.pending.flat()).toEqual([]);
    expect(repo.unloaded.has(KEPT)).toBe(false);
    expect(repo.writing(KEPT) || repo.writing(GONE)).toBe(false);
    expect(repo.writeMark(GONE)).toBe(1);

    const [quizzes, translations, annotations, stats, events] = await Promise.all([
      repo.loadQuizzes(),
      repo.loadTranslations(),
      repo.loadAnnotations(),
      repo.loadDailyStats(),
      repo.loadInternalizedEvents(),
    ]);
    expect(quizzes.map((quiz) => quiz.id)).toEqual([`${KEPT}_q2`, `${ADDED}_q1`].sort());
    expect(quizzes.find((quiz) => quiz.id === `${ADDED}_q1`)!.options).toEqual(['a', 'b']);
    expect(translations).toEqual(newBase().translations);
    expect(annotations).toEqual(newBase().annotations);
    expect(stats).toEqual(newBase().dailyStats);
    expect(events).toEqual(newBase().internalizedEvents);
    const bodies = await repo.loadBodies([KEPT, ADDED]);
    expect(Object.fromEntries(bodies)).toEqual({ [KEPT]: newBase().nodes[0].bodyMd, [ADDED]: '' });
  });

  it('refuses a backup with ids that cannot name files, or with bodies never loaded, before anything changes', async () => {
    await withOldBase();
    const page = newBase().nodes[0];
    const cases: [string, KnowledgeBaseInput, string][] = [
      ['page id', { ...newBase(), nodes: [...newBase().nodes, contractPage('../escape')] }, 'InvalidRecordIdError'],
      ['page volume', { ...newBase(), nodes: [contractPage('n_0009_vvvv', { treeId: 'a/b' })] }, 'InvalidRecordIdError'],
      ['volume id', { ...newBase(), trees: [{ ...newBase().trees![0], id: 'C:' }] }, 'InvalidRecordIdError'],
      ['blind body', { ...newBase(), nodes: [{ ...unloadedCopy(page), bodyMd: 'blind' }] }, 'BodyNotLoadedError'],
    ];
    for (const [what, kb, name] of cases) {
      const { repo, heard } = windowRepository();
      await expect(repo.replaceKnowledgeBase(kb), what).rejects.toMatchObject({ name });
      expect(heard.started, what).toBe(0);
      expectBase(oldBase());
      expect(existsSync(join(vault.dir, 'escape.md'))).toBe(false);
    }
    // An unloaded page with an empty body is written as it comes.
    const { repo } = windowRepository();
    await repo.replaceKnowledgeBase({ ...newBase(), nodes: [unloadedCopy(page)] });
    expect(readFileSync(live('t_0001', KEPT), 'utf8')).toBe(frontMatterWriter({ ...page, bodyMd: '' }));
  });

  it('refuses, naming it, a restore that would replace a page file the user may not write, before anything changes', async () => {
    await withOldBase();
    const locked = live('t_0001', KEPT);
    // An outside edit that the restore would otherwise keep in a conflict copy first.
    writeFileSync(live('t_0001', MOVER), `${readFileSync(live('t_0001', MOVER), 'utf8')}Edited elsewhere.\n`);
    const tree = fileTree(vault.wikiRoot);
    let readOnly = true;
    const fs: RepositoryFs = {
      ...nodeRepositoryFs,
      stat: async (path) => ({ ...(await nodeRepositoryFs.stat(path)), readonly: readOnly && path === locked }),
    };
    const { repo, heard } = windowRepository({ fs });
    const refused = repo.replaceKnowledgeBase(newBase());
    const title = newBase().nodes.find((page) => page.id === KEPT)!.title;
    await expect(refused).rejects.toMatchObject({
      name: 'ReadOnlyPageFileError',
      file: locked,
      pageId: KEPT,
      textKey: 'desktop.restore.readOnly',
      textValues: { page: title, file: locked },
    });
    await expect(refused).rejects.toThrow(`The page file of ${title} (${locked}) is read-only; nothing was changed`);
    expect(heard.started).toBe(0);
    expect(fileTree(vault.wikiRoot)).toEqual(tree);
    expect(storedBase(query)).toEqual(expectedRows(oldBase()));
    expect(restoreBookkeeping(query)).toEqual(expectedBookkeeping(oldBase()));

    // Made writable, the same restore goes through.
    readOnly = false;
    await repo.replaceKnowledgeBase(newBase());
    expect(storedBase(query)).toEqual(expectedRows(newBase()));
  });

  it('refuses, naming the page and not its temporary file, a restore whose text cannot be written into a page folder', async () => {
    await withOldBase();
    const tree = fileTree(vault.wikiRoot);
    // As the host answers for a folder the user may not write: a bare text naming the file it tried.
    const fs: RepositoryFs = {
      ...nodeRepositoryFs,
      writeTextFile: async (path, text) => {
        if (path.includes(KEPT)) throw `Permission denied (os error 13): ${path}`;
        return nodeRepositoryFs.writeTextFile(path, text);
      },
    };
    const { repo } = windowRepository({ fs });
    const title = newBase().nodes.find((page) => page.id === KEPT)!.title;
    const refused = repo.replaceKnowledgeBase(newBase());
    await expect(refused).rejects.toMatchObject({
      name: 'PageFileWriteError',
      pageId: KEPT,
      textKey: 'desktop.restore.notWritten',
      textValues: { page: title, reason: `Permission denied (os error 13): ${live('t_0001', KEPT)}` },
    });
    await expect(refused).rejects.not.toThrow('restore-tmp');
    expect(fileTree(vault.wikiRoot)).toEqual(tree);
    expect(storedBase(query)).toEqual(expectedRows(oldBase()));
  });

  it('undoes its run when the swap fails: temp files and new folders go, the old base stays', async () => {
    await withOldBase();
    query("CREATE TRIGGER fail_nodes BEFORE INSERT ON nodes BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    const { repo, heard } = windowRepository();
    await expect(repo.replaceKnowledgeBase(newBase())).rejects.toThrow('injected failure');
    query('DROP TRIGGER fail_nodes');
    expect(heard.started).toBe(1);
    expect(heard.replaced).toEqual([]);
    expectBase(oldBase());
    expect(repo.madeDirs.has(vault.file('t_0003'))).toBe(false);
    // Nothing stays in the way of the next restore.
    await repo.replaceKnowledgeBase(newBase());
    expectBase(newBase());
  });

  it('keeps a page file edited outside the program in a conflict copy before replacing it', async () => {
    await withOldBase();
    const file = live('t_0001', KEPT);
    const edited = `${readFileSync(file, 'utf8')}Added in another editor.\n`;
    writeFileSync(file, edited);
    // Touched but not changed: no copy.
    writeFileSync(live('t_0001', MOVER), readFileSync(live('t_0001', MOVER), 'utf8'));
    const { repo } = windowRepository();
    await repo.replaceKnowledgeBase(newBase());
    const copies = readdirSync(vault.file('t_0001')).filter((name) => name.includes('.conflict-'));
    expect(copies).toHaveLength(1);
    expect(copies[0]).toMatch(new RegExp(`^${KEPT}\\.conflict-\\d{8}-\\d{6}\\.md$`));
    expect(readFileSync(vault.file('t_0001', copies[0]), 'utf8')).toBe(edited);
    expect(readFileSync(file, 'utf8')).toBe(expectedTree(newBase())[`t_0001/${KEPT}.md`]);
  });

  it('refuses the saves of another window made from the text before the restore, keeping them in one conflict copy beside the restored page', async () => {
    const id = 'n_0100_seen';
    const { repo: restoring } = windowRepository();
    const { repo: other } = windowRepository({ label: 'win-1' });
    await restoring.upsertNode(contractPage(id, { bodyMd: 'Before.' }));
    expect(Object.fromEntries(await other.loadBodies([id]))).toEqual({ [id]: 'Before.' });
    await restoring.replaceKnowledgeBase({ nodes: [contractPage(id, { title: 'Restored', bodyMd: 'Restored.' })] });

    // An editor saving as the user types: every save is refused, one copy keeps the newest text.
    for (const typed of ['Before. Typed', 'Before. Typed more.']) {
      await expect(other.upsertNode(contractPage(id, { bodyMd: typed }))).rejects.toMatchObject({
        name: 'PageRestorePendingError',
        copy: expect.stringContaining(`${id}.conflict-`),
      });
    }
    const copies = readdirSync(vault.file('t_0001')).filter((name) => name.startsWith(`${id}.conflict-`));
    expect(copies).toHaveLength(1);
    expect(readFileSync(vault.file('t_0001', copies[0]), 'utf8')).toMatch(/\nBefore\. Typed more\.\n$/);
    expect(readFileSync(live('t_0001', id), 'utf8')).toMatch(/\nRestored\.\n$/);
    expect(query(`SELECT title FROM nodes WHERE id = '${id}'`)).toEqual([{ title: 'Restored' }]);

    // Having read the restored text, the window saves as usual.
    expect(Object.fromEntries(await other.loadBodies([id]))).toEqual({ [id]: 'Restored.' });
    await other.upsertNode(contractPage(id, { title: 'Restored', bodyMd: 'Restored. Edited.' }));
    expect(readFileSync(live('t_0001', id), 'utf8')).toMatch(/\nRestored\. Edited\.\n$/);
  });

  it('keeps in a conflict copy a save of another window that lands while the restore still checks its pages, before its run is announced', async () => {
    const id = 'n_0100_early';
    const { repo: other } = windowRepository({ label: 'win-1' });
    await other.upsertNode(contractPage(id, { bodyMd: 'Before.' }));
    // The other window's editor saves while the restoring window checks the page files it will replace.
    let saveNow = false;
    const fs: RepositoryFs = {
      ...nodeRepositoryFs,
      async stat(path) {
        if (saveNow) {
          saveNow = false;
          await other.upsertNode(contractPage(id, { bodyMd: 'Before. Saved while it checks.' }));
        }
        return nodeRepositoryFs.stat(path);
      },
    };
    const { repo: restoring } = windowRepository({ fs });
    saveNow = true;
    await restoring.replaceKnowledgeBase({ nodes: [contractPage(id, { title: 'Restored', bodyMd: 'Before. Restored.' })] });

    expect(saveNow).toBe(false);
    expect(readFileSync(live('t_0001', id), 'utf8')).toMatch(/\nBefore\. Restored\.\n$/);
    const copies = readdirSync(vault.file('t_0001')).filter((name) => name.startsWith(`${id}.conflict-`));
    expect(copies.map((name) => readFileSync(vault.file('t_0001', name), 'utf8'))).toEqual([expect.stringMatching(/\nBefore\. Saved while it checks\.\n$/)]);

    // A restore that brings the text saved meanwhile keeps no copy of it.
    saveNow = true;
    await restoring.replaceKnowledgeBase({ nodes: [contractPage(id, { title: 'Again', bodyMd: 'Before. Saved while it checks.' })] });
    expect(readdirSync(vault.file('t_0001')).filter((name) => name.startsWith(`${id}.conflict-`))).toHaveLength(1);
  });

  it('waits for a save of another window that began before it, so the older text never lands over the restored one', async () => {
    const id = 'n_0100_slow';
    const { repo: restoring } = windowRepository();
    await restoring.upsertNode(contractPage(id, { bodyMd: 'Before.' }));
    // The other window's write of the live file is slow: it reaches the disk only when released.
    const slow = heldAt('writeTextFile', live('t_0001', id));
    const { repo: other } = windowRepository({ label: 'win-1', fs: slow.fs });
    const saving = other.upsertNode(contractPage(id, { bodyMd: 'Before. Saved slowly.' }));
    const saved = saving.then(
      () => 'saved',
      (error: Error) => error.name,
    );
    await slow.reached;
    const restore = await restoreStillWaiting(restoring, id);

    slow.release();
    await restore.done;
    expect(await saved).toBe('PageRestorePendingError');
    expect(readFileSync(live('t_0001', id), 'utf8')).toMatch(/\nRestored\.\n$/);
    expect(query(`SELECT title FROM nodes WHERE id = '${id}'`)).toEqual([{ title: 'Restored' }]);
    const copies = readdirSync(vault.file('t_0001')).filter((name) => name.startsWith(`${id}.conflict-`));
    expect(copies.map((name) => readFileSync(vault.file('t_0001', name), 'utf8'))).toEqual([expect.stringMatching(/\nBefore\. Saved slowly\.\n$/)]);
    expect(query('SELECT count(*) AS n FROM page_write')).toEqual([{ n: 0 }]);

    // A mark left by a window that died while writing holds no restore back once its lease is over.
    query(`INSERT INTO page_write (token, owner, started_at) VALUES ('wgone', '1|win-3|l3', ${Date.now() - PAGE_WRITE_LEASE_MS - 1})`);
    await restoring.replaceKnowledgeBase({ nodes: [contractPage(id, { title: 'Again', bodyMd: 'Again.' })] });
    expect(readFileSync(live('t_0001', id), 'utf8')).toMatch(/\nAgain\.\n$/);
    expect(query('SELECT count(*) AS n FROM page_write')).toEqual([{ n: 0 }]);
  });

  it('waits for a delete of another window that began before it, and refuses one begun after, so the restored file stays', async () => {
    const id = 'n_0100_gone';
    const { repo: restoring } = windowRepository();
    await restoring.upsertNode(contractPage(id, { bodyMd: 'Before.' }));
    // The other window's removal of the live file is slow: it reaches the disk only when released.
    const slow = heldAt('remove', live('t_0001', id));
    const { repo: other } = windowRepository({ label: 'win-1', fs: slow.fs });
    const deleting = other.deleteNode(id);
    await slow.reached;
    const restore = await restoreStillWaiting(restoring, id);
    const { repo: third } = windowRepository({ label: 'win-2' });
    await expect(third.deleteNode(id)).rejects.toMatchObject({ name: 'PageRestorePendingError' });

    slow.release();
    await Promise.all([deleting, restore.done]);
    expect(readFileSync(live('t_0001', id), 'utf8')).toMatch(/\nRestored\.\n$/);
    expect(query(`SELECT title FROM nodes WHERE id = '${id}'`)).toEqual([{ title: 'Restored' }]);
    expect(query('SELECT count(*) AS n FROM page_write')).toEqual([{ n: 0 }]);
  });
});

/** A file system whose `op` on `path` waits until released; `reached` settles once it is waiting. */
function heldAt(op: 'writeTextFile' | 'remove', path: string): { fs: RepositoryFs; reached: Promise<void>; release: () => void } {
  let release = () => {};
  const released = new Promise<void>((resolve) => (release = resolve));
  let arrived = () => {};
  const reached = new Promise<void>((resolve) => (arrived = resolve));
  const hold = async (at: string) => {
    if (at !== path) return;
    arrived();
    await released;
  };
  const fs: RepositoryFs =
    op === 'remove'
      ? { ...nodeRepositoryFs, remove: async (at) => (await hold(at), nodeRepositoryFs.remove(at)) }
      : { ...nodeRepositoryFs, writeTextFile: async (at, text) => (await hold(at), nodeRepositoryFs.writeTextFile(at, text)) };
  return { fs, reached, release };
}

/** Starts a whole-base restore of the page and checks that it is still preparing 300 ms on; `done` is its end. */
async function restoreStillWaiting(repo: DesktopRepository, id: string): Promise<{ done: Promise<void> }> {
  let restored = false;
  const restore = repo.replaceKnowledgeBase({ nodes: [contractPage(id, { title: 'Restored', bodyMd: 'Restored.' })] }).then(() => {
    restored = true;
  });
  await new Promise((resolve) => setTimeout(resolve, 300));
  expect(restored).toBe(false);
  expect(query('SELECT state FROM restore_run')).toEqual([{ state: 'preparing' }]);
  return { done: restore };
}

/** The run id in the first temp file name the log shows. */
function runIdOf(log: string[]): string {
  const match = /\.md\.(r[0-9a-z]+)\.restore-tmp/.exec(log.join('\n'));
  return match ? match[1] : '';
}

describe('held page files', () => {
  it('waits for a held file, reads the page from its temp file, keeps an outside change, and moves it once free', async () => {
    await withOldBase();
    const file = live('t_0001', KEPT);
    const held = new Set([file]);
    const { repo, heard } = windowRepository({ fs: holdingFs(held) });
    await repo.replaceKnowledgeBase(newBase());

    // Committed: the rows are new, the held file still old.
    expect(storedBase(query)).toEqual(expectedRows(newBase()));
    expect(heard.pending.at(-1)).toEqual([file]);
    expect(readFileSync(file, 'utf8')).toBe(expectedTree(oldBase())[`t_0001/${KEPT}.md`]);
    expect(await repo.stillWaiting([file, live('t_0003', MOVER)])).toEqual([file]);
    expect((await repo.loadBodies([KEPT])).get(KEPT)).toBe(newBase().nodes[0].bodyMd);
    expect(repo.restores.retrying).toBe(true);

    // Another restore now is refused; a page written now goes to the temp file.
    const second = windowRepository({ label: 'win-2', pageLoad: 'l2', openWindows: async () => ['main', 'win-2'], fs: holdingFs(held) });
    await expect(second.repo.replaceKnowledgeBase(oldBase())).rejects.toMatchObject({
      name: 'RestoreUnfinishedError',
      message:
        'A restore is not finished yet (an earlier restore still has page files to move). Close any program holding the page files; Zemro finishes it on its own',
    });
    await repo.upsertNode({ ...newBase().nodes[0], title: 'Written while held' });
    expect(readFileSync(file, 'utf8')).not.toContain('Written while held');

    // The holder changes the file: its text is kept before the restore replaces it.
    const outside = 'Text saved by the program that held the file.\n';
    writeFileSync(file, outside);
    expect(await repo.settleRuns()).toEqual([file]);
    const copies = () => readdirSync(vault.file('t_0001')).filter((name) => name.includes('.conflict-'));
    expect(copies()).toHaveLength(1);
    expect(readFileSync(vault.file('t_0001', copies()[0]), 'utf8')).toBe(outside);

    held.clear();
    expect(await second.repo.settleRuns()).toEqual([]);
    expect(readFileSync(file, 'utf8')).toContain('title: Written while held');
    expect(copies()).toHaveLength(1);
    expect(restoreBookkeeping(query).runs).toBe(0);
    expect(readdirSync(vault.file('t_0001')).filter((name) => name.endsWith('.restore-tmp'))).toEqual([]);
    // The window that started the retries ends them and tells the others to reload the volumes.
    expect(await repo.settleRuns()).toEqual([]);
    expect(repo.restores.retrying).toBe(false);
    expect(heard.notices).toEqual([{ nodes: [KEPT] }, { trees: true, nodes: [] }]);
    expect(heard.pending.at(-1)).toEqual([]);
  });
});

describe('settling runs left behind', () => {
  /** A preparing run as a window leaves it when it closes half way: a temp file written, a folder made. */
  function leavePreparingRun(owner: string): { temp: string; folder: string } {
    const folder = vault.file('t_0007');
    mkdirSync(folder);
    const temp = join(folder, restoreTempName(ADDED, 'r1'));
    writeFileSync(temp, 'half a restore');
    query(
      `INSERT INTO restore_run (id, state, started_at, owner, lease_until, created_dirs, old_dirs) VALUES ` +
        `('r1', 'preparing', 'x', '${owner}', '', '${JSON.stringify([folder])}', '[]');` +
        `INSERT INTO restore_step (run_id, kind, src, dst, page_id) VALUES ('r1', 'move', '${temp}', '${join(folder, `${ADDED}.md`)}', '${ADDED}')`,
    );
    return { temp, folder };
  }

  it('looks once on a start with no run left behind, and reports nothing waiting', async () => {
    await withOldBase();
    const { repo, heard } = windowRepository();
    await repo.db();
    const before = vault.db.log.length;
    expect(await repo.settleRuns()).toEqual([]);
    expect(vault.db.log.slice(before).filter((sql) => sql.includes('restore_run'))).toHaveLength(1);
    expect(heard.pending.at(-1)).toEqual([]);
    expect(repo.restores.retrying).toBe(false);
  });

  it('leaves a preparing run of an open window alone, and undoes it once that window is gone', async () => {
    await withOldBase();
    const { temp, folder } = leavePreparingRun('123456789|win-2|lother');
    let open = ['main', 'win-2'];
    const { repo } = windowRepository({ openWindows: async () => open });
    await expect(repo.replaceKnowledgeBase(newBase())).rejects.toMatchObject({
      name: 'RestoreInProgressError',
      message: 'Another restore is still running. Try again once it has finished',
    });
    expect(existsSync(temp)).toBe(true);

    open = ['main'];
    const started = Date.now();
    await repo.settleRuns();
    // Another window of this application gets a grace time: it may be committing right now.
    expect(Date.now() - started).toBeGreaterThanOrEqual(deadRunGraceMs - 50);
    expect(existsSync(temp) || existsSync(folder)).toBe(false);
    expectBase(oldBase());
  });

  it('undoes a preparing run of another application run at once, and finishes one that commits during the grace time', async () => {
    await withOldBase();
    const gone = leavePreparingRun('987|main|lgone');
    const { repo } = windowRepository();
    await repo.settleRuns();
    expect(existsSync(gone.temp) || existsSync(gone.folder)).toBe(false);
    expect(restoreBookkeeping(query).runs).toBe(0);

    // The owner, a window of this application that is not open, commits while this one waits.
    const { temp, folder } = leavePreparingRun('123456789|win-5|l5');
    const { repo: other, heard } = windowRepository({ label: 'win-2', pageLoad: 'l2', openWindows: async () => ['main', 'win-2'] });
    const settling = other.settleRuns();
    await new Promise((resolve) => setTimeout(resolve, deadRunGraceMs / 3));
    query("UPDATE restore_run SET state = 'committed'");
    expect(await settling).toEqual([]);
    expect(existsSync(temp)).toBe(false);
    expect(readFileSync(join(folder, `${ADDED}.md`), 'utf8')).toBe('half a restore');
    // It took the finished run over from a gone window: every window reloads.
    expect(heard.replaced).toEqual([true]);
    expect(restoreBookkeeping(query).runs).toBe(0);
  });
});
