// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import MarkdownView from './MarkdownView';
import { parseReferences } from './markdown/citations';
import { buildConceptTable } from './markdown/concepts';

const mermaid = vi.hoisted(() => ({ initialize: vi.fn(), render: vi.fn(async () => ({ svg: '<svg viewBox="0 0 10 10"></svg>' })) }));
vi.mock('mermaid', () => ({ default: mermaid }));

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('MarkdownView blocks', () => {
  it('draws diagram, animation and SVG fences as blocks, without their pre', async () => {
    const text = '```mermaid\ngraph TD; A-->B\n```\n\n```animation\n<p>hi</p>\n```\n\n```svg\n<svg viewBox="0 0 4 4"/>\n```';
    const { container } = render(<MarkdownView text={text} />);
    await act(async () => {});
    expect(container.querySelector('pre')).toBeNull();
    expect(mermaid.render).toHaveBeenCalledWith(expect.any(String), 'graph TD; A-->B');
    expect(container.querySelector('iframe')!.getAttribute('srcdoc')).toContain('<body><p>hi</p><script>');
    expect(container.querySelector('img.svg-figure')).not.toBeNull();
    expect(container.querySelectorAll('[data-zemro-nosource]')).toHaveLength(3);
  });

  it('keeps blocks mounted when the text around them changes', async () => {
    const fence = '\n\n```animation\n<p>hi</p>\n```';
    const { container, rerender } = render(<MarkdownView text={`First${fence}`} />);
    const frame = container.querySelector('iframe');
    rerender(<MarkdownView text={`Second${fence}`} />);
    expect(container.querySelector('iframe')).toBe(frame);
    expect(container.querySelector('p')!.textContent).toBe('Second');
  });
});

describe('MarkdownView links', () => {
  it('takes over plain clicks on concept links and reports hovering', () => {
    const onConceptOpen = vi.fn();
    const onConceptHover = vi.fn();
    const onConceptHoverEnd = vi.fn();
    render(
      <MarkdownView
        text="Read about Graph theory and Memory."
        conceptTable={buildConceptTable([
          { id: 'n2', title: 'Graph theory' },
          { id: 'me', title: 'Memory' },
        ])}
        conceptSelfId="me"
        conceptLabel={(title) => `Open ${title}`}
        onConceptOpen={onConceptOpen}
        onConceptHover={onConceptHover}
        onConceptHoverEnd={onConceptHoverEnd}
      />,
    );
    expect(screen.queryByLabelText('Open Memory')).toBeNull();
    const link = screen.getByLabelText('Open Graph theory');
    expect(link.getAttribute('href')).toBe('/node/n2');

    expect(fireEvent.click(link, { button: 0 })).toBe(false);
    expect(onConceptOpen).toHaveBeenCalledWith('n2', 'Graph theory');
    expect(fireEvent.click(link, { button: 0, detail: 2 })).toBe(false);
    expect(fireEvent.click(link, { button: 0, ctrlKey: true })).toBe(true);
    expect(onConceptOpen).toHaveBeenCalledTimes(1);

    fireEvent.pointerEnter(link, { clientX: 5, clientY: 6 });
    expect(onConceptHover).toHaveBeenCalledWith('n2', 'Graph theory', link, { x: 5, y: 6 });
    fireEvent.pointerLeave(link);
    expect(onConceptHoverEnd).toHaveBeenCalledWith('n2');
  });

  it('does not follow the second click of a double click on a web link', () => {
    render(<MarkdownView text="[site](https://example.org)" />);
    const link = screen.getByText('site');
    expect(link.getAttribute('target')).toBe('_blank');
    expect(fireEvent.click(link, { detail: 1 })).toBe(true);
    expect(fireEvent.click(link, { detail: 2 })).toBe(false);
  });

  it('hands "file:" links with their address to the host that draws them; without one they keep no address', () => {
    const text = '[pdf](file:///ws/GPS%20study/gnss-notes.pdf) and [site](https://example.org/)';
    const renderFileLink = vi.fn((href: string, children: ReactNode) => <b data-file={href}>{children}</b>);
    const { container, unmount } = render(<MarkdownView text={text} renderFileLink={renderFileLink} />);
    expect(container.querySelector('b[data-file]')!.getAttribute('data-file')).toBe('file:///ws/GPS%20study/gnss-notes.pdf');
    expect(container.querySelector('b[data-file]')!.textContent).toBe('pdf');
    expect(container.querySelector('a')!.getAttribute('href')).toBe('https://example.org/');
    unmount();
    render(<MarkdownView text={text} />);
    expect(screen.getByText('pdf').getAttribute('href')).toBe('');
  });
});

describe('MarkdownView citations', () => {
  const registry = parseReferences('[^1]: Smith 2020 \u2014 https://example.org/a,\n[^2]: Some book');

  it('shows the reference on hover and hands clicks to the host', () => {
    const onCitationNavigate = vi.fn();
    render(<MarkdownView text="Claim[^1] and[^2]." citations={registry} onCitationNavigate={onCitationNavigate} />);
    const marker = screen.getByText('[1]');
    fireEvent.pointerEnter(marker);
    expect(screen.getByRole('tooltip').textContent).toBe('Smith 2020https://example.org/a');
    fireEvent.pointerLeave(marker);
    expect(screen.queryByRole('tooltip')).toBeNull();
    fireEvent.focus(screen.getByText('[2]'));
    expect(screen.getByRole('tooltip').textContent).toBe('Some book');
    fireEvent.click(marker);
    expect(onCitationNavigate).toHaveBeenCalledWith(1);
  });

  it('scrolls to the reference itself when the host does not navigate', () => {
    const target = document.createElement('li');
    target.id = 'cite-def-1';
    target.scrollIntoView = vi.fn();
    document.body.append(target);
    render(<MarkdownView text="Claim[^1]." citations={registry} />);
    fireEvent.click(screen.getByText('[1]'));
    expect(target.scrollIntoView).toHaveBeenCalledWith({ behavior: 'smooth' });
    target.remove();
  });
});

describe('MarkdownView stages', () => {
  it('applies diff marks only when the math rewrite changed nothing', () => {
    const { container, rerender } = render(<MarkdownView text="abc def" diffRuns={[[0, 3]]} />);
    expect(container.querySelector('[data-diff-run]')!.textContent).toBe('abc');
    rerender(<MarkdownView text="abc \(x\)" diffRuns={[[0, 3]]} />);
    expect(container.querySelector('[data-diff-run]')).toBeNull();
  });

  it('marks annotations through the shared anchored map', () => {
    const anchored = new Map<string, number | undefined>();
    const annotation = { id: 'a', quote: 'idea', prefix: '', suffix: '', hasNote: true };
    const { container } = render(
      <>
        <MarkdownView text="An idea." annotations={[annotation]} anchored={anchored} anchorOwner={0} />
        <MarkdownView text="Same idea." annotations={[annotation]} anchored={anchored} anchorOwner={1} />
      </>,
    );
    expect(container.querySelectorAll('mark.zemro-annot')).toHaveLength(1);
    expect(container.querySelector('.zemro-annot-pin')).not.toBeNull();
  });
});
