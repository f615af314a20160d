import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { resetPdfAnnotations, setPdfAnnotationRepository, usePdfAnnotations, type PdfAnnotation, type PdfAnnotationRepository } from './annotationStore';

function memoryRepository(rows: PdfAnnotation[] = []) {
  const saved = new Map(rows.map((r) => [r.id, r]));
  const repo = {
    fail: false,
    listPdfAnnotations: vi.fn(async (fp: string) => [...saved.values()].filter((r) => r.fingerprint === fp)),
    putPdfAnnotation: vi.fn(async (a: PdfAnnotation) => {
      if (repo.fail) throw new Error('disk full');
      saved.set(a.id, a);
    }),
    deletePdfAnnotation: vi.fn(async (id: string) => {
      if (repo.fail) throw new Error('disk full');
      saved.delete(id);
    }),
    saved,
  } satisfies PdfAnnotationRepository & Record<string, unknown>;
  return repo;
}

const input = { fingerprint: 'fp', page: 2, rects: [[1, 2, 3, 4]] as [number, number, number, number][], quote: 'a quote', color: 'sage' as const, path: 'a.pdf' };
const list = () => usePdfAnnotations.getState().byFingerprint.fp ?? [];

beforeEach(() => resetPdfAnnotations());
afterEach(() => setPdfAnnotationRepository(null));

describe('PDF annotation store', () => {
  it('adds, updates and removes through the repository, keeping page order', async () => {
    const repo = memoryRepository();
    setPdfAnnotationRepository(repo);
    const { add, update, remove } = usePdfAnnotations.getState();
    const later = await add(input);
    const earlier = await add({ ...input, page: 1 });
    expect(later).toMatchObject({ note: '', fingerprint: 'fp' });
    expect(later.createdAt).toBe(later.updatedAt);
    expect(list().map((a) => a.id)).toEqual([earlier.id, later.id]);

    await update(later.id, { note: 'why' });
    expect(repo.saved.get(later.id)?.note).toBe('why');
    await remove(earlier.id);
    expect(list().map((a) => a.id)).toEqual([later.id]);
    expect([...repo.saved.keys()]).toEqual([later.id]);
  });

  it.each([
    { action: 'add', run: () => usePdfAnnotations.getState().add(input) },
    { action: 'update', run: (id: string) => usePdfAnnotations.getState().update(id, { note: 'lost', color: 'blush' }) },
    { action: 'remove', run: (id: string) => usePdfAnnotations.getState().remove(id) },
  ])('undoes $action when the repository refuses it', async ({ run }) => {
    const repo = memoryRepository();
    setPdfAnnotationRepository(repo);
    const kept = await usePdfAnnotations.getState().add(input);
    const before = list();
    repo.fail = true;
    await expect(run(kept.id)).rejects.toThrow('disk full');
    expect(list()).toEqual(before);
  });

  it('loads once per fingerprint, shares a running load and keeps rows added meanwhile', async () => {
    const stored: PdfAnnotation = { ...input, id: 'stored', note: '', createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z' };
    const repo = memoryRepository([stored]);
    setPdfAnnotationRepository(repo);
    const { load, add } = usePdfAnnotations.getState();
    const first = load('fp');
    const second = load('fp');
    const added = await add(input);
    await Promise.all([first, second]);
    await load('fp');
    expect(repo.listPdfAnnotations).toHaveBeenCalledTimes(1);
    expect(list().map((a) => a.id).sort()).toEqual([added.id, 'stored'].sort());
  });

  it('logs a failed load and leaves the list empty', async () => {
    const repo = memoryRepository();
    repo.listPdfAnnotations.mockRejectedValueOnce(new Error('locked'));
    setPdfAnnotationRepository(repo);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await usePdfAnnotations.getState().load('fp');
    expect(warn).toHaveBeenCalledWith('[pdf] highlights not loaded', expect.any(Error));
    expect(list()).toEqual([]);
    warn.mockRestore();
  });
});
