// Test helpers for whole-base restores: two small knowledge bases that differ
// in every way a restore must handle (a page kept in its volume, one moving to
// another volume, one gone, one new, a volume gone and one new), and a snapshot
// of a vault as the database and the file tree show it.

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import type { Volume, WikiNode } from '../../model/types';
import type { KnowledgeBaseInput } from '../desktop/restore';
import { bodyHash, frontMatterWriter } from '../pageFile';
import { contractPage } from './repositoryContract';

export const KEPT = 'n_0001_keep';
export const MOVER = 'n_0002_move';
export const GONE = 'n_0003_gone';
export const ADDED = 'n_0004_新しい';

const T0 = '2024-05-01T08:00:00.000Z';
const T1 = '2024-06-01T08:00:00.000Z';

const volume = (id: string, status: 'active' | 'archived'): Volume => ({ id, name: id, status, createdAt: T0, archivedAt: null, updatedAt: T0 });

export function oldBase(): KnowledgeBaseInput {
  return {
    nodes: [
      contractPage(KEPT, { title: 'Kept, old', bodyMd: 'Old text of the kept page.' }),
      contractPage(MOVER, { title: 'Mover, old', bodyMd: 'Old mover.' }),
      contractPage(GONE, { title: 'Gone', treeId: 't_0002', bodyMd: 'Only in the old base.' }),
    ],
    trees: [volume('t_0001', 'active'), volume('t_0002', 'archived')],
    sources: [{ id: 's_0001_aaaa', importedAt: T0, title: 'Old chat', summaryMd: 'old' }],
    quizzes: [{ id: `${KEPT}_q1`, nodeId: KEPT, kind: 'truefalse', prompt: 'Old claim', answer: 'true' }],
    reviewLog: [{ nodeId: KEPT, quizId: `${KEPT}_q1`, reviewedAt: T0, correct: true }],
    tombstones: [],
  };
}

export function newBase(): KnowledgeBaseInput {
  return {
    nodes: [
      contractPage(KEPT, { title: 'Kept, new', bodyMd: 'New text of the kept page.\n\nWith a second paragraph.', updatedAt: T1 }),
      contractPage(MOVER, { title: 'Mover, new', treeId: 't_0003', bodyMd: 'The mover in its new volume.', updatedAt: T1 }),
      contractPage(ADDED, { title: 'Added', treeId: 't_0003', bodyMd: '', updatedAt: T1 }),
    ],
    trees: [volume('t_0001', 'active'), volume('t_0003', 'archived')],
    sources: [{ id: 's_0002_bbbb', importedAt: T1, title: 'New chat', summaryMd: 'new' }],
    quizzes: [
      { id: `${ADDED}_q1`, nodeId: ADDED, kind: 'mcq', prompt: 'Pick', answer: 'a', options: ['a', 'b'] },
      { id: `${KEPT}_q2`, nodeId: KEPT, kind: 'truefalse', prompt: 'New claim', answer: 'false' },
    ],
    translations: [{ id: `${KEPT}:de`, nodeId: KEPT, lang: 'de', summary: 's', bodyMd: 'Neu', createdAt: T1, updatedAt: T1 }],
    annotations: [
      { id: 'a_1', nodeId: ADDED, lang: null, quote: 'q', prefix: '', suffix: '', note: 'n', color: 'sage', createdAt: T1, updatedAt: T1 },
    ],
    reviewLog: [
      { nodeId: ADDED, quizId: `${ADDED}_q1`, reviewedAt: T1, correct: false },
      { nodeId: KEPT, quizId: '', reviewedAt: T1, correct: true },
    ],
    dailyStats: [
      { id: '2024-06-01|t_0001', date: '2024-06-01', treeId: 't_0001', totalPages: 3, internalizedPages: 1, meanIntervalDays: 2, updatedAt: T1 },
    ],
    internalizedEvents: [{ id: `${KEPT}|entered|${T1}`, nodeId: KEPT, treeId: 't_0001', at: T1, kind: 'entered' }],
    tombstones: [{ id: GONE, kind: 'node', deletedAt: T1 }],
  };
}

function volumeOfPage(page: WikiNode): string {
  return page.treeId || 't_0001';
}

/** The wiki's folders (with a trailing "/") and page files with their texts, as a base leaves them. */
export function expectedTree(base: KnowledgeBaseInput): Record<string, string> {
  const tree: Record<string, string> = {};
  for (const page of base.nodes) {
    tree[`${volumeOfPage(page)}/`] = '';
    tree[`${volumeOfPage(page)}/${page.id}.md`] = frontMatterWriter({ ...page, treeId: volumeOfPage(page) });
  }
  return tree;
}

/** Every folder and file under the root, relative, folders with a trailing "/". */
export function fileTree(root: string): Record<string, string> {
  const tree: Record<string, string> = {};
  const walk = (dir: string) => {
    for (const name of readdirSync(dir).sort()) {
      const path = join(dir, name);
      const rel = relative(root, path).split('\\').join('/');
      if (statSync(path).isDirectory()) {
        tree[`${rel}/`] = '';
        walk(path);
      } else {
        tree[rel] = readFileSync(path, 'utf8');
      }
    }
  };
  walk(root);
  return tree;
}

type Query = (sql: string) => Record<string, unknown>[];

/** What the database holds of a base, as the sqlite3 tool reads it. */
export function storedBase(query: Query) {
  return {
    pages: query('SELECT id, title, tree_id, md_path FROM nodes ORDER BY id'),
    trees: query('SELECT id FROM trees ORDER BY id').map((row) => row.id),
    sources: query('SELECT id FROM sources ORDER BY id').map((row) => row.id),
    quizzes: query('SELECT id FROM quiz ORDER BY id').map((row) => row.id),
    reviewLog: query('SELECT node_id, quiz_id, correct FROM review_log ORDER BY id'),
    tombstones: query('SELECT id FROM tombstones ORDER BY id').map((row) => row.id),
  };
}

/** The rows a base puts in the database, in `storedBase`'s shape. */
export function expectedRows(base: KnowledgeBaseInput) {
  const ids = (list: { id: string }[] | undefined) => (list ?? []).map((item) => item.id).sort();
  return {
    pages: [...base.nodes]
      .sort((a, b) => (a.id < b.id ? -1 : 1))
      .map((page) => ({ id: page.id, title: page.title, tree_id: volumeOfPage(page), md_path: `${volumeOfPage(page)}/${page.id}.md` })),
    trees: ids(base.trees),
    sources: ids(base.sources),
    quizzes: ids(base.quizzes),
    reviewLog: (base.reviewLog ?? []).map((entry) => ({ node_id: entry.nodeId, quiz_id: entry.quizId, correct: entry.correct ? 1 : 0 })),
    tombstones: ids(base.tombstones),
  };
}

/** The bookkeeping a finished restore leaves: one "all" mark, one stat row per page, no run. */
export function restoreBookkeeping(query: Query) {
  return {
    marks: query('SELECT kind, tree_id, node_id FROM sync_mark'),
    pageStat: query('SELECT id, tree_id, stat, body_hash FROM page_stat ORDER BY id'),
    runs: query('SELECT count(*) AS n FROM restore_run')[0].n,
    steps: query('SELECT count(*) AS n FROM restore_step')[0].n,
    suspended: query("SELECT value FROM sync_meta WHERE key = 'suspend'")[0].value,
  };
}

export function expectedBookkeeping(base: KnowledgeBaseInput) {
  return {
    marks: [{ kind: 'all', tree_id: '', node_id: '' }],
    pageStat: [...base.nodes]
      .sort((a, b) => (a.id < b.id ? -1 : 1))
      .map((page) => ({ id: page.id, tree_id: volumeOfPage(page), stat: '', body_hash: bodyHash(page.bodyMd) })),
    runs: 0,
    steps: 0,
    suspended: 0,
  };
}
