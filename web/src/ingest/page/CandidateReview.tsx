// Review of the candidates of a pasted reply or of an ingest message: each
// card shows what the rules decided and lets the user file it elsewhere,
// merge it into a page, keep it apart, or drop it.

import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { decideIngest, summaryFromBody, type IngestDecision } from '../../model/ingestMatch';
import { shelfMatchesByTitle } from '../../model/shelf';
import type { Volume, WikiNode } from '../../model/types';
import MarkdownView from '../../wiki/MarkdownView';
import type { IngestCandidate, UnreadablePage } from '../../model/replyParser';
import { animationReachesOutside, prepareCandidates, type CandidateOverride, type PreparedCandidate } from '../review';
import { ChapterPicker } from './ChapterPicker';
import { SentenceDiffView } from './SentenceDiffView';

/** More candidates than this shown adds the advice to split the batch. */
export const REVIEW_WARNING_COUNT = 50;

interface Props {
  candidates: readonly IngestCandidate[];
  fileUnder: string;
  overrides: Record<number, CandidateOverride>;
  discarded: ReadonlySet<number>;
  /** Live pages of the active volume. */
  pages: readonly WikiNode[];
  /** Pages of other volumes, for the archived-volume note. */
  otherPages: readonly WikiNode[];
  volumes: readonly Volume[];
  chapters: readonly string[];
  fromInbox: boolean;
  otherVolumeNote: string | null;
  hasConversation: boolean;
  /** Pages of a pasted reply that could not be read, so the user can ask for them again. */
  unreadablePages: readonly UnreadablePage[];
  busy: boolean;
  onOverride: (index: number, override: CandidateOverride) => void;
  onDiscardCandidate: (index: number) => void;
  onBack: () => void;
  onDiscardMessage: (() => void) | null;
  onAdd: (prepared: PreparedCandidate[]) => void;
}

interface Shown {
  prepared: PreparedCandidate;
  decision: IngestDecision;
}

export function CandidateReview(props: Props) {
  const { t } = useTranslation();
  const { candidates, fileUnder, overrides, discarded, pages } = props;
  const prepared = useMemo(() => prepareCandidates(candidates, fileUnder, overrides, discarded), [candidates, fileUnder, overrides, discarded]);
  const decisions = useMemo(() => decideIngest(prepared.map((p) => p.candidate), pages), [prepared, pages]);
  const shown: Shown[] = prepared.map((p, i) => ({ prepared: p, decision: decisions[i] })).filter((s) => s.decision.action !== 'skip');
  const skipped = decisions.length - shown.length;

  return (
    <section className="zi-review" data-candidate-review="">
      <h2>
        {t('ingest.review.heading')} · {t('ingest.review.candidates', { count: shown.length })}
      </h2>
      <p className="zi-muted">{t('ingest.review.filedAuto')}</p>
      {props.otherVolumeNote && <p className="zi-note">{props.otherVolumeNote}</p>}
      {props.hasConversation && <p className="zi-muted">{t('ingest.review.sourceSaved')}</p>}
      {props.unreadablePages.length > 0 && <UnreadableNotice pages={props.unreadablePages} />}
      {skipped > 0 && shown.length > 0 && <p className="zi-muted">{t('ingest.review.skipped', { count: skipped })}</p>}
      {shown.length > REVIEW_WARNING_COUNT && <p className="zi-note">{t('ingest.review.tooMany')}</p>}
      {shown.length === 0 && <p className="zi-muted">{skipped > 0 ? t('ingest.review.skipped', { count: skipped }) : t('ingest.review.allDiscarded')}</p>}
      <ol className="zi-cards">
        {shown.map((entry) => (
          <CandidateCard key={entry.prepared.index} entry={entry} {...props} />
        ))}
      </ol>
      <div className="zi-buttons">
        <button type="button" onClick={props.onBack} disabled={props.busy}>
          {t('ingest.back')}
        </button>
        {props.onDiscardMessage && (
          <button type="button" onClick={props.onDiscardMessage} disabled={props.busy}>
            {t('ingest.discard')}
          </button>
        )}
        <button
          type="button"
          className="zi-primary"
          disabled={props.busy || shown.length === 0}
          data-tour="review"
          data-add-to-wiki=""
          onClick={() => props.onAdd(prepared)}
        >
          {t('ingest.review.addToWiki')}
        </button>
      </div>
    </section>
  );
}

function UnreadableNotice({ pages }: { pages: readonly UnreadablePage[] }) {
  const { t } = useTranslation();
  const titles = pages.flatMap((page) => (page.title ? [`“${page.title}”`] : [])).join(', ');
  return (
    <p className="zi-note" role="status" data-unreadable-pages="">
      {titles ? t('ingest.review.unreadablePagesNamed', { count: pages.length, titles }) : t('ingest.review.unreadablePages', { count: pages.length })}
    </p>
  );
}

function mergeOptions(pages: readonly WikiNode[]): [string, WikiNode[]][] {
  const groups = new Map<string, WikiNode[]>();
  const sorted = [...pages].sort((a, b) => a.categoryPath.localeCompare(b.categoryPath) || a.title.localeCompare(b.title));
  for (const page of sorted) {
    const head = page.categoryPath.split('/')[0]?.trim() || '—';
    groups.set(head, [...(groups.get(head) ?? []), page]);
  }
  return [...groups];
}

function CandidateCard({ entry, ...props }: Props & { entry: Shown }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const { prepared, decision } = entry;
  const { candidate, index } = prepared;
  const target = decision.targetId ? props.pages.find((page) => page.id === decision.targetId) : undefined;
  const sibling = decision.targetId?.startsWith('stub_') ?? false;
  const summary = candidate.summary?.trim() || summaryFromBody(candidate.body_md);
  const archivedWith = decision.action === 'update' ? [] : (shelfMatchesByTitle(props.otherPages, null, [candidate.title]).get(candidate.title) ?? []);
  const archivedNames = [...new Set(archivedWith.map((page) => page.treeId))].map((id) => {
    const name = props.volumes.find((v) => v.id === id)?.name?.trim();
    return `«${name || t('ingest.review.archived')}»`;
  });

  return (
    <li className="zi-card" data-candidate={candidate.title}>
      <div className="zi-card-head">
        <span className={`zi-chip zi-chip-${decision.action}`}>
          {decision.action === 'new' && t('ingest.review.chipNew')}
          {decision.action === 'update' && t('ingest.review.chipUpdate')}
          {decision.action === 'flag-new' && `${t('ingest.review.chipLook')} ⚑ ${t('ingest.review.unclassified')}`}
        </span>
        <strong className="zi-card-title">{candidate.title}</strong>
        <button type="button" className="zi-link" onClick={() => props.onDiscardCandidate(index)}>
          {t('ingest.discard')}
        </button>
      </div>
      {summary && <p className="zi-muted">{summary}</p>}
      {animationReachesOutside(candidate.body_md) && <p className="zi-note">{t('ingest.review.animationWarning')}</p>}
      <button type="button" className="zi-link" onClick={() => setOpen((o) => !o)}>
        {open ? t('ingest.review.hide') : t('ingest.review.viewFull')}
      </button>
      {open && (
        <div className="zi-card-body">
          {props.fromInbox && target && decision.action === 'update' ? (
            <SentenceDiffView before={target.bodyMd} after={candidate.body_md} same={t('ingest.review.noChange')} />
          ) : (
            <MarkdownView text={candidate.body_md} />
          )}
          <h4>
            {t('ingest.review.quizzes')} · {candidate.quizzes.length}
          </h4>
          <ul>
            {candidate.quizzes.map((quiz, i) => (
              <li key={i} data-candidate-quiz="">
                <MarkdownView text={quiz.prompt} inline /> → <MarkdownView text={String(quiz.answer)} inline />
              </li>
            ))}
          </ul>
        </div>
      )}
      {decision.action === 'update' ? (
        <div className="zi-card-merge">
          <span>
            {t('ingest.review.mergeInto')} «{sibling ? t('ingest.review.mergeSibling') : (target?.title ?? candidate.title)}»
          </span>
          <button type="button" title={t('ingest.review.dontMerge')} aria-label={t('ingest.review.dontMerge')} onClick={() => props.onOverride(index, { noMerge: true })}>
            ×
          </button>
          <p className="zi-muted">
            {target?.locked
              ? t('ingest.review.unlockFirst', { title: target.title })
              : props.fromInbox
                ? decision.targetProtected
                  ? t('ingest.review.overwrites')
                  : t('ingest.review.updates')
                : t('ingest.review.appended')}
          </p>
        </div>
      ) : (
        <div className="zi-card-file">
          <span>{t('ingest.review.fileUnder')}</span>
          <ChapterPicker
            chapters={props.chapters}
            value={candidate.category_path}
            allowAuto={false}
            onChange={(path) => props.onOverride(index, { chapter: path })}
          />
          {/* Nothing to merge into (a first paste into an empty volume): no select of only its placeholder. */}
          {props.pages.length > 0 && (
          <select
            value=""
            aria-label={t('ingest.review.mergeSelect')}
            onChange={(e) => {
              if (e.target.value) props.onOverride(index, { chapter: props.overrides[index]?.chapter, mergeInto: e.target.value });
            }}
          >
            <option value="">{t('ingest.review.mergeSelect')}</option>
            {mergeOptions(props.pages).map(([group, list]) => (
              <optgroup key={group} label={group}>
                {list.map((page) => (
                  <option key={page.id} value={page.id}>
                    {t('ingest.review.mergeOption')} {page.title}
                  </option>
                ))}
              </optgroup>
            ))}
          </select>
          )}
          {archivedNames.length > 0 && <p className="zi-note">{t('ingest.review.inArchived', { volumes: archivedNames.join(', ') })}</p>}
        </div>
      )}
    </li>
  );
}
