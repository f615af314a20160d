import { describe, expect, it } from 'vitest';

import type { ModelChoice } from '../adapters';
import { effortLevels, groupOthers, modelLabel, splitModels, withRecent } from './models';

const m = (value: string, extra: Partial<ModelChoice> = {}): ModelChoice => ({ value, displayName: value, description: '', supportedEffortLevels: [], ...extra });
const values = (list: ModelChoice[]) => list.map((x) => x.value);

describe('main and other models', () => {
  it.each([
    {
      name: 'Claude aliases are the main models, the rest others',
      provider: 'claude' as const,
      models: [m('default'), m('opus'), m('claude-x-1'), m('sonnet'), m('haiku')],
      current: 'default',
      main: ['opus', 'sonnet', 'haiku'],
      others: ['default', 'claude-x-1'],
    },
    { name: 'Claude without aliases: all main', provider: 'claude' as const, models: [m('a'), m('b')], current: 'a', main: ['a', 'b'], others: [] },
    {
      name: 'Codex keeps only the higher version of a series',
      provider: 'codex' as const,
      models: [m('gpt-5.4-sol'), m('gpt-5.6-sol'), m('gpt-5.6-mini'), m('o9')],
      current: 'o9',
      main: ['gpt-5.6-sol', 'gpt-5.6-mini', 'o9'],
      others: ['gpt-5.4-sol'],
    },
    {
      name: 'Codex: the lower version stays main when it is current',
      provider: 'codex' as const,
      models: [m('gpt-5.4-sol'), m('gpt-5.6-sol')],
      current: 'gpt-5.4-sol',
      main: ['gpt-5.4-sol', 'gpt-5.6-sol'],
      others: [],
    },
    {
      name: 'Codex: the lower version stays main when it is the default, and versions compare as numbers',
      provider: 'codex' as const,
      models: [m('gpt-5.10-sol'), m('gpt-5.9-sol', { isDefault: true }), m('x'), m('y'), m('z')],
      current: 'x',
      main: ['gpt-5.10-sol', 'gpt-5.9-sol', 'x', 'y'],
      others: ['z'],
    },
    {
      name: 'DeepSeek: preferred models first, in the order picked, then the list, four at most',
      provider: 'deepseek' as const,
      models: [m('a'), m('p/glm-5.3'), m('b'), m('q/qwen3.8-max'), m('c')],
      current: 'a',
      main: ['q/qwen3.8-max', 'p/glm-5.3', 'a', 'b'],
      others: ['c'],
    },
    {
      name: 'OpenCode: recent models come before the preferred ones; unknown recents are skipped',
      provider: 'opencode' as const,
      models: [m('a'), m('x/kimi-k2.7-code'), m('b'), m('c')],
      current: 'a',
      recent: ['gone', 'c'],
      main: ['c', 'x/kimi-k2.7-code', 'a', 'b'],
      others: [],
    },
  ])('$name', ({ provider, models, current, recent, main, others }) => {
    const split = splitModels(provider, models, current, recent);
    expect(values(split.main)).toEqual(main);
    expect(values(split.others)).toEqual(others);
  });

  it('OpenCode offers the search above ten other models', () => {
    const list = (n: number) => [m('a'), m('b'), m('c'), m('d'), ...Array.from({ length: n }, (_, i) => m(`p/z${i}`))];
    expect(splitModels('opencode', list(10), 'a').others).toHaveLength(10);
    expect(splitModels('opencode', list(11), 'a').others).toHaveLength(11);
  });

  it('groups others by family, alphabetical, newer versions first, and searches names and values', () => {
    const others = [m('p/qwen-2', { displayName: 'Qwen 2' }), m('p/glm-4', { displayName: 'GLM 4' }), m('p/qwen-3', { displayName: 'Qwen 3' }), m('p/qwen-3-coder', { displayName: 'Qwen 3 Coder' })];
    expect(groupOthers(others, '').map((g) => [g.family, values(g.models)])).toEqual([
      ['glm', ['p/glm-4']],
      ['qwen', ['p/qwen-3', 'p/qwen-2', 'p/qwen-3-coder']],
    ]);
    expect(groupOthers(others, 'CODER').flatMap((g) => values(g.models))).toEqual(['p/qwen-3-coder']);
    expect(groupOthers(others, 'p/glm')).toHaveLength(1);
    expect(groupOthers(others, 'nothing')).toEqual([]);
  });
});

describe('the model button and the effort levels', () => {
  const models = [m('default', { displayName: 'Sonnet (recommended)', isDefault: true, supportedEffortLevels: ['low', 'high'] }), m('opus', { displayName: 'Opus' })];
  it.each([
    ['default', models, 'Sonnet'],
    ['default', [m('opus')], 'Default'],
    ['opus', models, 'Opus'],
    ['claude-raw-9', models, 'claude-raw-9'],
  ])('%s reads %s', (current, list, label) => expect(modelLabel(list, current, 'Default')).toBe(label));

  it('offers the model own levels, else all five', () => {
    expect(effortLevels(models, 'default')).toEqual(['low', 'high']);
    expect(effortLevels(models, 'opus')).toEqual(['low', 'medium', 'high', 'xhigh', 'max']);
    expect(effortLevels(models, 'unknown')).toHaveLength(5);
  });

  it('keeps four recent OpenCode models, newest first', () => {
    expect(withRecent(['a', 'b', 'c', 'd'], 'c')).toEqual(['c', 'a', 'b', 'd']);
    expect(withRecent(['a', 'b', 'c', 'd'], 'e')).toEqual(['e', 'a', 'b', 'c']);
  });
});
