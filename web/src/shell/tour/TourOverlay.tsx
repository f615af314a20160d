import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation, useNavigate } from 'react-router';

import { cloudConfig } from '../../cloud/cloudConfig';
import { STARTER_ITEM_ID, type InboxItem } from '../../model/change';
import { useAppStore, type AppState } from '../../store/appStore';
import { CARD_DEFAULT_HEIGHT, CARD_WIDTH, placeTourCard, SPOT_PAD, spotlightOf, type Box } from './placement';
import { effectiveStep, stepTextKey, type TourAction, type TourStep } from './steps';
import { useTourStore } from './tourStore';
import './tour.css';

const MEASURE_GRACE_MS = 400;
const AFTER_ACTION_MS = 6000;
const AFTER_FAILED_ACTION_MS = 50;
const INBOX_WAIT_MS = 1500;

// Store members that later work provides; the tour uses them when they exist.
type TourStoreView = AppState &
  Partial<{
    pendingReview: { item?: { id?: string } } | null;
    beginInboxReview: (item: InboxItem) => unknown;
    starterInboxItem: () => InboxItem | null | undefined;
  }>;
const storeView = () => useAppStore.getState() as TourStoreView;

function findStarter(): InboxItem | undefined {
  return storeView().inboxItems.find((item) => item.id === STARTER_ITEM_ID);
}

function starterAvailable(): boolean {
  return findStarter() !== undefined || !!storeView().starterInboxItem?.();
}

const trimPath = (path: string) => path.replace(/\/+$/, '') || '/';

/** Where a skipped tour leaves the user. */
const TOUR_EXIT_PATH = '/account';

const ACTION_LABEL: Record<TourAction, string> = {
  openMessage: 'tour.do.openMessage',
  addToWiki: 'tour.do.addToWiki',
  startRound: 'tour.do.startRound',
  openPage: 'tour.do.openPage',
};

/** The first element in the page of a step's anchors ("a|b": a, else b). */
function anchorElement(anchor: string): Element | null {
  for (const name of anchor.split('|')) {
    const el = document.querySelector(`[data-tour="${name.replace(/["\\]/g, '\\$&')}"]`);
    if (el) return el;
  }
  return null;
}

function roundBox(r: DOMRect): Box {
  return { top: Math.round(r.top), left: Math.round(r.left), width: Math.round(r.width), height: Math.round(r.height) };
}

const sameBox = (a: Box | null, b: Box | null) =>
  a === b || (!!a && !!b && a.top === b.top && a.left === b.left && a.width === b.width && a.height === b.height);

/** Runs a step's action; answers whether it worked. */
async function runAction(action: TourAction, navigate: ReturnType<typeof useNavigate>): Promise<boolean> {
  switch (action) {
    case 'openMessage': {
      let item = findStarter();
      if (!item && starterAvailable()) {
        await Promise.race([
          storeView()
            .loadInbox()
            .catch(() => {}),
          new Promise((resolve) => setTimeout(resolve, INBOX_WAIT_MS)),
        ]);
        item = findStarter();
      }
      const begin = storeView().beginInboxReview;
      if (!item || !begin) return false;
      await begin(item);
      if (!storeView().pendingReview) return false;
      useTourStore.getState().notify('reviewing');
      return true;
    }
    case 'addToWiki': {
      const button = document.querySelector<HTMLButtonElement>('[data-tour="review"]');
      if (!button || button.disabled || storeView().pendingReview?.item?.id !== STARTER_ITEM_ID) return false;
      button.click();
      return true;
    }
    case 'startRound': {
      const button = document.querySelector<HTMLButtonElement>('[data-tour="todayRound"] [data-round-start]');
      if (!button || button.disabled) return false;
      button.click();
      return true;
    }
    case 'openPage': {
      const { nodes, activeTreeId } = storeView();
      const first = nodes.find((node) => node.treeId === activeTreeId);
      if (!first) return false;
      void navigate(`/node/${encodeURIComponent(first.id)}`, { state: { from: 'graph' } });
      return true;
    }
  }
}

export function TourOverlay() {
  const active = useTourStore((s) => s.active);
  const stepIndex = useTourStore((s) => s.stepIndex);
  const steps = useTourStore((s) => s.steps);
  const raw = steps[stepIndex];
  if (!active || !raw) return null;
  return <TourLayer raw={raw} stepIndex={stepIndex} steps={steps} />;
}

function TourLayer({ raw, stepIndex, steps }: { raw: TourStep; stepIndex: number; steps: TourStep[] }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const inboxItems = useAppStore((s) => s.inboxItems);
  const step = effectiveStep(raw, starterAvailable());
  const last = stepIndex === steps.length - 1;

  // Without the starter message there is nothing to review: move on at once.
  useEffect(() => {
    if (raw.id === 'review' && !starterAvailable()) useTourStore.getState().next();
  }, [raw, inboxItems]);

  // Bring the user to the step's screen; steps that wait for nothing keep them there.
  const enteredRef = useRef<TourStep | null>(null);
  useEffect(() => {
    const entering = enteredRef.current !== raw;
    enteredRef.current = raw;
    if (!step.route || (!entering && step.advanceOn)) return;
    if (trimPath(pathname) !== step.route) void navigate(step.route);
  }, [raw, step.route, step.advanceOn, pathname, navigate]);

  useEffect(() => {
    if (raw.advanceOn === 'openedNode' && pathname.startsWith('/node/')) useTourStore.getState().notify('openedNode');
  }, [raw, pathname]);

  // Spotlight: follow the anchored element on every frame.
  const [spot, setSpot] = useState<Box | null>(null);
  // An element marked `data-tour-fit` is framed at its own box, with its own corners.
  const [fit, setFit] = useState<string | null>(null);
  const [measured, setMeasured] = useState(false);
  const [timedOut, setTimedOut] = useState(false);
  const [cardHeight, setCardHeight] = useState(CARD_DEFAULT_HEIGHT);
  const cardRef = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ w: window.innerWidth, h: window.innerHeight });

  useEffect(() => {
    setMeasured(false);
    setTimedOut(false);
    if (!step.anchor) {
      setSpot(null);
      return;
    }
    const timer = setTimeout(() => setTimedOut(true), MEASURE_GRACE_MS);
    let frame = 0;
    let scrolled = false;
    let lastSpot: Box | null = null;
    const tick = () => {
      const el = anchorElement(step.anchor!);
      if (el) {
        if (!scrolled) {
          scrolled = true;
          el.scrollIntoView({ block: 'center', inline: 'nearest' });
        }
        const next = roundBox(el.getBoundingClientRect());
        if (!sameBox(next, lastSpot)) {
          lastSpot = next;
          setSpot(next);
          setFit(el.hasAttribute('data-tour-fit') ? getComputedStyle(el).borderTopLeftRadius : null);
        }
        setMeasured(true);
      }
      const height = cardRef.current ? Math.round(cardRef.current.getBoundingClientRect().height) : 0;
      if (height > 0) setCardHeight((h) => (h === height ? h : height));
      setView((v) => (v.w === window.innerWidth && v.h === window.innerHeight ? v : { w: window.innerWidth, h: window.innerHeight }));
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [raw, step.anchor]);

  useLayoutEffect(() => {
    const onResize = () => setView({ w: window.innerWidth, h: window.innerHeight });
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);

  const waiting = !!step.anchor && !measured && !timedOut;
  const shownSpot = step.anchor && (measured || waiting) ? spot : null;
  const spotlight = shownSpot ? spotlightOf(shownSpot, fit === null ? SPOT_PAD : 0) : null;
  const placement = placeTourCard(spotlight, stepIndex, view.w, view.h, cardHeight);

  // Actions: move on once the action had its chance, unless the tour moved already.
  const [busy, setBusy] = useState(false);
  const primary = useCallback(async () => {
    if (waiting || busy) return;
    const tour = useTourStore.getState();
    if (!step.action) {
      tour.next();
      if (last && step.doneRoute) void navigate(step.doneRoute);
      return;
    }
    setBusy(true);
    const at = tour.stepIndex;
    let ok = false;
    try {
      ok = await runAction(step.action, navigate);
    } catch {
      ok = false;
    }
    setBusy(false);
    setTimeout(
      () => {
        const now = useTourStore.getState();
        if (now.active && now.stepIndex === at) now.next();
      },
      ok ? AFTER_ACTION_MS : AFTER_FAILED_ACTION_MS,
    );
  }, [waiting, busy, step.action, step.doneRoute, last, navigate]);

  const skip = () => {
    if (waiting) return;
    useTourStore.getState().skip();
    void navigate(TOUR_EXIT_PATH);
  };

  const blocksClicks = !step.passthrough;
  const shade = 'rgba(15, 23, 42, 0.5)';
  const panes: CSSProperties[] = spotlight
    ? [
        { top: 0, left: 0, right: 0, height: Math.max(0, spotlight.top) },
        { top: spotlight.top + spotlight.height, left: 0, right: 0, bottom: 0 },
        { top: spotlight.top, left: 0, width: Math.max(0, spotlight.left), height: spotlight.height },
        { top: spotlight.top, left: spotlight.left + spotlight.width, right: 0, height: spotlight.height },
      ]
    : [];

  let cardStyle: CSSProperties = {};
  let cardClass = 'zs-tour-card';
  if (placement.mode === 'center') cardClass += ' is-center';
  else if (placement.mode === 'dock') cardClass += ` is-dock is-${placement.edge}`;
  else cardStyle = { left: placement.left, top: placement.top, width: CARD_WIDTH };
  if (waiting) cardStyle = { ...cardStyle, visibility: 'hidden' };

  const arrow =
    placement.mode === 'float' && placement.arrow !== undefined ? (
      <span className={`zs-tour-arrow is-${placement.side}`} style={{ ['--arrow-at' as string]: `${placement.arrow}px` }} />
    ) : null;

  const text = t(stepTextKey(step, cloudConfig() !== null));
  const primaryLabel = last ? t('tour.done') : step.action ? t(ACTION_LABEL[step.action]) : t('tour.next');

  return (
    <div className="zs-tour" data-tour-overlay="" data-tour-step={raw.id}>
      {spotlight ? (
        <>
          {panes.map((style, i) => (
            <div
              key={i}
              className="zs-tour-pane"
              style={{ ...style, background: shade, pointerEvents: blocksClicks ? 'auto' : 'none' }}
            />
          ))}
          <div
            className="zs-tour-spot"
            style={{ top: spotlight.top, left: spotlight.left, width: spotlight.width, height: spotlight.height, ...(fit ? { borderRadius: fit } : {}) }}
          />
        </>
      ) : (
        <div className="zs-tour-pane zq-scrim-in" style={{ inset: 0, background: shade, pointerEvents: step.anchor ? 'none' : 'auto' }} />
      )}

      <div ref={cardRef} className={cardClass} style={cardStyle} role="dialog" aria-live="polite" aria-label={t('tour.welcomeTitle')}>
        {arrow}
        {stepIndex === 0 ? (
          <div className="zs-tour-welcome">
            <span className="zs-tour-sparkle" aria-hidden="true">
              <svg width="26" height="26" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinejoin="round">
                <path d="M12 3l1.9 5.1L19 10l-5.1 1.9L12 17l-1.9-5.1L5 10l5.1-1.9z" />
                <path d="M19 15.5l.8 2.2 2.2.8-2.2.8-.8 2.2-.8-2.2-2.2-.8 2.2-.8z" />
              </svg>
            </span>
            <h2 className="zs-tour-title">{t('tour.welcomeTitle')}</h2>
            <p className="zs-tour-text">{text}</p>
            <div className="zs-tour-actions is-center">
              <button type="button" className="zs-btn zs-btn-ghost zq-press" onClick={skip}>
                {t('tour.skip')}
              </button>
              <button type="button" className="zs-btn zs-btn-primary zq-press" onClick={() => void primary()} autoFocus>
                {t('tour.start')}
              </button>
            </div>
          </div>
        ) : (
          <>
            <div className="zs-tour-head">
              <div className="zs-tour-dots" aria-hidden="true">
                {steps.map((s, i) => (
                  <span key={s.id + i} className={`zs-tour-dot${i === stepIndex ? ' is-current' : i < stepIndex ? ' is-done' : ''}`} />
                ))}
              </div>
              <button type="button" className="zs-tour-skip" onClick={skip}>
                {t('tour.skip')}
              </button>
            </div>
            <p className="zs-tour-text">{text}</p>
            <div className="zs-tour-actions">
              {step.advanceOn ? (
                <span className="zs-tour-hint">
                  <span className="zs-tour-pulse" aria-hidden="true" />
                  {t('tour.actionHint')}
                </span>
              ) : (
                <span />
              )}
              <button type="button" className="zs-btn zs-btn-primary zq-press" disabled={busy} onClick={() => void primary()}>
                {primaryLabel}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
