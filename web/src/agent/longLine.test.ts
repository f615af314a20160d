import { describe, expect, it } from 'vitest';

import { createLineJoiner, createLineReader, inThreadPort, PIECE, type LineAnswer, type LineSink } from './longLine';

function sink() {
  const seen: unknown[] = [];
  const to: LineSink = {
    onLine: (run, line, cut) => void seen.push(['line', run, line, cut]),
    onMessage: (run, message) => void seen.push(['message', run, message]),
  };
  return { seen, to };
}

describe('agent lines in pieces', () => {
  it('passes a whole line on as it is and joins the pieces of each run apart', async () => {
    const { seen, to } = sink();
    const joined = createLineJoiner(() => to, inThreadPort);
    await joined({ run: 1, line: '{"a":1}' })!();
    await joined({ run: 1, line: '{"say":"too', cut: true })!();
    expect(seen).toEqual([
      ['line', 1, '{"a":1}', false],
      ['line', 1, '{"say":"too', true],
    ]);
    seen.length = 0;
    // Two runs' pieces interleaved; a character cut apart is whole again once joined.
    expect(joined({ run: 1, line: '{"text":"ab', more: true })).toBeNull();
    expect(joined({ run: 2, line: '{"x":', more: true })).toBeNull();
    expect(joined({ run: 1, line: 'c\u00e9', more: true })).toBeNull();
    const second = joined({ run: 2, line: '[2]}' })!;
    const first = joined({ run: 1, line: '"}' })!;
    await first();
    await second();
    expect(seen).toEqual([
      ['message', 1, { text: 'abc\u00e9' }],
      ['message', 2, { x: [2] }],
    ]);
    // Held pieces are gone: the run's next line is whole again.
    seen.length = 0;
    await joined({ run: 1, line: '{"b":2}' })!();
    expect(seen).toEqual([['line', 1, '{"b":2}', false]]);
  });

  it('answers long texts apart, a piece a message, and puts them back in place', async () => {
    const reply = 'word '.repeat(Math.ceil((2.5 * PIECE) / 5));
    const line = JSON.stringify({ type: 'result', result: reply, usage: { n: 1 }, blocks: [{ text: reply }, 'short'] });
    const answers = createLineReader()({ run: 4, piece: line, end: 9 });
    // No one message carries more than a piece of text.
    expect(answers).toHaveLength(1 + 2 * 3);
    for (const a of answers) expect(JSON.stringify(a, (_k, v: unknown) => (v instanceof Map ? 'map' : v)).length).toBeLessThan(PIECE + 100);
    expect((answers[0] as Extract<LineAnswer, { texts: number }>).texts).toBe(2);

    const { seen, to } = sink();
    const joined = createLineJoiner(() => to, inThreadPort);
    const pieces = line.match(new RegExp(`[^]{1,${PIECE}}`, 'g'))!;
    pieces.slice(0, -1).forEach((piece) => expect(joined({ run: 4, line: piece, more: true })).toBeNull());
    await joined({ run: 4, line: pieces.at(-1)! })!();
    expect(seen).toEqual([['message', 4, JSON.parse(line)]]);
  });

  it('drops a joined line that is no JSON, and one whose reader failed, and goes on', async () => {
    const { seen, to } = sink();
    const joined = createLineJoiner(() => to, inThreadPort);
    joined({ run: 3, line: '{"unclosed":', more: true });
    await joined({ run: 3, line: '"x"' })!();
    expect(seen).toEqual([]);

    let fail = () => {};
    const broken = createLineJoiner(
      () => to,
      () => ({ post: () => {}, listen: (_answer, failed) => void (fail = failed) }),
    );
    broken({ run: 5, line: '{"a":', more: true });
    const waiting = broken({ run: 5, line: '1}' })!();
    fail();
    await waiting;
    expect(seen).toEqual([]);
  });
});
