import { describe, expect, it } from 'vitest';
import { FILING_RULES } from '../toolGuide';
import { localWording, productSiteAddress, webAppAddress } from '../wording';
import { createToolCatalogue } from '.';
import { toolDescriptions } from './descriptions';
import { capResponse, NOT_LOADED_TEXT, RESPONSE_CAP, TRUNCATED_NOTE } from './results';
import { TOOL_INPUTS } from './schemas';
import { TOOL_ROWS, TOOL_RUNS } from './table';
import { CONTEXT, page, toolEnv, type FakeInbox } from './testing/toolEnv';
import { workspacePath } from './workspacePath';
import { QUIZ_WRITING_RULES } from '../../ingest/prompt';

const ORIGIN = 'https://zemro.example';
const catalogue = (env = toolEnv()) =>
  createToolCatalogue({
    env,
    descriptions: toolDescriptions(webAppAddress(ORIGIN), productSiteAddress(ORIGIN)),
    rewrite: (text) => localWording(text, ORIGIN),
  });

describe('the tool list', () => {
  const tools = catalogue().list();

  it('gives the sixteen tools in table order with their titles and hints', () => {
    expect(tools.map((t) => [t.name, t.title, Object.values(t.annotations).map(Number).join('')])).toEqual([
      ['zemro_browse_wiki', 'Browse the Zemro wiki', '1010'],
      ['zemro_search_wiki', 'Search the Zemro wiki', '1010'],
      ['zemro_resolve_pages', 'Check drafts against the Zemro wiki', '1010'],
      ['zemro_read_page', 'Read an Zemro page', '1010'],
      ['zemro_list_pages_to_review', 'List pages awaiting review', '1010'],
      ['zemro_save_notes', 'Save notes to Zemro', '0010'],
      ['zemro_translate_page', 'Translate a page', '0010'],
      ['zemro_suggest_edits', 'Suggest edits to the Zemro wiki', '0110'],
      ['zemro_list_volumes', 'List the volumes', '1010'],
      ['zemro_search_shelf', 'Search the shelved volumes', '1010'],
      ['zemro_open_page', 'Open a page in Zemro', '0010'],
      ['zemro_manage_volume', 'Switch, shelve or rename a volume', '0000'],
      ['zemro_search_files', "Search the user's files", '1010'],
      ['zemro_read_file', "Read one of the user's files", '1010'],
      ['zemro_open_file', "Open one of the user's files in Zemro", '0010'],
      ['zemro_draw', "Draw in one of the user's drawings", '0000'],
    ]);
    expect(Object.keys(tools[0].annotations)).toEqual(['readOnlyHint', 'destructiveHint', 'idempotentHint', 'openWorldHint']);
  });

  it('requires exactly query, drafts, ops and path of the four tools that require one', () => {
    const required = Object.fromEntries(tools.map((t) => [t.name, t.inputSchema.required ?? []]));
    expect(required).toEqual({
      ...Object.fromEntries(tools.map((t) => [t.name, []])),
      zemro_search_wiki: ['query'],
      zemro_resolve_pages: ['drafts'],
      zemro_suggest_edits: ['ops'],
      zemro_draw: ['path'],
    });
  });

  it('advertises draft 2020-12 object schemas with the fields in order and their descriptions', () => {
    for (const tool of tools) {
      expect(tool.inputSchema.$schema, tool.name).toBe('https://json-schema.org/draft/2020-12/schema');
      expect(tool.inputSchema.type, tool.name).toBe('object');
    }
    const read = tools.find((t) => t.name === 'zemro_read_page')!.inputSchema.properties as Record<string, Record<string, unknown>>;
    expect(Object.keys(read)).toEqual(['title', 'category_path', 'brief']);
    expect(read.brief).toEqual({ description: 'Chapter reads only: omit page bodies, returning titles and summaries.' });
    const ops = (tools.find((t) => t.name === 'zemro_suggest_edits')!.inputSchema.properties as Record<string, { items: { anyOf: Record<string, unknown>[] } }>).ops;
    expect(ops.items.anyOf).toHaveLength(8);
    expect(ops.items.anyOf[0]).toMatchObject({ required: ['kind', 'target', 'to_category_path'], additionalProperties: {} });
    expect(ops.items.anyOf[7]).toEqual({});
  });

  it('speaks of this computer, never of the web application or the site', () => {
    for (const tool of tools) expect(tool.description, tool.name).not.toContain(ORIGIN);
    expect(tools.find((t) => t.name === 'zemro_save_notes')!.description).toContain('in the Zemro app on this computer.');
  });

  it('carries the filing rules in the save description, so the instructions can leave them out', () => {
    const save = catalogue().description('zemro_save_notes')!;
    for (const rule of FILING_RULES.filter((r) => r !== QUIZ_WRITING_RULES)) expect(save).toContain(rule);
    expect(catalogue().description('zemro_nope')).toBeUndefined();
  });

  it('has one row and one run for every tool with an input', () => {
    const names = Object.keys(TOOL_INPUTS).sort();
    expect(TOOL_ROWS.map((row) => row.name).sort()).toEqual(names);
    expect(Object.keys(TOOL_RUNS).sort()).toEqual(names);
  });
});

describe('calling a tool', () => {
  it('gives nothing for an unknown name', async () => {
    expect(await catalogue().call('zemro_nope', {}, CONTEXT)).toBeUndefined();
  });

  it('refuses the wiki tools while the wiki failed to load, and leaves the file tools to run', async () => {
    const tools = catalogue(toolEnv({ hydrateError: 'disk gone' }));
    const refused = await tools.call('zemro_search_wiki', { query: 'x' }, CONTEXT);
    expect(refused).toEqual({ content: [{ type: 'text', text: NOT_LOADED_TEXT }], structuredContent: { ready: false }, isError: true });
    const file = await tools.call('zemro_read_file', {}, CONTEXT);
    expect(file?.structuredContent).not.toEqual({ ready: false });
  });

  // Each answers as it does with the argument left out (`absent`).
  const DRAFT = { title: 'Transformers', category_path: 'ML', body_md: 'Attention all the way down.' };
  it.each([
    ['zemro_browse_wiki', 'a number for the chapter', { category_path: 7 }, {}],
    ['zemro_browse_wiki', 'arguments that are no object', 'x', {}],
    ['zemro_search_wiki', 'a list for the query', { query: ['a'], category_path: null }, {}],
    ['zemro_search_wiki', 'a number for the chapter', { query: 'Attention', category_path: 7 }, { query: 'Attention' }],
    ['zemro_resolve_pages', 'drafts that are numbers', { drafts: [1, null, { title: 3 }] }, { drafts: [] }],
    ['zemro_read_page', 'an object for the title', { title: { a: 1 }, category_path: [] }, {}],
    ['zemro_list_pages_to_review', 'a flag for the chapter', { category_path: true }, {}],
    ['zemro_save_notes', 'a number for the drafts', { nodes: 5 }, {}],
    ['zemro_save_notes', 'a number for the conversation', { nodes: [DRAFT], conversation: 7 }, { nodes: [DRAFT] }],
  ])('%s reads %s as absent', async (name, _what, args, absent) => {
    const pages = [page('Attention', { categoryPath: 'ML' })];
    const call = async (given: unknown) => {
      const env = toolEnv({ pages });
      const result = await catalogue(env).call(name, given, CONTEXT);
      return { result, queued: (env.inbox() as FakeInbox).rows };
    };
    const [got, expected] = await Promise.all([call(args), call(absent)]);
    expect(got.result?.isError).toBeUndefined();
    expect(got).toEqual(expected);
  });
});

describe('the response cap', () => {
  it.each([
    [RESPONSE_CAP, false],
    [RESPONSE_CAP + 1, true],
    [RESPONSE_CAP * 2, true],
  ])('a text of %i characters comes back at most the limit long, cut: %s', (length, cut) => {
    const out = capResponse('x'.repeat(length));
    expect(out.length).toBe(Math.min(length, RESPONSE_CAP));
    expect(out.endsWith(`\n\n${TRUNCATED_NOTE}`)).toBe(cut);
  });
});

describe('the workspace path', () => {
  it.each([
    [42, '/home/u/Work', false, ''],
    ['  ', '/home/u/Work', false, ''],
    ['Notes/a.md', null, false, 'Notes/a.md'],
    ['/home/u/Work/Notes/a.md', '/home/u/Work', false, 'Notes/a.md'],
    ['/home/u/Work/Notes/a.md', '/home/u/Work///', false, 'Notes/a.md'],
    ['/home/u/work/Notes/a.md', '/home/u/Work', false, '/home/u/work/Notes/a.md'],
    ['C:\\Users\\U\\work\\Notes\\a.md', 'C:\\Users\\U\\Work', true, 'Notes/a.md'],
    ['/home/u/Workshop/a.md', '/home/u/Work', false, '/home/u/Workshop/a.md'],
    ['Notes/a.md', '/home/u/Work', false, 'Notes/a.md'],
  ])('%j in %j (case ignored: %s) is %j', (value, folder, ignoreCase, expected) => {
    expect(workspacePath(value, folder, ignoreCase)).toBe(expected);
  });
});
