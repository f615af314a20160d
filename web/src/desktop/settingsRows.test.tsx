// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import '../shell/i18n';
import { addDesktopTexts } from '../shell/i18n/desktopTexts';
import { DisplaySettings } from '../shell/window/DisplaySettings';
import { uiZoomStore } from '../shell/window/zoom';
import { VaultSettings } from './VaultSettings';

function Row({ label, desc, children }: { label: ReactNode; desc?: ReactNode; children?: ReactNode }) {
  return (
    <div data-testid="row">
      <span>{label}</span>
      {desc && <small data-testid="desc">{desc}</small>}
      {children}
    </div>
  );
}

type Answer = unknown | { reject: unknown } | Promise<unknown>;

/** The host's answers by command; a command not listed is refused as "unavailable". */
function host(answers: Record<string, Answer>) {
  const calls: string[] = [];
  window.__ZEMRO_IPC__ = {
    invoke: async <T,>(name: string) => {
      calls.push(name);
      if (!(name in answers)) throw 'unavailable';
      const answer = answers[name];
      if (answer && typeof answer === 'object' && 'reject' in answer) throw (answer as { reject: unknown }).reject;
      return (await answer) as T;
    },
    listen: async () => () => {},
  };
  return calls;
}

beforeEach(() => {
  addDesktopTexts();
});
afterEach(() => {
  cleanup();
  delete window.__ZEMRO_IPC__;
});

describe('the display-size row', () => {
  it('shows the cap only below 150 %, applies the slider on release, and resets to 100 %', async () => {
    let applied: number[] = [];
    uiZoomStore.setState({ zoom: 100, cap: 110, set: (value: number) => void applied.push(value) });
    render(<DisplaySettings Row={Row} buttonClass="btn" />);
    expect(screen.getByTestId('desc').textContent).toBe('This window allows up to 110%; make it wider for more.');
    const slider = screen.getByRole('slider', { name: 'Display size' });
    const reset = screen.getByRole('button', { name: 'Reset' });
    expect((reset as HTMLButtonElement).disabled).toBe(true);

    fireEvent.change(slider, { target: { value: '140' } });
    // Shown, held to the cap, and not applied while the pointer is down.
    expect(screen.getByText('110%')).toBeTruthy();
    expect(applied).toEqual([]);
    fireEvent.pointerUp(slider);
    expect(applied).toEqual([110]);

    applied = [];
    act(() => uiZoomStore.setState({ zoom: 120, cap: 150 }));
    expect(screen.queryByTestId('desc')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(applied).toEqual([100]);
  });
});

describe('the vault-folder row', () => {
  const status = { folder: '/home/u/Documents/Zemro', wikiRoot: '', sourcesRoot: '', workspace: null, workspacePath: null };

  it.each([
    ['same', 'That is already your Zemro folder.'],
    ['nested', 'Pick a folder outside your current Zemro folder.'],
    ['notEmpty', 'That folder already has a Wiki or Sources folder with files in it. Pick an empty location.'],
    ['notPicked', 'Could not move the folder.'],
    ['disk full', 'Could not move the folder.'],
  ])('asks before moving, and shows why the move was refused (%s)', async (code, text) => {
    const calls = host({
      vault_status: status,
      pick_vault_folder: { ...status, folder: '/mnt/elsewhere/Zemro' },
      relocate_vault: { reject: code },
    });
    render(<VaultSettings Row={Row} />);
    expect(await screen.findByText(status.folder)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Change…' }));
    expect(await screen.findByText('Zemro will restart and move your wiki and workspaces to /mnt/elsewhere/Zemro.')).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Move and restart' }));
    });
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    expect(calls).toEqual(['vault_status', 'pick_vault_folder', 'relocate_vault']);
  });

  it('does nothing for a cancelled pick and shows a failed pick in the row', async () => {
    host({ vault_status: status, pick_vault_folder: null });
    render(<VaultSettings Row={Row} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Change…' }));
    await act(async () => {});
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
    cleanup();

    host({ vault_status: status, pick_vault_folder: { reject: 'the dialog failed' } });
    render(<VaultSettings Row={Row} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Change…' }));
    expect((await screen.findByRole('alert')).textContent).toBe('the dialog failed');
  });
});
