// @vitest-environment jsdom
// Long agent replies: cut into runs as they grow exactly as when cut whole,
// each run parsed once while the reply streams (only the growing last one
// again), earlier replies never again, a run too long for Markdown as plain
// pieces, and a reply past the fold as plain text behind "Show all".
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import '../../shell/i18n';
import { addDesktopTexts } from '../../shell/i18n/desktopTexts';
import * as sections from '../../model/sections';
import type { TranscriptItem } from '../adapters';
import { FOLD_CHARS, MARKDOWN_RUN_CHARS, PIECE_CHARS, pieceEnd, splitReply, type ReplySplit } from './Reply';
import { ordinaryMarkdown } from '../../../../e2e/lib/longText.mjs';
import { transcriptProps } from './testing/transcriptProps';
import { Transcript } from './Transcript';

vi.mock('mermaid', () => ({ default: { initialize: vi.fn(), render: vi.fn(async () => ({ svg: '<svg></svg>' })) } }));
// Counts what is parsed: every rendering of Markdown reads its whole text through the math rewrite once.
vi.mock('../../model/sections', async (original) => {
  const actual = await original<typeof import('../../model/sections')>();
  return { ...actual, normalizeMathDelimiters: vi.fn(actual.normalizeMathDelimiters) };
});
const parsed = () => vi.mocked(sections.normalizeMathDelimiters).mock.calls.reduce((n, [text]) => n + text.length, 0);
const parses = () => vi.mocked(sections.normalizeMathDelimiters).mock.calls.length;

beforeEach(() => addDesktopTexts());
afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

const paragraphs = (count: number, from = 0) => Array.from({ length: count }, (_, i) => `Paragraph ${from + i} with **bold** words.`).join('\n\n');

/** The split of `text` reached by growing it in pieces of the given sizes (cycled), as a stream delivers it. */
function grown(text: string, sizes: number[]): { split: ReplySplit; steps: ReplySplit[] } {
  let split: ReplySplit | null = null;
  const steps: ReplySplit[] = [];
  for (let at = 0, k = 0; at < text.length; k++) {
    at = Math.min(text.length, at + sizes[k % sizes.length]);
    split = splitReply(text.slice(0, at), split);
    steps.push(split);
  }
  return { split: split!, steps };
}

describe('cutting a reply as it grows', () => {
  const long = 'x'.repeat(MARKDOWN_RUN_CHARS * 3 + 123);
  const cases: Array<[string, string]> = [
    ['paragraphs', paragraphs(200)],
    ['a fence with blank lines inside, and a list of loose items', `${paragraphs(30)}\n\n\`\`\`js\nconst a = 1;\n\n\nconst b = 2;\n\`\`\`\n\n${paragraphs(30, 30)}\n\n1. one\n\n2. two\n\n3. three\n\n${paragraphs(30, 60)}`],
    ['list items whose line arrives in pieces', Array.from({ length: 60 }, (_, i) => `${paragraphs(1, i)}\n\n10. item ${i}\n\n- dash ${i}`).join('\n\n')],
    ['a reference definition and display math', `${paragraphs(40)}\n\nSee [the docs][d].\n\n$$\na = b\n\nc = d\n$$\n\n${paragraphs(40, 40)}\n\n[d]: https://example.com`],
    ['one paragraph longer than a run may be', `${paragraphs(25)}\n\n${long}\n\n${paragraphs(25, 25)}`],
  ];

  it.each(cases)('%s: the same runs and parts as cutting the whole, earlier runs kept as the same strings', (_name, text) => {
    const whole = splitReply(text, null);
    for (const sizes of [[3, 1, 250], [7, 300, 13], [4096]]) {
      const { split, steps } = grown(text, sizes);
      expect(split.parts).toEqual(whole.parts);
      expect(split.runs).toEqual(whole.runs);
      // A run once kept stays the same string from then on.
      for (const [k, step] of steps.entries()) {
        const later = steps[k + 1];
        if (!later) break;
        step.runs.slice(0, -2).forEach((run, i) => expect(later.runs[i].text === run.text && later.runs[i].at === run.at).toBe(true));
      }
    }
    expect(whole.parts.map((p) => p.text).join('')).toBe(text);
  });

  it('shows a run longer than Markdown may take as plain pieces cut after a line end or a space', () => {
    const text = `${paragraphs(2)}\n\n${'word '.repeat(MARKDOWN_RUN_CHARS)}`;
    const plain = splitReply(text, null).parts.filter((p) => p.plain);
    expect(plain.length).toBeGreaterThan(1);
    for (const piece of plain.slice(0, -1)) {
      expect(piece.text.length).toBeLessThanOrEqual(PIECE_CHARS);
      expect(piece.text.endsWith(' ')).toBe(true);
    }
    // No line end or space in reach: cut at the limit, never inside a surrogate pair.
    expect(pieceEnd('a'.repeat(PIECE_CHARS * 2), 0)).toBe(PIECE_CHARS);
    expect(pieceEnd(`${'a'.repeat(PIECE_CHARS - 1)}😀a`, 0)).toBe(PIECE_CHARS - 1);
    expect(pieceEnd(`${'a'.repeat(PIECE_CHARS - 10)}\n${'a'.repeat(PIECE_CHARS)}`, 0)).toBe(PIECE_CHARS - 9);
  });
});


const loadMarkdown = () => act(async () => void (await import('../../wiki/MarkdownView')));
const frame = () => act(() => new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0))));
const drawn = (root: Element) => vi.waitFor(() => expect(root.querySelectorAll('[data-run-pending]')).toHaveLength(0), { timeout: 30000, interval: 20 });

describe('a reply in the transcript', () => {
  it('parses each run once while the reply streams, only the growing last run again, and an earlier reply never again', { timeout: 60000 }, async () => {
    await loadMarkdown();
    const earlier: TranscriptItem = { id: 'a0', kind: 'assistant', text: paragraphs(300) };
    const user: TranscriptItem = { id: 'u1', kind: 'user', text: 'more' };
    const base = [earlier, user];
    const { container, rerender } = render(<Transcript {...transcriptProps(base)} />);
    await drawn(container);

    const text = paragraphs(600, 300);
    const ends = [400, 2000, 2100, 5000, 9000, 14000, 20000, text.length];
    const before = parsed();
    for (const end of ends) {
      rerender(<Transcript {...transcriptProps([...base, { id: 'a1', kind: 'assistant', text: text.slice(0, end) }], { busy: true })} />);
      await frame();
      await drawn(container);
    }
    // The reply once, plus its last run again at each update; drawn whole again each time, it was parsed
    // about four times over, and the earlier reply with it at every update.
    const longestRun = Math.max(...splitReply(text, null).runs.map((r) => r.text.length));
    expect(parsed() - before).toBeLessThanOrEqual(text.length + ends.length * longestRun);
    expect(container.querySelectorAll('.za-assistant')[1].textContent).toContain('Paragraph 899 with bold words.');
  });

  it('takes up a reply that changes many times a frame once a frame', async () => {
    await loadMarkdown();
    const { container, rerender } = render(<Transcript {...transcriptProps([{ id: 'a1', kind: 'assistant', text: 'Start.' }], { busy: true })} />);
    const before = parses();
    for (let i = 0; i < 50; i++) rerender(<Transcript {...transcriptProps([{ id: 'a1', kind: 'assistant', text: `Start. ${'word '.repeat(i)}` }], { busy: true })} />);
    expect(container.querySelector('.za-assistant')!.textContent).toBe('Start.');
    await frame();
    await vi.waitFor(() => expect(container.querySelector('.za-assistant')!.textContent).toBe(`Start. ${'word '.repeat(49)}`.trim()));
    expect(parses() - before).toBeLessThanOrEqual(3);
  });

  it('draws a fence longer than a run may be as code in pieces, and the text around it as Markdown', async () => {
    await loadMarkdown();
    // A whole file of 400 lines, as an agent shows one.
    const lines = Array.from({ length: 400 }, (_, i) => `export const value${i} = compute(${i}, "a string of some length") * 2; // line ${i}`);
    const code = `${lines.join('\n')}\n`;
    expect(code.length).toBeGreaterThan(MARKDOWN_RUN_CHARS);
    const text = `Here is **the file**:\n\n\`\`\`ts\n${code}\`\`\`\n\nThat is *all*.`;
    const { container } = render(<Transcript {...transcriptProps([{ id: 'a1', kind: 'assistant', text }])} />);
    await drawn(container);
    const pieces = [...container.querySelectorAll('pre.za-reply-code > code')];
    expect(pieces.length).toBeGreaterThan(1);
    expect(pieces.every((piece) => piece.className === 'language-ts')).toBe(true);
    expect(pieces.map((piece) => piece.textContent).join('')).toBe(code);
    // No fence shows, and nothing of the file as plain text.
    const reply = container.querySelector('.za-assistant')!;
    expect(reply.textContent).not.toContain('```');
    expect(reply.querySelectorAll('.za-reply-piece')).toHaveLength(0);
    expect(reply.querySelector('strong')?.textContent).toBe('the file');
    expect(reply.querySelector('em')?.textContent).toBe('all');
  });

  it('resolves reference links and footnotes whose definitions stand in later runs', async () => {
    await loadMarkdown();
    const text = [
      'See [the docs][docs] and the [Guide] first.[^1]',
      paragraphs(80),
      'Once more: [the docs][DOCS].',
      paragraphs(80, 80),
      '[docs]: https://example.com/docs',
      '[guide]: https://example.com/guide "The guide"',
      '[^1]: A note at the very end.',
    ].join('\n\n');
    expect(splitReply(text, null).runs.length).toBeGreaterThan(3);
    const { container } = render(<Transcript {...transcriptProps([{ id: 'a1', kind: 'assistant', text }])} />);
    await drawn(container);
    const reply = container.querySelector('.za-assistant')!;
    const hrefs = [...reply.querySelectorAll('a')].map((a) => a.getAttribute('href'));
    expect(hrefs.filter((h) => h === 'https://example.com/docs')).toHaveLength(2);
    expect(hrefs).toContain('https://example.com/guide');
    expect(reply.querySelector('sup a[data-footnote-ref]')).not.toBeNull();
    expect(reply.textContent).toContain('A note at the very end.');
    expect(reply.textContent).not.toMatch(/\[the docs\]|\[\^1\]|\[docs\]:/);
  });

  it('draws long ordinary lists and a paragraph before a deep list as Markdown, and a footnote cited in every run once', { timeout: 60000 }, async () => {
    await loadMarkdown();
    const [reading, checklist, steps, deep] = ordinaryMarkdown().map(([, text]) => text);
    const cited = Array.from({ length: 120 }, (_, i) => `Paragraph ${i} cites the note.[^n]`).join('\n\n');
    const text = [reading, checklist, steps, deep, cited, '[^n]: The one note.'].join('\n\n');
    const { container } = render(<Transcript {...transcriptProps([{ id: 'a1', kind: 'assistant', text }])} />);
    await drawn(container);
    const reply = container.querySelector('.za-assistant')!;
    await vi.waitFor(() => expect(reply.querySelector('.za-reply-plain')).toBeNull(), { timeout: 30000, interval: 50 });
    expect(reply.querySelectorAll('li strong > a[href^="https://example.com/papers/"]')).toHaveLength(310);
    expect(reply.querySelectorAll('li input[type="checkbox"]')).toHaveLength(125);
    expect(reply.querySelectorAll('ol > li code')).toHaveLength(200);
    expect([...reply.querySelectorAll('p strong')].some((strong) => strong.textContent === 'bold')).toBe(true);
    // Only the list past the depth bound is plain.
    expect([...reply.querySelectorAll('.md-plain, .za-reply-piece')].map((e) => e.textContent!.trim())).toEqual([deep.slice(deep.indexOf('- level 0'))]);
    expect(reply.querySelectorAll('sup a[data-footnote-ref]')).toHaveLength(120);
    expect(reply.querySelectorAll('section[data-footnotes]')).toHaveLength(1);
    expect(reply.textContent!.split('The one note.').length - 1).toBe(1);
  });

  it('numbers a long list cut into pieces on from the pieces before, cuts no display formula or HTML block, and draws an item longer than a piece plain', { timeout: 60000 }, async () => {
    await loadMarkdown();
    // Every item numbered "1.", as a writer may: the parser numbers them in turn.
    const items = (count: number, from: number) => Array.from({ length: count }, (_, i) => `1. Item ${from + i} of the **numbered** list, with words enough to take some room.`);
    // Lines that look like items inside a formula and an HTML block between two such lists.
    const formula = `$$\n1. x_1 = \\frac{a}{b}\n2. x_2\n$$`;
    const html = `<div>\n- inside the block\n- and more\n</div>`;
    const text = `Steps:\n\n${items(300, 1).join('\n')}\n\n${formula}\n\n${html}\n\n${items(300, 303).join('\n')}\n\nThe end.`;
    const markdownParts = splitReply(text, null).parts.filter((p) => !p.plain);
    expect(markdownParts.length).toBeGreaterThan(2);
    expect(markdownParts.every((p) => p.text.length <= MARKDOWN_RUN_CHARS)).toBe(true);
    const { container } = render(<Transcript {...transcriptProps([{ id: 'a1', kind: 'assistant', text }])} />);
    await drawn(container);
    const reply = container.querySelector('.za-assistant')!;
    await vi.waitFor(() => expect(reply.querySelector('.za-reply-plain')).toBeNull(), { timeout: 30000, interval: 50 });
    // Each item as numbered on the page: the second list starts again at 1, each piece's list where the one before it ended.
    const numbered = [...reply.querySelectorAll('ol')].flatMap((ol) =>
      [...ol.querySelectorAll(':scope > li')].map((li, i) => [Number(/Item (\d+)/.exec(li.textContent!)![1]), Number(ol.getAttribute('start') ?? 1) + i]),
    );
    expect(numbered).toHaveLength(600);
    expect(numbered.filter(([item, number]) => number !== (item <= 300 ? item : item - 302))).toEqual([]);
    expect(reply.querySelectorAll('.katex-display')).toHaveLength(1);
    expect(reply.querySelector('.katex-display annotation')!.textContent).toContain('x_2');
    expect([...reply.querySelectorAll('li')].some((li) => li.textContent === 'inside the block')).toBe(false);

    // An item longer than a piece is plain, and the pieces around it Markdown.
    const longItem = `1. ${'a long item '.repeat(Math.ceil(MARKDOWN_RUN_CHARS / 12) + 10)}`;
    const longList = [...items(100, 1), longItem, ...items(100, 102)].join('\n');
    const parts = splitReply(longList, null).parts;
    expect(parts.filter((p) => !p.plain).every((p) => p.text.length <= MARKDOWN_RUN_CHARS)).toBe(true);
    expect(parts.filter((p) => p.plain).map((p) => p.text).join('')).toContain(longItem);
    expect(parts.map((p) => p.text).join('')).toBe(longList);
  });

  it('folds a reply past the limit into plain text, "Show all" reading it a piece at a time', async () => {
    const observed: Array<{ callback: IntersectionObserverCallback; el: Element | null }> = [];
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        entry: { callback: IntersectionObserverCallback; el: Element | null };
        constructor(callback: IntersectionObserverCallback) {
          this.entry = { callback, el: null };
          observed.push(this.entry);
        }
        observe(el: Element) {
          this.entry.el = el;
        }
        disconnect() {
          this.entry.el = null;
        }
      },
    );
    try {
      const text = `# Heading\n\n${'A line of the long log.\n'.repeat(Math.ceil((FOLD_CHARS + 10) / 24))}The end.`;
      const { container } = render(<Transcript {...transcriptProps([{ id: 'a1', kind: 'assistant', text }])} />);
      const folded = container.querySelector<HTMLElement>('[data-reply-folded]')!;
      expect(folded.dataset.replyFolded).toBe(String(text.length));
      expect(folded.textContent).toContain(`This reply is ${text.length.toLocaleString('en')} characters long, so it shows as plain text.`);
      // Plain text: no heading drawn, only the start shown.
      expect(container.querySelector('h1')).toBeNull();
      expect(folded.textContent!.length).toBeLessThan(4000);

      fireEvent.click(screen.getByText('Show all'));
      expect(container.querySelectorAll('.za-reply-piece')).toHaveLength(1);
      // The reader reaches the end of what is shown: one more piece.
      const reach = () => {
        const live = observed.filter((o) => o.el);
        act(() => live.at(-1)!.callback([{ isIntersecting: true, target: live.at(-1)!.el } as IntersectionObserverEntry], {} as IntersectionObserver));
      };
      reach();
      expect(container.querySelectorAll('.za-reply-piece')).toHaveLength(2);
      const pieces = [...container.querySelectorAll('.za-reply-piece')].map((p) => p.textContent);
      expect(text.startsWith(pieces.join(''))).toBe(true);
      expect(container.querySelector('[data-reply-more]')).not.toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
