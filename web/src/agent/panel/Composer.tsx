// The lower part of the agent panel: the context chips, the text box, the
// attach and "@ file" buttons, "Save to wiki", the model and mode menus and
// Send or Stop. The message goes out with its context, switched-off entries
// left out, and the quotes are cleared after it.
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';

import { onDragDropEvent } from '../../desktop/events';
import { quoteStore } from '../../shell/window/quotes';
import { fitTextareaHeight } from '../../shell/widgets/AutoGrowTextarea';
import { attachClipboard, attachDropped, attachPending, onAttachProgress, pickAttachments, stagePasted, type OnConflict, type StagingSummary } from '../../sources/commands';
import { useSourcesStore } from '../../sources/sourcesStore';
import { useAgentStore } from '../agentLayer';
import { providerGate } from '../agentStore';
import { useComposerPrefill } from './composerPrefill';
import { finishAttach, type AttachMessage } from './attachFlow';
import { FileMenu } from './FileMenu';
import { Icon } from './icons';
import { contextKey, contextToSend } from './messageContext';
import { ModeMenu } from './ModeMenu';
import { ModelMenu } from './ModelMenu';
import { PanelDialog } from './PanelDialog';
import { useMessageContext } from './useMessageContext';

export interface ComposerState {
  focused: boolean;
  hasText: boolean;
  menuOpen: boolean;
  dragging: boolean;
}

export interface ComposerProps {
  textRef: RefObject<HTMLTextAreaElement | null>;
  panelRef: RefObject<HTMLElement | null>;
  /** Whether a box stands in for the text box (setup, no workspace, held chat, gate). */
  blocked: React.ReactNode;
  onState(state: Partial<ComposerState>): void;
  onExpand(): void;
}

const QUOTE_CHIP = 120;
const baseName = (path: string) => path.split('/').pop() ?? path;
const shortAddress = (url: string) => {
  try {
    return new URL(url).host.replace(/^www\./, '');
  } catch {
    return url;
  }
};

type Dialog = { name: string; title: string; lines: string[]; buttons: { label: string; value: string; primary?: boolean }[]; resolve(value: string | null): void };

/** Puts the caret at the end of the text box and focuses it. */
export function focusAtEnd(area: HTMLTextAreaElement | null): void {
  if (!area) return;
  area.focus();
  area.setSelectionRange(area.value.length, area.value.length);
}

// Kept when the panel renders again for a new output line: its own store reads change far less often.
export const Composer = memo(function Composer({ textRef, panelRef, blocked, onState, onExpand }: ComposerProps) {
  const { t } = useTranslation();
  const agent = useAgentStore(
    useShallow((s) => ({
      busy: s.busy,
      offerFile: s.offerFile,
      wikiLookup: s.wikiLookup,
      provider: s.provider,
      models: s.models,
      model: s.model,
      effort: s.effort,
      mode: s.mode,
      gate: providerGate(s.providers, s.provider),
      hasUser: s.items.some((i) => i.kind === 'user'),
    })),
  );
  const store = useAgentStore.getState;
  const { context, off, tabs } = useMessageContext();
  const [text, setText] = useState('');
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [progress, setProgress] = useState<{ name: string; percent: number } | null>(null);
  const showProgress = useRef(false);

  const ask = useCallback(
    (d: Omit<Dialog, 'resolve'>) => new Promise<string | null>((resolve) => setDialog({ ...d, resolve })),
    [],
  );
  const tell = useCallback((m: AttachMessage) => ask({ name: 'message', title: m.title, lines: m.lines, buttons: [{ label: t('desktop.agent.panel.ok'), value: 'ok', primary: true }] }).then(() => {}), [ask, t]);

  const shown = context.kind === 'file' ? context.path : null;
  const mentioned = context.mentions ?? [];

  /** Adds a file to the context as the file menu does. */
  const addFile = useCallback(
    (path: string) => {
      const sources = useSourcesStore.getState();
      const current = contextRef.current;
      const inContext = (current.context.kind === 'file' && current.context.path === path) || (current.context.mentions ?? []).includes(path);
      if (!inContext) sources.mention(path);
      else if (current.off.has(path)) sources.toggleContext(path);
      else void tell({ title: t('desktop.agent.panel.alreadyAddedTitle'), lines: [t('desktop.agent.panel.alreadyAddedBody', { names: baseName(path) })] });
    },
    [t, tell],
  );
  const contextRef = useRef({ context, off });
  contextRef.current = { context, off };

  const runAttach = useCallback(
    async (stage: () => Promise<StagingSummary | null>) => {
      let summary: StagingSummary | null;
      try {
        summary = await stage();
      } catch (error) {
        console.warn('[agent] attach failed', error);
        await tell({ title: t('desktop.agent.panel.attach.failedTitle'), lines: [t('desktop.agent.panel.attach.failedBody')] });
        return;
      }
      let stopProgress: (() => void) | null = null;
      void onAttachProgress((p) => {
        if (showProgress.current) setProgress({ name: p.name, percent: p.total > 0 ? Math.floor((p.done / p.total) * 100) : 0 });
      }).then((stop) => (stopProgress = stop));
      try {
        await finishAttach(summary, {
          t,
          copy: attachPending,
          askConflict: async (names) =>
            ((await ask({
              name: 'conflict',
              title: t('desktop.agent.panel.attach.conflictTitle'),
              lines: [t('desktop.agent.panel.attach.conflictBody', { names })],
              buttons: [
                { label: t('desktop.agent.panel.attach.keepBoth'), value: 'keepBoth' },
                { label: t('desktop.agent.panel.attach.replace'), value: 'replace' },
                { label: t('desktop.agent.panel.attach.useExisting'), value: 'useExisting', primary: true },
              ],
            })) ?? 'cancel') as OnConflict,
          tell,
          add: addFile,
          reveal: (path) => useSourcesStore.getState().reveal(path),
          progress: (on) => {
            showProgress.current = on;
            setProgress(on ? { name: '', percent: 0 } : null);
          },
        });
      } finally {
        (stopProgress as (() => void) | null)?.();
      }
    },
    [addFile, ask, t, tell],
  );

  // Files dropped onto the panel.
  useEffect(() => {
    let stop: (() => void) | null = null;
    let live = true;
    const inside = (position: { x: number; y: number }) => {
      const panel = panelRef.current;
      if (!panel) return false;
      const ratio = window.devicePixelRatio || 1;
      const r = panel.getBoundingClientRect();
      const x = position.x / ratio;
      const y = position.y / ratio;
      return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
    };
    onDragDropEvent((event) => {
      if (event.type === 'leave') return onState({ dragging: false });
      const over = inside(event.position);
      if (event.type !== 'drop') return onState({ dragging: over });
      onState({ dragging: false });
      if (over && event.paths.length > 0) void runAttach(() => attachDropped(event.paths));
    }).then(
      (unlisten) => (live ? (stop = unlisten) : unlisten()),
      () => {},
    );
    return () => {
      live = false;
      stop?.();
    };
  }, [onState, panelRef, runAttach]);

  useLayoutEffect(() => {
    if (textRef.current) fitTextareaHeight(textRef.current);
  }, [text, textRef]);

  // A text put into the composer from elsewhere.
  const prefill = useComposerPrefill((s) => s.text);
  useEffect(() => {
    if (prefill === null) return;
    const taken = useComposerPrefill.getState().take();
    if (taken === null) return;
    setText(taken);
    onExpand();
    requestAnimationFrame(() => focusAtEnd(textRef.current));
  }, [prefill, onExpand, textRef]);

  useEffect(() => onState({ hasText: text !== '' }), [text, onState]);

  const canSend = text.trim() !== '' && !agent.busy && agent.gate === null;
  const send = () => {
    if (!canSend) return;
    const outgoing = contextToSend(contextRef.current.context, contextRef.current.off);
    void store().send(text, outgoing);
    setText('');
    quoteStore.getState().clear();
  };
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Enter' || e.shiftKey || e.nativeEvent.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    send();
  };
  const onChange = (value: string) => {
    setText(value);
    if (value.trim() !== '' && agent.offerFile) store().dismissFileOffer();
  };
  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = [...e.clipboardData.files];
    if (files.length === 0 || e.clipboardData.getData('text/plain') !== '') return;
    e.preventDefault();
    void runAttach(async () => {
      const listed = await attachClipboard().catch(() => null);
      if (listed) return listed;
      return stagePasted(await Promise.all(files.map(async (f) => ({ name: f.name, bytes: await f.arrayBuffer() }))));
    });
  };

  const toggle = (key: string) => useSourcesStore.getState().toggleContext(key);
  const subjectKey = contextKey(context);
  const subjectOff = subjectKey !== null && off.has(subjectKey);
  const quotes = context.quotes ?? [];

  const subject = (() => {
    if (context.kind === 'file') return { name: baseName(context.path).replace(/\.excalidraw$/i, ''), tip: t('desktop.agent.panel.chip.file') };
    if (context.kind === 'web') return { name: context.title || shortAddress(context.url), tip: `${t('desktop.agent.panel.chip.web')} ${context.url}` };
    if (context.kind === 'page') return { name: context.title, tip: t('desktop.agent.panel.chip.page') };
    return null;
  })();

  return (
    <div
      className="za-composer"
      data-composer=""
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) {
          e.preventDefault();
          focusAtEnd(textRef.current);
        }
      }}
    >
      {blocked ?? (
        <>
          <div className="za-chips" data-context-chips="">
            <button
              type="button"
              className={`za-chip za-chip-wiki${agent.wikiLookup ? ' is-on' : ''}`}
              data-chip="wiki"
              aria-pressed={agent.wikiLookup}
              title={agent.wikiLookup ? t('desktop.agent.panel.chip.wikiOn') : t('desktop.agent.panel.chip.wikiOff')}
              onClick={() => store().setWikiLookup(!agent.wikiLookup)}
            >
              {t('desktop.agent.panel.chip.wiki')}
            </button>
            {subject && subjectKey && (
              <button
                type="button"
                className={`za-chip${subjectOff ? ' is-off' : ' is-on'}`}
                data-chip="subject"
                data-chip-key={subjectKey}
                aria-pressed={!subjectOff}
                title={subjectOff ? t('desktop.agent.panel.chip.off') : subject.tip}
                onClick={() => toggle(subjectKey)}
              >
                {subject.name}
              </button>
            )}
            {quotes.map((q) => (
              <span key={q.id} className="za-chip za-chip-quote" data-chip="quote">
                “{q.text.slice(0, QUOTE_CHIP)}”{typeof q.locator?.page === 'number' && <span className="za-quote-page">{t('desktop.agent.panel.page', { page: q.locator.page })}</span>}
                <button type="button" className="za-chip-remove" aria-label={t('desktop.agent.panel.chip.removeQuote')} title={t('desktop.agent.panel.chip.removeQuote')} onClick={() => q.id && quoteStore.getState().remove(q.id)}>
                  ×
                </button>
              </span>
            ))}
            {mentioned.map((path) => {
              const openTab = tabs.tabs.includes(path);
              const isOff = off.has(path);
              if (openTab) {
                return (
                  <button
                    type="button"
                    key={path}
                    className={`za-chip${isOff ? ' is-off' : ' is-on'}`}
                    data-chip="tab"
                    data-chip-key={path}
                    aria-pressed={!isOff}
                    title={isOff ? t('desktop.agent.panel.chip.otherTab') : t('desktop.agent.panel.chip.file')}
                    onClick={() => toggle(path)}
                  >
                    {isOff ? `+ ${baseName(path)}` : baseName(path)}
                  </button>
                );
              }
              return (
                <span key={path} className={`za-chip${isOff ? ' is-off' : ' is-on'}`} data-chip="mention" data-chip-key={path}>
                  <button type="button" className="za-chip-main" aria-pressed={!isOff} title={isOff ? t('desktop.agent.panel.chip.off') : t('desktop.agent.panel.chip.mention')} onClick={() => toggle(path)}>
                    @{baseName(path)}
                  </button>
                  <button type="button" className="za-chip-remove" aria-label={t('desktop.agent.panel.chip.remove')} title={t('desktop.agent.panel.chip.remove')} onClick={() => useSourcesStore.getState().unmention(path)}>
                    ×
                  </button>
                </span>
              );
            })}
            <FileMenu shown={shown} mentioned={mentioned} onChoose={addFile} onOpenChange={(open) => onState({ menuOpen: open })} />
            <button type="button" className="za-chip za-chip-add" data-attach-button="" aria-label={t('desktop.agent.panel.attachFiles')} title={t('desktop.agent.panel.attachTip')} onClick={() => void runAttach(pickAttachments)}>
              <Icon name="clip" />
            </button>
          </div>
          {progress && (
            <div className="za-progress" data-attach-progress={progress.percent}>
              <span>{t('desktop.agent.panel.copying', { name: progress.name })}</span>
              <span className="za-progress-bar">
                <span style={{ width: `${progress.percent}%` }} />
              </span>
              <span>{progress.percent}%</span>
            </div>
          )}
          <textarea
            ref={textRef}
            rows={1}
            className="za-input"
            data-composer-input=""
            value={text}
            placeholder={t('desktop.agent.panel.placeholder')}
            onChange={(e) => onChange(e.target.value)}
            onKeyDown={onKeyDown}
            onPaste={onPaste}
            onFocus={() => onState({ focused: true })}
            onBlur={() => onState({ focused: false })}
          />
          <div className="za-composer-row">
            {agent.offerFile && !agent.busy && text === '' && agent.hasUser && (
              <button type="button" className="za-pill za-save" data-save-to-wiki="" title={t('desktop.agent.panel.saveTip')} onClick={() => void store().fileToZemro()}>
                {t('desktop.agent.panel.saveToWiki')}
              </button>
            )}
            <span className="za-grow" />
            <ModelMenu provider={agent.provider} models={agent.models} model={agent.model} effort={agent.effort} setModel={(v) => store().setModel(v)} setEffort={(v) => store().setEffort(v)} />
            <ModeMenu provider={agent.provider} mode={agent.mode} setMode={(m) => store().setMode(m)} />
            {agent.busy ? (
              <button type="button" className="za-button za-stop" data-stop="" onClick={() => store().stop()}>
                {t('desktop.agent.panel.stop')}
              </button>
            ) : (
              <button type="button" className="za-button za-primary" data-send="" disabled={!canSend} onClick={send}>
                {t('desktop.agent.panel.send')}
              </button>
            )}
          </div>
        </>
      )}
      {dialog && (
        <PanelDialog
          name={dialog.name}
          title={dialog.title}
          lines={dialog.lines}
          buttons={dialog.buttons}
          onClose={(value) => {
            setDialog(null);
            dialog.resolve(value);
          }}
        />
      )}
    </div>
  );
});
