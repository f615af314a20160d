// The cloud's session follow, its sync cycle and the set-new-password dialog,
// loaded once the first screen is drawn. The cloud client and the database
// library behind the local safety copies are a large share of the start's
// script, and the first screen needs neither. A failed load is logged, never
// thrown into the screen: the program works on without the cloud.
import { useEffect, useState, type ComponentType } from 'react';

import { afterFirstScreen, startupModules } from '../desktop/startupIdle';

/** The components the application frame mounts for the cloud. */
export interface CloudParts {
  CloudSessionSync: ComponentType;
  SetPasswordDialog: ComponentType;
}

async function loadCloudParts(): Promise<CloudParts> {
  const [{ CloudSessionSync }, { SetPasswordDialog }] = await Promise.all([import('./CloudSessionSync'), import('./AccountDialogs')]);
  return { CloudSessionSync, SetPasswordDialog };
}

const loadCloudPartsInTurn = () => startupModules(loadCloudParts);

/**
 * The cloud's components once loaded, or null until then. The load starts
 * after the store has loaded and its first screen is drawn (`whenDrawn`),
 * in turn with the window's other modules.
 */
export function useCloudParts(
  load: () => Promise<CloudParts> = loadCloudPartsInTurn,
  whenDrawn: (callback: () => void) => void = afterFirstScreen,
): CloudParts | null {
  const [parts, setParts] = useState<CloudParts | null>(null);
  useEffect(() => {
    let live = true;
    whenDrawn(() => {
      if (!live) return;
      load().then(
        (loaded) => {
          if (live) setParts(loaded);
        },
        // A frame gone meanwhile wants neither the parts nor word of their failure.
        (error: unknown) => {
          if (live) console.warn('[cloud] sign-in and sync could not be loaded', error);
        },
      );
    });
    return () => {
      live = false;
    };
  }, [load, whenDrawn]);
  return parts;
}
