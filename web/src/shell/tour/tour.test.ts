// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';

import { registerDesktopBridge } from '../bridge';
import { desktopTables } from '../i18n/desktopTexts';
import { mainTables } from '../i18n';
import type { LocaleTable } from '../i18n/types';
import { CARD_DEFAULT_HEIGHT, placeTourCard, spotlightOf, type Box } from './placement';
import { desktopTourSteps, effectiveStep, stepTextKey, webTourSteps } from './steps';
import { TOUR_DONE_KEY, useTourStore } from './tourStore';
import { STARTER_INBOX_KEY } from '../../store/starter/onboarding';

function lookup(table: LocaleTable, key: string): string | undefined {
  let node: string | LocaleTable | undefined = table;
  for (const part of key.split('.')) node = typeof node === 'object' ? node[part] : undefined;
  return typeof node === 'string' ? node : undefined;
}

describe('tour card placement', () => {
  const W = 1280;
  const H = 800;
  const spot = (top: number, left: number, width = 100, height = 40): Box => ({ top, left, width, height });

  it('tries below, above, right, left, then inside, with the arrow at the spotlight', () => {
    const cases: Array<[string, Box, object]> = [
      ['below', spot(100, 500), { side: 'below', left: 390, top: 152, arrow: 160 }],
      ['above', spot(640, 500), { side: 'above', left: 390, top: 448, arrow: 160 }],
      ['right', spot(150, 100, 100, 500), { side: 'right', left: 212, top: 310, arrow: 90 }],
      ['left', spot(150, 1100, 100, 500), { side: 'left', left: 768, top: 310, arrow: 90 }],
      ['inside', spot(20, 20, 1240, 760), { side: 'inside', left: 480, top: 576 }],
      // Near the left edge the card is clamped to 12 px and the arrow to 18 px from the card's corner.
      ['clamped', spot(100, 0, 20, 20), { side: 'below', left: 12, top: 132, arrow: 18 }],
      ['clamped right', spot(100, 1260, 20, 20), { side: 'below', left: 948, top: 132, arrow: 302 }],
    ];
    for (const [name, box, expected] of cases) {
      expect(placeTourCard(box, 3, W, H, CARD_DEFAULT_HEIGHT), name).toEqual({ mode: 'float', ...expected });
    }
  });

  it('uses the measured card height for the fit tests', () => {
    // Below starts at 100 + 40 + 12 = 152: a 600 px card still fits (752 <= 788), a 700 px one does not.
    expect(placeTourCard(spot(100, 500), 2, W, H, 600)).toMatchObject({ side: 'below' });
    expect(placeTourCard(spot(100, 500), 2, W, H, 700)).toMatchObject({ side: 'right', top: 12 });
  });

  it('centres the first step and steps without a spotlight, and docks in narrow windows', () => {
    expect(placeTourCard(spot(100, 500), 0, W, H)).toEqual({ mode: 'center' });
    expect(placeTourCard(null, 4, W, H)).toEqual({ mode: 'center' });
    expect(placeTourCard(spot(100, 100), 4, 767, H)).toEqual({ mode: 'dock', edge: 'bottom' });
    expect(placeTourCard(spot(600, 100), 4, 767, H)).toEqual({ mode: 'dock', edge: 'top' });
    expect(placeTourCard(spot(600, 100), 4, 768, H)).toMatchObject({ mode: 'float' });
  });

  it('grows the element box by 8 px on every side, or keeps it as it is for an element framed at its own edge', () => {
    expect(spotlightOf({ top: 50, left: 60, width: 100, height: 20 })).toEqual({ top: 42, left: 52, width: 116, height: 36 });
    expect(spotlightOf({ top: 50, left: 60, width: 100, height: 20 }, 0)).toEqual({ top: 50, left: 60, width: 100, height: 20 });
  });
});

describe('tour steps', () => {
  it('follow the desktop table', () => {
    const rows = desktopTourSteps.map((s) =>
      [s.id, s.route ?? '-', s.anchor ?? '-', s.placement, s.advanceOn ?? '-', s.action ?? '-', s.passthrough ? 'p' : ''].join(' '),
    );
    expect(rows).toEqual([
      'welcome /sources - center - - ',
      'sources /sources workspaceSetup anchor - - ',
      'conversation /sources - center - - ',
      'messages /ingest messageRow|messages anchor reviewing openMessage ',
      'review /ingest review anchor committed addToWiki ',
      'wiki /toc wiki anchor - - ',
      'home / globe anchor openedNode openPage p',
      'page - edit anchor - - ',
      'internalize /internalize todayRound anchor startedRound startRound ',
      'round - roundQuiz anchor - - ',
      'signin /account - center - - ',
    ]);
    expect(desktopTourSteps[3].ingestTab).toBe('messages');
  });

  it('name texts that exist in every language', () => {
    for (const lang of ['en', 'zh', 'de'] as const) {
      const table = { ...mainTables[lang], desktop: desktopTables[lang] };
      for (const step of [...desktopTourSteps, ...webTourSteps]) {
        for (const key of [stepTextKey(step), stepTextKey(step, false), step.textKeyHave].filter(Boolean) as string[]) {
          expect(lookup(table, key), `${lang} ${step.id} ${key}`).toBeTruthy();
        }
      }
    }
    expect(lookup(desktopTables.en, 'tour.messagesHave')).toBe('Saved pages wait in Messages until you approve them.');
  });

  it('say at the sign-in step, without a cloud service, what can be done instead', () => {
    const signin = desktopTourSteps.find((step) => step.id === 'signin')!;
    expect(stepTextKey(signin, false)).toBe('desktop.tour.signinNoCloud');
    expect(lookup(desktopTables.en, 'tour.signinNoCloud')).toMatch(/^Signing in needs a cloud service.*Account page.*works on this device/);
    expect(stepTextKey(webTourSteps.at(-1)!, false)).toBe('tour.steps.signinNoCloud');
    for (const step of desktopTourSteps.filter((s) => s.id !== 'signin')) expect(stepTextKey(step, false)).toBe(stepTextKey(step));
  });

  it('drop the messages action when the starter message is gone', () => {
    const messages = desktopTourSteps[3];
    expect(effectiveStep(messages, true)).toBe(messages);
    const without = effectiveStep(messages, false);
    expect(without).toMatchObject({ i18nKey: 'messagesHave', textKey: 'desktop.tour.messagesHave' });
    expect(without.advanceOn).toBeUndefined();
    expect(without.action).toBeUndefined();
    expect(effectiveStep(desktopTourSteps[4], false)).toBe(desktopTourSteps[4]);
  });
});

describe('tour store', () => {
  beforeEach(() => {
    localStorage.clear();
    registerDesktopBridge({});
    useTourStore.setState({ active: false, stepIndex: 0, steps: [] });
  });

  it('starts with the bridge steps, else the web steps, and finishes for good', () => {
    const tour = useTourStore.getState();
    tour.start();
    expect(useTourStore.getState().steps.map((s) => s.id)).toEqual(webTourSteps.map((s) => s.id));
    registerDesktopBridge({ tourSteps: [...desktopTourSteps] });
    tour.start();
    const { steps } = useTourStore.getState();
    expect(steps).toHaveLength(11);
    expect(steps).not.toBe(desktopTourSteps);
    expect(tour.hasSeenTour()).toBe(false);
    for (let i = 0; i < 10; i++) tour.next();
    expect(useTourStore.getState()).toMatchObject({ active: true, stepIndex: 10 });
    tour.next();
    expect(useTourStore.getState()).toMatchObject({ active: false, stepIndex: 0 });
    expect(localStorage.getItem(TOUR_DONE_KEY)).toBe('1');
    expect(tour.hasSeenTour()).toBe(true);
  });

  it('moves on only for the event the current step waits for', () => {
    registerDesktopBridge({ tourSteps: [...desktopTourSteps] });
    const tour = useTourStore.getState();
    tour.notify('reviewing');
    expect(useTourStore.getState().active).toBe(false);
    tour.start();
    useTourStore.setState({ stepIndex: 3 });
    tour.notify('committed');
    expect(useTourStore.getState().stepIndex).toBe(3);
    tour.notify('reviewing');
    expect(useTourStore.getState().stepIndex).toBe(4);
    tour.notify('committed');
    expect(useTourStore.getState().stepIndex).toBe(5);
    tour.skip();
    expect(useTourStore.getState().active).toBe(false);
    expect(localStorage.getItem(TOUR_DONE_KEY)).toBe('1');
  });

  it('replays from the start and brings the starter message back', () => {
    localStorage.setItem(TOUR_DONE_KEY, '1');
    localStorage.setItem(STARTER_INBOX_KEY, 'consumed');
    useTourStore.getState().replay();
    expect(localStorage.getItem(TOUR_DONE_KEY)).toBeNull();
    expect(localStorage.getItem(STARTER_INBOX_KEY)).toBe('forced');
    expect(useTourStore.getState()).toMatchObject({ active: true, stepIndex: 0 });
  });
});
