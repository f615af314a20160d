// The tool table: the sixteen tools in the order agents list them, each with
// its title, annotations and run. Input fields live in schemas.ts and the
// texts in descriptions.ts, both keyed by the same names.
import type { ToolContext, ToolResult } from '../catalogue';
import type { ToolArgs } from './args';
import { browseWiki } from './browseWiki';
import { draw } from './draw';
import { pageDrawEnv } from './drawEnv';
import type { ToolEnv } from './env';
import { openFile } from './openFile';
import { pageSourceTrace } from './pageTrace';
import { listPagesToReview } from './pagesToReview';
import { readFile } from './readFile';
import { readPage } from './readPage';
import { resolvePages } from './resolvePages';
import { saveNotes } from './saveNotes';
import type { ToolName } from './schemas';
import { searchFiles } from './searchFiles';
import { searchWiki } from './searchWiki';
import { suggestEdits } from './suggestEdits';
import { translatePage } from './translatePage';
import { listVolumes, manageVolume, openPage, searchShelf } from './volumeTools';
import { pageVolumeEnv } from './volumes';

export interface ToolAnnotations {
  readOnlyHint: boolean;
  destructiveHint: boolean;
  idempotentHint: boolean;
  openWorldHint: boolean;
}

export type ToolRun = (args: ToolArgs, context: ToolContext, env: ToolEnv) => Promise<ToolResult>;

export interface ToolRow {
  name: ToolName;
  title: string;
  annotations: ToolAnnotations;
}

const hints = (readOnly: boolean, destructive: boolean, idempotent: boolean): ToolAnnotations => ({
  readOnlyHint: readOnly,
  destructiveHint: destructive,
  idempotentHint: idempotent,
  openWorldHint: false,
});

const READS = hints(true, false, true);
const QUEUES = hints(false, false, true);

/** Every tool, in the order `tools/list` gives them. */
export const TOOL_ROWS: readonly ToolRow[] = [
  { name: 'zemro_browse_wiki', title: 'Browse the Zemro wiki', annotations: READS },
  { name: 'zemro_search_wiki', title: 'Search the Zemro wiki', annotations: READS },
  { name: 'zemro_resolve_pages', title: 'Check drafts against the Zemro wiki', annotations: READS },
  { name: 'zemro_read_page', title: 'Read an Zemro page', annotations: READS },
  { name: 'zemro_list_pages_to_review', title: 'List pages awaiting review', annotations: READS },
  { name: 'zemro_save_notes', title: 'Save notes to Zemro', annotations: QUEUES },
  { name: 'zemro_translate_page', title: 'Translate a page', annotations: QUEUES },
  { name: 'zemro_suggest_edits', title: 'Suggest edits to the Zemro wiki', annotations: hints(false, true, true) },
  { name: 'zemro_list_volumes', title: 'List the volumes', annotations: READS },
  { name: 'zemro_search_shelf', title: 'Search the shelved volumes', annotations: READS },
  { name: 'zemro_open_page', title: 'Open a page in Zemro', annotations: QUEUES },
  { name: 'zemro_manage_volume', title: 'Switch, shelve or rename a volume', annotations: hints(false, false, false) },
  { name: 'zemro_search_files', title: "Search the user's files", annotations: READS },
  { name: 'zemro_read_file', title: "Read one of the user's files", annotations: READS },
  { name: 'zemro_open_file', title: "Open one of the user's files in Zemro", annotations: QUEUES },
  { name: 'zemro_draw', title: "Draw in one of the user's drawings", annotations: hints(false, false, false) },
];

/** What each tool does when called. */
export const TOOL_RUNS: Record<ToolName, ToolRun> = {
  zemro_browse_wiki: (args, _context, env) => browseWiki(args, env),
  zemro_search_wiki: (args, _context, env) => searchWiki(args, env),
  zemro_resolve_pages: (args, _context, env) => resolvePages(args, env),
  zemro_read_page: (args, _context, env) => readPage(args, env),
  zemro_list_pages_to_review: (args, _context, env) => listPagesToReview(args, env),
  zemro_save_notes: async (args, context, env) => saveNotes(args, context, env, undefined, await pageSourceTrace(context)),
  zemro_translate_page: (args, context, env) => translatePage(args, context, env),
  zemro_suggest_edits: (args, context, env) => suggestEdits(args, context, env),
  zemro_list_volumes: (args, context) => listVolumes(args, context, pageVolumeEnv),
  zemro_search_shelf: (args) => searchShelf(args, pageVolumeEnv),
  zemro_open_page: (args, context) => openPage(args, context, pageVolumeEnv),
  zemro_manage_volume: (args) => manageVolume(args, pageVolumeEnv),
  zemro_search_files: (args, _context, env) => searchFiles(args, env),
  zemro_read_file: (args, _context, env) => readFile(args, env),
  zemro_open_file: (args, context, env) => openFile(args, context, env),
  zemro_draw: (args, context) => draw(args, context, pageDrawEnv),
};

/** The tools that still run while the wiki failed to load: they work on files, not on the wiki. */
export const RUN_WITHOUT_WIKI: readonly ToolName[] = ['zemro_read_file', 'zemro_open_file', 'zemro_draw'];
