// Wiki-link targets against the workspace's file list: which file a target
// names, the shortest target that names a file, and which targets name files
// that are not notes. A target is note text (an agent may have written it):
// it is only looked up in the list, never made into a path. Nothing throws.
import { extensionOf, fileKind } from '../../sources/fileKinds';

/** The characters a target may not hold. */
export const UNLINKABLE = /[[\]|#]/;

interface NameIndex {
  /** Lower-cased path without ".md" → the first path with that stem. */
  byStem: Map<string, string>;
  /** Lower-cased file name without ".md" → every path with that name. */
  byName: Map<string, string[]>;
}

const dropMd = (text: string) => text.replace(/\.md$/i, '');
const folderOf = (path: string) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');
const lastSegment = (path: string) => path.slice(path.lastIndexOf('/') + 1);

/** The lower-cased path without ".md": what a target's key is compared with. */
export const stemOf = (path: string): string => dropMd(path).toLowerCase();
/** The lower-cased file name without ".md". */
export const nameOf = (path: string): string => dropMd(lastSegment(path)).toLowerCase();

const indexes = new WeakMap<readonly string[], NameIndex>();

/** Built once per list. */
function indexOf(notes: readonly string[]): NameIndex {
  let index = indexes.get(notes);
  if (index) return index;
  index = { byStem: new Map(), byName: new Map() };
  for (const path of notes) {
    const stem = stemOf(path);
    if (!index.byStem.has(stem)) index.byStem.set(stem, path);
    const name = nameOf(path);
    const list = index.byName.get(name);
    if (list) list.push(path);
    else index.byName.set(name, [path]);
  }
  indexes.set(notes, index);
  return index;
}

const depth = (path: string) => path.split('/').length - 1;

/** Several candidates: the one beside the asking file, else the fewest folders, the shortest, the first in locale order. */
function pick(candidates: readonly string[], from: string): string {
  const here = folderOf(from);
  const beside = candidates.find((path) => folderOf(path) === here);
  if (beside !== undefined) return beside;
  return [...candidates].sort((a, b) => depth(a) - depth(b) || a.length - b.length || a.localeCompare(b))[0];
}

/** The key a target is looked up by: no leading "/", no ".md", trimmed, lower-cased. */
export function targetKey(target: string): string {
  return dropMd(target.replace(/\\/g, '/').trim().replace(/^\/+/, '')).trim().toLowerCase();
}

/** The file a target names in the list, or null. "/x" names exactly the path x; "a/x" a path ending in it; "x" a file named x. */
export function resolveWikiTarget(notes: readonly string[], target: string, from: string): string | null {
  const key = targetKey(target);
  if (key === '') return null;
  const index = indexOf(notes);
  if (target.replace(/\\/g, '/').trim().startsWith('/')) return index.byStem.get(key) ?? null;
  let candidates: readonly string[];
  if (key.includes('/')) {
    const exact = index.byStem.get(key);
    if (exact !== undefined) return exact;
    candidates = notes.filter((path) => stemOf(path).endsWith(`/${key}`));
  } else {
    candidates = index.byName.get(key) ?? [];
  }
  if (candidates.length === 0) return null;
  return candidates.length === 1 ? candidates[0] : pick(candidates, from);
}

/** The shortest target that names the path again from the asking file: its name, its path, or "/" and its path; null when none can. */
export function wikiTargetFor(notes: readonly string[], path: string, from: string): string | null {
  const bare = dropMd(path);
  for (const target of [dropMd(lastSegment(path)), bare, `/${bare}`]) {
    if (!UNLINKABLE.test(target) && resolveWikiTarget(notes, target, from) === path) return target;
  }
  return null;
}

/** Whether a text names a file that is not a note: its last segment has an extension other than ".md" of a kind the program shows. */
export function isLinkableFile(text: string): boolean {
  const last = lastSegment(text.replace(/\\/g, '/').trim());
  const ext = extensionOf(last);
  return ext !== '' && ext !== 'md' && fileKind(last) !== 'other';
}
