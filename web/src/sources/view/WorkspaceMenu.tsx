// The workspace button at the top of the file panel and its menu: the current
// workspace, the recent ones, a new workspace, another folder, and showing
// the folder in the file manager.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { recentWorkspaces, showVaultFolder, type RecentWorkspace, type VaultStatus } from '../../desktop/vault';
import { showFolderKey } from '../../shell/i18n/desktopTexts';
import { chooserMessageKey, openFolder, openRecent } from './chooser';
import { NewWorkspaceDialog } from './NewWorkspaceDialog';

const baseName = (path: string) => path.replace(/[\\/]+$/, '').split(/[\\/]/).pop() ?? path;

export function WorkspaceMenu({ status }: { status: VaultStatus }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [creating, setCreating] = useState(false);
  const [recent, setRecent] = useState<RecentWorkspace[]>([]);
  const [message, setMessage] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const path = status.workspacePath ?? '';
  const name = status.workspace ?? baseName(path);

  useEffect(() => {
    if (!open) return;
    recentWorkspaces().then(setRecent, () => setRecent([]));
    const onPress = (e: PointerEvent) => box.current && !box.current.contains(e.target as Node) && setOpen(false);
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(false);
    document.addEventListener('pointerdown', onPress, true);
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('pointerdown', onPress, true);
      document.removeEventListener('keydown', onKey, true);
    };
  }, [open]);

  const run = async (step: () => Promise<string | null>) => {
    setOpen(false);
    setMessage(null);
    const refused = await step();
    if (refused) setMessage(t(chooserMessageKey(refused)));
  };

  const others = recent.filter((w) => w.path.toLowerCase() !== path.toLowerCase());

  return (
    <div ref={box} className="zs-wsmenu" data-workspace-menu="" data-tour="workspaceSetup">
      <button type="button" className="zs-wsmenu-btn" title={`${name}\n${path}`} aria-expanded={open} data-workspace-button="" onClick={() => setOpen(!open)}>
        <span className="zs-wsmenu-label">{t('desktop.workspace.label')}</span>
        <span className="zs-wsmenu-name">{name}</span>
      </button>
      {open && (
        <div className="zs-menu zs-wsmenu-list" role="menu">
          <div className="zs-wsmenu-current">
            <strong>{name}</strong>
            <span>{path}</span>
          </div>
          {others.map((w) => (
            <button
              key={w.path}
              type="button"
              role="menuitem"
              className="zs-menu-item"
              disabled={!w.exists}
              title={w.path}
              data-recent-workspace={w.path}
              onClick={() => void run(() => openRecent(w.path))}
            >
              <span className="zs-menu-label">{w.name}</span>
              {!w.exists && <span className="zs-menu-hint">{t('desktop.workspace.missingFolder')}</span>}
            </button>
          ))}
          <button type="button" role="menuitem" className="zs-menu-item is-separated" onClick={() => (setOpen(false), setCreating(true))}>
            <span className="zs-menu-label">{t('desktop.workspace.newWorkspace')}</span>
          </button>
          <button type="button" role="menuitem" className="zs-menu-item" onClick={() => void run(openFolder)}>
            <span className="zs-menu-label">{t('desktop.workspace.openFolder')}</span>
          </button>
          <button type="button" role="menuitem" className="zs-menu-item" onClick={() => void run(async () => (await showVaultFolder('workspace').catch(() => null), null))}>
            <span className="zs-menu-label">{t(showFolderKey())}</span>
          </button>
        </div>
      )}
      {message && (
        <p className="zs-chooser-message" role="alert" data-chooser-message="">
          {message}
        </p>
      )}
      {creating && <NewWorkspaceDialog sourcesRoot={status.sourcesRoot} onClose={() => setCreating(false)} />}
    </div>
  );
}
