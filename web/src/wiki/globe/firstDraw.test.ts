// Work queued after the first screen waits for a globe on its way, and only
// for as long as one is: drawn, gone or past the limit, it goes on.
import { describe, expect, it } from 'vitest';

import { expectGlobe, whenGlobesDrawn } from './firstDraw';

/** Whether the promise has settled once pending callbacks have run. */
async function settled(promise: Promise<void>): Promise<boolean> {
  let done = false;
  void promise.then(() => (done = true));
  await new Promise((resolve) => setTimeout(resolve, 0));
  return done;
}

const noTimer = () => undefined;

describe('whenGlobesDrawn', () => {
  it('settles at once when no globe is on its way', async () => {
    expect(await settled(whenGlobesDrawn(10_000, noTimer))).toBe(true);
  });

  it('waits for every globe on its way, and a second report of one changes nothing', async () => {
    const first = expectGlobe();
    const second = expectGlobe();
    const waiting = whenGlobesDrawn(10_000, noTimer);
    expect(await settled(waiting)).toBe(false);
    first();
    first();
    expect(await settled(waiting)).toBe(false);
    second();
    expect(await settled(waiting)).toBe(true);
    // Nothing left on its way: a later wait ends at once.
    expect(await settled(whenGlobesDrawn(10_000, noTimer))).toBe(true);
  });

  it('goes on after the limit when a globe never reports, and the late report wakes nothing twice', async () => {
    const done = expectGlobe();
    let fire = () => undefined as void;
    const limits: number[] = [];
    const waiting = whenGlobesDrawn(2500, (callback, ms) => {
      fire = callback;
      limits.push(ms);
    });
    expect(limits).toEqual([2500]);
    expect(await settled(waiting)).toBe(false);
    fire();
    expect(await settled(waiting)).toBe(true);
    done();
    expect(await settled(whenGlobesDrawn(10_000, noTimer))).toBe(true);
  });
});
