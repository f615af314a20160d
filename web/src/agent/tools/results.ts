// The shapes a tool answers in. The wiki tools speak in the shared tool texts
// and pass them through this computer's wording; the volume, file and drawing
// tools speak locally and always carry their facts. A refusal is an ordinary
// result with `isError`, never a thrown error.
import type { ToolResult } from '../catalogue';
import { localWording } from '../wording';

/** A wiki tool's answer: the text in local wording, the facts only when given. */
export function wikiResult(text: string, facts?: Record<string, unknown>): ToolResult {
  const result: ToolResult = { content: [{ type: 'text', text: localWording(text) }] };
  if (facts) result.structuredContent = facts;
  return result;
}

/** A volume, file or drawing tool's answer: the text as written, the facts always, `isError` on a refusal. */
export function localResult(text: string, facts: Record<string, unknown>, isError = false): ToolResult {
  const result: ToolResult = { content: [{ type: 'text', text }], structuredContent: facts };
  if (isError) result.isError = true;
  return result;
}

export const NOT_LOADED_TEXT =
  'Zemro on this computer could not open the user\'s wiki, so it cannot answer from it and nothing was read or saved. ' +
  'Do not treat any page as new and do not save now. Tell the user that Zemro could not load their wiki and that they ' +
  'should restart the Zemro app, then try again.';

/** The answer of every tool that needs the wiki while the wiki failed to load. */
export function notLoadedRefusal(): ToolResult {
  return { content: [{ type: 'text', text: localWording(NOT_LOADED_TEXT) }], structuredContent: { ready: false }, isError: true };
}

export const RESPONSE_CAP = 150_000;

export const TRUNCATED_NOTE =
  "[TRUNCATED: this page is too long to return in full. What you see above is an EXCERPT. Do NOT rewrite or replace this page's " +
  "body from it; the rest of the page is missing and would be deleted. Read a smaller part, or tell the user the page is too long to edit this way.]";

/** A text over the limit is cut so that, with two line breaks and the note, it is exactly the limit long. */
export function capResponse(text: string, limit: number = RESPONSE_CAP): string {
  if (text.length <= limit) return text;
  const tail = `\n\n${TRUNCATED_NOTE}`;
  return text.slice(0, Math.max(0, limit - tail.length)) + tail;
}
