// A small deterministic generator for the editor's randomised tests, so that a failing seed can be replayed.

/** Returns draw(n): an integer in [0, n), the same sequence for the same seed. */
export function rng(seed: number): (n: number) => number {
  let s = seed >>> 0;
  return (n: number) => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s % n;
  };
}
