// The catalogue the tool server answers from: the tool table with its schemas
// and descriptions in this computer's wording, and a call by name that first
// refuses every tool needing the wiki while the wiki failed to load.
import type { ToolCatalogue, ToolListing } from '../catalogue';
import { localWording } from '../wording';
import { argsOf } from './args';
import { toolDescriptions } from './descriptions';
import { pageToolEnv, type ToolEnv } from './env';
import { notLoadedRefusal } from './results';
import { inputSchemaOf, TOOL_INPUTS, type ToolName } from './schemas';
import { readRecords, type ReadRecords } from './sourceTrace';
import { RUN_WITHOUT_WIKI, TOOL_ROWS, TOOL_RUNS } from './table';

export interface CatalogueOptions {
  env?: ToolEnv;
  /** The descriptions as shared with the cloud, before the local rewrite. */
  descriptions?: Record<ToolName, string>;
  rewrite?: (text: string) => string;
  /** Where file reads are remembered for source traces. */
  records?: ReadRecords;
}

export function createToolCatalogue(options: CatalogueOptions = {}): ToolCatalogue {
  const env = options.env ?? pageToolEnv;
  const records = options.records ?? readRecords;
  const rewrite = options.rewrite ?? ((text: string) => localWording(text));
  let listing: ToolListing[] | null = null;
  let described: Record<ToolName, string> | null = null;
  const descriptions = () => (described ??= options.descriptions ?? toolDescriptions());
  const byName = new Map(TOOL_ROWS.map((row) => [row.name as string, row]));

  return {
    list() {
      listing ??= TOOL_ROWS.map((row) => ({
        name: row.name,
        title: row.title,
        description: rewrite(descriptions()[row.name]),
        inputSchema: inputSchemaOf(TOOL_INPUTS[row.name]),
        annotations: { ...row.annotations },
      }));
      return listing.map((tool) => ({ ...tool }));
    },
    async call(name, args, context) {
      const row = byName.get(name);
      if (!row) return undefined;
      if (env.store.getState().hydrateError && !RUN_WITHOUT_WIKI.includes(row.name)) return notLoadedRefusal();
      const result = await TOOL_RUNS[row.name](argsOf(args), context, env);
      if (row.name === 'zemro_read_file') records.record(context, result);
      return result;
    },
    description(name) {
      const row = byName.get(name);
      return row ? rewrite(descriptions()[row.name]) : undefined;
    },
  };
}
