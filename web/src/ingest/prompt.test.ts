import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { buildIngestPrompt, DIAGRAM_RULE, outlineText, QUIZ_WRITING_RULES, type PromptPage } from './prompt';
import { parseIngestReply } from '../model/replyParser';
import { clampChapterPath, MAX_CHAPTER_DEPTH } from '../model/chapterPath';

const golden = readFileSync(new URL('./testdata/filing-prompt-empty.txt', import.meta.url), 'utf8');

function page(id: string, title: string, categoryPath: string): PromptPage {
  return { id, title, categoryPath };
}

/** The text between two markers of the prompt (the first marker included). */
function section(prompt: string, from: string, to: string): string {
  const start = prompt.indexOf(from);
  const end = prompt.indexOf(to, start);
  expect(start).toBeGreaterThanOrEqual(0);
  expect(end).toBeGreaterThan(start);
  return prompt.slice(start, end);
}

describe('buildIngestPrompt', () => {
  it('matches the golden text for an empty volume with no options', () => {
    const prompt = buildIngestPrompt([]);
    expect(prompt).toBe(golden);
    // Landmarks of the fixed order, so a failing golden points at the part that moved.
    const landmarks = [
      'You are helping me file a conversation into my personal knowledge wiki. Extract the knowledge worth keeping long-term and reusing.\n\nExtract only',
      '"a month from now, would I want this in my head, or would I just look it up?"',
      'Fewer, sharper pages beat a long list',
      '\n\nNode and structure rules:\n- ',
      '\n- When the conversation contrasts two entities as a pair (X vs Y), write ONE comparison node, not one per side.\n',
      "\n- Don't split one concept across pages or over-split; at most 50 nodes, most important first.\n",
      `\n- ${DIAGRAM_RULE}\n`,
      '\n- "summary": ONE short line (aim for <= 25 words) giving the page\'s gist, used as the hover / abstract label.',
      `\n\nQuizzes (REQUIRED — these are how I'll remember the page):\n${QUIZ_WRITING_RULES}\n\nAlso produce a "conversation" block`,
      '\n\nMy current wiki structure:\n(empty — everything will be new)\n\nOutput requirements:\n- Output strictly in the JSON structure below.\n- Put the JSON inside a single ```json code block; write nothing outside the code block.\n\nJSON structure:\n{\n',
      '\n}\n\nConversation to file:\n(paste the conversation here, or write: please file our conversation above)',
    ];
    let at = 0;
    for (const mark of landmarks) {
      const found = prompt.indexOf(mark, at);
      expect(found, mark).toBeGreaterThanOrEqual(at);
      at = found + 1;
    }
    expect(prompt.endsWith('please file our conversation above)')).toBe(true);
    expect(prompt).not.toMatch(/File this conversation under|Write ALL knowledge in|My instruction for this run/);
  });

  it('writes the depth constant into the chapter rule', () => {
    expect(buildIngestPrompt([])).toContain(`never more than ${MAX_CHAPTER_DEPTH} levels.`);
  });

  it('shows a schema example that the reply parser reads back whole', () => {
    const example = section(buildIngestPrompt([]), 'JSON structure:\n', '\n\nConversation to file:').slice('JSON structure:\n'.length);
    // The example is annotated; without its comments it must be the reply the prompt asks for.
    const json = example.replace(/ \/\/ [^\n]*/g, '');
    const { candidates, doc } = parseIngestReply('```json\n' + json + '\n```');
    expect(candidates).toHaveLength(1);
    expect(candidates[0].category_path.split('/')).toHaveLength(2);
    expect(candidates[0].quizzes.map((q) => q.kind)).toEqual(['mcq', 'cloze', 'truefalse']);
    expect(candidates[0].quizzes[2].answer).toBe('false');
    expect((doc as { conversation: { date: string } }).conversation.date).toMatch(/^\d{4}-\d{2}-\d{2}$/);
    const mcq = candidates[0].quizzes[0];
    const lengths = mcq.options!.map((o) => o.length);
    expect(Math.max(...lengths)).toBeLessThanOrEqual(1.5 * Math.min(...lengths));
  });

  it.each([
    ['no chapter', '', false],
    ['blank chapter', '   ', false],
    ['a chapter', ' AI/Agents ', true],
  ])('file-under clause: %s', (_name, fileUnder, present) => {
    const prompt = buildIngestPrompt([], fileUnder);
    const clause =
      '\n\nFile this conversation under "AI/Agents": EVERY new node\'s category_path MUST be "AI/Agents" or a subpath beneath it ' +
      '(e.g. "AI/Agents/Subtopic"). Do not file new nodes anywhere else.\n\nExtract only';
    expect(prompt.includes(clause)).toBe(present);
    expect(prompt.includes('My existing structure under "AI/Agents":\n(empty under "AI/Agents": these will all be new)')).toBe(present);
    expect(prompt.includes('My current wiki structure:')).toBe(!present);
  });

  it.each([
    ['', null],
    ['English', null],
    ['  eNgLiSh ', null],
    ['   ', null],
    [' German ', 'German'],
    ['Chinese', 'Chinese'],
  ])('language clause for %j', (language, expected) => {
    const prompt = buildIngestPrompt([], '', language);
    if (expected === null) {
      expect(prompt).not.toContain('Write ALL knowledge in');
      return;
    }
    const clause = section(prompt, 'Write ALL knowledge in', '\n\n');
    expect(clause.startsWith(`Write ALL knowledge in ${expected}:`)).toBe(true);
    // Every place the language is named uses the trimmed value, and only it.
    expect(clause.split(expected).length - 1).toBe(4);
    expect(clause).toMatch(/prompt, options, answer, explanation/);
    expect(clause).toMatch(/conversation title and summary/);
    expect(clause).toMatch(/JSON keys stay in English/);
    expect(clause).toMatch(/existing category_path values verbatim/);
    expect(prompt.indexOf('Write ALL knowledge in')).toBeLessThan(prompt.indexOf('Extract only'));
  });

  it.each([
    ['', false],
    ['   \t ', false],
    ['  Focus on the math.  ', true],
  ])('directive clause for %j', (directive, present) => {
    const prompt = buildIngestPrompt([], '', '', directive);
    const clause =
      '\n\nMy instruction for this run (takes precedence): Focus on the math.\n' +
      'Where this conflicts with a rule below, follow my instruction. The output format is the one exception: the JSON structure, ' +
      'the single ```json code block, and the required quizzes are fixed, and this instruction does not override them.\n\nExtract only';
    expect(prompt.includes(clause)).toBe(present);
    expect(prompt.includes('My instruction for this run')).toBe(present);
  });

  it('puts the optional clauses in their fixed order', () => {
    const prompt = buildIngestPrompt([], 'AI', 'German', 'Be brief.');
    const order = ['You are helping me', 'File this conversation under', 'Write ALL knowledge in', 'My instruction for this run', 'Extract only'];
    const positions = order.map((mark) => prompt.indexOf(mark));
    expect(positions).toEqual([...positions].sort((a, b) => a - b));
    expect(positions.every((p) => p >= 0)).toBe(true);
  });
});

describe('outline', () => {
  const pages = [
    page('n_0001_aaaa', 'Raft', 'Distributed/Consensus'),
    page('n_0002_bbbb', 'Agent loop', 'AI/Agents'),
    page('n_ob_0001', 'Welcome', 'AI'),
    page('n_0003_cccc', 'Attention', 'AI'),
    page('n_0004_dddd', 'Loose note', '  '),
    page('n_0005_eeee', 'Tool use', 'AI/Agents'),
    page('n_0006_ffff', 'Alphabet', 'A'),
    page('n_0007_gggg', 'Zebra', 'Zoo'),
    page('n_0008_hhhh', 'apple', 'apple'),
  ];

  it.each([
    [
      'whole volume: grouped by chapter in code-unit order, titles in page order, onboarding left out',
      pages,
      '',
      '(uncategorized): Loose note\nA: Alphabet\nAI: Attention\nAI/Agents: Agent loop · Tool use\nDistributed/Consensus: Raft\nZoo: Zebra\napple: apple',
    ],
    ['file-under AI keeps AI and its sub-chapters only', pages, 'AI', 'AI: Attention\nAI/Agents: Agent loop · Tool use'],
    ['file-under A does not take AI/Agents (the prefix ends at "/")', pages, 'A', 'A: Alphabet'],
    ['file-under with only onboarding pages', [page('n_ob_1', 'Welcome', 'Start')], 'Start', '(empty under "Start": these will all be new)'],
    ['file-under that holds nothing', pages, 'Cooking', '(empty under "Cooking": these will all be new)'],
    ['no pages at all', [], '', '(empty — everything will be new)'],
    ['only onboarding pages', [page('n_ob_1', 'Welcome', 'Start')], '', '(empty — everything will be new)'],
  ])('%s', (_name, list, fileUnder, expected) => {
    expect(outlineText(list, fileUnder)).toBe(expected);
  });

  it('is placed under its header in the prompt', () => {
    expect(buildIngestPrompt(pages, ' AI ')).toContain(
      '\n\nMy existing structure under "AI":\nAI: Attention\nAI/Agents: Agent loop · Tool use\n\nOutput requirements:\n',
    );
    expect(buildIngestPrompt(pages.slice(0, 2))).toContain(
      '\n\nMy current wiki structure:\nAI/Agents: Agent loop\nDistributed/Consensus: Raft\n\nOutput requirements:\n',
    );
  });
});

describe('clampChapterPath', () => {
  it.each([
    [' a / b /c/', undefined, 'a/b'],
    ['///', undefined, ''],
    ['', undefined, ''],
    ['AI', undefined, 'AI'],
    [' AI //  Agents ', undefined, 'AI/Agents'],
    ['a/b/c/d', 3, 'a/b/c'],
    ['a/b', 1, 'a'],
  ])('%j (depth %s) becomes %j', (path, depth, expected) => {
    expect(clampChapterPath(path, depth)).toBe(expected);
  });
});
