// The active-volume projection written beside large whole-base copies: when
// one is written, and what a reader of the active volume finds in it.
import { describe, expect, it } from 'vitest';

import type { KnowledgeBaseBackup, WikiNode } from '../model/types';
import { activeProjection, projectionFor, projectionName } from './legacyStore';
import { page, syncBase, volume } from './testing/syncBase';

const bytesOf = (copy: KnowledgeBaseBackup) => new TextEncoder().encode(JSON.stringify(copy)).length;

/** A copy of about `total` bytes of which about `active` lie in the active volume. */
function sizedCopy(total: number, active: number): KnowledgeBaseBackup {
  const copy: KnowledgeBaseBackup = {
    ...syncBase(),
    trees: [volume('t_0001', { status: 'active' }), volume('t_0002_old')],
    nodes: [page('n_0001_live', 't_0001', { bodyMd: 'a'.repeat(active) }), page('n_0002_shelf', 't_0002_old', { bodyMd: '' })],
    quizzes: [],
    reviewLog: [],
    sources: [],
    translations: [],
    annotations: [],
  };
  const rest = total - bytesOf(copy);
  copy.nodes[1] = { ...copy.nodes[1], bodyMd: 'b'.repeat(Math.max(0, rest)) } as WikiNode;
  return copy;
}

describe('projectionFor', () => {
  it.each([
    { total: 300_000, active: 100_000, written: false, why: 'a copy of 300,000 bytes gets none' },
    { total: 1_000_000, active: 400_000, written: true, why: 'a 1,000,000-byte copy with 400,000 active bytes gets one' },
    { total: 1_000_000, active: 700_000, written: false, why: 'one with 700,000 active bytes does not' },
  ])('$why', ({ total, active, written }) => {
    const copy = sizedCopy(total, active);
    const bytes = bytesOf(copy);
    expect(Math.abs(bytes - total)).toBeLessThan(10);
    const text = projectionFor(copy, bytes, '"etag-1"');
    expect(text !== null).toBe(written);
    if (text) expect(JSON.parse(text)).toMatchObject({ _projection: 'mcp-active-v1', _kbETag: '"etag-1"', _kbBytes: bytes });
  });
});

describe('activeProjection', () => {
  it('holds the active volume’s live pages, their quizzes, newest answers and cited sources', () => {
    const copy: KnowledgeBaseBackup = {
      ...syncBase(),
      trees: [volume('t_0001', { status: 'active' }), volume('t_0002_old')],
      nodes: [
        page('n_0001_live', 't_0001', { sourceIds: ['s_0001_used'] }),
        page('n_0002_bin', 't_0001', { deletedAt: '2025-03-03T00:00:00.000Z' }),
        page('n_0003_shelf', 't_0002_old', { sourceIds: ['s_0002_other'] }),
      ],
      quizzes: [
        { id: 'n_0001_live_q1', nodeId: 'n_0001_live', kind: 'truefalse', prompt: 'p', answer: 'true' },
        { id: 'n_0003_shelf_q1', nodeId: 'n_0003_shelf', kind: 'truefalse', prompt: 'p', answer: 'true' },
      ],
      reviewLog: [
        { nodeId: 'n_0001_live', quizId: 'n_0001_live_q1', reviewedAt: '2025-03-02T00:00:00.000Z', correct: false },
        { nodeId: 'n_0001_live', quizId: 'n_0001_live_q1', reviewedAt: '2025-03-04T00:00:00.000Z', correct: true },
        { nodeId: 'n_0001_live', quizId: 'n_0001_live_q1', reviewedAt: '2025-03-03T00:00:00.000Z', correct: false },
        { nodeId: 'n_0001_live', quizId: null, reviewedAt: '2025-03-01T00:00:00.000Z', correct: true },
        { nodeId: 'n_0001_live', quizId: null, reviewedAt: '2025-03-01T00:00:00.000Z', correct: false },
        { nodeId: 'n_0003_shelf', quizId: 'n_0003_shelf_q1', reviewedAt: '2025-03-04T00:00:00.000Z', correct: true },
      ],
      sources: [
        { id: 's_0001_used', importedAt: '2025-03-01T00:00:00.000Z', title: 'Used', summaryMd: '' },
        { id: 's_0002_other', importedAt: '2025-03-01T00:00:00.000Z', title: 'Other', summaryMd: '' },
      ],
    } as KnowledgeBaseBackup;
    const projection = activeProjection(copy, 'e', 10) as unknown as KnowledgeBaseBackup;
    expect(projection.trees.map((v) => v.id)).toEqual(['t_0001']);
    expect(projection.nodes.map((p) => p.id)).toEqual(['n_0001_live']);
    expect(projection.quizzes.map((q) => q.id)).toEqual(['n_0001_live_q1']);
    expect(projection.reviewLog).toEqual([
      { nodeId: 'n_0001_live', quizId: 'n_0001_live_q1', reviewedAt: '2025-03-04T00:00:00.000Z', correct: true },
      { nodeId: 'n_0001_live', quizId: null, reviewedAt: '2025-03-01T00:00:00.000Z', correct: false },
    ]);
    expect(projection.sources.map((s) => s.id)).toEqual(['s_0001_used']);
    expect([projection.tombstones, projection.translations, projection.annotations]).toEqual([[], [], []]);

    const noneActive = activeProjection({ ...copy, trees: copy.trees.map((v) => ({ ...v, status: 'archived' as const })) }, 'e', 10) as unknown as KnowledgeBaseBackup;
    expect(noneActive.nodes.map((p) => p.id)).toEqual(['n_0001_live', 'n_0003_shelf']);
  });

  it.each([
    { eTag: '"3f2a-9b"', bytes: 5, name: 'active-3f2a-9b.json' },
    { eTag: '""', bytes: 512, name: 'active-b512.json' },
    { eTag: 'x'.repeat(80), bytes: 5, name: `active-${'x'.repeat(64)}.json` },
  ])('names the projection of $eTag', ({ eTag, bytes, name }) => {
    expect(projectionName(eTag, bytes)).toBe(name);
  });
});
