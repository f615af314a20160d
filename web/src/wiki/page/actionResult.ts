// The result of a decision on waiting changes (accept, dismiss, one hunk or
// field), read from whatever the store action returned, and the texts that
// report its issues.

import { isPlainObject } from '../../model/values';

export const ISSUE_KINDS = ['lockedPages', 'saveFailed', 'applyFault', 'discardFault', 'pendingPages', 'missingPages'] as const;
export type IssueKind = (typeof ISSUE_KINDS)[number];

export interface ActionResult {
  lockedBodyPages: string[];
  lockedBodyRetryable: boolean;
  failedPages: string[];
  failed: boolean;
  outcome: string;
  issues: IssueKind[];
  pendingPages: string[];
  missingPages: string[];
  undoable: boolean;
}

/** The text keys of an issue: one key, one per case of named or unnamed pages, or none. */
export type IssueKey = string | { named: string; unnamed: string } | null;

export const ISSUE_KEYS: Readonly<Record<IssueKind, IssueKey>> = {
  // Reported through the locked pages instead.
  lockedPages: null,
  saveFailed: { named: 'pageReview.saveFailed', unnamed: 'pageReview.saveFailedUnnamed' },
  applyFault: 'pageReview.applyFault',
  discardFault: 'pageReview.discardFault',
  pendingPages: 'changeset.pendingPagesNotice',
  missingPages: 'changeset.missingPagesNotice',
};

/** The distinct non-empty texts of a list; none when it is not a list. */
function texts(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const out: string[] = [];
  for (const item of value) if (typeof item === 'string' && item !== '' && !out.includes(item)) out.push(item);
  return out;
}

export function readActionResult(value: unknown): ActionResult {
  const record = isPlainObject(value) ? value : {};
  const failedPages = texts(record.failedPages);
  const outcome = typeof record.outcome === 'string' ? record.outcome.toLowerCase() : '';
  const issues: IssueKind[] = [];
  if (Array.isArray(record.issues)) {
    for (const issue of record.issues) {
      if ((ISSUE_KINDS as readonly unknown[]).includes(issue) && !issues.includes(issue as IssueKind)) issues.push(issue as IssueKind);
    }
  }
  return {
    lockedBodyPages: texts(record.lockedBodyPages),
    lockedBodyRetryable: record.lockedBodyRetryable === true,
    failedPages,
    failed: outcome === 'failed' || outcome === 'partial' || failedPages.length > 0,
    outcome,
    issues,
    pendingPages: texts(record.pendingPages),
    missingPages: texts(record.missingPages),
    undoable: record.undoable === true,
  };
}

type Translate = (key: string, values?: Record<string, unknown>) => string;

/** The texts reporting a result's issues, in the order of its issues. */
export function issueTexts(result: ActionResult, t: Translate): string[] {
  const listed = (pages: string[]) => ({ pages: pages.join(', '), count: pages.length });
  const out: string[] = [];
  for (const issue of result.issues) {
    const key = ISSUE_KEYS[issue];
    if (key === null) continue;
    if (issue === 'saveFailed' && typeof key === 'object') {
      out.push(result.failedPages.length > 0 ? t(key.named, listed(result.failedPages)) : t(key.unnamed));
    } else if (issue === 'pendingPages' || issue === 'missingPages') {
      const pages = result[issue];
      if (pages.length > 0) out.push(t(key as string, listed(pages)));
    } else {
      out.push(t(key as string));
    }
  }
  return out;
}
