// zemro_save_notes: files the agent's drafts into the local agent inbox as one
// ingest message for the user to review. Before queueing, the drafts are
// fitted to the wiki (the page a draft means, the chapter it belongs in), to
// what already waits (a newer version replaces the waiting one, an identical
// one is not queued twice), to the figure rules and to the size limit. No page
// changes here; the receipt is the agent's final word on its request.
import type { ToolContext, ToolResult } from '../catalogue';
import { fitNodesToLimit, InboxPayloadError, payloadBytes, PAYLOAD_LIMIT, validateInboxPayload } from '../../model/change';
import { chapterSegments } from '../../model/chapterPath';
import { categoryKey, titleKey } from '../../model/ingestMatch';
import { canonicalSourceTrace } from '../../model/records';
import { parseIngestReply, toIngestCandidate, toIngestCandidates } from '../../model/replyParser';
import { normalizeQuizzes } from '../../model/quiz';
import type { IngestCandidate, SourceTrace } from '../../model/types';
import { isPlainObject } from '../../model/values';
import { webAppAddress } from '../wording';
import type { ToolArgs } from './args';
import type { QueueingInbox, ToolEnv } from './env';
import { convertFigures, desktopFigureFiles, type FigureFiles } from './figures';
import { bodySimilarity, gramSimilarity, rewriteDraftLinks, sameDraft, type TitleRename } from './matching';
import { wikiResult } from './results';
import { isCloseTitle, placementKind, refileDrafts, remapDrafts } from './saveFiling';
import { readWikiSnapshot, type OutlineEntry } from './snapshot';

type Draft = IngestCandidate;

export const NOTHING_SENT_TEXT =
  "No pages to save — nothing in this conversation was worth keeping. Tell the user there's nothing to save; do not call this tool again for this conversation unless they add new material.";
export const NOTHING_USABLE_TEXT =
  "Nothing usable to queue: each page needs a title AND a real body_md. Redraft the pages with a body and call zemro_save_notes again; but if this conversation has nothing worth keeping, do NOT retry — tell the user there's nothing to save.";
export const ALREADY_QUEUED_TEXT =
  'This content is already queued for your review in Zemro (saved earlier in this conversation). Nothing new to save - tell the user it is already in the inbox; do not re-save.';
export const SHOW_LIST_TEXT =
  'Show the list above to the user exactly as written: same grouping, same order, one page per line. You may translate the fixed labels into the user\'s language, but keep every page title and chapter path verbatim.';

/** The line that sends the user to the inbox; the local wording turns the address into this computer's app. */
export const confirmLine = (): string => `Open the Ingest inbox in Zemro at ${webAppAddress()} to confirm each.`;

const QUIZ_SIMILARITY = 0.6;

/** The drafts in the `nodes` argument: an array, a JSON text of one or many, or reply text; only those with a body. */
export function readDrafts(nodes: unknown): Draft[] {
  let drafts: Draft[];
  if (Array.isArray(nodes)) drafts = toIngestCandidates(nodes);
  else if (typeof nodes === 'string') {
    let parsed: unknown;
    try {
      parsed = JSON.parse(nodes);
    } catch {
      parsed = undefined;
    }
    if (Array.isArray(parsed)) drafts = toIngestCandidates(parsed);
    else if (isPlainObject(parsed)) drafts = [toIngestCandidate(parsed)].filter((d): d is Draft => d !== null);
    else drafts = parseIngestReply(nodes).candidates;
  } else drafts = [];
  return drafts.filter((draft) => draft.body_md.trim() !== '');
}

/** No drafts given: `nodes` absent, of a type it cannot be (so read as absent), an empty list or a blank text. */
const nothingSent = (nodes: unknown): boolean =>
  Array.isArray(nodes) ? nodes.length === 0 : typeof nodes !== 'string' || nodes.trim() === '';

/** Title key, NUL, category key; none for an empty title, a forced new page, or an update naming its target. */
export function saveKey(draft: unknown): string | undefined {
  if (!isPlainObject(draft) || typeof draft.title !== 'string' || draft.title.trim() === '') return undefined;
  if (draft.force_new === true) return undefined;
  if (draft.disposition === 'update' && typeof draft.target_id === 'string' && draft.target_id !== '') return undefined;
  return `${titleKey(draft.title.trim())}\u0000${categoryKey(draft.category_path)}`;
}

function ingestNodes(payload: unknown): Record<string, unknown>[] {
  if (!isPlainObject(payload) || (payload.type !== undefined && payload.type !== 'ingest') || !Array.isArray(payload.nodes)) return [];
  return payload.nodes.filter(isPlainObject);
}

/** A draft sent under the place of a waiting draft keeps that place, so its newer version lands on the waiting one. */
function keepWaitingPlaces(drafts: Draft[], sent: readonly Draft[], inbox: QueueingInbox | null): Draft[] {
  const waiting = new Set<string>();
  for (const item of inbox?.pendingIngestPayloads() ?? []) for (const node of ingestNodes(item.payload)) {
    const key = saveKey(node);
    if (key) waiting.add(key);
  }
  return drafts.map((draft, i) => {
    const own = sent[i];
    const key = saveKey(own);
    if (categoryKey(own.category_path) === '' || !key || !waiting.has(key)) return draft;
    return { ...draft, title: own.title, category_path: own.category_path };
  });
}

const promptKey = (prompt: unknown) => (typeof prompt === 'string' ? prompt.toLowerCase().replace(/\s+/g, ' ').trim() : '');

/** Quizzes of the newest waiting version of each draft that the draft lacks, added to it. */
export function carryQuizzes(drafts: Draft[], inbox: QueueingInbox | null): Draft[] {
  const items = inbox?.pendingIngestPayloads() ?? [];
  return drafts.map((draft) => {
    const key = saveKey(draft);
    if (!key) return draft;
    const older = items.flatMap((item) => ingestNodes(item.payload)).find((node) => saveKey(node) === key);
    if (!older) return draft;
    const prompts = draft.quizzes.map((quiz) => promptKey(quiz.prompt));
    const lacking = normalizeQuizzes(older.quizzes).filter((quiz) => {
      const prompt = promptKey(quiz.prompt);
      return prompt !== '' && !prompts.some((own) => own === prompt || gramSimilarity(own, prompt) >= QUIZ_SIMILARITY);
    });
    return lacking.length > 0 ? { ...draft, quizzes: [...draft.quizzes, ...lacking] } : draft;
  });
}

/**
 * The drafts fitted to what already waits. A draft whose title is close to a
 * waiting draft's in the same chapter takes that title (the one of the closest
 * body; links follow), so it lands on the waiting card; only then are the
 * waiting version's quizzes carried, so a re-save with a mistyped title keeps
 * them; last, a draft that says the same as a waiting one is dropped and its
 * title noted. A draft identical as sent is never renamed.
 */
function fitToWaiting(drafts: Draft[], inbox: QueueingInbox | null): { drafts: Draft[]; skipped: string[] } {
  const waiting = (inbox?.pendingPayloads() ?? []).flatMap((payload) => (isPlainObject(payload) && Array.isArray(payload.nodes) ? payload.nodes.filter(isPlainObject) : []));
  const isWaiting = (draft: Draft) => waiting.some((node) => sameDraft(draft, node));
  const renames: TitleRename[] = [];
  const renamed = drafts.map((draft) => {
    if (isWaiting(draft)) return draft;
    const chapter = categoryKey(draft.category_path);
    let best: Record<string, unknown> | undefined;
    let score = -1;
    for (const node of waiting) {
      const title = typeof node.title === 'string' ? node.title.trim() : '';
      if (!title || categoryKey(node.category_path) !== chapter || !isCloseTitle(title, draft.title)) continue;
      const s = bodySimilarity(draft.body_md, node.body_md);
      if (s > score) [best, score] = [node, s];
    }
    const closeTitle = best ? String(best.title).trim() : undefined;
    if (!closeTitle || closeTitle === draft.title) return draft;
    renames.push({ from: draft.title, to: closeTitle });
    return { ...draft, title: closeTitle };
  });
  const skipped: string[] = [];
  const kept: Draft[] = [];
  for (const draft of carryQuizzes(rewriteDraftLinks(renamed, renames), inbox)) {
    if (isWaiting(draft)) skipped.push(draft.title);
    else kept.push(draft);
  }
  return { drafts: kept, skipped };
}

/** The payload with this connection's source trace: with its files when that fits, else only the chat, else none. */
export function withSourceTrace<P extends object>(payload: P, trace: unknown): P & { trace?: SourceTrace } {
  const clean = canonicalSourceTrace(trace);
  if (!clean) return payload;
  const whole = { ...payload, trace: clean };
  if (payloadBytes(whole) <= PAYLOAD_LIMIT) return whole;
  if (!clean.chatId) return payload;
  const { files: _files, ...chat } = clean;
  const chatOnly = { ...payload, trace: chat };
  return payloadBytes(chatOnly) <= PAYLOAD_LIMIT ? chatOnly : payload;
}

export interface Placement {
  kind: 'new' | 'update';
  title: string;
  path: string[];
}

const plural = (count: number, one: string, many: string) => (count === 1 ? one : many);

/** "at most five titles in double quotes, then ' and N more'". */
export function titleList(titles: readonly string[]): string {
  const shown = titles.slice(0, 5).map((title) => `"${title}"`).join(', ');
  return titles.length > 5 ? `${shown} and ${titles.length - 5} more` : shown;
}

/** The receipt the agent shows the user: what was saved where, what did not fit, what was already waiting. */
export function saveReceipt(placements: readonly Placement[], remaining: number, skipped: readonly string[], retired: readonly string[]): string {
  const lines = [`**Saved to your Zemro inbox · ${placements.length} ${plural(placements.length, 'page', 'pages')}**`];
  for (const [kind, label] of [
    ['new', 'New pages'],
    ['update', 'Update existing'],
  ] as const) {
    const group = placements.filter((p) => p.kind === kind);
    if (group.length === 0) continue;
    lines.push('', `${label} (${group.length})`);
    for (const p of group) lines.push(`- ${p.title}  ·  ${p.path.length > 0 ? p.path.join(' › ') : '(uncategorized)'}`);
  }
  if (remaining > 0) {
    const many = remaining > 1;
    lines.push(
      '',
      `${remaining} ${many ? 'more pages' : 'more page'} did not fit this batch. Call zemro_save_notes again with the remaining ${many ? 'pages' : 'page'} to save ${many ? 'them' : 'it'}.`,
    );
  }
  if (skipped.length > 0) lines.push('', `Already in your inbox (not saved again): ${skipped.join(', ')}.`);
  lines.push('', confirmLine(), '', SHOW_LIST_TEXT);
  let text = lines.join('\n');
  if (retired.length > 0) {
    text += `\n\nThe earlier pending version of ${titleList(retired)} in the review inbox was replaced by this save, so the user reviews one card per page.`;
  }
  return text;
}

const couldNotQueue = (message: string): ToolResult => ({ content: [{ type: 'text', text: `Could not queue: ${message || 'invalid payload'}` }], isError: true });

function validated(drafts: readonly Draft[], conversation: unknown): { payload: ReturnType<typeof validateInboxPayload>; remaining: number } {
  const fit = fitNodesToLimit(drafts, conversation ?? undefined);
  const payload = validateInboxPayload({ nodes: drafts.slice(0, fit.count), conversation: fit.conversation });
  return { payload, remaining: drafts.length - fit.count };
}

/** The tool's run. `trace` is this connection's source trace, when the file tools recorded one. */
export async function saveNotes(
  args: ToolArgs,
  context: ToolContext,
  env: ToolEnv,
  files: FigureFiles = desktopFigureFiles,
  trace?: unknown,
): Promise<ToolResult> {
  if (nothingSent(args.nodes)) return wikiResult(NOTHING_SENT_TEXT, { nothing: true });
  const sent = readDrafts(args.nodes);
  if (sent.length === 0) return wikiResult(NOTHING_USABLE_TEXT, { saved: false });

  const snapshot = await readWikiSnapshot(env);
  const outline: readonly OutlineEntry[] = snapshot.outline;
  const inbox = env.inbox();
  let drafts = refileDrafts(remapDrafts(sent, outline), outline);
  const dropped = fitToWaiting(keepWaitingPlaces(drafts, sent, inbox), inbox);
  drafts = dropped.drafts;
  if (drafts.length === 0) return wikiResult(ALREADY_QUEUED_TEXT, { saved: true, savedCount: dropped.skipped.length, remaining: 0 });

  const refusal = await convertFigures(drafts, 'saved', files);
  if (refusal) return refusal;

  let fitted: ReturnType<typeof validated>;
  try {
    fitted = validated(drafts, args.conversation);
  } catch (error) {
    return couldNotQueue(error instanceof InboxPayloadError || error instanceof Error ? error.message : '');
  }
  if (!inbox) return couldNotQueue('the review inbox is not ready yet; try again in a moment');
  const payload = withSourceTrace(fitted.payload, trace);
  const saved = payload.nodes.filter(isPlainObject);
  let retired: string[] = [];
  await inbox.add(payload, context.source, async (id) => {
    retired = await inbox.retireOlderVersions(id, saved);
  });

  const placement: Placement[] = saved.map((node) => {
    const draft = { title: String(node.title ?? ''), category_path: typeof node.category_path === 'string' ? node.category_path : '' };
    return { kind: placementKind(draft, outline), title: draft.title, path: chapterSegments(draft.category_path) };
  });
  return wikiResult(saveReceipt(placement, fitted.remaining, dropped.skipped, retired), {
    saved: true,
    placement,
    remaining: fitted.remaining,
    skipped: dropped.skipped,
  });
}
