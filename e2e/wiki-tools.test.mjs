// The wiki reading tools through `zemro --mcp` with the official MCP SDK
// client: a seeded wiki and a save waiting in agent_inbox, the tool list
// checked as draft 2020-12 schemas with ajv, and search, resolve and read
// answering from both. Last, Claude Code itself browses the wiki through the
// same bridge, driven by a scripted model endpoint.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { runClaude } from './lib/claudeCode.mjs';
import { readEndpoint } from './lib/endpoint.mjs';
import { BINARY, startProgram } from './lib/harness.mjs';
import { bundledRepository, samplePage, seedAndReload } from './lib/pageSeed.mjs';
import { startModelEndpoint, text, toolResults, toolUse } from './lib/modelEndpoint.mjs';
import { firstScreen } from './lib/ui.mjs';
import { Ajv2020 } from './peers/ajv.mjs';
import { Client, StdioClientTransport } from './peers/mcp.mjs';

const TOOLS = [
  'zemro_browse_wiki',
  'zemro_search_wiki',
  'zemro_resolve_pages',
  'zemro_read_page',
  'zemro_list_pages_to_review',
  'zemro_save_notes',
  'zemro_translate_page',
  'zemro_suggest_edits',
  'zemro_list_volumes',
  'zemro_search_shelf',
  'zemro_open_page',
  'zemro_manage_volume',
  'zemro_search_files',
  'zemro_read_file',
  'zemro_open_file',
  'zemro_draw',
];

const ATTENTION = 'n_0001_attn';
const pages = [
  samplePage(ATTENTION, 'Attention', 'Attention weighs the inputs.\n\n## How it works\nBy relevance.', { categoryPath: 'Machine learning', summary: 'Weighting inputs by relevance' }),
  samplePage('n_0002_drop', 'Dropout', 'Dropout switches units off.', { categoryPath: 'Machine learning/Regularization' }),
  samplePage('n_0003_entr', 'Entropy', 'Entropy measures disorder.', { categoryPath: 'Physics' }),
];
const quizzes = { [ATTENTION]: [{ id: `${ATTENTION}_q1`, nodeId: ATTENTION, kind: 'truefalse', prompt: 'Attention weighs inputs?', answer: 'true' }] };
const waiting = {
  id: 'local_agent_waiting',
  source: 'claude',
  createdAt: new Date().toISOString(),
  status: 'pending',
  payload: {
    nodes: [
      {
        title: 'Layer norm',
        category_path: 'Machine learning',
        summary: 'Normalising activations per layer',
        body_md: 'Layer norm rescales activations.',
        quizzes: [{ kind: 'truefalse', prompt: 'Layer norm rescales activations?', answer: true }],
      },
    ],
  },
};

const textOf = (result) => result.content.map((item) => item.text).join('');

describe('the wiki reading tools through the stdio bridge', () => {
  let app;
  let client;
  let endpointFile;

  before(async () => {
    const code = await bundledRepository();
    app = await startProgram();
    await firstScreen(app);
    const put = await app.execAsync(`${code} await new ZemroRepository.DesktopRepository().putAgentInbox(arguments[0]); return true;`, [waiting]);
    assert.equal(put, true, JSON.stringify(put));
    await seedAndReload(app, code, { pages, quizzes, storage: { 'zemro.starterInbox': 'consumed' } });
    const { file } = await readEndpoint(app);
    endpointFile = file;
    client = new Client({ name: 'claude-code', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: BINARY, args: ['--mcp', file, '--panel', 'main'] }));
  });

  after(async () => {
    await client?.close();
    await app?.close();
  });

  it('lists the sixteen tools in order, each schema valid draft 2020-12, no description naming the web application', async () => {
    const { tools } = await client.listTools();
    assert.deepEqual(
      tools.map((t) => t.name),
      TOOLS,
    );
    const ajv = new Ajv2020({ strict: false });
    for (const tool of tools) {
      assert.equal(tool.inputSchema.$schema, 'https://json-schema.org/draft/2020-12/schema', tool.name);
      assert.equal(ajv.validateSchema(tool.inputSchema), true, `${tool.name}: ${ajv.errorsText(ajv.errors)}`);
      ajv.compile(tool.inputSchema);
      // The one address left is the sample link of the rule on reference lines.
      assert.doesNotMatch(tool.description, /https?:\/\/(?!example\.com\/page\))|www\./, tool.name);
      assert.equal(tool.annotations.openWorldHint, false, tool.name);
    }
    const required = tools.filter((t) => (t.inputSchema.required ?? []).length > 0).map((t) => [t.name, t.inputSchema.required]);
    assert.deepEqual(required, [
      ['zemro_search_wiki', ['query']],
      ['zemro_resolve_pages', ['drafts']],
      ['zemro_suggest_edits', ['ops']],
      ['zemro_draw', ['path']],
    ]);
  });

  it('searches the seeded pages and shows the waiting draft', async () => {
    const found = await client.callTool({ name: 'zemro_search_wiki', arguments: { query: 'attention' } });
    assert.equal(found.isError, undefined);
    assert.match(textOf(found), /^Existing pages matching "attention"\..*\n {2}· "Attention" {2}\[category: Machine learning\] \(Weighting inputs by relevance\)\n/);
    assert.deepEqual(found.structuredContent, { hits: [{ title: 'Attention', category_path: 'Machine learning', summary: 'Weighting inputs by relevance' }] });

    const draft = await client.callTool({ name: 'zemro_search_wiki', arguments: { query: 'layer norm' } });
    assert.match(textOf(draft), /^No accepted page matches "layer norm", but this page is waiting in the user's Zemro review inbox/);
    assert.deepEqual(draft.structuredContent.hits, [
      { title: 'Layer norm', category_path: 'Machine learning', summary: '(waiting for review, not accepted yet) Normalising activations per layer' },
    ]);
  });

  it('resolves drafts against the pages and the inbox', async () => {
    const result = await client.callTool({ name: 'zemro_resolve_pages', arguments: { drafts: [{ title: 'attention' }, 'Layer Norm', 'Quantum foam'] } });
    const text = textOf(result);
    assert.match(text, /Draft 1: "attention"\n {2}· "Attention" {2}\[category: Machine learning\] {2}\(SAME TITLE/);
    assert.match(text, /Draft 2: "Layer Norm"\n {2}no ACCEPTED page resembles this, but "Layer norm" {2}\[category: Machine learning\] is waiting/);
    assert.match(text, /Draft 3: "Quantum foam"\n {2}no page in your SAVED wiki resembles this\./);
    assert.deepEqual(
      result.structuredContent.resolved.map((r) => [r.draft, r.candidates.map((c) => c.title)]),
      [
        ['attention', ['Attention']],
        ['Layer Norm', []],
        ['Quantum foam', []],
      ],
    );
    assert.deepEqual(result.structuredContent.chapters.sort(), ['Machine learning', 'Machine learning/Regularization', 'Physics']);
  });

  it('reads a page with its quizzes, and a title known only as a waiting draft', async () => {
    const page = await client.callTool({ name: 'zemro_read_page', arguments: { title: 'Attention' } });
    assert.match(textOf(page), /^# Attention {2}\(category: Machine learning\)\nid: n_0001_attn\nsummary: Weighting inputs by relevance\nquizzes on this page \(id — prompt\):\n {2}n_0001_attn_q1 — Attention weighs inputs\?\n\nAttention weighs the inputs\./);
    assert.deepEqual(
      { ...page.structuredContent, tags: undefined },
      {
        found: true,
        id: ATTENTION,
        title: 'Attention',
        category_path: 'Machine learning',
        summary: 'Weighting inputs by relevance',
        body_md: 'Attention weighs the inputs.\n\n## How it works\nBy relevance.',
        tags: undefined,
        quiz_count: 1,
        quizzes: [{ id: `${ATTENTION}_q1`, prompt: 'Attention weighs inputs?' }],
      },
    );

    const draft = await client.callTool({ name: 'zemro_read_page', arguments: { title: 'layer norm' } });
    const text = textOf(draft);
    assert.match(text, /^No accepted Zemro page matches this title yet, but a draft of it is waiting/);
    assert.match(text, /----- BEGIN PENDING VERSION -----\nLayer norm rescales activations\.\n----- END PENDING VERSION -----/);
    assert.equal(draft.structuredContent.found, false);
  });

  it('answers a save with nothing in it, and browses without arguments', async () => {
    const nothing = await client.callTool({ name: 'zemro_save_notes', arguments: {} });
    assert.equal(nothing.isError, undefined);
    assert.deepEqual(nothing.structuredContent, { nothing: true });
    const toc = await client.callTool({ name: 'zemro_browse_wiki' });
    assert.match(textOf(toc), /CATEGORY "Physics":\n {2}1\. "Entropy"/);
    assert.match(textOf(toc), /Waiting in the review inbox \(saved, not accepted yet\): "Layer norm" \[category: Machine learning\]\./);
  });

  it('serves Claude Code through the bridge of the program: its browse call brings back the table of contents', async () => {
    const BROWSE = 'mcp__zemro__zemro_browse_wiki';
    const model = await startModelEndpoint((request) => {
      const results = toolResults(request);
      if (results.length > 0) return [text('I read the wiki.')];
      return (request.tools ?? []).some((tool) => tool.name === BROWSE) ? [toolUse(BROWSE, {})] : [text('No tools.')];
    });
    try {
      const bridge = await app.invoke('agent_mcp_bridge');
      assert.ok(bridge.ok, JSON.stringify(bridge));
      assert.deepEqual(bridge.ok.args.slice(1, 2), [endpointFile]);
      const run = await runClaude({
        prompt: 'What is in my wiki?',
        model,
        mcpServers: { zemro: { command: bridge.ok.command, args: bridge.ok.args } },
        allowedTools: [BROWSE],
      });
      assert.equal(run.code, 0, run.lines.slice(-3).join('\n'));
      const answered = model.requests.map(toolResults).find((results) => results.length > 0);
      assert.ok(answered, `no tool result came back; requests: ${model.requests.length}`);
      const { content, is_error: isError } = answered[0];
      assert.equal(isError ?? false, false, JSON.stringify(content));
      // Claude Code hands its model the structured facts of a result that has them.
      const body = typeof content === 'string' ? content : content.map((item) => item.text).join('');
      const { formatted } = JSON.parse(body);
      assert.match(formatted, /^Your existing wiki\./);
      assert.match(formatted, /\nCATEGORY "Machine learning":\n {2}1\. "Attention" \(Weighting inputs by relevance\)\n/);
      assert.match(formatted, /CATEGORY "Physics":\n {2}1\. "Entropy"/);
    } finally {
      await model.close();
    }
  });
});
