// The agent panel "Conversation": the frame shapes (full view, column, sheet,
// their folded forms and the maximized panel), resizing, the transcript, the
// boxes that stand in for the text box, and the composer.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { useShallow } from 'zustand/react/shallow';

import { openPickedWorkspace, vaultStatus } from '../../desktop/vault';
import { focusWindow } from '../../shell/windows';
import { quoteStore } from '../../shell/window/quotes';
import { useSourcesStore } from '../../sources/sourcesStore';
import { useAgentStore } from '../agentLayer';
import { agentAvailable, providerGate } from '../agentStore';
import { Composer, focusAtEnd, type ComposerState } from './Composer';
import { Icon, type IconName } from './icons';
import { useComposerPrefill } from './composerPrefill';
import { clampColumn, clampSheet, COLUMN_WIDTH, defaultSheetHeight, KEY_STEP, useConversationLayout } from './conversationLayout';
import { useAgentSetupSlot } from './setupSlots';
import { firstPendingApproval } from './transcript';
import { Transcript } from './Transcript';
import './panel.css';

export interface ConversationPanelProps {
  variant?: 'full' | 'docked';
  /** The sheet floats over the content. */
  overlay?: boolean;
  /** Told the height the content must keep free below it, or 0. */
  onReserve?: (height: number) => void;
  /** Show the no-workspace box. */
  noWorkspace?: boolean;
}

export const FOLDED_EXTRA = 33;
export const OPEN_EXTRA = 20;
export const FRAME_MARGIN = 108;
export const LEAVE_MS = 600;
export const SETUP_FADE_MS = 320;

// The same functions at every render, so that rows of the transcript that did not change are not drawn again.
const answerApproval = (id: string, allow: boolean) => useAgentStore.getState().answerApproval(id, allow);
const dismissItem = (id: string) => useAgentStore.getState().dismiss(id);

function Spinner() {
  return <span className="za-spinner" aria-hidden="true" />;
}

/**
 * What stands in for the text box, if anything. A folded sheet shows the setup
 * as one line that opens the sheet: the whole stage there would lie over the
 * page for as long as the setup waits.
 */
function useBlockingBox(noWorkspace: boolean, wide: boolean, foldedSheet: boolean): { box: React.ReactNode; setup: boolean; fading: boolean } {
  const { t } = useTranslation();
  const s = useAgentStore(useShallow((a) => ({ setupNeeded: !agentAvailable(a), workspace: a.workspace, heldBy: a.heldBy, gate: providerGate(a.providers, a.provider), provider: a.provider })));
  const SetupStage = useAgentSetupSlot('setupStage');
  const Gate = useAgentSetupSlot('gate');
  const [problem, setProblem] = useState<string | null>(null);
  // The stage fades from the very render in which the setup completes, so the composer (and the
  // connected hint above it) never shows for a frame before the fade: set while rendering, not in an effect.
  const [fading, setFading] = useState(false);
  const [wasSetup, setWasSetup] = useState(s.setupNeeded);
  if (wasSetup !== s.setupNeeded) {
    setWasSetup(s.setupNeeded);
    setFading(wasSetup && !s.setupNeeded);
  }
  useEffect(() => {
    if (!fading) return;
    const timer = setTimeout(() => setFading(false), SETUP_FADE_MS);
    return () => clearTimeout(timer);
  }, [fading]);

  const stage = SetupStage ? (
    <SetupStage wide={wide} folded={foldedSheet} onOpen={() => useConversationLayout.getState().reveal()} />
  ) : (
    <div className="za-box" data-box="setup">
      {t('desktop.agent.panel.setupPending')}
    </div>
  );
  if (s.setupNeeded || fading) return { box: <div className={`za-setup${fading ? ' za-setup-leaving' : ''}`}>{stage}</div>, setup: true, fading };
  if (noWorkspace || !s.workspace) {
    const open = async () => {
      setProblem(null);
      const answer = await openPickedWorkspace();
      if (typeof answer === 'string') {
        if (answer !== 'notPicked') setProblem(answer);
        return;
      }
      useSourcesStore.getState().setWorkspace(answer.workspacePath);
    };
    return {
      box: (
        <div className="za-box" data-box="noWorkspace">
          <p>{t('desktop.agent.panel.noWorkspace')}</p>
          {problem && <p className="za-box-problem">{t(`desktop.workspace.problem.${problem}`)}</p>}
          <button type="button" className="za-button za-primary" onClick={() => void open()}>
            {t('desktop.agent.panel.openFolder')}
          </button>
        </div>
      ),
      setup: false,
      fading: false,
    };
  }
  if (s.heldBy) {
    const holder = s.heldBy;
    return {
      box: (
        <div className="za-box" data-box="held">
          <p>{t('desktop.agent.panel.held')}</p>
          <div className="za-box-actions">
            <button
              type="button"
              className="za-button"
              onClick={() =>
                void focusWindow(holder)
                  .catch(() => false)
                  .then((ok) => {
                    if (!ok) void useAgentStore.getState().recheckHold();
                  })
              }
            >
              {t('desktop.agent.panel.goToWindow')}
            </button>
            <button type="button" className="za-button za-primary" onClick={() => void useAgentStore.getState().newChat()}>
              {t('desktop.agent.newChat')}
            </button>
          </div>
        </div>
      ),
      setup: false,
      fading: false,
    };
  }
  if (s.gate !== null) {
    return { box: Gate ? <Gate problem={s.gate} provider={s.provider} /> : <div className="za-box" data-box="gate">{t(`desktop.agent.panel.gate.${s.gate}`)}</div>, setup: false, fading: false };
  }
  return { box: null, setup: false, fading: false };
}

export function ConversationPanel({ variant = 'docked', overlay = false, onReserve, noWorkspace = false }: ConversationPanelProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const navigateTo = useRef(navigate);
  navigateTo.current = navigate;
  const onNavigate = useCallback((path: string) => void navigateTo.current(path), []);
  const layout = useConversationLayout();
  const agent = useAgentStore(
    useShallow((s) => ({
      items: s.items,
      busy: s.busy,
      activity: s.activity,
      turnStartedAt: s.turnStartedAt,
      provider: s.provider,
      workspace: s.workspace,
    })),
  );
  const pending = firstPendingApproval(agent.items) !== null;
  const full = variant === 'full';
  const wide = full || layout.maximized;

  const root = useRef<HTMLDivElement>(null);
  const textRef = useRef<HTMLTextAreaElement>(null);
  const composerArea = useRef<HTMLDivElement>(null);
  const [composer, setComposer] = useState<ComposerState>({ focused: false, hasText: false, menuOpen: false, dragging: false });
  const onComposerState = useCallback((next: Partial<ComposerState>) => setComposer((c) => ({ ...c, ...next })), []);
  const [hovering, setHovering] = useState(false);
  const leaveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // The composer area as the folded sheet shows it: an open sheet may show a taller box there.
  const [composerHeight, setComposerHeight] = useState(96);
  const [frame, setFrame] = useState({ width: 1200, height: 800 });

  const shape: 'full' | 'maximized' | 'column' | 'foldTab' | 'sheet' | 'capsule' = full
    ? 'full'
    : layout.maximized
      ? 'maximized'
      : layout.placement === 'right'
        ? layout.collapsed
          ? 'foldTab'
          : 'column'
        : layout.collapsed
          ? 'capsule'
          : 'sheet';
  const open = layout.pinned || layout.revealed || hovering || composer.focused || composer.hasText || agent.busy || pending || composer.menuOpen;
  const folded = useRef(!open);
  folded.current = !open;
  const { box, setup } = useBlockingBox(noWorkspace, wide, shape === 'sheet' && !open);
  const ConnectedHint = useAgentSetupSlot('connectedHint');

  // The workspace, and a warm agent, once on mount.
  useEffect(() => {
    // Outside the desktop host the call throws at once.
    void Promise.resolve()
      .then(vaultStatus)
      .then((status) => useSourcesStore.getState().setWorkspace(status.workspacePath))
      .catch(() => {})
      .finally(() => void useAgentStore.getState().warm());
  }, []);

  const expand = useCallback(() => {
    if (useConversationLayout.getState().collapsed) useConversationLayout.getState().setCollapsed(false, false);
  }, []);

  // A new quote or a pending approval brings the panel out.
  const quoteCount = quoteStore((s) => s.quotes.length);
  const lastQuotes = useRef(quoteCount);
  useEffect(() => {
    if (quoteCount > lastQuotes.current) {
      expand();
      requestAnimationFrame(() => focusAtEnd(textRef.current));
    }
    lastQuotes.current = quoteCount;
  }, [quoteCount, expand]);
  useEffect(() => {
    if (pending) expand();
  }, [pending, expand]);
  const prefill = useComposerPrefill((s) => s.text);
  useEffect(() => {
    if (prefill !== null) expand();
  }, [prefill, expand]);

  // A press outside the panel (and the file tree's chat list) ends a reveal.
  useEffect(() => {
    if (!layout.revealed) return;
    const onPress = (e: PointerEvent) => {
      const target = e.target as Element | null;
      if (root.current?.contains(target) || target?.closest?.('[data-conversations-group]')) return;
      useConversationLayout.getState().setRevealed(false);
    };
    document.addEventListener('pointerdown', onPress, true);
    return () => document.removeEventListener('pointerdown', onPress, true);
  }, [layout.revealed]);

  // Hovering counts once the pointer moves over the sheet, or presses on it: a sheet that appears under a resting
  // pointer (the screen changed beneath it) gets an enter, and WebKit's follow-up moves, at the same place. A press
  // counts at once, since it may move the focus out of the composer and so fold the sheet under the click.
  const entered = useRef<{ x: number; y: number } | null>(null);
  const onEnter = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (leaveTimer.current) clearTimeout(leaveTimer.current);
    leaveTimer.current = null;
    entered.current = { x: e.screenX, y: e.screenY };
  };
  // The folded setup line opens only on its own click: a pointer on its way to the page (or a press beside the
  // line) opened the whole stage over what the user reached for.
  const foldedSetup = setup && shape === 'sheet' && !open;
  const onMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const at = entered.current;
    if (hovering || foldedSetup || (at && at.x === e.screenX && at.y === e.screenY)) return;
    setHovering(true);
  };
  const onPressInside = () => {
    if (!hovering && !foldedSetup) setHovering(true);
  };
  const onLeave = () => {
    entered.current = null;
    if (leaveTimer.current) clearTimeout(leaveTimer.current);
    leaveTimer.current = setTimeout(() => {
      setHovering(false);
      useConversationLayout.getState().setRevealed(false);
    }, LEAVE_MS);
  };
  useEffect(() => () => void (leaveTimer.current && clearTimeout(leaveTimer.current)), []);

  const foldedHeight = composerHeight + FOLDED_EXTRA;
  const sheetHeight = Math.min(open ? Math.max(layout.height, foldedHeight + OPEN_EXTRA) : foldedHeight, Math.max(foldedHeight, frame.height - FRAME_MARGIN));
  const columnWidth = clampColumn(layout.width, frame.width);

  const setupTakesBody = setup && shape !== 'sheet';

  // Sizes of the frame and the composer area, observed anew only when the shape may have swapped the elements:
  // a new observer reports at once, so one made at every render rendered the panel again at every frame.
  useLayoutEffect(() => {
    // An overlay measures the page's scrolling area it floats over.
    const parent = overlay ? (root.current?.closest('[data-page-scroll]') as HTMLElement | null) : root.current?.parentElement;
    const area = composerArea.current;
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      if (parent) {
        // An overlay's frame reaches down over the room the page keeps free for the folded sheet.
        const next = { width: parent.clientWidth, height: overlay ? parent.offsetHeight - parent.clientTop : parent.clientHeight };
        setFrame((was) => (was.width === next.width && was.height === next.height ? was : next));
      }
      if (area && folded.current) setComposerHeight(area.offsetHeight);
    });
    if (parent) observer.observe(parent);
    if (area) observer.observe(area);
    return () => observer.disconnect();
  }, [overlay, shape, setupTakesBody]);
  // What changed in the composer area while the sheet was open counts once it folds.
  useLayoutEffect(() => {
    const area = composerArea.current;
    if (!open && area) setComposerHeight(area.offsetHeight);
  }, [open]);

  // The room the content keeps free under an overlay sheet.
  // The folded capsule keeps its own height free too, so none of the page lies under it.
  const [capsuleHeight, setCapsuleHeight] = useState(0);
  useLayoutEffect(() => {
    if (shape === 'capsule' && overlay) setCapsuleHeight(root.current?.offsetHeight ?? 0);
  }, [shape, overlay]);
  const reserve = !overlay ? 0 : shape === 'sheet' ? foldedHeight : shape === 'capsule' ? capsuleHeight : 0;
  useEffect(() => {
    onReserve?.(reserve);
  }, [reserve, onReserve]);
  useEffect(() => () => onReserve?.(0), [onReserve]);

  // Resizing by the inner edge.
  const drag = useRef<{ start: number; size: number } | null>(null);
  const sizeOf = (pointer: number) => {
    const d = drag.current!;
    return shape === 'column' ? clampColumn(d.size + (d.start - pointer), frame.width) : clampSheet(d.size + (d.start - pointer), frame.height);
  };
  const onEdgeDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    // Kept focusable for the arrow keys, which the prevented press would not do.
    e.currentTarget.focus();
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = { start: shape === 'column' ? e.clientX : e.clientY, size: shape === 'column' ? columnWidth : sheetHeight };
  };
  const onEdgeMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!drag.current) return;
    const size = sizeOf(shape === 'column' ? e.clientX : e.clientY);
    layout.setSize(shape === 'column' ? { width: size } : { height: size });
  };
  const onEdgeUp = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!drag.current) return;
    const size = sizeOf(shape === 'column' ? e.clientX : e.clientY);
    drag.current = null;
    layout.setSize(shape === 'column' ? { width: size } : { height: size }, true);
  };
  const onEdgeKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const grow: Record<string, number> = shape === 'column' ? { ArrowLeft: 1, ArrowRight: -1 } : { ArrowUp: 1, ArrowDown: -1 };
    const sign = grow[e.key];
    if (!sign) return;
    e.preventDefault();
    if (shape === 'column') layout.setSize({ width: clampColumn(columnWidth + sign * KEY_STEP, frame.width) }, true);
    else layout.setSize({ height: clampSheet(sheetHeight + sign * KEY_STEP, frame.height) }, true);
  };
  const onEdgeDouble = () => {
    if (shape === 'column') layout.setSize({ width: clampColumn(COLUMN_WIDTH, frame.width) }, true);
    else layout.setSize({ height: clampSheet(defaultSheetHeight(window.innerHeight), frame.height) }, true);
  };
  const edge = (shape === 'column' || shape === 'sheet') && (
    <div
      className={`za-edge za-edge-${shape}`}
      role="separator"
      aria-orientation={shape === 'column' ? 'vertical' : 'horizontal'}
      aria-label={t('desktop.agent.resize')}
      title={t('desktop.agent.resize')}
      tabIndex={0}
      data-resize-edge={shape}
      onPointerDown={onEdgeDown}
      onPointerMove={onEdgeMove}
      onPointerUp={onEdgeUp}
      onKeyDown={onEdgeKey}
      onDoubleClick={onEdgeDouble}
    />
  );

  const busySign = agent.busy ? <Spinner /> : null;
  if (shape === 'foldTab') {
    return (
      <button type="button" className="za-fold-tab" data-conversation="foldTab" onClick={() => layout.setCollapsed(false)}>
        <span className="za-fold-text">{t('desktop.agent.panel.title')}</span>
        {busySign}
      </button>
    );
  }
  if (shape === 'capsule') {
    return (
      <div className={`za-capsule-frame${overlay ? ' za-overlay' : ''}`} data-conversation="capsule" ref={root}>
        <button
          type="button"
          className="za-capsule"
          onClick={() => {
            layout.setCollapsed(false);
            requestAnimationFrame(() => focusAtEnd(textRef.current));
          }}
        >
          {t('desktop.agent.panel.title')} {busySign ?? <Icon name="up" />}
        </button>
      </div>
    );
  }

  const button = (label: string, onClick: () => void, name: string, glyph: IconName) => (
    <button type="button" className="za-icon-button" aria-label={label} title={label} data-control={name} onClick={onClick}>
      <Icon name={glyph} />
    </button>
  );
  const controls =
    shape === 'full' ? null : shape === 'maximized' ? (
      <div className="za-bar">
        <span className="za-bar-title">{t('desktop.agent.panel.title')}</span>
        <span className="za-grow" />
        {button(t('desktop.agent.panel.exitFullScreen'), () => layout.setMaximized(false), 'exitFullScreen', 'exitFull')}
      </div>
    ) : shape === 'column' ? (
      <div className="za-bar">
        <span className="za-bar-title">{t('desktop.agent.panel.title')}</span>
        <span className="za-grow" />
        {button(t('desktop.agent.panel.collapse'), () => layout.setCollapsed(true), 'collapse', 'right')}
        {button(t('desktop.agent.panel.toBottom'), () => layout.setPlacement('bottom'), 'toBottom', 'bottom')}
        {button(t('desktop.agent.panel.fullScreen'), () => layout.setMaximized(true), 'fullScreen', 'full')}
      </div>
    ) : open ? (
      <div className="za-bar">
        {button(layout.pinned ? t('desktop.agent.panel.unpin') : t('desktop.agent.panel.pin'), () => layout.setPinned(!layout.pinned), 'pin', layout.pinned ? 'pinned' : 'pin')}
        <span className="za-bar-title">{t('desktop.agent.panel.title')}</span>
        <span className="za-grow" />
        {button(t('desktop.agent.panel.toSide'), () => layout.setPlacement('right'), 'toSide', 'side')}
        {button(t('desktop.agent.panel.fullScreen'), () => layout.setMaximized(true), 'fullScreen', 'full')}
        {button(t('desktop.agent.panel.collapse'), () => layout.setCollapsed(true), 'collapse', 'down')}
      </div>
    ) : null;

  const showTranscript = !setup && (shape !== 'sheet' || open);
  const style =
    shape === 'column' ? { width: columnWidth, ...(overlay ? { height: frame.height } : {}) } : shape === 'sheet' ? { height: sheetHeight } : shape === 'maximized' && overlay ? { height: frame.height } : undefined;

  return (
    <div
      ref={root}
      className={`za-panel za-${shape}${overlay ? ' za-overlay' : ''}${open ? ' is-open' : ' is-folded'}`}
      data-conversation={shape === 'sheet' ? (open ? 'sheet-open' : 'sheet-folded') : shape}
      style={style}
      onPointerEnter={onEnter}
      onPointerMove={onMove}
      onPointerDown={onPressInside}
      onPointerLeave={onLeave}
    >
      {edge}
      {controls}
      {showTranscript && (
        <Transcript
          items={agent.items}
          busy={agent.busy}
          activity={agent.activity}
          turnStartedAt={agent.turnStartedAt}
          provider={agent.provider}
          workspace={agent.workspace}
          full={full}
          onAnswer={answerApproval}
          onDismiss={dismissItem}
          onNavigate={onNavigate}
        />
      )}
      {setupTakesBody ? (
        <div className="za-body-setup">{box}</div>
      ) : (
        <div className={`za-composer-area${setup ? ' za-composer-setup' : ''}`} ref={composerArea}>
          {!box && ConnectedHint && <ConnectedHint />}
          <Composer textRef={textRef} panelRef={root} blocked={box} onState={onComposerState} onExpand={expand} />
        </div>
      )}
      {composer.dragging && (
        <div className="za-drop" data-drop-hint="">
          {t('desktop.agent.panel.dropToAttach')}
        </div>
      )}
    </div>
  );
}
