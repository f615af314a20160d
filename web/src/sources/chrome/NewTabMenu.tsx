// The quick opener behind the new-tab button and Ctrl/Cmd+O or P: a new
// note, a workspace file, a web address or a web search.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';

import { listWorkspaceFiles } from '../commands';
import { fileDisplayName, fileKind } from '../fileKinds';
import { useSourcesStore } from '../sourcesStore';
import { FileKindIcon } from './FileKindIcon';
import { FILE_LIST_LIMIT, initialSelection, menuModel, opensInNewTab, type MenuItem } from './newTabMenu';

export interface NewTabMenuProps {
  fromKeyboard: boolean;
  /** Where the menu's top-left corner goes, in viewport pixels. */
  anchor: { x: number; y: number };
  onClose(): void;
}

const folderOf = (path: string) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');

export function NewTabMenu({ fromKeyboard, anchor, onClose }: NewTabMenuProps) {
  const { t } = useTranslation();
  const recent = useSourcesStore((s) => s.recent);
  const [query, setQuery] = useState('');
  const [files, setFiles] = useState<string[] | null>(null);
  // The selection belongs to one query and file list; for a new one it starts afresh, at once.
  const [choice, setChoice] = useState<{ index: number; of: unknown[] }>({ index: 0, of: [] });
  const pendingEnter = useRef<{ ctrl: boolean } | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const model = useMemo(() => menuModel(query, files, recent), [query, files, recent]);
  const current = choice.of[0] === query && choice.of[1] === files;
  const selected = current ? choice.index : initialSelection(model, query, fromKeyboard);
  const setSelected = (next: (index: number) => number) => setChoice({ index: next(selected), of: [query, files] });

  useEffect(() => {
    let live = true;
    listWorkspaceFiles(FILE_LIST_LIMIT).then(
      (entries) => live && setFiles(entries.filter((e) => !e.isDir).map((e) => e.path)),
      () => live && setFiles([]),
    );
    return () => {
      live = false;
    };
  }, []);

  const act = (item: MenuItem | undefined, ctrl: boolean) => {
    if (!item) return;
    const store = useSourcesStore.getState();
    if (item.type === 'newNote') store.startCreate('note', '', { newTab: true });
    else if (item.type === 'file') (opensInNewTab(fromKeyboard, ctrl) ? store.openInNewTab : store.open)(item.path);
    else store.openWeb(item.address);
    onClose();
  };

  // A remembered Enter acts once the file list is there.
  useEffect(() => {
    if (files !== null && pendingEnter.current) {
      const { ctrl } = pendingEnter.current;
      pendingEnter.current = null;
      act(model.items[initialSelection(model, query, fromKeyboard)], ctrl);
    }
    // Only the file list's arrival can complete a remembered Enter.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [files]);

  useEffect(() => {
    const onPress = (e: PointerEvent) => {
      // The new-tab button toggles the menu itself.
      if (e.target instanceof Element && e.target.closest('[data-newtab-button]')) return;
      if (box.current && !box.current.contains(e.target as Node)) onClose();
    };
    document.addEventListener('pointerdown', onPress, true);
    return () => document.removeEventListener('pointerdown', onPress, true);
  }, [onClose]);

  const onKeyDown = (e: KeyboardEvent) => {
    const n = model.items.length;
    if (e.key === 'Escape') {
      e.preventDefault();
      onClose();
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      setSelected((i) => (i + (e.key === 'ArrowDown' ? 1 : n - 1)) % n);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      const ctrl = e.ctrlKey || e.metaKey;
      if (fromKeyboard && query.trim() !== '' && files === null) pendingEnter.current = { ctrl };
      else act(model.items[selected], ctrl);
    }
  };

  const itemText = (item: MenuItem) => {
    if (item.type === 'newNote') return t('desktop.sources.newNote');
    if (item.type === 'address') return t('desktop.sources.web.openAddress', { address: item.address });
    if (item.type === 'search') return t('desktop.sources.web.searchGoogle', { words: item.words });
    return fileDisplayName(item.path);
  };
  const firstFile = model.items.findIndex((item) => item.type === 'file');

  return (
    <div ref={box} className="zs-newtab-menu" style={{ left: anchor.x, top: anchor.y }} data-newtab-menu="" onKeyDown={onKeyDown}>
      <input
        className="zs-newtab-input"
        autoFocus
        value={query}
        aria-label={t('desktop.sources.newTab')}
        placeholder={t('desktop.sources.newTab')}
        onChange={(e) => setQuery(e.target.value)}
      />
      <div className="zs-newtab-items" role="listbox">
        {model.items.map((item, index) => (
          <div key={`${item.type}:${'path' in item ? item.path : 'address' in item ? item.address : ''}`}>
            {item.type === 'file' && index === firstFile && <div className="zs-newtab-heading">{t(`desktop.sources.${model.heading}`)}</div>}
            <div
              role="option"
              aria-selected={index === selected}
              className={`zs-newtab-item${index === selected ? ' is-selected' : ''}`}
              data-newtab-item={item.type}
              data-path={item.type === 'file' ? item.path : undefined}
              onPointerMove={() => index !== selected && setSelected(() => index)}
              onClick={(e) => act(item, e.ctrlKey || e.metaKey)}
            >
              {item.type === 'file' ? <FileKindIcon kind={fileKind(item.path)} /> : <span className="zs-newtab-glyph">{item.type === 'newNote' ? '+' : '↗'}</span>}
              <span className="zs-newtab-name">{itemText(item)}</span>
              {item.type === 'file' && <span className="zs-newtab-folder">{folderOf(item.path)}</span>}
            </div>
          </div>
        ))}
        {model.empty && (
          <>
            <div className="zs-newtab-heading">{t(`desktop.sources.${model.heading}`)}</div>
            <div className="zs-newtab-empty" data-newtab-empty={model.empty}>
              {t(`desktop.sources.${model.empty}`)}
            </div>
          </>
        )}
      </div>
    </div>
  );
}
