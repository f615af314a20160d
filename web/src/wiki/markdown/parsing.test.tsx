// @vitest-environment jsdom
// Texts parsed off the page's thread: a worker that never answers is ended at
// the text's deadline and the text drawn plain, while the page goes on and the
// next text goes to a worker of its own; a formula whose macros expand past
// KaTeX's limit or draw far larger than their source shows its source.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import MarkdownView, { CUT_HERE_CHARS, HERE_CHARS } from '../MarkdownView';
import { parseMarkdown, type ParseJob } from './parsed';
import { heldPorts as ports } from '../testing/parsePorts';
import { deadline, HERE_PARSE_MIN, HERE_TASK_CHARS, replaceParsePort } from './parsing';
import { markdownToHast } from './pipeline';
import { hastText } from './tree';
import { withoutBounds } from './bounds';
import { comparable } from '../testing/comparable';

const long = (word: string) => `# ${word}\n\n${`A paragraph of **${word}** text. `.repeat(Math.ceil((HERE_CHARS + 100) / 30))}`;

let before: ReturnType<typeof replaceParsePort>;
beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  replaceParsePort(before);
  vi.useRealTimers();
});

describe('parsing in a worker', () => {
  it('draws a text whose worker never answers plain at its deadline, ends that worker, and parses the next text in a new one', async () => {
    const { made, factory } = ports();
    before = replaceParsePort(factory);
    const first = long('first');
    const second = long('second');
    const { container } = render(
      <>
        <div data-first="">
          <MarkdownView text={first} offThread />
        </div>
        <div data-second="">
          <MarkdownView text={second} offThread />
        </div>
      </>,
    );
    // Both wait, in boxes: the first text is with the worker, the second in the queue.
    expect(container.querySelectorAll('[data-md-pending]')).toHaveLength(2);
    expect(made).toHaveLength(1);
    expect(made[0].requests.map((r) => r.job.text)).toEqual([first]);
    // The page's timers and events go on while the worker is silent.
    const ticks = vi.fn();
    setInterval(ticks, 100);
    await act(async () => vi.advanceTimersByTime(deadline(first.length) - 100));
    expect(ticks.mock.calls.length).toBeGreaterThan(10);
    expect(container.querySelector('[data-first] .md-plain')).toBeNull();
    await act(async () => vi.advanceTimersByTime(200));
    expect(made[0].ended).toBe(true);
    expect(container.querySelector('[data-first] .md-plain')!.textContent).toBe(first);
    expect(container.querySelector('[data-first] h1')).toBeNull();
    // The next text went to a new worker, which answers it: drawn as Markdown.
    expect(made).toHaveLength(2);
    const [request] = made[1].requests;
    expect(request.job.text).toBe(second);
    await act(async () => made[1].answer({ id: request.id, parsed: parseMarkdown(request.job as ParseJob) }));
    expect(container.querySelector('[data-second] h1')!.textContent).toBe('second');
    expect(container.querySelector('[data-second] strong')!.textContent).toBe('second');
    expect(container.querySelector('[data-md-pending]')).toBeNull();
    // An answer from the ended worker changes nothing.
    made[0].answer({ id: made[0].requests[0].id, parsed: parseMarkdown(made[0].requests[0].job as ParseJob) });
    await act(async () => {});
    expect(container.querySelector('[data-first] h1')).toBeNull();
  });

  it('parses a short text at once on the page, and one whose formula defines macros in the worker', () => {
    const { made, factory } = ports();
    before = replaceParsePort(factory);
    const { container } = render(
      <>
        <MarkdownView text={'# Short\n\n$x^2$'} offThread />
        <MarkdownView text={'$\\def\\a{xx}\\a\\a$'} offThread />
      </>,
    );
    expect(container.querySelector('h1')!.textContent).toBe('Short');
    expect(container.querySelector('.katex')).not.toBeNull();
    expect(made[0].requests.map((r) => r.job.text)).toEqual(['$\\def\\a{xx}\\a\\a$']);
  });
});

describe('short texts parsed on the page', () => {
  it('parses a share of them in the task that asks, the rest a share a task after, none in the worker', async () => {
    const { made, factory } = ports();
    before = replaceParsePort(factory);
    // A changelog's headings and sections: each short, hundreds of them.
    const texts = Array.from({ length: 200 }, (_, i) => `**6.${i}.0**`);
    const sections = Array.from({ length: 100 }, (_, i) => `- [Fix] item \`${i}\` ([#${i}](https://example.com/${i}))\n- [New] another ${i}`);
    const { container } = render(
      <>
        {texts.map((text) => (
          <h2 key={text}>
            <MarkdownView text={text} inline />
          </h2>
        ))}
        {sections.map((text) => (
          <MarkdownView key={text} text={text} offThread />
        ))}
      </>,
    );
    const parsed = () => container.querySelectorAll('h2 strong').length + container.querySelectorAll('li code').length;
    const shares = [parsed()];
    // Until parsed, a heading shows its text and a section waits in a box.
    expect(container.querySelector('h2')!.textContent).toBe('6.0.0');
    expect(container.querySelectorAll('[data-md-pending]').length).toBeGreaterThan(0);
    for (let i = 0; i < 100 && parsed() < 300; i++) {
      await act(async () => vi.advanceTimersToNextTimer());
      shares.push(parsed() - shares.reduce((a, b) => a + b, 0));
    }
    expect(parsed()).toBe(300);
    expect(container.querySelector('[data-md-pending]')).toBeNull();
    expect([...container.querySelectorAll('h2')].map((h) => h.innerHTML)).toEqual(texts.map((t) => `<strong>${t.slice(2, -2)}</strong>`));
    // A share a task: no task parses more than its share allows.
    expect(shares.length).toBeGreaterThan(3);
    expect(Math.max(...shares)).toBeLessThanOrEqual(HERE_TASK_CHARS / HERE_PARSE_MIN);
    expect(made.flatMap((port) => port.requests)).toEqual([]);
  });
});

/**
 * A note longer than the page cuts at once: sections of ordinary Markdown, a
 * quote nested past the bounds among them, and a footnote cited at the start
 * and defined at the end.
 */
function longNote(): string {
  const sections = Array.from({ length: 400 }, (_, i) => `## Section ${i}\n\nA paragraph with **bold** words and a [link](https://example.com/${i}).${i === 0 ? '[^1]' : ''}`);
  sections.splice(200, 0, `${'> '.repeat(40)}deep`);
  return `${sections.join('\n\n')}\n\n[^1]: The note at the end.\n`;
}

describe('a long text cut and parsed in the worker, drawn a step a frame', () => {
  /** Frames until no part waits to be drawn. */
  const drawAll = async (root: Element) => {
    for (let i = 0; i < 200 && root.querySelector('[data-run-pending]'); i++) await act(async () => vi.advanceTimersByTime(50));
    expect(root.querySelector('[data-run-pending]')).toBeNull();
  };

  it('draws a text whose worker never answers as plain text at its deadline, in pieces at their offsets, while the page goes on', async () => {
    const { made, factory } = ports();
    before = replaceParsePort(factory);
    const text = longNote();
    expect(text.length).toBeGreaterThan(CUT_HERE_CHARS);
    const { container } = render(<MarkdownView text={text} offThread stepped sourceBase={0} />);
    expect(container.querySelector('[data-md-pending]')).not.toBeNull();
    expect(made[0].requests.map((r) => r.job)).toEqual([{ cut: true, text, runs: true }]);
    const ticks = vi.fn();
    setInterval(ticks, 100);
    await act(async () => vi.advanceTimersByTime(deadline(text.length) - 100));
    expect(ticks.mock.calls.length).toBeGreaterThan(10);
    expect(container.querySelector('.md-plain')).toBeNull();
    await act(async () => vi.advanceTimersByTime(200));
    expect(made[0].ended).toBe(true);
    // The first lines at once, the rest by steps.
    expect(container.querySelector('[data-run-pending]')).not.toBeNull();
    await drawAll(container);
    const pieces = [...container.querySelectorAll<HTMLElement>('.md-plain')];
    expect(pieces.length).toBeGreaterThan(1);
    expect(pieces.map((p) => p.textContent).join('')).toBe(text);
    for (const piece of pieces) expect(text.startsWith(piece.textContent!, Number(piece.dataset.src))).toBe(true);
    expect(container.querySelector('h2')).toBeNull();
  });

  it('draws a text cut and parsed in the worker as the page draws it at once: the block past the bounds plain where it stands, the footnote once', async () => {
    const { made, factory, answerAll } = ports();
    before = replaceParsePort(factory);
    const text = longNote();
    // Each tree is copied for its drawing: a part drawn again at every step would be copied again.
    const copies = vi.spyOn(globalThis, 'structuredClone');
    const { container } = render(<MarkdownView text={text} offThread stepped sourceBase={0} />);
    for (let i = 0; i < 200 && (container.querySelector('[data-run-pending],[data-md-pending]') || made.at(-1)!.requests.length === 0); i++) {
      await act(async () => answerAll());
      await act(async () => vi.advanceTimersByTime(50));
    }
    expect(made).toHaveLength(1);
    // Cut once, then each part parsed apart.
    expect(made[0].requests.filter((r) => 'cut' in r.job)).toHaveLength(1);
    expect(made[0].requests.length).toBeGreaterThan(2);
    // Steps leave the parts drawn before them as they are.
    expect(copies.mock.calls.length).toBeLessThan(2 * made[0].requests.length);
    copies.mockRestore();
    replaceParsePort(null);
    const here = render(<MarkdownView text={text} sourceBase={0} />);
    expect(container.querySelector('.md-parts')!.innerHTML).toBe(here.container.innerHTML);
    expect(container.querySelectorAll('.md-plain')).toHaveLength(1);
    expect(container.querySelector('.md-plain')!.textContent).toBe(`${'> '.repeat(40)}deep\n\n`);
    expect([...container.querySelectorAll('h2')].filter((h) => h.textContent!.startsWith('Section '))).toHaveLength(400);
    expect(container.querySelectorAll('section[data-footnotes] li')).toHaveLength(1);
  });
});

/** Sections of ordinary Markdown around `middle`, long enough to be cut into many runs. */
const around = (start: string, middle: string, end: string) => {
  const sections = (from: number) => Array.from({ length: 150 }, (_, i) => `## Section ${from + i}\n\nA paragraph with **bold** words.`).join('\n\n');
  return `${start}\n\n${sections(0)}\n\n${middle}\n\n${sections(150)}\n\n${end}\n`;
};
/** A block of many lines, each after a blank one, so that a cut by blank lines would surely fall inside it. */
const spread = (line: (i: number) => string) => Array.from({ length: 150 }, (_, i) => line(i)).join('\n\n');

describe('a long text cut where the parser cuts it, in the worker', () => {
  it.each([
    ['link definitions indented by two spaces at its end, cited at its start', around('See [one][1] and [two][2].', 'The middle.', '  [1]: https://example.com/one\n  [2]: https://example.com/two')],
    ['display math written \\[ \\] with blank lines in it', around('Start.', `\\[\n${spread((i) => `x_{${i}} = ${i}`)}\n\\]`, 'End.')],
    ['a processing instruction with blank lines in it', around('Start.', `<?xml-stylesheet\n${spread((i) => `- not an item ${i}`)}\n?>`, 'End.')],
    ['a CDATA section with blank lines in it', around('Start.', `<![CDATA[\n${spread((i) => `# not a heading ${i}`)}\n]]>`, 'End.')],
    ['a footnote cited at its start whose definition goes on over indented paragraphs', around('Cites it.[^n]', 'The middle.', `[^n]: The note.\n\n${spread((i) => `    Its paragraph ${i}.`)}`)],
    ['a list numbered 1. throughout, its items apart', around('Start.', spread((i) => `1. item ${i}`), 'End.')],
  ])('draws %s as the whole text parsed at once', async (_name, text) => {
    const { made, factory, answerAll } = ports();
    before = replaceParsePort(factory);
    const { container } = render(<MarkdownView text={text} offThread stepped sourceBase={0} />);
    for (let i = 0; i < 400 && (container.querySelector('[data-run-pending],[data-md-pending]') || made.at(-1)!.requests.length === 0); i++) {
      await act(async () => answerAll());
      await act(async () => vi.advanceTimersByTime(50));
    }
    expect(container.querySelector('[data-run-pending],[data-md-pending]')).toBeNull();
    // Cut into runs and each parsed apart.
    expect(made[0].requests.length).toBeGreaterThan(3);
    expect(container.querySelector('.md-plain')).toBeNull();
    replaceParsePort(null);
    const whole = withoutBounds(() => render(<MarkdownView text={text} sourceBase={0} />));
    expect(comparable(container.querySelector('.md-parts')!.innerHTML)).toBe(comparable(whole.container.innerHTML));
  });
});

describe('formulas past their limits', () => {
  afterEach(() => {
    vi.useRealTimers();
  });
  const errors = (text: string) => {
    const tree = markdownToHast(text);
    const found: string[] = [];
    const walk = (node: { type: string; children?: unknown[]; properties?: Record<string, unknown> }) => {
      const names = node.properties?.className;
      if (Array.isArray(names) && names.includes('katex-error')) found.push(hastText(node as never));
      else for (const child of node.children ?? []) walk(child as typeof node);
    };
    walk(tree as never);
    return found;
  };

  it('shows the source of a formula whose macros expand past the limit or draw too large, and draws dense ordinary math', () => {
    vi.useRealTimers();
    const body = 'x'.repeat(40);
    // Each \b is ten expansions of forty atoms: within KaTeX's own limit, 40,000 atoms laid out.
    const expanding = `$\\def\\a{${body}}\\def\\b{\\a\\a\\a\\a\\a\\a\\a\\a\\a\\a}${'\\b'.repeat(90)}$`;
    // Few expansions, each of a long body: within the expansions, past the drawing's cap.
    const large = `$\\def\\a{${'y'.repeat(30)}}\\def\\b{\\a\\a\\a\\a\\a\\a\\a\\a\\a\\a}\\b\\b\\b\\b\\b\\b$`;
    const started = performance.now();
    expect(errors(expanding)).toEqual([expanding.slice(1, -1)]);
    expect(errors(large)).toEqual([large.slice(1, -1)]);
    const took = performance.now() - started;
    // Dense ordinary math of the same length draws whole, and not much faster than those.
    const dense = String.raw`$\sum_{i=1}^{n} \frac{a_i}{b_i} \neq \int_0^\infty e^{-x^2}\,dx \iff \ldots \implies \cdots \operatorname{tr}(A) \le \dots \mathbb{R}^n \colon \xrightarrow{f} \binom{n}{k}$ `.repeat(8);
    const start = performance.now();
    expect(errors(dense)).toEqual([]);
    const ordinary = performance.now() - start;
    expect(took).toBeLessThan(20 * ordinary + 500);
  });
});
