// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import '../../shell/i18n';
import { addDesktopTexts } from '../../shell/i18n/desktopTexts';
import { agentStore } from '../agentLayer';
import { ConnectedHint } from '../setup/ConnectedHint';
import { ConversationPanel, FOLDED_EXTRA, SETUP_FADE_MS } from './ConversationPanel';
import { useConversationLayout } from './conversationLayout';
import { registerAgentSetupSlot } from './setupSlots';
import { FrameResizeObserver, frames } from './testing/frameResizeObserver';

beforeEach(() => {
  addDesktopTexts();
  vi.useFakeTimers();
  FrameResizeObserver.made = 0;
  FrameResizeObserver.live.clear();
  vi.stubGlobal('ResizeObserver', FrameResizeObserver);
  useConversationLayout.setState({ placement: 'bottom', collapsed: false, maximized: false, pinned: false, revealed: false });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('the conversation panel at rest', () => {
  it('stops measuring once its sizes are known, and follows a composer that grows, also after folding', async () => {
    const { container } = render(
      <MemoryRouter>
        <ConversationPanel />
      </MemoryRouter>,
    );
    await frames(5);
    const made = FrameResizeObserver.made;
    // A new observer at every render reported at every frame and rendered the panel again, for as long as it was shown.
    await frames(60);
    expect(FrameResizeObserver.made).toBe(made);
    expect(FrameResizeObserver.live.size).toBe(1);

    const grow = async (height: number) => {
      const area = container.querySelector('.za-composer-area')!;
      Object.defineProperty(area, 'offsetHeight', { configurable: true, value: height });
      FrameResizeObserver.resized(area);
      await frames(2);
      return (container.querySelector('[data-conversation]') as HTMLElement).style.height;
    };
    expect(await grow(120)).toBe(`${120 + FOLDED_EXTRA}px`);
    // Folded to a capsule and opened again, the sheet measures its new composer area.
    act(() => useConversationLayout.getState().setCollapsed(true));
    await frames(2);
    act(() => useConversationLayout.getState().setCollapsed(false));
    await frames(2);
    expect(await grow(140)).toBe(`${140 + FOLDED_EXTRA}px`);
    expect(FrameResizeObserver.live.size).toBe(1);
  });
});

describe('the folded sheet under the pointer', () => {
  const shape = (container: HTMLElement) => (container.querySelector('[data-conversation]') as HTMLElement).dataset.conversation;

  // The screen changed under a resting pointer: an enter and WebKit's moves at the same place.
  // `setupDone` false folds the sheet to the setup line.
  async function sheetUnderRestingPointer({ setupDone = true } = {}) {
    agentStore.setState({ setupDone, setupSkipped: false, providers: null, workspace: '/home/u/ws', heldBy: null });
    const { container } = render(
      <MemoryRouter>
        <ConversationPanel />
      </MemoryRouter>,
    );
    await frames(2);
    const sheet = container.querySelector('[data-conversation]')!;
    expect(shape(container)).toBe('sheet-folded');
    act(() => {
      fireEvent.pointerEnter(sheet, { screenX: 300, screenY: 700 });
      fireEvent.pointerMove(sheet, { screenX: 300, screenY: 700 });
    });
    await frames(2);
    return { container, sheet };
  }

  it('opens once the pointer moves over it, not when it appears under a resting pointer', async () => {
    const { container, sheet } = await sheetUnderRestingPointer();
    expect(shape(container)).toBe('sheet-folded');
    act(() => void fireEvent.pointerMove(sheet, { screenX: 304, screenY: 698 }));
    await frames(2);
    expect(shape(container)).toBe('sheet-open');
  });

  it('counts a press under a pointer that has not moved as hovering', async () => {
    const { container, sheet } = await sheetUnderRestingPointer();
    act(() => void fireEvent.pointerDown(sheet, { screenX: 300, screenY: 700 }));
    await frames(2);
    expect(shape(container)).toBe('sheet-open');
  });

  it('keeps the folded setup line folded under a pointer that moves over it or presses beside its click', async () => {
    const { container, sheet } = await sheetUnderRestingPointer({ setupDone: false });
    act(() => {
      fireEvent.pointerMove(sheet, { screenX: 304, screenY: 698 });
      fireEvent.pointerDown(sheet, { screenX: 304, screenY: 698 });
    });
    await frames(2);
    expect(shape(container)).toBe('sheet-folded');
  });
});

describe('the setup leaving the panel', () => {
  it('fades the stage out before the composer and the connected hint show, without a frame of them first', async () => {
    registerAgentSetupSlot('connectedHint', ConnectedHint);
    agentStore.setState({ setupDone: false, setupSkipped: false, providers: null, workspace: '/home/u/ws', heldBy: null, connectHint: false });
    const { container } = render(
      <MemoryRouter>
        <ConversationPanel variant="full" />
      </MemoryRouter>,
    );
    await frames(2);
    expect(container.querySelector('[data-box="setup"]')).not.toBeNull();
    // Each change to the panel in order: whether it put the connected hint or the fading stage on screen.
    const seen: Array<{ hint: boolean; leaving: boolean }> = [];
    const holds = (node: Node, css: string) => node instanceof Element && (node.matches(css) || !!node.querySelector(css));
    const watch = new MutationObserver((records) => {
      for (const r of records) {
        const added = [...r.addedNodes];
        seen.push({
          hint: added.some((n) => holds(n, '[data-connected-hint]')),
          leaving: added.some((n) => holds(n, '.za-setup-leaving')) || (r.type === 'attributes' && holds(r.target, '.za-setup-leaving')),
        });
      }
    });
    watch.observe(container, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
    act(() => agentStore.getState().finishSetup());
    await frames(1);
    expect(container.querySelector('.za-setup-leaving')).not.toBeNull();
    await frames(SETUP_FADE_MS / 16 + 2);
    expect(container.querySelector('[data-connected-hint]')).not.toBeNull();
    // The stage began to fade before the hint ever showed.
    const firstHint = seen.findIndex((s) => s.hint);
    const firstFade = seen.findIndex((s) => s.leaving);
    expect(firstFade).toBeGreaterThan(-1);
    expect(firstHint).toBeGreaterThan(firstFade);
    expect(container.querySelector('.za-setup-leaving')).toBeNull();
    watch.disconnect();
    registerAgentSetupSlot('connectedHint', null);
  });
});
