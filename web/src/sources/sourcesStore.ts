// The sources view's one store: which tabs are open and which is active, each
// tab's link history, the layout, the web tabs' records, the recent files, the
// file tree's small interface state and the files drawn into the agent's
// context. Every action changes memory at once; only the main window writes
// the tab state and the recent list to local storage, so an application
// window never overwrites the main window's tabs.
import { create } from 'zustand';

import { currentWindowLabel, isMainWindow, takeStartupFile } from '../shell/windows';
import { emptyHistory, mapHistory, pruneHistory, pushLimited, recordNavigation, withoutEntry, type HistoryMap, type TabHistory } from './tabHistory';
import { hasOwnNavigation, isWebKey, isWorkspaceFile, newWebTabId, savedPageTabId, WEB_PREFIX } from './tabKeys';
import {
  MAX_RECENT,
  MAX_TABS,
  readRecent,
  readStoredTabs,
  readTreeSort,
  writeRecent,
  writeStoredTabs,
  writeTreeSort,
  type Layout,
  type RecentFile,
  type TreeSort,
  type WebRecord,
} from './tabStorage';

export type { Layout, RecentFile, TreeSort, WebRecord } from './tabStorage';
export type { TabHistory } from './tabHistory';

export type CreateKind = 'note' | 'drawing' | 'folder';

export interface Creating {
  dir: string;
  kind: CreateKind;
  newTab: boolean;
}

export interface DeleteTarget {
  path: string;
  name: string;
  isDir: boolean;
}

export interface SourcesState {
  workspace: string | null;
  ready: boolean;
  tabs: string[];
  activeTab: number;
  openPath: string | null;
  web: Record<string, WebRecord>;
  layout: Layout;
  history: HistoryMap;
  recent: RecentFile[];
  mentions: string[];
  excluded: string[];
  included: string[];
  selectedDir: string;
  creating: Creating | null;
  placed: string[];
  renaming: string | null;
  deleting: DeleteTarget | null;
  historyFor: string | null;
  treeExpand: { all: boolean; n: number };
  treeVersion: number;
  treeSort: TreeSort;
  revealed: { path: string } | null;
  dragging: string | null;
  overTabs: boolean;
  movingTab: string | null;

  setWorkspace(path: string | null): void;
  open(key: string, from?: string): void;
  openInNewTab(key: string, from?: string): void;
  openWeb(url: string): string;
  updateWeb(id: string, patch: Partial<WebRecord>): void;
  activate(index: number): void;
  close(key?: string): void;
  moveTab(from: number, to: number): void;
  goBack(key: string): void;
  goForward(key: string): void;
  setLayout(layout: Layout): void;
  moved(from: string, to: string): void;
  removed(path: string): void;
  select(dir: string): void;
  startCreate(kind: CreateKind, dir?: string, options?: { newTab?: boolean }): void;
  cancelCreate(): void;
  place(path: string): void;
  unplace(prefix?: string): void;
  startRename(path: string): void;
  cancelRename(): void;
  askDelete(target: DeleteTarget | null): void;
  openHistory(path: string): void;
  closeHistory(): void;
  toggleExpandAll(): void;
  refreshTree(): void;
  setTreeSort(sort: TreeSort): void;
  reveal(path: string): void;
  setDragging(path: string | null): void;
  setOverTabs(over: boolean): void;
  setMovingTab(key: string | null): void;
  mention(path: string): void;
  unmention(path: string): void;
  toggleContext(path: string): void;
}

/** What the store needs of its window; tests pass their own. */
export interface SourcesEnvironment {
  isMainWindow(): boolean;
  takeStartupFile(): string | null;
  now(): number;
  newWebTabId(): string;
}

export const windowEnvironment: SourcesEnvironment = {
  isMainWindow,
  takeStartupFile,
  now: () => Date.now(),
  newWebTabId: () => newWebTabId(),
};

/** The web view id of a saved page in this window. */
export const savedPageTabIdHere = (path: string): string => savedPageTabId(path, currentWindowLabel());

const clampIndex = (index: number, length: number) => (length === 0 ? 0 : Math.min(Math.max(0, Math.trunc(index) || 0), length - 1));
const without = (list: readonly string[], item: string) => list.filter((entry) => entry !== item);
const toggled = (list: readonly string[], item: string) => (list.includes(item) ? without(list, item) : [...list, item]);

type Data = Omit<SourcesState, { [K in keyof SourcesState]: SourcesState[K] extends (...args: never[]) => unknown ? K : never }[keyof SourcesState]>;

function initialData(): Data {
  return {
    workspace: null,
    ready: false,
    tabs: [],
    activeTab: 0,
    openPath: null,
    web: {},
    layout: 'single',
    history: {},
    recent: [],
    mentions: [],
    excluded: [],
    included: [],
    selectedDir: '',
    creating: null,
    placed: [],
    renaming: null,
    deleting: null,
    historyFor: null,
    treeExpand: { all: false, n: 0 },
    treeVersion: 0,
    treeSort: readTreeSort(),
    revealed: null,
    dragging: null,
    overTabs: false,
    movingTab: null,
  };
}

export function createSourcesStore(env: SourcesEnvironment = windowEnvironment) {
  return create<SourcesState>()((set, get) => {
    const persistTabs = () => {
      const s = get();
      if (!env.isMainWindow() || s.workspace === null) return;
      writeStoredTabs(s.workspace, s.tabs, s.openPath, s.layout, s.web);
    };
    const persistRecent = () => {
      const s = get();
      if (!env.isMainWindow() || s.workspace === null) return;
      writeRecent(s.workspace, s.recent);
    };

    /** Makes the tab at `index` the shown one; a workspace file enters the recent list. */
    const show = (tabs: string[], index: number, history: HistoryMap, extra: Partial<Data> = {}) => {
      const activeTab = clampIndex(index, tabs.length);
      const openPath = tabs[activeTab] ?? null;
      set({ ...extra, tabs, activeTab, openPath, history });
      if (isWorkspaceFile(openPath)) {
        const s = get();
        const recent = [{ path: openPath, at: env.now() }, ...s.recent.filter((r) => r.path !== openPath)].slice(0, MAX_RECENT);
        set({ recent, mentions: without(s.mentions, openPath), excluded: without(s.excluded, openPath) });
        persistRecent();
      }
      persistTabs();
    };

    /** `key` in place of the active tab; the replaced key's history goes, `key` inherits it as its back list. */
    const replaceActive = (key: string) => {
      const s = get();
      const replaced = s.tabs[s.activeTab];
      const tabs = [...s.tabs];
      tabs[s.activeTab] = key;
      let history = withoutEntry(s.history, replaced);
      if (!hasOwnNavigation(key) && !hasOwnNavigation(replaced)) {
        const before = s.history[replaced] ?? emptyHistory();
        history = { ...history, [key]: { back: pushLimited(before.back, replaced), forward: [] } };
      }
      show(tabs, s.activeTab, history);
    };

    const activateExisting = (index: number, key: string, from?: string) => {
      const s = get();
      const history = from === undefined ? s.history : recordNavigation(s.history, from, key);
      show(s.tabs, index, history);
    };

    const travel = (key: string, direction: 'back' | 'forward') => {
      const s = get();
      const index = s.tabs.indexOf(key);
      const entry: TabHistory = s.history[key] ?? emptyHistory();
      const list = entry[direction];
      const target = list[list.length - 1];
      if (index < 0 || target === undefined) return;
      const existing = s.tabs.indexOf(target);
      if (existing >= 0) {
        show(s.tabs, existing, s.history);
        return;
      }
      const rest = list.slice(0, -1);
      const moved: TabHistory =
        direction === 'back' ? { back: rest, forward: pushLimited(entry.forward, key) } : { back: pushLimited(entry.back, key), forward: rest };
      const tabs = [...s.tabs];
      tabs[index] = target;
      show(tabs, index, { ...withoutEntry(s.history, key), [target]: moved });
    };

    return {
      ...initialData(),

      setWorkspace(path) {
        const s = get();
        if (s.ready && s.workspace === path) return;
        const stored = env.isMainWindow() && path !== null ? readStoredTabs(path) : null;
        const tabs = stored?.tabs ?? [];
        const activeTab = clampIndex(stored?.active ?? 0, tabs.length);
        set({
          ready: true,
          workspace: path,
          tabs,
          activeTab,
          openPath: tabs[activeTab] ?? null,
          history: {},
          layout: stored?.layout ?? 'single',
          web: stored?.web ?? {},
          recent: path === null ? [] : readRecent(path),
          mentions: [],
          excluded: [],
          included: [],
          selectedDir: '',
          creating: null,
          placed: [],
        });
        if (path !== null) {
          const file = env.takeStartupFile();
          if (file) get().open(file);
        }
      },

      open(key, from) {
        const s = get();
        const index = s.tabs.indexOf(key);
        if (index >= 0) activateExisting(index, key, from);
        else if (s.tabs.length === 0) show([key], 0, s.history);
        else replaceActive(key);
      },

      openInNewTab(key, from) {
        const s = get();
        const index = s.tabs.indexOf(key);
        if (index >= 0) {
          activateExisting(index, key, from);
          return;
        }
        if (s.tabs.length >= MAX_TABS) {
          // A fifth item never adds a tab: it takes the place of the tab it was opened from, else the active one.
          const fromIndex = from === undefined ? -1 : s.tabs.indexOf(from);
          if (fromIndex >= 0 && fromIndex !== s.activeTab) set({ activeTab: fromIndex, openPath: s.tabs[fromIndex] });
          get().open(key);
          return;
        }
        const tabs = [...s.tabs, key];
        show(tabs, tabs.length - 1, from === undefined ? s.history : recordNavigation(s.history, from, key));
      },

      openWeb(url) {
        const id = env.newWebTabId();
        const key = `${WEB_PREFIX}${id}`;
        set((s) => ({ web: { ...s.web, [id]: { url, title: '' } } }));
        const s = get();
        if (s.tabs.length >= MAX_TABS) replaceActive(key);
        else show([...s.tabs, key], s.tabs.length, s.history);
        return key;
      },

      updateWeb(id, patch) {
        const s = get();
        const record = s.web[id];
        if (!record) return;
        set({ web: { ...s.web, [id]: { ...record, ...patch } } });
        if ('url' in patch || 'title' in patch) persistTabs();
      },

      activate(index) {
        const s = get();
        if (index < 0 || index >= s.tabs.length || index === s.activeTab) return;
        show(s.tabs, index, s.history);
      },

      close(key) {
        const s = get();
        const target = key ?? s.openPath;
        const index = target === null ? -1 : s.tabs.indexOf(target);
        if (target === null || index < 0) return;
        const tabs = s.tabs.filter((_, i) => i !== index);
        const activeTab = index < s.activeTab ? s.activeTab - 1 : Math.min(s.activeTab, tabs.length - 1);
        const history = withoutEntry(s.history, target);
        if (index === s.activeTab) {
          show(tabs, activeTab, history);
          return;
        }
        set({ tabs, activeTab: clampIndex(activeTab, tabs.length), history, included: without(s.included, target) });
        persistTabs();
      },

      moveTab(from, to) {
        const s = get();
        const n = s.tabs.length;
        if (from === to || from < 0 || to < 0 || from >= n || to >= n) return;
        const tabs = [...s.tabs];
        const [key] = tabs.splice(from, 1);
        tabs.splice(to, 0, key);
        set({ tabs, activeTab: s.openPath === null ? 0 : tabs.indexOf(s.openPath) });
        persistTabs();
      },

      goBack: (key) => travel(key, 'back'),
      goForward: (key) => travel(key, 'forward'),

      setLayout(layout) {
        set({ layout });
        persistTabs();
      },

      moved(from, to) {
        const map = (p: string) => (p === from ? to : p.startsWith(`${from}/`) ? to + p.slice(from.length) : p);
        const mapList = (list: readonly string[]) => [...new Set(list.map(map))];
        const s = get();
        const tabs = s.tabs.map(map);
        const seen = new Set<string>();
        const recent = s.recent.map((r) => ({ ...r, path: map(r.path) })).filter((r) => !seen.has(r.path) && !!seen.add(r.path));
        set({
          tabs,
          openPath: tabs[s.activeTab] ?? null,
          recent,
          mentions: mapList(s.mentions),
          excluded: mapList(s.excluded),
          included: mapList(s.included),
          selectedDir: map(s.selectedDir),
          history: mapHistory(s.history, map),
          placed: s.placed.filter((p) => map(p) === p),
        });
        persistRecent();
        persistTabs();
      },

      removed(path) {
        const gone = (p: string) => p === path || p.startsWith(`${path}/`);
        const keep = (list: readonly string[]) => list.filter((p) => !gone(p));
        const s = get();
        const tabs = keep(s.tabs);
        const survivor = s.openPath !== null && !gone(s.openPath) ? tabs.indexOf(s.openPath) : -1;
        const activeTab = survivor >= 0 ? survivor : clampIndex(s.activeTab, tabs.length);
        set({
          tabs,
          activeTab,
          openPath: tabs[activeTab] ?? null,
          recent: s.recent.filter((r) => !gone(r.path)),
          mentions: keep(s.mentions),
          excluded: keep(s.excluded),
          included: keep(s.included),
          placed: keep(s.placed),
          selectedDir: gone(s.selectedDir) ? '' : s.selectedDir,
          history: pruneHistory(s.history, gone),
        });
        persistRecent();
        persistTabs();
      },

      select: (dir) => set({ selectedDir: dir }),
      startCreate: (kind, dir, options) => set((s) => ({ creating: { dir: dir ?? s.selectedDir, kind, newTab: options?.newTab === true } })),
      cancelCreate: () => set({ creating: null }),
      place: (path) => set((s) => ({ placed: [...without(s.placed, path), path] })),
      unplace: (prefix) => set((s) => ({ placed: prefix === undefined ? [] : s.placed.filter((p) => !p.startsWith(`${prefix}/`)) })),
      startRename: (path) => set({ renaming: path, creating: null }),
      cancelRename: () => set({ renaming: null }),
      askDelete: (target) => set({ deleting: target }),
      openHistory: (path) => set({ historyFor: path }),
      closeHistory: () => set({ historyFor: null }),
      toggleExpandAll: () =>
        set((s) => {
          const all = !s.treeExpand.all;
          return { treeExpand: { all, n: s.treeExpand.n + 1 }, ...(all ? {} : { placed: [] }) };
        }),
      refreshTree: () => set((s) => ({ treeVersion: s.treeVersion + 1 })),
      setTreeSort(sort) {
        writeTreeSort(sort);
        set({ treeSort: sort, placed: [] });
      },
      reveal: (path) => set((s) => ({ revealed: { path }, treeVersion: s.treeVersion + 1 })),
      setDragging: (path) => set({ dragging: path }),
      setOverTabs: (over) => set({ overTabs: over }),
      setMovingTab: (key) => set({ movingTab: key }),

      mention(path) {
        const s = get();
        const index = s.tabs.indexOf(path);
        if (index >= 0) {
          if (index !== s.activeTab && !s.included.includes(path)) set({ included: [...s.included, path] });
        } else if (!s.mentions.includes(path)) {
          set({ mentions: [...s.mentions, path] });
        }
      },
      unmention: (path) => set((s) => ({ mentions: without(s.mentions, path), excluded: without(s.excluded, path) })),
      toggleContext(path) {
        const s = get();
        const index = s.tabs.indexOf(path);
        if (index >= 0 && index !== s.activeTab && !isWebKey(path)) set({ included: toggled(s.included, path), excluded: without(s.excluded, path) });
        else set({ excluded: toggled(s.excluded, path) });
      },
    };
  });
}

export type SourcesStore = ReturnType<typeof createSourcesStore>;

/** This window's sources store. */
export const useSourcesStore: SourcesStore = createSourcesStore();
