// The two scripts the program puts into web pages: the ask button, run in a world
// of its own in every document of an ask-enabled tab, and the save script, run in
// the page's world before a page is stored. Both build everything with DOM calls
// (no HTML strings, no style elements), which strict pages refuse.
#include "desktop/web.h"

namespace zemro {

namespace {

// Only the top frame, once per document. The button waits for animation frames,
// never for timers, and lives in a closed shadow root the page cannot reach.
constexpr std::string_view kAskTemplate = R"JS((() => {
  if (window.top !== window || window.__zemroAsk) return;
  window.__zemroAsk = true;
  const LABEL = __LABEL__;
  const ASK = 'https://ask.zemro.invalid/#';
  const LIMIT = 4000;
  let host = null;
  const styled = (el, styles) => { for (const k in styles) el.style.setProperty(k, styles[k]); };
  function build() {
    host = document.createElement('zemro-ask');
    styled(host, { position: 'fixed', 'z-index': '2147483647', display: 'none', left: '0', top: '0' });
    const root = host.attachShadow({ mode: 'closed' });
    const chip = document.createElement('span');
    chip.setAttribute('role', 'button');
    styled(chip, { display: 'flex', 'align-items': 'center', gap: '6px', padding: '5px 10px', margin: '0',
      font: "500 12px/1.4 system-ui, -apple-system, 'Segoe UI', sans-serif", color: '#5b6472',
      background: '#ffffff', border: '1px solid #e6e9ee', 'border-radius': '8px', cursor: 'pointer',
      'box-shadow': '0 0 0 1px rgba(22,27,51,.05), 0 6px 18px rgba(22,27,51,.14)' });
    const NS = 'http://www.w3.org/2000/svg';
    const icon = document.createElementNS(NS, 'svg');
    const attrs = { width: '14', height: '14', viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor',
      'stroke-width': '1.8', 'stroke-linecap': 'round', 'stroke-linejoin': 'round' };
    for (const k in attrs) icon.setAttribute(k, attrs[k]);
    const path = document.createElementNS(NS, 'path');
    path.setAttribute('d', 'M21 11.5a8.4 8.4 0 0 1-8.5 8.5 9 9 0 0 1-4-1L3 20l1-4.5A8.5 8.5 0 0 1 12.5 3a8.4 8.4 0 0 1 8.5 8.5z');
    icon.appendChild(path);
    chip.appendChild(icon);
    chip.appendChild(document.createTextNode(LABEL));
    chip.addEventListener('pointerenter', () => { chip.style.color = '#5b63f0'; });
    chip.addEventListener('pointerleave', () => { chip.style.color = '#5b6472'; });
    // Focus stays and the selection survives.
    chip.addEventListener('mousedown', (e) => { e.preventDefault(); e.stopPropagation(); });
    chip.addEventListener('click', ask);
    root.appendChild(chip);
    (document.body || document.documentElement).appendChild(host);
  }
  function hide() { if (host) host.style.display = 'none'; }
  function place() {
    const sel = window.getSelection();
    if (!sel || sel.isCollapsed || sel.rangeCount === 0 || !sel.toString().trim()) return hide();
    const r = sel.getRangeAt(0).getBoundingClientRect();
    if (r.width === 0 && r.height === 0) return hide();
    if (!host || !host.isConnected) build();
    host.style.display = 'block';
    const box = host.getBoundingClientRect();
    const w = box.width || 80;
    const h = box.height || 30;
    const left = Math.min(Math.max(8, r.left + r.width / 2 - w / 2), window.innerWidth - w - 8);
    const top = r.top - h - 8 >= 8 ? r.top - h - 8 : r.bottom + 8;
    host.style.left = left + 'px';
    host.style.top = top + 'px';
  }
  function ask(e) {
    e.preventDefault();
    e.stopPropagation();
    const sel = window.getSelection();
    let text = (sel ? sel.toString() : '').trim().slice(0, LIMIT);
    // A cut through a surrogate pair would make the address unencodable.
    if (/[\uD800-\uDBFF]$/.test(text)) text = text.slice(0, -1);
    hide();
    if (text) window.open(ASK + encodeURIComponent(text));
  }
  const later = () => requestAnimationFrame(place);
  document.addEventListener('mouseup', (e) => { if (e.target !== host) later(); }, true);
  document.addEventListener('keyup', later, true);
  document.addEventListener('mousedown', (e) => { if (e.target !== host) hide(); }, true);
  window.addEventListener('scroll', hide, true);
})();
)JS";

// A PDF is fetched again with the page's credentials and answered as Base64; a
// failed fetch is answered as "http", never left to a capture of the viewer.
// Any other page gets its lazy pictures loaded and pinned before the capture.
constexpr std::string_view kSaveScript = R"JS((async () => {
  const LIMIT = 200 * 1024 * 1024;
  if (document.contentType === 'application/pdf') {
    try {
      const res = await fetch(location.href, { credentials: 'include' });
      if (!res.ok) return { kind: 'pdf', error: 'http' };
      const reader = res.body.getReader();
      const parts = [];
      let size = 0;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        size += value.length;
        if (size > LIMIT) {
          reader.cancel();
          return { kind: 'pdf', error: 'tooLarge' };
        }
        parts.push(value);
      }
      const bytes = new Uint8Array(size);
      let at = 0;
      for (const p of parts) { bytes.set(p, at); at += p.length; }
      let binary = '';
      for (let i = 0; i < bytes.length; i += 0x8000) {
        binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      }
      return { kind: 'pdf', data: btoa(binary) };
    } catch (e) {
      return { kind: 'pdf', error: 'http' };
    }
  }
  for (const el of Array.from(document.querySelectorAll('zemro-ask'))) el.remove();
  const images = Array.from(document.images);
  const placeholder = /^data:|placeholder|blank|spacer|loading/i;
  for (const img of images) {
    if (img.getAttribute('loading') === 'lazy') img.setAttribute('loading', 'eager');
    for (const [from, to] of [['data-src', 'src'], ['data-lazy-src', 'src'], ['data-original', 'src'], ['data-srcset', 'srcset']]) {
      const value = img.getAttribute(from);
      if (!value) continue;
      const current = img.getAttribute(to);
      if (!current || placeholder.test(current)) img.setAttribute(to, value);
    }
  }
  const loading = images.filter((img) => !img.complete);
  await Promise.race([
    Promise.all(loading.map((img) => new Promise((done) => {
      img.addEventListener('load', done, { once: true });
      img.addEventListener('error', done, { once: true });
    }))),
    new Promise((done) => setTimeout(done, 8000)),
  ]);
  for (const img of images) {
    if (img.currentSrc && img.naturalWidth > 0) {
      img.setAttribute('src', img.currentSrc);
      img.removeAttribute('srcset');
      img.removeAttribute('sizes');
    }
  }
  for (const source of Array.from(document.querySelectorAll('picture source'))) source.remove();
  return { kind: 'page', images: images.length, waited: loading.length };
})())JS";

}  // namespace

// Copies the template and fills in the label; nothing else is substituted. The template spells out
// the ask address and the 4000 limit itself, so a change to kAskAddress or kAskLimit has to be
// made there too, or ask_address_text will no longer recognise what the button opens. The two
// limits count differently: the script cuts at 4000 UTF-16 units, the C++ side at 4000 code
// points. A passage from the script therefore always fits, since 4000 units of surrogate pairs are
// just 2000 code points.
std::string ask_script(std::string_view label) {
  // Must match the marker in the template letter for letter. If the two drift apart, the loop
  // below finds nothing and the script goes out with the bare marker in it, an undefined name that
  // stops the script when it runs.
  constexpr std::string_view placeholder = "__LABEL__";
  // The dump brings its own quotation marks, which is why the marker stands unquoted in the
  // template. The label Ask "now" becomes "Ask \"now\"", and a line break becomes \n, so the
  // literal cannot end early. Invalid UTF-8 in the label is replaced, where the default handler
  // would throw.
  std::string literal = Json(std::string(label)).dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  // `from` is the start of the template text not yet copied; whatever lies before it is already in
  // `out`, with its markers replaced.
  size_t from = 0;
  // The search runs over the template, never over `out`, so a label that itself contains the
  // marker text is inserted as it is and not expanded again. The template holds the marker once,
  // which makes this a single pass, though further markers would be filled in the same way.
  for (size_t at = kAskTemplate.find(placeholder); at != std::string_view::npos;
       at = kAskTemplate.find(placeholder, from)) {
    out.append(kAskTemplate.substr(from, at - from));
    out.append(literal);
    // Steps over the marker's nine characters: one found at offset 200 is copied up to 200, and
    // copying resumes at 209. Without this step the same marker would be found again and the loop
    // would not end.
    from = at + placeholder.size();
  }
  // Adds the rest after the last marker, or the whole template if there was none. `from` is at
  // most the template's size, where substr gives an empty view and does not throw.
  out.append(kAskTemplate.substr(from));
  return out;
}

// The save job passes this text to "Runtime.evaluate" with `awaitPromise` and `returnByValue`, so
// the script has to stay one expression whose promise yields plain data. on_script branches on
// `kind`: "pdf" is decoded and stored or fails with the script's error, while "page" leads to the
// capture. The `images` and `waited` counts are not read there.
const std::string& save_script() {
  // Built from the view on the first call, and that initialisation is thread-safe in C++. The
  // string then lives until the program ends and is never changed, so the returned reference stays
  // valid and callers can share it without a lock.
  static const std::string script(kSaveScript);
  return script;
}

}  // namespace zemro
