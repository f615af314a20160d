// Puts the quiz section, the history panel and the sources panel into the
// page screen's slots; loaded with the page screen.
import { useAppStore } from '../store/appStore';
import type { Source, WikiNode } from '../model/types';
import { MAX_NODE_VERSIONS } from '../store/desktop/batch';
import { PageHistoryPanel, type HistoryVersion } from './history/PageHistoryPanel';
import { pageSlots, type HistoryPanelProps, type SourcesPanelProps } from './page/pageSlots';
import PageQuizSection from './quiz/PageQuizSection';
import { SourceTracePanel } from './sources/SourceTracePanel';

function HistoryPanel({ page, versions, onClose, onRestored }: HistoryPanelProps) {
  const sources = useAppStore((s) => s.sources);
  return (
    <PageHistoryPanel
      versions={versions}
      importedId={importedVersionId(page, sources, versions)}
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
 * The version holding the text a page was created with from a conversation: the oldest, when a conversation
 * the page cites is no younger than the page (a page made by hand that later gained one was not imported),
 * and no later conversation the page cites came in before that version was kept (an import that appended
 * to the page without keeping the text before it left a first version that holds both). Each change keeps
 * the text before it, at the moment it is made, so the oldest version is otherwise the page's first text,
 * unless the store has let older versions go past its limit.
 */
export function importedVersionId(
  page: Pick<WikiNode, 'sourceIds' | 'createdAt'>,
  sources: readonly Pick<Source, 'id' | 'updatedAt'>[],
  versions: readonly HistoryVersion[],
): string | undefined {
  if (versions.length === 0 || versions.length >= MAX_NODE_VERSIONS) return undefined;
  const created = Date.parse(page.createdAt);
  const cited = new Set(Array.isArray(page.sourceIds) ? page.sourceIds : []);
  const imports = sources.flatMap((source) => (cited.has(source.id) && typeof source.updatedAt === 'string' ? [Date.parse(source.updatedAt)] : []));
  if (!imports.some((at) => at <= created)) return undefined;
  const oldest = versions.reduce((a, b) => (Date.parse(b.createdAt) < Date.parse(a.createdAt) ? b : a));
  const kept = Date.parse(oldest.createdAt);
  return imports.some((at) => at > created && at < kept) ? undefined : oldest.id;
}

function SourcesPanel({ sources }: SourcesPanelProps) {
  return <SourceTracePanel sources={sources} />;
}

pageSlots.QuizSection = PageQuizSection;
pageSlots.HistoryPanel = HistoryPanel;
pageSlots.SourcesPanel = SourcesPanel;
