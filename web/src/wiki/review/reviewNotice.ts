// The notice a decision on all of a page's waiting changes leaves, from the
// store's result: the first rule that applies wins.

import { issueTexts, readActionResult } from '../page/actionResult';
import { errorNotice, infoNotice, type PageNotice } from '../page/notice';

type Translate = (key: string, values?: Record<string, unknown>) => string;

export interface DecisionReport {
  notice: PageNotice;
  /** No exception, nothing failed and nothing left waiting. */
  ok: boolean;
}

export function decisionNotice(
  kind: 'accept' | 'discard',
  raw: unknown,
  threw: boolean,
  stillWaiting: boolean,
  t: Translate,
): DecisionReport {
  if (threw) return { notice: errorNotice(t('pageReview.failed')), ok: false };
  const result = readActionResult(raw);
  const issues = issueTexts(result, t);
  const ok = !result.failed && !stillWaiting;
  if (result.lockedBodyPages.length > 0) {
    const key = result.lockedBodyRetryable ? 'changeset.lockedBodyNoticeRetry' : 'changeset.lockedBodyNotice';
    const pages = { pages: result.lockedBodyPages.join(', '), count: result.lockedBodyPages.length };
    const text = [t(key, pages), ...issues].join(' ');
    return { notice: issues.length > 0 ? errorNotice(text) : infoNotice(text), ok };
  }
  if (result.failed) return { notice: errorNotice(issues.length > 0 ? issues.join(' ') : t('pageReview.failed')), ok };
  if (stillWaiting) return { notice: errorNotice(t('pageReview.nothingApplied')), ok };
  if (kind === 'discard') return { notice: infoNotice(t('pageReview.dismissed')), ok };
  if (result.outcome === 'nothing') return { notice: infoNotice(t('pageReview.nothingToApply')), ok };
  // Applied, but without a history entry the change cannot be taken back.
  if (isRecordFailure(raw)) return { notice: infoNotice(t('pageReview.notUndoable')), ok };
  const notice = infoNotice(t('pageReview.accepted'));
  if (result.undoable) notice.actions = ['undo'];
  return { notice, ok };
}

function isRecordFailure(raw: unknown): boolean {
  return typeof raw === 'object' && raw !== null && (raw as { undoRecordFailed?: unknown }).undoRecordFailed === true;
}

/** After a successful "unlock once and accept": the page is locked again, and may be left unlocked. */
export function withRelocked(notice: PageNotice | null, title: string, t: Translate): PageNotice {
  const line = t('pageReview.relocked', { title });
  const base = notice ? { ...notice, text: `${notice.text} ${line}` } : infoNotice(line);
  return { ...base, actions: [...(base.actions ?? []), 'leaveUnlocked'] };
}
