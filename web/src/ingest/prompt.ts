// The filing prompt: the instruction text the user copies into any chatbot
// together with a conversation. It fixes the reply format that the reply
// parser reads and carries the wiki's editorial rules. The shorter rule
// paragraphs are exported on their own because the agent layer reuses them.

import { MAX_CHAPTER_DEPTH } from '../model/chapterPath';
import { SCHEMA_EXAMPLE } from '../model/replyFormat';
import type { WikiNode } from '../model/types';

/** Onboarding pages of the starter wiki; they never appear in the outline. */
const ONBOARDING_ID_PREFIX = 'n_ob_';

/** The page fields the outline reads. */
export type PromptPage = Pick<WikiNode, 'id' | 'title' | 'categoryPath'>;

// ---------------------------------------------------------------------------
// Shared rule texts (the agent layer places these in its own instructions).

export const KEEP_ONLY_RULE =
  'Keep only what is worth learning: concepts, mechanisms, principles and relationships that stay true beyond this conversation. ' +
  'Drop what one would simply look up (version numbers, commands, settings, prices, dates, figures) and personal logistics. ' +
  'Never fork one explanation into several pages. Fewer, sharper pages beat a long list. If nothing is worth learning, save nothing.';

export const CHAPTER_RULE =
  "category_path is the chapter, never the page's own title. " +
  `Normally use one level; use two levels only for a fine-grained concept, and never more than ${MAX_CHAPTER_DEPTH}. ` +
  'Reuse an existing chapter only where the page genuinely belongs there; otherwise create the right one.';

export const CITATION_RULE =
  'Cite only when outside sources were used (shared links, uploaded files, web-search results, quoted documents): ' +
  'put a footnote marker [^N] after each supported sentence and end the page with one "## References" section of "[^N]: [label](url)" lines, ' +
  'numbered per page from 1. Never invent an author or date. With no sources, add no markers and no References section.';

export const REFERENCE_DEFINITION_RULE =
  "Each reference definition carries the source's real link, as in \"[^1]: [Page title](https://example.com/page)\"; " +
  'a bare source name without a URL becomes a dead reference.';

export const BODY_RULE =
  'body_md is a structured wiki page built only from this conversation: a lead paragraph of 2-4 sentences, then "##" sections.';

export const MATH_RULE =
  'Mathematics in LaTeX: inline as $...$ and displayed as $$...$$ on its own line; never \\( or \\[. ' +
  'Escape every backslash for JSON (write \\\\frac, not \\frac).';

export const SUMMARY_RULE =
  "summary is ONE short line of at most 25 words giving the page's gist, distinct from the lead's first sentence.";

export const LINKS_RULE =
  'Give each page a "links" array naming both the other new pages and the exact titles of relevant existing pages from the outline.';

export const DIAGRAM_RULE =
  'Diagrams: "body_md" may include a fenced mermaid or svg diagram, which Zemro renders, only where it is clearer than prose; most pages need none.';

export const INTERACTIVE_RULE =
  'At most one fenced animation block per page, and only for a genuinely dynamic concept: self-contained with all CSS and script inline, ' +
  'no network access, images only as data URIs, under 60KB, drawn on a canvas with a clear first frame.';

export const OPTION_PARITY_RULE =
  'All options of a question are about the same length and level of detail. Reach parity by making the wrong options stronger, ' +
  'more substantial claims, never by padding them with filler words or by shortening the right one. Cloze options are alike too.';

export const QUIZ_RULE =
  'Quizzes are required: 1-3 selection-only quizzes per page, each an object {kind, prompt, options, answer, explanation?} of kind ' +
  '"mcq" (4 options), "cloze" (a prompt with "____" and 4 options) or "truefalse" (answer true or false, no options). ' +
  'The answer is verbatim one of the options, and no option is more than half again as long as the shortest. ' +
  'No "best" or "most accurate" stems. On an existing page, quiz only the new material.';

export const STANDALONE_QUIZ_RULE =
  'Each quiz covers one fact and stands on its own, because Zemro shows it during review without the page. ' +
  'An item that carries its own answer tests nothing, and neither does a page whose truefalse items are all true.';

/** The bulleted quiz rules of the filing prompt, one "- " line each. */
export const QUIZ_WRITING_RULES = [
  "- For every node write 1-3 quizzes on its most important, must-remember knowledge. Each one needs understanding, not recall of wording: why it works, how it behaves, what happens if, which case it fits.",
  '- Selection only, never typing. Use exactly these three kinds:',
  '- "mcq": a question with 4 options, exactly one of them correct. The distractors are plausible and clearly distinct; never "all of the above". "answer" is one of the options, verbatim.',
  '- Every mcq option is about the same length and level of detail, and none is more than half again as long as the shortest. Reach that parity by making the wrong options more substantial claims, never by lengthening them with filler words or by shortening the right one.',
  '- "cloze": a sentence with one "____" blank and 4 word or phrase options of similar length; "answer" is one of them, verbatim.',
  '- "truefalse": a statement whose "answer" is true or false. Mix some false statements in; a set of statements that are all true tests nothing.',
  '- Each quiz is atomic and standalone: answerable from its prompt and options without the page, and its wording does not give the answer away.',
  '- Never write a quiz that restates the title or the definition, and never a "best" or "most accurate" question.',
  '- An optional one-line "explanation" may say why the answer is right.',
  '- When adding to an existing page, quiz only the new detail.',
].join('\n');

// ---------------------------------------------------------------------------
// The filing prompt.

const OPENING =
  'You are helping me file a conversation into my personal knowledge wiki. Extract the knowledge worth keeping long-term and reusing.';

const WORTH_LEARNING =
  'Extract only what is worth learning and remembering: a concept, mechanism, principle or relationship that stays true beyond this chat. ' +
  'For every candidate ask: "a month from now, would I want this in my head, or would I just look it up?" ' +
  'Leave out figures, measurements, prices, dates, code, clause and citation identifiers, benchmark or metric bands, ' +
  "any one product's pricing or plans, and the one-off specifics of this conversation (my own setup, configuration or plans). " +
  "Keep a specific fact only when it defines the concept (for example a protocol's fixed port). " +
  'So keep why a cache needs an eviction policy and how the common policies trade off; drop the price tier that came up, the score one model reached on one benchmark, and the steps that fixed my own machine. ' +
  'Stay grounded in what this conversation said. Fewer, sharper pages beat a long list. ' +
  'If nothing is worth learning, return "nodes": [].';

const NODE_RULES = [
  'Node and structure rules:',
  '- Check the existing structure below first. For a concept that already is a page, reuse its EXACT title and category and add only the genuinely new detail (a short delta), or leave it out if nothing is new. Create pages only for concepts the wiki lacks.',
  '- If knowledge was already extracted from this conversation earlier in the same chat, output only what is new since then; with nothing new, return "nodes": [].',
  "- Titles: one node is one concept, titled by its entity name: a short noun phrase of 1-3 words (rarely more than 4), never a sentence. The title must not repeat or equal its category, nor be the singular or plural of it. An overview page takes a concrete entity name, not the category's name. " +
    'Good: "Gradient clipping", "TCP vs UDP", "Raft consensus". Bad: "How gradient clipping prevents divergence" (a sentence), "Databases" under the chapter "Databases", "Transformer" under "Transformers".',
  '- When the conversation contrasts two entities as a pair (X vs Y), write ONE comparison node, not one per side.',
  "- Chapters: use as few top-level categories as the subjects need. Pages about one subject share one top level, and an overview page sits under the same top level as its sub-pages. Every page needs a non-empty category_path that names only the chapters, never the page's own title. " +
    `Use one level by default, and a second level only when a top level splits into clearly separate groups; never more than ${MAX_CHAPTER_DEPTH} levels. ` +
    'For example, "Networking" for a few pages about protocols, and "Networking/Transport" beside "Networking/Routing" only once both groups hold several pages.',
  "- Don't split one concept across pages or over-split; at most 50 nodes, most important first.",
  '- Body: "body_md" is a structured wiki page built only from what this conversation conveyed: a lead paragraph of 2-4 sentences, then "##" sections only where the conversation supplies the material, in well-formed prose, never padded from outside knowledge.',
  '- Citations: use GitHub-style footnotes inside each node\'s "body_md", and only when the conversation used outside sources (shared links, uploaded files or PDFs, web-search results, quoted documents). ' +
    'Put a marker "[^N]" after each sentence a source supports, and end that body with one "## References" section made of "[^N]: [label](url)" lines. ' +
    'Number per node from 1 without gaps, give each source one number and reuse it for repeated support; every marker has its definition and every definition its marker. ' +
    "For a website, the label is the page's title and the link is the page's address; for a file, write \"[^N]: [File name](url-if-any)\", or the file name alone. " +
    'With no outside sources, write no markers and no References section at all, never a placeholder. Never invent an author, year or publisher.',
  '- Mathematics: LaTeX only. Inline math goes between single dollar signs ($...$); a displayed equation goes on its own line between "$$" lines. ' +
    'Never use the \\( \\) or \\[ \\] delimiters. Use standard commands, and escape every backslash (\\\\frac, not \\frac) so that the JSON stays valid.',
  `- ${DIAGRAM_RULE}`,
  '- "summary": ONE short line (aim for <= 25 words) giving the page\'s gist, used as the hover / abstract label. It must differ from the lead\'s first sentence.',
].join('\n');

const QUIZZES = `Quizzes (REQUIRED — these are how I'll remember the page):\n${QUIZ_WRITING_RULES}`;

const CONVERSATION_BLOCK =
  'Also produce a "conversation" block with "title" (a clear, complete name), "date" (YYYY-MM-DD when it can be told, else leave it out) ' +
  'and "summary" (2-4 sentences; it is stored as a readable source page). ' +
  'Sources and citations do not go there; they stay as footnotes in the node bodies.';

const OUTPUT_REQUIREMENTS = [
  'Output requirements:',
  '- Output strictly in the JSON structure below.',
  '- Put the JSON inside a single ```json code block; write nothing outside the code block.',
].join('\n');

const PASTE_HERE = 'Conversation to file:\n(paste the conversation here, or write: please file our conversation above)';

function fileUnderClause(f: string): string {
  return (
    `File this conversation under "${f}": EVERY new node's category_path MUST be "${f}" ` +
    `or a subpath beneath it (e.g. "${f}/Subtopic"). Do not file new nodes anywhere else.`
  );
}

function languageClause(l: string): string {
  return (
    `Write ALL knowledge in ${l}: every title, every body_md and every quiz field (prompt, options, answer, explanation), ` +
    `as well as the conversation title and summary, must be in ${l}, whatever language the conversation itself used. ` +
    `The JSON keys stay in English exactly as in the schema; only the values are in ${l}. ` +
    `Reuse the existing category_path values verbatim, and use ${l} only for genuinely new categories.`
  );
}

function directiveClause(d: string): string {
  return (
    `My instruction for this run (takes precedence): ${d}\n` +
    'Where this conflicts with a rule below, follow my instruction. The output format is the one exception: ' +
    'the JSON structure, the single ```json code block, and the required quizzes are fixed, and this instruction does not override them.'
  );
}

function compareCodeUnits(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

/** The outline of the existing pages, limited to the file-under chapter when one is set. */
export function outlineText(pages: readonly PromptPage[], fileUnder: string): string {
  const f = fileUnder.trim();
  const listed = pages.filter((p) => {
    if (p.id.startsWith(ONBOARDING_ID_PREFIX)) return false;
    if (!f) return true;
    const path = p.categoryPath ?? '';
    return path === f || path.startsWith(`${f}/`);
  });
  if (listed.length === 0) {
    return f ? `(empty under "${f}": these will all be new)` : '(empty — everything will be new)';
  }
  const groups = new Map<string, string[]>();
  for (const p of listed) {
    const chapter = (p.categoryPath ?? '').trim() || '(uncategorized)';
    const titles = groups.get(chapter);
    if (titles) titles.push(p.title);
    else groups.set(chapter, [p.title]);
  }
  return [...groups.keys()]
    .sort(compareCodeUnits)
    .map((chapter) => `${chapter}: ${groups.get(chapter)!.join(' · ')}`)
    .join('\n');
}

/**
 * The whole filing prompt. Pure: the preview and the copied text are built
 * from the same values and are identical.
 *
 * @param pages the live pages of the active volume, in the store's order
 * @param fileUnder chapter every new page must go under; empty for automatic filing
 * @param language language of the knowledge; empty or English adds no clause
 * @param directive the user's own instruction for this run
 */
export function buildIngestPrompt(
  pages: readonly PromptPage[],
  fileUnder = '',
  language = '',
  directive = '',
): string {
  const f = fileUnder.trim();
  const l = language.trim();
  const d = directive.trim();

  const parts = [OPENING];
  if (f) parts.push(fileUnderClause(f));
  if (l && l.toLowerCase() !== 'english') parts.push(languageClause(l));
  if (d) parts.push(directiveClause(d));
  parts.push(WORTH_LEARNING, NODE_RULES, QUIZZES, CONVERSATION_BLOCK);
  const header = f ? `My existing structure under "${f}":` : 'My current wiki structure:';
  parts.push(`${header}\n${outlineText(pages, f)}`);
  parts.push(OUTPUT_REQUIREMENTS, `JSON structure:\n${SCHEMA_EXAMPLE}`, PASTE_HERE);
  return parts.join('\n\n');
}
