// What a row of the transcript may ask of its scrolling: to stop following
// the end, as when the reader opens a long reply to read it from its start.
import { createContext } from 'react';

export const StopFollowing = createContext<() => void>(() => {});
