// The version history of a workspace file over the page-history panel: the
// kept versions beside the current text, and a restore that keeps the
// current text first.
import { useEffect, useState } from 'react';

import { vaultStatus } from '../../desktop/vault';
import { PageHistoryPanel, type HistoryVersion } from '../../wiki/history/PageHistoryPanel';
import { readWorkspaceFile } from '../commands';
import { listFileVersions, type FileVersion } from '../fileHistory';
import { useSourcesStore } from '../sourcesStore';
import { restoreFileVersion } from './entryActions';

interface Loaded {
  workspace: string;
  versions: FileVersion[];
  current: string;
}

export function FileHistoryDialog({ path }: { path: string }) {
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  useEffect(() => {
    let live = true;
    (async () => {
      const workspace = (await vaultStatus()).workspacePath;
      if (!workspace) throw new Error('noWorkspace');
      const [versions, current] = await Promise.all([listFileVersions(workspace, path), readWorkspaceFile(path).catch(() => '')]);
      if (live) setLoaded({ workspace, versions, current });
    })().catch((e) => console.warn('[history] not loaded', e));
    return () => {
      live = false;
    };
  }, [path]);

  if (!loaded) return null;
  const close = () => useSourcesStore.getState().closeHistory();
  const versions: HistoryVersion[] = loaded.versions.map((v) => ({ id: v.id, bodyMd: v.content, createdAt: v.createdAt, source: v.source ?? undefined }));
  return (
    <div data-file-history={path}>
      <PageHistoryPanel
        versions={versions}
        subject="file"
        currentBody={loaded.current}
        onClose={close}
        onRestore={(id) => {
          const version = loaded.versions.find((v) => v.id === id);
          if (!version) return;
          close();
          void restoreFileVersion(loaded.workspace, path, version.content, loaded.current);
        }}
      />
    </div>
  );
}
