// The tool guide: how an agent uses Zemro's tools to save, organize and answer
// from the user's wiki. The tool server turns it into the instructions every
// connecting agent receives; the page-writing rules are the filing prompt's own.
import {
  BODY_RULE,
  CHAPTER_RULE,
  CITATION_RULE,
  DIAGRAM_RULE,
  INTERACTIVE_RULE,
  KEEP_ONLY_RULE,
  LINKS_RULE,
  MATH_RULE,
  QUIZ_WRITING_RULES,
  SUMMARY_RULE,
} from '../ingest/prompt';
import { productSiteAddress, webAppAddress } from './wording';

/** The filing prompt's rule texts, in the order the instructions take them out. */
export const FILING_RULES: readonly string[] = [
  KEEP_ONLY_RULE,
  CHAPTER_RULE,
  BODY_RULE,
  MATH_RULE,
  SUMMARY_RULE,
  CITATION_RULE,
  LINKS_RULE,
  DIAGRAM_RULE,
  INTERACTIVE_RULE,
  QUIZ_WRITING_RULES,
];

/** The guide with the web application and site at the given origin (the configured one by default). */
export function buildWikiToolGuide(app: string = webAppAddress(), site: string = productSiteAddress()): string {
  return [
    'Zemro is the user\'s personal wiki. To save or organize a conversation: call zemro_resolve_pages ONCE with your draft titles, ' +
      'then zemro_save_notes with complete pages (title, category_path, body_md, 1-3 quizzes). ' +
      'Resolve names existing pages and real chapters so you update instead of duplicating and file under an existing chapter, ' +
      'or a new one when none fits. Edits use zemro_suggest_edits as ONE ops array. ' +
      `Nothing enters the wiki until the user accepts it in their review inbox: ${app}/ingest.`,
    '## Where the user sees their wiki',
    'When the user asks how to use Zemro or where their saved pages are, tell them they read, review and study their wiki ' +
      `in the Zemro app: ${app} or the Android app. Guides and the download: ${site}.`,
    '## What is worth keeping (decide this BEFORE you draft anything)',
    KEEP_ONLY_RULE,
    '## Saving a conversation',
    'When the user asks to save, file, keep, organize, note or remember a conversation, in ANY language: draft every durable page first, ' +
      'then make ONE zemro_resolve_pages call with every drafted page (title, summary, and an `aka` in the wiki\'s language ' +
      'when the conversation is in another language: the match is on wording alone). Where it returns an existing page, reuse its title ' +
      'and category_path EXACTLY to update it; otherwise file under a returned chapter or a new one; do not call resolve twice ' +
      'and do not browse the wiki to do it. Then call zemro_save_notes with the pages and the conversation block. Each page has ' +
      'a short BARE canonical title (write "Transformer", not "Transformer (Attention Is All You Need)"), a category_path, ' +
      `a REQUIRED body_md and 1-3 quizzes. ${CHAPTER_RULE} zemro_save_notes SAVES the pages straight into the user's Zemro ` +
      'review inbox and returns a short receipt: show it as written, then end your turn. An update replaces the page\'s body, ' +
      'so read the page first: body_md must carry BOTH what the page already says and what this conversation adds.',
    '## Editing and organizing an existing wiki (zemro_suggest_edits)',
    'Read what you need, then send ALL the changes in ONE zemro_suggest_edits call (every change in ONE ops array) and END your turn. ' +
      'Unless the user asks otherwise:',
    '- Verify a page: check each claim, cite it with a footnote [^N] and end the page with one "## References" section.',
    '- Add sources: an update_page whose body_md cites them inline, with the same References section.',
    '- Improve readability: tables, a mermaid or svg figure, or one animation widget where something moves.',
    '- Check redundancy: merge only genuine duplicates; pages on neighbouring topics stay apart and link to each other.',
    '- Merge or move a chapter: move its pages with move ops, or merge two chapters into one.',
    '- Add quizzes: two or three per page through edit_quizzes.',
    '- Reinforce fading pages: find them with zemro_list_pages_to_review, then sharpen those pages and their quizzes.',
    'A request phrased as a CONDITION ("if anything is outdated, fix it") is a QUESTION first: check, and when nothing needs ' +
      'changing say so; never manufacture edits just to have something to show.',
    'This toolset has no web-browsing tool of its own: cite only references you can name, and note any doubt in the draft.',
    'Rely on context, do NOT re-read: never call a tool a second time with the same arguments; in a large wiki, search or browse ' +
      'with a category_path; read a page before updating it.',
    'Repeat the WHOLE flow for each new save in the same conversation; never claim a save you did not perform. ' +
      'A save counts only when a receipt names the saved pages.',
    'If a listed Zemro tool cannot be invoked at all, never claim you saved. Try once more; then suggest a more capable model or a new chat.',
    'Every page needs a REQUIRED body_md and 1-3 quizzes.',
    BODY_RULE,
    MATH_RULE,
    SUMMARY_RULE,
    CITATION_RULE,
    LINKS_RULE,
    DIAGRAM_RULE,
    INTERACTIVE_RULE,
    QUIZ_WRITING_RULES,
    "To answer a question from the user's wiki: zemro_search_wiki the concept, zemro_read_page the top page(s), and answer " +
      'grounded only in them (name the titles); if the wiki does not cover it, say so - do not fabricate.',
    'Write every page in the same language as the conversation.',
  ].join('\n');
}

/** The guide as the agents' instructions are built from it. */
export const wikiToolGuide = buildWikiToolGuide();
