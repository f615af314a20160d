// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import '../../shell/i18n';
import { ManualTab } from './ManualTab';

afterEach(cleanup);

function show(pasted: string, readable: boolean, copies: boolean, onContinue = () => readable) {
  const props = {
    chapters: [],
    fileUnder: '',
    onFileUnder: () => {},
    language: 'English',
    onLanguage: () => {},
    directive: '',
    onDirective: () => {},
    prompt: () => 'the prompt',
    onCopy: async () => copies,
    pasted,
    onPaste: () => {},
    readable,
    onContinue,
  };
  return render(<ManualTab {...props} />);
}

const steps = () => Object.fromEntries([...document.querySelectorAll('.zi-tracker li')].map((li) => [(li as HTMLElement).dataset.step, li.className]));

// The tracker ticks only what happened: a copy that worked, and a paste that yields pages after it.
describe('manual filing tracker', () => {
  it.each([
    { name: 'nothing yet', copy: false, copies: true, pasted: '', readable: true, want: { copy: 'is-active', run: '', paste: '' } },
    { name: 'copied, nothing pasted', copy: true, copies: true, pasted: '', readable: true, want: { copy: 'is-done', run: 'is-active', paste: '' } },
    { name: 'a reply pasted without a copy', copy: false, copies: true, pasted: '{"pages":[]}', readable: true, want: { copy: 'is-active', run: '', paste: 'is-done' } },
    { name: 'copied, then a reply that yields pages', copy: true, copies: true, pasted: '{"pages":[]}', readable: true, want: { copy: 'is-done', run: 'is-done', paste: 'is-done' } },
    { name: 'copied, then an unreadable paste', copy: true, copies: true, pasted: 'hello there', readable: false, want: { copy: 'is-done', run: 'is-active', paste: '' } },
    { name: 'a failed copy, then a reply', copy: true, copies: false, pasted: '{"pages":[]}', readable: true, want: { copy: 'is-active', run: '', paste: 'is-done' } },
  ])('$name', async ({ copy, copies, pasted, readable, want }) => {
    show(pasted, readable, copies);
    if (copy) await act(async () => void fireEvent.click(document.querySelector('[data-copy-prompt]')!));
    expect(steps()).toEqual(want);
  });

  it('takes the ticks back when Continue finds nothing to read', async () => {
    // The box reads as a reply until Continue parses it and finds no page.
    show('{}', true, true, () => false);
    await act(async () => void fireEvent.click(document.querySelector('[data-copy-prompt]')!));
    expect(steps().paste).toBe('is-done');
    act(() => void fireEvent.click(document.querySelector('[data-continue]')!));
    expect(steps()).toEqual({ copy: 'is-done', run: 'is-active', paste: '' });
  });
});
