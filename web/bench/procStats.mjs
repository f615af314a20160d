// CPU time and proportional memory of a process tree, read from /proc, for the
// benchmarks that start the real program (Linux only).
import { readdirSync, readFileSync } from 'node:fs';

const TICKS = 100; // USER_HZ on Linux

function stat(pid) {
  try {
    const raw = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The name sits in parentheses and may hold spaces: fields are counted after its closing one.
    const close = raw.lastIndexOf(')');
    const fields = raw.slice(close + 2).split(' ');
    return { pid, name: raw.slice(raw.indexOf('(') + 1, close), ppid: Number(fields[1]), cpu: (Number(fields[11]) + Number(fields[12])) / TICKS };
  } catch {
    return null; // The process ended meanwhile.
  }
}

/** The process and every descendant alive now. */
export function processTree(root) {
  const all = readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .map((name) => stat(Number(name)))
    .filter(Boolean);
  const out = [];
  const walk = (pid) => {
    for (const p of all) {
      if (p.ppid !== pid) continue;
      out.push(p);
      walk(p.pid);
    }
  };
  const self = all.find((p) => p.pid === root);
  if (self) out.push(self);
  walk(root);
  return out;
}

/** The first descendant of `root` (or root itself) whose name is `name`. */
export function findProcess(root, name) {
  return processTree(root).find((p) => p.name === name)?.pid;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * CPU seconds of each thread of the tree by "process/thread" name, a pool's numbered threads
 * (llvmpipe-0, llvmpipe-1, …) counted as one.
 */
function threadTimes(root) {
  const times = new Map();
  for (const p of processTree(root)) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${p.pid}/task`);
    } catch {
      continue; // The process ended meanwhile.
    }
    for (const tid of tasks) {
      const t = stat(`${p.pid}/task/${tid}`);
      if (!t) continue;
      const key = `${p.name}/${t.name.replace(/[-$:]?\d+$/, '')}`;
      times.set(key, (times.get(key) ?? 0) + t.cpu);
    }
  }
  return times;
}

/**
 * CPU seconds the tree used over `seconds`, as a share of one core, per process name and, with
 * `threads`, per thread name (where software GL's rasteriser threads tell apart what a GPU would do).
 */
export async function cpuShare(root, seconds = 10, { threads = false } = {}) {
  const before = new Map(processTree(root).map((p) => [p.pid, p.cpu]));
  const threadsBefore = threads ? threadTimes(root) : null;
  const t0 = performance.now();
  await sleep(seconds * 1000);
  const wall = (performance.now() - t0) / 1000;
  let used = 0;
  const byName = {};
  for (const p of processTree(root)) {
    const delta = p.cpu - (before.get(p.pid) ?? 0);
    used += delta;
    byName[p.name] = (byName[p.name] ?? 0) + delta / wall;
  }
  const byThread = {};
  // A thread that ended meanwhile is left out of this split, not of the total.
  if (threadsBefore) for (const [key, cpu] of threadTimes(root)) byThread[key] = Math.max(0, cpu - (threadsBefore.get(key) ?? 0)) / wall;
  return { share: used / wall, byName, byThread };
}

function smapsRollup(pid) {
  try {
    const out = {};
    for (const line of readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').split('\n')) {
      const m = /^(\w+):\s+(\d+) kB/.exec(line);
      if (m) out[m[1]] = Number(m[2]);
    }
    return out;
  } catch {
    return {};
  }
}

/** PSS and private memory (MB) of the tree, in total and per process name. */
export function memory(root) {
  let pss = 0;
  let priv = 0;
  const byName = {};
  for (const p of processTree(root)) {
    const m = smapsRollup(p.pid);
    const own = ((m.Private_Clean ?? 0) + (m.Private_Dirty ?? 0)) / 1024;
    pss += (m.Pss ?? 0) / 1024;
    priv += own;
    const entry = (byName[p.name] ??= { pss: 0, private: 0 });
    entry.pss += (m.Pss ?? 0) / 1024;
    entry.private += own;
  }
  return { pss, private: priv, byName };
}

/** The private memory (MB) of one process by what is mapped: files by name, anonymous memory by kind. */
export function privateByMapping(pid, limit = 8) {
  let raw;
  try {
    raw = readFileSync(`/proc/${pid}/smaps`, 'utf8');
  } catch {
    return [];
  }
  const totals = new Map();
  let name = '';
  for (const line of raw.split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      name = head[1] || '[anonymous]';
      name = name.replace(/^.*\/(lib[^/]+?)(\.so.*)?$/, '$1');
      continue;
    }
    const m = /^Private_(?:Clean|Dirty):\s+(\d+) kB/.exec(line);
    if (m) totals.set(name, (totals.get(name) ?? 0) + Number(m[1]) / 1024);
  }
  return [...totals].sort((a, b) => b[1] - a[1]).slice(0, limit);
}

export const pct = (share) => `${(share * 100).toFixed(1)} %`;
export const mb = (value) => `${value.toFixed(0)} MB`;
