// Zoom rules shared by the diagram viewport and the animation frame.

export const ZOOM_STEPS = [0.25, 0.5, 0.75, 1, 1.5, 2, 3, 4] as const;
export const MIN_ZOOM = 0.25;
export const MAX_ZOOM = 4;
/** Inline, a wide drawing is never shrunk below this; it scrolls sideways instead. */
export const INLINE_FIT_FLOOR = 0.8;
export const FULLSCREEN_MARGIN = 2;

export function clampZoom(zoom: number): number {
  if (typeof zoom !== 'number' || Number.isNaN(zoom)) return 1;
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));
}

export function inlineFit(naturalWidth: number, width: number): number {
  if (naturalWidth <= width) return 1;
  const ratio = width / naturalWidth;
  return ratio >= INLINE_FIT_FLOOR ? ratio : INLINE_FIT_FLOOR;
}

export function fullscreenFit(naturalWidth: number, width: number, naturalHeight?: number, height?: number): number {
  let fit = Math.min(1, Math.max(1, width - FULLSCREEN_MARGIN) / naturalWidth);
  if (naturalHeight !== undefined && naturalHeight > 0 && height !== undefined && height > 0) {
    fit = Math.min(fit, Math.max(1, height - FULLSCREEN_MARGIN) / naturalHeight);
  }
  return fit;
}

export function zoomInFrom(zoom: number): number {
  return ZOOM_STEPS.find((step) => step > zoom + 1e-6) ?? MAX_ZOOM;
}

export function zoomOutFrom(zoom: number): number {
  const below = ZOOM_STEPS.filter((step) => step < zoom - 1e-6);
  return below.length > 0 ? below[below.length - 1] : Math.min(zoom, MIN_ZOOM);
}
