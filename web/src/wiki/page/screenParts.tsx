// Small pieces of the page screen: the notice line with its actions, the line
// about changes waiting elsewhere, the chapter crumbs, the pager to the
// previous and next pages, and the page notes under the body.
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';
import type { Annotation, WikiNode } from '../../model/types';
import { useAppStore } from '../../store/appStore';
import { PageNotes } from '../annotations/PageNotes';
import type { AnchoredMap } from '../markdown/annotations';
import { unanchoredIds } from '../reading/distribution';
import { nodeRoute } from './navigation';
import type { PageNotice } from './notice';

/** The screen's notice, its actions run against the store and then close it. */
export function NoticeLine({ notice, pageId, onDone }: { notice: PageNotice; pageId: string; onDone: () => void }) {
  const { t } = useTranslation();
  const get = useAppStore.getState;
  return (
    <div className={`zp-notice is-${notice.tone}`} role={notice.tone === 'error' ? 'alert' : 'status'} data-notice={notice.tone}>
      <span>{notice.text}</span>
      {notice.actions?.map((action) => (
        <button
          key={action}
          type="button"
          onClick={() => {
            if (action === 'undo') void get().undoLastAction();
            else if (get().getNode(pageId)?.locked) get().toggleLock(pageId);
            onDone();
          }}
        >
          {t(action === 'undo' ? 'pageReview.undo' : 'pageReview.leaveUnlocked')}
        </button>
      ))}
    </div>
  );
}

/** Changes wait for this page: in a review here once editing ends, or in the inbox. */
export function WaitingLine({ waiting, inboxItemId }: { waiting: boolean; inboxItemId: string | null }) {
  const { t } = useTranslation();
  return waiting ? (
    <div className="zp-notice is-info" role="status">
      {t('pageReview.waitingWhileEditing')}
    </div>
  ) : inboxItemId ? (
    <div className="zp-notice is-attention" role="status">
      <span>{t('pageReview.inInbox')}</span>
      <Link to="/ingest" state={{ reviewInboxId: inboxItemId }}>
        {t('pageReview.openInbox')}
      </Link>
    </div>
  ) : null;
}

export function Crumbs({ crumbs }: { crumbs: readonly { label: string; path: string }[] }) {
  const { t } = useTranslation();
  if (crumbs.length === 0) return null;
  return (
    <nav className="zp-crumbs" aria-label={t('node.category')}>
      {crumbs.map((c, i) => (
        <span key={c.path}>
          {i > 0 && <span className="zp-crumb-sep">/</span>}
          <Link to="/toc" state={{ focusCategory: c.path }}>
            {c.label}
          </Link>
        </span>
      ))}
    </nav>
  );
}

type PagerPage = Pick<WikiNode, 'id' | 'title'>;

/** Links to the previous and next pages of the contents; nothing when there are none. */
export function Pager({ prev, next, linkState }: { prev?: PagerPage; next?: PagerPage; linkState: unknown }) {
  const { t } = useTranslation();
  if (!prev && !next) return null;
  return (
    <nav className="zp-pager" aria-label={t('node.pagerLabel')}>
      <span className="zp-pager-label">{t('node.pagerLabel')}</span>
      {prev && (
        <Link to={nodeRoute(prev.id)} state={linkState} aria-label={`${t('node.prevPage')}: ${prev.title}`} className="zp-pager-prev">
          {'← '}
          {t('node.prev')}
          <small>{prev.title}</small>
        </Link>
      )}
      {next && (
        <Link to={nodeRoute(next.id)} state={linkState} aria-label={`${t('node.nextPage')}: ${next.title}`} className="zp-pager-next">
          {t('node.next')}
          {' →'}
          <small>{next.title}</small>
        </Link>
      )}
    </nav>
  );
}

/** The page notes under the body, with the annotations that lost their place marked. */
export function Orphans({
  body,
  annotations,
  langs,
  anchored,
  onOpen,
}: {
  body: string;
  annotations: readonly Annotation[];
  langs: readonly string[];
  anchored: AnchoredMap;
  onOpen: (id: string) => void;
}) {
  // Rendered after the body, so the map holds what the body marked in this pass.
  const orphans = unanchoredIds(body, annotations, anchored);
  for (const a of annotations) if (a.lang !== null && !langs.includes(a.lang)) orphans.add(a.id);
  return <PageNotes annotations={annotations} orphanIds={orphans} onOpen={onOpen} />;
}
