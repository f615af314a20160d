// What an apply or commit left undone: locked pages, pages still waiting in
// the inbox, and pages that exist nowhere, each notice with "Got it".

import { Fragment } from 'react';
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';
import { titleKey } from '../../model/ingestMatch';
import type { WikiNode } from '../../model/types';

export type ResultNotice =
  | { kind: 'locked'; pages: string[]; retryable: boolean; pasted: boolean; links: boolean }
  | { kind: 'pending' | 'missing'; pages: string[] };

const MARK = '\u0000';

/** The notices an apply result calls for, in the order they are shown. */
export function noticesOf(
  result: { lockedBodyPages?: string[]; lockedBodyRetryable?: boolean; pendingPages?: string[]; missingPages?: string[] },
  options: { pasted: boolean; links: boolean },
): ResultNotice[] {
  const out: ResultNotice[] = [];
  if (result.lockedBodyPages?.length) {
    out.push({ kind: 'locked', pages: result.lockedBodyPages, retryable: result.lockedBodyRetryable === true, pasted: options.pasted, links: options.links });
  }
  if (result.pendingPages?.length) out.push({ kind: 'pending', pages: result.pendingPages });
  if (result.missingPages?.length) out.push({ kind: 'missing', pages: result.missingPages });
  return out;
}

function textKey(notice: ResultNotice): string {
  if (notice.kind !== 'locked') return notice.kind === 'pending' ? 'ingest.result.pending' : 'ingest.result.missing';
  if (!notice.retryable) return 'ingest.locked.applied';
  return notice.pasted ? 'ingest.locked.pasted' : 'ingest.locked.waiting';
}

export function ResultNotices({ notices, pages, onDismiss }: { notices: ResultNotice[]; pages: readonly WikiNode[]; onDismiss: (index: number) => void }) {
  const { t } = useTranslation();
  return (
    <>
      {notices.map((notice, index) => {
        const [head, tail = ''] = t(textKey(notice), { pages: MARK, count: notice.pages.length }).split(MARK);
        return (
          <div key={index} className="zi-notice" role="status" data-result-notice={notice.kind}>
            <p>
              {head}
              {notice.pages.map((title, i) => {
                // A name links to its page only when exactly one live page carries it.
                const matches = notice.kind === 'locked' && notice.links ? pages.filter((page) => titleKey(page.title) === titleKey(title)) : [];
                return (
                  <Fragment key={i}>
                    {i > 0 && '”, “'}
                    {matches.length === 1 ? <Link to={`/node/${matches[0].id}`}>{title}</Link> : title}
                  </Fragment>
                );
              })}
              {tail}
            </p>
            <button type="button" onClick={() => onDismiss(index)}>
              {t('ingest.gotIt')}
            </button>
          </div>
        );
      })}
    </>
  );
}
