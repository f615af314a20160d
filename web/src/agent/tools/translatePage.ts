// zemro_translate_page: queues the agent's translation of one existing page
// as a translation message of the local agent inbox. The page is found by its
// exact title (and chapter when two share it); the language may be named in
// many ways. Refusals tell the agent what to send instead; nothing is guessed.
import type { ToolContext, ToolResult } from '../catalogue';
import { payloadBytes, PAYLOAD_LIMIT } from '../../model/change';
import { stripCitationArtifacts } from '../../model/citations';
import { categoryKey, titleKey } from '../../model/ingestMatch';
import { normalizeLanguage } from '../../model/language';
import { isPlainObject } from '../../model/values';
import { stringArg, type ToolArgs } from './args';
import type { ToolEnv } from './env';
import { pageNotFoundText } from './resolvePages';
import { readWikiSnapshot } from './snapshot';
import { chapterLabel, quoted } from './wikiText';

const said = (text: string): ToolResult => ({ content: [{ type: 'text', text }] });
const refused = (text: string): ToolResult => ({ content: [{ type: 'text', text }], isError: true });

export interface TranslationPayload {
  type: 'translation';
  title: string;
  lang: string;
  body_md: string;
  category_path?: string;
  summary?: string;
}

/** The payload, or the message of what is missing or too large. */
export function translationPayload(fields: { title: string; categoryPath: string; lang: string; body: string; summary: string }): TranslationPayload | string {
  const title = fields.title.trim();
  const lang = fields.lang.trim();
  // Whitespace stays in the body: collapsing it would break code blocks and nested lists.
  const body = stripCitationArtifacts(fields.body, { preserveWhitespace: true }).trim();
  const summary = stripCitationArtifacts(fields.summary);
  if (!title) return 'translation requires a title';
  if (!lang) return 'translation requires a lang';
  if (!body) return 'translation requires body_md';
  const payload: TranslationPayload = { type: 'translation', title, lang, body_md: body };
  if (fields.categoryPath.trim()) payload.category_path = fields.categoryPath;
  if (summary) payload.summary = summary;
  return payloadBytes(payload) > PAYLOAD_LIMIT ? 'translation exceeds 256KB' : payload;
}

export async function translatePage(args: ToolArgs, context: ToolContext, env: ToolEnv): Promise<ToolResult> {
  const { outline } = await readWikiSnapshot(env);
  const asked = (stringArg(args, 'page') ?? '').trim();
  const found = outline.filter((entry) => titleKey(entry.title) === titleKey(asked));
  if (found.length === 0) return refused(pageNotFoundText(asked, outline));

  const chapter = (stringArg(args, 'category_path') ?? '').trim();
  const kept = chapter ? found.filter((entry) => categoryKey(entry.categoryPath) === categoryKey(chapter)) : found;
  const chapters = found.map((entry) => quoted(chapterLabel(entry.categoryPath))).join(', ');
  if (kept.length === 0) {
    return refused(
      `${quoted(found[0].title)} exists, but not in chapter ${quoted(chapter)}. It is in: ${chapters}. Call this again with category_path set to one of those.`,
    );
  }
  if (kept.length > 1) {
    return refused(
      `The wiki has ${kept.length} pages titled ${quoted(asked)}, in these chapters: ${kept.map((e) => quoted(chapterLabel(e.categoryPath))).join(', ')}. ` +
        'I will not guess which one to translate. Call this again with category_path set to the right one, or ask the user which page they mean.',
    );
  }
  const page = kept[0];

  const langText = stringArg(args, 'lang') ?? '';
  const code = normalizeLanguage(langText);
  if (!code) {
    return refused(
      `I could not tell which language ${quoted(langText)} is. Call this again with the target language as its English name or a BCP-47 code, for example "German" or "de".`,
    );
  }

  const payload = translationPayload({
    title: page.title,
    categoryPath: page.categoryPath,
    lang: code,
    body: stringArg(args, 'body_md') ?? '',
    summary: stringArg(args, 'summary') ?? '',
  });
  if (typeof payload === 'string') return refused(`Could not queue this translation: ${payload}`);

  const inbox = env.inbox();
  if (!inbox) return refused('Could not queue this translation: the review inbox is not ready yet; try again in a moment');
  const json = JSON.stringify(payload);
  if (inbox.pendingPayloads().some((waiting) => isPlainObject(waiting) && JSON.stringify(waiting) === json)) {
    return said(`This ${code} translation of ${quoted(payload.title)} is already waiting in the user's Zemro inbox.`);
  }
  await inbox.add(payload, context.source);
  return said(
    `Queued the ${code} translation of ${quoted(payload.title)} for review in Zemro. The page is unchanged until the user accepts it in their Zemro inbox; tell them it is waiting there.`,
  );
}
