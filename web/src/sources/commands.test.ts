import { describe, expect, it, vi } from 'vitest';

import { entryProblem, oneDialogAtATime, retryDropped } from './commands';

describe('entryProblem', () => {
  it.each([
    ['exists', 'exists'],
    ['conversations', 'conversations'],
    ['outside', 'outside'],
    ['EACCES: permission denied', 'notFound'],
    [new Error('x'), 'notFound'],
  ])('%j reads as %s', (error, problem) => {
    expect(entryProblem(error)).toBe(problem);
  });
});

describe('retryDropped', () => {
  const noWait = () => Promise.resolve();

  it('gives up after the eleventh "nothingDropped"', async () => {
    const call = vi.fn(() => Promise.reject('nothingDropped'));
    await expect(retryDropped('attach_dropped', { paths: ['/a'] }, call, noWait)).rejects.toBe('nothingDropped');
    expect(call).toHaveBeenCalledTimes(11);
  });

  it('answers once the drop has arrived, and passes other errors on at once', async () => {
    let left = 3;
    const late = vi.fn(() => (left-- > 0 ? Promise.reject('nothingDropped') : Promise.resolve('ok')));
    await expect(retryDropped('import_dropped', {}, late, noWait)).resolves.toBe('ok');
    expect(late).toHaveBeenCalledTimes(4);
    const failing = vi.fn(() => Promise.reject('tooLarge'));
    await expect(retryDropped('read_dropped_image', {}, failing, noWait)).rejects.toBe('tooLarge');
    expect(failing).toHaveBeenCalledTimes(1);
  });
});

describe('oneDialogAtATime', () => {
  it('answers null while the dialog is open, and opens again once it closed', async () => {
    let close!: (value: string) => void;
    const open = vi.fn(() => new Promise<string>((resolve) => (close = resolve)));
    const pick = oneDialogAtATime(open);
    const first = pick();
    await expect(pick()).resolves.toBeNull();
    close('chosen');
    await expect(first).resolves.toBe('chosen');
    void pick();
    expect(open).toHaveBeenCalledTimes(2);
  });
});
