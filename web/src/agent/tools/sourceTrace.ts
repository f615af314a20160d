// Where saved knowledge came from. Every successful file read is remembered
// for its connection and chat; a save later turns the reads of its chat (or of
// its connection, outside the panel) and the files that chat's transcript
// names into a source trace: the workspace's key and the files with their PDF
// pages. Paths outside the workspace never enter a trace.
import { keyedFolder } from '../../desktop/workspaceKey';
import { canonicalSourceTrace } from '../../model/records';
import type { SourceTrace } from '../../model/types';
import { isPlainObject } from '../../model/values';
import type { TranscriptItem } from '../adapters';
import type { ToolContext, ToolResult } from '../catalogue';
import { connectionChat } from '../connectionChats';

/** Reads remembered per window; the oldest go first. */
export const READ_RECORD_LIMIT = 2_000;
/** PDF pages one read records at most. */
export const PAGES_PER_READ = 50;

export interface ReadRecord {
  /** -1 when the call named none. */
  conn: number;
  chatId: string | null;
  path: string;
  page?: number;
}

export interface ReadRecords {
  /** Remembers what a `zemro_read_file` result read; refusals and unreadable files are left out. */
  record(context: ToolContext, result: ToolResult): void;
  list(): readonly ReadRecord[];
}

export function createReadRecords(chatOf: (conn: number) => string | null | undefined = connectionChat, limit: number = READ_RECORD_LIMIT): ReadRecords {
  const records: ReadRecord[] = [];
  return {
    record(context, result) {
      const facts = result.structuredContent;
      if (result.isError || !facts || facts.found !== true || facts.readable === false || typeof facts.path !== 'string') return;
      const conn = Number.isInteger(context.conn) ? context.conn : -1;
      const chatId = context.panel ? (chatOf(conn) ?? null) : null;
      const path = facts.path;
      const range = Array.isArray(facts.pages) ? facts.pages : typeof facts.page === 'number' ? [facts.page, facts.page] : null;
      const [first, last] = range ?? [];
      if (facts.kind === 'pdf' && typeof first === 'number' && typeof last === 'number') {
        for (let page = first; page <= Math.min(last, first + PAGES_PER_READ - 1); page++) records.push({ conn, chatId, path, page });
      } else {
        records.push({ conn, chatId, path });
      }
      if (records.length > limit) records.splice(0, records.length - limit);
    },
    list: () => records,
  };
}

/** This window's reads. */
export const readRecords = createReadRecords();

/**
 * A path as the trace keeps it: "/"-separated and relative to the workspace
 * without a leading "./"; an absolute one only when inside the workspace
 * (letter case aside); null for one with a ".." segment, outside, or empty.
 */
export function tracePath(raw: string, folder: string): string | null {
  let path = raw.replace(/\\/g, '/');
  if (path.startsWith('./')) path = path.slice(2);
  if (/^(\/|[a-zA-Z]:)/.test(path)) {
    const root = `${keyedFolder(folder).replace(/\/+$/, '')}/`;
    if (!path.toLowerCase().startsWith(root.toLowerCase())) return null;
    path = path.slice(root.length);
  }
  if (path === '' || path.split('/').includes('..')) return null;
  return path;
}

interface NamedFile {
  path: string;
  page?: number;
}

const stringOf = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

/** The files a chat's transcript names: a message's file, its mentions and file quotes, and each finished read step's files. */
export function transcriptFiles(items: readonly TranscriptItem[]): NamedFile[] {
  const named: NamedFile[] = [];
  for (const item of items) {
    if (item.kind === 'user' && isPlainObject(item.context)) {
      const context = item.context;
      const about = context.kind === 'file' ? stringOf(context.path) : null;
      if (about) named.push({ path: about });
      for (const mention of Array.isArray(context.mentions) ? context.mentions : []) {
        const path = stringOf(mention);
        if (path) named.push({ path });
      }
      for (const quote of Array.isArray(context.quotes) ? context.quotes : []) {
        if (!isPlainObject(quote) || quote.source !== 'file') continue;
        const path = stringOf(quote.path);
        if (!path) continue;
        const page = isPlainObject(quote.locator) ? quote.locator.page : undefined;
        named.push(typeof page === 'number' && Number.isInteger(page) && page > 0 ? { path, page } : { path });
      }
    }
    if (item.kind === 'step' && item.status === 'done') {
      const paths = new Set<string>(item.reads ?? []);
      if (item.file?.action === 'read') paths.add(item.file.path);
      for (const path of paths) if (stringOf(path)) named.push({ path });
    }
  }
  return named;
}

export interface TraceSources {
  /** The workspace open in the sources view; null when none is. */
  workspace(): Promise<string | null>;
  /** The workspace the agent panel works in. */
  panelWorkspace(): Promise<string | null>;
  /** A chat's transcript; empty when it cannot be read. */
  transcript(chatId: string): Promise<readonly TranscriptItem[]>;
  keyOf(folder: string): Promise<string>;
  records(): readonly ReadRecord[];
  chatOf(conn: number): string | null | undefined;
}

/** The trace of what this call's chat (or connection) read and named; undefined when there is nothing to tell. */
export async function buildSourceTrace(context: ToolContext, sources: TraceSources): Promise<SourceTrace | undefined> {
  const folder = await sources.workspace();
  if (!folder) return undefined;
  const registered = context.panel ? (sources.chatOf(context.conn) ?? null) : null;
  const panelFolder = registered !== null ? await sources.panelWorkspace() : null;
  const chatId = registered !== null && panelFolder !== null && keyedFolder(panelFolder) === keyedFolder(folder) ? registered : null;

  const named: NamedFile[] = sources
    .records()
    .filter((record) => (chatId !== null ? record.chatId === chatId : record.conn === context.conn))
    .map(({ path, page }) => (page === undefined ? { path } : { path, page }));
  if (chatId !== null) named.push(...transcriptFiles(await sources.transcript(chatId)));

  const pages = new Map<string, Set<number>>();
  for (const file of named) {
    const path = tracePath(file.path, folder);
    if (path === null) continue;
    const kept = pages.get(path) ?? new Set<number>();
    if (file.page !== undefined) kept.add(file.page);
    pages.set(path, kept);
  }
  const files = [...pages].map(([path, set]) => {
    const sorted = [...set].sort((a, b) => a - b);
    return sorted.length > 0 ? { path, pages: sorted } : { path };
  });
  return canonicalSourceTrace({ chatId: chatId ?? undefined, workspaceKey: await sources.keyOf(folder), files });
}

