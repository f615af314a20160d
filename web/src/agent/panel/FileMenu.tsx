// The "@ file" menu: the workspace's files, folder by folder from the root,
// until 300 are found; the shown file is tagged "open", mentioned ones "added".
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { listWorkspace, type WorkspaceEntry } from '../../sources/commands';
import { useMenuDismiss } from './menus';

export const FILE_MENU_LIMIT = 300;

/** The workspace's files breadth-first, in the host's order per folder, at most `limit`. */
export async function filesBreadthFirst(list: (dir: string) => Promise<WorkspaceEntry[]>, limit = FILE_MENU_LIMIT): Promise<string[]> {
  const files: string[] = [];
  const folders = [''];
  while (folders.length > 0 && files.length < limit) {
    const dir = folders.shift()!;
    let entries: WorkspaceEntry[];
    try {
      entries = await list(dir);
    } catch {
      continue;
    }
    for (const entry of entries) {
      if (entry.isDir) folders.push(entry.path);
      else if (files.length < limit) files.push(entry.path);
    }
  }
  return files;
}

export function FileMenu({ shown, mentioned, onChoose, onOpenChange }: { shown: string | null; mentioned: readonly string[]; onChoose(path: string): void; onOpenChange(open: boolean): void }) {
  const { t } = useTranslation();
  const [files, setFiles] = useState<string[] | null>(null);
  const [open, setOpenState] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const setOpen = useCallback(
    (next: boolean) => {
      setOpenState(next);
      onOpenChange(next);
    },
    [onOpenChange],
  );
  const close = useCallback(() => setOpen(false), [setOpen]);
  useMenuDismiss(open, box, close);
  useEffect(() => {
    if (!open) return;
    let live = true;
    setFiles(null);
    void filesBreadthFirst(listWorkspace).then((found) => live && setFiles(found));
    return () => {
      live = false;
    };
  }, [open]);
  return (
    <div className="za-menu-anchor" ref={box}>
      <button type="button" className="za-chip za-chip-add" data-file-menu-button="" aria-expanded={open} onClick={() => setOpen(!open)}>
        @ {t('desktop.agent.panel.file')}
      </button>
      {open && (
        <div className="za-menu za-menu-up za-file-menu" role="menu" data-file-menu="">
          {files !== null && files.length === 0 && <div className="za-menu-note">{t('desktop.agent.panel.noFiles')}</div>}
          {(files ?? []).map((path) => (
            <button
              type="button"
              key={path}
              className="za-menu-row"
              data-file-choice={path}
              onClick={() => {
                setOpen(false);
                onChoose(path);
              }}
            >
              <span className="za-menu-name">{path}</span>
              {path === shown && <span className="za-tag">{t('desktop.agent.panel.tagOpen')}</span>}
              {path !== shown && mentioned.includes(path) && <span className="za-tag">{t('desktop.agent.panel.tagAdded')}</span>}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
