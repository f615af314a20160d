// The four highlight colours of annotations and the one last picked, shared by
// page annotations and the highlights of the sources readers.
import type { AnnotationColor } from '../markdown/annotations';

export type { AnnotationColor };

export const ANNOTATION_COLORS: readonly AnnotationColor[] = ['powder', 'sage', 'sand', 'blush'];

export const ANNOTATION_COLOR_KEY = 'zemro.annotColor';

/** Any value that is not one of the four colours reads as powder. */
export function normalizeAnnotationColor(value: unknown): AnnotationColor {
  return ANNOTATION_COLORS.includes(value as AnnotationColor) ? (value as AnnotationColor) : 'powder';
}

export function annotationColor(): AnnotationColor {
  try {
    return normalizeAnnotationColor(localStorage.getItem(ANNOTATION_COLOR_KEY));
  } catch {
    return 'powder';
  }
}

export function setAnnotationColor(color: AnnotationColor): void {
  try {
    localStorage.setItem(ANNOTATION_COLOR_KEY, normalizeAnnotationColor(color));
  } catch {
    // The colour is only a convenience for the next highlight.
  }
}
