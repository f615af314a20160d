// Test helper: a drawing of a text cut into parts, as it compares with the
// same text drawn in one parse.

/**
 * A text cut into runs draws a footnote after the run that first cites it,
 * with links back to the citations of that run only and, when it stands in
 * another run, without source offsets, and has no white space between the
 * runs' blocks (nor after the text of an HTML block); the one parse draws
 * the footnotes at the end, linked back to every citation.
 */
export function comparable(html: string): string {
  const box = document.createElement('div');
  box.innerHTML = html;
  const notes: string[] = [];
  for (const section of box.querySelectorAll('section[data-footnotes]')) {
    for (const item of section.querySelectorAll('li[id^="user-content-fn-"]')) {
      for (const back of item.querySelectorAll('a[data-footnote-backref]')) back.remove();
      // A footnote carried to the run citing it stands apart from its source.
      for (const placed of [item, ...item.querySelectorAll('[data-src]')]) placed.removeAttribute('data-src');
      notes.push(item.outerHTML.replace(/\s+/g, ' ').replace(/ <\/p>/g, '</p>'));
    }
    section.remove();
  }
  for (const cite of box.querySelectorAll('[id^="user-content-fnref-"]')) cite.removeAttribute('id');
  const blocks = box.innerHTML.replace(/>\n</g, '><').replace(/\n(?=<(?:h[1-6]|p|ul|ol|pre|blockquote|table|hr|div|section)[ >])/g, '');
  return `${blocks.trim()}\n${notes.sort().join('\n')}`;
}
