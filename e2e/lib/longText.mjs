// Long texts for agents to write: about as many characters as asked of
// 300-character paragraphs, some words in bold, the last paragraph a link to
// an address of its own, so a test can tell the whole text was drawn.

const WORDS = 'alpha beta gamma delta river stone cloud memory graph index paper light tree field node value'.split(' ');

/** The address the last paragraph of `paragraphs(…, end)` links to. */
export const endAddress = (end) => `https://example.com/${end}`;

/** About `chars` characters of paragraphs, the last one linking to `endAddress(end)`. */
export function paragraphs(chars, end) {
  const out = [];
  let size = 0;
  for (let i = 0; size < chars; i++) {
    const words = [];
    for (let k = 0, length = 0; length < 280; k++) {
      const word = WORDS[(i * 31 + k * 7 + ((i * k) % 5)) % WORDS.length];
      words.push(k % 17 === 3 ? `**${word}**` : word);
      length += word.length + 1;
    }
    const paragraph = `Part ${i}: ${words.join(' ')}.`;
    out.push(paragraph);
    size += paragraph.length + 2;
  }
  out.push(`That is all, see [the end](${endAddress(end)}).`);
  return out.join('\n\n');
}
