import { describe, expect, it } from 'vitest';
import { issueTexts, readActionResult } from './actionResult';

const EMPTY = {
  lockedBodyPages: [],
  lockedBodyRetryable: false,
  failedPages: [],
  failed: false,
  outcome: '',
  issues: [],
  pendingPages: [],
  missingPages: [],
  undoable: false,
};

describe('readActionResult', () => {
  it.each([undefined, null, 'applied', 42, ['failedPages']])('reads %j as an empty result', (value) => {
    expect(readActionResult(value)).toEqual(EMPTY);
  });

  it('normalises lists, flags, outcome and issues', () => {
    const result = readActionResult({
      outcome: 'Partial',
      lockedBodyPages: ['A', '', 'A', 3, 'B'],
      lockedBodyRetryable: 'true',
      failedPages: 'X',
      pendingPages: ['P', 'P'],
      missingPages: null,
      issues: ['saveFailed', 'bogus', 'lockedPages', 'saveFailed', 7],
      undoable: 1,
    });
    expect(result).toEqual({
      ...EMPTY,
      outcome: 'partial',
      failed: true,
      lockedBodyPages: ['A', 'B'],
      pendingPages: ['P'],
      issues: ['saveFailed', 'lockedPages'],
    });
  });

  it('counts a named failed page as failed whatever the outcome, and only exact true as retryable or undoable', () => {
    expect(readActionResult({ outcome: 'applied', failedPages: ['A'] }).failed).toBe(true);
    expect(readActionResult({ outcome: 'FAILED' }).failed).toBe(true);
    expect(readActionResult({ outcome: 'applied', undoable: true, lockedBodyRetryable: true })).toMatchObject({ failed: false, undoable: true, lockedBodyRetryable: true });
  });
});

describe('issue texts', () => {
  const t = (key: string, values?: Record<string, unknown>) => (values ? `${key}(${values.pages}|${values.count})` : key);

  it('reports each issue once through its key, with the pages joined and counted', () => {
    const named = readActionResult({
      issues: ['lockedPages', 'saveFailed', 'applyFault', 'discardFault', 'pendingPages', 'missingPages'],
      failedPages: ['A', 'B'],
      pendingPages: ['P'],
      missingPages: [],
    });
    expect(issueTexts(named, t)).toEqual([
      'pageReview.saveFailed(A, B|2)',
      'pageReview.applyFault',
      'pageReview.discardFault',
      'changeset.pendingPagesNotice(P|1)',
    ]);
    expect(issueTexts(readActionResult({ issues: ['saveFailed', 'missingPages'], missingPages: ['M'] }), t)).toEqual([
      'pageReview.saveFailedUnnamed',
      'changeset.missingPagesNotice(M|1)',
    ]);
  });
});
