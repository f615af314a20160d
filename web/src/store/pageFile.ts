// The Markdown file of a page: where it lies under the wiki root, its header,
// how the body comes back out of it, and the small names and fingerprints the
// desktop repository derives from page files.

import { exists as fsExists, stat as fsStat } from '../desktop/fs';
import { DEFAULT_VOLUME_ID } from '../model/ids';
import type { WikiNode } from '../model/types';

// ---- Fingerprints ----

const FNV_OFFSET = 2166136261;
const FNV_PRIME = 16777619;

/** FNV-1a 32 over the text's UTF-16 code units (whole units, not bytes), unsigned. */
export function fnv1a32(text: string): number {
  let hash = FNV_OFFSET;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, FNV_PRIME);
  }
  return hash >>> 0;
}

/** `fnv1a32` as eight lower-case hexadecimal digits. */
export function fnv1aHex(text: string): string {
  return fnv1a32(text).toString(16).padStart(8, '0');
}

/** UTF-16 length, a colon and `fnv1aHex`: cheap to compare, stored per page. */
export function bodyHash(body: string): string {
  return `${body.length}:${fnv1aHex(body)}`;
}

// ---- Location ----

/** The page file's path relative to the wiki root, always with a slash. */
export function mdPath(page: Pick<WikiNode, 'id' | 'treeId'>): string {
  return `${page.treeId || DEFAULT_VOLUME_ID}/${page.id}.md`;
}

/** Joins path parts onto the wiki root with the root's own separator. */
export function joinWikiRoot(wikiRoot: string, parts: string[]): string {
  const separator = wikiRoot.includes('\\') ? '\\' : '/';
  const root = wikiRoot.replace(/[\\/]+$/, '');
  return [root, ...parts].join(separator);
}

/** Where the page file of `relativePath` (an `md_path`) lies. */
export function livePath(wikiRoot: string, relativePath: string): string {
  return joinWikiRoot(wikiRoot, relativePath.split('/'));
}

export function volumeFolder(wikiRoot: string, volumeId: string): string {
  return joinWikiRoot(wikiRoot, [volumeId]);
}

// ---- Header ----

// Plain YAML scalars that a reader would take for something else: indicators
// at the start, and words or digits that read as booleans, nulls, numbers or
// dates. Other editors show the header, so these are written quoted.
const YAML_INDICATOR_START = /^[-?>|&*!%@`]/;
const YAML_NOT_TEXT = [
  /^(?:true|false|yes|no|on|off|y|n|null|~)$/i,
  /^[-+]?(?:\d[\d_]*(?:\.[\d_]*)?|\.\d[\d_]*)(?:[eE][-+]?\d+)?$/,
  /^[-+]?\.(?:inf|nan)$/i,
  /^0x[0-9a-f_]+$/i,
  /^0o[0-7_]+$/i,
  /^0b[01_]+$/i,
  /^\d{4}-\d\d?-\d\d?(?:[Tt ].*)?$/,
];

function needsQuotes(value: string): boolean {
  if (value === '') return true;
  if (/[:#[\]{}"',\n]/.test(value)) return true;
  if (/^\s|\s$/.test(value)) return true;
  if (YAML_INDICATOR_START.test(value)) return true;
  return YAML_NOT_TEXT.some((pattern) => pattern.test(value));
}

/** A header value, bare when a YAML reader takes it back as the same text. */
export function yamlScalar(value: string): string {
  if (!needsQuotes(value)) return value;
  const escaped = value
    .replace(/[\r\n]+/g, ' ')
    .replace(/\\/g, '\\\\')
    .replace(/"/g, '\\"');
  return `"${escaped}"`;
}

export function yamlList(items: readonly string[]): string {
  return `[${items.map((item) => yamlScalar(String(item))).join(', ')}]`;
}

/** The page file text: the header block, the body as stored, one line feed. */
export function frontMatterWriter(page: WikiNode): string {
  const lines = ['---', `id: ${page.id}`];
  lines.push(`title: ${yamlScalar(page.title)}`);
  lines.push(`category_path: ${yamlScalar(page.categoryPath)}`);
  lines.push(`summary: ${yamlScalar(page.summary)}`);
  lines.push(`tags: ${yamlList(page.tags ?? [])}`);
  if (page.aliases && page.aliases.length > 0) lines.push(`aliases: ${yamlList(page.aliases)}`);
  if (typeof page.sourceRef === 'string' && page.sourceRef !== '') {
    lines.push(`source_ref: ${yamlScalar(page.sourceRef)}`);
  }
  lines.push(`provenance: ${page.provenance}`);
  lines.push(`locked: ${page.locked ? 'true' : 'false'}`);
  lines.push(`flag: ${page.flag}`);
  lines.push(`created_at: ${page.createdAt}`);
  lines.push(`updated_at: ${page.updatedAt}`);
  lines.push('---');
  return `${lines.join('\n')}\n${page.bodyMd}\n`;
}

const FRONT_MATTER = /^---\n([\s\S]*?)\n---\n?([\s\S]*)$/;

/**
 * The body of a page file; the header is dropped (the row is the record).
 * Files that other editors saved with a byte-order mark or CRLF line ends are
 * normalised first, so their header is recognised and never ends up in the
 * body, where the next save would keep it.
 */
export function frontMatterParser(text: string): string {
  const withoutBom = text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
  const normalised = withoutBom.startsWith('---\r\n') ? withoutBom.replace(/\r\n/g, '\n') : withoutBom;
  const match = FRONT_MATTER.exec(normalised);
  if (!match) return withoutBom;
  const rest = match[2];
  return rest.endsWith('\n') ? rest.slice(0, -1) : rest;
}

// ---- Files beside the live file ----

export interface FileStatus {
  size: number;
  /** Milliseconds since 1970; null when the file system gives none. */
  mtime: number | null;
}

export type StatFile = (path: string) => Promise<FileStatus>;
export type FileExists = (path: string) => Promise<boolean>;

/** Size and modification time of a file, "" when its status cannot be read. */
export async function liveSignature(path: string, stat: StatFile = fsStat): Promise<string> {
  let status: FileStatus;
  try {
    status = await stat(path);
  } catch {
    return '';
  }
  const mtime = typeof status.mtime === 'number' && Number.isFinite(status.mtime) ? String(Math.trunc(status.mtime)) : '';
  return `${status.size}:${mtime}`;
}

const SAFE_NAME = /^[A-Za-z0-9_-]{1,120}$/;

/** A hidden temp file for a restore, named so that unusual ids stay distinct and file-safe. */
export function restoreTempName(pageId: string, runId: string): string {
  const safe = SAFE_NAME.test(pageId)
    ? pageId
    : `${pageId.replace(/[^A-Za-z0-9_-]/g, '_').slice(0, 60)}~${fnv1aHex(pageId)}`;
  return `.${safe}.md.${runId}.restore-tmp`;
}

function two(n: number): string {
  return String(n).padStart(2, '0');
}

/** Local time as YYYYMMDD-HHMMSS. */
export function conflictStamp(time: Date): string {
  return (
    `${String(time.getFullYear()).padStart(4, '0')}${two(time.getMonth() + 1)}${two(time.getDate())}` +
    `-${two(time.getHours())}${two(time.getMinutes())}${two(time.getSeconds())}`
  );
}

/** The first free name for a copy of an outside edit that would otherwise be lost. */
export async function conflictCopyName(
  livePathOfPage: string,
  time: Date = new Date(),
  exists: FileExists = fsExists,
): Promise<string> {
  const base = livePathOfPage.replace(/\.md$/i, '');
  const stamp = conflictStamp(time);
  let candidate = `${base}.conflict-${stamp}.md`;
  for (let n = 2; await exists(candidate); n++) {
    candidate = `${base}.conflict-${stamp}-${n}.md`;
  }
  return candidate;
}
