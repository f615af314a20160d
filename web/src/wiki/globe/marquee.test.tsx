// @vitest-environment jsdom
// Long labels slide as the marquee's keyframes describe, a whole pixel at a
// time from a timer, and only while the globe is shown and motion is allowed.
import { act, cleanup, render } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { applyLabelLook } from './globeStyle';
import { easeInOut, MARQUEE_IDLE_MS, MARQUEE_SLACK, MARQUEE_TICK_MS, marqueeOffset, marqueePosition, mustStep, nextStepIn, setLabelPainter, useMarquee } from './marquee';

describe('marqueeOffset', () => {
  it.each([
    { what: 'rests at the start', seconds: 0.4, x: 0 },
    { what: 'still rests at 12 %', seconds: 0.48, x: 0 },
    { what: 'is half way at half time', seconds: 2, x: -15 },
    { what: 'has arrived by 88 %', seconds: 3.52, x: -30 },
    { what: 'rests at the end', seconds: 4, x: -30 },
    { what: 'slides back on the next cycle', seconds: 6, x: -15 },
    { what: 'is home again after two', seconds: 8, x: 0 },
  ])('$what', ({ seconds, x }) => {
    expect(marqueeOffset(-30, 4, seconds)).toBe(x);
  });

  it('eases in and out as CSS does, and moves in whole pixels', () => {
    expect(easeInOut(0.5)).toBeCloseTo(0.5, 6);
    // cubic-bezier(0.42, 0, 0.58, 1) at a quarter of the time.
    expect(easeInOut(0.25)).toBeCloseTo(0.1291, 3);
    for (let t = 0; t < 8; t += 0.05) expect(Number.isInteger(marqueeOffset(-23.7, 4, t))).toBe(true);
    expect(marqueeOffset(0, 4, 2)).toBe(0);
  });
});

describe('mustStep', () => {
  it.each([
    { what: 'a label not shown yet', shown: undefined, x: 0, resting: true, step: true },
    { what: 'a label on its pixel', shown: -3, x: -3.4, resting: false, step: false },
    { what: 'a label just past its rounding point', shown: -3, x: -3.6, resting: false, step: false },
    { what: 'a label almost a pixel behind', shown: -3, x: -3.96, resting: false, step: false },
    { what: 'a label almost two pixels behind', shown: -3, x: -4.96, resting: false, step: true },
    { what: 'a label behind by more', shown: -3, x: -5.2, resting: false, step: true },
    { what: 'a label come to rest a pixel on', shown: -3, x: -3.6, resting: true, step: true },
    { what: 'a label sliding back a pixel', shown: -3, x: -2.04, resting: false, step: false },
    { what: 'a label sliding back almost two', shown: -3, x: -1.04, resting: false, step: true },
  ])('$what', ({ shown, x, resting, step }) => {
    expect(mustStep(shown, { x, resting })).toBe(step);
  });
});

describe('nextStepIn', () => {
  // A resting label is not looked at when its rest ends, only once its slide has carried it past its pixel.
  it.each([
    { what: 'resting at the start', seconds: 0.2, shown: 0, restEnds: 0.28 },
    { what: 'resting at the far end', seconds: 4.2, shown: -30, restEnds: 0.28 },
    { what: 'back home', seconds: 7.8, shown: 0, restEnds: 0.68 },
  ])('$what: once the next slide carries it past its pixel', ({ seconds, shown, restEnds }) => {
    const wait = nextStepIn(-30, 4, seconds, shown);
    expect(wait).toBeGreaterThan(restEnds);
    // Just before the look it is still less than its slack past its pixel.
    expect(Math.abs(marqueePositionAt(seconds + wait * 0.999).x - shown)).toBeLessThan(0.5 + MARQUEE_SLACK);
    expect(mustStep(shown, marqueePositionAt(seconds + wait))).toBe(true);
  });

  it('answers at once for a resting label off its pixel, and at the rest for a slide ending within a pixel', () => {
    expect(nextStepIn(-30, 4, 4.2, -29)).toBe(0);
    // -23.7 ends on -24: a label shown at -23 near the end of its slide must still take that step as it comes to rest.
    const nearEnd = 0.87 * 4;
    expect(nextStepIn(-23.7, 4, nearEnd, -23)).toBeCloseTo(0.01 * 4, 6);
  });

  it('looks again before a sliding label falls two pixels behind, at a look it must step, and never for a label that does not slide', () => {
    for (const shift of [-30, -23.7, -3]) {
      for (let t = 0; t < 8; t += 0.01) {
        const shown = marqueeOffset(shift, 4, t);
        const wait = nextStepIn(shift, 4, t, shown);
        expect(wait).toBeGreaterThan(0);
        expect(wait).toBeLessThan(8);
        // Just before the look the label is still within two pixels; at it, it must step.
        expect(Math.abs(marqueeOffset(shift, 4, t + wait * 0.999) - shown)).toBeLessThanOrEqual(2);
        expect(mustStep(shown, marqueePosition(shift, 4, t + wait))).toBe(true);
      }
    }
    expect(nextStepIn(0, 0, 1, 0)).toBe(Infinity);
  });
});

const marqueePositionAt = (t: number) => marqueePosition(-30, 4, t);

function Labels({ still }: { still: boolean }) {
  const root = useRef<HTMLDivElement>(null);
  useMarquee(root, still);
  return (
    <div ref={root}>
      <span className="zq-txt" data-label="long" />
      <span className="zq-txt" data-label="short" />
    </div>
  );
}

describe('useMarquee', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });
  const label = (name: string) => document.querySelector<HTMLElement>(`[data-label="${name}"]`)!;

  it('slides a long label, leaves a short one alone, and puts a label back as soon as it stops sliding', async () => {
    render(<Labels still={false} />);
    // With nothing sliding it looks rarely; a label that starts sliding is seen within that time.
    act(() => void vi.advanceTimersByTime(MARQUEE_TICK_MS));
    applyLabelLook(label('long'), { fontSize: 12, shift: -30, duration: 4 });
    act(() => void vi.advanceTimersByTime(MARQUEE_IDLE_MS));
    expect(label('long').style.transform).toBe('translateX(0px)');
    applyLabelLook(label('short'), { fontSize: 12, shift: 0, duration: 0 });
    act(() => void vi.advanceTimersByTime(2000));
    expect(Math.abs(parseFloat(label('long').style.transform.replace('translateX(', '')) + 15)).toBeLessThanOrEqual(1);
    expect(label('short').style.transform).toBe('');
    applyLabelLook(label('long'), { fontSize: 12, shift: 0, duration: 0 });
    // Seen when the change is, without waiting for the next look.
    await act(async () => undefined);
    expect(label('long').style.transform).toBe('');
  });

  it('steps labels together: a slow label with a step due goes along with one that must step', () => {
    render(<Labels still={false} />);
    // The slow label's two pixels fall due between the steps of a faster one.
    applyLabelLook(label('long'), { fontSize: 12, shift: -8, duration: 4 });
    applyLabelLook(label('short'), { fontSize: 12, shift: -2, duration: 4 });
    const slow = label('short');
    const fast = label('long');
    act(() => void vi.advanceTimersByTime(MARQUEE_IDLE_MS));
    const slowSteps: { to: string; withFast: boolean }[] = [];
    for (let t = 0; t < 4000; t += MARQUEE_TICK_MS) {
      const before = [slow.style.transform, fast.style.transform];
      act(() => void vi.advanceTimersByTime(MARQUEE_TICK_MS));
      if (slow.style.transform !== before[0]) slowSteps.push({ to: slow.style.transform, withFast: fast.style.transform !== before[1] });
    }
    expect(slowSteps).toEqual([
      { to: 'translateX(-1px)', withFast: true },
      { to: 'translateX(-2px)', withFast: true },
    ]);
  });

  it('looks at a slow label only as often as its pixels need, and keeps it within two pixels of its slide', () => {
    render(<Labels still={false} />);
    applyLabelLook(label('long'), { fontSize: 12, shift: -3, duration: 4 });
    act(() => void vi.advanceTimersByTime(MARQUEE_IDLE_MS));
    const looks = vi.spyOn(Element.prototype, 'querySelectorAll');
    const start = performance.now();
    for (let t = 0; t < 8000; t += MARQUEE_TICK_MS) {
      act(() => void vi.advanceTimersByTime(MARQUEE_TICK_MS));
      const x = parseFloat(label('long').style.transform.replace('translateX(', ''));
      // The slide started when the label was first seen, up to a second before.
      const behind = [0, 1000].map((late) => Math.abs(marqueeOffset(-3, 4, (performance.now() - start + late) / 1000) - x));
      expect(Math.min(...behind)).toBeLessThanOrEqual(2);
    }
    // Twenty looks a second would be 160.
    expect(looks.mock.calls.filter(([css]) => css === '.zq-scroll').length).toBeLessThan(60);
  });

  it('marks the edges of its window that cut the text: the right one at the start, both mid-slide, the left one at the end', () => {
    const root = document.body.appendChild(document.createElement('div'));
    function Windowed() {
      const ref = useRef<HTMLDivElement>(null);
      useMarquee(ref, false);
      return (
        <div ref={ref}>
          <div className="zq-win" data-window="">
            <span className="zq-txt" data-label="windowed" />
          </div>
        </div>
      );
    }
    render(<Windowed />, { container: root });
    const win = document.querySelector<HTMLElement>('[data-window]')!;
    applyLabelLook(label('windowed'), { fontSize: 12, shift: -30, duration: 4 });
    act(() => void vi.advanceTimersByTime(MARQUEE_IDLE_MS));
    const cuts: string[] = [];
    for (let t = 0; t < 4500; t += MARQUEE_TICK_MS) {
      act(() => void vi.advanceTimersByTime(MARQUEE_TICK_MS));
      if (cuts.at(-1) !== win.dataset.cut) cuts.push(win.dataset.cut ?? 'none');
    }
    expect(cuts).toEqual(['right', 'both', 'left']);
    applyLabelLook(label('windowed'), { fontSize: 12, shift: 0, duration: 0 });
    act(() => void vi.advanceTimersByTime(MARQUEE_IDLE_MS));
    expect(win.dataset.cut).toBeUndefined();
  });

  it('has a painter draw a label in place of moving it, and moves it again once the painter goes', () => {
    render(<Labels still={false} />);
    applyLabelLook(label('long'), { fontSize: 12, shift: -30, duration: 4 });
    act(() => void vi.advanceTimersByTime(MARQUEE_IDLE_MS));
    const drawn: number[] = [];
    setLabelPainter(label('long'), (x) => drawn.push(x));
    expect(drawn).toEqual([0]);
    act(() => void vi.advanceTimersByTime(2000));
    expect(label('long').style.transform).toBe('translateX(0px)');
    expect(Math.abs(drawn.at(-1)! + 15)).toBeLessThanOrEqual(1);
    setLabelPainter(label('long'), null);
    expect(label('long').style.transform).toBe(`translateX(${drawn.at(-1)}px)`);
  });

  it('moves nothing under reduced motion, and stops when the globe goes', () => {
    const { unmount } = render(<Labels still />);
    applyLabelLook(label('long'), { fontSize: 12, shift: -30, duration: 4 });
    act(() => void vi.advanceTimersByTime(2000));
    expect(label('long').style.transform).toBe('');
    unmount();
    render(<Labels still={false} />);
    cleanup();
    expect(vi.getTimerCount()).toBe(0);
  });
});
