import { describe, expect, it } from 'vitest';
import { restoreMathEscapes, restoreMathEscapesIn } from './mathEscapes';

// Texts as JSON.parse leaves them when "\frac", "\theta", "\beta", "\rho" or "\nu" went unescaped.
const FF = '\f';
const TAB = '\t';
const BS = '\b';
const CR = '\r';

describe('restoreMathEscapes', () => {
  it.each([
    ['inline commands', `$${FF}rac{a}{b} + ${TAB}heta + ${BS}eta + ${CR}ho$`, '$\\frac{a}{b} + \\theta + \\beta + \\rho$'],
    ['the single line break of an inline formula', `speed $\nu$ and $a\nabla b$`, 'speed $\\nu$ and $a\\nabla b$'],
    ['a display formula keeps its lines and gets its commands back', `$$\n${TAB}heta = ${FF}rac{1}{2}\n$$`, '$$\n\\theta = \\frac{1}{2}\n$$'],
    ['an inline formula over two line breaks keeps them', `$a\nb\nc$`, `$a\nb\nc$`],
    ['a line break before no letter stays', `$a\n+ b$`, `$a\n+ b$`],
    ['a control character before no letter stays', `$a${TAB}= b${CR}\n$`, `$a${TAB}= b${CR}\n$`],
    ['outside formulas nothing changes', `${TAB}heta\n${FF}rac and $x$ then${TAB}tab`, `${TAB}heta\n${FF}rac and $x$ then${TAB}tab`],
    ['an escaped dollar opens no formula', `costs \\$5 and${TAB}tab \\$6`, `costs \\$5 and${TAB}tab \\$6`],
    ['inline code is no formula', `run \`echo $A${TAB}b $B\` then $${TAB}heta$`, `run \`echo $A${TAB}b $B\` then $\\theta$`],
    ['fenced code is no formula', `\`\`\`make\nall: $(CC)\n${TAB}gcc $(CC)\n\`\`\`\n$${TAB}au$`, `\`\`\`make\nall: $(CC)\n${TAB}gcc $(CC)\n\`\`\`\n$\\tau$`],
    ['an unclosed formula is left as it is', `$${TAB}heta and more`, `$${TAB}heta and more`],
  ])('%s', (_name, input, expected) => {
    expect(restoreMathEscapes(input)).toBe(expected);
  });

  it('reaches every text of a parsed value and keeps odd keys plain', () => {
    const value = JSON.parse(`{"title": "$\\theta$", "quizzes": [{"options": ["$\\frac12$", 3]}], "__proto__": {"x": "$\\nu$"}}`);
    const restored = restoreMathEscapesIn(value);
    expect(restored).toEqual(JSON.parse(JSON.stringify({ title: '$\\theta$', quizzes: [{ options: ['$\\frac12$', 3] }], ['__proto__']: { x: '$\\nu$' } })));
    expect(Object.getPrototypeOf(restored)).toBe(Object.prototype);
  });
});
