// @vitest-environment jsdom
// The cloud's components come after the first screen, once, and a failed load
// leaves the screen standing.
import { act, cleanup, render, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { useCloudParts, type CloudParts } from './deferredCloud';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

/** A first-screen wait the test releases by hand. */
function heldDrawing() {
  const waiting: (() => void)[] = [];
  return {
    whenDrawn: (callback: () => void) => void waiting.push(callback),
    draw: () => act(async () => void waiting.splice(0).forEach((callback) => callback())),
    waiting,
  };
}

const fakeParts: CloudParts = {
  CloudSessionSync: () => <i data-testid="session" />,
  SetPasswordDialog: () => <i data-testid="password" />,
};

function Frame({ load, whenDrawn }: { load: () => Promise<CloudParts>; whenDrawn: (callback: () => void) => void }) {
  const cloud = useCloudParts(load, whenDrawn);
  return (
    <>
      {cloud && <cloud.CloudSessionSync />}
      <b data-testid="screen" />
      {cloud && <cloud.SetPasswordDialog />}
    </>
  );
}

describe('the cloud loaded after the first screen', () => {
  it('loads nothing before the first screen is drawn, then once, even in strict mode', async () => {
    const drawing = heldDrawing();
    const load = vi.fn(async () => fakeParts);
    render(
      <StrictMode>
        <Frame load={load} whenDrawn={drawing.whenDrawn} />
      </StrictMode>,
    );
    expect(load).not.toHaveBeenCalled();
    expect(screen.queryByTestId('session')).toBeNull();

    await drawing.draw();
    expect(load).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId('session')).toBeTruthy();
    expect(screen.getByTestId('password')).toBeTruthy();
    expect(screen.getByTestId('screen')).toBeTruthy();
  });

  it('keeps the screen and logs when the load fails', async () => {
    const drawing = heldDrawing();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    render(<Frame load={() => Promise.reject(new Error('chunk gone'))} whenDrawn={drawing.whenDrawn} />);
    await drawing.draw();
    expect(screen.getByTestId('screen')).toBeTruthy();
    expect(screen.queryByTestId('session')).toBeNull();
    expect(warn).toHaveBeenCalledWith('[cloud] sign-in and sync could not be loaded', expect.any(Error));
  });

  it('says nothing of a load that fails once its frame is gone', async () => {
    const drawing = heldDrawing();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    let fail: (error: Error) => void = () => {};
    const load = () => new Promise<CloudParts>((_, reject) => (fail = reject));
    const { unmount } = render(<Frame load={load} whenDrawn={drawing.whenDrawn} />);
    await drawing.draw();
    unmount();
    await act(async () => fail(new Error('environment torn down')));
    expect(warn).not.toHaveBeenCalled();
  });

  it('loads nothing for a frame gone before its first screen', async () => {
    const drawing = heldDrawing();
    const load = vi.fn(async () => fakeParts);
    const { unmount } = render(<Frame load={load} whenDrawn={drawing.whenDrawn} />);
    unmount();
    await drawing.draw();
    expect(load).not.toHaveBeenCalled();
  });

  it('brings the session follow and the password dialog themselves', async () => {
    const drawing = heldDrawing();
    let loaded: CloudParts | null = null;
    function Probe() {
      loaded = useCloudParts(undefined, drawing.whenDrawn);
      return null;
    }
    render(<Probe />);
    await drawing.draw();
    await vi.waitFor(() => expect(loaded).not.toBeNull(), { timeout: 30_000 });
    const { CloudSessionSync } = await import('./CloudSessionSync');
    const { SetPasswordDialog } = await import('./AccountDialogs');
    expect(loaded).toEqual({ CloudSessionSync, SetPasswordDialog });
  });
});
