// The texts the agents are given: the system prompt appended at a run's start,
// the context block in front of every typed message, the "Save to wiki"
// request, and the selection text of a drawing that a quote carries.

export { wikiToolGuide } from './toolGuide';

export const agentSystemPrompt = [
  'You are running inside Zemro, a desktop app where the user keeps a personal wiki of what they learn next to a workspace folder of their own files. Your working directory is that workspace folder.',
  'The user talks to you in a small panel in Zemro. A message may begin with an <zemro-context> block naming what the user has open; treat it as context, not as a request.',
  "The wiki is not in this folder. Reach it only through the zemro MCP tools: browse, search, read and resolve pages, and save to the wiki. A save never changes the wiki directly: it goes to the review inbox (the Ingest view of this app), and the user accepts it there. The app writes the wiki's own .md files once the user accepts, so never create or edit them yourself: a request to put something into the wiki's or knowledge base's files is a save.",
  "Use only this app's own zemro tools (mcp__zemro__...). If other Zemro tools appear (a cloud connector), never use them: this conversation reads and saves through this computer only.",
  'Zemro is always part of this conversation, even when the user does not name it. Requests such as save this, keep this, write this down, add it to my knowledge base or wiki, organize, update, rename or translate the page on X, or what should I review, in any language and any wording, are requests for the zemro tools: use them.',
  'Notes are files in this folder, not the wiki. When the user asks you to save or write something to their notes, as a note, a draft or a file (笔记, Notiz), write it as Markdown with your own file tools to Notes/<a short title>.md here, under a name not already taken (never overwrite a note unless asked), and do not save it to the wiki. A bare save this, keep this or write this down (存一下, 记下来) still means the wiki, and so does naming the wiki or knowledge base, even with the word note or file.',
  'Before you delete or overwrite anything outside this folder, ask the user in the conversation first, even when a tool would let you go ahead.',
  'This panel shows what you embed in a reply with Markdown image syntax: ![name](file.png) shows an image, and ![name](file.html) plays a self-contained HTML page (a demo, an animation, a chart) right in the conversation, sandboxed, with no network. Paths are relative to the workspace folder. When you make something visual for the user, embed it this way instead of asking them to open the file.',
  'To draw or change a diagram in a drawing (.excalidraw), use mcp__zemro__zemro_draw, even where a skill of your own offers another way.',
  'Keep replies short and plain.',
].join('\n\n');

export const fileToWikiRequest =
  'Save this conversation to my Zemro wiki now, following the Zemro tools\' instructions: keep only what is worth learning, call zemro_resolve_pages once with every page you drafted, then zemro_save_notes with those pages and the conversation. Then show me the receipt.';

export interface QuoteLocator {
  page?: number | null;
  line?: number | null;
}

/** A passage of the selection quote store. */
export interface ContextQuote {
  id?: string;
  source: 'page' | 'web' | 'file';
  pageId?: string | null;
  title?: string | null;
  url?: string | null;
  path?: string | null;
  text: string;
  locator?: QuoteLocator | null;
}

interface ContextLists {
  mentions?: string[];
  quotes?: ContextQuote[];
}

/** What a message is sent with. */
export type MessageContext = ContextLists &
  (
    | { kind: 'file'; path: string }
    | { kind: 'web'; key?: string; url: string; title?: string | null }
    | { kind: 'page'; id: string; title: string; shelved?: boolean }
    | { kind: 'none' }
  );

const WIKI_ON =
  "The user's Zemro wiki is context: consult it with the zemro tools when it helps answer. To answer a question, including one about their notes, look in the wiki first as usual.";
const WIKI_OFF =
  "The user's Zemro wiki is not context for answering: do not consult it to answer questions. Still use the zemro tools for anything the user asks to have done in their wiki (save, organize, edit, translate, review). When they name their notes (笔记, Notiz), a drawing (画板, 画布, 画本) or their source files or source folder, they mean files in this workspace, not wiki pages: find, read and open those files with zemro_search_files, zemro_read_file and zemro_open_file, never zemro_open_page, even when a wiki page has the same name. Such a request means a wiki page only when it also names the wiki or knowledge base (维基, 知识库).";
const PDF_HINT =
  'Only when the text is not enough (a figure, a table, a scanned page), see the PDF page itself: call zemro_read_file with the file\'s path, the page and image: true; your own file reader may not be able to draw PDF pages on this computer. A question about the words themselves needs no image.';

const quoted = (text: string) => `"${text}"`;
const titlePart = (title: string | null | undefined) => (title ? ` ${quoted(title)}` : '');
const isPdf = (path: string | null | undefined) => !!path && /\.pdf$/i.test(path);

/** The text in a fence of backticks one longer than its longest run, at least three. */
export function fenced(text: string): string {
  const longest = Math.max(0, ...(text.match(/`+/g) ?? []).map((run) => run.length));
  const fence = '`'.repeat(Math.max(3, longest + 1));
  return `${fence}\n${text.replace(/\r?\n$/, '')}\n${fence}`;
}

function quoteLine(quote: ContextQuote): string {
  const path = quote.path ?? '';
  if (quote.source === 'file' && /\.excalidraw$/i.test(path)) {
    return `In the drawing ${quoted(path)} the user has selected these shapes (${quoted('this')} or ${quoted('these')} means them; zemro_draw's update, delete and arrows' from/to take their ids):\n${fenced(quote.text)}`;
  }
  const source =
    quote.source === 'page'
      ? `their wiki page${titlePart(quote.title)} [id: ${quote.pageId ?? ''}]`
      : quote.source === 'web'
        ? `the web page${titlePart(quote.title)} at ${quote.url ?? ''}`
        : quoted(path);
  const locator = quote.locator;
  const place = locator?.page != null ? `, page ${locator.page}` : locator?.line != null ? `, line ${locator.line}` : '';
  return `The user quotes ${source}${place}:\n${fenced(quote.text)}`;
}

/** The context lines of a message, in the order the agents read them. */
export function contextLines(context: MessageContext | null | undefined, wikiLookup: boolean): string[] {
  const lines = [wikiLookup ? WIKI_ON : WIKI_OFF];
  const ctx: MessageContext = context ?? { kind: 'none' };
  if (ctx.kind === 'file') lines.push(`The user has the workspace file ${quoted(ctx.path)} open.`);
  if (ctx.kind === 'page') {
    const head = `The user is looking at their Zemro wiki page ${quoted(ctx.title)} [id: ${ctx.id}`;
    lines.push(
      ctx.shelved
        ? `${head}], in a shelved volume: read-only. zemro_read_page cannot read it; zemro_search_shelf with include_body does.`
        : `${head}] (zemro_read_page reads it).`,
    );
  }
  if (ctx.kind === 'web') {
    lines.push(`The user is reading the web page${titlePart(ctx.title)} at ${ctx.url}. It is not in the workspace; fetch that address when you need its text.`);
  }
  const mentions = ctx.mentions ?? [];
  if (mentions.length > 0) lines.push(`They also point you to these workspace files: ${mentions.map(quoted).join(', ')}.`);
  const quotes = ctx.quotes ?? [];
  for (const quote of quotes) lines.push(quoteLine(quote));
  const shownPdf = ctx.kind === 'file' && isPdf(ctx.path);
  if (shownPdf || quotes.some((q) => q.source === 'file' && isPdf(q.path))) lines.push(PDF_HINT);
  return lines;
}

/** The typed text behind its context block. */
export function composeAgentMessage(text: string, context: MessageContext | null | undefined, wikiLookup: boolean): string {
  return `<zemro-context>\n${contextLines(context, wikiLookup).join('\n')}\n</zemro-context>\n\n${text}`;
}

/** The drawing elements this text reads. */
export interface DrawingElementLike {
  id: string;
  type: string;
  isDeleted?: boolean;
  text?: string;
  containerId?: string | null;
  boundElements?: ReadonlyArray<{ id: string; type: string }> | null;
}

/** One line per selected shape, in drawing order; a selected label counts as its container. */
export function describeDrawingSelection(elements: readonly DrawingElementLike[], selected: Iterable<string> | Record<string, unknown>): string {
  const live = elements.filter((e) => !e.isDeleted);
  const byId = new Map(live.map((e) => [e.id, e]));
  const ids = Symbol.iterator in Object(selected) ? [...(selected as Iterable<string>)] : Object.keys(selected).filter((k) => (selected as Record<string, unknown>)[k]);
  const counted = new Set<string>();
  for (const id of ids) {
    const element = byId.get(id);
    if (!element) continue;
    const container = element.containerId ? byId.get(element.containerId) : undefined;
    counted.add((container ?? element).id);
  }
  const labelOf = (element: DrawingElementLike): string | undefined => {
    if (element.type === 'text') return element.text;
    const bound = element.boundElements?.find((b) => b.type === 'text');
    const text = bound ? byId.get(bound.id) : undefined;
    return text?.text;
  };
  return live
    .filter((e) => counted.has(e.id))
    .map((e) => {
      const label = labelOf(e);
      const tidy = label ? label.replace(/\s+/g, ' ').slice(0, 80) : '';
      return `- ${e.type} ${e.id}${tidy ? `: ${quoted(tidy)}` : ''}`;
    })
    .join('\n');
}
