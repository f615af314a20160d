// The file panel: the workspace menu, then the tree (a slot), with a handle on
// its right edge that resizes it by dragging or by the arrow keys.
import type { VaultStatus } from '../../desktop/vault';
import { useSourcesSlot } from '../slots';
import { DEFAULT_PANEL_WIDTH, PANEL_KEY_STEP, useFilePanel } from './filePanel';
import { ResizeHandle } from './ResizeHandle';
import { WorkspaceMenu } from './WorkspaceMenu';

export function FilePanel({ status }: { status: VaultStatus }) {
  const width = useFilePanel((s) => s.width);
  const Tree = useSourcesSlot('tree');
  const resize = (next: number) => useFilePanel.getState().resize(next, window.innerWidth);
  const commit = () => useFilePanel.getState().commitWidth();

  return (
    <aside className="zs-filepanel" style={{ width }} data-file-panel="">
      <WorkspaceMenu status={status} />
      <div className="zs-filepanel-tree">{Tree && <Tree />}</div>
      <ResizeHandle
        className="zs-filepanel-handle"
        data-panel-handle=""
        width={width}
        grows="right"
        keyStep={PANEL_KEY_STEP}
        resize={resize}
        commit={commit}
        reset={() => {
          resize(DEFAULT_PANEL_WIDTH);
          commit();
        }}
      />
    </aside>
  );
}
