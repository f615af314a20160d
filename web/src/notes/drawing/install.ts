// Puts the drawing tab into the sources view. The drawing library is large, so
// it loads with the first drawing opened; its fonts come from the program's
// own assets, never from a content network.
import { registerLazySlot } from '../../sources/slots';

/** Where the drawing library finds its fonts (the build copies them there). */
export const DRAWING_ASSET_PATH = '/excalidraw/';

export function installDrawingTabs(): void {
  (window as { EXCALIDRAW_ASSET_PATH?: string }).EXCALIDRAW_ASSET_PATH = DRAWING_ASSET_PATH;
  registerLazySlot('drawing', () => import('./DrawingFile').then((m) => m.DrawingFile));
}
