// What agents are told about proposals still waiting in the inbox. An agent
// that edits a page must start from the version waiting for review, or the
// waiting changes are lost; and a page that exists only as a proposal cannot
// be edited by operations that address accepted pages.

import { chapterKey, targetChapterKey, titleKey } from './ingestMatch';
import { normalizeQuizzes } from './quiz';
import type { WikiNode } from './types';
import { isPlainObject } from './values';

export const PENDING_BEGIN = '----- BEGIN PENDING VERSION -----';
export const PENDING_END = '----- END PENDING VERSION -----';
export const NO_CHAPTER_SHOWN = '(no chapter; leave category_path empty)';
export const PENDING_QUIZZES_SHOWN = 20;

type Json = Record<string, unknown>;

/** The page an agent asks about. */
export interface PageReference {
  title: string;
  category_path?: string;
  id?: string;
  /** No other accepted page has this title. */
  titleUniqueInWiki?: boolean;
}

export interface PendingVersion {
  title: string;
  category_path: string;
  summary: string;
  body_md: string;
  quizzes?: unknown[];
}

export interface PendingState {
  draft?: PendingVersion;
  olderDrafts: number;
  notes: string[];
  /** Creation time of the newest version's item, in milliseconds. */
  draftProposedMs?: number;
}

export interface PendingPage {
  title: string;
  category_path: string;
}

const nonBlank = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';
const quoted = (text: string) => `"${text}"`;

function isIngest(payload: unknown): payload is Json {
  return isPlainObject(payload) && (payload.type === undefined || payload.type === 'ingest');
}

function changesetOps(payload: unknown): unknown[] {
  return isPlainObject(payload) && payload.type === 'changeset' && Array.isArray(payload.ops) ? payload.ops : [];
}

function ingestNodes(payload: unknown): unknown[] {
  return isIngest(payload) && Array.isArray(payload.nodes) ? payload.nodes : [];
}

/** Whether a target (mode "op") or a page node (mode "node") addresses the page. */
export function targetMatchesPage(target: unknown, ref: PageReference, mode: 'node' | 'op'): boolean {
  if (!isPlainObject(target)) return false;
  if (ref.id && target.id === ref.id) return true;
  if (!nonBlank(target.title) || titleKey(target.title) !== titleKey(ref.title)) return false;
  if (typeof ref.category_path !== 'string' || typeof target.category_path !== 'string') return true;
  if (mode === 'node') return chapterKey(target.category_path) === chapterKey(ref.category_path);
  return targetChapterKey(target.category_path) === targetChapterKey(ref.category_path) || ref.titleUniqueInWiki === true;
}

function versionFromNode(node: unknown): PendingVersion | null {
  if (!isPlainObject(node) || !nonBlank(node.title) || !nonBlank(node.body_md)) return null;
  const v: PendingVersion = {
    title: node.title.trim(),
    category_path: typeof node.category_path === 'string' ? node.category_path : '',
    summary: typeof node.summary === 'string' ? node.summary : '',
    body_md: node.body_md,
  };
  if (Array.isArray(node.quizzes) && node.quizzes.length) v.quizzes = node.quizzes;
  return v;
}

interface Found {
  version: PendingVersion;
  fromNode: boolean;
  chapterGiven: boolean;
  row: number;
}

const listLength = (v: unknown) => (Array.isArray(v) ? v.length : 0);

function titleOf(target: unknown): string | null {
  return isPlainObject(target) && nonBlank(target.title) ? target.title : null;
}

/** The newest pending version of a page and the other changes waiting for it, or null. */
export function pendingVersionFor(
  payloads: readonly unknown[],
  ref: PageReference,
  times?: readonly (string | number | null | undefined)[],
): PendingState | null {
  const found: Found[] = [];
  const notes: string[] = [];
  payloads.forEach((payload, row) => {
    const versions: Found[] = [];
    for (const node of ingestNodes(payload)) {
      if (!targetMatchesPage(node, ref, 'node')) continue;
      const version = versionFromNode(node);
      if (version) versions.push({ version, fromNode: true, chapterGiven: true, row });
    }
    for (const op of changesetOps(payload)) {
      if (!isPlainObject(op)) continue;
      switch (op.kind) {
        case 'update_page': {
          if (!targetMatchesPage(op.target, ref, 'op')) break;
          if (nonBlank(op.body_md)) {
            const target = op.target as Json;
            const given = typeof target.category_path === 'string';
            const chapter = given
              ? targetChapterKey(target.category_path) === ''
                ? ''
                : (target.category_path as string)
              : (ref.category_path ?? '');
            versions.push({
              version: {
                title: ref.title,
                category_path: chapter,
                summary: typeof op.summary === 'string' ? op.summary : '',
                body_md: op.body_md,
              },
              fromNode: false,
              chapterGiven: given,
              row,
            });
          } else if (nonBlank(op.summary)) {
            notes.push('summary change');
          }
          break;
        }
        case 'add_page': {
          if (!targetMatchesPage(op.node, ref, 'node')) break;
          const version = versionFromNode(op.node);
          if (version) versions.push({ version, fromNode: true, chapterGiven: true, row });
          break;
        }
        case 'edit_quizzes': {
          if (!targetMatchesPage(op.target, ref, 'op')) break;
          const counts = [
            [listLength(op.add), 'added'],
            [listLength(op.replace), 'replaced'],
            [listLength(op.remove), 'removed'],
          ] as const;
          const parts = counts.filter(([n]) => n > 0).map(([n, word]) => `${n} ${word}`);
          notes.push(`quiz changes (${parts.join(', ')})`);
          break;
        }
        case 'move':
          if (!targetMatchesPage(op.target, ref, 'op')) break;
          notes.push(
            nonBlank(op.to_category_path)
              ? `move to chapter ${quoted(op.to_category_path.trim())}`
              : 'reorder within its chapter',
          );
          break;
        case 'rename': {
          if (!targetMatchesPage(op.target, ref, 'op')) break;
          const title = nonBlank(op.new_title) ? op.new_title : null;
          const chapter = nonBlank(op.new_category_path) ? op.new_category_path : null;
          if (title && chapter) notes.push(`rename to ${quoted(title)} in chapter ${quoted(chapter)}`);
          else if (chapter) notes.push(`move to chapter ${quoted(chapter)}`);
          else notes.push(`rename to ${quoted(title ?? ref.title)}`);
          break;
        }
        case 'delete':
          if (targetMatchesPage(op.target, ref, 'op')) notes.push('delete this page');
          break;
        case 'merge': {
          if (targetMatchesPage(op.from, ref, 'op')) {
            const into = titleOf(op.into);
            notes.push(into ? `merge this page into ${quoted(into)}` : 'merge this page into another page');
          } else if (targetMatchesPage(op.into, ref, 'op')) {
            const from = titleOf(op.from);
            notes.push(from ? `merge ${quoted(from)} into this page` : 'merge another page into this page');
          }
          break;
        }
      }
    }
    // Within one payload the later version is the newer one.
    found.push(...versions.reverse());
  });
  if (found.length === 0 && notes.length === 0) return null;
  const state: PendingState = { olderDrafts: Math.max(0, found.length - 1), notes };
  if (found.length) {
    const newest = found[0];
    const draft = { ...newest.version };
    if (!newest.chapterGiven) {
      const fromNode = found.find((f) => f.fromNode);
      if (fromNode) draft.category_path = fromNode.version.category_path;
    }
    state.draft = draft;
    const t = times?.[newest.row];
    const ms = typeof t === 'number' ? t : typeof t === 'string' ? Date.parse(t) : Number.NaN;
    if (Number.isFinite(ms)) state.draftProposedMs = ms;
  }
  return state;
}

function olderVersionsLine(k: number): string[] {
  if (k <= 0) return [];
  return [`(${k} older pending version${k === 1 ? ' is' : 's are'} also waiting; the newest is shown.)`];
}

function notesLine(notes: readonly string[]): string[] {
  return notes.length ? [`Other pending changes to this page: ${notes.join('; ')}.`] : [];
}

function quizLines(version: PendingVersion, heading: string): string[] {
  const quizzes = normalizeQuizzes(version.quizzes ?? []);
  if (quizzes.length === 0) return [];
  const shown = quizzes.slice(0, PENDING_QUIZZES_SHOWN).map((q) => JSON.stringify(q));
  const more = quizzes.length - shown.length;
  const tail = more > 0 ? [`(${more} more pending quiz${more === 1 ? ' is' : 'zes are'} not shown.)`] : [];
  return [heading, ...shown, ...tail, ''];
}

/** The text the agents' read tool adds to a page (or gives for a page that is only a draft). */
export function pendingVersionText(
  state: PendingState | null | undefined,
  acceptedExists: boolean,
  acceptedUpdatedAt?: string | null,
): string {
  if (!state) return '';
  const draft = state.draft;
  const lines: string[] = [];
  if (!acceptedExists) {
    if (!draft) return '';
    const quizzes = quizLines(
      draft,
      'Quizzes in this pending draft (NOT YET ACCEPTED; include them, edited as needed, in the quizzes of your zemro_save_notes call or they are lost):',
    );
    lines.push(
      "No accepted Zemro page matches this title yet, but a draft of it is waiting in the user's Zemro review inbox (NOT YET ACCEPTED). It is the same page, not a new concept:",
      '',
      `# ${draft.title}  (category: ${draft.category_path || NO_CHAPTER_SHOWN}, pending review)`,
      `summary: ${draft.summary || '(none)'}`,
      '',
      PENDING_BEGIN,
      draft.body_md,
      PENDING_END,
      '',
      ...quizzes,
      ...olderVersionsLine(state.olderDrafts),
      ...notesLine(state.notes),
      quizzes.length
        ? 'To change this page, send the complete revised page, including its quizzes, with zemro_save_notes, under this title and category; the user reviews it in the same inbox.'
        : 'To change this page, send the complete revised page with zemro_save_notes, under this title and category; the user reviews it in the same inbox.',
    );
    return lines.join('\n');
  }
  lines.push(
    "PENDING, NOT YET ACCEPTED: the user's Zemro review inbox holds changes to this page that they have not accepted yet.",
  );
  if (draft) {
    lines.push(
      '',
      `Newest pending version of this page (summary: ${draft.summary || 'unchanged'}):`,
      '',
      PENDING_BEGIN,
      draft.body_md,
      PENDING_END,
      '',
      ...quizLines(
        draft,
        'Quizzes in this pending version (NOT YET ACCEPTED; they are part of the version waiting for review):',
      ),
    );
    const updated = typeof acceptedUpdatedAt === 'string' ? Date.parse(acceptedUpdatedAt) : Number.NaN;
    if (state.draftProposedMs !== undefined && Number.isFinite(updated) && state.draftProposedMs < updated) {
      lines.push(
        'This pending version was proposed BEFORE the page above was last changed, so the page above may already include it. Compare them: if the page above already contains this content, start from the page above.',
      );
    }
    lines.push(...olderVersionsLine(state.olderDrafts));
  }
  lines.push(...notesLine(state.notes));
  if (draft) {
    lines.push(
      'An edit to this page made now should start from the newest pending version unless the page above already contains its content, so the content waiting for review is kept.',
    );
  }
  return lines.join('\n');
}

/** Pages that exist only as proposals, one per title and chapter, in order of first appearance. */
export function pendingNewPages(payloads: readonly unknown[]): PendingPage[] {
  const out: PendingPage[] = [];
  const seen = new Set<string>();
  const take = (node: unknown) => {
    if (!isPlainObject(node) || !nonBlank(node.title)) return;
    const page = { title: node.title.trim(), category_path: typeof node.category_path === 'string' ? node.category_path : '' };
    const key = `${titleKey(page.title)}\u0000${chapterKey(page.category_path)}`;
    if (seen.has(key)) return;
    seen.add(key);
    out.push(page);
  };
  for (const payload of payloads) {
    ingestNodes(payload).forEach(take);
    for (const op of changesetOps(payload)) if (isPlainObject(op) && op.kind === 'add_page') take(op.node);
  }
  return out;
}

interface NamedPage {
  title: string;
  chapter?: string;
  id?: string;
}

/** The pages an operation names: a merge both sides, add_page its node, others their target. */
export function namedPages(op: unknown): NamedPage[] {
  if (!isPlainObject(op)) return [];
  const refs = op.kind === 'merge' ? [op.from, op.into] : op.kind === 'add_page' ? [op.node] : [op.target];
  const out: NamedPage[] = [];
  for (const r of refs) {
    if (!isPlainObject(r) || !nonBlank(r.title)) continue;
    const named: NamedPage = { title: r.title };
    if (typeof r.category_path === 'string') named.chapter = r.category_path;
    if (typeof r.id === 'string' && r.id !== '') named.id = r.id;
    out.push(named);
  }
  return out;
}

function pendingMatch(
  named: NamedPage,
  pending: readonly PendingPage[],
  accepted: readonly Pick<WikiNode, 'title' | 'categoryPath'>[] | null,
): PendingPage | undefined {
  const key = titleKey(named.title);
  if (named.chapter !== undefined) {
    const chapter = targetChapterKey(named.chapter);
    const sameKey = (t: string, c: string) => titleKey(t) === key && targetChapterKey(c) === chapter;
    if (accepted?.some((a) => sameKey(a.title, a.categoryPath))) return undefined;
    return pending.find((p) => sameKey(p.title, p.category_path));
  }
  if (accepted?.some((a) => titleKey(a.title) === key)) return undefined;
  const same = pending.filter((p) => titleKey(p.title) === key);
  return same.length === 1 ? same[0] : undefined;
}

/** Holds back the operations that address a page existing only as a pending proposal. */
export function refusePendingEdits<O>(
  ops: readonly O[],
  acceptedPages: readonly Pick<WikiNode, 'title' | 'categoryPath'>[],
  payloads: readonly unknown[],
): { kept: O[]; refused: PendingPage[] } {
  const pending = pendingNewPages(payloads);
  if (pending.length === 0) return { kept: [...ops], refused: [] };
  const kept: O[] = [];
  const refused: PendingPage[] = [];
  for (const op of ops) {
    const isAdd = isPlainObject(op) && op.kind === 'add_page';
    let hit = false;
    for (const named of namedPages(op)) {
      if (named.id && !isAdd) continue; // an id names an accepted page
      const match = pendingMatch(named, pending, isAdd ? null : acceptedPages);
      if (!match) continue;
      hit = true;
      if (!refused.includes(match)) refused.push(match);
    }
    if (!hit) kept.push(op);
  }
  return { kept, refused };
}

/** The refusal told to an agent that tried to edit draft-only pages. */
export function notQueuedMessage(refused: readonly PendingPage[]): string {
  const one = refused.length === 1;
  const list = refused
    .map((p) => `${quoted(p.title)} (chapter: ${p.category_path || 'none; leave category_path empty'})`)
    .join(', ');
  const it = one ? 'it' : 'them';
  return (
    'Not queued: ' +
    `${list} ` +
    (one ? 'is a draft' : 'are drafts') +
    " still waiting in the user's Zemro review inbox, not " +
    (one ? 'an accepted page' : 'accepted pages') +
    ', so zemro_suggest_edits cannot change ' +
    it +
    '. To change ' +
    it +
    ', send the complete revised page' +
    (one ? '' : 's') +
    ', including quizzes, with zemro_save_notes under the same title and chapter; that replaces the waiting draft, so start from its NEWEST text: what this chat last sent for ' +
    it +
    ', or, if that text is not in this chat, read ' +
    it +
    ' first with zemro_read_page (it shows the waiting draft and its quizzes). A page rebuilt from memory loses the earlier changes still waiting for review. Do not call zemro_suggest_edits again for ' +
    (one ? 'this page' : 'these pages') +
    '.'
  );
}

/** The title of the pending page an operation names, or null. */
export function pendingTitleFor(op: unknown, payloads: readonly unknown[]): string | null {
  const pending = pendingNewPages(payloads);
  if (pending.length === 0) return null;
  for (const named of namedPages(op)) {
    const match = pendingMatch(named, pending, null);
    if (match) return match.title;
  }
  return null;
}

export const findWaitingPage = pendingTitleFor;
