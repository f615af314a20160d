// @vitest-environment jsdom
// Long agent replies: cut where the parser finds top-level blocks and list
// items, as they grow exactly as when cut whole,
// each run parsed once while the reply streams (only the growing last one
// again), earlier replies never again, a run too long for Markdown as plain
// pieces, and a reply past the fold as plain text behind "Show all".
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import '../../shell/i18n';
import { addDesktopTexts } from '../../shell/i18n/desktopTexts';
import * as sections from '../../model/sections';
import type { TranscriptItem } from '../adapters';
import { doJob } from '../../wiki/markdown/parsed';
import { replaceParsePort, type ParseAnswer, type ParsePort } from '../../wiki/markdown/parsing';
import { FOLD_CHARS, MARKDOWN_RUN_CHARS, PIECE_CHARS, pieceEnd, Reply, splitReply, type ReplySplit } from './Reply';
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
    ['a long list numbered "1." on every item, cut between its items', `Steps:\n\n${Array.from({ length: 300 }, (_, i) => `1. Step ${i} of the list, with words enough to take some room.`).join('\n')}\n\nDone.`],
    ['one paragraph longer than a run may be', `${paragraphs(25)}\n\n${long}\n\n${paragraphs(25, 25)}`],
  ];
  // The text from the last final unit is parsed again at each step: a long paragraph's steps are coarser.
  const steps = (text: string) => (text.includes(long) ? [[3, 1, 2500], [4096]] : [[3, 1, 250], [7, 300, 13], [4096]]);

  it.each(cases)('%s: the same runs and parts as cutting the whole, earlier runs kept as the same strings', (_name, text) => {
    const whole = splitReply(text, null);
    for (const sizes of steps(text)) {
      const { split, steps } = grown(text, sizes);
      expect(split.parts).toEqual(whole.parts);
      expect(split.known!.units).toEqual(whole.known!.units);
      expect(split.known!.definitions).toEqual(whole.known!.definitions);
      // A part once kept stays the same object from then on.
      for (const [k, step] of steps.entries()) {
        const later = steps[k + 1];
        if (!later) break;
        step.parts.slice(0, -2).forEach((part, i) => expect(later.parts[i]).toBe(part));
      }
    }
    expect(whole.parts.map((p) => p.text).join('')).toBe(text);
  });

  it.each(cases)('%s: changed anywhere rather than grown, cut as the changed text whole', (_name, text) => {
    const before = splitReply(text, null);
    for (const at of [0, Math.floor(text.length / 3), text.length - 40, text.length - 1]) {
      // An agent's last message repeats its reply with a word changed, or a line end taken away.
      for (const changed of [`${text.slice(0, at)}Changed words\n\n- an item${text.slice(at + 1)}`, text.slice(0, at)]) {
        expect(splitReply(changed, before).parts).toEqual(splitReply(changed, null).parts);
      }
    }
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
    const longestRun = Math.max(...splitReply(text, null).parts.map((p) => p.text.length));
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
    expect(splitReply(text, null).parts.length).toBeGreaterThan(3);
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

  // Texts the cuts by pattern drew wrongly; the parser's own blocks draw each as one parse does.
  const lead = paragraphs(19);
  const cutCases: Array<[string, string, (reply: Element) => void]> = [
    [
      'definitions indented by two spaces, cited runs before them',
      `See [one][1] and [two][2].\n\n${paragraphs(60)}\n\n  [1]: https://example.com/one\n  [2]: https://example.com/two "Two"\n`,
      (reply) => {
        expect([...reply.querySelectorAll('a')].map((a) => a.getAttribute('href'))).toEqual(['https://example.com/one', 'https://example.com/two']);
        expect(reply.textContent).not.toMatch(/\[two\]|\[2\]:/);
      },
    ],
    [
      'display math written with \\[ \\] holding a blank line and lines like list items',
      `${lead}\n\n\\[\nx = 1\n\n- y = 2\n\\]\n\n${paragraphs(30, 19)}`,
      (reply) => {
        expect(reply.querySelectorAll('.katex-display')).toHaveLength(1);
        expect(reply.querySelectorAll('li')).toHaveLength(0);
      },
    ],
    [
      'display math with $$ holding blank lines',
      `${lead}\n\n$$\n> a\n\n- b\n\n1. c\n$$\n\n${paragraphs(30, 19)}`,
      (reply) => {
        expect(reply.querySelectorAll('.katex-display')).toHaveLength(1);
        expect(reply.querySelectorAll('li, blockquote')).toHaveLength(0);
      },
    ],
    [
      'an HTML comment and a pre block holding blank lines and lines like blocks',
      `${lead}\n\n<!--\n# not a heading\n\n- not an item\n-->\n\n<pre>\n# kept\n\n- as it is\n</pre>\n\n${paragraphs(30, 19)}`,
      (reply) => {
        // A reply shows raw HTML as its text: each block whole, none of its lines drawn as Markdown.
        expect(reply.querySelectorAll('li, h1')).toHaveLength(0);
        expect(reply.textContent).toContain('<!--\n# not a heading\n\n- not an item\n-->');
        expect(reply.textContent).toContain('<pre>\n# kept\n\n- as it is\n</pre>');
      },
    ],
    [
      'an HTML header of indented attribute lines',
      `<p align="center"><a href="https://example.com/"><img width="550"\n${' '.repeat(77)}src="https://example.com/logo.png"\n${' '.repeat(77)}alt="Logo" /></a></p>\n<p align="center">A <b>small</b> library</p>\n\n${paragraphs(40)}`,
      (reply) => {
        expect(reply.textContent).toContain('alt="Logo" /></a></p>\n<p align="center">A <b>small</b> library</p>');
        expect(reply.querySelector('p strong')?.textContent).toBe('bold');
      },
    ],
    [
      'a diagram in a fence in a quote',
      `${lead}\n\n> **The flow:**\n> \`\`\`\n> ┌─────┐    ┌─────┐\n> │  A  │───▶│  B  │\n> └─────┘    └─────┘\n${'>' + ' '.repeat(84)}│\n>\n> \`\`\`\n\n${paragraphs(30, 19)}`,
      (reply) => {
        expect(reply.querySelector('blockquote strong')?.textContent).toBe('The flow:');
        expect(reply.querySelector('blockquote pre')!.textContent).toContain('│  A  │───▶│  B  │');
      },
    ],
  ];

  it.each(cutCases)('draws as one parse does: %s', async (_name, text, check) => {
    await loadMarkdown();
    expect(splitReply(text, null).parts.length).toBeGreaterThan(1);
    const { container } = render(<Transcript {...transcriptProps([{ id: 'a1', kind: 'assistant', text }])} />);
    await drawn(container);
    const reply = container.querySelector('.za-assistant')!;
    await vi.waitFor(() => expect(reply.querySelector('.za-reply-plain')).toBeNull(), { timeout: 30000, interval: 50 });
    expect(reply.querySelectorAll('.md-plain, .za-reply-piece')).toHaveLength(0);
    check(reply);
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

describe('a reply cut in the worker', () => {
  /** A stand-in worker that answers each job as the worker does, a moment later; the texts it is asked to find units in; units never found while `silent`. */
  function answeringPort() {
    const asked: string[] = [];
    const state = { silent: false };
    const factory = (): ParsePort => {
      let answer: (a: ParseAnswer) => void = () => {};
      return {
        post: ({ id, job }) => {
          const units = 'topBlocks' in job;
          if (units) asked.push(job.text);
          if (units && state.silent) return;
          setTimeout(() => answer({ id, parsed: doJob(job) }), 0);
        },
        listen: (a, _failed, ready) => {
          answer = a;
          ready();
        },
        end: () => {},
      };
    };
    return { asked, state, factory };
  }
  const numbers = (root: Element) =>
    [...root.querySelectorAll('ol')].flatMap((ol) => [...ol.querySelectorAll(':scope > li')].map((li, i) => Number(ol.getAttribute('start') ?? 1) + i - Number(/Step (\d+)/.exec(li.textContent!)![1])));

  it('cuts a streamed list numbered "1." on every item between its items, numbered on, parsing each stretch a few times at most; a parse past its deadline leaves the rest plain', { timeout: 60000 }, async () => {
    await loadMarkdown();
    const port = answeringPort();
    const before = replaceParsePort(port.factory);
    try {
      const text = `Steps:\n\n${Array.from({ length: 400 }, (_, i) => `1. Step ${i + 1} of the list, with words enough to take some room.`).join('\n')}\n\nDone.`;
      const reply = (end: number) => <Reply id="a1" text={text.slice(0, end)} workspace={null} onNavigate={() => {}} />;
      const { container, rerender } = render(reply(100));
      for (let end = 100; end < text.length; end += 700) {
        rerender(reply(end));
        await act(() => new Promise<void>((r) => setTimeout(r, 5)));
      }
      rerender(reply(text.length));
      await vi.waitFor(
        () => {
          expect(container.querySelectorAll('.za-reply-piece, .md-plain, .za-reply-plain, [data-md-pending], [data-run-pending]')).toHaveLength(0);
          expect(container.querySelectorAll('li')).toHaveLength(400);
        },
        { timeout: 30000, interval: 50 },
      );
      expect(container.querySelectorAll('.za-reply-run').length).toBeGreaterThan(2);
      // Once the parser has found the blocks of all of it, the reply says so.
      await vi.waitFor(() => expect(container.querySelector('[data-reply-blocks]')).not.toBeNull(), { timeout: 30000, interval: 50 });
      expect(numbers(container).filter((off) => off !== 0)).toEqual([]);
      expect(port.asked.reduce((n, t) => n + t.length, 0)).toBeLessThan(3 * text.length);

      // A reply whose units are not found in time: drawn as Markdown while it waits, then plain.
      port.state.silent = true;
      const short = paragraphs(100);
      rerender(<Reply key="a2" id="a2" text={short} workspace={null} onNavigate={() => {}} />);
      expect(container.querySelectorAll('.za-reply-run')).toHaveLength(1);
      expect(container.querySelector('[data-reply-blocks]')).toBeNull();
      await vi.waitFor(
        () => {
          expect(container.querySelectorAll('.za-reply-run')).toHaveLength(0);
          expect([...container.querySelectorAll('.za-reply-piece')].map((p) => p.textContent).join('')).toBe(short);
          // Given up on: nothing more to wait for.
          expect(container.querySelector('[data-reply-blocks]')).not.toBeNull();
        },
        { timeout: 30000, interval: 100 },
      );
    } finally {
      replaceParsePort(before);
    }
  });
});
