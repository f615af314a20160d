// The four highlight colours of annotations and the one last picked, shared by
// page annotations and the highlights of the sources readers.
import type { AnnotationColor } from '../markdown/annotations';
import { readStored, writeStored } from '../../model/localStore';

export type { AnnotationColor };

export const ANNOTATION_COLORS: readonly AnnotationColor[] = ['powder', 'sage', 'sand', 'blush'];

export const ANNOTATION_COLOR_KEY = 'zemro.annotColor';

/** Any value that is not one of the four colours reads as powder. */
export function normalizeAnnotationColor(value: unknown): AnnotationColor {
  return ANNOTATION_COLORS.includes(value as AnnotationColor) ? (value as AnnotationColor) : 'powder';
}

export function annotationColor(): AnnotationColor {
  return normalizeAnnotationColor(readStored(ANNOTATION_COLOR_KEY));
}

export function setAnnotationColor(color: AnnotationColor): void {
  // The colour is only a convenience for the next highlight: a refused write is fine.
  writeStored(ANNOTATION_COLOR_KEY, normalizeAnnotationColor(color));
}
