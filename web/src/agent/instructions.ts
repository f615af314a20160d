// The instructions "zemro-local" hands every client at `initialize`: the tool
// guide in this computer's wording, without the filing rules the save tool's
// description already carries, split into sections, with the volumes and the
// user's files explained after where the user sees their wiki.
import { toolCatalogue } from './catalogue';
import { FILING_RULES, wikiToolGuide } from './toolGuide';
import { localWording } from './wording';

/** What this computer adds: volumes, the app window and the user's files. */
export const LOCAL_SECTIONS = [
  '## Volumes and the app window (this computer only)',
  'The wiki is split into volumes. The tools above read and write the CURRENT volume only, and every save or edit goes into it. Older volumes sit on a shelf, read-only.',
  '- When zemro_search_wiki or zemro_read_page finds nothing for what the user means (zemro_read_page then says "Treat this concept as a NEW page"), call zemro_search_shelf before you say it is not there, offer to create it, or draft it as a new page. A page found there cannot be changed in place: tell the user it is in a shelved volume and ask whether to bring that volume back.',
  '- When the user means a set of pages by its time or name ("what I learned for last year\'s exam", "my old pages on X"), call zemro_list_volumes: such a set is usually a shelved volume.',
  '- To show the user a page, or the table of contents, call zemro_open_page. zemro_list_volumes lists the volumes and says which page the user has open; after you open a page, that page is the one they are looking at.',
  '- zemro_manage_volume switches, shelves or renames volumes. Call it to switch or shelve only when the user asked for that or agreed to your offer; Zemro then asks them to confirm in its own window, so do not ask them a second time.',
  '',
  "## The user's files (this computer only)",
  'The wiki is the user\'s knowledge and comes first: unless you are told not to consult it, look in the wiki for what the user asks about, even when they say "my notes". The workspace open in Zemro\'s Files view holds their raw material (papers, notes, data). Use zemro_search_files, zemro_read_file and zemro_open_file only when the user points at a file or that material, or when the wiki has nothing on it. A name with a file extension (transformer.md, notes.pdf) is a file.',
  '- Writing notes: a note, draft or file the user asks for (笔记, Notiz) is Markdown you write with your own file tools to Notes/<a short title>.md in the workspace, under a name not already taken, never with zemro_save_notes; if you cannot write files, say so. A bare "save this" or "keep this" (存一下, 记下来), or naming the wiki or knowledge base, still means the wiki.',
].join('\n');

const WHERE_SEEN = '## Where the user sees their wiki';

/** The instructions from a guide, the save tool's description and the wording rewrite. */
export function buildMcpInstructions(
  guide: string,
  saveNotesDescription: string,
  rewrite: (text: string) => string = localWording,
): string {
  let text = rewrite(guide);
  for (const rule of FILING_RULES) {
    if (!saveNotesDescription.includes(rule)) continue;
    text = text.split(` ${rule}`).join('').split(rule).join('');
  }
  const sections = text
    .split(/\n(?=## )/)
    .map((section) => section.replace(/\n{3,}/g, '\n\n').trim())
    .filter((section) => !/^## [^\n]*$/.test(section));
  const where = sections.findIndex((section) => section.startsWith(WHERE_SEEN));
  sections.splice(where >= 0 ? where + 1 : 1, 0, LOCAL_SECTIONS);
  return sections.join('\n\n');
}

/** Computed once per page; the save tool's description comes from the tool table. */
export const mcpInstructions = buildMcpInstructions(
  wikiToolGuide,
  toolCatalogue().description('zemro_save_notes') ?? '',
);
