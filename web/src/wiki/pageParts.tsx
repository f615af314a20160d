// Puts the quiz section, the history panel and the sources panel into the
// page screen's slots; loaded with the page screen.
import { useAppStore } from '../store/appStore';
import { PageHistoryPanel } from './history/PageHistoryPanel';
import { pageSlots, type HistoryPanelProps, type SourcesPanelProps } from './page/pageSlots';
import PageQuizSection from './quiz/PageQuizSection';
import { SourceTracePanel } from './sources/SourceTracePanel';

function HistoryPanel({ page, versions, onClose, onRestored }: HistoryPanelProps) {
  return (
    <PageHistoryPanel
      versions={versions}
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

function SourcesPanel({ sources }: SourcesPanelProps) {
  return <SourceTracePanel sources={sources} />;
}

pageSlots.QuizSection = PageQuizSection;
pageSlots.HistoryPanel = HistoryPanel;
pageSlots.SourcesPanel = SourcesPanel;
