// The stored versions of the page on screen, read again whenever the page
// changes or a version is captured.
import { useCallback, useEffect, useState } from 'react';
import type { NodeVersion } from '../../model/types';
import { useAppStore } from '../../store/appStore';

export function usePageVersions(pageId: string, updatedAt: string | undefined) {
  const get = useAppStore.getState;
  const versionTick = useAppStore((s) => s.versionCaptureTick);
  const [versions, setVersions] = useState<NodeVersion[]>([]);
  const loadVersions = useCallback(() => {
    let current = true;
    get()
      .loadNodeVersions(pageId)
      .then((list) => {
        if (current) setVersions(list);
      })
      .catch((error: unknown) => console.warn('[history] versions could not be read', error));
    return () => {
      current = false;
    };
  }, [get, pageId]);
  useEffect(() => loadVersions(), [loadVersions, updatedAt, versionTick]);


  return { versions, loadVersions };
}
