// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import SvgBlock from './SvgBlock';
import { base64Utf8, prepareSvg, viewBoxSize } from './svgSource';

afterEach(cleanup);

const decode = (dataUrl: string) => {
  const bytes = Uint8Array.from(atob(dataUrl.replace('data:image/svg+xml;base64,', '')), (c) => c.charCodeAt(0));
  return new TextDecoder().decode(bytes);
};

describe('SVG sources', () => {
  it.each([
    ['blank', '  \n'],
    ['a DOCTYPE', '<!DOCTYPE svg><svg xmlns="http://www.w3.org/2000/svg"/>'],
    ['a doctype in lower case', '<!doctype svg><svg/>'],
    ['an html root', '<html><body><svg/></body></html>'],
    ['broken XML', '<svg><g></svg>'],
    ['over 256 KiB', `<svg>${'<g/>'.repeat(70_000)}</svg>`],
  ])('refuses %s', (_name, source) => {
    expect(prepareSvg(source)).toBeUndefined();
  });

  it('declares the SVG namespace on a root without one, and only there', () => {
    const prepared = prepareSvg('<svg viewBox="0 0 10 20"><title> A dot </title><circle r="4"/></svg>')!;
    const nested = prepareSvg('<svg xmlns:xl="http://www.w3.org/1999/xlink"><g><use xl:href="#a"/></g></svg>')!;
    expect(nested.text).toBe('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xl="http://www.w3.org/1999/xlink"><g><use xl:href="#a"/></g></svg>');
    expect(prepared.text).toBe('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 20"><title> A dot </title><circle r="4"/></svg>');
    expect(decode(prepared.dataUrl)).toBe(prepared.text);
    expect(prepared).toMatchObject({ naturalWidth: 10, naturalHeight: 20, alt: 'A dot' });
  });

  it('keeps a source that already has the namespace as written, in UTF-8', () => {
    const source = '<svg xmlns="http://www.w3.org/2000/svg"><text>Grüße 知识 😀</text><g><title>inner</title></g></svg>';
    const prepared = prepareSvg(source)!;
    expect(prepared.text).toBe(source);
    expect(decode(prepared.dataUrl)).toBe(source);
    expect(prepared.alt).toBe('');
    expect(prepared.naturalWidth).toBeUndefined();
  });

  it('encodes long sources in slices without losing bytes', () => {
    const long = 'é'.repeat(40_000) + 'x';
    expect(new TextDecoder().decode(Uint8Array.from(atob(base64Utf8(long)), (c) => c.charCodeAt(0)))).toBe(long);
  });

  it.each([
    ['0 0 10 20', { width: 10, height: 20 }],
    ['0,0,10,20', { width: 10, height: 20 }],
    [' -1 -1  3.5 2 ', { width: 3.5, height: 2 }],
    ['0 0 10', undefined],
    ['0 0 -10 20', undefined],
    ['0 0 10 0', undefined],
    ['0 0 x 20', undefined],
    [null, undefined],
  ])('viewBox %j', (value, expected) => {
    expect(viewBoxSize(value)).toEqual(expected);
  });
});

describe('SvgBlock', () => {
  it('shows the figure as an image that can run nothing, marked pending until it loads', () => {
    const { container } = render(<SvgBlock source='<svg viewBox="0 0 10 10"><circle r="4"/></svg>' onEditSource={() => {}} />);
    const image = container.querySelector('img')!;
    expect(image.getAttribute('src')).toMatch(/^data:image\/svg\+xml;base64,/);
    expect(image.hasAttribute('data-svg-pending')).toBe(true);
    fireEvent.load(image);
    expect(image.hasAttribute('data-svg-pending')).toBe(false);
    expect(container.firstElementChild!.hasAttribute('data-zemro-nosource')).toBe(true);
    expect(screen.getByLabelText('Edit the source')).toBeTruthy();
    expect(screen.getByLabelText('View diagram full screen')).toBeTruthy();
  });

  it('shows a refused source as text with the fallback message', () => {
    const source = '<!DOCTYPE html><html><script>alert(1)</script></html>';
    const { container } = render(<SvgBlock source={source} />);
    expect(screen.getByText('This figure could not be displayed. Its source is shown below.')).toBeTruthy();
    expect(container.querySelector('.diagram-error-source')!.textContent).toBe(source);
    expect(container.querySelector('img, script')).toBeNull();
  });

  it('leaves full screen for the source when the figure becomes unreadable there', async () => {
    const { container, rerender } = render(<SvgBlock source='<svg viewBox="0 0 10 10"/>' />);
    fireEvent.click(screen.getByLabelText('View diagram full screen'));
    expect(screen.getByRole('dialog')).toBeTruthy();
    rerender(<SvgBlock source="<svg><broken></svg>" />);
    await act(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(container.querySelector('.diagram-error-source'));
  });
});
