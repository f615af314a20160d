// A text other parts of the program put into the agent's composer (the slides
// reader's "send"); the composer takes it into its text box.
import { create } from 'zustand';

interface ComposerPrefill {
  text: string | null;
  put(text: string): void;
  /** The text, emptying the store. */
  take(): string | null;
}

export const useComposerPrefill = create<ComposerPrefill>((set, get) => ({
  text: null,
  put: (text) => set({ text }),
  take() {
    const { text } = get();
    if (text !== null) set({ text: null });
    return text;
  },
}));
