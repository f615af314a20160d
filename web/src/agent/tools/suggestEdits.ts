// zemro_suggest_edits: an agent's edits to existing pages become one changeset
// message of the local agent inbox for the user to review. Ops come in many
// shapes and are normalised first; whole-chapter ops become page moves; ops on
// drafts that still wait for review are refused (they are no pages yet); plain
// edits of a page whose newer version waits are folded into that version, so
// the user reviews one card per page. No page changes here.
import type { ToolContext, ToolResult } from '../catalogue';
import { InboxPayloadError, payloadBytes, PAYLOAD_LIMIT, validateInboxPayload, type ChangeTarget, type ChangesetOp, type MoveOp } from '../../model/change';
import { chapterSegments, clampChapterPath, MAX_CHAPTER_DEPTH } from '../../model/chapterPath';
import { canonicalSourceTrace } from '../../model/records';
import { categoryKey, targetChapterKey, titleKey } from '../../model/ingestMatch';
import { agentPageKey, type ListedPage } from '../../desktop/agentInbox';
import { notQueuedMessage, refusePendingEdits } from '../../model/pending';
import { isPlainObject } from '../../model/values';
import { stringArg, type ToolArgs } from './args';
import { editReceipt, namesChapterOnly, normalizeOps, normalizePayload, summarizeOp, type ReceiptRow } from './editOps';
import type { QueueingInbox, ToolEnv } from './env';
import { convertFigures, desktopFigureFiles, type FigureFiles } from './figures';
import { draftKey } from './pending';
import { wikiResult } from './results';
import { confirmLine, SHOW_LIST_TEXT, titleList } from './saveNotes';
import { readWikiSnapshot, type OutlineEntry } from './snapshot';

type Json = Record<string, unknown>;

export const NO_VALID_CHANGES_TEXT =
  'No valid changes to review — nothing to queue. Tell the user there is nothing to change; do not call this tool again for this task unless they ask for a different change.';
export const ALREADY_WAITING_TEXT =
  "These changes are already waiting in the user's Zemro inbox. Nothing new was queued; tell the user they are there.";
export const FOLDED_DETAIL = 'applied to the version waiting for review (one card)';
export const CHAPTER_PAGE_LIMIT = 200;

const nonBlank = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';
const q = (text: string) => `"${text}"`;

// ---- Whole-chapter ops ----

const notes = {
  deleteChapter: (chapter: string) =>
    `Did NOT delete the chapter ${q(chapter)}: deleting a whole chapter at once is not supported. Move its pages somewhere else, or delete the pages you mean by their exact titles.`,
  noDestination: (chapter: string) => `Skipped a chapter change on ${q(chapter)}: no destination category was given.`,
  notFound: (chapter: string) =>
    `No chapter ${q(chapter)} was found in the wiki, so nothing was moved. Call zemro_browse_wiki to see the real chapter names.`,
  tooMany: (chapter: string, n: number) =>
    `The chapter ${q(chapter)} holds ${n} pages; only the first ${CHAPTER_PAGE_LIMIT} were included. Ask again for the rest.`,
  alreadyThere: (chapter: string, destination: string) => `The chapter ${q(chapter)} is already at ${q(destination)} — nothing to move.`,
  shortened: (n: number, destination: string) =>
    `Zemro's chapters go at most ${MAX_CHAPTER_DEPTH} levels deep, so ${n} page(s) were filed at the shortened path under ${q(clampChapterPath(destination))} rather than the deeper one requested.`,
};

/** The pages of a chapter or below it, in outline order. */
function pagesUnder(outline: readonly OutlineEntry[], chapter: string): OutlineEntry[] {
  const key = categoryKey(chapter);
  return outline.filter((page) => {
    const own = categoryKey(page.categoryPath);
    return own === key || own.startsWith(`${key}/`);
  });
}

/** A move, rename or delete of a whole chapter as moves of its pages; the notes say what was left out. */
export function expandChapterOp(op: ChangesetOp, outline: readonly OutlineEntry[], said: string[]): ChangesetOp[] {
  const target = (op as { target: ChangeTarget }).target;
  const chapter = target.category_path ?? '';
  if (op.kind === 'delete') {
    said.push(notes.deleteChapter(chapter));
    return [];
  }
  const destination = op.kind === 'move' ? op.to_category_path : op.kind === 'rename' ? op.new_category_path : undefined;
  if (!nonBlank(destination)) {
    said.push(notes.noDestination(chapter));
    return [];
  }
  const all = pagesUnder(outline, chapter);
  if (all.length === 0) {
    said.push(notes.notFound(chapter));
    return [];
  }
  if (all.length > CHAPTER_PAGE_LIMIT) said.push(notes.tooMany(chapter, all.length));
  const depth = chapterSegments(chapter).length;
  const moves: MoveOp[] = [];
  let shortened = 0;
  for (const page of all.slice(0, CHAPTER_PAGE_LIMIT)) {
    const wanted = [...chapterSegments(destination), ...chapterSegments(page.categoryPath).slice(depth)];
    const path = wanted.slice(0, MAX_CHAPTER_DEPTH).join('/');
    if (categoryKey(path) === categoryKey(page.categoryPath)) continue;
    if (wanted.length > MAX_CHAPTER_DEPTH) shortened++;
    moves.push({ kind: 'move', target: { title: page.title, category_path: page.categoryPath }, to_category_path: path });
  }
  if (moves.length === 0) said.push(notes.alreadyThere(chapter, destination));
  if (shortened > 0) said.push(notes.shortened(shortened, destination));
  return moves;
}

const isChapterOp = (op: ChangesetOp): boolean =>
  (op.kind === 'move' || op.kind === 'rename' || op.kind === 'delete') && namesChapterOnly(op.target);

// ---- Folding plain edits into a waiting version ----

interface Fold {
  itemId: string;
  source: string;
  /** The waiting item's payload. */
  payload: Json;
  index: number;
  original: Json;
  draft: Json;
}

const FOLD_UPDATE_KEYS = new Set(['kind', 'target', 'body_md', 'summary', 'tags', 'links']);
const promptKey = (quiz: unknown): string => (isPlainObject(quiz) && typeof quiz.prompt === 'string' ? quiz.prompt.trim().toLowerCase() : '');

function foldable(op: ChangesetOp): boolean {
  if (op.kind === 'update_page') return Object.keys(op).every((key) => FOLD_UPDATE_KEYS.has(key));
  return op.kind === 'edit_quizzes' && (op.add?.length ?? 0) > 0 && op.replace === undefined && op.remove === undefined;
}

/** The accepted page a target names: by id, else by title (and chapter when named); a bare title only when unique. */
function acceptedPage(target: ChangeTarget, outline: readonly OutlineEntry[], byId: boolean): OutlineEntry | undefined {
  if (byId && nonBlank(target.id)) return outline.find((p) => p.id === target.id);
  if (!nonBlank(target.title)) return nonBlank(target.id) ? outline.find((p) => p.id === target.id) : undefined;
  const key = titleKey(target.title);
  const chapter = targetChapterKey(target.category_path);
  const same = outline.filter((p) => titleKey(p.title) === key && (chapter === '' || categoryKey(p.categoryPath) === chapter));
  return chapter === '' && same.length !== 1 ? undefined : same[0];
}

function applyFold(draft: Json, op: ChangesetOp): void {
  if (op.kind === 'update_page') {
    for (const key of ['body_md', 'summary', 'tags', 'links'] as const) if (op[key] !== undefined) draft[key] = op[key];
    return;
  }
  if (op.kind !== 'edit_quizzes') return;
  const quizzes = Array.isArray(draft.quizzes) ? [...draft.quizzes] : [];
  for (const quiz of op.add ?? []) {
    const prompt = promptKey(quiz);
    if (!quizzes.some((own) => promptKey(own) === prompt)) quizzes.push(quiz);
  }
  draft.quizzes = quizzes;
}

const FOLD_COMPARED = ['body_md', 'summary', 'tags', 'links', 'quizzes'] as const;
const foldChanged = (fold: Fold) => FOLD_COMPARED.some((key) => JSON.stringify(fold.draft[key]) !== JSON.stringify(fold.original[key]));

/** Takes the foldable ops out of `ops` and applies them to copies of the waiting drafts they concern. */
function foldIntoWaiting(ops: ChangesetOp[], outline: readonly OutlineEntry[], inbox: QueueingInbox | null): { ops: ChangesetOp[]; folds: Fold[] } {
  const items = inbox?.pendingIngestPayloads() ?? [];
  const folds: Fold[] = [];
  const kept: ChangesetOp[] = [];
  for (const op of ops) {
    const page = foldable(op) && items.length > 0 ? acceptedPage((op as { target: ChangeTarget }).target, outline, false) : undefined;
    if (!page || categoryKey(page.categoryPath) === '') {
      kept.push(op);
      continue;
    }
    const key = draftKey(page.title, page.categoryPath);
    let fold = folds.find((f) => draftKey(f.original.title, f.original.category_path) === key);
    if (!fold) {
      for (const item of items) {
        const nodes = isPlainObject(item.payload) && Array.isArray(item.payload.nodes) ? item.payload.nodes : [];
        const index = nodes.findIndex((node) => isPlainObject(node) && nonBlank(node.title) && draftKey(node.title, node.category_path) === key);
        if (index < 0) continue;
        const original = nodes[index] as Json;
        fold = { itemId: item.id, source: item.source, payload: item.payload as Json, index, original, draft: structuredClone(original) };
        folds.push(fold);
        break;
      }
    }
    if (!fold) {
      kept.push(op);
      continue;
    }
    applyFold(fold.draft, op);
  }
  return { ops: kept, folds };
}

const draftTitle = (fold: Fold) => String(fold.draft.title ?? '').trim();

/** Queues the changed folds as one new save and takes them out of their waiting items; the rows of those queued. */
async function queueFolds(changed: Fold[], inbox: QueueingInbox, said: string[]): Promise<ReceiptRow[]> {
  const titles = titleList(changed.map(draftTitle));
  const lone = changed.length === 1 && Array.isArray(changed[0].payload.nodes) && changed[0].payload.nodes.filter(isPlainObject).length === 1 ? changed[0] : undefined;
  let payload: Json;
  try {
    payload = { ...validateInboxPayload({ nodes: changed.map((f) => f.draft), conversation: lone?.payload.conversation }) };
    const trace = lone ? canonicalSourceTrace(lone.payload.trace) : undefined;
    if (trace && payloadBytes({ ...payload, trace }) <= PAYLOAD_LIMIT) payload.trace = trace;
  } catch (error) {
    said.push(`Not queued: ${titles} (${error instanceof Error ? error.message : 'invalid payload'}).`);
    return [];
  }
  try {
    const listed: ListedPage[] = changed.map((f) => ({ rowId: f.itemId, index: f.index, key: agentPageKey(f.original) }));
    await inbox.add(payload, changed[0].source || 'assistant', () => inbox.removeListedPages(listed));
  } catch (error) {
    console.warn('[zemro_suggest_edits] absorb write failed', error);
    said.push(`Not queued: could not update the version of ${titles} waiting for review. Try again.`);
    return [];
  }
  return changed.map((f) => ({ kind: 'update', title: draftTitle(f), detail: FOLDED_DETAIL }));
}

// ---- The run ----

const failed = (text: string): ToolResult => ({ content: [{ type: 'text', text }], isError: true });

/** The one accepted page every op edits, when all ops are page or quiz edits of the same page. */
function onePage(ops: readonly ChangesetOp[], outline: readonly OutlineEntry[]): OutlineEntry | undefined {
  let found: OutlineEntry | undefined;
  for (const op of ops) {
    if (op.kind !== 'update_page' && op.kind !== 'edit_quizzes') return undefined;
    const page = acceptedPage(op.target, outline, true);
    if (!page || (found && found.id !== page.id)) return undefined;
    found = page;
  }
  return found;
}

const withNotes = (text: string, said: readonly string[]) => (said.length > 0 ? `${text}\n\n${said.join('\n')}` : text);

export async function suggestEdits(args: ToolArgs, context: ToolContext, env: ToolEnv, files: FigureFiles = desktopFigureFiles): Promise<ToolResult> {
  let ops = normalizeOps(args.ops);
  if (ops.length === 0) return wikiResult(NO_VALID_CHANGES_TEXT, { nothing: true });
  const intent = stringArg(args, 'intent');
  const report = stringArg(args, 'report');

  let outlineRead: Promise<readonly OutlineEntry[]> | undefined;
  const outline = () => (outlineRead ??= readWikiSnapshot(env).then((snapshot) => snapshot.outline));
  const said: string[] = [];
  const nothing = () => wikiResult(said.length > 0 ? said.join(' ') : NO_VALID_CHANGES_TEXT, said.length > 0 ? { nothing: true, chapter_notes: [...said] } : { nothing: true });

  if (ops.some(isChapterOp)) {
    const pages = await outline();
    ops = ops.flatMap((op) => (isChapterOp(op) ? expandChapterOp(op, pages, said) : [op]));
  }

  const inbox = env.inbox();
  const waiting = inbox?.pendingPayloads() ?? [];
  if (waiting.length > 0) {
    const checked = refusePendingEdits(ops, await outline(), waiting);
    ops = checked.kept;
    if (checked.refused.length > 0) said.push(notQueuedMessage(checked.refused));
  }

  const folded = inbox && ops.some(foldable) ? foldIntoWaiting(ops, await outline(), inbox) : { ops, folds: [] };
  ops = folded.ops;
  if (ops.length === 0 && folded.folds.length === 0) return nothing();

  const changed = folded.folds.filter(foldChanged);
  const refusal = await convertFigures(
    changed.map((f) => f.draft),
    'queued',
    files,
  );
  if (refusal) return refusal;

  let payload: Json | undefined;
  if (ops.length > 0) {
    const prepared: Json = { type: 'changeset', ops };
    if (nonBlank(intent)) prepared.intent = intent;
    if (report !== undefined) prepared.report = report;
    try {
      payload = normalizePayload(prepared);
      const ops = payload.ops as ChangesetOp[];
      const bodies = [...ops.flatMap((op) => (op.kind === 'add_page' ? [op.node] : [])), ...ops.filter((op) => op.kind === 'update_page')];
      const figureRefusal = await convertFigures(bodies, 'queued', files);
      if (figureRefusal) return figureRefusal;
      // Inline drawings make bodies larger: the queued message must still fit.
      if (payloadBytes(payload) > PAYLOAD_LIMIT) throw new InboxPayloadError('too_large', 'changeset exceeds 256KB');
    } catch (error) {
      return failed(`Could not prepare changes: ${error instanceof Error ? error.message : String(error)}`);
    }
  }

  const unchanged = folded.folds.filter((f) => !foldChanged(f));
  if (unchanged.length > 0) said.push(`${titleList(unchanged.map(draftTitle))}: the version waiting for review already says this; nothing new was queued.`);
  const rows: ReceiptRow[] = changed.length > 0 && inbox ? await queueFolds(changed, inbox, said) : [];

  const facts = (extra: Json): Json => ({ rows, ...(intent !== undefined && nonBlank(intent) ? { intent } : {}), ...extra, ...(said.length > 0 ? { chapter_notes: [...said] } : {}) });
  const receipt = (all: readonly ReceiptRow[], instruction = confirmLine()) => editReceipt(all, instruction, SHOW_LIST_TEXT);

  if (!payload) {
    if (rows.length === 0) return nothing();
    return wikiResult(withNotes(receipt(rows), said), facts({ queued: true }));
  }

  const opCount = (payload.ops as unknown[]).length;
  const json = JSON.stringify(payload);
  const otherChanges = (text: string) => (rows.length > 0 ? `${receipt(rows)}\n\nThe other changes in this call:\n${text}` : text);
  if (inbox?.pendingPayloads().some((waiting) => JSON.stringify(waiting) === json)) {
    const extra: Json = { queued: true, already_queued: true, op_count: opCount };
    if (rows.length > 0) extra.rows = rows;
    return wikiResult(otherChanges(ALREADY_WAITING_TEXT), extra);
  }

  if (!inbox) return failed('Could not prepare changes: the review inbox is not ready yet; try again in a moment');
  try {
    await inbox.add(payload, context.source);
  } catch (error) {
    if (rows.length === 0) throw error;
    console.warn('[zemro_suggest_edits] changeset write failed', error);
    const result = wikiResult(otherChanges('Not queued: they could not be stored. Try them again.'), { rows, queued: false });
    result.isError = true;
    return result;
  }

  const all = [...rows, ...(payload.ops as ChangesetOp[]).map(summarizeOp)];
  const page = onePage(payload.ops as ChangesetOp[], await outline());
  const sentence = page ? `Open the page ${q(page.title)} in the Zemro app on this computer and accept it there.` : undefined;
  let text: string;
  if (!sentence) text = receipt(all);
  else if (rows.length > 0) text = `${receipt(all)}\n\nThe other change: ${sentence}`;
  else text = receipt(all, sentence);
  return wikiResult(withNotes(text, said), facts({ rows: all, queued: true }));
}
