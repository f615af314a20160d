// The one cell editor a window has open at a time, so that a reload of its
// path can commit what is being typed before the file is read again.

interface OpenCell {
  path: string;
  commit(): void;
}

let open: OpenCell | null = null;

/** Records the open cell editor; answers the function that forgets it again. */
export function holdOpenCell(cell: OpenCell): () => void {
  open = cell;
  return () => {
    if (open === cell) open = null;
  };
}

/** Commits the open cell editor when it belongs to `path`. */
export function commitOpenCell(path: string): void {
  if (open?.path === path) open.commit();
}

/** Whether a cell of `path` is being edited. */
export const isEditingCell = (path: string): boolean => open?.path === path;
