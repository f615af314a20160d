// Agents send edit proposals in many shapes: other words for the kind, the
// page under other keys, positions as words, numbers or "after X". This turns
// each op into the change model's form, or drops it, so the inbox only ever
// sees ops it can apply. Also the payload normaliser every queued message goes
// through, and the rows a receipt lists the ops by.
import {
  InboxPayloadError,
  PAYLOAD_LIMIT,
  payloadBytes,
  validateInboxPayload,
  type AddPageOp,
  type ChangeTarget,
  type ChangesetOp,
  type ChangesetOpKind,
  type ChapterPosition,
  type EditQuizzesOp,
  type MoveOp,
  type RenameOp,
  type UpdatePageOp,
  type PageNodeInput,
} from '../../model/change';
import { normalizeQuizzes } from '../../model/quiz';
import { isPlainObject } from '../../model/values';
import { translationPayload } from './translatePage';

type Json = Record<string, unknown>;

const nonBlank = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';
const stringsOf = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);

const KINDS: readonly ChangesetOpKind[] = ['move', 'delete', 'rename', 'update_page', 'edit_quizzes', 'merge', 'add_page'];

const ALIASES: Record<string, ChangesetOpKind> = {
  move_page: 'move',
  movepage: 'move',
  move_to: 'move',
  moveto: 'move',
  relocate: 'move',
  delete_page: 'delete',
  deletepage: 'delete',
  remove: 'delete',
  remove_page: 'delete',
  trash: 'delete',
  rename_page: 'rename',
  retitle: 'rename',
  update: 'update_page',
  updatepage: 'update_page',
  update_body: 'update_page',
  edit_page: 'update_page',
  rewrite: 'update_page',
  rewrite_page: 'update_page',
  revise: 'update_page',
  add_quiz: 'edit_quizzes',
  add_quizzes: 'edit_quizzes',
  edit_quiz: 'edit_quizzes',
  quizzes: 'edit_quizzes',
  create_page: 'add_page',
  new_page: 'add_page',
  addpage: 'add_page',
  merge_pages: 'merge',
  mergepages: 'merge',
};

/** "last" and its kind: the largest exact integer, which the change model reads as past the end. */
export const LAST_SLOT = Number.MAX_SAFE_INTEGER;

const POSITION_WORDS: Record<string, number> = {
  first: 1,
  start: 1,
  top: 1,
  beginning: 1,
  front: 1,
  last: LAST_SLOT,
  end: LAST_SLOT,
  bottom: LAST_SLOT,
};

function kindOf(op: Json): ChangesetOpKind | undefined {
  const word = ['kind', 'op', 'action', 'operation', 'type'].map((key) => op[key]).find((value) => value !== undefined && value !== null);
  if (typeof word !== 'string') return undefined;
  const lower = word.trim().toLowerCase();
  const kind = ALIASES[lower] ?? lower;
  return (KINDS as readonly string[]).includes(kind) ? (kind as ChangesetOpKind) : undefined;
}

/** A page reference: an id or a title, or (where a whole chapter may be meant) only a chapter. */
export function pageRef(value: unknown, chapterOnly = false): ChangeTarget | undefined {
  if (typeof value === 'string') {
    const title = value.trim();
    return title ? { title } : undefined;
  }
  if (!isPlainObject(value)) return undefined;
  const ref: ChangeTarget = {};
  if (typeof value.id === 'string') ref.id = value.id;
  if (typeof value.title === 'string') ref.title = value.title;
  if (typeof value.category_path === 'string') ref.category_path = value.category_path;
  if (nonBlank(ref.id) || nonBlank(ref.title)) return ref;
  return chapterOnly && nonBlank(ref.category_path) ? ref : undefined;
}

/** A reference that names only a chapter: no id, no title. */
export const namesChapterOnly = (ref: ChangeTarget): boolean => !nonBlank(ref.id) && !nonBlank(ref.title) && nonBlank(ref.category_path);

function targetOf(op: Json, kind: ChangesetOpKind): ChangeTarget | undefined {
  const chapterOnly = kind === 'move' || kind === 'delete' || kind === 'rename';
  return pageRef(op.target, chapterOnly) ?? pageRef(op.page, chapterOnly) ?? pageRef(op.from) ?? pageRef(op);
}

const QUOTES = new Set(['"', "'", '\u201c', '\u201d']);

function unquote(text: string): string {
  let out = text.trim();
  if (out && QUOTES.has(out[0])) out = out.slice(1);
  if (out && QUOTES.has(out[out.length - 1])) out = out.slice(0, -1);
  return out.trim();
}

const DECIMAL = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)$/;
const ANCHORED = /^(after|before)(?=$|[\s:,-])[\s:,-]*([\s\S]*)$/i;

/** A position as agents write it: a number, a word, "after X", "before: X", or an object of those. */
export function readPosition(value: unknown): ChapterPosition | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? { slot: Math.round(value) } : undefined;
  if (typeof value === 'string') {
    const text = value.trim();
    if (!text) return undefined;
    const word = POSITION_WORDS[text.toLowerCase()];
    if (word !== undefined) return { slot: word };
    if (DECIMAL.test(text)) return { slot: Math.round(Number(text)) };
    const anchored = ANCHORED.exec(text);
    if (anchored) {
      const title = unquote(anchored[2]);
      if (!title) return undefined;
      return anchored[1].toLowerCase() === 'after' ? { after: title } : { before: title };
    }
    return { after: unquote(text) || text };
  }
  if (isPlainObject(value)) {
    if (nonBlank(value.after)) return { after: value.after.trim() };
    if (nonBlank(value.before)) return { before: value.before.trim() };
    const inner = ['slot', 'position', 'at', 'ordinal'].map((key) => value[key]).find((v) => v !== undefined && v !== null);
    return inner === undefined ? undefined : readPosition(inner);
  }
  return undefined;
}

const DESTINATION_KEYS = ['to_category_path', 'to', 'new_category_path', 'to_category', 'destination', 'into', 'target_category_path', 'category_path_to'];

function moveOp(op: Json, target: ChangeTarget): ChangesetOp | undefined {
  let destination = DESTINATION_KEYS.map((key) => op[key]).find((value): value is string => typeof value === 'string');
  if (destination === undefined) {
    const holder = ['into', 'destination', 'to'].map((key) => op[key]).find((value) => isPlainObject(value) && typeof value.category_path === 'string');
    if (holder) destination = (holder as Json).category_path as string;
  }
  const given = ['position', 'slot', 'at', 'ordinal', 'place'].map((key) => op[key]).find((value) => value !== undefined && value !== null);
  let position = given === undefined ? undefined : readPosition(given);
  if (!position && nonBlank(op.after)) position = { after: op.after.trim() };
  else if (!position && nonBlank(op.before)) position = { before: op.before.trim() };
  if (destination === undefined && !position) return undefined;
  const out: MoveOp = { kind: 'move', target };
  if (destination !== undefined) out.to_category_path = destination;
  if (position) out.position = position;
  return out;
}

function renameOp(op: Json, target: ChangeTarget): ChangesetOp | undefined {
  const out: RenameOp = { kind: 'rename', target };
  if (typeof op.new_title === 'string') out.new_title = op.new_title;
  if (typeof op.new_category_path === 'string') out.new_category_path = op.new_category_path;
  return nonBlank(out.new_title) || nonBlank(out.new_category_path) ? out : undefined;
}

function updateOp(op: Json, target: ChangeTarget): ChangesetOp | undefined {
  const out: UpdatePageOp = { kind: 'update_page', target };
  if (typeof op.body_md === 'string') out.body_md = op.body_md;
  if (typeof op.summary === 'string') out.summary = op.summary;
  if (Array.isArray(op.tags)) out.tags = stringsOf(op.tags);
  if (Array.isArray(op.links)) out.links = stringsOf(op.links);
  if (typeof op.verified === 'boolean') out.verified = op.verified;
  const worth =
    nonBlank(out.body_md) || nonBlank(out.summary) || (out.tags?.length ?? 0) > 0 || (out.links?.length ?? 0) > 0 || out.verified === true;
  return worth ? out : undefined;
}

function quizOp(op: Json, target: ChangeTarget): ChangesetOp | undefined {
  const nonEmpty = (value: unknown): value is unknown[] => Array.isArray(value) && value.length > 0;
  const add = nonEmpty(op.add) ? op.add : Array.isArray(op.quizzes) ? op.quizzes : Array.isArray(op.questions) ? op.questions : op.add;
  const out: EditQuizzesOp = { kind: 'edit_quizzes', target };
  if (Array.isArray(add)) out.add = add;
  if (Array.isArray(op.replace)) out.replace = op.replace;
  if (Array.isArray(op.remove)) out.remove = stringsOf(op.remove);
  const usable = normalizeQuizzes(out.add ?? []).length + normalizeQuizzes(out.replace ?? []).length > 0 || (out.remove?.length ?? 0) > 0;
  return usable ? out : undefined;
}

function addPageOp(op: Json): ChangesetOp | undefined {
  const page = isPlainObject(op.node) ? op.node : op;
  const title = ['title', 'name', 'heading'].map((key) => page[key]).find(nonBlank);
  if (title === undefined || !nonBlank(page.body_md)) return undefined;
  const node: PageNodeInput = { title: title.trim(), body_md: page.body_md };
  for (const key of ['category_path', 'summary', 'links', 'tags', 'quizzes'] as const) if (page[key] !== undefined) node[key] = page[key] as never;
  const out: AddPageOp = { kind: 'add_page', node };
  const from = pageRef(op.from);
  if (from) out.from = from;
  return out;
}

/** One op in the change model's form, or undefined when it cannot be one. */
export function normalizeOp(value: unknown): ChangesetOp | undefined {
  if (!isPlainObject(value)) return undefined;
  const kind = kindOf(value);
  if (!kind) return undefined;
  if (kind === 'add_page') return addPageOp(value);
  if (kind === 'merge') {
    const from = pageRef(value.from);
    const into = pageRef(value.into);
    return from && into ? { kind: 'merge', from, into } : undefined;
  }
  const target = targetOf(value, kind);
  if (!target) return undefined;
  switch (kind) {
    case 'move':
      return moveOp(value, target);
    case 'delete':
      return { kind: 'delete', target };
    case 'rename':
      return renameOp(value, target);
    case 'update_page':
      return updateOp(value, target);
    case 'edit_quizzes':
      return quizOp(value, target);
  }
}

/** Every op that can be one; a value that is not a list gives none. */
export function normalizeOps(value: unknown): ChangesetOp[] {
  if (!Array.isArray(value)) return [];
  return value.map(normalizeOp).filter((op): op is ChangesetOp => op !== undefined);
}

/**
 * Any message's payload as the inbox stores it: a changeset with its ops
 * normalised again, a translation as the translation tool builds it, anything
 * else as an ingest payload. Throws InboxPayloadError.
 */
export function normalizePayload(value: unknown): Json {
  if (!isPlainObject(value)) throw new InboxPayloadError('not_object', 'payload must be an object');
  if (value.type === 'changeset') {
    const out: Json = { type: 'changeset', ops: normalizeOps(value.ops) };
    if (nonBlank(value.intent)) out.intent = value.intent;
    if (nonBlank(value.source)) out.source = value.source;
    if (value.conversation !== undefined) out.conversation = value.conversation;
    if (typeof value.report === 'string') out.report = value.report;
    if (payloadBytes(out) > PAYLOAD_LIMIT) throw new InboxPayloadError('too_large', 'changeset exceeds 256KB');
    return out;
  }
  if (value.type === 'translation') {
    const text = (key: string) => (typeof value[key] === 'string' ? (value[key] as string) : '');
    const payload = translationPayload({ title: text('title'), categoryPath: text('category_path'), lang: text('lang'), body: text('body_md'), summary: text('summary') });
    if (typeof payload === 'string') throw new InboxPayloadError(payload.endsWith('256KB') ? 'too_large' : 'bad_translation', payload);
    return { ...payload };
  }
  const out: Json = { ...validateInboxPayload(value) };
  if (typeof value.report === 'string') out.report = value.report;
  return out;
}

// ---- Receipt rows ----

export type RowKind = 'add' | 'update' | 'quiz' | 'move' | 'rename' | 'merge' | 'delete';

export interface ReceiptRow {
  kind: RowKind;
  title: string;
  detail?: string;
}

const UNTITLED = 'Untitled page';

function refTitle(ref: unknown): string {
  if (!isPlainObject(ref)) return UNTITLED;
  if (nonBlank(ref.title)) return ref.title.trim();
  if (nonBlank(ref.id)) return ref.id;
  return UNTITLED;
}

const row = (kind: RowKind, title: string, detail?: string): ReceiptRow => (detail ? { kind, title, detail } : { kind, title });

/** The receipt row of one normalised op. */
export function summarizeOp(op: ChangesetOp): ReceiptRow {
  switch (op.kind) {
    case 'move':
      return row('move', refTitle(op.target), op.to_category_path);
    case 'rename':
      return row('rename', refTitle(op.target), (nonBlank(op.new_title) ? op.new_title : (op.new_category_path ?? '')).trim());
    case 'delete':
      return row('delete', refTitle(op.target));
    case 'merge':
      return row('merge', refTitle(op.from), refTitle(op.into));
    case 'update_page':
      return row('update', refTitle(op.target));
    case 'edit_quizzes': {
      const count = op.add?.length || op.replace?.length || 0;
      return row('quiz', refTitle(op.target), count > 0 ? `+${count}` : undefined);
    }
    case 'add_page': {
      const title = [op.node.title, op.node.name, op.node.heading].find(nonBlank);
      return row('add', title ? title.trim() : op.from ? refTitle(op.from) : UNTITLED);
    }
  }
}

const GROUPS: readonly [RowKind, string][] = [
  ['add', 'New pages'],
  ['update', 'Updated'],
  ['quiz', 'Quizzes'],
  ['move', 'Moved'],
  ['rename', 'Renamed'],
  ['merge', 'Merged'],
  ['delete', 'Deleted'],
];

/** The receipt: a heading with the count, the rows grouped by kind, the instruction and the line to show it as is. */
export function editReceipt(rows: readonly ReceiptRow[], instruction: string, showList: string): string {
  const lines = [`**Queued for your review in Zemro · ${rows.length} ${rows.length === 1 ? 'change' : 'changes'}**`];
  for (const [kind, label] of GROUPS) {
    const group = rows.filter((r) => r.kind === kind);
    if (group.length === 0) continue;
    lines.push('', `${label} (${group.length})`);
    for (const r of group) lines.push(`- ${r.title}${r.detail ? `  ·  ${r.detail}` : ''}`);
  }
  lines.push('', instruction, '', showList);
  return lines.join('\n');
}
