// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import DiagramFullscreen from './DiagramFullscreen';
import DiagramViewport from './DiagramViewport';

// jsdom lays nothing out; the scroll box reports the sizes a column would have.
let boxWidth = 1000;
let boxHeight = 400;
let scrollWidth = 0;
beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('diagram-scroll') ? boxWidth : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('diagram-scroll') ? boxHeight : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'scrollWidth', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('diagram-scroll') ? scrollWidth : 0;
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  boxWidth = 1000;
  boxHeight = 400;
  scrollWidth = 0;
});

const svg = '<svg viewBox="0 0 1200 300"></svg>';
const contentWidth = (container: HTMLElement) => (container.querySelector('.diagram-content') as HTMLElement).style.width;

describe('DiagramViewport', () => {
  it('fits a wide diagram to the column and zooms by steps from there', () => {
    const { container } = render(<DiagramViewport mode="inline" svg={svg} naturalWidth={1200} naturalHeight={300} />);
    expect(contentWidth(container)).toBe(`${1200 * (1000 / 1200)}px`);
    expect(screen.queryByText(/%$/)).toBeNull();
    expect(screen.queryByLabelText('Fit to width')).toBeNull();

    fireEvent.click(screen.getByLabelText('Zoom in'));
    expect(contentWidth(container)).toBe('1200px');
    expect(screen.getByText('100%')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Zoom in'));
    expect(contentWidth(container)).toBe('1800px');
    expect(screen.getByText('150%')).toBeTruthy();

    fireEvent.click(screen.getByLabelText('Fit to width'));
    expect(contentWidth(container)).toBe('1000px');
    expect(document.activeElement).toBe(screen.getByLabelText('Zoom out'));
    expect(screen.queryByText(/%$/)).toBeNull();
  });

  it('disables each button at its limit', () => {
    render(<DiagramViewport mode="inline" svg={svg} naturalWidth={1200} />);
    for (let i = 0; i < 6; i++) fireEvent.click(screen.getByLabelText('Zoom in'));
    expect(screen.getByText('400%')).toBeTruthy();
    expect((screen.getByLabelText('Zoom in') as HTMLButtonElement).disabled).toBe(true);
    for (let i = 0; i < 9; i++) fireEvent.click(screen.getByLabelText('Zoom out'));
    expect(screen.getByText('25%')).toBeTruthy();
    expect((screen.getByLabelText('Zoom out') as HTMLButtonElement).disabled).toBe(true);
  });

  it('stops at 80 % in a narrow column and fades the right edge while there is more to see', () => {
    boxWidth = 600;
    scrollWidth = 960;
    const { container } = render(<DiagramViewport mode="inline" svg={svg} naturalWidth={1200} />);
    expect(contentWidth(container)).toBe('960px');
    expect(container.querySelector('[data-diagram-edge]')).not.toBeNull();
    expect(container.querySelector('.diagram-scroll')!.getAttribute('tabindex')).toBe('0');
    const box = container.querySelector('.diagram-scroll') as HTMLElement;
    box.scrollLeft = 360;
    fireEvent.scroll(box);
    expect(container.querySelector('[data-diagram-edge]')).toBeNull();
  });

  it('only limits a drawing without a natural width to the box', () => {
    const { container } = render(<DiagramViewport mode="inline" svg="<svg></svg>" />);
    const content = container.querySelector('.diagram-content') as HTMLElement;
    expect(content.style.width).toBe('');
    expect(content.style.maxWidth).toBe('100%');
  });

  it('keeps clicks and double clicks on the actions from the block around it', () => {
    const outer = vi.fn();
    render(
      <div onClick={outer} onDoubleClick={outer}>
        <DiagramViewport mode="inline" svg={svg} naturalWidth={1200} actions={<button>extra</button>} />
      </div>,
    );
    fireEvent.click(screen.getByLabelText('Zoom in'));
    fireEvent.doubleClick(screen.getByText('extra'));
    expect(outer).not.toHaveBeenCalled();
  });

  it('zooms with Ctrl and the wheel in full screen only', () => {
    const { container, rerender } = render(<DiagramViewport mode="fullscreen" svg={svg} naturalWidth={1200} naturalHeight={300} />);
    const box = container.querySelector('.diagram-scroll') as HTMLElement;
    expect(screen.getByText(/^\d+%$/).textContent).toBe(`${Math.round((998 / 1200) * 100)}%`);
    const wheel = new WheelEvent('wheel', { deltaY: -300 * Math.log(2), ctrlKey: true, cancelable: true, clientX: 0, clientY: 0 });
    act(() => {
      box.dispatchEvent(wheel);
    });
    expect(wheel.defaultPrevented).toBe(true);
    expect(screen.getByText(/^\d+%$/).textContent).toBe(`${Math.round((998 / 1200) * 200)}%`);

    rerender(<DiagramViewport mode="inline" svg={svg} naturalWidth={1200} naturalHeight={300} />);
    const plain = new WheelEvent('wheel', { deltaY: -100, ctrlKey: true, cancelable: true });
    act(() => {
      box.dispatchEvent(plain);
    });
    expect(plain.defaultPrevented).toBe(false);
  });
});

describe('DiagramFullscreen', () => {
  it('is a modal dialog that takes the focus, holds the page still and closes on Escape alone', () => {
    const onClose = vi.fn();
    const elsewhere = vi.fn();
    window.addEventListener('keydown', elsewhere);
    document.body.style.overflow = 'auto';
    const { unmount } = render(<DiagramFullscreen svg={svg} naturalWidth={1200} naturalHeight={300} onClose={onClose} />);
    const dialog = screen.getByRole('dialog', { name: 'Diagram' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(dialog.contains(document.activeElement)).toBe(true);
    expect(document.body.style.overflow).toBe('hidden');

    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(elsewhere).not.toHaveBeenCalled();

    unmount();
    window.removeEventListener('keydown', elsewhere);
    expect(document.body.style.overflow).toBe('auto');
  });

  it('keeps Tab inside and closes on its button or backdrop', () => {
    const onClose = vi.fn();
    render(<DiagramFullscreen svg={svg} naturalWidth={1200} onClose={onClose} />);
    const close = screen.getByLabelText('Close diagram');
    close.focus();
    fireEvent.keyDown(close, { key: 'Tab' });
    // The scroll box is the first stop: it takes the keyboard in full screen.
    expect(document.activeElement).toBe(document.querySelector('.diagram-scroll'));
    fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(close);

    fireEvent.click(close);
    fireEvent.click(document.querySelector('.diagram-fullscreen-backdrop')!);
    fireEvent.click(screen.getByRole('dialog'));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('asks to turn a tall screen sideways for a very wide diagram', () => {
    const size = { width: window.innerWidth, height: window.innerHeight };
    Object.assign(window, { innerWidth: 400, innerHeight: 800 });
    try {
      render(<DiagramFullscreen svg={svg} naturalWidth={1200} onClose={() => {}} />);
      expect(screen.getByText('Turn your phone sideways for a clearer view')).toBeTruthy();
      cleanup();
      render(<DiagramFullscreen svg={svg} naturalWidth={700} onClose={() => {}} />);
      expect(screen.queryByText('Turn your phone sideways for a clearer view')).toBeNull();
    } finally {
      Object.assign(window, { innerWidth: size.width, innerHeight: size.height });
    }
  });
});
