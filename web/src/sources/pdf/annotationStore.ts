// The window's PDF highlights, by document fingerprint. Every action changes
// memory first, then the repository; a refused write undoes the memory change
// and the error reaches the caller. Loads happen once per fingerprint.
import { create } from 'zustand';

import type { AnnotationColor } from '../../wiki/annotationCapture';
import type { PdfRect } from './geometry';

export interface PdfAnnotation {
  id: string;
  fingerprint: string;
  /** 1-based. */
  page: number;
  rects: PdfRect[];
  quote: string;
  color: AnnotationColor;
  note: string;
  path: string;
  createdAt: string;
  updatedAt: string;
}

/** What the store needs of the repository. */
export interface PdfAnnotationRepository {
  listPdfAnnotations(fingerprint: string): Promise<PdfAnnotation[]>;
  putPdfAnnotation(annotation: PdfAnnotation): Promise<void>;
  deletePdfAnnotation(id: string): Promise<void>;
}

let repository: PdfAnnotationRepository | null = null;

/** Handed over once by the desktop layer. */
export function setPdfAnnotationRepository(repo: PdfAnnotationRepository | null): void {
  repository = repo;
}

function repo(): PdfAnnotationRepository {
  if (!repository) throw new Error('no PDF annotation repository');
  return repository;
}

const order = (a: PdfAnnotation, b: PdfAnnotation) =>
  a.page - b.page || (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

interface PdfAnnotationState {
  byFingerprint: Record<string, PdfAnnotation[]>;
  load(fingerprint: string): Promise<void>;
  add(input: Pick<PdfAnnotation, 'fingerprint' | 'page' | 'rects' | 'quote' | 'color' | 'path'> & { note?: string }): Promise<PdfAnnotation>;
  update(id: string, patch: { note?: string; color?: AnnotationColor }): Promise<void>;
  remove(id: string): Promise<void>;
}

const loads = new Map<string, Promise<void>>();

function uuid(): string {
  return globalThis.crypto.randomUUID();
}

export const usePdfAnnotations = create<PdfAnnotationState>()((set, get) => {
  const put = (fingerprint: string, change: (list: PdfAnnotation[]) => PdfAnnotation[]) =>
    set((s) => ({ byFingerprint: { ...s.byFingerprint, [fingerprint]: change(s.byFingerprint[fingerprint] ?? []).sort(order) } }));
  const find = (id: string): PdfAnnotation | undefined => {
    for (const list of Object.values(get().byFingerprint)) {
      const hit = list.find((a) => a.id === id);
      if (hit) return hit;
    }
    return undefined;
  };

  return {
    byFingerprint: {},

    load(fingerprint) {
      const known = loads.get(fingerprint);
      if (known) return known;
      const run = (async () => {
        try {
          const rows = await repo().listPdfAnnotations(fingerprint);
          // Rows added in memory while the load ran stay.
          put(fingerprint, (list) => [...rows.filter((r) => !list.some((a) => a.id === r.id)), ...list]);
        } catch (error) {
          console.warn('[pdf] highlights not loaded', error);
          loads.delete(fingerprint);
        }
      })();
      loads.set(fingerprint, run);
      return run;
    },

    async add(input) {
      const now = new Date().toISOString();
      const annotation: PdfAnnotation = { ...input, note: input.note ?? '', id: uuid(), createdAt: now, updatedAt: now };
      put(annotation.fingerprint, (list) => [...list, annotation]);
      try {
        await repo().putPdfAnnotation(annotation);
      } catch (error) {
        put(annotation.fingerprint, (list) => list.filter((a) => a.id !== annotation.id));
        throw error;
      }
      return annotation;
    },

    async update(id, patch) {
      const before = find(id);
      if (!before) return;
      const after: PdfAnnotation = { ...before, ...patch, updatedAt: new Date().toISOString() };
      put(before.fingerprint, (list) => list.map((a) => (a.id === id ? after : a)));
      try {
        await repo().putPdfAnnotation(after);
      } catch (error) {
        put(before.fingerprint, (list) => list.map((a) => (a.id === id ? before : a)));
        throw error;
      }
    },

    async remove(id) {
      const before = find(id);
      if (!before) return;
      put(before.fingerprint, (list) => list.filter((a) => a.id !== id));
      try {
        await repo().deletePdfAnnotation(id);
      } catch (error) {
        put(before.fingerprint, (list) => [...list, before]);
        throw error;
      }
    },
  };
});

/** Forgets every loaded fingerprint (tests). */
export function resetPdfAnnotations(): void {
  loads.clear();
  usePdfAnnotations.setState({ byFingerprint: {} });
}
