// What waits in the local agent inbox, as the reading tools show it: drafts
// saved but not accepted yet, and the pending versions of one page. An agent
// that sees them changes the waiting draft instead of saving a second copy.
// Payloads come as stored; every field is read by type. Nothing here throws.
import { envelopeType } from '../../model/change';
import { categoryKey, targetChapterKey, titleKey } from '../../model/ingestMatch';
import { normalizeQuizzes } from '../../model/quiz';
import { isPlainObject } from '../../model/values';
import type { PendingInbox } from './env';
import type { OutlineEntry } from './snapshot';

/** A draft of a pending save, as the tools list it. */
export interface WaitingDraft {
  title: string;
  categoryPath: string;
  summary: string;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const nonBlank = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';

/** Title key and category key: two drafts of one page share it. */
export function draftKey(title: unknown, chapter: unknown): string {
  return `${titleKey(title)}\u0000${categoryKey(chapter)}`;
}

function ingestDrafts(payload: unknown): Record<string, unknown>[] {
  if (envelopeType(payload) !== 'ingest') return [];
  const nodes = (payload as { nodes?: unknown }).nodes;
  return Array.isArray(nodes) ? nodes.filter(isPlainObject) : [];
}

function changesetOps(payload: unknown): Record<string, unknown>[] {
  if (!isPlainObject(payload) || payload.type !== 'changeset' || !Array.isArray(payload.ops)) return [];
  return payload.ops.filter(isPlainObject);
}

/** The page an add_page op adds: its `node`, or the op's own fields. */
function addedPage(op: Record<string, unknown>): Record<string, unknown> {
  return isPlainObject(op.node) ? op.node : op;
}

function asWaiting(draft: Record<string, unknown>): WaitingDraft {
  return { title: text(draft.title).trim(), categoryPath: text(draft.category_path).trim(), summary: text(draft.summary).trim() };
}

/** Drafts of pending saves, newest save first, one per key, leaving out those an accepted page already has. */
export function waitingDrafts(inbox: PendingInbox | null, outline: readonly OutlineEntry[]): WaitingDraft[] {
  const accepted = new Set(outline.map((entry) => draftKey(entry.title, entry.categoryPath)));
  const seen = new Set<string>();
  const out: WaitingDraft[] = [];
  for (const item of inbox?.pendingIngestPayloads() ?? []) {
    for (const draft of ingestDrafts(item.payload)) {
      if (!nonBlank(draft.title)) continue;
      const key = draftKey(draft.title, draft.category_path);
      if (seen.has(key) || accepted.has(key)) continue;
      seen.add(key);
      out.push(asWaiting(draft));
    }
  }
  return out;
}

/** Keys of every draft of the pending saves. */
export function pendingDraftKeys(inbox: PendingInbox | null): Set<string> {
  const keys = new Set<string>();
  for (const item of inbox?.pendingIngestPayloads() ?? []) {
    for (const draft of ingestDrafts(item.payload)) if (nonBlank(draft.title)) keys.add(draftKey(draft.title, draft.category_path));
  }
  return keys;
}

/** Every page waiting to be added, from saves and from add_page ops, one per key, in queue order. */
export function pendingDraftList(inbox: PendingInbox | null): WaitingDraft[] {
  const seen = new Set<string>();
  const out: WaitingDraft[] = [];
  const take = (draft: Record<string, unknown>) => {
    if (!nonBlank(draft.title)) return;
    const key = draftKey(draft.title, draft.category_path);
    if (seen.has(key)) return;
    seen.add(key);
    out.push(asWaiting(draft));
  };
  for (const payload of inbox?.pendingPayloads() ?? []) {
    for (const draft of ingestDrafts(payload)) take(draft);
    for (const op of changesetOps(payload)) if (op.kind === 'add_page') take(addedPage(op));
  }
  return out;
}

// ---- The pending versions of one page ----

/** The page a view is for: an accepted page, or only the title (and chapter) asked for. */
export interface PendingTarget {
  id?: string;
  title: string;
  categoryPath: string;
  /** No other page of the volume has the title. */
  uniqueTitle: boolean;
  exists: boolean;
}

interface Version {
  title: string;
  body: string;
  summary: string;
  /** Undefined when the version named no chapter. */
  chapter?: string;
  fromDraft: boolean;
  quizzes: unknown;
}

const QUIZ_SHOWN = 20;
export const BEGIN_LINE = '----- BEGIN PENDING VERSION -----';
export const END_LINE = '----- END PENDING VERSION -----';
const NO_CHAPTER = '(no chapter; leave category_path empty)';

interface Ref {
  id?: string;
  title?: string;
  chapter?: string;
}

function refOf(value: unknown): Ref | undefined {
  if (typeof value === 'string') return { title: value };
  if (!isPlainObject(value)) return undefined;
  return {
    id: nonBlank(value.id) ? value.id : undefined,
    title: nonBlank(value.title) ? value.title : undefined,
    chapter: nonBlank(value.category_path) ? value.category_path : undefined,
  };
}

function namesTarget(ref: Ref | undefined, target: PendingTarget): boolean {
  if (!ref) return false;
  if (target.id && ref.id === target.id) return true;
  if (ref.title === undefined || titleKey(ref.title) !== titleKey(target.title)) return false;
  const mine = targetChapterKey(ref.chapter);
  const theirs = targetChapterKey(target.categoryPath);
  return mine === '' || theirs === '' || mine === theirs || target.uniqueTitle;
}

function draftNamesTarget(draft: Record<string, unknown>, target: PendingTarget): boolean {
  if (titleKey(draft.title) !== titleKey(target.title)) return false;
  const wanted = categoryKey(target.categoryPath);
  const named = categoryKey(draft.category_path);
  return wanted === '' || named === '' || wanted === named;
}

function draftVersion(draft: Record<string, unknown>): Version {
  return {
    title: text(draft.title).trim(),
    body: text(draft.body_md),
    summary: text(draft.summary).trim(),
    chapter: nonBlank(draft.category_path) ? draft.category_path.trim() : undefined,
    fromDraft: true,
    quizzes: draft.quizzes,
  };
}

const quoted = (value: string): string => `"${value}"`;

function quizChanges(op: Record<string, unknown>): string {
  const count = (key: string) => (Array.isArray(op[key]) ? (op[key] as unknown[]).length : 0);
  const parts = [
    [count('add'), ' added'],
    [count('replace'), ' replaced'],
    [count('remove'), ' removed'],
  ]
    .filter(([n]) => (n as number) > 0)
    .map(([n, word]) => `${n}${word}`);
  return parts.length > 0 ? `quiz changes (${parts.join(', ')})` : 'quiz changes';
}

/** The note an op other than a version gives; undefined when it says nothing of the page. */
function opNote(op: Record<string, unknown>, target: PendingTarget): string | undefined {
  switch (op.kind) {
    case 'update_page':
      return nonBlank(op.summary) ? 'summary change' : undefined;
    case 'edit_quizzes':
      return quizChanges(op);
    case 'move': {
      const to = text(op.to_category_path).trim();
      return to === '' || targetChapterKey(to) === targetChapterKey(target.categoryPath) ? 'reorder within its chapter' : `move to chapter ${quoted(to)}`;
    }
    case 'rename': {
      const title = text(op.new_title).trim();
      const chapter = text(op.new_category_path).trim();
      if (title && chapter) return `rename to ${quoted(title)} in chapter ${quoted(chapter)}`;
      if (chapter) return `move to chapter ${quoted(chapter)}`;
      return `rename to ${quoted(title || target.title)}`;
    }
    case 'delete':
      return 'delete this page';
    default:
      return undefined;
  }
}

function mergeNote(op: Record<string, unknown>, target: PendingTarget): string | undefined {
  const from = refOf(op.from);
  const into = refOf(op.into);
  if (namesTarget(from, target)) return into?.title ? `merge this page into ${quoted(into.title)}` : 'merge this page into another page';
  if (namesTarget(into, target)) return from?.title ? `merge ${quoted(from.title)} into this page` : 'merge another page into this page';
  return undefined;
}

function collect(payloads: readonly unknown[], target: PendingTarget): { versions: Version[]; notes: string[] } {
  const versions: Version[] = [];
  const notes: string[] = [];
  for (const payload of payloads) {
    const found: Version[] = [];
    for (const draft of ingestDrafts(payload)) {
      if (draftNamesTarget(draft, target) && nonBlank(draft.body_md)) found.push(draftVersion(draft));
    }
    for (const op of changesetOps(payload)) {
      if (op.kind === 'add_page') {
        const page = addedPage(op);
        if (draftNamesTarget(page, target) && nonBlank(page.body_md)) found.push(draftVersion(page));
        continue;
      }
      if (op.kind === 'merge') {
        const note = mergeNote(op, target);
        if (note) notes.push(note);
        continue;
      }
      const ref = refOf(op.target);
      if (!namesTarget(ref, target)) continue;
      if (op.kind === 'update_page' && nonBlank(op.body_md)) {
        const chapter = ref?.chapter && targetChapterKey(ref.chapter) !== '' ? ref.chapter.trim() : undefined;
        found.push({ title: target.title, body: op.body_md, summary: text(op.summary).trim(), chapter, fromDraft: false, quizzes: undefined });
        continue;
      }
      const note = opNote(op, target);
      if (note) notes.push(note);
    }
    versions.push(...found.reverse());
  }
  return { versions, notes };
}

function quizLines(quizzes: unknown, header: string): string[] {
  const all = normalizeQuizzes(Array.isArray(quizzes) ? quizzes : []);
  if (all.length === 0) return [];
  const lines = [header, ...all.slice(0, QUIZ_SHOWN).map((quiz) => JSON.stringify(quiz))];
  const more = all.length - QUIZ_SHOWN;
  if (more > 0) lines.push(`(${more} more pending quiz${more === 1 ? ' is' : 'zes are'} not shown.)`);
  lines.push('');
  return lines;
}

/**
 * The pending versions of a page and the other pending changes to it, as
 * text; undefined when the inbox holds nothing for it. A title without an
 * accepted page gets a view only when a version of it waits.
 */
export function pendingVersionView(inbox: PendingInbox | null, target: PendingTarget): string | undefined {
  const payloads = [...(inbox?.pendingPayloads() ?? [])].reverse();
  const { versions, notes } = collect(payloads, target);
  if (versions.length === 0 && (notes.length === 0 || !target.exists)) return undefined;
  const shown = versions[0];
  const chapter = shown ? (shown.chapter ?? versions.find((v) => v.fromDraft)?.chapter ?? target.categoryPath) : target.categoryPath;
  const older = versions.length - 1;
  const olderLine = older > 0 ? [`(${older} older pending version${older === 1 ? ' is' : 's are'} also waiting; the newest is shown.)`] : [];
  const notesLine = notes.length > 0 ? [`Other pending changes to this page: ${notes.join('; ')}.`] : [];

  if (target.exists) {
    const lines = ["PENDING, NOT YET ACCEPTED: the user's Zemro review inbox holds changes to this page that they have not accepted yet."];
    if (shown) {
      lines.push('', `Newest pending version of this page (summary: ${shown.summary || 'unchanged'}):`, '', BEGIN_LINE, shown.body, END_LINE, '');
      lines.push(...quizLines(shown.quizzes, 'Quizzes in this pending version (NOT YET ACCEPTED; they are part of the version waiting for review):'));
      lines.push(...olderLine);
    }
    lines.push(...notesLine);
    if (shown) {
      lines.push(
        'An edit to this page made now should start from the newest pending version unless the page above already contains its content, so the content waiting for review is kept.',
      );
    }
    return lines.join('\n');
  }

  const quizzes = quizLines(
    shown.quizzes,
    'Quizzes in this pending draft (NOT YET ACCEPTED; include them, edited as needed, in the quizzes of your zemro_save_notes call or they are lost):',
  );
  return [
    'No accepted Zemro page matches this title yet, but a draft of it is waiting in the user\'s Zemro review inbox (NOT YET ACCEPTED). It is the same page, not a new concept:',
    '',
    `# ${shown.title || target.title}  (category: ${chapter || NO_CHAPTER}, pending review)`,
    `summary: ${shown.summary || '(none)'}`,
    '',
    BEGIN_LINE,
    shown.body,
    END_LINE,
    '',
    ...quizzes,
    ...olderLine,
    ...notesLine,
    `To change this page, send the complete revised page${quizzes.length > 0 ? ', including its quizzes,' : ''} with zemro_save_notes, under this title and category; the user reviews it in the same inbox.`,
  ].join('\n');
}
