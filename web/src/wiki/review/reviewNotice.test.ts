import { describe, expect, it } from 'vitest';
import { decisionNotice, withRelocked } from './reviewNotice';

// Keys and values shown as they are, so each case names the text it picks.
const t = (key: string, values?: Record<string, unknown>) => (values ? `${key}${JSON.stringify(values)}` : key);

describe('the notice after accepting or dismissing everything', () => {
  it.each([
    { name: 'an exception', kind: 'accept', raw: null, threw: true, waiting: false, tone: 'error', text: 'pageReview.failed', ok: false },
    {
      name: 'locked pages that can be retried, with the other issues after them',
      kind: 'accept',
      raw: { outcome: 'blocked', lockedBodyPages: ['A', 'B'], lockedBodyRetryable: true, issues: ['lockedPages', 'missingPages'], missingPages: ['M'] },
      threw: false,
      waiting: true,
      tone: 'error',
      text: 'changeset.lockedBodyNoticeRetry{"pages":"A, B","count":2} changeset.missingPagesNotice{"pages":"M","count":1}',
      ok: false,
    },
    { name: 'locked pages alone', kind: 'accept', raw: { outcome: 'blocked', lockedBodyPages: ['A'] }, threw: false, waiting: false, tone: 'info', text: 'changeset.lockedBodyNotice{"pages":"A","count":1}', ok: true },
    { name: 'a failure without issue texts', kind: 'accept', raw: { outcome: 'failed' }, threw: false, waiting: false, tone: 'error', text: 'pageReview.failed', ok: false },
    { name: 'a failed save', kind: 'discard', raw: { outcome: 'failed', issues: ['discardFault'] }, threw: false, waiting: true, tone: 'error', text: 'pageReview.discardFault', ok: false },
    { name: 'changes still waiting', kind: 'accept', raw: { outcome: 'nothing' }, threw: false, waiting: true, tone: 'error', text: 'pageReview.nothingApplied', ok: false },
    { name: 'every change turned down', kind: 'accept', raw: { outcome: 'nothing' }, threw: false, waiting: false, tone: 'info', text: 'pageReview.nothingToApply', ok: true },
    { name: 'an accept whose history entry failed', kind: 'accept', raw: { outcome: 'applied', undoRecordFailed: true }, threw: false, waiting: false, tone: 'info', text: 'pageReview.notUndoable', ok: true },
    { name: 'a dismissal', kind: 'discard', raw: { outcome: 'applied' }, threw: false, waiting: false, tone: 'info', text: 'pageReview.dismissed', ok: true },
  ] as const)('$name', ({ kind, raw, threw, waiting, tone, text, ok }) => {
    const report = decisionNotice(kind, raw, threw, waiting, t);
    expect(report.notice).toMatchObject({ tone, text });
    expect(report.notice.actions).toBeUndefined();
    expect(report.ok).toBe(ok);
  });

  it('offers undo only for an undoable accept, and adds the relock line and action after it', () => {
    const undoable = decisionNotice('accept', { outcome: 'applied', undoable: true }, false, false, t).notice;
    expect(undoable).toMatchObject({ text: 'pageReview.accepted', actions: ['undo'] });
    expect(decisionNotice('accept', { outcome: 'applied' }, false, false, t).notice.actions).toBeUndefined();
    expect(withRelocked(undoable, 'Alpha', t)).toMatchObject({ text: 'pageReview.accepted pageReview.relocked{"title":"Alpha"}', actions: ['undo', 'leaveUnlocked'] });
    expect(withRelocked(null, 'Alpha', t)).toMatchObject({ tone: 'info', actions: ['leaveUnlocked'] });
  });
});
