// The pane of a web tab or a saved page: back, forward, reload, the address
// field, saving into the workspace and opening in the system browser above an
// empty slot that the tab's native web view covers (placement.ts).
import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';

import { LoadingState } from '../../shell/widgets/LoadingState';

import { useAskAllowed } from '../../shell/window/quotes';
import { openExternal } from '../../shell/widgets/webSite';
import { addressOrSearch } from '../../sources/addresses';
import { savedPageTabIdHere, useSourcesStore } from '../../sources/sourcesStore';
import { webIdOf } from '../../sources/tabKeys';
import { measureSlot, useWebPlacement } from './placement';
import { webTabsReady } from './ready';
import { isWebAddress, SAVE_FAILED_MS, saveName, savedSize, type SaveState } from './saveState';
import { webViews, type WebViews } from './webViews';
import './webPane.css';

const IDLE: SaveState = { kind: 'idle' };

/** The address field's text when not editing: a saved page shows its workspace path. */
export function shownAddress(url: string, savedPath: string | null): string {
  if (savedPath !== null && (url === '' || /^file:/i.test(url))) return savedPath;
  return url;
}

function useSaveButton(views: WebViews, id: string, url: string, title: string) {
  const [state, setState] = useState<SaveState>(IDLE);
  const current = useRef(state);
  current.current = state;
  const update = (next: SaveState) => {
    current.current = next;
    setState(next);
  };

  // A new address is a new page to save.
  useEffect(() => update(IDLE), [url]);

  const click = () => {
    const sources = useSourcesStore.getState();
    const now = current.current;
    if (now.kind === 'saved') {
      sources.openInNewTab(now.path);
      return;
    }
    if (now.kind === 'saving') return;
    const saving: SaveState = { kind: 'saving' };
    update(saving);
    views.saveWebTab(id, saveName(title, url)).then(
      (result) => {
        sources.refreshTree();
        sources.reveal(result.path);
        if (current.current === saving) update({ kind: 'saved', path: result.path, bytes: result.bytes });
      },
      () => {
        if (current.current !== saving) return;
        const failed: SaveState = { kind: 'failed' };
        update(failed);
        setTimeout(() => current.current === failed && update(IDLE), SAVE_FAILED_MS);
      },
    );
  };
  return { state, click };
}

function SaveButton({ state, onClick }: { state: SaveState; onClick: () => void }) {
  const { t } = useTranslation();
  const text =
    state.kind === 'saving'
      ? t('desktop.sources.web.saving')
      : state.kind === 'saved'
        ? t('desktop.sources.web.saved', { size: savedSize(state.bytes) })
        : state.kind === 'failed'
          ? t('desktop.sources.web.saveFailed')
          : t('desktop.sources.web.save');
  const tip = state.kind === 'saved' ? t('desktop.sources.web.savedTo', { path: state.path }) : t('desktop.sources.web.save');
  return (
    <button type="button" className={`zw-save is-${state.kind}`} title={tip} disabled={state.kind === 'saving'} data-web-save={state.kind} onClick={onClick}>
      {state.kind === 'idle' && (
        <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
          <path d="M8 2v8m-3.5-3.5L8 10l3.5-3.5M3 13h10" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" />
        </svg>
      )}
      <span>{text}</span>
    </button>
  );
}

const ICONS = {
  back: 'M10 3L5 8l5 5',
  forward: 'M6 3l5 5-5 5',
  reload: 'M13 8a5 5 0 1 1-1.5-3.5M13 2.5V5h-2.5',
  browser: 'M9 3h4v4M13 3L7.5 8.5M11 9.5V13H3V5h3.5',
};

function IconButton({ label, icon, onClick }: { label: string; icon: keyof typeof ICONS; onClick: () => void }) {
  return (
    <button type="button" className="zw-icon" aria-label={label} title={label} data-web-go={icon} onClick={onClick}>
      <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
        <path d={ICONS[icon]} fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" />
      </svg>
    </button>
  );
}

export function WebPane({ tabKey, views = webViews }: { tabKey: string; views?: WebViews }) {
  const { t } = useTranslation();
  const webId = webIdOf(tabKey);
  const savedPath = webId === null ? tabKey : null;
  const id = webId ?? savedPageTabIdHere(tabKey);
  const record = useSourcesStore((s) => s.web[id]);
  const url = record?.url ?? '';
  const title = record?.title ?? '';
  const loading = record?.loading === true;
  const ready = webTabsReady((s) => s.ready);
  const askLabel = useAskAllowed() ? t('annot.ask') : null;
  const slot = useRef<HTMLDivElement>(null);
  const [draft, setDraft] = useState<string | null>(null);
  const save = useSaveButton(views, id, url, title);

  // A saved page gets an entry of its own, so that its load and title events land somewhere.
  useEffect(() => {
    if (savedPath === null || useSourcesStore.getState().web[id]) return;
    useSourcesStore.setState((s) => (s.web[id] ? {} : { web: { ...s.web, [id]: { url: '', title: '' } } }));
  }, [id, savedPath]);

  const lastRect = useWebPlacement({
    views,
    id,
    slot,
    ready,
    target: () => {
      if (savedPath !== null) return { path: savedPath };
      const address = useSourcesStore.getState().web[id]?.url ?? '';
      return address === '' ? null : { url: address };
    },
    askLabel: () => askLabel,
  });

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const text = draft ?? '';
    if (text.trim() === '') return;
    const address = addressOrSearch(text);
    setDraft(null);
    useSourcesStore.getState().updateWeb(id, { url: address, title: '' });
    const rect = (slot.current && measureSlot(slot.current)) ?? lastRect.current;
    if (rect && webTabsReady.getState().ready) views.openWebAddress(id, address, rect, askLabel).catch(() => {});
  };

  const keyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Escape') return;
    setDraft(null);
    event.currentTarget.blur();
  };

  const web = isWebAddress(url);
  return (
    <div className="zw-pane" data-web-pane={id} data-saved-page={savedPath ?? undefined}>
      <div className="zw-bar" data-web-bar="">
        <IconButton label={t('desktop.sources.web.back')} icon="back" onClick={() => void views.goWebTab(id, 'back').catch(() => {})} />
        <IconButton label={t('desktop.sources.web.forward')} icon="forward" onClick={() => void views.goWebTab(id, 'forward').catch(() => {})} />
        <IconButton label={t('desktop.sources.web.reload')} icon="reload" onClick={() => void views.goWebTab(id, 'reload').catch(() => {})} />
        <form className="zw-address" onSubmit={submit}>
          <input
            type="text"
            spellCheck={false}
            aria-label={t('desktop.sources.web.address')}
            placeholder={t('desktop.sources.web.address')}
            value={draft ?? shownAddress(url, savedPath)}
            data-web-address=""
            onFocus={(e) => e.currentTarget.select()}
            onChange={(e) => setDraft(e.currentTarget.value)}
            onBlur={() => setDraft(null)}
            onKeyDown={keyDown}
          />
        </form>
        {((web && !loading) || save.state.kind !== 'idle') && <SaveButton state={save.state} onClick={save.click} />}
        {web && <IconButton label={t('desktop.sources.web.openInBrowser')} icon="browser" onClick={() => void openExternal(url)} />}
        {loading && <div className="zw-loading" data-web-loading="" />}
      </div>
      <div className="zw-slot" ref={slot} data-web-slot="">
        {/* Under the page's own view once that is placed; until then, and while its first page loads, the loading state. */}
        {(!ready || (loading && title === '')) && <LoadingState />}
      </div>
    </div>
  );
}
