// Frameless windows move by their empty bars: a press on an element marked
// `data-drag-region` (not on a control inside it) drags the window, and a
// double click toggles maximizing.
import { invoke } from '../../desktop/ipc';

export const DRAG_REGION_ATTR = 'data-drag-region';

function isRegion(target: EventTarget | null): boolean {
  return target instanceof Element && target.hasAttribute(DRAG_REGION_ATTR);
}

export function installDragRegions(): () => void {
  const onMouseDown = (e: MouseEvent) => {
    if (e.button !== 0 || !isRegion(e.target)) return;
    if (e.detail === 2) {
      invoke('plugin:window|internal_toggle_maximize').catch(() => {});
    } else if (e.detail === 1) {
      invoke('plugin:window|start_dragging').catch(() => {});
    }
  };
  document.addEventListener('mousedown', onMouseDown);
  return () => document.removeEventListener('mousedown', onMouseDown);
}
