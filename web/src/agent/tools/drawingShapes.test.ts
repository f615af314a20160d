import { describe, expect, it } from 'vitest';
import { parseDrawing, shapeList, type DrawingElement } from './drawingShapes';

const box = (id: string, x: number, y: number, fields: Partial<DrawingElement> = {}): DrawingElement => ({
  id,
  type: 'rectangle',
  x,
  y,
  width: 140.4,
  height: 72,
  ...fields,
});
const label = (id: string, containerId: string, text: string): DrawingElement => ({ id, type: 'text', containerId, text, x: 0, y: 0, width: 1, height: 1 });

describe('reading a drawing file', () => {
  it.each([
    ['', 0],
    ['  \n', 0],
    ['{"type":"excalidraw","elements":[{"id":"a","type":"ellipse"},{"type":"rectangle"},7]}', 1],
  ])('%j is a drawing of %i elements', (text, count) => {
    expect(parseDrawing(text)?.elements).toHaveLength(count);
  });

  it.each(['not json', '{"type":"excalidraw"}', '{"elements":{}}', '[1,2]', 'null'])('%j is no drawing', (text) => {
    expect(parseDrawing(text)).toBeNull();
  });
});

describe('the shape list', () => {
  it('lists shapes top to bottom before arrows, with labels, places and arrow ends', () => {
    const elements: DrawingElement[] = [
      { id: 'ar1', type: 'arrow', x: 0, y: 0, width: 10, height: 10, startBinding: { elementId: 'q' }, endBinding: { elementId: 'k' } },
      label('ar1t', 'ar1', 'scores'),
      box('k', 300.6, 200.4),
      label('kt', 'k', 'Key'),
      box('q', 20, 100, { type: 'ellipse' }),
      label('qt', 'q', 'Query\nvector'),
      { id: 't1', type: 'text', x: 5, y: 400, width: 80, height: 25, text: 'Note' },
      { id: 'f1', type: 'freedraw', x: 1, y: 500, width: 30, height: 30 },
      { id: 'i1', type: 'image', x: 2, y: 600, width: 64, height: 48 },
      box('bare', 9, 700, { type: 'diamond' }),
      { id: 'ln', type: 'line', x: 0, y: 0, width: 5, height: 0, startBinding: null, endBinding: { elementId: 'gone' } },
      box('del', 0, 0, { isDeleted: true }),
    ];
    expect(shapeList(elements)).toBe(
      [
        "8 items. Ids are what zemro_draw's update, delete and arrows' from/to take.",
        '- ellipse q: "Query\\nvector" at (20, 100), 140x72',
        '- rectangle k: "Key" at (301, 200), 140x72',
        '- text t1: "Note" at (5, 400), 80x25',
        '- freehand stroke f1 at (1, 500), 30x30',
        '- image i1 at (2, 600), 64x48',
        '- diamond bare (no label) at (9, 700), 140x72',
        '- arrow ar1: from q ("Query\\nvector") to k ("Key"), labelled "scores"',
        '- line ln: from nothing to gone',
      ].join('\n'),
    );
  });

  it('says an empty drawing is empty and counts what it leaves out', () => {
    expect(shapeList([box('x', 0, 0, { isDeleted: true }), label('t', 'x', 'gone')])).toBe('The drawing is empty.');
    const many = Array.from({ length: 5 }, (_, i) => box(`b${i}`, 0, i));
    const lines = shapeList(many, 3).split('\n');
    expect(lines[0]).toMatch(/^5 items\./);
    expect(lines.slice(1)).toEqual([
      '- rectangle b0 (no label) at (0, 0), 140x72',
      '- rectangle b1 (no label) at (0, 1), 140x72',
      '- rectangle b2 (no label) at (0, 2), 140x72',
      '(2 more not listed)',
    ]);
  });
});
