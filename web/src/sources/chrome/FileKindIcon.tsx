// The small icon of a file kind, coloured by "--fk-" + kind; web tabs show a globe.
import type { FileKind } from '../fileKinds';

const SHAPES: Partial<Record<FileKind | 'globe', string>> = {
  globe: 'M8 1.5a6.5 6.5 0 1 0 0 13 6.5 6.5 0 0 0 0-13Zm-6.5 6.5h13M8 1.5c2 2 2 11 0 13M8 1.5c-2 2-2 11 0 13',
  image: 'M2.5 3.5h11v9h-11zM2.5 10.5l3-3 3 3 2-2 3 3',
  video: 'M2.5 4h8v8h-8zM10.5 7l3-2v6l-3-2',
  audio: 'M6 11.5V3.5l6-1.5v8M6 11.5a1.5 1.5 0 1 1-3 0 1.5 1.5 0 0 1 3 0ZM12 10a1.5 1.5 0 1 1-3 0 1.5 1.5 0 0 1 3 0Z',
};
const PAGE = 'M4 1.5h5.5l3 3v10H4zM9.5 1.5v3h3';

export function FileKindIcon({ kind }: { kind: FileKind | 'globe' }) {
  return (
    <svg className="zs-fk-icon" width="14" height="14" viewBox="0 0 16 16" fill="none" stroke={`var(--fk-${kind}, currentColor)`} strokeWidth="1.4" strokeLinejoin="round" aria-hidden="true" data-kind={kind}>
      <path d={SHAPES[kind] ?? PAGE} />
    </svg>
  );
}
