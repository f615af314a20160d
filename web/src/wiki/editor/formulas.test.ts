import { describe, expect, it } from 'vitest';
import { displayFormulaLine, findInlineFormulas } from './formulas';

describe('findInlineFormulas', () => {
  it.each<[string, string[]]>([
    ['$x$ and $$y$$', ['x', 'y']],
    ['costs $ x$ or $x $', []],
    ['\\$x$ is escaped', []],
    ['$$x$$', []],
    ['  $$x$$  ', []],
    ['a $$x$$ b', ['x']],
    ['$a\\$b$', ['a\\$b']],
    ['$5 and $6', []],
    ['$x$$', []],
  ])('%s', (line, tex) => {
    expect(findInlineFormulas(line).map((f) => f.tex)).toEqual(tex);
  });

  it('gives offsets with the delimiters', () => {
    expect(findInlineFormulas('a $x$')).toEqual([{ from: 2, to: 5, tex: 'x', double: false }]);
  });
});

describe('displayFormulaLine', () => {
  it.each<[string, string | null]>([
    ['$$x^2$$', 'x^2'],
    ['  $$ a $$ ', ' a '],
    ['$$$$', null],
    ['$$a$$ b', null],
    ['$$', null],
  ])('%s', (line, tex) => expect(displayFormulaLine(line)).toBe(tex));
});
