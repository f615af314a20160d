// The sources view's small state in local storage: per workspace the open tabs
// and the recently opened files, and the tree's sort for every workspace. A
// value that is not JSON or not of the expected shape reads as absent; storage
// failures are ignored.
import { readStored, writeStored } from '../model/localStore';
import { isExternalKey, webIdOf } from './tabKeys';

export type Layout = 'single' | 'row' | 'column';
export type TreeSort = 'name' | 'time';

export interface WebRecord {
  url: string;
  title: string;
  /** Only while a page loads. */
  loading?: boolean;
}

export interface RecentFile {
  path: string;
  at: number;
}

export interface StoredTabs {
  tabs: string[];
  active: number;
  layout: Layout;
  web: Record<string, WebRecord>;
}

export const MAX_TABS = 4;
export const MAX_RECENT = 20;

export const tabsKey = (workspace: string) => `zemro.desktop.tabs.${workspace}`;
export const recentKey = (workspace: string) => `zemro.desktop.recent.${workspace}`;
export const openFileKey = (workspace: string) => `zemro.desktop.openFile.${workspace}`;
export const TREE_SORT_KEY = 'zemro.desktop.treeSort';

function parsed(key: string): unknown {
  const text = readStored(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** The stored tabs of a workspace, or the one file of the older form; null when neither is there. */
export function readStoredTabs(workspace: string): StoredTabs | null {
  const stored = parsed(tabsKey(workspace));
  if (isRecord(stored) && Array.isArray(stored.tabs)) {
    const records = isRecord(stored.web) ? stored.web : {};
    const web: Record<string, WebRecord> = {};
    const tabs: string[] = [];
    for (const key of stored.tabs) {
      if (typeof key !== 'string' || isExternalKey(key)) continue;
      const id = webIdOf(key);
      if (id !== null) {
        const record = records[id];
        if (!isRecord(record) || typeof record.url !== 'string') continue;
        web[id] = { url: record.url, title: typeof record.title === 'string' ? record.title : '' };
      }
      tabs.push(key);
    }
    const kept = tabs.slice(0, MAX_TABS);
    for (const id of Object.keys(web)) if (!kept.includes(`web:${id}`)) delete web[id];
    const layout = stored.layout === 'row' || stored.layout === 'column' ? stored.layout : 'single';
    const active = typeof stored.active === 'number' && Number.isInteger(stored.active) ? stored.active : 0;
    return { tabs: kept, active, layout, web };
  }
  const older = parsed(openFileKey(workspace)) ?? readStored(openFileKey(workspace));
  if (typeof older === 'string' && older !== '' && !isExternalKey(older)) {
    return { tabs: [older], active: 0, layout: 'single', web: {} };
  }
  return null;
}

/** Writes what survives a restart: no outside files, the web records of the tabs kept. */
export function writeStoredTabs(workspace: string, tabs: readonly string[], openPath: string | null, layout: Layout, web: Record<string, WebRecord>): void {
  const kept = tabs.filter((key) => !isExternalKey(key));
  const active = openPath === null ? 0 : Math.max(0, kept.indexOf(openPath));
  const records: Record<string, WebRecord> = {};
  for (const key of kept) {
    const id = webIdOf(key);
    const record = id === null ? undefined : web[id];
    if (id !== null && record) records[id] = { url: record.url, title: record.title };
  }
  writeStored(tabsKey(workspace), JSON.stringify({ tabs: kept, active, layout, web: records }));
}

export function readRecent(workspace: string): RecentFile[] {
  const stored = parsed(recentKey(workspace));
  if (!Array.isArray(stored)) return [];
  return stored
    .filter((entry): entry is RecentFile => isRecord(entry) && typeof entry.path === 'string' && typeof entry.at === 'number')
    .map(({ path, at }) => ({ path, at }))
    .slice(0, MAX_RECENT);
}

export function writeRecent(workspace: string, recent: readonly RecentFile[]): void {
  writeStored(recentKey(workspace), JSON.stringify(recent));
}

export function readTreeSort(): TreeSort {
  return readStored(TREE_SORT_KEY) === 'time' ? 'time' : 'name';
}

export function writeTreeSort(sort: TreeSort): void {
  writeStored(TREE_SORT_KEY, sort);
}
