// Paths written into notes: names of pasted images, references relative to the
// note, their resolution back to workspace paths, and the rewriting of a
// note's relative references after it moved. Pure text work; nothing throws.
import { percentDecoded } from '../model/values';

const PASTED_TYPES: Record<string, string> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/gif': 'gif',
  'image/webp': 'webp',
  'image/svg+xml': 'svg',
  'image/bmp': 'bmp',
};

/** Whether a clipboard file of this type is pasted as an image. */
export const isPastedImageType = (type: string): boolean => type in PASTED_TYPES;

const two = (n: number) => String(n).padStart(2, '0');

/** "<note name>-YYYYMMDD-HHMMSS.<ext>" in local time; the name cleaned of path and control characters, "image" when nothing is left. */
export function pastedImageName(notePath: string, type: string, time: Date): string {
  const file = notePath.split('/').pop() ?? '';
  const stem = file.includes('.') ? file.slice(0, file.lastIndexOf('.')) : file;
  let name = stem
    // eslint-disable-next-line no-control-regex
    .replace(/[\\/:*?"<>|\u0000-\u001f\u007f]/g, '')
    .trim()
    .replace(/\s+/g, '-')
    .replace(/^\.+/, '');
  if (name === '') name = 'image';
  const date = `${time.getFullYear()}${two(time.getMonth() + 1)}${two(time.getDate())}`;
  const clock = `${two(time.getHours())}${two(time.getMinutes())}${two(time.getSeconds())}`;
  return `${Array.from(name).slice(0, 60).join('')}-${date}-${clock}.${PASTED_TYPES[type] ?? 'png'}`;
}

/** %-encodes the characters that would break a Markdown link target. */
export function encodeLinkPath(path: string): string {
  return path.replace(/[ ()<>[\]#%]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0')}`);
}

const folderOf = (path: string): string[] => path.split('/').filter(Boolean).slice(0, -1);

/** The link from the note's folder to a workspace path, encoded. */
export function relativeLink(notePath: string, target: string): string {
  const from = folderOf(notePath);
  const to = target.split('/').filter(Boolean);
  let shared = 0;
  while (shared < from.length && shared < to.length - 1 && from[shared] === to[shared]) shared++;
  const parts = [...from.slice(shared).map(() => '..'), ...to.slice(shared)];
  return encodeLinkPath(parts.join('/'));
}

const SCHEME_ADDRESS = /^[a-z][a-z0-9+.-]*:\/\//i;
const ABSOLUTE = /^(?:[a-z]:[\\/]|[\\/])/i;

/** A reference that names a local file: a "file://" address, or text that is neither an address with "://" nor "data:". */
export function isLocalReference(reference: string): boolean {
  return /^file:\/\//i.test(reference) || !(SCHEME_ADDRESS.test(reference) || /^data:/i.test(reference));
}

export const isAbsoluteReference = (reference: string): boolean => ABSOLUTE.test(reference);

/** Whether a resolved reference lies outside the workspace: absolute, an absolute file address, or above its root. */
export const isOutsideReference = (resolved: string): boolean =>
  ABSOLUTE.test(resolved) || /^file:/i.test(resolved) || resolved.replace(/\\/g, '/').split('/').includes('..');

/** Segments of a path walked from `start` (backslashes count as "/"), "." dropped and ".." applied; none when it climbs above `start`'s root. */
function plainSegments(path: string, start: string[] = []): string[] | null {
  const out = [...start];
  for (const segment of path.replace(/\\/g, '/').split('/')) {
    if (segment === '' || segment === '.') continue;
    if (segment === '..') {
      if (out.length === 0) return null;
      out.pop();
    } else out.push(segment);
  }
  return out;
}

/** The workspace path a path relative to the note's folder names; none when it climbs above the workspace root or names no entry. */
export function notePathOf(notePath: string, relative: string): string | null {
  const segments = plainSegments(relative, folderOf(notePath));
  return segments && segments.length > 0 ? segments.join('/') : null;
}

/** The workspace path of an absolute file path inside the workspace folder, else none. */
function insideWorkspace(path: string, workspace: string | null): string | null {
  if (!workspace) return null;
  const file = plainSegments(path);
  const folder = plainSegments(workspace);
  if (!file || !folder || file.length <= folder.length) return null;
  // Drive letters and Windows folders compare without case; POSIX paths exactly.
  const fold = /^[a-z]:$/i.test(folder[0] ?? '') ? (s: string) => s.toLowerCase() : (s: string) => s;
  if (!folder.every((segment, i) => fold(segment) === fold(file[i]))) return null;
  return file.slice(folder.length).join('/');
}

/**
 * The workspace path a note's reference points at; the reference itself when
 * it is an address, absolute, or climbs above the workspace root. A "file:///"
 * address names an absolute path: inside `workspace` (the workspace folder's
 * absolute path) it is that file's workspace path, elsewhere it stays as written.
 */
export function resolveNoteLink(notePath: string, reference: string, workspace: string | null = null): string {
  let ref: string;
  const absoluteFile = /^file:\/\/\//i.test(reference);
  if (/^file:\/\//i.test(reference)) ref = reference.replace(/^file:\/\//i, '');
  else if (SCHEME_ADDRESS.test(reference) || /^data:/i.test(reference)) return reference;
  else ref = reference;
  ref = percentDecoded(ref);
  // "file:///C:/x" holds a drive path after its third slash.
  if (absoluteFile && /^\/[a-z]:[\\/]/i.test(ref)) ref = ref.slice(1);
  if (absoluteFile) return insideWorkspace(ref, workspace) ?? reference;
  if (ABSOLUTE.test(ref)) return reference;
  return plainSegments(ref, folderOf(notePath))?.join('/') ?? reference;
}

const FENCE = /^\s*(`{3,}|~{3,})/;
// An optional "!", a label, then a target (angle-bracketed or without spaces and ")") and an optional quoted title.
const LINK = /(\\?)(!?\[(?:[^\]\\]|\\.)*\]\()(<[^>\n]*>|[^\s)]+)((?:\s+"[^"]*")?\s*\))/g;

function isUnder(path: string, folder: string): boolean {
  return path === folder || path.startsWith(`${folder}/`);
}

function rebaseTarget(target: string, oldPath: string, newPath: string, movedFolder: { from: string; to: string } | null): string {
  const angled = target.startsWith('<') && target.endsWith('>');
  const inner = angled ? target.slice(1, -1) : target;
  if (/^[a-z][a-z0-9+.-]*:/i.test(inner) || inner.startsWith('#') || inner.startsWith('/') || inner === '') return target;
  const hash = inner.indexOf('#');
  const address = hash >= 0 ? inner.slice(0, hash) : inner;
  const fragment = hash >= 0 ? inner.slice(hash) : '';
  let resolved = resolveNoteLink(oldPath, address);
  if (resolved === address && address.replace(/\\/g, '/').split('/').includes('..')) return target;
  if (isAbsoluteReference(resolved)) return target;
  if (movedFolder && isUnder(resolved, movedFolder.from)) resolved = movedFolder.to + resolved.slice(movedFolder.from.length);
  const link = relativeLink(newPath, resolved) + fragment;
  return angled ? `<${link}>` : link;
}

/** Rewrites the links of one line outside its inline code spans. */
function rebaseLine(line: string, rewrite: (target: string) => string): string {
  let out = '';
  let at = 0;
  const code = /(`+)[\s\S]*?\1/g;
  const spans: [number, number][] = [];
  for (let m = code.exec(line); m; m = code.exec(line)) spans.push([m.index, m.index + m[0].length]);
  for (const [from, to] of [...spans, [line.length, line.length] as [number, number]]) {
    out += line.slice(at, from).replace(LINK, (all, escape: string, head: string, target: string, tail: string) =>
      escape ? all : `${head}${rewrite(target)}${tail}`,
    );
    out += line.slice(from, to);
    at = to;
  }
  return out;
}

/**
 * A note's text with its relative links rewritten for its new place. Fenced
 * blocks, inline code, escaped links, addresses, "#" and "/" targets stay as
 * written; targets inside `movedFolder` move with it.
 */
export function rebaseLinks(text: string, oldPath: string, newPath: string, movedFolder?: { from: string; to: string }): string {
  if (folderOf(oldPath).join('/') === folderOf(newPath).join('/')) return text;
  let fence: string | null = null;
  return text
    .split('\n')
    .map((line) => {
      const open = FENCE.exec(line);
      if (open) {
        const char = open[1][0];
        if (fence === null) fence = char;
        else if (fence === char) fence = null;
        return line;
      }
      if (fence !== null) return line;
      return rebaseLine(line, (target) => rebaseTarget(target, oldPath, newPath, movedFolder ?? null));
    })
    .join('\n');
}
