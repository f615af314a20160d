// @vitest-environment jsdom
// mermaid needs a real browser for layout; here it is replaced, and only the
// block's loading, configuration, error and ordering paths are checked.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import MermaidBlock, { svgViewBoxSize } from './MermaidBlock';

const mermaid = vi.hoisted(() => ({
  initialize: vi.fn(),
  render: vi.fn<(id: string, source: string) => Promise<{ svg: string }>>(),
}));
vi.mock('mermaid', () => ({ default: mermaid }));

afterEach(() => {
  cleanup();
  mermaid.initialize.mockReset();
  mermaid.render.mockReset();
  document.documentElement.classList.remove('dark');
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const drawn = '<svg id="x" viewBox="0 0 640 120"><g/></svg>';

describe('MermaidBlock', () => {
  it('shows that it is rendering, then the drawing with its actions, in strict mode', async () => {
    const pending = deferred<{ svg: string }>();
    mermaid.render.mockReturnValue(pending.promise);
    const onEditSource = vi.fn();
    const { container } = render(<MermaidBlock source="graph TD; A-->B" onEditSource={onEditSource} />);
    expect(container.querySelector('[data-mermaid-pending]')!.textContent).toBe('Rendering diagram…');
    expect(container.firstElementChild!.hasAttribute('data-zemro-nosource')).toBe(true);

    await act(async () => pending.resolve({ svg: drawn }));
    expect(container.querySelector('.diagram-content svg')).not.toBeNull();
    expect(screen.getByLabelText('View diagram full screen').textContent).toBe('⤢');
    fireEvent.click(screen.getByLabelText('Edit the source'));
    expect(onEditSource).toHaveBeenCalled();

    const [config] = mermaid.initialize.mock.calls[0];
    expect(config).toMatchObject({
      startOnLoad: false,
      securityLevel: 'strict',
      suppressErrorRendering: true,
      theme: 'default',
      fontFamily: 'var(--font-sans)',
      themeVariables: { fontFamily: 'var(--font-sans)', fontSize: '14.40px' },
    });
    expect(config.themeCSS).toBe('.nodeLabel, .nodeLabel p, .nodeLabel span, .edgeLabel, .edgeLabel p { word-break: keep-all; }');
    const [id, source] = mermaid.render.mock.calls[0];
    expect(id).toMatch(/^mermaid-[A-Za-z0-9]+$/);
    expect(source).toBe('graph TD; A-->B');
  });

  it('shows the error panel with the source when a diagram cannot be drawn, and draws it once fixed', async () => {
    mermaid.render.mockRejectedValueOnce(new Error('Parse error on line 1'));
    const { container, rerender } = render(<MermaidBlock source="graph TD; A-->" onEditSource={() => {}} />);
    await act(async () => {});
    expect(screen.getByText("This diagram couldn't be drawn. Check the Mermaid code below.")).toBeTruthy();
    expect(container.querySelector('.diagram-error-source')!.textContent).toBe('graph TD; A-->');
    expect(screen.getByLabelText('Edit the source')).toBeTruthy();

    mermaid.render.mockResolvedValueOnce({ svg: drawn });
    rerender(<MermaidBlock source="graph TD; A-->B" onEditSource={() => {}} />);
    await act(async () => {});
    expect(container.querySelector('.diagram-error')).toBeNull();
    expect(container.querySelector('.diagram-content svg')).not.toBeNull();
  });

  it('keeps only the newest render and marks the old drawing busy meanwhile', async () => {
    mermaid.render.mockResolvedValueOnce({ svg: drawn });
    const { container, rerender } = render(<MermaidBlock source="one" />);
    await act(async () => {});
    const slow = deferred<{ svg: string }>();
    const fast = deferred<{ svg: string }>();
    mermaid.render.mockReturnValueOnce(slow.promise).mockReturnValueOnce(fast.promise);
    rerender(<MermaidBlock source="two" />);
    await act(async () => {});
    expect(container.querySelector('[data-busy]')).not.toBeNull();
    rerender(<MermaidBlock source="three" />);
    await act(async () => {});
    await act(async () => fast.resolve({ svg: '<svg viewBox="0 0 10 10"><text>three</text></svg>' }));
    await act(async () => slow.resolve({ svg: '<svg viewBox="0 0 10 10"><text>two</text></svg>' }));
    expect(container.querySelector('.diagram-content')!.textContent).toBe('three');
    expect(container.querySelector('[data-busy]')).toBeNull();
  });

  it('renders again in the dark theme', async () => {
    mermaid.render.mockResolvedValue({ svg: drawn });
    render(<MermaidBlock source="graph TD; A-->B" />);
    await act(async () => {});
    await act(async () => document.documentElement.classList.add('dark'));
    await act(async () => {});
    expect(mermaid.initialize.mock.calls.at(-1)![0]).toMatchObject({ theme: 'dark' });
  });

  it('closes full screen and shows the source when a new render fails there', async () => {
    mermaid.render.mockResolvedValueOnce({ svg: drawn });
    const { container, rerender } = render(<MermaidBlock source="good" />);
    await act(async () => {});
    fireEvent.click(screen.getByLabelText('View diagram full screen'));
    expect(screen.getByRole('dialog')).toBeTruthy();
    mermaid.render.mockRejectedValueOnce(new Error('bad'));
    rerender(<MermaidBlock source="bad" />);
    await act(async () => {});
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(container.querySelector('.diagram-error-source'));
  });

  it.each([
    ['<svg viewBox="0 0 640 120">', { width: 640, height: 120 }],
    ["<svg xmlns='x' viewBox='-5,-5, 20 10'>", { width: 20, height: 10 }],
    ['<svg viewBox="0 0 0 10">', undefined],
    ['<svg viewBox="0 0 a 10">', undefined],
    ['<svg width="5"><g viewBox="0 0 1 1"/></svg>', undefined],
  ])('reads the natural size of %s', (svg, expected) => {
    expect(svgViewBoxSize(svg)).toEqual(expected);
  });
});
