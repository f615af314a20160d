// The subtitles of a media file, read from the file beside it and read again on
// every tree refresh. A folder or file that cannot be listed or read counts as no
// subtitle file.
import { useEffect, useState } from 'react';

import { listWorkspace, readWorkspaceFile } from '../../sources/commands';
import { useSourcesStore } from '../../sources/sourcesStore';
import { findSubtitles, splitPath } from './mediaFiles';
import { parseSubtitles, type Cue } from './subtitles';

export type Subtitles =
  | { state: 'loading' }
  | { state: 'none' }
  | { state: 'read'; path: string; cues: Cue[] };

/** Finds, reads and parses the subtitle file of `mediaPath`; never rejects. */
export async function loadSubtitles(mediaPath: string): Promise<Subtitles> {
  try {
    const entries = await listWorkspace(splitPath(mediaPath).folder);
    const found = findSubtitles(
      mediaPath,
      entries.filter((entry) => !entry.isDir).map((entry) => entry.name),
    );
    if (found === null) return { state: 'none' };
    return { state: 'read', path: found, cues: parseSubtitles(await readWorkspaceFile(found)) };
  } catch {
    return { state: 'none' };
  }
}

export function useSubtitles(mediaPath: string): Subtitles {
  const treeVersion = useSourcesStore((s) => s.treeVersion);
  const [loaded, setLoaded] = useState<{ path: string; subtitles: Subtitles } | null>(null);
  useEffect(() => {
    let live = true;
    void loadSubtitles(mediaPath).then((subtitles) => {
      if (live) setLoaded({ path: mediaPath, subtitles });
    });
    return () => {
      live = false;
    };
  }, [mediaPath, treeVersion]);
  // A refresh keeps the last answer for the same file until the new one is in.
  return loaded && loaded.path === mediaPath ? loaded.subtitles : { state: 'loading' };
}
