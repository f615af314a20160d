// Chapter picker: the active volume's chapters one level at a time, with a
// field for a new sub-chapter, so a chosen chapter is at most two levels deep.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { MAX_CHAPTER_DEPTH } from '../../model/chapterPath';

interface Props {
  /** Chapter paths of the active volume (pages' and empty ones). */
  chapters: readonly string[];
  value: string;
  allowAuto: boolean;
  onChange: (path: string) => void;
}

interface Level {
  name: string;
  path: string;
  children: number;
}

function levelOf(chapters: readonly string[], parent: string): Level[] {
  const depth = parent === '' ? 0 : parent.split('/').length;
  const byName = new Map<string, Set<string>>();
  for (const chapter of chapters) {
    const parts = chapter.split('/').filter(Boolean);
    if (parts.length <= depth || (parent !== '' && parts.slice(0, depth).join('/') !== parent)) continue;
    const name = parts[depth];
    const kids = byName.get(name) ?? new Set<string>();
    if (parts.length > depth + 1 && depth + 1 < MAX_CHAPTER_DEPTH) kids.add(parts[depth + 1]);
    byName.set(name, kids);
  }
  return [...byName]
    .map(([name, kids]) => ({ name, path: parent ? `${parent}/${name}` : name, children: kids.size }))
    .sort((a, b) => a.name.localeCompare(b.name));
}

export function ChapterPicker({ chapters, value, allowAuto, onChange }: Props) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [parent, setParent] = useState('');
  const [adding, setAdding] = useState(false);
  const [name, setName] = useState('');
  const root = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const level = useMemo(() => levelOf(chapters, parent), [chapters, parent]);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        setOpen(false);
      }
    };
    const onDown = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('mousedown', onDown);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('mousedown', onDown);
    };
  }, [open]);

  // The list stays inside the window, 8 pixels from its edges.
  useLayoutEffect(() => {
    const el = list.current;
    if (!open || !el) return;
    el.style.transform = '';
    const box = el.getBoundingClientRect();
    let dx = 0;
    let dy = 0;
    if (box.right > window.innerWidth - 8) dx = window.innerWidth - 8 - box.right;
    if (box.left + dx < 8) dx = 8 - box.left;
    if (box.bottom > window.innerHeight - 8) dy = window.innerHeight - 8 - box.bottom;
    if (dx || dy) el.style.transform = `translate(${dx}px, ${dy}px)`;
  });

  const choose = (path: string) => {
    onChange(path);
    setOpen(false);
    setAdding(false);
  };
  const addTyped = () => {
    const typed = name.trim().replace(/\//g, ' ').trim();
    if (typed === '') return;
    choose(parent ? `${parent}/${typed}` : typed);
    setName('');
  };
  const depth = parent === '' ? 0 : parent.split('/').length;

  return (
    <div className="zi-picker" ref={root}>
      <button
        type="button"
        className="zi-picker-button"
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => {
          setParent('');
          setOpen((o) => !o);
        }}
      >
        {value ? value.split('/').join(' › ') : t('ingest.picker.auto')}
      </button>
      {open && (
        <div className="zi-picker-list" ref={list} role="listbox">
          {parent !== '' && (
            <div className="zi-picker-crumbs">
              <button type="button" onClick={() => setParent(parent.split('/').slice(0, -1).join('/'))}>
                {t('ingest.picker.back')}
              </button>
              <span>{parent.split('/').join(' › ')}</span>
            </div>
          )}
          {parent === '' && allowAuto && (
            <label className="zi-picker-row">
              <input type="radio" checked={value === ''} onChange={() => choose('')} />
              <span>{t('ingest.picker.auto')}</span>
            </label>
          )}
          {level.length === 0 && <p className="zi-muted">{t('ingest.picker.noSub')}</p>}
          {level.map((entry) => (
            <div key={entry.path} className="zi-picker-row">
              <input type="radio" aria-label={entry.name} checked={value === entry.path} onChange={() => choose(entry.path)} />
              <button
                type="button"
                onClick={() => (entry.children > 0 && depth + 1 < MAX_CHAPTER_DEPTH ? setParent(entry.path) : choose(entry.path))}
              >
                {entry.name}
                {entry.children > 0 && depth + 1 < MAX_CHAPTER_DEPTH && <span className="zi-count"> {entry.children} ›</span>}
              </button>
            </div>
          ))}
          {depth < MAX_CHAPTER_DEPTH &&
            (adding ? (
              <div className="zi-picker-new">
                <input
                  autoFocus
                  value={name}
                  placeholder={t('ingest.picker.newPlaceholder')}
                  onChange={(e) => setName(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') addTyped();
                  }}
                />
                <button type="button" onClick={addTyped}>
                  {t('ingest.picker.ok')}
                </button>
              </div>
            ) : (
              <button type="button" className="zi-picker-add" onClick={() => setAdding(true)}>
                {t('ingest.picker.newSub')}
              </button>
            ))}
        </div>
      )}
    </div>
  );
}
