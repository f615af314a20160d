// What each tool tells the agent about itself. The texts are shared with the
// cloud's server and name the web application; the catalogue passes them
// through this computer's wording before they are listed. The page-writing
// rules are the filing prompt's own, word for word, so that the server's
// instructions can leave out what the save tool already says.
import {
  BODY_RULE,
  CHAPTER_RULE,
  CITATION_RULE,
  DIAGRAM_RULE,
  INTERACTIVE_RULE,
  KEEP_ONLY_RULE,
  LINKS_RULE,
  MATH_RULE,
  OPTION_PARITY_RULE,
  QUIZ_RULE,
  REFERENCE_DEFINITION_RULE,
  STANDALONE_QUIZ_RULE,
  SUMMARY_RULE,
} from '../../ingest/prompt';
import { productSiteAddress, webAppAddress } from '../wording';
import type { ToolName } from './schemas';

/** The descriptions with the web application and site at the given addresses. */
export function toolDescriptions(app: string = webAppAddress(), site: string = productSiteAddress()): Record<ToolName, string> {
  return {
    zemro_browse_wiki:
      "The user's Zemro wiki's table of contents: with no argument, the chapters with their page titles and one-line summaries " +
      '(for a large wiki, an overview of the top-level chapters instead); with `category_path`, one chapter\'s subchapters and pages. ' +
      'Reuse a category and a page title EXACTLY as shown. A repeat call returns the same data.',
    zemro_search_wiki:
      "Find existing pages in the user's Zemro wiki by concept or keywords, anywhere in the wiki (matches title, summary, category). " +
      'Returns titles, categories and one-line summaries, not bodies; an identical repeated search returns the same results.',
    zemro_resolve_pages:
      'Use this once before zemro_save_notes, with ALL your drafted pages: it returns, per draft, the existing pages it may duplicate ' +
      "(title + category + summary) plus the wiki's chapter list, so you update the right page instead of creating a near-copy. " +
      'Read-only. Not for answering questions: use zemro_search_wiki and zemro_read_page for that.',
    zemro_read_page:
      "Read one page of the user's Zemro wiki in full, or a whole chapter when only `category_path` is given. Returns the body, summary, " +
      'tags and the quizzes as {id, prompt}; a miss means treat the concept as new. Reuse the page id and quiz ids in later edits. ' +
      "Reads only the user's wiki, not the web.",
    zemro_list_pages_to_review:
      'Pages the user has not read, not been quizzed on, or is forgetting, in the active volume or one chapter. ' +
      'Returns three buckets of specific pages (to_read / to_test / fading, each with its title + category), plus mean-state and counts. Read-only.',
    zemro_save_notes: [
      'Use this when the user asks to save, file, keep, note, or remember THIS conversation (or part of it) into their Zemro wiki. ' +
        'It saves the pages to the review inbox in this ONE call; the user accepts or rejects each page ' +
        `in the Zemro app: ${app} or the Android app. Guides and the download: ${site}. ` +
        'Only durable, learn-worthy knowledge becomes pages. Editing pages that already exist is zemro_suggest_edits\' job.',
      `Decide what is worth keeping BEFORE you draft anything. ${KEEP_ONLY_RULE}`,
      'Call zemro_resolve_pages FIRST, once, with all your drafts.',
      'IMPORTANT: draft every page in FULL now. Each node: title (the BARE canonical entity name (a 1-3 word noun phrase, not a sentence)), ' +
        `category_path, summary, body_md, links, quizzes. ${CHAPTER_RULE} ${BODY_RULE} ${QUIZ_RULE} ${STANDALONE_QUIZ_RULE} ` +
        `${OPTION_PARITY_RULE} ${SUMMARY_RULE} ${MATH_RULE} ${CITATION_RULE} ${LINKS_RULE} ${DIAGRAM_RULE} ${INTERACTIVE_RULE}`,
      'Send the top-level `conversation` block (the chat\'s title, date and a one-line summary; never the transcript). ' +
        'Call zemro_read_page FIRST on any page that already exists: saving REPLACES the page body, so every sentence you do not carry over is deleted from the user\'s wiki.',
      'The receipt is the final state, with ONE exception: a save over 256KB stores as many pages as fit and the receipt then names how many did NOT fit, ' +
        'in which case call this again with exactly those remaining pages. Saving twice is harmless.',
      'If the user asks to adjust, revise the pages and call this tool again.',
    ].join('\n'),
    zemro_translate_page:
      'Use this when the user asks for an EXISTING Zemro page in another language. Translate its body and summary; ' +
      "The page's TITLE and its quiz questions are NOT translated and must be left alone. The translation goes to the user's review inbox " +
      'and does not change the page. Pass `page` exactly as the title appears in the wiki.',
    zemro_suggest_edits: [
      'The ONE tool for every edit to pages that already exist (organize, verify, cite, add sources, merge, dedupe, move, rename, delete, ' +
        'restructure, refine, add quizzes): the whole change is queued for the user\'s review in ONE call.',
      'Send one ops array of objects {kind, ...}. A verify, cite or add-sources request is an update_page whose body_md carries inline "[^n]" ' +
        `footnotes and a "## References" section. ${REFERENCE_DEFINITION_RULE}`,
      'Reference pages by their EXACT title + category_path; pass an id only when it came from reading that page. The call is the only thing ' +
        'the user sees and its receipt is the final state. A repeat call with the same ops is harmless.',
      'An empty proposal is right when the wiki already satisfies the request. A refine op MAY add a mermaid or svg diagram or one ' +
        'self-contained animation widget.',
    ].join('\n'),
    zemro_list_volumes:
      'List the volumes of the user\'s wiki: the current one (which every other tool reads and writes) and the shelved, read-only ones, ' +
      'each with its page count and largest chapters, and say which page the user has open. With `volume`, all chapters of that volume.',
    zemro_search_shelf:
      "Search the shelved (read-only) volumes of the user's wiki for a concept or title, before saying it is not there or drafting it as a new page. " +
      'A page found there cannot be changed in place: tell the user which volume holds it.',
    zemro_open_page:
      'Show the user a page of their wiki, or the table of contents, in the Zemro app window. Give the page\'s id, or its title ' +
      '(with `aka` and `category_path` to find it); after it opens, that page is the one the user is looking at.',
    zemro_manage_volume:
      'Switch to a shelved volume, shelve the current volume (a new empty one becomes current) or rename a volume. Switch or shelve only when ' +
      'the user asked for it or agreed; Zemro then asks them to confirm in its own window, so do not ask a second time.',
    zemro_search_files:
      "Search the user's files in the workspace open in Zemro's Files view (papers, notes, data, drawings, recordings) by words; wiki pages " +
      'that match come first. Returns paths with a snippet of where the words were found.',
    zemro_read_file:
      "Read one of the user's workspace files: text, tables, PDFs page by page (or a page as an image), drawings as a list of shapes, " +
      'recordings through their subtitles. A long text continues from `next_offset`.',
    zemro_open_file: "Show one of the user's workspace files to them in Zemro's Files view.",
    zemro_draw:
      "Draw in one of the user's drawings (an .excalidraw file in the workspace; made when missing): add shapes and arrows, laid out for you " +
      'when you give no coordinates, or a Mermaid flowchart as editable shapes; relabel, recolour or delete shapes already drawn. Existing content ' +
      'stays and new content goes below it; the drawing is shown to the user.',
  };
}
