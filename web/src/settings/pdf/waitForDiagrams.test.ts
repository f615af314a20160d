// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { waitForDiagrams } from './waitForDiagrams';

describe('waiting for diagrams before printing', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const root = (html: string) => {
    const el = document.createElement('div');
    el.innerHTML = html;
    return el;
  };

  it('gives up after 20 s with diagrams still pending, then waits 400 ms more', async () => {
    const el = root('<div data-mermaid-pending></div><div data-svg-pending></div>');
    let result: boolean | undefined;
    void waitForDiagrams(el).then((pending) => (result = pending));
    await vi.advanceTimersByTimeAsync(19_900);
    expect(result).toBeUndefined();
    await vi.advanceTimersByTimeAsync(500);
    expect(result).toBeUndefined();
    await vi.advanceTimersByTimeAsync(400);
    expect(result).toBe(true);
  });

  it('waits for Markdown and formulas drawn in steps as for diagrams', async () => {
    const el = root('<div data-md-pending></div><span data-formula-pending></span>');
    let result: boolean | undefined;
    void waitForDiagrams(el).then((pending) => (result = pending));
    await vi.advanceTimersByTimeAsync(1000);
    el.querySelector('[data-md-pending]')!.removeAttribute('data-md-pending');
    await vi.advanceTimersByTimeAsync(1000);
    expect(result).toBeUndefined();
    el.querySelector('[data-formula-pending]')!.removeAttribute('data-formula-pending');
    await vi.advanceTimersByTimeAsync(60 + 400);
    expect(result).toBe(false);
  });

  it('ends soon after the last diagram is drawn, polling every 60 ms', async () => {
    const el = root('<div data-mermaid-pending></div><div data-svg-pending></div>');
    let result: boolean | undefined;
    void waitForDiagrams(el).then((pending) => (result = pending));
    await vi.advanceTimersByTimeAsync(1000);
    el.querySelector('[data-mermaid-pending]')!.removeAttribute('data-mermaid-pending');
    await vi.advanceTimersByTimeAsync(500);
    // The SVG block still draws.
    expect(result).toBeUndefined();
    el.querySelector('[data-svg-pending]')!.removeAttribute('data-svg-pending');
    await vi.advanceTimersByTimeAsync(60 + 399);
    expect(result).toBeUndefined();
    await vi.advanceTimersByTimeAsync(2);
    expect(result).toBe(false);
  });

  it('waits only the 400 ms when nothing is pending', async () => {
    let result: boolean | undefined;
    void waitForDiagrams(root('<p>text</p>')).then((pending) => (result = pending));
    await vi.advanceTimersByTimeAsync(399);
    expect(result).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(result).toBe(false);
  });
});
