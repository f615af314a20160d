// @vitest-environment jsdom
import { act, cleanup, render, screen } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import App from '../App';
import { useAppStore } from '../store/appStore';
import { registerDesktopBridge } from './bridge';
import './i18n';
import { currentPath, openRoute } from './navigation';
import { useTourStore } from './tour/tourStore';

function Where() {
  const { pathname } = useLocation();
  return <output data-testid="where">{pathname}</output>;
}

function start(path: string) {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <App />
      <Where />
    </MemoryRouter>,
  );
}

beforeEach(() => {
  localStorage.clear();
  registerDesktopBridge({});
  useTourStore.setState({ active: false, stepIndex: 0, steps: [] });
});
afterEach(() => {
  cleanup();
  useAppStore.setState({ hydrated: false, hydrateError: null });
});

describe('App', () => {
  it('shows the loading placeholder until the store is hydrated, then the routes', async () => {
    let finish: () => void = () => {};
    useAppStore.setState({
      hydrated: false,
      hydrate: () =>
        new Promise<void>((resolve) => {
          finish = () => {
            useAppStore.setState({ hydrated: true });
            resolve();
          };
        }),
    });
    const view = start('/');
    const placeholder = view.container.querySelector('[data-boot-placeholder]');
    expect(placeholder?.textContent).toBe('Zemro…');
    await act(async () => finish());
    expect(view.container.querySelector('[data-boot-placeholder]')).toBeNull();
    expect(screen.getByRole('heading', { name: 'Memory State' })).toBeTruthy();
    expect(screen.getByRole('navigation', { name: 'App' })).toBeTruthy();
  });

  it('shows the load-failure panel with the error under Details', () => {
    useAppStore.setState({ hydrated: true, hydrateError: 'SqliteError: database is locked' });
    start('/');
    expect(screen.getByRole('heading', { name: 'Zemro could not open your wiki' })).toBeTruthy();
    expect(screen.getByText('Details').closest('details')?.open).toBe(false);
    expect(screen.getByText('SqliteError: database is locked')).toBeTruthy();
    expect(screen.queryByRole('navigation')).toBeNull();
  });

  it('starts the tour on a first start anywhere but the account screen', () => {
    useAppStore.setState({ hydrated: true });
    start('/toc');
    expect(useTourStore.getState().active).toBe(true);
    cleanup();
    useTourStore.setState({ active: false });
    start('/account');
    expect(useTourStore.getState().active).toBe(false);
    cleanup();
    registerDesktopBridge({ secondaryWindow: true });
    start('/');
    expect(useTourStore.getState().active).toBe(false);
  });

  it('sends unknown paths home', async () => {
    useAppStore.setState({ hydrated: true });
    localStorage.setItem('zemro.tourDone', '1');
    start('/no/such/screen');
    expect((await screen.findByTestId('where')).textContent).toBe('/');
  });
});

describe('openRoute', () => {
  it('answers whether the window reached the path', async () => {
    expect(await openRoute('/toc')).toBe(false); // no navigator mounted
    useAppStore.setState({ hydrated: true });
    localStorage.setItem('zemro.tourDone', '1');
    start('/');
    // Real navigation, as outside code does it: no act() batching the renders away.
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
    let reached = await openRoute('/toc');
    expect(reached).toBe(true);
    expect(screen.getByTestId('where').textContent).toBe('/toc');
    expect(currentPath()).toBe('/toc');
    expect(await openRoute('/toc')).toBe(true);
    // An unknown path is redirected home, so the window never gets there.
    reached = await openRoute('/nowhere');
    expect(reached).toBe(false);
    expect(currentPath()).toBe('/');
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  });
});
