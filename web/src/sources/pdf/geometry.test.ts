import { describe, expect, it } from 'vitest';

import { mergeLineBoxes, parseResume, positionAt, readRects, toUserSpace, toViewportBox, type Box } from './geometry';
import { openTinyPdf, tinyPdf } from './testing/tinyPdf';

const box = (left: number, top: number, right: number, bottom: number): Box => ({ left, top, right, bottom });

describe('mergeLineBoxes', () => {
  // A is 10 px high at top 0; B is 10 px high and placed so the overlap and gap vary.
  it.each([
    { name: 'overlap just above half joins', b: box(51, 4.9, 80, 14.9), boxes: 1 },
    { name: 'overlap exactly half stays apart', b: box(51, 5, 80, 15), boxes: 2 },
    { name: 'gap of 1.9 px joins', b: box(51.9, 0, 80, 10), boxes: 1 },
    { name: 'gap of 2 px stays apart', b: box(52, 0, 80, 10), boxes: 2 },
    { name: 'overlapping sideways joins', b: box(30, 1, 80, 9), boxes: 1 },
    { name: 'the next line stays apart', b: box(0, 12, 50, 22), boxes: 2 },
  ])('$name', ({ b, boxes }) => {
    const merged = mergeLineBoxes([box(0, 0, 50, 10), b]);
    expect(merged).toHaveLength(boxes);
    if (boxes === 1) expect(merged[0]).toEqual(box(0, Math.min(0, b.top), 80, Math.max(10, b.bottom)));
  });

  it('joins a box that grew into an earlier one and answers lines top to bottom', () => {
    // The middle piece bridges the two ends of the line.
    const merged = mergeLineBoxes([box(0, 20, 10, 30), box(0, 0, 10, 10), box(21, 0, 30, 10), box(11, 0, 20, 10)]);
    expect(merged).toEqual([box(0, 0, 30, 10), box(0, 20, 10, 30)]);
  });
});

describe('user space', () => {
  it.each([0, 90])('turns viewport boxes into user space and back with rotation %i', async (rotation) => {
    const doc = await openTinyPdf(tinyPdf([{ width: 200, height: 100 }]));
    const viewport = (await doc.getPage(1)).getViewport({ scale: 2, rotation });
    // A box 20 px from the top-left corner of the shown page.
    const shown = box(20, 10, 60, 30);
    const rect = toUserSpace(shown, viewport);
    expect(rect[0]).toBeLessThanOrEqual(rect[2]);
    expect(rect[1]).toBeLessThanOrEqual(rect[3]);
    if (rotation === 0) expect(rect).toEqual([10, 85, 30, 95]);
    // Turned a quarter clockwise, the shown top-left corner is the page's bottom-left one.
    else expect(rect).toEqual([5, 10, 15, 30]);
    expect(toViewportBox(rect, viewport)).toEqual(shown);
    await doc.destroy();
  });

  it('drops stored rectangles that are not four finite numbers', () => {
    expect(readRects([[1, 2, 3, 4], [1, 2, 3], 'x', [1, 2, 3, null], [0, 0, 0, 0]])).toEqual([[1, 2, 3, 4], [0, 0, 0, 0]]);
    expect(readRects('[[1,2,3,4]]')).toEqual([]);
  });
});

describe('parseResume', () => {
  it.each([
    { raw: '{"page":3,"offset":0.25}', want: { page: 3, offset: 0.25 } },
    { raw: '{"page":3,"offset":1.5}', want: { page: 3, offset: 1 } },
    { raw: '{"page":2,"offset":-0.5}', want: { page: 2, offset: 0 } },
    { raw: '{"page":2}', want: { page: 2, offset: 0 } },
    { raw: '{"page":0,"offset":0.5}', want: null },
    { raw: '{"page":1.5,"offset":0.5}', want: null },
    { raw: '{"page":"2"}', want: null },
    { raw: 'not json', want: null },
    { raw: 'null', want: null },
    { raw: null, want: null },
  ])('$raw', ({ raw, want }) => {
    expect(parseResume(raw)).toEqual(want);
  });
});

describe('positionAt', () => {
  // Three pages of 100 px with 10 px between them.
  const tops = [0, 110, 220];
  const heights = [100, 100, 100];
  it.each([
    { scrollTop: 0, current: 1, want: { page: 1, offset: 0 } },
    { scrollTop: 135, current: 1, want: { page: 2, offset: 0.25 } },
    { scrollTop: 250, current: 1, want: { page: 3, offset: 0.3 } },
    { scrollTop: 50, current: 3, want: { page: 1, offset: 0.5 } },
    { scrollTop: 105, current: 1, want: { page: 1, offset: 1 } },
    { scrollTop: 5000, current: 1, want: { page: 3, offset: 1 } },
  ])('top $scrollTop from page $current', ({ scrollTop, current, want }) => {
    expect(positionAt(scrollTop, current, tops.length, (i) => ({ top: tops[i], height: heights[i] }))).toEqual(want);
  });
});
