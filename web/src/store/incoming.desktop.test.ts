// Language versions and whole volumes brought in by inbox messages, through
// the store over the desktop repository on a temporary vault and zemro.db.

import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { InboxItem } from '../model/change';
import type { Volume, WikiNode } from '../model/types';
import { createAppStore, type AppStore } from './appStore';
import type { DesktopRepository } from './desktop/repository';
import { nodeRepositoryFs } from './testing/nodeVault';
import { contractPage } from './testing/repositoryContract';
import { disposeTemplate, openTestVault, type TestVault } from './testing/nodeVault';
import {
  checkSnapshot,
  readSnapshotText,
  setCommunityVolumeClient,
  type CommunityVolumeClient,
} from './slices/incoming';
import { IncomingRefusedError } from './slices/errors';

vi.setConfig({ testTimeout: 120_000, hookTimeout: 60_000 });
afterAll(() => disposeTemplate());

const T0 = Date.parse('2025-03-01T10:00:00.000Z');
const LATER = T0 + 3_600_000;

let vault: TestVault;
let repo: DesktopRepository;
let clock = T0;

beforeEach(async () => {
  vault = await openTestVault();
  repo = vault.repository();
  clock = T0;
  // The test messages live in no inbox, so resolving them only logs.
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vault.dispose();
  setCommunityVolumeClient(null);
  vi.restoreAllMocks();
});

function q<T = Record<string, unknown>>(sql: string): T[] {
  return vault.db.query<T>(sql);
}

async function hydrated(pages: WikiNode[] = [], volumes: Volume[] = [], repository: DesktopRepository = repo): Promise<AppStore> {
  for (const volume of volumes) await repository.upsertTree(volume);
  if (pages.length > 0) await repository.writeBatch({ nodes: pages });
  const store = createAppStore({ repository: () => repository, now: () => clock });
  await store.getState().hydrate();
  expect(store.getState().hydrateError).toBeNull();
  await store.getState().settleWrites();
  return store;
}

function everything(): { tables: Record<string, unknown[]>; files: string[] } {
  const names = q<{ name: string }>("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  const tables = Object.fromEntries(names.map(({ name }) => [name, q(`SELECT * FROM "${name}" ORDER BY rowid`)]));
  const files: string[] = [];
  const walk = (dir: string, prefix: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      if (entry.isDirectory()) walk(join(dir, entry.name), `${prefix}${entry.name}/`);
      else files.push(`${prefix}${entry.name}:${readFileSync(join(dir, entry.name), 'utf8')}`);
    }
  };
  walk(vault.wikiRoot, '');
  return { tables, files };
}

function translation(title: string, lang: string, extra: Record<string, unknown> = {}): InboxItem {
  return {
    id: `local_agent_${title}_${lang}`,
    source: 'claude',
    createdAt: new Date(T0).toISOString(),
    payload: { type: 'translation', title, lang, body_md: `${title} in ${lang}. Inline \\(x\\) math.`, ...extra } as InboxItem['payload'],
  };
}

const SHELVED: Volume = { id: 't_0002_shlf', name: 'Old', status: 'archived', createdAt: '2024-01-01T00:00:00.000Z', archivedAt: '2024-06-01T00:00:00.000Z' };

describe('acceptTranslation', () => {
  const pages = [
    contractPage('n_0001_aaaa', { title: 'Entropy', categoryPath: 'Physics', bodyMd: 'Disorder.' }),
    contractPage('n_0002_bbbb', { title: 'Entropy', categoryPath: 'Information', bodyMd: 'Surprise.' }),
    contractPage('n_0003_cccc', { title: 'Kernel', categoryPath: 'Systems', bodyMd: 'Core.' }),
    contractPage('n_0004_dddd', { title: 'Archived idea', categoryPath: 'Old', bodyMd: 'Shelved.', treeId: SHELVED.id }),
  ];

  it('stores the version on the page the title and chapter name, or refuses with the code that says why', async () => {
    const store = await hydrated(pages, [SHELVED]);
    const cases: [InboxItem, string | null, string?][] = [
      [translation('Entropy', 'Deutsch', { category_path: 'Information' }), 'n_0002_bbbb:de'],
      [translation('entropy', 'german'), 'n_0001_aaaa:de'],
      [translation('Kernel', 'de'), 'n_0003_cccc:de'],
      [translation('Kernel', 'pt-BR'), 'n_0003_cccc:pt'],
      [translation('Kernel', 'Klingonish'), null, 'translation_lang_unrecognized'],
      [translation('Entropy', 'de', { category_path: 'Chemistry' }), null, 'translation_target_ambiguous'],
      [translation('Nowhere', 'de'), null, 'translation_target_unresolved'],
      [translation('Archived idea', 'de'), null, 'translation_target_unresolved'],
      [translation('Kernel', 'de', { body_md: '   ' }), null, 'translation_body_missing'],
      [translation('Kernel', 'de', { body_md: 42 }), null, 'translation_body_missing'],
    ];
    for (const [item, id, code] of cases) {
      const label = JSON.stringify(item.payload);
      if (id) {
        await store.getState().acceptTranslation(item);
        const row = q<{ lang: string; body_md: string; node_id: string }>(`SELECT * FROM node_translations WHERE id = '${id}'`)[0];
        expect(row?.node_id, label).toBe(id.split(':')[0]);
        expect(row.body_md, label).toContain('Inline $x$ math.');
      } else {
        const before = q('SELECT * FROM node_translations');
        const error = await store.getState().acceptTranslation(item).then(() => null, (e: unknown) => e);
        expect(error, label).toBeInstanceOf(IncomingRefusedError);
        expect((error as IncomingRefusedError).code, label).toBe(code);
        expect(q('SELECT * FROM node_translations'), label).toEqual(before);
      }
    }
    const refusal = (await store.getState().acceptTranslation(translation('Archived idea', 'de')).catch((e: unknown) => e)) as IncomingRefusedError;
    expect(refusal.otherVolume).toBe(true);
    const unknown = (await store.getState().acceptTranslation(translation('Nowhere', 'de')).catch((e: unknown) => e)) as IncomingRefusedError;
    expect(unknown.otherVolume).toBe(false);
  });

  it('replaces an earlier version of the language and keeps its creation time', async () => {
    const store = await hydrated(pages);
    await store.getState().acceptTranslation(translation('Kernel', 'de'));
    clock = LATER;
    await store.getState().acceptTranslation(translation('Kernel', 'Deutsch', { body_md: 'Der Kern.', summary: 'Kurz $$y$$' }));
    const rows = q<{ body_md: string; created_at: string; updated_at: string; summary: string }>("SELECT * FROM node_translations WHERE node_id = 'n_0003_cccc'");
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ body_md: 'Der Kern.', created_at: new Date(T0).toISOString(), updated_at: new Date(LATER).toISOString(), summary: 'Kurz $$y$$' });
    expect(store.getState().translations.filter((t) => t.nodeId === 'n_0003_cccc')).toHaveLength(1);
  });
});

function snapshot(count: number, extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    title: '  Shared physics  ',
    nodes: Array.from({ length: count }, (_, i) => ({
      title: ` Page ${i} `,
      categoryPath: i % 2 ? 'Mechanics / Waves / Deep / Deeper' : 'Optics',
      summary: 'A page.',
      bodyMd: `Body ${i}.`,
      tags: ['t'],
      links: 'not a list',
      ...(i === 1 ? { order: 7.5 } : {}),
      quizzes: i === 0 ? [{ kind: 'truefalse', prompt: 'Light bends.', answer: true }] : [],
      translations: i === 0 ? [{ lang: 'Deutsch', summary: ' Eine Seite ', bodyMd: 'Inhalt.' }, { lang: 'Klingonish', bodyMd: 'x' }, { lang: 'fr', bodyMd: '  ' }] : [],
    })),
    categories: [
      { path: 'Optics', order: 2 },
      { path: 'Acoustics/Rooms/Too/Deep', order: 5 },
      { path: '  ', order: 9 },
    ],
    ...extra,
  };
}

describe('importSnapshotIntoNewVolume', () => {
  it('writes the volume, its pages, quizzes and translations, and makes it the active volume', async () => {
    const store = await hydrated([contractPage('n_0007_keep', { title: 'Kept', bodyMd: 'Mine.' })]);
    const id = await store.getState().importSnapshotIntoNewVolume(snapshot(3));
    await store.getState().settleWrites();

    const volume = q<{ name: string; status: string; empty_categories: string; category_order: string }>(`SELECT * FROM trees WHERE id = '${id}'`)[0];
    expect(volume.name).toBe('Shared physics');
    expect(JSON.parse(volume.empty_categories)).toEqual(['Acoustics/Rooms']);
    expect(JSON.parse(volume.category_order)).toEqual({ Optics: 2, 'Acoustics/Rooms': 5 });
    const rows = q<{ id: string; title: string; category_path: string; sort_order: number; links: string }>(
      `SELECT id, title, category_path, sort_order, links FROM nodes WHERE tree_id = '${id}' ORDER BY id`,
    );
    expect(rows.map((r) => [r.id.slice(0, 6), r.title, r.category_path, r.sort_order, JSON.parse(r.links)])).toEqual([
      ['n_0008', 'Page 0', 'Optics', 0, []],
      ['n_0009', 'Page 1', 'Mechanics/Waves', 7.5, []],
      ['n_0010', 'Page 2', 'Optics', 2, []],
    ]);
    const first = rows[0].id;
    expect(q(`SELECT id, answer FROM quiz WHERE node_id = '${first}'`)).toEqual([{ id: `${first}_q0`, answer: 'true' }]);
    expect(q('SELECT id, lang, summary FROM node_translations')).toEqual([{ id: `${first}:de`, lang: 'de', summary: 'Eine Seite' }]);
    expect(readFileSync(vault.file(id, `${first}.md`), 'utf8')).toContain('Body 0.');

    expect(store.getState().activeTreeId).toBe(id);
    expect(q<{ id: string; status: string }>('SELECT id, status FROM trees ORDER BY id')).toEqual([
      { id: 't_0001', status: 'archived' },
      { id, status: 'active' },
    ]);

    expect(store.getState().nodes.filter((p) => p.treeId === id)).toHaveLength(3);
  });

  it('takes 500 pages and refuses 501 before anything is written', async () => {
    const store = await hydrated();
    const before = everything();
    await expect(store.getState().importSnapshotIntoNewVolume(snapshot(501))).rejects.toThrow('import_too_large');
    expect(everything()).toEqual(before);
    const id = await store.getState().importSnapshotIntoNewVolume(snapshot(500));
    expect(q<{ n: number }>(`SELECT COUNT(*) AS n FROM nodes WHERE tree_id = '${id}'`)[0].n).toBe(500);
  });

  it('leaves nothing behind when a page file cannot be written part-way', async () => {
    let writes = 0;
    const failing = vault.repository({
      fs: {
        ...nodeRepositoryFs,
        writeTextFile: async (path, text) => {
          if ((path.endsWith('.md') || path.endsWith('.restore-tmp')) && ++writes === 3) throw new Error('disk full');
          return nodeRepositoryFs.writeTextFile(path, text);
        },
      },
    });
    const store = await hydrated([], [], failing);
    const before = everything();
    await expect(store.getState().importSnapshotIntoNewVolume(snapshot(4))).rejects.toThrow('disk full');
    expect(everything()).toEqual(before);
    expect(store.getState().trees.map((v) => v.name)).not.toContain('Shared physics');
    expect(store.getState().nodes).toHaveLength(0);
  });
});

describe('snapshot checks', () => {
  it('refuses a snapshot whose fields are not what they claim, and one too big to read', () => {
    const cases: [unknown, string][] = [
      [null, 'import_download_failed'],
      [{ title: 'x' }, 'import_download_failed'],
      [{ title: 3, nodes: [] }, 'import_snapshot_invalid'],
      [{ nodes: [{ title: 'a' }] }, 'import_snapshot_invalid'],
      [{ nodes: [{ title: { toString: 1 }, bodyMd: 'b' }] }, 'import_snapshot_invalid'],
      [{ nodes: [{ title: 'a', bodyMd: 'b', summary: ['x'] }] }, 'import_snapshot_invalid'],
      [{ nodes: [{ title: 'a', bodyMd: 'b', translations: [{ lang: 'de', bodyMd: 5 }] }] }, 'import_snapshot_invalid'],
      [{ nodes: [], categories: [{ path: 1 }] }, 'import_snapshot_invalid'],
    ];
    for (const [value, code] of cases) {
      expect(() => checkSnapshot(value), JSON.stringify(value)).toThrow(code);
    }
    expect(() => readSnapshotText('{"nodes": [')).toThrow('import_download_failed');
    expect(() => readSnapshotText(`{"nodes": [], "title": "${'x'.repeat(33 * 1024 * 1024)}"}`)).toThrow('import_snapshot_invalid');
  });
});

describe('importCommunityVolume', () => {
  const item: InboxItem = {
    id: 'c1',
    source: 'community',
    createdAt: new Date(T0).toISOString(),
    payload: { type: 'import', title: 'Shared', volumeId: 'vol-1', versionId: 'ver-1' },
  };

  function client(body: string | null, recorded: string[]): CommunityVolumeClient {
    return {
      userId: async () => 'u1',
      versionContentRef: async (version) => (body === null ? null : `volumes/${version}.json`),
      downloadVolume: async () => body ?? '',
      recordImport: async (volume, version) => void recorded.push(`${volume}/${version}`),
    };
  }

  it('asks for a sign-in without an account, and refuses a download that is not a volume', async () => {
    const store = await hydrated();
    await expect(store.getState().importCommunityVolume(item)).rejects.toThrow('import_signin_required');
    store.setState({ user: { id: 'u1', email: null, avatarUrl: null, name: null } });
    setCommunityVolumeClient(client(null, []));
    await expect(store.getState().importCommunityVolume(item)).rejects.toThrow('import_download_failed');
    setCommunityVolumeClient(client('{"title": "no pages"}', []));
    await expect(store.getState().importCommunityVolume(item)).rejects.toThrow('import_download_failed');
    expect(q('SELECT id FROM trees')).toHaveLength(1);
  });

  it('imports the downloaded volume, counts the import and takes the message off the list', async () => {
    const store = await hydrated();
    const recorded: string[] = [];
    store.setState({ user: { id: 'u1', email: null, avatarUrl: null, name: null }, inboxItems: [item], pendingImport: { item } });
    setCommunityVolumeClient(client(JSON.stringify(snapshot(2)), recorded));
    await store.getState().importCommunityVolume(item);
    expect(recorded).toEqual(['vol-1/ver-1']);
    expect(store.getState().inboxItems).toEqual([]);
    expect(store.getState().pendingImport).toBeNull();
    expect(q<{ n: number }>("SELECT COUNT(*) AS n FROM nodes")[0].n).toBe(2);
  });
});
