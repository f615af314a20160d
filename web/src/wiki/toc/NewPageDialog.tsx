// The new-page dialog of the contents page: a page with a title in a chapter,
// or, with a chapter and no title, an empty chapter after a confirmation.
import { useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import type { WikiNode } from '../../model/types';
import { useAppStore } from '../../store/appStore';
import { DialogFrame } from './tocParts';
import { chapterSegments, clampChapterPath } from '../../model/chapterPath';

export interface NewPageDialogProps {
  /** A chapter fixed by a chapter's add button; null lets the user type one. */
  fixedChapter: string | null;
  onClose: () => void;
  onCreated: (page: WikiNode) => void;
}

/** Every chapter path of the volume and all its prefixes, the empty chapters included, sorted. */
export function chapterSuggestions(pages: readonly Pick<WikiNode, 'categoryPath'>[], emptyCategories: readonly string[]): string[] {
  const out = new Set<string>();
  for (const path of [...pages.map((page) => page.categoryPath), ...emptyCategories]) {
    const segments = chapterSegments(path);
    for (let i = 1; i <= segments.length; i++) out.add(segments.slice(0, i).join('/'));
  }
  return [...out].sort();
}

export function NewPageDialog({ fixedChapter, onClose, onCreated }: NewPageDialogProps) {
  const { t } = useTranslation();
  const nodes = useAppStore((s) => s.nodes);
  const activeTreeId = useAppStore((s) => s.activeTreeId);
  const volume = useAppStore((s) => s.trees.find((tree) => tree.id === s.activeTreeId));
  const [category, setCategory] = useState('');
  const [title, setTitle] = useState('');
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);
  const [suggesting, setSuggesting] = useState(false);
  const titleRef = useRef<HTMLInputElement>(null);

  const fixed = fixedChapter !== null ? clampChapterPath(fixedChapter) : null;
  const suggestions = useMemo(
    () =>
      chapterSuggestions(
        nodes.filter((page) => page.treeId === activeTreeId),
        volume?.emptyCategories ?? [],
      ),
    [nodes, activeTreeId, volume?.emptyCategories],
  );
  const typed = category.trim().toLowerCase();
  const shown = suggestions.filter((path) => path.toLowerCase().includes(typed));

  const trimmedTitle = title.trim();
  const trimmedCategory = (fixed ?? category).trim();
  const outcome: 'page' | 'chapter' | null = trimmedTitle !== '' ? 'page' : fixed === null && trimmedCategory !== '' ? 'chapter' : null;

  const submit = async () => {
    if (busy || outcome === null) return;
    if (outcome === 'chapter') {
      setConfirming(true);
      return;
    }
    setBusy(true);
    try {
      const page = await useAppStore.getState().createNode({ title: trimmedTitle, categoryPath: fixed ?? category });
      onClose();
      onCreated(page);
    } finally {
      setBusy(false);
    }
  };

  const createChapter = async () => {
    setBusy(true);
    try {
      await useAppStore.getState().createEmptyCategory(category);
      onClose();
    } finally {
      setBusy(false);
    }
  };

  const edited = () => setConfirming(false);
  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      void submit();
    }
  };

  return (
    <DialogFrame name="new-page" title={t('toc.newPageTitle')} busy={busy} onClose={onClose}>
      <label className="zt-field">
        <span className="zt-field-label">{t('toc.newPageCategoryLabel')}</span>
        {fixed !== null ? (
          <input className="zt-input" value={fixed} readOnly data-new-page-category="" />
        ) : (
          <span className="zt-suggest">
            <input
              className="zt-input"
              value={category}
              autoFocus
              placeholder={t('toc.newPageCategoryPlaceholder')}
              data-new-page-category=""
              onFocus={() => setSuggesting(true)}
              onBlur={() => setSuggesting(false)}
              onChange={(e) => {
                setCategory(e.target.value);
                setSuggesting(true);
                edited();
              }}
              onKeyDown={(e) => {
                // The first Escape closes the suggestions; the dialog takes the next one.
                if (e.key === 'Escape' && suggesting && shown.length > 0) {
                  e.preventDefault();
                  setSuggesting(false);
                  return;
                }
                onKey(e);
              }}
            />
            {suggesting && shown.length > 0 && (
              <ul className="zt-suggest-list" role="listbox">
                {shown.map((path) => (
                  <li key={path}>
                    <button
                      type="button"
                      role="option"
                      aria-selected={false}
                      onMouseDown={(e) => {
                        e.preventDefault();
                        setCategory(path);
                        edited();
                      }}
                    >
                      {path}
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </span>
        )}
        {fixed === null && <span className="zt-field-hint">{t('toc.newPageCategoryHint')}</span>}
      </label>
      <label className="zt-field">
        <span className="zt-field-label">{t('toc.newPageTitleLabel')}</span>
        <input
          ref={titleRef}
          className="zt-input"
          value={title}
          autoFocus={fixed !== null}
          placeholder={t('toc.newPageTitlePlaceholder')}
          data-new-page-title=""
          onChange={(e) => {
            setTitle(e.target.value);
            edited();
          }}
          onKeyDown={onKey}
        />
      </label>
      {confirming ? (
        <div className="zt-confirm" data-new-chapter-confirm="">
          <p>
            {t('toc.newCategoryConfirmLead')} <b>{clampChapterPath(category)}</b>
          </p>
          <p className="zt-muted">{t('toc.newCategoryConfirmSub')}</p>
          <div className="zs-dialog-actions">
            <button type="button" className="zs-btn zq-press" disabled={busy} onClick={() => setConfirming(false)}>
              {t('common.cancel')}
            </button>
            <button type="button" className="zs-btn zs-btn-primary zq-press" disabled={busy} onClick={() => void createChapter()}>
              {t('toc.newCategoryConfirmYes')}
            </button>
          </div>
        </div>
      ) : (
        <div className="zs-dialog-actions">
          <button type="button" className="zs-btn zq-press" disabled={busy} onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button
            type="button"
            className="zs-btn zs-btn-primary zq-press"
            disabled={busy || outcome === null}
            data-new-page-create=""
            onClick={() => void submit()}
          >
            {t('toc.newPageCreate')}
          </button>
        </div>
      )}
    </DialogFrame>
  );
}
