// @vitest-environment jsdom
// Texts parsed off the page's thread: a worker that never answers is ended at
// the text's deadline and the text drawn plain, while the page goes on and the
// next text goes to a worker of its own; a formula whose macros expand past
// KaTeX's limit or draw far larger than their source shows its source.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import MarkdownView, { HERE_CHARS } from '../MarkdownView';
import { parseMarkdown } from './parsed';
import { deadline, replaceParsePort, type ParseAnswer, type ParsePort, type ParseRequest } from './parsing';
import { markdownToHast } from './pipeline';
import { hastText } from './tree';

/** Ports that each take requests and answer none until told; `ended` when the queue gives one up. */
function ports() {
  const made: Array<{ requests: ParseRequest[]; answer: (a: ParseAnswer) => void; ended: boolean }> = [];
  const factory = (): ParsePort => {
    const port = { requests: [] as ParseRequest[], answer: (_a: ParseAnswer) => {}, ended: false };
    made.push(port);
    return {
      post: (request) => port.requests.push(request),
      listen: (answer, _failed, ready) => {
        port.answer = answer;
        ready();
      },
      end: () => void (port.ended = true),
    };
  };
  return { made, factory };
}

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
    await act(async () => made[1].answer({ id: request.id, parsed: parseMarkdown(request.job) }));
    expect(container.querySelector('[data-second] h1')!.textContent).toBe('second');
    expect(container.querySelector('[data-second] strong')!.textContent).toBe('second');
    expect(container.querySelector('[data-md-pending]')).toBeNull();
    // An answer from the ended worker changes nothing.
    made[0].answer({ id: made[0].requests[0].id, parsed: parseMarkdown(made[0].requests[0].job) });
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
