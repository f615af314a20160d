// The pieces of the page screen that other areas supply: the quiz section, the
// history and sources panels, and the review of waiting changes. Each area
// puts its component here when it is loaded; until then the screen shows its
// own plain stand-in (or nothing) in that place.
import type { ComponentType } from 'react';
import type { NodeVersion, Source, WikiNode } from '../../model/types';
import type { PageNotice } from './notice';

export interface HistoryPanelProps {
  page: WikiNode;
  versions: readonly NodeVersion[];
  onClose: () => void;
  /** Called after a version was restored, so the list is read again. */
  onRestored: () => void;
}

export interface SourcesPanelProps {
  page: WikiNode;
  sources: readonly Source[];
}

export interface QuizSectionProps {
  page: WikiNode;
  /** The language version shown, or null. */
  lang: string | null;
  /** Waiting changes are under review: only a deck already open stays. */
  reviewing?: boolean;
  setNotice: (notice: PageNotice | null) => void;
  /** The quiz deck or the quiz edit dialog is open. */
  onBusyChange: (busy: boolean) => void;
}

export interface ReviewProps {
  page: WikiNode;
  /** Ids of the waiting items the user edited over on this screen. */
  editedOver: ReadonlySet<string>;
  setNotice: (notice: PageNotice | null) => void;
}

export interface PageSlots {
  QuizSection?: ComponentType<QuizSectionProps>;
  HistoryPanel?: ComponentType<HistoryPanelProps>;
  SourcesPanel?: ComponentType<SourcesPanelProps>;
  /** The bar over the header while changes are under review. */
  ReviewBar?: ComponentType<ReviewProps>;
  /** The body diff and the field and quiz decisions, shown in place of the body. */
  ReviewBody?: ComponentType<ReviewProps>;
}

export const pageSlots: PageSlots = {};

/** A plain list of the page's sources, shown until the sources panel is there. */
export function SourceTitles({ sources }: SourcesPanelProps) {
  return (
    <ul className="zp-source-titles">
      {sources.map((s) => (
        <li key={s.id}>{s.title?.trim() || s.id}</li>
      ))}
    </ul>
  );
}
