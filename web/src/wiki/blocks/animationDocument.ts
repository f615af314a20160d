// The document an `animation` fence runs in. It is shown in a frame sandboxed
// to scripts only; the content security policy below also keeps it from
// loading or sending anything. This module imports nothing, so end-to-end
// tests can load it as it is.

export const ANIMATION_CSP =
  "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; font-src data:; media-src data:; base-uri 'none'; form-action 'none'";

export type AnimationTheme = 'light' | 'dark';

// Runs first in the frame. Until the page says "play", animation-frame
// callbacks after the first are held back, so a moving document shows one
// still frame; it tells the page after load whether the document moves.
const MOTION_GATE = `(function () {
  var playing = false, firstFrame = true, ticking = false, queued = [], nextId = 1, real = {};
  var raf = window.requestAnimationFrame.bind(window);
  var caf = window.cancelAnimationFrame.bind(window);
  var setInt = window.setInterval.bind(window);
  window.requestAnimationFrame = function (cb) {
    if (playing || firstFrame) { firstFrame = false; return raf(cb); }
    var id = -(nextId++);
    queued.push({ id: id, cb: cb });
    return id;
  };
  window.cancelAnimationFrame = function (id) {
    if (id >= 0) return caf(id);
    if (real[id] !== undefined) { caf(real[id]); delete real[id]; return; }
    queued = queued.filter(function (q) { return q.id !== id; });
  };
  window.setInterval = function () { ticking = true; return setInt.apply(null, arguments); };
  function animations() { return document.getAnimations ? document.getAnimations() : []; }
  function eachSvg(f) {
    var list = document.getElementsByTagName('svg');
    for (var i = 0; i < list.length; i++) { try { f(list[i]); } catch (e) {} }
  }
  function play() {
    playing = true;
    var held = queued; queued = [];
    held.forEach(function (q) { real[q.id] = raf(q.cb); });
    animations().forEach(function (a) { try { a.play(); } catch (e) {} });
    eachSvg(function (s) { s.unpauseAnimations(); });
  }
  function pause() {
    playing = false;
    animations().forEach(function (a) { try { a.pause(); } catch (e) {} });
    eachSvg(function (s) { s.pauseAnimations(); });
  }
  window.addEventListener('message', function (e) {
    if (e.source !== window.parent || !e.data || typeof e.data !== 'object') return;
    if (e.data.__zemroAnim === 'play') play();
    else if (e.data.__zemroAnim === 'pause') pause();
  });
  window.addEventListener('load', function () {
    setTimeout(function () {
      var moves = queued.length > 0 || ticking || animations().length > 0 ||
        document.querySelector('animate, animateTransform, animateMotion, set, video, audio') !== null;
      if (!moves) play();
      else if (!playing) pause();
      window.parent.postMessage({ __zemroAnim: 'live', live: moves }, '*');
    }, 300);
  });
})();`;

// Runs last: reports the content's size so the page can size the frame.
const SIZE_REPORTER = `(function () {
  function report() {
    var body = document.body;
    if (!body) return;
    var box = body.getBoundingClientRect();
    var height = Math.max(body.scrollHeight, body.offsetHeight);
    var width = Math.max(body.scrollWidth, body.offsetWidth);
    for (var child = body.firstElementChild; child; child = child.nextElementSibling) {
      var r = child.getBoundingClientRect();
      height = Math.max(height, r.bottom - box.top);
      width = Math.max(width, r.right - box.left);
    }
    window.parent.postMessage({ __zemroAnim: 1, height: Math.ceil(height), width: Math.ceil(width) }, '*');
  }
  if (window.ResizeObserver) new ResizeObserver(report).observe(document.body);
  window.addEventListener('load', report);
  setTimeout(report, 50);
  setTimeout(report, 500);
})();`;

export function buildAnimationDocument(html: string, theme: AnimationTheme): string {
  const dark = theme === 'dark';
  const style = [
    'html,body{margin:0;padding:0;background:transparent;',
    'font-family:system-ui,-apple-system,sans-serif;',
    `color:${dark ? '#e6e9ee' : '#1a1e27'};`,
    dark ? 'color-scheme:dark;' : '',
    '}',
    'body{display:flow-root}',
    '*,*::before,*::after{box-sizing:border-box}',
  ].join('');
  return (
    '<!doctype html><html><head><meta charset="utf-8">' +
    `<meta http-equiv="Content-Security-Policy" content="${ANIMATION_CSP}">` +
    `<style>${style}</style>` +
    `<script>${MOTION_GATE}</script>` +
    `</head><body>${html}<script>${SIZE_REPORTER}</script></body></html>`
  );
}
