// @vitest-environment jsdom
// Where the way back from a pasted reply is offered: with what the paste
// concerns, and not on screens it has nothing to do with.
import { act, cleanup, render } from '@testing-library/react';
import { MemoryRouter, useNavigate } from 'react-router';
import { afterEach, describe, expect, it } from 'vitest';

import '../../shell/i18n';
import { PasteUndoNotice, usePasteUndo } from './PasteUndoNotice';

const PASTED = ['n_0001_aaaa', 'n_0002_bbbb'];

let go: (path: string) => void = () => {};
function Driver() {
  const navigate = useNavigate();
  go = (path) => void navigate(path);
  return null;
}

afterEach(() => {
  cleanup();
  usePasteUndo.getState().clear();
});

describe('the notice after adding a pasted reply', () => {
  it('shows on the Ingest page, the contents and the pages the paste wrote, and nowhere else, until the offer ends', () => {
    usePasteUndo.getState().offer('entry-1', PASTED);
    render(
      <MemoryRouter initialEntries={['/ingest']}>
        <Driver />
        <PasteUndoNotice />
      </MemoryRouter>,
    );
    const shownAt = (path: string) => {
      act(() => go(path));
      return document.querySelector('[data-paste-undo]') !== null;
    };
    const paths = ['/ingest', '/toc', `/node/${PASTED[1]}`, '/node/n_0003_cccc', '/internalize', '/', '/sources', `/node/${PASTED[0]}`];
    expect(paths.map((path) => [path, shownAt(path)])).toEqual([
      ['/ingest', true],
      ['/toc', true],
      [`/node/${PASTED[1]}`, true],
      ['/node/n_0003_cccc', false],
      ['/internalize', false],
      ['/', false],
      ['/sources', false],
      // Away and back: the offer was kept.
      [`/node/${PASTED[0]}`, true],
    ]);
    act(() => usePasteUndo.getState().clear());
    expect(shownAt('/ingest')).toBe(false);
  });
});
