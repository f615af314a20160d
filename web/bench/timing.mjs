// Timing shared by the benchmarks.
import { performance } from 'node:perf_hooks';

/** Runs `run` `times` times; the median time in ms and the last result. */
export function median(run, times) {
  const ms = [];
  let out;
  for (let k = 0; k < times; k++) {
    const t0 = performance.now();
    out = run();
    ms.push(performance.now() - t0);
  }
  ms.sort((a, b) => a - b);
  return { ms: ms[Math.floor(times / 2)], out };
}

/** The middle one of the values (the upper middle of an even count). */
export const medianOf = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
