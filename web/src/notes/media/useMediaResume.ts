// Where the user stopped in a media file, kept in local storage per workspace and
// path, so a file resumes in its tab and in a note alike. Storage failures are
// ignored; a stored value that is not a finite number above 0 is no position.
// Every seek of a player goes through its handlers: one is sent only once the
// player has a frame (readyState 2 or more) and never while another is pending,
// the newest wish waiting meanwhile. WebKitGTK's player can deadlock the page
// when a seek reaches it while its video sink waits for the first frame.
import { useMemo, useRef, type SyntheticEvent } from 'react';

import { readStored, storageKey, writeStored } from '../../model/localStore';
import { useSourcesStore } from '../../sources/sourcesStore';

/** How far the time moves, either way, before it is stored again. */
const STORE_STEP = 3;
/** A position this close to the end starts from the beginning instead. */
const END_MARGIN = 3;

export function resumeKey(workspace: string | null, path: string): string {
  return storageKey('desktop.mediaResume.') + JSON.stringify([workspace ?? '', path]);
}

export function storedPosition(key: string): number | null {
  const text = readStored(key);
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : null;
}

function storePosition(key: string, seconds: number): void {
  const rounded = Math.round(seconds * 10) / 10;
  writeStored(key, Number.isFinite(rounded) && rounded > 0 ? JSON.stringify(rounded) : null);
}

/** What the handlers read of a player. */
export interface PlayerState {
  currentTime: number;
  duration: number;
  ended: boolean;
  readyState: number;
  seeking: boolean;
}

/** HTMLMediaElement.HAVE_CURRENT_DATA: the player holds a frame. */
const HAVE_CURRENT_DATA = 2;

export interface ResumeHandlers {
  onLoadedMetadata: (player: PlayerState) => void;
  onLoadedData: (player: PlayerState) => void;
  onSeeked: (player: PlayerState) => void;
  onTimeUpdate: (player: PlayerState) => void;
  onPause: (player: PlayerState) => void;
  onEnded: (player: PlayerState) => void;
  /** Moves the player to `seconds` now, or once it may be sent (the newest wish wins). */
  seek: (player: PlayerState, seconds: number) => void;
}

/** The position handlers of one player under `key`; `onTime` hears every time update. */
export function resumeHandlers(key: string, onTime?: (seconds: number) => void): ResumeHandlers {
  let lastStored = 0;
  let wanted: number | null = null;
  const sendWanted = (player: PlayerState) => {
    if (wanted === null || player.readyState < HAVE_CURRENT_DATA || player.seeking) return;
    player.currentTime = wanted;
    wanted = null;
  };
  const seek = (player: PlayerState, seconds: number) => {
    wanted = seconds;
    sendWanted(player);
  };
  return {
    onLoadedMetadata(player) {
      const position = storedPosition(key);
      if (position !== null && position < player.duration - END_MARGIN) {
        lastStored = position;
        seek(player, position);
      }
    },
    onLoadedData: sendWanted,
    onSeeked: sendWanted,
    seek,
    onTimeUpdate(player) {
      const time = player.currentTime;
      onTime?.(time);
      if (Math.abs(time - lastStored) >= STORE_STEP) {
        lastStored = time;
        storePosition(key, time);
      }
    },
    onPause(player) {
      if (player.ended) writeStored(key, null);
      else {
        lastStored = player.currentTime;
        storePosition(key, player.currentTime);
      }
    },
    onEnded() {
      writeStored(key, null);
    },
  };
}

type MediaEvent = SyntheticEvent<HTMLMediaElement>;

/**
 * The player's event handlers (`events`, to spread onto the element) and its
 * one way to seek (`seek`).
 */
export function useMediaResume(path: string, onTime?: (seconds: number) => void) {
  const workspace = useSourcesStore((s) => s.workspace);
  const timeRef = useRef(onTime);
  timeRef.current = onTime;
  return useMemo(() => {
    const handlers = resumeHandlers(resumeKey(workspace, path), (seconds) => timeRef.current?.(seconds));
    return {
      events: {
        onLoadedMetadata: (event: MediaEvent) => handlers.onLoadedMetadata(event.currentTarget),
        onLoadedData: (event: MediaEvent) => handlers.onLoadedData(event.currentTarget),
        onSeeked: (event: MediaEvent) => handlers.onSeeked(event.currentTarget),
        onTimeUpdate: (event: MediaEvent) => handlers.onTimeUpdate(event.currentTarget),
        onPause: (event: MediaEvent) => handlers.onPause(event.currentTarget),
        onEnded: (event: MediaEvent) => handlers.onEnded(event.currentTarget),
      },
      seek: (player: HTMLMediaElement, seconds: number) => handlers.seek(player, seconds),
    };
  }, [workspace, path]);
}
