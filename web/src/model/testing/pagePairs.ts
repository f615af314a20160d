// Long page pairs for the review merge's benchmark and its equality table: a
// page of mixed blocks (headings with their text, paragraphs, lists, code) and
// a proposal of it that changes one word in every 20th block, adds a block
// after every 60th, removes every 80th and moves one, about one hunk in 12
// blocks. Deterministic: the same size and seed give the same pair.

const WORDS = 'alpha beta gamma delta river stone cloud memory graph index paper light tree field node value'.split(' ');

const words = (i: number, n: number) => Array.from({ length: n }, (_, k) => WORDS[(i * 31 + k * 7 + ((i * k) % 5)) % WORDS.length]).join(' ');

function block(i: number): string {
  switch (i % 9) {
    case 0:
      return `## Section ${i}\n${words(i, 12)}.`;
    case 4:
      return Array.from({ length: 3 }, (_, k) => `- ${words(i + k, 8)}`).join('\n');
    case 7:
      return ['```js', `const value${i} = ${i};`, `return value${i} * 2;`, '```'].join('\n');
    default:
      return `${words(i, 30)} (${i}). ${words(i + 3, 18)}.`;
  }
}

export interface PagePair {
  old: string;
  proposed: string;
}

/** A page of `blocks` blocks and the proposal described above; `seed` shifts the words and the edits. */
export function longPagePair(blocks: number, seed = 0): PagePair {
  const old = Array.from({ length: blocks }, (_, i) => block(i + seed * 1000));
  const proposal: string[] = [];
  old.forEach((b, i) => {
    const at = i + seed;
    if (at % 80 === 41) return;
    if (at % 20 === 10) {
      // One word of the block's last line: a heading's text, a list item, a code line or the paragraph.
      const lines = b.split('\n');
      const k = lines.length > 1 && lines[lines.length - 1] === '```' ? lines.length - 2 : lines.length - 1;
      lines[k] = lines[k].replace(/(\w+)(\W*)$/, 'changed$2');
      b = lines.join('\n');
    }
    proposal.push(b);
    if (at % 60 === 25) proposal.push(`Added after ${i}: ${words(at + 500, 25)}.`);
  });
  const [moved] = proposal.splice(3, 1);
  proposal.splice(Math.floor(proposal.length * 0.8), 0, moved);
  return { old: old.join('\n\n'), proposed: proposal.join('\n\n') };
}
