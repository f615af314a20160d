// The notes of a file under its text: closed at first; anchored notes first,
// the ones whose text is gone struck through and last.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';

import { normalizeAnnotationColor } from '../../wiki/annotationCapture';
import type { FileAnnotation } from './fileAnnotationStore';
import './fileNotes.css';

export interface FileNotesListProps {
  annotations: readonly FileAnnotation[];
  orphans: ReadonlySet<string>;
  /** The line of a note's start in a text view; undefined elsewhere. */
  lineOf?: (id: string) => number | undefined;
  onOpen: (id: string, row: HTMLElement) => void;
}

export function FileNotesList({ annotations, orphans, lineOf, onOpen }: FileNotesListProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  if (annotations.length === 0) return null;
  const ordered = [...annotations.filter((a) => !orphans.has(a.id)), ...annotations.filter((a) => orphans.has(a.id))];
  return (
    <section className="zemro-page-notes zn-file-notes" data-zemro-nosource="" data-file-notes="">
      <button type="button" className="zemro-page-notes-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        {t('desktop.sources.fileNotes', { count: annotations.length })}
      </button>
      {open && (
        <ul className="zemro-page-notes-list">
          {ordered.map((a) => {
            const orphan = orphans.has(a.id);
            const line = orphan ? undefined : lineOf?.(a.id);
            return (
              <li key={a.id}>
                <button
                  type="button"
                  className="zemro-page-note"
                  data-annot-id={a.id}
                  data-annot-color={normalizeAnnotationColor(a.color)}
                  data-orphan={orphan || undefined}
                  onClick={(e) => onOpen(a.id, e.currentTarget)}
                >
                  {(orphan || line !== undefined) && (
                    <span className="zemro-page-note-meta">{orphan ? t('annot.orphan') : t('desktop.sources.lineLabel', { line })}</span>
                  )}
                  <em className={`zemro-page-note-quote zn-file-note-quote${orphan ? ' is-orphan' : ''}`}>{a.quote}</em>
                  {a.note.trim() && <span className="zemro-page-note-text">{a.note}</span>}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
