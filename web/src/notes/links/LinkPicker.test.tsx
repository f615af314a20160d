// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import '../../shell/i18n';
import { addDesktopTexts } from '../../shell/i18n/desktopTexts';
import { finishPick, LinkPicker, pickLink } from './LinkPicker';
import { setNoteListSource, useNoteListStore } from './noteList';
import type { PickResult } from './pickerRows';

const NOTES = ['Week #3.md', 'Weekly.md', 'Archive/Week plan.md'];
let results: (PickResult | null)[];

const highlighted = () => document.querySelector('[role=option][aria-selected=true]')?.textContent;
const key = (k: string) => fireEvent.keyDown(document.querySelector('.zn-pick-field')!, { key: k });

beforeEach(() => {
  addDesktopTexts();
  results = [];
  setNoteListSource({ list: async () => NOTES, workspace: () => '/ws' });
  useNoteListStore.setState({ notes: NOTES });
});
afterEach(() => {
  finishPick(null);
  cleanup();
});

async function open(initial: string, web = false) {
  render(<LinkPicker path="Here.md" />);
  await act(async () => pickLink('Here.md', { initial, web }, (r) => results.push(r)));
}

describe('LinkPicker', () => {
  it('starts on the first row that can be picked, steps over refused ones with the arrows, wrapping, and picks with Enter', async () => {
    await open('week');
    expect(screen.getByRole('dialog').getAttribute('aria-label')).toBe('Link to a note or file');
    const steps: string[] = [highlighted()!];
    for (const k of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp', 'ArrowUp']) {
      key(k);
      steps.push(highlighted()!);
    }
    // Week #3 is refused: listed after the others and stepped over.
    expect(steps).toEqual(['Week planArchive', 'Weekly', 'weekNew note', 'Week planArchive', 'weekNew note', 'Weekly']);
    key('Enter');
    expect(results).toEqual([{ kind: 'note', target: 'Weekly' }]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('lists a refused row with its reason and never picks it', async () => {
    await open('week #');
    expect(Array.from(document.querySelectorAll('[role=option]'), (r) => r.textContent)).toEqual([
      'Week #3Its name holds [ ] | or #, so it cannot be linked',
      'week #Its name holds [ ] | or #, so it cannot be linked',
    ]);
    fireEvent.click(screen.getAllByRole('option')[0]);
    key('Enter');
    expect(results).toEqual([]);
    key('Escape');
    expect(results).toEqual([null]);
  });

  it('offers a web address when asked, and a new request ends the pending one with nothing', async () => {
    await open('example.com', true);
    expect(highlighted()).toBe('https://example.com/Web address');
    await act(async () => pickLink('Here.md', { initial: 'x' }, (r) => results.push(r)));
    expect(results).toEqual([null]);
    fireEvent.change(document.querySelector('.zn-pick-field')!, { target: { value: 'Weekly' } });
    fireEvent.click(screen.getByText('Weekly'));
    expect(results).toEqual([null, { kind: 'note', target: 'Weekly' }]);
  });
});
