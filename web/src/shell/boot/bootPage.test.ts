// @vitest-environment jsdom
// The boot page's start-up mark: its inline script run against the page's own markup.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const REPO = resolve(import.meta.dirname, '../../../..') + '/';
const page = readFileSync(`${REPO}web/index.html`, 'utf8');
const body = page.slice(page.indexOf('<body>') + 6, page.indexOf('</body>'));
const inlineScript = /<script>([\s\S]*?)<\/script>/.exec(body)![1];
const markup = body.replace(/<script[\s\S]*?<\/script>/g, '');

type Answer = { ok: unknown } | { err: unknown } | 'throws' | 'pending';

class FakeIpc {
  calls: string[] = [];
  constructor(private answers: Record<string, Answer>) {}
  invoke(name: string) {
    this.calls.push(name);
    const answer = this.answers[name] ?? { ok: null };
    if (answer === 'throws') throw new Error('no bridge');
    if (answer === 'pending') return new Promise(() => {});
    return 'ok' in answer ? Promise.resolve(answer.ok) : Promise.reject(answer.err);
  }
}

// A paint-timing observer that reports what the test tells it to.
function paintObserver() {
  const observers: ((list: { getEntries(): { name: string }[] }) => void)[] = [];
  class Observer {
    static supportedEntryTypes = ['paint', 'mark'];
    constructor(private callback: (list: { getEntries(): { name: string }[] }) => void) {}
    observe() {
      observers.push(this.callback);
    }
    disconnect() {
      observers.splice(observers.indexOf(this.callback), 1);
    }
  }
  const paint = (name: string) => observers.slice().forEach((cb) => cb({ getEntries: () => [{ name }] }));
  return { Observer, paint };
}

function frames(n = 3) {
  return vi.advanceTimersByTimeAsync(17 * n);
}

describe('the boot page', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'requestAnimationFrame', 'performance'] });
    localStorage.clear();
    document.body.innerHTML = markup;
  });
  afterEach(() => {
    vi.useRealTimers();
    delete window.__ZEMRO_IPC__;
  });

  function start(ipc?: FakeIpc, observer?: unknown) {
    if (ipc) window.__ZEMRO_IPC__ = ipc as never;
    new Function('PerformanceObserver', inlineScript)(observer ?? globalThis.PerformanceObserver);
    return {
      overlay: () => document.getElementById('zemro-boot'),
      dot: () => document.querySelector<SVGCircleElement>('#zemro-boot .zb-dot')!,
    };
  }

  it('carries the generated mark, in step with the host', () => {
    // The generator's output is what is checked in, here and in the host.
    expect(() => execFileSync('node', [`${REPO}scripts/desktop/gen-boot-mark`, '--check'], { stdio: 'pipe' })).not.toThrow();
    const svg = document.querySelector('#zemro-boot svg')!;
    expect(svg.getAttribute('viewBox')).toBe('0 0 109.86 165.02');
    expect(svg.querySelector('path')!.getAttribute('d')).toBe('M82.93 69.1 A 35.06 35.06 0 1 1 82.93 26.9');
    expect(document.getElementById('root')!.nextElementSibling!.id).toBe('zemro-boot');
  });

  it('starts breathing at the phase the host has reached', async () => {
    const cases: [Answer, string][] = [
      [{ ok: 2700 }, '-900ms'],
      [{ ok: 900 }, '-900ms'],
      [{ ok: 0 }, '0ms'],
      [{ ok: 3599 }, '-1799ms'],
      [{ err: 'unavailable' }, '0ms'],
      ['throws', '0ms'],
    ];
    for (const [answer, delay] of cases) {
      document.body.innerHTML = markup;
      const { dot } = start(new FakeIpc({ boot_elapsed: answer }));
      await frames(1);
      expect(dot().style.animationDelay, JSON.stringify(answer)).toBe(delay);
      expect(dot().classList.contains('zb-breathing')).toBe(true);
    }
    // Outside the host there is nobody to ask: phase 0.
    document.body.innerHTML = markup;
    const { dot } = start();
    await frames(1);
    expect(dot().style.animationDelay).toBe('0ms');
  });

  it('follows the stored theme from the first frame', () => {
    for (const [stored, dark] of [['dark', true], ['light', false], ['Dark', false], [null, false]] as const) {
      document.body.innerHTML = markup;
      localStorage.clear();
      if (stored) localStorage.setItem('zq.theme', stored);
      const { overlay } = start(new FakeIpc({ boot_elapsed: 'pending' }));
      expect(overlay()!.classList.contains('zb-dark'), String(stored)).toBe(dark);
    }
  });

  it('reports its first paint once, from paint timing when the engine has it', async () => {
    const { Observer, paint } = paintObserver();
    const ipc = new FakeIpc({ boot_shown: { err: 'whatever' } });
    start(ipc, Observer);
    await frames(4);
    // Animation frames alone do not count while paint timing is observed.
    expect(ipc.calls.filter((c) => c === 'boot_shown')).toHaveLength(0);
    paint('first-contentful-paint');
    paint('first-paint');
    await frames(2);
    expect(ipc.calls.filter((c) => c === 'boot_shown')).toHaveLength(1);

    // Without paint timing: after two animation frames, still once.
    document.body.innerHTML = markup;
    const plain = new FakeIpc({});
    start(plain, { supportedEntryTypes: ['mark'] });
    expect(plain.calls).not.toContain('boot_shown');
    await frames(3);
    expect(plain.calls.filter((c) => c === 'boot_shown')).toHaveLength(1);
  });

  it('stays over the loading placeholder and fades once the first real screen is drawn', async () => {
    const { overlay } = start(new FakeIpc({}));
    const root = document.getElementById('root')!;
    root.innerHTML = '<div class="zs-center" data-boot-placeholder=""><span>Zemro…</span></div>';
    await frames(4);
    expect(overlay()!.classList.contains('zb-out')).toBe(false);

    // React keeps the element and drops the attribute when the failure panel takes its place.
    root.firstElementChild!.removeAttribute('data-boot-placeholder');
    await frames(1);
    expect(overlay()!.classList.contains('zb-out')).toBe(false); // two frames first
    await frames(2);
    expect(overlay()!.classList.contains('zb-out')).toBe(true);
    await vi.advanceTimersByTimeAsync(100);
    expect(overlay()).not.toBeNull(); // fading for 160 ms
    await vi.advanceTimersByTimeAsync(100);
    expect(overlay()).toBeNull();
  });

  it('does nothing without its overlay or the root', () => {
    document.body.innerHTML = '<div id="root"></div>';
    const ipc = new FakeIpc({});
    expect(() => start(ipc)).not.toThrow();
    expect(ipc.calls).toEqual([]);
  });
});
