import { describe, expect, it } from 'vitest';
import { CHAPTER_RULE, KEEP_ONLY_RULE, QUIZ_WRITING_RULES } from '../ingest/prompt';
import { toolCatalogue } from './catalogue';
import { buildMcpInstructions, LOCAL_SECTIONS, mcpInstructions } from './instructions';
import { buildWikiToolGuide, FILING_RULES, wikiToolGuide } from './toolGuide';
import { localWording, productSiteAddress, webAppAddress } from './wording';

const ORIGIN = 'https://example.test';
const guide = buildWikiToolGuide(webAppAddress(ORIGIN), productSiteAddress(ORIGIN));
const rewrite = (text: string) => localWording(text, ORIGIN);
// The save tool's description carries every filing rule but the quiz rules.
const saveNotes = FILING_RULES.filter((r) => r !== QUIZ_WRITING_RULES).join('\n');
const sections = (text: string) => text.split('\n\n## ');

describe('the instructions', () => {
  const text = buildMcpInstructions(guide, saveNotes, rewrite);

  it('leave out the rule texts the save tool carries, and keep the quiz rules', () => {
    for (const rule of FILING_RULES.filter((r) => r !== QUIZ_WRITING_RULES)) expect(text).not.toContain(rule);
    expect(text).toContain(QUIZ_WRITING_RULES);
    expect(guide).toContain(` ${CHAPTER_RULE} `);
    expect(text).toContain('1-3 quizzes. zemro_save_notes SAVES');
  });

  it('hold no heading alone: the section on what is worth keeping goes with its rule', () => {
    expect(text).not.toContain('## What is worth keeping');
    for (const section of text.split(/\n(?=## )/).slice(1)) expect(section.trim()).toMatch(/^## .*\n+\S/);
    expect(text).not.toMatch(/\n{3,}/);
    expect(text).toBe(text.trim());
  });

  it('put the two fixed sections right after where the user sees their wiki', () => {
    const parts = sections(text);
    const where = parts.findIndex((p) => p.startsWith('Where the user sees their wiki'));
    expect(where).toBe(1);
    expect(`## ${parts[where + 1]}\n\n## ${parts[where + 2]}`).toBe(LOCAL_SECTIONS);
    expect(parts[where + 3]).toMatch(/^Saving a conversation\n/);
  });

  it('speak of this computer, never of the web application', () => {
    expect(text).not.toContain(ORIGIN);
    expect(text).toContain('review inbox: the Ingest view of the Zemro app on this computer.');
    expect(text).toContain('study their wiki in the Zemro app on this computer.');
  });

  it('put the fixed sections second when the guide has no such section', () => {
    const bare = buildMcpInstructions('Intro\n## Other\nbody', '', (t) => t);
    expect(bare).toBe(`Intro\n\n${LOCAL_SECTIONS}\n\n## Other\nbody`);
  });

  it('keep every rule text while the save tool says none of them', () => {
    const kept = buildMcpInstructions(guide, '', rewrite);
    expect(kept).toContain(KEEP_ONLY_RULE);
    expect(kept).toContain('## What is worth keeping (decide this BEFORE you draft anything)');
  });

  it('are built from the guide at the configured origin, without the rules the save tool describes', () => {
    const save = toolCatalogue().description('zemro_save_notes') ?? '';
    expect(save).toContain(KEEP_ONLY_RULE);
    expect(mcpInstructions).toBe(buildMcpInstructions(wikiToolGuide, save, localWording));
    expect(mcpInstructions).not.toContain(KEEP_ONLY_RULE);
    expect(mcpInstructions).not.toContain(webAppAddress());
  });
});

describe('localWording', () => {
  it.each([
    [`Open the Ingest inbox in Zemro at ${ORIGIN}/app/ingest to confirm each.`, 'Open the Ingest inbox in Zemro at the Ingest view of the Zemro app on this computer to confirm each.'],
    [`See it in the Zemro app: ${ORIGIN}/app or the Android app. Guides and the download: ${ORIGIN}.`, 'See it in the Zemro app on this computer.'],
    [`Review it in the Zemro app at ${ORIGIN}/app, then`, 'Review it in the Zemro app on this computer, then'],
    [`Review it in Zemro at ${ORIGIN}/app and in Zemro app at ${ORIGIN}/app.`, 'Review it in the Zemro app on this computer and in the Zemro app on this computer.'],
    ['No address here.', 'No address here.'],
  ])('%s', (input, output) => {
    expect(localWording(input, ORIGIN)).toBe(output);
  });
});
