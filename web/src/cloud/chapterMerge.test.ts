import { describe, expect, it } from 'vitest';

import { mergeChapters, type ChapterSide, type Chapters } from './chapterMerge';

const chapters = (order: Record<string, number>, empty: string[] = []): Chapters => ({ order, empty });
const BASE = chapters({ Alpha: 1, Beta: 2, Gamma: 3, 'Gamma/One': 1, 'Gamma/Two': 2 }, ['Empty']);
// Moving Alpha after Beta renumbers the siblings, as the contents page does.
const alphaAfterBeta = { Beta: 1, Alpha: 2, Gamma: 3, 'Gamma/One': 1, 'Gamma/Two': 2 };

interface Case {
  name: string;
  local: Chapters;
  remote: Chapters;
  winner?: ChapterSide;
  expected: Chapters;
}

const cases: Case[] = [
  {
    name: 'a chapter moved on one side and another renamed on the other: both hold',
    local: chapters(alphaAfterBeta, ['Empty']),
    remote: chapters({ Alpha: 1, Beta: 2, Delta: 3, 'Delta/One': 1, 'Delta/Two': 2 }, ['Empty']),
    expected: chapters({ Beta: 1, Alpha: 2, Delta: 3, 'Delta/One': 1, 'Delta/Two': 2 }, ['Empty']),
  },
  {
    name: 'one chapter moved on one side and renamed on the other: the new name at the new place',
    local: chapters({ Gamma: 0.5, Alpha: 1, Beta: 2, 'Gamma/One': 1, 'Gamma/Two': 2 }, ['Empty']),
    remote: chapters({ Alpha: 1, Beta: 2, Delta: 3, 'Delta/One': 1, 'Delta/Two': 2 }, ['Empty']),
    expected: chapters({ Delta: 0.5, Alpha: 1, Beta: 2, 'Delta/One': 1, 'Delta/Two': 2 }, ['Empty']),
  },
  {
    name: 'one chapter renamed differently on both sides: the winner names it',
    local: chapters({ Alpha: 1, Bravo: 2, Gamma: 3, 'Gamma/One': 1, 'Gamma/Two': 2 }, ['Empty']),
    remote: chapters({ Alpha: 1, Bee: 2, Gamma: 3, 'Gamma/One': 1, 'Gamma/Two': 2 }, ['Empty']),
    winner: 'remote',
    expected: chapters({ Alpha: 1, Bee: 2, Gamma: 3, 'Gamma/One': 1, 'Gamma/Two': 2 }, ['Empty']),
  },
  ...(['local', 'remote'] as const).map((winner) => ({
    name: `a section renamed on one side and its chapter on the other: the section keeps its new name in the renamed chapter (the ${winner} side's record won)`,
    local: chapters({ Alpha: 1, Beta: 2, Gamma: 3, 'Gamma/Uno': 1, 'Gamma/Two': 2 }, ['Empty']),
    remote: chapters({ Alpha: 1, Beta: 2, Delta: 3, 'Delta/One': 1, 'Delta/Two': 2 }, ['Empty']),
    winner,
    expected: chapters({ Alpha: 1, Beta: 2, Delta: 3, 'Delta/Uno': 1, 'Delta/Two': 2 }, ['Empty']),
  })),
  {
    name: 'siblings moved on both sides: the winner places all of them, another level keeps its own move',
    local: chapters({ ...alphaAfterBeta, 'Gamma/One': 2, 'Gamma/Two': 1 }, ['Empty']),
    remote: chapters({ Alpha: 1, Gamma: 2, Beta: 3, 'Gamma/One': 1, 'Gamma/Two': 2 }, ['Empty']),
    winner: 'remote',
    expected: chapters({ Alpha: 1, Gamma: 2, Beta: 3, 'Gamma/One': 2, 'Gamma/Two': 1 }, ['Empty']),
  },
  {
    name: 'a chapter one side removed goes, unless the other side moved it',
    local: chapters({ Alpha: 1, Beta: 2, 'Gamma/One': 1, 'Gamma/Two': 2 }, []),
    remote: chapters({ ...BASE.order, 'Gamma/Two': 0 }, ['Empty']),
    expected: chapters({ Alpha: 1, Beta: 2, 'Gamma/One': 1, 'Gamma/Two': 0 }, []),
  },
  {
    name: 'chapters made on either side are added, an empty chapter renamed keeps being empty',
    local: chapters({ ...BASE.order, Epsilon: 4 }, ['Vacant']),
    remote: chapters({ ...BASE.order, Zeta: 5 }, ['Empty', 'New']),
    expected: chapters({ ...BASE.order, Epsilon: 4, Zeta: 5 }, ['Vacant', 'New']),
  },
];

describe('merging a volume\'s chapters', () => {
  it.each(cases)('$name', ({ local, remote, winner = 'local', expected }) => {
    const merged = mergeChapters(BASE, local, remote, winner);
    expect(merged.order).toEqual(expected.order);
    expect([...merged.empty].sort()).toEqual([...expected.empty].sort());
  });

  it('gives the same chapters whichever side merges', () => {
    for (const { local, remote, winner = 'local' } of cases) {
      const other: ChapterSide = winner === 'local' ? 'remote' : 'local';
      const here = mergeChapters(BASE, local, remote, winner);
      const there = mergeChapters(BASE, remote, local, other);
      expect(there.order).toEqual(here.order);
      expect([...there.empty].sort()).toEqual([...here.empty].sort());
    }
  });

  it('leaves the chapters as they are when neither side changed them', () => {
    expect(mergeChapters(BASE, BASE, BASE, 'remote')).toEqual(BASE);
  });
});
