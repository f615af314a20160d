// Puts the quiz section, the history panel and the sources panel into the
// page screen's slots; loaded with the page screen.
import { useAppStore } from '../store/appStore';
import type { WikiNode } from '../model/types';
import { MAX_NODE_VERSIONS } from '../store/desktop/batch';
import { PageHistoryPanel, type HistoryVersion } from './history/PageHistoryPanel';
import { pageSlots, type HistoryPanelProps, type SourcesPanelProps } from './page/pageSlots';
import PageQuizSection from './quiz/PageQuizSection';
import { SourceTracePanel } from './sources/SourceTracePanel';

function HistoryPanel({ page, versions, onClose, onRestored }: HistoryPanelProps) {
  return (
    <PageHistoryPanel
      versions={versions}
      importedId={importedVersionId(page, versions)}
      currentBody={page.bodyMd}
      onClose={onClose}
      onRestore={(versionId) => {
        useAppStore
          .getState()
          .restoreNodeVersion(page.id, versionId)
          .then(onRestored, (error: unknown) => console.warn('[history] the version could not be restored', error));
      }}
    />
  );
}

/**
 * The version holding the text an import wrote: the oldest, when the page came from an import (it cites a
 * conversation) and that version names no other origin. Each change keeps the text before it, so the
 * oldest version is the page's first text, unless the store has let older versions go past its limit.
 */
export function importedVersionId(page: Pick<WikiNode, 'sourceIds'>, versions: readonly HistoryVersion[]): string | undefined {
  if (!Array.isArray(page.sourceIds) || page.sourceIds.length === 0) return undefined;
  if (versions.length === 0 || versions.length >= MAX_NODE_VERSIONS) return undefined;
  const oldest = versions.reduce((a, b) => (Date.parse(b.createdAt) < Date.parse(a.createdAt) ? b : a));
  return oldest.source ? undefined : oldest.id;
}

function SourcesPanel({ sources }: SourcesPanelProps) {
  return <SourceTracePanel sources={sources} />;
}

pageSlots.QuizSection = PageQuizSection;
pageSlots.HistoryPanel = HistoryPanel;
pageSlots.SourcesPanel = SourcesPanel;
