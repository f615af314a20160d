// @vitest-environment jsdom
import { afterAll, beforeEach, describe, expect, it } from 'vitest';

import { installLayout, placeBox } from './testing/layout';
import { rectKey, webSlotRect } from './slotRect';

const undo = installLayout();
afterAll(undo);

/** A slot at (100, 50), 400 × 300, inside a pane; `extra` adds elements around it. */
function slotWith(extra: (body: HTMLElement, slot: HTMLElement) => void = () => {}) {
  document.body.innerHTML = '<div data-web-pane="t1"><div data-web-slot=""></div></div>';
  const slot = placeBox(document.querySelector<HTMLElement>('[data-web-slot]')!, 100, 50, 400, 300);
  extra(document.body, slot);
  return slot;
}

function add(parent: HTMLElement, attributes: Record<string, string>, box: [number, number, number, number]): HTMLElement {
  const element = document.createElement('div');
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
  parent.append(element);
  return placeBox(element, ...box);
}

beforeEach(() => (document.body.innerHTML = ''));

describe('webSlotRect', () => {
  it.each([
    ['an empty slot is covered whole', () => {}, { x: 100, y: 50, width: 400, height: 300 }],
    ['a data-capsule in the lower half ends the view at its top', (b: HTMLElement) => add(b, { 'data-capsule': '' }, [200, 300, 100, 40]), { x: 100, y: 50, width: 400, height: 250 }],
    ['another capsule there ends it 8 px above', (b: HTMLElement) => add(b, { 'data-fold-tab': '' }, [200, 300, 100, 40]), { x: 100, y: 50, width: 400, height: 242 }],
    ['an open conversation over the right half narrows it 4 px left', (b: HTMLElement) => add(b, { 'data-conversation': '', 'data-open': '' }, [350, 40, 200, 200]), { x: 100, y: 50, width: 246, height: 300 }],
    ['a closed conversation is no capsule: over the right half it covers', (b: HTMLElement) => add(b, { 'data-conversation': '' }, [350, 40, 200, 200]), null],
    ['a capsule only touching the edge changes nothing', (b: HTMLElement) => add(b, { 'data-capsule': '' }, [100, 350, 400, 30]), { x: 100, y: 50, width: 400, height: 300 }],
    ['a capsule in the upper left changes nothing', (b: HTMLElement) => add(b, { 'data-capsule': '' }, [110, 60, 20, 20]), { x: 100, y: 50, width: 400, height: 300 }],
    ['halves round up', (_b: HTMLElement, s: HTMLElement) => placeBox(s, 100.5, 50.4, 399.5, 300.5), { x: 101, y: 50, width: 400, height: 301 }],
  ])('%s', (_name, extra, expected) => {
    const slot = slotWith(extra);
    const result = webSlotRect(slot);
    if (expected === null) expect(result).toBeNull();
    else expect(result).toEqual(expected);
  });
});

describe('webSlotRect hides the view', () => {
  it.each([
    ['for a menu overlapping it', (b: HTMLElement) => add(b, { role: 'menu' }, [480, 40, 100, 100])],
    ['for a dialog, an alert dialog or a list box', (b: HTMLElement) => ['dialog', 'alertdialog', 'listbox'].forEach((role, i) => add(b, { role }, [490 + i, 340, 50, 50]))],
    ['for an element marked to cover web views', (b: HTMLElement) => add(b, { 'data-covers-web': '' }, [90, 340, 20, 20])],
    ['for an unnamed element over the centre', (b: HTMLElement) => add(b, {}, [290, 190, 20, 20])],
    ['for a slot of no size', (_b: HTMLElement, s: HTMLElement) => placeBox(s, 100, 50, 400, 0.5)],
    ['for a capsule that leaves less than a pixel', (b: HTMLElement) => add(b, { 'data-capsule': '' }, [100, 50.5, 400, 300])],
  ])('%s', (_name, extra) => {
    expect(webSlotRect(slotWith(extra))).toBeNull();
  });

  it('not for covers elsewhere or inside the slot, nor for the slot\'s own content', () => {
    const slot = slotWith((b, s) => {
      add(b, { role: 'menu' }, [0, 0, 90, 40]);
      add(s, { role: 'listbox' }, [110, 60, 10, 10]);
      add(s, {}, [290, 190, 20, 20]);
    });
    expect(webSlotRect(slot)).toEqual({ x: 100, y: 50, width: 400, height: 300 });
  });

  it('while the document is hidden', () => {
    const slot = slotWith();
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    try {
      expect(webSlotRect(slot)).toBeNull();
    } finally {
      delete (document as { visibilityState?: unknown }).visibilityState;
    }
    expect(webSlotRect(slot)).not.toBeNull();
  });
});

describe('the rectangle sent to the host', () => {
  it('is in logical pixels: the CSS rectangle times the display zoom, rounded after scaling', () => {
    const slot = slotWith((_b, s) => placeBox(s, 100.5, 50, 401, 300));
    expect(webSlotRect(slot, 1.5)).toEqual({ x: 151, y: 75, width: 602, height: 450 });
    expect(rectKey(webSlotRect(slot, 1.5))).toBe('151,75,602,450');
    expect(rectKey(null)).not.toBe(rectKey(webSlotRect(slot)));
  });
});
