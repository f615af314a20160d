// Moving entries by dragging them inside the tree. A press on a row becomes a
// drag once the pointer has moved 5 pixels; the folder under the pointer is
// the target unless it is the entry's own folder, the entry or a folder inside
// it. Releasing over the tab strip opens a file in a new tab. The click that
// ends a drag is swallowed.
import { useCallback, useEffect, useRef, useState } from 'react';

import type { WorkspaceEntry } from '../commands';
import { useSourcesStore } from '../sourcesStore';
import { moveTreeEntry, type TreeNotice } from './entryActions';
import { isAtOrUnder, parentOf } from './treeOrder';

export const DRAG_THRESHOLD_PX = 5;

/** Entries of the top "conversations" folder stay where they are. */
export const isConversationsPath = (path: string): boolean => path.split('/')[0].toLowerCase() === 'conversations';

/** The folder an entry may be moved into, or null when that would do nothing or is impossible. */
export function validMoveTarget(entry: { path: string; isDir: boolean }, dir: string | null): string | null {
  if (dir === null || dir === parentOf(entry.path)) return null;
  if (dir !== '' && isAtOrUnder(dir, entry.path)) return null;
  return dir;
}

/** The tree folder under a window point: "" for the workspace area, null outside the tree. */
export function folderAt(x: number, y: number, root: HTMLElement | null): string | null {
  const element = document.elementFromPoint(x, y);
  if (!root || !element || !root.contains(element)) return null;
  const folder = element.closest<HTMLElement>('[data-drop-dir]');
  return folder ? (folder.dataset.dropDir ?? '') : null;
}

export interface TreeDrag {
  label: { entry: WorkspaceEntry; x: number; y: number } | null;
  target: string | null;
  pressRow(e: React.PointerEvent, entry: WorkspaceEntry): void;
  takeSwallowedClick(): boolean;
}

export function useTreeDrag(root: React.RefObject<HTMLElement | null>, notify: (notice: TreeNotice) => void): TreeDrag {
  const press = useRef<{ entry: WorkspaceEntry; x: number; y: number; active: boolean } | null>(null);
  const swallow = useRef(false);
  const [label, setLabel] = useState<TreeDrag['label']>(null);
  const [target, setTarget] = useState<string | null>(null);

  const end = useCallback(() => {
    press.current = null;
    setLabel(null);
    setTarget(null);
    const s = useSourcesStore.getState();
    s.setDragging(null);
    s.setOverTabs(false);
  }, []);

  useEffect(() => {
    const overTabs = (x: number, y: number) => !!document.elementFromPoint(x, y)?.closest('[data-tab-drop]');
    const onMove = (e: PointerEvent) => {
      const p = press.current;
      if (!p) return;
      if (!p.active) {
        if (Math.hypot(e.clientX - p.x, e.clientY - p.y) < DRAG_THRESHOLD_PX) return;
        p.active = true;
        useSourcesStore.getState().setDragging(p.entry.path);
      }
      setLabel({ entry: p.entry, x: e.clientX, y: e.clientY });
      setTarget(validMoveTarget(p.entry, folderAt(e.clientX, e.clientY, root.current)));
      const tabs = !p.entry.isDir && overTabs(e.clientX, e.clientY);
      if (useSourcesStore.getState().overTabs !== tabs) useSourcesStore.getState().setOverTabs(tabs);
    };
    const onUp = (e: PointerEvent) => {
      const p = press.current;
      if (!p) return;
      if (!p.active) {
        press.current = null;
        return;
      }
      swallow.current = true;
      setTimeout(() => (swallow.current = false), 0);
      const entry = p.entry;
      const dir = validMoveTarget(entry, folderAt(e.clientX, e.clientY, root.current));
      const onTabs = overTabs(e.clientX, e.clientY);
      const onGroup = !!document.elementFromPoint(e.clientX, e.clientY)?.closest('[data-conversations-group]');
      end();
      if (onTabs) {
        if (entry.isDir) notify({ key: 'desktop.sources.folderNoTab' });
        else useSourcesStore.getState().openInNewTab(entry.path);
      } else if (onGroup) {
        notify({ key: 'desktop.sources.dropNotHere' });
      } else if (dir !== null) {
        void moveTreeEntry(entry.path, dir, entry.isDir).then((outcome) => {
          if ('notice' in outcome && outcome.notice) notify(outcome.notice);
        });
      }
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
    window.addEventListener('pointercancel', end);
    return () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
      window.removeEventListener('pointercancel', end);
    };
  }, [root, notify, end]);

  return {
    label,
    target,
    pressRow(e, entry) {
      if (e.button !== 0 || isConversationsPath(entry.path) || (e.target as Element).closest('input')) return;
      press.current = { entry, x: e.clientX, y: e.clientY, active: false };
    },
    takeSwallowedClick() {
      const was = swallow.current;
      swallow.current = false;
      return was;
    },
  };
}
