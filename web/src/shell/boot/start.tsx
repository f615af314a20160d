// The last step of the start: render the application once the start gate opens, or,
// when the gate failed (the desktop layer could not be loaded even after the
// automatic reload), a failure panel with a way to reload.
import type { ReactNode } from 'react';
import type { Root } from 'react-dom/client';

import { isReloadingAfterChunkFailure } from './chunkRecovery';
import { StartFailed } from './StartFailed';
import { errorText } from '../../model/values';

export function renderWhenOpen(
  gate: Promise<void>,
  root: Root,
  app: () => ReactNode,
  reload: () => void = () => location.reload(),
): Promise<void> {
  return gate.then(
    () => root.render(app()),
    (error: unknown) => {
      // A failed chunk is being mended by a reload: wait for it.
      if (isReloadingAfterChunkFailure()) return;
      console.warn('[start] the desktop layer could not be loaded:', error);
      root.render(<StartFailed error={errorText(error)} reload={reload} />);
    },
  );
}
