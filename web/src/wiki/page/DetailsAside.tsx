// The details beside a page: memory state, when it was tested and viewed, its
// provenance, sources, verification and local history, then its chapter and
// related pages. On large screens it can be collapsed to a narrow strip.
import { useSyncExternalStore, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';
import type { WikiNode } from '../../model/types';
import { useAppStore, volumeRecordsReady } from '../../store/appStore';
import { isOnboardingId } from '../../store/starter/onboarding';
import { MemoryDot } from './MemoryDot';
import { breadcrumb, nodeRoute, type PageNavState } from './navigation';

const LARGE = '(min-width: 1100px)';

function subscribeLarge(onChange: () => void): () => void {
  if (typeof window.matchMedia !== 'function') return () => {};
  const query = window.matchMedia(LARGE);
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}

/** Whether the screen is wide enough for the aside to stand beside the page. */
export function useLargeScreen(): boolean {
  return useSyncExternalStore(
    subscribeLarge,
    () => typeof window.matchMedia === 'function' && window.matchMedia(LARGE).matches,
    () => false,
  );
}

/** The provenance text key: the program's own onboarding pages are Zemro's until the user changes them. */
const provenanceKey = (page: Pick<WikiNode, 'id' | 'provenance'>): string =>
  page.provenance === 'llm_unverified' && isOnboardingId(page.id) ? 'provenance.starter' : `provenance.${page.provenance}`;

/** A stored time as local date and time, written the way the interface language writes it. */
export const localTime = (iso: string | null | undefined, language: string): string | null => {
  if (!iso) return null;
  const at = Date.parse(iso);
  return Number.isFinite(at) ? new Date(at).toLocaleString(language) : null;
};

export interface DetailsAsideProps {
  page: WikiNode;
  collapsed: boolean;
  onCollapsedChange: (collapsed: boolean) => void;
  related: readonly WikiNode[];
  relatedState: PageNavState;
  /** The sources row's content, when the page has sources. */
  sources?: ReactNode;
  /** Number of stored versions, and how to open them. */
  versionCount: number;
  onOpenHistory?: () => void;
}

export function DetailsAside(props: DetailsAsideProps) {
  const { page, related } = props;
  const { t, i18n } = useTranslation();
  const large = useLargeScreen();
  const when = (iso: string | null | undefined) => localTime(iso, i18n.language);
  const collapsed = large && props.collapsed;
  // Until the volume's answers are in memory there is nothing to tell yet, not "never".
  const lastAnswered = useAppStore((s) => (volumeRecordsReady(s, page.treeId) ? s.lastAnsweredAt(page.id) ?? '' : null));

  if (collapsed) {
    return (
      <aside className="zp-details is-collapsed" data-details="">
        <button type="button" className="zp-details-toggle" aria-label={t('node.detailsShow')} title={t('node.detailsShow')} onClick={() => props.onCollapsedChange(false)}>
          ‹
        </button>
      </aside>
    );
  }

  const row = (label: string, value: ReactNode, key = label) => (
    <div className="zp-details-row" key={key}>
      <dt>{label}</dt>
      <dd>{value}</dd>
    </div>
  );
  const crumbs = breadcrumb(page.categoryPath ?? '');

  return (
    <aside className="zp-details" data-details="">
      {large && (
        <button type="button" className="zp-details-toggle" aria-label={t('node.detailsHide')} title={t('node.detailsHide')} onClick={() => props.onCollapsedChange(true)}>
          ›
        </button>
      )}
      <dl className="zp-details-list">
        {row(t('node.memoryState'), <MemoryDot node={page} showValue />)}
        {row(t('node.lastReviewed'), lastAnswered === null ? '…' : (when(lastAnswered) ?? t('node.never')))}
        {row(t('node.lastViewed'), when(page.lastViewedAt) ?? t('node.never'))}
        {row(t('node.provenanceLabel'), t(provenanceKey(page)))}
        {props.sources !== undefined && row(t('node.sourceLabel'), props.sources)}
        {page.lastVerifiedAt && row(t('node.verified'), when(page.lastVerifiedAt) ?? page.lastVerifiedAt)}
        {row(
          t('node.history'),
          props.versionCount > 0 ? (
            <button type="button" className="zp-link-button" onClick={props.onOpenHistory} disabled={!props.onOpenHistory}>
              {t('node.historyView', { count: props.versionCount })}
            </button>
          ) : (
            t('node.historyNone')
          ),
        )}
      </dl>
      {crumbs.length > 0 && (
        <section className="zp-details-section">
          <h3>{t('node.category')}</h3>
          <p className="zp-crumbs">
            {crumbs.map((c, i) => (
              <span key={c.path}>
                {i > 0 && <span className="zp-crumb-sep"> / </span>}
                <Link to="/toc" state={{ focusCategory: c.path }}>
                  {c.label}
                </Link>
              </span>
            ))}
          </p>
        </section>
      )}
      <section className="zp-details-section">
        <h3>{t('node.related')}</h3>
        {related.length === 0 ? (
          <p className="zp-muted">{t('node.noRelated')}</p>
        ) : (
          <ul className="zp-related">
            {related.map((r) => (
              <li key={r.id}>
                <Link className="zp-chip" to={nodeRoute(r.id)} state={props.relatedState}>
                  <MemoryDot node={r} />
                  <span>{r.title}</span>
                </Link>
              </li>
            ))}
          </ul>
        )}
      </section>
    </aside>
  );
}
