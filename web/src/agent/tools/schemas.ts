// The input fields of every tool as zod shapes, and their JSON Schema form for
// `tools/list` (draft 2020-12, the input side, anything zod cannot express as
// an empty schema). The shapes only advertise: arguments are never checked
// against them, so a field that falls back to absent on a bad value is still
// an optional field here.
import { z } from 'zod';

const text = () => z.string().optional();

const pageRef = z
  .union([z.string(), z.looseObject({ id: text(), title: text(), category_path: text() })])
  .describe('An existing page: its EXACT title, or {title, category_path}. Only pass an id you got from zemro_read_page.');

const quizItem = z.object({
  kind: text().describe('"mcq", "cloze" or "truefalse".'),
  prompt: text(),
  options: z
    .array(z.any())
    .optional()
    .describe('mcq and cloze: 4 plain strings of similar length, none over half again as long as the shortest.'),
  answer: z
    .any()
    .optional()
    .describe('The correct option copied VERBATIM as a string (never a letter, number, or index into options), or true/false for truefalse.'),
  explanation: text(),
});
const quizList = z.array(quizItem).optional();
const strings = z.array(z.string()).optional();

const changeOp = z.union([
  z.looseObject({ kind: z.literal('move'), target: pageRef, to_category_path: z.string(), position: z.union([z.number(), z.string()]).optional() }),
  z.looseObject({ kind: z.literal('merge'), from: pageRef, into: pageRef }),
  z.looseObject({ kind: z.literal('delete'), target: pageRef }),
  z.looseObject({ kind: z.literal('rename'), target: pageRef, new_title: text(), new_category_path: text() }),
  z.looseObject({ kind: z.literal('update_page'), target: pageRef, body_md: text(), summary: text(), tags: strings, links: strings, verified: z.boolean().optional() }),
  z.looseObject({ kind: z.literal('edit_quizzes'), target: pageRef, add: quizList, replace: quizList, remove: strings }),
  z.looseObject({
    kind: z.literal('add_page'),
    node: z.any().optional(),
    title: text(),
    body_md: text(),
    category_path: text(),
    summary: text(),
    tags: strings,
    links: strings,
    quizzes: quizList,
  }),
  z.any(),
]);

const shapeSpec = z.object({
  id: text().describe('Your name for the shape, to point arrows at; not an id the drawing already has.'),
  type: z.enum(['rectangle', 'ellipse', 'diamond', 'text', 'arrow']).optional(),
  label: text(),
  x: z.number().optional(),
  y: z.number().optional(),
  width: z.number().optional().describe('At least this wide; a rectangle drawn around other shapes grows to hold them.'),
  height: z.number().optional(),
  from: text().describe("An arrow's start: a shape's id or label."),
  to: text().describe("An arrow's end: a shape's id or label."),
  color: text().describe('"#rrggbb" or black, gray, red, pink, orange, yellow, green, teal, blue, purple.'),
});

const FILE_PATH = 'The file\'s path in the workspace, as zemro_search_files gave it.';

/** Each tool's input fields, in the order the agent reads them. */
export const TOOL_INPUTS = {
  zemro_browse_wiki: {
    category_path: text().describe(
      'Optional: drill into this category to see its subcategories + pages (recursive tree browse for a large wiki). Omit for the top-level table of contents.',
    ),
  },
  zemro_search_wiki: {
    query: z.string().describe('A concept or keywords to find matching pages.'),
    category_path: text().describe('Optional top-level category to scope the search.'),
  },
  zemro_resolve_pages: {
    drafts: z
      .array(z.any())
      .describe(
        'Every page you are about to save, in ONE call: {title, summary?, aka?} each. `aka` = other names this concept goes by, in the wiki\'s language (matching is on wording alone).',
      ),
  },
  zemro_read_page: {
    title: text().describe("The page's title, as zemro_browse_wiki or zemro_search_wiki shows it."),
    category_path: text().describe("The page's chapter, to tell same-titled pages apart; alone (no title), reads the whole chapter."),
    brief: z.any().optional().describe('Chapter reads only: omit page bodies, returning titles and summaries.'),
  },
  zemro_list_pages_to_review: {
    category_path: text().describe('Optional: only pages in this chapter.'),
  },
  zemro_save_notes: {
    nodes: z.union([z.array(z.any()), z.string()]).optional(),
    conversation: z
      .union([z.object({ title: text(), date: z.string().nullable().optional(), summary: text() }), z.string(), z.null()])
      .optional()
      .describe("Provenance for the saved pages: the source chat's title, date, and a one-line summary. Nothing else is stored. Never send the transcript."),
  },
  zemro_translate_page: {
    page: text().describe('Required. The EXACT title of the existing Zemro page to translate.'),
    category_path: text().describe("The page's chapter. Only needed when two pages share this title."),
    lang: text().describe('Required. Target language, e.g. "de" or "German".'),
    body_md: text().describe('Required. The translated body, Markdown, same structure as the original.'),
    summary: text().describe('The translated summary, if the page has one.'),
  },
  zemro_suggest_edits: {
    intent: text().describe('Short label for this change task, e.g. "tidy Deep Learning chapter".'),
    ops: z
      .array(changeOp)
      .describe('The proposed changes as ONE reviewable DRAFT changeset. Each op is an object {kind, ...}; the user accepts or rejects each.'),
    report: text().describe('Optional SHORT memo note (what changed + what to revisit). Not shown at review.'),
  },
  zemro_list_volumes: {
    volume: text().describe("Optional: a volume's id or name, to list all of its chapters."),
  },
  zemro_search_shelf: {
    query: text().describe('Required. The concept, title or keywords to look for.'),
    aka: strings.describe("Other names for the concept, e.g. in the wiki's language when the user's differs."),
    include_body: z.any().optional().describe('true: also return the full text of the best matches (up to 3).'),
  },
  zemro_open_page: {
    id: text().describe("The page's id, from another Zemro tool's result."),
    title: text().describe("The page's title, when you have no id."),
    aka: strings.describe("Other names for the page, e.g. in the wiki's language when the user's differs."),
    category_path: text().describe("The page's chapter, to tell same-titled pages apart."),
    table_of_contents: z.any().optional().describe('true: open the table of contents instead of a page.'),
  },
  zemro_manage_volume: {
    action: text().describe('"activate", "shelve_current" or "rename".'),
    volume: text().describe("activate / rename: the volume's id (from zemro_list_volumes) or exact name."),
    name: text().describe('rename: the new name. shelve_current: optional name for the volume being shelved.'),
  },
  zemro_search_files: {
    terms: strings.describe('Words to look for; a file matches any of them.'),
    query: text().describe('Or one phrase, when you have no list.'),
  },
  zemro_read_file: {
    path: text().describe(FILE_PATH),
    offset: z.number().optional().describe('Where to continue a long text file: the `next_offset` of the previous read.'),
    page: z.number().optional().describe("A PDF's page: 1 for the first; without it a PDF is read from its start."),
    image: z.boolean().optional().describe('PDF only: true returns page `page` as an image, for figures, formulas and scans.'),
  },
  zemro_open_file: {
    path: text().describe(FILE_PATH),
  },
  zemro_draw: {
    path: z.string().describe("The drawing's path in the workspace, e.g. Notes/attention.excalidraw; made if it does not exist."),
    mermaid: text().describe('A Mermaid diagram (flowchart) to add as editable shapes.'),
    shapes: z.array(shapeSpec).optional().describe('Shapes to add. Arrows connect shapes by id or label; without x and y they are laid out for you.'),
    update: z
      .array(z.object({ id: z.string(), label: text(), color: text() }))
      .optional()
      .describe('Shapes already drawn to relabel or recolour.'),
    delete: strings.describe('Ids from zemro_read_file of shapes to remove (their bound text and arrows go with them).'),
  },
} satisfies Record<string, z.ZodRawShape>;

export type ToolName = keyof typeof TOOL_INPUTS;

/** The JSON Schema the agents read for a tool's input. */
export function inputSchemaOf(shape: z.ZodRawShape): Record<string, unknown> {
  return z.toJSONSchema(z.object(shape), { target: 'draft-2020-12', io: 'input', unrepresentable: 'any' }) as Record<string, unknown>;
}
