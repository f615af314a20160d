// The list of a page's annotations under its body, unanchored ones last.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { Annotation } from '../../model/types';
import { languageDisplayName } from '../../model/language';
import { normalizeAnnotationColor } from './colors';

export interface PageNotesProps {
  annotations: readonly Pick<Annotation, 'id' | 'quote' | 'note' | 'lang' | 'color'>[];
  orphanIds: ReadonlySet<string> | readonly string[];
  onOpen: (id: string) => void;
}

export function PageNotes({ annotations, orphanIds, onOpen }: PageNotesProps) {
  const { t, i18n } = useTranslation();
  const [open, setOpen] = useState(false);
  if (annotations.length === 0) return null;
  const orphans = new Set(orphanIds);
  const ordered = [...annotations.filter((a) => !orphans.has(a.id)), ...annotations.filter((a) => orphans.has(a.id))];
  return (
    <section className="zemro-page-notes" data-zemro-nosource="">
      <button type="button" className="zemro-page-notes-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        {t('annot.pageNotes', { count: annotations.length })}
      </button>
      {open && (
        <ul className="zemro-page-notes-list">
          {ordered.map((a) => {
            const orphan = orphans.has(a.id);
            return (
              <li key={a.id}>
                <button type="button" className="zemro-page-note" data-annot-id={a.id} data-annot-color={normalizeAnnotationColor(a.color)} onClick={() => onOpen(a.id)}>
                  <span className="zemro-page-note-meta">
                    {a.lang ? languageDisplayName(a.lang, i18n.language) : t('annot.langOriginal')}
                    {orphan && <span className="zemro-page-note-orphan"> · {t('annot.orphan')}</span>}
                  </span>
                  <em className={orphan ? 'zemro-page-note-quote is-orphan' : 'zemro-page-note-quote'}>{a.quote}</em>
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
