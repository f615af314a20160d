// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { BrowserRouter, MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import App from '../App';
import { registerDesktopBridge } from '../shell/bridge';
import '../shell/i18n';
import { addDesktopTexts } from '../shell/i18n/desktopTexts';
import { openRoute } from '../shell/navigation';
import { useAppStore } from '../store/appStore';
import { DesktopLayout } from './DesktopLayout';
import { SettingsOverlay } from './SettingsOverlay';

const path = () => location.pathname;
const overlay = () => document.querySelector('[data-settings-overlay]');
const under = () => document.querySelector('[data-page-scroll] h1')?.textContent;

async function start(at: string) {
  history.replaceState(null, '', at);
  render(
    <BrowserRouter>
      <App />
    </BrowserRouter>,
  );
  await act(async () => {});
}

async function escape() {
  await act(async () => {
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
  });
}

// Lazy routes load their chunk first, which takes seconds on a busy machine
// (past 5 s under a full parallel run on two cores).
async function until(check: () => boolean) {
  const end = Date.now() + 30_000;
  while (!check() && Date.now() < end) await act(() => new Promise((r) => setTimeout(r, 10)));
  expect(check()).toBe(true);
}

beforeEach(() => {
  addDesktopTexts();
  localStorage.clear();
  localStorage.setItem('zemro.tourDone', '1');
  registerDesktopBridge({ Layout: DesktopLayout });
  useAppStore.setState({ hydrated: true, hydrateError: null });
  // Real navigation from outside the routed pages, as the program does it.
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
});
afterEach(() => {
  cleanup();
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  useAppStore.setState({ hydrated: false });
});

describe('the settings overlay', () => {
  it('opens over the page; Account, Escape back to Settings, Escape back to the page', async () => {
    await start('/toc');
    await until(() => under() === 'Wiki Contents');
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    await until(() => path() === '/settings' && !!overlay());
    // The page stays on screen under the overlay.
    expect(under()).toBe('Wiki Contents');
    expect(screen.getByRole('dialog', { name: 'Settings' })).toBeTruthy();

    expect(await openRoute('/account')).toBe(true);
    // The account view leads back to the settings by its header button too.
    expect(within(screen.getByRole('dialog', { name: 'Account' })).getByRole('button', { name: 'Settings' })).toBeTruthy();
    await escape();
    await until(() => path() === '/settings');
    await escape();
    await until(() => path() === '/toc' && !overlay());
    expect(under()).toBe('Wiki Contents');
  });

  it('closes from the account view when the settings were never shown, and by the shade', async () => {
    await start('/ingest');
    await until(() => under() === 'Ingest a conversation');
    expect(await openRoute('/account')).toBe(true);
    await escape();
    await until(() => path() === '/ingest' && !overlay());

    expect(await openRoute('/licenses')).toBe(true);
    fireEvent.pointerDown(overlay()!);
    await until(() => path() === '/ingest' && !overlay());
  });

  it('opened straight on a settings view, puts the sources view under it', async () => {
    await start('/settings');
    await until(() => path() === '/settings' && !!overlay() && !!document.querySelector('[data-page-scroll] [data-sources-page]'));
    fireEvent.click(screen.getByRole('button', { name: 'Close settings' }));
    await until(() => path() === '/sources' && !overlay());
  });

  it('leaves Escape to a layer open over it', async () => {
    await start('/toc');
    expect(await openRoute('/settings')).toBe(true);
    const menu = document.createElement('div');
    menu.setAttribute('role', 'menu');
    document.querySelector('[data-over-settings]')!.appendChild(menu);
    await escape();
    expect(path()).toBe('/settings');
    menu.remove();
    await escape();
    await until(() => path() === '/toc');
  });
});

describe('the section list of the settings', () => {
  function Page({ extra = false }: { extra?: boolean }) {
    return (
      <div>
        <header>
          <h1>Settings page</h1>
        </header>
        <section>
          <h2>General</h2>
        </section>
        <section>
          <h2>Backup</h2>
        </section>
        {extra && (
          <section>
            <h2>About</h2>
          </section>
        )}
      </div>
    );
  }

  it('lists the sections of the page, follows the current one and hides the page’s own heading', async () => {
    const view = render(
      <MemoryRouter initialEntries={['/settings']}>
        <SettingsOverlay view="settings" body={<Page />} onClose={() => {}} />
      </MemoryRouter>,
    );
    await act(async () => {});
    const list = screen.getByRole('navigation', { name: 'Settings' });
    expect(within(list).getAllByRole('button').map((b) => b.textContent)).toEqual(['General', 'Backup']);
    // Scrolled to its end, the last section is current and titles the header; the dialog keeps its own name.
    const headerTitle = () => document.querySelector('.zs-settings-header h2')?.textContent;
    expect(headerTitle()).toBe('Backup');
    expect(screen.getByRole('dialog', { name: 'Settings' })).toBeTruthy();
    fireEvent.click(within(list).getByRole('button', { name: 'General' }));
    expect(headerTitle()).toBe('General');
    expect(screen.getByRole('dialog', { name: 'Settings' })).toBeTruthy();
    expect(within(list).getByRole('button', { name: 'General' }).getAttribute('aria-current')).toBe('true');
    expect(document.querySelector('[data-settings-body] header')!.hasAttribute('data-settings-hidden')).toBe(true);

    view.rerender(
      <MemoryRouter initialEntries={['/settings']}>
        <SettingsOverlay view="settings" body={<Page extra />} onClose={() => {}} />
      </MemoryRouter>,
    );
    await act(async () => {});
    expect(within(list).getAllByRole('button').map((b) => b.textContent)).toEqual(['General', 'Backup', 'About']);
  });
});
