// The bar above a file the operating system opened with the program from
// outside the workspace: copy it into the workspace, or open its folder as
// the workspace (through the switch that makes every window save first).
import { useState } from 'react';
import { useTranslation } from 'react-i18next';

import { openAfterSwitch } from '../../desktop/openedFiles';
import { switchWorkspace } from '../../shell/window/workspaceSwitch';
import { waitForPath } from '../../shell/window/pendingWrites';
import { addOpenedToWorkspace, openOpenedFolder } from '../commands';
import { useSourcesStore } from '../sourcesStore';
import { externalKeyPath } from '../tabKeys';

export function OutsideFileBar({ tabKey }: { tabKey: string }) {
  const { t, i18n } = useTranslation();
  const workspace = useSourcesStore((s) => s.workspace);
  const [adding, setAdding] = useState(false);
  const [message, setMessage] = useState<string | null>(null);

  const add = async () => {
    setAdding(true);
    setMessage(null);
    try {
      await waitForPath(tabKey);
      const copy = await addOpenedToWorkspace(tabKey);
      const store = useSourcesStore.getState();
      store.refreshTree();
      store.reveal(copy);
      store.openInNewTab(copy);
      useSourcesStore.getState().close(tabKey);
    } catch {
      setMessage(t('desktop.sources.outside.addFailed'));
    } finally {
      setAdding(false);
    }
  };

  const openFolder = async () => {
    setMessage(null);
    const answer = await switchWorkspace(async () => {
      const result = await openOpenedFolder(tabKey);
      if (typeof result === 'object' && result.status.workspacePath) openAfterSwitch({ workspace: result.status.workspacePath, rel: result.rel });
      return result;
    }).catch(() => 'missing' as const);
    if (typeof answer !== 'string') return;
    const key = `desktop.workspace.problem.${answer}`;
    setMessage(i18n.exists(key) ? t(key) : t('desktop.sources.outside.folderFailed'));
  };

  return (
    <div className="zs-outside-bar" data-outside-bar="">
      <span className="zs-outside-notice" title={externalKeyPath(tabKey)}>
        {t('desktop.sources.outside.notice')}
      </span>
      <span className="zs-outside-actions">
        {workspace !== null ? (
          <>
            <button type="button" className="zs-btn" disabled={adding} data-outside-add="" onClick={() => void add()}>
              {t(adding ? 'desktop.sources.outside.adding' : 'desktop.sources.outside.add')}
            </button>
            <button type="button" className="zs-btn zs-btn-ghost" data-outside-folder="" onClick={() => void openFolder()}>
              {t('desktop.sources.outside.openFolder')}
            </button>
          </>
        ) : (
          <>
            <button type="button" className="zs-btn zs-btn-ghost" data-outside-folder="" onClick={() => void openFolder()}>
              {t('desktop.sources.outside.openFolder')}
            </button>
            <button type="button" className="zs-btn" data-outside-close="" onClick={() => useSourcesStore.getState().close(tabKey)}>
              {t('desktop.sources.outside.close')}
            </button>
          </>
        )}
      </span>
      {message && (
        <span className="zs-outside-message" role="alert">
          {message}
        </span>
      )}
    </div>
  );
}
