// One folder's listing for the tree. Only the answer to the latest request is
// used; a failed listing reads as an empty folder. A listing reloads when the
// tree's version or sort changes, and the workspace folder also whenever the
// window gains focus. A call cut off before the host answered is made again.
import { useEffect, useRef, useState } from 'react';

import { listTreeFolder, type TreeFolder } from '../commands';
import { useSourcesStore } from '../sourcesStore';

export const EMPTY_FOLDER: TreeFolder = { entries: [], more: 0 };

/** Calls cut off before the host answered are made again, this often and this far apart. */
const TRANSPORT_RETRIES = 3;
const TRANSPORT_RETRY_MS = 150;

/** Lists `dir` while `active`; `onListed` hears every successful listing used. */
export function useTreeListing(dir: string, active: boolean, onListed?: (listing: TreeFolder) => void): TreeFolder | null {
  const version = useSourcesStore((s) => s.treeVersion);
  const sort = useSourcesStore((s) => s.treeSort);
  const [focus, setFocus] = useState(0);
  const [listing, setListing] = useState<TreeFolder | null>(null);
  const latest = useRef(0);
  const listed = useRef(onListed);
  listed.current = onListed;

  useEffect(() => {
    if (dir !== '') return;
    const onFocus = () => setFocus((n) => n + 1);
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [dir]);

  useEffect(() => {
    if (!active) return;
    const request = ++latest.current;
    const list = (attempt: number): void => {
      listTreeFolder(dir, sort === 'time').then(
        (answer) => {
          if (request !== latest.current) return;
          setListing(answer);
          listed.current?.(answer);
        },
        (error: unknown) => {
          if (request !== latest.current) return;
          // A host refusal is a code; anything else is the call itself cut off (a drop on the window can cancel loads in flight).
          if (typeof error !== 'string' && attempt < TRANSPORT_RETRIES) setTimeout(() => request === latest.current && list(attempt + 1), TRANSPORT_RETRY_MS);
          else setListing(EMPTY_FOLDER);
        },
      );
    };
    list(0);
  }, [dir, active, version, sort, focus]);

  return active ? listing : null;
}
