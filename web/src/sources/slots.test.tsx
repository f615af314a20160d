// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { registerLazySlot, registerSourcesSlot, useSourcesSlot, type SourcesSlots } from './slots';

function Media(props: SourcesSlots['media']) {
  const Slot = useSourcesSlot('media');
  return Slot ? <Slot {...props} /> : <p>none</p>;
}

afterEach(() => {
  cleanup();
  registerSourcesSlot('media', null);
});

describe('a slot filled lazily', () => {
  it('loads its code only when first shown, shows nothing meanwhile, and then the loaded component', async () => {
    let finish!: (component: (props: SourcesSlots['media']) => ReactNode) => void;
    const load = vi.fn(() => new Promise<(props: SourcesSlots['media']) => ReactNode>((resolve) => (finish = resolve)));
    registerLazySlot('media', load);
    expect(load).not.toHaveBeenCalled();

    const { container } = render(<Media path="clip.mp4" kind="video" />);
    expect(load).toHaveBeenCalledTimes(1);
    expect(container.textContent).toBe('');

    await act(async () => finish(({ path, kind }) => <p>{`${kind} ${path}`}</p>));
    expect(container.textContent).toBe('video clip.mp4');
  });

  it('loads once for every later showing', async () => {
    const load = vi.fn(async () => ({ path }: SourcesSlots['media']) => <p>{path}</p>);
    registerLazySlot('media', load);
    for (const path of ['a.mp4', 'b.mp4']) {
      const view = render(<Media path={path} kind="video" />);
      await act(async () => undefined);
      expect(view.container.textContent).toBe(path);
      view.unmount();
    }
    expect(load).toHaveBeenCalledTimes(1);
  });
});
