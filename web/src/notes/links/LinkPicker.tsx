// "Link to file": a dialog over the window that finds notes and files by name
// (and web addresses, when the asker takes them) and answers the pick. One
// request at a time; a new one first completes the pending one with nothing.
// The tab whose file asked draws the dialog.
import { useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { create } from 'zustand';

import { fileDisplayName } from '../../sources/fileKinds';
import { useNoteList } from './noteList';
import { firstPickable, pickerRows, pickOf, stepPickable, type PickerRow, type PickResult } from './pickerRows';
import './links.css';

export interface PickOptions {
  /** Text for the field. */
  initial?: string;
  /** Whether web addresses are offered. */
  web?: boolean;
}

interface PickRequest {
  id: number;
  path: string;
  initial: string;
  web: boolean;
  done: (result: PickResult | null) => void;
}

let requests = 0;
const usePickRequest = create<{ request: PickRequest | null }>()(() => ({ request: null }));

/** Completes the pending request with the result (or nothing) and closes the dialog. */
export function finishPick(result: PickResult | null): void {
  const request = usePickRequest.getState().request;
  if (!request) return;
  usePickRequest.setState({ request: null });
  request.done(result);
}

/** Asks the user for a link from the file at `path`; the completion gets the pick, or null. */
export function pickLink(path: string, options: PickOptions, done: (result: PickResult | null) => void): void {
  finishPick(null);
  usePickRequest.setState({ request: { id: ++requests, path, initial: options.initial ?? '', web: !!options.web, done } });
}

/** The pending request's file, for tests and hosts. */
export const pendingPickPath = (): string | null => usePickRequest.getState().request?.path ?? null;

const folderOf = (path: string) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');

function RowText({ row }: { row: PickerRow }) {
  const { t } = useTranslation();
  const title = row.kind === 'web' ? row.url : row.kind === 'new' ? row.name : fileDisplayName(row.path).replace(/\.md$/i, '');
  const side =
    'refusal' in row && row.refusal
      ? t(`desktop.sources.wikiLink.${row.refusal}`)
      : row.kind === 'web'
        ? t('desktop.sources.wikiLink.webAddress')
        : row.kind === 'new'
          ? t('desktop.sources.wikiLink.newNote')
          : folderOf(row.path);
  return (
    <>
      <span className="zn-pick-title">{title}</span>
      <span className="zn-pick-side">{side}</span>
    </>
  );
}

function PickerDialog({ request }: { request: PickRequest }) {
  const { t } = useTranslation();
  const { notes, load } = useNoteList();
  const [field, setField] = useState(request.initial);
  const rows = useMemo(() => pickerRows(field, notes, request.path, request.web), [field, notes, request]);
  const [highlight, setHighlight] = useState(() => firstPickable(rows));
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);

  useEffect(() => void load(), [load]);
  useEffect(() => setHighlight(firstPickable(rows)), [rows]);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  useEffect(() => {
    list.current?.querySelector('[aria-selected="true"]')?.scrollIntoView?.({ block: 'nearest' });
  }, [highlight]);

  const pick = (index: number) => {
    const result = pickOf(rows[index]);
    if (result) finishPick(result);
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    // Keys stay in the dialog.
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      finishPick(null);
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (rows.length > 0) setHighlight((at) => stepPickable(rows, at, e.key === 'ArrowDown' ? 1 : -1));
    } else if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
      e.preventDefault();
      pick(highlight);
    }
  };

  return createPortal(
    <div
      className="zn-pick-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) finishPick(null);
      }}
      onKeyDown={onKeyDown}
      onKeyUp={(e) => e.stopPropagation()}
    >
      <div className="zn-pick" role="dialog" aria-modal="true" aria-label={t('desktop.sources.wikiLink.title')} data-link-picker={request.path}>
        <input
          ref={input}
          className="zn-pick-field"
          value={field}
          placeholder={t(request.web ? 'desktop.sources.wikiLink.placeholderWeb' : 'desktop.sources.wikiLink.placeholder')}
          onFocus={(e) => e.currentTarget.select()}
          onChange={(e) => setField(e.target.value)}
          role="combobox"
          aria-expanded="true"
          aria-controls="zn-pick-rows"
        />
        {notes === null && <p className="zn-pick-note">{t('desktop.sources.searching')}</p>}
        {notes !== null && rows.length === 0 && <p className="zn-pick-note">{t('desktop.sources.wikiLink.none')}</p>}
        <ul ref={list} id="zn-pick-rows" className="zn-pick-rows" role="listbox">
          {rows.map((row, i) => {
            const refused = 'refusal' in row && !!row.refusal;
            return (
              <li
                key={row.kind === 'file' ? row.path : row.kind}
                role="option"
                aria-selected={i === highlight}
                aria-disabled={refused || undefined}
                className={`zn-pick-row${refused ? ' is-refused' : ''}`}
                data-pick-row={row.kind}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => pick(i)}
              >
                <RowText row={row} />
              </li>
            );
          })}
        </ul>
      </div>
    </div>,
    document.body,
  );
}

/** Draws the picker while the pending request is for this file. */
export function LinkPicker({ path }: { path: string }) {
  const request = usePickRequest((s) => s.request);
  if (!request || request.path !== path) return null;
  return <PickerDialog key={request.id} request={request} />;
}
