// The file panel: the workspace menu, then the tree (a slot), with a handle on
// its right edge that resizes it by dragging or by the arrow keys.
import { useRef } from 'react';
import { useTranslation } from 'react-i18next';

import type { VaultStatus } from '../../desktop/vault';
import { useSourcesSlot } from '../slots';
import { DEFAULT_PANEL_WIDTH, PANEL_KEY_STEP, useFilePanel } from './filePanel';
import { WorkspaceMenu } from './WorkspaceMenu';

export function FilePanel({ status }: { status: VaultStatus }) {
  const { t } = useTranslation();
  const width = useFilePanel((s) => s.width);
  const Tree = useSourcesSlot('tree');
  const start = useRef<{ x: number; width: number } | null>(null);
  const resize = (next: number) => useFilePanel.getState().resize(next, window.innerWidth);
  const commit = () => useFilePanel.getState().commitWidth();

  return (
    <aside className="zs-filepanel" style={{ width }} data-file-panel="">
      <WorkspaceMenu status={status} />
      <div className="zs-filepanel-tree">{Tree ? <Tree /> : <div className="zs-tab-message" data-slot-missing="tree">{t('app.notBuiltYet')}</div>}</div>
      <div
        className="zs-filepanel-handle"
        role="separator"
        aria-orientation="vertical"
        aria-label={t('desktop.agent.resize')}
        title={t('desktop.agent.resize')}
        tabIndex={0}
        data-panel-handle=""
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          start.current = { x: e.clientX, width };
          e.currentTarget.setPointerCapture(e.pointerId);
        }}
        onPointerMove={(e) => start.current && resize(start.current.width + e.clientX - start.current.x)}
        onPointerUp={() => {
          if (!start.current) return;
          start.current = null;
          commit();
        }}
        onPointerCancel={() => (start.current = null)}
        onDoubleClick={() => {
          resize(DEFAULT_PANEL_WIDTH);
          commit();
        }}
        onKeyDown={(e) => {
          if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
          e.preventDefault();
          resize(width + (e.key === 'ArrowRight' ? PANEL_KEY_STEP : -PANEL_KEY_STEP));
        }}
        onKeyUp={(e) => (e.key === 'ArrowLeft' || e.key === 'ArrowRight') && commit()}
      />
    </aside>
  );
}
