// What an image reference in a reply or a note points at: a file of the open
// workspace, an address the page may load itself, or nothing it can show.
// Never throws; a reference it cannot place is shown as its text.
import { percentDecoded } from '../model/values';

export type ImageSource =
  | { kind: 'workspace'; path: string; name: string }
  | { kind: 'direct'; url: string; name: string }
  | { kind: 'text'; name: string };

const DIRECT = /^(https:\/\/|data:image\/)/i;
const SCHEME = /^[a-z][a-z0-9+.-]*:/i;
const DRIVE = /^[a-z]:\//i;

const lastSegment = (value: string): string => value.split(/[\\/]/).filter(Boolean).pop() ?? value;

/** The folder without a trailing slash, with forward slashes. */
const folderForm = (folder: string): string => folder.replace(/\\/g, '/').replace(/\/+$/, '');

/** The part of an absolute path inside `workspace`, or null. Drive-letter paths compare case-blind, as Windows does. */
function insideWorkspace(path: string, workspace: string | null): string | null {
  if (!workspace) return null;
  const root = folderForm(workspace);
  const caseBlind = DRIVE.test(root);
  const head = path.slice(0, root.length);
  const same = caseBlind ? head.toLowerCase() === root.toLowerCase() : head === root;
  if (!same || path[root.length] !== '/') return null;
  return path.slice(root.length + 1);
}

/** Segments resolved ("." dropped, ".." climbing); null when the path climbs out of the workspace. */
function normalised(path: string): string | null {
  const out: string[] = [];
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') {
      if (out.length === 0) return null;
      out.pop();
    } else out.push(part);
  }
  return out.length > 0 ? out.join('/') : null;
}

/**
 * Places `src`: "https://" and "data:image/" load directly; a plain path, a
 * %-encoded one or a "file://" address is a workspace path (an absolute one
 * only when it lies inside `workspace`, made relative); anything else is text.
 */
export function imageSource(src: string, workspace: string | null): ImageSource {
  const raw = src.trim();
  if (DIRECT.test(raw)) return { kind: 'direct', url: raw, name: lastSegment(raw.split(/[?#]/)[0]) };
  let path: string;
  if (/^file:\/\//i.test(raw)) {
    path = percentDecoded(raw.slice('file://'.length).replace(/^localhost\//i, '/')).replace(/\\/g, '/');
    if (/^\/[a-z]:\//i.test(path)) path = path.slice(1);
    if (!path.startsWith('/') && !DRIVE.test(path)) path = `/${path}`;
  } else {
    path = percentDecoded(raw).replace(/\\/g, '/');
    if (SCHEME.test(path) && !DRIVE.test(path)) return { kind: 'text', name: lastSegment(path) };
  }
  const name = lastSegment(path);
  let relative: string | null = path;
  if (path.startsWith('/') || DRIVE.test(path)) relative = insideWorkspace(path, workspace);
  const resolved = relative === null ? null : normalised(relative);
  return resolved === null ? { kind: 'text', name } : { kind: 'workspace', path: resolved, name: lastSegment(resolved) };
}
