import { describe, expect, it } from 'vitest';

import type { EntryProblem } from '../../sources/commands';
import { openWikiLink, type WikiLinkDeps } from './openWikiLink';
import { fakeSources } from './testing/fakeSources';

interface Setup {
  notes?: string[];
  found?: string[] | 'fail';
  create?: { path: string } | { problem: EntryProblem } | 'throw';
  tabs?: string[];
  active?: number;
}

function fake(setup: Setup = {}) {
  const log: string[] = [];
  const deps: WikiLinkDeps = {
    notes: async () => setup.notes ?? [],
    find: async (name) => {
      log.push(`find ${name}`);
      if (setup.found === 'fail') throw 'noWorkspace';
      return setup.found ?? [];
    },
    create: async (dir, name) => {
      log.push(`create ${dir}|${name}`);
      if (setup.create === 'throw') throw new Error('gone');
      return setup.create ?? { path: dir ? `${dir}/${name}.md` : `${name}.md` };
    },
    sources: fakeSources(setup.tabs ?? ['Notes/Week.md'], setup.active ?? 0, log),
  };
  return { deps, log };
}

describe('openWikiLink', () => {
  it.each<[string, string, boolean, Setup, string | null, string[]]>([
    ['a note in the list opens in the same tab', 'Ideas', false, { notes: ['Notes/Ideas.md'] }, null, ['open Notes/Ideas.md from Notes/Week.md']],
    ['with Shift it goes to a new tab', 'Ideas', true, { notes: ['Notes/Ideas.md'] }, null, ['new tab Notes/Ideas.md from Notes/Week.md']],
    ['the asking tab is made active first', 'Ideas', false, { notes: ['Ideas.md'], tabs: ['x.pdf', 'Notes/Week.md'], active: 0 }, null, ['activate 1', 'open Ideas.md from Notes/Week.md']],
    ['another file opens in a new tab', 'report.pdf', false, { notes: ['report.pdf'] }, null, ['new tab report.pdf from Notes/Week.md']],
    ['a file the list lacks is asked of the host by name', 'Later', false, { found: ['Deep/Later.md'] }, null, ['find Later', 'open Deep/Later.md from Notes/Week.md']],
    ['a missing file is reported, not created', 'report.pdf', false, { found: [] }, 'fileMissing', ['find report.pdf']],
    [
      'a missing note is made beside the asking note',
      'Ideas',
      false,
      {},
      null,
      ['find Ideas', 'create Notes|Ideas', 'refresh', 'open Notes/Ideas.md from Notes/Week.md'],
    ],
    [
      'a target with a folder is made there; "/" counts from the root',
      '/Projects/Plan',
      false,
      {},
      null,
      ['find Plan', 'create Projects|Plan', 'refresh', 'open Projects/Plan.md from Notes/Week.md'],
    ],
    [
      '"exists" is a success with the path it would have had',
      'Ideas.md',
      false,
      { create: { problem: 'exists' } },
      null,
      ['find Ideas', 'create Notes|Ideas.md', 'refresh', 'open Notes/Ideas.md from Notes/Week.md'],
    ],
    ['a missing folder comes back as notFound', 'Gone/Ideas', false, { create: { problem: 'notFound' } }, 'notFound', ['find Ideas', 'create Gone|Ideas']],
    ['the host refusal comes back as it is', 'Conversations/x', false, { create: { problem: 'conversations' } }, 'conversations', ['find x', 'create Conversations|x']],
    ['a failed search counts as no result', 'Ideas', false, { found: 'fail', create: { problem: 'invalid' } }, 'invalid', ['find Ideas', 'create Notes|Ideas']],
    ['an exception counts as notFound', 'Ideas', false, { create: 'throw' }, 'notFound', ['find Ideas', 'create Notes|Ideas']],
  ])('%s', async (_name, target, newTab, setup, problem, log) => {
    const f = fake(setup);
    expect(await openWikiLink(target, 'Notes/Week.md', newTab, f.deps)).toBe(problem);
    expect(f.log).toEqual(log);
  });
});
