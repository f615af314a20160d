import { describe, expect, it } from 'vitest';
import {
  compareByOrder,
  effectiveOrder,
  fillSortOrders,
  highestOrder,
  orderForPlacement,
  uniqueVolumeName,
  volumeDateLabel,
  type Placement,
} from './order';

const page = (id: string, sortOrder?: number | null, updatedAt = '2024-01-01T00:00:00.000Z') => ({ id, sortOrder, updatedAt });

describe('effective order', () => {
  it.each([
    [page('a', 5), 5],
    [page('a', 0), 0],
    [page('a', null, '2024-01-01T00:00:00.000Z'), Date.parse('2024-01-01T00:00:00.000Z')],
    [page('a', Number.NaN, 'garbage'), 0],
  ])('%j is %s', (p, expected) => {
    expect(effectiveOrder(p)).toBe(expected);
  });

  it('sorts by order, then by id, and finds the highest', () => {
    const pages = [page('c', 2), page('b', 1), page('a', 2), page('d', null, '1970-01-01T00:00:00.000Z')];
    expect([...pages].sort(compareByOrder).map((p) => p.id)).toEqual(['d', 'b', 'a', 'c']);
    expect(highestOrder(pages)).toBe(2);
    expect(highestOrder([])).toBe(0);
  });

  it('fills missing orders and reports only the pages it changed', () => {
    const pages = [page('a', 7), page('b', undefined, '1970-01-01T00:00:01.000Z'), page('c', null, 'bad')];
    const { pages: filled, changed } = fillSortOrders(pages);
    expect(filled.map((p) => p.sortOrder)).toEqual([7, 1000, 0]);
    expect(filled[0]).toBe(pages[0]);
    expect(changed.map((p) => p.id)).toEqual(['b', 'c']);
  });
});

describe('orderForPlacement', () => {
  const chapter = [page('b', 2_000_000), page('a', 1_000_000), page('c', 3_000_000)];

  it.each<[string, Placement, number]>([
    ['start', 'start', 0],
    ['end', 'end', 4_000_000],
    ['before b', { before: 'b' }, 1_500_000],
    ['after b', { after: 'b' }, 2_500_000],
    ['before a', { before: 'a' }, 0],
    ['after c', { after: 'c' }, 4_000_000],
    ['before an id not in the chapter', { before: 'zz' }, 4_000_000],
  ])('%s', (_name, placement, order) => {
    expect(orderForPlacement(chapter, 'x', placement)).toEqual({ order });
  });

  it('places into an empty chapter at the first step and ignores the placed page among the others', () => {
    expect(orderForPlacement([], 'x', 'end')).toEqual({ order: 1_000_000 });
    expect(orderForPlacement([page('x', 5)], 'x', 'start')).toEqual({ order: 1_000_000 });
  });

  it('takes the midpoint of close neighbours', () => {
    expect(orderForPlacement([page('a', 1_000_000), page('b', 1_000_001)], 'x', { after: 'a' })).toEqual({ order: 1_000_000.5 });
  });

  it('renumbers the chapter when the neighbours share an order', () => {
    const result = orderForPlacement([page('b', 5), page('a', 5), page('c', 9)], 'x', { after: 'a' });
    expect(result).toEqual({
      order: 2_000_000,
      renormalized: [
        { id: 'a', sortOrder: 1_000_000 },
        { id: 'x', sortOrder: 2_000_000 },
        { id: 'b', sortOrder: 3_000_000 },
        { id: 'c', sortOrder: 4_000_000 },
      ],
    });
  });

  it('renumbers when precision is exhausted', () => {
    const big = orderForPlacement([page('a', 2 ** 53), page('b', 2 ** 53 + 2)], 'x', { before: 'b' });
    expect(big.renormalized).toHaveLength(3);
    const tight = orderForPlacement([page('a', 1), page('b', 1 + Number.EPSILON)], 'x', { before: 'b' });
    expect(tight.renormalized?.map((r) => r.id)).toEqual(['a', 'x', 'b']);
    expect(tight.order).toBe(2_000_000);
  });
});

describe('volumeDateLabel', () => {
  const sources = [
    { id: 's1', importedAt: '2024-03-01T08:00:00.000Z' },
    { id: 's2', importedAt: '2024-05-20T08:00:00.000Z' },
    { id: 's3', importedAt: '2023-12-30T08:00:00.000Z' },
  ];
  const p = (sourceIds: string[], createdAt = '2022-01-01T00:00:00.000Z') => ({ sourceIds, createdAt });

  it.each([
    ['a range within a year', [p(['s2']), p(['s1', 'missing'])], '2024-03-01 → 05-20'],
    ['a range across years', [p(['s3', 's2'])], '2023-12-30 → 2024-05-20'],
    ['one date', [p(['s1']), p(['s1'])], '2024-03-01'],
    ['page dates when nothing is cited', [p([], '2022-02-02T00:00:00.000Z'), p([], '2022-01-05T00:00:00.000Z')], '2022-01-05 → 02-02'],
    ['nothing', [], ''],
  ])('%s', (_name, pages, expected) => {
    expect(volumeDateLabel(pages, sources)).toBe(expected);
  });
});

describe('uniqueVolumeName', () => {
  const volumes = [
    { id: 't1', name: 'Spring' },
    { id: 't2', name: 'Spring (2)' },
    { id: 't3', name: 'Autumn' },
  ];

  it.each([
    ['  Winter ', undefined, 'Winter'],
    ['Spring', undefined, 'Spring (3)'],
    ['Autumn', 't3', 'Autumn'],
    ['Autumn', 't1', 'Autumn (2)'],
    ['   ', undefined, ''],
  ])('%j (own id %s) becomes %j', (wanted, ownId, expected) => {
    expect(uniqueVolumeName(wanted, volumes, ownId)).toBe(expected);
  });
});
