// The page screen's three small interface keys in local storage, and the
// clock that decides when a visit counts as a view.

import { localStore } from '../../model/localStore';

export const CHAPTER_NAV_TOP_KEY = 'zemro.chapterNavTop';
export const DETAILS_COLLAPSED_KEY = 'zemro.nodeDetailsCollapsed';
export const PAGE_LANG_KEY = 'zemro.pageLang';

/** A visit counts as a view once the page has been on screen this long. */
export const VIEW_DWELL_MS = 5_000;

function read(key: string): string | null {
  try {
    return localStore()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(key: string, value: string | null): void {
  try {
    const s = localStore();
    if (!s) return;
    if (value === null) s.removeItem(key);
    else s.setItem(key, value);
  } catch {
    // Storage full or refused: the choice lasts only while the screen is open.
  }
}

// ---- Chapter contents tab ----

export const CHAPTER_NAV_MIN = 64;
/** Room kept below the tab (112) and above it (62). */
export const CHAPTER_NAV_RESERVE = 174;

export const defaultChapterNavTop = (windowHeight: number) => Math.round(windowHeight * 0.38);

export function clampChapterNavTop(top: number, windowHeight: number): number {
  return Math.max(CHAPTER_NAV_MIN, Math.min(top, windowHeight - CHAPTER_NAV_RESERVE));
}

/** The stored position, or the default when missing, not a number or not positive. */
export function readChapterNavTop(windowHeight: number): number {
  const raw = read(CHAPTER_NAV_TOP_KEY);
  const value = raw === null || raw.trim() === '' ? Number.NaN : Number(raw);
  const top = Number.isFinite(value) && value > 0 ? value : defaultChapterNavTop(windowHeight);
  return clampChapterNavTop(top, windowHeight);
}

export function writeChapterNavTop(top: number): void {
  write(CHAPTER_NAV_TOP_KEY, String(Math.round(top)));
}

// ---- Details aside ----

export const readDetailsCollapsed = (): boolean => read(DETAILS_COLLAPSED_KEY) === '1';

export function writeDetailsCollapsed(collapsed: boolean): void {
  write(DETAILS_COLLAPSED_KEY, collapsed ? '1' : '0');
}

// ---- Language version per page ----

function pageLangs(): Record<string, string> {
  const raw = read(PAGE_LANG_KEY);
  if (raw === null) return {};
  try {
    const value: unknown = JSON.parse(raw);
    if (typeof value !== 'object' || value === null || Array.isArray(value)) return {};
    const out: Record<string, string> = {};
    for (const [id, lang] of Object.entries(value)) if (typeof lang === 'string') out[id] = lang;
    return out;
  } catch {
    return {};
  }
}

export const readPageLang = (pageId: string): string | null => pageLangs()[pageId] ?? null;

/** Remembers the version chosen for a page; the base version (null) removes the page's entry. */
export function writePageLang(pageId: string, lang: string | null): void {
  const all = pageLangs();
  if (lang === null) delete all[pageId];
  else all[pageId] = lang;
  write(PAGE_LANG_KEY, JSON.stringify(all));
}

// ---- Counting a view ----

/** Sums the spans during which it runs; `take` hands the sum over and starts again from 0. */
export class ViewClock {
  private sum = 0;
  private since: number | null = null;

  constructor(private readonly now: () => number = () => performance.now()) {}

  run(on: boolean): void {
    if (on && this.since === null) this.since = this.now();
    else if (!on && this.since !== null) {
      this.sum += this.now() - this.since;
      this.since = null;
    }
  }

  total(): number {
    return this.sum + (this.since === null ? 0 : this.now() - this.since);
  }

  take(): number {
    const total = this.total();
    this.sum = 0;
    if (this.since !== null) this.since = this.now();
    return total;
  }
}
